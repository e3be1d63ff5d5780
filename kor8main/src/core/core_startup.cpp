// Start-up sequence, run lock, state initialisation, chat pipes, log
// printer, signal handler, exit handler and the millisecond clock.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "antenna.h"
#include "kor8main/kor8main.h"
#include "rpc_status.h"
#include "tal/env.h"
#include "tal/report_note.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "tal/timer.h"
#include "vez/kx44_panel.h"
#include "vez/vez.h"

// Brings the program from process entry to its command loop and takes it down again. kor8Main
// clears the shared state, reads options and settings, opens up to two cards, builds the line
// plan, parses the equations, starts the tasks and then stays in kor8CommandOnce. Trouble met on
// the way is counted in loggedMessageCount and startupWarningCount, and either count asks for bit
// 0 of the shutdown word before the loop begins. The log callback and the signal handler share
// flags, so a stop signal that interrupts a report is held until that report is finished. Leaving
// goes through exit(), whose handler stops the tasks before it closes the cards.
kor8_nv kor8Live, kor8Edit, kor8Min, kor8Max;
kor8Options kor8Opts;

// -1 marks a slot without a card. Slot 1 is configured only together with slot 0, but may end up
// as the sole open card when the device of slot 0 is missing.
int32_t kx44Unit[2] = {-1, -1};
Kx44Unit *kx44Card[2];
uint8_t kx44HasPanel[2];
vezBoardInfo kx44BoardInfo[2];
lplContext *kor8Lineplan;
uint8_t lineplanControlMask[LPL_CTL_BYTES];

// Counts reports that are not notes, and also each signal that reaches respondToSignal.
volatile uint32_t loggedMessageCount;
// Counts start-up trouble that is printed directly to stderr and so does not pass through the log
// callback, such as a run lock file that cannot be opened.
uint32_t startupWarningCount;
uint8_t startupErrorsFlag;
uint8_t kor8RootFlag;
volatile uint8_t kor8StopFlag;
uint32_t stopSignalCount;
// Tells threads apart: the value 1 is the main thread, a kor8Task pointer is a task, and null is a
// thread that has set nothing. Code that casts the value must rule out 1 and null first.
pthread_key_t kor8ThreadKey;
static bool threadKeyMade;

full_time_spec kor8StartTime;
uint32_t kor8StartMs;

tty_handle consoleTty;
FILE *chatOut;
// Read end of the pipe behind chatOut; chatInWriteFd is the write end of the pipe behind chatIn.
// The program uses the streams and the link side uses the descriptors.
int chatOutReadFd = -1;
FILE *chatIn;
int chatInWriteFd = -1;
volatile uint8_t lLocalConsole;
volatile uint32_t chatOutLost;

namespace {

// Value of the thread key in the main thread.
void *const kMainThreadValue = reinterpret_cast<void *>(1);

// Stays open while the program runs, because closing a descriptor of the file would release the
// lockf lock.
int runLockFd = -1;
rpcTavoArgs rpcArgs{RPC_TAVO_PROGRAM_KOR8, iKor8RpcStatus};

// False until kor8Main has stored the key value, and also when the key could not be created.
bool inMainThread() { return threadKeyMade && pthread_getspecific(kor8ThreadKey) == kMainThreadValue; }

// Writes of the chat output stream: never block a writer; what does not fit
// into the pipe is dropped and counted.
ssize_t chatOutWrite(void *cookie, const char *buf, size_t size) {
  // The cookie is the descriptor number itself cast to a pointer, not the address of something.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, buf + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full pipe (EAGAIN), another error or a zero result ends the loop. If the first write takes
    // 4096 of 8000 bytes and the next gets EAGAIN, chatOutLost rises by 3904.
    break;
  }
  if (done < size) chatOutLost = chatOutLost + static_cast<uint32_t>(size - done);
  // Claims the full size even after a loss, so that stdio does not put chatOut into its error
  // state.
  return static_cast<ssize_t>(size);
}

