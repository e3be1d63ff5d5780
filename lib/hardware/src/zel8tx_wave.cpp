// ZEL8/Tx waveform load: droop and slope compensation of a complex baseband
// waveform, its magnitudes and phases, and their coding into the card's
// magnitude and phase step words in the channel's memory.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "vez/zel8tx.h"

namespace {

constexpr int kPad = 6;                    // zero-magnitude samples appended
constexpr int kMaxPadded = ZEL8TX_MAX_WAVE + kPad;
constexpr uint32_t kStartHalf = 0x0100;    // pending half before the first step
constexpr uint32_t kClosingWord = 0x00000100;
constexpr int kPhaseQuantum = 16;          // phase steps count in units of 16

struct waveWork {
  Ipp32fc x[ZEL8TX_MAX_WAVE];    // compensated samples
  Ipp32fc prod[ZEL8TX_MAX_WAVE]; // x_i conj(x_i+1)
  float q[ZEL8TX_MAX_WAVE];      // phase of prod
  float mag[ZEL8TX_MAX_WAVE];
  float ph[ZEL8TX_MAX_WAVE];
  int32_t amag[kMaxPadded];      // magnitudes on the 0..1023 scale
  uint16_t aph[kMaxPadded];      // phases relative to the first sample shown
};

struct freeDeleter {
  void operator()(void *p) const { free(p); }
};

// Pairs step words into memory words, the earlier in bits 0-15.
struct wordPacker {
  uint32_t *mem;
  int words = 0;
  uint32_t pending = kStartHalf;
  bool havePending = true;
  void put(uint32_t step) {
    if (havePending) {
      mem[words++] = step << 16 | pending;
      havePending = false;
    } else {
      pending = step;
      havePending = true;
    }
  }
};

// Droop, slope and polar form: fills amag and aph for n samples (n >= 8).
void shape(const Zel8TxUnit *u, const zel8TxChannel *ch, const Ipp32fc *in, int n, float digital, bool scaleToPeak,
           waveWork *w) {
  // Instantaneous frequency in turns per clock from neighbouring phase differences.
  ippsConj_32fc(in + 1, w->prod, n - 1);
  ippsMul_32fc_I(in, w->prod, n - 1);
  ippsPhase_32fc(w->prod, w->q, n - 1);
  const double slope = static_cast<double>(u->fOpAmpFix) * u->fClkMHz / 100;
  for (int j = 0; j < n; j++) {
    double qa = w->q[j == 0 ? 0 : j - 1], qb = w->q[j == n - 1 ? n - 2 : j];
    double t = -(qa + qb) / (4 * M_PI);
    double v = fZel8TxSincGain(ch->fRatio + t, ch) / ch->fSincGain;
    double factor = v > 1.5 ? 0.6666667 : v < 0.667 ? 1.4992504 : 1 / v;
    float s = static_cast<float>(factor * (slope * t + 1));
    w->x[j] = Ipp32fc{in[j].re * s, in[j].im * s};
  }
  ippsCartToPolar_32fc(w->x, w->mag, w->ph, n);
  float peak = 0;
  ippsMax_32f(w->mag, n, &peak);
  double e = 0;
  if (peak > 0) {
    if (scaleToPeak) {
      e = digital / peak;
    } else {
      float power = 0;
      ippsDotProd_32f(w->mag, w->mag, n, &power);
      double rms = std::sqrt(power / n);
      e = rms > 0 ? digital / rms : 0;
      if (e * peak > 1) e = 1 / peak;
    }
    e *= 1023;
  }
  bool seen = false;
  uint16_t ref = 0, prev = 0;
  for (int j = 0; j < n; j++) {
    w->amag[j] = static_cast<int32_t>(std::lround(e * w->mag[j]));
    uint16_t a = static_cast<uint16_t>(std::lround(w->ph[j] * 10430.378));
    if (w->amag[j] != 0) {
      if (!seen) ref = a;
      seen = true;
      prev = static_cast<uint16_t>(a - ref);
    }
    w->aph[j] = prev;
  }
}

} // namespace

