// The main program's side of the compute processes: starting them, the
// command mailbox in zel8_mmproc with its wake and completion flags, and the
// ordered start and stop of a major mode and of a processing section.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "tal/env.h"
#include "tal/process.h"
#include "tal/rt.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "tal/signals.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

constexpr tal_status ZEL8_SLOT_BUSY = 0xC0003;
constexpr tal_status ZEL8_NO_CLAIM = 0xC0004;
constexpr tal_status ZEL8_PROC_VERSION = 0xC0005;
constexpr int RESTART_RETRY_MS = 1000;

// This program's own children in the slots.  gChild is the process id forked
// for a slot (0: none), written by the main thread only, which alone reaps
// them: a process id that is still ours cannot have been given to another
// process, so it may be signalled.  gRestart: the slot's copy ended and waits
// for a new one (main thread).  gFresh: a new copy that has not been given the
// major mode yet; it takes no command but "initialise" until the HostCmds
// thread brings every copy to the mode again (gResync).
volatile pid_t gChild[ZEL8_MAX_PROCS];
std::atomic<bool> gRestart[ZEL8_MAX_PROCS];
std::atomic<bool> gFresh[ZEL8_MAX_PROCS];
std::atomic<bool> gResync{false};
std::atomic<bool> gModeOnCopies{false};
int64_t gNextRestartMs = 0;
// A copy found hung by the wait for its command (HostCmds thread): the
// process id ended with SIGKILL, so that the main loop, which reaps it,
// does not report it a second time; a hung copy started by hand is not ended
// but left out while that process holds the slot.
std::atomic<pid_t> gHungPid[ZEL8_MAX_PROCS];
std::atomic<pid_t> gLeftOut[ZEL8_MAX_PROCS];
constexpr uint32_t HUNG_LOOK_MS = 500;   // between looks at a copy past its deadline

int nProcs() {
  int n = zg()->options.iNumProcs;
  return n < 0 ? 0 : (n > ZEL8_MAX_PROCS ? ZEL8_MAX_PROCS : n);
}

tal_status versionStatus(const char *part, uint32_t word) {
  char fmt[40];
  snprintf(fmt, sizeof fmt, "Proc%s: Ver=%%d Min=%%d Bld=%%d", part);
  return tal_status_args(ZEL8_PROC_VERSION, 4, fmt, static_cast<int>(word & 0xFF),
                         static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word >> 16));
}

void handshakeOn(volatile uint8_t *req, volatile uint8_t *ack) {
  *req = 1;
  while (!*ack && !zm.lThreadsExiting) sched_yield();
}

void handshakeOff(volatile uint8_t *req, volatile uint8_t *ack) {
  *req = 0;
  while (*ack && !zm.lThreadsExiting) sched_yield();
}

// Still running, and a child of this process that nobody has reaped (a look
// that leaves a finished child to be reaped).
bool lLiveChild(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t si{};
  if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return si.si_pid == 0;
}

