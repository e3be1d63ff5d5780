// Receive filter environment: design of the Rx cards' integer FIR sets (a
// windowed-sinc bandpass around the IF, or the matched filter of the
// synthesized Tx pulse), their gains, the wide dynamic range correction, and
// the load of the current pulse width's sets into the cards.
#include <climits>
#include <cmath>
#include <cstring>

#include "dft_work.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_fir.h"
#include "zel8main/menus.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// One entry per pulse-width record. designFirEnvironment fills them, loadFirEnvironment sends the
// current one to the cards, and the burst centroid filters with channel 0's taps.
firPwEnv firEnv[16];
volatile float fRxFilterBandwidthMHz = 0;

// c[i] = sin(u)/u, u = ((i - (n-1)/2) + e) * scale.
void firSinc(float *c, int n, float scale, float offset) {
  const float mid = float(n - 1) / 2.0f;
  for (int i = 0; i < n; i++) {
    float u = ((float(i) - mid) + offset) * scale;
    // The limit of sin(u)/u replaces 0/0 at the centre tap, which an odd length with no offset
    // hits exactly.
    c[i] = std::fabs(u) < 0.00001f ? 1.0f : std::sin(u) / u;
  }
}

// The setup's design window (iburst_window: 0 none, 1 Hamming, 2 Blackman) at i + e.
void firApplyWindow(float *c, int n, float offset) {
  int type = nvLive()->iburst_window;
  if (type == 0 || n <= 0) return;
  float k[3];
  fWindowCoefs(type, n, k);
  for (int i = 0; i < n; i++) {
    // The half sample makes the window symmetric: n = 4 without offset gives 0.125, 0.375, 0.625
    // and 0.875. Offsets beyond half a sample would leave the range and are held at its ends.
    double t = (double(i) + offset + 0.5) / n;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    c[i] *= float(k[0] + k[1] * std::cos(2 * M_PI * t) + k[2] * std::cos(4 * M_PI * t));
  }
}

void firModulate(float *c, int n, float w, float offset, bool cosine) {
  const float mid = float(n - 1) / 2.0f;
  for (int i = 0; i < n; i++) {
    // With the 45 degree phase and no offset, the sine and cosine sets are mirror images of each
    // other, which burstModelAccumulate relies on.
    float u = ((float(i) - mid) + offset) * w + float(M_PI / 4);
    c[i] *= cosine ? std::cos(u) : std::sin(u);
  }
}

void firDesignBandpass(float *sinOut, float *cosOut, float *bwOutRad, float bwRad, int n, float freqRad,
                       float centreOffset) {
  float e = centreOffset < -0.5f ? -0.5f : (centreOffset > 0.5f ? 0.5f : centreOffset);
  if (!(e == e)) e = 0;   // NaN (a zero IF)
  firSinc(sinOut, n, bwRad / 2, e);
  firApplyWindow(sinOut, n, e);
  if (bwOutRad) {
    // Half-power frequency of the lowpass prototype by 20-step bisection.
    double dc = 0;
    // The sum of the taps is the response at zero frequency, the reference for half power. It has
    // to be taken before the modulation below moves the passband to the IF.
    for (int k = 0; k < n; k++) dc += sinOut[k];
    double m = 0;
    for (int i = 0; i < 20; i++) {
      // Steps of pi, pi/2, pi/4 and so on are kept only while the response stays above half power,
      // so m closes in on the edge from below. The lowpass edge is half the bandpass width, hence
      // the doubling afterwards.
      double d = m + M_PI / double(1 << i);
      double re = 0, im = 0;
      for (int k = 0; k < n; k++) {
        re += sinOut[k] * std::cos(d * k);
        im += sinOut[k] * std::sin(d * k);
      }
      if (re * re + im * im > 0.5 * dc * dc) m = d;
    }
    *bwOutRad = float(2 * m);
  }
  // Both sets start from the same prototype, so the copy must precede firModulate, which works in
  // place.
  std::memcpy(cosOut, sinOut, sizeof(float) * size_t(n > 0 ? n : 0));
  firModulate(sinOut, n, freqRad, e, false);
  firModulate(cosOut, n, freqRad, e, true);
}

