// carddiags on simulated KX-44 cards and their panels: the ORDA hookup
// lines and display rows, and the KX44CP live displays (synchro angles
// against the simulated synchros, the analog monitor's block).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/lineplan_conf.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

using Args = std::vector<std::string>;

const char kFourCards[] =
    "card kx44 0 serial=4401 rev=1 revnum=1 firmware=29\n"
    "card kx44 1 serial=4402 rev=2 revnum=1 firmware=29\n"
    "card kx44 2 serial=4403 rev=3 revnum=1 firmware=29\n"
    "card kx44 3 serial=4404 rev=4 revnum=1 firmware=29\n"
    "lcd rate=1e9\n";

class CarddiagsPanels : public taltest::TreeTest {
protected:
  taltest::ToolRun run(const Args &args, int timeoutMs = taltest::kEventBoundMs) {
    return taltest::tool_run(&tree, "carddiags", args, timeoutMs, [] {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    });
  }
  // The display of kx44-0 as rows.
  std::vector<std::string> lcd_rows() {
    std::istringstream in(taltest::sim_tool("lcd kx44-0"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
};

TEST_F(CarddiagsPanels, OrdaDefaultHookupLabelsTheFourCards) {
  ASSERT_TRUE(taltest::sim_init(&tree, kFourCards));
  taltest::ToolRun r = run({"ordacp"});
  ASSERT_TRUE(r.ended);
  const char *hookup =
      "==== Using  kx44-0   Rev.A:1   SN:4401   Code:29   Hookup:ExtA ====\n"
      "==== Using  kx44-1   Rev.B:1   SN:4402   Code:29   Hookup:KOR8 ====\n"
      "==== Using  kx44-2   Rev.C:1   SN:4403   Code:29   Hookup:ZEL8 ====\n"
      "==== Using  kx44-3   Rev.D:1   SN:4404   Code:29   Hookup:ExtB ====\n";
  EXPECT_EQ(r.out.rfind(hookup, 0), 0u) << r.out;
  // The first display row counts this run and shows the threshold.
  std::vector<std::string> rows = lcd_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("P:[01]    F:[01]    [0-9]+\\.[0-9]V *"))) << rows[0];
}

TEST_F(CarddiagsPanels, OrdaNoDiagsCountsAPassWithoutTouchingThePanel) {
  ASSERT_TRUE(taltest::sim_init(&tree, kFourCards));
  taltest::ToolRun r = run({"-noDiags", "ordacp"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "\n***** No Tests Were Run *****\n\n");  // the loopback test did not run
  std::vector<std::string> rows = lcd_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "P:1    F:0    0.0V");  // the tool drops trailing blanks
  EXPECT_EQ(rows[1], "ORDA Panel: All Pass");
}

TEST_F(CarddiagsPanels, OrdaWithoutAllFourCardsIsNotTested) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0 firmware=29\ncard kx44 1 firmware=29\nlcd rate=1e9\n"));
  taltest::ToolRun r = run({"ordacp"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n");
  EXPECT_NE(r.err, "");
}

TEST_F(CarddiagsPanels, OrdaTwoRolesOnOneCardLeaveTheOtherUnused) {
  ASSERT_TRUE(taltest::sim_init(&tree, kFourCards));
  static lplConfig cfg;
  lim_read_lplConfig(nullptr, &cfg);  // defaults when there is no file yet
  cfg.OrdaPanelTest.iKx44UnitExtB = 0;  // ExtA and ExtB both on kx44-0
  ASSERT_EQ(lim_write_lplConfig(nullptr, &cfg), TAL_SUCCESS);
  taltest::ToolRun r = run({"ordacp"});
  ASSERT_TRUE(r.ended);
  EXPECT_NE(r.out.find("==== Using  kx44-0   Rev.A:1   SN:4401   Code:29   Hookup:ExtB ====\n"), std::string::npos);
  EXPECT_NE(r.out.find("==== Using  kx44-3   Rev.D:1   SN:4404   Code:29   Hookup:???? ====\n"), std::string::npos);
}

// A role whose unit number names none of the four cards: after the four
// hookup lines, bit 31 alone, one failure, no sweep (the threshold stays
// 0.0 V where a sweep of the good panel finds 5.0 V) and a second row
// without any connector.
TEST_F(CarddiagsPanels, OrdaRoleWithoutACardIsBitThirtyOneWithoutASweep) {
  ASSERT_TRUE(taltest::sim_init(&tree, kFourCards));
  taltest::sim_tool("orda");
  static lplConfig cfg;
  lim_read_lplConfig(nullptr, &cfg);
  cfg.OrdaPanelTest.iKx44UnitExtB = 7;
  ASSERT_EQ(lim_write_lplConfig(nullptr, &cfg), TAL_SUCCESS);
  taltest::ToolRun r = run({"ordacp"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out,
            "==== Using  kx44-0   Rev.A:1   SN:4401   Code:29   Hookup:ExtA ====\n"
            "==== Using  kx44-1   Rev.B:1   SN:4402   Code:29   Hookup:KOR8 ====\n"
            "==== Using  kx44-2   Rev.C:1   SN:4403   Code:29   Hookup:ZEL8 ====\n"
            "==== Using  kx44-3   Rev.D:1   SN:4404   Code:29   Hookup:???? ====\n"
            "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n");
  std::vector<std::string> rows = lcd_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "P:0    F:1    0.0V");
  EXPECT_EQ(rows[1], "");  // all blanks (the tool drops trailing blanks)
}

// The ORDA panel wired between the four cards: all paths good gives a pass
// with the comparator's switching voltage; each injected fault flags the
// connectors on its path (bits counted in the verdict, listed on row 2).
TEST_F(CarddiagsPanels, OrdaPanelFaultsFlagTheirConnectors) {
  struct Case {
    const char *fault;
    int code;
    const char *verdict, *row1, *row2;
  };
  const Case cases[] = {
      {"", 0, "\n***** All Tests Ran Successfully *****\n\n", "P:1    F:0    5.0V", "ORDA Panel: All Pass"},
      {"threshold=7.25", 0, "\n***** All Tests Ran Successfully *****\n\n", "P:1    F:0    7.2V", "ORDA Panel: All Pass"},
      {"stuck=0:0", 1, "\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n", "P:0    F:1    5.0V", "J3/11"},
      {"stuck=7:1", 1, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n", "P:0    F:1    5.0V", "J3"},
      {"oneway=20", 1, "\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n", "P:0    F:1    5.0V", "J1/2"},
      {"stuck=33:0", 1, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n", "P:0    F:1    5.0V", "J7"},
      {"quiet=0", 1, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n", "P:0    F:1    5.0V", "J15"},
      {"analog=bad", 1, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n", "P:0    F:1    5.0V", "J26"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(taltest::sim_init(&tree, kFourCards));
    taltest::sim_tool(std::string("orda ") + c.fault);
    taltest::ToolRun r = run({"ordacp"});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), c.code) << c.fault;
    ASSERT_GE(r.out.size(), strlen(c.verdict));
    EXPECT_EQ(r.out.substr(r.out.size() - strlen(c.verdict)), c.verdict) << c.fault;
    std::vector<std::string> rows = lcd_rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], c.row1) << c.fault;
    EXPECT_EQ(rows[1], c.row2) << c.fault;
  }
}

// Key N on unit 0 restarts the ORDA counts, but a single pass still ends
// with the failures of the other cards in it.
TEST_F(CarddiagsPanels, OrdaResetKeyKeepsOtherFailuresOfASinglePass) {
  ASSERT_TRUE(taltest::sim_init(&tree, kFourCards));
  taltest::sim_tool("orda");
  taltest::sim_tool("key kx44-0 78");
  taltest::ToolRun r = run({"ordacp", "zel8tx-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.out.find("\n!!!!! WARNING: One Failure Was Found !!!!!\n\n"), std::string::npos) << r.out;
  std::vector<std::string> rows = lcd_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "P:1    F:0    5.0V");
}

// Runs a live display until it has printed enough, then stops it.
std::string live_output(taltest::Tree *tree, const Args &args, const std::string &want, int lines) {
  int fd = -1;
  pid_t pid = taltest::tool_start(tree, "carddiags", args, &fd);
  std::string text;
  for (int k = 0; k < lines; k++) {
    size_t from = text.size();
    std::string rest;
    if (!taltest::read_until(fd, want, taltest::kEventBoundMs, &rest)) break;
    text += rest;
    (void)from;
  }
  kill(pid, SIGINT);
  int st = 0;
  taltest::wait_child(pid, taltest::kEventBoundMs, &st);
  close(fd);
  return text;
}

TEST_F(CarddiagsPanels, SynchroTestReportsTheSimulatedAngles) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0 firmware=29\npanel kx44-0 az=123.4 el=-21.5\n"));
  int fd = -1;
  pid_t pid = taltest::tool_start(&tree, "carddiags", {"kx44cp-0", "-synchro", "-analog"}, &fd);
  ASSERT_GT(pid, 0);
  std::string text;
  // The demodulators settle and then follow a still synchro to well within
  // a tenth of a degree (one quantum of the 16-bit angle is 0.0055 degrees).
  // Settling takes about a second on a quiet machine; a loaded one stretches
  // sample intervals, which the demodulator refuses (Bad grows) and which
  // slow its settling, so the test waits up to 60 display periods for three
  // lines in a row on the synchro's angles.
  // "AZ - Pos:%7.2f  Vel:%5.1f  |  EL - Pos:%7.2f  Vel:%5.1f  |  %d usec, Bad:%d\n"
  std::regex line("AZ - Pos:( {0,3}-?[0-9]{1,3}\\.[0-9]{2})  Vel:( {0,2}-?[0-9]{1,3}\\.[0-9])  \\|  "
                  "EL - Pos:( {0,3}-?[0-9]{1,3}\\.[0-9]{2})  Vel:( {0,2}-?[0-9]{1,3}\\.[0-9])  \\|  "
                  "([0-9]+) usec, Bad:([0-9]+)\n");
  bool got = taltest::read_until(fd, "\n", taltest::kEventBoundMs, &text);
  int onTarget = 0, lines = 0;
  for (int k = 0; got && k < 60 && onTarget < 3; k++) {
    std::string more;
    got = taltest::read_until(fd, "Bad:", taltest::kEventBoundMs, &more) && taltest::read_until(fd, "\n", taltest::kEventBoundMs, &more);
    text += more;
    std::smatch m;
    const size_t at = more.find("AZ - Pos:");
    const std::string one = at == std::string::npos ? std::string() : more.substr(at);
    if (!std::regex_match(one, m, line)) continue;
    lines++;
    EXPECT_EQ(m[1].length() * 10 + m[2].length(), 75u) << one;  // %7.2f and %5.1f
    EXPECT_EQ(m[3].length() * 10 + m[4].length(), 75u) << one;
    const bool near = std::abs(std::stod(m[1]) - 123.4) <= 0.1 && std::abs(std::stod(m[3]) + 21.5) <= 0.1 &&
                      std::abs(std::stod(m[2])) <= 0.5 && std::stoi(m[5]) > 0;
    onTarget = near ? onTarget + 1 : 0;
  }
  kill(pid, SIGINT);
  int st = 0;
  EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &st));
  close(fd);
  EXPECT_GT(lines, 3) << text;
  EXPECT_EQ(onTarget, 3) << "no three lines in a row at AZ 123.40, EL -21.50:\n" << text;
}