// A copy that can no longer answer: its slot waits for a new copy, or the
// child forked for it has ended; a copy started by hand (-noFork) is lost
// when its process is gone.
bool lCopyLost(int n) {
  if (gRestart[n]) return true;
  pid_t child = gChild[n];
  if (child > 0) return !lLiveChild(child);
  int pid = pMmproc()->slots[n].iPid;
  if (pid > 0 && gLeftOut[n] == pid) return true;
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The state letter and the processor time (clock ticks, all threads) of a
// process; false when it cannot be read (gone).
bool lProcStat(pid_t pid, char *state, uint64_t *ticks) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  // The name in parentheses may hold blanks: the fields follow the last ')'.
  const char *p = strrchr(buf, ')');
  unsigned long long user = 0, system = 0;
  if (!p || sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", state, &user, &system) != 3)
    return false;
  *ticks = user + system;
  return true;
}

// Whether copy n is to be given the command at all.
bool lTakesCommand(int cmd, int n) {
  // Stopping: the copies are being ended, nothing more is sent.
  if (zm.lExitRequest || zm.lThreadsExiting || lCopyLost(n)) return false;
  return !gFresh[n] || cmd == PROC_CMD_INIT_MODE;
}

// Puts the command in the slot when it is idle (reported and dropped when
// not); the caller raises the wake flag.
bool placeCommand(int cmd, int n) {
  procTableSlot *slot = &pMmproc()->slots[n];
  if (!lTakesCommand(cmd, n)) return false;
  if (slot->procCommand != 0) {
    char text[80];
    snprintf(text, sizeof text, "procCmdSingle(): Cmd=%d sent to Proc=%d while running", cmd, n);
    tal_report_status(0x6B0036, 1, text);
    return false;
  }
  slot->procCommand = cmd;
  if (cmd == PROC_CMD_INIT_MODE) gFresh[n] = false;
  return true;
}

bool lComputePid(pid_t pid) {
  for (int n = 0; n < ZEL8_MAX_PROCS; n++)
    if (gChild[n] == pid || (pZel8Mmproc() && pMmproc()->slots[n].iPid == pid)) return true;
  return false;
}

// A copy has ended: its slot is free, a lock it held is free again, its
// command is answered, and unless the program is stopping a new copy is
// started in the slot.
void copyEnded(int n, pid_t pid) {
  procTableSlot *slot = &pMmproc()->slots[n];
  if (slot->iPid == pid) slot->iPid = 0;
  if (gChild[n] == pid) gChild[n] = 0;
  slot->procCommand = 0;
  if (lClusterExists(ZEL8_CLUSTER_BASE)) {
    tal_release_lock_of(ZEL8_LOCK_SLOTS, pid);
    tal_release_lock_of(ZEL8_LOCK_BARRIER, pid);
  }
  // A copy ended because it hung was reported when it was ended.
  pid_t hung = pid;
  const bool known = gHungPid[n].compare_exchange_strong(hung, 0);
  if (zm.lExitRequest) return;
  if (!known) tal_report_status(TAL_UNEXPECTED_SIGNAL, 1, "Unexpected ZEL8/Proc termination");
  gFresh[n] = false;
  gRestart[n] = true;
}

} // namespace

int iReapOtherChildren() {
  int count = 0;
  for (;;) {
    siginfo_t si{};
    if (waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid == 0) break;
    if (lComputePid(si.si_pid)) break;   // the main loop's to reap
    int status;
    if (waitpid(si.si_pid, &status, WNOHANG) != si.si_pid) break;
    count++;
  }
  return count;
}

void procReapChildren() {
  zel8Mmproc *mm = pMmproc();
  for (int n = 0; n < ZEL8_MAX_PROCS; n++) {
    pid_t cand[2] = {gChild[n], mm->slots[n].iPid};
    for (pid_t pid : cand) {
      if (pid <= 0) continue;
      int status;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r == -1 && errno == ECHILD && pid == gChild[n])) {
        copyEnded(n, pid);
        break;
      }
    }
  }
}

void procRestartCopies() {
  if (zm.lExitRequest || GetTimeMs() < gNextRestartMs) return;
  for (int n = 0; n < nProcs(); n++) {
    if (!gRestart[n]) continue;
    tal_status st = iForkComputeProcess(n);
    if (tal_ok(st)) {
      gFresh[n] = true;
      gRestart[n] = false;
      gResync = true;
      continue;
    }
    tal_report_status(st, 0);
    // A child that did not come up is ended here, so that the next try
    // does not leave it behind.
    pid_t pid = gChild[n];
    if (lLiveChild(pid)) kill(pid, SIGKILL);
    if (pid > 0) {
      int status;
      while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
      }
    }
    gChild[n] = 0;
    procTableSlot *slot = &pMmproc()->slots[n];
    if (slot->iPid == pid) slot->iPid = 0;
    gNextRestartMs = GetTimeMs() + RESTART_RETRY_MS;
  }
}

void procResyncCopies() {
  if (!gResync) return;
  // Not while a slot still waits for its copy: copy 0 creates the mode's
  // shared segment that the others attach.
  for (int n = 0; n < nProcs(); n++)
    if (gRestart[n]) return;
  gResync = false;
  if (!gModeOnCopies) return;   // the next startMajorMode gives every copy the mode
  // A new copy joins copies that hold the mode (and copy 0's shared work
  // segment): all of them leave the mode and take it again, in the order
  // that a mode change uses, with the barrier counters even.
  bool running = zm.lProcessingRunning;
  if (running) procCmdReverse(PROC_CMD_STOP);
  procCmdReverse(PROC_CMD_FREE_MODE);
  for (procTableSlot &s : pMmproc()->slots) s.iBarrier = 0;
  pMmproc()->iTaskMask = 0;
  procCmdInOrder(PROC_CMD_INIT_MODE);
  if (running) procCmdInOrder(PROC_CMD_START);
}

