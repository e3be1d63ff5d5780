// Bit arrays, strided byte copies, fills and the weighted checksum.
#include "tal/bitarray.h"

namespace {

// Picks one byte out of each 2- or 4-byte element, sets, clears and tests single bits, fills
// arrays and computes a position-weighted checksum. The exported functions are thin wrappers that
// fix the stride or element width of a few templates. No state is kept between calls. Counts of
// zero or below do nothing, but upper bounds are the caller's duty.
template <int STRIDE> void copy_low(const char *src, char *dst, int n, bool negate) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(src[STRIDE * i]);
    dst[i] = static_cast<char>(negate ? static_cast<uint8_t>(0u - b) : b);
  }
}

// Bit n lives in element n / width at position n % width.
template <typename W> int put_bit(W *a, int n, bool on) {
  // A negative bit number leaves the array alone and reads as a clear bit.
  if (n < 0) return 0;
  constexpr int BITS = 8 * sizeof(W);
  W *w = a + n / BITS;
  // For 16-bit words, bit 19 is in element 19 / 16 = 1 at position 3, so the mask is 8.
  W mask = static_cast<W>(1u << (n % BITS));
  int old = (*w & mask) != 0;
  *w = on ? static_cast<W>(*w | mask) : static_cast<W>(*w & ~mask);
  return old;
}

template <typename W> int test_bit(const W *a, int n) {
  if (n < 0) return 0;
  constexpr int BITS = 8 * sizeof(W);
  return (a[n / BITS] >> (n % BITS)) & 1;
}

template <typename T> void fill(T *p, T x, int n) {
  for (int i = 0; i < n; ++i) p[i] = x;
}

} // namespace

void CopyLowBytes(const char *src, char *dst, int n) { copy_low<2>(src, dst, n, false); }
void CopyLowBytes32(const char *src, char *dst, int n) { copy_low<4>(src, dst, n, false); }
void CopyNegLowBytes(const char *src, char *dst, int n) { copy_low<2>(src, dst, n, true); }
void CopyNegLowBytes32(const char *src, char *dst, int n) { copy_low<4>(src, dst, n, true); }

void NegateShorts(const int16_t *src, int16_t *dst, int n) {
  // Subtracting as unsigned avoids signed overflow; -32768 has no positive counterpart and stays
  // -32768.
  for (int i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(0u - static_cast<uint16_t>(src[i]));
}

// The weight grows by 10007 per byte and is kept to 24 bits, so swapping two different bytes
// normally changes the sum, which wraps at 32 bits. Bytes 1, 2 give 1 * 12345 + 2 * 22352 = 57049.
int32_t iChecksum12345(const uint8_t *data, int n) {
  uint32_t sum = 0;
  uint32_t w = 12345;
  for (int i = 0; i < n; ++i) {
    sum += data[i] * w;
    w = (w + 10007) & 0xFFFFFF;
  }
  return static_cast<int32_t>(sum);
}

// Only the low 8 bits of value count: 0x100 clears the bit. The result is the bit's previous
// state, as it is for the set and clear forms.
int lPutBit8(uint8_t *bytes, int n, int value) { return put_bit(bytes, n, (value & 0xFF) != 0); }
int lPutBit16(uint16_t *words, int n, int value) { return put_bit(words, n, (value & 0xFF) != 0); }
int lPutBit32(uint32_t *words, int n, int value) { return put_bit(words, n, (value & 0xFF) != 0); }
int lSetBit8(uint8_t *bytes, int n) { return put_bit(bytes, n, true); }
int lSetBit16(uint16_t *words, int n) { return put_bit(words, n, true); }
int lSetBit32(uint32_t *words, int n) { return put_bit(words, n, true); }
int lClearBit8(uint8_t *bytes, int n) { return put_bit(bytes, n, false); }
int lClearBit16(uint16_t *words, int n) { return put_bit(words, n, false); }
int lClearBit32(uint32_t *words, int n) { return put_bit(words, n, false); }
int lTestBit8(const uint8_t *bytes, int n) { return test_bit(bytes, n); }
int lTestBit16(const uint16_t *words, int n) { return test_bit(words, n); }
int lTestBit32(const uint32_t *words, int n) { return test_bit(words, n); }

void FillFloats(float *p, float x, int n) { fill(p, x, n); }
void FillDoubles(double *p, double x, int n) { fill(p, x, n); }
void FillInts(int32_t *p, int32_t x, int n) { fill(p, x, n); }
void FillShorts(int16_t *p, int16_t x, int n) { fill(p, x, n); }