TEST_F(CarddiagsPanels, AnalogMonitorPrintsItsBlock) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0 firmware=29\npanel kx44-0 supply=0.5 relay=0.25 mux3=0.75\n"));
  std::string text = live_output(&tree, {"kx44cp-0", "-analog"}, "EL - Tach:", 2);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("    Panel: *([0-9.-]+)  Relay: *([0-9.-]+)   GND: *([0-9.-]+)\n"
                                                    "     Mux0:[ 0-9.-]{7}   Mux1:[ 0-9.-]{7}  Mux2:[ 0-9.-]{7}"
                                                    "  Mux3: *([0-9.-]+)  Mux4:[ 0-9.-]{7}\n")))
      << text;
  EXPECT_NEAR(std::stod(m[1]), 0.5, 0.01);
  EXPECT_NEAR(std::stod(m[2]), 0.25, 0.01);
  EXPECT_NEAR(std::stod(m[4]), 0.75, 0.01);
  EXPECT_NE(text.find("\n\n    Panel:"), std::string::npos) << "an empty line between blocks";
}

// A stopping signal ends a live display in order: the panel is powered
// down (its words read 0 again once the link is off) and the card closed.
// A program killed outright, with no chance to do so, leaves the panel on,
// which shows that the reading tells the two apart.
TEST_F(CarddiagsPanels, StoppedLiveDisplayLeavesThePanelPoweredDown) {
  struct Case {
    const char *mode, *line;
    int sig;
    bool poweredAfter;
  };
  for (const Case c : {Case{"-analog", "EL - Tach:", SIGKILL, true}, Case{"-analog", "EL - Tach:", SIGINT, false},
                       Case{"-analog", "EL - Tach:", SIGTERM, false}, Case{"-synchro", "Bad:", SIGHUP, false}}) {
    ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0 firmware=29\npanel kx44-0 supply=0.5\n"));
    int fd = -1;
    const pid_t pid = taltest::tool_start(&tree, "carddiags", {"kx44cp-0", c.mode}, &fd);
    ASSERT_GT(pid, 0);
    std::string text;
    const bool got = taltest::read_until(fd, c.line, taltest::kEventBoundMs, &text);
    kill(pid, c.sig);
    int st = 0;
    EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &st));
    close(fd);
    ASSERT_TRUE(got) << text;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << c.sig << " " << st;
    tal_status status = 0;
    Kx44Unit *kx = Kx44Open(0, 1, &status);
    ASSERT_NE(kx, nullptr);
    EXPECT_EQ(iKx44GetPanelCode(kx) != 0, c.poweredAfter) << c.sig;
    Kx44Close(kx);
  }
}

} // namespace