void procClearChildTable() {
  for (int n = 0; n < ZEL8_MAX_PROCS; n++) {
    gChild[n] = 0;
    gRestart[n] = false;
    gFresh[n] = false;
    gHungPid[n] = 0;
    gLeftOut[n] = 0;
  }
  gResync = false;
  gModeOnCopies = false;
  gNextRestartMs = 0;
}

int procLiveCount() {
  int live = 0;
  for (int n = 0; n < nProcs(); n++) live += !lCopyLost(n) && !gFresh[n];
  return live;
}

int iProcLiveChild(int n) {
  if (n < 0 || n >= ZEL8_MAX_PROCS) return 0;
  pid_t pid = gChild[n] > 0 ? gChild[n] : pMmproc()->slots[n].iPid;
  return lLiveChild(pid) ? pid : 0;
}

tal_status iForkComputeProcess(int n) {
  // Without TAVO_BIN there is no program directory to start zel8proc from:
  // the start fails with "variable not set" and start-up ends.
  const char *bin = tal_env("TAVO_BIN");
  if (!bin || !*bin) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_BIN");
  std::string path = bin;
  if (path.back() != '/') path += '/';
  path += "vez/zel8proc";
  char arg[32];
  snprintf(arg, sizeof arg, "ZEL8_PROC-%d", n);

  procTableSlot *slot = &pMmproc()->slots[n];
  if (slot->iPid != 0) return tal_status_args(ZEL8_SLOT_BUSY, 2, "Proc=%d", n);
  slot->procCommand = 0;   // a command left by a copy that died

  int pid = 0;
  tal_status st = tal_fork_process(&pid, path.c_str(), arg);
  if (!tal_ok(st)) return st;
  gChild[n] = pid;

  for (int look = 1; slot->iPid != pid; look++) {
    if (look >= 102) return tal_status_args(ZEL8_NO_CLAIM, 3, "Proc=%d PID=%d", n, pid);
    sleepMs(20);
  }

  st = TAL_SUCCESS;
  if (slot->iCoreVersion != ZEL8_VERSION_WORD) st = versionStatus("Core", slot->iCoreVersion);
  if (slot->iOpenVersion != ZEL8_VERSION_WORD) st = versionStatus("Open", slot->iOpenVersion);
  if (slot->iSiteVersion != ZEL8_VERSION_WORD) st = versionStatus("Site", slot->iSiteVersion);
  if (!tal_ok(st)) {
    if (lLiveChild(pid)) kill(pid, SIGHUP);
    sleepMs(100);
  }
  return st;
}

void printProcPriorities(FILE *stream) {
  for (int n = 0; n < nProcs(); n++) {
    int pid = pMmproc()->slots[n].iPid;
    fprintf(stream, "  ZEL8Proc-%d - PID:%d   ", n, pid);
    sched_param sp{};
    int r = sched_getparam(pid, &sp);
    if (r == 0)
      fprintf(stream, "Priority:%-2d  Policy:%s\r\n", sp.sched_priority, sSchedPolicyName(sched_getscheduler(pid)));
    else
      fprintf(stream, "(ERROR %d)\r\n", r);
  }
}

void procCmdSingle(int cmd, int n) {
  if (placeCommand(cmd, n)) tal_raiseef(ZEL8_EF_WAKE + n);
}

int procCmdAll(int cmd) {
  // Every command word before any wake flag: a copy that meets a barrier
  // sees which others take part (zel8proc's procBarrier).
  bool placed[ZEL8_MAX_PROCS] = {};
  int sent = 0;
  for (int n = 0; n < nProcs(); n++) sent += placed[n] = placeCommand(cmd, n);
  for (int n = 0; n < nProcs(); n++)
    if (placed[n]) tal_raiseef(ZEL8_EF_WAKE + n);
  return sent;
}

int iProcRayDeadlineMs(uint32_t cpiMs) {
  const uint64_t ms = static_cast<uint64_t>(cpiMs) * PROC_RAY_DEADLINE_CPIS;
  if (ms < PROC_RAY_DEADLINE_MIN_MS) return PROC_RAY_DEADLINE_MIN_MS;
  return ms > 600000 ? 600000 : static_cast<int>(ms);
}

