// Gaussian model clutter filter in float: the same steps as
// gaussianClutterFilter (spec_gauss.cpp, the plain form), with float sums and
// exponentials, the binary angles of the fit computed inline, and the sums
// over the weather bins in float lanes.  Equal to the plain form to float
// rounding.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.h"
#include "noise_levels.h"
#include "zel8proc/spectral.h"

namespace {

constexpr double BIN16_PER_RAD = 10430.378350470464;   // 32768 / pi
constexpr float RAD_PER_BIN16 = static_cast<float>(1.0 / BIN16_PER_RAD);

// Radians as a 16-bit binary angle, rounded to nearest (as iRadToBin16).
inline uint16_t bin16(float radians) {
  double r = std::floor(static_cast<double>(radians) * BIN16_PER_RAD + 0.5);
  return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(r)));
}

// Index i of a circular spectrum of n bins, -n < i < n.
inline int circ(int i, int n) { return i < 0 ? i + n : i; }

// The binary angles of the region bins d = -28 .. 28 (2 pi d / n as a float,
// rounded to 16 bits as the plain fit does), made once per length.
struct RegionCodes {
  int n = 0;
  uint16_t code[57];
};
const uint16_t *regionCodes(int n) {
  static thread_local RegionCodes t;
  if (t.n != n) {
    for (int d = -28; d <= 28; ++d) t.code[d + 28] = bin16(static_cast<float>(2 * M_PI * d / n));
    t.n = n;
  }
  return t.code + 28;
}

// The second-smallest value of x (the smallest twice when it occurs twice):
// the two smallest of eight lanes, then of those sixteen, without branches.
__attribute__((always_inline)) inline float secondSmallest(const float *x, int n) {
  float a1[8], a2[8];
  for (int l = 0; l < 8; ++l) a1[l] = a2[l] = HUGE_VALF;
  int k = 0;
  for (; k + 8 <= n; k += 8)
    for (int l = 0; l < 8; ++l) {
      const float v = x[k + l];
      a2[l] = std::min(a2[l], std::max(a1[l], v));
      a1[l] = std::min(a1[l], v);
    }
  float lo1 = HUGE_VALF, lo2 = HUGE_VALF;
  auto take = [&](float v) {
    lo2 = std::min(lo2, std::max(lo1, v));
    lo1 = std::min(lo1, v);
  };
  for (; k < n; ++k) take(x[k]);
  for (int l = 0; l < 8; ++l) {
    take(a1[l]);
    take(a2[l]);
  }
  return lo2;
}

