// Bit arrays, strided byte copies, fills and the weighted checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tal/bitarray.h"

namespace {

// Checks the bit, byte-copy, fill and checksum helpers against small arrays with worked-out
// contents. Bit calls are tried in 8, 16 and 32-bit widths and must return the bit's earlier
// value. Many cases keep an extra element or a guard word beside the data, so that a write past
// the requested count or position shows up. Each test builds its own arrays, so their order does
// not matter.
TEST(BitArray, BitPositionsInEachWidth) {
  // bit n lives in element n / width at position n % width
  struct Case { int n; int byte, bit8, word16, bit16, word32, bit32; };
  // Bit 95, for example, is byte 11 bit 7, halfword 5 bit 15 and word 2 bit 31.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0},   {7, 0, 7, 0, 7, 0, 7},     {8, 1, 0, 0, 8, 0, 8},
      {15, 1, 7, 0, 15, 0, 15}, {17, 2, 1, 1, 1, 0, 17},  {31, 3, 7, 1, 15, 0, 31},
      {32, 4, 0, 2, 0, 1, 0},  {95, 11, 7, 5, 15, 2, 31},
  };
  for (const Case &c : cases) {
    // With n = 95 the next bit is 96, which falls in byte 12, halfword 6 and word 3, the last
    // element of each array.
    uint8_t b[13] = {};   // one spare element for the test of bit n + 1
    uint16_t h[7] = {};
    uint32_t w[4] = {};
    EXPECT_EQ(lSetBit8(b, c.n), 0);
    EXPECT_EQ(lSetBit16(h, c.n), 0);
    EXPECT_EQ(lSetBit32(w, c.n), 0);
    // Every element is compared, so a bit set in the wrong place fails as well as one not set.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(b[i], i == c.byte ? 1u << c.bit8 : 0u) << c.n;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(h[i], i == c.word16 ? 1u << c.bit16 : 0u) << c.n;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], i == c.word32 ? 1u << c.bit32 : 0u) << c.n;
    EXPECT_EQ(lTestBit8(b, c.n), 1);
    EXPECT_EQ(lTestBit16(h, c.n), 1);
    EXPECT_EQ(lTestBit32(w, c.n), 1);
    EXPECT_EQ(lTestBit8(b, c.n + 1), 0);
    EXPECT_EQ(lTestBit16(h, c.n + 1), 0);
    EXPECT_EQ(lTestBit32(w, c.n + 1), 0);
  }
}

TEST(BitArray, OperationsReturnThePreviousValue) {
  uint32_t w[2] = {0, 0xFFFFFFFFu};
  EXPECT_EQ(lSetBit32(w, 3), 0);
  EXPECT_EQ(lSetBit32(w, 3), 1);
  EXPECT_EQ(lClearBit32(w, 3), 1);
  EXPECT_EQ(lClearBit32(w, 3), 0);
  // Bit 63 is the top bit of w[1], which starts as all ones and so becomes 0x7FFFFFFF.
  EXPECT_EQ(lClearBit32(w, 63), 1);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], 0x7FFFFFFFu);
  EXPECT_EQ(lPutBit32(w, 63, 1), 0);
  EXPECT_EQ(lPutBit32(w, 63, 0), 1);
  EXPECT_EQ(w[1], 0x7FFFFFFFu);

  uint8_t b[2] = {0xFF, 0x00};
  EXPECT_EQ(lClearBit8(b, 0), 1);
  // A value of 7 sets the bit just as 1 would: bit 9 is bit 1 of the second byte, hence 0x02
  // below.
  EXPECT_EQ(lPutBit8(b, 9, 7), 0);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[1], 0x02);
}

TEST(BitArray, PutCountsOnlyTheLowByteOfValue) {
  uint16_t words[2] = {0xFFFF, 0xFFFF};
  EXPECT_EQ(lPutBit16(words, 17, 0x100), 1);   // 0x100 has a zero low byte: clears
  EXPECT_EQ(words[0], 0xFFFF);
  EXPECT_EQ(words[1], 0xFFFD);
  EXPECT_EQ(lPutBit16(words, 17, 0x101), 0);
  EXPECT_EQ(words[1], 0xFFFF);
  uint8_t b[1] = {0xFF};
  // The low byte of -256 is zero, so bit 4 is cleared and 0xFF becomes 0xEF.
  EXPECT_EQ(lPutBit8(b, 4, -256), 1);
  EXPECT_EQ(b[0], 0xEF);
}

TEST(BitArray, NegativeIndexTouchesNothing) {
  uint32_t guard[3] = {0x11111111u, 0, 0x22222222u};
  // The array starts one word in, so a write at index -1 would land in guard[0] rather than
  // outside the test's memory.
  uint32_t *w = guard + 1;
  EXPECT_EQ(lSetBit32(w, -1), 0);
  EXPECT_EQ(lTestBit32(w, -1), 0);
  EXPECT_EQ(guard[0], 0x11111111u);
  EXPECT_EQ(guard[1], 0u);
}

