// Burst pulse analysis and the Burst/AFC thread: once per cycle (40 ms while
// a major mode runs) the transmitter's burst sample is captured and its DC
// level, power, presence, position (power centroid) and frequency measured,
// all smoothed with the settling time fburst_settle; the AFC servo and the
// hunt and tracking steps act on these measurements.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "noise_levels.h"
#include "tal/repeat.h"
#include "tal/timer.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_burst.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"

// The smoothed values carry over from cycle to cycle. burstAnalyzePulse updates them while
// burstTopLevel holds the AFC lock; the getters at the end read them without it.
burstMeasState burstMeas;

// Results other threads read without a lock.
volatile bool lBurstSettled = false;
volatile float fBurstFreqMHz = 0;
volatile int32_t iBurstCenterSample = 0;
volatile float fIfdDbmOffset = 0;

namespace {

// Copy of the current pulse-width record index (bounded).
int currentPwIndex() {
  const int p = nvLive()->ipwidth;
  return p >= 0 && p < 16 ? p : 0;
}

// Bounded lengths of a pulse-width record.
int implengthOf(const zel8Pwdef *pw) { return std::clamp(pw->implength, 1, BURST_MAX_TAPS); }
void windowOf(const zel8Pwdef *pw, int *start, int *len) {
  // The length is bounded first so that the start can then be limited to what is left. With n =
  // 80, a length of 100 and a start of 10 become 80 and 0.
  const int n = implengthOf(pw);
  *len = std::clamp(pw->ibfelength, 1, n);
  *start = std::clamp(pw->ibfestart, 0, n - *len);
}

// acos of a ratio that rounding or noise may carry past +-1.
double clampedAcos(double r) {
  if (!(r == r)) return M_PI / 2;   // NaN: no information, the middle of the band
  return std::acos(std::clamp(r, -1.0, 1.0));
}

bool rxMode1() { return zg()->iRxMode == 1; }

}  // namespace

// The result is above zero even without a card or a configured clock, because the filter designs
// and the frequency estimate divide by it.
float fBurstSampleRateMHz() {
  if (zm.rx[0] && fZel8RxSampleRate(zm.rx[0]) > 0) return fZel8RxSampleRate(zm.rx[0]);
  const float f = nvLive()->fSyClk;
  return f > 0 ? f : 1.0f;
}

// Zones are half a sample rate wide. A 60 MHz IF sampled at 72 MHz gives floor(120 / 72) = 1, an
// odd zone, in which the sampled spectrum runs backwards.
int iIfNyquistZone() { return int(std::floor(2.0 * nvLive()->fifreq / fBurstSampleRateMHz())); }

void burstResetState() {
  burstMeasState &b = burstMeas;
  b.lBurstValid = false;
  b.lBurstSettled = false;
  b.iValidSinceMs = GetTimeMs();
  // Zero means no earlier cycle, so burstAnalyzePulse takes no interval from its first call.
  b.iLastCycleMs = 0;
  b.fCycleMs = 40.0f;
  b.fAlpha = b.fAlphaHalf = 0;
  b.fDcLevel = 0;
  b.fMeanPower = 1.0f;
  b.fCentre = b.fCentreVar = 0;
  // The denominators start non-zero, and equal pairs give a ratio of 1 until measured pulses
  // outweigh them.
  b.dLag0 = b.dLag1 = 1.0;
  b.dQuadA = b.dQuadB = 1.0;
  b.fNorm = 1.0f;
  b.fPhaseOffset = 0;
  b.fCentreIfMHz = nvLive()->fifreq;
  lBurstSettled = false;
  fBurstFreqMHz = 0;
  iBurstCenterSample = 0;

  afcControlState &a = afcCtl;
  a = afcControlState{};
  a.lAfcAuto = (nvLive()->ifdconf & 1) != 0;
  iAfcValue = 0;
  iAfcState = iAfcStateNow();

  setBptOffsetUsec(0);
  lBptHold = true;
  lHuntFailed = false;
  bpHunt = bpHuntState{};
}

// --- Measurements ---------------------------------------------------------------

