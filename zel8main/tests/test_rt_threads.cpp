// The Burst/AFC thread answers the mode handshake; the Chat/Plot thread
// starts the (unavailable) set-up menus on ESC and sets the local-setup flag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sched.h>

#include <cstdlib>
#include <thread>

#include "rt_fixture.h"
#include "tal/timerec.h"
#include "zel8main/menus.h"

namespace {

bool waitFor(const volatile uint8_t *v, uint8_t want) {
  uint32_t t0 = GetTimeMs();
  while (*v != want && ElapsedMsClamp(GetTimeMs() - t0) < 3000) sched_yield();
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
  tty.iChatWriteFd = -1;
  thread = std::thread([] { chatThread(nullptr); });
  uint32_t t0 = GetTimeMs();
  while (tty.iChatWriteFd < 0 && ElapsedMsClamp(GetTimeMs() - t0) < 3000) sched_yield();
  ASSERT_GE(tty.iChatWriteFd, 0);
  ttyChatByte('x');   // ignored
  ttyChatByte(27);
  t0 = GetTimeMs();
  bool shown = false;
  while (!shown && ElapsedMsClamp(GetTimeMs() - t0) < 3000) {
    fflush(out);
    shown = len > 0 && std::string(buf, len).find("not available") != std::string::npos;
    sched_yield();
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(waitFor(&zm.lLocalSetup, 0));
  zm.lThreadsExiting = true;
  ttyChatByte(0);   // wakes the read
  thread.join();
  tty.out = nullptr;
  fclose(out);
  free(buf);
}

} // namespace