int chatOutClose(void *cookie) { return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

// Indexes 1 to 10 give A to J; 0, negative values and everything from 11 up give a question mark,
// so a bad revision read from a card cannot index outside the string.
char revisionLetter(int32_t index) {
  static const char letters[] = "?ABCDEFGHIJ?";
  if (index < 0) return letters[0];
  return letters[index > 11 ? 11 : index];
}

void cardLine(FILE *out, int slot) {
  const vezBoardInfo &b = kx44BoardInfo[slot];
  fprintf(out, "  Found PCI Card KX-44  - Rev.%c:%d  Serial:%-5d Code:%-2d (%s/%s)\r\n",
          revisionLetter(static_cast<int32_t>(b.iRevIndex)), static_cast<int>(b.iRevNumber),
          static_cast<int>(b.iSerial), static_cast<int>(b.iCodeVersion), "/dev/vez", b.sName);
}

void panelLine(FILE *out, Kx44Unit *u) {
  fprintf(out, "   \\--> KX44CP Backpanel - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n",
          revisionLetter(iKx44GetPanelRevision(u)), iKx44GetPanelRevNum(u),
          static_cast<int>(iKx44GetPanelSerial(u)), iKx44GetPanelCode(u));
}

void formatLocalNow(char *out) {
  ymds_time now;
  GetTimeYmds(&now, 0);
  sFormatYmdsHms(&now, out);
}

// Opens the configured slots and looks for a backpanel on each. A missing device (KOR8_ENOENT or
// KOR8_ENODEV) turns the slot into an empty one and start-up goes on; any other open error ends
// the program.
void openCards() {
  for (int slot = 0; slot < 2; slot++) {
    // A negative unit ends the search, so slot 1 is not tried when slot 0 is unconfigured. A slot
    // 0 that fails to open with a missing device takes the continue below instead, and slot 1 is
    // still tried.
    if (kx44Unit[slot] < 0) break;
    tal_status st = TAL_SUCCESS;
    kx44Card[slot] = Kx44Open(kx44Unit[slot], slot == 0 ? 1 : 3, &st);
    if (!kx44Card[slot]) {
      tal_report_status_short(st);
      tal_status code = tal_status_code(st);
      if (code != KOR8_ENOENT && code != KOR8_ENODEV) exit(1);
      kx44Unit[slot] = -1;
      continue;
    }
    Kx44GetBoardInfo(kx44Card[slot], &kx44BoardInfo[slot]);
    cardLine(stderr, slot);
    st = iKx44DetectBackpanel(kx44Card[slot]);
    if (st == TAL_SUCCESS) {
      panelLine(stderr, kx44Card[slot]);
      kx44HasPanel[slot] = 1;
    } else if (tal_status_code(st) != KOR8_NO_BACKPANEL) {
      tal_report_status_short(st);
      exit(1);
    }
  }
}

// Checks card and panel before deciding, so both mismatches are reported in one run. With
// lForceVer the program carries on in spite of them.
void checkFirmware() {
  for (int slot = 0; slot < 2; slot++) {
    if (!kx44Card[slot]) continue;
    bool failed = false;
    tal_status st = iKx44CheckFirmware(kx44Card[slot]);
    if (!tal_ok(st)) {
      tal_report_status_short(st);
      failed = true;
    }
    if (kx44HasPanel[slot]) {
      st = iKx44CheckPanelFirmware(kx44Card[slot]);
      if (!tal_ok(st)) {
        tal_report_status_short(st);
        failed = true;
      }
      Kx44PowerDown(kx44Card[slot]);
    }
    if (failed && !kor8Opts.lForceVer) exit(1);
  }
}

void runDiagnostics() {
  if (kor8Opts.lNoDiags) {
    frontPanelText(2, true, "Diagnostics: Skipped");
    fprintf(stderr, "Skipping diagnostics...\n");
    return;
  }
  frontPanelText(2, true, "Running Diagnostics ");
  int failures = 0;
  for (int slot = 0; slot < 2; slot++) {
    if (!kx44Card[slot]) continue;
    fprintf(stderr, "Running KX-44 diagnostics...\n");
    int mask = iKx44RunDiags(kx44Card[slot], stderr, kor8Live.lKx44LineDiags != 0);
    // Each set bit of the mask is one failure: 0b1011 adds 3.
    failures += __builtin_popcount(static_cast<unsigned>(mask));
  }
  if (failures) {
    startupWarningCount++;
    char text[40];
    // The cap at 99 keeps the number at two digits and the text at 20 characters, the same length
    // as the other diagnostics texts.
    snprintf(text, sizeof text, "Diagnostics: %2d FAIL", failures > 99 ? 99 : failures);
    frontPanelText(2, true, text);
  } else {
    frontPanelText(2, true, "Diagnostics: Passed ");
  }
}

// Hands the open cards to lplConfigure and keeps the resulting plan and its control mask. It runs
// without cards too, with all three tables empty.
void configureLineplan() {
  fprintf(stderr, "Configuring Lineplan...\n");
  Zel8RxUnit *rx[2] = {nullptr, nullptr};
  Zel8TxUnit *tx[2] = {nullptr, nullptr};
  Kx44Unit *kx[LPL_SLOTS] = {};
  // The kx table is indexed by unit number, not by slot: with units {1, 0} the card of slot 0 goes
  // to kx[1]. Units outside the table are left out.
  for (int slot = 0; slot < 2; slot++)
    if (kx44Card[slot] && kx44Unit[slot] >= 0 && kx44Unit[slot] < LPL_SLOTS) kx[kx44Unit[slot]] = kx44Card[slot];
  tal_status st = TAL_SUCCESS;
  kor8Lineplan = lplConfigure(rx, tx, kx, &st);
  if (!tal_ok(st)) tal_report_status_short(st);
  // An error status alone is reported and start-up continues; a missing plan is fatal, since the
  // control mask is read from it next.
  if (!kor8Lineplan) exit(1);
  lplGetControlMask(kor8Lineplan, lineplanControlMask);
}

void openConsole() {
  if (!kor8Opts.lConsoleEnabled) return;
  tty_device d;
  memset(&d, 0, sizeof d);
  snprintf(d.sName, sizeof d.sName, "%.159s", kor8Opts.sConsoleDevice);
  d.iBaud = 9600;
  // 3 is the ASCII code of Ctrl-C; 0 is passed when the console is not to be interruptible.
  d.cInterrupt = kor8Opts.lInterruptible ? 3 : 0;
  tal_status st = iTtyOpen(&consoleTty, &d);
  // A failed open is no reason to stop: later code tests consoleTty.lOpen before it relies on the
  // console.
  if (!tal_ok(st)) tal_report_status_short(st);
}

} // namespace