float fFirGainAt(const float *c, int n, float freqMHz) {
  // Squared magnitude of the filter's response at one frequency, summed directly as a single
  // Fourier term.
  const double w = 2 * M_PI * freqMHz / fBurstSampleRateMHz();
  double re = 0, im = 0;
  for (int i = 0; i < n; i++) {
    re += c[i] * std::cos(w * i);
    im += c[i] * std::sin(w * i);
  }
  return float(re * re + im * im);
}

void burstModelDesign(burstModel *m, int n, float widthMHz, float freqMHz) {
  n = std::clamp(n, 0, BURST_MAX_TAPS);
  const float fs = fBurstSampleRateMHz();
  m->fInstPower = m->fPower = 0;
  std::memset(m->fCoefs, 0, sizeof m->fCoefs);
  firSinc(m->fCoefs, n, float(M_PI) * widthMHz / fs, 0);
  firApplyWindow(m->fCoefs, n, 0);
  firModulate(m->fCoefs, n, float(2 * M_PI) * freqMHz / fs, 0, false);
  // The factor is 32768 squared, the power scale of 16-bit samples. Dividing a model's smoothed
  // power by fGain therefore removes both the filter gain and the sample scale.
  m->fGain = fFirGainAt(m->fCoefs, n, freqMHz) * 1073741824.0f;
}

void afcUpdateBurstModel(const zel8Pwdef *pw) {
  if (!rxMode1() || !pw) return;
  const zel8NV *nv = nvLive();
  int start, len;
  windowOf(pw, &start, &len);
  // The passband is the IF separation less 1 MHz, so that each model mostly sees its own tone: 60
  // and 54 MHz give 5 MHz. The floor of 0.05 keeps a usable width when the two IFs lie close
  // together.
  const float width = std::max(std::fabs(nv->fifreq - nv->fifreq_drx) - 1.0f, 0.05f);
  burstModelDesign(&burstMeas.modelA, len, width, nv->fifreq);
  burstModelDesign(&burstMeas.modelB, len, width, nv->fifreq_drx);
}

void burstModelAccumulate(const zel8Pwdef *pw, burstModel *m, const float *v) {
  int start, n;
  windowOf(pw, &start, &n);
  const float *w = v + start;
  double I = 0, Q = 0;
  for (int k = 0; k < n; k++) {
    I += double(w[k]) * m->fCoefs[k];
    // The same taps read backwards serve as the quadrature filter. firModulate puts a phase of 45
    // degrees at the centre, and sin(45 - x) equals cos(45 + x), so the mirrored sine is the
    // cosine. This holds only while the design offset is 0.
    Q += double(w[k]) * m->fCoefs[n - 1 - k];
  }
  m->fInstPower = float(I * I + Q * Q);
  // fAlphaHalf is the square root of fAlpha, so the model powers take twice the settling time of
  // the other measurements.
  const float a = burstMeas.fAlphaHalf;
  m->fPower = a * m->fPower + (1 - a) * m->fInstPower;
}

float fBurstCentroid(const float *v, const zel8Pwdef *pw, const firPwEnv *env) {
  // Static buffers make this function non-reentrant; burstAnalyzePulse calls it with the AFC lock
  // held by burstTopLevel.
  static float h[BURST_MAX_TAPS], y0[BURST_MAX_TAPS], y1[BURST_MAX_TAPS], p[BURST_MAX_TAPS];
  const int n = implengthOf(pw);
  const int32_t *taps[2] = {env->chan[0].iSinTaps, env->chan[0].iCosTaps};
  float *y[2] = {y0, y1};
  for (int k = 0; k < 2; k++) {
    // Reversing the taps turns the correlation into a convolution, and the start lag of -(n / 2)
    // takes out the filter delay, so that output index i lines up with input sample i.
    for (int j = 0; j < n; j++) h[j] = float(taps[k][n - 1 - j]);
    ippsCrossCorr_32f(h, n, v, n, y[k], n, -(n / 2));
  }
  ippsPowerSpectr_32f(y0, y1, p, n);
  double s = 0, t = 0;
  for (int i = 0; i < n; i++) {
    s += p[i];
    t += double(i) * p[i];
  }
  // A pulse without power has no centroid, and the middle of the window is returned instead of
  // dividing by zero.
  return s > 0 ? float(t / s) : float(n) * 0.5f;
}

