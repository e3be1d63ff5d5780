// Print settings (the 160-byte record in ~/.tavo_print_setup), the printer
// queue list from tal_lpstat, and the "Printer Setup" dialog with its scaled
// page preview and n x n tile selection.
#include "tal/motif.h"
#include "tal/process.h"

#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/Protocols.h>
#include <Xm/ToggleB.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The setters write working and the getters read saved, so a new value is not seen by a getter
// until hardcopyWriteSetup copies working over saved.
tavo_print_setup saved{}, working{};
char queues[4][20];
int queueCount = 0;
// Tiles along one side, not the number of sheets: 3 means 3 x 3. A value of 1 means no tiling.
int pages = 1;
// Indexed by row * pages + column, with room for 6 x 6.
bool tiles[36];
int captureWidth = 0, captureHeight = 0;

// Dialog state.
Widget shellW = nullptr, boxW = nullptr, paperDA = nullptr, queueMenu = nullptr, queueButtons[4] = {};
Widget queueText = nullptr, formatText = nullptr, superLabel = nullptr, optionsForm = nullptr, printButton = nullptr;
Widget orientTgl[2], colorTgl[2], positionTgl[2], imageSizeTgl[2], paperTgl[5];
// Holds the name as typed; hardcopySetQueue shortens it when it is committed.
char dlgQueue[64];
// The working copy's format when the dialog opened: Cancel puts it back, as
// choosing a format from the menu writes the working copy at once.
int formatAtOpen = 5;
// The choices shown in the dialog. Apart from the format they reach the working record in
// uxPrinterCommit, so leaving the dialog by Cancel simply drops them.
int dlgFormat = 5, dlgPaper = 0, dlgOrient = 0, dlgPosition = 0, dlgImageSize = 0, dlgColor = 1;
float paperW = 8.5f, paperH = 11.0f;
int drawnPaperWidth = 0;
GC gcBlack = nullptr, gcRed = nullptr;
// The graphics contexts need the window of the drawing area, so they are made at the first open
// and not at build time.
bool gcPending = true;
bool actionsAdded = false;
int printerInterface = -1;

// Returns an empty path when HOME is not set; the reader then falls back to the defaults and the
// writer reports a failure. HOME is cut to 120 characters.
std::string setup_path() {
  const char *home = getenv("HOME");
  if (!home) return "";
  return std::string(home).substr(0, 120) + "/.tavo_print_setup";
}

void set_defaults(tavo_print_setup *s) {
  memset(s->sQueue, 0, sizeof s->sQueue);
  // A single space fails queue_text_valid, so printing stays disabled until a queue is named.
  strcpy(s->sQueue, " ");
  s->iFormat = 5;
  s->iOrientation = 0;
  s->iPaperSize = 0;
  s->iColor = 1;
  s->iPosition = 0;
  s->iImageSize = 0;
  memset(s->iReserved, 0, sizeof s->iReserved);
}

// Looks at the first character alone, which must be a letter or a digit. The cast matters because
// isalnum is undefined for negative char values.
bool queue_text_valid(const char *t) { return t && isalnum(static_cast<unsigned char>(t[0])); }

void set_text(Widget w, const char *t) { XmTextFieldSetString(w, const_cast<char *>(t)); }

