// Burst pulse hunt and timing tracking.  Tracking holds the settled burst's
// power centroid in the middle of the capture window by moving the burst
// pulse timing offset; the hunt captures a widened 30 us window and, when
// the AFC value can be set directly, steps the AFC across its span to find
// the frequency at which a burst arrives, then applies what it found.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "noise_levels.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_burst.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/host.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"

bpHuntState bpHunt;
volatile bool lBptHold = true;
volatile bool lHuntFailed = false;
volatile float fBurstTrackUSec = 0;

namespace {
zel8Pwdef savedPw;

// Largest wide capture: 30 us at the fastest clock a card offers, with margin.
constexpr int HUNT_MAX_WORDS = 8192;
float huntX[HUNT_MAX_WORDS];
uint16_t huntWords[HUNT_MAX_WORDS + 2];

float clampOffset(float v) { return std::clamp(v, -15.0f, 15.0f); }

int32_t huntAfcPoint(int k, int nSteps) {
  const double v = std::floor(double(k) * 65536.0 / (nSteps + 1) + 0.5) - 32768.0;
  return int32_t(uint32_t(int32_t(v)) << 16);
}
}  // namespace

void setBptOffsetUsec(float usec) {
  fBurstTimingOffsetUs = usec;
  fBurstTrackUSec = usec;
}

bool lBurstTrackTiming() { return nvLive()->lEnableBPT != 0; }
bool lBpHuntEnabled() { return nvLive()->lBpHuntEnable && (lAfcConfigured() || lBurstTrackTiming()); }

void burstTimingTrack() {
  const zel8Pwdef *pw = currentPw();
  const double ts = 1.0 / fBurstSampleRateMHz();
  const double c = burstMeas.fCentre, mid = pw->implength * 0.5;
  const double e = std::fabs(c - mid);
  const double threshold = std::sqrt(std::max(double(burstMeas.fCentreVar), 0.0)) + 0.75;
  if (!(e > threshold)) return;
  const float old = fBurstTimingOffsetUs;
  const float next = clampOffset(float(old - (c - mid) * ts));
  if (!(std::fabs(double(next) - old) > 1.5 * ts)) return;
  const bool big = e > 0.25 * pw->ibfelength;
  if (!big && lRecentCpi(1500)) return;
  setBptOffsetUsec(next);
  setupTrigTiming();
  burstMeas.fCentreVar = float((e + 3) * (e + 3));
  if (big) afcRestartLock();
}

void bpHuntPulse(Zel8RxUnit *card, float *pos, float *pwr, const zel8Pwdef *pw) {
  const zel8NV *nv = nvLive();
  if (nv->lsimburst) {
    const double a = (iAfcValue >> 16) / 32768.0;
    const double f = a * nv->fafc_simhi + (1 - a) * nv->fafc_simlo;
    const double p = (5 - std::fabs(f - nv->fifreq)) * 20;
    *pos = -(pw->trigs[0].fStart + 2.0f);
    *pwr = p <= 0 ? float(p) : 0.0f;
    return;
  }
  *pos = 0;
  *pwr = -150;
  if (!card) return;
  const int nch = std::clamp(iZel8RxNumChannels(card), 1, 2);
  const double clk = zm.rx[0] ? fZel8RxClockMHz(zm.rx[0]) : nv->fSyClk;
  // The buffers are sized for the fastest clock, so the capture is clamped to them.
  const int n = std::clamp(int(std::floor(clk * 30)), 1, HUNT_MAX_WORDS);
  // A free capture of the card's next pulse: this driver's third argument
  // names a pulse bank, not an option word.
  iZel8RxCaptureBurst(card, 1, 0xFFFFFFFFu, huntWords, n + 1);
  if (!lZel8RxBurstValid(huntWords[0]))
    tal_report_status(0xC0001, 2, tal_arg(uint32_t(huntWords[0])), tal_arg("bpHuntPulse()"));
  const int m = n / nch;
  const float dc = burstMeas.fDcLevel;
  for (int i = 0; i < m; i++) huntX[i] = float(int16_t(huntWords[1 + i * nch])) - dc;
  const int k0 = int(std::floor(clk * 0.4 + 0.5)) / nch;
  double S = 0, T = 0;
  for (int i = k0; i < m - k0; i++) {
    const double q = double(huntX[i]) * huntX[i];
    S += q;
    T += i * q;
  }
  const double c = S > 0 ? T / S : m * 0.5;
  *pos = clampOffset(float((m * 0.5 - c) / fBurstSampleRateMHz()));
  // The power window is clamped to the capture (it may be shorter than implength).
  const int len = std::clamp(pw->implength, 1, m);
  int start = int(std::floor(c - len * 0.5 + 0.5));
  if (start < 0) start = 0;
  if (start > m - len) start = m - len;
  double P = 0;
  for (int i = 0; i < len; i++) P += double(huntX[start + i]) * huntX[start + i];
  *pwr = fPowerToDb(float(P / len / 536870912.0)) + fIfdDbmOffset;
}

