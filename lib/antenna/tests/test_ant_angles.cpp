// Tests of the angle queries and platform motion: the one-second hold of
// predictions, pointing errors, limits, access counting, the platform
// position, and the rotation and rate matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ant_angles.h"
#include "ant_filter.h"
#include "ant_intake.h"
#include "tal/angle.h"
#include "tal/timerec.h"
#include "taltest/tree.h"

namespace {

// Fixture whose tests run against a real attached segment. A test calls attach first, which sets
// seg, and may then feed samples or write command fields directly into the segment.
class Angles : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME}; }
  // Detaches before the base class teardown, so this process is off the segment by the time that
  // cleanup runs.
  void TearDown() override {
    iAntDetach();
    TreeTest::TearDown();
  }
  // zel8main feeding the angles itself, no pedestal link.
  void attach() {
    // Writes both setups before iAntInitialize, so that the attached segment carries the limits,
    // position and offsets which the tests expect back.
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_NONE;
    // Angle source 2 together with program type ANT_PROG_ZEL8 below is the pairing for which
    // lAntAngleMaster is true.
    s.iAngleSource = 2;
    s.fazvelmax = 36.0f;
    s.felvelmax = 18.0f;
    s.ielmin = static_cast<int16_t>(iDegToBin16(-5.0f));
    s.ielmax = iDegToBin16(95.0f);
    s.ilat = iDegToBin32(-12.5);
    s.ilon = iDegToBin32(130.75);
    s.ignd_hgt = 40;
    s.irad_hgt = 15;
    s.iplatform_offset[0] = 250;
    s.iplatform_offset[1] = -100;
    s.iplatform_offset[2] = 0;
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
    auto *b = new bitemon_setup{};
    b->iunit_cnt = 1;
    b->units[0].iunit_length = 16;
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    // The result is kept and b deleted before the assertion, because a failing ASSERT returns from
    // attach at once and would leak it.
    delete b;
    ASSERT_EQ(st, TAL_SUCCESS);
    ASSERT_EQ(iAntInitialize(ANT_PROG_ZEL8, 0), TAL_SUCCESS);
    seg = pAntStatus();
  }
  // Samples every 50 ms up to `last`, azimuth turning at rate deg/s.
  void feed(uint32_t last, float az0, float rate, float el) {
    // Logs 21 samples covering the second that ends at last. az0 is the azimuth of the oldest one,
    // so the newest stands at az0 + rate: 10 degrees at 10 deg/s ends at 20.
    for (int i = 20; i >= 0; i--) {
      uint32_t t = last - 50u * i;
      // Adding 360 before fmod keeps a slightly negative azimuth inside 0..360.
      float az = std::fmod(az0 + rate * 0.05f * (20 - i) + 360.0f, 360.0f);
      logAngles16(iDegToBin16(az), iDegToBin16(el), iDegToBin16(az), iDegToBin16(el), 0, 0, t, nullptr);
    }
  }
  ant_status_shm *seg = nullptr;
};

TEST_F(Angles, NoExtrapolationBeyondOneSecond) {
  attach();
  // Ten seconds back puts the present time well outside the one-second span in which predictions
  // may move on.
  uint32_t last = GetTimeMs() - 10000;
  feed(last, 10.0f, 10.0f, 3.0f);   // ends at azimuth 20
  double v[6];
  // Three seconds past the newest sample the angle is held at 20; free extrapolation would give
  // 50.
  EXPECT_EQ(antPredictAngles(v, last + 3000), FILTER_AFTER_NEWEST);
  EXPECT_NEAR(v[0], 20.0, 0.05);
  // Half a second is within the span, so 10 deg/s adds 5 degrees.
  antPredictAngles(v, last + 500);
  EXPECT_NEAR(v[0], 25.0, 0.05);
  float azRate, elRate;
  antGetRates(&azRate, &elRate, last);
  EXPECT_NEAR(azRate, 10.0, 0.1);
  EXPECT_NEAR(elRate, 0.0, 0.1);
  // "Now" is ten seconds after the last sample: the last sample's angles.
  uint16_t az, el;
  antGetAnglesBin16Now(&az, &el);
  EXPECT_NEAR(fBin16ToDeg(az), 20.0, 0.05);
  EXPECT_NEAR(fBin16ToDeg270(el), 3.0, 0.01);
  antGetAnglesBin16(&az, &el, last + 500);
  EXPECT_NEAR(fBin16ToDeg(az), 25.0, 0.05);
}

TEST_F(Angles, PointingErrorInPositionModeOnly) {
  attach();
  feed(GetTimeMs(), 10.0f, 0.0f, -1.0f);
  seg->iAzMode = 2;
  seg->iAzPosCmd = iDegToBin16(350.0f);
  seg->iElMode = 2;
  seg->iElPosCmd = iDegToBin16(1.0f);
  int16_t az, el;
  antGetPointingError(&az, &el);
  // The error is measured minus commanded angle, taken the short way round: 10 - 350 = -340, which
  // is +20. In elevation, -1 - 1 gives -2.
  EXPECT_NEAR(az * 360.0 / 65536, 20.0, 0.02);
  EXPECT_NEAR(el * 360.0 / 65536, -2.0, 0.02);
  // With elevation in rate mode and azimuth stopped, the position commands left in the segment
  // must no longer produce an error.
  seg->iElMode = 1;
  seg->iAzMode = 0;
  antGetPointingError(&az, &el);
  EXPECT_EQ(az, 0);
  EXPECT_EQ(el, 0);
}

