// Signal-processing primitives of the processor, under the names by which
// the processor code calls them: single-precision real and interleaved
// complex vectors, DFTs, correlations, power spectra and polar conversion.
#pragma once

#include <cstdint>

using Ipp32f = float;
using Ipp64f = double;
struct Ipp32fc {
  float re;
  float im;
};
static_assert(sizeof(Ipp32fc) == 8);

// Status of a call: 0 success, negative an error.
using IppStatus = int;
enum : IppStatus {
  ippStsNoErr = 0,
  ippStsBadArgErr = -5,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsMemAllocErr = -9,
  ippStsFftFlagErr = -12,
  ippStsFftOrderErr = -15,
  ippStsSampleFactorErr = -29,
  ippStsSamplePhaseErr = -28,
};

// Algorithm hint: accepted everywhere, the results are always the accurate ones.
enum IppHintAlgorithm { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };

// Scaling flags of a DFT set-up (exactly one).
enum : int {
  IPP_FFT_DIV_FWD_BY_N = 1,   // forward scaled by 1/N, inverse unscaled
  IPP_FFT_DIV_INV_BY_N = 2,   // inverse scaled by 1/N, forward unscaled
  IPP_FFT_DIV_BY_SQRTN = 4,   // both scaled by 1/sqrt(N)
  IPP_FFT_NODIV_BY_ANY = 8,   // neither scaled
};

// Longest DFT a set-up can be made for.
constexpr int TAL_DSP_MAX_DFT = 16384;

// ---- DFTs: X_k = sum_j x_j exp(-2 pi i jk/N) forward, exp(+...) inverse ----
struct IppsDFTSpec_C_32fc;
struct IppsDFTSpec_R_32f;

IppStatus ippsDFTInitAlloc_C_32fc(IppsDFTSpec_C_32fc **spec, int length, int flag,
                                  IppHintAlgorithm hint);
IppStatus ippsDFTFree_C_32fc(IppsDFTSpec_C_32fc *spec);
// The transforms need no work buffer: the size is 0 and a null buffer is fine.
IppStatus ippsDFTGetBufSize_C_32fc(const IppsDFTSpec_C_32fc *spec, int *size);
// In place (src == dst) or out of place; other overlaps are not allowed.
IppStatus ippsDFTFwd_CToC_32fc(const Ipp32fc *src, Ipp32fc *dst, const IppsDFTSpec_C_32fc *spec,
                               uint8_t *buffer);
IppStatus ippsDFTInv_CToC_32fc(const Ipp32fc *src, Ipp32fc *dst, const IppsDFTSpec_C_32fc *spec,
                               uint8_t *buffer);

// howmany forward DFTs of n points (unscaled) of the contiguous series
// src[k*n .. k*n + n - 1] into dst likewise, with one batched plan per
// (n, howmany) made once; src and dst 64-byte aligned, out of place.
IppStatus dspDftFwdBatch_32fc(const Ipp32fc *src, Ipp32fc *dst, int n, int howmany);

// Real forward DFT into the packed CCS form: N + 2 floats for even N
// (Re0, 0, Re1, Im1, ..., Re(N/2), 0), N + 1 for odd N; bins 0..N/2.
IppStatus ippsDFTInitAlloc_R_32f(IppsDFTSpec_R_32f **spec, int length, int flag,
                                 IppHintAlgorithm hint);
IppStatus ippsDFTFree_R_32f(IppsDFTSpec_R_32f *spec);
IppStatus ippsDFTGetBufSize_R_32f(const IppsDFTSpec_R_32f *spec, int *size);
IppStatus ippsDFTFwd_RToCCS_32f(const Ipp32f *src, Ipp32f *dst, const IppsDFTSpec_R_32f *spec,
                                uint8_t *buffer);

// ---- element-wise complex arithmetic (len >= 1, else ippStsSizeErr) ----
IppStatus ippsConj_32fc(const Ipp32fc *src, Ipp32fc *dst, int len);
IppStatus ippsConj_32fc_I(Ipp32fc *srcDst, int len);
IppStatus ippsMul_32fc(const Ipp32fc *src1, const Ipp32fc *src2, Ipp32fc *dst, int len);
IppStatus ippsMul_32fc_I(const Ipp32fc *src, Ipp32fc *srcDst, int len);
IppStatus ippsMulC_32fc_I(Ipp32fc val, Ipp32fc *srcDst, int len);
IppStatus ippsMul_32f32fc_I(const Ipp32f *src, Ipp32fc *srcDst, int len);
IppStatus ippsAdd_32fc_I(const Ipp32fc *src, Ipp32fc *srcDst, int len);
IppStatus ippsAdd_32fc(const Ipp32fc *src1, const Ipp32fc *src2, Ipp32fc *dst, int len);
// dst = src2 / src1 (note the order).  A zero divisor gives 0 and the call
// still succeeds.
IppStatus ippsDiv_32fc(const Ipp32fc *src1, const Ipp32fc *src2, Ipp32fc *dst, int len);
IppStatus ippsCplxToReal_32fc(const Ipp32fc *src, Ipp32f *dstRe, Ipp32f *dstIm, int len);
IppStatus ippsRealToCplx_32f(const Ipp32f *srcRe, const Ipp32f *srcIm, Ipp32fc *dst, int len);

