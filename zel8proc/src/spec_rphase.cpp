// Random-phase second-trip processing.  The stored series is coherent for
// the first trip; times the phase-step table (e^-i theta, theta the previous
// burst's phase against this one) it is coherent for the second.  Either
// way the other trip is spread over the spectrum, so each pass takes the
// coherent trip's strong lines out and re-coheres the rest for the other:
//
//   slot 1 (bin + trip):  X = DFT(w x)      -> lines out -> IDFT * p       -> DFT -> sums B
//   slot 0 (bin):         X = DFT(w x p)    -> lines out -> IDFT * conj(p) -> DFT -> sums B
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zel8proc/spectral.h"

namespace {

// Spectrum kept by the slot-1 and the slot-0 pass for each choice of
// bits 4-7 of the special-output word (0: none).
constexpr int kKeep[10][2] = {{1, 0}, {4, 0}, {0, 5}, {3, 6}, {0, 1}, {0, 4}, {5, 0}, {6, 3}, {2, 0}, {0, 2}};

void sumsOf(specSums *sums, const float *power, float removed, const rphEnv *env) {
  const zel8DftWork *dft = env->dft;
  if (env->lFast) spectralSumsFused(sums, power, dft);
  else spectralSums(sums, power, dft);
  sums->T = sums->S + removed;
}

float clutterOf(float *power, const rphEnv *env) {
  return env->filter ? clutterFilterSpectrum(power, env->filter, env->dft, &env->filterEnv, env->iWindow, env->design)
                     : 0.0f;
}

inline double mag(const specSums &s, int lag) {
  const float *r = lag == 1 ? s.r1 : s.r2;
  return std::hypot(r[0], r[1]);
}

struct BlockCandidate {
  int a, b, w;
  double re, im;   // sum X_a conj(X_b)
  double coherence;
  double power;    // both blocks
  bool balanced;
};

BlockCandidate correlateBlocks(const Ipp32fc *x, int n, int a, int b, int m, float t1) {
  BlockCandidate c{a, b, 0, 0, 0, 0, 0, false};
  double absSum = 0, pa = 0, pb = 0;
  for (int i = 0; i < m; ++i) {
    const Ipp32fc &u = x[wrap(a + i, n)];
    const Ipp32fc &v = x[wrap(b + i, n)];
    c.re += u.re * v.re + u.im * v.im;
    c.im += u.im * v.re - u.re * v.im;
    double qa = u.re * u.re + u.im * u.im, qb = v.re * v.re + v.im * v.im;
    absSum += std::sqrt(qa * qb);
    pa += qa;
    pb += qb;
  }
  c.coherence = absSum > 0 ? std::hypot(c.re, c.im) / absSum : 0;
  c.power = pa + pb;
  c.balanced = pa < t1 * pb && pb < t1 * pa;
  return c;
}

// Whether candidate c beats the best so far.  The other trip's replicas
// all carry the same power, and the coherent trip only adds power to the
// blocks it reaches; a trip wider than a block reaches two neighbouring
// blocks about equally, so such a pair passes as balanced.  t2 is the high
// power rejection threshold: a pair more than t2 above another is rejected
// (the lower one wins); within t2 the more coherent pair wins.  Preferring
// the higher power instead keeps the pair that straddles a wide coherent
// trip and rebuilds that trip as the other one.
bool betterBlock(const BlockCandidate &c, const BlockCandidate &best, float t2) {
  if (c.balanced != best.balanced) return c.balanced;
  if (best.power > t2 * c.power) return true;
  if (c.power > t2 * best.power) return false;
  return c.coherence > best.coherence;
}

} // namespace

float rphaseRandomCode(Ipp32fc *x, int n, int, const rphEnv *env, float *spectrum) {
  float power[DFT_MAX_POINTS];
  ippsPowerSpectr_32fc(x, power, n);
  if (env && env->lFast && !spectrum) {
    // The same start and marks as the steps below, the noise to float rounding.
    float n0 = 0;
    uint8_t marks[DFT_MAX_POINTS];
    int replaced = 0;
    if (estimateSpectrumNoiseMarksFast(power, n, &n0, marks, 1 | 2 | 4) > 0) {
      float d = std::sqrt(0.005f * n0);
      for (int k = 0; k < n; ++k)
        if (marks[k]) {
          x[k] = Ipp32fc{d, d};
          ++replaced;
        }
    }
    return static_cast<float>(replaced) / static_cast<float>(n);
  }
  specSortItem items[DFT_MAX_POINTS];
  sortSpectrumDb(items, power, n);
  float n0 = 0;
  int start = estimateSpectrumNoise(items, n, &n0);
  int replaced = 0;
  if (start > 0) {
    uint8_t marks[DFT_MAX_POINTS];
    markSignalBins(items, n, start, marks, 1 | 2 | 4);
    // Marked bins go 20 dB below the noise.
    float d = std::sqrt(0.005f * n0);
    for (int k = 0; k < n; ++k)
      if (marks[k]) {
        x[k] = Ipp32fc{d, d};
        ++replaced;
      }
  }
  if (spectrum) {
    // Sorted powers on odd positions, their expected noise order statistics
    // on even ones, centred for display.
    for (int i = 0; i < n; ++i) {
      int c = (n + n / 2 - i) % n;
      if (i & 1) spectrum[i] = std::pow(10.0f, items[c].fDb / 10.0f);
      else spectrum[i] = static_cast<float>((c == start ? 0.01 * n0 : n0) * -std::log((n - c - 0.5) / n));
    }
  }
  return static_cast<float>(replaced) / static_cast<float>(n);
}

