// Servo law: coefficient compilation, position curve hysteresis, the
// elevation error, overspeed, and closed loops on the internal pedestal
// model (position and rate commands) through the running servo task.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "kor8_fixture.h"
#include "tal/angle.h"

namespace {

using kor8test::Kor8State;

class ServoLaw : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    lLocalAngles = 1;
    lLocalServo = 1;
  }
};

int roundD(double x) { return static_cast<int>(std::floor(x + 0.5)); }

struct SlewCase {
  float period;    // servo tick T
  float slewTime;  // fdrive_slewtime
  int32_t step;
};

TEST_F(ServoLaw, SlewStepsFromTheSlewTime) {
  const SlewCase cases[] = {
      {0.02f, 0.0f, 2048},     // no slew limit
      {0.02f, 0.06f, 2048},    // 3T: one law period, no limit either
      {0.02f, 15.0f, 8},       // round(2048 x 0.06 / 15) = 8.19
      {0.0016f, 15.0f, 1},     // round(2048 x 0.0048 / 15) = 0.66
      {0.0016f, 0.1f, 98},     // round(2048 x 0.0048 / 0.1) = 98.3
      {0.02f, 1.0f, 123},      // 122.88
  };
  for (const SlewCase &c : cases) {
    servoPeriod = c.period;
    kor8_aesetup ae = kor8Live.azsetup;
    ae.fdrive_slewtime = c.slewTime;
    servoCoefs k;
    compileServoCoefs(&k, &ae);
    EXPECT_EQ(k.slewStep, c.step) << "T " << c.period << " slew " << c.slewTime;
  }
}

TEST_F(ServoLaw, TachNormalisationAndVirtualTachLength) {
  servoPeriod = 0.02f;
  kor8_aesetup ae = kor8Live.azsetup;  // tach 20 deg/s at 50 %: K = 0.4
  servoCoefs k;
  compileServoCoefs(&k, &ae);
  EXPECT_FLOAT_EQ(k.tachScale, 0.4f);
  EXPECT_EQ(k.rateToTach, 1152);  // 460.8 / 0.4
  EXPECT_EQ(k.tachToRate, 3641);  // 0.4 x 65536 / 360 x 50 = 3640.9
  ae.lusetach = 0;
  ae.fvtach_fullspeed = 24;  // K = 0.24
  compileServoCoefs(&k, &ae);
  EXPECT_EQ(k.rateToTach, 1920);
  EXPECT_EQ(k.tachToRate, 2185);  // 2184.5 rounds up

  // Window N = floor(time / 6T + 1), at most 64; norm = N(2N-1)(2N+1)/3.
  struct { float period, time; int n; } windows[] = {{0.02f, 1.2f, 11}, {0.02f, 0.5f, 5}, {0.0016f, 1.2f, 64},
                                                     {0.0016f, 0.3f, 32}};
  for (const auto &w : windows) {
    servoPeriod = w.period;
    ae.fvtach_time = w.time;
    compileServoCoefs(&k, &ae);
    EXPECT_EQ(k.vtachN, w.n) << w.period << " " << w.time;
    EXPECT_EQ(k.vtachNorm, w.n * (2 * w.n - 1) * (2 * w.n + 1) / 3);
  }
  servoPeriod = 0.0016f;
  ae.fvtach_time = 1.2f;
  compileServoCoefs(&k, &ae);
  EXPECT_EQ(k.vtachNorm, 349504);
}

