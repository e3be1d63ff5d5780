// Panel menus (File, Customize, Commands, Help), the save and exit
// questions, the mouse on field widgets, link buttons and the panel
// background, and the editing tools' cursors.
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <X11/cursorfont.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "bitemon/bitemon.h"
#include "tal/motif.h"

namespace {

// Builds each panel's menu bar and turns mouse events on its items and background into button
// commands or layout edits. What a Button1 press does depends on toolsDiagMode(), so the same
// handlers operate, move, delete, mark or place. itemOf finds what was hit: the parent frame's
// user data gives the kind, the widget's own the number. Edits go straight into bitemonFields and
// bitemonDefs and raise biteSetupUnsaved, which exitCb checks before it lets the program end. A
// move spans three handlers: the press stores an anchor in the panel, drags shift the frame from
// it, and the release refits the panel.
enum { TOOL_POINTER = 1, TOOL_MOVE = 2, TOOL_DELETE = 3, TOOL_CUT = 4, TOOL_STATUS = 5, TOOL_PANEL = 7 };

// The cursors wait for the first realized widget, because creating them needs its display.
bool g_cursorsMade = false;
// Indexed directly by tool number, hence eight slots. Slots 0, 1 and 6 are never assigned and stay
// zero, which paneldiagCursor takes as "no special cursor".
Cursor g_cursors[8];

bitemonPanel *g_questionPanel = nullptr;

// Motif copies the label string into the widget, so it can be freed at once. The data pointer is
// not copied: what it points to must live as long as the button.
Widget pushButton(Widget pane, const char *name, const char *label, XtCallbackProc cb, XtPointer data) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(label));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, pane, XmNlabelString, s, nullptr);
  XmStringFree(s);
  if (cb) XtAddCallback(b, XmNactivateCallback, cb, data);
  return b;
}

Widget cascade(Widget bar, Widget pane, const char *name, const char *label) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(label));
  Widget c = XtVaCreateManagedWidget(name, xmCascadeButtonWidgetClass, bar, XmNlabelString, s, XmNsubMenuId, pane,
                                     nullptr);
  XmStringFree(s);
  return c;
}

void separator(Widget pane, const char *name) { XtVaCreateManagedWidget(name, xmSeparatorWidgetClass, pane, nullptr); }

void panelXY(bitemonPanel *p, int *x, int *y) { paneldiagPosition(p, x, y); }

// A failed write is reported here and goes no further, so callers carry on with their next step
// either way.
void saveLayout() {
  tal_status st = bitemonWgtSave();
  if (!tal_ok(st)) tal_report_status_short(st);
}

void saveYes() {
  saveLayout();
  biteSetupSave();
}

// Runs as the handler of "Save and Exit". The setup file is loaded only after both saves, so it is
// read back with what they wrote.
void exitSave() {
  saveLayout();
  biteSetupSave();
  tal_status st = iLoadBiteSetupFile();
  if (!tal_ok(st)) tal_report_status_short(st);
  exit(bitemonExitStatus());
}

// Ends like exitSave but without the two saves, so this path writes none of the edits held in
// memory.
void exitRevert() {
  tal_status st = iLoadBiteSetupFile();
  if (!tal_ok(st)) tal_report_status_short(st);
  exit(bitemonExitStatus());
}

// Asks first: the writing is done in saveYes, handed over as the handler of the "Yes" button,
// while the "No" button gets none.
void saveCb(Widget, XtPointer data, XtPointer) {
  auto *p = static_cast<bitemonPanel *>(data);
  int x, y;
  panelXY(p, &x, &y);
  uxMsgSetText("Do you really want to save to disk?", "xm_question.bm");
  uxMsgSetOk("Yes - Save", saveYes, 1);
  uxMsgSetCancel("No - Continue", nullptr, 1);
  uxMsgPopupAt(x, y);
}

void exitCb(Widget, XtPointer data, XtPointer) {
  auto *p = static_cast<bitemonPanel *>(data);
  // exit() does not return, so the question below is reached only in setup mode with unsaved
  // changes.
  if (!lSetupMode || !biteSetupUnsaved) exit(bitemonExitStatus());
  g_questionPanel = p;
  int x, y;
  panelXY(p, &x, &y);
  uxMsgSetText("Changes have been made but not saved to disk.", "xm_question.bm");
  uxMsgSetOk("Save and Exit", exitSave, 1);
  uxMsgSetApply("Revert and Exit", exitRevert, 1);
  uxMsgSetCancel("Don't Exit", nullptr, 1);
  uxMsgPopupAt(x, y);
}