void burstTwoToneCorrection() {
  const zel8NV *nv = nvLive();
  burstMeasState &b = burstMeas;
  if (!rxMode1()) {
    b.fCentreIfMHz = nv->fifreq;
    b.fNorm = 1;
    b.fPhaseOffset = 0;
    return;
  }
  const float minLin = fBurstSetupLevel[0];
  const double pA = b.modelA.fGain > 0 ? b.modelA.fPower / b.modelA.fGain : 0;
  const double pB = b.modelB.fGain > 0 ? b.modelB.fPower / b.modelB.fGain : 0;
  // Both tones must exceed the minimum level and lie within 6 dB of each other (a power ratio of
  // 3.981); otherwise the correction is neutral.
  if (pA > minLin && pB > minLin && pA < 3.981 * pB && pB < 3.981 * pA) {
    const double d = 2 * M_PI * (nv->fifreq - nv->fifreq_drx) / fBurstSampleRateMHz();
    // The lag-one correlation of two tones is the sum of two cosines weighted by power. It equals
    // one cosine at the mid frequency, shrunk by fNorm and shifted by fPhaseOffset. Equal powers
    // give a shift of 0 and fNorm = |cos(d / 2)|.
    b.fNorm = float(std::sqrt(pA * pA + pB * pB + 2 * pA * pB * std::cos(d)) / (pA + pB));
    double off = std::atan(std::tan(d / 2) * (pA - pB) / (pA + pB));
    // In an odd zone the sampled angle falls as the frequency rises, so the shift changes sign.
    if (iIfNyquistZone() & 1) off = -off;
    b.fPhaseOffset = float(off);
  } else {
    b.fNorm = 1;
    b.fPhaseOffset = 0;
  }
  b.fCentreIfMHz = (nv->fifreq + nv->fifreq_drx) / 2;
}

float fBurstFreqEstimate() {
  const burstMeasState &b = burstMeas;
  const int z = iIfNyquistZone();
  // Both ratios estimate the cosine of the phase advance per sample; the two-IF mode uses the lag
  // averages, the other modes the four-sample products.
  double ratio = rxMode1() ? (b.dLag0 != 0 ? b.dLag1 / b.dLag0 : 1.0) : (b.dQuadA != 0 ? b.dQuadB / b.dQuadA : 1.0);
  const double norm = b.fNorm != 0 ? b.fNorm : 1.0;
  const double w = clampedAcos(ratio / norm);
  double fr = (w - b.fPhaseOffset) / (2 * M_PI);
  // Unfolds the angle into the IF's zone. At 72 MHz sampling, a 60 MHz burst appears at 12 MHz, fr
  // = 0.1667; zone 1 turns that into 0.8333, which is 60 MHz again. Each further pair of zones
  // adds a whole sample rate.
  if (z & 1) fr = 1 - fr;
  fr += z >> 1;
  return float(fr * fBurstSampleRateMHz());
}

