// The Burst/AFC thread answers the mode handshake; the Chat/Plot thread
// starts the set-up menus on ESC and holds the local-setup flag until Q.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sched.h>

#include <cstdlib>
#include <thread>

#include "taltest/bounds.h"
#include "rt_fixture.h"
#include "tal/timerec.h"
#include "zel8main/menus.h"

namespace {

// Runs the burst and chat threads against shared flags and an in-memory terminal. waitFor polls a
// flag until it holds the wanted value or the time bound runs out, and reads it once more for the
// result. RtThreads lowers the exit flag before a test and raises it in TearDown ahead of the
// join, because the join waits for the thread to return.
bool waitFor(const volatile uint8_t *v, uint8_t want) {
  uint32_t t0 = GetTimeMs();
  while (*v != want && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) sched_yield();
  return *v == want;
}

class RtThreads : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    zm.lThreadsExiting = false;
  }
  void TearDown() override {
    zm.lThreadsExiting = true;
    if (thread.joinable()) thread.join();
    RtTree::TearDown();
  }
  std::thread thread;
};

TEST_F(RtThreads, BurstThreadAnswersModeHandshake) {
  thread = std::thread([] { burstThread(nullptr); });
  zm.modeReq[HS_BURST] = 1;
  EXPECT_TRUE(waitFor(&zm.modeAck[HS_BURST], 1));
  zm.modeReq[HS_BURST] = 0;
  EXPECT_TRUE(waitFor(&zm.modeAck[HS_BURST], 0));
  EXPECT_EQ(iAfcState, 1);   // AFC disabled
  EXPECT_FALSE(bpHuntStep(nullptr, false, false));
}

TEST_F(RtThreads, ChatThreadRunsMenusOnEscape) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  tty.out = out;
  // Set before the thread starts: a value of 0 or more then means the thread has opened its input.
  tty.iChatWriteFd = -1;
  thread = std::thread([] { chatThread(nullptr); });
  uint32_t t0 = GetTimeMs();
  while (tty.iChatWriteFd < 0 && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) sched_yield();
  ASSERT_GE(tty.iChatWriteFd, 0);
  // The length is tested first because buf is null until the stream is first flushed.
  auto shows = [&](const char *text) {
    uint32_t start = GetTimeMs();
    bool seen = false;
    while (!seen && ElapsedMsClamp(GetTimeMs() - start) < uint32_t(taltest::kEventBoundMs)) {
      // The memory stream is flushed by the thread before every read.
      seen = len > 0 && std::string(buf, len).find(text) != std::string::npos;
      sched_yield();
    }
    return seen;
  };
  ttyChatByte('#');   // dropped outside the interpreter
  ttyChatByte(27);
  EXPECT_TRUE(shows("ZEL8> "));
  EXPECT_TRUE(waitFor(&zm.lLocalSetup, 1));
  ttyChatByte('Q');
  ttyChatByte('\r');
  EXPECT_TRUE(shows("Exiting Setups...\r\n"));
  EXPECT_TRUE(waitFor(&zm.lLocalSetup, 0));
  EXPECT_EQ(std::string(buf, len).find('#'), std::string::npos);
  zm.lThreadsExiting = true;
  // The exit flag is already set, so the thread finds it once this byte ends its blocking read.
  ttyChatByte(0);   // wakes the read
  thread.join();
  tty.out = nullptr;
  // Closing still updates buf and len, so the buffer is freed after it, and both wait for the
  // join.
  fclose(out);
  free(buf);
}

} // namespace
