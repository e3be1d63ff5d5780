// DFT work object: windows, tones, windowed power spectra and level matching.
#include "dft_work.h"

#include <cmath>
#include <cstring>

namespace {

// The window of a type as it multiplies complex samples: scaled to power N.
void build_window(float *dst, int type, int n) {
  // The type number from initDftWindows is the window index, so fWindow[w] holds the window of
  // type w.
  float coefs[3];
  fWindowCoefs(type, n, coefs);
  double w[DFT_MAX_POINTS];
  double s = 0;
  for (int i = 0; i < n; ++i) {
    w[i] = fWindowValue(i, n, coefs);
    s += w[i] * w[i];
  }
  // Makes the squares of the weights sum to n. With the forward DFT divided by N, the bins of
  // white noise then add up to its mean power whatever the window. An all-zero window keeps factor
  // 1 instead of dividing by zero.
  double g = s > 0 ? std::sqrt(n / s) : 1.0;
  // Each weight is stored twice, for the real and the imaginary part, so spectrum_of can multiply
  // 2n plain floats in one loop.
  for (int i = 0; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = static_cast<float>(w[i] * g);
}

// One windowed spectrum of N samples.
void spectrum_of(float *out, const Ipp32fc *x, const float *window, zel8DftWork *work) {
  int n = work->nPoints;
  // Aligned and out of place: the DFT takes its fastest plan.
  alignas(64) Ipp32fc buf[DFT_MAX_POINTS];
  alignas(64) Ipp32fc spec[DFT_MAX_POINTS];
  const float *src = &x[0].re;
  float *dst = &buf[0].re;
  for (int i = 0; i < 2 * n; ++i) dst[i] = src[i] * window[i];
  ippsDFTFwd_CToC_32fc(buf, spec, work->pDftSpec, work->pDftBuffer);
  ippsPowerSpectr_32fc(spec, out, n);
  // Matches against x, the samples before windowing, not against buf.
  spectrumLevelMatch(out, x, work);
}

} // namespace

// Returns the mean square of the window over its squared mean: type 4 gives 1 + 1/2 = 1.5,
// rectangular gives 1. coefs may be null when only this ratio is wanted.
float fWindowCoefs(int type, int n, float coefs[3]) {
  double a0 = 1, a1 = 0, a2 = 0;
  switch (type) {
  case 1: a0 = 0.54; a1 = -0.46; break;
  case 2: a0 = 0.42; a1 = -0.5; a2 = 0.08; break;
  case 3:
    // At n = 3 the cosine below is -1 and the denominator vanishes, so shorter lengths stay
    // rectangular.
    if (n >= 4) {
      double e = -0.5 / (std::cos(2 * M_PI / (n - 1)) + 1);
      a0 = (e + 1) / 2;
      a1 = -0.5;
      a2 = -e / 2;
    }
    break;
  case 4: a0 = 0.5; a1 = -0.5; break;
  default: break;   // 0, 5 and anything else: rectangular
  }
  if (coefs) {
    coefs[0] = static_cast<float>(a0);
    coefs[1] = static_cast<float>(a1);
    coefs[2] = static_cast<float>(a2);
  }
  return static_cast<float>(1 + (a1 / a0) * (a1 / a0) / 2 + (a2 / a0) * (a2 / a0) / 2);
}

float fWindowValue(int i, int n, const float coefs[3]) {
  // Samples sit at the middle of their cells, which keeps the window symmetric: n = 4 gives t =
  // 0.125, 0.375, 0.625 and 0.875.
  double t = (i + 0.5) / n;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return static_cast<float>(coefs[0] + coefs[1] * std::cos(2 * M_PI * t) + coefs[2] * std::cos(4 * M_PI * t));
}

float fWindowSidelobeDb(int type) {
  switch (type) {
  case 1: return -42.0f;
  case 2: case 3: case 4: return -57.0f;
  default: return -13.0f;
  }
}

// Overwrites the plan pointer without freeing it, so a work in use must go through freeDftWindows
// first, as checkDftWindows does.
tal_status initDftWindows(zel8DftWork *work, int n) {
  work->iTag = 0;
  work->nPoints = 0;
  work->pDftSpec = nullptr;
  work->pDftBuffer = nullptr;
  if (n < 1 || n > DFT_MAX_POINTS) return tal_status_args(RT_DFT_COUNT, 1, "initDftWindows()");
  IppStatus st = ippsDFTInitAlloc_C_32fc(&work->pDftSpec, n, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate);
  if (st != ippStsNoErr) return tal_status_args(0x700001, 1, ippGetStatusString(st));
  work->nPoints = n;
  work->fLevelExponent = 0;
  for (int w = 0; w < DFT_NUM_WINDOWS; ++w) build_window(work->fWindow[w], w, n);
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    work->fTone[0][i] = static_cast<float>(std::cos(a));
    // A quarter turn ahead of the tone before it, thus -sin(a); for n = 4 the pair runs 1, 0, -1,
    // 0 and 0, -1, 0, 1.
    work->fTone[1][i] = static_cast<float>(std::cos(a + M_PI / 2));
    work->fTone[2][i] = static_cast<float>(std::cos(2 * a));
    work->fTone[3][i] = static_cast<float>(std::cos(2 * a + M_PI / 2));
  }
  // Set last, so a work whose set-up failed is never taken as ready.
  work->iTag = DFT_WORK_TAG;
  return TAL_SUCCESS;
}

