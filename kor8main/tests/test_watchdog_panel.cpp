// Watchdog checks (tach consistency, axis response, host silence, limit
// switches, shutdown limits) and the front panel (number texts, templates,
// fault rotation).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kor8_fixture.h"
#include "tal/angle.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "vez/kx44_panel.h"
#include "vez/vez.h"

namespace {

using kor8test::Kor8State;

class Watchdog : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    lLocalAngles = 1;
    lLocalServo = 1;
    computeRates();
  }
  void TearDown() override {
    resetShutdown(0);
    Kor8State::TearDown();
  }
};

std::string field(int size = 20) { return std::string(static_cast<size_t>(size), ' '); }

TEST_F(Watchdog, TachConsistency) {
  servoAxis &a = servo.axis[SERVO_AZ];
  const servoCoefs &c = servoCoef[SERVO_AZ];
  // 10 deg/s for 1 s: tach level L with L x tachToRate / 1024 = 1820 bin/s.
  const int16_t level = static_cast<int16_t>(1820 * 1024 / c.tachToRate);
  for (int i = 0; i < 32; i++) {
    a.watch.tachRing[i] = level;
    a.watch.angleRing[i] = static_cast<int16_t>(i * 182);  // 182 bins per check: 1820 over 10
  }
  a.watch.checkIndex = 20;
  EXPECT_TRUE(tachConsistencyTest(&a, &c));
  EXPECT_EQ(a.watch.angleTravel, 1820);
  // The axis does not move although the tach says it does.
  for (int i = 0; i < 32; i++) a.watch.angleRing[i] = 0;
  EXPECT_FALSE(tachConsistencyTest(&a, &c));
  // It moves the other way.
  for (int i = 0; i < 32; i++) a.watch.angleRing[i] = static_cast<int16_t>(-i * 182);
  EXPECT_FALSE(tachConsistencyTest(&a, &c));
  // Both at rest: consistent.
  for (int i = 0; i < 32; i++) a.watch.tachRing[i] = 0;
  for (int i = 0; i < 32; i++) a.watch.angleRing[i] = 0;
  EXPECT_TRUE(tachConsistencyTest(&a, &c));
}

// The checks of a running axis when the passes come late: a steady 12 deg/s
// scan whose angle follows the time of its samples is consistent however far
// apart the checks lie, and an axis that stands still while its tach says
// 12 deg/s is a tach fault at any spacing.
TEST_F(Watchdog, LateChecksJudgeTheTravelOverTheirOwnTime) {
  kor8Live.azsetup.ltcal_shdn_check = 1;
  kor8Live.azsetup.lusetach = 1;
  kor8Live.azsetup.luant_shdn_check = 0;
  const servoCoefs &c = servoCoef[SERVO_AZ];
  // Tach level for 12 deg/s (2184 binary angles a second).
  const int16_t level = static_cast<int16_t>(2184 * 1024 / c.tachToRate);
  const struct {
    int gapMs;    // time between two checks of the axis (100 on time)
    bool moving;  // the angle follows the tach, or stands still
    bool fault;
  } cases[] = {{100, true, false}, {150, true, false}, {300, true, false}, {700, true, false},
               {100, false, true}, {150, false, true},  {300, false, true}};
  for (const auto &t : cases) {
    servoAxis &a = servo.axis[SERVO_AZ];
    resetShutdown(0);  // (after a fault this reloads the hold-off, set below)
    memset(&a.watch, 0, sizeof a.watch);
    a.watch.holdoff = 11;  // no judgement before the rings hold ten checks
    for (int i = 0; i < SERVO_HISTORY; i++) a.filteredTachHistory[i] = level;
    for (int check = 0; check < 25; check++) {
      const uint32_t ms = 5000u + static_cast<uint32_t>(check * t.gapMs);
      const int16_t angle = t.moving ? static_cast<int16_t>(2184LL * ms / 1000) : 0;
      for (int i = 0; i < SERVO_HISTORY; i++) {
        a.angleHistory[i] = angle;
        servoSampleMsHistory[i] = ms;
      }
      axisWatchdogCheck(&a, &kor8Live.azsetup, &c, 0x2, 0x8);
    }
    EXPECT_EQ(getShutdownWord() & 0x2u, t.fault ? 0x2u : 0u) << t.gapMs << " ms " << (t.moving ? "moving" : "still");
    if (t.moving) {
      EXPECT_NEAR(a.watch.angleTravel, 2184, 2) << t.gapMs << " ms";
    }
  }
}

