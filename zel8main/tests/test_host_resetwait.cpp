// Host commands that come once a reset is asked for wait for its cycle:
// the HostCmds and Chat/Plot threads run as in the program, behind their
// gates, and the test plays the main loop's reset cycle.  The set-up menus
// ask for their reset, and stop counting as open, before they say they are
// left: a client started on "Exiting Setups..." keeps its set-up.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/wait.h"
#include "test_host_fixture.h"
#include "zel8main/menus.h"

namespace {

using namespace hosttest;

// Waits (bounded) until the predicate holds.
bool eventually(const std::function<bool()> &f) { return taltest::wait_until(f, taltest::kEventBoundMs, 1); }

// The menus' thread, held in a hook of their leaving until released.
std::atomic<bool> gHeld{false};
std::atomic<bool> gRelease{false};
void holdAfterLeaving() {
  gHeld = true;
  while (!gRelease) usleep(1000);
}

// A realtime thread that marks a reset when told to, and does not wait for it.
std::atomic<bool> gMark{false};
std::atomic<bool> gMarked{false};
void *resetMarker(void *record) {
  auto *r = static_cast<rtThreadRecord *>(record);
  threadIdentify(r);
  threadStarted(r);
  while (!gMark && !zm.lThreadsExiting) usleep(1000);
  if (gMark) {
    markResetRequest();
    gMarked = true;
  }
  while (!zm.lThreadsExiting) usleep(1000);
  return nullptr;
}

const char *const kThreads[] = {"Chat/Plot", "HostCmds", "Marker"};

class HostResetWait : public HostTest {
protected:
  void SetUp() override {
    zm = zel8MainState{};
    tty.out = nullptr;
    tty.iInputFd = tty.iChatWriteFd = -1;   // the chat thread makes its pipe
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    nvLive()->fSyClk = 36.0f;
    initThreadTable();
    gHeld = gRelease = gMark = gMarked = false;
    // The TTY writes into a pipe that the test reads.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ttyRead = fds[0];
    fcntl(ttyRead, F_SETFL, O_NONBLOCK);
    tty.out = fdopen(fds[1], "w");
    ASSERT_NE(tty.out, nullptr);
    // As the program starts them: created behind their gates, then let go.
    ASSERT_TRUE(createRtThread(chatThread, kThreads[0], SCHED_RR, 10));
    ASSERT_TRUE(createRtThread(hostCmdsThread, kThreads[1], SCHED_RR, 11));
    ASSERT_TRUE(createRtThread(resetMarker, kThreads[2], SCHED_RR, 10));
    openGates();
    started = true;
  }
  void TearDown() override {
    gRelease = true;
    zm.lThreadsExiting = true;
    if (started) {
      // Q leaves menus still open; outside them it only wakes the thread.
      ttyChatByte('Q');
      ttyChatByte('\r');
      for (const char *name : kThreads) EXPECT_TRUE(lJoinRtThread(name, taltest::kEventBoundMs)) << name;
    }
    pTtyMenusLeftHook = pTtyMenusUnlockedHook = nullptr;
    for (int *fd : {&tty.iInputFd, &tty.iChatWriteFd, &ttyRead})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
    if (tty.out) fclose(tty.out);
    tty.out = nullptr;
    HostTest::TearDown();
  }

  // All the TTY wrote so far.
  const std::string &ttyText() {
    char b[4096];
    ssize_t n;
    while ((n = read(ttyRead, b, sizeof b)) > 0) said.append(b, static_cast<size_t>(n));
    return said;
  }

  // The main loop's reset cycle: every gate taken (the menus' thread lets go
  // of its own once done), the processing state reset, the gates opened.
  void resetCycle() {
    closeGates();
    resetProcessingState(0);
    openGates();
  }

