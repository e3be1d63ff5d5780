// Real-time control of a running mode: angle-synchronous look-ahead (the
// section ends where the antenna leaves the current ray window), timed
// control by pulse count for dual-PRF and sector triggers, and the sector
// trigger bank of a moment.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
#include "tal/polyfit.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/zel8main.h"

bool lAngleSyncOn() { return (zg()->gparmBlock[9] & 0x20) != 0; }
bool lAngleSyncElevation() { return (zg()->gparmBlock[9] & 0x10) != 0; }

static bool lUnfolding() { return zg()->iUnfoldCode != 0; }

// An arc runs forward from its start to its end, both ends included.
static bool lInArc(uint16_t a, uint16_t start, uint16_t end) {
  // Subtracting in 16 bits lets an arc cross zero: from 0xFF00 to 0x0100, angle 0x0050 gives
  // 0x0150 <= 0x0200 and is inside.
  return uint16_t(a - start) <= uint16_t(end - start);
}

// The first sector in use that holds both angles at the given time wins, and gives bank 6 + 2 * i,
// plus 1 for low PRF: sector 3 at low PRF is bank 13. With no match, the ordinary banks 0 and 2
// are used.
int iSectorTriggerBank(uint32_t ms, bool low) {
  int bank = low ? 2 : 0;
  if (modeHooks.onAnglesAtTime && (sectorTrigWord & 1)) {
    uint16_t az = 0, el = 0;
    modeHooks.onAnglesAtTime(&az, &el, ms);
    const zel8Global *g = zg();
    for (int i = 0; i < 8; i++) {
      const zel8PrfSector &s = g->prfSectors[i];
      if (s.lInUse && lInArc(az, s.iAzLow, s.iAzHigh) && lInArc(el, s.iElLow, s.iElHigh))
        return 6 + 2 * i + (low ? 1 : 0);
    }
  }
  return bank;
}

void startModeState(zel8ModeState *state, int batch, int batchSamples) {
  std::memset(state, 0, sizeof *state);
  state->lBatch = batch;
  state->iBatchSamples = batchSamples;
  // Without an angle source, or with external triggers or a PRT list, the state stays 0 and
  // modeRtControl leaves the record untouched.
  if (!modeHooks.onAnglesAtTime || lExtTrigActive() || zg()->nPrtList != 0) return;
  const bool sectors = sectorTrigWord & 1;
  if (lAngleSyncOn()) {
    if (lUnfolding() || sectors || batch) state->iState = 1;
  } else if (lUnfolding() || sectors) {
    state->iState = 2;
  }
}

void stopModeState(zel8ModeState *state) {
  if (state->iState != 0) selectPulseBank(0);
}

// A batch mode requests its bank for each section, even the same one; other modes do so only on a
// change.
static void requestBank(zel8ModeState *state, rtCtrlRecord *rec, int bank, int current) {
  if (state->lBatch || bank != current) {
    rec->iBank = bank;
    rec->timers[0].lWait = 1;
  }
}

