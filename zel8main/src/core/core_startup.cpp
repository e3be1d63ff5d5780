// zel8main start-up in its fixed order, the main loop with its reset cycles,
// the shutdown of the compute processes, the exit handler, the signal
// handler, the log printer, the banner and the version report.
#include <fcntl.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "antenna.h"
#include "rpc_status.h"
#include "rtq.h"
#include "tal/dsp_setup.h"
#include "tal/logwrite.h"
#include "tal/process.h"
#include "tal/report_note.h"
#include "tal/rtdisp_setup.h"
#include "tal/sem.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"
#include "tal/signals.h"
#include "tal/timerec.h"
#include "tal_dsp.h"
#include "hostwords.h"
#include "vez/kx44.h"
#include "vez/vez.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"
#include "zel8main/host.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

zel8MainState zm;

bool lOpenProfiling = false;
bool lSiteProfiling = false;

namespace {

constexpr tal_status ZEL8_STOP_SIGNAL = 0xC000A;
constexpr tal_status ZEL8_STOP_AT_ONCE = 0xC000B;
constexpr tal_status ZEL8_RX_MODE_CONFLICT = 0xC000E;
constexpr tal_status ZEL8_PROCESSING_STOPPED = 0xC0014;   // what asked for the reset
constexpr tal_status ANT_SHUTDOWN_REQUEST = 0x64001D;
constexpr tal_status ANT_NOT_CONFIGURED = 0x640018;

pthread_t gMainThread;
volatile sig_atomic_t gStopSignal = 0;
// Compute processes that ended while the program ran, and how many of them
// the main loop has reported (the report is not made inside the handler).
volatile sig_atomic_t gChildDeaths = 0;
int gChildDeathsReported = 0;
// Set while the main thread formats a report: a stop signal arriving then
// must not report again from inside the handler.
volatile sig_atomic_t gMainInReport = 0;
rtdisp_setup gRtdisp;
bool gRtqRunning = false;
rpcTavoArgs gRpcArgs = {300645, iRpcStatusValue};

const char kBuildDate[] = __DATE__ " " __TIME__;

uint16_t &startupFlags() { return zg()->gparmBlock[10]; }

[[noreturn]] void fatal(tal_status st) {
  tal_report_status(st, TAL_REPORT_FATAL);
  exit(1);
}

void printVersionLine(const char *part, uint32_t w) {
  fprintf(stderr, "  %s: Version=%d.%d  Build=%d\n", part, static_cast<int>(w & 0xFF),
          static_cast<int>((w >> 8) & 0xFF), static_cast<int>(w >> 16));
}

void loadSetupFiles() {
  zel8Global *g = zg();
  fprintf(stderr, "Loading setup files...\n");
  nvRestoreSetup(&g->zel8NV);
  applyProcessingOverrides(&g->zel8NV);
  memcpy(&g->zel8NVLoaded, &g->zel8NV, sizeof g->zel8NV);
  tal_status st = lim_bind_zel8("zel8NV", &g->zel8NVMin, LIM_MODE_MIN, nullptr);
  if (!tal_ok(st)) tal_report_status_short(st);
  st = lim_bind_zel8("zel8NV", &g->zel8NVMax, LIM_MODE_MAX, nullptr);
  if (!tal_ok(st)) tal_report_status_short(st);
  st = lim_read_rtdisp_setup(nullptr, &gRtdisp);
  if (!tal_ok(st)) tal_report_status_short(st);
}

void startComputeProcesses() {
  zel8Options &o = zg()->options;
  if (o.iNumProcs == 0) {
    fprintf(stderr, "WARNING: Configured for zero compute processes.\n");
  } else if (o.lNoFork) {
    fprintf(stderr, "WARNING: Parallel compute process was not created.\n");
    fprintf(stderr, "  Waiting for manual process creation...");
    while (pMmproc()->slots[0].iPid == 0) {
      if (lStartupStopAsked()) fprintf(stderr, "\n");
      endStartupIfStopped();
      sleepMs(40);
    }
    fprintf(stderr, "\n");
  } else {
    fprintf(stderr, "Forking parallel compute process(es)...\n");
    for (int n = 0; n < o.iNumProcs; n++) {
      tal_status st = iForkComputeProcess(n);
      if (!tal_ok(st)) fatal(st);
      if (n == 0 && o.iNumProcs > 1 && pMmproc()->slots[0].lProfiling) {
        fprintf(stderr, "WARNING: Forcing process count to one for profiling.\n");
        o.iNumProcs = 1;
      }
    }
  }
  if (o.iNumProcs > 0) printProcPriorities(stderr);
  fprintf(stderr, "\n");
}

void privilegeReport() {
  zel8Options &o = zg()->options;
  bool mainProf = lOpenProfiling || lSiteProfiling;
  bool procProf = false, procNoRt = false;
  for (int n = 0; n < o.iNumProcs && n < ZEL8_MAX_PROCS; n++) {
    procProf = procProf || pMmproc()->slots[n].lProfiling;
    procNoRt = procNoRt || pMmproc()->slots[n].lRealTime == 0;
  }
  if (mainProf && procProf) {
    fprintf(stderr, "Can not profile both Main and Proc at the same time!\n\n");
    exit(1);
  }
  bool any = false;
  auto line = [&any](bool cond, const char *text) {
    if (cond) {
      fprintf(stderr, "%s", text);
      any = true;
    }
  };
  line(mainProf, "WARNING: Running ZEL8/Main with profiling enabled\n");
  line(!zm.lHaveRoot, "WARNING: Running ZEL8/Main without 'root' privileges\n");
  line(o.iNumProcs > 0 && procProf, "WARNING: Running ZEL8/Proc with profiling enabled\n");
  line(o.iNumProcs > 0 && procNoRt, "WARNING: Running ZEL8/Proc without 'root' privileges\n");
  if (any) fprintf(stderr, "\n");
}

void startRpcThread() {
  if (!nvLive()->lRpcTavoServer) return;
  sigset_t saved;
  tal_block_stop_signals(&saved);
  pthread_t t;
  int err = pthread_create(&t, nullptr, rpcTavo_main, &gRpcArgs);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (err != 0)
    tal_report_status_short(tal_errno_status_args(err, 1, "zel8->main->pthread_create(rpcTavo)"));
  else
    pthread_detach(t);
}

} // namespace