void set_label(Widget w, const char *t) {
  XmString s = XmStringCreateLtoR(const_cast<char *>(t), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// Any code but 2 and 3 reads as Postscript, in line with hardcopyGetFormat, which turns unknown
// codes into 5.
const char *format_name(int f) { return f == 2 ? "GIF" : f == 3 ? "JPEG" : "Postscript"; }

// Draws each paper with its long side at 264 pixels, so the scale differs by size: 8.5 x 11
// becomes 204 x 264 and 8.5 x 14 becomes 160 x 264. The offset keeps the sheet centred on x = 142;
// for a width of 204 it is 40.
void uxPrinterSizePaper() {
  if (!paperDA) return;
  int width, height;
  double side = 24.0 * 11.0 * paperW / paperH;
  if (dlgOrient == 0) {
    width = static_cast<int>(side);
    height = 264;
  } else {
    width = 264;
    height = static_cast<int>(side);
  }
  drawnPaperWidth = width;
  XtVaSetValues(paperDA, XmNwidth, width, XmNheight, height, XmNleftOffset, 142 - width / 2, nullptr);
}

// Redraws the whole preview from the dialog values, the captured size and the tiles. It does
// nothing until uxPrinterOpen has made the graphics contexts, so callbacks may call it freely.
void uxPrinterPreview() {
  if (!paperDA || !XtIsRealized(paperDA) || !gcRed) return;
  Display *d = XtDisplay(paperDA);
  Window win = XtWindow(paperDA);
  double Wi = captureWidth / 72.0, Hi = captureHeight / 72.0;
  double W = paperW, H = paperH;
  double s = 1.0;
  // The size checks avoid a division by zero before a window size has been set.
  if (dlgImageSize == 1 && Wi > 0 && Hi > 0) {
    double Wp = dlgOrient == 0 ? W : H, Hp = dlgOrient == 0 ? H : W;
    s = std::min(Wp / Wi, Hp / Hi);
  }
  // Brings the picture to the scale of the drawn sheet, whose long side counts as 11 units
  // whatever the real paper is.
  double a = Wi * s * 11.0 / H, b = Hi * s * 11.0 / H;
  double Dw = dlgOrient == 0 ? 11.0 * W / H : 11.0, Dh = dlgOrient == 0 ? 11.0 : 11.0 * W / H;
  double ox = 0, oy = 0;
  if (dlgPosition != 1) {
    ox = (Dw - a) / 2;
    oy = (Dh - b) / 2;
  }
  // 72 / 3 is 24 pixels a unit. A 360 x 360 capture centred on 8.5 x 11 portrait is 5 inches wide,
  // so x = 1.75 * 24 = 42, y = 3 * 24 = 72 and both sides are 120 pixels.
  int x = static_cast<int>(ox * 72 / 3), y = static_cast<int>(oy * 72 / 3);
  int pw = static_cast<int>(a * 72 / 3), ph = static_cast<int>(b * 72 / 3);
  XClearWindow(d, win);
  // One line through eight points: the first five close the outline, the next draws one diagonal,
  // and the last two go back along the right side and draw the other.
  XPoint pts[8] = {{short(x), short(y)},           {short(x + pw), short(y)}, {short(x + pw), short(y + ph)},
                   {short(x), short(y + ph)},      {short(x), short(y)},      {short(x + pw), short(y + ph)},
                   {short(x + pw), short(y)},      {short(x), short(y + ph)}};
  XDrawLines(d, win, gcRed, pts, 8, CoordModeOrigin);
  if (pages >= 2 && pages <= 6) {
    char t[64];
    // The size of the sheets put together, with half an inch taken off each and the result
    // rounded: a picture 8.5 inches wide on 2 x 2 sheets gives (8.5 - 0.5) * 2 = 16.
    snprintf(t, sizeof t, "Printout Size %d x %d", static_cast<int>(std::floor((Wi * s - 0.5) * pages + 0.5)),
             static_cast<int>(std::floor((Hi * s - 0.5) * pages + 0.5)));
    set_label(superLabel, t);
    XtManageChild(superLabel);
    Dimension aw = 0, ah = 0;
    XtVaGetValues(paperDA, XmNwidth, &aw, XmNheight, &ah, nullptr);
    // paper_quad_action divides in the same way, so a click lands in the cell that was drawn;
    // change both together.
    int cw = aw / pages, ch = ah / pages;
    for (int i = 1; i < pages; ++i) {
      XDrawLine(d, win, gcBlack, cw * i, 0, cw * i, ah);
      XDrawLine(d, win, gcBlack, 0, ch * i, aw, ch * i);
    }
    // Chosen tiles are filled 5 pixels in from each side, which leaves the grid lines visible.
    for (int j = 0; j < pages; ++j)
      for (int i = 0; i < pages; ++i)
        if (tiles[j * pages + i]) XFillRectangle(d, win, gcBlack, cw * i + 5, ch * j + 5, cw - 10, ch - 10);
  } else {
    XtUnmanageChild(superLabel);
  }
}

// Goes by the text in the dialog, while hardcopyQueueValid goes by the saved record.
void update_print_sensitivity() { XtSetSensitive(printButton, queue_text_valid(dlgQueue)); }

// XmTextFieldGetString returns an allocated copy, which must be released with XtFree.
void take_queue_text() {
  char *t = XmTextFieldGetString(queueText);
  snprintf(dlgQueue, sizeof dlgQueue, "%s", t);
  XtFree(t);
  update_print_sensitivity();
}

// Moves the dialog values into the working record and saves it. The format is missing here because
// format_cb has already written it.
void uxPrinterCommit() {
  hardcopySetQueue(dlgQueue);
  hardcopySetOrientation(dlgOrient);
  hardcopySetPaperSize(dlgPaper);
  hardcopySetColor(dlgColor);
  hardcopySetPosition(dlgPosition);
  hardcopySetImageSize(dlgImageSize);
  hardcopyWriteSetup();
}

void popdown() { uxShellPopdown(boxW); }

// Callbacks.
void ok_cb(Widget, XtPointer, XtPointer) {
  uxPrinterCommit();
  popdown();
}
void cancel_cb(Widget, XtPointer, XtPointer) {
  // The format is the one choice that has already reached the working record, so it is the one to
  // put back.
  hardcopySetFormat(formatAtOpen);
  popdown();
}
void help_cb(Widget, XtPointer, XtPointer) { iManualOpen(3, "cprinter.pdf", 0); }
void print_cb(Widget, XtPointer, XtPointer) {
  // Must come before the start of printing: the getters read the saved record, which the commit
  // brings up to date.
  uxPrinterCommit();
  popdown();
  hardcopyStart(0);
}
void queue_button_cb(Widget w, XtPointer, XtPointer) {
  // The name is read back from the button's label, as the button carries no client data.
  snprintf(dlgQueue, sizeof dlgQueue, "%s", sLabelText(w));
  set_text(queueText, dlgQueue);
  update_print_sensitivity();
}
void queue_text_cb(Widget, XtPointer, XtPointer) { take_queue_text(); }
void format_cb(Widget, XtPointer data, XtPointer) {
  dlgFormat = static_cast<int>(reinterpret_cast<intptr_t>(data));
  hardcopySetFormat(dlgFormat);
  set_text(formatText, format_name(dlgFormat));
  // Position, orientation, paper, size and colour are used by the PostScript writer alone, so the
  // options are open for format 5 only.
  XtSetSensitive(optionsForm, dlgFormat == 5);
}
void position_cb(Widget, XtPointer data, XtPointer) {
  dlgPosition = static_cast<int>(reinterpret_cast<intptr_t>(data));
  uxPrinterPreview();
}
void orient_cb(Widget, XtPointer data, XtPointer) {
  dlgOrient = static_cast<int>(reinterpret_cast<intptr_t>(data));
  uxPrinterSizePaper();
  uxPrinterPreview();
}
void paper_cb(Widget, XtPointer data, XtPointer) {
  dlgPaper = static_cast<int>(reinterpret_cast<intptr_t>(data));
  // A change of paper drops the tiling and the chosen tiles.
  hardcopySetPages(1);
  paperSize(dlgPaper, &paperW, &paperH);
  uxPrinterSizePaper();
  uxPrinterPreview();
}
void image_size_cb(Widget, XtPointer data, XtPointer) {
  dlgImageSize = static_cast<int>(reinterpret_cast<intptr_t>(data));
  uxPrinterPreview();
}
void color_cb(Widget, XtPointer data, XtPointer) { dlgColor = static_cast<int>(reinterpret_cast<intptr_t>(data)); }
void expose_cb(Widget, XtPointer, XtPointer) { uxPrinterPreview(); }

// Turns a click on the preview into a tile and flips it; without tiling the click is ignored.
void paper_quad_action(Widget, XEvent *e, String *, Cardinal *) {
  if (pages < 2 || pages > 6 || e->type != ButtonPress) return;
  Dimension aw = 0, ah = 0;
  XtVaGetValues(paperDA, XmNwidth, &aw, XmNheight, &ah, nullptr);
  int cw = aw / pages, ch = ah / pages;
  if (cw <= 0 || ch <= 0) return;
  int col = e->xbutton.x / cw, row = e->xbutton.y / ch;
  // The division leaves a strip that belongs to no cell: with 5 tiles on 264 pixels a cell is 52
  // high, and a click at y = 262 gives row 5, which is ignored.
  if (col >= pages || row >= pages) return;
  hardcopyToggleTile(row * pages + col);
  uxPrinterPreview();
}
// Steps the tiling 2, 3, 4, 5, 6 and back to 2. It does not return to 1; choosing a paper size or
// opening the dialog again does. Each step clears the chosen tiles.
void paper_size_tgl_action(Widget, XEvent *, String *, Cardinal *) {
  int n = pages + 1;
  if (n > 6) n = 2;
  hardcopySetPages(n);
  uxPrinterPreview();
}

// The value travels as the callback's client data and is cast back there. The arm callback comes
// from the toggle being pressed, so the one that the radio box turns off does not report as well.
Widget toggle(Widget parent, const char *name, const char *label, XtCallbackProc cb, int value) {
  Widget t = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, nullptr);
  set_label(t, label);
  XtAddCallback(t, XmNarmCallback, cb, reinterpret_cast<XtPointer>(static_cast<intptr_t>(value)));
  return t;
}

// Builds a titled frame across the form and hands back two widgets: the radio box in box, for the
// toggles, and the frame itself, to be given as above for the next one. A null above puts it at
// the top.
Widget frame(Widget parent, const char *title, Widget *box, Widget above) {
  Widget f = XtVaCreateManagedWidget(title, xmFrameWidgetClass, parent, XmNleftAttachment, XmATTACH_FORM,
                                     XmNrightAttachment, XmATTACH_FORM, nullptr);
  if (above)
    XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, nullptr);
  else
    XtVaSetValues(f, XmNtopAttachment, XmATTACH_FORM, nullptr);
  Widget l = XtVaCreateManagedWidget("title", xmLabelWidgetClass, f, XmNchildType, XmFRAME_TITLE_CHILD, nullptr);
  set_label(l, title);
  *box = XtVaCreateManagedWidget("radio", xmRowColumnWidgetClass, f, XmNradioBehavior, True, XmNorientation,
                                 XmHORIZONTAL, nullptr);
  return f;
}

