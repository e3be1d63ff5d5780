// Mode set-ups of the compute process: the dispatch by major mode, the PPP
// set-up with its task table, the DFT length rule, and the setup words that
// the processing steps read from zel8_global.
#include "noise_levels.h"
#include "tal/numeric.h"
#include "zel8proc/zel8proc.h"

namespace {
void pppFree() { procFreePrvShrMem(); }

// The driver may take the pulse count from the CPI because runRay has already matched it against
// the headers it got.
void pppRay(zel8PulseHdr **headers) {
  const zel8Global *g = pZel8Global();
  int flags = lProcDualRx(g) ? PROC_DRV_BOTH_RX : 0;
  procRayDriverBlocks(headers, pMmproc()->cpi.nPulses, flags, pppLags, pppLagsBlock, pProcShared);
}
} // namespace

int iProcPolarization(const zel8Global *g) { return (g->zel8NV.opprm.iflags >> 12) & 3; }

bool lProcDualRx(const zel8Global *g) { return g->iRxMode >= 1 && g->iRxMode <= 3; }

int iProcCoPolChannel(const zel8Global *g) {
  return lVertOnlyDualRx(g->iRxMode, static_cast<uint8_t>(g->zel8NV.lCoPolOnPriRx), iProcPolarization(g)) ? 1 : 0;
}

float fProcNoisePower(int channel) {
  const noiseRecord *pair = pCurrentNoiseLevels(pZel8Global(), pProcStream);
  if (!pair) return 0.0f;
  const noiseRecord &r = pair[channel ? 1 : 0];
  return r.fPowerI + r.fPowerQ;
}

void procModeInit_ppp() {
  tal_status st = procAllocatePrvShrMem(0, PPP_CTSHARE_BYTES);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    return;
  }
  // Callbacks go in only once the memory exists. After a failed allocation procMode stays empty,
  // so the dispatcher skips the ray and reports no tasks.
  procMode.free = pppFree;
  procMode.ray = pppRay;
  // The index is the bit in iTaskMask and the running order under PROC_CMD_RAY_TASKS, where a
  // barrier before each task lets every copy finish the previous one.
  procMode.task[0] = pppMomentTask;
  procMode.task[1] = kdpLeastSquares;
  procMode.task[2] = pppEncodeTask;
}

void procModeSetup(int majorMode) {
  switch (majorMode) {
  case 0: procModeInit_ppp(); return;
  case 2: procModeInit_rph(); return;
  case 6: procModeInit_batch(); return;
  case 12:
  case 13:
  case 14:
  case 15: return;   // USER1..USER4: nothing installed
  default: procModeInit_fft(); return;
  }
}

int iDftLength(int pulses, int multiple) {
  int16_t n = static_cast<int16_t>(pulses);
  // With any length allowed, 50 pulses and a multiple of 4 give 48; otherwise the power-of-two
  // rule below starts again from the full pulse count.
  if (multiple > 0) n = static_cast<int16_t>(n - n % static_cast<int16_t>(multiple));
  const zel8Global *g = pZel8Global();
  bool anyLength = g && g->zel8NV.lAnySizeSpec != 0;
  if (anyLength && (g->iSpecialOutput & 4) && !(g->zel8NV.opprm.iflags & 0x400)) anyLength = false;
  int r = n;
  if (!anyLength) r = iPow2Floor(pulses);
  if (r <= 0) r = 1;
  return r;
}
