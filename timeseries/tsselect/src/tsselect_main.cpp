// tsselect: chooses which writer feeds time-series unit 0 (the local
// processor, the archive's playback or the network receiver) by writing the
// unit's desired-writer word, and shows for each of the three writers
// whether it is attached and active, and the unit's pulse rate.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MainW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <X11/Shell.h>
#include <X11/xpm.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/motif.h"
#include "tal/printglue.h"
#include "tal/signals.h"
#include "tal/status.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

// Shows and sets which writer is to feed unit 0, through one shared stream attached before X
// opens. A refresh timer rearms itself after each pass and copies the stream's state into the
// lamps, the toggles and the rate field, so a choice made in another window shows up here too. A
// click goes the other way: it writes the desired-writer word and then redraws the toggles from
// it. A second, faster timer carries out raises asked for by signal. The window must be built
// before the setup step, which uses its widgets and starts both timers.
constexpr const char *kSelectColour = "#00A000";   // fill of the chosen writer's toggle
constexpr const char *kUsage = "Usage: tsselect [-debug] [-display display_name] \n";

// One writer's line in the panel. writer is the code compared with the stream's answers, while
// client is the number handed to the toggle's callback and must be one less than writer: Network
// has client 2 for writer 3, Local Playback has client 1 for writer 2. The client numbers
// therefore do not follow the order of the rows.
struct Row {
  const char *labelName, *label, *toggleName, *lampName;
  int writer;
  intptr_t client;
  int y;
};
// Rows of the source panel, top to bottom.
const Row kRows[3] = {
    {"tsRealTimeLab_wgt", "Local ZEL8", "tsRealTimeTgl_wgt", "tsRealTimePmLab_wgt", TS_WRITER_ZEL8MAIN, 0, 0},
    {"tsFromNetworkLab_wgt", "Network", "tsFromNetworkTgl_wgt", "tsFromNetworkPmLab_wgt", TS_WRITER_TSCATCH, 2, 50},
    {"tsFromArchLab_wgt", "Local Playback", "tsFromArchTgl_wgt", "tsFromArchivePmLab_wgt", TS_WRITER_ARCHIVE, 1, 100},
};

bool debugFlag = false;
// Attached in main before any widget exists; the refresh and the toggle callback use it without a
// null test.
zel8tsStream *stream = nullptr;
// Unsigned like the sequence number itself, so that the difference of two counts stays right when
// the counter wraps.
uint32_t previousSeq = 0;
double previousTime = 0.0;   // monotonic seconds of the previous count
// True until one count has been taken, as a rate needs an earlier count to compare with.
bool firstRefresh = true;
XtAppContext appContext;
Widget applShell = nullptr;
Widget ioCountTxtF = nullptr;
// Both arrays are indexed like kRows, so element r belongs to the writer of row r.
Widget toggles[3], lamps[3];
Widget printToPrinterPB = nullptr;
Pixmap lampOff = 0, lampRed = 0, lampGreen = 0, lampYellow = 0;
// A type that a signal handler may write while the event loop reads it.
volatile sig_atomic_t raiseWanted = 0;

// Prints the status text on stderr. Only the low 16 bits of countWord go to the text lookup:
// 0x00010002 passes 2.
int statusReport(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  fprintf(stderr, "%s\n", tal_status_text_static(status, static_cast<uint16_t>(countWord & 0xFFFF), args));
  return 1;
}

// Runs through atexit, so also when the program ends before the attach; hence the null test.
// Clearing stream keeps a repeated call from detaching twice.
void tsselectExit() {
  if (debugFlag) fprintf(stderr, "\nExiting Time Series Select...\n");
  if (stream) zel8tsDetach(stream);
  stream = nullptr;
}

// The raise is done by the event loop: the handler only marks it.  A signal
// that comes before the shell exists is ignored.
void usr1Handler(int) {
  if (applShell) raiseWanted = 1;
}

void raiseCheck(XtPointer, XtIntervalId *);
// An Xt timeout fires once, so raiseCheck calls this again at its end. A raise can therefore lag
// its signal by about 100 ms.
void raiseArm() { XtAppAddTimeOut(appContext, 100, raiseCheck, nullptr); }
void raiseCheck(XtPointer, XtIntervalId *) {
  if (raiseWanted && applShell && XtIsRealized(applShell)) {
    // Cleared before the raise: a signal that arrives during it sets the mark again and gets its
    // own raise at the next check. While the shell is not realized the mark stays set.
    raiseWanted = 0;
    XRaiseWindow(XtDisplay(applShell), XtWindow(applShell));
    // Sends the raise now instead of leaving it in Xlib's output buffer.
    XFlush(XtDisplay(applShell));
  }
  raiseArm();
}

