// zel8proc start-up, slot claim, command loop and command dispatcher, the
// log printer, the signal and exit handlers.
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tal/process.h"
#include "tal/rt.h"
#include "tal/sem.h"
#include "tal/signals.h"
#include "tal/timerec.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8proc/zel8proc.h"
#include "zel8ts_reader.h"

int iProcIndex = -1;
zel8tsStream *pProcStream = nullptr;
int iProcMajorMode = -1;
bool lProcStarted = false;
procModeCallbacks procMode = {};

namespace {
volatile sig_atomic_t g_exitFlag = 0;
volatile sig_atomic_t g_signalCount = 0;
volatile sig_atomic_t g_stopSignal = 0;   // the first stop signal, reported as the copy ends
// A report of this copy is being written (it holds the time zone's and the
// catalogue's locks), and the signal whose report the handler left to it
// (-1: a second stop signal).
volatile sig_atomic_t g_inLog = 0;
volatile sig_atomic_t g_leftSignal = 0;
int g_realTime = 0;
bool g_slotClaimed = false;
// The process that started this copy (zel8main, or the shell of a copy
// started by hand): when it is gone, so is this copy.
pid_t g_parentPid = 0;
// Longest wait for a flag before the copy looks at its exit flag and parent.
constexpr int WAIT_SLICE_MS = 40;

// Build date of the program's library parts as "Wed Jul  6 23:27:35 EDT 2005".
void buildDateText(char *out, size_t size) {
  struct tm tm{};
  if (!strptime(__DATE__ " " __TIME__, "%b %d %Y %H:%M:%S", &tm)) {
    snprintf(out, size, "%s %s", __DATE__, __TIME__);
    return;
  }
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  localtime_r(&t, &tm);
  strftime(out, size, "%a %b %e %H:%M:%S %Z %Y", &tm);
}

void procExitHandler() {
  zel8Mmproc *mm = pMmproc();
  if (g_slotClaimed && mm && iProcIndex >= 0) mm->slots[iProcIndex].iPid = 0;
  g_slotClaimed = false;
  procFreePrvShrMem();
  if (pProcStream) {
    zel8tsDetach(pProcStream);
    pProcStream = nullptr;
  }
  iUnmapZel8Mmproc();
  iUnmapZel8Global();
}

const char *signalName(int sig, char *buf, size_t size) {
  switch (sig) {
  case SIGILL: return "Illegal Instruction";
  case SIGABRT: return "Process Abort";
  case SIGBUS: return "Bus Error";
  case SIGFPE: return "Floating Point Exception";
  case SIGSEGV: return "Segmentation Violation";
  case SIGPIPE: return "Write Pipe, no reader";
  case SIGSYS: return "Bad Arg to System Call";
  default: snprintf(buf, size, "Unexpected signal #%d", sig); return buf;
  }
}

// The reports of a second stop signal and of any other signal end the copy;
// no signal interrupts them (a broken log pipe only fails the write).
void endBySignal(int sig) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  if (sig < 0) {
    tal_report_status(PROC_SIGNAL_AGAIN, 0);
    exit(1);
  }
  char buf[40];
  tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, signalName(sig, buf, sizeof buf));
  g_exitFlag = 1;
  usleep(100000);
  exit(1);
}

} // namespace

// A report takes locks (the clock's time zone, the message catalogue) that
// the interrupted code may hold.  Signals come again while a copy reports
// the first one as it ends: zel8main's death sends the parent-death signal
// once for each of its threads as they end.  So a report is made here only
// when the copy is not writing one; otherwise the report being written makes
// it when it is done.
void procSignalHandler(int sig) {
  if (sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM) {
    g_exitFlag = 1;
    int seen = g_signalCount;
    g_signalCount = seen + 1;
    if (seen == 0) {
      // Reported by the copy as it leaves its loop.
      g_stopSignal = sig;
      return;
    }
    sig = -1;
  }
  if (g_inLog) {
    // A fault inside the report itself cannot wait for it.
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) _exit(1);
    g_exitFlag = 1;
    g_leftSignal = sig;
    return;
  }
  endBySignal(sig);
}

