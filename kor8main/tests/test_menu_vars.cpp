// The logic variable sub-menus of the control menu.
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

class VarMenus : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
    for (auto &m : kor8Edit.itimer_var_modes) m = -1;
    for (auto &a : kor8Edit.antvars) a.lInuse = 0;
  }
};

TEST_F(VarMenus, TimerClockPeriodsAndAntstop) {
  // Timer 0: clock; period 0.005 refused, 1.234; TRUE period Return;
  // timers 1..15 Return; antstop velocity 0.5, 5 refused; time Return.
  type("clock\r\r0.005\r1.234\r\r\r" + std::string(15, '\r') + "0.5\r5\r\r\r");
  controlMenu("varm");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.itimer_var_modes[0], 5);
  EXPECT_EQ(kor8Edit.itimer_var_sec100[0], 123u);
  EXPECT_EQ(kor8Edit.iantstop_vel, 91);
  EXPECT_NE(out.find("Value must be between 0.01 and 3600\a\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Minimum velocity for 'antstop':  0.50 deg/sec   New Value: 5\r\n"
                     "Value must be between 0 and 4.99878\a\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Timer #0  TRUE period :"), std::string::npos) << out;
  // An unused timer shows its mode line only, with no blank line after it.
  const std::string choose = "Choose: Unused Retrig Single Filter Retard Extend Clock Change Fickle\r\n";
  EXPECT_NE(out.find("Timer #1  trigger mode: Unused                  New Value: \r\n" + choose +
                     "Timer #2  trigger mode: "),
            std::string::npos)
      << out;
  // The used timer ends with a blank line.
  EXPECT_NE(out.find("sec              New Value: \r\n\r\n" + choose + "Timer #1 "), std::string::npos) << out;
}

TEST_F(VarMenus, AntennaTestValueIsABinaryAngle) {
  // Variable 0: yes; five flags Return; value 180 refused, -180; then q.
  type("y\r\r\r\r\r\r\r180\r-180\r\rq\r");
  controlMenu("VarAnt");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.antvars[0].lInuse, 1);
  EXPECT_EQ(kor8Edit.antvars[0].iTestValue, -32768);
  EXPECT_NE(out.find("Value must be between -180 and 179.995\a\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("Antenna Pos/Vel Test Variable Definitions\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("Antenna Logic Variable #1  is defined: NO       New Value: q\r\n\r\n"), std::string::npos) << out;
}

TEST_F(VarMenus, AdcTestLineShowsTheSum) {
  for (auto &a : kor8Edit.adcvars) a.linuse = 0;
  kor8_adcvar &a = kor8Edit.adcvars[0];
  for (auto &t : a.iSumChans) t = 20;
  // Variable 0: yes; name; terms A1, -A2, Zero, Zero; test 2.5; then q.
  type("y\r\rpump\r\ra1\r\r-a2\r\r\r\r2.5\r\rq\r");
  controlMenu("varadc");
  const std::string out = chat();
  EXPECT_STREQ(a.name, "pump");
  EXPECT_EQ(a.iSumChans[0], 1);
  EXPECT_EQ(a.iSumChans[1], 12);
  EXPECT_FLOAT_EQ(a.fCmpVolts, 2.5f);
  char line[100];
  snprintf(line, sizeof line, "%-46s", "  Test for ( A1-A2  > %6.2f Volts ) :");
  char shown[100];
  snprintf(shown, sizeof shown, line, 2.5);
  EXPECT_NE(out.find(std::string(shown) + " New Value: \r\n"), std::string::npos) << out;
  // All terms Zero: the sum text is 0.
  for (auto &t : a.iSumChans) t = 20;
  type("\r\r\r\r\r\r\rq\r");
  controlMenu("varadc");
  EXPECT_NE(chat().find("  Test for ( 0  > "), std::string::npos);
}

} // namespace
