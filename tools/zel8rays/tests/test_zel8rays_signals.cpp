// zel8rays and the stop signals: a SIGHUP that was ignored when the client
// started (as under nohup) stays ignored, and a signal ends a wait on a
// processor that stopped answering at once, not after -timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_proc.h"
#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

using fakeproc::Behaviour;
using fakeproc::FakeProc;
using fakeproc::plainRay;

// Polls pred every 2 ms for at most ms; true once it holds.
template <typename Pred> bool waitFor(Pred pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int count(const std::vector<uint16_t> &words, uint16_t opcode) {
  int n = 0;
  for (uint16_t w : words) n += (w & 0x1F) == opcode;
  return n;
}

class Zel8RaysSignals : public ProcSide {
protected:
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
    }
    if (fd >= 0) close(fd);
    ProcSide::TearDown();
  }
  // The client, its output and errors on fd; SIGHUP ignored when hupIgnored.
  void start(const std::vector<std::string> &args, bool hupIgnored) {
    pid = taltest::tool_start(&tree, "zel8rays", args, &fd, true, [hupIgnored] {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, hupIgnored ? SIG_IGN : SIG_DFL);
    });
    ASSERT_GT(pid, 0);
  }
  // Waits for the client's end; its wait status (-1: it did not end within the bound).
  int ended() {
    int status = -1;
    if (!taltest::wait_child(pid, taltest::kEventBoundMs, &status)) return -1;
    pid = -1;
    taltest::read_until(fd, "\x01", taltest::kEventBoundMs, &text);   // the rest, to the end of the pipe
    close(fd);
    fd = -1;
    return status;
  }

  pid_t pid = -1;
  int fd = -1;
  std::string text;
};

// Started with SIGHUP ignored, the client gets a SIGHUP while it waits for
// its third ray and reads all five, ending with status 0.
TEST_F(Zel8RaysSignals, SighupIgnoredOnEntryStaysIgnored) {
  std::atomic<bool> rayHeld{false}, hupSent{false};
  Behaviour b;
  b.ray = [&](int k, int outBins) {
    if (k == 2) {
      rayHeld = true;
      waitFor([&] { return hupSent.load(); }, taltest::kEventBoundMs);
    }
    return plainRay(k, outBins);
  };
  FakeProc fake(proc, b);
  ASSERT_NO_FATAL_FAILURE(start({"-n", "5", "-bins", "100", "-nonoise", "-timeout", "60"}, true));
  // The third PROC has come: the client set up its signals long before.
  const bool third = waitFor([&] { return rayHeld.load(); }, taltest::kEventBoundMs);
  if (third) kill(pid, SIGHUP);
  hupSent = true;
  const int status = ended();
  fake.stop();
  ASSERT_TRUE(third) << text;
  ASSERT_NE(status, -1) << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << text;
  EXPECT_NE(text.find("\n  5 "), std::string::npos) << "not every ray read\n" << text;
  EXPECT_EQ(text.find("stopped by"), std::string::npos) << text;
}

// A processor that stopped answering, with a -timeout far beyond the test's
// bound: a first signal ends the client's wait (for the IOTEST echo, the
// client ends; for a ray, it goes on to drop the words on their way, a wait
// that a second signal ends), and the client ends by that signal.
TEST_F(Zel8RaysSignals, ASignalEndsTheWaitOnAProcessorThatStoppedAnswering) {
  const std::vector<std::string> args = {"-n", "5", "-bins", "100", "-nonoise", "-timeout", "100000"};

  {
    SCOPED_TRACE("no answer at all");
    ASSERT_NO_FATAL_FAILURE(start(args, false));
    // NOP, IOTEST and its 16 words wait for a processor that never reads them.
    ASSERT_TRUE(waitFor([&] { return waiting() == 2 * 18; }, taltest::kEventBoundMs)) << waiting();
    kill(pid, SIGTERM);
    const int status = ended();
    ASSERT_NE(status, -1) << "the wait for the echo went on after SIGTERM\n" << text;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status << "\n" << text;
    EXPECT_EQ(waiting(), 2 * 18) << "words after the wait for the echo; nothing was set, nothing goes back";
    received();
  }
  {
    SCOPED_TRACE("silent from the third ray on");
    text.clear();
    Behaviour b;
    b.silentFromRay = 2;
    FakeProc fake(proc, b);
    ASSERT_NO_FATAL_FAILURE(start(args, false));
    ASSERT_TRUE(waitFor([&] { return count(fake.commands(), 6) == 3; }, taltest::kEventBoundMs)) << text;
    const size_t before = fake.commands().size();
    kill(pid, SIGTERM);
    // The ray wait ends: the client sends NOP and IOTEST to drop the words on their way.
    const bool drained = waitFor(
        [&] {
          const std::vector<uint16_t> c = fake.commands();
          return c.size() >= before + 2 && c[before] == 0 && c[before + 1] == 3;
        },
        taltest::kEventBoundMs);
    EXPECT_TRUE(drained) << "the wait for the third ray went on after SIGTERM";
    kill(pid, SIGTERM);
    const int status = ended();
    ASSERT_NE(status, -1) << "the wait for the echo went on after a second SIGTERM\n" << text;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status << "\n" << text;
    ASSERT_TRUE(allTaken());
    fake.stop();
    // The header found (the fake's 1) went back all the same.
    const std::vector<uint16_t> set = fake.headersSet();
    ASSERT_EQ(set.size(), 2u) << text;
    EXPECT_EQ(set[1], 1) << text;
    EXPECT_NE(text.find("the ray header configuration 0x0001 put back"), std::string::npos) << text;
  }
}

} // namespace