// Pairs with rootPrivOff around a single privileged call. Both do nothing when kor8RootFlag is 0,
// so callers need not test it for their sake.
void rootPrivOn() {
  if (kor8RootFlag) tal_become_root();
}

void rootPrivOff() {
  if (kor8RootFlag) tal_become_operator();
}

// Millisecond clock that hides small backward steps. With last at 100000 and a new reading of
// 99000, it keeps returning 100000 until the time source has passed that value. A step back of
// 60000 ms or more is taken as the new time. Unsigned subtraction keeps forward steps right across
// the 32-bit wrap.
uint32_t uMsecClock() {
  static bool first = true;
  static uint32_t last;
  uint32_t now = GetTimeMs();
  uint32_t diff = now - last;
  bool smallStepBack = diff >= static_cast<uint32_t>(-59999) && diff <= static_cast<uint32_t>(-1);
  // The first flag matters because last starts at 0: a first reading within the final minute
  // before the wrap would otherwise look like a small step back and be ignored.
  if (first || (!smallStepBack && diff != 0)) {
    first = false;
    last = now;
  }
  return last;
}

// Returns true only when the lock cannot be taken. A lock file that cannot be opened gives a
// warning and false, so the start goes ahead without the check.
bool lKor8RunLock() {
  char path[256];
  const char *keys = getenv("TAVO_KEYS");
  // TAVO_KEYS is joined to the file name without a separator, so its value has to end in a slash
  // to name a directory. When it is unset the path is relative to the working directory.
  snprintf(path, sizeof path, "%.140s%s", keys ? keys : "", "kor8_global");
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "Could not open '%s'\a\n  (Runlock checks are disabled)\n\n", path);
    startupWarningCount++;
    return false;
  }
  if (lockf(fd, F_TLOCK, 0) != 0) {
    close(fd);
    return true;
  }
  runLockFd = fd;
  return false;
}

