// ZEL8/Rx clocks: fitting the SY clock, the IF phase patterns, calibration
// of the SY counter against system time, conversions between counts and
// milliseconds, and the counter offset between two cards.
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tal/angle.h"
#include "tal/numeric.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"

// Run-wide sums behind the clock suggestion (shared by both units).
static double g_sumMs, g_sumCounts;

// Readings of the counter against system time taken at most per calibration,
// and the gap between a reading's two counter reads within which it pairs the
// time with its count as closely as the time's own resolution (1 ms) does.
constexpr int CLOCK_READ_TRIES = 4;
static uint32_t clock_span_limit(const Zel8RxUnit *u) {
  const double mhz = u->fSyClkMHz > 0 ? static_cast<double>(u->fSyClkMHz) : 72.0;
  return static_cast<uint32_t>(mhz * 1000.0);
}

tal_status iZel8RxSetClocks(Zel8RxUnit *u, float syClkMHz, const float ifFreqMHz[2], char ifSign) {
  const int inputs = iZel8RxNumIfd(u);
  const float s = syClkMHz;
  float fitted;
  double r = s / (36.0 * inputs);
  int k;
  if (!(r > 0)) {
    // No rate to fit (none set, or none that a clock can run at): taken as
    // it is, with nothing to say.
    k = 1;
    fitted = s;
  } else if (r > 1) {
    k = static_cast<int>(std::floor(r + 0.5));
    fitted = s / static_cast<float>(k);
  } else {
    k = static_cast<int>(std::floor(1 / r + 0.5));
    fitted = s * static_cast<float>(k);
  }
  tal_status st = TAL_SUCCESS;
  if (k != 1) st = tal_status_args(ZEL8RX_CLOCK_MOVED, 3, "%.4f to %.4f", static_cast<double>(s), static_cast<double>(fitted));
  u->fSyClkMHz = fitted;
  u->fAqClkMHz = fitted / static_cast<float>(inputs);
  u->fSampleRateMHz = fitted / static_cast<float>(iZel8RxNumChannels(u));
  u->lIfSign = ifSign;
  for (int i = 0; i < 2; i++) {
    double x = ifFreqMHz[i] / fitted;
    if (ifSign == 0) x = std::ceil(x) - x;
    int m = iFindIntegerMultiple(x, 128);
    if (m > 0) {
      u->ifPhase[i].period = m;
      u->ifPhase[i].cycles = static_cast<int32_t>(std::floor(x * m + 0.5));
    } else {
      u->ifPhase[i].period = 1;
      u->ifPhase[i].cycles = 0;
    }
    u->fIfFreqMHz[i] = ifFreqMHz[i];
  }
  return st;
}

uint32_t iZel8RxClockCount(Zel8RxUnit *u) { return zel8rxRd(u, ZEL8RX_REG_SY); }

static const zel8RxCalEntry *entry_in_force(Zel8RxUnit *u) {
  if (u->iCalIndex < 0) Zel8RxCalibrateClock(u, 1);
  return &u->cal[u->iCalIndex & 1];
}

// One reading of the counter against system time: the time is read between
// two reads of the counter and paired with their middle.  A reading whose
// reads lie far apart (the process was stopped or held off in between, or
// the first read waited for the card) pairs the time with a count up to
// half that gap away from it; the narrowest of a few is taken, and the
// check allows for what is left of its gap.
struct clockReading {
  uint32_t count, ms, span;
  timeval tv;
};

static clockReading read_clock(Zel8RxUnit *u) {
  clockReading best{};
  best.span = UINT32_MAX;
  for (int i = 0; i < CLOCK_READ_TRIES; i++) {
    clockReading r;
    const uint32_t c0 = zel8rxRd(u, ZEL8RX_REG_SY);
    r.ms = GetTimeMs(&r.tv);
    const uint32_t c1 = zel8rxRd(u, ZEL8RX_REG_SY);
    r.span = c1 - c0;
    r.count = c0 + r.span / 2;
    if (r.span < best.span) best = r;
    if (best.span <= clock_span_limit(u)) break;
  }
  return best;
}