// Creates all widgets but shows nothing and sets no values; uxPrinterFillQueues and uxPrinterFill
// do that later.
void uxPrinterBuild(Widget parent) {
  shellW = XtVaCreatePopupShell("uxprinter_setup_shell", xmDialogShellWidgetClass, parent, XmNtitle,
                                "Printer Setup", nullptr);
  XmString ok = XmStringCreateSimple(const_cast<char *>("OK")),
           cancel = XmStringCreateSimple(const_cast<char *>("Cancel")),
           help = XmStringCreateSimple(const_cast<char *>("Help"));
  // With XmNautoUnmanage off, OK and Cancel close the dialog through their own callbacks, after
  // the settings have been dealt with. The template type gets its buttons from the labels given
  // here.
  boxW = XtVaCreateWidget("uxprinter_setup", xmMessageBoxWidgetClass, shellW, XmNdialogType, XmDIALOG_TEMPLATE,
                          XmNokLabelString, ok, XmNcancelLabelString, cancel, XmNhelpLabelString, help,
                          XmNautoUnmanage, False, XtVaTypedArg, XmNbackground, XmRString, "#C5B2A8", 8,
                          XtVaTypedArg, XmNforeground, XmRString, "Black", 6, nullptr);
  XmStringFree(ok);
  XmStringFree(cancel);
  XmStringFree(help);
  XtAddCallback(boxW, XmNokCallback, ok_cb, nullptr);
  XtAddCallback(boxW, XmNcancelCallback, cancel_cb, nullptr);
  // The window manager's close is Cancel (the format chosen is taken back).
  XtVaSetValues(shellW, XmNdeleteResponse, XmDO_NOTHING, nullptr);
  XmAddWMProtocolCallback(shellW, XmInternAtom(XtDisplay(shellW), const_cast<char *>("WM_DELETE_WINDOW"), False),
                          cancel_cb, nullptr);
  XtAddCallback(boxW, XmNhelpCallback, help_cb, nullptr);
  Widget form = XtVaCreateManagedWidget("printerForm", xmFormWidgetClass, boxW, XmNwidth, 560, nullptr);

  paperDA = XtVaCreateManagedWidget("paperSizeDA_wgt", xmDrawingAreaWidgetClass, form, XmNtopAttachment,
                                    XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 142 - 102,
                                    XmNwidth, 204, XmNheight, 264, XmNresizePolicy, XmRESIZE_NONE, XtVaTypedArg,
                                    XmNbackground, XmRString, "white", 6, nullptr);
  // The name in the translation is tied to paper_quad_action by the table that uxPrinterCreate
  // registers.
  XtOverrideTranslations(paperDA, XtParseTranslationTable("<Btn1Down>: paperQuadSel_actname()"));
  XtAddCallback(paperDA, XmNexposeCallback, expose_cb, nullptr);
  // Created unmanaged, as uxPrinterPreview shows it for tilings of 2 to 6 and hides it otherwise.
  superLabel = XtVaCreateWidget("superSizeLab_wgt", xmLabelWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
                                XmNtopWidget, paperDA, XmNleftAttachment, XmATTACH_FORM, nullptr);
  set_label(superLabel, "Printout Size 100 x 100");

  Widget right = XtVaCreateManagedWidget("printerRight", xmFormWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
                                         XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 290, XmNrightAttachment,
                                         XmATTACH_FORM, nullptr);
  queueMenu = XtVaCreateManagedWidget("printerQueMB_wgt", xmRowColumnWidgetClass, right, XmNrowColumnType,
                                      XmMENU_BAR, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                      nullptr);
  Widget pane = XmCreatePulldownMenu(queueMenu, const_cast<char *>("printerQuePane_wgt"), nullptr, 0);
  Widget casc = XtVaCreateManagedWidget("menuBar_top_b1", xmCascadeButtonWidgetClass, queueMenu, XmNsubMenuId, pane,
                                        nullptr);
  set_label(casc, "Queues");
  // All four buttons are made once with placeholder labels; uxPrinterFillQueues renames those in
  // use and hides the others.
  for (int i = 0; i < 4; ++i) {
    char name[32], label[16];
    snprintf(name, sizeof name, "printerQue%dPB_wgt", i + 1);
    snprintf(label, sizeof label, "Queue%d", i + 1);
    queueButtons[i] = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, pane, nullptr);
    set_label(queueButtons[i], label);
    XtAddCallback(queueButtons[i], XmNactivateCallback, queue_button_cb, nullptr);
  }
  Widget ql = XtVaCreateManagedWidget("printerQueLab", xmLabelWidgetClass, right, XmNtopAttachment, XmATTACH_WIDGET,
                                      XmNtopWidget, queueMenu, XmNleftAttachment, XmATTACH_FORM, nullptr);
  set_label(ql, "Printer Queue");
  queueText = XtVaCreateManagedWidget("printerQueTxt_wgt", xmTextFieldWidgetClass, right, XmNtopAttachment,
                                      XmATTACH_WIDGET, XmNtopWidget, ql, XmNleftAttachment, XmATTACH_FORM,
                                      XmNcolumns, 20, XtVaTypedArg, XmNbackground, XmRString, "#66717F", 8,
                                      XtVaTypedArg, XmNforeground, XmRString, "White", 6, nullptr);
  XtAddCallback(queueText, XmNactivateCallback, queue_text_cb, nullptr);
  // Takes a name typed without Enter as soon as the focus moves on, so that it is not lost.
  XtAddCallback(queueText, XmNlosingFocusCallback, queue_text_cb, nullptr);

  Widget fmenu = XtVaCreateManagedWidget("outputFormatMB_wgt", xmRowColumnWidgetClass, right, XmNrowColumnType,
                                         XmMENU_BAR, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, queueText,
                                         XmNleftAttachment, XmATTACH_FORM, nullptr);
  Widget fpane = XmCreatePulldownMenu(fmenu, const_cast<char *>("outputFormatPane_wgt"), nullptr, 0);
  Widget fcasc = XtVaCreateManagedWidget("outputFormat_top", xmCascadeButtonWidgetClass, fmenu, XmNsubMenuId, fpane,
                                         nullptr);
  set_label(fcasc, "Formats");
  const char *fnames[3] = {"outputFormatGIFPB_wgt", "outputFormatJPEGPB_wgt", "outputFormatPSPB_wgt"};
  const char *flabels[3] = {"GIF", "JPEG", "Postscript"};
  // The same three codes that hardcopyGetFormat accepts.
  const int fcodes[3] = {2, 3, 5};
  for (int i = 0; i < 3; ++i) {
    Widget b = XtVaCreateManagedWidget(fnames[i], xmPushButtonWidgetClass, fpane, nullptr);
    set_label(b, flabels[i]);
    XtAddCallback(b, XmNactivateCallback, format_cb, reinterpret_cast<XtPointer>(static_cast<intptr_t>(fcodes[i])));
  }
  Widget fl = XtVaCreateManagedWidget("outputFormatLab", xmLabelWidgetClass, right, XmNtopAttachment,
                                      XmATTACH_WIDGET, XmNtopWidget, fmenu, XmNleftAttachment, XmATTACH_FORM, nullptr);
  set_label(fl, "Output Format");
  formatText = XtVaCreateManagedWidget("outputFormatTxtF_wgt", xmTextFieldWidgetClass, right, XmNtopAttachment,
                                       XmATTACH_WIDGET, XmNtopWidget, fl, XmNleftAttachment, XmATTACH_FORM,
                                       XmNeditable, False, XmNcursorPositionVisible, False, XmNcolumns, 12, nullptr);

  optionsForm = XtVaCreateManagedWidget("printerOptionsForm_wgt", xmFormWidgetClass, right, XmNtopAttachment,
                                        XmATTACH_WIDGET, XmNtopWidget, formatText, XmNleftAttachment, XmATTACH_FORM,
                                        XmNrightAttachment, XmATTACH_FORM, nullptr);
  Widget box;
  Widget f1 = frame(optionsForm, "Image Pos", &box, nullptr);
  positionTgl[0] = toggle(box, "imagePositionCenterTgl_wgt", "Center", position_cb, 0);
  positionTgl[1] = toggle(box, "imagePositionOrignTgl_wgt", "Origin", position_cb, 1);
  Widget f2 = frame(optionsForm, "Paper Orient", &box, f1);
  orientTgl[0] = toggle(box, "paperOrientPortTgl_wgt", "Portrait", orient_cb, 0);
  orientTgl[1] = toggle(box, "paperOrientLandTgl_wgt", "Landscape", orient_cb, 1);
  Widget f3 = frame(optionsForm, "Paper Size", &box, f2);
  XtVaSetValues(box, XmNorientation, XmVERTICAL, XmNnumColumns, 2, XmNpacking, XmPACK_COLUMN, nullptr);
  const char *pn[5] = {"paperSize8x11Tgl_wgt", "paperSize8x14Tgl_wgt", "paperSize11x17Tgl_wgt", "paperSizeA4Tgl_wgt",
                       "paperSizeA3Tgl_wgt"};
  const char *pl[5] = {"8.5 x 11", "8.5 x 14", "11 x 17", "A4", "A3"};
  // Steps the tiling from any of the five paper toggles.
  XtTranslations shiftCtrl = XtParseTranslationTable("Shift Ctrl <Btn1Down>: paperSizeTgl_actname()");
  for (int i = 0; i < 5; ++i) {
    paperTgl[i] = toggle(box, pn[i], pl[i], paper_cb, i);
    XtOverrideTranslations(paperTgl[i], shiftCtrl);
  }
  Widget f4 = frame(optionsForm, "Image Size", &box, f3);
  imageSizeTgl[0] = toggle(box, "imageSizeOriginalTgl_wgt", "Original", image_size_cb, 0);
  imageSizeTgl[1] = toggle(box, "imageSizeMaxTgl_wgt", "Fit/Max", image_size_cb, 1);
  frame(optionsForm, "Image Color", &box, f4);
  colorTgl[0] = toggle(box, "imageColorFullColorTgl_wgt", "Full Color", color_cb, 0);
  colorTgl[1] = toggle(box, "imageColorGrayscaleTgl_wgt", "Greyscale", color_cb, 1);

  printButton = XtVaCreateManagedWidget("printPB_wgt", xmPushButtonWidgetClass, right, XmNtopAttachment,
                                        XmATTACH_WIDGET, XmNtopWidget, optionsForm, XmNleftAttachment, XmATTACH_FORM,
                                        nullptr);
  set_label(printButton, "OK/Print");
  XtAddCallback(printButton, XmNactivateCallback, print_cb, nullptr);
}

