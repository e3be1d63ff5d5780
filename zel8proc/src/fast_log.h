// Logarithm and arc tangent of fast_math.h for the loops over bins whose
// arguments may be 0, subnormal, +inf or NaN: the same edge values as the
// library's (0 gives -inf, +inf gives +inf, NaN stays NaN).
#pragma once

#include "fast_math.h"

namespace fastmath {

// Natural logarithm of x >= 0: subnormals scaled into the normal range first.
FASTMATH_INLINE float logPos(float x) {
  const bool sub = x < 1.17549435e-38f;
  const float xs = sub ? x * 16777216.0f : x;
  float l = logf(xs) - (sub ? 24.0f * 0.693147180559945309f : 0.0f);
  l = x == 0.0f ? -HUGE_VALF : l;
  l = x == HUGE_VALF ? HUGE_VALF : l;
  return x != x ? x : l;
}

// 10 log10(x) of x >= 0.
FASTMATH_INLINE float dbPos(float x) { return 4.34294481903251828f * logPos(x); }

// atan2 that keeps a NaN of either part.
FASTMATH_INLINE float atan2Nan(float y, float x) {
  const float a = atan2f(y, x);
  const bool nan = (x != x) | (y != y);
  return nan ? x + y : a;
}

} // namespace fastmath