void closeCb(Widget, XtPointer data, XtPointer) { paneldiagHide(static_cast<bitemonPanel *>(data)); }

// One callback serves the three print buttons. Their user data, 0 to 2 as set in paneldiagMenus,
// is passed to hardcopyStart to tell them apart.
void printCb(Widget w, XtPointer data, XtPointer) {
  auto *p = static_cast<bitemonPanel *>(data);
  XtPointer kind = nullptr;
  XtVaGetValues(w, XmNuserData, &kind, nullptr);
  // An X window exists only once the widget is realized. The parent of the panel's window is the
  // one handed over, so what surrounds the drawing area is included.
  if (p->window && XtIsRealized(XtParent(p->window))) hardcopySetWindow(XtWindow(XtParent(p->window)));
  hardcopySetFileName("BITE");
  hardcopyStart(static_cast<int>(reinterpret_cast<intptr_t>(kind)));
}

void generalCb(Widget, XtPointer, XtPointer) { biteConfigDiagOpen(); }

void toolsCb(Widget, XtPointer data, XtPointer) {
  int x, y;
  panelXY(static_cast<bitemonPanel *>(data), &x, &y);
  // Opens 100 pixels left of and 25 above the panel's position: a panel at 300,200 gives 200,175.
  toolsDiagOpen(x - 100, y - 25);
}

void optionsCb(Widget, XtPointer data, XtPointer) {
  auto *p = static_cast<bitemonPanel *>(data);
  int x, y;
  panelXY(p, &x, &y);
  panelOptionsDiagOpen(p->defIndex, x, y, p);
}

void ioToggleCb(Widget, XtPointer data, XtPointer) { paneldiagIoToggle(static_cast<bitemonPanel *>(data)); }
void interAllCb(Widget, XtPointer, XtPointer) { iBiteSCmd('M'); }
void interCb(Widget, XtPointer, XtPointer) { interDiagOpen(); }
void helpCb(Widget, XtPointer, XtPointer) { uxHelpOpen(1, "4bitemon.pdf", 0); }

// The kind of the item a widget belongs to (1 field, 2 link) and its number.
bool itemOf(Widget w, int *kind, int *number) {
  Widget frame = XtParent(w);
  // Starting from null makes a frame without user data come out as kind 0, which is refused below.
  XtPointer k = nullptr, n = nullptr;
  XtVaGetValues(frame, XmNuserData, &k, nullptr);
  XtVaGetValues(w, XmNuserData, &n, nullptr);
  *kind = static_cast<int>(reinterpret_cast<intptr_t>(k));
  *number = static_cast<int>(reinterpret_cast<intptr_t>(n));
  // Callers index bitemonFields and bitemonDefs with the number unchecked, so this range test is
  // what keeps them inside the arrays.
  if (*kind == 1) return *number >= 0 && *number < BM_FIELDS;
  if (*kind == 2) return *number >= 0 && *number < BM_PANELS;
  return false;
}

// The definition of field `number` when it is a control field (false for
// any other), and whether its button is in.
bool controlField(int number, bitemon_field_def *d, bool *pressed) {
  bite_item_view v;
  sBiteItemText(&v, number);
  // On false neither output is written, so callers must return before reading them.
  if (!v.lControl) return false;
  getBiteItem(d, number);
  *pressed = v.lPressed != 0;
  return true;
}

// Rounds down to a step of 5: 37 gives 35. For negative values C++ division rounds toward zero, so
// -7 gives -5.
int grid(int v) { return v - v % 5; }

void windowSize(bitemonPanel *p, int *w, int *h) {
  // Xt writes geometry as Dimension, which is narrower than int, so it must be read into that type
  // and widened afterwards. Without a window the size is 0 by 0.
  Dimension ww = 0, hh = 0;
  if (p->window) XtVaGetValues(p->window, XmNwidth, &ww, XmNheight, &hh, nullptr);
  *w = ww;
  *h = hh;
}

// The upper limit is applied last and would win over the lower one. Callers therefore raise the
// upper limit to at least the lower before calling.
int clampRange(int v, int low, int high) {
  if (v < low) v = low;
  if (v > high) v = high;
  return v;
}

void moveFrame(Widget frame, int x, int y) {
  // A Form places attached children from their offsets, so setting x and y alone could be undone
  // at its next layout.
  XtVaSetValues(frame, XmNx, x, XmNy, y, XmNleftOffset, x, XmNtopOffset, y, nullptr);
}