// Selects one of two toggles from a stored value. A value other than 0 or 1 becomes 0, and the
// setter writes that to the working record too, so the next save stores a valid one. The last
// argument False keeps the toggle callbacks from running.
void set_pair(Widget t[2], int *value, void (*setter)(int), int saved) {
  if (saved != 0 && saved != 1) {
    saved = 0;
    setter(0);
  }
  *value = saved;
  XmToggleButtonSetState(t[0], False, False);
  XmToggleButtonSetState(t[1], False, False);
  XmToggleButtonSetState(t[saved], True, False);
}

// Loads the dialog from the saved record. The orientation and paper must be set before
// uxPrinterSizePaper, and the sheet sized before the preview is drawn on it.
void uxPrinterFill() {
  snprintf(dlgQueue, sizeof dlgQueue, "%s", saved.sQueue);
  set_text(queueText, dlgQueue);
  dlgFormat = hardcopyGetFormat();
  set_text(formatText, format_name(dlgFormat));
  XtSetSensitive(optionsForm, dlgFormat == 5);
  set_pair(orientTgl, &dlgOrient, hardcopySetOrientation, saved.iOrientation);
  set_pair(colorTgl, &dlgColor, hardcopySetColor, saved.iColor);
  set_pair(positionTgl, &dlgPosition, hardcopySetPosition, saved.iPosition);
  set_pair(imageSizeTgl, &dlgImageSize, hardcopySetImageSize, saved.iImageSize);
  int p = saved.iPaperSize;
  // A paper code outside 0 to 4 becomes 0 here and in the working record.
  if (p < 0 || p > 4) {
    p = 0;
    hardcopySetPaperSize(0);
  }
  dlgPaper = p;
  for (int i = 0; i < 5; ++i) XmToggleButtonSetState(paperTgl[i], i == p, False);
  paperSize(p, &paperW, &paperH);
  XtSetSensitive(printButton, hardcopyQueueValid());
  uxPrinterSizePaper();
  uxPrinterPreview();
}