namespace {

// What the wait knows of a busy copy once past the deadline.
struct busyLook {
  bool lSampled;
  uint64_t iTicks;
};

// Ends hung copy n: reported once; a child of this program is killed (the
// main loop reaps it and starts a new one), a copy started by hand is left
// out.  Its command word is cleared so that the other copies leave a barrier
// where they wait for it.
void endHungCopy(int n, int waitedMs) {
  procTableSlot *slot = &pMmproc()->slots[n];
  const int cmd = slot->procCommand;
  const pid_t child = gChild[n];
  if (child > 0 && lLiveChild(child)) {
    gHungPid[n] = child;
    tal_report_status(ZEL8_PROC_HUNG, 4, n, static_cast<int>(child), cmd, waitedMs);
    kill(child, SIGKILL);
  } else if (child <= 0 && slot->iPid > 0) {
    gLeftOut[n] = slot->iPid;
    tal_report_status(ZEL8_PROC_HUNG_LEFT, 4, n, static_cast<int>(slot->iPid), cmd, waitedMs);
  }
  slot->procCommand = 0;
}

// Past the deadline: the busy copies that have hung.  A stopped copy has (not
// one stopped by a debugger).  A copy asleep at a barrier waits for another
// one: it has hung only when every busy copy is asleep there without
// progress.  Any other copy has hung when it used no processor time since the
// previous look, or when even the stretched deadline has passed.
int findHungCopies(busyLook *looks, bool *hung, bool stretched) {
  bool sleepersOnly = true, allStill = true;
  int found = 0, busy = 0;
  for (int n = 0; n < nProcs(); n++) {
    hung[n] = false;
    procTableSlot *slot = &pMmproc()->slots[n];
    if (slot->procCommand == 0) continue;
    const pid_t pid = gChild[n] > 0 ? gChild[n] : slot->iPid;
    char state = 0;
    uint64_t ticks = 0;
    if (pid <= 0 || !lProcStat(pid, &state, &ticks)) continue;   // gone: found lost at the next look
    if (state == 't') {   // stopped in a debugger: left to whoever debugs it
      sleepersOnly = false;
      continue;
    }
    const bool sampled = looks[n].lSampled;
    busy++;
    const bool still = sampled && ticks == looks[n].iTicks;
    looks[n] = {true, ticks};
    const bool asleep = slot->lBarrierSleep != 0;
    if (!still) allStill = false;
    if (!asleep) sleepersOnly = false;
    if (state == 'T' || (!asleep && (still || (stretched && sampled)))) {
      hung[n] = true;
      found++;
    }
  }
  if (found == 0 && busy > 0 && sleepersOnly && (allStill || stretched)) {
    found = busy;
    for (int n = 0; n < nProcs(); n++) hung[n] = pMmproc()->slots[n].procCommand != 0 && looks[n].lSampled;
  }
  return found;
}

// Milliseconds of the monotonic clock: a step of the wall clock neither ends
// a wait early nor makes a working copy look hung.
uint32_t monoMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

} // namespace

// The completion flag (raised by the last copy to finish) is waited for at
// most 40 ms at a time, in one call that also clears it.  Whether a busy copy
// still lives costs a system call per copy: it is looked at when a wait ran
// out, not at every wake-up (a copy whose slot waits for a new copy is known
// without one); what a copy does is read from /proc only past the deadline.
bool procWaitAll(int deadlineMs) {
  if (deadlineMs <= 0) deadlineMs = PROC_MODE_DEADLINE_MS;
  bool answered = true, look = false;
  uint32_t start = monoMs(), lastLook = 0;
  bool looked = false;
  busyLook looks[ZEL8_MAX_PROCS] = {};
  for (;;) {
    bool busy = false;
    for (int n = 0; n < nProcs(); n++) {
      procTableSlot *slot = &pMmproc()->slots[n];
      if (slot->procCommand == 0) continue;
      if (gRestart[n] || (look && lCopyLost(n))) {
        slot->procCommand = 0;
        answered = false;
      } else {
        busy = true;
      }
    }
    if (!busy || zm.lThreadsExiting) return answered;
    const uint32_t now = monoMs();
    const uint32_t waited = now - start;
    if (waited >= static_cast<uint32_t>(deadlineMs) && (!looked || now - lastLook >= HUNG_LOOK_MS)) {
      looked = true;
      lastLook = now;
      bool hung[ZEL8_MAX_PROCS] = {};
      const bool stretched = waited >= static_cast<uint64_t>(deadlineMs) * PROC_HUNG_STRETCH;
      if (findHungCopies(looks, hung, stretched) > 0) {
        for (int n = 0; n < nProcs(); n++)
          if (hung[n]) endHungCopy(n, static_cast<int>(waited));
        answered = false;
        // The others may have waited at a barrier for it: a deadline anew.
        start = monoMs();
        looked = false;
        for (busyLook &l : looks) l = {};
        continue;
      }
    }
    // Without the cluster (a failure, reported) the words are looked at every ms.
    int woke = tal_waitef_clear(ZEL8_EF_DONE, 40);
    if (woke < 0) sleepMs(1);
    look = woke != 1;
  }
}