// Integer sets whose rounded taps add up to as little DC as possible, the
// scale chosen within the top 5 % (at most 500 steps) of the sample range.
int firQuantize(int32_t *tapsA, int32_t *tapsB, const float *srcA, const float *srcB, int n, int bits) {
  static thread_local float a[FIR_MAX_TAPS], b[FIR_MAX_TAPS];
  if (n > FIR_MAX_TAPS) n = FIR_MAX_TAPS;
  if (n < 0) n = 0;
  double sumA = 0, sumB = 0, peak = 0;
  for (int i = 0; i < n; i++) {
    // A design without a usable sample rate gives non-finite values: those
    // taps are 0 rather than the undefined result of converting them.
    a[i] = std::isfinite(srcA[i]) ? srcA[i] : 0.0f;
    b[i] = std::isfinite(srcB[i]) ? srcB[i] : 0.0f;
    sumA += std::fabs(a[i]);
    sumB += std::fabs(b[i]);
    peak = std::fmax(peak, std::fmax(std::fabs(a[i]), std::fabs(b[i])));
  }
  if (peak > 0) {
    // The scale brings the largest tap to 1 unless the sum of magnitudes would then pass 768; a
    // set with peak 1 and sum 900 is scaled by 0.853.
    double s = std::fmin(1.0 / peak, 768.0 / std::fmax(sumA, sumB));
    for (int i = 0; i < n; i++) {
      a[i] = float(a[i] * s);
      b[i] = float(b[i] * s);
    }
  }
  const int d = 1 << (bits - 1);
  // For 16 bits, 5 % of 32768 is 1638, cut to 500, so the scales 32767 down to 32269 are tried.
  // For 12 bits f is 102 and the range is 2047 to 1947.
  int f = int(std::floor(0.05 * d + 0.5));
  if (f > 500) f = 500;
  int64_t best = INT_MAX;
  int gBest = d - 1;
  for (int g = d - 1; g >= d - f + 1; g--) {
    int64_t sA = 0, sB = 0;
    for (int i = 0; i < n; i++) {
      sA += int64_t(std::floor(g * double(a[i]) + 0.5));
      sB += int64_t(std::floor(g * double(b[i]) + 0.5));
    }
    int64_t s = sA > sB ? sA : sB;
    // The strict comparison keeps the larger scale when two give the same residue.
    if (std::llabs(s) < std::llabs(best)) {
      best = s;
      gBest = g;
    }
    if (best == 0) break;
  }
  for (int i = 0; i < n; i++) {
    // The rounding must match the trial loop exactly, or the sum of the taps would differ from the
    // one selected.
    tapsA[i] = int32_t(std::floor(gBest * double(a[i]) + 0.5));
    tapsB[i] = int32_t(std::floor(gBest * double(b[i]) + 0.5));
  }
  return int(best);
}

static float fSampleRateMHz() {
  if (zm.rx[0]) return fZel8RxSampleRate(zm.rx[0]);
  return nvLive()->fSyClk;
}

int firDesignAndQuantize(int32_t *sinTaps, int32_t *cosTaps, float *bwOutMHz, float widthMHz, int n, int bits,
                         float freqMHz, float phaseRad) {
  static thread_local float s[FIR_MAX_TAPS], c[FIR_MAX_TAPS];
  if (n > FIR_MAX_TAPS) n = FIR_MAX_TAPS;
  const float fs = fSampleRateMHz();
  const float bw = float(2 * M_PI) * widthMHz / fs, freq = float(2 * M_PI) * freqMHz / fs;
  float measured = 0;
  // The phase becomes a shift of the design centre in samples: 0.5236 rad at 5.236 rad per sample
  // is 0.1 sample. firDesignBandpass limits it to half a sample.
  firDesignBandpass(s, c, bwOutMHz ? &measured : nullptr, bw, n, freq, freq != 0 ? phaseRad / freq : 0.0f);
  if (bwOutMHz) *bwOutMHz = float(measured * fs / (2 * M_PI));
  return firQuantize(sinTaps, cosTaps, s, c, n, bits);
}

float fWdrCurve(float x, bool filtered, const firChanEnv *chan) {
  // Powers up to 1 pass unchanged. At x = 1 the two fits below give about 0.998 and 1.005, so the
  // curve joins this part almost without a step; above the knee it is a straight line.
  if (!chan->lWdrInUse || x <= 1) return x;
  float knee = filtered ? chan->fWdrKneeFilt : chan->fWdrKneeWide;
  float slope = filtered ? chan->fWdrSlopeFilt : chan->fWdrSlopeWide;
  if (x > knee) return (x - knee) * slope + chan->fWdrB;
  if (filtered) return (x * (0.1324389f * x - 0.4115712f) + 0.6619386f) / (1 - 0.616386f * x);
  return (x * (0.7246963f * x - 1.4866154f) + 1.233561f) / (1 - 0.5306951f * x);
}