TEST_F(Watchdog, ResponseFaultAfterTheSampleRun) {
  servoAxis &a = servo.axis[SERVO_AZ];
  const servoCoefs &c = servoCoef[SERVO_AZ];
  ASSERT_EQ(c.uantSamples, 30);  // 3 s / 0.1 s
  for (int i = 0; i < 32; i++) {
    a.watch.driveRing[i] = 2000;  // a strong drive and no motion at all
    a.watch.tachRing[i] = 0;
  }
  int faultAt = -1;
  for (int n = 1; n <= 40 && faultAt < 0; n++)
    if (!axisResponseTest(&a, &c)) faultAt = n;
  EXPECT_EQ(faultAt, c.uantSamples + 2);
  EXPECT_GT(a.watch.modelError, c.uantError);
}

TEST_F(Watchdog, NoAxisFaultsWhileAnExternalUnitServos) {
  lLocalServo = 0;
  kor8Live.azsetup.lusetach = 1;
  for (int i = 0; i < SERVO_HISTORY; i++) {
    servo.axis[SERVO_AZ].filteredTachHistory[i] = 1500;
    servo.axis[SERVO_AZ].driveHistory[i] = 2000;
  }
  for (int pass = 0; pass < 200; pass++) watchdogChecks();
  EXPECT_EQ(getShutdownWord(), 0u);
  // The same with the program's own servo: the checks set their bits once
  // the hold-off of 34 checks is over.
  lLocalServo = 1;
  for (int pass = 0; pass < 200; pass++) watchdogChecks();
  EXPECT_EQ(getShutdownWord() & 0x2u, 0x2u);
}

TEST_F(Watchdog, HostSilenceStopsBothAxes) {
  kor8Live.lsio_control_okay = 1;
  kor8Live.isio_rcvfmt = 1;
  kor8Live.isio_deadtime = 5000;
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_EL].mode = 3;
  lastCommandMs = uMsecClock() - 4000;
  watchdogChecks();
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 2);
  lastCommandMs = uMsecClock() - 5000;
  watchdogChecks();
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 0);
  EXPECT_EQ(axisCmd[SERVO_EL].mode, 0);
  // Without host control the axes keep their command.
  axisCmd[SERVO_AZ].mode = 2;
  kor8Live.lsio_control_okay = 0;
  watchdogChecks();
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 2);
  kor8Live.lsio_control_okay = 1;
  hostControl = 0;
  watchdogChecks();
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 2);
}

TEST_F(Watchdog, SilentHostStopsTheRunningPedestal) {
  // One command, then nothing: the running tasks stop both axes after the
  // dead time and the internal pedestal comes to rest.
  kor8Live.azsetup.lpedsim = 1;
  kor8Live.elsetup.lpedsim = 1;
  kor8Live.lsio_control_okay = 1;
  kor8Live.isio_rcvfmt = 1;
  kor8Live.isio_deadtime = 1000;
  computeRates();
  axisCmd[SERVO_AZ].velocity = static_cast<int16_t>(iDegToBin16(10.0f));
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_EL].velocity = static_cast<int16_t>(iDegToBin16(5.0f));
  axisCmd[SERVO_EL].mode = 2;
  const uint32_t commandMs = uMsecClock();
  lastCommandMs = commandMs;
  taskCount = 0;
  iCreateTask(servosTask, "Servos", SCHED_OTHER, 0);
  iCreateTask(watchdogTask, "Watchdog", SCHED_OTHER, 0);
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  bool moved = false;
  while (std::chrono::steady_clock::now() < until && axisCmd[SERVO_AZ].mode != 0) {
    moved = moved || pedsim[SERVO_AZ].rate > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const uint32_t stoppedMs = uMsecClock();
  EXPECT_TRUE(moved);
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 0);
  EXPECT_EQ(axisCmd[SERVO_EL].mode, 0);
  EXPECT_GE(stoppedMs - commandMs, 1000u);
  while (std::chrono::steady_clock::now() < until && (pedsim[SERVO_AZ].rate != 0 || pedsim[SERVO_EL].rate != 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pedsim[SERVO_AZ].rate, 0);
  EXPECT_EQ(pedsim[SERVO_EL].rate, 0);
}

