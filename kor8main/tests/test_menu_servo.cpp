// The velocity servo and position servo menus on the chat console.
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// Runs the velocity and position servo menus for the axis the word picks and checks the transcript
// and that axis's record inside kor8Edit. Which questions appear depends on answers already
// stored, and in the position menu neighbouring fields also bound each other, so a test sets the
// fields it depends on before it queues keys.
class ServoMenus : public kor8test::MenuState {
protected:
  static int count(const std::string &s, const std::string &what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
  }
};

TEST_F(ServoMenus, AxisWord) {
  for (const char *w : {"", "x"}) {
    vservoMenu(w);
    pservoMenu(w);
    EXPECT_EQ(chat(), "Please choose 'Azimuth' or 'Elevation'.\a\r\n"
                      "Please choose 'Azimuth' or 'Elevation'.\a\r\n") << w;
  }
}

TEST_F(ServoMenus, VservoAsksFourteenAndIntegralFollowsAtOnce) {
  kor8_aesetup &el = kor8Edit.elsetup;
  // These three fields decide how many questions there are: with integral and stepper off and a
  // tach filter window above 0, 14 remain.
  el.lintverr_inuse = 0;
  el.lUseStepper = 0;
  el.fTachFiltSecs = 0.1f;
  type(std::string(14, '\r'));
  vservoMenu("E");
  std::string out = chat();
  EXPECT_EQ(out.rfind("Elevation Velocity Servo parameters\r\n", 0), 0u);
  EXPECT_EQ(count(out, "New Value: "), 14) << out;
  // 'y' at item 7 brings 8 and 9; 'u' at 10 then goes back to 9.
  el.lintverr_inuse = 0;
  type("\r\r\r\r\r\ry\r\r\r\ru\r\rq\r");
  vservoMenu("a");  // azimuth: its own record is edited
  EXPECT_EQ(kor8Edit.azsetup.lintverr_inuse, 1);
  out = chat();
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos) << out;
  EXPECT_EQ(out.find("  Maximum resulting drive bias:", up), up + 3) << out;
}

TEST_F(ServoMenus, VservoOrderIsStoredTruncatedAndHiddenWithoutWindow) {
  kor8_aesetup &az = kor8Edit.azsetup;
  az.lintverr_inuse = 0;
  az.lUseStepper = 0;
  az.fTachFiltSecs = 0;
  // The 11 items before 15 Return (8, 9, 11 hidden), 15: 0.2 then Return;
  // 16 appears: 2.7; 17: Return.
  type(std::string(11, '\r') + "0.2\r\r2.7\r\r\r");
  vservoMenu("az");
  EXPECT_FLOAT_EQ(az.fTachFiltSecs, 0.2f);
  EXPECT_EQ(az.iTachFiltOrder, 2);
  char line[100];
  // The field is an integer although the format is a %f one. 2.7 would print as 3, so the 2 shown
  // here proves that the fraction was cut before display.
  snprintf(line, sizeof line, "  Model order within the window:%2.0f                 ", 2.0);
  EXPECT_NE(chat().find(std::string(line) + " New Value: \r\n"), std::string::npos);
}

TEST_F(ServoMenus, PservoRaisesOuterAndRefusesBelowNeighbour) {
  kor8_aesetup &az = kor8Edit.azsetup;
  az.fpservo_hyst[1] = 0.5f;
  az.fpservo_hyst[0] = 0.8f;
  type("0.7\r\rq\r");
  pservoMenu("az");
  const std::string out = chat();
  // The menu lifts the outer zone from 0.5 to the inner zone's 0.8 before the first prompt, and
  // 0.8 then also serves as the lower bound that refuses 0.7.
  EXPECT_EQ(out.rfind("AZIMUTH Position Servo parameters\r\n"
                      "---------------------------------\r\n"
                      "Hysteresis outer zone:      0.800 deg        New Value: 0.7\r\n"
                      "Value must be between 0.8 and 2\a\r\n"
                      "Hysteresis outer zone:      0.800 deg        New Value: \r\n"
                      "Hysteresis inner zone:      0.800 deg        New Value: q\r\n\r\n",
                      0),
            0u)
      << out;
  EXPECT_FLOAT_EQ(az.fpservo_hyst[1], 0.8f);
}

// Bounds of floats, the field's own and a neighbour's, are taken as shown.
TEST_F(ServoMenus, PservoTakesFloatBoundsAsShown) {
  kor8_aesetup &az = kor8Edit.azsetup;
  az.fpservo_hyst[0] = 0.3f;
  az.fpservo_hyst[1] = 0.5f;
  az.fpservo_pos[0] = 1.0f;
  az.fpservo_pos[1] = 5.0f;
  az.fpservo_slope[0] = 10.0f;
  az.fpservo_slope[1] = 2.0f;
  az.fpservo_slope[2] = 1.0f;
  // 1: 0.3, the inner zone; 2..5 Return; 6: 0.1, its minimum; 7: q.
  type("0.3\r\r\r\r\r\r0.1\r\rq\r");
  pservoMenu("az");
  const std::string out = chat();
  EXPECT_EQ(out.find("Value must be"), std::string::npos) << out;
  // Compared exactly: 0.3f is 0.300000011920929, so the typed 0.3 lies just below the bound, and
  // what is stored must be the same float as the bound.
  EXPECT_EQ(az.fpservo_hyst[1], 0.3f);
  EXPECT_EQ(az.fpservo_slope[1], 0.1f);
}

TEST_F(ServoMenus, PservoClosingPassOrdersSlopesAfterQuit) {
  kor8_aesetup &el = kor8Edit.elsetup;
  el.fpservo_hyst[0] = 0.01f;
  el.fpservo_hyst[1] = 0.02f;
  el.fpservo_pos[0] = 1.0f;
  el.fpservo_pos[1] = 5.0f;
  el.fpservo_slope[0] = 10.0f;
  el.fpservo_slope[1] = 8.0f;
  el.fpservo_slope[2] = 6.0f;
  // 1..4 Return; 5: 3 then q.
  type("\r\r\r\r3\rq\r");
  pservoMenu("el");
  EXPECT_EQ(chat().find("Value must be"), std::string::npos);
  EXPECT_FLOAT_EQ(el.fpservo_pos[1], 5.0f);
  // No slope may be above the one before it. Item 5 sets the first to 3 and q skips the others,
  // but the closing pass still lowers 8 and 6 to 3.
  EXPECT_FLOAT_EQ(el.fpservo_slope[0], 3.0f);
  EXPECT_FLOAT_EQ(el.fpservo_slope[1], 3.0f);
  EXPECT_FLOAT_EQ(el.fpservo_slope[2], 3.0f);
  // Second break point below the first is refused with the bounds shown.
  type("\r\r\r0.6\r\rq\r");
  pservoMenu("el");
  // The lower bound 1 is the first break point, fpservo_pos[0].
  EXPECT_NE(chat().find("Value must be between 1 and 90\a\r\n"), std::string::npos);
  // q at item 1 still clamps every field.
  el.fpservo_slope[2] = 19.0f;
  type("q\r");
  pservoMenu("el");
  EXPECT_FLOAT_EQ(el.fpservo_slope[2], 3.0f);
}

} // namespace
