// The status lines menu and the menus' part of help listall.
#include <fstream>
#include <sstream>
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

class StatusMenu : public kor8test::MenuState {};

TEST_F(StatusMenu, OrderUpAndQuit) {
  kor8Edit.llocal_sts = 0;
  kor8Edit.lstandby_sts = 0;
  kor8Edit.lairflow_sts = 1;
  // 1: u (asked again), y; 2: y, u -> back to 1: n; 2: Return; 3, 4: Return; 5: q.
  type("u\ry\r\ry\ru\rn\r\r\r\r\rq\r");
  statusMenu();
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.llocal_sts, 0);
  EXPECT_EQ(kor8Edit.lstandby_sts, 1);
  EXPECT_EQ(kor8Edit.lairflow_sts, 1);
  EXPECT_EQ(out.rfind("Antenna/Transmitter/Receiver Status Input Lines\r\n"
                      "-----------------------------------------------\r\n"
                      "LOCAL input is enabled:  NO                 New Value: u\r\n"
                      "LOCAL input is enabled:  NO                 New Value: y\r\n"
                      "LOCAL input is enabled:  YES                New Value: \r\n"
                      "STANDBY input is enabled:  NO               New Value: y\r\n"
                      "STANDBY input is enabled:  YES              New Value: u\r\n"
                      "LOCAL input is enabled:  YES                New Value: n\r\n",
                      0),
            0u)
      << out;
  char last[100];
  snprintf(last, sizeof last, "AIRFLOW input is enabled:  %s             ", "YES");
  const std::string tail = std::string(last) + " New Value: q\r\n\r\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_F(StatusMenu, HelpListallListsTheMenusInOrder) {
  helpCommand("listall");
  const std::string out = chat();
  EXPECT_EQ(out.find("New Value"), std::string::npos);
  const char *titles[] = {
      "(Help View) - Board Configuration and Status\r\n",
      "(Status) - Antenna/Transmitter/Receiver Status Input Lines\r\n",
      "(Axis AZ) - AZIMUTH Axis Parameters\r\n",
      "(Vservo AZ) - AZIMUTH Velocity Servo parameters\r\n",
      "(Pservo AZ) - AZIMUTH Position Servo parameters\r\n",
      "(Axis EL) - Elevation Axis Parameters\r\n",
      "(Vservo EL) - Elevation Velocity Servo parameters\r\n",
      "(Pservo EL) - Elevation Position Servo parameters\r\n",
  };
  size_t at = 0;
  for (const char *t : titles) {
    const size_t p = out.find(t, at);
    ASSERT_NE(p, std::string::npos) << t << out;
    at = p;
  }
  // All 23 status lines, each ending its line.
  size_t n = 0;
  for (size_t p = out.find(" input is enabled:  "); p != std::string::npos; p = out.find(" input is enabled:  ", p + 1)) n++;
  EXPECT_EQ(n, 23u);
  EXPECT_NE(out.find("SIGGEN-LEVEL input is enabled:  "), std::string::npos);
  EXPECT_EQ(listallFlag, 0);
}

// help listall with factory settings against the golden transcript of the
// menus (written by hand from the menus' item tables, titles, tags and the
// conditions that hold for the factory values); the help view before it
// carries times and versions and is only checked for its title.
TEST_F(StatusMenu, HelpListallMatchesTheGoldenTranscript) {
  std::ifstream in(std::string(KOR8_TEST_GOLDEN) + "/listall_menus.txt", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  const std::string want = golden.str();
  helpCommand("listall");
  const std::string out = chat();
  ASSERT_EQ(out.rfind("(Help View) - Board Configuration and Status\r\n", 0), 0u) << out;
  const size_t menus = out.find("(Site Host) - ");
  ASSERT_NE(menus, std::string::npos) << out;
  const std::string got = out.substr(menus);
  size_t diff = 0;
  while (diff < got.size() && diff < want.size() && got[diff] == want[diff]) diff++;
  EXPECT_EQ(got, want) << "first difference at byte " << diff << ": ..."
                       << want.substr(diff > 80 ? diff - 80 : 0, 160);
}

} // namespace