TEST_F(ServoLaw, UnbalanceModelEndsAreHalved) {
  servoPeriod = 0.02f;
  kor8_aesetup ae = kor8Live.azsetup;
  ae.fdrive_pslope = 0.8f;
  ae.fdrive_nslope = 1.2f;
  ae.fmom_inertia = 2.0f;
  servoCoefs k;
  compileServoCoefs(&k, &ae);
  const double s = (0.8 + 1.2) * 0.5 / 2.0, u = std::exp(-0.1 * s);
  double v = std::sqrt(u) * 1638.4 / 2.0;
  int expect[25];
  for (int i = 0; i < 25; i++, v *= u) expect[i] = roundD(v);
  expect[0] >>= 1;
  expect[24] >>= 1;
  for (int i = 0; i < 25; i++) EXPECT_NEAR(k.uantModel[i], expect[i], 1) << i;
  EXPECT_EQ(k.uantModel[0], roundD(std::sqrt(u) * 1638.4 / 2.0) >> 1);
  EXPECT_EQ(k.uantDecay24, roundD(std::exp(-2.4 * s) * 16384.0));
  // Position curve continuity at the breakpoints: 1 and 5 degrees, slopes 10, 2, 1.
  const int p0 = roundD(65536.0 / 360), p1 = roundD(5 * 65536.0 / 360), s0 = 1152, s1 = 230;
  EXPECT_EQ(k.pservoLevel[0], (p0 * s0 + 512) >> 10);
  EXPECT_EQ(k.pservoLevel[1], (((p1 - p0) * s1 + 512) >> 10) + ((p0 * s0 + 512) >> 10));
}

struct HystCase {
  int32_t error;
  uint8_t movingBefore;
  bool nonZero;
  uint8_t movingAfter;
};

TEST_F(ServoLaw, PositionCurveHysteresis) {
  servoPeriod = 0.02f;
  servoCoefs k;
  compileServoCoefs(&k, &kor8Live.azsetup);
  // 0.05 deg = 9.1 -> 9 units; 0.08 deg = 14.6 -> 15 units.
  ASSERT_EQ(k.pservoHyst[0], 9);
  ASSERT_EQ(k.pservoHyst[1], 15);
  const HystCase cases[] = {
      {8, 1, false, 0},   {9, 1, true, 1},    {-9, 1, true, 1},  {15, 0, false, 0}, {-15, 0, false, 0},
      {16, 0, true, 1},   {12, 0, false, 0},  {12, 1, true, 1},  {0, 1, false, 0},  {40000, 0, true, 1},
  };
  for (const HystCase &c : cases) {
    uint8_t moving = c.movingBefore;
    int32_t r = iPositionServoRate(c.error, &k, &moving);
    EXPECT_EQ(r != 0, c.nonZero) << c.error << " " << int(c.movingBefore);
    EXPECT_EQ(moving, c.movingAfter) << c.error;
    if (r != 0) {
      EXPECT_EQ(r > 0, c.error > 0) << c.error;
    }
  }
  // Value at 16 units: level (16 x 1152 + 512) / 1024 = 18, rate 18 x 3641 / 1024.
  uint8_t m = 0;
  EXPECT_EQ(iPositionServoRate(16, &k, &m), (18 * 3641 + 512) / 1024);
  EXPECT_EQ(iPositionServoRate(-16, &k, &m), -((18 * 3641 + 512) / 1024));
  // Far errors clamp at full scale: 2047 counts of tach.
  EXPECT_EQ(iPositionServoRate(32767, &k, &m), (2047 * 3641 + 512) / 1024);
}

TEST_F(ServoLaw, ElevationErrorIsNotWrapped) {
  computeRates();
  // Target 170 deg, angle -30 deg: EL goes up by 200 deg, AZ down by 160.
  for (int axis = 0; axis < 2; axis++) {
    servoAxis &a = servo.axis[axis];
    a.servoAngle = static_cast<int16_t>(iDegToBin16(-30.0f));
    axisCmd[axis].mode = 3;
    axisCmd[axis].target = iDegToBin16(170.0f);
    const kor8_aesetup *ae = axis == 0 ? &kor8Live.azsetup : &kor8Live.elsetup;
    servoAxisLaw(&axisCmd[axis], &a, &servoCoef[axis], ae, &pedsim[axis], 0x20, 0, 0, axis == 1);
  }
  EXPECT_LT(axisCmd[0].velDemand, 0);
  EXPECT_GT(axisCmd[1].velDemand, 0);
}