// Argument check: each argument begins with '-' or '/' and names "display"
// (with a following value) or "debug".
bool checkArguments(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (a[0] != '-' && a[0] != '/') return false;
    // Skipping one character makes "/debug" equal to "-debug". The rest must match exactly, case
    // included, so "-Debug" and "-debugx" are refused.
    if (strcmp(a + 1, "display") == 0) {
      if (i + 1 >= argc) return false;
      // Steps over the display name, which may be any text; only its presence is checked here.
      ++i;
    } else if (strcmp(a + 1, "debug") == 0) {
      debugFlag = true;
    } else {
      return false;
    }
  }
  return true;
}

// Unit 0 as writer 6, which may be attached any number of times.
tal_status tsselectAttach() {
  tal_status st = TAL_SUCCESS;
  stream = zel8tsAttach(&st, 0, TS_WRITER_SWITCHER);
  // The pointer decides: with a stream the result is TAL_SUCCESS whatever st holds, without one st
  // carries the reason.
  return stream ? TAL_SUCCESS : st;
}

// A lamp is redrawn only when its picture changes.
void setLamp(Widget lamp, Pixmap p) {
  Pixmap old = 0;
  XtVaGetValues(lamp, XmNlabelPixmap, &old, nullptr);
  if (old == p) return;
  XtVaSetValues(lamp, XmNlabelPixmap, p, nullptr);
  // Zero width and height mean the whole window, and True asks for an Expose event, which makes
  // the label draw the new picture. An unrealized lamp has no window to clear.
  if (XtIsRealized(lamp)) XClearArea(XtDisplay(lamp), XtWindow(lamp), 0, 0, 0, 0, True);
}

void tsselectShowWriters() {
  if (debugFlag) {
    for (int id = 1; id <= 6; ++id)
      if (lTsWriterAttached(stream, id)) fprintf(stderr, " %s", sTsWriterName(id));
    fprintf(stderr, "\n  Writer active now: %s\n", sTsWriterName(iTsActiveWriter(stream)));
  }
  // Read once, so that all three lamps are judged against the same active writer.
  int active = iTsActiveWriter(stream);
  for (int r = 0; r < 3; ++r) {
    int id = kRows[r].writer;
    // Red is not attached, green attached and active, yellow attached but idle. With writers 1 and
    // 3 attached and 1 active, the rows from top to bottom show green, yellow, red. Attachment is
    // tested first, so a detached writer is red even if it is still named as active.
    Pixmap p = !lTsWriterAttached(stream, id) ? lampRed : active == id ? lampGreen : lampYellow;
    setLamp(lamps[r], p);
  }
}

void tsselectShowDesired() {
  int desired = iTsSelectedWriter(stream);
  if (debugFlag) fprintf(stderr, "\n  Desired Writer active now: %s\n", sTsWriterName(desired));
  // False suppresses the value-changed callback; otherwise this redraw would run tsselectToggle_cb
  // and write the desired writer again. A desired writer outside the three rows, such as 4, leaves
  // all toggles empty.
  for (int r = 0; r < 3; ++r) XmToggleButtonSetState(toggles[r], desired == kRows[r].writer, False);
}

// Seconds on the monotonic clock.
double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The pulses written since the previous refresh, per second of the time
// that really passed between the two counts: the refresh comes about a
// second apart, later when the loop is busy, so the bare count reads high.
void tsselectShowRate() {
  uint32_t newest = iTsNewestSeq(stream);
  double now = monotonicSeconds();
  // With no earlier count the baseline is the present one, so pulses and seconds are both 0 and
  // the first rate shown is 0, not the whole count since the stream began.
  if (firstRefresh) {
    previousSeq = newest;
    previousTime = now;
  }
  // The subtraction is done in 32 bits before the conversion, so a wrap is harmless: from
  // 0xFFFFFFFE to 3 gives 5.
  double pulses = static_cast<double>(newest - previousSeq);
  double seconds = now - previousTime;
  // 1500 pulses in 1.5 seconds give 1000. The test for a positive time prevents a division by
  // zero.
  long rate = seconds > 0.0 ? std::lround(pulses / seconds) : 0;
  char text[32];
  snprintf(text, sizeof text, "%7ld", rate);
  XmTextFieldSetString(ioCountTxtF, text);
  previousSeq = newest;
  previousTime = now;
  firstRefresh = false;
}