void burstAnalyzePulse(const int16_t *x, const zel8Pwdef *pw, const firPwEnv *env) {
  static float v[BURST_MAX_TAPS];
  burstMeasState &b = burstMeas;
  const zel8NV *nv = nvLive();
  const int n = implengthOf(pw);
  const float settle = nv->fburst_settle > 0 ? nv->fburst_settle : 5.0f;

  uint32_t now = MarkTimeMs(nullptr);
  if (b.iLastCycleMs != 0) {
    const uint32_t dt = ElapsedMsClamp(now - b.iLastCycleMs);
    // Longer gaps, such as a pause of the major mode, are left out of the average cycle time,
    // which sets the smoothing.
    if (dt <= 99) b.fCycleMs = 0.975f * b.fCycleMs + 0.025f * float(dt);
  }
  b.iLastCycleMs = now;
  // The weights are chosen so that 1 % of an old value remains after the settling time. With 40 ms
  // cycles and 5 s, r = 0.008 and fAlpha is about 0.964; 125 cycles later 0.01 is left.
  const float r = b.fCycleMs / 1000.0f / settle;
  b.fAlpha = std::pow(0.01f, r);
  b.fAlphaHalf = std::pow(0.01f, r / 2);
  const float a = b.fAlpha;

  double S = 0, Q = 0;
  for (int i = 0; i < n; i++) {
    // The DC level removed here comes from earlier cycles. This pulse enters it afterwards with a
    // weight of only 0.5 %.
    v[i] = float(x[i]) - b.fDcLevel;
    S += x[i];
    Q += double(v[i]) * v[i];
  }
  b.fDcLevel = 0.995f * b.fDcLevel + 0.005f * float(S / n);
  b.fMeanPower = a * b.fMeanPower + (1 - a) * float(Q / n);
  const double minRaw = fBurstSetupLevel[2];
  // Q is this pulse's total energy, while fMeanPower is the smoothed mean per sample. Requiring
  // both means that one weak pulse ends validity at once, whatever the average still holds.
  b.lBurstValid = Q > minRaw && b.fMeanPower > minRaw;

  if (b.lBurstValid) {
    const float c = fBurstCentroid(v, pw, env);
    // The deviation is taken from the centre before this pulse is mixed in; updating fCentre first
    // would understate the variance.
    const float d = (c - b.fCentre) * (c - b.fCentre);
    b.fCentre = a * b.fCentre + (1 - a) * c;
    b.fCentreVar = a * b.fCentreVar + (1 - a) * d;
    // Settled means valid without a break for the whole settling time, since an invalid cycle
    // restarts iValidSinceMs.
    b.lBurstSettled = ElapsedMsClamp(now - b.iValidSinceMs) > uint32_t(std::floor(settle * 1000.0f + 0.5f));
  } else {
    b.lBurstSettled = false;
    b.iValidSinceMs = now;
  }
  lBurstSettled = b.lBurstSettled;

  int start, len;
  windowOf(pw, &start, &len);
  const float *w = v + start;
  if (rxMode1()) {
    const int m1 = std::max(len - 1, 1);
    double r0 = 0, r1 = 0;
    for (int k = 0; k < len - 1; k++) {
      r0 += double(w[k]) * w[k];
      r1 += double(w[k]) * w[k + 1];
    }
    b.dLag0 = a * b.dLag0 + (1 - a) * r0 / m1;
    b.dLag1 = a * b.dLag1 + (1 - a) * r1 / m1;
    burstModelAccumulate(pw, &b.modelA, v);
    burstModelAccumulate(pw, &b.modelB, v);
  } else {
    const int m3 = std::max(len - 3, 1);
    double qa = 0, qb = 0;
    for (int k = 0; k < len - 3; k++) {
      const double w0 = w[k], w1 = w[k + 1], w2 = w[k + 2], w3 = w[k + 3];
      // For a pure sine of amplitude A and step w, each group of four samples adds 2A² sin²(w)
      // here and the same times cos(w) to qb. The starting phase cancels, so their ratio is cos(w)
      // even for a short window.
      qa += w1 * w1 - w0 * w2 + w2 * w2 - w1 * w3;
      qb += w1 * w2 - w0 * w3;
    }
    b.dQuadA = a * b.dQuadA + (1 - a) * qa / m3;
    b.dQuadB = a * b.dQuadB + (1 - a) * qb / m3;
  }

  // The order matters: the correction needs the model powers just accumulated, the frequency
  // estimate needs fNorm and fPhaseOffset, and the servo step comes after the new frequency is
  // published.
  burstTwoToneCorrection();
  fBurstFreqMHz = fBurstFreqEstimate();
  iBurstCenterSample = iBurstCenterSampleNow();

  if (b.lBurstValid) afcServoStep(now);
  afcOutputRefresh();
  iAfcState = iAfcStateNow();
}

// --- Simulated burst ---------------------------------------------------------------