bool bpHuntStep(Zel8RxUnit *card, bool doStep, bool start) {
  const zel8NV *nv = nvLive();
  afcLock();
  const zel8Pwdef *pw = currentPw();
  const int nSteps = nv->iBpHuntFreqs;
  bpHuntState &h = bpHunt;
  if (doStep && lBpHuntEnabled() && (h.iHuntState != 0 || start)) {
    if (h.iHuntState == 0) {
      h.iHuntState = 1;
      lHuntFailed = false;
      savedPw = *pw;
    }
    const uint32_t now = MarkTimeMs(nullptr);
    afcRestartLockUnlocked();
    if (ElapsedMsClamp(now - h.iStepMs) > uint32_t(std::floor(h.fStepWait * 1000.0f + 0.5f))) {
      if (std::memcmp(pw, &savedPw, sizeof savedPw) != 0) {
        h.iHuntState = 1;
        lHuntFailed = false;
        savedPw = *pw;
        h.fStepWait = 0.1f;
        h.iStepMs = now;
      } else {
        float pos = 0, pwr = 0;
        switch (h.iHuntState) {
          case 1:
            if (lAfcConfigured() && nSteps > 0) {
              h.iStepIndex = 1;
              h.iAfcSum = 0;
              h.fPosSum = 0;
              h.iFound = 0;
              h.iSavedAfc = iAfcValue;
              iAfcValue = huntAfcPoint(1, nSteps);
              h.fStepWait = nv->fBpHuntSettle;
              h.iStepMs = now;
              h.iHuntState = 2;
            } else {
              if (lBurstTrackTiming()) {
                bpHuntPulse(card, &pos, &pwr, &savedPw);
                if (pwr > nv->fburst_minpwr) setBptOffsetUsec(pos);
                else lHuntFailed = true;
              }
              h.iHuntState = 3;
            }
            break;
          case 2:
            bpHuntPulse(card, &pos, &pwr, &savedPw);
            if (pwr > nv->fburst_minpwr) {
              h.fPosSum += pos;
              h.iAfcSum += iAfcValue >> 16;
              h.iFound++;
            }
            if (h.iStepIndex < nSteps) {
              iAfcValue = huntAfcPoint(h.iStepIndex + 1, nSteps);
              h.iStepIndex++;
              h.fStepWait = nv->fBpHuntSettle;
              h.iStepMs = now;
            } else {
              if (h.iFound > 0) {
                setBptOffsetUsec(h.fPosSum / float(h.iFound));
                iAfcValue = int32_t(uint32_t(h.iAfcSum / h.iFound) << 16);
              } else {
                iAfcValue = h.iSavedAfc;
                lHuntFailed = true;
              }
              h.iHuntState = 3;
            }
            break;
          case 3:
            setupTrigTiming();
            h.fStepWait = 0.5f;
            h.iStepMs = now;
            h.iHuntState = 0;
            lBurstHuntDone = true;
            break;
          default: h.iHuntState = 0; break;
        }
      }
    }
  }
  afcOutputRefresh();
  iAfcState = iAfcStateNow();
  const bool running = h.iHuntState != 0;
  afcUnlock();
  return running;
}
