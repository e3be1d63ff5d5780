// tsvault start-up, exit, the child reaper, File/Save, File/Exit and the
// TS Source "Select" button that starts or raises tsselect.
#include <Xm/Protocols.h>
#include <Xm/RepType.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>
#include <X11/xpm.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/motif.h"
#include "tal/printglue.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "tsvault.h"

// Brings the tsvault window up and takes it down again. The start order matters: the library
// handle is initialised, then the exit handler registered, then the child handler, and only after
// both attaches succeed does the toolkit open. The widgets must exist before their fields are
// filled, and the event loop comes last. The globals below are shared with the views, which read
// the library handle, the stream, the display and the lamp pixmaps on their timer. Leaving goes
// through exit(), so that the registered handler detaches the library and the stream.
TsVaultLibHandle tsvaultLib;
zel8tsStream *tsvaultStream = nullptr;
XtAppContext tsvaultApp;
Display *tsvaultDisplay = nullptr;
Widget applShell = nullptr;
Widget tsvaultMainWinWgt = nullptr;
Pixmap tsvaultLampOff = 0, tsvaultLampRed = 0, tsvaultLampGreen = 0, tsvaultLampYellow = 0;
Cursor tsvaultBusyCursor = 0;
// Pid of the tsselect started by the button, 0 when none is running. The SIGCHLD handler clears it
// behind the main program's back, hence volatile.
volatile pid_t tsvaultSelectPid = 0;
bool tsvaultRefreshHold = false;
tsvaultWidgets W;

// The toolkit hands out an allocated copy of the text, which is released here. The result is cut
// to size - 1 characters and terminated.
void tsvaultFieldText(Widget w, char *buf, size_t size) {
  char *t = XmTextFieldGetString(w);
  snprintf(buf, size, "%s", t ? t : "");
  XtFree(t);
}