uint32_t iOpenVersion() { return ZEL8_VERSION_WORD; }
uint32_t iSiteVersion() { return ZEL8_VERSION_WORD; }
int32_t iRpcStatusValue() { return 0; }
void siteStartupHook() {}
void siteExitHook() {}

void printBanner(FILE *stream) {
  fprintf(stream, "\r            TALVOR Signal Processing Systems\r\n");
  char parts[3][48];
  snprintf(parts[0], sizeof parts[0], "ZEL8 Digital IF Signal Processor V%d", 9);
  snprintf(parts[1], sizeof parts[1], ".%d", 3);
  snprintf(parts[2], sizeof parts[2], " TAVO-%s%s", "8.09", ".3");
  fprintf(stream, "%s%s%s\r\n", parts[0], parts[1], parts[2]);
  size_t n = strlen(parts[0]) + strlen(parts[1]) + strlen(parts[2]);
  for (size_t i = 0; i < n; i++) fputc('-', stream);
  fprintf(stream, "\r\n");
}

void printLibBuildDates(FILE *stream) {
  fprintf(stream, "Shared library build dates:\r\n");
  fprintf(stream, "  ZEL8/Main/Core: %s\r\n", kBuildDate);
  fprintf(stream, "  ZEL8/Main/Open: %s\r\n", kBuildDate);
  fprintf(stream, "  ZEL8/Main/Site: %s\r\n", kBuildDate);
  const zel8Options &o = zg()->options;
  if (o.iNumProcs > 0 && !o.lNoFork) {
    zel8Mmproc *m = pMmproc();
    fprintf(stream, "  ZEL8/Proc/Core: %.79s\r\n", m->sProcCoreDate);
    fprintf(stream, "  ZEL8/Proc/Open: %.79s\r\n", m->sProcOpenDate);
    fprintf(stream, "  ZEL8/Proc/Site: %.79s\r\n", m->sProcSiteDate);
  }
}

void printCpuIppInfo(FILE *stream) {
  const IppLibraryVersion *v = ippsGetLibVersion();
  fprintf(stream, "CPU-Type: %s\r\nIPP-Library: %s %s %d.%d.%d.%d\r\n", sCpuTypeName(ippGetCpuType()),
          v && v->Name ? v->Name : "", v && v->Version ? v->Version : "", v ? v->major : 0, v ? v->minor : 0,
          v ? v->majorBuild : 0, v ? v->build : 0);
}

