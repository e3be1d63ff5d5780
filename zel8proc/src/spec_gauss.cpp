// Gaussian model clutter filter: the clutter is the window's power response
// widened by a Gaussian of the clutter width; the bins where that model
// stands above the noise are refilled with a Gaussian weather signal fitted
// to the rest of the spectrum.  Also the order-statistics noise estimate and
// the signal marking that the random-phase mode shares.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "fast_math.h"
#include "noise_levels.h"
#include "tal/angle.h"
#include "zel8proc/spectral.h"

namespace {

// Items order by ascending dB, ties by bin (a total order, so every sort
// gives the same items).  The float's bits as a signed integer of the same
// order (-0 taken as +0).
inline int32_t dbKey(float db) {
  float v = db + 0.0f;
  int32_t b;
  std::memcpy(&b, &v, 4);
  return b ^ ((b >> 31) & 0x7FFFFFFF);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define GAUSS_HOT __attribute__((target_clones("avx2", "default")))
#else
#define GAUSS_HOT
#endif

// Rank of every item by counting (branch-free, for short spectra): item k
// goes to the number of items before it in the order.
GAUSS_HOT void rankItems(const int32_t *__restrict key, int n, int16_t *__restrict rank) {
  for (int k = 0; k < n; ++k) {
    const int32_t kk = key[k];
    int c = 0;
    for (int j = 0; j < n; ++j) c += (key[j] < kk) | ((key[j] == kk) & (j < k));
    rank[k] = static_cast<int16_t>(c);
  }
}

// Expected exponential order statistic of item i of n, in units of the mean,
// from a table made once per n (the same doubles as computing them each time).
struct OrderStats {
  int n = 0;
  double value[DFT_MAX_POINTS];   // -ln((n - i - 0.5) / n)
  double db[DFT_MAX_POINTS];      // 10 log10 of it
};
const OrderStats &orderStats(int n) {
  static thread_local OrderStats t;
  if (t.n != n) {
    for (int k = 0; k < n; ++k) {
      t.value[k] = -std::log((n - k - 0.5) / n);
      t.db[k] = 10.0 * std::log10(t.value[k]);
    }
    t.n = n;
  }
  return t;
}
double orderStat(int i, int n) {
  if (n < 1 || n > DFT_MAX_POINTS) return -std::log((n - i - 0.5) / n);
  return orderStats(n).value[i];
}
double orderStatDb(int i, int n) {
  if (n < 1 || n > DFT_MAX_POINTS) return 10.0 * std::log10(-std::log((n - i - 0.5) / n));
  return orderStats(n).db[i];
}

bool markedNear(const uint8_t *marks, int n, int bin, int reach) {
  for (int d = 1; d <= reach; ++d)
    if (marks[wrap(bin - d, n)] || marks[wrap(bin + d, n)]) return true;
  return false;
}

} // namespace

namespace {
// Items of the spectrum in order from their decibels.
void sortItemsByDb(specSortItem *items, const float *db, int n) {
  if (n <= 256) {
    int32_t key[256];
    int16_t rank[256];
    for (int k = 0; k < 256; ++k) key[k] = k < n ? dbKey(db[k]) : 0;
    rankItems(key, n, rank);
    for (int k = 0; k < n; ++k) items[rank[k]] = specSortItem{db[k], static_cast<uint16_t>(k), 0};
    return;
  }
  uint64_t keys[DFT_MAX_POINTS];
  for (int k = 0; k < n; ++k)
    keys[k] = (static_cast<uint64_t>(static_cast<uint32_t>(dbKey(db[k])) ^ 0x80000000u) << 16) |
              static_cast<uint16_t>(k);
  std::sort(keys, keys + n);
  for (int k = 0; k < n; ++k) {
    int bin = static_cast<int>(keys[k] & 0xFFFF);
    items[k] = specSortItem{db[bin], static_cast<uint16_t>(bin), 0};
  }
}
} // namespace

void sortSpectrumDb(specSortItem *items, const float *spectrum, int n) {
  if (n <= 0 || n > DFT_MAX_POINTS) return;
  float db[DFT_MAX_POINTS];
  for (int k = 0; k < n; ++k) db[k] = fPowerToDb(spectrum[k]);
  sortItemsByDb(items, db, n);
}

int estimateSpectrumNoise(const specSortItem *items, int n, float *noiseOut) {
  // Mean offset of the lower part of the sorted spectrum from the exponential
  // order statistics: the noise level in dB.
  int i0 = static_cast<int>(std::ceil(0.05 * n));
  int i1 = std::min(static_cast<int>(std::ceil(0.4 * n)), n - 1);
  double sum = 0;
  int count = 0;
  for (int i = i0; i <= i1; ++i, ++count) sum += items[i].fDb - orderStatDb(i, n);
  double g = count ? sum / count : (n ? items[n / 2].fDb : 0.0);
  // Signal start: where the upper part's power outgrows its expected share.
  int start = -1;
  double s = 0, e = 0;
  for (int i = static_cast<int>(std::floor(0.33 * n + 0.5)); i < n; ++i) {
    s += std::pow(10.0, (items[i].fDb - g) / 10.0);
    e += orderStat(i, n);
    if (s < 1.6 * e) start = -1;
    else if (start < 0) start = i;
  }
  double gn = start < 0 ? g : g - (1.0 - static_cast<double>(start) / n) * 5.0;
  *noiseOut = static_cast<float>(std::pow(10.0, gn / 10.0));
  return start;
}

void markSignalBins(const specSortItem *items, int n, int start, uint8_t *marks, int options) {
  std::memset(marks, 0, static_cast<size_t>(n));
  if (start < 0 || start >= n) return;
  for (int i = start; i < n; ++i) marks[items[i].iBin] = 1;
  if (options & 1) {
    int reach = std::max(n / 25, 2);
    int stop = static_cast<int>(std::floor(0.33 * n + 0.5));
    for (int i = start - 1; i >= stop; --i) {
      int bin = items[i].iBin;
      if (!markedNear(marks, n, bin, reach)) break;
      marks[bin] = 1;
    }
  }
  uint8_t before[DFT_MAX_POINTS];
  if (options & 2) {
    std::memcpy(before, marks, static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
      if (!before[k] && before[wrap(k - 1, n)] && before[wrap(k + 1, n)]) marks[k] = 1;
  }
  if (options & 4) {
    std::memcpy(before, marks, static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
      if (before[k] && !before[wrap(k - 1, n)] && !before[wrap(k + 1, n)]) marks[k] = 0;
  }
}

void designClutterModel(gaussClutterDesign *design, float width, int window, zel8DftWork *dft) {
  int n = dft->nPoints;
  if (design->fWidth == width && design->iWindow == window && design->nPoints == n && design->nModel > 0) return;
  window = std::clamp(window, 0, DFT_NUM_WINDOWS - 1);
  design->fWidth = width;
  design->iWindow = window;
  design->nPoints = n;
  std::fill(std::begin(design->m), std::end(design->m), 0.0f);
  design->m[0] = 1;
  design->nModel = 1;

  // The window's power response on a grid of half bins, DC moved to the
  // middle, summed in pairs: N values centred at N/2.
  Ipp32fc padded[2 * DFT_MAX_POINTS];
  float power[2 * DFT_MAX_POINTS];
  float resp[DFT_MAX_POINTS], gauss[DFT_MAX_POINTS], conv[2 * DFT_MAX_POINTS];
  std::memset(padded, 0, sizeof(padded));
  std::memcpy(padded, dft->fWindow[window], sizeof(Ipp32fc) * static_cast<size_t>(n));
  IppsDFTSpec_C_32fc *spec = nullptr;
  if (ippsDFTInitAlloc_C_32fc(&spec, 2 * n, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) != ippStsNoErr) return;
  ippsDFTFwd_CToC_32fc(padded, padded, spec, nullptr);
  ippsDFTFree_C_32fc(spec);
  ippsPowerSpectr_32fc(padded, power, 2 * n);
  for (int k = 0; k < n; ++k) resp[k] = power[(2 * k + n) % (2 * n)] + power[(2 * k + 1 + n) % (2 * n)];

  double a = std::max(static_cast<double>(width) * n, 0.0001);
  std::fill(gauss, gauss + n, 0.0f);
  for (int k = 0; k <= (n + 1) / 2; ++k) {
    float g = static_cast<float>(std::exp(-2.0 * k * k / (a * a)));
    if (n / 2 + k < n) gauss[n / 2 + k] = g;
    if (n / 2 - k >= 0) gauss[n / 2 - k] = g;
  }
  ippsConv_32f(gauss, n, resp, n, conv);
  int c = 2 * (n / 2);
  if (!(conv[c] > 0)) return;
  int used = std::min(n / 2, 30);
  for (int i = 0; i < used; ++i) design->m[i] = conv[c + i] / conv[c];
  std::sort(std::begin(design->m), std::end(design->m), [](float x, float y) { return x > y; });
  float level = std::pow(10.0f, (fWindowSidelobeDb(window) + 3.0f) / 10.0f);
  int k = 0;
  while (k < 30 && !(design->m[k] < level)) ++k;
  design->nModel = std::min(k + 1, 29);
}

float gaussianClutterFilter(float *x, float width, float noise, int window, zel8DftWork *dft,
                            gaussClutterDesign *design) {
  const int n = dft->nPoints;
  if (n < 3) return 0;
  const float *cosT = dft->fTone[0];
  const float *sinT = dft->fTone[1];   // cos(t + pi/2): the phase comes out negated
  const bool known = noise > 0;

  // 1. Noise per bin.
  specSortItem items[DFT_MAX_POINTS];
  float n0 = 0;
  int start = -1;
  if (known) {
    n0 = noise / static_cast<float>(n);
  } else {
    sortSpectrumDb(items, x, n);
    start = estimateSpectrumNoise(items, n, &n0);
  }
  // 2.-3. Model and clutter scale.
  designClutterModel(design, width, window, dft);
  const float *m = design->m;
  double r = (x[0] + x[1] + x[n - 1]) / (m[0] + 2.0 * m[1]);
  // 4. Level the clutter model must exceed.
  double g = n0;
  if (known) {
    // The second-smallest value (the smallest twice when it occurs twice),
    // in one pass.
    float lo1 = HUGE_VALF, lo2 = HUGE_VALF;
    for (int k = 0; k < n; ++k) {
      float v = x[k];
      if (v < lo1) {
        lo2 = lo1;
        lo1 = v;
      } else if (v < lo2) {
        lo2 = v;
      }
    }
    g = std::max<double>(n0, lo2);
  }
  // 5. Clutter half-width.
  int p = 0;
  int pmax = std::min(design->nModel, n / 5 + 1);
  while (p < pmax && r * m[p] >= g) ++p;
  if (p == 0) return 0;
  // 6. The region -(p-1)..p-1 starts at the noise level.
  const int span = 2 * p - 1;
  double fresh[DFT_MAX_POINTS];
  for (int j = 0; j < span; ++j) fresh[j] = n0;

  // 7. Weather outside the region.
  double P = 0, re = 0, im = 0, v = 0, regRe = 0, regIm = 0;
  if (known || start >= 0) {
    if (known) {
      for (int k = p; k <= n - p; ++k) {
        P += x[k];
        re += x[k] * cosT[k];
        im += x[k] * sinT[k];
      }
      double A = n < 51 ? (50.0 - n) / 50.0 : 0.0;
      for (int d = -(p - 1); d <= p - 1; ++d) {
        double model = n0;
        if (d == -(p - 1) || d == p - 1) {
          // Outermost bins follow their outside neighbour (both of them when p = 1).
          double adj = p == 1 ? 0.5 * (x[1] + x[n - 1]) : x[wrap(d < 0 ? -p : p, n)];
          model = A * adj + (1 - A) * n0;
        }
        int k = wrap(d, n);
        v += model;
        regRe += model * cosT[k];
        regIm += model * sinT[k];
      }
      P -= (1.0 - static_cast<double>(span) / n) * noise;
      v -= static_cast<double>(noise) * span / n;
    } else {
      uint8_t marks[DFT_MAX_POINTS];
      markSignalBins(items, n, start, marks, 1 | 2);
      int count = 0;
      for (int k = p; k <= n - p; ++k) {
        if (!marks[k]) continue;
        ++count;
        P += x[k];
        re += x[k] * cosT[k];
        im += x[k] * sinT[k];
      }
      if (count == 1) {
        int edges[2] = {wrap(-(p - 1), n), wrap(p - 1, n)};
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
      double prevPhi = 0, prevPt = 0;
      for (int it = 0; it < 12; ++it) {
        double Rre = re + regRe, Rim = im + regIm;
        double Pt = P + v;
        double mag = std::hypot(Rre, Rim);
        if (!(mag > 0) || !(Pt > 0)) break;
        double phi = std::atan2(Rim, Rre);
        double s2 = Pt > 12.18 * mag ? 5.0 : 2.0 * std::log(Pt / mag);
        s2 = std::clamp(s2, (M_PI / n) * (M_PI / n), 5.0);
        double amp = Pt * 2.506628274 / (std::sqrt(s2) * n);
        regRe = regIm = v = 0;
        for (int d = -(p - 1); d <= p - 1; ++d) {
          auto diff = static_cast<int16_t>(static_cast<uint16_t>(iRadToBin16(static_cast<float>(2 * M_PI * d / n)) -
                                                                 iRadToBin16(static_cast<float>(-phi))));
          double delta = fBin16ToRad(diff);
          double value = amp * std::exp(-delta * delta / (2 * s2));
          fresh[d + p - 1] = value + n0;
          double model = value + (known ? n0 : 0.0);
          int k = wrap(d, n);
          regRe += model * cosT[k];
          regIm += model * sinT[k];
          v += value;
        }
        if (it > 0 && std::fabs(phi - prevPhi) < 0.01570796326794895 && Pt < 1.04 * prevPt && prevPt < 1.04 * Pt)
          break;
        prevPhi = phi;
        prevPt = Pt;
      }
    }
  }
  // 9. Replace the region.
  double before = 0, after = 0;
  for (int d = -(p - 1); d <= p - 1; ++d) {
    float &b = x[wrap(d, n)];
    before += b;
    b = static_cast<float>(fresh[d + p - 1]);
    after += b;
  }
  return before > after ? static_cast<float>(before - after) : 0.0f;
}