void uxPrinterFillQueues() {
  for (int i = 0; i < 4; ++i) {
    if (i < queueCount) {
      char label[17];
      snprintf(label, sizeof label, "%.16s", queues[i]);
      set_label(queueButtons[i], label);
      XtManageChild(queueButtons[i]);
    } else {
      XtUnmanageChild(queueButtons[i]);
    }
  }
  // With no queues the menu is greyed out, but a name can still be typed.
  XtSetSensitive(queueMenu, queueCount > 0);
}

}  // namespace

const tavo_print_setup *hardcopySavedSetup() { return &saved; }

// Fills both records from the setup file, or from the defaults when HOME, the file or its tag is
// missing.
void hardcopyReadSetup() {
  hardcopySetPages(1);
  bool accepted = false;
  std::string path = setup_path();
  if (!path.empty()) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f) {
      // At most 180 bytes are read into 181 zeroed ones, so strstr finds a terminator. It stops at
      // the first zero byte, so the tag must stand before any.
      char buf[181] = {};
      size_t n = fread(buf, 1, 180, f);
      if (n > 0 && strstr(buf, TAVO_PRINT_TAG)) {
        tavo_print_setup s{};  // a short file leaves zeros
        memcpy(&s, buf, n < sizeof s ? n : sizeof s);
        // The file may hold any bytes there, so the name is ended by force before it is used as a
        // string.
        s.sQueue[sizeof s.sQueue - 1] = 0;
        saved = s;
        accepted = true;
      }
      fclose(f);
    }
  }
  if (!accepted) set_defaults(&saved);
  working = saved;
}