void burstSimulate(int16_t *words, const zel8Pwdef *pw, int nch) {
  const zel8NV *nv = nvLive();
  const double fs = fBurstSampleRateMHz();
  const double K = 32768.0 / fs;
  const int n = implengthOf(pw);
  nch = std::max(nch, 1);
  // Phases are 32-bit fractions of a turn, so frequencies beyond the sample rate wrap as sampling
  // would fold them. Limits of 59 and 61 MHz at 72 MHz give 120 * K = 54613, or 0.8333 turn per
  // sample, which is 60 MHz.
  uint32_t incA = uint32_t(int32_t(std::floor((nv->fafc_simhi + nv->fafc_simlo) * K + 0.5))) << 16;
  uint32_t incB = incA;
  double ampA = 1.0, ampB = 0.0;
  if (rxMode1()) {
    incB = uint32_t(int32_t(std::floor((nv->fafc_simhi + nv->fafc_simlo - 2 * std::fabs(nv->fifreq - nv->fifreq_drx)) * K + 0.5)))
           << 16;
    ampA = 1.4142;
    ampB = 1.0;
  }
  const int32_t span = int32_t(2 * std::floor((nv->fafc_simhi - nv->fafc_simlo) * K + 0.5));
  const int32_t s = int16_t(uint16_t(uint32_t(span) & 0xFFFF));
  const double tc = fTrigBurstOffset(0) + pw->trigs[0].fStart + 2.0 + n / (2.0 * fs);
  const double scale = 32768.0 / std::sqrt(0.5 * std::pow(10.0, fIfdDbmOffset / 10.0));
  // The upper half of the AFC value moves the tones across the simulated span. For a 2 MHz span at
  // 72 MHz s is 1820, and an AFC value of 16384 raises the frequency by about 0.5 MHz.
  const uint32_t o = uint32_t((iAfcValue >> 16) * s);
  incA += o;
  incB += o;
  uint32_t phA = uint32_t(rand()) * 4u, phB = uint32_t(rand()) * 4u;
  for (int i = 0; i < n; i++) {
    double e = 0.01 * rand() / 2147483648.0;
    const double t = i / fs - tc;
    // The pulse is a half-cosine 1 us wide that reaches zero at both ends; outside it only the
    // random envelope of up to 1 % remains.
    if (std::fabs(t) < 0.5) e += std::cos(M_PI * t);
    phA += incA;
    phB += incB;
    const double sA = ampA * std::sin(2 * M_PI * (phA >> 16) / 65536.0);
    const double sB = ampB * std::sin(2 * M_PI * (phB >> 16) / 65536.0);
    const double val = std::floor(scale * e * (sA + sB) + 0.5);
    const int16_t w = int16_t(uint16_t(int64_t(std::clamp(val, -1e9, 1e9)) & 0xFFFF));
    for (int c = 0; c < nch; c++) words[i * nch + c] = w;
  }
}

// --- Cycle and thread ------------------------------------------------------------

// A capture without its header mark, as every cycle gives while the card
// is away: said once, counted, and the count said when captures are good
// again.
static void reportBadCapture(uint16_t header) {
  static tal_repeat bad;
  tal_repeat_count due;
  if (lZel8RxBurstValid(header)) {
    tal_repeat_clears(&bad, GetTimeMs(), &due);
  } else if (tal_repeat_occurs(&bad, 1, GetTimeMs(), &due)) {
    tal_report_status(0xC0001, 2, tal_arg(uint32_t(header)), tal_arg("burstTopLevel()"));
  }
  if (!due.iRepeats) return;
  char text[120];
  char more[48];
  snprintf(text, sizeof text, "Bad capture header words in burstTopLevel(): %s",
           tal_repeat_text(due, more, sizeof more));
  tal_report_status(0x6B0036, 1, text);
}