// Null means "no such panel", and callers test for it. Panel numbers come from stored records, so
// they are not taken to be in range.
bitemonPanel *panelOfNumber(int n) {
  if (n < 0 || n >= BM_PANELS) return nullptr;
  return &bitemonPanels[n];
}

// Removes a field (kind 1) or a link. A field's record is only switched off, so its slot can be
// found again by firstDisabledField. A link goes together with the panel it opens, and is refused
// while that panel still holds anything.
void deleteItem(bitemonPanel *, int kind, int number, Widget frame) {
  if (kind == 1) {
    bitemonFieldRecord &f = bitemonFields[number];
    biteSetupUnsaved = 1;
    f.def.ldisabled = 1;
    putBiteItem(&f.def, number);
    // Cleared before the refit and the destroy, so later code reading this record finds null here.
    f.lamp = f.value = f.name = nullptr;
    bitemonPanel *owner = panelOfNumber(static_cast<int>(f.place.iPanelNum));
    if (owner) paneldiagFitSize(owner);
    // Xt finishes a destroy only after the current event has been dispatched, so the widget whose
    // handler is running stays valid until then.
    XtDestroyWidget(frame);
    return;
  }
  bitemonPanelDef &d = bitemonDefs[number];
  int target = static_cast<int>(d.p.iNewPanelNum);
  bool populated = false;
  // A deleted field keeps its panel number, so the disabled flag has to be tested too, or a panel
  // once emptied would still count as populated.
  for (const bitemonFieldRecord &f : bitemonFields)
    if (!f.def.ldisabled && static_cast<int>(f.place.iPanelNum) == target) populated = true;
  for (const bitemonPanelDef &o : bitemonDefs)
    if (o.p.lAlloced && o.p.iPanelNum == target) populated = true;
  if (populated) {
    uxMsgError("Error:  Can't delete panel button.\nPopup still populated with bite fields or panel buttons.",
               "xm_error.bm");
    return;
  }
  biteSetupUnsaved = 1;
  // Frees the slot but leaves the panel numbers in it, which is why the parent can still be looked
  // up a few lines below.
  d.p.lAlloced = 0;
  bitemonPanel *t = panelOfNumber(target);
  if (t) paneldiagDestroy(t);
  d.button = nullptr;
  bitemonPanel *parent = panelOfNumber(d.p.iPanelNum);
  if (parent) paneldiagFitSize(parent);
  XtDestroyWidget(frame);
}

// Gives the lowest free slot, or -1 when every field is in use. The slot still holds its last
// definition, so a field placed with the status tool starts from that.
int firstDisabledField() {
  for (int i = 0; i < BM_FIELDS; i++)
    if (bitemonFields[i].def.ldisabled) return i;
  return -1;
}

// Switches slot i on and puts it at the click, kept inside the window and below the menu bar. In
// an 800 by 600 window a click at 700,10 lands at 488,35, since 800 - 312 = 488 and y may not be
// under 35.
void placeField(bitemonPanel *p, int i, int x, int y, int w, int h) {
  bitemonFieldRecord &f = bitemonFields[i];
  f.def.ldisabled = 0;
  putBiteItem(&f.def, i);
  f.place.iPanelNum = static_cast<uint32_t>(p->panelNum);
  // In a window narrower than 312 the limit would be negative. It is raised to 0, because the
  // stored coordinate is unsigned and would wrap to a huge value.
  f.place.iX = static_cast<uint32_t>(clampRange(x, 0, w - 312 < 0 ? 0 : w - 312));
  f.place.iY = static_cast<uint32_t>(clampRange(y, 35, h - 40 < 35 ? 35 : h - 40));
  // Called only after the record holds its panel and position, since the record is what it is
  // given to work from.
  paneldiagAddField(p, i, &f);
  paneldiagFitSize(p);
}

}  // namespace