int zel8LogPrinter(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  // A note (an empty setup file: every field at its default) is logged but
  // is no start-up error.
  if (!(countWord & TAL_REPORT_NOTE)) zm.nMessages = zm.nMessages + 1;
  bool onMain = pthread_equal(pthread_self(), gMainThread);
  if (onMain) gMainInReport = 1;
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text);
  ymds_time t;
  GetTimeYmds(&t, 0);
  char hms[16];
  sFormatHms(static_cast<int>(t.isec), hms);
  char line[TAL_STATUS_TEXT_SIZE + 64];
  snprintf(line, sizeof line, "\r%2.2d-%s %s.%3.3d %s: %s    \r\n", t.iday, sMonthName(t.imon), hms,
           t.imills & YMDS_MS_MASK, sThreadName(), text);
  {
    // Lines that a full log refuses are counted into it when it takes lines again.
    static tal_log log{"(standard error)", 0, 0, 0, 0};
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&lock);
    if (lTakeOpenProgressLine()) fputs("\n", stderr);
    tal_log_write(&log, stderr, line);
    pthread_mutex_unlock(&lock);
  }
  if (onMain) gMainInReport = 0;
  return 1;
}

tal_status openProcessorSide() {
  int32_t fd = -1;
  tal_status st = iVezOpenLocked("/dev/vez/zel-proc", &fd);
  if (!tal_ok(st)) return st;
  zm.iHostFd = fd;
  zm.hostStream = vez_fdopen(fd, "r+");
  if (!zm.hostStream) return tal_errno_status_args(errno, 1, "openProcessorSide()");
  int tfd = vez_open("/dev/vez/zel-proc-byte", O_RDWR);
  if (tfd < 0) return tal_errno_status_args(errno, 1, "openProcessorSide()");
  zm.iTtyFd = tfd;
  zm.ttyStream = vez_fdopen(tfd, "r+");
  if (!zm.ttyStream) return tal_errno_status_args(errno, 1, "openProcessorSide()");
  setvbuf(zm.ttyStream, nullptr, _IONBF, 0);
  if (vez_ioctl(fd, RDAIOC_FIFORESETOUT) < 0 || vez_ioctl(fd, RDAIOC_FIFORESETIN) < 0)
    return tal_errno_status_args(errno, 1, "openProcessorSide()");
  return TAL_SUCCESS;
}

void zel8SignalHandler(int sig) {
  zm.nMessages = zm.nMessages + 1;
  switch (sig) {
  case SIGHUP:
  case SIGINT:
  case SIGQUIT:
  case SIGTERM:
    if (!pthread_equal(pthread_self(), gMainThread)) return;
    zm.lExitRequest = true;
    zm.nStopSignals = zm.nStopSignals + 1;
    if (zm.nStopSignals == 1) {
      // Reported by the main loop as it leaves, or during the start-up by
      // the step that looks next (endStartupIfStopped): the main thread may
      // be anywhere at this moment, a card's lock held by the step it is in.
      gStopSignal = sig;
      return;
    }
    if (gMainInReport) {
      static const char kLine[] = "\rZEL8/Main: stop signal during a report - exiting at once    \r\n";
      ssize_t ignored = write(2, kLine, sizeof kLine - 1);
      (void)ignored;
    } else {
      tal_report_status(ZEL8_STOP_AT_ONCE, TAL_REPORT_FATAL | 1, sig);
    }
    exit(1);
  case SIGCHLD: {
    // Compute processes are reaped by the main loop only (so that a process
    // id in a slot is never signalled after it was given back); any other
    // child is reaped here.
    int saved = errno;
    int ended = iReapOtherChildren();
    if (!zm.lExitRequest) gChildDeaths = gChildDeaths + ended;
    errno = saved;
    return;
  }
  default: {
    const char *text = nullptr;
    switch (sig) {
    case SIGILL: text = "Illegal Instruction"; break;
    case SIGABRT: text = "Process Abort"; break;
    case SIGBUS: text = "Bus Error"; break;
    case SIGFPE: text = "Floating Point Exception"; break;
    case SIGSEGV: text = "Segmentation Violation"; break;
    case SIGPIPE: text = "Write Pipe, no reader"; break;
    case SIGSYS: text = "Bad Arg to System Call"; break;
    default: break;
    }
    char other[40];
    if (!text) {
      snprintf(other, sizeof other, "Unexpected signal #%d", sig);
      text = other;
    }
    tal_report_status(TAL_UNEXPECTED_SIGNAL, TAL_REPORT_FATAL | 1, text);
    zm.lExitRequest = true;
    sleepMs(100);
    exit(1);
  }
  }
}

