// The setup editor's start: options, mode, operator check, main window with
// its menus and page buttons, start-up timers, title clock, icon and busy
// cursor.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MainW.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <X11/Xresource.h>
#include <X11/xpm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "setup.h"
#include "tal/motif.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "tal/timerec.h"

// Starts the setup editor and runs its main window. setupMain reads the options, picks the mode,
// builds the menus and page buttons, and then leaves everything else to timers and callbacks in
// the Xt main loop. For an operator, a timer loads the data or, with a remote host, first runs the
// version callback; other users get a warning instead. The host names, mode and operator flag
// below are set during start-up and steer the titles, the layout and the prompt on exit.
char sRemoteHost[64];
char sLocalHost[64];
// 1 shows the TAVO frame and the wide window, 0 only the radar frame; set by option or by the
// files found at start-up.
int16_t lTavoMode = 1;
// The Exit entry compares and offers to save only while this is 1.
int16_t iVersionState = 1;
int16_t lSetupRepeatBlock = 0;
// Set once from the user name. For anyone else setupMain schedules no load, and Exit leaves
// without a save prompt.
int16_t lSetupOperator = 0;
Widget setupTopLevel;
Widget setupMainWindow;

Widget setupRowWidget(const char *path);

namespace {

// Filled in by XtVaAppInitialize; after() must not be called before that.
XtAppContext appContext;
// Null until setupMain has built the menu, which setupDisableSave checks for.
Widget exitPulldown;
Cursor busyCursor;

// Labels of the menu entries and cascades (the program's resources).
const char *const kResources[] = {
    "setup*setupexitbtn.labelString: File",
    "setup*setuphelpbtn.labelString: Help",
    "setup*setupexitpdw.button_0.labelString: Save",
    "setup*setupexitpdw.button_1.labelString: List",
    "setup*setupexitpdw.button_2.labelString: Exit",
    "setup*setupexitpdw.button_3.labelString: Cancel",
    "setup*setuphelppdw.button_0.labelString: On Setup",
    "setup*setuphelppdw.button_1.labelString: Contents",
    "setup*setuphelppdw.button_2.labelString: Index",
    "setup*mainmenusfilebtn.labelString: File",
    "setup*mainmenushelpbtn.labelString: Help",
    "setup*mainmenusfilepdw.button_0.labelString: List",
    "setup*mainmenusfilepdw.button_1.labelString: Reset to defaults",
    "setup*mainmenusfilepdw.button_2.labelString: Close",
    "setup*mainmenusfilepdw.button_3.labelString: Cancel",
    "setup*mainmenushelppdw.button_0.labelString: On this page",
    "setup*mainmenushelppdw.button_1.labelString: Contents",
    "setup*mainmenushelppdw.button_2.labelString: Index",
};

void usage() {
  printf("Usage: setup [-host hostname] [-tavo] [-zel8]\n");
  fflush(stdout);
  exit(1);
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// An Xt timeout fires only once, so a repeating job such as setupTitleClock has to register itself
// again.
void after(unsigned long ms, XtTimerCallbackProc proc, XtPointer data = nullptr) {
  XtAppAddTimeOut(appContext, ms, proc, data);
}

// Adapter that gives setupLoadCallback the signature of a timer procedure.
void loadTimer(XtPointer, XtIntervalId *id) { setupLoadCallback(nullptr, id); }

void setupTitleClock(XtPointer, XtIntervalId *) {
  full_time_spec t;
  GetFullTimeSpec(&t, 0);
  char hms[TAL_YMDSHMS_BYTES], when[64], title[200];
  sFormatYmdsHms(&t.Ymds, hms);
  snprintf(when, sizeof when, "%s %.8s", hms, t.sRecordTZName);
  // A page without a dialog yet has a null entry and is passed over.
  for (int p = 0; p < SETUP_PAGES; ++p) {
    if (!setupPageDialogs[p]) continue;
    // The page's title text serves as the format, so it must take exactly two strings: the host
    // first, then the time.
    snprintf(title, sizeof title, setupPages[p].sClockTitle, setupTitleHost(), when);
    // The title belongs to the dialog's shell, which is the parent of the form.
    XtVaSetValues(XtParent(setupPageDialogs[p]->formDialog), XmNtitle, title, nullptr);
  }
  after(1000, setupTitleClock);
}

void setTitle() {
  char title[100];
  snprintf(title, sizeof title, "SETUP, %s", setupTitleHost());
  XtVaSetValues(setupTopLevel, XmNtitle, title, XmNiconName, title, nullptr);
}

// The client data is the button number in the pulldown: 0 Save, 1 List, 2 Exit, matching the
// labels in kResources. 3, Cancel, falls to the default and does nothing.
void setupExitMenuCallback(Widget, XtPointer client, XtPointer) {
  switch (static_cast<int>(reinterpret_cast<intptr_t>(client))) {
  case 0:
    setupBusy(1);
    // Saving blocks the event loop, so pending redraws are handled now; otherwise the closed menu
    // could leave a hole in the window meanwhile.
    XmUpdateDisplay(setupTopLevel);
    // auxsetUpdate(0) precedes the save just as it precedes the comparison in the Exit entry. The
    // two reference calls and auxsetUpdate(1) then run in the same order as after a load, so a
    // later Exit starts from the saved state.
    auxsetUpdate(0);
    setupSaveData();
    setupChecksumRef();
    auxsetUpdate(1);
    setupChecksumAuxRef();
    setupWarnDiag("Setup files successfully saved", "OK", nullptr, 3);
    setupBusy(0);
    after(3000, setupSavedNoteTimer);
    break;
  case 1: {
    FILE *f = setupListingOpen();
    // Without a listing file nothing is printed and the editor carries on.
    if (!f) break;
    setupPagesRun(SETUP_ORDER_LIST, SETUP_OP_LIST, f);
    fclose(f);
    break;
  }
  case 2:
    manualViewerStop();
    // Only an operator with iVersionState at 1 is asked. Changed data opens the prompt and
    // returns, so the program keeps running until that is answered; unchanged data goes straight
    // to exit.
    if (lSetupOperator && iVersionState == 1) {
      auxsetUpdate(0);
      if (!lSetupUnchanged()) {
        setupWarnDiag(setupSavePrompt(), "Save", "Cancel", 1);
        return;
      }
    }
    // A normal end: status 0, as after the save prompt (1 is kept for the
    // usage text and "Exit Setup" of a start-up warning, runs refused).
    exit(0);
  default:
    break;
  }
}

void setupHelpCallback(Widget, XtPointer client, XtPointer) {
  setupHelpOpen("8setup.pdf", static_cast<int>(reinterpret_cast<intptr_t>(client)));
}

// Places a button at a fixed position and size and passes the page number to setupPageOpen as
// client data.
Widget pageButton(Widget parent, const char *name, const char *label, int page, int x, int y, int w, int h,
                  const char *bg) {
  // This call turns the newlines in a label into separate lines, as in the three-line ZEL button.
  XmString s = XmStringCreateLtoR(const_cast<char *>(label), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, XmNx, x, XmNy, y,
                                     XmNwidth, w, XmNheight, h, XmNrecomputeSize, False, nullptr);
  XmStringFree(s);
  uxSetBackground(b, bg);
  XtAddCallback(b, XmNactivateCallback, setupPageOpen, reinterpret_cast<XtPointer>(static_cast<intptr_t>(page)));
  return b;
}

// Draws a black line one pixel thick with a separator widget; len runs to the right, or downwards
// if vertical.
void line(Widget parent, int x, int y, int len, bool vertical) {
  Widget s = XtVaCreateManagedWidget("", xmSeparatorWidgetClass, parent, XmNorientation,
                                     vertical ? XmVERTICAL : XmHORIZONTAL, XmNseparatorType, XmSINGLE_LINE,
                                     XmNshadowThickness, 1, XmNmargin, 0, XmNx, x, XmNy, y, XmNwidth,
                                     vertical ? 1 : len, XmNheight, vertical ? len : 1, nullptr);
  uxSetBackground(s, "black");
}

// Builds an etched frame with a centred title at the left or right edge and returns the form
// inside it, not the frame, so buttons are placed relative to the work area.
Widget frame(Widget form, const char *labelName, const char *title, int w, bool right) {
  Widget f = XtVaCreateManagedWidget("", xmFrameWidgetClass, form, XmNwidth, w, XmNheight, 160, XmNshadowType,
                                     XmSHADOW_ETCHED_OUT, XmNshadowThickness, 4, XmNtopAttachment, XmATTACH_FORM,
                                     XmNtopOffset, 10, nullptr);
  if (right)
    XtVaSetValues(f, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10, nullptr);
  else
    XtVaSetValues(f, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10, nullptr);
  XmString s = XmStringCreateLocalized(const_cast<char *>(title));
  XtVaCreateManagedWidget(labelName, xmLabelWidgetClass, f, XmNchildType, XmFRAME_TITLE_CHILD, XmNlabelString, s,
                          XmNchildHorizontalAlignment, XmALIGNMENT_CENTER, nullptr);
  XmStringFree(s);
  return XtVaCreateManagedWidget("", xmFormWidgetClass, f, XmNchildType, XmFRAME_WORKAREA_CHILD, nullptr);
}

} // namespace

// Loads an image file and sets it as the window icon (kind 1) or as a label's picture (kind 2).
// For a label, which = 2 selects the picture of the insensitive state and other values the normal
// one; kind 1 ignores it.
void setupIconPixmap(int kind, int which, Widget w, const char *file) {
  const char *dir = getenv("TAVO_BITMAPS");
  char path[200];
  // The directory is cut at 80 characters and joined without a separator, so the variable must end
  // with one. If it is unset, the bare file name is tried.
  snprintf(path, sizeof path, "%.80s%s", dir ? dir : "", file);
  Pixel bg = 0, fg = 0;
  Colormap cmap = 0;
  XtVaGetValues(w, XmNbackground, &bg, XmNforeground, &fg, XmNcolormap, &cmap, nullptr);
  Screen *screen = XtScreen(w);
  Display *d = XtDisplay(w);
  Pixmap pixmap = XmUNSPECIFIED_PIXMAP;
  unsigned int bw, bh;
  int hx, hy;
  Pixmap bits = 0;
  // Serves as a test for the bitmap format. The pixmap it yields has depth 1 and is dropped;
  // XmGetPixmap then reads the file again in the widget's own colours. Anything else is tried as
  // XPM.
  if (XReadBitmapFile(d, RootWindowOfScreen(screen), path, &bw, &bh, &bits, &hx, &hy) == BitmapSuccess) {
    XFreePixmap(d, bits);
    pixmap = XmGetPixmap(screen, path, fg, bg);
  } else {
    XColor c;
    c.pixel = bg;
    XQueryColor(d, cmap, &c);
    char colour[32];
    snprintf(colour, sizeof colour, "#%x%x%x", c.red, c.green, c.blue);
    XpmColorSymbol none = {nullptr, const_cast<char *>("none"), 0};
    none.value = colour;
    XpmAttributes attr;
    // Zeroed first, as only the members announced in valuemask are filled in.
    memset(&attr, 0, sizeof attr);
    attr.valuemask = XpmColorSymbols | XpmColormap | XpmDepth | XpmVisual;
    attr.colorsymbols = &none;
    attr.numsymbols = 1;
    attr.colormap = cmap;
    attr.depth = DefaultDepthOfScreen(screen);
    attr.visual = DefaultVisualOfScreen(screen);
    Pixmap p = 0, mask = 0;
    if (XpmReadFileToPixmap(d, RootWindowOfScreen(screen), path, &p, &mask, &attr) == XpmSuccess) pixmap = p;
  }
  // If neither format could be read, the widget keeps what it had.
  if (pixmap == XmUNSPECIFIED_PIXMAP || pixmap == 0) return;
  if (kind == 1)
    XtVaSetValues(w, XmNiconPixmap, pixmap, nullptr);
  else if (kind == 2)
    XtVaSetValues(w, XmNlabelType, XmPIXMAP, which == 2 ? XmNlabelInsensitivePixmap : XmNlabelPixmap, pixmap,
                  nullptr);
}

Cursor setupBusyCursor(Display *d, const char *shape, const char *mask) { return cursorFromBitmaps(d, shape, mask); }

// An empty remote name means the editor works on the local host.
const char *setupTitleHost() { return sRemoteHost[0] ? sRemoteHost : sLocalHost; }

void setupDisableSave() {
  // Save is entry 0 of the pulldown, hence the child name button_0. Before the menu exists the
  // call has no effect.
  Widget save = exitPulldown ? XtNameToWidget(exitPulldown, "button_0") : nullptr;
  if (save) XtSetSensitive(save, False);
}

void setupBusy(int on) {
  // A cursor can only be set on a window, and that exists only once the widget is realized.
  if (!setupMainWindow || !XtIsRealized(setupMainWindow)) return;
  // Calls do not nest: a single off removes the cursor however often it was switched on.
  if (on && busyCursor)
    XDefineCursor(XtDisplay(setupMainWindow), XtWindow(setupMainWindow), busyCursor);
  else if (!on)
    XUndefineCursor(XtDisplay(setupMainWindow), XtWindow(setupMainWindow));
}

void setupScheduleLoad() { after(300, loadTimer); }

// Runs the whole load in a fixed order: pages are measured, data is read, the references for the
// later comparison are taken, and only then do the checks run and the bounds show. The busy cursor
// and the load dialog go last, so they cover all of it. Both parameters are unused.
void setupLoadCallback(XtPointer, XtIntervalId *) {
  setupPagesRun(SETUP_ORDER_MEASURE, SETUP_OP_MEASURE, nullptr);
  setupLoadData();
  setupChecksumRef();
  auxsetUpdate(1);
  setupChecksumAuxRef();
  setupPagesRun(SETUP_ORDER_CHECK, SETUP_OP_CHECK, nullptr);
  setupBoundsShow();
  setupBusy(0);
  setupLoadDiagClose();
}

void setupMainPanel(Widget form) {
  // The wider frame layout shifts the buttons right by 15 pixels.
  int left = lTavoMode ? 35 : 20;
  Widget radar = frame(form, "radarlabel", "Radar Interfaces", 210, false);
  const char *pb = "#b18c934e7182", *tb = "#76aed0fe76ae";
  // The number after each label is the page index handed to setupPageOpen, 0 to 7 over both
  // frames.
  Widget zel = pageButton(radar, "radarzelpb", "ZEL\nRadar Video\nProcessor", 0, left, 5, 130, 55, pb);
  (void)zel;
  pageButton(radar, "radarkorpb", "KOR\nRadar Control\nProcessor", 1, left, 70, 130, 55, pb);
  // Without TAVO mode the radar frame stands alone in a window 240 pixels wide.
  if (!lTavoMode) return;
  Widget tavo = frame(form, "tavolabel", "TAVO", 340, true);
  pageButton(tavo, "tavogeneralpb", "General", 2, 130, 5, 80, 25, tb);
  pageButton(tavo, "tavoingestpb", "Ingest", 3, 30, 54, 80, 25, tb);
  pageButton(tavo, "tavoproductpb", "Product", 4, 130, 54, 80, 25, tb);
  pageButton(tavo, "tavooutputpb", "Output", 5, 230, 54, 80, 25, tb);
  pageButton(tavo, "tavoinputpb", "Input", 6, 30, 5, 80, 25, tb);
  pageButton(tavo, "tavowebpb", "Web", 7, 240, 99, 60, 25, tb);
  // Data flow: processors to the right edge, across to the TAVO frame, into
  // the product chain.
  line(radar, left + 130, 32, 200 - left - 130, false);
  line(radar, left + 130, 97, 200 - left - 130, false);
  // Bridges the gap between the frames: the left one ends at 10 + 210 = 220, the right one starts
  // at 620 - 10 - 340 = 270.
  line(form, 220, 66, 50, false);
  line(form, 220, 130, 50, false);
  line(tavo, 0, 33, 15, false);
  line(tavo, 0, 97, 15, false);
  // Joins the two incoming lines at heights 33 and 97, hence the length of 64.
  line(tavo, 15, 33, 64, true);
  line(tavo, 15, 66, 317, false);   // to the right edge of the 332-pixel frame form
  // Leads from the right edge of the Input button, 30 + 80 = 110, to x = 120 and then down 49
  // pixels from 17 to 66, where it meets the product line.
  line(tavo, 110, 17, 10, false);
  line(tavo, 120, 17, 49, true);
}

int setupMain(int argc, char *argv[]) {
  tal_signals_setup(nullptr, "setup", true);
  iVersionState = 1;
  lTavoMode = 1;
  char host[64] = "";
  gethostname(host, sizeof host);
  // gethostname may leave a cut-off name without a terminator. The next line then drops the
  // domain, so "alpha.beta" becomes "alpha".
  host[sizeof host - 1] = 0;
  host[strcspn(host, ".")] = 0;
  snprintf(sLocalHost, sizeof sLocalHost, "%s", host);
  sRemoteHost[0] = 0;
  // -1 means no mode option was given. If both -tavo and -zel8 appear, the later one wins.
  int mode = -1;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (!strcmp(a, "-disp") || !strcmp(a, "-display")) {
      if (++i >= argc) usage();
      // Has to happen before the toolkit opens the display, because the name is read from the
      // environment then.
      setenv("DISPLAY", argv[i], 1);
    } else if (!strcmp(a, "-host")) {
      // 63 characters plus the terminator just fill sRemoteHost; a longer name is refused rather
      // than cut.
      if (++i >= argc || strlen(argv[i]) > 63) usage();
      snprintf(sRemoteHost, sizeof sRemoteHost, "%s", argv[i]);
    } else if (!strcmp(a, "-tavo")) {
      mode = 1;
    } else if (!strcmp(a, "-zel8")) {
      mode = 0;
    } else {
      usage();
    }
  }
  // Without an option the installed files decide. If TAVO_BIN is unset or has no vez, the mode is
  // 1; if vez is there, the mode is 1 only when stavo is there too. The paths are joined without a
  // separator, so TAVO_BIN must end with one.
  if (mode < 0) {
    const char *bin = getenv("TAVO_BIN");
    char path[512];
    snprintf(path, sizeof path, "%svez", bin ? bin : "");
    if (!bin || !exists(path)) {
      lTavoMode = 1;
    } else {
      snprintf(path, sizeof path, "%sstavo", bin);
      lTavoMode = exists(path) ? 1 : 0;
    }
  } else {
    lTavoMode = static_cast<int16_t>(mode);
  }
  // XSupportsLocale judges the locale now in force, so it has to be set first; the language
  // procedure in turn must be registered before the toolkit is initialized.
  setlocale(LC_ALL, "");
  if (XSupportsLocale()) XtSetLanguageProc(nullptr, nullptr, nullptr);
  lSetupRepeatBlock = 0;

