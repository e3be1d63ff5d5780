// Auto- and cross-correlation, linear convolution, sample-down and the
// optimal Blackman window.  A long cross-correlation goes through DFTs
// instead of the quadratic direct sum (one complex pair for real series,
// two forward and one inverse for complex ones).
#include <cmath>
#include <memory>
#include <mutex>

#include "tal_dsp.h"

namespace {

// Above this many products the real cross-correlation uses the DFT.
constexpr long kDirectProducts = 32768;

// One DFT set-up per power-of-two length, made on first use and kept for the
// life of the process.
IppsDFTSpec_C_32fc *dft_spec(int order) {
  static std::mutex lock;
  static IppsDFTSpec_C_32fc *specs[32];
  std::lock_guard<std::mutex> g(lock);
  if (!specs[order] && ippsDFTInitAlloc_C_32fc(&specs[order], 1 << order, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone) != ippStsNoErr)
    specs[order] = nullptr;
  return specs[order];
}

// The DFT of a correlation of dstLen lags over la terms: its length L (a
// power of two of at least need = dstLen + la - 1), plan and two work arrays
// of L points that grow once per thread to the longest length used.  False
// when the length is beyond the DFT or a set-up fails.
struct corrDft {
  long need;
  int L;
  IppsDFTSpec_C_32fc *spec;
  Ipp32fc *x, *y;
};

bool corr_dft_setup(int la, int dstLen, corrDft *d) {
  d->need = static_cast<long>(dstLen) + la - 1;
  int order = 0;
  while ((1L << order) < d->need) ++order;
  if ((1L << order) > TAL_DSP_MAX_DFT) return false;
  d->spec = dft_spec(order);
  if (!d->spec) return false;
  d->L = 1 << order;
  static thread_local std::unique_ptr<Ipp32fc[]> work;
  static thread_local int workLen = 0;
  if (workLen < 2 * d->L) {
    work.reset(new (std::nothrow) Ipp32fc[2 * static_cast<size_t>(d->L)]);
    workLen = work ? 2 * d->L : 0;
    if (!work) return false;
  }
  d->x = work.get();
  d->y = work.get() + d->L;
  return true;
}

// dst[m] = sum_i a[i] c[i + m], c[j] = b[j + lowLag] (0 outside b): both real
// series packed into one complex one, x = a + i c, so that one forward DFT
// gives both spectra; the product conj(A) C back through the inverse DFT is
// the correlation, exact for m < L - la + 1.  The work arrays grow once per
// thread to the longest length used.  False when the length is beyond the
// DFT or a set-up fails (the caller sums directly then).
bool cross_corr_dft(const float *a, int la, const float *b, int lb, float *dst, int dstLen, int lowLag) {
  corrDft d;
  if (!corr_dft_setup(la, dstLen, &d)) return false;
  const long need = d.need;
  const int L = d.L;
  IppsDFTSpec_C_32fc *spec = d.spec;
  Ipp32fc *x = d.x, *r = d.y;
  for (int j = 0; j < L; ++j) {
    const long k = static_cast<long>(j) + lowLag;
    x[j].re = j < la ? a[j] : 0.0f;
    x[j].im = j < need && k >= 0 && k < lb ? b[k] : 0.0f;
  }
  ippsDFTFwd_CToC_32fc(x, x, spec, nullptr);
  for (int k = 0; k < L; ++k) {
    const Ipp32fc p = x[k], q = x[(L - k) & (L - 1)];
    // A = (p + conj q)/2, C = (p - conj q)/(2i); R = conj(A) C.
    const double ar = 0.5 * (p.re + q.re), ai = 0.5 * (p.im - q.im);
    const double cr = 0.5 * (p.im + q.im), ci = -0.5 * (p.re - q.re);
    r[k].re = static_cast<float>(ar * cr + ai * ci);
    r[k].im = static_cast<float>(ar * ci - ai * cr);
  }
  ippsDFTInv_CToC_32fc(r, r, spec, nullptr);
  for (int m = 0; m < dstLen; ++m) dst[m] = r[m].re;
  return true;
}

// The complex form, dst[m] = sum_i conj(a[i]) c[i + m]: two forward DFTs of
// length L >= dstLen + la - 1 and the inverse of conj(A) C, without wrap for
// m < dstLen.  False as above.
bool cross_corr_dft_c(const Ipp32fc *a, int la, const Ipp32fc *b, int lb, Ipp32fc *dst, int dstLen, int lowLag) {
  corrDft d;
  if (!corr_dft_setup(la, dstLen, &d)) return false;
  const long need = d.need;
  const int L = d.L;
  IppsDFTSpec_C_32fc *spec = d.spec;
  Ipp32fc *x = d.x, *c = d.y;
  for (int j = 0; j < L; ++j) {
    const long k = static_cast<long>(j) + lowLag;
    x[j] = j < la ? a[j] : Ipp32fc{0.0f, 0.0f};
    c[j] = j < need && k >= 0 && k < lb ? b[k] : Ipp32fc{0.0f, 0.0f};
  }
  ippsDFTFwd_CToC_32fc(x, x, spec, nullptr);
  ippsDFTFwd_CToC_32fc(c, c, spec, nullptr);
  for (int k = 0; k < L; ++k) {
    const double ar = x[k].re, ai = -x[k].im, cr = c[k].re, ci = c[k].im;
    c[k].re = static_cast<float>(ar * cr - ai * ci);
    c[k].im = static_cast<float>(ar * ci + ai * cr);
  }
  ippsDFTInv_CToC_32fc(c, c, spec, nullptr);
  for (int m = 0; m < dstLen; ++m) dst[m] = c[m];
  return true;
}

}  // namespace