void tsvaultSetLabel(Widget w, const char *text) {
  XmString s = XmStringCreateLocalized(const_cast<char *>(text));
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

namespace {

int tsvault_statusReport_cb(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  fprintf(stderr, "%s\n", tal_status_text_static(status, static_cast<uint16_t>(countWord & 0xFFFF), args));
  return 1;
}

// Runs on exit() even when an attach failed, so the stream may still be null here.
void tsvaultAtExit() {
  tal_status st = TsVaultLibDetach(&tsvaultLib);
  if (!tal_ok(st)) tal_report_status_short(st);
  if (tsvaultStream) zel8tsDetach(tsvaultStream);
  tsvaultStream = nullptr;
}

// The children reaped last, so that a tsselect that ends before its pid is
// stored is not taken for a running one.
volatile pid_t reapedPids[8];
volatile sig_atomic_t reapedNext = 0;

// Several children can end behind one SIGCHLD, so the loop collects until wait3 has no more, and
// WNOHANG keeps it from blocking. errno is put back because the handler may interrupt code that is
// about to read it.
void tsvaultChildReaper(int) {
  int saved = errno;
  int status;
  pid_t pid;
  while ((pid = wait3(&status, WNOHANG, nullptr)) > 0) {
    if (pid == tsvaultSelectPid) tsvaultSelectPid = 0;
    reapedPids[reapedNext] = pid;
    reapedNext = (reapedNext + 1) % 8;
  }
  errno = saved;
}

bool reapedAlready(pid_t pid) {
  for (pid_t p : reapedPids)
    if (p == pid) return true;
  return false;
}

// Prefix and name are joined without a slash, so the prefix must end in one. A file that cannot be
// read leaves the result 0.
Pixmap readPixmap(const char *prefix, const char *name) {
  char path[160];
  snprintf(path, sizeof path, "%s%s", prefix, name);
  Pixmap p = 0;
  XpmReadFileToPixmap(tsvaultDisplay, DefaultRootWindow(tsvaultDisplay), path, &p, nullptr, nullptr);
  return p;
}

// The stream of unit 0 as a plain reader (writer id 0).
tal_status tsvaultTsAttach() {
  tal_status st = TAL_SUCCESS;
  tsvaultStream = zel8tsAttach(&st, 0, TS_WRITER_READER);
  return tsvaultStream ? TAL_SUCCESS : st;
}

void tsvaultWindowSetup() {
  char host[65] = {};
  // A long host name may come back without a terminator, so the last byte is set by hand. The
  // title shows the part before the first dot: "alpha.lab" becomes "alpha".
  gethostname(host, 64);
  host[64] = '\0';
  if (char *dot = strchr(host, '.')) *dot = '\0';
  char title[100];
  snprintf(title, sizeof title, "TS Vault: %s", host);
  XtVaSetValues(applShell, XmNtitle, title, nullptr);

  const char *b = getenv("TAVO_BITMAPS");
  char prefix[81] = {};
  if (b) strncpy(prefix, b, 80);
  Pixmap icon = readPixmap(prefix, "util_tsvault.pm");
  if (icon) XtVaSetValues(applShell, XmNiconPixmap, icon, nullptr);
  tsvaultLampOff = readPixmap(prefix, "ascope_lampoff.pm");
  tsvaultLampRed = readPixmap(prefix, "ascope_lampred.pm");
  tsvaultLampGreen = readPixmap(prefix, "ascope_lampgrn.pm");
  tsvaultLampYellow = readPixmap(prefix, "ascope_lampyel.pm");
  tsvaultBusyCursor = cursorFromBitmaps(tsvaultDisplay, "hour32.bm", "hour32m.bm");

  tsvaultSetCaptureShell(applShell);
  tsvaultSetPrintPrefix("tsvault");
  tsvaultSetPrintButton(W.printToPrinterPB);
  XtVaSetValues(W.tsSourcePmLab, XmNborderWidth, 0, nullptr);
  XtAddEventHandler(W.archList, ButtonPressMask, False, archListPress_eh, nullptr);
  XtAddEventHandler(W.archList, ButtonReleaseMask, False, archListRelease_eh, nullptr);

  ymds_time now;
  GetTimeYmds(&now, 1);
  // Four choices counting back from this year, for example 2024, 2023, 2022 and 2021.
  for (int i = 0; i < 4; ++i) {
    char year[12];
    snprintf(year, sizeof year, "%d", now.iyear - i);
    tsvaultSetLabel(W.yearPB[i], year);
  }
  tsvaultSelectPid = 0;
  tsvaultListHeader();
  tsvaultFilterWild(1);
  tsvaultFileListView(1);
  // An Xt time-out fires once; the callback arms the next one itself.
  XtAppAddTimeOut(tsvaultApp, 100, tsvaultRefresh_cb, nullptr);
}

}  // namespace

void loadPB_cb(Widget, XtPointer, XtPointer) {}

void savePB_cb(Widget, XtPointer, XtPointer) {
  tal_status st = TsVaultLibSaveSetup(&tsvaultLib);
  if (!tal_ok(st)) tal_report_status_short(st);
}

void exitPB_cb(Widget, XtPointer, XtPointer) { exit(0); }

// While a tsselect runs, the button only sends it SIGUSR1 instead of starting a second one.
void tsselectLaunch_cb(Widget, XtPointer, XtPointer) {
  if (tsvaultSelectPid != 0) {
    kill(tsvaultSelectPid, SIGUSR1);
    return;
  }
  const char *bin = getenv("TAVO_BIN");
  if (!bin) {
    tal_report_status(0x6B0023, 1, "TAVO_BIN");
    return;
  }
  char path[128];
  // The 80-character limit keeps the path at 92 characters at most, inside the buffer. TAVO_BIN
  // must end in a slash.
  snprintf(path, sizeof path, "%.80svez/tsselect", bin);
  char *argv[2] = {path, nullptr};
  tal_status st = 0;
  int pid = tal_fork_execv(path, argv, &st);
  tsvaultSelectPid = pid > 0 && tal_ok(st) ? pid : 0;
  // A child that ended before the store above was reaped while the variable was still 0, so the
  // handler could not clear it. Looking in the reaped list after the store catches that case.
  if (tsvaultSelectPid && reapedAlready(tsvaultSelectPid)) tsvaultSelectPid = 0;
  if (!tal_ok(st)) tal_report_status_short(st);
}

void printToPrinterPB_cb(Widget w, XtPointer, XtPointer call) { tsvaultPrint(w, reinterpret_cast<XtPointer>(0), call); }
void printToFilePB_cb(Widget w, XtPointer, XtPointer call) { tsvaultPrint(w, reinterpret_cast<XtPointer>(1), call); }
void printSetupPB_cb(Widget w, XtPointer, XtPointer call) { tsvaultPrint(w, reinterpret_cast<XtPointer>(2), call); }
void printPullDownMap_cb(Widget w, XtPointer client, XtPointer call) { tsvaultPrintMenuMap(w, client, call); }
void helpPB_cb(Widget w, XtPointer client, XtPointer call) { tsvaultHelp(w, client, call); }

namespace {

void tsvaultMain(int argc, char **argv) {
  tal_signals_init(tsvault_statusReport_cb, "tsvault");
  TsVaultLibHandleInit(&tsvaultLib);
  // Registered before the attaches, so that the exit(1) calls below also pass through the handler.
  if (atexit(tsvaultAtExit) != 0) {
    tal_report_status_short(tal_errno_status_args(errno, 1, "atexit()"));
    exit(1);
  }
  struct sigaction sa = {};
  sa.sa_handler = tsvaultChildReaper;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGCHLD, &sa, nullptr) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, "tsvault"));

  tal_status st = TsVaultLibAttachGui(&tsvaultLib);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    exit(1);
  }
  st = tsvaultTsAttach();
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    exit(1);
  }

  // Has to precede the opening of the toolkit, which is when the locale is set.
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  Widget session = XtVaOpenApplication(&tsvaultApp, "tsvault", nullptr, 0, &argc, argv, nullptr,
                                       sessionShellWidgetClass, nullptr);
  tsvaultDisplay = XtDisplay(session);
  uxRegisterConverters(tsvaultApp);
  XmRepTypeInstallTearOffModelConverter();
  applShell = XtVaCreatePopupShell("applShell", applicationShellWidgetClass, session, nullptr);
  tsvaultMainWinWgt = create_tsvaultMainWinWgt(applShell);
  XtManageChild(tsvaultMainWinWgt);
  XtPopup(applShell, XtGrabNone);
  create_archDirDiag(tsvaultMainWinWgt);
  create_initDirDiag(tsvaultMainWinWgt);
  Screen *scr = XtScreen(applShell);
  uxPrinterInit(applShell, DefaultColormapOfScreen(scr), DefaultVisualOfScreen(scr));
  uxMsgInit(applShell, DefaultColormapOfScreen(scr), DefaultVisualOfScreen(scr));
  tsvaultWindowSetup();
  uxKeepShellsOnScreen(session);   // fixed places may lie past a smaller screen's edge
  XtAppMainLoop(tsvaultApp);
}

}  // namespace

int main(int argc, char **argv) {
  tsvaultMain(argc, argv);
  return 0;
}