// The next timeout is set after the work, so the period is 1000 ms plus the time the refresh
// takes.
void tsselectRefresh_cb(XtPointer, XtIntervalId *) {
  tsselectShowWriters();
  tsselectShowDesired();
  tsselectShowRate();
  XtAppAddTimeOut(appContext, 1000, tsselectRefresh_cb, nullptr);
}

void tsselectToggle_cb(Widget, XtPointer client, XtPointer) {
  // Undoes the offset of Row::client: 2 becomes writer 3.
  int writer = static_cast<int>(reinterpret_cast<intptr_t>(client)) + 1;
  // The shared word decides, not the state of the clicked toggle: a click on the writer already
  // desired clears the choice, any other click replaces it.
  iTsSelectWriter(stream, iTsSelectedWriter(stream) == writer ? TS_WRITER_VOID : writer);
  // The toggles are not a radio group, so this is what empties the one chosen before, without
  // waiting for the next refresh.
  tsselectShowDesired();
}

// exit runs the atexit handler, which detaches the stream.
void exitPB_cb(Widget, XtPointer, XtPointer) { exit(0); }

// data reaches the callback as its client pointer and lets one callback serve several buttons. The
// label string can be freed straight away because Motif keeps its own copy. With a null cb the
// button does nothing.
Widget pushButton(Widget parent, const char *name, const char *label, XtCallbackProc cb, intptr_t data) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(label));
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
  XmStringFree(s);
  if (cb) XtAddCallback(b, XmNactivateCallback, cb, reinterpret_cast<XtPointer>(data));
  return b;
}

// XmNrecomputeSize is off so that the label keeps the given width and height whatever its text
// needs.
Widget label(Widget parent, const char *name, const char *text, int x, int y, int w, int h) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(text));
  Widget l = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, XmNx, x, XmNy, y, XmNwidth,
                                     w, XmNheight, h, XmNrecomputeSize, False, nullptr);
  XmStringFree(s);
  return l;
}

// Returns the frame with only its title in place; the caller adds the single work child that fills
// it.
Widget frameTitle(Widget parent, const char *frameName, const char *titleName, const char *title, int x, int y, int w,
                  int h) {
  Widget f = XtVaCreateManagedWidget(frameName, xmFrameWidgetClass, parent, XmNx, x, XmNy, y, XmNwidth, w, XmNheight,
                                     h, nullptr);
  XmString s = XmStringCreateLocalized(const_cast<char *>(title));
  XtVaCreateManagedWidget(titleName, xmLabelWidgetClass, f, XmNlabelString, s, XmNchildType, XmFRAME_TITLE_CHILD,
                          nullptr);
  XmStringFree(s);
  return f;
}