// State 1: predict from a straight-line fit of the recent angles when the
// antenna leaves the current ray's window, and end the section there.
static void angleSyncControl(zel8ModeState *state, rtCtrlRecord *rec, uint32_t now, int current) {
  if (rec->lFirst) {
    state->iTimeStamp = int32_t(now);
    state->iLookAhead = 5;
  }
  const bool elevation = lAngleSyncElevation();
  const uint32_t e = ElapsedMsClamp(now - uint32_t(state->iTimeStamp));
  poly_fit_sums fit;
  iPolyFitInit(&fit, 1);
  poly_coefs line{};
  float r5 = 0, r19 = 0;
  int k = 0;
  uint16_t a0 = 0;
  for (int i = 0; i <= 18; i++) {
    // Looks back over 18 steps of 67 ms, about 1.2 s, with newer angles weighing more. k ends as
    // the number of samples younger than the time stamp: an age of 300 ms gives 5.
    uint32_t t = 67u * uint32_t(i);
    float w = 2.0f - float(i) / 19.0f;
    if (t < e) k = i + 1;
    uint16_t az = 0, el = 0;
    modeHooks.onAnglesAtTime(&az, &el, now - t);
    uint16_t a = elevation ? el : az;
    if (i == 0) {
      a0 = a;
      if (rec->lFirst) state->iRayIndex = iNearestRayIndex(a0);
    }
    // Offsets from the newest angle, read as signed 16-bit values, stay continuous across zero.
    // Past times are negative, so the fitted line is evaluated at positive times for the future.
    PolyFitAdd(&fit, -float(t), float(int16_t(uint16_t(a - a0))), w);
    if (i + 1 == 5) iPolyFitSolve(&fit, nullptr, &r5, 1);
    if (i + 1 == 19) iPolyFitSolve(&fit, nullptr, &r19, 1);
    if (i + 1 == state->iLookAhead) iPolyFitSolve(&fit, &line, nullptr, 1);
  }
  if (state->iLookAhead <= 18) {
    if (r5 > 0.5f && r19 / r5 > 3) {   // not a straight motion: trust only from now
      state->iTimeStamp = int32_t(now);
      if (state->iLookAhead > 5) state->iLookAhead--;
    } else if (state->iLookAhead < k) {
      // The fit grows by one sample per call, and only while enough trusted history is there to
      // fill it.
      state->iLookAhead++;
    }
  }
  int tau = 0, newIndex = -1;
  // Binary search over 1 to 127 ms for the last moment still inside the window. If the antenna
  // leaves at 40 ms, tau goes 32, 36, 38, 39 and ends at 39, with newIndex set by the probe at 40.
  for (int b = 64; b >= 1; b >>= 1) {
    int c = tau | b;
    float v = fPolyFitEval(&line, float(c));
    int iv = std::isfinite(v) ? int(v) : 0;
    // Held to a quarter turn, so a steep fit cannot wrap round to a wrong angle.
    if (iv < -0x4000) iv = -0x4000;
    if (iv > 0x4000) iv = 0x4000;
    uint16_t p = uint16_t(a0 + iv);
    if (lLeftRayWindow(p, state->iRayIndex))
      newIndex = iNearestRayIndex(p);
    else
      tau = c;
  }
  int32_t micros;
  // No exit within 99 ms: keep the ray and bank, and look again after 75 ms.
  if (newIndex < 0 || tau > 99) {
    micros = 75000;
  } else {
    state->iRayIndex = newIndex;
    // Flipped before the bank is chosen, because the request is for the section after the
    // crossing.
    if (lUnfolding()) state->lLowPrf = !state->lLowPrf;
    requestBank(state, rec, iSectorTriggerBank(now + uint32_t(tau), state->lLowPrf), current);
    micros = tau * 1000;
  }
  rec->timers[0].iRequest = RTC_REQ_1MHZ;
  rec->timers[0].iDelay = micros;
}

// State 2: a section of x trigger pulses.
static void timedControl(zel8ModeState *state, rtCtrlRecord *rec, uint32_t now, int current) {
  const float prf = fPrfInUse();
  // A section lasts at least 1/150 s, whatever isamp says: at 1200 Hz that is 8 pulses.
  double x = std::fmax(double(nvLive()->opprm.isamp), double(prf) / 150.0);
  if (lUnfolding()) {
    if (state->lLowPrf)
      x *= fDualPrfRatioFactor(zg()->iUnfoldCode);
    else if (state->iBatchSamples == 0)
      x -= 1;
    // Flipped only after x is scaled: the length belongs to the section in the current bank, the
    // bank requested below to the one after it.
    state->lLowPrf = !state->lLowPrf;
    x += state->iBatchSamples;
  }
  const int lead = pModeBlock()->iPulseLead;
  if (lead != 0) x += lead - 1;
  // Pulses of the new section that already passed since the deadline.
  const int c0 = rec->timers[0].iLate > 0 ? rec->timers[0].iLate : 0;
  float t = zm.rx[0] ? fZel8RxSumPrt(zm.rx[0], current, c0, c0 + int(x)) : 0.0f;
  requestBank(state, rec, iSectorTriggerBank(now + uint32_t(int(t / 1000)), state->lLowPrf), current);
  rec->timers[0].iRequest = RTC_REQ_TRIG;
  // The small margin keeps rounding noise from adding a pulse: 25.00004 gives 25. Late pulses are
  // then taken off, so 3 late ones leave 22.
  rec->timers[0].iDelay = (x < 1 ? int(std::ceil(0.9999)) : int(std::ceil(x - 0.0001))) - c0;
}

void modeRtControl(zel8ModeState *state, rtCtrlRecord *rec) {
  if (!state || !rec) return;
  const int current = zm.rx[0] ? iZel8RxCurrentBank(zm.rx[0]) : 0;
  const uint32_t now = GetTimeMs();
  if (state->iState == 1 && modeHooks.onAnglesAtTime)
    angleSyncControl(state, rec, now, current);
  else if (state->iState == 2)
    timedControl(state, rec, now, current);
}
