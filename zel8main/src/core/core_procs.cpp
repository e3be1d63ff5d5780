// The main program's side of the compute processes: starting them, the
// command mailbox in zel8_mmproc with its wake and completion flags, and the
// ordered start and stop of a major mode and of a processing section.
#include <sched.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "tal/env.h"
#include "tal/process.h"
#include "tal/rt.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

constexpr tal_status ZEL8_SLOT_BUSY = 0xC0003;
constexpr tal_status ZEL8_NO_CLAIM = 0xC0004;
constexpr tal_status ZEL8_PROC_VERSION = 0xC0005;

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

} // namespace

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

  int pid = 0;
  tal_status st = tal_fork_process(&pid, path.c_str(), arg);
  if (!tal_ok(st)) return st;

  for (int look = 1; slot->iPid != pid; look++) {
    if (look >= 102) return tal_status_args(ZEL8_NO_CLAIM, 3, "Proc=%d PID=%d", n, pid);
    sleepMs(20);
  }

  st = TAL_SUCCESS;
  if (slot->iCoreVersion != ZEL8_VERSION_WORD) st = versionStatus("Core", slot->iCoreVersion);
  if (slot->iOpenVersion != ZEL8_VERSION_WORD) st = versionStatus("Open", slot->iOpenVersion);
  if (slot->iSiteVersion != ZEL8_VERSION_WORD) st = versionStatus("Site", slot->iSiteVersion);
  if (!tal_ok(st)) {
    kill(pid, SIGHUP);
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
  procTableSlot *slot = &pMmproc()->slots[n];
  if (slot->procCommand != 0) {
    tal_report_status(
        tal_status_args(0x6B0036, 3, "procCmdSingle(): Cmd=%d sent to Proc=%d while running", cmd, n), 0);
    return;
  }
  slot->procCommand = cmd;
  tal_setef(ZEL8_EF_WAKE + n);
}

void procCmdAll(int cmd) {
  for (int n = 0; n < nProcs(); n++) procCmdSingle(cmd, n);
}

void procWaitAll() {
  for (;;) {
    bool busy = false;
    for (int n = 0; n < nProcs(); n++) busy = busy || pMmproc()->slots[n].procCommand != 0;
    if (!busy || zm.lThreadsExiting) return;
    if (tal_timer_pending() != TAL_TIMER_NONE) {
      // The process's one interval timer is taken: wait without it, bounded.
      sleepMs(1);
      continue;
    }
    schedule_ef(ZEL8_EF_DONE, 40);
    tal_waitef(ZEL8_EF_DONE);
    cancel_schedule_ef();
    tal_clref(ZEL8_EF_DONE);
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
}

void stopMajorMode() {
  procCmdReverse(PROC_CMD_FREE_MODE);
  handshakeOff(&zm.modeReq[HS_BURST], &zm.modeAck[HS_BURST]);
  handshakeOff(&zm.modeReq[HS_ANGLES], &zm.modeAck[HS_ANGLES]);
  handshakeOff(&zm.modeReq[HS_WATCHDOG], &zm.modeAck[HS_WATCHDOG]);
  if (modeHooks.onFree) modeHooks.onFree();
  clearModeHooks();
  zel8ModeBlock *mb = pModeBlock();
  memset(mb, 0, sizeof *mb);
  mb->iMajorMode = MODE_NONE;
}

void startProcessing() {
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
    handshakeOn(&zm.aqReq, &zm.aqAck);
  }
  procCmdInOrder(PROC_CMD_START);
  zm.lProcessingRunning = true;
}

void stopProcessing() {
  procCmdReverse(PROC_CMD_STOP);
  handshakeOff(&zm.procReq, &zm.procAck);
  handshakeOff(&zm.aqReq, &zm.aqAck);
  if (modeHooks.onStop) modeHooks.onStop();
  zm.lProcessingRunning = false;
}
