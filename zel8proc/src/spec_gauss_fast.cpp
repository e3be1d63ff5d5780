// Gaussian model clutter filter in float: the same steps as
// gaussianClutterFilter (spec_gauss.cpp, the plain form), with float sums and
// exponentials, the binary angles of the fit computed inline, and the sums
// over the weather bins in float lanes.  Many spectra at once: the noise
// steps of eight spectra in vector lanes (ordered by a sorting network) and
// the fits in eight lanes fed from a queue.  Equal to the plain form to float
// rounding (the order, the signal start and marks exactly).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.h"
#include "noise_levels.h"
#include "zel8proc/spectral.h"

// The eight-lane helpers below are inline within this file only.
#pragma GCC diagnostic ignored "-Wpsabi"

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

typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4l __attribute__((vector_size(32)));

inline v8f load8(const float *p) {
  v8f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline v8f vmin(v8f a, v8f b) { return a < b ? a : b; }
inline v8f vmax(v8f a, v8f b) { return a > b ? a : b; }
inline float hsum(v8f v) {
  float s = 0;
  for (int l = 0; l < 8; ++l) s += v[l];
  return s;
}

// fastmath::expf on eight lanes.
inline v8f expf8(v8f x) {
  x = vmin(vmax(x, v8f{} - 87.0f), v8f{} + 88.0f);
  const v8f t = x * 1.44269504088896341f + 0.5f;
  const v8f tf = __builtin_convertvector(__builtin_convertvector(t, v8i), v8f);
  const v8f k = tf + __builtin_convertvector(tf > t, v8f);   // floor: one less where truncation went up
  v8f r = x - k * 0.693359375f;
  r = r - k * -2.12194440e-4f;
  const v8f z = r * r;
  v8f y = v8f{} + 1.9875691500e-4f;
  y = y * r + 1.3981999507e-3f;
  y = y * r + 8.3334519073e-3f;
  y = y * r + 4.1665795894e-2f;
  y = y * r + 1.6666665459e-1f;
  y = y * r + 5.0000001201e-1f;
  y = y * z + r + 1.0f;
  const v8i e = (__builtin_convertvector(k, v8i) + 127) << 23;
  v8f scale;
  std::memcpy(&scale, &e, sizeof scale);
  return y * scale;
}

// The second-smallest value of x (the smallest twice when it occurs twice):
// the two smallest of eight lanes, then of those sixteen, without branches.
__attribute__((always_inline)) inline float secondSmallest(const float *x, int n) {
  v8f a1 = v8f{} + HUGE_VALF, a2 = a1;
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const v8f v = load8(x + k);
    a2 = vmin(a2, vmax(a1, v));
    a1 = vmin(a1, v);
  }
  // The two smallest of the lanes' pairs, halving the lanes: the two
  // smallest of {a1 <= a2, b1 <= b2} are min(a1, b1) and
  // min(max(a1, b1), min(a2, b2)).
  auto merge = [&](v8i mask) {
    const v8f b1 = __builtin_shuffle(a1, mask), b2 = __builtin_shuffle(a2, mask);
    a2 = vmin(vmax(a1, b1), vmin(a2, b2));
    a1 = vmin(a1, b1);
  };
  merge(v8i{4, 5, 6, 7, 0, 1, 2, 3});
  merge(v8i{2, 3, 0, 1, 6, 7, 4, 5});
  merge(v8i{1, 0, 3, 2, 5, 4, 7, 6});
  float lo1 = a1[0], lo2 = a2[0];
  for (; k < n; ++k) {
    lo2 = std::min(lo2, std::max(lo1, x[k]));
    lo1 = std::min(lo1, x[k]);
  }
  return lo2;
}