TEST(BitArray, LowByteCopies) {
  const char words16[] = {1, 2, 3, 4, 5, 6, static_cast<char>(0x80), 7};
  const char words32[] = {9, 1, 1, 1, static_cast<char>(0xFF), 1, 1, 1, 0, 1, 1, 1};
  char out[4];
  memset(out, 'x', sizeof out);
  // The byte at the lower address of each pair is taken: offsets 0, 2 and 4. The remaining 'x'
  // proves that the count is kept.
  CopyLowBytes(words16, out, 3);
  EXPECT_EQ(std::vector<char>(out, out + 4), (std::vector<char>{1, 3, 5, 'x'}));
  CopyNegLowBytes(words16, out, 4);
  EXPECT_EQ(std::vector<char>(out, out + 4),
            (std::vector<char>{-1, -3, -5, static_cast<char>(0x80)}));   // -(-128) wraps to -128
  // Here the step is four bytes, so offsets 0, 4 and 8 are read.
  CopyLowBytes32(words32, out, 3);
  EXPECT_EQ(std::vector<char>(out, out + 3), (std::vector<char>{9, static_cast<char>(0xFF), 0}));
  CopyNegLowBytes32(words32, out, 3);
  EXPECT_EQ(std::vector<char>(out, out + 3), (std::vector<char>{-9, 1, 0}));
  memset(out, 'x', sizeof out);
  // A count of zero or less must write nothing.
  CopyLowBytes(words16, out, 0);
  CopyNegLowBytes32(words32, out, -3);
  EXPECT_EQ(out[0], 'x');
}

TEST(BitArray, NegateShortsWrapsInSixteenBits) {
  const int16_t src[] = {0, 1, -1, 32767, -32768};
  int16_t dst[5];
  NegateShorts(src, dst, 5);
  // Negating -32768 gives 32768, which does not fit in 16 bits and wraps back to -32768.
  EXPECT_EQ(std::vector<int16_t>(dst, dst + 5), (std::vector<int16_t>{0, -1, 1, -32767, -32768}));
  int16_t in[3] = {5, -6, 7};
  // Source and destination may be the same array.
  NegateShorts(in, in, 3);   // in place
  EXPECT_EQ(std::vector<int16_t>(in, in + 3), (std::vector<int16_t>{-5, 6, -7}));
}

TEST(BitArray, Fills) {
  float f[4] = {9, 9, 9, 9};
  FillFloats(f, 1.5f, 3);
  // The trailing 9 lies beyond the count and must survive.
  EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1.5f, 1.5f, 1.5f, 9}));
  double d[3] = {9, 9, 9};
  FillDoubles(d, -2.25, 2);
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{-2.25, -2.25, 9}));
  int32_t i[3] = {9, 9, 9};
  FillInts(i, -7, 3);
  FillInts(i, 1, 0);
  FillInts(i, 1, -1);
  EXPECT_EQ(std::vector<int32_t>(i, i + 3), (std::vector<int32_t>{-7, -7, -7}));
  int16_t s[2] = {9, 9};
  FillShorts(s, -32768, 1);
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[1], 9);
}

TEST(BitArray, WeightedChecksum) {
  // Byte i has weight 12345 + 10007 x i: 97 x 12345 + 98 x 22352 + 99 x 32359 = 6591502.
  EXPECT_EQ(iChecksum12345(reinterpret_cast<const uint8_t *>("abc"), 3), 6591502);
  EXPECT_EQ(iChecksum12345(nullptr, 0), 0);
  EXPECT_EQ(iChecksum12345(reinterpret_cast<const uint8_t *>("abc"), -1), 0);
  // the weight of byte 1676 has wrapped modulo 2^24: 12345 + 10007 x 1676 - 2^24
  std::vector<uint8_t> one(1677, 0);
  // Only the last byte is nonzero, and it is 1, so the sum equals the weight at index 1676.
  one.back() = 1;
  EXPECT_EQ(iChecksum12345(one.data(), 1677), 6861);
  // the sum wraps in 32 bits (reference values from an independent big-integer sum)
  std::vector<uint8_t> ff(2500, 0xFF);
  EXPECT_EQ(iChecksum12345(ff.data(), 1000), -2135671708);
  EXPECT_EQ(iChecksum12345(ff.data(), 2000), 1738900744);
  EXPECT_EQ(iChecksum12345(ff.data(), 2500), -101380622);
  // order matters: swapping two bytes changes the sum
  EXPECT_NE(iChecksum12345(reinterpret_cast<const uint8_t *>("acb"), 3), 6591502);
}

} // namespace
