// 12-bit floating counts and the two packed 16-bit float formats.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "datatypes.h"

uint16_t iToFloat12Code(int32_t count) {
  uint32_t c = static_cast<uint32_t>(count);
  if (c == 0xFFFFFFFFu) return 0xFFFF;
  // From 0x7FF8000 on the rule would give 0xFFFE and 0xFFFF, the markers of
  // "too large" and -1: such counts are too large.
  if (c >= 0x7FF8000u) return 0xFFFE;
  if (c < 4096) return static_cast<uint16_t>(c);
  int msb = 31 - __builtin_clz(c);
  int e = msb - 11;   // 1..15
  return static_cast<uint16_t>(e * 4096 + ((c >> (e - 1)) & 0xFFF));
}

void iToFloat12Codes(const int32_t *counts, int n, uint16_t *codes) {
  for (int i = 0; i < n; ++i) codes[i] = iToFloat12Code(counts[i]);
}

int32_t iFromFloat12Code(uint16_t code) {
  if (code == 0xFFFF) return -1;
  if (code < 4096) return code;
  int e = code >> 12;
  return static_cast<int32_t>((0x1000u | (code & 0xFFFu)) << (e - 1));
}

namespace {

uint16_t swap16(uint16_t c) { return static_cast<uint16_t>(c << 8 | c >> 8); }

uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// 4-bit exponent, sign, 11-bit mantissa; exponent 0 holds small values as a
// 12-bit two's-complement number.
uint16_t pack_e4(float v) {
  if (v >= 4.0f) return 0xF7FF;
  if (v <= -4.0f) return 0xF800;
  if (std::isnan(v)) return 0;
  if (v > -0.0001221299f && v < 0.0001220703f) {
    double r = std::floor(static_cast<double>(v) * 16777210.0 + 0.5);
    int k = static_cast<int>(r < -2048 ? -2048 : r > 2047 ? 2047 : r);
    return static_cast<uint16_t>(k & 0xFFF);
  }
  uint32_t b = bits_of(v);
  int s = b >> 31;
  int m = 0x800 | ((b >> 12) & 0x7FF);
  if (s) m = ~m;
  m += static_cast<int>(((b >> 11) & 1) ^ s);
  int e = static_cast<int>((b >> 23) & 0xFF) - 113;
  if (m == 4096) ++e;
  if (m == -2048) --e;
  if (e > 15) return s ? 0xF800 : 0xF7FF;   // rounded up to 4: keep the limit
  return static_cast<uint16_t>(e << 12 | s << 11 | (m & 0x7FF));
}

// 5-bit exponent, sign, 10-bit mantissa; values too small for exponent 0 give 0.
uint16_t pack_e5(float v) {
  if (v == 0.0f || std::isnan(v)) return 0;
  if (v >= 4.0f) return 0xFBFF;
  if (v <= -4.0f) return 0xFC00;
  uint32_t b = bits_of(v);
  int s = b >> 31;
  int m = 0x400 | ((b >> 13) & 0x3FF);
  if (s) m = ~m;
  m += static_cast<int>(((b >> 12) & 1) ^ s);
  int e = static_cast<int>((b >> 23) & 0xFF) - 97;
  if (m == 2048) ++e;
  if (m == -1024) --e;
  if (e < 0) return 0;
  if (e > 31) return s ? 0xFC00 : 0xFBFF;
  return static_cast<uint16_t>(e << 11 | s << 10 | (m & 0x3FF));
}

float unpack_e4(uint16_t code) {
  int e = code >> 12;
  if (e == 0) {
    int k = code & 0xFFF;
    if (k & 0x800) k -= 4096;
    return static_cast<float>(k * 1048576.0 / 17592180000000.0);
  }
  int mant = code & 0x7FF;
  int m = (code & 0x800) ? mant - 4096 : (mant | 0x800);
  return static_cast<float>(std::ldexp(static_cast<double>(m), e) / 33554430.0);
}

float unpack_e5(uint16_t code) {
  if (code == 0) return 0.0f;
  int e = code >> 11;
  int mant = code & 0x3FF;
  int m = (code & 0x400) ? mant - 2048 : (mant | 0x400);
  return static_cast<float>(std::ldexp(static_cast<double>(m), e) / 1099512000000.0);
}

} // namespace

uint16_t iPackFloat16One(float value, int format) {
  uint16_t c = (format & 1) ? pack_e4(value) : pack_e5(value);
  return (format & 2) ? swap16(c) : c;
}

float fUnpackFloat16One(uint16_t code, int format) {
  if (format & 2) code = swap16(code);
  return (format & 1) ? unpack_e4(code) : unpack_e5(code);
}

void packFloat16(uint16_t *codes, const float *values, int n, int format) {
  for (int i = 0; i < n; ++i) codes[i] = iPackFloat16One(values[i], format);
}

void unpackFloat16(float *values, const uint16_t *codes, int n, int format) {
  for (int i = 0; i < n; ++i) values[i] = fUnpackFloat16One(codes[i], format);
}

namespace {

// One table of 65,536 values per format, made on first use and kept.
float *gTables[4];
std::once_flag gTableOnce[4];

} // namespace

void unpackFloat16Table(float *values, const uint16_t *codes, int n, int format) {
  int f = format & 3;
  std::call_once(gTableOnce[f], [f] {
    auto *t = static_cast<float *>(std::malloc(65536 * sizeof(float)));
    if (!t) return;   // no table: the codes are unpacked directly below
    for (int c = 0; c < 65536; ++c) t[c] = fUnpackFloat16One(static_cast<uint16_t>(c), f);
    gTables[f] = t;
  });
  const float *t = gTables[f];
  if (!t) {
    unpackFloat16(values, codes, n, f);
    return;
  }
  for (int i = 0; i < n; ++i) values[i] = t[codes[i]];
}
