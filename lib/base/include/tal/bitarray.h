// Bit arrays of 8-, 16- and 32-bit words, and the small array helpers that
// sit beside them: strided low-byte copies, negation, fills and the weighted
// checksum that tells whether a block of memory changed.
#pragma once

#include <cstdint>

// Low byte of each little-endian 16-bit (or 32-bit) word: dst[i] = src[2i] (src[4i]).
void CopyLowBytes(const char *src, char *dst, int n);
void CopyLowBytes32(const char *src, char *dst, int n);
// The same negated in 8-bit two's complement.
void CopyNegLowBytes(const char *src, char *dst, int n);
void CopyNegLowBytes32(const char *src, char *dst, int n);
// dst[i] = -src[i] in 16-bit two's complement (-32768 stays -32768).
void NegateShorts(const int16_t *src, int16_t *dst, int n);

// Sum of byte x w with w = 12345, 22352, ... (w + 10007 mod 2^24 per byte),
// wrapping in 32 bits.  A change detector, not a security measure.
int32_t iChecksum12345(const uint8_t *data, int n);

// Bit n lives in element n / width at position n % width from the least
// significant bit.  No bound is checked; a negative n touches nothing and
// reads as 0.  Put sets the bit when the low byte of value is non-zero.
// Put, set and clear return the bit's previous value.
int lPutBit8(uint8_t *bytes, int n, int value);
int lPutBit16(uint16_t *words, int n, int value);
int lPutBit32(uint32_t *words, int n, int value);
int lSetBit8(uint8_t *bytes, int n);
int lSetBit16(uint16_t *words, int n);
int lSetBit32(uint32_t *words, int n);
int lClearBit8(uint8_t *bytes, int n);
int lClearBit16(uint16_t *words, int n);
int lClearBit32(uint32_t *words, int n);
int lTestBit8(const uint8_t *bytes, int n);
int lTestBit16(const uint16_t *words, int n);
int lTestBit32(const uint32_t *words, int n);

// n copies of x; a count of zero or less stores nothing.
void FillFloats(float *p, float x, int n);
void FillDoubles(double *p, double x, int n);
void FillInts(int32_t *p, int32_t x, int n);
void FillShorts(int16_t *p, int16_t x, int n);
