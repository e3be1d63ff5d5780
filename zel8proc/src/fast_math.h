// Branch-free float logarithm and arc tangent for the loops over bins: the
// classic single-precision polynomial forms (relative error below 2e-7, a
// float rounding or two), inline so that the loops that call them vectorise.
// Arguments must be finite; the logarithm's must be positive.
#pragma once

#include <cstdint>
#include <cmath>
#include <cstring>

// Always inlined: a loop compiled for a wider instruction set (a target
// clone) would otherwise call the baseline copy once per element.
#if defined(__GNUC__)
#define FASTMATH_INLINE __attribute__((always_inline)) inline
#else
#define FASTMATH_INLINE inline
#endif

// The wider copy of a kernel: AVX2 + FMA, taken when the processor has both
// (checked once at run time); the baseline copy otherwise.
#if defined(__x86_64__) && defined(__GNUC__)
#define FASTMATH_WIDE_TARGET 1
#define FASTMATH_WIDE __attribute__((target("avx2,fma")))
#endif

namespace fastmath {

// Natural logarithm: x = m 2^e with m in [sqrt(1/2), sqrt(2)), then a
// polynomial in m - 1.
FASTMATH_INLINE float logf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  int e = static_cast<int>((b >> 23) & 0xFF) - 126;
  b = (b & 0x807FFFFFu) | 0x3F000000u;   // mantissa in [0.5, 1)
  float m;
  std::memcpy(&m, &b, 4);
  const bool small = m < 0.707106781186547524f;
  e -= small ? 1 : 0;
  float t = small ? m + m - 1.0f : m - 1.0f;
  float z = t * t;
  float y = 7.0376836292e-2f;
  y = y * t - 1.1514610310e-1f;
  y = y * t + 1.1676998740e-1f;
  y = y * t - 1.2420140846e-1f;
  y = y * t + 1.4249322787e-1f;
  y = y * t - 1.6668057665e-1f;
  y = y * t + 2.0000714765e-1f;
  y = y * t - 2.4999993993e-1f;
  y = y * t + 3.3333331174e-1f;
  y = y * t * z;
  const float fe = static_cast<float>(e);
  y += -2.12194440e-4f * fe;
  y += -0.5f * z;
  return t + y + 0.693359375f * fe;
}

FASTMATH_INLINE float log10f(float x) { return logf(x) * 0.434294481903251828f; }

// Arc tangent of y/x in (-pi, pi], as atan2.
FASTMATH_INLINE float atan2f(float y, float x) {
  const float ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  const bool swap = ay > ax;
  const float num = swap ? ax : ay, den = swap ? ay : ax;
  float r = num / (den > 0 ? den : 1.0f);   // 0 <= r <= 1 (0 when both are 0)
  // atan on [0, 1]: reduce around tan(pi/8) to |t| <= tan(pi/8).
  const bool big = r > 0.4142135623730950f;
  const float tb = (r - 1.0f) / (r + 1.0f);
  const float t = big ? tb : r;
  const float z = t * t;
  float p = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
  float a = big ? 0.785398163397448310f + p : p;
  a = swap ? 1.57079632679489662f - a : a;
  a = std::signbit(x) ? 3.14159265358979324f - a : a;
  return y < 0 || (y == 0 && std::signbit(y)) ? -a : a;
}

// e^x for x in [-87, 88]: 2^k times a polynomial on |r| <= ln2/2.
FASTMATH_INLINE float expf(float x) {
  x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
  const float k = std::floor(x * 1.44269504088896341f + 0.5f);
  float r = x - k * 0.693359375f;
  r = r - k * -2.12194440e-4f;
  const float z = r * r;
  float y = 1.9875691500e-4f;
  y = y * r + 1.3981999507e-3f;
  y = y * r + 8.3334519073e-3f;
  y = y * r + 4.1665795894e-2f;
  y = y * r + 1.6666665459e-1f;
  y = y * r + 5.0000001201e-1f;
  y = y * z + r + 1.0f;
  const int32_t e = (static_cast<int32_t>(k) + 127) << 23;
  float scale;
  std::memcpy(&scale, &e, 4);
  return y * scale;
}

} // namespace fastmath