float rphaseSystematicCode(Ipp32fc *x, int n, int direction, const rphEnv *env, float *spectrum) {
  int m = n / 8;
  if (m < 1 || !env->code) return 0;
  // 1. The best pair of blocks one or three replica spacings apart.
  BlockCandidate best{};
  bool have = false;
  for (int offset : {0, m / 2})
    for (int w : {1, 3})
      for (int j = 0; j < 8; ++j) {
        BlockCandidate c = correlateBlocks(x, n, offset + j * m, offset + (j + w) * m, m, env->fT1);
        c.w = w;
        if (!have || betterBlock(c, best, env->fT2)) best = c;
        have = true;
      }
  if (spectrum) {
    std::memset(spectrum, 0, sizeof(float) * static_cast<size_t>(n));
    for (int i = 0; i < m; ++i)
      for (int blk : {best.a, best.b}) {
        const Ipp32fc &v = x[wrap(blk + i, n)];
        spectrum[wrap(blk + i, n)] = v.re * v.re + v.im * v.im;
      }
  }
  // 2. The code step between the two blocks.  The coded trip in X carries
  // the conjugate of the burst phase steps whose DFT the code table was made
  // from, so the phase of sum X_a conj(X_b) reads as the table's step of
  // block b against block a.  This reading recovers the other trip; the
  // opposite sign picks the wrong entry and the rebuilt replicas no longer
  // line up (the systematic-code tests fail with it).
  double phi = std::atan2(best.im, best.re);
  int q = ((static_cast<int>(std::floor(4 * phi / M_PI)) + 8) % 8) * 2 + 1;
  const phaseCodeStep &table = env->code->step[best.w == 1 ? 0 : 1];
  int k = 8;
  for (int i = 0; i < 8; ++i)
    if (table.iCodes[i] == q) {
      k = i;
      break;
    }
  // 3. Rebuild the other blocks from the pair.  Entry k holds the code
  // step back from the first block's replica to the second's as seen by
  // this pass; replicas further on need the conjugates of the entries
  // beyond k, replicas before the first block the entries before it
  // (in the direction of the pass).
  int step = best.w * m;
  auto recode = [&](int from, int to, int f, bool conjugate) {
    float cr = table.fPhasors[wrap(f, 8)][0], ci = table.fPhasors[wrap(f, 8)][1];
    if (conjugate) ci = -ci;
    for (int i = 0; i < m; ++i) {
      const Ipp32fc v = x[wrap(from + i, n)];
      x[wrap(to + i, n)] = Ipp32fc{v.re * cr - v.im * ci, v.re * ci + v.im * cr};
    }
  };
  int cur = best.b, f = k + direction;
  for (int t = 0; t < 3; ++t, cur += step, f += direction) recode(cur, cur + step, f, true);
  cur = best.a;
  f = k - direction;
  for (int t = 0; t < 3; ++t, cur -= step, f -= direction) recode(cur, cur - step, f, false);
  return 0.75f;
}

