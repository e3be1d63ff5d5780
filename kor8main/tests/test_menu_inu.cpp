// The INU menu on the chat console.
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// Runs inuMenu() on the global record kor8Edit and checks the text and the fields it leaves. The
// fixture binds the limit records, which supply the bounds in the refusals, and clears both
// switches so that a test starts with the short, two-question form of the menu. item() and
// prompts() build and count the expected prompts.
class InuMenu : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
    kor8Edit.lstabilized = 0;
    kor8Edit.lInuSimulate = 0;
  }
  // An item line as the menu shows it, with its prompt.
  template <class T> static std::string item(const char *format, T value) {
    char b[200];
    snprintf(b, sizeof b, format, value);
    return std::string(b) + " New Value: ";
  }
  static int prompts(const std::string &s) {
    int n = 0;
    for (size_t p = s.find("New Value: "); p != std::string::npos; p = s.find("New Value: ", p + 1)) n++;
    return n;
  }
};

TEST_F(InuMenu, StabilisationOffAsksTwoItems) {
  type("\r\r");
  inuMenu();
  const std::string out = chat();
  EXPECT_EQ(prompts(out), 2) << out;
  // rfind() from position 0 can match only at the very start, so this is a test of how the
  // transcript begins.
  EXPECT_EQ(out.rfind(std::string("Inertial Navigation Unit (INU) Setups\r\n-------------------------------------\r\n")
                      + item("Use platform stabilization algorithms: %s          ", "NO ") + "\r\n" +
                      item("Serial INU Simulation: %s                          ", "NO ") + "\r\n\r\n",
                      0),
            0u)
      << out;
}

TEST_F(InuMenu, PortBaudDeadTimeUpAndQuit) {
  // 1: y; 2: port; 3: 1199 refused, 9600.7; 4..10: Return; 11: 0.5 refused,
  // 2.25; 12, 13: Return; 14: u -> 13: q.
  type("y\r\r/dev/ttyS3 extra\r\r1199\r9600.7\r\r" + std::string(7, '\r') + "0.5\r2.25\r\r\r\ru\rq\r");
  inuMenu();
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.lstabilized, 1);
  // Only the first word of the port line is kept, the baud rate loses its fraction, and 2.25
  // seconds are stored as 2250 milliseconds.
  EXPECT_STREQ(kor8Edit.inu_device, "/dev/ttyS3");
  EXPECT_EQ(kor8Edit.inu_baudrate, 9600);
  EXPECT_EQ(kor8Edit.inu_deadtime, 2250u);
  EXPECT_NE(out.find("Value must be between 1200 and 76800\a\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Value must be between 1 and 120\a\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(item("  Serial port: %-37s", "/dev/ttyS3") + "\r\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(item("  Dead INU detection time: %4.1f sec                 ", 2.25) + "\r\n"), std::string::npos)
      << out;
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos);
  // The echoed u and its line end are three characters, so up + 3 is where the next question
  // starts.
  EXPECT_EQ(out.find("  Ignore CRC errors in INU data stream: ", up), up + 3) << out;
}

} // namespace