static void wdrParameters(firChanEnv *chan, float dbhead) {
  if (dbhead > 0.1f) {
    double B = std::pow(10.0, dbhead / 10.0);
    // B must stay above 1 for the arcsine and the square root that follow; the upper limit
    // corresponds to 10 dB of headroom.
    B = B < 1.0001 ? 1.0001 : (B > 10 ? 10 : B);
    double A = std::asin(1 / std::sqrt(B)), H = std::sqrt(B - 1);
    double W = (B * A + H) * 2 / M_PI;
    chan->lWdrInUse = 1;
    chan->fWdrB = float(B);
    chan->fWdrKneeWide = float(((B - 2) * A - H + M_PI) * 2 / M_PI);
    chan->fWdrKneeFilt = float(W * W / B);
    chan->fWdrSlopeWide = float((B * M_PI / 2) / (B * A - H));
    chan->fWdrSlopeFilt = float((B * M_PI / 2) * (B * M_PI / 2) / ((B * A) * (B * A) - B + 1));
  } else {
    chan->lWdrInUse = 0;
    // With the correction off, fWdrCurve returns x itself and the table below becomes all ones.
    chan->fWdrB = chan->fWdrKneeWide = chan->fWdrKneeFilt = chan->fWdrSlopeWide = chan->fWdrSlopeFilt = 1;
  }
  for (int h = 0; h < WDR_TABLE_SIZE; h++) {
    float x = 1 + float(h) * 0.6f / 100;
    // Entry h belongs to power 1 + 0.006 h, so entry 50 is for 1.3. The root turns the power ratio
    // into an amplitude factor.
    chan->fWdrTable[h] = std::sqrt(fWdrCurve(x, true, chan) / x);
  }
}

// Response of filter v to reference r, and to r overdriven by 5 dB and clipped.
static void filterGains(firChanEnv *chan, const Ipp32fc *v, Ipp32fc *r, int n, int bits) {
  float g[2];
  for (int k = 0; k < 2; k++) {
    g[k] = std::sqrt(0.25f * fTxDotPower(v, r, n)) * float(1 << 23) / float(1 << bits);
    for (int i = 0; i < n; i++) {
      // The reference is overwritten: the second pass measures the clipped version, and the
      // caller's array is no longer the original afterwards. designFirEnvironment rebuilds it for
      // every channel.
      r[i].re = std::fmax(-1.0f, std::fmin(1.0f, r[i].re * 1.778279f));
      r[i].im = std::fmax(-1.0f, std::fmin(1.0f, r[i].im * 1.778279f));
    }
  }
  chan->fGainNormal = g[0];
  chan->fGainClipped = g[1];
}

