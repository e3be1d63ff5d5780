// zel8tty against the simulated word FIFO, with the test in the processor's
// place: keystrokes and sub-operations arrive as TTYOP words, waits end on
// the TTY bytes the test writes, and bad steps or a missing driver fail.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vezio.h"
#include "zel8tty_nodes.h"

namespace {

class Zel8tty : public ProcessorNodes {
protected:
  void start() { openNodes("fifo size=1024 tty=256 timeout=500\n"); }
  // The command words that arrived on the processor's side.
  std::vector<uint16_t> words(size_t n) {
    std::vector<uint16_t> w(n);
    size_t got = 0;
    char *p = reinterpret_cast<char *>(w.data());
    while (got < 2 * n) {
      ssize_t k = vez_read(proc, p + got, 2 * n - got);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    w.resize(got / 2);
    return w;
  }
};

TEST_F(Zel8tty, KeysAndSubOperationsAsTtyopWords) {
  start();
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", {"-k", "a\\e\\r\\x7f", "-op", "1", "-op", "2"});
  ASSERT_EQ(run.code(), 0) << run.err;
  // TTYOP is opcode 19; the sub-operation in bits 5-7, a keystroke in the high byte.
  const std::vector<uint16_t> want = {19 | ('a' << 8), 19 | (27 << 8), 19 | (13 << 8), 19 | (127 << 8), 19 | (1 << 5),
                                      19 | (2 << 5)};
  EXPECT_EQ(words(want.size()), want);
}

TEST_F(Zel8tty, WaitsForTheProcessorsBytes) {
  start();
  const std::string text = "ZEL8> hello\r\nZEL8> ";
  ASSERT_EQ(vez_write(byteNode, text.data(), text.size()), ssize_t(text.size()));
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", {"-w", "hello", "-w", "ZEL8> "});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out.substr(0, text.size()), text);
  // Text that never comes: exit 3 after the time-out, with what did come.
  run = taltest::tool_run(&tree, "zel8tty", {"-timeout", "300", "-w", "never"});
  EXPECT_EQ(run.code(), 3);
  EXPECT_NE(run.err.find("timed out waiting for \"never\""), std::string::npos) << run.err;
}

TEST_F(Zel8tty, BadStepsAndNoDriver) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-k"}, {"-k", "\\q"}, {"-k", "\\x4"}, {"-op", "9"}, {"-w", ""}, {"-bogus", "1"}}) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", args);
    EXPECT_EQ(run.code(), 1) << args[0];
    EXPECT_NE(run.err.find("usage: zel8tty"), std::string::npos) << run.err;
  }
  // No simulated driver in this tree: the node cannot be opened.
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", {"-k", "x"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find("zel8tty: /dev/vez/zel-user"), std::string::npos) << run.err;
}

// The processor answers a command while the script waits for quiet: the
// prompt that came during the quiet time satisfies the wait that follows.
TEST_F(Zel8tty, APromptDuringTheQuietTimeCounts) {
  start();
  taltest::ToolRun run;
  std::thread tool([&] {
    run = taltest::tool_run(&tree, "zel8tty", {"-timeout", "4000", "-k", "Pa\\r", "-q", "1000", "-w", "ZEL8> "});
  });
  // The three keystrokes, then the answer and the prompt at once.
  std::vector<uint16_t> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (got.size() < 3 && std::chrono::steady_clock::now() < until)
    for (uint16_t w : words(3 - got.size())) got.push_back(w);
  EXPECT_EQ(got.size(), 3u);
  const std::string answer = "Available Subcommands within 'Pa':\r\n  q  Quit\r\nZEL8> ";
  EXPECT_EQ(vez_write(byteNode, answer.data(), answer.size()), ssize_t(answer.size()));
  tool.join();
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.out.find(answer), std::string::npos) << run.out;
}

// -h names every step and option with what it does.
TEST_F(Zel8tty, HelpSaysWhatEachStepDoes) {
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", {"-h"});
  EXPECT_EQ(run.code(), 0) << run.err;
  for (const char *line : {"\n  -k keys        type keys", "\n  -w text        wait until the output",
                           "\n  -q ms          wait until no output has come for ms",
                           "\n  -op n          send TTYOP sub-operation n", "\n  -timeout ms    time-out of each wait",
                           "\n  -plot dir      ", "\n  -script file   "})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // A running plot sends its two frame starts as it begins and then only
  // traces: the help must not leave -wf to wait for more frames of it.
  const size_t wf = run.out.find("\n  -wt n, -wf n");
  ASSERT_NE(wf, std::string::npos) << run.out;
  const std::string waits = run.out.substr(wf, run.out.find("\n  -script", wf) - wf);
  for (const char *part : {"frame starts only as it begins", "(2 under -plot", "then traces while it runs",
                           "wait for a running plot (Pr, Pb, Ps) with -wt"})
    EXPECT_NE(waits.find(part), std::string::npos) << part << "\n" << waits;
}

} // namespace