  // The toolkit sees only the program name, since the options have been dealt with above.
  int xargc = 1;
  setupTopLevel = XtVaAppInitialize(&appContext, "setup", nullptr, 0, &xargc, argv, nullptr, nullptr);
  XrmDatabase db = XtDatabase(XtDisplay(setupTopLevel));
  // Must precede the creation of the menus: their buttons get no label in code and look it up here
  // by name.
  for (const char *r : kResources) XrmPutLineResource(&db, r);
  uxRegisterConverters(appContext);
  // The close function is left out of the window manager's list, so leaving goes through the Exit
  // entry and its save prompt.
  XtVaSetValues(setupTopLevel, XmNwidth, lTavoMode ? 620 : 240, XmNheight, 215, XmNmwmFunctions,
                MWM_FUNC_RESIZE | MWM_FUNC_MOVE | MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE, nullptr);
  setupMainWindow = XtVaCreateWidget("setupmain", xmMainWindowWidgetClass, setupTopLevel, nullptr);
  setupIconPixmap(1, 1, setupTopLevel, "util_setup.pm");
  Widget form = XtVaCreateWidget("", xmFormWidgetClass, setupMainWindow, nullptr);

  Widget bar = XmCreateMenuBar(setupMainWindow, const_cast<char *>("setupmainbar"), nullptr, 0);
  Widget exitBtn = XtVaCreateWidget("setupexitbtn", xmCascadeButtonWidgetClass, bar, nullptr);
  Widget dummy = nullptr;
  (void)dummy;
  Widget helpBtn = XtVaCreateWidget("setuphelpbtn", xmCascadeButtonWidgetClass, bar, nullptr);
  // Motif places the help button at the far end of the bar.
  XtVaSetValues(bar, XmNmenuHelpWidget, helpBtn, nullptr);
  // The 0 here and the 1 below are the cascade positions in the bar, given by the order in which
  // exitBtn and helpBtn were created. Another cascade added before them would shift both.
  exitPulldown = setupSimplePulldown(bar, "setupexitpdw", 0, 4, setupExitMenuCallback);
  setupSimplePulldown(bar, "setuphelppdw", 1, 3, setupHelpCallback);
  XmMainWindowSetAreas(setupMainWindow, bar, nullptr, nullptr, nullptr, form);
  XtManageChild(setupMainWindow);
  XtManageChild(bar);
  XtManageChild(exitBtn);
  XtManageChild(helpBtn);
  XtManageChild(form);
  setupMainPanel(form);
  XtRealizeWidget(setupTopLevel);
  uxKeepOnScreen(setupTopLevel);
  Screen *s = XtScreen(setupTopLevel);
  uxMsgInit(setupTopLevel, DefaultColormapOfScreen(s), DefaultVisualOfScreen(s));
  uxTestHookInit(setupTopLevel);
  uxTestHookSetResolver(setupRowWidget);
  busyCursor = setupBusyCursor(XtDisplay(setupTopLevel), "xm_hour32.bm", "xm_hour32m.bm");

  // A user who is not an operator gets the warning timer instead of a load. With a remote host the
  // version callback is scheduled and the load is not, so loading then depends on that callback.
  lSetupOperator = lIsOperator(tal_username()) ? 1 : 0;
  if (lSetupOperator) {
    if (sRemoteHost[0]) {
      setupScheduleLoadDiag("Check tavo versions");
      after(300, setupVersionCallback);
    } else {
      setupScheduleLoadDiag("Loading setup data");
      setupScheduleLoad();
    }
    setTitle();
  } else {
    after(300, setupOperatorWarning);
  }
  // The clock first ticks after two seconds and from then on renews itself every second.
  after(2000, setupTitleClock);
  // The timers set above fire only from here on. The program normally ends through exit in a
  // callback, not by a return from this loop.
  XtAppMainLoop(appContext);
  return 0;
}