namespace {

// The parent died (this copy was handed to another process) or the
// cluster went with it.  Reported once; the loops then end.
bool lParentGone() {
  static bool reported = false;
  if (getppid() == g_parentPid) return false;
  if (!reported) tal_report_status(PROC_PARENT_GONE, 0);
  reported = true;
  g_exitFlag = 1;
  return true;
}

// First free slot among the first nProcs, claimed under the slot lock.
// Copy 0's build dates go in before the process id that tells zel8main the
// slot is claimed: zel8main reads them once it sees the claim.
bool claimSlot() {
  zel8Mmproc *mm = pMmproc();
  int n = iProcCount();
  lock_sem(ZEL8_LOCK_SLOTS);
  for (int i = 0; i < n; ++i) {
    procTableSlot &s = mm->slots[i];
    if (s.iPid != 0) continue;
    s.lProfiling = 0;
    s.iCoreVersion = ZEL8_VERSION_WORD;
    s.iOpenVersion = ZEL8_VERSION_WORD;
    s.iSiteVersion = ZEL8_VERSION_WORD;
    if (i == 0) {
      char date[80];
      buildDateText(date, sizeof date);
      strncpy(mm->sProcCoreDate, date, 80);
      strncpy(mm->sProcOpenDate, date, 80);
      strncpy(mm->sProcSiteDate, date, 80);
    }
    s.lRealTime = g_realTime;
    __atomic_store_n(&s.iPid, getpid(), __ATOMIC_SEQ_CST);
    iProcIndex = i;
    g_slotClaimed = true;
    break;
  }
  unlock_sem(ZEL8_LOCK_SLOTS);
  return iProcIndex >= 0;
}

void setScheduling() {
  procTableSlot &s = pMmproc()->slots[iProcIndex];
  if (g_realTime) {
    int prio = 0;
    if (iRtPriority(&prio, SCHED_RR, 10) == 0) {
      sched_param p{};
      p.sched_priority = prio;
      bool ok = tal_ok(tal_become_root()) && sched_setscheduler(0, SCHED_RR, &p) == 0;
      int err = errno;
      tal_become_operator();
      if (!ok) tal_report_status(tal_errno_status_args(err ? err : EPERM, 1, "proc->main->scheduler"), 0);
    }
  }
  sched_param p{};
  if (sched_getparam(0, &p) != 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "proc->main->sched_getparam()"), 0);
    s.iPriority = -1;
  } else {
    s.iPriority = p.sched_priority;
  }
  s.iPolicy = sched_getscheduler(0);
}

// The command is done: its word cleared and, when no other copy is still
// busy with a command, the completion flag raised, so that zel8main wakes
// once for all its copies.  Each copy clears its own word before it looks at
// the others' (sequentially consistent): of two copies that finish together
// at least one sees both words cleared.
void finishCommand(procTableSlot &s) {
  __atomic_store_n(&s.procCommand, 0, __ATOMIC_SEQ_CST);
  zel8Mmproc *mm = pMmproc();
  int n = iProcCount();
  for (int i = 0; i < n; ++i)
    if (i != iProcIndex && __atomic_load_n(&mm->slots[i].procCommand, __ATOMIC_SEQ_CST) != 0) return;
  tal_raiseef(ZEL8_EF_DONE);
}

// Waits for the wake flag, at most 40 ms at a time, in one semaphore call
// that also clears it.  The parent is looked at when the time runs out (its
// death also ends the copy through PR_SET_PDEATHSIG), not at every wake-up.
void commandLoop() {
  const uint32_t flag = ZEL8_EF_WAKE + static_cast<uint32_t>(iProcIndex);
  procTableSlot &s = pMmproc()->slots[iProcIndex];
  while (!g_exitFlag && !lParentGone()) {
    for (;;) {
      int woke = tal_waitef_clear(flag, WAIT_SLICE_MS);
      if (woke < 0) {
        // The cluster was removed: zel8main has ended.
        tal_report_status(PROC_PARENT_GONE, 0);
        return;
      }
      if (g_exitFlag || woke == 0) break;
      int32_t word = s.procCommand;
      if (word != 0) {
        procDispatchCommand(word);
        finishCommand(s);
      }
    }
    // The time ran out or a signal came: a word placed without its flag is
    // still taken.
    int32_t word = s.procCommand;
    if (!g_exitFlag && word != 0) {
      procDispatchCommand(word);
      finishCommand(s);
    }
  }
}
} // namespace

