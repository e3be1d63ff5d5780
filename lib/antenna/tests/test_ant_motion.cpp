// Tests of the axis motion model: the position loop, time steps, the
// acceleration limit, sector limits and the elevation frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ant_motion.h"
#include "tal/angle.h"

namespace {

// iAxisRate is a binary angle per second in which 2^32 is a full turn. A value of 1 << 16 is
// therefore one 16-bit count per second, about 0.0055 degrees.
double rateDeg(const ant_axis_model &a) { return a.iAxisRate * (360.0 / 4294967296.0); }
// Commands and limits are 16-bit angles, while the position carries 16 more bits of fraction so
// that slow motion is not lost between steps. The fraction is cut off here, not rounded.
uint16_t pos16(const ant_axis_model &a) { return static_cast<uint16_t>(a.iAxisPos >> 16); }

TEST(AntMotion, LoopRateTable) {
  struct Case { int16_t error; int32_t want; };
  // Without a state the dead band is 12 counts: 11 gives 0 and 12 gives 32. The curve is steep
  // near the target and flattens far out, from about 2.7 per count at 12 to 0.16 at 32767. The
  // -32768 case checks that the one error without a positive counterpart keeps its sign.
  for (Case c : {Case{1000, 810}, Case{-1000, -810}, Case{0, 0}, Case{11, 0}, Case{-11, 0},
                 Case{12, 32}, Case{-32768, -5283}, Case{32767, 5283}}) {
    EXPECT_EQ(iAxisLoopRate(c.error, nullptr), c.want) << c.error;
  }
}

TEST(AntMotion, DeadBandDependsOnTheState) {
  uint8_t s = 1;
  EXPECT_EQ(iAxisLoopRate(10, &s), 0);      // settled stays settled inside 12
  EXPECT_EQ(s, 1);
  s = 0;
  EXPECT_EQ(iAxisLoopRate(10, &s), 27);     // moving keeps moving down to 5
  EXPECT_EQ(s, 0);
  EXPECT_EQ(iAxisLoopRate(4, &s), 0);
  EXPECT_EQ(s, 1);
  // The state is still 1 from the call before, so the wide band of 12 applies, and 13 is just
  // enough to set the axis moving again.
  EXPECT_EQ(iAxisLoopRate(13, &s), 35);
  EXPECT_EQ(s, 0);
}

TEST(AntMotion, OutOfRangeStepsChangeNothing) {
  ant_axis_model a{};
  a.iAxisMode = AXIS_MODE_RATE;
  a.iAxisRateCmd = 1000;
  a.iAxisMaxRate = 2000;
  a.iAxisRate = 5 << 16;
  ant_axis_model before = a;
  // NAN compares false with everything, so a range check that only looks for values too small or
  // too large would let it through and ruin the position.
  for (float dt : {2.5f, -0.1f, NAN}) {
    antAxisStep(&a, dt);
    EXPECT_EQ(memcmp(&a, &before, sizeof a), 0) << dt;
  }
}

TEST(AntMotion, PositionModeNearTheTarget) {
  // Error 10 counts: a settled axis stays, a moving one closes in below 5.
  for (uint8_t settled : {1, 0}) {
    ant_axis_model a{};
    a.iAxisMode = AXIS_MODE_POSITION;
    a.iAxisMaxRate = 5000;
    a.iAxisPosCmd = 1000;
    a.iAxisPos = 990u << 16;
    // An error of 10 lies between the two dead bands, 5 and 12, so this flag alone decides whether
    // the axis moves.
    a.lAxisSettled = settled;
    for (int i = 0; i < 500; i++) antAxisStep(&a, 0.02f);
    int err = std::abs(1000 - pos16(a));
    if (settled) {
      EXPECT_EQ(pos16(a), 990);
    } else {
      EXPECT_LT(err, 5);
      EXPECT_EQ(a.lAxisSettled, 1);
    }
  }
}

TEST(AntMotion, RateGrowsAtTwentyDegreesPerSecondSquaredAndNeverPasses) {
  for (float dt : {0.1f, 0.5f}) {
    ant_axis_model a{};
    a.iAxisMode = AXIS_MODE_RATE;
    a.iAxisRateCmd = iDegToBin16(60.0f);   // 60 deg/s
    a.iAxisMaxRate = 32767;
    // Taken from the rounded 16-bit command, since 60 degrees is not a whole number of counts.
    const double target = a.iAxisRateCmd * 360.0 / 65536.0;
    double t = 0;
    // The small margin keeps rounding in t from adding a step. Two seconds at 20 degrees per
    // second squared give 40 degrees per second, whether made of 20 steps or 4.
    while (t < 2.0 - 1e-6) {
      antAxisStep(&a, dt);
      t += dt;
    }
    EXPECT_NEAR(rateDeg(a), 40.0, 1e-3) << dt;
    for (int i = 0; i < 40; i++) {
      antAxisStep(&a, dt);
      EXPECT_LE(a.iAxisRate, a.iAxisRateCmd << 16);
    }
    EXPECT_NEAR(rateDeg(a), target, 0.01);
  }
}

TEST(AntMotion, PositionAdvancesByRateTimesDt) {
  ant_axis_model a{};
  a.iAxisMode = AXIS_MODE_RATE;
  a.iAxisRateCmd = 100;
  a.iAxisMaxRate = 1000;
  // Starting at the commanded rate leaves acceleration out: 100 counts per second for 0.5 s is 50
  // counts, so 0xFFFF goes to 0x0031 in the upper half.
  a.iAxisRate = 100 << 16;
  a.iAxisPos = 0xFFFF0000u;   // wraps through north
  antAxisStep(&a, 0.5f);
  EXPECT_EQ(a.iAxisPos, (0xFFFF0000u + (50u << 16)));
  // Max rate limits the command.
  a.iAxisRateCmd = -3000;
  for (int i = 0; i < 100; i++) antAxisStep(&a, 0.1f);
  EXPECT_EQ(a.iAxisRate, -(1000 << 16));
}

TEST(AntMotion, SectorLimitStopsTheAxisBeforeTheHighEnd) {
  ant_axis_model a{};
  a.iAxisMode = AXIS_MODE_RATE;
  // Braking from 36 degrees per second at 20 per second squared takes 36 * 36 / 40 = 32.4 degrees,
  // so the model has to slow down long before the limit at 60.
  a.iAxisMaxRate = iDegToBin16(36.0f);
  a.iAxisRateCmd = a.iAxisMaxRate;
  a.lAxisSector = 1;
  a.iAxisLimitLow = iDegToBin16(-10.0f);
  a.iAxisLimitHigh = iDegToBin16(60.0f);
  a.iAxisPos = 0;
  for (int i = 0; i < 1500; i++) {
    antAxisStep(&a, 0.02f);
    ASSERT_FALSE(lBin16NotWithin(a.iAxisLimitLow, static_cast<uint16_t>(a.iAxisLimitHigh + 1), pos16(a)))
        << "passed the limit at step " << i;
  }
  // The unsigned difference checks both sides at once: a position past the limit would wrap to a
  // value near 65535.
  EXPECT_LE(static_cast<uint16_t>(a.iAxisLimitHigh - pos16(a)), 12);
  EXPECT_LT(std::abs(a.iAxisRate), 1 << 16);   // under one 16-bit count per second: at rest

  // The same toward the low end.
  a.iAxisRateCmd = static_cast<int16_t>(-a.iAxisMaxRate);
  for (int i = 0; i < 2000; i++) antAxisStep(&a, 0.02f);
  EXPECT_LE(static_cast<uint16_t>(pos16(a) - a.iAxisLimitLow), 12);
}

TEST(AntMotion, ElevationFrameTakesTheWayThroughTheZenith) {
  // From -80 to 200 degrees: plain signed difference says go down by 80,
  // the elevation frame (no wrap below -90) says go up by 280.
  for (uint8_t elev : {0, 1}) {
    ant_axis_model a{};
    a.iAxisMode = AXIS_MODE_POSITION;
    a.iAxisMaxRate = 8000;
    a.lAxisElevation = elev;
    a.iAxisPos = static_cast<uint32_t>(iDegToBin16(-80.0f)) << 16;
    a.iAxisPosCmd = iDegToBin16(200.0f);
    // One step is enough, because the sign of the rate already shows which way the axis has
    // chosen.
    antAxisStep(&a, 0.1f);
    if (elev) EXPECT_GT(a.iAxisRate, 0);
    else EXPECT_LT(a.iAxisRate, 0);
  }
}

TEST(AntMotion, OtherModesStop) {
  ant_axis_model a{};
  a.iAxisMode = 7;
  a.iAxisMaxRate = 8000;
  a.iAxisRateCmd = 8000;
  a.iAxisRate = 10 << 16;
  // The rate command of 8000 is ignored in an unknown mode; the axis brakes to 0 instead of
  // coasting on.
  for (int i = 0; i < 50; i++) antAxisStep(&a, 0.1f);
  EXPECT_EQ(a.iAxisRate, 0);
}

} // namespace
