// DFT work object with its six spectral windows and four reference tones,
// the windowed power spectrum with level matching, and the direct DFT.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "tal_dsp.h"

constexpr tal_status RT_SPECTRUM_LENGTH = 0x6F000B;   // series length vs N (length, N)
constexpr tal_status RT_DFT_COUNT = 0x6B0037;         // bad point count (text: function)
constexpr uint32_t DFT_WORK_TAG = 0xD93571AE;
constexpr int DFT_MAX_POINTS = 1024;
constexpr int DFT_NUM_WINDOWS = 6;

// One per process or thread.  Private record: the handles are pointers.
struct zel8DftWork {
  int32_t nPoints;
  float fLevelExponent;   // level match of windowed spectra, 0 = off
  IppsDFTSpec_C_32fc *pDftSpec;   // N points, forward scaled by 1/N
  uint8_t *pDftBuffer;
  // Window w, each sample twice (w0, w0, w1, w1, ...) to multiply I and Q directly.
  float fWindow[DFT_NUM_WINDOWS][2 * DFT_MAX_POINTS];
  // cos(2 pi n/N), cos(2 pi n/N + pi/2), cos(4 pi n/N), cos(4 pi n/N + pi/2).
  float fTone[4][DFT_MAX_POINTS];
  uint32_t iTag;
};

// Builds the object for N points (1..1024).  A bad N (RT_DFT_COUNT) or a
// failed DFT set-up is returned as a status and leaves the object invalid.
tal_status initDftWindows(zel8DftWork *work, int n);
void freeDftWindows(zel8DftWork *work);
tal_status checkDftWindows(zel8DftWork *work, int n);

// out: N powers |X_k|^2 of the windowed series (averaged over the first and
// the last N samples when length > N).  A length below N or above 1024 is
// reported with RT_SPECTRUM_LENGTH and nothing is computed.
void windowedPowerSpectrum(float *out, const Ipp32fc *series, int windowType, zel8DftWork *work, int length);
void spectrumLevelMatch(float *power, const Ipp32fc *series, const zel8DftWork *work);

// Window a0 + a1 cos 2 pi t + a2 cos 4 pi t: coefficients of a type for N
// points, returns 1 + (a1/a0)^2/2 + (a2/a0)^2/2.
float fWindowCoefs(int type, int n, float coefs[3]);
float fWindowValue(int i, int n, const float coefs[3]);
float fWindowSidelobeDb(int type);

// Direct DFT with strides: flags bit 0 gives the negative exponent, bit 1
// the 1/n scale.  Input and output may overlap.
tal_status dft_complex(const float *re, const float *im, int inStride, float *reOut, float *imOut, int outStride,
                       int n, int flags);