TEST_F(Watchdog, LimitSwitchesAndShutdownLimits) {
  kor8Live.lelimlo_shdn = 1;
  statusFinal[58] = 1;   // sLowerEL
  statusFinal[89] = 1;   // sShaftAutoCal: the search runs
  watchdogChecks();
  EXPECT_EQ(getShutdownWord(), 0u);
  statusFinal[89] = 0;
  watchdogChecks();
  EXPECT_EQ(getShutdownWord(), 0x800u);
  resetShutdown(0);
  statusFinal[58] = 0;
  // AZ shutdown limits 10..20 degrees with the antenna at 30: the high bit.
  kor8Live.azsetup.lshutlimits_on = 1;
  kor8Live.azsetup.fshutlimits[0] = 10;
  kor8Live.azsetup.fshutlimits[1] = 20;
  servoAxisLimitsUpdate();
  servo.axis[SERVO_AZ].rawAngle = iDegToBin16(30.0f);
  // Not while an uncalibrated shaft encoder gives the angle.
  kor8Live.azsetup.iang_source = 2;
  watchdogChecks();
  EXPECT_EQ(getShutdownWord(), 0u);
  statusFinal[84] = 1;  // sShaftAzCal
  watchdogChecks();
  EXPECT_EQ(getShutdownWord(), 0x100u);
  resetShutdown(0);
  // Low limit equal to the high limit: every angle is outside, low side first.
  kor8Live.azsetup.fshutlimits[1] = 10;
  servoAxisLimitsUpdate();
  servo.axis[SERVO_AZ].rawAngle = iDegToBin16(11.0f);
  watchdogChecks();
  EXPECT_NE(getShutdownWord() & 0x180u, 0u);
}

// ---- front panel ----------------------------------------------------------------

struct AngleCase {
  int kind;  // 0 angleText360, 1 signedAngleText, 2 elevationText
  uint16_t a;
  bool hundredths;
  const char *text;  // the field of 8 characters, the number ending at 7
};

TEST_F(Watchdog, NumberTexts) {
  const AngleCase cases[] = {
      {0, 0x4000, false, "   90.0 "},   {0, 0x4000, true, "   90.00"},
      {0, 65534, false, "    0.0 "},    // 359.99 in tenths: 0.0, never 360.0
      {0, 65534, true, "  359.99"},     {0, 0, false, "    0.0 "},
      {1, 0xE000, false, "  -45.0 "},   {1, 0xFFFF, true, "   -0.01"},
      {1, 0x8000, false, " -180.0 "},   {2, 0xE000, false, "  -45.0 "},
      {2, 0xC000, true, "  -90.00"},   {2, 0xBFFF, false, "  270.0 "},    {2, 0x2000, true, "   45.00"},
  };
  for (const AngleCase &c : cases) {
    std::string f = field(8);
    if (c.kind == 0) angleText360(f.data(), c.a, 7, c.hundredths);
    else if (c.kind == 1) signedAngleText(f.data(), c.a, 7, c.hundredths);
    else elevationText(f.data(), c.a, 7, c.hundredths);
    EXPECT_EQ(f, c.text) << c.kind << " " << c.a << " " << c.hundredths;
  }
  std::string f = field(8);
  fixed1Text(f.data(), 25, 4, 6);
  EXPECT_EQ(f, "    2.5 ");
  f = field(8);
  fixed1Text(f.data(), -7, 4, 6);
  EXPECT_EQ(f, "   -0.7 ");
  f = field(8);
  fixed2Text(f.data(), 1234, 6, 6);
  EXPECT_EQ(f, "  12.34 ");
  f = field(8);
  EXPECT_EQ(digitsText(f.data(), 0xBEEF, 7, 6, 8, 16), 2);
  EXPECT_EQ(f, "  00BEEF");
  EXPECT_EQ(hexDigitValue('b'), 11);
  EXPECT_EQ(hexDigitValue('F'), 15);
  EXPECT_EQ(hexDigitValue('g'), 0);
  // 42 deg 35.2 min; 59.99 min rounds the degrees up: 11 deg 0.0 min.
  f = field(8);
  latLonText(iDegToBin32(42.0 + 35.2 / 60.0), f.data(), '*');
  EXPECT_EQ(f, " 42*35.2");
  f = field(8);
  latLonText(iDegToBin32(10.0 + 59.999 / 60.0), f.data(), '*');
  EXPECT_EQ(f, " 11* 0.0");
}

