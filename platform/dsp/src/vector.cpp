// Element-wise complex arithmetic, polar form, power and reductions: plain
// loops over contiguous arrays that the compiler vectorises.
#include <cmath>
#include <limits>

#include "tal_dsp.h"

// Computes the vector calls in single passes over the arrays and reports trouble by status code.
// The check macros return from the enclosing function, a null pointer taking precedence over a bad
// length, before anything has been written. Element-wise products and sums stay in float, while
// division and the summing reductions work in double and round to float at the end. The in-place
// multiply and add of complex vectors forward to the out-of-place forms with the destination as
// second operand, so those forms must tolerate dst == b.
#define TAL_CHECK1(a, len)                      \
  if (!(a)) return ippStsNullPtrErr;            \
  if ((len) < 1) return ippStsSizeErr
// Like its siblings it expands to two statements, not one, so it cannot serve as the body of an
// unbraced if.
#define TAL_CHECK2(a, b, len)                   \
  if (!(a) || !(b)) return ippStsNullPtrErr;    \
  if ((len) < 1) return ippStsSizeErr
#define TAL_CHECK3(a, b, c, len)                      \
  if (!(a) || !(b) || !(c)) return ippStsNullPtrErr;  \
  if ((len) < 1) return ippStsSizeErr

IppStatus ippsConj_32fc(const Ipp32fc *src, Ipp32fc *dst, int len) {
  TAL_CHECK2(src, dst, len);
  for (int i = 0; i < len; ++i) {
    dst[i].re = src[i].re;
    dst[i].im = -src[i].im;
  }
  return ippStsNoErr;
}

IppStatus ippsConj_32fc_I(Ipp32fc *x, int len) {
  TAL_CHECK1(x, len);
  for (int i = 0; i < len; ++i) x[i].im = -x[i].im;
  return ippStsNoErr;
}

IppStatus ippsMul_32fc(const Ipp32fc *a, const Ipp32fc *b, Ipp32fc *dst, int len) {
  TAL_CHECK3(a, b, dst, len);
  for (int i = 0; i < len; ++i) {
    // Both parts are computed before either is stored, because dst may be a or b; writing
    // dst[i].re first would spoil the imaginary part. (1 + 2i)(3 + 4i) gives re = 3 - 8 = -5 and
    // im = 4 + 6 = 10.
    float re = a[i].re * b[i].re - a[i].im * b[i].im;
    float im = a[i].re * b[i].im + a[i].im * b[i].re;
    dst[i].re = re;
    dst[i].im = im;
  }
  return ippStsNoErr;
}

IppStatus ippsMul_32fc_I(const Ipp32fc *src, Ipp32fc *x, int len) { return ippsMul_32fc(src, x, x, len); }

IppStatus ippsMulC_32fc_I(Ipp32fc v, Ipp32fc *x, int len) {
  TAL_CHECK1(x, len);
  for (int i = 0; i < len; ++i) {
    // The old x[i].re is needed for both parts, hence the temporaries here too.
    float re = x[i].re * v.re - x[i].im * v.im;
    float im = x[i].re * v.im + x[i].im * v.re;
    x[i].re = re;
    x[i].im = im;
  }
  return ippStsNoErr;
}

// Real weights scale both parts alike: a positive weight keeps the phase, a negative one turns it
// by pi.
IppStatus ippsMul_32f32fc_I(const Ipp32f *src, Ipp32fc *x, int len) {
  TAL_CHECK2(src, x, len);
  for (int i = 0; i < len; ++i) {
    x[i].re *= src[i];
    x[i].im *= src[i];
  }
  return ippStsNoErr;
}

IppStatus ippsAdd_32fc(const Ipp32fc *a, const Ipp32fc *b, Ipp32fc *dst, int len) {
  TAL_CHECK3(a, b, dst, len);
  for (int i = 0; i < len; ++i) {
    dst[i].re = a[i].re + b[i].re;
    dst[i].im = a[i].im + b[i].im;
  }
  return ippStsNoErr;
}