// The panel pointer becomes client data of the buttons made here, so the panel must outlive its
// menus. lSetupMode is read while building: a later change does not alter a menu that already
// exists.
void paneldiagMenus(bitemonPanel *p, Widget form, Widget *menuBar) {
  Widget bar = XmCreateMenuBar(form, const_cast<char *>("menuBar"), nullptr, 0);
  XtVaSetValues(bar, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                XmATTACH_FORM, nullptr);
  // Panel 0 gets "Exit" and the IO count item, while the others get "Close", which only hides the
  // panel.
  bool mainPanel = p->panelNum == 0;

  Widget file = XmCreatePulldownMenu(bar, const_cast<char *>("filePane"), nullptr, 0);
  if (lSetupMode) pushButton(file, "savePB", "Save", saveCb, p);
  separator(file, "fileSep1");
  Widget print = XmCreatePulldownMenu(file, const_cast<char *>("printPane"), nullptr, 0);
  const char *printLabels[3] = {"Print to Printer", "Print to File", "Print Setup..."};
  for (int k = 0; k < 3; k++) {
    char name[16];
    snprintf(name, sizeof name, "print_btn_%d", k);
    Widget b = pushButton(print, name, printLabels[k], printCb, p);
    // printCb reads this number back to learn which of the three entries was chosen.
    XtVaSetValues(b, XmNuserData, reinterpret_cast<XtPointer>(static_cast<intptr_t>(k)), nullptr);
  }
  // The cascade sits on the File pane, not on the bar, which makes Print a submenu.
  Widget pc = cascade(file, print, "printCB", "Print");
  XtVaSetValues(pc, XmNwidth, 60, XmNheight, 20, nullptr);
  separator(file, "fileSep2");
  if (mainPanel)
    pushButton(file, "exitPB", "Exit ", exitCb, p);
  else
    pushButton(file, "closePB", "Close", closeCb, p);
  cascade(bar, file, "fileCB", "File");

  Widget cust = XmCreatePulldownMenu(bar, const_cast<char *>("customizePane"), nullptr, 0);
  Widget g = pushButton(cust, "generalPB", "General...", generalCb, p);
  Widget t = pushButton(cust, "toolsPB", "Tools...", toolsCb, p);
  Widget o = pushButton(cust, "panelOptionsPB", "Panel Options...", optionsCb, p);
  // Outside setup mode these entries stay visible but greyed, unlike "Save", which is left out
  // altogether.
  for (Widget w : {g, t, o}) XtSetSensitive(w, lSetupMode ? True : False);
  if (mainPanel) pushButton(cust, "displayIOPB", "Display IO Count", ioToggleCb, p);
  cascade(bar, cust, "customizeCB", "Customize");

  Widget cmds = XmCreatePulldownMenu(bar, const_cast<char *>("commandsPane"), nullptr, 0);
  pushButton(cmds, "interrogateAllPB", "Interrogate All", interAllCb, p);
  separator(cmds, "commandsSep");
  pushButton(cmds, "interrogatePB", "Interrogate...", interCb, p);
  cascade(bar, cmds, "commandsCB", "Commands");

  Widget help = XmCreatePulldownMenu(bar, const_cast<char *>("helpPane"), nullptr, 0);
  pushButton(help, "helpPB", "Help", helpCb, p);
  Widget hc = cascade(bar, help, "helpCB", "Help");
  // Motif sets the widget named here apart at the far end of the bar.
  XtVaSetValues(bar, XmNmenuHelpWidget, hc, nullptr);
  XtManageChild(bar);
  *menuBar = bar;
}

// Acts on the press, so a momentary button can be held down: paneldiagButtonUp sends the other
// half when it is released.
void paneldiagButtonDown(Widget w, XtPointer data, XEvent *event, Boolean *) {
  if (event->type != ButtonPress || event->xbutton.button != Button1) return;
  auto *p = static_cast<bitemonPanel *>(data);
  int kind, number;
  if (!itemOf(w, &kind, &number)) return;
  switch (toolsDiagMode()) {
  case TOOL_POINTER: {
    bitemon_field_def d;
    bool pressed;
    if (kind != 1 || !controlField(number, &d, &pressed)) return;
    // Bit 1 marks a momentary button, which sends 1 now and 0 on release. A toggle sends the
    // opposite of its present state and nothing on release.
    if (d.cs.cnt.button_flags & 1)
      iBiteButton(1, number);
    else
      iBiteButton(pressed ? 0 : 1, number);
    bitemonPoll(nullptr, 0);
    break;
  }
  case TOOL_MOVE: {
    Widget frame = XtParent(w);
    Position x = 0, y = 0;
    XtVaGetValues(frame, XmNx, &x, XmNy, &y, nullptr);
    moveFrame(frame, grid(x), grid(y));
    // Root coordinates are used because the widget travels with the pointer, so positions measured
    // inside it would shift during the drag.
    p->dragX = grid(event->xbutton.x_root);
    p->dragY = grid(event->xbutton.y_root);
    break;
  }
  case TOOL_DELETE: deleteItem(p, kind, number, XtParent(w)); break;
  case TOOL_CUT:
    biteSetupUnsaved = 1;
    // Only a mark: the definition is copied when the background is next clicked with this tool,
    // and the field itself stays where it is.
    if (kind == 1) bitemonFields[number].cutMark = 1;
    break;
  default: break;
  }
}

