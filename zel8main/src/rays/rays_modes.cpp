// Major modes: the hook table, the init functions that fill it with the mode
// attributes, the output refusal rules and the batch-mode helpers.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hostwords.h"
#include "tal/status.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Decides which functions serve the current major mode. installMajorMode clears this table and the
// mode block, then runs one init function, which allocates the private state, sets the attributes
// and fills the slots. A slot left null selects the caller's default where there is one:
// waitForNextCPI falls back to lFindNextCPI and lRejectCpi. Clearing has to come first, since an
// init function writes only the slots its mode uses.
modeHookTable modeHooks;

void clearModeHooks() {
  std::memset(&modeHooks, 0, sizeof modeHooks);
  std::memset(pModeBlock(), 0, sizeof(zel8ModeBlock));
}

namespace {

// Allocates and zeroes the private state; reports and leaves every slot
// empty when that fails.
bool allocModeState(const char *who) {
  auto *state = static_cast<zel8ModeState *>(std::malloc(sizeof(zel8ModeState)));
  if (!state) {
    // C does not require malloc to set errno, so ENOMEM stands in when it is still 0.
    tal_report_status_short(tal_errno_status_args(errno ? errno : ENOMEM, 1, who));
    return false;
  }
  std::memset(state, 0, sizeof *state);
  modeHooks.pModeState = state;
  return true;
}

// The slots every mode fills alike.
void installCommonHooks() {
  modeHooks.onFree = freeModeState;
  modeHooks.onStart = startModeHook;
  modeHooks.onStop = stopModeHook;
  modeHooks.onRtCtrl = rtCtrlModeHook;
  modeHooks.onPulseCorrect = burstPhaseCorrect;
  modeHooks.onAnglesAtTime = anglesAtTimeHook;
  modeHooks.onReadAngleInput = lReadAngleInputHook;
  modeHooks.onAngleInputSeen = angleInputSeenHook;
  modeHooks.onStatusLine = statusLineHook;
}

void setAttributes(int spectra, int lead, int split, int flags) {
  zel8ModeBlock *b = pModeBlock();
  b->lChildrenDeliverSpectra = spectra;
  b->iPulseLead = lead;
  b->lSplitTimeSeries = split;
  b->modeFlagsWord = flags;
}

bool lDualRxMode() {
  int m = zg()->iRxMode;
  return m >= 1 && m <= 3;
}

// The refusal rule on the mask built so far (arrays 4-7 and 9-14 only).
bool lRefuseOutputs(uint32_t m, int p) {
  bool dual = lDualRxMode();
  // True means refuse. With p 0 and mask 0x200, a dual receiver mode accepts, as 0x200 lies within
  // 0xE00, while a single one refuses every nonzero mask.
  switch (p) {
  case 0: return dual ? (m & ~0xE00u) != 0 : m != 0;
  case 1: return dual ? (m & ~0x7000u) != 0 : m != 0;
  case 2: return dual ? false : (m & ~0xF0u) != 0;
  default: return dual ? (m & ~0xF0u) != 0 : true;
  }
}

} // namespace

void freeModeState() {
  std::free(modeHooks.pModeState);
  modeHooks.pModeState = nullptr;
}

void startModeHook() {
  if (pModeBlock()->iMajorMode == MODE_BATCH)
    startModeState(modeHooks.pModeState, 1, iBatchSamples());
  else
    startModeState(modeHooks.pModeState, 0, 0);
}

void stopModeHook() { stopModeState(modeHooks.pModeState); }

void rtCtrlModeHook(rtCtrlRecord *record) { modeRtControl(modeHooks.pModeState, record); }

void mtInitMajorMode_ppp() {
  if (!allocModeState("mtInitMajorMode_ppp()")) return;
  setAttributes(0, 1, 1, 0);
  installCommonHooks();
  modeHooks.onRefuse = lRefuseOutputs_ppp;
  modeHooks.onDft = lPhaseCodeCheck;
}

void mtInitMajorMode_fft() {
  if (!allocModeState("mtInitMajorMode_fft()")) return;
  setAttributes(1, 1, 0, 0);
  installCommonHooks();
  modeHooks.onRefuse = lRefuseOutputs_other;
  modeHooks.onDft = lPhaseCodeCheck;
}

