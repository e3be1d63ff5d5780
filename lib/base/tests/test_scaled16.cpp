// The 16-bit two-range code: encoding, decoding and their round trip.
#include <gtest/gtest.h>

#include <cmath>

#include "tal/scaled16.h"

namespace {

// Checks the code against fixed pairs in both directions, then sends all 65536 codes through
// decoding and back. Codes up to 10000 count steps of 0.00001, reaching 0.1; later ones count
// steps of 0.0001, so 19000 is 0.1 + 9000 * 0.0001 = 1.0. Negative input gives 0; input past the
// top, and NaN, give 65535.
TEST(Scaled16, Encode) {
  struct Case { float x; uint16_t code; };
  const Case cases[] = {
      {-1.0f, 0},        {-0.0f, 0},        {0.0f, 0},         {0.000004f, 0},
      {0.0000049f, 0},   {0.0000051f, 1},   // to nearest
      {0.00001f, 1},     {0.05f, 5000},     {0.09999f, 9999},  {0.099996f, 10000},
      {0.1f, 10000},     {0.10004f, 10000}, {0.10005f, 10001}, {1.0f, 19000},
      {5.6534f, 65534},  {5.65349f, 65535}, {5.6536f, 0xFFFF}, {100.0f, 0xFFFF},
      {INFINITY, 0xFFFF}, {-INFINITY, 0},   {NAN, 0xFFFF},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(iFloatToScaled16(c.x), c.code) << c.x;
    EXPECT_EQ(iTwoRangeCode16(c.x), c.code) << c.x;
  }
}

TEST(Scaled16, Decode) {
  struct Case { uint16_t code; float x; };
  const Case cases[] = {
      {0, 0.0f}, {1, 0.00001f}, {9999, 0.09999f}, {10000, 0.1f}, {10001, 0.1001f},
      {19000, 1.0f}, {65535, 5.6535f},
  };
  for (const Case &c : cases) EXPECT_EQ(fTwoRangeCode16(c.code), c.x) << c.code;
}

TEST(Scaled16, EveryCodeRoundTrips) {
  // The counter is wider than the code: 16 bits would wrap from 65535 to 0 and never end the loop.
  for (uint32_t c = 0; c < 65536; ++c) {
    uint16_t code = static_cast<uint16_t>(c);
    ASSERT_EQ(iTwoRangeCode16(fTwoRangeCode16(code)), code) << c;
  }
}

} // namespace
