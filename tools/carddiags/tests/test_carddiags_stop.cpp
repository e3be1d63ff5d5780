// carddiags stopped by a signal during a single pass: the test under way
// ends at its next pass (or at once, for a card self test that cannot be
// asked), no later test begins, the program ends by the signal, and every
// card is left free and usable (a receiver card with its engines stopped,
// a KX44CP panel powered down).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_diag.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8rx_rangemask.h"
#include "vez/zel8tx.h"

namespace {

// The older receiver card (three FIR chips a bank); its SY clock runs at
// the driver's nominal rate (one input).
const char kOlderRx[] = "card zel8rx 0 serial=3001 rev=2 revnum=1 firmware=20\nclock zel8rx-0 sy hz=35.975e6\n";
const char kKx44[] = "card kx44 0 serial=4401 rev=1 revnum=2 firmware=29\ncard kx44 1 serial=4402 firmware=29\n";
const char kTx[] = "card zel8tx 0 serial=2001 rev=4 revnum=3 firmware=14\n";
const char kFourKx44[] =
    "card kx44 0 firmware=29\ncard kx44 1 firmware=29\ncard kx44 2 firmware=29\ncard kx44 3 firmware=29\n";
// A panel without synchros (its AC channels stay flat).
const char kPanel[] = "card kx44 0 firmware=29\npanel kx44-0 refamp=0 az-amp=0 el-amp=0\n";
const char kLcd[] = "lcd rate=1e9\n";

struct StopCase {
  const char *name;
  std::string config;
  const char *simCommand;  // run by vezsim after the cards are made, or ""
  std::vector<std::string> args;
  std::string running;  // the output that shows the test under way: the signal is sent then
  int sig;
  std::string rest;  // all the program prints after it
  std::vector<std::string> cards;
  bool panel;  // kx44-0 drives a KX44CP panel
  // A front-panel display and a text it must not show (nothing written to
  // it after the stop), or "".
  const char *lcd, *lcdNot;
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

const StopCase kCases[] = {
    // The receiver's FIR chip test ends at its next pass; the Y-Bank,
    // cascade, ganged and normalization tests never begin.
    {"OlderRxFirXBank", std::string(kOlderRx) + kLcd, "", {"zel8rx-0", "-display", "HELLO"},
     "  FIR Filter X-Bank (3 chips)...", SIGINT, " Stopped\n", {"zel8rx-0"}, false, "zel8rx-0", "HELLO"},
    // A row of cards: the KX-44 card after the receiver is never tested.
    {"RxThenKx44", std::string(kOlderRx) + kKx44 + kLcd, "", {"zel8rx-0", "kx44-0"},
     "  FIR Filter X<>Y ganged...", SIGTERM, " Stopped\n", {"zel8rx-0", "kx44-0"}, false, "", ""},
    // The KX-44 self test cannot be asked: the program ends at once, before
    // its RS-422 readback test and before the next card.
    {"Kx44LineTest", std::string(kTx) + kKx44 + kLcd, "", {"kx44-1", "zel8tx-0", "kx44-0"},
     "  TTL readback of RS422 drivers...", SIGHUP, "", {"zel8tx-0", "kx44-0", "kx44-1"}, false, "", ""},
    // The ORDA sweep ends at its next ramp step; no outcome is counted or
    // shown.
    {"OrdaSweep", std::string(kFourKx44) + kLcd, "orda", {"ordacp"}, "Hookup:ExtB ====\n", SIGINT, "",
     {"kx44-0", "kx44-1", "kx44-2", "kx44-3"}, false, "kx44-0", "P:"},
    // A patch test that waits for its cable takes its cycle's verdict; no
    // further patch test begins and the panel is powered down.
    {"PatchTestWaitingForACable", kPanel, "", {"kx44cp-0"}, "  J1-J2 patch test... ", SIGTERM,
     "    Skipped (No Information)\n\n\a\a", {"kx44-0"}, true, "", ""},
};

class CarddiagsStop : public taltest::TreeTest, public ::testing::WithParamInterface<StopCase> {
protected:
  int keyboard = -1;  // the write end of the program's standard input, never written

  void TearDown() override {
    if (keyboard >= 0) close(keyboard);
    TreeTest::TearDown();
  }
  // Opens a card for this process alone (refused while anything holds it)
  // and checks that it works: the receiver with its engines stopped, the
  // panel behind a KX-44 card powered down.
  void expectFreeAndUsable(const std::string &node, bool panel) {
    const int unit = node.back() - '0';
    tal_status st = 0;
    if (node.rfind("zel8rx-", 0) == 0) {
      Zel8RxUnit *u = Zel8RxOpen(static_cast<uint32_t>(unit), 1 | VEZ_OPEN_EXCLUSIVE, &st);
      ASSERT_NE(u, nullptr) << node << " not free: 0x" << std::hex << st;
      EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_BANKS) & 1u, 0u) << "the pulse bank engine runs on";
      EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_RANGEMASK) & ZEL8RX_RANGEMASK_RUN, 0u) << "the range mask engine runs on";
      EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ZEL8RX_FIR_RUN, 0u) << "the FIR engine runs on";
      EXPECT_FALSE(lZel8RxMirrorTest(u)) << node;
      Zel8RxClose(u);
    } else if (node.rfind("zel8tx-", 0) == 0) {
      Zel8TxUnit *u = Zel8TxOpen(unit, 1 | VEZ_OPEN_EXCLUSIVE, &st);
      ASSERT_NE(u, nullptr) << node << " not free: 0x" << std::hex << st;
      EXPECT_EQ(iZel8TxRunDiags(u, nullptr), 0) << node;
      Zel8TxClose(u);
    } else {
      Kx44Unit *u = Kx44Open(unit, 1 | VEZ_OPEN_EXCLUSIVE, &st);
      ASSERT_NE(u, nullptr) << node << " not free: 0x" << std::hex << st;
      if (panel) {
        EXPECT_EQ(iKx44GetPanelCode(u), 0) << "the panel was left powered";
      }
      EXPECT_EQ(iKx44RunDiags(u, nullptr, false), 0) << node;
      Kx44Close(u);
    }
  }
};

TEST_P(CarddiagsStop, EndsByTheSignalWithNoLaterTest) {
  const StopCase &c = GetParam();
  ASSERT_TRUE(taltest::sim_init(&tree, c.config.c_str()));
  if (*c.simCommand) taltest::sim_tool(c.simCommand);
  // A keyboard that stays open and silent: a patch test waits on it.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  keyboard = in[1];
  int fd = -1;
  const pid_t pid = taltest::tool_start(&tree, "carddiags", c.args, &fd, false, [in] {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
  });
  close(in[0]);
  ASSERT_GT(pid, 0);
  std::string text;
  const bool got = taltest::read_until(fd, c.running, taltest::kEventBoundMs, &text);
  kill(pid, got ? c.sig : SIGKILL);
  // Everything to the program's end (the pipe then closes).
  taltest::read_until(fd, std::string(1, '\0'), taltest::kEventBoundMs, &text);
  close(fd);
  int st = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &st));
  ASSERT_TRUE(got) << text;
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "wait status 0x" << std::hex << st;
  EXPECT_EQ(text.substr(text.find(c.running) + c.running.size()), c.rest) << text;
  for (const std::string &node : c.cards) expectFreeAndUsable(node, c.panel);
  if (*c.lcd) {
    const std::string shown = taltest::sim_tool(std::string("lcd ") + c.lcd);
    EXPECT_EQ(shown.find(c.lcdNot), std::string::npos) << "written after the stop:\n" << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CarddiagsStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

} // namespace