IppStatus ippsAutoCorr_NormB_32fc(const Ipp32fc *src, int n, Ipp32fc *dst, int dstLen) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (n < 1 || dstLen < 1) return ippStsSizeErr;
  for (int k = 0; k < dstLen; ++k) {
    if (k >= n) {
      dst[k] = {0.0f, 0.0f};
      continue;
    }
    // Unbiased: each lag is the mean of its n - k products, so a pure tone
    // keeps |R_k| = |R_0| at every lag.
    double re = 0, im = 0;
    for (int j = 0; j < n - k; ++j) {
      const Ipp32fc a = src[j + k], b = src[j];
      re += static_cast<double>(a.re) * b.re + static_cast<double>(a.im) * b.im;
      im += static_cast<double>(a.im) * b.re - static_cast<double>(a.re) * b.im;
    }
    double g = 1.0 / (n - k);
    dst[k] = {static_cast<float>(re * g), static_cast<float>(im * g)};
  }
  return ippStsNoErr;
}

IppStatus ippsCrossCorr_32fc(const Ipp32fc *src1, int len1, const Ipp32fc *src2, int len2, Ipp32fc *dst,
                             int dstLen, int lowLag) {
  if (!src1 || !src2 || !dst) return ippStsNullPtrErr;
  if (len1 < 1 || len2 < 1 || dstLen < 1) return ippStsSizeErr;
  if (static_cast<long>(len1) * dstLen > kDirectProducts &&
      cross_corr_dft_c(src1, len1, src2, len2, dst, dstLen, lowLag))
    return ippStsNoErr;
  for (int m = 0; m < dstLen; ++m) {
    int shift = m + lowLag;
    // Only the i with 0 <= i + shift < len2 contribute.
    int lo = shift < 0 ? -shift : 0;
    int hi = len1 < len2 - shift ? len1 : len2 - shift;
    double re = 0, im = 0;
    for (int i = lo; i < hi; ++i) {
      const Ipp32fc a = src1[i], b = src2[i + shift];
      re += static_cast<double>(a.re) * b.re + static_cast<double>(a.im) * b.im;
      im += static_cast<double>(a.re) * b.im - static_cast<double>(a.im) * b.re;
    }
    dst[m] = {static_cast<float>(re), static_cast<float>(im)};
  }
  return ippStsNoErr;
}

IppStatus ippsCrossCorr_32f(const Ipp32f *src1, int len1, const Ipp32f *src2, int len2, Ipp32f *dst, int dstLen,
                            int lowLag) {
  if (!src1 || !src2 || !dst) return ippStsNullPtrErr;
  if (len1 < 1 || len2 < 1 || dstLen < 1) return ippStsSizeErr;
  if (static_cast<long>(len1) * dstLen > kDirectProducts && cross_corr_dft(src1, len1, src2, len2, dst, dstLen, lowLag))
    return ippStsNoErr;
  for (int m = 0; m < dstLen; ++m) {
    int shift = m + lowLag;
    int lo = shift < 0 ? -shift : 0;
    int hi = len1 < len2 - shift ? len1 : len2 - shift;
    double s = 0;
    for (int i = lo; i < hi; ++i) s += static_cast<double>(src1[i]) * src2[i + shift];
    dst[m] = static_cast<float>(s);
  }
  return ippStsNoErr;
}

IppStatus ippsConv_32f(const Ipp32f *src1, int len1, const Ipp32f *src2, int len2, Ipp32f *dst) {
  if (!src1 || !src2 || !dst) return ippStsNullPtrErr;
  if (len1 < 1 || len2 < 1) return ippStsSizeErr;
  for (int m = 0; m < len1 + len2 - 1; ++m) {
    int lo = m - (len2 - 1) > 0 ? m - (len2 - 1) : 0;
    int hi = m < len1 - 1 ? m : len1 - 1;
    double s = 0;
    for (int i = lo; i <= hi; ++i) s += static_cast<double>(src1[i]) * src2[m - i];
    dst[m] = static_cast<float>(s);
  }
  return ippStsNoErr;
}

IppStatus ippsSampleDown_32fc(const Ipp32fc *src, int srcLen, Ipp32fc *dst, int *dstLen, int factor, int *phase) {
  if (!src || !dst || !dstLen || !phase) return ippStsNullPtrErr;
  if (srcLen < 1) return ippStsSizeErr;
  if (factor < 1) return ippStsSampleFactorErr;
  if (*phase < 0 || *phase >= factor) return ippStsSamplePhaseErr;
  int k = 0;
  int i = *phase;
  for (; i < srcLen; i += factor) dst[k++] = src[i];
  *dstLen = k;
  *phase = i - srcLen;   // the stream's next sample is that far into the next block
  return ippStsNoErr;
}

IppStatus ippsWinBlackmanOpt_32fc_I(Ipp32fc *x, int len) {
  if (!x) return ippStsNullPtrErr;
  // Below 4 points the coefficient a has a zero denominator or the window no shape.
  if (len < 4) return ippStsSizeErr;
  const double step = 2.0 * M_PI / (len - 1);
  const double a = -0.5 / (1.0 + std::cos(step));
  for (int n = 0; n < len; ++n) {
    double w = (a + 1.0) / 2.0 - 0.5 * std::cos(step * n) - (a / 2.0) * std::cos(2.0 * step * n);
    x[n].re = static_cast<float>(x[n].re * w);
    x[n].im = static_cast<float>(x[n].im * w);
  }
  return ippStsNoErr;
}