TEST_F(ServoLaw, OverspeedBitAfterRunsPlusTwo) {
  computeRates();
  kor8_aesetup ae = kor8Live.azsetup;
  ae.fTachFiltSecs = 0;
  servoCoefs &k = servoCoef[0];
  // (95 + 4) x 20.48 = 2027.5 -> 2028; 1 s / 0.06 s = 16.7 -> 17 runs.
  ASSERT_EQ(k.overspeedLevel, 2028);
  ASSERT_EQ(k.overspeedRuns, 17);
  servoAxis &a = servo.axis[0];
  for (int run = 1; run <= 18; run++) {
    servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 2040, 0, false);
    ASSERT_EQ(getShutdownWord(), 0u) << "run " << run;
  }
  // One run inside the band starts the count again.
  servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 100, 0, false);
  for (int run = 1; run <= 18; run++) servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, -2040, 0, false);
  EXPECT_EQ(getShutdownWord(), 0u);
  servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, -2040, 0, false);
  EXPECT_EQ(getShutdownWord(), 0x20u);
  // An input over range counts as overspeed whatever its level.
  resetShutdown(0);
  a.overspeedCount = 0;
  for (int run = 1; run <= 19; run++) servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 2100, 0, false);
  EXPECT_EQ(getShutdownWord(), 0x20u);
}

TEST_F(ServoLaw, DirectDriveIsSlewLimitedAndZeroWithTheShutdownWord) {
  servoPeriod = 0.02f;
  kor8_aesetup ae = kor8Live.azsetup;
  ae.fdrive_slewtime = 1.0f;  // 123 counts a run
  ae.fTachFiltSecs = 0;
  ae.ldrive_positive = 0;
  ae.laccelim_on = 0;
  ae.lsoftlimits_on = 0;
  servoCoefs k;
  compileServoCoefs(&k, &ae);
  servoAxis &a = servo.axis[0];
  axisCmd[0].mode = 4;
  axisCmd[0].driveLevel = 1000;
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 0, 0, false), 123);
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 0, 0, false), 246);
  ae.ldrive_positive = 1;
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 0, 0, false), -369);
  // Shutdown: towards 0 at twice the slew rate.
  iSetShutdownBit(0x8);
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 0, 0, false), -(369 - 246));
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &k, &ae, &pedsim[0], 0x20, 0, 0, false), 0);
}

TEST_F(ServoLaw, StepperPulsesOnlyForVelocityAndPositionModes) {
  servoPeriod = 0.02f;
  kor8_aesetup ae = kor8Live.azsetup;
  ae.fStepperTicksPerDeg = 100;
  ae.lpedsim = 0;
  struct { uint8_t mode; int16_t demand; uint8_t pedsim; int pulses; } cases[] = {
      // 18 bin/s: 0.02 x 100 x 360 x 18 = 12960 phase units a tick; 100 ticks give floor(1296000 / 65536).
      {2, 18, 0, 1296000 / 65536}, {3, -18, 0, 1296000 / 65536}, {0, 18, 0, 0}, {1, 18, 0, 0},
      {4, 18, 0, 0},               {2, 0, 0, 0},                  {2, 18, 1, 0},
      {2, 182, 0, 100},  // more than one step's worth a tick: still one pulse per tick
  };
  for (const auto &c : cases) {
    servoAxis a{};
    axisCommand cmd{};
    cmd.mode = c.mode;
    cmd.stabVelDemand = c.demand;
    ae.lpedsim = c.pedsim;
    int pulses = 0;
    bool dir = false;
    for (int t = 0; t < 100; t++) {
      bool step = false;
      stepperAxisStep(1, &step, &dir, &a, &cmd, &ae);
      pulses += step;
      stepperAxisStep(0, &step, &dir, &a, &cmd, &ae);
      EXPECT_FALSE(step);
    }
    EXPECT_EQ(pulses, c.pulses) << int(c.mode) << " " << c.demand << " " << int(c.pedsim);
    if (c.pulses) {
      EXPECT_EQ(dir, c.demand > 0);
    }
  }
}

// ---- platform stabilisation -------------------------------------------------

double wrapDeg(double d) {
  d = std::fmod(d, 360.0);
  if (d < 0) d += 360.0;
  return d;
}

