// The start-up's card tests leave a progress line open while they run
// ("  Receiver status bits & switches..."): a report made meanwhile ends that
// line first and stands on a line of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "main_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"

namespace {

class ProgressLines : public MainOnCards {};

TEST_F(ProgressLines, AReportDuringACardTestStandsOnALineOfItsOwn) {
  // The IF digitizer's busy bit never clears: its waits end with a report,
  // first inside the test of the status bits and switches.
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8rx 0 rev=3 firmware=6\nifd zel8rx-0 stuck-busy=1\n"));
  pid = taltest::tool_start(&tree, "zel8main", {"-procs", "0"}, &outFd, true);
  ASSERT_GT(pid, 0);
  const std::string step = "  Receiver status bits & switches...";
  ASSERT_TRUE(taltest::read_until(outFd, step, taltest::kStartBoundMs, &log)) << log;
  // The report made inside that test (one came before it too).
  const std::string report = "did not clear within its time limit";
  const size_t at = log.find(step);
  if (log.find(report, at) == std::string::npos) {
    std::string rest;
    ASSERT_TRUE(taltest::read_until(outFd, report, taltest::kStartBoundMs, &rest)) << log << rest;
    log += rest;
  }
  const size_t said = log.find(report, at);
  const size_t begins = log.rfind('\r', said);
  ASSERT_NE(begins, std::string::npos) << log;
  ASSERT_GT(begins, at) << log;
  EXPECT_EQ(log[begins - 1], '\n') << "glued to the test's progress line:\n" << log.substr(at, said - at + 40);
  // The test waits out many more of these reports before a stop could end
  // the start-up: the processor started here is killed, the tree's teardown
  // removes what it left.
  kill(pid, SIGKILL);
  EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, nullptr));
  pid = -1;
  close(outFd);
  outFd = -1;
}

} // namespace
