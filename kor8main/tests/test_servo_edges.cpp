// Servo edge cases: angle acceptance and its reports, the unfiltered tach,
// soft limits, balance compensation under a shutdown, and the axis reset
// that comes with a shutdown reset.
#include <cmath>
#include <cstring>
#include <string>

#include "kor8_fixture.h"
#include "tal/angle.h"

namespace {

using kor8test::Kor8State;

class ServoEdges : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    lLocalAngles = 1;
    lLocalServo = 1;
    computeRates();
    kor8test::g_reports.clear();  // the site files this tree lacks
  }
  void TearDown() override {
    resetShutdown(0);
    Kor8State::TearDown();
  }
  static int count(const std::string &what) {
    int n = 0;
    for (size_t p = kor8test::g_reports.find(what); p != std::string::npos; p = kor8test::g_reports.find(what, p + 1)) n++;
    return n;
  }
};

TEST_F(ServoEdges, AngleJumpsAreRefusedAndReportedOnce) {
  servoAxis &a = servo.axis[SERVO_AZ];
  a.rawAngle = 0;
  a.angleTimeMs = 1000;
  // 38 deg/s at most: 20 ms later (+2 ms) 38 x 1.5 x 0.022 = 1.254 degrees pass.
  servoAcceptAngle(SERVO_AZ, iDegToBin16(1.0f), 1020, 38.0f, 1, 0);
  EXPECT_EQ(a.rawAngle, iDegToBin16(1.0f));
  EXPECT_EQ(a.angleTimeMs, 1020u);
  EXPECT_EQ(kor8test::g_reports, "");
  servoAcceptAngle(SERVO_AZ, iDegToBin16(3.5f), 1040, 38.0f, 1, 0);
  EXPECT_EQ(a.rawAngle, iDegToBin16(1.0f));  // kept
  EXPECT_EQ(a.angleJumped, 1);
  servoAcceptAngle(SERVO_AZ, iDegToBin16(4.0f), 1060, 38.0f, 1, 0);  // silent
  EXPECT_EQ(count("3.50 was 1.00"), 1) << kor8test::g_reports;
  EXPECT_EQ(count("was"), 1) << kor8test::g_reports;
  // Later, from the kept angle's time, 80 ms allow 4.7 degrees: accepted and reported.
  servoAcceptAngle(SERVO_AZ, iDegToBin16(4.0f), 1100, 38.0f, 1, 0);
  EXPECT_EQ(a.rawAngle, iDegToBin16(4.0f));
  EXPECT_EQ(a.angleJumped, 0);
  EXPECT_EQ(count("4.00 was 1.00"), 1) << kor8test::g_reports;
  // EL angles are written -90 to 270; an index shift is reported and taken.
  servo.axis[SERVO_EL].rawAngle = iDegToBin16(-10.0f);
  servo.axis[SERVO_EL].angleTimeMs = 1000;
  servoAcceptAngle(SERVO_EL, iDegToBin16(20.0f), 1020, 38.0f, 1, iDegToBin16(30.0f));
  EXPECT_EQ(servo.axis[SERVO_EL].rawAngle, iDegToBin16(20.0f));
  EXPECT_EQ(count("20.00 was -10.00"), 1) << kor8test::g_reports;
}

TEST_F(ServoEdges, ReversedAndFlippedAntennaAngles) {
  servoAxis &a = servo.axis[SERVO_EL];
  a.reversed = 1;
  a.flipped = 1;
  a.auxOffset = static_cast<int16_t>(iDegToBin16(5.0f));
  a.angleTimeMs = 1000;
  servoAcceptAngle(SERVO_EL, iDegToBin16(0.5f), 1020, 38.0f, 1, 0);
  // -(5 + 0.5) + 180 degrees.
  EXPECT_EQ(static_cast<uint16_t>(a.antennaAngle),
            static_cast<uint16_t>(-(iDegToBin16(5.0f) + iDegToBin16(0.5f)) + 0x8000));
}

TEST_F(ServoEdges, ZeroFilterTimePassesTheRawTach) {
  kor8_aesetup ae = kor8Live.azsetup;
  ae.fTachFiltSecs = 0;
  servoAxis &a = servo.axis[SERVO_AZ];
  servoAxisLaw(&axisCmd[0], &a, &servoCoef[0], &ae, &pedsim[0], 0x20, 1234, 0, false);
  EXPECT_EQ(a.filteredTach, 1234);
  EXPECT_EQ(a.velocity, (1234 * servoCoef[0].tachToRate + 512) / 1024);
  // A constant history filters to the constant at any order.
  ae.fTachFiltSecs = 0.5f;
  for (int i = 0; i < SERVO_HISTORY; i++) a.rawTachHistory[i] = 700;
  for (int order = 1; order <= 4; order++) {
    ae.iTachFiltOrder = order;
    servoAxisLaw(&axisCmd[0], &a, &servoCoef[0], &ae, &pedsim[0], 0x20, 700, 0, false);
    EXPECT_NEAR(a.filteredTach, 700, 1) << order;
  }
}

