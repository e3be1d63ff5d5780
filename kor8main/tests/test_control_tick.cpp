// Control tick, one tick at a time: radiate levels and pulses, the reset
// pulse, antenna stopped, sector blanking, the cabinet relay, the signal
// generator status, and equations over timers and antenna compares.
#include <cstring>
#include <string>

#include "kor8_fixture.h"
#include "tal/angle.h"

namespace {

using kor8test::Kor8State;

class ControlTick : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    computeRates();  // no card: 50 Hz logic
    resetPulseCount = 0;
  }
  void TearDown() override {
    resetShutdown(0);
    resetPulseCount = 0;
    Kor8State::TearDown();
  }
  void compile(std::initializer_list<const char *> equations) {
    int i = 0;
    for (const char *e : equations) strcpy(kor8Live.boolist[i++].equation, e);
    kor8Live.lbool_enab = 1;
    parseAllEquations(kor8Live.boolist, false);
    computeRates();
  }
};

constexpr int K_RADIATE = 18;

TEST_F(ControlTick, RadiateLevelsAreAlwaysOpposite) {
  kor8Live.irad_option = 0;
  for (int v : {0, 1, 1, 0, 1}) {
    controlIn[K_RADIATE] = static_cast<uint8_t>(v);
    controlTick();
    EXPECT_EQ(controlOutputs.radiateOn, v);
    EXPECT_EQ(controlOutputs.radiateOff, !v);
  }
}

TEST_F(ControlTick, RadiatePulsesLastTheirLengthAndQueue) {
  kor8Live.irad_option = 1;
  kor8Live.fRadPlength = 0.75f;  // 37.5 ticks of 20 ms -> 38
  const int n = 38;
  controlTick();
  controlIn[K_RADIATE] = 1;
  int on = 0, off = 0, firstOff = -1;
  for (int t = 0; t < 200; t++) {
    if (t == 10) controlIn[K_RADIATE] = 0;  // lowered during the on pulse
    controlTick();
    EXPECT_FALSE(controlOutputs.radiateOn && controlOutputs.radiateOff);
    if (controlOutputs.radiateOn) on++;
    if (controlOutputs.radiateOff) {
      if (firstOff < 0) firstOff = t;
      off++;
    }
  }
  EXPECT_EQ(on, n);
  EXPECT_EQ(off, n);
  EXPECT_EQ(firstOff, n);  // right after the on pulse ended
}

TEST_F(ControlTick, RadiateStatusFollowsTheCommandWhenItsInputIsOff) {
  kor8Live.lradiate_sts = 0;
  kor8Live.irad_option = 0;
  controlIn[K_RADIATE] = 1;
  controlTick();
  EXPECT_EQ(statusFinal[48], 0);  // the previous tick's command
  controlTick();
  EXPECT_EQ(statusFinal[48], 1);
}

TEST_F(ControlTick, SignalGeneratorThroughHpibWithNoStateShowsAFault) {
  kor8Live.lhpib_inuse = 1;
  kor8Live.lhpib_sgen_inuse = 1;
  controlTick();
  EXPECT_EQ(statusFinal[41], 0);
  EXPECT_EQ(statusFinal[43], 1);
}

TEST_F(ControlTick, AntennaStoppedAfterTheStandStillTime) {
  kor8Live.iantstop_ms = 2000;
  kor8Live.iantstop_vel = 91;
  computeRates();
  ASSERT_EQ(antStopTicks, 100);  // 2 s at 50 Hz
  int rise = -1;
  for (int t = 1; t <= 150 && rise < 0; t++) {
    controlTick();
    if (statusFinal[64]) rise = t;
  }
  EXPECT_EQ(rise, 100);
  servo.axis[SERVO_EL].velocity = 91;  // not strictly inside the band: moving
  int fall = -1;
  for (int t = 1; t <= 150 && fall < 0; t++) {
    controlTick();
    if (!statusFinal[64]) fall = t;
  }
  EXPECT_EQ(fall, 100);
}

