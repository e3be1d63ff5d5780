// Transmit waveforms: synthesis of the CW, linear FM and two-slope nonlinear
// FM pulses with their matched receive filter, and the download of both Tx
// channels (skipping a channel whose inputs did not change).
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vez/zel8tx.h"
#include "vez/zel8tx_wave.h"
#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

// Turns pulse settings into transmit samples and sends them to the card, one channel at a time. A
// reload optionally sets the clock, then hands each channel to the download, which compares the
// inputs with those last tried and calls the synthesis through this pointer only for synthesised
// pulses that changed. One mutex covers both the remembered inputs and the shared sample buffer.
// The correlation and sidelobe helpers work on caller-supplied arrays and touch none of that
// state.
int (*pTxWaveSynthesize)(const zel8TxWaveSpecs *, float, int, Ipp32fc *, Ipp32fc *) = txWaveSynthesize;

// The count is always odd, so a pulse has a centre sample with equal halves. A 1 us pulse at 72
// MHz gives half = 36 and 73 taps; with maxTaps 64 the limit is 31, giving 63. The result is never
// below 1, so the caller's buffer needs room for one sample even when maxTaps is tiny.
int iOddTapCount(const zel8TxWaveSpecs *specs, float rateMHz, int maxTaps) {
  double half = std::floor(double(specs->fPulseLenUSec) * 0.5 * double(rateMHz));
  if (!(half > 0)) half = 0;   // also a NaN
  int limit = maxTaps / 2 - 1;
  if (limit < 0) limit = 0;
  int h = half > limit ? limit : int(half);
  return 2 * h + 1;
}

// The edge lasts half a reciprocal bandwidth, in samples: 72 MHz and 5 MHz give ceil(7.2) = 8. A
// bandwidth that is zero, negative or NaN tapers the whole half pulse.
int iTxTaperLength(int n, float bwMHz, float fsMHz) {
  int m = (n - 1) / 2;
  if (!(bwMHz > 0)) return m;
  double l = std::ceil(double(fsMHz) / (2.0 * double(bwMHz)));
  if (!(l > 0)) return 0;
  return l > m ? m : int(l);
}

// Raised-cosine edges of L samples at each end.
void txWaveTaper(Ipp32fc *tx, int n, int taper) {
  int m = (n - 1) / 2;
  // Capping at m keeps the two edges from overlapping, so the centre sample is never scaled.
  if (taper > m) taper = m;
  for (int i = 1; i <= taper; i++) {
    // Dividing by taper + 1 leaves out the end weights 0 and 1: a taper of 3 gives about 0.15, 0.5
    // and 0.85.
    float g = float((1.0 - std::cos(M_PI * i / (taper + 1))) / 2.0);
    tx[i - 1].re *= g;
    tx[i - 1].im *= g;
    tx[n - i].re *= g;
    tx[n - i].im *= g;
  }
}

static float fClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

int txWaveSynthesize(const zel8TxWaveSpecs *specs, float fsMHz, int maxN, Ipp32fc *tx, Ipp32fc *rx) {
  const int n = iOddTapCount(specs, fsMHz, maxN);
  const int m = (n - 1) / 2;
  const double T = specs->fPulseLenUSec, bw = specs->fBandWidthMHz, fs = fsMHz;
  int taper;
  switch (specs->iWaveType) {
  case 1: {   // linear FM through +-BW/2
    // The phase is pi * (BW/T) * t^2 with t = i/fs, so the frequency is t * BW/T and reaches BW/2
    // at t = T/2.
    double k = M_PI * bw / (fs * fs * T);
    for (int i = 0; i <= m; i++) {
      // The square is formed in 64 bits because i * i could overflow an int on long pulses.
      double th = double(int64_t(i) * i) * k;
      tx[m + i] = tx[m - i] = Ipp32fc{float(std::cos(th)), float(std::sin(th))};
    }
    taper = iTxTaperLength(n, float(bw / 2), fsMHz);
    break;
  }
  case 2: {   // two-slope nonlinear FM, phase symmetric about the centre
    // The upper limit of 0.99 keeps 1 - c, the divisor in v, away from zero.
    double c = fClamp(specs->fTunes[0], 0.0f, 0.99f);
    double f = fClamp(specs->fTunes[1], -1.0f, 1.0f);
    // Uses the unclamped tune: up to 1 the edge value h is 1, while 1.5 gives f = 1 and h = 0.5,
    // so the frequency falls back towards the edge.
    double h = fClamp(2.0f - specs->fTunes[1], 0.0f, 1.0f);
    double o = fClamp(specs->fTunes[2], 0.0f, 1.0f);
    // x runs from 0 at the centre to 1 at the pulse edge. In units of BW/2, the frequency goes
    // linearly from 0 to f at x = c, then on to h at x = 1. w is the inner phase at x = c, which
    // keeps the two branches continuous.
    double u = T * 0.25 * bw, a = 2.0 / (T * fs), w = M_PI * c * f, v = (h - f) / (1.0 - c);
    tx[m] = Ipp32fc{1, 0};
    for (int i = 1; i <= m; i++) {
      double x = i * a, D;
      // With c = 0 this branch is not taken, since x is positive from i = 1 on, so the division by
      // c is not reached.
      if (x <= c) {
        D = M_PI * f * x * x / c;
      } else {
        double y = x - c;
        D = w + 2 * M_PI * (f * y + v * y * y / 2);
      }
      double th = D * u;
      tx[m + i] = tx[m - i] = Ipp32fc{float(std::cos(th)), float(std::sin(th))};
    }
    taper = int(std::floor(o * 0.5 * n + 0.5));
    break;
  }
  default:    // CW pulse
    for (int i = 0; i < n; i++) tx[i] = Ipp32fc{1, 0};
    taper = iTxTaperLength(n, float(bw), fsMHz);
    break;
  }
  if (taper < 0) taper = 0;
  txWaveTaper(tx, n, taper);
  // Built after the taper, so the filter carries the transmit edges as well; a null rx skips it.
  if (rx) {   // matched receive filter: conjugate under an optimal Blackman window
    ippsConj_32fc(tx, rx, n);
    ippsWinBlackmanOpt_32fc_I(rx, n);
  }
  return n;
}

