// carddiags run for real against simulated cards: command-line errors,
// driver checks, each card kind's banner and verdict, failure counts, the
// display text, firmware mismatches with and without -force, and the stop
// of a perpetual run after a card that could not be opened.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

using Args = std::vector<std::string>;
using Result = taltest::ToolRun;

// Compared byte for byte with what carddiags writes to stderr, so any change to the tool's help
// text, spacing included, has to be made here too.
const char kUsage[] =
    "carddiags [options] [zel8rx-N] [zel8tx-N] [kx44-N] [kx44cp-N] [ordacp]\n"
    "        -perpetual : Repeat diagnostics forever\n"
    "          -noDiags : Do not run any board diagnostics\n"
    "            -force : Run even if PCI versions mismatch\n"
    "           -analog : Run analog input monitor tests\n"
    "          -synchro : Run Synchro-to-Digital conversion tests\n"
    "   -display <text> : Print text message on front panel display\n"
    "         -takeover : Take cards over from the program using them\n";
// The tests compare this with the tail of stdout, using sizeof kSuccess - 1 to leave out the
// terminating zero.
const char kSuccess[] = "\n***** All Tests Ran Successfully *****\n\n";

// Cards with the firmware codes the checks require (Rx newer kind 6, Tx 14,
// KX-44 29) and a display that drains at once.
const char kCards[] =
    "card kx44 0 serial=4401 rev=1 revnum=2 firmware=29\n"
    "card kx44 1 serial=4402 rev=10 revnum=1 firmware=29\n"
    "card zel8rx 0 serial=3001 rev=3 revnum=1 firmware=6\n"
    "card zel8tx 0 serial=2001 rev=4 revnum=3 firmware=14\n"
    "lcd rate=1e9\n";

// Every test starts from a fresh fixture with the cards of kCards. A test that needs other
// hardware calls sim_init again with a full configuration, usually kCards plus a line, and then
// runs the tool on it.
class Carddiags : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  }
  // Standard input is taken from /dev/null, so a prompt in the tool meets end of file at once
  // instead of waiting for a key. PanelFirmwareMismatch relies on this to get its patch tests
  // skipped.
  taltest::ToolRun run(const Args &args, int timeoutMs = taltest::kEventBoundMs) {
    return taltest::tool_run(&tree, "carddiags", args, timeoutMs, [] {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    });
  }
  void inject(const std::string &line) { taltest::sim_tool("inject " + line); }
};