// ---- polar form and power ----
// Magnitude and phase atan2(im, re) in (-pi, pi].
IppStatus ippsCartToPolar_32fc(const Ipp32fc *src, Ipp32f *dstMagn, Ipp32f *dstPhase, int len);
IppStatus ippsPhase_32fc(const Ipp32fc *src, Ipp32f *dst, int len);
IppStatus ippsMagnitude_32fc(const Ipp32fc *src, Ipp32f *dst, int len);
// dst[n] = re^2 + im^2.
IppStatus ippsPowerSpectr_32fc(const Ipp32fc *src, Ipp32f *dst, int len);
IppStatus ippsPowerSpectr_32f(const Ipp32f *srcRe, const Ipp32f *srcIm, Ipp32f *dst, int len);

// ---- reductions (accumulated in double) ----
IppStatus ippsSum_32f(const Ipp32f *src, int len, Ipp32f *sum, IppHintAlgorithm hint);
IppStatus ippsSum_32fc(const Ipp32fc *src, int len, Ipp32fc *sum, IppHintAlgorithm hint);
IppStatus ippsDotProd_32f(const Ipp32f *src1, const Ipp32f *src2, int len, Ipp32f *dp);
// Unconjugated: sum src1[n] * src2[n].
IppStatus ippsDotProd_32fc(const Ipp32fc *src1, const Ipp32fc *src2, int len, Ipp32fc *dp);
IppStatus ippsMin_32f(const Ipp32f *src, int len, Ipp32f *min);
IppStatus ippsMax_32f(const Ipp32f *src, int len, Ipp32f *max);
// The first index of the minimum.
IppStatus ippsMinIndx_32f(const Ipp32f *src, int len, Ipp32f *min, int *index);
IppStatus ippsMaxIndx_32f(const Ipp32f *src, int len, Ipp32f *max, int *index);

// ---- correlation, convolution, resampling, windows ----
// Autocorrelation with lag k normalised by the number of products, 1/(n-k):
//   dst[k] = 1/(n-k) * sum_{j=0}^{n-k-1} src[j+k] * conj(src[j]),  k < dstLen.
// Lags k >= n are 0.
IppStatus ippsAutoCorr_NormB_32fc(const Ipp32fc *src, int srcLen, Ipp32fc *dst, int dstLen);
// dst[n] = sum_{i=0}^{len1-1} conj(src1[i]) * src2[i + n + lowLag], with src2
// taken as 0 outside 0..len2-1; n = 0..dstLen-1.
IppStatus ippsCrossCorr_32fc(const Ipp32fc *src1, int src1Len, const Ipp32fc *src2, int src2Len,
                             Ipp32fc *dst, int dstLen, int lowLag);
IppStatus ippsCrossCorr_32f(const Ipp32f *src1, int src1Len, const Ipp32f *src2, int src2Len,
                            Ipp32f *dst, int dstLen, int lowLag);
// Full linear convolution, len1 + len2 - 1 values.
IppStatus ippsConv_32f(const Ipp32f *src1, int src1Len, const Ipp32f *src2, int src2Len,
                       Ipp32f *dst);
// dst = src[phase], src[phase + factor], ...; *dstLen their count; *phase
// becomes the phase that continues the stream in the next call.
IppStatus ippsSampleDown_32fc(const Ipp32fc *src, int srcLen, Ipp32fc *dst, int *dstLen,
                              int factor, int *phase);
// Multiplies by the optimal Blackman window of length len (len >= 4):
//   w(n) = (a+1)/2 - cos(2 pi n/(len-1))/2 - (a/2) cos(4 pi n/(len-1)),
//   a = -0.5 / (1 + cos(2 pi/(len-1))).
IppStatus ippsWinBlackmanOpt_32fc_I(Ipp32fc *srcDst, int len);

// ---- library identity ----
struct IppLibraryVersion {
  int major;
  int minor;
  int majorBuild;
  int build;
  char targetCpu[4];
  const char *Name;
  const char *Version;
  const char *BuildDate;
};
const IppLibraryVersion *ippsGetLibVersion();
const char *ippGetStatusString(IppStatus status);
// CPU type code; this implementation knows no model and answers 0 (unknown).
int ippGetCpuType();