TEST_F(Watchdog, Templates) {
  char line[21] = {};
  auto render = [&](int t) {
    frontPanelTemplate(line, t);
    return std::string(line, 20);
  };
  kor8Live.lfpd_azp100 = kor8Live.lfpd_elp100 = kor8Live.lfpd_azv100 = kor8Live.lfpd_elv100 = 0;
  kor8Live.lsio_control_okay = 0;  // no host control: the status says so
  EXPECT_EQ(render(0), "--AZ--        --EL--");
  EXPECT_EQ(render(15), field());
  EXPECT_EQ(render(19), field());
  EXPECT_EQ(render(-1), field());
  servo.axis[SERVO_AZ].servoAngle = 0x4000;
  servo.axis[SERVO_EL].servoAngle = static_cast<int16_t>(0xE000);
  EXPECT_EQ(render(2), " 90.0    Pos  -45.0 ");
  EXPECT_EQ(render(3), " 90.0   AZ\aEL -45.0 ");
  EXPECT_EQ(render(3), " 90.0   AZ|EL -45.0 ");
  EXPECT_EQ(render(3), " 90.0   AZ/EL -45.0 ");
  EXPECT_EQ(render(3), " 90.0   AZ-EL -45.0 ");
  EXPECT_EQ(render(3), " 90.0   AZ\aEL -45.0 ");
  statusFinal[48] = 1;
  EXPECT_EQ(render(9), "Rad:On T/R:-- Srv:--");
  statusFinal[48] = 0;
  const char *frames[] = {">----<", "->--<-", "--><--", "--<>--", "-<-->-", "<---->", ">----<"};
  for (const char *fr : frames) EXPECT_EQ(render(14), std::string("Status:Lockout") + fr);
  kor8Live.lsio_control_okay = 1;
  kor8Live.isio_rcvfmt = 1;
  EXPECT_EQ(render(13), "Status:OK           ");
  kor8Live.lstabilized = 1;
  EXPECT_EQ(render(13), "Status:No INU       ");
  EXPECT_EQ(render(10), "**No INU HRP Data** ");
  virtualBits[0] = 0x5A;
  virtualBits[1] = 0x81;
  EXPECT_EQ(render(16), " 1000 0001 0101 1010");
  statusFinal[85] = 1;
  statusFinal[87] = 1;
  EXPECT_EQ(render(18), "Encdr A:Fail E:Ok   ");
  axisCmd[SERVO_AZ].mode = 3;
  axisCmd[SERVO_AZ].target = 0x4000;
  axisCmd[SERVO_EL].mode = 1;
  axisCmd[SERVO_EL].velLevel = 1024;  // 50.00 %
  EXPECT_EQ(render(8), " 90.0  P Cmd T 50.00");
}