// Writes through card 0 and does nothing when that slot is empty, so callers need no test of their
// own.
void frontPanelText(int line, bool wait, const char *text) {
  if (kx44Card[0]) Kx44LcdWrite(kx44Card[0], line, wait, text);
}

// Any latched bit of the shutdown word gives 4, and a clear word gives 0. The function is handed
// to the RPC server thread through rpcArgs.
int32_t iKor8RpcStatus() { return getShutdownWord() != 0 ? 4 : 0; }

void init_chat_pipes() {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    tal_report_status_short(tal_errno_status_args(errno, 1, "init_chat_pipes()"));
    exit(1);
  }
  // Console output and log lines never wait for the host link's sender.
  fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  // Only write and close are supplied. chatOutWrite takes the place of a plain descriptor stream
  // because it turns a full pipe into counted loss instead of a stream error.
  cookie_io_functions_t io{nullptr, chatOutWrite, nullptr, chatOutClose};
  chatOut = fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(out[1])), "w", io);
  chatOutReadFd = out[0];
  chatIn = fdopen(in[0], "r");
  chatInWriteFd = in[1];
  if (!chatOut || !chatIn) {
    tal_report_status_short(tal_errno_status_args(errno, 1, "init_chat_pipes()"));
    exit(1);
  }
}

// Puts the shared state to its start values. It must run before the options, settings and tasks,
// since it wipes the settings, the status and control images and the task table.
void zeroKor8State() {
  memset(&kor8Live, 0, sizeof kor8Live);
  memset(&kor8Edit, 0, sizeof kor8Edit);
  memset(&kor8Min, 0, sizeof kor8Min);
  memset(&kor8Max, 0, sizeof kor8Max);
  memset(&kor8Undo, 0, sizeof kor8Undo);
  undoAvailable = 0;
  // Zero would be a valid unit number, so empty slots need -1.
  kx44Unit[0] = kx44Unit[1] = -1;
  kx44Card[0] = kx44Card[1] = nullptr;
  kx44HasPanel[0] = kx44HasPanel[1] = 0;
  memset(kx44BoardInfo, 0, sizeof kx44BoardInfo);
  kor8Lineplan = nullptr;
  memset(lineplanControlMask, 0, sizeof lineplanControlMask);
  for (auto &e : boolEqns) boolEqnClear(&e);
  memset(boolEqnSource, 0, sizeof boolEqnSource);
  memset(boolLinks, 0, sizeof boolLinks);
  memset(statusIn, 0, sizeof statusIn);
  memset(statusOut, 0, sizeof statusOut);
  memset(statusFinal, 0, sizeof statusFinal);
  memset(controlIn, 0, sizeof controlIn);
  memset(controlOut, 0, sizeof controlOut);
  memset(controlFinal, 0, sizeof controlFinal);
  memset(taskTable, 0, sizeof taskTable);
  taskCount = 0;
  servoStateClear();
  controlTickClear();
  watchdogClear();
  frontPanelClear();
  loggedMessageCount = 0;
  startupWarningCount = 0;
  startupErrorsFlag = 0;
  kor8StopFlag = 0;
  stopSignalCount = 0;
  lLocalConsole = 0;
  memset(&consoleTty, 0, sizeof consoleTty);

  // The guard keeps a repeated call from creating a second key. If creation fails, thread names
  // and main-thread tests fall back to their defaults.
  if (!threadKeyMade) threadKeyMade = pthread_key_create(&kor8ThreadKey, nullptr) == 0;
  kor8StartMs = uMsecClock();
  GetFullTimeSpec(&kor8StartTime, 0);
  init_chat_pipes();
  boolVarTablesInit();
  pthread_mutex_init(&controlTickLock, nullptr);
  // Has to follow the memset of controlIn, which would clear it again.
  controlIn[KOR8_CPOLHORIZ_BYTE] = 1;
}

// A report takes locks (the clock's time zone, the message catalogue) that
// the code a signal interrupts may hold: a stop signal that comes while the
// main thread writes a report is reported after that report, by it.
static volatile sig_atomic_t mainInReport;
// Hold the number of a stop signal that arrived during a main-thread report; 0 means that none is
// waiting.
static volatile sig_atomic_t leftStopSignal, leftSecondStop;