// Sums of x, x cos and x sin over bins a..b (inclusive) in eight float lanes.
__attribute__((always_inline)) inline void outsideSums(const float *x, const float *c, const float *s, int a, int b, float *P, float *re, float *im) {
  float lp[8] = {}, lr[8] = {}, li[8] = {};
  int k = a;
  for (; k + 8 <= b + 1; k += 8)
    for (int l = 0; l < 8; ++l) {
      lp[l] += x[k + l];
      lr[l] += x[k + l] * c[k + l];
      li[l] += x[k + l] * s[k + l];
    }
  float sp = 0, sr = 0, si = 0;
  for (int l = 0; l < 8; ++l) {
    sp += lp[l];
    sr += lr[l];
    si += li[l];
  }
  for (; k <= b; ++k) {
    sp += x[k];
    sr += x[k] * c[k];
    si += x[k] * s[k];
  }
  *P += sp;
  *re += sr;
  *im += si;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define GAUSS_FAST_HOT __attribute__((target_clones("avx2", "default")))
#else
#define GAUSS_FAST_HOT
#endif

// The float's bits as a signed integer of the same order (-0 taken as +0),
// as the plain sort orders decibels.
inline int32_t dbKey(float db) {
  float v = db + 0.0f;
  int32_t b;
  std::memcpy(&b, &v, 4);
  return b ^ ((b >> 31) & 0x7FFFFFFF);
}

typedef int32_t v8i __attribute__((vector_size(32)));

// For every k < m (m a multiple of 32, keys past n padded with INT32_MAX):
// the number of the first n keys below key[k].  Blocks of 32 counts stay in
// registers while every key is compared with them.
GAUSS_FAST_HOT void countBelow(const int32_t *key, int n, int m, int32_t *count) {
  for (int k0 = 0; k0 < m; k0 += 32) {
    v8i a[4], c[4];
    for (int q = 0; q < 4; ++q) {
      std::memcpy(&a[q], key + k0 + 8 * q, sizeof(v8i));
      c[q] = v8i{};
    }
    for (int j = 0; j < n; ++j) {
      const v8i b = v8i{} + key[j];
      for (int q = 0; q < 4; ++q) c[q] -= b < a[q];
    }
    for (int q = 0; q < 4; ++q) std::memcpy(count + k0 + 8 * q, &c[q], sizeof(v8i));
  }
}

// Per length n: the ranks of the noise estimate, the sum of the expected
// order statistics in dB over them, and the bound 1.6 x (running sum of the
// expected order statistics) of the signal search (the same doubles as the
// plain estimate sums them).
struct OrderTable {
  int n = 0;
  int i0 = 0, i1 = -1, from = 0;
  double dbSum = 0;
  double bound[DFT_MAX_POINTS];
};
const OrderTable &orderTable(int n) {
  static thread_local OrderTable t;
  if (t.n != n) {
    t.i0 = static_cast<int>(std::ceil(0.05 * n));
    t.i1 = std::min(static_cast<int>(std::ceil(0.4 * n)), n - 1);
    t.from = static_cast<int>(std::floor(0.33 * n + 0.5));
    t.dbSum = 0;
    for (int i = t.i0; i <= t.i1; ++i) t.dbSum += 10.0 * std::log10(-std::log((n - i - 0.5) / n));
    double e = 0;
    for (int i = t.from; i < n; ++i) {
      e += -std::log((n - i - 0.5) / n);
      t.bound[i] = 1.6 * e;
    }
    t.n = n;
  }
  return t;
}

// The spectrum in order of its decibels (ties by bin): decibels, powers and
// bins by rank.
struct SpectrumOrder {
  float db[DFT_MAX_POINTS];
  float power[DFT_MAX_POINTS];
  uint16_t bin[DFT_MAX_POINTS];
};

GAUSS_FAST_HOT void orderSpectrum(SpectrumOrder *o, const float *x, int n) {
  float db[DFT_MAX_POINTS];
  for (int k = 0; k < n; ++k) {
    const float v = x[k];
    db[k] = v < 1e-15f ? -150.0f : 10.0f * fastmath::log10f(v < 1e-15f ? 1.0f : v);
  }
  if (n > 256) {
    uint64_t keys[DFT_MAX_POINTS];
    for (int k = 0; k < n; ++k)
      keys[k] = (static_cast<uint64_t>(static_cast<uint32_t>(dbKey(db[k])) ^ 0x80000000u) << 16) |
                static_cast<uint16_t>(k);
    std::sort(keys, keys + n);
    for (int i = 0; i < n; ++i) {
      const int k = static_cast<int>(keys[i] & 0xFFFF);
      o->db[i] = db[k];
      o->power[i] = x[k];
      o->bin[i] = static_cast<uint16_t>(k);
    }
    return;
  }
  alignas(32) int32_t key[256], rank[256];
  const int m = (n + 31) & ~31;
  for (int k = 0; k < 256; ++k) key[k] = k < n ? dbKey(db[k]) : INT32_MAX;
  countBelow(key, n, m, rank);
  // Without ties the counts are a permutation of 0 .. n-1 and sum to
  // n (n - 1) / 2; a tie gives its items one count, so the sum falls short.
  int64_t total = 0;
  for (int k = 0; k < n; ++k) total += rank[k];
  if (total != static_cast<int64_t>(n) * (n - 1) / 2)
    for (int k = 1; k < n; ++k)
      for (int j = 0; j < k; ++j) rank[k] += key[j] == key[k];
  for (int k = 0; k < n; ++k) {
    const int i = rank[k];
    o->db[i] = db[k];
    o->power[i] = x[k];
    o->bin[i] = static_cast<uint16_t>(k);
  }
}

// The noise estimate of estimateSpectrumNoise on the ordered spectrum: the
// mean offset of the lower part from the order statistics, then the signal
// start.  The upper part's powers relative to the level are the spectrum's
// own powers over 10^(g/10) (what 10^((dB - g)/10) gives to float rounding;
// 1e-15 below the decibel floor).
int estimateNoiseOrdered(const SpectrumOrder *o, int n, float *noiseOut) {
  const OrderTable &t = orderTable(n);
  double g;
  if (t.i1 >= t.i0) {
    double sum = 0;
    for (int i = t.i0; i <= t.i1; ++i) sum += o->db[i];
    g = (sum - t.dbSum) / (t.i1 - t.i0 + 1);
  } else {
    g = o->db[n / 2];
  }
  const float scale = static_cast<float>(std::pow(10.0, -g / 10.0));
  int lastShort = t.from - 1;
  double s = 0;
  for (int i = t.from; i < n; ++i) {
    const float v = o->power[i];
    s += (v < 1e-15f ? 1e-15f : v) * scale;
    lastShort = s < t.bound[i] ? i : lastShort;
  }
  const int start = t.from >= n || lastShort == n - 1 ? -1 : lastShort + 1;
  const double gn = start < 0 ? g : g - (1.0 - static_cast<double>(start) / n) * 5.0;
  *noiseOut = static_cast<float>(std::pow(10.0, gn / 10.0));
  return start;
}

// markSignalBins on the ordered spectrum, the neighbours found without
// divisions.
void markOrdered(const SpectrumOrder *o, int n, int start, uint8_t *marks, int options) {
  std::memset(marks, 0, static_cast<size_t>(n));
  if (start < 0 || start >= n) return;
  for (int i = start; i < n; ++i) marks[o->bin[i]] = 1;
  if (options & 1) {
    const int reach = std::max(n / 25, 2);
    const int stop = static_cast<int>(std::floor(0.33 * n + 0.5));
    for (int i = start - 1; i >= stop; --i) {
      const int bin = o->bin[i];
      bool near = false;
      for (int d = 1; d <= reach && !near; ++d) {
        int lo = bin - d, hi = bin + d;
        if (n > 2 * reach) {
          lo += lo < 0 ? n : 0;
          hi -= hi >= n ? n : 0;
        } else {
          lo = wrap(lo, n);
          hi = wrap(hi, n);
        }
        near = marks[lo] || marks[hi];
      }
      if (!near) break;
      marks[bin] = 1;
    }
  }
  uint8_t before[DFT_MAX_POINTS + 2];
  if (options & 6) {
    // before[k + 1] is bin k, with the circular neighbours at both ends.
    std::memcpy(before + 1, marks, static_cast<size_t>(n));
    before[0] = marks[n - 1];
    before[n + 1] = marks[0];
    if (options & 2)
      for (int k = 0; k < n; ++k) marks[k] |= static_cast<uint8_t>(before[k] & before[k + 2]);
    if (options & 4) {
      std::memcpy(before + 1, marks, static_cast<size_t>(n));
      before[0] = marks[n - 1];
      before[n + 1] = marks[0];
      for (int k = 0; k < n; ++k) marks[k] &= static_cast<uint8_t>(before[k] | before[k + 2]);
    }
  }
}

// Sums of x, x cos and x sin over the marked bins among a..b (inclusive) in
// eight float lanes; the number of marked bins.
__attribute__((always_inline)) inline int markedSums(const float *x, const uint8_t *marks, const float *c, const float *s, int a, int b, float *P,
               float *re, float *im) {
  float lp[8] = {}, lr[8] = {}, li[8] = {};
  int count = 0;
  int k = a;
  for (; k + 8 <= b + 1; k += 8)
    for (int l = 0; l < 8; ++l) {
      const float v = marks[k + l] ? x[k + l] : 0.0f;
      count += marks[k + l];
      lp[l] += v;
      lr[l] += v * c[k + l];
      li[l] += v * s[k + l];
    }
  float sp = 0, sr = 0, si = 0;
  for (int l = 0; l < 8; ++l) {
    sp += lp[l];
    sr += lr[l];
    si += li[l];
  }
  for (; k <= b; ++k) {
    if (!marks[k]) continue;
    ++count;
    sp += x[k];
    sr += x[k] * c[k];
    si += x[k] * s[k];
  }
  *P += sp;
  *re += sr;
  *im += si;
  return count;
}

} // namespace

