// Interrupt channels on a simulated KX-44: targets already passed, a timed
// wait on the 1 MHz timer, cancel from another thread, refused requests.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "simcards.h"

namespace {

constexpr int SOURCE_IOSHARE = 2;  // a clock that does not run in this simulation

class VezIntChan : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree, "card kx44 0\nclock kx44-0 0 hz=1e6 start=0xFFF00\n"));
    ASSERT_TRUE(card.open(0));
  }
  Kx44Card card;
};

bool fired(const vezIntChannels &ch, int j) { return vez_rd(ch.pReg[j]) & VEZ_INT_DISARM; }

TEST_F(VezIntChan, TargetAlreadyPassedReturnsWithoutWaiting) {
  VezIntChannelMode(&card.ints, 1, SOURCE_IOSHARE);  // counter frozen: a wait would never end by itself
  uint32_t now = VezIntChannelValue(&card.ints, 1);
  EXPECT_EQ(now, VezIntChannelValue(&card.ints, 1));
  for (uint32_t target : {now, (now - 1) & 0xFFFF, (now - 0x7000) & 0xFFFF}) {
    std::atomic<bool> done{false}, cancelled{false};
    std::thread guard([&] {
      for (int i = 0; i < 12000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        cancelled = true;
        VezIntChannelCancel(&card.ints, 1);  // unblock a wrong wait
      }
    });
    EXPECT_EQ(iVezWaitOneInt(&card.ints, 1, target), 1);
    done = true;
    guard.join();
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(fired(card.ints, 1)) << "target " << target;
  }
}

TEST_F(VezIntChan, WaitOnTheOneMegahertzTimerLastsItsCounts) {
  // Channel 0 started close to its wrap point: the target lies across it.
  // The clock is taken before the counter is read: a thread held off
  // between the two (a loaded machine) would otherwise start the clock late.
  auto t0 = std::chrono::steady_clock::now();
  uint32_t start = VezIntChannelValue(&card.ints, 0);
  EXPECT_EQ(iVezWaitOneInt(&card.ints, 0, (start + 20000) & 0xFFFFF), 1);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 19.0);  // a lower bound only
  EXPECT_TRUE(fired(card.ints, 0));
  uint32_t after = VezIntChannelValue(&card.ints, 0);
  auto total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  printf("the wait took %.1f ms, %.1f ms from the first read to the last\n", ms, total);
  // The 20-bit counter comes round every 1,048.576 ms: the distance it went
  // tells something only when less time than that passed.
  if (total < 1000) {
    EXPECT_GE((after - start) & 0xFFFFF, 20000u);
  }
}

TEST_F(VezIntChan, FirstOfTwoChannelsEndsTheWait) {
  VezIntChannelMode(&card.ints, 2, SOURCE_IOSHARE);
  uint32_t c0 = VezIntChannelValue(&card.ints, 0), c2 = VezIntChannelValue(&card.ints, 2);
  vezIntRequest rq{2, {2, 0, 0, 0}, {(c2 + 100) & 0xFFFF, (c0 + 3000) & 0xFFFFF, 0, 0}};
  EXPECT_EQ(WaitForInt(&card.ints, &rq, nullptr, nullptr), 1);
  EXPECT_TRUE(fired(card.ints, 0));
  EXPECT_FALSE(fired(card.ints, 2));  // still armed
  VezIntChannelCancel(&card.ints, 2);
  EXPECT_TRUE(fired(card.ints, 2));
}

TEST_F(VezIntChan, CancelFromAnotherThreadWakesTheWaiter) {
  VezIntChannelMode(&card.ints, 1, SOURCE_IOSHARE);
  uint32_t now = VezIntChannelValue(&card.ints, 1);
  struct Ctx {
    std::atomic<bool> armed{false};
  } ctx;
  std::thread canceller([&] {
    while (!ctx.armed) std::this_thread::yield();
    VezIntChannelCancel(&card.ints, 1);
  });
  vezIntRequest rq{1, {1, 0, 0, 0}, {(now + 1000) & 0xFFFF, 0, 0, 0}};
  // The callback runs after arming, before the wait: only then is the cancel sent.
  EXPECT_EQ(WaitForInt(&card.ints, &rq, [](void *a) { static_cast<Ctx *>(a)->armed = true; }, &ctx), 1);
  canceller.join();
  EXPECT_TRUE(fired(card.ints, 1));
  EXPECT_EQ(card.ints.lCancel[1].load(), 0);  // cleared when the wait ends
}

TEST_F(VezIntChan, RefusedRequestsTouchNoRegister) {
  VezIntChannelMode(&card.ints, 0, SOURCE_IOSHARE);
  uint32_t now = VezIntChannelValue(&card.ints, 0);
  const vezIntRequest bad[] = {
      {0, {0, 0, 0, 0}, {now + 10, 0, 0, 0}},
      {5, {0, 0, 0, 0}, {now + 10, now + 10, now + 10, now + 10}},
      {1, {3, 0, 0, 0}, {now + 10, 0, 0, 0}},
      {2, {0, -1, 0, 0}, {now + 10, now + 10, 0, 0}},
  };
  for (const vezIntRequest &rq : bad) {
    EXPECT_EQ(WaitForInt(&card.ints, &rq, nullptr, nullptr), 0);
    EXPECT_TRUE(fired(card.ints, 0));  // never armed
  }
  EXPECT_EQ(VezIntChannelValue(&card.ints, 3), 0u);
  EXPECT_EQ(VezIntChannelMask(&card.ints, -1), 0u);
  EXPECT_EQ(VezIntChannelMask(&card.ints, 0), 0xFFFFFu);
}

TEST(VezIntDeadline, PastDeadlineTable) {
  struct {
    uint32_t diff, mask;
    bool past;
  } cases[] = {{0, 0xFFFF, true},      {1, 0xFFFF, false},     {0x7FFF, 0xFFFF, false},
               {0x8000, 0xFFFF, true}, {0xFFFF, 0xFFFF, true}, {0x10000, 0xFFFF, true},
               {0x80000, 0xFFFFF, true}, {0x7FFFF, 0xFFFFF, false}};
  for (const auto &c : cases) EXPECT_EQ(lIntPastDeadline(c.diff, c.mask), c.past) << c.diff;
}

}  // namespace