void burstTopLevel() {
  static uint16_t words[2 * BURST_MAX_TAPS + 2];
  const zel8NV *nv = nvLive();
  Zel8RxUnit *card = zm.rx[0];
  if (zm.rx[1] && zm.lLocalSetup && zg()->iRxMode == 2 && nv->lplt_secondary_if) card = zm.rx[1];
  if (!card) return;   // no receiver: nothing to capture or track
  // A receiver another program took over is not driven, and what it
  // captures is not the radar's burst: the measurements and the AFC hold
  // until it is set up for the radar again.
  if (!lRxSetUpForRadar()) return;
  burstMeas.iCycles++;
  const int nch = std::clamp(iZel8RxNumChannels(card), 1, 2);

  // A running hunt makes its own captures and moves the AFC, so the normal measurement is skipped
  // until it ends. The false argument continues a hunt but does not start one.
  if (bpHuntStep(card, true, false)) return;

  const int p = currentPwIndex();
  // A copy keeps the capture length and the analysis consistent if the setup changes in between.
  const zel8Pwdef pw = nv->pwdefs[p];
  const int n = implengthOf(&pw);
  iZel8RxCaptureBurst(card, 1, 0xFFFFFFFFu, words, n * nch + 1);
  if (!lRxSetUpForRadar()) return;   // taken over during the capture
  if (!lZel8RxNoTrigger(card)) {
    reportBadCapture(words[0]);
    int16_t *x = reinterpret_cast<int16_t *>(words + 1);
    if (nv->lsimburst) burstSimulate(x, &pw, nch);
    if (nch > 1)
      for (int i = 0; i < n; i++) x[i] = x[i * nch];
    afcLock();
    burstAnalyzePulse(x, &pw, &firEnv[p]);
    afcUnlock();
  }
  // This runs after afcUnlock because the tracking may call afcRestartLock; bpHuntStep, which
  // holds the lock, uses afcRestartLockUnlocked instead.
  if (nv->lEnableBPT && !lBptHold && burstMeas.lBurstSettled) burstTimingTrack();
}

void *burstThread(void *arg) {
  rtThreadRecord *record = static_cast<rtThreadRecord *>(arg);
  if (record) threadIdentify(record);
  burstResetState();
  burstBusyFlag() = 0;
  if (record) threadStarted(record);
  while (!zm.lThreadsExiting) {
    if (!burstRunFlag()) {
      burstBusyFlag() = 0;
      tal_microSleepLong(40000);
      continue;
    }
    burstBusyFlag() = 1;
    // While a reset holds the gate, a stop of the major mode (which may come
    // from a thread the reset is waiting for) is still answered.
    bool gate = record == nullptr;
    // The gate is polled rather than waited for, so that a cleared run flag or a program exit
    // still ends the wait.
    while (!gate && burstRunFlag() && !zm.lThreadsExiting) {
      gate = pthread_mutex_trylock(&record->gate) == 0;
      if (!gate) tal_microSleepLong(1000);
    }
    if (gate && burstRunFlag()) burstTopLevel();
    if (gate && record) gateUnlock(record);
    // A stop request while the cycle ran is answered before the sleep.
    if (!burstRunFlag()) burstBusyFlag() = 0;
    // The sleep comes on top of the cycle's own work, which is why burstAnalyzePulse measures the
    // real cycle time.
    tal_microSleepLong(40000);
  }
  burstBusyFlag() = 0;
  return nullptr;
}

// --- Getters -----------------------------------------------------------------------

bool lBurstValid() { return burstMeas.lBurstValid; }
bool lBurstNoPulse() { return !burstMeas.lBurstValid; }
float fBurstDcLevel() { return burstMeas.fDcLevel; }
float fBurstCentre() { return burstMeas.fCentre; }
float fBurstCentreVar() { return burstMeas.fCentreVar; }

// The divisor is 32768 squared over 2, the mean power of a full-scale sine, so such a burst reads
// fIfdDbmOffset.
float fBurstPowerDBm() { return fPowerToDb(burstMeas.fMeanPower / 536870912.0f) + fIfdDbmOffset; }

int iBurstCenterSampleNow() {
  const int n = implengthOf(currentPw());
  const double c = std::floor(double(burstMeas.fCentre) + 0.5);
  if (!(c == c)) return 0;
  return int(std::clamp(c, 0.0, double(n - 1)));
}