void freeDftWindows(zel8DftWork *work) {
  // Without the tag the pointer may be leftover memory, so it is not freed.
  if (work->iTag == DFT_WORK_TAG && work->pDftSpec) ippsDFTFree_C_32fc(work->pDftSpec);
  work->pDftSpec = nullptr;
  work->pDftBuffer = nullptr;
  work->nPoints = 0;
  work->iTag = 0;
}

// A rebuild for another length also resets fLevelExponent to 0, so set the exponent after this
// call.
tal_status checkDftWindows(zel8DftWork *work, int n) {
  if (work->iTag == DFT_WORK_TAG && work->nPoints == n) return TAL_SUCCESS;
  freeDftWindows(work);
  return initDftWindows(work, n);
}

void spectrumLevelMatch(float *p, const Ipp32fc *x, const zel8DftWork *work) {
  // Zero, negative and not-a-number exponents leave the spectrum as it is.
  if (!(work->fLevelExponent > 0)) return;
  int n = work->nPoints;
  double r = 0, s = 0;
  for (int i = 0; i < n; ++i) r += static_cast<double>(x[i].re) * x[i].re + static_cast<double>(x[i].im) * x[i].im;
  for (int i = 0; i < n; ++i) s += p[i];
  if (!(s > 0)) return;
  double e = work->fLevelExponent < 1 ? work->fLevelExponent : 1.0;
  // r / n is the mean sample power and s the spectrum's total. Exponent 1 makes them equal,
  // smaller ones go part of the way: a ratio of 4 with exponent 0.5 gives factor 2.
  float g = static_cast<float>(std::pow(r / s / n, e));
  for (int i = 0; i < n; ++i) p[i] *= g;
}

void windowedPowerSpectrum(float *out, const Ipp32fc *series, int w, zel8DftWork *work, int length) {
  int n = work->iTag == DFT_WORK_TAG ? work->nPoints : 0;
  // On a bad length or an unprepared work, out is left untouched and only the report tells.
  if (n < 1 || length < n || length > DFT_MAX_POINTS) {
    tal_report_status(RT_SPECTRUM_LENGTH, 2, length, n);
    return;
  }
  if (w < 0) w = 0;
  if (w >= DFT_NUM_WINDOWS) w = DFT_NUM_WINDOWS - 1;
  spectrum_of(out, series, work->fWindow[w], work);
  // The second spectrum takes the last n samples: with n = 64 and length = 100 it starts at sample
  // 36 and shares 28 with the first. Each is level matched to its own samples before averaging.
  if (length > n) {
    float second[DFT_MAX_POINTS];
    spectrum_of(second, series + (length - n), work->fWindow[w], work);
    for (int k = 0; k < n; ++k) out[k] = 0.5f * (out[k] + second[k]);
  }
}