TEST_F(ServoLaw, PlatformIdentitiesOnALevelPlatform) {
  struct { double heading, pedAz, pedEl; } cases[] = {
      {0, 30, 10}, {0, 200, 45}, {90, 30, 10}, {90, 300, -5}, {45, 10, 20}, {270, 100, 60},
  };
  for (const auto &c : cases) {
    inuAttitude inu{};
    inu.heading = iDegToBin16(static_cast<float>(c.heading));
    platformTransform t{};
    platformMatrix(&inu, &t);
    if (c.heading == 90) {
      const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      for (int i = 0; i < 9; i++) EXPECT_NEAR(t.M[i], id[i], 1e-6) << i;
    }
    for (float d : t.dM) EXPECT_EQ(d, 0.0f);
    platformAngles(iDegToBin16(static_cast<float>(c.pedAz)), iDegToBin16(static_cast<float>(c.pedEl)), &t);
    // Earth azimuth = pedestal azimuth + heading; elevation unchanged.
    const double az = wrapDeg(fBin16ToDeg(iRadToBin16(t.earthAz)));
    EXPECT_NEAR(std::fabs(std::remainder(az - wrapDeg(c.pedAz + c.heading), 360.0)), 0.0, 0.02) << c.heading;
    EXPECT_NEAR(t.earthEl * 180.0 / M_PI, c.pedEl, 0.02) << c.heading;
    // Demands pass unchanged on a still, level platform.
    int16_t azd, eld;
    platformRates(1000, -500, &t, &azd, &eld);
    EXPECT_NEAR(azd, 1000, 1);
    EXPECT_NEAR(eld, -500, 1);
  }
}

TEST_F(ServoLaw, PlatformTurnIsCancelled) {
  // The ship turns at 100 bin/s: holding the earth angles needs the
  // pedestal azimuth to turn back at the same rate; the elevation stays.
  inuAttitude inu{};
  inu.heading = 0x4000;
  inu.headingRate = 100;
  platformTransform t{};
  platformMatrix(&inu, &t);
  platformAngles(iDegToBin16(30.0f), iDegToBin16(10.0f), &t);
  int16_t azd, eld;
  platformRates(0, 0, &t, &azd, &eld);
  EXPECT_NEAR(azd, -100, 1);
  EXPECT_NEAR(eld, 0, 1);
  // With a demand on top, both add up.
  platformRates(250, 0, &t, &azd, &eld);
  EXPECT_NEAR(azd, 150, 1);
}

TEST_F(ServoLaw, PlatformNearTheZenithAndSteepEarthVectors) {
  inuAttitude inu{};
  inu.heading = 0x4000;  // identity
  platformTransform t{};
  platformMatrix(&inu, &t);
  // 89.8 degrees: |cos E| < 0.01 takes the alternative formulas; the
  // elevation demand still passes.
  platformAngles(iDegToBin16(30.0f), iDegToBin16(89.8f), &t);
  ASSERT_LT(std::fabs(t.cosPedEl), 0.01f);
  EXPECT_GT(t.earthVector[2], 0.9f);  // the atan2 form of the elevation
  EXPECT_NEAR(t.earthEl * 180.0 / M_PI, 89.8, 0.02);
  int16_t azd, eld;
  platformRates(0, 300, &t, &azd, &eld);
  EXPECT_NEAR(eld, 300, 2);
  // A rolled platform: the earth elevation of a level pedestal pointing
  // along the roll axis stays, across it it takes the roll.
  inu.roll = iDegToBin16(10.0f);
  platformMatrix(&inu, &t);
  platformAngles(0, 0, &t);
  EXPECT_NEAR(t.earthEl * 180.0 / M_PI, 0.0, 0.02);
  platformAngles(iDegToBin16(90.0f), 0, &t);
  EXPECT_NEAR(std::fabs(t.earthEl * 180.0 / M_PI), 10.0, 0.02);
}

