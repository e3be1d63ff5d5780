// Binary angles: conversions (round to nearest, pi as 3.14159265358979),
// BCD encoder words, midpoints and arc tests.
#include <gtest/gtest.h>

#include <cmath>

#include "tal/angle.h"

namespace {

constexpr double PI15 = 3.14159265358979;   // the pi of the radian factors

TEST(Angle, DegreesFromBin16) {
  struct Case { uint16_t v; float deg, deg180, deg270; };
  const Case cases[] = {
      {0x0000, 0.0f, 0.0f, 0.0f},
      {0x4000, 90.0f, 90.0f, 90.0f},
      {0x8000, 180.0f, 180.0f, 180.0f},
      {0x8001, 180.0054931640625f, -179.9945068359375f, 180.0054931640625f},
      {0xC000, 270.0f, -90.0f, 270.0f},
      {0xC001, 270.0054931640625f, -89.9945068359375f, -89.9945068359375f},
      {0xFFFF, 359.9945068359375f, -0.0054931640625f, -0.0054931640625f},
  };
  for (const Case &c : cases) {
    EXPECT_FLOAT_EQ(fBin16ToDeg(c.v), c.deg) << std::hex << c.v;
    EXPECT_FLOAT_EQ(fBin16ToDeg180(c.v), c.deg180) << std::hex << c.v;
    EXPECT_FLOAT_EQ(fBin16ToDeg270(c.v), c.deg270) << std::hex << c.v;
  }
  // exact results are exact, not merely close
  EXPECT_EQ(fBin16ToDeg180(0x8000), 180.0f);
  EXPECT_EQ(fBin16ToDeg270(0xC000), 270.0f);
}

TEST(Angle, DegreesFromBin32) {
  struct Case { uint32_t v; double deg, deg180, deg270; };
  const Case cases[] = {
      {0x00000000u, 0.0, 0.0, 0.0},
      {0x40000000u, 90.0, 90.0, 90.0},
      {0x80000000u, 180.0, 180.0, 180.0},
      {0xC0000000u, 270.0, -90.0, 270.0},
      {0x80000001u, 180.0 + 360.0 / 4294967296.0, -180.0 + 360.0 / 4294967296.0,
       180.0 + 360.0 / 4294967296.0},
      {0xFFFFFFFFu, 360.0 - 360.0 / 4294967296.0, -360.0 / 4294967296.0, -360.0 / 4294967296.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(fBin32ToDeg(c.v), c.deg, 1e-12) << std::hex << c.v;
    EXPECT_NEAR(fBin32ToDeg180(c.v), c.deg180, 1e-12) << std::hex << c.v;
    EXPECT_NEAR(fBin32ToDeg270(c.v), c.deg270, 1e-12) << std::hex << c.v;
  }
}

TEST(Angle, RadiansUsePiOf15Digits) {
  EXPECT_EQ(fBin16ToRad(-32768), static_cast<float>(-PI15));
  EXPECT_EQ(fBin16ToRad(16384), static_cast<float>(PI15 / 2));
  EXPECT_DOUBLE_EQ(fBin32ToRad(INT32_MIN), -PI15);
  EXPECT_DOUBLE_EQ(fBin32ToRad(1 << 30), PI15 / 2);
  EXPECT_EQ(iRadToBin32(PI15), 0x80000000u);
  EXPECT_EQ(iRadToBin32(-PI15 / 2), 0xC0000000u);
  EXPECT_EQ(iRadToBin32(2 * PI15 + PI15 / 2), 0x40000000u);
  EXPECT_EQ(iRadToBin16(static_cast<float>(PI15 / 2)), 0x4000);
  EXPECT_EQ(iRadToBin16(static_cast<float>(-PI15 / 2)), 0xC000);
}

TEST(Angle, ToBin16RoundsToNearestAndWrapsThroughLowBits) {
  struct Case { float deg; uint16_t v; };
  const Case cases[] = {
      {0.0f, 0},          {90.0f, 0x4000},    {359.999f, 0},      {-0.001f, 0},
      {-1.0f, 65354},     {361.0f, 182},      {720.0f, 0},        {-90.0f, 0xC000},
      // half a step (0.00274658 deg) rounds up, a little less rounds down
      {0.0028f, 1},       {0.0027f, 0},       {-0.0028f, 0xFFFF},
  };
  for (const Case &c : cases) EXPECT_EQ(iDegToBin16(c.deg), c.v) << c.deg;
  // a count beyond any integer, or no number at all, gives 0 instead of undefined behaviour
  EXPECT_EQ(iDegToBin16(INFINITY), 0);
  EXPECT_EQ(iDegToBin16(NAN), 0);
  EXPECT_EQ(iRadToBin16(1e30f), 0);
}

TEST(Angle, ToBin32WrapsAndRoundsAtHalfResolution) {
  struct Case { double deg; uint32_t v; };
  const Case cases[] = {
      {0.0, 0},
      {90.0, 0x40000000u},
      {-90.0, 0xC0000000u},
      {450.0, 0x40000000u},
      {-450.0, 0xC0000000u},
      {359.9999999, 0xFFFFFFFEu},
      {359.99999999, 0},
      {0.9 * 360.0 / 4294967296.0, 0},      // 0.45 of a half-resolution step: down
      {360.0 / 4294967296.0, 2},            // exactly half of one: up, doubled
      {3 * 360.0 / 4294967296.0, 4},
      {-1e-20, 0},                          // wraps to 360, which is 0
  };
  for (const Case &c : cases) EXPECT_EQ(iDegToBin32(c.deg), c.v) << c.deg;
  EXPECT_EQ(iDegToBin32(NAN), 0u);
  EXPECT_EQ(iDegToBin32(INFINITY), 0u);
}

TEST(Angle, RoundTripsThroughDegreesAndRadians) {
  for (uint32_t v = 0; v < 65536; ++v) {
    uint16_t a = static_cast<uint16_t>(v);
    ASSERT_EQ(iDegToBin16(fBin16ToDeg(a)), a) << v;
    ASSERT_EQ(iDegToBin16(fBin16ToDeg180(a)), a) << v;
    ASSERT_EQ(iDegToBin16(fBin16ToDeg270(a)), a) << v;
    ASSERT_EQ(iRadToBin16(fBin16ToRad(static_cast<int16_t>(a))), a) << v;
  }
  for (uint64_t v = 0; v < (1ull << 32); v += 0x10001ull * 2 + 1) {
    uint32_t even = static_cast<uint32_t>(v) & ~1u;
    ASSERT_EQ(iDegToBin32(fBin32ToDeg(even)), even) << v;
    ASSERT_EQ(iDegToBin32(fBin32ToDeg180(even)), even) << v;
    ASSERT_EQ(iRadToBin32(fBin32ToRad(static_cast<int32_t>(even))), even) << v;
  }
}

TEST(Angle, BcdWords) {
  struct Case { uint16_t bcd; uint16_t v; };
  const Case cases[] = {
      {0x3599, 65518},            // 359.9 degrees
      {0xF599, 65518},            // bits 14-15 change nothing
      {0x0900, 0x4000},           // 90.0
      {0x1800, 0x8000},           // 180.0
      {0x0001, 18},               // 0.1 degree
      {0x0000, 0},
      {0x00A0, iDegToBin16(10.0f)},  // a digit above 9 at face value
  };
  for (const Case &c : cases) EXPECT_EQ(iBcdToBin16(c.bcd), c.v) << std::hex << c.bcd;
}

TEST(Angle, Midpoints) {
  struct Case { uint16_t a, b, mid, fwd; };
  const Case cases[] = {
      {0xF000, 0x1000, 0x0000, 0x0000},
      {0x1000, 0xF000, 0x0000, 0x8000},
      {0x0000, 0x8000, 0xC000, 0x4000},   // opposite: a quarter turn backward from a
      {0x8000, 0x0000, 0x4000, 0xC000},
      {0x0010, 0x0013, 0x0011, 0x0011},   // odd difference +3 rounds down
      {0x0013, 0x0010, 0x0011, 0x8011},   // -3 gives a - 2
      {0x1234, 0x1234, 0x1234, 0x1234},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(iBin16Mid(c.a, c.b), c.mid) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(iBin16MidFwd(c.a, c.b), c.fwd) << std::hex << c.a << " " << c.b;
  }
}

TEST(Angle, ArcTests) {
  struct Case { uint16_t start, angle, end; int side, sideW, notWithin; };
  const Case cases[] = {
      {0xF000, 0x0000, 0x1000, 0, 0, 1},
      {0xF000, 0x1800, 0x1000, +1, +1, 0},
      {0xF000, 0xE000, 0x1000, -1, -1, 0},
      {0xF000, 0xF000, 0x1000, 0, -1, 1},    // on the start: inside closed, outside open
      {0xF000, 0x1000, 0x1000, 0, +1, 1},    // on the end
      {0x2000, 0x2000, 0x2000, 0, -1, 1},    // empty arc: everything outside the open one
      {0x2000, 0x3000, 0x2000, +1, +1, 0},
      {0x2000, 0x1000, 0x2000, -1, -1, 0},
      {0x0000, 0xC000, 0x4000, -1, -1, 0},   // tie between the two ends gives -1
      {0x0000, 0x8000, 0x4000, +1, +1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(iBin16ArcSide(c.start, c.angle, c.end), c.side)
        << std::hex << c.start << " " << c.angle << " " << c.end;
    EXPECT_EQ(iBin16ArcSideW(c.start, c.angle, c.end), c.sideW)
        << std::hex << c.start << " " << c.angle << " " << c.end;
    // (lower limit, angle, upper limit): true when the angle lies in the closed arc
    EXPECT_EQ(lBin16NotWithin(c.start, c.angle, c.end), c.notWithin)
        << std::hex << c.start << " " << c.angle << " " << c.end;
  }
}

} // namespace