void mtInitMajorMode_rph() {
  if (!allocModeState("mtInitMajorMode_rph()")) return;
  // A lead of 2 makes lIntFindNextCPI_dualPRF skip 2 - 1 = 1 further pulse after a PRF switch; a
  // lead of 1 skips none.
  setAttributes(1, 2, 0, 0);
  installCommonHooks();
  modeHooks.onRefuse = lRefuseOutputs_other;
  modeHooks.onDft = lPhaseCodeCheck;
}

void mtInitMajorMode_batch() {
  if (!allocModeState("mtInitMajorMode_batch()")) return;
  setAttributes(1, 1, 0, MODEF_PROC_RESTART | MODEF_NO_EXT_TRIG);
  installCommonHooks();
  modeHooks.onPrtSequence = batchPrtSequence;
  modeHooks.onTrigSequence = sectorTrigSequence;
  modeHooks.onHostCommand = batchHostCommand;
  modeHooks.onRefuse = lRefuseOutputs_other;
  // Works as a pair with groupPulsesBatch: this finder returns both pulse trains as one CPI, and
  // the grouping splits it where iNextPRT moves more than 100 counts from the first pulse's.
  modeHooks.onFindNextCpi = lFindNextCPI_batch;
  modeHooks.onPulseGroup = groupPulsesBatch;
}

void userModeInit(int n) {
  switch (n) {
  case 1: userModeInit1(); break;
  case 2: userModeInit2(); break;
  case 3: userModeInit3(); break;
  case 4: userModeInit4(); break;
  default: break;
  }
}

void userModeInit1() {}
void userModeInit2() {}
void userModeInit3() {}
void userModeInit4() {}

void installMajorMode(int mode) {
  clearModeHooks();
  zel8ModeBlock *b = pModeBlock();
  b->iMajorMode = mode;
  switch (mode) {
  case MODE_PPP: mtInitMajorMode_ppp(); return;
  case MODE_FFT: mtInitMajorMode_fft(); return;
  case MODE_RPHASE: mtInitMajorMode_rph(); return;
  case 12: userModeInit1(); return;
  case 13: userModeInit2(); return;
  case 14: userModeInit3(); return;
  case 15: userModeInit4(); return;
  case MODE_BATCH:
    if (nvLive()->batch.lAvailable) {
      mtInitMajorMode_batch();
      return;
    }
    break;
  default: break;
  }
  // Batch mode that is not available and unknown modes end here. The block is rewritten so that
  // readers of iMajorMode, such as startModeHook, see the mode that really runs.
  b->iMajorMode = MODE_FFT;
  mtInitMajorMode_fft();
}

bool lRefuseOutputs_ppp(int) { return lRefuseOutputs(zg()->iOutputMask & 0x7EF0u, polarizationCode()); }

// In effect this accepts only an empty masked set with p other than 2; a p outside 0 to 2 also
// needs a dual receiver mode.
bool lRefuseOutputs_other(int) {
  uint32_t m = zg()->iOutputMask & 0x7EF0u;
  int p = polarizationCode();
  return lRefuseOutputs(m, p) || m != 0 || p == 2;
}

int iBatchSamples() {
  const zel8BatchSetup &b = nvLive()->batch;
  // Rounds to nearest: scale 0.25, isamp 50 and offset 0 give 12.5, hence 13, and
  // lFindNextCPI_batch then allows 13 + 50 + 1 = 64 pulses. The limits are applied before the
  // cast, which is undefined for a double outside int's range.
  double v = std::floor(b.fSampsScl * nvLive()->opprm.isamp + b.fSampsOff + 0.5);
  if (!(v >= 1)) return 1;   // also a NaN
  return v > 1024 ? 1024 : static_cast<int>(v);
}

float fBatchLowPrf(float prf) {
  const zel8BatchSetup &b = nvLive()->batch;
  float v = b.fLoPrfScl * prf + b.fLoPrfOff;
  // Written as a negated test so that a NaN also ends at 50.
  if (!(v >= 50.0f)) return 50.0f;
  return v > 20000.0f ? 20000.0f : v;
}

int batchHostCommand(uint16_t command, const uint16_t *args, int count, uint16_t *reply) {
  if ((command & 0xFFF) != 0xF9F) return 0;
  // Decoding precedes encoding, so a command with both bits, 0x3F9F, replies with the settings as
  // they stand after the update.
  if (command & 0x2000) decodeBatchArgs(&nvLive()->batch, args, count);
  if ((command & 0x1000) && reply) return encodeBatchArgs(&nvLive()->batch, reply);
  return 0;
}