void procCmdInOrder(int cmd) {
  for (int n = 0; n < nProcs(); n++) {
    procCmdSingle(cmd, n);
    procWaitAll();
  }
}

void procCmdReverse(int cmd) {
  for (int n = nProcs() - 1; n >= 0; n--) {
    procCmdSingle(cmd, n);
    procWaitAll();
  }
}

void startMajorMode(int mode) {
  clearModeHooks();
  zel8ModeBlock *mb = pModeBlock();
  memset(mb, 0, sizeof *mb);
  mb->iMajorMode = mode;
  switch (mode) {
  case MODE_PPP: mtInitMajorMode_ppp(); break;
  case MODE_RPHASE: mtInitMajorMode_rph(); break;
  case 12: case 13: case 14: case 15: userModeInit(mode - 11); break;
  case MODE_BATCH:
    if (nvLive()->batch.lAvailable) {
      mtInitMajorMode_batch();
      break;
    }
    [[fallthrough]];
  default:
    mb->iMajorMode = MODE_FFT;
    mtInitMajorMode_fft();
    break;
  }
  handshakeOn(&zm.modeReq[HS_WATCHDOG], &zm.modeAck[HS_WATCHDOG]);
  handshakeOn(&zm.modeReq[HS_ANGLES], &zm.modeAck[HS_ANGLES]);
  handshakeOn(&zm.modeReq[HS_BURST], &zm.modeAck[HS_BURST]);
  pMmproc()->iTaskMask = 0;
  procCmdInOrder(PROC_CMD_INIT_MODE);
  gModeOnCopies = true;
}

void stopMajorMode() {
  procCmdReverse(PROC_CMD_FREE_MODE);
  gModeOnCopies = false;
  handshakeOff(&zm.modeReq[HS_BURST], &zm.modeAck[HS_BURST]);
  handshakeOff(&zm.modeReq[HS_ANGLES], &zm.modeAck[HS_ANGLES]);
  handshakeOff(&zm.modeReq[HS_WATCHDOG], &zm.modeAck[HS_WATCHDOG]);
  if (modeHooks.onFree) modeHooks.onFree();
  clearModeHooks();
  zel8ModeBlock *mb = pModeBlock();
  memset(mb, 0, sizeof *mb);
  mb->iMajorMode = MODE_NONE;
}

// Processing that stopped and has not started again since, not yet said in
// the log.  A host that changes a setting stops processing and asks for rays
// right after, so such a stop is not logged; one that a reset cycle finds
// (the TTY setup menus, RESET) may last until some host asks for rays again,
// and the reset cycle says it once (zel8MainLoop).
static std::atomic<bool> gStopUntold{false};

bool lTakeUntoldStop() { return gStopUntold.exchange(false); }

void startProcessing() {
  gStopUntold = false;
  if (modeHooks.onStart) modeHooks.onStart();
  handshakeOn(&zm.procReq, &zm.procAck);
  if (lSimulating()) {
    // Pulses come from host words: only the pulse info goes into the stream.
    zg()->lSimLowPrf = 0;
    if (writerHold()) {
      static zel8PulseInfo info;
      buildPulseInfo(&info);
      if (zm.ts0) iTsPutPulseInfo(zm.ts0, &info);
      writerRelease();
    }
  } else {
    aqRequestStart();
  }
  procCmdInOrder(PROC_CMD_START);
  zm.lProcessingRunning = true;
}

void stopProcessing() {
  if (zm.lProcessingRunning) gStopUntold = true;
  procCmdReverse(PROC_CMD_STOP);
  handshakeOff(&zm.procReq, &zm.procAck);
  aqRequestStop();
  if (modeHooks.onStop) modeHooks.onStop();
  zm.lProcessingRunning = false;
}
