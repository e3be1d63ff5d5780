// A processor held up for seconds (the process stopped or starved, or the
// servo task alone kept waiting) while the internal pedestal turns on: no
// tach fault comes of it and the scan goes on at its rate; and what the
// shutdown word does to the axes is said in the log.  A clock set back, or
// a servo task started again after it stood, gives the pedestal no time to
// make up.  The servo ticks and the watchdog passes run in the test's thread
// on a clock of the test's own.
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "kor8_fixture.h"
#include "kor8main/servo.h"
#include "tal/angle.h"
#include "tal/timerec.h"

namespace {

using kor8test::Kor8State;
using kor8test::g_clockUs;
using kor8test::testClock;


constexpr int16_t SCAN = 1820;   // 10 deg/s (9.998) in binary angles a second
constexpr double SCAN_DEG_S = SCAN * 360.0 / 65536.0;

class HeldUp : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    lLocalAngles = 1;
    lLocalServo = 1;
    kor8Live.azsetup.lpedsim = 1;
    kor8Live.elsetup.lpedsim = 1;
    kor8Live.lsio_control_okay = 0;   // no host: the axes keep their command
    ASSERT_EQ(kor8Live.azsetup.ltcal_shdn_check, 1);
    ASSERT_EQ(kor8Live.azsetup.lusetach, 1);
    ASSERT_EQ(kor8Live.azsetup.luant_shdn_check, 1);
    computeRates();
    ASSERT_FLOAT_EQ(servoPeriod, 0.02f);
    timeval now;
    gettimeofday(&now, nullptr);
    g_clockUs = static_cast<int64_t>(now.tv_sec) * 1000000;
    tal_set_wallclock(testClock);
    // A test before this one may have left the millisecond clock less than
    // a minute ahead, which it holds against a step back: start past it, so
    // that the samples are on this test's clock.
    const int32_t ahead = static_cast<int32_t>(uMsecClock() - static_cast<uint32_t>(g_clockUs / 1000));
    if (ahead > 0) g_clockUs += (static_cast<int64_t>(ahead) + 1000) * 1000;
    axisCmd[SERVO_AZ].velocity = SCAN;
    axisCmd[SERVO_AZ].mode = 2;
    axisCmd[SERVO_EL].velocity = 0;
    axisCmd[SERVO_EL].mode = 2;
  }
  void TearDown() override {
    tal_set_wallclock(nullptr);
    Kor8State::TearDown();
  }

  // ms of the program running as it does: a servo tick every 20 ms and a
  // watchdog pass every 50 ms (each pass checks one axis).  The azimuth's
  // travel over them is added to *travel (binary angles, unwrapped).
  void run(int ms, int64_t *travel = nullptr, bool servoRuns = true) {
    for (int i = 0; i < ms; i += 10) {
      g_clockUs += 10000;
      elapsedMs += 10;
      if (servoRuns && elapsedMs % 20 == 0) {
        const uint16_t before = static_cast<uint16_t>(az().rawAngle);
        servoTick();
        if (travel) *travel += static_cast<int16_t>(static_cast<uint16_t>(az().rawAngle - before));
      }
      if (elapsedMs % 50 == 0) watchdogChecks();
    }
  }
  static servoAxis &az() { return servo.axis[SERVO_AZ]; }
  int64_t elapsedMs = 0;
};

// The whole process held (SIGSTOP, a starved machine): nothing runs, the
// clock goes on and so does the pedestal at its rate; or the servo task
// alone held while the watchdog goes on checking the same sample.  Either
// way no shutdown bit, the pedestal turned on through the stop, and the
// azimuth then scans on at 10 deg/s.
TEST_F(HeldUp, TheScanGoesOnAtItsRateAfterAStop) {
  const struct {
    int ms;
    bool servoOnly;
  } stops[] = {{3000, false}, {5000, false}, {10000, false}, {30000, false},
               {3000, true},  {5000, true},  {10000, true},  {30000, true}};
  run(10000);   // the hold-off of 34 checks an axis, and at speed
  ASSERT_EQ(getShutdownWord(), 0u) << kor8test::g_reports;
  for (const auto &stop : stops) {
    SCOPED_TRACE(std::to_string(stop.ms) + (stop.servoOnly ? " ms, servo task held" : " ms, process held"));
    const uint16_t before = static_cast<uint16_t>(az().rawAngle);
    if (stop.servoOnly) {
      run(stop.ms, nullptr, false);
    } else {
      g_clockUs += static_cast<int64_t>(stop.ms) * 1000;
      elapsedMs += stop.ms;
    }
    run(20);   // the first sample after the stop
    // The pedestal went on at its rate meanwhile.
    const double moved = static_cast<uint16_t>(az().rawAngle - before) * 360.0 / 65536.0;
    // (The model runs 0.7 % fast without the velocity error integral.)
    const double coasted = SCAN_DEG_S * (stop.ms + 20) / 1000.0;
    EXPECT_NEAR(std::remainder(moved - coasted, 360.0), 0.0, 0.5 + 0.01 * coasted);
    int64_t travel = 0;
    run(20000, &travel);
    EXPECT_EQ(getShutdownWord(), 0u) << kor8test::g_reports;
    EXPECT_NEAR(travel * 360.0 / 65536.0 / 20.0, SCAN_DEG_S, 0.01 * SCAN_DEG_S);
  }
  EXPECT_EQ(kor8test::g_reports.find("Shutdown"), std::string::npos) << kor8test::g_reports;
}