// Makes the working values current even when the file cannot be written, so they still hold for
// this run; the result and the message box tell of the failure.
bool hardcopyWriteSetup() {
  saved = working;
  bool ok = false;
  std::string path = setup_path();
  if (!path.empty()) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      memset(saved.sTag, 0, strlen(TAVO_PRINT_TAG) + 1);
      strcpy(saved.sTag, TAVO_PRINT_TAG);
      // A short write counts as a failure, since the record is of use only as a whole.
      ok = write(fd, &saved, sizeof saved) == static_cast<ssize_t>(sizeof saved);
      // Some write errors are not reported until the close.
      if (close(fd) != 0) ok = false;
    }
  }
  if (!ok) {
    printf("Can't Save Printer Params\n");
    fflush(stdout);
    uxMsgError("Can't Save Printer Params", "xm_error.bm");
  }
  return ok;
}

// Runs tal_lpstat and keeps up to four of its lines as queue names. When the program cannot be
// started the list stays empty.
void hardcopyLoadQueues() {
  queueCount = 0;
  const char *bin = getenv("TAVO_BIN");
  int fds[2] = {-1, -1};
  pid_t pid = -1;
  if (bin && *bin && pipe(fds) == 0) {
    // TAVO_BIN must end in a slash here as well.
    std::string path = std::string(bin) + "tal_lpstat";
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      char *argv[] = {const_cast<char *>("tal_lpstat"), const_cast<char *>("-listall"), nullptr};
      tal_default_signals();
      execv(path.c_str(), argv);
      // Reached when execv fails. The child leaves without running the exit handlers it got from
      // the parent, and the parent just reads an empty list.
      _exit(127);
    }
    // With its own copy of the write end still open, the parent would never see the end of the
    // list.
    close(fds[1]);
    if (pid < 0) close(fds[0]);
  }
  if (pid < 0) {
    printf("Can't Load Avaiable Queues\n");
    fflush(stdout);
    return;
  }
  FILE *f = fdopen(fds[0], "r");
  char line[80];
  while (f && queueCount < 4 && fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    // A piece without a newline, such as the first 79 characters of an overlong line, is not taken
    // as a name.
    if (n == 0 || line[n - 1] != '\n') continue;
    line[n - 1] = 0;
    snprintf(queues[queueCount], sizeof queues[queueCount], "%.19s", line);
    ++queueCount;
  }
  if (f) {
    // Drain what is left so that the lister is not stopped by a full pipe.
    while (fgets(line, sizeof line, f)) {
    }
    fclose(f);
  }
  int st;
  // Keeps the lister from staying behind as a zombie. The result is ignored, so it does not matter
  // if the SIGCHLD handler of the print pipe has collected it first.
  waitpid(pid, &st, 0);
}