void paneldiagDrag(Widget w, XtPointer data, XEvent *event, Boolean *) {
  if (event->type != MotionNotify || toolsDiagMode() != TOOL_MOVE) return;
  auto *p = static_cast<bitemonPanel *>(data);
  int kind, number;
  if (!itemOf(w, &kind, &number)) return;
  int gx = grid(event->xmotion.x_root), gy = grid(event->xmotion.y_root);
  biteSetupUnsaved = 1;
  Widget frame = XtParent(w);
  Position fx = 0, fy = 0;
  XtVaGetValues(frame, XmNx, &fx, XmNy, &fy, nullptr);
  int W, H;
  windowSize(p, &W, &H);
  // Adds the pointer's travel since the anchor to the frame's position. With the frame at 100, the
  // anchor at 400 and the pointer at 417, rounded to 415, x becomes 115 and the anchor moves to
  // 415.
  int x = fx + gx - p->dragX, y = fy + gy - p->dragY;
  if (x < 0) x = 0;
  if (x > W - (kind == 1 ? 312 : 55)) x = W - (kind == 1 ? 312 : 55);
  if (y < 35) y = 35;
  if (y > H - 40) y = H - 40;
  moveFrame(frame, x, y);
  // The anchor follows the distance the frame really moved, not the pointer. A frame stopped at
  // the left edge thus stays there until the pointer has come back past the place where it was
  // held.
  p->dragX += x - fx;
  p->dragY += y - fy;
  if (kind == 1) {
    // The record is updated on every motion, so the release has no position left to store.
    bitemonFields[number].place.iX = static_cast<uint32_t>(x < 0 ? 0 : x);
    bitemonFields[number].place.iY = static_cast<uint32_t>(y < 0 ? 0 : y);
  } else {
    bitemonDefs[number].p.iX = static_cast<uint32_t>(x < 0 ? 0 : x);
    bitemonDefs[number].p.iY = static_cast<uint32_t>(y < 0 ? 0 : y);
  }
}

// Completes what the press began: a momentary button is let go, or the panel is refitted around a
// moved item.
void paneldiagButtonUp(Widget w, XtPointer, XEvent *event, Boolean *) {
  if (event->type != ButtonRelease || event->xbutton.button != Button1) return;
  int kind, number;
  if (!itemOf(w, &kind, &number)) return;
  int mode = toolsDiagMode();
  if (mode == TOOL_POINTER) {
    bitemon_field_def d;
    bool pressed;
    if (kind != 1 || !controlField(number, &d, &pressed)) return;
    if (d.cs.cnt.button_flags & 1) iBiteButton(0, number);
    bitemonPoll(nullptr, 0);
  } else if (mode == TOOL_MOVE) {
    // The owner is found through the item's own record, as this handler makes no use of its client
    // data.
    int n = kind == 1 ? static_cast<int>(bitemonFields[number].place.iPanelNum) : bitemonDefs[number].p.iPanelNum;
    bitemonPanel *owner = panelOfNumber(n);
    if (owner) paneldiagFitSize(owner);
  }
}

void paneldiagConfigPress(Widget w, XtPointer, XEvent *event, Boolean *) {
  // Works whatever tool is chosen, but only in setup mode.
  if (event->type != ButtonPress || event->xbutton.button != Button3 || !lSetupMode) return;
  int kind, number;
  if (!itemOf(w, &kind, &number) || kind != 1) return;
  fieldConfigDiagOpen(number);
}

void paneldiagLinkActivate(Widget w, XtPointer, XtPointer) {
  // With an editing tool chosen, a click on a link must move or delete it and not open its panel
  // as well.
  if (toolsDiagMode() != TOOL_POINTER) return;
  XtPointer n = nullptr;
  XtVaGetValues(w, XmNuserData, &n, nullptr);
  int k = static_cast<int>(reinterpret_cast<intptr_t>(n));
  if (k < 0 || k >= BM_PANELS) return;
  bitemonPanel *t = panelOfNumber(static_cast<int>(bitemonDefs[k].p.iNewPanelNum));
  if (t) paneldiagShow(t);
}

