// zel8tty without a processor: nobody on the processor side of the word
// FIFO when it starts (nothing is typed then), the nodes absent, or the
// processor gone while a wait runs.  Each time it names the processor as not
// running, with how to start it, and ends with status 1 at once (the
// time-out asked for is far beyond the bound the test waits), saying
// nothing of set-up menus.  An ESC that no processor took (the FIFO dropped
// it, as a processor started anew does) opened no menus either.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "taltest/wait.h"
#include "vez/vezio.h"
#include "zel8tty_nodes.h"

namespace {

// Polls every 2 ms: the words come at once.
bool waitFor(const std::function<bool()> &cond, int ms) { return taltest::wait_until(cond, ms, 2); }

const char kLongWait[] = "600000";

class Zel8ttyNoProcessor : public ProcessorNodes {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    openNodes("fifo size=1024 tty=256 timeout=100\n");
  }
  // The client's words not yet taken on the processor side, in bytes.
  int waiting() {
    vezFifoStatus st{};
    if (vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
    return st.in.iUsed;
  }
  void closeProcessorSide() {
    vez_close(proc);
    proc = -1;
  }
};

void expectNoMenus(const taltest::ToolRun &run) {
  EXPECT_EQ(run.err.find("set-up menus"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("timed out"), std::string::npos) << run.err;
}

TEST_F(Zel8ttyNoProcessor, NobodyOnTheProcessorSideIsNamedAtOnceAndNothingTyped) {
  closeProcessorSide();
  const std::vector<std::vector<std::string>> runs = {{"-timeout", kLongWait, "-k", "\\e", "-w", "ZEL8> "},
                                                      {} /* interactive */};
  for (const std::vector<std::string> &args : runs) {
    SCOPED_TRACE(args.empty() ? "interactive" : "scripted");
    // No terminal of the test's: the interactive one reads nothing.
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", args, taltest::kEventBoundMs, [] {
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
    });
    ASSERT_TRUE(run.ended) << "still running at the bound:\n" << run.err;
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_NE(run.err.find("zel8tty: the processor (zel8main) does not run: nobody holds the processor side of the "
                           "word FIFO (/dev/vez/zel-proc) open; start it, e.g. with scripts/radar start "),
              std::string::npos)
        << run.err;
    expectNoMenus(run);
  }
  proc = vez_open("/dev/vez/zel-proc", O_RDWR);
  ASSERT_GE(proc, 0);
  EXPECT_EQ(waiting(), 0) << "keys were typed to no processor";
}

// A tree without the simulated cards (as after scripts/radar stop).
class Zel8ttyNoNodes : public taltest::TreeTest {};

TEST_F(Zel8ttyNoNodes, AbsentNodesNameTheProcessorNotRunning) {
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", {"-k", "\\e", "-w", "ZEL8> "}, taltest::kEventBoundMs);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.code(), 1) << run.err;
  EXPECT_NE(run.err.find("zel8tty: /dev/vez/zel-user: No such file or directory: the processor's nodes are absent, "
                         "so the processor (zel8main) does not run; start it, e.g. with scripts/radar start "),
            std::string::npos)
      << run.err;
}

// The processor side is let go while the client waits for a text (after an
// ESC or another key) or for plot words; the first key typed shows the
// client past its start.
TEST_F(Zel8ttyNoProcessor, AProcessorThatGoesAwayWhileAWaitRunsIsNamedAtOnce) {
  const struct {
    const char *name;
    std::vector<std::string> args;
  } runs[] = {
      {"a text after a key", {"-timeout", kLongWait, "-k", "x", "-w", "never"}},
      {"the prompt after ESC", {"-timeout", kLongWait, "-k", "\\e", "-w", "ZEL8> "}},
      {"plot words", {"-timeout", kLongWait, "-words", tree.root, "-k", "x", "-wt", "1"}},
  };
  for (const auto &r : runs) {
    SCOPED_TRACE(r.name);
    const std::vector<std::string> &args = r.args;
    if (proc < 0) proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
    ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFORESETIN, 0), 0);
    taltest::ToolRun run;
    std::thread client([&] { run = taltest::tool_run(&tree, "zel8tty", args, taltest::kEventBoundMs); });
    EXPECT_TRUE(waitFor([&] { return waiting() >= 2; }, taltest::kEventBoundMs));
    closeProcessorSide();
    client.join();
    ASSERT_TRUE(run.ended) << "still waiting at the bound:\n" << run.err;
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_NE(run.err.find("zel8tty: the processor (zel8main) does not run: it ended during this session (nobody "
                           "holds the processor side of the word FIFO, /dev/vez/zel-proc, open any more); start it"),
              std::string::npos)
        << run.err;
    expectNoMenus(run);
  }
}

// The ESC is dropped before any processor took it; then the text waited
// for comes.  No menus were opened: no note.
TEST_F(Zel8ttyNoProcessor, AnEscThatNoProcessorTookOpensNoMenus) {
  taltest::ToolRun run;
  std::thread client([&] {
    run = taltest::tool_run(&tree, "zel8tty", {"-timeout", std::to_string(taltest::kEventBoundMs / 2), "-k", "\\e",
                                               "-w", "ready"},
                            taltest::kEventBoundMs);
  });
  EXPECT_TRUE(waitFor([&] { return waiting() >= 2; }, taltest::kEventBoundMs));
  EXPECT_EQ(vez_ioctl(proc, RDAIOC_FIFORESETIN, 0), 0);
  const std::string text = "ready";
  EXPECT_EQ(vez_write(byteNode, text.data(), text.size()), ssize_t(text.size()));
  client.join();
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.out.find("ready"), std::string::npos) << run.out;
  expectNoMenus(run);
  EXPECT_EQ(waiting(), 0) << "keys typed after the ESC";
}

} // namespace