int iProcCount() {
  const zel8Global *g = pZel8Global();
  int n = g ? g->options.iNumProcs : 1;
  if (n < 1) n = 1;
  if (n > ZEL8_MAX_PROCS) n = ZEL8_MAX_PROCS;
  return n;
}

int procLogCallback(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  g_inLog = 1;
  ymds_time t{};
  GetTimeYmds(&t, 0);
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text);
  unsigned sec = t.isec;
  // The month as the base library names it ("DEC"), as in zel8main's lines.
  fprintf(stderr, "\r%2.2d-%s %2.2u:%2.2u:%2.2u.%3.3d ZEL8/Proc-%d: %s    \r\n", t.iday, sMonthName(t.imon), sec / 3600,
          (sec / 60) % 60, sec % 60, t.imills & YMDS_MS_MASK, iProcIndex, text);
  g_inLog = 0;
  // A signal that came meanwhile left its report to this one.
  if (const int left = g_leftSignal) {
    g_leftSignal = 0;
    endBySignal(left);
  }
  return 1;
}

namespace {

// Command 5: the mode's ray callback over the CPI's pulses.
// Pulses of the CPI, counted back from its newest, whose samples are still
// in the data ring.  The oldest go first: a ring smaller than the CPI (the
// ring may be as small as 100,000 samples, a third of a 64-pulse CPI of
// 3072 bins in two channels), or a writer that laps the ring while the CPI
// waits, leaves headers whose samples have been written over by later
// pulses.
int pulsesWithSamples(zel8PulseHdr *const *headers, int n) {
  if (n > 0 && lTsPulseValid(pProcStream, headers[0]->iSeqNum)) return n;
  int kept = 0;
  while (kept < n && lTsPulseValid(pProcStream, headers[n - 1 - kept]->iSeqNum)) ++kept;
  return kept;
}

void runRay(zel8Mmproc *mm) {
  static zel8PulseHdr *headers[1024];
  int n = mm->cpi.nPulses;
  int want = n < 0 ? 0 : (n > 1024 ? 1024 : n);
  int got = pProcStream ? iTsPulseHdrs(pProcStream, headers, mm->cpi.firstHdr.iSeqNum, want) : 0;
  // A header ring slot that was overwritten since zel8main found the CPI
  // no longer carries the CPI's sequence numbers.
  if (got == n && n > 0 && headers[0]->iSeqNum != mm->cpi.firstHdr.iSeqNum) got = 0;
  // Nor may a ray be made of samples that later pulses wrote over.
  if (got == n && n > 0) got = pulsesWithSamples(headers, n);
  // Gone before this copy began (it is late, or the writer lapped the ring
  // meanwhile): none of the ray's bins is delivered either, also not those
  // another copy made while the samples were still there.  A copy whose own
  // check came out well wrote before the samples went; this copy clears
  // after that (once gone, samples stay gone), so no partial ray is left.
  if (got != n) {
    tal_report_status(PROC_PULSES_GONE, 2, n, got);
    memset(mm->results, 0, sizeof mm->results);
    return;
  }
  if (!procMode.ray) return;
  procMode.ray(headers);
  // Overwritten while this copy read them: none of the ray's bins is
  // delivered.  Every copy that read overwritten samples sees it here after
  // its own reads (once gone, samples stay gone), so the last such copy
  // clears after every copy's writes.
  if (!lTsPulseValid(pProcStream, headers[0]->iSeqNum)) {
    tal_report_status(PROC_PULSES_GONE, 2, n, pulsesWithSamples(headers, n));
    memset(mm->results, 0, sizeof mm->results);
  }
}

// Command 6: task k of the mode over this copy's share.
void runTask(zel8Mmproc *mm, int k) {
  if (k < 0 || k >= 12 || !procMode.task[k]) return;
  int32_t args[2] = {mm->iTaskArgs[iProcIndex][0], mm->iTaskArgs[iProcIndex][1]};
  procMode.task[k](args);
}

} // namespace