// A first stop signal is only reported, so the program can end in an orderly way; a second one
// exits at once.
static void reportStopSignal(int signal, bool second) {
  if (second) {
    tal_report_status(KOR8_SECOND_STOP, 1, signal);
    exit(1);
  }
  tal_report_status(KOR8_STOP_SIGNAL, 1, signal);
}

// Writes one report as a line with time and thread name. The low 16 bits of countWord are the
// number of arguments, and the bits above carry flags such as TAL_REPORT_NOTE.
int kor8LogCallback(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  // A note (an empty setup file: every field at its default) is logged but
  // is no start-up error.
  if (!(countWord & TAL_REPORT_NOTE)) loggedMessageCount = loggedMessageCount + 1;
  // Stays in use for threads that have stored nothing under the key.
  const char *name = "ProcNULL";
  void *value = threadKeyMade ? pthread_getspecific(kor8ThreadKey) : nullptr;
  const bool mainThread = value == kMainThreadValue;
  if (mainThread) {
    mainInReport = 1;
    name = "KOR8-Main";
  } else if (value) {
    name = static_cast<kor8Task *>(value)->name;
  }

  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text);
  ymds_time now;
  GetTimeYmds(&now, 0);
  char hms[TAL_HMSMS_BYTES];
  sFormatHmsMs(static_cast<int>(now.isec), now.imills & YMDS_MS_MASK, hms);
  char line[TAL_STATUS_TEXT_SIZE + 96];
  snprintf(line, sizeof line, "\r%2.2d-%s %s %.40s: %s\r\n", now.iday, sMonthName(now.imon), hms, name, text);
  fputs(line, stderr);
  fflush(stderr);
  if (kor8Live.lErrorsToChat) {
    FILE *active = lLocalConsole ? consoleTty.pWrite : chatOut;
    if (!active) active = stderr;
    // The copy is for the chat pipe. With the local console active nothing more is written, and
    // the line appears on stderr alone.
    if (active != stderr && active != stdout && active != consoleTty.pWrite) {
      fputs(line, active);
      fflush(active);
    }
  }
  if (mainThread) {
    // Lowered before the waiting signals are read: a signal that comes after this point reports
    // itself, and one that came earlier has already left its number.
    mainInReport = 0;
    if (const int left = leftStopSignal) {
      // Cleared before the report, because that report can come back into this callback and would
      // find the same signal again.
      leftStopSignal = 0;
      reportStopSignal(left, false);
    }
    // Comes after the first signal, since a second one does not return but exits.
    if (const int left = leftSecondStop) {
      leftSecondStop = 0;
      reportStopSignal(left, true);
    }
  }
  return 1;
}

// Picks the answer to a signal. Stop signals set kor8StopFlag, hardware faults exit, and the
// remaining ones are reported and the program goes on.
static void respondToSignal(int signal) {
  loggedMessageCount = loggedMessageCount + 1;
  switch (signal) {
  case SIGHUP:
  case SIGINT:
  case SIGQUIT:
  case SIGTERM:
    // A stop signal seen outside the main thread is counted as a message but otherwise ignored.
    if (!inMainThread()) return;
    kor8StopFlag = 1;
    if (mainInReport) {
      // The count before the increment decides: 0 for the first stop signal, 1 or more for later
      // ones.
      if (stopSignalCount++ > 0) leftSecondStop = signal;
      else leftStopSignal = signal;
      return;
    }
    reportStopSignal(signal, stopSignalCount++ > 0);
    return;
  case SIGILL:
  case SIGBUS:
  case SIGFPE:
  case SIGSEGV: {
    const char *name = signal == SIGILL   ? "Illegal Instruction"
                       : signal == SIGBUS ? "Bus Error"
                       : signal == SIGFPE ? "Floating Point Exception"
                                          : "Segmentation Violation";
    tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, name);
    // Returning from the handler would run the faulting instruction again, so the program exits
    // here.
    exit(1);
  }
  // Returning is enough when the signal comes from abort(), which ends the process after its
  // handler returns.
  case SIGABRT: tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "Process Abort"); return;
  case SIGPIPE:
    // Reported once.  The report itself may go to the pipe that has lost
    // its reader (a log on a pipe whose reader ended): each write would
    // bring the signal back and the program would do nothing else.  From
    // now on such writes fail with EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "Write Pipe, no reader");
    return;
  case SIGSYS: tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "Bad Arg to System Call"); return;
  default:
  {
    char text[40];
    snprintf(text, sizeof text, "Unexpected signal #%d", signal);
    tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, text);
  }
  }
}