bool lStartupStopAsked() { return !zm.lOperational && gStopSignal != 0; }

void endStartupIfStopped() {
  if (!lStartupStopAsked()) return;
  tal_report_status(ZEL8_STOP_AT_ONCE, TAL_REPORT_FATAL | 1, static_cast<int>(gStopSignal));
  exit(1);
}

void zel8ExitHandler() {
  if (!pthread_equal(pthread_self(), gMainThread)) return;
  static bool done = false;
  if (done) return;
  done = true;
  // An exit at once (a second stop signal, a fatal error) finds the realtime
  // threads still at work: let them leave their loops before their cards and
  // segments go away under them.
  if (!zm.lThreadsExiting) {
    zm.lThreadsExiting = true;
    sleepMs(200);
  }
  siteExitHook();
  if (gRtqRunning) rtqCloseForRays();
  if (zm.rx[0] || zm.kx44) {
    full_time_spec now;
    GetFullTimeSpec(&now, 0);
    char when[32];
    sFormatYmdsHms(&now.Ymds, when);
    char text[64];
    snprintf(text, sizeof text, "  ---ZEL8 Exited---\n%s", when);
    lcdWriteAll(-1, 1, text);
    sleepMs(50);
  }
  if (zm.kx44) iKx44SerializerConfigUnit(zm.kx44, nullptr);
  if (zm.hostStream) {
    vez_ioctl(zm.iHostFd, RDAIOC_FIFORESETOUT);
    vez_ioctl(zm.iHostFd, RDAIOC_FIFORESETIN);
  }
  iAntDetach();
  // The HostCmds thread sends commands through the cluster: it ends first
  // (it leaves its loop on the threads-exiting flag within one read time-out).
  lJoinRtThread("HostCmds", 3000);
  if (lClusterExists(ZEL8_CLUSTER_BASE)) kill_sem_set(ZEL8_CLUSTER_BASE);
  bool reset = pZel8Global() && zg()->zel8NV.lPCIResetOnShutdown;
  for (Zel8RxUnit *&rx : zm.rx) {
    if (!rx) continue;
    if (reset) Zel8RxReset(rx, 0);
    Zel8RxClose(rx);
    rx = nullptr;
  }
  if (zm.tx) {
    if (reset) Zel8TxReset(zm.tx);
    Zel8TxClose(zm.tx);
    zm.tx = nullptr;
  }
  if (zm.kx44) {
    if (reset) Kx44Reset(zm.kx44, false);
    Kx44Close(zm.kx44);
    zm.kx44 = nullptr;
  }
  iUnmapZel8Mmproc();
  iUnmapZel8Global();
  if (zm.tsChan[0] && zm.tsChan[1] && zm.tsChan[0] != zm.ts0) {
    zel8tsDetach(zm.tsChan[0]);
    zel8tsDetach(zm.tsChan[1]);
  }
  if (zm.ts0) zel8tsDetach(zm.ts0);
  zm.ts0 = zm.tsChan[0] = zm.tsChan[1] = nullptr;
}

// What asked for a reset cycle, as the log names it.
static void resetCause(char *text, size_t size) {
  const char *name = sResetRequester();
  if (strcmp(name, "Chat/Plot") == 0) snprintf(text, size, "the TTY setup menus");
  else if (strcmp(name, "HostCmds") == 0) snprintf(text, size, "the host's RESET command");
  else snprintf(text, size, "thread \"%s\"", name);
}