TEST_F(Angles, ElevationPointingErrorIsTakenWithoutWrapAndLimited) {
  // From 260 to -80 degrees is 340 degrees down in the elevation frame: limited.
  attach();
  feed(GetTimeMs(), 10.0f, 0.0f, 260.0f);
  int16_t az, el;
  seg->iElMode = 2;
  seg->iElPosCmd = iDegToBin16(-80.0f);
  antGetPointingError(&az, &el);
  // The limit is the largest int16_t, just under 180 degrees. A plain 16-bit subtraction would
  // wrap 340 degrees to -20 and point the wrong way.
  EXPECT_EQ(el, 32767);
}

TEST_F(Angles, CommandsLimitsAndAccessCounting) {
  attach();
  seg->iAzMode = 1;
  // The position is set in rate mode, and below a rate in position mode, to show that the getters
  // return both fields whatever the mode.
  seg->iAzPosCmd = 1234;
  seg->fAzVelCmd = -7.5f;
  seg->iElMode = 2;
  seg->iElPosCmd = 4321;
  seg->fElVelCmd = 2.25f;
  int32_t count = seg->iAccessCount;
  int16_t mode;
  uint16_t pos;
  float rate;
  antGetAzCommand(&mode, &pos, &rate);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(pos, 1234);
  EXPECT_EQ(rate, -7.5f);
  antGetElCommand(&mode, &pos, &rate);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(pos, 4321);
  EXPECT_EQ(rate, 2.25f);
  float limits[2], positions[2];
  antGetAzRateLimits(limits);
  EXPECT_EQ(limits[0], -36.0f);
  EXPECT_EQ(limits[1], 36.0f);
  antGetElLimits(limits, positions);
  EXPECT_EQ(limits[1], 18.0f);
  // The limits pass through 16-bit angles with a step of about 0.0055 degrees, hence the
  // tolerance.
  EXPECT_NEAR(positions[0], -5.0f, 0.01f);
  EXPECT_NEAR(positions[1], 95.0f, 0.01f);
  // One count for each of the four getter calls above: two commands, the azimuth rate limits and
  // the elevation limits.
  EXPECT_EQ(seg->iAccessCount, count + 4);

  // Predictions and the platform offset are not counted.
  double v[12];
  antPredictAngles(v, GetTimeMs());
  antPredictAttitude(v, GetTimeMs());
  float offset[3];
  antGetPlatformOffset(offset);
  EXPECT_EQ(seg->iAccessCount, count + 4);
  // The setup holds the offset in hundredths of the returned unit: 250 becomes 2.5.
  EXPECT_FLOAT_EQ(offset[0], 2.5f);
  EXPECT_FLOAT_EQ(offset[1], -1.0f);
  EXPECT_FLOAT_EQ(offset[2], 0.0f);
}

TEST_F(Angles, PlatformPositionFromTheInitialAttitude) {
  attach();
  double position[3];
  antGetPositionNow(position);
  // Position comes back as longitude, latitude, height, while the attitude record below has
  // latitude at index 6 and longitude at 7.
  EXPECT_NEAR(position[0], 130.75, 1e-6);
  EXPECT_NEAR(position[1], -12.5, 1e-6);
  // The height is the sum of the setup's ground and radar heights, 40 + 15.
  EXPECT_DOUBLE_EQ(position[2], 55.0);
  double att[12] = {0, 0, 0, 0, 0, 0, -12.5, 130.75, 55.0, 1.0, -2.0, 0.5};
  uint32_t now = GetTimeMs();
  // Five records 50 ms apart, the last one stamped now, give the velocity query fresh data.
  for (int i = 0; i < 5; i++) logAttitude(att, now - 200 + 50 * i, nullptr);
  float v[3];
  antGetVelocityNow(v);
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], -2.0f);
  EXPECT_FLOAT_EQ(v[2], 0.5f);
}

// Product m n of two 3 x 3 matrices.
std::vector<double> mul(const float *m, const float *n) {
  // Sums in double, so the check adds hardly any rounding of its own to the float matrices.
  std::vector<double> r(9, 0.0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) r[3 * i + j] += double(m[3 * i + k]) * n[3 * k + j];
  return r;
}