int hardcopyGetQueueCount() { return queueCount; }
const char *hardcopyGetQueueName(int i) { return i >= 0 && i < 4 ? queues[i] : nullptr; }
const char *hardcopyGetQueue() { return saved.sQueue; }
// A queue name longer than 19 characters is cut to 19.
void hardcopySetQueue(const char *text) {
  // The copy below brings no NUL; the zeroed field supplies it. A null or empty text leaves the
  // name empty.
  memset(working.sQueue, 0, sizeof working.sQueue);
  size_t n = text ? strnlen(text, sizeof working.sQueue - 1) : 0;
  if (n) memcpy(working.sQueue, text, n);
}
int hardcopyGetFormat() {
  // Corrects the saved record on reading, so an unknown code from the file becomes 5.
  if (saved.iFormat != 2 && saved.iFormat != 3 && saved.iFormat != 5) saved.iFormat = 5;
  return saved.iFormat;
}
void hardcopySetFormat(int v) { working.iFormat = v; }
int hardcopyGetOrientation() { return saved.iOrientation; }
void hardcopySetOrientation(int v) { working.iOrientation = v; }
int hardcopyGetPaperSize() { return saved.iPaperSize; }
void hardcopySetPaperSize(int v) { working.iPaperSize = v; }
int hardcopyGetColor() { return saved.iColor; }
void hardcopySetColor(int v) { working.iColor = v; }
int hardcopyGetPosition() { return saved.iPosition; }
void hardcopySetPosition(int v) { working.iPosition = v; }
int hardcopyGetImageSize() { return saved.iImageSize; }
void hardcopySetImageSize(int v) { working.iImageSize = v; }
bool hardcopyQueueValid() { return queue_text_valid(saved.sQueue); }
void hardcopySensitiveIfQueue(Widget w) { XtSetSensitive(w, hardcopyQueueValid()); }
void hardcopyGetWindowSize(int *width, int *height) {
  *width = captureWidth;
  *height = captureHeight;
}
void hardcopySetWindowSize(int width, int height) {
  captureWidth = width;
  captureHeight = height;
}
// The choice of tiles is cleared because the numbers depend on n: tile 3 is row 1, column 1 of a 2
// x 2 cut but row 1, column 0 of a 3 x 3 one.
void hardcopySetPages(int n) {
  pages = n;
  memset(tiles, 0, sizeof tiles);
}
int hardcopyGetPages() { return pages; }
void hardcopyToggleTile(int k) {
  if (k >= 0 && k < 36) tiles[k] = !tiles[k];
}
bool hardcopyTileSelected(int k) { return k >= 0 && k < 36 && tiles[k]; }

