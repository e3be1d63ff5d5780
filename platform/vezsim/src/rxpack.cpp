// Packing a block of float (I,Q) samples into the receiver's word format,
// without a floating-point step per sample: the same words as
// vezsim_rx_pack on each (I,Q) pair, worked out from the floats' bits.
//
// For float inputs the word follows from integers alone.  With A the larger
// of the two magnitudes' bit patterns (exponent field Ea, 24-bit mantissa
// ma with its leading one), the exponent is e = clamp((157 - Ea) >> 1, 0, 15)
// (the largest e keeping A scaled by 2^(2e - 18) within 2^13), less one
// when the scaled value lies in (8191.49, 8192): scaled exponent 12 and
// ma >= 16776172 (8191.49 * 2^11 = 16776171.52).  No other step of the
// exponent search can apply to a finite non-zero float.  A component of
// mantissa m and exponent field E scales to m * 2^-sh, sh = 168 - E - 2e
// (E = 1 and no leading one for a subnormal); rounding half away from zero
// is (m + 2^(sh-1)) >> sh, then the 14-bit clamp.  A pair whose larger
// magnitude is subnormal, infinite or not a number goes through
// vezsim_rx_pack itself.
#include <immintrin.h>

#include <cstring>

#include "rxmodel.h"

namespace {

constexpr uint32_t kAbs = 0x7FFFFFFFu;
constexpr int32_t kDecrementFrom = 16776172;

inline uint32_t float_bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// One component's 14-bit mantissa field at exponent e.
inline uint32_t mantissa_field(uint32_t bits, int e) {
  const int ex = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t m = (bits & 0x7FFFFFu) | (ex ? 0x800000u : 0u);
  const int sh = 168 - (ex ? ex : 1) - 2 * e;
  uint32_t r;
  if (m == 0) r = 0;
  else if (sh <= 0) r = 0xFFFFFFFFu;   // far beyond the clamp
  else if (sh >= 32) r = 0;
  else r = (m + (1u << (sh - 1))) >> sh;
  const bool neg = bits >> 31;
  const uint32_t lim = neg ? 8192u : 8191u;
  if (r > lim) r = lim;
  return (neg ? 0u - r : r) & 0x3FFFu;
}

inline uint32_t pack_one(float i, float q) {
  const uint32_t bi = float_bits(i), bq = float_bits(q);
  const uint32_t ai = bi & kAbs, aq = bq & kAbs;
  const uint32_t a = ai > aq ? ai : aq;
  const int ea = static_cast<int>(a >> 23);
  if ((ea == 0 && a != 0) || ea == 255) return vezsim_rx_pack(i, q);
  int e = (157 - ea) >> 1;
  e = e < 0 ? 0 : e > 15 ? 15 : e;
  const int32_t ma = static_cast<int32_t>((a & 0x7FFFFFu) | 0x800000u);
  if (e > 0 && ea + 2 * e == 157 && ma >= kDecrementFrom) e--;
  return mantissa_field(bi, e) << 18 | mantissa_field(bq, e) << 4 | static_cast<uint32_t>(e);
}

void pack_portable(const float *re, const float *im, int n, uint32_t *out) {
  for (int j = 0; j < n; j++) out[j] = pack_one(re[j], im[j]);
}

// One component of eight lanes at exponents e (each lane's 14-bit field).
__attribute__((target("avx2"))) inline __m256i mantissa8(__m256i bits, __m256i e2) {
  const __m256i ex = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF));
  const __m256i normal = _mm256_cmpgt_epi32(ex, _mm256_setzero_si256());
  const __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                    _mm256_and_si256(normal, _mm256_set1_epi32(0x800000)));
  const __m256i exEff = _mm256_max_epi32(ex, _mm256_set1_epi32(1));
  const __m256i sh = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(168), exEff), e2);
  // Shift counts outside 0..31 give 0 in both variable shifts.
  const __m256i half = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_sub_epi32(sh, _mm256_set1_epi32(1)));
  __m256i r = _mm256_srlv_epi32(_mm256_add_epi32(m, half), sh);
  const __m256i big = _mm256_andnot_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(1), sh));
  r = _mm256_or_si256(r, big);   // all ones: clamped below
  const __m256i neg = _mm256_srai_epi32(bits, 31);
  const __m256i lim = _mm256_sub_epi32(_mm256_set1_epi32(8191), neg);   // 8192 when negative
  r = _mm256_min_epu32(r, lim);
  r = _mm256_sub_epi32(_mm256_xor_si256(r, neg), neg);   // negated where negative
  return _mm256_and_si256(r, _mm256_set1_epi32(0x3FFF));
}

__attribute__((target("avx2"))) void pack_avx2(const float *re, const float *im, int n, uint32_t *out) {
  const __m256i absMask = _mm256_set1_epi32(static_cast<int>(kAbs));
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i bi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(re + j));
    const __m256i bq = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(im + j));
    const __m256i a = _mm256_max_epi32(_mm256_and_si256(bi, absMask), _mm256_and_si256(bq, absMask));
    const __m256i ea = _mm256_srli_epi32(a, 23);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i special =
        _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi32(a, zero), _mm256_cmpeq_epi32(ea, zero)),
                        _mm256_cmpeq_epi32(ea, _mm256_set1_epi32(255)));
    __m256i e = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(157), ea), 1);
    e = _mm256_min_epi32(_mm256_max_epi32(e, zero), _mm256_set1_epi32(15));
    const __m256i ma = _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x800000));
    __m256i e2 = _mm256_add_epi32(e, e);
    const __m256i dec = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(e, zero), _mm256_cmpeq_epi32(_mm256_add_epi32(ea, e2), _mm256_set1_epi32(157))),
        _mm256_cmpgt_epi32(ma, _mm256_set1_epi32(kDecrementFrom - 1)));
    e = _mm256_add_epi32(e, dec);   // dec is -1 where it applies
    e2 = _mm256_add_epi32(e, e);
    const __m256i w = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(mantissa8(bi, e2), 18), _mm256_slli_epi32(mantissa8(bq, e2), 4)), e);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), w);
    if (!_mm256_testz_si256(special, special)) {
      const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(special));
      for (int k = 0; k < 8; k++)
        if (lanes & (1 << k)) out[j + k] = vezsim_rx_pack(re[j + k], im[j + k]);
    }
  }
  for (; j < n; j++) out[j] = pack_one(re[j], im[j]);
}

using packFn = void (*)(const float *, const float *, int, uint32_t *);

packFn choose() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? pack_avx2 : pack_portable;
}

}  // namespace

void vezsim_rx_pack_floats(const float *re, const float *im, int n, uint32_t *out) {
  static const packFn pack = choose();
  pack(re, im, n, out);
}

void vezsim_rx_pack_floats_portable(const float *re, const float *im, int n, uint32_t *out) {
  pack_portable(re, im, n, out);
}