void designFirEnvironment() {
  zel8NV *nv = nvLive();
  const int bits = zm.rx[0] ? iZel8RxSampleBits(zm.rx[0]) : 16;
  const float fs = fSampleRateMHz();
  const int rxMode = zg()->iRxMode;

  float phi = 0;
  if (rxMode == 4) {
    // The separation phase is non-zero only in mode 4, and trackChanSeparation may adjust it
    // before any filter is designed.
    phi = fChanSepPhase();
    trackChanSeparation(&phi);
  }

  static thread_local Ipp32fc tx[FIR_MAX_TAPS], rx[FIR_MAX_TAPS], ref[FIR_MAX_TAPS], vec[FIR_MAX_TAPS];
  static thread_local float re[FIR_MAX_TAPS], im[FIR_MAX_TAPS];
  const int nPw = nv->nPWidths < 0 ? 0 : (nv->nPWidths > 16 ? 16 : nv->nPWidths);
  const bool txSynth = nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2;
  const int channels = (rxMode == 1 || rxMode == 4) ? 2 : 1;

  for (int p = 0; p < nPw; p++) {
    zel8Pwdef *rec = &nv->pwdefs[p];
    int implen = rec->implength < 1 ? 1 : (rec->implength > FIR_MAX_TAPS ? FIR_MAX_TAPS : rec->implength);
    // The matched filter needs a synthesizing transmit channel and a wave type for this pulse
    // width; other records get the windowed bandpass.
    const bool matched = txSynth && rec->txSpecs.iWaveType != 0;
    for (int ch = 0; ch < channels; ch++) {
      firChanEnv *chan = &firEnv[p].chan[ch];
      const float ifreq = (ch == 1 && rxMode == 1) ? nv->fifreq_drx : nv->fifreq;
      const float fn = fs > 0 ? ifreq / fs : 0;
      std::memset(ref, 0, sizeof ref);
      std::memset(vec, 0, sizeof vec);
      if (matched) {
        int n = pTxWaveSynthesize(&rec->txSpecs, fs, FIR_MAX_TAPS, tx, rx);
        if (n != implen)
          tal_report_status(0x6B0036, 1, "setup_fir_environment(): TxLen != ImpLen");
        // The pulse and its receive filter are shifted by the IF in opposite directions, as a
        // fraction of the sample rate.
        txWaveShift(tx, n, -fn, 1.0f);
        txWaveShift(rx, n, +fn, 1.0f);
        ippsCplxToReal_32fc(rx, re, im, n);
        firQuantize(chan->iSinTaps, chan->iCosTaps, im, re, n, bits);
        // A shorter synthesized pulse leaves no stale taps in the loaded length.
        for (int i = n; i < implen; i++) chan->iSinTaps[i] = chan->iCosTaps[i] = 0;
        for (int i = 0; i < n && i < implen; i++) {
          ref[i] = tx[i];
          vec[i] = Ipp32fc{float(chan->iCosTaps[i]), float(chan->iSinTaps[i])};
        }
      } else {
        // Each channel takes half of the separation phase with opposite sign: 0.4 rad becomes -0.2
        // and +0.2.
        float phase = phi / 2;
        if (ch == 0) phase = -phase;
        firDesignAndQuantize(chan->iSinTaps, chan->iCosTaps, &chan->fMeasuredBwMHz, rec->firwidth, implen, bits,
                             ifreq, phase);
        for (int i = 0; i < implen; i++) {
          double a = 2 * M_PI * double(fn) * i;
          // The reference for the bandpass is a steady unit tone at the channel's IF, where the
          // matched branch uses the transmitted pulse.
          ref[i] = Ipp32fc{float(std::cos(a)), float(std::sin(a))};
          vec[i] = Ipp32fc{float(chan->iSinTaps[i]), float(chan->iCosTaps[i])};
        }
      }
      filterGains(chan, vec, ref, implen, bits);
      wdrParameters(chan, nv->fdbhead);
    }

    if (p == nv->ipwidth) fRxFilterBandwidthMHz = firEnv[p].chan[0].fMeasuredBwMHz;
  }
}

void loadFirEnvironment() {
  const zel8NV *nv = nvLive();
  const int nPw = nv->nPWidths < 0 ? 0 : (nv->nPWidths > 16 ? 16 : nv->nPWidths);
  const int p = nv->ipwidth;
  // An index outside the defined widths loads nothing, so the cards keep the filters they have.
  if (p < 0 || p >= nPw) return;
  const zel8Pwdef *rec = &nv->pwdefs[p];
  const int implen = rec->implength < 1 ? 1 : (rec->implength > FIR_MAX_TAPS ? FIR_MAX_TAPS : rec->implength);
  const int32_t *sinSet[2] = {firEnv[p].chan[0].iSinTaps, firEnv[p].chan[1].iSinTaps};
  const int32_t *cosSet[2] = {firEnv[p].chan[0].iCosTaps, firEnv[p].chan[1].iCosTaps};
  for (int u = 0; u < 2; u++) {
    if (!zm.rx[u]) continue;
    // Exchanging the sine and cosine sets swaps the two output components, which reverses the
    // sense of rotation of the received signal.
    tal_status st = nv->lifsign ? iZel8RxLoadFir(zm.rx[u], sinSet, cosSet, implen, iRangeToAqClocks(rec))
                                : iZel8RxLoadFir(zm.rx[u], cosSet, sinSet, implen, iRangeToAqClocks(rec));
    // A failed load is reported and the loop goes on to the other card.
    if (st != TAL_SUCCESS) tal_report_status_short(st);
  }
}

void setup_fir_environment() {
  // The design must come first, since the load sends whatever firEnv holds.
  designFirEnvironment();
  loadFirEnvironment();
}
