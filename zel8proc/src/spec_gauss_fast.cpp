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

// The second-smallest value of x (the smallest twice when it occurs twice):
// the two smallest of eight lanes, then of those sixteen, without branches.
float secondSmallest(const float *x, int n) {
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
void outsideSums(const float *x, const float *c, const float *s, int a, int b, float *P, float *re, float *im) {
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

} // namespace

float gaussianClutterFilterFast(float *x, float width, float noise, int window, zel8DftWork *dft,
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
    sortSpectrumDbFast(items, x, n);
    start = estimateSpectrumNoiseFast(items, n, &n0);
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
  float fresh[DFT_MAX_POINTS];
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
          float adj = p == 1 ? 0.5f * (x[1] + x[n - 1]) : x[wrap(d < 0 ? -p : p, n)];
          model = A * adj + (1 - A) * n0;
        }
        int k = wrap(d, n);
        v += model;
        regRe += model * cosT[k];
        regIm += model * sinT[k];
      }
      P -= (1.0f - static_cast<float>(span) / static_cast<float>(n)) * noise;
      v -= noise * static_cast<float>(span) / static_cast<float>(n);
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
      // Per region bin: its angle as a binary angle and its tones.
      uint16_t code[DFT_MAX_POINTS];
      float rc[DFT_MAX_POINTS], rs[DFT_MAX_POINTS];
      for (int d = -(p - 1); d <= p - 1; ++d) {
        const int q = d + p - 1, k = wrap(d, n);
        code[q] = bin16(static_cast<float>(2 * M_PI * d / n));
        rc[q] = cosT[k];
        rs[q] = sinT[k];
      }
      float prevPhi = 0, prevPt = 0;
      for (int it = 0; it < 12; ++it) {
        const float Rre = re + regRe, Rim = im + regIm;
        const float Pt = P + v;
        const float mag = std::sqrt(Rre * Rre + Rim * Rim);
        if (!(mag > 0) || !(Pt > 0)) break;
        const float phi = std::atan2(Rim, Rre);
        float s2 = Pt > 12.18f * mag ? 5.0f : 2.0f * std::log(Pt / mag);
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
    float &b = x[wrap(d, n)];
    before += b;
    b = fresh[d + p - 1];
    after += b;
  }
  return before > after ? before - after : 0.0f;
}
