// The RT-Ctrl thread: section handshake, refused request codes, a hook that
// asks for nothing, and real timer waits on a simulated card.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <thread>

#include "rt_fixture.h"
#include "taltest/bounds.h"
#include "tal/timerec.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"

namespace {

// Runs rtCtrlThread against a hook and records what the hook is handed. A test picks the hook and
// gCode first, then startSection raises zm.procReq until zm.procAck answers, waitCalls waits for
// the hook, and endSection drops the request and waits for the acknowledge to fall, after which
// the counts are read. gCalls counts over the whole test, not per section, and its first four
// values index gSeen. The thread is created by the first section and stays for later ones until
// TearDown.
std::atomic<int> gCalls;
rtCtrlRecord gSeen[4];
int gCode;

void hookAsk(rtCtrlRecord *r) {
  int k = gCalls.load();
  if (k < 4) gSeen[k] = *r;
  // Counting comes after the copy: a test that has seen the atomic count may read that gSeen entry
  // without a lock.
  gCalls++;
  if (gCode) {
    r->timers[0].iRequest = uint8_t(gCode);
    r->timers[0].iDelay = 2000;
  }
}

class RtCtrl : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    modeHooks = modeHookTable{};
    gCalls = 0;
    gCode = 0;
    zm.lThreadsExiting = false;
    zm.procReq = 0;
    zm.procAck = 0;
  }
  void TearDown() override {
    // The exit flag must be up before the join, which waits for the thread to return; joining
    // before RtTree::TearDown keeps the thread from using state that is being torn down.
    zm.lThreadsExiting = true;
    if (thread.joinable()) thread.join();
    RtTree::TearDown();
  }
  // Starts the thread and a processing section; true when acknowledged.
  bool startSection() {
    if (!thread.joinable()) thread = std::thread([] { rtCtrlThread(nullptr); });
    uint32_t t0 = GetTimeMs();
    // Unsigned subtraction gives the right elapsed time even when the millisecond counter wraps.
    while (GetTimeMs() - t0 < uint32_t(taltest::kEventBoundMs)) {
      zm.procReq = 1;
      if (zm.procAck) return true;
      sched_yield();
    }
    return false;
  }
  bool endSection() {
    zm.procReq = 0;
    uint32_t t0 = GetTimeMs();
    while (zm.procAck && GetTimeMs() - t0 < uint32_t(taltest::kEventBoundMs)) sched_yield();
    return !zm.procAck;
  }
  // Waits until the hook was called n times (bounded).
  static bool waitCalls(int n) {
    uint32_t t0 = GetTimeMs();
    while (gCalls.load() < n && GetTimeMs() - t0 < uint32_t(taltest::kEventBoundMs)) sched_yield();
    return gCalls.load() >= n;
  }
  std::thread thread;
};

TEST(RtCtrlCodes, RequestCodeTable) {
  struct Case {
    int timer, code;
    tal_status want;
    int source;
  } cases[] = {{0, 1, 1, 0}, {1, 1, RTC_BAD_TIMER, 0}, {0, 2, RTC_BAD_TIMER, 0}, {2, 2, 1, 0},
               {1, 3, 1, 1},  {0, 4, 1, 2},             {1, 4, RTC_BAD_TIMER, 2}, {1, 5, 1, 2},
               {2, 6, 1, 2},  {0, 7, RTC_BAD_REQUEST, 0}};
  for (const Case &c : cases) {
    int source = -1;
    EXPECT_EQ(iRtcRequestSource(c.timer, c.code, &source), c.want) << c.timer << " " << c.code;
    // For refused codes the source column of the table is not compared.
    if (c.want == 1) {
      EXPECT_EQ(source, c.source);
    }
  }
}

TEST_F(RtCtrl, WithoutHookOnlyAcknowledges) {
  ASSERT_TRUE(startSection());
  ASSERT_TRUE(endSection());
  EXPECT_EQ(gCalls.load(), 0);
}

TEST_F(RtCtrl, RefusedCodeEndsCallsForTheSection) {
  modeHooks.onRtCtrl = hookAsk;
  gCode = 2;   // 1 kHz is not allowed on timer 0
  ASSERT_TRUE(startSection());
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(endSection());
  // The section has ended, so a count of one shows the hook was not called again after the
  // refusal.
  EXPECT_EQ(gCalls.load(), 1);
  ASSERT_EQ(rtReported().size(), 1u);
  EXPECT_EQ(rtReported()[0], RTC_BAD_TIMER);
  EXPECT_EQ(gSeen[0].lFirst, 1);
  EXPECT_EQ(gSeen[0].iBank, -1);
  // The next section calls the hook again.
  ASSERT_TRUE(startSection());
  ASSERT_TRUE(waitCalls(2));
  ASSERT_TRUE(endSection());
  EXPECT_EQ(gCalls.load(), 2);
}

TEST_F(RtCtrl, HookAskingNothingIsCalledOnce) {
  modeHooks.onRtCtrl = hookAsk;
  ASSERT_TRUE(startSection());
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(endSection());
  EXPECT_EQ(gCalls.load(), 1);
  EXPECT_TRUE(rtReported().empty());
}

TEST_F(RtCtrl, TimerWaitOnSimulatedCard) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  modeHooks.onRtCtrl = hookAsk;
  gCode = 1;   // 1 MHz on timer 0, 2 ms
  ASSERT_TRUE(startSection());
  // Three calls are needed because the first comes before a timer has been set; the second and
  // third report a wait. With the delay of 2000 counts, an elapsed 2150 is reported as 150 late.
  ASSERT_TRUE(waitCalls(3));
  ASSERT_TRUE(endSection());
  EXPECT_EQ(gSeen[0].lFirst, 1);
  EXPECT_EQ(gSeen[0].timers[0].lEnabled, 0);
  for (int k = 1; k < 3; k++) {
    const rtTimerEntry &t = gSeen[k].timers[0];
    EXPECT_EQ(gSeen[k].lFirst, 0);
    EXPECT_EQ(t.lEnabled, 1) << k;
    EXPECT_EQ(t.lFired, 1) << k;
    EXPECT_GE(t.iElapsed, 2000) << k;
    EXPECT_EQ(t.iLate, t.iElapsed - 2000) << k;
    EXPECT_EQ(gSeen[k].timers[1].lEnabled, 0);
  }
  EXPECT_TRUE(rtReported().empty());
}

void hookBankOnce(rtCtrlRecord *r) {
  int k = gCalls.load();
  if (k < 4) gSeen[k] = *r;
  gCalls++;
  if (k == 0) {   // one timed bank switch, then nothing more
    r->timers[0].iRequest = RTC_REQ_1MHZ;
    r->timers[0].iDelay = 1000;
    r->timers[0].lWait = 1;
    r->iBank = 2;
  }
}

TEST_F(RtCtrl, BankSwitchAtTheTimer) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  modeHooks.onRtCtrl = hookBankOnce;
  ASSERT_TRUE(startSection());
  ASSERT_TRUE(waitCalls(2));
  ASSERT_TRUE(endSection());
  // The second call leaves the record without a request, so no third one follows in this section.
  EXPECT_EQ(gCalls.load(), 2);
  EXPECT_EQ(gSeen[1].timers[0].lFired, 1);
  EXPECT_EQ(gSeen[1].iBank, -1);
  EXPECT_EQ(iZel8RxCurrentBank(zm.rx[0]), 2);
  // The card's acquisition mutex was released again (else this would block).
  Zel8RxSetPulseBank(zm.rx[0], 0, 8);
  Zel8RxUnlockBank(zm.rx[0]);
}

} // namespace
