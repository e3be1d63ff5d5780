// zel8rays without a processor: nobody on the processor side of the FIFO
// when it starts (nothing is sent then), the FIFO's nodes absent, or the
// processor gone while the client waits for an answer.  Each time the
// client names the processor as not running, with how to start it, and
// ends with status 1 at once: the time-out asked for here is far beyond the
// bound the test waits.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_proc.h"
#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "taltest/wait.h"

namespace {

using fakeproc::Behaviour;
using fakeproc::FakeProc;

// Polls every 2 ms: the words come at once.
bool waitFor(const std::function<bool()> &cond, int ms) { return taltest::wait_until(cond, ms, 2); }

// 1000 s a wait: the client waits 1008 s for the echo of its IOTEST.
const std::vector<std::string> kArgs = {"-n", "2", "-bins", "100", "-nonoise", "-timeout", "1000"};

class Zel8RaysNoProcessor : public ProcSide {};

TEST_F(Zel8RaysNoProcessor, NobodyOnTheProcessorSideIsNamedAtOnceAndNothingSent) {
  vez_close(proc);
  proc = -1;
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", kArgs, taltest::kEventBoundMs);
  ASSERT_TRUE(run.ended) << "still waiting at the bound:\n" << run.err;
  EXPECT_EQ(run.code(), 1) << run.err;
  EXPECT_NE(run.err.find("zel8rays: the processor (zel8main) does not run: nobody holds the processor side of the "
                         "word FIFO (/dev/vez/zel-proc) open; start it, e.g. with scripts/radar start "),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  proc = vez_open("/dev/vez/zel-proc", O_RDWR);
  ASSERT_GE(proc, 0);
  EXPECT_EQ(waiting(), 0) << "words were sent to no processor";
}

// A tree without the simulated cards (as after scripts/radar stop): no node.
class Zel8RaysNoNodes : public taltest::TreeTest {};

TEST_F(Zel8RaysNoNodes, AbsentNodesNameTheProcessorNotRunning) {
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", kArgs, taltest::kEventBoundMs);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.code(), 1) << run.err;
  EXPECT_NE(run.err.find("zel8rays: /dev/vez/zel-user: No such file or directory: the processor's nodes are absent, "
                         "so the processor (zel8main) does not run; start it, e.g. with scripts/radar start "),
            std::string::npos)
      << run.err;
}

// The processor goes away while the client waits: for the echo of its
// IOTEST (a processor side that takes nothing), or for a ray (the fake
// processor stops answering at the first PROC).
TEST_F(Zel8RaysNoProcessor, AProcessorThatGoesAwayWhileTheClientWaitsIsNamedAtOnce) {
  struct Case {
    const char *name;
    bool fake;   // the fake processor answers up to the first PROC
  } cases[] = {{"waiting for the echo of IOTEST", false}, {"waiting for a ray", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (proc < 0) proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
    ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFORESETIN, 0), 0);
    Behaviour b;
    b.silentFromRay = 0;
    std::unique_ptr<FakeProc> fake(c.fake ? new FakeProc(proc, b) : nullptr);
    taltest::ToolRun run;
    std::thread client([&] { run = taltest::tool_run(&tree, "zel8rays", kArgs, taltest::kEventBoundMs); });
    // The client waits once its NOP and IOTEST have come (18 words), or its PROC.
    const bool waits = c.fake ? waitFor(
                                    [&] {
                                      for (uint16_t w : fake->commands())
                                        if ((w & 0x1F) == 6) return true;
                                      return false;
                                    },
                                    taltest::kEventBoundMs)
                              : waitFor([&] { return waiting() >= 36; }, taltest::kEventBoundMs);
    EXPECT_TRUE(waits);
    if (fake) fake->stop();
    vez_close(proc);
    proc = -1;
    client.join();
    ASSERT_TRUE(run.ended) << "still waiting at the bound:\n" << run.err;
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_NE(run.err.find("zel8rays: the processor (zel8main) does not run: it ended while this client waited for "
                           "its answer (nobody holds the processor side of the word FIFO, /dev/vez/zel-proc, open any "
                           "more); start it"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("no answer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("in step"), std::string::npos) << run.err;
  }
}

} // namespace