IppStatus ippsAdd_32fc_I(const Ipp32fc *src, Ipp32fc *x, int len) { return ippsAdd_32fc(src, x, x, len); }

IppStatus ippsDiv_32fc(const Ipp32fc *src1, const Ipp32fc *src2, Ipp32fc *dst, int len) {
  TAL_CHECK3(src1, src2, dst, len);
  for (int i = 0; i < len; ++i) {
    // src2 / src1 = src2 * conj(src1) / |src1|^2, computed in double so that
    // small divisors keep their precision.
    double d = static_cast<double>(src1[i].re) * src1[i].re + static_cast<double>(src1[i].im) * src1[i].im;
    // The squares of floats do not underflow in double, so d is 0 only when both parts of the
    // divisor are 0; g = 0 then makes the quotient 0 for finite src2.
    double g = d > 0 ? 1.0 / d : 0.0;
    // With src1 = 3 + 4i and src2 = 10 + 5i, d = 25, re = (30 + 20) / 25 = 2 and im = (15 - 40) /
    // 25 = -1.
    double re = (static_cast<double>(src2[i].re) * src1[i].re + static_cast<double>(src2[i].im) * src1[i].im) * g;
    double im = (static_cast<double>(src2[i].im) * src1[i].re - static_cast<double>(src2[i].re) * src1[i].im) * g;
    dst[i].re = static_cast<float>(re);
    dst[i].im = static_cast<float>(im);
  }
  return ippStsNoErr;
}

IppStatus ippsCplxToReal_32fc(const Ipp32fc *src, Ipp32f *re, Ipp32f *im, int len) {
  TAL_CHECK3(src, re, im, len);
  for (int i = 0; i < len; ++i) {
    re[i] = src[i].re;
    im[i] = src[i].im;
  }
  return ippStsNoErr;
}

IppStatus ippsRealToCplx_32f(const Ipp32f *re, const Ipp32f *im, Ipp32fc *dst, int len) {
  // One of the two parts may be null and is then taken as 0, which is why the check macros are not
  // used; only both missing is an error.
  if (!dst || (!re && !im)) return ippStsNullPtrErr;
  if (len < 1) return ippStsSizeErr;
  for (int i = 0; i < len; ++i) {
    dst[i].re = re ? re[i] : 0.0f;
    dst[i].im = im ? im[i] : 0.0f;
  }
  return ippStsNoErr;
}

IppStatus ippsCartToPolar_32fc(const Ipp32fc *src, Ipp32f *mag, Ipp32f *phase, int len) {
  TAL_CHECK3(src, mag, phase, len);
  for (int i = 0; i < len; ++i) {
    // hypot avoids the overflow and underflow that squaring the parts in float would bring.
    mag[i] = std::hypot(src[i].re, src[i].im);
    phase[i] = std::atan2(src[i].im, src[i].re);
  }
  return ippStsNoErr;
}

IppStatus ippsPhase_32fc(const Ipp32fc *src, Ipp32f *dst, int len) {
  TAL_CHECK2(src, dst, len);
  for (int i = 0; i < len; ++i) dst[i] = std::atan2(src[i].im, src[i].re);
  return ippStsNoErr;
}

IppStatus ippsMagnitude_32fc(const Ipp32fc *src, Ipp32f *dst, int len) {
  TAL_CHECK2(src, dst, len);
  for (int i = 0; i < len; ++i) dst[i] = std::hypot(src[i].re, src[i].im);
  return ippStsNoErr;
}

IppStatus ippsPowerSpectr_32fc(const Ipp32fc *src, Ipp32f *dst, int len) {
  TAL_CHECK2(src, dst, len);
  // The squares are formed in float, so a magnitude above about 1.8e19 gives infinity here
  // although ippsMagnitude_32fc still represents it.
  for (int i = 0; i < len; ++i) dst[i] = src[i].re * src[i].re + src[i].im * src[i].im;
  return ippStsNoErr;
}