// Sums of x, x cos and x sin over bins a..b (inclusive) in eight float lanes.
__attribute__((always_inline)) inline void outsideSums(const float *x, const float *c, const float *s, int a, int b,
                                                       float *P, float *re, float *im) {
  v8f lp{}, lr{}, li{};
  int k = a;
  for (; k + 8 <= b + 1; k += 8) {
    const v8f v = load8(x + k);
    lp += v;
    lr += v * load8(c + k);
    li += v * load8(s + k);
  }
  float sp = hsum(lp), sr = hsum(lr), si = hsum(li);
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
#define GAUSS_FAST_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define GAUSS_FAST_HOT
#endif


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

// The spectrum in order of its decibels (ties by bin): power and bin by
// rank; the sum of the decibels of the ranks the noise estimate averages,
// and the middle item's decibels.
struct SpectrumOrder {
  struct Item {
    float power;
    uint32_t bin;
  } item[DFT_MAX_POINTS];
  double dbSum;
  float dbMiddle;
};

// The order key of a power: its bits (an integer of the same order), 0 for
// powers below the decibel floor (-150 dB: all equal).  The order of the
// keys is the order of the decibels except where two powers round to the
// same decibels (then the bin decides).
inline int32_t powerKey(float v) {
  int32_t f;
  std::memcpy(&f, &v, 4);
  return v < 1e-15f ? 0 : f;
}

// Items in (power key, bin) order, get(r) the bin of rank r, to (decibels,
// bin) order, decibels as fPowerToDb gives them (10 log10 in float): runs
// of neighbours whose keys' upper bits (the key >> 8) differ by at most one
// are sorted by (decibels, bin).  Two powers of equal decibels lie within
// about 150 roundings of each other at the largest powers a float holds
// (fewer below), so within one such run; between runs the keys' order is
// the decibels' order.
template <class Get, class Set> void orderNearTies(const float *x, int n, Get get, Set set) {
  auto upper = [x](int bin) { return powerKey(x[bin]) >> 8; };
  int a = 0;
  int32_t up = n > 0 ? upper(get(0)) : 0;
  while (a < n) {
    int b = a;
    for (; b + 1 < n; ++b) {
      const int32_t next = upper(get(b + 1));
      const bool near = next - up <= 1;
      up = next;
      if (!near) break;
    }
    if (b > a) {
      float db[DFT_MAX_POINTS];
      int32_t bin[DFT_MAX_POINTS];
      for (int r = a; r <= b; ++r) {
        bin[r - a] = get(r);
        db[r - a] = fPowerToDb(x[bin[r - a]]);
      }
      for (int r = 1; r <= b - a; ++r) {
        const float d = db[r];
        const int32_t k = bin[r];
        int q = r;
        for (; q > 0 && (db[q - 1] > d || (db[q - 1] == d && bin[q - 1] > k)); --q) {
          db[q] = db[q - 1];
          bin[q] = bin[q - 1];
        }
        db[q] = d;
        bin[q] = k;
      }
      for (int r = a; r <= b; ++r) set(r, bin[r - a]);
    }
    a = b + 1;
  }
}

GAUSS_FAST_HOT void orderSpectrum(SpectrumOrder *o, const float *x, int n, int i0, int i1) {
  alignas(32) float db[DFT_MAX_POINTS];
  const int m = n > 256 ? n : (n + 31) & ~31;
  for (int k = 0; k < m; ++k) {
    const float v = k < n ? x[k] : 1.0f;
    db[k] = v < 1e-15f ? -150.0f : 10.0f * fastmath::log10f(v < 1e-15f ? 1.0f : v);
  }
  o->dbMiddle = 0;
  bool near = true;   // neighbours of the order within 512 roundings may exist
  if (n > 256) {
    uint64_t keys[DFT_MAX_POINTS];
    for (int k = 0; k < n; ++k)
      keys[k] = (static_cast<uint64_t>(static_cast<uint32_t>(powerKey(x[k]))) << 16) | static_cast<uint16_t>(k);
    std::sort(keys, keys + n);
    for (int i = 0; i < n; ++i) {
      const int k = static_cast<int>(keys[i] & 0xFFFF);
      o->item[i] = SpectrumOrder::Item{x[k], static_cast<uint32_t>(k)};
    }
  } else {
    alignas(32) int32_t key[256], rank[256];
    for (int k = 0; k < m; ++k) key[k] = k < n ? powerKey(x[k]) : INT32_MAX;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"   // key is set up to m, all that is read
    countBelow(key, n, m, rank);
#pragma GCC diagnostic pop
    // Without ties the counts are a permutation of 0 .. n-1 and sum to
    // n (n - 1) / 2; a tie gives its items one count, so the sum falls short.
    int total = 0;
    for (int k = 0; k < n; ++k) total += rank[k];
    if (total != n * (n - 1) / 2)
      for (int k = 1; k < n; ++k)
        for (int j = 0; j < k; ++j) rank[k] += key[j] == key[k];
    // The keys' upper bits by rank: neighbours within 512 roundings
    // (orderNearTies' runs) are rare, so look for them first in one pass.
    alignas(32) int32_t upper[256];
    for (int k = 0; k < n; ++k) {
      o->item[rank[k]] = SpectrumOrder::Item{x[k], static_cast<uint32_t>(k)};
      upper[rank[k]] = key[k] >> 8;
    }
    int any = 0;
    for (int r = 1; r < n; ++r) any |= upper[r] - upper[r - 1] <= 1;
    near = any != 0;
  }
  if (near)
    orderNearTies(
        x, n, [o](int r) { return static_cast<int32_t>(o->item[r].bin); },
        [o, x](int r, int32_t bin) { o->item[r] = SpectrumOrder::Item{x[bin], static_cast<uint32_t>(bin)}; });
  // The decibels of ranks i0 .. i1 summed in order (as the lanes sum them).
  double sum = 0;
  for (int i = i0; i <= i1; ++i) sum += db[o->item[i].bin];
  o->dbSum = sum;
  if (i1 < i0 || n > 256) o->dbMiddle = db[o->item[n / 2].bin];
}

// The noise estimate of estimateSpectrumNoise on the ordered spectrum: the
// mean offset of the lower part from the order statistics, then the signal
// start.  The upper part's powers relative to the level are the spectrum's
// own powers over 10^(g/10) (what 10^((dB - g)/10) gives to float rounding;
// 1e-15 below the decibel floor).
int estimateNoiseOrdered(const SpectrumOrder *o, int n, float *noiseOut) {
  const OrderTable &t = orderTable(n);
  double g;
  if (t.i1 >= t.i0)
    g = (o->dbSum - t.dbSum) / (t.i1 - t.i0 + 1);
  else
    g = o->dbMiddle;
  constexpr double LN10_10 = 0.23025850929940457;   // ln(10) / 10: 10^(x/10) = e^(x LN10_10)
  const float scale = static_cast<float>(std::exp(-g * LN10_10));
  auto power = [&](int i) {
    const float v = o->item[i].power;
    return static_cast<double>((v < 1e-15f ? 1e-15f : v) * scale);
  };
  // The running sum in two chains (items at even and odd steps from the
  // first), so that each addition waits for one of every two before it.
  int lastShort = t.from - 1;
  double even = 0, odd = 0;
  int i = t.from;
  for (; i + 1 < n; i += 2) {
    even += power(i);
    const double s0 = even + odd;
    odd += power(i + 1);
    const double s1 = even + odd;
    lastShort = s0 < t.bound[i] ? i : lastShort;
    lastShort = s1 < t.bound[i + 1] ? i + 1 : lastShort;
  }
  if (i < n) {
    even += power(i);
    lastShort = even + odd < t.bound[i] ? i : lastShort;
  }
  const int start = t.from >= n || lastShort == n - 1 ? -1 : lastShort + 1;
  const double gn = start < 0 ? g : g - (1.0 - static_cast<double>(start) / n) * 5.0;
  *noiseOut = static_cast<float>(std::exp(gn * LN10_10));
  return start;
}

// markSignalBins on the ordered spectrum, the neighbours found without
// divisions.
// binAt(i): the bin of rank i.
template <class BinAt> void markRanked(BinAt binAt, int n, int start, uint8_t *marks, int options) {
  std::memset(marks, 0, static_cast<size_t>(n));
  if (start < 0 || start >= n) return;
  for (int i = start; i < n; ++i) marks[binAt(i)] = 1;
  if (options & 1) {
    const int reach = std::max(n / 25, 2);
    const int stop = static_cast<int>(std::floor(0.33 * n + 0.5));
    for (int i = start - 1; i >= stop; --i) {
      const int bin = static_cast<int>(binAt(i));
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

void markOrdered(const SpectrumOrder *o, int n, int start, uint8_t *marks, int options) {
  markRanked([o](int i) { return o->item[i].bin; }, n, start, marks, options);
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
  const OrderTable &t = orderTable(n);
  orderSpectrum(&o, spectrum, n, t.i0, t.i1);
  int start = estimateNoiseOrdered(&o, n, noiseOut);
  if (marks) markOrdered(&o, n, start, marks, options);
  return start;
}


namespace {

// One spectrum's filter up to the fit: the region's half-width p (0: no
// clutter), the noise per bin, the sums outside the region and of the
// region's starting model, and the region's values at the noise level.
struct FitState {
  int p = 0;
  bool fit = false;   // the fit runs (weather outside the region has power)
  float n0 = 0, base = 0;
  float P = 0, re = 0, im = 0, v = 0, regRe = 0, regIm = 0;
  alignas(32) float fresh[64];
};

// The noise step's results of one spectrum when they were found beforehand
// (several spectra at once).
struct NoiseFound {
  float n0;
  int start;
  const uint8_t *marks;   // marked with options 1 | 2
};

__attribute__((always_inline)) inline void prepareFit(FitState *st, const float *x, float width, float noise,
                                                      int window, zel8DftWork *dft, gaussClutterDesign *design,
                                                      const NoiseFound *found) {
  const int n = dft->nPoints;
  const float *cosT = dft->fTone[0];
  const float *sinT = dft->fTone[1];   // cos(t + pi/2): the phase comes out negated
  const bool known = noise > 0;
  st->p = 0;
  st->fit = false;

  // 1. Noise per bin.
  float n0 = 0;
  int start = -1;
  uint8_t own[DFT_MAX_POINTS];
  const uint8_t *marks = own;
  if (known) {
    n0 = noise / static_cast<float>(n);
  } else if (found) {
    n0 = found->n0;
    start = found->start;
    marks = found->marks;
  } else {
    // The order, the noise and the signal bins (marked with their near
    // neighbours and single gaps filled), before the region changes.
    start = estimateSpectrumNoiseMarksFast(x, n, &n0, own, 1 | 2);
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
  st->p = p;
  if (p == 0) return;
  // 6. The region -(p-1)..p-1 starts at the noise level.
  const int span = 2 * p - 1;
  for (int j = 0; j < span; ++j) st->fresh[j] = n0;
  st->n0 = n0;
  st->base = known ? n0 : 0.0f;

  // 7. Weather outside the region.
  float P = 0, re = 0, im = 0, v = 0, regRe = 0, regIm = 0;
  if (!known && start < 0) return;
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
  st->P = P;
  st->re = re;
  st->im = im;
  st->v = v;
  st->regRe = regRe;
  st->regIm = regIm;
  st->fit = P > 0;
}

// 8. Fit a Gaussian of the same power and mean phase into the region: one
// spectrum, the region's bins in lanes.
__attribute__((always_inline)) inline void fitOne(FitState *st, int n, const float *cosT, const float *sinT) {
  const int p = st->p, span = 2 * p - 1;
  const float n0 = st->n0, base = st->base, P = st->P, re = st->re, im = st->im;
  float v = st->v, regRe = st->regRe, regIm = st->regIm;
  float *fresh = st->fresh;
  // Per region bin: its angle as a binary angle and its tones, in lanes
  // of eight (p is at most 29, the longest model); the lanes past the
  // region have no tones and no weight.
  const uint16_t *codes = regionCodes(n);
  alignas(32) int32_t code[64];
  alignas(32) float rc[64], rs[64], inside[64];
  const int lanes = (span + 7) & ~7;
  for (int q = 0; q < lanes; ++q) {
    const int d = q - (p - 1), k = circ(d, n);
    const bool in = q < span;
    code[q] = in ? codes[d] : 0;
    rc[q] = in ? cosT[k] : 0.0f;
    rs[q] = in ? sinT[k] : 0.0f;
    inside[q] = in ? 1.0f : 0.0f;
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
    const int32_t negPhi = bin16(-phi);
    v8f lr{}, li{}, lv{};
    for (int q = 0; q < lanes; q += 8) {
      v8i c;
      std::memcpy(&c, code + q, sizeof c);
      const v8i diff = ((c - negPhi) << 16) >> 16;   // the 16-bit difference, signed
      const v8f delta = __builtin_convertvector(diff, v8f) * RAD_PER_BIN16;
      const v8f value = amp * expf8(delta * delta * inv2s2) * load8(inside + q);
      const v8f f = value + n0;
      std::memcpy(fresh + q, &f, sizeof f);
      const v8f model = value + base;
      lr += model * load8(rc + q);
      li += model * load8(rs + q);
      lv += value;
    }
    regRe = hsum(lr);
    regIm = hsum(li);
    v = hsum(lv);
    if (it > 0 && std::fabs(phi - prevPhi) < 0.01570796326794895f && Pt < 1.04f * prevPt && prevPt < 1.04f * Pt)
      break;
    prevPhi = phi;
    prevPt = Pt;
  }
}

// 9. Replace the region; the power removed.
inline float replaceRegion(const FitState *st, float *x, int n) {
  const int p = st->p;
  float before = 0, after = 0;
  for (int d = -(p - 1); d <= p - 1; ++d) {
    float &b = x[circ(d, n)];
    before += b;
    b = st->fresh[d + p - 1];
    after += b;
  }
  return before > after ? before - after : 0.0f;
}

// ---- Eight spectra at once: lane l is spectrum l. ----

inline v8f bitsToFloat(v8i b) {
  v8f f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
inline v8i floatToBits(v8f f) {
  v8i b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
inline v8f vabs(v8f x) { return bitsToFloat(floatToBits(x) & 0x7FFFFFFF); }
inline v8f vsqrt(v8f x) {
  for (int l = 0; l < 8; ++l) x[l] = std::sqrt(x[l]);
  return x;
}

// bin16 on eight lanes (the same double operations).
inline v8i bin16x8(v8f radians) {
  typedef int32_t v4i __attribute__((vector_size(16)));
  auto half = [](v4d r) {
    r = r * BIN16_PER_RAD + 0.5;
    const v4i t = __builtin_convertvector(r, v4i);   // toward zero
    return t + __builtin_convertvector(__builtin_convertvector(t, v4d) > r, v4i);   // floor: -1 where above
  };
  const v4i lo = half(__builtin_convertvector(__builtin_shufflevector(radians, radians, 0, 1, 2, 3), v4d));
  const v4i hi = half(__builtin_convertvector(__builtin_shufflevector(radians, radians, 4, 5, 6, 7), v4d));
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7) & 0xFFFF;
}

// fastmath::logf on eight lanes (the same operations).
inline v8f logf8(v8f x) {
  v8i b = floatToBits(x);
  v8i e = ((b >> 23) & 0xFF) - 126;
  const v8f m = bitsToFloat((b & static_cast<int32_t>(0x807FFFFFu)) | 0x3F000000);
  const v8i small = m < 0.707106781186547524f;
  e += small;   // -1 where small
  const v8f t = small ? m + m - 1.0f : m - 1.0f;
  const v8f z = t * t;
  v8f y = v8f{} + 7.0376836292e-2f;
  y = y * t - 1.1514610310e-1f;
  y = y * t + 1.1676998740e-1f;
  y = y * t - 1.2420140846e-1f;
  y = y * t + 1.4249322787e-1f;
  y = y * t - 1.6668057665e-1f;
  y = y * t + 2.0000714765e-1f;
  y = y * t - 2.4999993993e-1f;
  y = y * t + 3.3333331174e-1f;
  y = y * t * z;
  const v8f fe = __builtin_convertvector(e, v8f);
  y += -2.12194440e-4f * fe;
  y += -0.5f * z;
  return t + y + 0.693359375f * fe;
}

// fastmath::atan2f on eight lanes (the same operations).
inline v8f atan2f8(v8f y, v8f x) {
  const v8f ax = vabs(x), ay = vabs(y);
  const v8i swap = ay > ax;
  const v8f num = swap ? ax : ay, den = swap ? ay : ax;
  const v8f r = num / (den > 0 ? den : v8f{} + 1.0f);
  const v8i big = r > 0.4142135623730950f;
  const v8f tb = (r - 1.0f) / (r + 1.0f);
  const v8f t = big ? tb : r;
  const v8f z = t * t;
  const v8f p = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
  v8f a = big ? 0.785398163397448310f + p : p;
  a = swap ? 1.57079632679489662f - a : a;
  a = floatToBits(x) < 0 ? 3.14159265358979324f - a : a;
  return floatToBits(y) < 0 ? -a : a;
}

// The fit of fitOne for count spectra (widest regions first), eight lanes
// at a time, each lane with its own region, sums and iteration count: a
// lane stops where fitOne stops, hands its region back and takes the next
// spectrum.  Rows of a lane past its region have no angle, tones or weight.
GAUSS_FAST_HOT void fitLanes(FitState *const *st, int count, int n, const float *cosT, const float *sinT) {
  alignas(32) int32_t code[64][8];
  alignas(32) float rc[64][8], rs[64][8], inside[64][8], fresh[64][8];
  const uint16_t *codes = regionCodes(n);
  v8f P{}, re{}, im{}, v{}, regRe{}, regIm{}, n0{}, base{}, prevPhi{}, prevPt{};
  v8i act{}, it{};
  int who[8], span[8] = {};
  const int widest = count > 0 ? 2 * st[0]->p - 1 : 0;
  std::memset(code, 0, sizeof code[0] * static_cast<size_t>(widest));
  std::memset(rc, 0, sizeof rc[0] * static_cast<size_t>(widest));
  std::memset(rs, 0, sizeof rs[0] * static_cast<size_t>(widest));
  std::memset(inside, 0, sizeof inside[0] * static_cast<size_t>(widest));
  std::memset(fresh, 0, sizeof fresh[0] * static_cast<size_t>(widest));
  int next = 0;
  // Lane l takes spectrum next (or none when all are taken).
  auto take = [&](int l) {
    const int old = span[l];
    if (next >= count) {
      who[l] = -1;
      act[l] = 0;
      return;
    }
    const FitState *s = st[next];
    who[l] = next++;
    P[l] = s->P;
    re[l] = s->re;
    im[l] = s->im;
    v[l] = s->v;
    regRe[l] = s->regRe;
    regIm[l] = s->regIm;
    n0[l] = s->n0;
    base[l] = s->base;
    act[l] = -1;
    it[l] = 0;
    const int p = s->p;
    span[l] = 2 * p - 1;
    for (int q = 0; q < span[l]; ++q) {
      const int d = q - (p - 1), k = circ(d, n);
      code[q][l] = codes[d];
      rc[q][l] = cosT[k];
      rs[q][l] = sinT[k];
      inside[q][l] = 1.0f;
      fresh[q][l] = s->fresh[q];
    }
    for (int q = span[l]; q < old; ++q) {
      code[q][l] = 0;
      rc[q][l] = rs[q][l] = inside[q][l] = 0.0f;
    }
  };
  for (int l = 0; l < 8; ++l) take(l);
  const float lo = static_cast<float>(M_PI) / static_cast<float>(n);
  for (;;) {
    int spanMax = 0;
    for (int l = 0; l < 8; ++l) spanMax = who[l] >= 0 && span[l] > spanMax ? span[l] : spanMax;
    const v8f Rre = re + regRe, Rim = im + regIm;
    const v8f Pt = P + v;
    const v8f mag = vsqrt(Rre * Rre + Rim * Rim);
    const v8i was = act;
    act &= (mag > 0) & (Pt > 0);
    bool any = false;
    for (int l = 0; l < 8; ++l) any = any || act[l];
    if (any) {
      const v8f phi = atan2f8(Rim, Rre);
      const v8f safeMag = act ? mag : v8f{} + 1.0f;
      v8f s2 = Pt > 12.18f * mag ? v8f{} + 5.0f : 2.0f * logf8(act ? Pt / safeMag : v8f{} + 1.0f);
      s2 = vmin(vmax(s2, v8f{} + lo * lo), v8f{} + 5.0f);
      const v8f amp = Pt * 2.506628274f / (vsqrt(s2) * static_cast<float>(n));
      const v8f inv2s2 = -1.0f / (2.0f * s2);
      const v8i negPhi = bin16x8(v8f{} - phi);
      v8f lr{}, li{}, lv{};
      for (int q = 0; q < spanMax; ++q) {
        v8i c;
        std::memcpy(&c, code[q], sizeof c);
        const v8i diff = ((c - negPhi) << 16) >> 16;   // the 16-bit difference, signed
        const v8f delta = __builtin_convertvector(diff, v8f) * RAD_PER_BIN16;
        const v8f value = amp * expf8(delta * delta * inv2s2) * load8(inside[q]);
        const v8f f = act ? value + n0 : load8(fresh[q]);
        std::memcpy(fresh[q], &f, sizeof f);
        const v8f model = value + base;
        lr += model * load8(rc[q]);
        li += model * load8(rs[q]);
        lv += value;
      }
      regRe = act ? lr : regRe;
      regIm = act ? li : regIm;
      v = act ? lv : v;
      const v8i settled = (it > 0) & (vabs(phi - prevPhi) < 0.01570796326794895f) & (Pt < 1.04f * prevPt) &
                          (prevPt < 1.04f * Pt);
      it -= act;   // + 1 where active
      act &= ~settled & (it < 12);
      prevPhi = phi;
      prevPt = Pt;
    }
    // Lanes that stopped hand their regions back and take the next spectra.
    bool running = false;
    for (int l = 0; l < 8; ++l) {
      if (was[l] && !act[l]) {
        FitState *s = st[who[l]];
        for (int q = 0; q < span[l]; ++q) s->fresh[q] = fresh[q][l];
        take(l);
      }
      running = running || act[l];
    }
    if (!running) break;
  }
}

// ---- The noise step of eight spectra at once: lane l is spectrum l. ----

// Longest spectrum the lanes take (its bins fit the sort keys' low byte).
constexpr int NOISE_LANES_MAX = 256;

// Batcher's odd-even merge sort of m = 2^t items as a list of
// compare-exchanges (the smaller to a), made once per m.
struct SortNetwork {
  int m = 0, count = 0;
  int first = 0;   // the compare-exchanges that sort each group of eight come first
  uint8_t a[4096], b[4096];
};
const SortNetwork &sortNetwork(int m) {
  static thread_local SortNetwork t;
  if (t.m != m) {
    t.count = 0;
    t.first = 0;
    for (int p = 1; p < m; p <<= 1)
      for (int k = p; k >= 1; k >>= 1)
        for (int j = k % p; j + k < m; j += 2 * k)
          for (int i = 0; i < std::min(k, m - j - k); ++i)
            if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
              t.a[t.count] = static_cast<uint8_t>(i + j);
              t.b[t.count] = static_cast<uint8_t>(i + j + k);
              ++t.count;
              t.first += p < 8;
            }
    t.m = m;
  }
  return t;
}

// The network's compare-exchanges within each group of eight rows (m >= 8):
// the eight rows in registers.
constexpr uint8_t SORT8_A[19] = {0, 2, 4, 6, 0, 1, 4, 5, 1, 5, 0, 1, 2, 3, 2, 3, 1, 3, 5};
constexpr uint8_t SORT8_B[19] = {1, 3, 5, 7, 2, 3, 6, 7, 2, 6, 4, 5, 6, 7, 4, 5, 2, 4, 6};

GAUSS_FAST_HOT void sortLanes(v8i *key, const SortNetwork &net) {
  for (int r0 = 0; r0 < net.m; r0 += 8) {
    v8i r[8];
    for (int q = 0; q < 8; ++q) r[q] = key[r0 + q];
#pragma GCC unroll 19
    for (int c = 0; c < 19; ++c) {
      const v8i a = r[SORT8_A[c]], b = r[SORT8_B[c]];
      const v8i less = a < b;
      r[SORT8_A[c]] = less ? a : b;
      r[SORT8_B[c]] = less ? b : a;
    }
    for (int q = 0; q < 8; ++q) key[r0 + q] = r[q];
  }
  for (int c = net.first; c < net.count; ++c) {
    v8i &x = key[net.a[c]], &y = key[net.b[c]];
    const v8i a = x, b = y;
    const v8i less = a < b;
    x = less ? a : b;
    y = less ? b : a;
  }
}

// Rows r[l] (eight values of lane l) to columns: r[k] then holds value k of
// every lane.
__attribute__((always_inline)) inline void transpose8(v8i *r) {
  const v8i t0 = __builtin_shuffle(r[0], r[1], v8i{0, 8, 1, 9, 4, 12, 5, 13});
  const v8i t1 = __builtin_shuffle(r[0], r[1], v8i{2, 10, 3, 11, 6, 14, 7, 15});
  const v8i t2 = __builtin_shuffle(r[2], r[3], v8i{0, 8, 1, 9, 4, 12, 5, 13});
  const v8i t3 = __builtin_shuffle(r[2], r[3], v8i{2, 10, 3, 11, 6, 14, 7, 15});
  const v8i t4 = __builtin_shuffle(r[4], r[5], v8i{0, 8, 1, 9, 4, 12, 5, 13});
  const v8i t5 = __builtin_shuffle(r[4], r[5], v8i{2, 10, 3, 11, 6, 14, 7, 15});
  const v8i t6 = __builtin_shuffle(r[6], r[7], v8i{0, 8, 1, 9, 4, 12, 5, 13});
  const v8i t7 = __builtin_shuffle(r[6], r[7], v8i{2, 10, 3, 11, 6, 14, 7, 15});
  const v8i lo{0, 1, 8, 9, 4, 5, 12, 13}, hi{2, 3, 10, 11, 6, 7, 14, 15};
  const v8i u0 = __builtin_shuffle(t0, t2, lo), u1 = __builtin_shuffle(t0, t2, hi);
  const v8i u2 = __builtin_shuffle(t1, t3, lo), u3 = __builtin_shuffle(t1, t3, hi);
  const v8i u4 = __builtin_shuffle(t4, t6, lo), u5 = __builtin_shuffle(t4, t6, hi);
  const v8i u6 = __builtin_shuffle(t5, t7, lo), u7 = __builtin_shuffle(t5, t7, hi);
  const v8i first{0, 1, 2, 3, 8, 9, 10, 11}, second{4, 5, 6, 7, 12, 13, 14, 15};
  r[0] = __builtin_shuffle(u0, u4, first);
  r[4] = __builtin_shuffle(u0, u4, second);
  r[1] = __builtin_shuffle(u1, u5, first);
  r[5] = __builtin_shuffle(u1, u5, second);
  r[2] = __builtin_shuffle(u2, u6, first);
  r[6] = __builtin_shuffle(u2, u6, second);
  r[3] = __builtin_shuffle(u3, u7, first);
  r[7] = __builtin_shuffle(u3, u7, second);
}

// The bins of spectra src[l] (l < 8, n <= NOISE_LANES_MAX points) in
// (decibels, bin) order: key[r][l] the bin of rank r of spectrum l.  A key
// per bin holds the power's order key with its low byte replaced by the
// bin, a sorting network orders the keys of the eight spectra in lanes, and
// a lane where two neighbours of the order lie within a few hundred
// roundings (decibels equal or nearly so) is put in (decibels, bin) order
// afterwards.
GAUSS_FAST_HOT void orderLanes(const float *const *src, int count, int n, v8i *key) {
  int m = 8;
  while (m < n) m <<= 1;
  // The low byte of a key holds the bin.
  constexpr int bits = 8;
  constexpr int32_t low = (1 << bits) - 1;
  // Keys per spectrum: the power's bits (powers below the decibel floor as
  // 0), the same order as the decibels except where two powers round to the
  // same decibels.
  for (int l = 0; l < 8; ++l) {
    for (int k0 = 0; k0 < m; k0 += 8) {
      v8f v;
      if (k0 + 8 <= n)
        v = load8(src[l] + k0);
      else
        for (int q = 0; q < 8; ++q) v[q] = k0 + q < n ? src[l][k0 + q] : 1.0f;
      const v8i f = v < 1e-15f ? v8i{} : floatToBits(v);
      const v8i bin = v8i{0, 1, 2, 3, 4, 5, 6, 7} + k0;
      const v8i k = bin < n ? (f & ~low) | bin : v8i{} + INT32_MAX;
      std::memcpy(&key[k0 + l], &k, sizeof k);   // rows of eight, transposed below
    }
  }
  for (int k0 = 0; k0 < m; k0 += 8) transpose8(key + k0);
  sortLanes(key, sortNetwork(m));
  // Lanes with neighbours of the order whose upper bits differ by at most
  // one (powers within 512 roundings, whose decibels may be equal) are put
  // in (decibels, bin) order by orderNearTies.
  v8i near{};
  for (int r = 0; r + 1 < n; ++r) {
    const v8i d = (key[r + 1] >> bits) - (key[r] >> bits);
    near |= d <= 1;
  }
  for (int r = 0; r < m; ++r) key[r] &= low;   // the bins by rank
  for (int l = 0; l < count; ++l)
    if (near[l])
      orderNearTies(
          src[l], n, [key, l](int r) { return key[r][l]; }, [key, l](int r, int32_t bin) { key[r][l] = bin; });
}

// estimateSpectrumNoiseMarksFast on count (1..8) spectra of n points
// (n <= NOISE_LANES_MAX): the noise per bin, the start and (marks[l] not
// null) the marks of spectrum l, the spectra in lanes.
GAUSS_FAST_HOT void noiseMarksLanes(const float *const *spectra, int count, int n, float *n0Out, int *startOut,
                                    uint8_t *const *marks, int options) {
  alignas(32) v8i key[NOISE_LANES_MAX];
  const float *src[8];
  for (int l = 0; l < 8; ++l) src[l] = spectra[l < count ? l : 0];
  orderLanes(src, count, n, key);
  // The noise estimate and the signal start (estimateNoiseOrdered in lanes).
  const OrderTable &t = orderTable(n);
  double g[8];
  float scale[8];
  constexpr double LN10_10 = 0.23025850929940457;   // ln(10) / 10: 10^(x/10) = e^(x LN10_10)
  // The decibels (the float logarithm) of ranks i0 .. i1 summed in order.
  auto decibels = [](v8f v) {
    const v8i tiny = v < 1e-15f;
    return tiny ? v8f{} - 150.0f : 10.0f * (logf8(tiny ? v8f{} + 1.0f : v) * 0.434294481903251828f);
  };
  v4d sumLo{}, sumHi{};
  for (int r = t.i0; r <= t.i1; ++r) {
    v8f v;
    for (int l = 0; l < 8; ++l) v[l] = src[l][key[r][l]];
    const v8f d = decibels(v);
    sumLo += __builtin_convertvector(__builtin_shufflevector(d, d, 0, 1, 2, 3), v4d);
    sumHi += __builtin_convertvector(__builtin_shufflevector(d, d, 4, 5, 6, 7), v4d);
  }
  v8f middle{};
  if (t.i1 < t.i0) {
    for (int l = 0; l < 8; ++l) middle[l] = src[l][key[n / 2][l]];
    middle = decibels(middle);
  }
  for (int l = 0; l < count; ++l) {
    if (t.i1 >= t.i0)
      g[l] = ((l < 4 ? sumLo[l] : sumHi[l - 4]) - t.dbSum) / (t.i1 - t.i0 + 1);
    else
      g[l] = middle[l];
    scale[l] = static_cast<float>(std::exp(-g[l] * LN10_10));
  }
  // The running sums in double lanes, four spectra to a register.
  v4d runLo{}, runHi{};
  v4l lastLo = v4l{} + (t.from - 1), lastHi = lastLo;
  v8f scales;
  for (int l = 0; l < 8; ++l) scales[l] = l < count ? scale[l] : 0.0f;
  for (int r = t.from; r < n; ++r) {
    v8f v;
    for (int l = 0; l < 8; ++l) v[l] = src[l][key[r][l]];
    const v8f p = vmax(v, v8f{} + 1e-15f) * scales;
    runLo += __builtin_convertvector(__builtin_shufflevector(p, p, 0, 1, 2, 3), v4d);
    runHi += __builtin_convertvector(__builtin_shufflevector(p, p, 4, 5, 6, 7), v4d);
    const double b = t.bound[r];
    lastLo = runLo < b ? v4l{} + r : lastLo;
    lastHi = runHi < b ? v4l{} + r : lastHi;
  }
  int lastShort[8];
  for (int l = 0; l < 4; ++l) {
    lastShort[l] = static_cast<int>(lastLo[l]);
    lastShort[l + 4] = static_cast<int>(lastHi[l]);
  }
  for (int l = 0; l < count; ++l) {
    const int start = t.from >= n || lastShort[l] == n - 1 ? -1 : lastShort[l] + 1;
    const double gn = start < 0 ? g[l] : g[l] - (1.0 - static_cast<double>(start) / n) * 5.0;
    n0Out[l] = static_cast<float>(std::exp(gn * LN10_10));
    startOut[l] = start;
    if (marks && marks[l]) markRanked([&key, l](int i) { return key[i][l]; }, n, start, marks[l], options);
  }
}

} // namespace

void orderSpectraFast(const float *const *spectra, int count, int n, uint16_t *const *bins, bool lanes) {
  if (n <= 0 || n > DFT_MAX_POINTS) return;
  for (int i0 = 0; i0 < count; i0 += 8) {
    const int k = std::min(count - i0, 8);
    if (lanes && n <= NOISE_LANES_MAX) {
      alignas(32) v8i key[NOISE_LANES_MAX];
      const float *src[8];
      for (int l = 0; l < 8; ++l) src[l] = spectra[i0 + (l < k ? l : 0)];
      orderLanes(src, k, n, key);
      for (int l = 0; l < k; ++l)
        for (int r = 0; r < n; ++r) bins[i0 + l][r] = static_cast<uint16_t>(key[r][l]);
      continue;
    }
    for (int i = i0; i < i0 + k; ++i) {
      SpectrumOrder o;
      const OrderTable &t = orderTable(n);
      orderSpectrum(&o, spectra[i], n, t.i0, t.i1);
      for (int r = 0; r < n; ++r) bins[i][r] = static_cast<uint16_t>(o.item[r].bin);
    }
  }
}

void estimateSpectrumNoiseMarksFast8(const float *const *spectra, int count, int n, float *noise, int *start,
                                     uint8_t *const *marks, int options) {
  for (int i0 = 0; i0 < count; i0 += 8) {
    const int k = std::min(count - i0, 8);
    if (n >= 1 && n <= NOISE_LANES_MAX) {
      noiseMarksLanes(spectra + i0, k, n, noise + i0, start + i0, marks ? marks + i0 : nullptr, options);
      continue;
    }
    for (int i = i0; i < i0 + k; ++i)
      start[i] = estimateSpectrumNoiseMarksFast(spectra[i], n, &noise[i], marks ? marks[i] : nullptr, options);
  }
}

GAUSS_FAST_HOT float gaussianClutterFilterFast(float *x, float width, float noise, int window, zel8DftWork *dft,
                                               gaussClutterDesign *design) {
  const int n = dft->nPoints;
  if (n < 3) return 0;
  FitState st;
  prepareFit(&st, x, width, noise, window, dft, design, nullptr);
  if (st.p == 0) return 0;
  if (st.fit) fitOne(&st, n, dft->fTone[0], dft->fTone[1]);
  return replaceRegion(&st, x, n);
}

GAUSS_FAST_HOT void gaussianClutterFilterFast8(float *const *spectra, int count, float width, float noise, int window,
                                               zel8DftWork *dft, gaussClutterDesign *design, float *removed) {
  const int n = dft->nPoints;
  for (int i = 0; i < count; ++i) removed[i] = 0;
  if (n < 3) return;
  const bool known = noise > 0;
  const bool lanes = !known && n <= NOISE_LANES_MAX;
  // Up to BATCH spectra: the noise steps eight at a time, then the fits in
  // eight lanes, widest regions first (the lanes walk their widest region).
  constexpr int BATCH = 64;
  FitState st[BATCH];
  for (int b0 = 0; b0 < count; b0 += BATCH) {
    const int m = std::min(count - b0, BATCH);
    float *const *x = spectra + b0;
    for (int g0 = 0; g0 < m; g0 += 8) {
      const int k = std::min(m - g0, 8);
      if (lanes) {
        alignas(32) uint8_t marks[8][NOISE_LANES_MAX];
        uint8_t *mp[8];
        float n0[8];
        int start[8];
        for (int i = 0; i < 8; ++i) mp[i] = marks[i];
        noiseMarksLanes(x + g0, k, n, n0, start, mp, 1 | 2);
        for (int i = 0; i < k; ++i) {
          const NoiseFound found{n0[i], start[i], marks[i]};
          prepareFit(&st[g0 + i], x[g0 + i], width, noise, window, dft, design, &found);
        }
      } else {
        for (int i = 0; i < k; ++i) prepareFit(&st[g0 + i], x[g0 + i], width, noise, window, dft, design, nullptr);
      }
    }
    // The spectra that fit, widest regions first.
    FitState *fits[BATCH];
    int nFit = 0;
    int perWidth[32] = {};
    for (int i = 0; i < m; ++i)
      if (st[i].fit) ++perWidth[st[i].p];
    int at[32], sum = 0;
    for (int p = 31; p >= 0; --p) {
      at[p] = sum;
      sum += perWidth[p];
    }
    for (int i = 0; i < m; ++i)
      if (st[i].fit) fits[at[st[i].p]++] = &st[i];
    nFit = sum;
    if (nFit == 1)
      fitOne(fits[0], n, dft->fTone[0], dft->fTone[1]);
    else if (nFit > 1)
      fitLanes(fits, nFit, n, dft->fTone[0], dft->fTone[1]);
    for (int i = 0; i < m; ++i)
      if (st[i].p > 0) removed[b0 + i] = replaceRegion(&st[i], x[i], n);
  }
}