// The signal may come between a call's return and the test of its errno:
// the report written here must not change what the interrupted code sees.
void kor8FatalSignal(int signal) {
  const int savedErrno = errno;
  respondToSignal(signal);
  errno = savedErrno;
}

// Releases the hardware at exit. It acts in the main thread alone, because stopTasks joins the
// tasks and a task cannot join itself.
void kor8ExitHandler() {
  if (!inMainThread()) return;
  // An exit at a second stop signal or a fault finds the tasks running:
  // they are stopped before the cards they use are closed.
  stopTasks();
  if (kx44Card[0]) {
    char when[TAL_YMDSHMS_BYTES];
    formatLocalNow(when);
    char text[64];
    snprintf(text, sizeof text, "  ---KOR8 Exited---\n%s", when);
    frontPanelText(-1, true, text);
    tal_microSleepLong(50000);
  }
  // Done for both cards while both are still open; the loop below then closes them.
  for (int slot = 0; slot < 2; slot++)
    if (kx44Card[slot]) iKx44SerializerConfigUnit(kx44Card[slot], nullptr);
  for (int slot = 0; slot < 2; slot++) {
    if (!kx44Card[slot]) continue;
    if (kor8Live.lPCIResetOnShutdown) Kx44Reset(kx44Card[slot], true);  // reset without re-enabling
    Kx44Close(kx44Card[slot]);
    // With the pointer cleared, a later frontPanelText call does nothing instead of using a closed
    // card.
    kx44Card[slot] = nullptr;
  }
  if (consoleTty.lOpen) iTtyClose(&consoleTty);
  iAntDetach();
}