// A tach that reads the scan while the axis stands after a stop is still a
// tach fault, found once the checks span a second again.
TEST_F(HeldUp, AnAxisThatStandsAfterAStopIsATachFault) {
  for (const int ms : {3000, 30000}) {
    SCOPED_TRACE(ms);
    resetShutdown(0);   // (which stops the axes after a fault)
    axisCmd[SERVO_AZ].mode = 2;
    run(10000);
    ASSERT_EQ(getShutdownWord(), 0u);
    g_clockUs += static_cast<int64_t>(ms) * 1000;
    elapsedMs += ms;
    // From here the angle stands: the model's position is held, its rate
    // (the tach) runs on.
    const uint32_t held = pedsim[SERVO_AZ].position;
    for (int i = 0; i < 300 && getShutdownWord() == 0; i++) {
      run(10);
      pedsim[SERVO_AZ].position = held;
    }
    EXPECT_EQ(getShutdownWord(), 0x2u);
  }
}

// A servo task never waits for the angle-log mutex, which the network
// receive thread holds while it waits for a lock of the antenna segment.
TEST_F(HeldUp, TheServoTickDoesNotWaitForTheAngleLog) {
  ASSERT_EQ(pthread_mutex_lock(&angleLogMutex), 0);
  std::atomic<int> ticks{0};
  std::thread servoThread([&] {
    for (int i = 0; i < 50; i++) {
      servoTick();
      ticks++;
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (ticks < 50 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ticks, 50) << "the servo tick waited for the angle-log mutex";
  ASSERT_EQ(pthread_mutex_unlock(&angleLogMutex), 0);
  servoThread.join();
}

// The clock set back by minutes (which the millisecond clock follows; a
// step of under a minute it holds): no time went by, so the internal
// pedestal stands at the first sample after the step; from there it turns
// on at its rate.
TEST_F(HeldUp, TheInternalPedestalStandsWhenTheClockStepsBack) {
  run(10000);
  ASSERT_EQ(getShutdownWord(), 0u) << kor8test::g_reports;
  for (const int minutes : {2, 10}) {
    SCOPED_TRACE(std::to_string(minutes) + " min back");
    const uint32_t position = pedsim[SERVO_AZ].position;
    const uint16_t before = static_cast<uint16_t>(az().rawAngle);
    const uint32_t sampledMs = servo.sampleTimeMs;
    g_clockUs -= static_cast<int64_t>(minutes) * 60 * 1000000;
    run(20);   // the first sample after the step
    ASSERT_EQ(servo.sampleTimeMs, static_cast<uint32_t>(g_clockUs / 1000))
        << "the sample is not on the clock that stepped back";
    ASSERT_EQ(sampledMs - servo.sampleTimeMs, static_cast<uint32_t>(minutes) * 60000 - 20);
    EXPECT_EQ(pedsim[SERVO_AZ].position, position) << "the model moved over a clock that went back";
    EXPECT_EQ(static_cast<uint16_t>(az().rawAngle), before)
        << "the azimuth moved by "
        << static_cast<int16_t>(static_cast<uint16_t>(az().rawAngle - before)) * 360.0 / 65536.0 << " deg";
    int64_t travel = 0;
    run(20000, &travel);
    EXPECT_NEAR(travel * 360.0 / 65536.0 / 20.0, SCAN_DEG_S, 0.01 * SCAN_DEG_S);
  }
}

// The model alone, at 1820 binary angles a second: a clock that stepped
// back by any amount up to 24 days gives no time, and the model goes on
// from the new time (one second later it has turned by the rate over that
// second).  Steps under a minute the clock's clamp takes as none; longer
// ones are a gap of more than 24 days, which is no gap either.
TEST(PedsimAdvance, AClockThatStepsBackGivesNoTime) {
  constexpr uint32_t day = 24 * 3600 * 1000;
  const struct {
    uint32_t fromMs;   // the last sample's time
    uint32_t backMs;
  } steps[] = {{5000000, 1},         {5000000, 30000},  {5000000, 59999},       {5000000, 60000},
               {5000000, 2 * 60000}, {5000000, 600000}, {5000000, day},         {5000000, 24 * day},
               {100, 2 * 60000},     {100, 600000},     {0xFFFFFF00u, 2 * 60000}};
  for (const auto &step : steps) {
    SCOPED_TRACE("from " + std::to_string(step.fromMs) + " ms back by " + std::to_string(step.backMs) + " ms");
    pedsimState ped{};
    ped.position = 0x12345678u;
    ped.rate = static_cast<int32_t>(SCAN) << 16;
    ped.iTimeMs = step.fromMs;
    ped.lTimed = 1;
    const uint32_t back = step.fromMs - step.backMs;
    pedsimAdvance(&ped, back);
    const auto movedDeg = [&] { return static_cast<int32_t>(ped.position - 0x12345678u) * 360.0 / 4294967296.0; };
    EXPECT_EQ(ped.position, 0x12345678u) << "moved by " << movedDeg() << " deg";
    EXPECT_EQ(ped.iTimeMs, back);
    pedsimAdvance(&ped, back + 1000);
    EXPECT_NEAR(movedDeg(), SCAN_DEG_S * 1.0, 1e-6);
  }
}

// The tasks stopped and started again (a settings change): the servo task's
// start takes the time only, so the pedestal model does not coast over the
// time the task stood.  The servo task itself is started here, on the test's
// clock, which stands while it runs: its first tick may move the azimuth by
// one tick's worth at most (the rate over one servo period), not by the
// scan over the stand.  (Over stands of 20 s and a minute the watchdog's
// checks span more than half a turn of the scan and give no verdict.)
TEST_F(HeldUp, ARestartedServoTaskDoesNotMakeUpTheTimeItStood) {
  run(10000);
  ASSERT_EQ(getShutdownWord(), 0u) << kor8test::g_reports;
  // (The model runs 0.7 % fast without the velocity error integral.)
  const double oneTick = 1.01 * SCAN_DEG_S * servoPeriod + 360.0 / 65536.0;
  for (const int standMs : {20000, 60000}) {
    SCOPED_TRACE(std::to_string(standMs) + " ms stood");
    const uint16_t before = static_cast<uint16_t>(az().rawAngle);
    g_clockUs += static_cast<int64_t>(standMs) * 1000;   // no ticks, no checks
    elapsedMs += standMs;
    const uint32_t ticks = servoTickCount;
    taskCount = 0;
    iCreateTask(servosTask, "Servos", SCHED_OTHER, 0);
    ASSERT_EQ(taskCount, 1);
    pthread_mutex_unlock(&taskTable[0].startGate);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
    while (servoTickCount == ticks && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopTasks();
    taskCount = 0;
    ASSERT_NE(servoTickCount, ticks) << "the servo task never ticked";
    const double moved = static_cast<int16_t>(static_cast<uint16_t>(az().rawAngle - before)) * 360.0 / 65536.0;
    EXPECT_LE(std::fabs(moved), oneTick) << "the azimuth made up " << moved << " deg over the restart";
    int64_t travel = 0;
    run(20000, &travel);
    EXPECT_NEAR(travel * 360.0 / 65536.0 / 20.0, SCAN_DEG_S, 0.01 * SCAN_DEG_S);
  }
}

// What the shutdown word does to the axes is logged: each bit that comes
// once, with its name, and a reset that clears the word; a host that speaks
// again is not said to move the axes while the word holds them.
TEST_F(HeldUp, TheLogSaysWhatTheShutdownWordDoesToTheAxes) {
  kor8test::g_reports.clear();
  watchdogChecks();
  iSetShutdownBit(0x2u | 0x40u);
  watchdogChecks();
  watchdogChecks();
  iSetShutdownBit(0x2u);
  watchdogChecks();
  EXPECT_EQ(kor8test::g_reports,
            "Shutdown: AZ Tach Inconsistent, EL Velocity Exceeded - both axes stay stopped until a reset\n");
  iSetShutdownBit(0x800u);
  watchdogChecks();
  EXPECT_NE(kor8test::g_reports.find("Shutdown: EL Lower Lim Switch - both axes stay stopped until a reset\n"),
            std::string::npos)
      << kor8test::g_reports;

  // The host falls silent and speaks again while the word is set.
  kor8Live.lsio_control_okay = 1;
  kor8Live.isio_rcvfmt = 2;
  kor8Live.isio_deadtime = 5000;
  lastCommandMs = uMsecClock() - 6000;
  watchdogChecks();
  lastCommandMs = uMsecClock();
  kor8test::g_reports.clear();
  watchdogChecks();
  EXPECT_EQ(kor8test::g_reports,
            "The host sends antenna commands again, but the shutdown word holds both axes stopped until a reset\n");

  kor8test::g_reports.clear();
  resetShutdown(0);
  watchdogChecks();
  watchdogChecks();
  EXPECT_EQ(kor8test::g_reports, "The shutdown word is reset: the axes follow commands again\n");

  // Silent again with the word clear: the host moves the axes again.
  lastCommandMs = uMsecClock() - 6000;
  watchdogChecks();
  lastCommandMs = uMsecClock();
  kor8test::g_reports.clear();
  watchdogChecks();
  EXPECT_EQ(kor8test::g_reports, "The host sends antenna commands again: the axes follow them\n");
}

} // namespace