void txWaveShift(Ipp32fc *w, int n, float cyclesPerSample, float amplitude) {
  // The added phase is zero at this sample, the centre of an odd-length pulse, so the shift leaves
  // the centre phase unchanged.
  const int half = n / 2;
  for (int i = 0; i < n; i++) {
    double ph = 2 * M_PI * double(cyclesPerSample) * (i - half);
    Ipp32fc e{float(amplitude * std::cos(ph)), float(amplitude * std::sin(ph))};
    ippsMul_32fc_I(&e, &w[i], 1);
  }
}

void txWaveNormalize(Ipp32fc *w, int n) {
  float peak = 0;
  for (int i = 0; i < n; i++) peak = std::fmax(peak, w[i].re * w[i].re + w[i].im * w[i].im);
  // peak is a squared magnitude, hence the root: a largest sample of 3+4i gives 25 and a scale of
  // 0.2. An all-zero waveform is left as it is.
  if (peak > 0) {
    float s = 1.0f / std::sqrt(peak);
    for (int i = 0; i < n; i++) w[i].re *= s, w[i].im *= s;
  }
}

float fTxDotPower(const Ipp32fc *a, const Ipp32fc *b, int n) {
  Ipp32fc dp{0, 0};
  // The product does not conjugate either input, so b must already be the conjugated filter, as
  // the synthesis delivers it.
  if (n > 0) ippsDotProd_32fc(a, b, n, &dp);
  return dp.re * dp.re + dp.im * dp.im;
}

// Power of the cross-correlation of tx with the conjugate of rx, lags 0..n-1.
void txWaveMagAmbiguity(float *out, const Ipp32fc *tx, const Ipp32fc *rx, int n) {
  if (n < 1) return;
  // The first n elements hold the conjugated filter, the second n the correlation. If the
  // allocation fails, out is left unwritten.
  Ipp32fc *work = static_cast<Ipp32fc *>(std::malloc(sizeof(Ipp32fc) * 2 * size_t(n)));
  if (!work) {
    tal_report_status_short(tal_errno_status_args(errno ? errno : ENOMEM, 1, "txWaveMagAmbiguity()"));
    return;
  }
  ippsConj_32fc(rx, work, n);
  ippsCrossCorr_32fc(tx, n, work, n, work + n, n, 0);
  ippsPowerSpectr_32fc(work + n, out, n);
  std::free(work);
}

// Peak and integrated sidelobe ratios (linear) of a correlation power whose
// lag 0 is p[0]: the main lobe ends at the first k (4 .. n/2 - 1) where the
// power starts to rise again.
void txWavePslIsl(const float *p, int n, float *psl, float *isl) {
  float a = 1, b = 1;
  if (n > 8) {
    // The bound k <= n/2 - 1 keeps the second block, p[k..2k-1], inside the array. The search
    // stops once the first k values hold a strictly lower minimum than the next k, meaning the
    // null has been passed. Without such a k, or with n of 8 or less, both ratios stay 1.
    int k = 4;
    for (; k <= n / 2 - 1; k++) {
      float lo1, lo2;
      ippsMin_32f(p, k, &lo1);
      ippsMin_32f(p + k, k, &lo2);
      if (lo1 < lo2) break;
    }
    if (k <= n / 2 - 1) {
      float m1, m0, s1, s0;
      ippsMax_32f(p + k, n - k, &m1);
      ippsMax_32f(p, k, &m0);
      ippsSum_32f(p + k, n - k, &s1, ippAlgHintAccurate);
      ippsSum_32f(p, k, &s0, ippAlgHintAccurate);
      a = m0 != 0 ? m1 / m0 : 1;
      b = s0 != 0 ? s1 / s0 : 1;
    }
  }
  if (psl) *psl = a;
  if (isl) *isl = b;
}