void uxPrinterCreate(Widget shell) {
  // The actions are registered and the interface id is fetched once, even if the dialog is built
  // again.
  if (!actionsAdded) {
    static XtActionsRec actions[] = {{const_cast<char *>("paperQuadSel_actname"), paper_quad_action},
                                     {const_cast<char *>("paperSizeTgl_actname"), paper_size_tgl_action}};
    XtAppAddActions(XtWidgetToApplicationContext(shell), actions, 2);
    printerInterface = uxStandardInterface();
    actionsAdded = true;
  }
  uxPrinterBuild(shell);
  uxPutInterfaceId(boxW, printerInterface);
  // The queues must be loaded before the menu is filled from them, and the menu needs the buttons
  // made by uxPrinterBuild.
  hardcopyLoadQueues();
  uxPrinterFillQueues();
  hardcopyReadSetup();
}

void uxPrinterInit(Widget shell, Colormap, Visual *) {
  uxTestHookInit(shell);
  uxPrinterCreate(shell);
  hardcopyBusyCursor();
  // A new dialog has a new window, so the next open makes its graphics contexts afresh.
  gcPending = true;
}

// The order matters: the popup gives the drawing area its window, the graphics contexts are made
// from that window, and uxPrinterFill then draws with them. The tiling starts at 1 at each open.
void uxPrinterOpen() {
  hardcopySetPages(1);
  // Read from the working record, which is where cancel_cb puts it back.
  formatAtOpen = working.iFormat;
  uxShellPopup(boxW, XtGrabNone);
  if (gcPending && XtIsRealized(paperDA)) {
    XGCValues v;
    v.function = GXcopy;
    v.plane_mask = AllPlanes;
    v.fill_style = FillSolid;
    v.foreground = BlackPixelOfScreen(XtScreen(paperDA));
    gcBlack = XCreateGC(XtDisplay(paperDA), XtWindow(paperDA), GCFunction | GCPlaneMask | GCFillStyle | GCForeground,
                        &v);
    // Only the colour changes; the other fields set above serve for both contexts.
    v.foreground = iColorByName(paperDA, "red");
    gcRed = XCreateGC(XtDisplay(paperDA), XtWindow(paperDA), GCFunction | GCPlaneMask | GCFillStyle | GCForeground, &v);
    gcPending = false;
  }
  uxPrinterFill();
}