// Runs the servo task on the internal pedestal models of both axes.
class PedsimLoop : public ServoLaw {
protected:
  void SetUp() override {
    ServoLaw::SetUp();
    kor8Live.azsetup.lpedsim = 1;
    kor8Live.elsetup.lpedsim = 1;
    computeRates();
    taskCount = 0;
    iCreateTask(servosTask, "Servos", SCHED_OTHER, 0);
    for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  }
  static constexpr double kBound = taltest::kEventBoundMs / 1000.0;
  // Waits (bounded) until pred holds; false at the bound.
  template <class P> bool waitFor(P pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
};

TEST_F(PedsimLoop, PositionCommandSettlesWithinTheHysteresisAndStops) {
  const uint16_t target = iDegToBin16(90.0f);
  axisCmd[SERVO_AZ].mode = 3;
  axisCmd[SERVO_AZ].target = target;
  const int16_t hyst = servoCoef[SERVO_AZ].pservoHyst[1];
  auto settled = [&] {
    pthread_mutex_lock(&angleSampleLock);
    const int err = static_cast<int16_t>(target - static_cast<uint16_t>(servo.axis[SERVO_AZ].servoAngle));
    pthread_mutex_unlock(&angleSampleLock);
    return std::abs(err) <= hyst && pedsim[SERVO_AZ].rate == 0 && servo.axis[SERVO_AZ].moving == 0;
  };
  ASSERT_TRUE(waitFor(settled, kBound)) << fBin16ToDeg(static_cast<uint16_t>(servo.axis[SERVO_AZ].servoAngle));
  // Stopped: the angle stays where it is for half a second of servo ticks
  // (25 of 20 ms), however long they take on a loaded machine.
  const uint32_t pos = pedsim[SERVO_AZ].position;
  const uint32_t tick = servoTickCount;
  ASSERT_TRUE(waitFor([&] { return servoTickCount - tick >= 25; }, kBound));
  EXPECT_EQ(pedsim[SERVO_AZ].position, pos);
  EXPECT_EQ(pedsim[SERVO_EL].position, 0u);
  EXPECT_EQ(getShutdownWord(), 0u);
}

TEST_F(PedsimLoop, RateCommandRunsAtTheCommandedRate) {
  // 10 deg/s in elevation, 20 deg/s in azimuth (both inside fvel_max x K = 38 deg/s).
  axisCmd[SERVO_AZ].velocity = static_cast<int16_t>(iDegToBin16(20.0f));
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_EL].velocity = static_cast<int16_t>(iDegToBin16(10.0f));
  axisCmd[SERVO_EL].mode = 2;
  auto rateOf = [](int axis) { return (pedsim[axis].rate / 65536.0) * 360.0 / 65536.0; };
  ASSERT_TRUE(waitFor([&] { return std::fabs(rateOf(SERVO_AZ) - 20.0) < 0.5 && std::fabs(rateOf(SERVO_EL) - 10.0) < 0.5; },
                      kBound))
      << rateOf(SERVO_AZ) << " " << rateOf(SERVO_EL);
  // The smoothed velocity follows the model within the tach resolution.
  ASSERT_TRUE(waitFor([&] { return std::fabs(fBin16ToDeg180(static_cast<uint16_t>(servo.axis[SERVO_AZ].smoothedVelocity)) - 20.0) < 0.5; }, kBound));
  // A rate above the clamp runs at the clamp: velMax = 95 % of 40 deg/s.
  axisCmd[SERVO_AZ].velocity = static_cast<int16_t>(iDegToBin16(60.0f));
  const double clampRate = 95.0 * 0.4;
  ASSERT_TRUE(waitFor([&] { return std::fabs(rateOf(SERVO_AZ) - clampRate) < 1.0; }, kBound)) << rateOf(SERVO_AZ);
  // Half a second of servo ticks later it is still there.
  const uint32_t tick = servoTickCount;
  ASSERT_TRUE(waitFor([&] { return servoTickCount - tick >= 25; }, kBound));
  EXPECT_LT(rateOf(SERVO_AZ), clampRate + 1.0);
  EXPECT_EQ(getShutdownWord(), 0u);
}

TEST_F(PedsimLoop, EverySampleWakesTheWaiters) {
  // The host senders wait on the condition: each wake-up brings a new count
  // and a new sample time.
  pthread_mutex_lock(&angleSampleLock);
  for (int i = 0; i < 10; i++) {
    const uint32_t count = angleSampleCount;
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    while (angleSampleCount == count)
      ASSERT_EQ(pthread_cond_timedwait(&angleSampleReady, &angleSampleLock, &until), 0);
  }
  pthread_mutex_unlock(&angleSampleLock);
}

} // namespace