[[noreturn]] void kor8Main(int argc, char *argv[]) {
  // Root only when the effective user really is root afterwards: a program
  // that is not set-uid "becomes root" without changing anything.
  kor8RootFlag = tal_ok(tal_become_root()) && geteuid() == 0;
  rootPrivOff();
  sync();
  setlocale(LC_ALL, "");
  zeroKor8State();
  iKor8Options(argc, argv);

  // Must precede the handlers set up below: the log callback, the signal handler and the exit
  // handler all recognise the main thread by this value.
  if (threadKeyMade) pthread_setspecific(kor8ThreadKey, kMainThreadValue);
  tal_signals_setup(kor8LogCallback, "KOR8", false);
  SetFatalSignalHandlers(kor8FatalSignal);
  if (atexit(kor8ExitHandler) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, "kor8->main->atexit()"));

  // Tested before any card is touched, so a second copy leaves the running one's hardware alone.
  if (lKor8RunLock()) {
    fprintf(stderr, "Sorry, KOR8 is already running on this machine!\n");
    exit(1);
  }

  printKor8Banner(stderr);
  char when[TAL_YMDSHMS_BYTES];
  sFormatYmdsHms(&kor8StartTime.Ymds, when);
  fprintf(stderr, "Initial startup at: %s %s\n", when, kor8StartTime.sLocalTZName);
  fprintf(stderr, "Loading setup files...\n");

  iLoadSettings(&kor8Live, stderr);
  tal_status st = lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr);
  if (!tal_ok(st)) tal_report_status_short(st);
  st = lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr);
  if (!tal_ok(st)) tal_report_status_short(st);

  // A card forced by option replaces the first configured unit. The second still comes from the
  // settings, and is dropped when the first is negative.
  kx44Unit[0] = kor8Opts.iForcedCard != KOR8_NO_FORCED_CARD ? kor8Opts.iForcedCard : kor8Live.iKx44Cards[0];
  kx44Unit[1] = kx44Unit[0] < 0 ? -1 : kor8Live.iKx44Cards[1];
  const bool hardware = kx44Unit[0] >= 0;

  if (hardware) {
    st = iVezCheckDriverVersion();
    // A missing kernel module is only a warning; any other driver error ends the program.
    if (tal_status_code(st) == KOR8_NO_KERNEL_MODULE) {
      fprintf(stderr, "WARNING: Attempting to run without VEZ kernel module\n");
      startupWarningCount++;
    } else if (!tal_ok(st)) {
      tal_report_status_short(st);
      exit(1);
    }
  }
  st = iAntInitialize(ANT_PROG_KOR8, 0);
  if (!tal_ok(st)) tal_report_status_short(st);

  if (hardware) {
    st = iVezInitBoards();
    if (!tal_ok(st)) tal_report_status_short(st);
    fprintf(stderr, "Attaching to TALVOR PCI hardware...\n");
    openCards();
    checkFirmware();
  }

  char lcd[24];
  frontPanelText(-1, true, "");
  snprintf(lcd, sizeof lcd, " KOR8 V%d.%d", KOR8_VERSION_MAJOR, KOR8_VERSION_MINOR);
  frontPanelText(0, true, lcd);
  frontPanelText(0, true, " Startup");
  runDiagnostics();

  for (int slot = 0; slot < 2; slot++) {
    if (!kx44Card[slot]) continue;
    Kx44Reset(kx44Card[slot], true);  // reset without re-enabling
    Kx44SetCtl5(kx44Card[slot], 0);
    Kx44SetCtl3(kx44Card[slot], 0);
  }
  configureLineplan();

  if (!kor8RootFlag) {
    fprintf(stderr, "WARNING: Running without 'root' privileges\n");
    startupWarningCount++;
  }
  printBuildDates(stderr);
  // Flushes the stdio buffers first and then waits for the terminal to send them; draining alone
  // would miss text still held in a buffer.
  fflush(nullptr);
  tcdrain(fileno(stderr));
  tal_microSleepLong(100000);

  openConsole();
  // The local console is active when no link type is set, or when the console did open and the
  // settings do not give chat to the link by default.
  lLocalConsole = kor8Live.isio_devType == 0 ||
                  (kor8Opts.lConsoleEnabled && consoleTty.lOpen && !kor8Live.lsio_chat_dflt);
  if (!lLocalConsole) {
    // The earlier banner went to stderr, which the far end of the link does not see.
    printKor8Banner(chatOut);
    fflush(chatOut);
  }

  // The order matters: the parser needs the variable names, computeRates links the parsed
  // equations and sets the periods, and the tasks started last use both.
  boolVarNamesBuild(&kor8Live);
  parseAllEquations(kor8Live.boolist, true);
  computeRates();
  startTasks();
  // With a card this prints 625 Hz and 400 Hz; without one both are 50 Hz.
  fprintf(stderr, "Update rates - Servos:%dHz  Logic:%dHz\r\n", static_cast<int>(1.0 / servoPeriod + 0.5),
          static_cast<int>(1.0 / logicPeriod + 0.5));

  if (kor8Live.lRpcTavoServer) {
    pthread_t rpc;
    sigset_t old;
    // A new thread inherits the signal mask, so blocking around the creation keeps stop signals
    // with the main thread, whose own mask is restored right after.
    tal_block_stop_signals(&old);
    int err = pthread_create(&rpc, nullptr, rpcTavo_main, &rpcArgs);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) tal_report_status_short(tal_errno_status_args(err, 1, "kor8->main->pthread_create(rpcTavo)"));
    else pthread_detach(rpc);
  }

  // Tested after the tasks are started, so messages they have logged by now count as well.
  if (loggedMessageCount || startupWarningCount || lplErrorCount(kor8Lineplan) > 0) {
    startupErrorsFlag = 1;
    // The request is dropped under local control or during a reset hold-off, as iSetShutdownBit
    // decides; startupErrorsFlag is set either way.
    iSetShutdownBit(0x1);
    fprintf(stderr, "\r\n*******************************************************\r\n"
                    "  WARNING: Configuration/Startup errors were detected\a\r\n"
                    "*******************************************************");
  }
  fprintf(stderr, "\r\nInitializations complete - The KOR8 is now operational.\r\n\n");
  fflush(stderr);
  for (;;) kor8CommandOnce();
}
