// carddiags verdicts about cards it did not test: a card another running
// program holds is reported as not tested (naming the holder and -takeover),
// never as a failure; a run in which no test ran is no success.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

using Args = std::vector<std::string>;

const char kCards[] =
    "card kx44 0 serial=4401 rev=1 revnum=2 firmware=29\n"
    "card zel8rx 0 serial=3001 rev=3 revnum=1 firmware=6\n"
    "lcd rate=1e9\n";
const char kSuccess[] = "\n***** All Tests Ran Successfully *****\n\n";

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class CarddiagsUntested : public taltest::TreeTest {
protected:
  pid_t holder = -1;
  int release = -1;  // closing it lets the holder end

  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  }
  void TearDown() override {
    letGo();
    TreeTest::TearDown();
  }
  // Another program (a child of this test, so not an ancestor of carddiags)
  // holds the receiver and the I/O card as the processor does.
  void holdCards() {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    holder = fork_child([&]() {
      close(ready[0]);
      close(go[1]);
      vezWin *w[2] = {};
      int32_t bytes[2] = {}, fd[2] = {-1, -1};
      const char *nodes[2] = {"/dev/vez/zel8rx-0", "/dev/vez/kx44-0"};
      for (int i = 0; i < 2; i++)
        if (iVezMapDeviceAs(nodes[i], 64, VEZ_OPEN_EXCLUSIVE, &w[i], &bytes[i], &fd[i]) != TAL_SUCCESS) return 2;
      char c = 1;
      if (write(ready[1], &c, 1) != 1) return 3;
      while (read(go[0], &c, 1) > 0) {
      }
      for (int i = 0; i < 2; i++) VezUnmapDevice(w[i], bytes[i], fd[i]);
      return 0;
    });
    close(ready[1]);
    close(go[0]);
    release = go[1];
    ASSERT_GT(holder, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder could not take the cards";
    close(ready[0]);
  }
  void letGo() {
    if (release >= 0) close(release);
    release = -1;
    if (holder > 0) {
      EXPECT_TRUE(taltest::wait_child(holder, taltest::kEventBoundMs, nullptr));
    }
    holder = -1;
  }
  taltest::ToolRun run(const Args &args) {
    return taltest::tool_run(&tree, "carddiags", args, taltest::kEventBoundMs, [] {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
    });
  }
};

TEST_F(CarddiagsUntested, HeldCardsAreNotTestedAndNotFailures) {
  ASSERT_NO_FATAL_FAILURE(holdCards());
  const std::string pid = "(pid " + std::to_string(holder) + ")";
  taltest::ToolRun r = run({"zel8rx-0", "kx44-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "\n!!!!! WARNING: 2 Cards Were Not Tested (in use, see -takeover) !!!!!\n\n") << r.out;
  for (const char *card : {"zel8rx-0", "kx44-0"}) {
    const std::string line = std::string(card) + " not tested: it is held by ";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string rest = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(rest.find(pid), std::string::npos) << rest;
    EXPECT_NE(rest.find("-takeover"), std::string::npos) << rest;
  }

  // A held card beside one that cannot be opened (no such card): that one
  // is the failure, counted alone.
  r = run({"zel8rx-0", "zel8tx-1"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out,
            "\n!!!!! WARNING: One Failure Was Found !!!!!\n\n"
            "\n!!!!! WARNING: One Card Was Not Tested (in use, see -takeover) !!!!!\n\n")
      << r.out;

  // A perpetual run ends with the same word at the next pass.
  r = run({"-perp", "zel8rx-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out,
            "\n  ***** Iterations:1   Failures:0   (0x00000000) *****\n\n"
            "\n!!!!! WARNING: One Card Was Not Tested (in use, see -takeover) !!!!!\n\n")
      << r.out;

  // Taken over as the line says, the card is tested.
  r = run({"-takeover", "zel8rx-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(endsWith(r.out, kSuccess)) << r.out;
}

TEST_F(CarddiagsUntested, ARunWithoutTestsIsNoSuccess) {
  struct Case {
    Args args;
  };
  const Case cases[] = {{{"-noDiags", "zel8rx-0"}}, {{"-noDiags", "-display", "HELLO", "kx44-0"}},
                        {{"-noDiags", "zel8rx-0", "kx44-0"}}};
  for (const Case &c : cases) {
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "\n***** No Tests Were Run *****\n\n") << c.args.back();
  }
  // One test that ran is enough for the success line.
  taltest::ToolRun r = run({"kx44-0"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(endsWith(r.out, kSuccess)) << r.out;
}

} // namespace
