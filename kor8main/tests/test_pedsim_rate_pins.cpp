// The internal pedestal model under the velocity loop, run tick by tick on
// a clock of the test's own: at a commanded 10 deg/s each axis turns at
// that rate within 0.5 %, by its model rate and by the angle it reports
// over the servo samples' time.
#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "kor8_fixture.h"
#include "tal/angle.h"
#include "tal/timerec.h"

namespace {

using kor8test::Kor8State;
using kor8test::g_clockUs;
using kor8test::testClock;


class PedsimRate : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    lLocalAngles = 1;
    lLocalServo = 1;
    kor8Live.azsetup.lpedsim = 1;
    kor8Live.elsetup.lpedsim = 1;
    kor8Live.azsetup.lintverr_inuse = 1;
    kor8Live.elsetup.lintverr_inuse = 1;
    computeRates();
    // Two minutes behind the wall clock: a step back that long is followed.
    timeval now;
    gettimeofday(&now, nullptr);
    g_clockUs = (static_cast<int64_t>(now.tv_sec) - 120) * 1000000 + now.tv_usec;
    tal_set_wallclock(testClock);
  }
  void TearDown() override {
    tal_set_wallclock(nullptr);
    Kor8State::TearDown();
  }
  // One servo tick of period T on the test's clock.
  void tick() {
    g_clockUs += static_cast<int64_t>(std::lround(servoPeriod * 1e6));
    servoTick();
  }
};

double binPerSecToDeg(double binPerSec) { return binPerSec * 360.0 / 65536.0; }

// Both axes at +10 deg/s, then at -10, with the velocity error integral in
// use (without it the loop settles where the sustain drive and the
// proportional term hold the model, 0.7 % fast with the default settings).  The command is the nearest 16-bit
// rate, 1820 bin/s = 9.99756 deg/s; 0.5 % of it is 0.05 deg/s.  After 10 s
// to settle, 20 s of ticks are measured: the reported angles' travel over
// the samples' time, and the model's rate averaged over the ticks.
TEST_F(PedsimRate, TenDegreesPerSecondWithinHalfAPercent) {
  ASSERT_FLOAT_EQ(servoPeriod, 0.02f);
  const int settleTicks = static_cast<int>(std::lround(10.0 / servoPeriod));
  const int measureTicks = static_cast<int>(std::lround(20.0 / servoPeriod));
  for (const float degPerSec : {10.0f, -10.0f}) {
    SCOPED_TRACE(degPerSec);
    const int16_t command = static_cast<int16_t>(iDegToBin16(degPerSec));
    ASSERT_EQ(std::abs(command), 1820);
    const double want = binPerSecToDeg(command);
    for (int axis = 0; axis < 2; axis++) {
      axisCmd[axis].velocity = command;
      axisCmd[axis].mode = 2;
    }
    for (int i = 0; i < settleTicks; i++) tick();
    ASSERT_EQ(getShutdownWord(), 0u);

    int64_t travel[2] = {0, 0};   // 16-bit binary angle, unwrapped
    double rateSum[2] = {0, 0};   // model rate, bin/s
    uint16_t last[2];
    for (int axis = 0; axis < 2; axis++) last[axis] = static_cast<uint16_t>(servo.axis[axis].rawAngle);
    const uint32_t t0 = servo.sampleTimeMs;
    for (int i = 0; i < measureTicks; i++) {
      tick();
      for (int axis = 0; axis < 2; axis++) {
        const uint16_t a = static_cast<uint16_t>(servo.axis[axis].rawAngle);
        travel[axis] += static_cast<int16_t>(static_cast<uint16_t>(a - last[axis]));
        last[axis] = a;
        rateSum[axis] += pedsim[axis].rate / 65536.0;
      }
    }
    const double seconds = (servo.sampleTimeMs - t0) / 1000.0;
    ASSERT_NEAR(seconds, 20.0, 1e-9);
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(axis == 0 ? "azimuth" : "elevation");
      const double byAngle = binPerSecToDeg(travel[axis] / seconds);
      const double byModel = binPerSecToDeg(rateSum[axis] / measureTicks);
      EXPECT_NEAR(byAngle, want, 0.005 * std::fabs(want)) << "by the reported angles";
      EXPECT_NEAR(byModel, want, 0.005 * std::fabs(want)) << "by the model's rate";
    }
    EXPECT_EQ(getShutdownWord(), 0u);
  }
}

} // namespace