tal_status iZel8TxLoadWaveform(Zel8TxUnit *u, int c, const Ipp32fc *samples, int count, float powerDbm,
                               bool scaleToPeak) {
  if (!u || c < 0 || c > 1 || (count > 0 && !samples)) return tal_errno_status_args(EINVAL, 1, "iZel8TxLoadWaveform()");
  const zel8TxChannel *ch = &u->chan[c];
  if (!ch->lValid) return TAL_SUCCESS;
  const double base = fZel8TxAmplitudeFor(ch, powerDbm);
  const float digital = static_cast<float>(std::pow(base, 0.3));
  const float analog = static_cast<float>(std::pow(base, 0.7));
  const int n = std::clamp(count, 0, ZEL8TX_MAX_WAVE);
  for (int j = 0; j < n; j++)  // a NaN would turn into arbitrary steps
    if (!std::isfinite(samples[j].re) || !std::isfinite(samples[j].im))
      return tal_errno_status_args(EINVAL, 1, "iZel8TxLoadWaveform()");
  wordPacker pack{u->pMem + ZEL8TX_CHAN_MEM_WORDS * static_cast<uint32_t>(c)};
  tal_status st = TAL_SUCCESS;
  if (n >= 8) {
    std::unique_ptr<waveWork, freeDeleter> w(static_cast<waveWork *>(calloc(1, sizeof(waveWork))));
    if (!w) return tal_errno_status_args(ENOMEM, 1, "iZel8TxLoadWaveform()");
    shape(u, ch, samples, n, digital, scaleToPeak, w.get());
    for (int j = n; j < n + kPad; j++) {
      w->amag[j] = 0;
      w->aph[j] = w->aph[n - 1];
    }
    const int padded = n + kPad;
    // The magnitude path runs two clocks behind the phase path.  Each step
    // carries what the card's accumulators really add, so the rounding of
    // one step is made good by the next and never builds up.
    int32_t sumA = 0;
    uint16_t sumP = 0;
    int magMiss = 0, phaseMiss = 0;
    for (int k = 0; k <= padded + 1; k++) {
      const int32_t target = k < 2 ? 0 : w->amag[k - 2];
      const uint16_t targetP = w->aph[k < padded ? k : padded - 1];
      int32_t du = target - sumA;
      uint32_t step;
      if (du >= -31 && du <= 31) {
        step = (static_cast<uint32_t>(du) & 0x3F) << 9;
      } else {
        du = std::clamp(du & ~7, -248, 248);
        step = 0x8000 | (static_cast<uint32_t>(du / 8) & 0x3F) << 9;
      }
      sumA += du;
      // Phase difference the short way round the circle.
      int32_t dw = std::clamp<int32_t>(static_cast<int16_t>(targetP - sumP), -4095, 4095);
      int32_t code = dw >> 4;
      // A lower half 0x0100 followed by a zero step would read as the
      // closing word and end the waveform early: step one quantum less, the
      // next step makes it good.
      if ((k & 1) && step == 0 && code == -256) code = -255;
      step |= static_cast<uint32_t>(code) & 0x1FF;
      sumP = static_cast<uint16_t>(sumP + code * kPhaseQuantum);
      if (std::abs(sumA - target) > 8) magMiss++;
      if (std::abs(static_cast<int16_t>(targetP - sumP)) >= kPhaseQuantum) phaseMiss++;
      pack.put(step);
    }
    if (magMiss || phaseMiss)
      st = tal_status_args(ZEL8TX_WAVE_MISS, 3, "Mag:%.2f%% Ang:%.2f%%", 100.0 * magMiss / padded,
                           100.0 * phaseMiss / padded);
  }
  if (pack.havePending) pack.mem[pack.words++] = pack.pending;
  if (pack.words > 1) {
    pack.mem[pack.words] = kClosingWord;
    pack.mem[0] &= 0xFFFF0000u;
  }
  Zel8TxSetAnalogLevel(u, c, analog);
  pthread_mutex_lock(&u->mutex);
  const uint32_t ctl = ZEL8TX_REG_WAVE0 + 8 * static_cast<uint32_t>(c);
  zel8txWr(u, ctl, zel8txRd(u, ctl) | ZEL8TX_CTL_OUTPUT | ZEL8TX_CTL_WAVEMEM);
  pthread_mutex_unlock(&u->mutex);
  return st;
}