TEST_F(Watchdog, FaultNamesRotateInBitOrder) {
  iSetShutdownBit(0x2 | 0x80);
  std::vector<std::string> seen;
  char line[21] = {};
  // Until the texts from the first "AZ-LO" on make one whole turn.
  auto first = [&] {
    size_t i = 0;
    while (i < seen.size() && seen[i] != "AZ-LO Shutdown Limit") i++;
    return i;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (std::chrono::steady_clock::now() < until && first() + 4 >= seen.size()) {
    frontPanelFaultText(getShutdownWord(), line);
    std::string s(line, 20);
    if (seen.empty() || seen.back() != s) seen.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(seen.size(), 5u);
  // Each name, then a blank gap, then the next set bit.
  const size_t i = first();
  ASSERT_LT(i + 4, seen.size());
  EXPECT_EQ(seen[i + 1], field());
  EXPECT_EQ(seen[i + 2], "AZ Tach Inconsistent");
  EXPECT_EQ(seen[i + 3], field());
  EXPECT_EQ(seen[i + 4], "AZ-LO Shutdown Limit");
}

} // namespace

namespace {

// The panel on a simulated card opened in this process.
class PanelOnCard : public kor8test::Kor8State {
protected:
  void open(const char *config, bool clear = true) {
    ASSERT_TRUE(taltest::sim_init(&tree, config));
    iVezInitBoards();
    tal_status st = TAL_SUCCESS;
    kx44Card[0] = Kx44Open(0, 1, &st);
    ASSERT_NE(kx44Card[0], nullptr);
    if (clear) Kx44LcdWrite(kx44Card[0], -1, true, "");
    frontPanelClear();
    resetShutdown(0);
    computeRates();
    kor8Live.ifpd_template[0] = 0;
    kor8Live.ifpd_template[1] = 15;
  }
  void TearDown() override {
    resetShutdown(0);
    if (kx44Card[0]) Kx44Close(kx44Card[0]);
    kx44Card[0] = nullptr;
    kor8test::Kor8State::TearDown();
  }
  static std::string line(int n) {
    std::string lcd = taltest::sim_tool("lcd kx44-0");
    size_t start = 0;
    for (int i = 1; i < n; i++) start = lcd.find('\n', start) + 1;
    return lcd.substr(start, lcd.find('\n', start) - start);
  }
};

TEST_F(PanelOnCard, UnsafeHoldOffCountsDown) {
  open("card kx44 0\nlcd rate=1e9\n");
  resetShutdown(3000);
  frontPanelUpdate();
  EXPECT_EQ(line(1), "--AZ--        --EL--");
  const std::string first = line(2);
  EXPECT_TRUE(first == "Status:Unsafe 3.0" || first == "Status:Unsafe 2.9") << first;  // 3.0 at 14..16
  // A second later the count is lower; after the hold-off the line is the
  // template's again.  The hold-off starts again here: reading the panel
  // above runs a tool, which on a loaded machine may take most of it.
  resetShutdown(3000);
  const auto held = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - held < std::chrono::milliseconds(1100))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  frontPanelUpdate();
  const std::string later = line(2);
  ASSERT_EQ(later.compare(0, 13, "Status:Unsafe"), 0) << later;
  EXPECT_LT(std::stod(later.substr(14)), 2.0);
  resetShutdown(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the redraw interval
  frontPanelUpdate();
  EXPECT_EQ(line(2), "");
}

TEST_F(PanelOnCard, FaultsReplaceLineOneWhenItHoldsTheStatus) {
  open("card kx44 0\nlcd rate=1e9\n");
  kor8Live.ifpd_template[0] = 13;
  kor8Live.ifpd_template[1] = 0;
  iSetShutdownBit(0x40);
  frontPanelUpdate();
  EXPECT_EQ(line(1), "EL Velocity Exceeded");
  EXPECT_EQ(line(2), "--AZ--        --EL--");
}

TEST_F(PanelOnCard, AFullDisplayFifoSkipsTheRefresh) {
  open("card kx44 0\nlcd rate=1\n", false);  // one byte a second: the FIFO stays full
  frontPanelUpdate();
  const int space = iKx44LcdFifoSpace(kx44Card[0]);
  ASSERT_LE(space, 50);
  frontPanelUpdate();
  EXPECT_EQ(iKx44LcdFifoSpace(kx44Card[0]), space);
}

}  // namespace

namespace {

// The servo task on a simulated card whose AZ axis is coupled to analog
// output 0 and read through its shaft encoder: a direct drive command turns
// the axis and the encoder angle comes back into the axis record.
TEST_F(PanelOnCard, DriveTurnsTheSimulatedAxisAndTheEncoderReadsIt) {
  open("card kx44 0\nlcd rate=1e9\npanel kx44-0 az-drive=20 az-counts=1000 az-cycles=4\n");
  ASSERT_EQ(iKx44DetectBackpanel(kx44Card[0]), TAL_SUCCESS);
  kx44HasPanel[0] = 1;
  kor8Live.azsetup.iang_source = 2;
  kor8Live.azsetup.iShaftTicksPerIndex = 1000;
  kor8Live.azsetup.iShaftIndxsPerRevol = 4;
  kor8Live.azsetup.lusetach = 0;
  kor8Live.azsetup.lpedsim = 0;
  kor8Live.azsetup.fangle_offset = 0;
  kor8Live.elsetup.lpedsim = 1;
  computeRates();
  ASSERT_FLOAT_EQ(servoPeriod, 0.0016f);
  lLocalAngles = 1;
  lLocalServo = 1;
  axisCmd[SERVO_AZ].driveLevel = 1000;  // +4.9 V: 9.8 deg/s
  axisCmd[SERVO_AZ].mode = 4;
  taskCount = 0;
  iCreateTask(servosTask, "Servos", SCHED_RR, 12);
  kor8test::taskAtProgramPriority(0, 12);  // the 6-bit encoder count is read every tick, as in the program
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  const uint16_t start = servo.axis[SERVO_AZ].rawAngle;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  int16_t moved = 0;
  while (std::chrono::steady_clock::now() < until && moved < iDegToBin16(5.0f)) {
    pthread_mutex_lock(&angleSampleLock);
    moved = static_cast<int16_t>(servo.axis[SERVO_AZ].rawAngle - start);
    pthread_mutex_unlock(&angleSampleLock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(moved, iDegToBin16(5.0f));
  EXPECT_EQ(servo.axis[SERVO_AZ].drive, 1000);
  stopTasks();
  taskCount = 0;
}

}  // namespace

namespace {

TEST_F(Watchdog, ShaftIndexSearch) {
  kor8Live.lShaftAutoCal = 1;
  kor8Live.azsetup.iang_source = 2;
  kor8Live.elsetup.iang_source = 2;
  axisIndexSupervise();  // the first call only notes the time
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 0);
  axisIndexSupervise();
  EXPECT_EQ(statusIn[89], 1);  // sShaftAutoCal: the search runs
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 2);
  EXPECT_EQ(axisCmd[SERVO_AZ].velocity, 2184);
  EXPECT_EQ(axisCmd[SERVO_EL].velocity, -182);  // down to the lower limit first
  statusFinal[58] = 1;                           // sLowerEL
  axisIndexSupervise();
  EXPECT_EQ(axisCmd[SERVO_EL].velocity, 364);    // then up through the index
  statusFinal[58] = 0;
  statusFinal[87] = 1;                           // sShaftElCal: EL found its index
  axisIndexSupervise();
  EXPECT_EQ(axisCmd[SERVO_EL].velocity, 0);      // found: stopped
  // AZ turns in small steps and finds no index: after 540 degrees it fails.
  kor8test::g_reports.clear();
  int calls = 0;
  while (statusIn[89] && calls < 1000) {
    servo.axis[SERVO_AZ].antennaAngle = static_cast<int16_t>(servo.axis[SERVO_AZ].antennaAngle + iDegToBin16(0.9f));
    axisIndexSupervise();
    calls++;
  }
  // Each step is 164 binary units (0.9009 degrees): the first count past 540 degrees.
  const double step = iDegToBin16(0.9f) * 360.0 / 65536.0;
  EXPECT_EQ(calls, static_cast<int>(std::floor(540.0 / step)) + 1);
  EXPECT_EQ(statusIn[85], 1);  // sShaftAzCalFailed
  EXPECT_EQ(axisCmd[SERVO_AZ].velocity, 0);
  EXPECT_NE(kor8test::g_reports.find("AZ No Index"), std::string::npos) << kor8test::g_reports;
  // A shaft-encoder axis that is not calibrated sets no limit switch bit while searching.
  statusFinal[89] = 1;
  kor8Live.lelimhi_shdn = 1;
  statusFinal[59] = 1;
  watchdogChecks();
  EXPECT_EQ(getShutdownWord() & 0x1000u, 0u);
}

}  // namespace

namespace {

// Synchro inputs on a simulated panel: the demodulators that the servo task
// starts bring the configured axis angles into the axis records.
TEST_F(PanelOnCard, SynchroAnglesReachTheAxisRecords) {
  open("card kx44 0\nlcd rate=1e9\npanel kx44-0 az=30 el=10\n");
  ASSERT_EQ(iKx44DetectBackpanel(kx44Card[0]), TAL_SUCCESS);
  kx44HasPanel[0] = 1;
  for (kor8_aesetup *ae : {&kor8Live.azsetup, &kor8Live.elsetup}) {
    ae->iang_source = 1;
    ae->lpedsim = 0;
    ae->lusetach = 0;
    ae->fangle_offset = 0;
    ae->iSynchroFreqHZ = 60;
  }
  computeRates();
  lLocalAngles = 1;
  lLocalServo = 1;
  taskCount = 0;
  iCreateTask(servosTask, "Servos", SCHED_RR, 12);
  kor8test::taskAtProgramPriority(0, 12);  // the demodulators take only samples that come on time
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  auto near = [](uint16_t a, float deg) { return std::fabs(fBin16ToDeg180(static_cast<uint16_t>(a - iDegToBin16(deg)))) < 0.5f; };
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  bool both = false;
  while (std::chrono::steady_clock::now() < until && !both) {
    pthread_mutex_lock(&angleSampleLock);
    both = near(servo.axis[SERVO_AZ].rawAngle, 30.0f) && near(servo.axis[SERVO_EL].rawAngle, 10.0f);
    pthread_mutex_unlock(&angleSampleLock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(both) << fBin16ToDeg(servo.axis[SERVO_AZ].rawAngle) << " " << fBin16ToDeg(servo.axis[SERVO_EL].rawAngle);
  stopTasks();
  taskCount = 0;
}

// The internal pedestal model under the running tasks with the default
// settings (tach and response checks on): a steady 12 deg/s scan must not
// look like a tach fault.  The tach check compares the travel over ten AZ
// checks (one every other 50 ms watchdog pass), per second of the time
// between their angle samples, with the tach: a watchdog or servo pass that
// comes late on a loaded machine must not make it a fault.
TEST_F(Watchdog, InternalPedestalScanKeepsTheTachConsistent) {
  kor8Live.azsetup.lpedsim = 1;
  kor8Live.elsetup.lpedsim = 1;
  kor8Live.lsio_control_okay = 0;   // no host: the axes keep their command
  kor8Live.isio_devType = 0;
  ASSERT_EQ(kor8Live.azsetup.ltcal_shdn_check, 1);
  ASSERT_EQ(kor8Live.azsetup.luant_shdn_check, 1);
  computeRates();
  startTasks();
  axisCmd[SERVO_AZ].velocity = 2184;   // 12 deg/s
  axisCmd[SERVO_AZ].mode = 2;
  // The hold-off of 34 checks (3.4 s on a quiet machine), then 20 checks at
  // speed (two seconds), counted as the watchdog makes them.
  const volatile servoWatchBlock &live = servo.axis[SERVO_AZ].watch;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (live.holdoff > 0 && getShutdownWord() == 0 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(live.holdoff, 0) << "the hold-off did not run out";
  const uint16_t start = servo.axis[SERVO_AZ].rawAngle;
  const auto t0 = std::chrono::steady_clock::now();
  int checks = 0, index = live.checkIndex;
  while (checks < 20 && getShutdownWord() == 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = live.checkIndex;
    checks += (now - index) & (SERVO_WATCH_RING - 1);
    index = now;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint32_t word = getShutdownWord();
  const servoWatchBlock w = servo.axis[SERVO_AZ].watch;
  const uint16_t end = servo.axis[SERVO_AZ].rawAngle;
  stopTasks();
  taskCount = 0;
  printf("%d checks at speed in %.2f s (2 s on time)\n", checks, seconds);
  EXPECT_EQ(word, 0u) << kor8test::g_reports;
  EXPECT_GE(checks, 20);
  // The last second's travel is the tach's 12 deg/s (2184 bins) within the
  // check's own bounds (10 % and 1.5 deg).
  EXPECT_NEAR(w.angleTravel, 2184, 0.1 * 2184 + 273);
  // The axis went on at speed: at least one second's travel in the checks'
  // two seconds (less than a turn's 30 s, however slow the machine).
  EXPECT_GT(static_cast<uint16_t>(end - start), 2184);
}

}  // namespace