void Zel8RxCalibrateClock(Zel8RxUnit *u, char force) {
  pthread_mutex_lock(&u->unitMutex);
  const clockReading rd = read_clock(u);
  const uint32_t count = rd.count, t = rd.ms;
  const timeval &tv = rd.tv;
  uint32_t corrected = count;
  const int cur = u->iCalIndex;
  if (force || cur < 0) {
    g_sumMs = g_sumCounts = 0;
  } else {
    const zel8RxCalEntry &e = u->cal[cur];
    uint32_t dt = ElapsedMsClamp(t - e.iMs);
    if (dt <= 500) {
      pthread_mutex_unlock(&u->unitMutex);
      return;
    }
    uint32_t predicted = static_cast<uint32_t>(iZel8RxMsToCount(u, static_cast<int32_t>(t)));
    int32_t err = static_cast<int32_t>(count - predicted);
    uint32_t dc = count - e.iCount;
    g_sumMs += dt;
    g_sumCounts += dc;
    if (std::fabs(static_cast<double>(err)) > 0.01 * dc + rd.span / 2) {
      // The set clock, the clock measured since the last forced calibration,
      // and how far this interval's count ran from what the set clock predicts.
      double suggest = g_sumMs > 0 ? g_sumCounts / g_sumMs * 0.001 : 0;
      char text[120];
      snprintf(text, sizeof text, "SY=%.4fMHz, suggest %.4fMHz; counter off by %+.2f %% over %u ms",
               static_cast<double>(u->fSyClkMHz), suggest, dc > 0 ? 100.0 * err / dc : 0.0, dt);
      tal_report_status(tal_status_args(ZEL8RX_CLOCK_DRIFT, 1, text), 0);
    } else {
      float lim = 0.0007f * static_cast<float>(dc);
      float clamped = std::clamp(static_cast<float>(err), -lim, lim);
      corrected = predicted + static_cast<uint32_t>(static_cast<int32_t>(std::floor(clamped + 0.5f)));
    }
  }
  int slot = cur < 0 ? 0 : 1 - cur;
  zel8RxCalEntry &n = u->cal[slot];
  n.iCount = count;
  n.iMs = t;
  n.iCorrected = corrected;
  n.iSeconds = static_cast<int32_t>(tv.tv_sec);
  n.iMicros = static_cast<int32_t>(tv.tv_usec);
  for (int i = 0; i < 2; i++) {
    if (cur < 0) continue;
    const zel8RxCalEntry &e = u->cal[cur];
    int32_t period = u->ifPhase[i].period > 0 ? u->ifPhase[i].period : 1;
    n.iPhase[i] = (static_cast<int32_t>(count - e.iCount) + e.iPhase[i]) % period;
  }
  u->iCalIndex = slot;
  pthread_mutex_unlock(&u->unitMutex);
}

int32_t iZel8RxMsToCount(Zel8RxUnit *u, int32_t ms) {
  const zel8RxCalEntry *e = entry_in_force(u);
  int32_t dms = static_cast<int32_t>(static_cast<uint32_t>(ms) - e->iMs);
  double counts = std::floor(static_cast<double>(u->fSyClkMHz) * 1000.0 * dms + 0.5);
  return static_cast<int32_t>(e->iCorrected + static_cast<uint32_t>(static_cast<int64_t>(counts)));
}

int32_t iZel8RxCountToMs(Zel8RxUnit *u, int32_t count) {
  const zel8RxCalEntry *e = entry_in_force(u);
  int32_t dc = static_cast<int32_t>(static_cast<uint32_t>(count) - e->iCorrected);
  double ms = std::floor(dc / (static_cast<double>(u->fSyClkMHz) * 1000.0) + 0.5);
  return static_cast<int32_t>(e->iMs + static_cast<uint32_t>(static_cast<int64_t>(ms)));
}

long double fZel8RxMsToSeconds(Zel8RxUnit *u, int32_t ms) {
  const zel8RxCalEntry *e = entry_in_force(u);
  int32_t dms = static_cast<int32_t>(static_cast<uint32_t>(ms) - e->iMs);
  return static_cast<long double>(e->iSeconds) + 0.001L * (dms + e->iMicros / 1000);
}

uint16_t iZel8RxIfPhase(Zel8RxUnit *u, int32_t count, int receiver) {
  receiver = receiver < 0 ? 0 : receiver > 1 ? 1 : receiver;
  const zel8RxCalEntry *e = entry_in_force(u);
  int32_t period = u->ifPhase[receiver].period > 0 ? u->ifPhase[receiver].period : 1;
  int32_t d = static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(e->iPhase[receiver]) - e->iCount);
  int32_t r = d % period;
  if (r < 0) r += period;
  return iDegToBin16(static_cast<float>(-360.0 * u->ifPhase[receiver].cycles * r / period));
}

// The second card's count read between two reads of the first: the offset
// is taken from the closest such bracket of a few (a read held off by the
// scheduler, on a loaded machine, widens its bracket by the time it waited
// and would move a plain difference by as much).
int32_t iZel8RxClockSkew(Zel8RxUnit *first, Zel8RxUnit *second) {
  uint32_t before = iZel8RxClockCount(first);
  uint32_t narrowest = UINT32_MAX;
  int32_t skew = 0;
  for (int i = 0; i < 8; i++) {
    const uint32_t s = iZel8RxClockCount(second);
    const uint32_t after = iZel8RxClockCount(first);
    const uint32_t span = after - before;
    if (span < narrowest) {
      narrowest = span;
      skew = static_cast<int32_t>(s - (before + span / 2));
    }
    before = after;
  }
  return skew;
}
