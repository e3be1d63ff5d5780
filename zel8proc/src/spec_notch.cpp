// Notch clutter filters of a Doppler power spectrum (index 0 = zero
// velocity, indices taken modulo N) and the dispatch on the filter type.
#include <algorithm>
#include <cmath>

#include "noise_levels.h"
#include "tal/polyfit.h"
#include "zel8proc/spectral.h"

void findNotchEdges(const float *spectrum, int n, int minHalf, int maxHalf, int *lo, int *hi) {
  // A notch never wraps onto itself: each half stays below N/2.
  int limit = std::max((n - 1) / 2, 1);
  minHalf = std::clamp(minHalf, 1, limit);
  maxHalf = std::clamp(maxHalf, minHalf, limit);
  int i = minHalf;
  while (i < maxHalf && spectrum[wrap(-i, n)] < spectrum[wrap(-(i - 1), n)]) ++i;
  int j = minHalf;
  while (j < maxHalf && spectrum[wrap(j, n)] < spectrum[wrap(j - 1, n)]) ++j;
  *lo = -i;
  *hi = j;
}

float fixedNotchFilter(float *spectrum, int n, int edgePoints, int lo, int hi) {
  int width = hi - lo;
  if (width <= 1) return 0;
  float a = spectrum[wrap(lo + 1, n)];
  for (int k = 0; k < edgePoints; ++k) a = std::min(a, spectrum[wrap(lo - k, n)]);
  float b = spectrum[wrap(hi - 1, n)];
  for (int k = 0; k < edgePoints; ++k) b = std::min(b, spectrum[wrap(hi + k, n)]);
  float slope = width > 2 ? (b - a) / static_cast<float>(width - 2) : 0.0f;
  double removed = 0;
  for (int i = 0; i <= width - 2; ++i) {
    float &x = spectrum[wrap(lo + 1 + i, n)];
    float line = a + slope * static_cast<float>(i);
    if (x > line) {
      removed += x - line;
      x = line;
    }
  }
  return static_cast<float>(removed);
}

float variableNotchFilter(float *spectrum, int n, int edgePoints, int lo, int hi, float floor) {
  if (hi - lo <= 1) return 0;
  poly_fit_sums fit;
  iPolyFitInit(&fit, 2);
  float floorDb = fPowerToDb(floor);
  int points = 0;
  // Edge bins in dB on both sides; a side ends after its first bin at the floor.
  for (int side = -1; side <= 1; side += 2) {
    for (int k = 0; k < edgePoints; ++k) {
      int x = side < 0 ? lo - k : hi + k;
      float v = spectrum[wrap(x, n)];
      bool atFloor = !(v > 1.5f * floor);
      PolyFitAdd(&fit, static_cast<float>(x), atFloor ? floorDb : fPowerToDb(v), 1.0f);
      ++points;
      if (atFloor) break;
    }
  }
  poly_coefs coefs{};
  int order = std::min(points - 1, 2);
  if (order < 0 || iPolyFitSolve(&fit, &coefs, nullptr, order) != TAL_SUCCESS) {
    // Without a fit the notch keeps the mean edge level (0 without edges).
    float mean = 0;
    if (PolyFitMeans(&fit, nullptr, &mean) == 0) mean = floorDb;
    coefs = poly_coefs{};
    coefs.order = 0;
    coefs.coef[0] = mean;
  }
  double before = 0, after = 0;
  for (int x = lo + 1; x < hi; ++x) {
    float &v = spectrum[wrap(x, n)];
    before += v;
    v = std::pow(10.0f, fPolyFitEval(&coefs, static_cast<float>(x)) / 10.0f);
    after += v;
  }
  return before > after ? static_cast<float>(before - after) : 0.0f;
}

namespace {
// Clutter width as a fraction of the spectrum; no wavelength or PRF gives
// the narrowest model rather than a division by zero.
float gaussWidth(const zel8SpecFilt *filter, const specFilterEnv *env) {
  double den = static_cast<double>(env->iWavelength) * env->fPrf * 2.5e-6;
  return den > 0 ? static_cast<float>(filter->fClutWidthMS / den) : 0.0f;
}
} // namespace

float clutterFilterSpectrum(float *spectrum, const zel8SpecFilt *filter, zel8DftWork *dft, const specFilterEnv *env,
                            int window, gaussClutterDesign *design) {
  int n = dft->nPoints;
  int lo = 0, hi = 0;
  switch (filter->iType) {
  case 1:
    findNotchEdges(spectrum, n, filter->iMinWidth, filter->iMinWidth + filter->iSlopePts, &lo, &hi);
    return fixedNotchFilter(spectrum, n, filter->iEdgePts, lo, hi);
  case 2:
    findNotchEdges(spectrum, n, filter->iMinWidth, filter->iMinWidth + filter->iSlopePts, &lo, &hi);
    return variableNotchFilter(spectrum, n, filter->iEdgePts, lo, hi, 1e-15f);
  case 3:
    return gaussianClutterFilterFast(spectrum, gaussWidth(filter, env), env->fNoise, window, dft, design);
  default:
    findNotchEdges(spectrum, n, filter->iMinWidth, filter->iMinWidth, &lo, &hi);
    return fixedNotchFilter(spectrum, n, filter->iEdgePts, lo, hi);
  }
}

void clutterFilterSpectra(float *const *spectra, int count, const zel8SpecFilt *filter, zel8DftWork *dft,
                          const specFilterEnv *env, int window, gaussClutterDesign *design, float *removed) {
  if (filter->iType == 3) {
    gaussianClutterFilterFast8(spectra, count, gaussWidth(filter, env), env->fNoise, window, dft, design, removed);
    return;
  }
  for (int i = 0; i < count; ++i) removed[i] = clutterFilterSpectrum(spectra[i], filter, dft, env, window, design);
}
