// Servo law: the acceleration limit around the sustain drive of the
// filtered tach, and the output's sign and drive offset.  Direct drive
// (mode 4) puts a known level into both, an unfiltered real tach a known
// tach level; the expected outputs are worked out by hand from the setup.
#include <memory>

#include "kor8_fixture.h"

namespace {

using kor8test::Kor8State;

class ServoAccel : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resetShutdown(0);
    lLocalAngles = 1;
    lLocalServo = 1;
    servoPeriod = 0.02f;
    ae = kor8Live.azsetup;
    ae.lpedsim = 0;
    ae.lusetach = 1;
    ae.ftach_cal_speed = 20;  // K = 20 / 50 = 0.4 deg/s per percent
    ae.ftach_cal_level = 50;
    ae.ftach_offset = 0;
    ae.ltach_positive = 1;    // tach level = ADC level
    ae.fTachFiltSecs = 0;     // unfiltered
    ae.fdrive_slewtime = 0;   // no slew limit
    ae.lsoftlimits_on = 0;
    ae.lUseBalanceComp = 0;
    ae.ldrive_positive = 0;
    ae.fdrive_offset = 0;
    ae.fmotor_psustain = 5;   // posSustain = round(102.4) = 102
    ae.fmotor_nsustain = -5;  // negSustain = round(-102.4) = -102
    ae.fdrive_pslope = 1;     // slopes 1024: the sustain drive is sustain + level
    ae.fdrive_nslope = 1;
    ae.fmom_inertia = 1;
    ae.faccelim_degss = 1;    // accelMargin = round(1 x 1 / 0.4 x 20.48) = round(51.2) = 51
    ae.iaccelim_zreach = 50;  // accelZeroScale = round(50 x 1.28) = 64
    ae.fvel_deadzone = 1;     // velDeadzone = round(20.48) = 20: band = min(41, 100) = 41
  }
  // One run of the law in direct drive from rest with the tach at tach.
  int16_t run(int16_t drive, int tach) {
    servoCoefs k;
    compileServoCoefs(&k, &ae);
    auto a = std::make_unique<servoAxis>();
    axisCommand cmd{};
    cmd.mode = 4;
    cmd.driveLevel = drive;
    return servoAxisLaw(&cmd, a.get(), &k, &ae, &pedsim[0], 0x20, tach, 0, false);
  }
  kor8_aesetup ae{};
};

TEST_F(ServoAccel, CoefficientsOfTheSetup) {
  servoCoefs k;
  compileServoCoefs(&k, &ae);
  EXPECT_EQ(k.posSustain, 102);
  EXPECT_EQ(k.negSustain, -102);
  EXPECT_EQ(k.posSlope, 1024);
  EXPECT_EQ(k.negSlope, 1024);
  EXPECT_EQ(k.velDeadzone, 20);
  EXPECT_EQ(k.accelMargin, 51);
  EXPECT_EQ(k.accelZeroScale, 64);
}

struct AccelCase {
  const char *what;
  float deadzone;   // fvel_deadzone
  int tach;         // tach level = filtered tach
  int16_t drive;    // direct drive level asked for
  int16_t want;     // the law's output
};

// s: sustain drive of the tach outside the band, else of the output's sign;
// hi = s + 51, lo = s - 51; lo scaled by 64/128 when s > 0 and lo > 0, hi
// likewise when s <= 0 and hi < 0 (truncated toward zero).
TEST_F(ServoAccel, LimitAroundTheSustainDrive) {
  const AccelCase cases[] = {
      // Tach 200 outside the band: s = 102 + 200 = 302, hi = 353, lo = 251 -> 251 x 64 / 128 = 125.
      {"above hi", 1, 200, 2000, 353},
      {"below the scaled lo", 1, 200, -1000, 125},
      {"inside", 1, 200, 200, 200},
      // Tach -200: s = -102 + ((-204800 + 512) >> 10) = -302, lo = -353, hi = -251 -> -125.
      {"above the scaled hi", 1, -200, 2000, -125},
      {"below lo", 1, -200, -2000, -353},
      {"inside, negative", 1, -200, -200, -200},
      // Tach 10 inside the band: s follows the output's sign.
      {"positive output: posSustain", 1, 10, 1000, 153},    // s = 102: hi = 153
      {"small positive output: lo scaled", 1, 10, 10, 25},  // lo = 51 -> 25
      {"negative output: negSustain", 1, 10, -1000, -153},  // s = -102: lo = -153
      {"small negative output: hi scaled", 1, 10, -10, -25},// hi = -51 -> -25
      {"zero output: s = 0", 1, 10, 0, 0},                  // hi = 51, lo = -51, no scaling
      // The band's edge: 41 is inside, 42 outside (s = 144, hi = 195).
      {"tach at the band's edge", 1, 41, 1000, 153},
      {"tach just outside the band", 1, 42, 1000, 195},
      {"tach at the negative edge", 1, -41, -1000, -153},
      {"tach just outside the negative edge", 1, -42, -1000, -195},
      // A narrow deadzone: velDeadzone = round(5.12) = 5, band 25; tach 30
      // lies outside it: s = 132, hi = 183.
      {"band of five deadzones", 0.25f, 30, 1000, 183},
      {"inside the narrow band", 0.25f, 25, 1000, 153},
  };
  ae.laccelim_on = 1;
  for (const AccelCase &c : cases) {
    ae.fvel_deadzone = c.deadzone;
    EXPECT_EQ(run(c.drive, c.tach), c.want) << c.what << ": tach " << c.tach << ", drive " << c.drive;
  }
  // Off: the drive level passes.
  ae.laccelim_on = 0;
  ae.fvel_deadzone = 1;
  EXPECT_EQ(run(2000, 200), 2000);
  EXPECT_EQ(run(-2000, -200), -2000);
}

struct OffsetCase {
  float offset;        // fdrive_offset, percent
  uint8_t positive;    // ldrive_positive
  int16_t drive, want;
};

// The output is negated with ldrive_positive, then less round(offset x 20.48)
// and clamped.
TEST_F(ServoAccel, DriveOffsetAndSign) {
  const OffsetCase cases[] = {
      {0, 0, 1000, 1000},      {0, 1, 1000, -1000},
      {2.5f, 0, 1000, 949},    // driveOffset = round(51.2) = 51
      {2.5f, 1, 1000, -1051},
      {-2.5f, 0, 1000, 1051},  // round(-51.2) = -51
      {-2.5f, 1, 1000, -949},
      {-2.5f, 0, 2047, 2047},  // 2098 clamped
      {2.5f, 1, 2047, -2047},  // -2098 clamped
      {2.5f, 0, 0, -51},       // the offset alone
  };
  ae.laccelim_on = 0;
  for (const OffsetCase &c : cases) {
    ae.fdrive_offset = c.offset;
    ae.ldrive_positive = c.positive;
    EXPECT_EQ(run(c.drive, 0), c.want) << "offset " << c.offset << ", positive " << int(c.positive) << ", drive "
                                       << c.drive;
  }
}

}  // namespace