// Builds the whole widget tree and fills toggles, lamps, ioCountTxtF and printToPrinterPB, which
// the refresh and tsselectWindowSetup rely on.
Widget tsselectMainWin(Widget parent) {
  Widget main = XtVaCreateManagedWidget("tsselectMainWinWgt", xmMainWindowWidgetClass, parent, XmNx, 937, XmNy, 113,
                                        XmNwidth, 260, XmNheight, 288, nullptr);
  // Menu bar: File (Print, Exit) and Help.
  Widget bar = XmCreateMenuBar(main, const_cast<char *>("menu1"), nullptr, 0);
  XtManageChild(bar);
  Widget filePulldown = XmCreatePulldownMenu(bar, const_cast<char *>("filePulldown_wgt"), nullptr, 0);
  XmString s = XmStringCreateLocalized(const_cast<char *>("File"));
  XtVaCreateManagedWidget("fileCas_wgt", xmCascadeButtonWidgetClass, bar, XmNlabelString, s, XmNmnemonic, 'F',
                          XmNsubMenuId, filePulldown, nullptr);
  XmStringFree(s);
  XtVaCreateManagedWidget("fileSep1_wgt", xmSeparatorWidgetClass, filePulldown, nullptr);
  Widget printPulldown = XmCreatePulldownMenu(filePulldown, const_cast<char *>("printPullDown_wgt"), nullptr, 0);
  XtAddCallback(printPulldown, XmNmapCallback, tsvaultPrintMenuMap, nullptr);
  s = XmStringCreateLocalized(const_cast<char *>("Print"));
  XtVaCreateManagedWidget("printCas_wgt", xmCascadeButtonWidgetClass, filePulldown, XmNlabelString, s, XmNsubMenuId,
                          printPulldown, nullptr);
  XmStringFree(s);
  // The numbers 0, 1 and 2 tell tsvaultPrint which of the three entries was chosen. This button is
  // kept because tsselectWindowSetup passes it to the print code.
  printToPrinterPB = pushButton(printPulldown, "printToPrinterPB_wgt", "To Printer", tsvaultPrint, 0);
  pushButton(printPulldown, "printToFilePB_wgt", "To File", tsvaultPrint, 1);
  pushButton(printPulldown, "printSetupPB_wgt", "Setup...", tsvaultPrint, 2);
  XtVaCreateManagedWidget("fileSep2_wgt", xmSeparatorWidgetClass, filePulldown, nullptr);
  Widget exitPB = pushButton(filePulldown, "exitPB_wgt", "Exit", exitPB_cb, 0);
  XtVaSetValues(exitPB, XmNmnemonic, 'E', nullptr);
  Widget helpPulldown = XmCreatePulldownMenu(bar, const_cast<char *>("helpPullDown_wgt"), nullptr, 0);
  s = XmStringCreateLocalized(const_cast<char *>("Help"));
  Widget helpCas = XtVaCreateManagedWidget("helpCas_wgt", xmCascadeButtonWidgetClass, bar, XmNlabelString, s,
                                           XmNsubMenuId, helpPulldown, nullptr);
  XmStringFree(s);
  // Makes the menu bar set Help apart from the other entries, at its far end.
  XtVaSetValues(bar, XmNmenuHelpWidget, helpCas, nullptr);
  pushButton(helpPulldown, "helpPB_wgt", "Help", tsvaultHelp, 0);

  Widget form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, main, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  Widget frame1 = frameTitle(form1, "frame1", "label1", "Data Rate From Source", 5, 5, 250, 66);
  Widget form2 = XtVaCreateManagedWidget("form2", xmFormWidgetClass, frame1, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  label(form2, "tsRealTimeLab_wgt1", "Pulses per sec", 0, 5, 140, 30);
  ioCountTxtF = XtVaCreateManagedWidget("ioCountTxtF_wgt", xmTextFieldWidgetClass, form2, XmNx, 145, XmNy, 5,
                                        XmNwidth, 90, XmNheight, 30, XmNeditable, False, XmNcursorPositionVisible,
                                        False, nullptr);
  Widget frame = frameTitle(form1, "frame", "label", "Time Series Source", 5, 76, 250, 174);
  Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, frame, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  // The select colour is given as text with XtVaTypedArg, so Xt converts it to a pixel value; its
  // length counts the closing zero byte.
  for (int r = 0; r < 3; ++r) {
    const Row &row = kRows[r];
    label(form, row.labelName, row.label, 0, row.y, 140, 40);
    XmString empty = XmStringCreateLocalized(const_cast<char *>(""));
    // The chosen writer's toggle is filled with a strong colour: the
    // toolkit's own select colour, a shade of the background, was hard to
    // tell from an empty one.
    toggles[r] = XtVaCreateManagedWidget(row.toggleName, xmToggleButtonWidgetClass, form, XmNlabelString, empty, XmNx,
                                         150, XmNy, row.y, XmNwidth, 40, XmNheight, 40, XmNrecomputeSize, False,
                                         XmNindicatorSize, 20, XmNindicatorOn, XmINDICATOR_FILL, XmNfillOnSelect, True,
                                         XtVaTypedArg, XmNselectColor, XmRString, kSelectColour,
                                         static_cast<int>(strlen(kSelectColour) + 1), nullptr);
    XmStringFree(empty);
    XtAddCallback(toggles[r], XmNvalueChangedCallback, tsselectToggle_cb, reinterpret_cast<XtPointer>(row.client));
    // Created without a picture: the pixmaps are loaded later, and the first refresh puts them in.
    lamps[r] = XtVaCreateManagedWidget(row.lampName, xmLabelWidgetClass, form, XmNlabelType, XmPIXMAP, XmNx, 201,
                                       XmNy, row.y, XmNwidth, 30, XmNheight, 38, XmNrecomputeSize, False, nullptr);
  }
  XmMainWindowSetAreas(main, bar, nullptr, nullptr, nullptr, form1);
  return main;
}

// prefix and name are joined with nothing between them, so the prefix must end in a slash. The
// result is 0 when the file cannot be read.
Pixmap readPixmap(Display *d, const char *prefix, const char *name) {
  char path[160];
  snprintf(path, sizeof path, "%s%s", prefix, name);
  Pixmap p = 0;
  XpmReadFileToPixmap(d, DefaultRootWindow(d), path, &p, nullptr, nullptr);
  return p;
}

void tsselectWindowSetup() {
  char host[65] = {};
  // One byte less than the buffer is offered, so the last stays zero and a cut-off name is still
  // terminated.
  gethostname(host, 64);
  host[64] = '\0';
  // Keeps the short host name: "node7.site" becomes "node7".
  if (char *dot = strchr(host, '.')) *dot = '\0';
  char title[100];
  snprintf(title, sizeof title, "TS Select: %s", host);
  XtVaSetValues(applShell, XmNtitle, title, nullptr);
  const char *b = getenv("TAVO_BITMAPS");
  char prefix[81] = {};
  // At most 80 characters go into 81 zeroed bytes, so the prefix is terminated even when cut.
  if (b) strncpy(prefix, b, 80);
  Display *d = XtDisplay(applShell);
  lampOff = readPixmap(d, prefix, "ascope_lampoff.pm");
  lampRed = readPixmap(d, prefix, "ascope_lampred.pm");
  lampGreen = readPixmap(d, prefix, "ascope_lampgrn.pm");
  lampYellow = readPixmap(d, prefix, "ascope_lampyel.pm");
  for (Widget l : lamps) XtVaSetValues(l, XmNborderWidth, 0, nullptr);
  tsvaultSetCaptureShell(applShell);
  tsvaultSetPrintPrefix("tsselect");
  tsvaultSetPrintButton(printToPrinterPB);
  // The first refresh comes after 100 ms so the lamps fill quickly; later ones are 1000 ms apart.
  // The pixmaps must be loaded by then.
  XtAppAddTimeOut(appContext, 100, tsselectRefresh_cb, nullptr);
  raiseArm();
}

}  // namespace