// Every case, a plain request for help included, must end with code 1 and an empty stdout. The
// cases also fix the parsing rules: a bare "-" and an empty argument count as device names, a
// slash and capitals work for options, and "-forcex" is refused although the shorter "-f" is
// accepted elsewhere. Only the missing display text comes without the usage.
TEST_F(Carddiags, CommandLineErrorsPrintTheirTextAndTheUsage) {
  struct Case {
    Args args;
    std::string err;
  };
  // A std::string, because two character arrays cannot be joined with + in the table below.
  const std::string usage = kUsage;
  const Case cases[] = {
      {{"-x"}, "Unrecognized option: '-x'\n" + usage},
      {{"-forcex"}, "Unrecognized option: '-forcex'\n" + usage},
      {{"-"}, "Unrecognized device type: '-'\n" + usage},
      {{""}, "Unrecognized device type: ''\n" + usage},
      {{"kx44-4"}, "Unrecognized device type: 'kx44-4'\n" + usage},
      {{"zel8rx-2"}, "Unrecognized device type: 'zel8rx-2'\n" + usage},
      {{"-h"}, usage},
      {{"/HELP"}, usage},
      {{"kx44-9", "-help"}, "Unrecognized device type: 'kx44-9'\n" + usage},
      {{"kx44-0", "-display"}, "Missing text string for '-display'\n"},
  };
  for (const Case &c : cases) {
    taltest::ToolRun r = run(c.args);
    // A run that hit its time limit has no meaningful exit code. ASSERT leaves the whole test
    // here, so the remaining cases are not tried, whereas a failed EXPECT lets them go on.
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST_F(Carddiags, WithoutDriverTheVersionStatusEndsTheRun) {
  // sim_init has put the file there; the assertion makes sure that the run below really meets a
  // missing one.
  ASSERT_EQ(unlink((tree.sim + "/version").c_str()), 0);
  const std::string missing = "The vez driver version file is missing or empty";
  taltest::ToolRun r = run({"kx44-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
  // With -force and no device: the checks are reported, one empty pass, no verdict.
  r = run({"-force"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
}

// "V4.31" begins with the required "V4.3", so a check that compared only the beginning would let
// it through.
TEST_F(Carddiags, AnotherDriverVersionIsReportedWithTheLineFound) {
  // A banner that differs by one digit: the line read and the version asked for.
  FILE *f = fopen((tree.sim + "/version").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("TALVOR VEZ kernel module V4.31\n", f);
  // Closing flushes the line to the file, which must happen before the tool is started.
  fclose(f);
  const std::string text = "Found TALVOR VEZ kernel module V4.31, but V4.3 is required";
  taltest::ToolRun r = run({"kx44-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  // With -force the report stays and the card is tested.
  r = run({"-force", "kx44-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0) << r.out << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  // rfind with position 0 can match only at the very start, so this reads as "begins with" and
  // proves that nothing was printed before the banner.
  EXPECT_EQ(r.out.rfind("======== Testing  kx44-0   Rev.A:2   SN:4401   Code:29 ========\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - (sizeof kSuccess - 1)), kSuccess);
}

// An empty pass counts as success, but stdout stays empty: neither the success text nor the "No
// Tests Were Run" text appears.
TEST_F(Carddiags, NoDeviceRunsOneEmptyPassWithoutVerdict) {
  taltest::ToolRun r = run({});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The second case shows that device names are matched without regard to case, while the banner
// prints them in lower case. Revision indexes appear as letters: 1 as A, 3 as C, 4 as D and 10 as
// J.
TEST_F(Carddiags, EachCardKindPrintsItsBannerAndPasses) {
  struct Case {
    std::string device, banner;
  };
  const Case cases[] = {
      {"kx44-0", "======== Testing  kx44-0   Rev.A:2   SN:4401   Code:29 ========\n"},
      {"KX44-1", "======== Testing  kx44-1   Rev.J:1   SN:4402   Code:29 ========\n"},
      {"zel8rx-0", "======== Testing  zel8rx-0   Rev.C:1   SN:3001   Code:6 ========\n"},
      {"zel8tx-0", "======== Testing  zel8tx-0   Rev.D:3   SN:2001   Code:14 ========\n"},
  };
  for (const Case &c : cases) {
    taltest::ToolRun r = run({c.device, c.device});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 0) << c.device << r.out << r.err;
    EXPECT_EQ(r.out.rfind(c.banner, 0), 0u) << r.out;
    // The search starts at 1 to step over the banner already found at 0, so any hit would be a
    // second test of the same card.
    EXPECT_EQ(r.out.find(c.banner, 1), std::string::npos) << "named twice, tested once";
    EXPECT_NE(r.out.find("  PCI bus pattern mirror..."), std::string::npos);
    // The length is compared first: with a shorter output the unsigned subtraction would wrap
    // around and substr would throw instead of failing the check.
    EXPECT_EQ(r.out.size() >= sizeof kSuccess - 1 && r.out.substr(r.out.size() - (sizeof kSuccess - 1)) == kSuccess,
              true)
        << r.out;
  }
}

// Covers both edges of the range, 1 and 10, their neighbours 0 and 11, and an all-ones value that
// becomes -1 when taken as a signed 32-bit number.
TEST_F(Carddiags, RevisionIndexesOutsideOneToTenPrintAQuestionMark) {
  struct Case {
    const char *rev;
    char letter;
  };
  const Case cases[] = {{"0", '?'}, {"1", 'A'}, {"10", 'J'}, {"11", '?'}, {"12", '?'}, {"0xFFFFFFFF", '?'}};
  for (const Case &c : cases) {
    // rev comes last so that each case can append its own value. The serial 17 also shows the
    // padding: the number fills five columns, which leaves five blanks before "Code".
    const std::string conf = std::string(kCards) + "card kx44 2 serial=17 revnum=4 firmware=29 rev=" + c.rev + "\n";
    ASSERT_TRUE(taltest::sim_init(&tree, conf.c_str())) << c.rev;
    taltest::ToolRun r = run({"kx44-2"});
    ASSERT_TRUE(r.ended);
    const std::string banner =
        std::string("======== Testing  kx44-2   Rev.") + c.letter + ":4   SN:17     Code:29 ========\n";
    EXPECT_EQ(r.out.rfind(banner, 0), 0u) << c.rev << "\n" << r.out;
  }
}

// The injected mirror fault stays in force for all four runs, so kx44-0 adds one failure wherever
// it is named. zel8tx-1 and kx44-3 are valid names without a configured card, and each adds one
// more. The verdict changes from "One Failure Was" to "2 Failures Were" with the count.
TEST_F(Carddiags, FailedChecksAndUnopenableCardsAreCounted) {
  inject("kx44-0 mirror-high 0x10");
  struct Case {
    Args args;
    const char *verdict;
  };
  const Case cases[] = {
      {{"kx44-0"}, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n"},
      {{"zel8tx-1"}, "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n"},
      {{"kx44-0", "zel8tx-1"}, "\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n"},
      {{"kx44-0", "zel8tx-1", "kx44-3"}, "\n!!!!! WARNING: 3 Failures Were Found !!!!!\n\n"},
  };
  for (const Case &c : cases) {
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    std::string v = c.verdict;
    // Makes sure that the subtraction in the next check cannot go below zero.
    ASSERT_GE(r.out.size(), v.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - v.size()), v) << r.out;
  }
}

// Card 2 has firmware 28 where 29 is required. Unforced, it is counted as a failure and its self
// test never starts; forced, the test runs and its result alone decides the exit code, with the
// mismatch still on stderr.
TEST_F(Carddiags, FirmwareMismatchIsBitThirtyOneUnlessForced) {
  std::string conf = std::string(kCards) + "card kx44 2 serial=4403 firmware=28\n";
  ASSERT_TRUE(taltest::sim_init(&tree, conf.c_str()));
  taltest::ToolRun r = run({"kx44-2"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out.find("  PCI bus pattern mirror..."), std::string::npos) << "no self test";
  EXPECT_NE(r.out.find("One Failure Was Found"), std::string::npos) << r.out;
  EXPECT_NE(r.err, "");
  // "-f" is enough to select -force.
  r = run({"-f", "kx44-2"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_NE(r.out.find("  PCI bus pattern mirror..."), std::string::npos);
  EXPECT_NE(r.out.find(kSuccess), std::string::npos);
  EXPECT_NE(r.err, "") << "the mismatch is still reported";
}

// Comparing all of stdout shows that no banner was printed. The display is read back after the
// tool has exited, and only its beginning is compared.
TEST_F(Carddiags, NoDiagsShowsTheDisplayTextWithoutBanner) {
  taltest::ToolRun r = run({"-noDiags", "-display", "HELLO", "kx44-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "\n***** No Tests Were Run *****\n\n");  // no self test ran
  EXPECT_EQ(taltest::sim_tool("lcd kx44-0").rfind("HELLO", 0), 0u) << taltest::sim_tool("lcd kx44-0");
}

// No signal is needed here: the tool must end by itself after the first pass. The value in
// parentheses has bit 31 set for the card that could not be opened.
TEST_F(Carddiags, PerpetualRunStopsAfterAPassWithAnUnopenableCard) {
  taltest::ToolRun r = run({"-perp", "zel8tx-1"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "\n  ***** Iterations:1   Failures:1   (0x80000000) *****\n\n");
}

// With no device nothing ends the run, so the test starts the process itself, reads until the
// third pass is reported and then stops it.
TEST_F(Carddiags, PerpetualRunWithoutDeviceCountsItsPasses) {
  int fd = -1;
  const pid_t pid = taltest::tool_start(&tree, "carddiags", {"-Perp"}, &fd);
  // Must be checked before the kill below, as a pid of 0 or -1 would send the signal to a whole
  // group of processes.
  ASSERT_GT(pid, 0);
  std::string text;
  const std::string third = "\n  ***** Iterations:3   Failures:0   (0x00000000) *****\n\n";
  const bool got = taltest::read_until(fd, third, taltest::kEventBoundMs, &text);
  // The process is stopped, waited for and its descriptor closed before got is asserted, so a
  // failed read leaves nothing running behind.
  kill(pid, SIGTERM);
  int st = 0;
  EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &st));
  close(fd);
  ASSERT_TRUE(got) << text;
  // The text is cut after the third report, since the last read may already have brought in part
  // of later passes.
  EXPECT_EQ(text.substr(0, text.find(third) + third.size()),
            "\n  ***** Iterations:1   Failures:0   (0x00000000) *****\n\n"
            "\n  ***** Iterations:2   Failures:0   (0x00000000) *****\n\n" +
                third);
}

// KX44CP panels that are not brought to test: not detected, or a panel
// firmware that differs from the required one (with and without -force),
// and a synchro test whose demodulator cannot be made.
const char kOneFailure[] = "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n";
// The serial, revision and default code of the panel come from the simulator; the tests set only
// the code, to 3.
const char kPanelBanners[] = "======== Testing  kx44cp-0   Rev.B:1   SN:4400   Code:3 ========\n"
                             "    ==( Driven from kx44-0   Rev.A:2   SN:4401   Code:29 )==\n\n";

TEST_F(Carddiags, UndetectedPanelIsOneFailureWithoutBanner) {
  // Card 0 has no panel behind it.
  Result r = run({"kx44cp-0"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, kOneFailure);
  EXPECT_NE(r.err.find("No KX-44 connector panel answers"), std::string::npos) << r.err;
}

// The banners are printed in both runs, since the panel does answer. Only without -force does the
// old code count as a failure; a skipped patch test does not, so the forced run ends with code 0
// and the success text.
TEST_F(Carddiags, PanelFirmwareMismatch) {
  ASSERT_TRUE(taltest::sim_init(&tree, (std::string(kCards) + "panel kx44-0 code=3\n").c_str()));
  Result r = run({"kx44cp-0"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, std::string(kPanelBanners) + kOneFailure);
  EXPECT_NE(r.err.find("kx44cp-0 is V.3, but V.4 is required"), std::string::npos) << r.err;
  // With -force the mismatch is only reported and the patch tests run; the
  // keyboard is at its end, so each ends without information.
  r = run({"-force", "kx44cp-0"}, 60000);
  EXPECT_EQ(r.code(), 0) << r.out;
  EXPECT_EQ(r.out.rfind(std::string(kPanelBanners) + "  J1-J2 patch test...     Skipped (No Information)\n\n\a\a", 0),
            0u)
      << r.out;
  EXPECT_NE(r.err.find("kx44cp-0 is V.3, but V.4 is required"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - (sizeof kSuccess - 1)), kSuccess);
}

// Here the panel is present with no code given, and calloc is made to fail for the demodulator
// alone, so the run must end in a failure that names synchroInit and the out-of-memory text,
// without any position output.
TEST_F(Carddiags, SynchroDemodulatorThatCannotBeMade) {
  ASSERT_TRUE(taltest::sim_init(&tree, (std::string(kCards) + "panel kx44-0\n").c_str()));
  char self[4096];
  // readlink adds no terminating zero. One byte is held back for it, and n must be positive before
  // it is used as an index.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string preload = std::string(self);
  // The library is expected next to the test binary: /b/test gives /b/libcarddiags_nomem.so.
  preload = preload.substr(0, preload.rfind('/') + 1) + "libcarddiags_nomem.so";
  // Calls tool_run directly because run() offers no way to set the environment, so the /dev/null
  // input has to be set up again here.
  Result r = taltest::tool_run(&tree, "carddiags", {"kx44cp-0", "-synchro"}, taltest::kEventBoundMs, [preload] {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    // The dynamic loader reads this variable when a program starts, so it has to be set before
    // carddiags is loaded.
    setenv("LD_PRELOAD", preload.c_str(), 1);
  });
  EXPECT_EQ(r.code(), 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("AZ - Pos:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(strerror(ENOMEM)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("synchroInit"), std::string::npos) << r.err;
}

} // namespace