  // A client's first words: a range mask of 11 bins per word in the first
  // `words` mask words, then GPARM, which answers with the bins (word 1).
  // Each mask word reads as a no-operation should the LRMSK be dropped.
  static std::vector<uint16_t> clientSetUp(int words) {
    std::vector<uint16_t> w = {OP_LRMSK};
    for (int i = 0; i < 512; i++) w.push_back(i < words ? 0xFFE0 : 0);
    w.push_back(OP_GPARM);
    return w;
  }

  int ttyRead = -1;
  bool started = false;
  std::string said;
};

TEST_F(HostResetWait, ACommandAfterAResetIsAskedForRunsAfterItsCycle) {
  enum Hold { kNoMenus, kOnceSaid, kGateLetGo };
  struct Case {
    const char *what;
    Hold hold;   // where the menus' thread is held while they are left
    int maskWords;
  } const cases[] = {
      {"menus left with Q, their thread held once they said so", kOnceSaid, 3},
      {"menus left with Q, the cycle run once their thread let go of its gate", kGateLetGo, 4},
      {"a reset marked by another realtime thread", kNoMenus, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gHeld = gRelease = false;
    if (c.hold != kNoMenus) {
      const size_t from = ttyText().size();
      ttyChatByte(27);
      ASSERT_TRUE(eventually([&] { return ttyText().find("ZEL8> ", from) != std::string::npos; }));
      ASSERT_TRUE(eventually([] { return zm.lLocalSetup == 1; }));
      (c.hold == kOnceSaid ? pTtyMenusLeftHook : pTtyMenusUnlockedHook) = holdAfterLeaving;
      ttyChatByte('Q');
      ttyChatByte('\r');
      ASSERT_TRUE(eventually([] { return gHeld.load(); }));
      // What the menus say is as ever; by the time it can be read the menus
      // count as left and their reset is asked for.
      const std::string end = "ZEL8> Q\r\nExiting Setups...\r\n";
      const std::string &t = ttyText();
      EXPECT_TRUE(t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0) << t;
      EXPECT_EQ(zm.lLocalSetup, 0);
    } else {
      gMark = true;
      ASSERT_TRUE(eventually([] { return gMarked.load(); }));
    }
    EXPECT_TRUE(lResetPending());

    // The client starts now.  Its words wait for the cycle: no answer in the
    // second that recv gives them (an answer that did not wait comes in it).
    send(clientSetUp(c.maskWords));
    const int bins = 11 * c.maskWords;
    std::vector<uint16_t> answer = recv(64);
    EXPECT_TRUE(answer.empty()) << "answered before the reset's cycle, bins " << (answer.size() > 1 ? answer[1] : 0);

    // The cycle needs the gate the menus' thread holds until it is let go.
    if (c.hold == kOnceSaid) gRelease = true;
    resetCycle();
    gRelease = true;
    EXPECT_FALSE(lResetPending());

    // Then they run, and the reset does not undo them.
    EXPECT_TRUE(eventually([&] {
      if (waitingForHost() > 0) {
        std::vector<uint16_t> more = recv(64 - answer.size());
        answer.insert(answer.end(), more.begin(), more.end());
      }
      return answer.size() >= 64;
    }));
    ASSERT_EQ(answer.size(), 64u);
    EXPECT_EQ(answer[1], bins);
    EXPECT_EQ(g->iMaskBins, bins);
    EXPECT_EQ(g->iOutputBins, bins);
    EXPECT_EQ(zm.lLocalSetup, 0);

    if (c.hold != kNoMenus) {
      // The menus' thread is back to wait for ESC (it reads what it is
      // typed) and has asked for no second reset, which would undo them.
      ttyChatByte('x');
      EXPECT_TRUE(eventually([] {
        int unread = -1;
        return ioctl(tty.iInputFd, FIONREAD, &unread) == 0 && unread == 0;
      }));
      EXPECT_FALSE(lResetPending());
      pTtyMenusLeftHook = pTtyMenusUnlockedHook = nullptr;
    }
  }
}

} // namespace