int main(int argc, char **argv) {
  tal_signals_init(statusReport, "tsselect");
  // Registered before the attach, so each later exit also detaches.
  if (atexit(tsselectExit) != 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "atexit()"), 0);
    exit(1);
  }
  // A failure here is only reported: the program still runs, without the raise on SIGUSR1.
  if (SetSignalHandler(usr1Handler, SIGUSR1) != 0) tal_report_status(tal_errno_status_args(errno, 1, "tsselect"), 0);
  // Checked before X is opened, so a usage error is reported even without a display.
  if (!checkArguments(argc, argv)) {
    printf("%s", kUsage);
    exit(1);
  }
  tal_status st = tsselectAttach();
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    exit(1);
  }

  XtSetLanguageProc(nullptr, nullptr, nullptr);
  // Receives the same argv, from which the toolkit takes the display name that checkArguments only
  // stepped over.
  Widget session = XtVaOpenApplication(&appContext, "tsselect", nullptr, 0, &argc, argv, nullptr,
                                       sessionShellWidgetClass, nullptr);
  uxRegisterConverters(appContext);
  // From this assignment on, usr1Handler accepts raise requests.
  applShell = XtVaCreatePopupShell("applShell", applicationShellWidgetClass, session, nullptr);
  Widget mainWin = tsselectMainWin(applShell);
  XtManageChild(mainWin);
  XtPopup(applShell, XtGrabNone);
  Screen *scr = XtScreen(applShell);
  uxPrinterInit(applShell, DefaultColormapOfScreen(scr), DefaultVisualOfScreen(scr));
  uxMsgInit(applShell, DefaultColormapOfScreen(scr), DefaultVisualOfScreen(scr));
  tsselectWindowSetup();
  uxKeepShellsOnScreen(session);   // a fixed place may lie past a smaller screen's edge
  XtAppMainLoop(appContext);
  return 0;
}