void zel8MainLoop() {
  while (!zm.lExitRequest) {
    if (lResetPending()) {
      // Rays (and the pulse stream) stop here until some host asks for rays
      // again, however long that takes: the log says so once per stop,
      // whether this cycle or a host command before it stopped processing.
      char cause[64];
      resetCause(cause, sizeof cause);
      if (zm.lProcessingRunning) stopProcessing();
      closeGates();
      resetProcessingState(0);
      if (lTakeUntoldStop()) tal_report_status(ZEL8_PROCESSING_STOPPED, 1, cause);
      openGates();
    } else {
      if (zg()->options.lExposeIO) dumpHostTrace();
      sleepMs(40);
    }
    procReapChildren();
    while (gChildDeathsReported < gChildDeaths) {
      gChildDeathsReported++;
      tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "Unexpected ZEL8/Proc termination");
    }
    // Children that ended while a compute process waited to be reaped.
    int others = iReapOtherChildren();
    for (int i = 0; i < others && !zm.lExitRequest; i++)
      tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "Unexpected ZEL8/Proc termination");
    procRestartCopies();
    if (zm.lAntAvailable && lAntShutdownRequested()) {
      tal_report_status_short(ANT_SHUTDOWN_REQUEST);
      zm.lExitRequest = true;
    }
  }
  if (gStopSignal) tal_report_status(ZEL8_STOP_SIGNAL, 1, static_cast<int>(gStopSignal));
}

// Only a running child of this program is signalled; it is reaped here, so
// its process id cannot pass to another process while it is being stopped.
void zel8Shutdown() {
  int n = zg()->options.iNumProcs;
  for (int i = 0; i < n && i < ZEL8_MAX_PROCS; i++) {
    procReapChildren();
    int pid = iProcLiveChild(i);
    if (pid == 0) continue;
    kill(pid, SIGHUP);
    // SIGHUP again at the 10th poll of 50 ms, SIGKILL at the 20th; a process
    // that outlives even that (stuck in the kernel) is left after 5 s.
    for (int poll = 1; poll <= 100 && iProcLiveChild(i) == pid; poll++) {
      sleepMs(50);
      if (iProcLiveChild(i) != pid) break;
      if (poll == 10) kill(pid, SIGHUP);
      if (poll == 20) kill(pid, SIGKILL);
    }
    procReapChildren();
  }
  zm.lThreadsExiting = true;
  sleepMs(500);
}