// ---------------------------------------------------------------------------
// Download.

namespace {
struct txWaveCacheEntry {
  float fTxClk, fifreq, fTxOpAmpFix;
  zel8TxChanSetup setup;
  zel8Pwdef pw;
};
pthread_mutex_t txDownloadMutex = PTHREAD_MUTEX_INITIALIZER;
txWaveCacheEntry txWaveCache[2];
Ipp32fc txWaveBuffer[ZEL8TX_MAX_WAVE];   // under the download mutex

const zel8Pwdef *currentPw(const zel8NV *nv) {
  int p = nv->ipwidth;
  if (p < 0) p = 0;
  if (p > 15) p = 15;
  return &nv->pwdefs[p];
}
} // namespace

// Zeroed entries differ from any inputs with a nonzero clock, so the next download of each channel
// then goes to the card.
void txWaveForget() {
  pthread_mutex_lock(&txDownloadMutex);
  std::memset(txWaveCache, 0, sizeof txWaveCache);
  pthread_mutex_unlock(&txDownloadMutex);
}

void txClockSetup() {
  if (!zm.tx) return;
  const zel8NV *nv = nvLive();
  tal_status st = Zel8TxSetClock(zm.tx, nv->fTxClk, nv->fTxOpAmpFix);
  if (st != TAL_SUCCESS) tal_report_status_short(st);
  Zel8TxSetClockBnc(zm.tx, nv->iTxModeBNC, nv->iTxClkDivBNC);
  iZel8TxProgramSynth(zm.tx, nv->lTxClkLock != 0, nv->iTxPllSource, nv->iTxNumer, nv->iTxDenom);
}

// A skipped channel returns TAL_SUCCESS even if the last attempt with the same inputs failed; the
// error is returned only by the call that made the attempt.
tal_status txWaveDownloadChan(const zel8TxChanSetup *setup, int ch) {
  if (!zm.tx || ch < 0 || ch > 1) return TAL_SUCCESS;
  const zel8NV *nv = nvLive();
  const zel8Pwdef *pw = currentPw(nv);
  // Copies first: the live record may be changed by another thread meanwhile.
  const zel8TxChanSetup s = *setup;
  const zel8Pwdef p = *pw;
  const float clk = nv->fTxClk, ifreq = nv->fifreq, fix = nv->fTxOpAmpFix;
  tal_status st = TAL_SUCCESS;
  pthread_mutex_lock(&txDownloadMutex);
  txWaveCacheEntry &c = txWaveCache[ch];
  bool changed = c.fTxClk != clk || c.fifreq != ifreq || c.fTxOpAmpFix != fix ||
                 std::memcmp(&c.pw, &p, sizeof p) != 0 || std::memcmp(&c.setup, &s, sizeof s) != 0;
  if (changed) {
    // Cleared before the mode is looked at, so a mode other than 1 or 2 loads nothing new.
    Zel8TxClearWaveform(zm.tx, ch);
    if (s.iMode == 1) {
      st = iZel8TxSetFrequency(zm.tx, ch, s.fFreqMHz);
      if (st == TAL_SUCCESS) {
        Zel8TxSetAmplitude(zm.tx, ch, s.fPhaseDeg, s.fPowerdBm);
        Zel8TxSetWaveFlags(zm.tx, ch, s.lPhaseMod != 0, s.lAbruptPH != 0);
      }
    } else if (s.iMode == 2) {
      st = iZel8TxSetFrequency(zm.tx, ch, ifreq);
      if (st == TAL_SUCCESS) {
        // Transmitting needs no receive filter, hence the null. The shared buffer is filled and
        // loaded under the mutex, so the other channel's download cannot overwrite it in between.
        int n = pTxWaveSynthesize(&p.txSpecs, clk, ZEL8TX_MAX_WAVE, txWaveBuffer, nullptr);
        st = iZel8TxLoadWaveform(zm.tx, ch, txWaveBuffer, n, s.fPowerdBm, s.lPeakPower != 0);
        Zel8TxSetWaveFlags(zm.tx, ch, s.lPhaseMod != 0, true);
      }
    }
    Zel8TxStartWaveform(zm.tx);
  }
  // Updated in every case, so that failing inputs are not retried until they change.
  c.fTxClk = clk;
  c.fifreq = ifreq;
  c.fTxOpAmpFix = fix;
  c.setup = s;
  c.pw = p;
  pthread_mutex_unlock(&txDownloadMutex);
  return st;
}

// The flag only adds the clock setup; it does not force new waveforms. Unchanged channels are
// still skipped unless txWaveForget() ran first. A failure on channel 0 is reported and channel 1
// is still tried.
void txWaveReload(bool synthesize) {
  if (synthesize) txClockSetup();
  const zel8NV *nv = nvLive();
  for (int ch = 0; ch < 2; ch++) {
    tal_status st = txWaveDownloadChan(&nv->txChans[ch], ch);
    if (st != TAL_SUCCESS) tal_report_status_short(st);
  }
}