void procDispatchCommand(int command) {
  zel8Mmproc *mm = pMmproc();
  switch (command) {
  case PROC_CMD_INIT_MODE: {
    if (iProcMajorMode != -1) {
      tal_report_status(PROC_MODE_CURRENT, 1, iProcMajorMode);
      return;
    }
    procMode = {};
    procForgetUnfoldRanges();
    int mode = pZel8Global()->iMajorMode;
    procModeSetup(mode);
    iProcMajorMode = mode;
    int32_t mask = 0;
    for (int k = 0; k < 12; ++k)
      if (procMode.task[k]) mask |= 1 << k;
    if (mask) __atomic_fetch_or(&mm->iTaskMask, mask, __ATOMIC_SEQ_CST);
    return;
  }
  case PROC_CMD_FREE_MODE:
    if (iProcMajorMode == -1) {
      tal_report_status(PROC_NO_MODE, 0);
      return;
    }
    if (procMode.free) procMode.free();
    procMode = {};
    iProcMajorMode = -1;
    return;
  case PROC_CMD_START:
    if (lProcStarted) {
      tal_report_status(PROC_STARTED, 0);
      return;
    }
    if (procMode.start) procMode.start();
    lProcStarted = true;
    return;
  case PROC_CMD_STOP:
    if (!lProcStarted) {
      tal_report_status(PROC_NOT_STARTED, 0);
      return;
    }
    if (procMode.stop) procMode.stop();
    lProcStarted = false;
    return;
  case PROC_CMD_RAY:
    runRay(mm);
    return;
  case PROC_CMD_TASK:
    runTask(mm, mm->iTaskIndex);
    return;
  case PROC_CMD_RAY_TASKS:
    // As command 5 and then command 6 for each task, where zel8main waits
    // for every copy after each: the copies meet at a barrier before each
    // task instead.
    runRay(mm);
    for (int k = 0; k < 12; ++k) {
      if (!(mm->iTaskMask & (1 << k))) continue;
      procBarrier();
      runTask(mm, k);
    }
    return;
  default:
    tal_report_status(PROC_BAD_COMMAND, 1, command);
    return;
  }
}

// Every copy that takes part in the current command (its command word is
// set: zel8main sets all words before it wakes any copy, and a copy clears
// its own only when done) must reach the same barrier.  A copy that died is
// left out once zel8main has cleared its word; a replacement that has not
// been given the command is not waited for.  Waits are bounded, so an
// exiting copy or one whose parent is gone leaves the barrier.
//
// The counters are raised and read with sequentially consistent atomics
// instead of under a lock: a copy raises its own counter before it reads the
// others', so the last copy to arrive sees them all.  Copies dealt equal
// shares arrive within microseconds of each other, while a sleep and its
// wake-up cost a system call each and an interrupt on the woken core: a copy
// that finds one missing first looks again for a few microseconds.  Then it
// marks itself asleep and looks once more before it sleeps on its own flag.
// A copy that sees nobody missing without having slept raises the flag of
// every copy marked asleep at this barrier: a copy marks itself before its
// last look and the last to arrive looks at the marks after its arrival, so
// of the two at least one sees the other (no wake-up is lost).  A flag
// raised for a copy that then left without sleeping only ends its next wait
// early.
namespace {

constexpr int BARRIER_SPINS = 2000;   // about 20-60 microseconds

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool barrierMissing(const procTableSlot *slots, int n, int me, int32_t mine) {
  for (int i = 0; i < n; ++i) {
    if (i == me || __atomic_load_n(&slots[i].iBarrier, __ATOMIC_SEQ_CST) != mine - 1) continue;
    if (__atomic_load_n(&slots[i].procCommand, __ATOMIC_SEQ_CST) != 0 &&
        __atomic_load_n(&slots[i].iPid, __ATOMIC_SEQ_CST) != 0)
      return true;
  }
  return false;
}

} // namespace