int estimateSpectrumNoiseMarksFast(const float *spectrum, int n, float *noiseOut, uint8_t *marks, int options) {
  if (n <= 0 || n > DFT_MAX_POINTS) {
    *noiseOut = 1.0f;
    return -1;
  }
  SpectrumOrder o;
  orderSpectrum(&o, spectrum, n);
  int start = estimateNoiseOrdered(&o, n, noiseOut);
  if (marks) markOrdered(&o, n, start, marks, options);
  return start;
}

GAUSS_FAST_HOT float gaussianClutterFilterFast(float *x, float width, float noise, int window, zel8DftWork *dft,
                                gaussClutterDesign *design) {
  const int n = dft->nPoints;
  if (n < 3) return 0;
  const float *cosT = dft->fTone[0];
  const float *sinT = dft->fTone[1];   // cos(t + pi/2): the phase comes out negated
  const bool known = noise > 0;

  // 1. Noise per bin.
  float n0 = 0;
  int start = -1;
  uint8_t marks[DFT_MAX_POINTS];
  if (known) {
    n0 = noise / static_cast<float>(n);
  } else {
    // The order, the noise and the signal bins (marked with their near
    // neighbours and single gaps filled), before the region changes.
    start = estimateSpectrumNoiseMarksFast(x, n, &n0, marks, 1 | 2);
  }
  // 2.-3. Model and clutter scale.
  designClutterModel(design, width, window, dft);
  const float *m = design->m;
  const float r = (x[0] + x[1] + x[n - 1]) / (m[0] + 2.0f * m[1]);
  // 4. Level the clutter model must exceed.
  float g = n0;
  if (known) {
    // The second-smallest value (the smallest twice when it occurs twice),
    // in one pass.
    g = std::max(n0, secondSmallest(x, n));
  }
  // 5. Clutter half-width.
  int p = 0;
  int pmax = std::min(design->nModel, n / 5 + 1);
  while (p < pmax && r * m[p] >= g) ++p;
  if (p == 0) return 0;
  // 6. The region -(p-1)..p-1 starts at the noise level.
  const int span = 2 * p - 1;
  float fresh[57];
  for (int j = 0; j < span; ++j) fresh[j] = n0;

  // 7. Weather outside the region.
  float P = 0, re = 0, im = 0, v = 0, regRe = 0, regIm = 0;
  if (known || start >= 0) {
    if (known) {
      outsideSums(x, cosT, sinT, p, n - p, &P, &re, &im);
      const float A = n < 51 ? (50.0f - static_cast<float>(n)) / 50.0f : 0.0f;
      for (int d = -(p - 1); d <= p - 1; ++d) {
        float model = n0;
        if (d == -(p - 1) || d == p - 1) {
          // Outermost bins follow their outside neighbour (both of them when p = 1).
          float adj = p == 1 ? 0.5f * (x[1] + x[n - 1]) : x[d < 0 ? n - p : p];
          model = A * adj + (1 - A) * n0;
        }
        int k = circ(d, n);
        v += model;
        regRe += model * cosT[k];
        regIm += model * sinT[k];
      }
      P -= (1.0f - static_cast<float>(span) / static_cast<float>(n)) * noise;
      v -= noise * static_cast<float>(span) / static_cast<float>(n);
    } else {
      const int count = markedSums(x, marks, cosT, sinT, p, n - p, &P, &re, &im);
      if (count == 1) {
        int edges[2] = {circ(-(p - 1), n), p - 1};
        for (int e = 0; e < (p > 1 ? 2 : 1); ++e) {
          int k = edges[e];
          if (!marks[k]) continue;
          P += x[k];
          re += x[k] * cosT[k];
          im += x[k] * sinT[k];
        }
      }
    }
    // 8. Fit a Gaussian of the same power and mean phase into the region.
    if (P > 0) {
      // Per region bin: its angle as a binary angle and its tones.
      // (p is at most 29, the longest model.)
      const uint16_t *codes = regionCodes(n);
      uint16_t code[57];
      float rc[57], rs[57];
      for (int d = -(p - 1); d <= p - 1; ++d) {
        const int q = d + p - 1, k = circ(d, n);
        code[q] = codes[d];
        rc[q] = cosT[k];
        rs[q] = sinT[k];
      }
      float prevPhi = 0, prevPt = 0;
      for (int it = 0; it < 12; ++it) {
        const float Rre = re + regRe, Rim = im + regIm;
        const float Pt = P + v;
        const float mag = std::sqrt(Rre * Rre + Rim * Rim);
        if (!(mag > 0) || !(Pt > 0)) break;
        const float phi = fastmath::atan2f(Rim, Rre);
        float s2 = Pt > 12.18f * mag ? 5.0f : 2.0f * fastmath::logf(Pt / mag);
        const float lo = static_cast<float>(M_PI) / static_cast<float>(n);
        s2 = std::clamp(s2, lo * lo, 5.0f);
        const float amp = Pt * 2.506628274f / (std::sqrt(s2) * static_cast<float>(n));
        const float inv2s2 = -1.0f / (2.0f * s2);
        const uint16_t negPhi = bin16(-phi);
        regRe = regIm = v = 0;
        const float base = known ? n0 : 0.0f;
        for (int q = 0; q < span; ++q) {
          const auto diff = static_cast<int16_t>(static_cast<uint16_t>(code[q] - negPhi));
          const float delta = static_cast<float>(diff) * RAD_PER_BIN16;
          const float value = amp * fastmath::expf(delta * delta * inv2s2);
          fresh[q] = value + n0;
          const float model = value + base;
          regRe += model * rc[q];
          regIm += model * rs[q];
          v += value;
        }
        if (it > 0 && std::fabs(phi - prevPhi) < 0.01570796326794895f && Pt < 1.04f * prevPt && prevPt < 1.04f * Pt)
          break;
        prevPhi = phi;
        prevPt = Pt;
      }
    }
  }
  // 9. Replace the region.
  float before = 0, after = 0;
  for (int d = -(p - 1); d <= p - 1; ++d) {
    float &b = x[circ(d, n)];
    before += b;
    b = fresh[d + p - 1];
    after += b;
  }
  return before > after ? before - after : 0.0f;
}