TEST(PlatformMatrices, AttitudeMatrixIsARotation) {
  float m[9];
  // The identity belongs to heading 90, not 0, with both tilts zero.
  const float level[3] = {0, 0, 90};
  attitudeMatrix(m, level);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(m[i], identity[i]) << i;

  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> tilt(-30, 30), heading(0, 360);
  for (int trial = 0; trial < 50; trial++) {
    const float a[3] = {tilt(rng), tilt(rng), heading(rng)};
    attitudeMatrix(m, a);
    float t[9];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) t[3 * i + j] = m[3 * j + i];
    // A matrix times its transpose being the identity shows orthonormal rows; a reflection passes
    // that too, so the determinant must also be +1.
    std::vector<double> p = mul(m, t);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(p[i], identity[i], 1e-6) << trial << " " << i;
    double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                 m[2] * (m[3] * m[7] - m[4] * m[6]);
    EXPECT_NEAR(det, 1.0, 1e-6);
  }
}

TEST(PlatformMatrices, RateMatrixIsTheDerivativeOfTheTransposedRotation) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<float> tilt(-20, 20), heading(0, 360), turn(-15, 15);
  // The arm's values do not enter the expected derivative, so a non-zero component must merely
  // leave its column unscaled. The arm itself is applied later by vec3Rotate.
  const float arm[3] = {1.0f, 2.0f, -0.5f};
  const double h = 0.01;   // s
  for (int trial = 0; trial < 20; trial++) {
    const float a[3] = {tilt(rng), tilt(rng), heading(rng)};
    const float r[3] = {turn(rng), turn(rng), turn(rng)};
    float m[9], before[9], after[9];
    rateMatrix(m, r, a, arm);
    float a0[3], a1[3];
    for (int k = 0; k < 3; k++) {
      // Steps the angles by the rates over h to both sides. The central difference has an error of
      // order h squared, and at 15 deg/s the step is only 0.15 degrees.
      a0[k] = static_cast<float>(a[k] - r[k] * h);
      a1[k] = static_cast<float>(a[k] + r[k] * h);
    }
    attitudeMatrix(before, a0);
    attitudeMatrix(after, a1);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        // The swapped indices transpose the rotation, and dividing by 2h turns the difference into
        // a change per second.
        double numeric = (after[3 * j + i] - before[3 * j + i]) / (2 * h);   // transposed
        EXPECT_NEAR(m[3 * i + j], numeric, 2e-3) << trial << " " << i << j;
      }
  }
  // A zero arm component zeroes its column; a zero arm the whole matrix.
  const float a[3] = {5, -3, 40}, r[3] = {1, 2, 3};
  const float partArm[3] = {1, 0, 1}, noArm[3] = {0, 0, 0};
  float m[9];
  rateMatrix(m, r, a, partArm);
  // Indices 1, 4 and 7 form the middle column of the row-major matrix, the one of the zero arm
  // component.
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[4], 0.0f);
  EXPECT_EQ(m[7], 0.0f);
  EXPECT_NE(m[0], 0.0f);
  rateMatrix(m, r, a, noArm);
  for (float x : m) EXPECT_EQ(x, 0.0f);
}

TEST_F(Angles, AntennaVelocityAddsTheTurningLeverArm) {
  attach();   // arm (2.5, -1, 0) m
  // Angles and their rates alternate in the first six values, and the velocity starts at index 9;
  // the arrays below pick them apart in that order.
  double att[12] = {2.0, 0.5, -1.0, 1.0, 30.0, 6.0, 0, 0, 0, 1.0, 2.0, 3.0};
  float v[3];
  antGetAntennaVelocity(v, att);
  const float angles[3] = {2.0f, -1.0f, 30.0f}, rates[3] = {0.5f, 1.0f, 6.0f}, arm[3] = {2.5f, -1.0f, 0.0f};
  float m[9], turn[3];
  rateMatrix(m, rates, angles, arm);
  vec3Rotate(turn, m, arm);
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(v[i], turn[i] + static_cast<float>(att[9 + i]));
  // The turning part is the arm's speed on the circle: |rate x arm| for a pure heading turn.
  double still[12] = {0, 0, 0, 0, 0, 6.0, 0, 0, 0, 0, 0, 0};
  antGetAntennaVelocity(v, still);
  double speed = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // 6 deg/s is about 0.1047 rad/s; times the arm length of about 2.693 m this gives roughly 0.282
  // m/s.
  EXPECT_NEAR(speed, 6.0 * 0.017453292 * std::sqrt(2.5 * 2.5 + 1.0), 1e-4);
}

TEST(PlatformMatrices, RotateAndRateLimit) {
  const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  float v[3] = {1, 0, -1};
  // Source and target are the same array, so the old values must survive until all rows are
  // computed. Writing v[0] early would make the second row -14 instead of -2.
  vec3Rotate(v, m, v);   // in place
  EXPECT_EQ(v[0], -2.0f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[2], -2.0f);
  // The limit acts on both signs, values inside it pass unchanged, and a limit of 0 forces the
  // rate to 0.
  struct Case { float limit, value, want; };
  for (Case c : {Case{36, 100, 36}, Case{36, -100, -36}, Case{36, 5, 5}, Case{0, 1, 0}})
    EXPECT_EQ(fAntRateLimit(c.limit, c.value), c.want);
}

} // namespace