void procBarrier() {
  zel8Mmproc *mm = pMmproc();
  int n = iProcCount();
  int me = iProcIndex;
  if (me < 0) return;
  procTableSlot *slots = mm->slots;
  procTableSlot &self = slots[me];
  const int32_t mine = __atomic_add_fetch(&self.iBarrier, 1, __ATOMIC_SEQ_CST);
  bool missing = barrierMissing(slots, n, me, mine);
  for (int spin = 0; missing && spin < BARRIER_SPINS; ++spin) {
    cpuRelax();
    missing = barrierMissing(slots, n, me, mine);
  }
  if (missing) {
    __atomic_store_n(&self.lBarrierSleep, 1, __ATOMIC_SEQ_CST);
    bool slept = false;
    while (barrierMissing(slots, n, me, mine)) {
      slept = true;
      int woke = tal_waitef_clear(ZEL8_EF_BARRIER + static_cast<uint32_t>(me), WAIT_SLICE_MS);
      if (woke < 0 || g_exitFlag || (woke == 0 && lParentGone())) break;
    }
    __atomic_store_n(&self.lBarrierSleep, 0, __ATOMIC_SEQ_CST);
    // Whoever saw the last arrival raised the flags of the sleepers.
    if (slept) return;
  }
  for (int i = 0; i < n; ++i)
    if (i != me && __atomic_load_n(&slots[i].lBarrierSleep, __ATOMIC_SEQ_CST) != 0 &&
        __atomic_load_n(&slots[i].iBarrier, __ATOMIC_SEQ_CST) == mine)
      tal_raiseef(ZEL8_EF_BARRIER + static_cast<uint32_t>(i));
}

int zel8ProcMain(int, char *[]) {
  // The parent first, then the kernel's word that it ends: a parent that died
  // in between shows in getppid() at once (the copy was handed on).
  g_parentPid = getppid();
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (g_parentPid == 1 || getppid() != g_parentPid) return 1;
  g_realTime = tal_ok(tal_become_root()) ? 1 : 0;
  if (g_realTime) tal_become_operator();
  setlocale(LC_ALL, "");
  g_exitFlag = 0;
  iProcIndex = -1;

  tal_status st = iMapZel8Global(false, false);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    return 1;
  }
  st = iMapZel8Mmproc(false, true);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    iUnmapZel8Global();
    return 1;
  }
  if (atexit(procExitHandler) != 0) tal_report_status(tal_errno_status_args(errno, 1, "proc->main->atexit()"), 0);
  tal_signals_setup(procLogCallback, "PROC", false);
  SetFatalSignalHandlers(procSignalHandler);

  pProcStream = zel8tsAttach(&st, 0, TS_WRITER_READER);
  if (!pProcStream) {
    tal_report_status(st, 0);
    exit(1);
  }
  st = create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    exit(1);
  }
  if (!claimSlot()) {
    tal_report_status(PROC_NO_SLOT, 0);
    exit(1);
  }
  setScheduling();
  // The segments this copy reads and writes for every ray, mapped in whole
  // before the first command (the slot is claimed already).
  procPrefault(pZel8Global(), ZEL8_GLOBAL_BYTES, false);
  procPrefault(pMmproc(), ZEL8_MMPROC_BYTES, true);
  procPrefault(pProcStream->pCtrl, ZEL8TS_CTRL_BYTES, false);
  for (zel8tsData *ring : pProcStream->pData)
    if (ring) procPrefault(ring, zel8tsDataBytes(pProcStream->nIQDVecs), false);
  commandLoop();
  if (g_stopSignal) tal_report_status(PROC_SIGNAL_EXIT, 1, static_cast<int>(g_stopSignal));
  exit(0);
}
