// The axis setup menu on the chat console, with the descriptor's bounds.
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// The answers are queued with type() before the menu is called; the menu then runs to its end, and
// the test checks kor8Edit and the transcript.
class AxisMenu : public kor8test::MenuState {
protected:
  // Positions of the given question texts in the transcript, in order of
  // first appearance; npos for a question never asked.
  static std::vector<size_t> where(const std::string &out, const std::vector<const char *> &texts) {
    std::vector<size_t> v;
    for (const char *t : texts) v.push_back(out.find(t));
    return v;
  }
};

TEST_F(AxisMenu, WordChoosesTheAxis) {
  for (const char *w : {"", "x"}) {
    axisMenu(w);
    EXPECT_EQ(chat(), "Please choose 'Azimuth' or 'Elevation'.\a\r\n") << w;
  }
  type("q\r");
  // A single letter is enough to choose the axis. The rfind from position 0 tests that the
  // transcript begins with this text.
  axisMenu("e");
  EXPECT_EQ(chat().rfind("Elevation Axis Parameters\r\n-------------------------\r\n"
                         "Use internal antenna simulator: ", 0), 0u);
}

TEST_F(AxisMenu, SourceChangeAsksTheShaftGroupAndProximityIsABinaryAngle) {
  kor8_aesetup &el = kor8Edit.elsetup;
  // With the simulator off, the acceleration question is skipped.
  el.lpedsim = 0;
  el.iang_source = 0;
  el.iShaftIndxsPerRevol = 1;
  // 1: Return; 3: A/B/Index; 6: Return; 7: 2; 8: 180 and 179.995 refused
  // (the bound is 32767 counts, 179.9945 deg), 179.99 accepted, 90; 9: q.
  type("\ra/b\r\r\r2\r\r180\r179.995\r179.99\r90\r\rq\r");
  // Return keeps a value and goes on to the next question. A typed value, accepted or refused,
  // brings the same question again, so an accepted one needs a further Return.
  axisMenu("EL");
  const std::string out = chat();
  EXPECT_EQ(el.iang_source, 2);
  EXPECT_EQ(el.iShaftIndxsPerRevol, 2);
  // A full turn is 65536 counts, so 90 degrees is 16384.
  EXPECT_EQ(el.iShaftProxAngle, 16384);
  EXPECT_NE(out.find("Value must be between -180 and 179.995\a\r\n"), std::string::npos) << out;
  // The value held here is 179.99, which one decimal rounds to 180.0.
  EXPECT_NE(out.find("    Proximity sensor approximate angle: 180.0 deg   New Value: 90\r\n"), std::string::npos)
      << out;
  const auto pos = where(out, {"Use internal antenna simulator", "Angle input signal source",
                               "  Number of A/B ticks per Index pulse", "  Number of Index pulses per revolution",
                               "    Proximity sensor approximate angle", "  Reverse direction of A/B"});
  // Checked before the order, because npos is the largest size_t and would pass as a last
  // position.
  for (size_t i = 0; i < pos.size(); i++) ASSERT_NE(pos[i], std::string::npos) << i << out;
  for (size_t i = 1; i < pos.size(); i++) EXPECT_LT(pos[i - 1], pos[i]) << i;
  EXPECT_EQ(out.find("  Max simulated acceleration"), std::string::npos);
  EXPECT_EQ(out.find("  Angle  input format is BCD"), std::string::npos);
  EXPECT_EQ(out.find("  Synchro reference frequency"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 5), "q\r\n\r\n");
}

// The simulator's acceleration is a float from 0.1 to 60: both bounds, as
// the refusal shows them, are taken.
TEST_F(AxisMenu, TheBoundsAsShownAreAccepted) {
  kor8_aesetup &az = kor8Edit.azsetup;
  az.lpedsim = 1;
  az.fpedsim_accel = 18;
  // 1: Return; 2: 0.05 refused, 0.1, 60, Return; 3: q.
  type("\r0.05\r0.1\r60\r\rq\r");
  axisMenu("az");
  const std::string out = chat();
  // Builds one question as it stands in the transcript, with the value shown and the answer typed.
  auto asked = [](const char *shown, const char *typed) {
    return std::string("  Max simulated acceleration: ") + shown + " deg/sec/sec      New Value: " + typed + "\r\n";
  };
  // The pieces are joined to prove that nothing comes between them. The refused 0.05 leaves 18.0
  // in place, while 0.1 and 60 each show up as the current value of the next question.
  EXPECT_NE(out.find(asked("18.0", "0.05") + "Value must be between 0.1 and 60\a\r\n" + asked("18.0", "0.1") +
                     asked(" 0.1", "60") + asked("60.0", "")),
            std::string::npos)
      << out;
  EXPECT_EQ(az.fpedsim_accel, 60.0f);
}

TEST_F(AxisMenu, UpFromTheOffsetGoesBackToTheBitCount) {
  kor8_aesetup &az = kor8Edit.azsetup;
  az.lpedsim = 0;
  az.iang_source = 0;
  // 1, 3, 11: Return; 12: 12; 13: u -> 12 again: 14; 13: q.
  type("\r\r\r12\r\ru\r14\r\rq\r");
  // The u typed at the offset leads back to the bit count, which still shows 12 and can be changed
  // to 14.
  axisMenu("a");
  const std::string out = chat();
  EXPECT_EQ(az.inbits, 14);
  EXPECT_NE(out.find("Angle offset from true orientation:"), std::string::npos);
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos);
  // The 3 is the length of "u\r\n": the bit count question must follow the echo directly.
  EXPECT_EQ(out.find("  Number of bits for angle input: 12               ", up), up + 3) << out;
}

TEST_F(AxisMenu, ListallTitleAndConditions) {
  // In this mode the menu prints values without asking, so no answers are queued.
  listallFlag = 1;
  kor8_aesetup &az = kor8Edit.azsetup;
  az.lpedsim = 1;
  az.fpedsim_accel = 12.5f;
  az.iang_source = 1;
  az.lusetach = 0;
  axisMenu("az");
  const std::string out = chat();
  // The rule is as long as the title, 35 characters. The acceleration line appears because lpedsim
  // is on.
  EXPECT_EQ(out.rfind("(Axis AZ) - AZIMUTH Axis Parameters\r\n" + std::string(35, '-') + "\r\n"
                      "Use internal antenna simulator: YES                \r\n"
                      "  Max simulated acceleration: 12.5 deg/sec/sec     \r\n"
                      "Angle input signal source: Synchro               \r\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("  Synchro Tach -- Full scale speed:"), std::string::npos);
  EXPECT_EQ(out.find("  Virtual Tach"), std::string::npos);
  EXPECT_EQ(out.find("New Value"), std::string::npos);
  EXPECT_EQ(out.find("Choose:"), std::string::npos);
}

} // namespace