int zel8Main(int argc, char *argv[]) {
  // 1. Root only around privileged steps.
  zm.lHaveRoot = tal_ok(tal_become_root()) && geteuid() == 0;
  zm.iHostFd = zm.iTtyFd = -1;
  gMainThread = pthread_self();
  rootPrivOff();
  sync();
  setlocale(LC_ALL, "");
  zm.iStartMs = GetTimeMs();
  GetFullTimeSpec(&zm.startTime, 0);

  // 2. The segments, new and writable.
  tal_status st = iMapZel8Global(true, true);
  if (!tal_ok(st)) fatal(st);
  st = iMapZel8Mmproc(true, true);
  if (!tal_ok(st)) {
    iUnmapZel8Global();
    fatal(st);
  }

  // 3-4.
  if (!zm.lHaveRoot) startupFlags() |= SF_NO_ROOT;
  zel8Options &o = zg()->options;
  int code = iParseOptions(&o, argc, argv, stderr);
  if (code >= 0) {
    // The exit handler is not registered yet: give the new segments back here.
    iUnmapZel8Mmproc();
    iUnmapZel8Global();
    exit(code);
  }
  if (o.lDaemon && !tal_ok(tal_daemonize())) startupFlags() |= SF_DAEMON;

  // 5-6.
  initThreadTable();
  zm.rx[0] = zm.rx[1] = nullptr;
  zm.tx = nullptr;
  zm.kx44 = nullptr;
  zm.ts0 = zm.tsChan[0] = zm.tsChan[1] = nullptr;
  pthread_mutex_init(&zm.writerMutex, nullptr);
  if (atexit(zel8ExitHandler) != 0) fatal(tal_errno_status_args(errno, 1, "zel8->main->atexit()"));
  zm.lThreadsExiting = false;

  // 7. Log printer, then the signal handlers.
  tal_signals_setup(zel8LogPrinter, "ZEL8", false);
  SetFatalSignalHandlers(zel8SignalHandler);
  SetSignalHandler(zel8SignalHandler, SIGCHLD);

  // 8. The cluster of the compute-process mailbox.
  st = create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE);
  if (tal_ok(st)) st = init_sem_set(ZEL8_CLUSTER_BASE);
  if (!tal_ok(st)) fatal(st);

  // 9-10. Banner and versions.
  printBanner(stderr);
  char when[32];
  fprintf(stderr, "Initial startup at: %s\n", sFormatYmdsHms(&zm.startTime.Ymds, when));
  uint32_t core = ZEL8_VERSION_WORD, open = iOpenVersion(), site = iSiteVersion();
  if (core != open || open != site) {
    fprintf(stderr, "ZEL8/Main code version mismatch\n");
    printVersionLine("Core", core);
    printVersionLine("Open", open);
    printVersionLine("Site", site);
    exit(1);
  }

  // 11-13. Driver and the processor's side of the host FIFO.
  st = iVezCheckDriverVersion();
  if (!tal_ok(st)) fatal(st);
  st = openProcessorSide();
  if (!tal_ok(st)) fatal(st);
  printCpuIppInfo(stderr);

  // 14-15. Setup files and the receiver mode.  From here on a stop signal
  // ends the start-up at the next step.
  endStartupIfStopped();
  loadSetupFiles();
  zel8Global *g = zg();
  g->iRxMode = o.iRxModeOpt != INT32_MIN ? o.iRxModeOpt : g->zel8NV.__iRxMode;
  if ((g->iRxMode == 2) != (g->zel8NV.__iRxMode == 2)) fatal(ZEL8_RX_MODE_CONFLICT);
  fprintf(stderr, "Using receiver mode %d (%s)\n", g->iRxMode, sZel8RxModeName(g->iRxMode));

  // 16. Time-series streams.
  endStartupIfStopped();
  fprintf(stderr, "Attaching to ZEL8 timeseries API...\n");
  zm.ts0 = zel8tsAttach(&st, 0, 1);
  if (!zm.ts0) fatal(st);
  zm.tsChan[0] = zm.ts0;
  if (g->iRxMode == 2) {
    for (int c = 0; c < 2; c++) {
      zm.tsChan[c] = zel8tsAttach(&st, c + 1, 1);
      if (!zm.tsChan[c]) fatal(st);
      zel8tsSetWriterState(zm.tsChan[c], true);
    }
  }

  // 17. Antenna.
  endStartupIfStopped();
  fprintf(stderr, "Starting TAVO antenna driver...\n");
  st = iAntInitialize(8, 0);
  if (tal_ok(tal_status_code(st)))
    zm.lAntAvailable = true;
  else if (tal_is(st, ANT_NOT_CONFIGURED))
    fprintf(stderr, "  Note: No real antenna is configured on this node.\n");
  else {
    tal_report_status_short(st);
    startupFlags() |= SF_ANTENNA;
  }
  pthread_mutex_init(&zm.antMutex, nullptr);

  // 18-21. Cards.
  endStartupIfStopped();
  st = iVezInitBoards();
  if (!tal_ok(st)) tal_report_status_short(st);
  fprintf(stderr, "\nAttaching to TALVOR PCI hardware...\n");
  openCards();
  bool pwChanged = lCheckAllPwSettings(stderr, g->zel8NV.pwdefs);
  if (lCheckQuantizedPrt(stderr) || pwChanged) startupFlags() |= SF_PW_CHECKS;
  endStartupIfStopped();
  startupCards();
  zm.iLineplanMs = GetTimeMs();
  endStartupIfStopped();

  // 22-25. Compute processes.
  procClearChildTable();
  startComputeProcesses();
  endStartupIfStopped();
  privilegeReport();
  printLibBuildDates(stderr);

  // 26-28. Threads, the first reset, the major mode.
  fprintf(stderr, "\nCreating ZEL8/Main realtime threads...");
  int created = createZel8Threads();
  fprintf(stderr, " (%d created)\n", created);
  printThreadPriorities(stderr);
  fprintf(stderr, "\n");
  endStartupIfStopped();
  resetProcessingState(1);
  endStartupIfStopped();
  openGates();
  zm.lProcessingRunning = false;
  startMajorMode((g->zel8NV.opprm.flg_agc >> 8) & 0xF);

  // 29-31.
  startRpcThread();
  if (gRtdisp.lEnabled == RTDISP_ZEL8) {
    rtqOpenForRays();
    gRtqRunning = true;
  }
  siteStartupHook();
  sleepMs(250);
  endStartupIfStopped();

  // 32-33.
  if (zm.nMessages != 0) startupFlags() |= SF_MESSAGES;
  if (startupFlags() != 0)
    fprintf(stderr, "*******************************************************\n"
                    "  WARNING: Configuration/Startup errors were detected\a\n"
                    "*******************************************************\n");
  // Operational from here: a stop signal after the announcement shuts down in order.
  zm.lOperational = true;
  fprintf(stderr, "Initializations complete - The ZEL8 is now operational.\n\n");

  zel8MainLoop();
  zel8Shutdown();
  exit(0);
}