void paneldiagPlace(Widget, XtPointer data, XtPointer call) {
  auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(call);
  // A drawing area reports key presses and button releases through the same callback, so
  // everything but a Button1 press is dropped.
  if (!cbs || !cbs->event || cbs->event->type != ButtonPress || cbs->event->xbutton.button != Button1) return;
  auto *p = static_cast<bitemonPanel *>(data);
  biteSetupUnsaved = 1;
  int x = cbs->event->xbutton.x, y = cbs->event->xbutton.y;
  int W, H;
  windowSize(p, &W, &H);
  switch (toolsDiagMode()) {
  case TOOL_STATUS: {
    int i = firstDisabledField();
    if (i >= 0) placeField(p, i, x, y, W, H);
    break;
  }
  case TOOL_CUT: {
    int marked = -1;
    // If several fields are marked, the one with the lowest number is taken, and the others keep
    // their marks for later clicks.
    for (int i = 0; i < BM_FIELDS && marked < 0; i++)
      if (bitemonFields[i].cutMark) marked = i;
    if (marked < 0) break;
    int i = firstDisabledField();
    if (i < 0) break;
    // Copies the whole definition, including its disabled flag, which placeField then clears. The
    // position comes from the click.
    bitemonFields[i].def = bitemonFields[marked].def;
    placeField(p, i, x, y, W, H);
    bitemonFields[marked].cutMark = 0;
    break;
  }
  case TOOL_PANEL: {
    int n = paneldiagFreeNumber();
    int k = -1;
    for (int j = 0; j < BM_PANELS && k < 0; j++)
      if (!bitemonDefs[j].p.lAlloced) k = j;
    // Without a free link slot nothing has been changed yet, so leaving here is harmless.
    if (k < 0) break;
    bitemonWgt_Panel &d = bitemonDefs[k].p;
    d.lAlloced = 1;
    d.iPanelNum = static_cast<uint16_t>(p->panelNum);
    // A link is 55 wide where a field is 312, hence the different right-hand limit.
    d.iX = static_cast<uint32_t>(clampRange(x, 0, W - 55 < 0 ? 0 : W - 55));
    d.iY = static_cast<uint32_t>(clampRange(y, 35, H - 40 < 35 ? 35 : H - 40));
    d.iNewPanelNum = static_cast<uint32_t>(n);
    d.iNewPanelX = 200;
    d.iNewPanelY = 200;
    d.iNewPanelWidth = 400;
    d.iNewPanelHeight = 400;
    memset(d.sNewPanelTitle, 0, sizeof d.sNewPanelTitle);
    snprintf(d.sNewPanelTitle, sizeof d.sNewPanelTitle, "New Diag Panel %d", n);
    memset(d.sNewPanelGIFFile, 0, sizeof d.sNewPanelGIFFile);
    // The link definition must be complete by now: both the button and the new panel are made from
    // it.
    paneldiagAddLink(p, k, &bitemonDefs[k]);
    paneldiagCreate(&bitemonPanels[n], k);
    paneldiagFitSize(p);
    break;
  }
  default: break;
  }
}

void paneldiagCursor(Widget w, XtPointer data, XEvent *, Boolean *) {
  auto *p = static_cast<bitemonPanel *>(data);
  if (!p->window || !XtIsRealized(w)) return;
  Display *d = XtDisplay(w);
  // Made once and kept for every later panel, using the display of the first widget that comes
  // here.
  if (!g_cursorsMade) {
    g_cursors[TOOL_MOVE] = XCreateFontCursor(d, XC_fleur);
    g_cursors[TOOL_DELETE] = XCreateFontCursor(d, XC_pirate);
    g_cursors[TOOL_CUT] = cursorFromBitmaps(d, "bitemon_tools_cut.bm", "bitemon_tools_cut_m.bm");
    g_cursors[TOOL_STATUS] = cursorFromBitmaps(d, "bitemon_tools_status.bm", "bitemon_tools_status.bm");
    g_cursors[TOOL_PANEL] = cursorFromBitmaps(d, "bitemon_tools_panel.bm", "bitemon_tools_panel.bm");
    g_cursorsMade = true;
  }
  int mode = toolsDiagMode();
  // The range test protects the table index. Tool 1 and the unused 6 give zero, which removes the
  // widget's own cursor so that it shows its parent's again.
  Cursor c = (mode >= 2 && mode <= 7) ? g_cursors[mode] : 0;
  if (c)
    XDefineCursor(d, XtWindow(w), c);
  else
    XUndefineCursor(d, XtWindow(w));
}