TEST_F(ServoEdges, SoftLimitsStopTheDriveAtTheEdge) {
  kor8_aesetup ae = kor8Live.azsetup;
  ae.lsoftlimits_on = 1;
  ae.laccelim_on = 0;
  ae.ldrive_positive = 0;
  ae.fTachFiltSecs = 0;
  ae.fdrive_slewtime = 0;
  servoCoefs &c = servoCoef[0];
  compileServoCoefs(&c, &ae);
  servoAxis &a = servo.axis[SERVO_AZ];
  a.softLow = iDegToBin16(-10.0f);
  a.softHigh = iDegToBin16(10.0f);
  axisCmd[0].mode = 4;
  axisCmd[0].driveLevel = 2000;
  // Well inside: the direct drive passes.
  a.rawAngle = 0;
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &c, &ae, &pedsim[0], 0x20, 0, 0, false), 2000);
  // At the high limit the drive towards it is cut to what holds the axis.
  a.rawAngle = iDegToBin16(10.0f);
  const int16_t atEdge = servoAxisLaw(&axisCmd[0], &a, &c, &ae, &pedsim[0], 0x20, 0, 0, false);
  EXPECT_LE(atEdge, 0);
  // Past it, the drive pushes back.
  a.rawAngle = iDegToBin16(15.0f);
  EXPECT_LT(servoAxisLaw(&axisCmd[0], &a, &c, &ae, &pedsim[0], 0x20, 0, 0, false), 0);
  // Away from the low limit drive is free again.
  axisCmd[0].driveLevel = -2000;
  a.rawAngle = 0;
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &c, &ae, &pedsim[0], 0x20, 0, 0, false), -2000);
}

TEST_F(ServoEdges, BalanceDriveStaysUnderAShutdown) {
  kor8_aesetup ae = kor8Live.azsetup;
  ae.lUseBalanceComp = 1;
  ae.fBalanceCompAngle = 0;
  ae.fBalanceCompDrive = 10;  // 10 % at 90 degrees
  ae.ldrive_positive = 0;
  ae.fTachFiltSecs = 0;
  ae.fdrive_slewtime = 1.0f;  // 123 counts a run, 246 at the fast rate
  servoCoefs &c = servoCoef[0];
  compileServoCoefs(&c, &ae);
  servoAxis &a = servo.axis[SERVO_AZ];
  a.rawAngle = 0x4000;
  iSetShutdownBit(0x8);
  const int balance = static_cast<int>(std::floor(10 * 20.48 + 0.5));  // 205
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &c, &ae, &pedsim[0], 0x20, 0, 0, false), balance);  // 205 < 246
  EXPECT_EQ(servoAxisLaw(&axisCmd[0], &a, &c, &ae, &pedsim[0], 0x20, 0, 0, false), balance);
}

TEST_F(ServoEdges, ShutdownResetStopsAndResetsBothAxes) {
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_EL].mode = 3;
  servo.axis[SERVO_AZ].integrator = 500;
  servo.axis[SERVO_EL].watch.holdoff = 0;
  // A reset with a clear word leaves the axes alone.
  resetShutdown(0);
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 2);
  EXPECT_EQ(servo.axis[SERVO_AZ].integrator, 500);
  iSetShutdownBit(0x20);
  resetShutdown(0);
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 0);
  EXPECT_EQ(axisCmd[SERVO_EL].mode, 0);
  EXPECT_EQ(servo.axis[SERVO_AZ].integrator, 0);
  EXPECT_EQ(servo.axis[SERVO_EL].watch.holdoff, 34);
  EXPECT_EQ(servo.axis[SERVO_AZ].vtachHoldoff, 2 * servoCoef[SERVO_AZ].vtachN + 2);
}

TEST_F(ServoEdges, SoftLimitClampOfCommandedAngles) {
  kor8_aesetup ae = kor8Live.elsetup;
  servoAxis &a = servo.axis[SERVO_EL];
  a.softLow = iDegToBin16(-2.0f);
  a.softHigh = iDegToBin16(90.0f);
  ae.lsoftlimits_on = 0;
  EXPECT_EQ(iSoftLimitClamp(iDegToBin16(95.0f), &ae, &a), iDegToBin16(95.0f));
  ae.lsoftlimits_on = 1;
  EXPECT_EQ(iSoftLimitClamp(iDegToBin16(95.0f), &ae, &a), a.softHigh);
  EXPECT_EQ(iSoftLimitClamp(iDegToBin16(-5.0f), &ae, &a), a.softLow);
  EXPECT_EQ(iSoftLimitClamp(iDegToBin16(45.0f), &ae, &a), iDegToBin16(45.0f));
}

}  // namespace