void rphasePass(Ipp32fc *x, const Ipp32fc *steps, rphSlot *slot, bool conjugate, const rphEnv *env) {
  zel8DftWork *dft = env->dft;
  const int n = dft->nPoints;
  const int slotIndex = conjugate ? 0 : 1;
  const int keep = env->spectra[0] ? kKeep[std::clamp(env->iKeep, 0, 9)][conjugate ? 1 : 0] : 0;
  // Slot 1 under 0x30 and slot 0 under 0x70 keep into the second buffer.
  float *kept = nullptr;
  if (keep) kept = env->spectra[(env->iKeep == 3 && slotIndex == 1) || (env->iKeep == 7 && slotIndex == 0) ? 1 : 0];

  float power[DFT_MAX_POINTS];
  ippsPowerSpectr_32fc(x, power, n);
  if (keep == 1) std::memcpy(kept, power, sizeof(float) * static_cast<size_t>(n));
  float removed = clutterOf(power, env);
  if (keep == 3) std::memcpy(kept, power, sizeof(float) * static_cast<size_t>(n));
  sumsOf(&slot->A, power, removed, env);

  rphCodeFn code = env->lSystematic ? rphaseSystematicCode : rphaseRandomCode;
  slot->fCode = code(x, n, conjugate ? -1 : 1, env, keep == 2 ? kept : nullptr);
  if (keep == 4) ippsPowerSpectr_32fc(x, kept, n);

  ippsDFTInv_CToC_32fc(x, x, dft->pDftSpec, dft->pDftBuffer);
  Ipp32fc p[DFT_MAX_POINTS];
  if (conjugate) ippsConj_32fc(steps, p, n);
  else std::memcpy(p, steps, sizeof(Ipp32fc) * static_cast<size_t>(n));
  ippsMul_32fc_I(p, x, n);
  ippsDFTFwd_CToC_32fc(x, x, dft->pDftSpec, dft->pDftBuffer);
  ippsPowerSpectr_32fc(x, power, n);
  if (keep == 5) std::memcpy(kept, power, sizeof(float) * static_cast<size_t>(n));
  removed = clutterOf(power, env);
  if (keep == 6) std::memcpy(kept, power, sizeof(float) * static_cast<size_t>(n));
  sumsOf(&slot->B, power, removed, env);
}

void rphaseSpectra(rphSlot slots[2], const Ipp32fc *series, const Ipp32fc *steps, int, const rphEnv *env) {
  zel8DftWork *dft = env->dft;
  const int n = dft->nPoints;
  const float *w = dft->fWindow[std::clamp(env->iWindow, 0, DFT_NUM_WINDOWS - 1)];
  Ipp32fc x[DFT_MAX_POINTS] = {};
  // Slot 1: the first trip coherent as stored.
  for (int j = 0; j < n; ++j) x[j] = Ipp32fc{series[j].re * w[2 * j], series[j].im * w[2 * j + 1]};
  ippsDFTFwd_CToC_32fc(x, x, dft->pDftSpec, dft->pDftBuffer);
  rphasePass(x, steps, &slots[1], false, env);
  // Slot 0: the second trip coherent.
  ippsMul_32fc(series, steps, x, n);
  for (int j = 0; j < n; ++j) {
    x[j].re *= w[2 * j];
    x[j].im *= w[2 * j + 1];
  }
  ippsDFTFwd_CToC_32fc(x, x, dft->pDftSpec, dft->pDftBuffer);
  rphasePass(x, steps, &slots[0], true, env);
}

int rphaseTripDecision(rphSlot slots[2], int keep) {
  bool marked[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    int o = 1 - i;
    const rphSlot &s = slots[i];
    if (!(s.B.T > 0)) continue;   // nothing re-cohered: no evidence either way
    double a = (s.A.T / s.B.T - 2) * -0.2493765586 + 1;
    if (a < 0) {
      marked[o] = true;
    } else {
      a = std::min(a, 1.0);
      if (a * s.B.S * mag(slots[o].A, 1) > mag(s.B, 1) * slots[o].A.S) marked[i] = true;
    }
  }
  // A marked slot takes the other slot's sums as first computed.
  specSums other[2] = {slots[1].A, slots[0].A};
  for (int i = 0; i < 2; ++i)
    if (marked[i]) {
      slots[i].B = other[i];
      slots[i].fCode = 0;
    }
  return (keep == 3 && marked[0]) || (keep == 7 && marked[1]) ? 1 : 0;
}

void rphaseTripPowerTest(rphSlot slots[2], float csrRatio, float slope, float noise) {
  double d[2], P[2], Q[2];
  for (int j = 0; j < 2; ++j) {
    const specSums &b = slots[j].B;
    d[j] = std::max(static_cast<double>(b.T - b.S), 0.0);
    double m1 = mag(b, 1), m2 = mag(b, 2);
    P[j] = m1 > 0 && m2 > 0 ? m1 * std::cbrt(m1 / m2) : 0.0;
    Q[j] = P[j] + d[j];
  }
  double F = Q[0] + Q[1];
  bool fail[2];
  for (int j = 0; j < 2; ++j) {
    int o = 1 - j;
    fail[j] = csrRatio * Q[o] > Q[j] || (P[j] > 0 && F > 0 && P[j] < std::pow(F / P[j], slope) * noise) ||
              P[j] < slots[j].fCode * d[j];
  }
  for (int j = 0; j < 2; ++j)
    if (fail[j]) slots[j].B = specSums{};
}