IppStatus ippsPowerSpectr_32f(const Ipp32f *re, const Ipp32f *im, Ipp32f *dst, int len) {
  TAL_CHECK3(re, im, dst, len);
  for (int i = 0; i < len; ++i) dst[i] = re[i] * re[i] + im[i] * im[i];
  return ippStsNoErr;
}

IppStatus ippsSum_32f(const Ipp32f *src, int len, Ipp32f *sum, IppHintAlgorithm) {
  TAL_CHECK2(src, sum, len);
  // A float accumulator would lose small terms: 16777216 + 1 + 1 stays 16777216 in float but
  // reaches 16777218 in double.
  double s = 0;
  for (int i = 0; i < len; ++i) s += src[i];
  *sum = static_cast<float>(s);
  return ippStsNoErr;
}

IppStatus ippsSum_32fc(const Ipp32fc *src, int len, Ipp32fc *sum, IppHintAlgorithm) {
  TAL_CHECK2(src, sum, len);
  double re = 0, im = 0;
  for (int i = 0; i < len; ++i) {
    re += src[i].re;
    im += src[i].im;
  }
  sum->re = static_cast<float>(re);
  sum->im = static_cast<float>(im);
  return ippStsNoErr;
}

IppStatus ippsDotProd_32f(const Ipp32f *a, const Ipp32f *b, int len, Ipp32f *dp) {
  TAL_CHECK3(a, b, dp, len);
  double s = 0;
  for (int i = 0; i < len; ++i) s += static_cast<double>(a[i]) * b[i];
  *dp = static_cast<float>(s);
  return ippStsNoErr;
}

// Neither operand is conjugated, so the product of a vector with itself is not its energy; for
// that, conjugate one operand first with ippsConj_32fc.
IppStatus ippsDotProd_32fc(const Ipp32fc *a, const Ipp32fc *b, int len, Ipp32fc *dp) {
  TAL_CHECK3(a, b, dp, len);
  double re = 0, im = 0;
  for (int i = 0; i < len; ++i) {
    re += static_cast<double>(a[i].re) * b[i].re - static_cast<double>(a[i].im) * b[i].im;
    im += static_cast<double>(a[i].re) * b[i].im + static_cast<double>(a[i].im) * b[i].re;
  }
  dp->re = static_cast<float>(re);
  dp->im = static_cast<float>(im);
  return ippStsNoErr;
}

IppStatus ippsMin_32f(const Ipp32f *src, int len, Ipp32f *min) {
  TAL_CHECK2(src, min, len);
  // Starting from src[0] relies on the length check above. A NaN in src[0] stays to the end, since
  // comparisons with it are false; a later NaN is passed over.
  float m = src[0];
  for (int i = 1; i < len; ++i) m = src[i] < m ? src[i] : m;
  *min = m;
  return ippStsNoErr;
}

IppStatus ippsMax_32f(const Ipp32f *src, int len, Ipp32f *max) {
  TAL_CHECK2(src, max, len);
  float m = src[0];
  for (int i = 1; i < len; ++i) m = src[i] > m ? src[i] : m;
  *max = m;
  return ippStsNoErr;
}

IppStatus ippsMinIndx_32f(const Ipp32f *src, int len, Ipp32f *min, int *index) {
  TAL_CHECK3(src, min, index, len);
  // The strict comparison below keeps the earlier of equal values: {3, 1, 1} gives minimum 1 at
  // index 1, counted from 0.
  int k = 0;
  for (int i = 1; i < len; ++i)
    if (src[i] < src[k]) k = i;
  *min = src[k];
  *index = k;
  return ippStsNoErr;
}

IppStatus ippsMaxIndx_32f(const Ipp32f *src, int len, Ipp32f *max, int *index) {
  TAL_CHECK3(src, max, index, len);
  // Ties keep the first index here as well: {2, 5, 5} gives 5 at index 1.
  int k = 0;
  for (int i = 1; i < len; ++i)
    if (src[i] > src[k]) k = i;
  *max = src[k];
  *index = k;
  return ippStsNoErr;
}