TEST_F(ControlTick, SectorBlanking) {
  kor8Live.lsblnk_inuse = 1;
  kor8Live.sblnkdefs[0] = {};
  kor8Live.sblnkdefs[0].linuse = 1;
  kor8Live.sblnkdefs[0].felx = 0;
  kor8Live.sblnkdefs[0].fely = 10;
  kor8Live.sblnkdefs[0].fazx = 350;
  kor8Live.sblnkdefs[0].fazy = 20;
  kor8Live.sblnkdefs[1] = kor8Live.sblnkdefs[0];
  kor8Live.sblnkdefs[1].felx = kor8Live.sblnkdefs[1].fely = 30;  // start = end: never blanks
  kor8Live.sblnkdefs[1].fazx = 0;
  kor8Live.sblnkdefs[1].fazy = 359;
  computeRates();
  struct { float az, el; uint8_t blank; } cases[] = {
      {5, 5, 1}, {355, 5, 1}, {25, 5, 0}, {5, 0, 0}, {5, 10, 0}, {5, -1, 0}, {180, 30, 0},
  };
  for (const auto &c : cases) {
    servo.axis[SERVO_AZ].servoAngle = static_cast<int16_t>(iDegToBin16(c.az));
    servo.axis[SERVO_EL].servoAngle = static_cast<int16_t>(iDegToBin16(c.el));
    controlTick();
    controlTick();  // cUseSect of the previous tick
    EXPECT_EQ(statusFinal[69], c.blank) << c.az << " " << c.el;
  }
}

TEST_F(ControlTick, CabinetRelayOnWhileNoAxisIsCommanded) {
  controlTick();
  controlTick();
  EXPECT_EQ(controlOutputs.cabinetRelay, 1);
  axisCmd[SERVO_AZ].mode = 2;
  controlTick();
  EXPECT_EQ(controlOutputs.cabinetRelay, 0);
  kor8Live.elsetup.lpedsim = 1;
  controlTick();
  EXPECT_EQ(controlOutputs.cabinetRelay, 1);
}

TEST_F(ControlTick, ResetRequestGivesOneSecondOfResetPulse) {
  iSetShutdownBit(0x8);
  hostResetRequest = 1;
  int pulse = 0;
  for (int t = 0; t < 100; t++) {
    controlTick();
    pulse += controlOutputs.reset;
  }
  EXPECT_EQ(getShutdownWord(), 0u);
  EXPECT_EQ(pulse, 50);  // truncate(1 / 0.02)
  hostResetRequest = 0;
}

TEST_F(ControlTick, EquationsOverTimersAndAntennaCompares) {
  // A 1 s clock with 0.5 s TRUE time, an antenna compare and the stand-still flag.
  kor8Live.itimer_var_modes[0] = 5;
  kor8Live.itimer_var_sec100[0] = 100;
  kor8Live.itimer_var_hitime[0] = 50;
  kor8Live.antvars[0] = {1, 0, 1, 0, 1, 1, static_cast<int16_t>(iDegToBin16(10.0f))};
  boolVarNamesBuild(&kor8Live);
  compile({"c5 = t0_clock_1", "c6 = ant0_mesPedPosAZ_gt_10.00", "c7 = sAntStopped"});
  ASSERT_EQ(kor8test::g_reports.find("Unknown"), std::string::npos) << kor8test::g_reports;
  ASSERT_EQ(chat().find("Unknown"), std::string::npos);
  std::string wave;
  int risesC6 = 0, lastC6 = 0;
  for (int t = 0; t < 200; t++) {
    servo.axis[SERVO_AZ].antennaAngle = static_cast<int16_t>(iDegToBin16((t / 20) % 2 ? 15.0f : 5.0f));
    controlTick();
    wave += static_cast<char>('0' + ((controlFinal[0] >> 5) & 1));  // c5: auxiliary bit 5
    const int c6 = (controlFinal[0] >> 6) & 1;
    if (c6 && !lastC6) risesC6++;
    lastC6 = c6;
  }
  // The clock variable reaches the equations one tick late: the timers tick
  // after the equations.  50 ticks a period.
  // After tick k the clock's count is k mod 50 and the variable is TRUE
  // while the count is below 25.
  std::string expect = "0";
  for (int k = 1; k < 200; k++) expect += (k % 50) < 25 ? '1' : '0';
  EXPECT_EQ(wave, expect);
  EXPECT_EQ(risesC6, 5);  // 40-tick square wave of the angle
  EXPECT_EQ((controlFinal[0] >> 7) & 1, 1);  // still for 100 ticks: stopped
}

} // namespace
