// The realtime thread table: start handshake behind the gate, thread names,
// the reset protocol (two requests released by one cycle) and the table limit.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <thread>

#include "taltest/reports.h"
#include "zel8main/zel8main.h"

namespace {

std::atomic<int> gStarted{0};
std::atomic<int> gReleased{0};
std::atomic<int> gSlot{0};
std::atomic<bool> gGo{false};
char gName[ZEL8_MAX_THREADS][40];

// A realtime thread that asks for one reset and then idles at its gate.
void *resetAsker(void *record) {
  auto *r = static_cast<rtThreadRecord *>(record);
  threadIdentify(r);
  threadStarted(r);
  int index = gSlot++;
  snprintf(gName[index], sizeof gName[index], "%s", sThreadName());
  gStarted++;
  while (!gGo) sched_yield();
  requestReset();
  gReleased++;
  while (!zm.lThreadsExiting) {
    gateLock(r);
    gateUnlock(r);
    sched_yield();
  }
  return nullptr;
}

void *idler(void *record) {
  auto *r = static_cast<rtThreadRecord *>(record);
  threadIdentify(r);
  threadStarted(r);
  gStarted++;
  while (!zm.lThreadsExiting) sched_yield();
  return nullptr;
}

class Threads : public ::testing::Test {
protected:
  void SetUp() override {
    zm = zel8MainState{};
    initThreadTable();
    gStarted = 0;
    gSlot = 0;
    gReleased = 0;
    gGo = false;
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
  }
  void TearDown() override {
    zm.lThreadsExiting = true;
    tal_set_report_hook(nullptr);
  }
};

TEST_F(Threads, TwoRequestsAreReleasedByOneResetCycle) {
  EXPECT_STREQ(sThreadName(), "ZEL8/Main");
  rtThreadRecord *one = createRtThread(resetAsker, "One", SCHED_RR, 10);
  rtThreadRecord *two = createRtThread(resetAsker, "Two", SCHED_RR, 10);
  ASSERT_TRUE(one && two);
  // Both wait behind their gates until the first opening.
  EXPECT_EQ(gStarted.load(), 0);
  EXPECT_FALSE(lResetPending());
  openGates();
  while (gStarted < 2) sched_yield();
  std::string names = std::string(gName[0]) + "," + gName[1];
  EXPECT_TRUE(names == "One,Two" || names == "Two,One") << names;

  gGo = true;
  // Both ask at once; neither is released before the cycle.
  while (!(one->lResetRequest && two->lResetRequest)) sched_yield();
  EXPECT_TRUE(lResetPending());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gReleased.load(), 0);
  int cycles = 0;
  while (lResetPending()) {   // the main loop's reset cycle
    closeGates();
    cycles++;
    openGates();
  }
  EXPECT_EQ(cycles, 1);
  while (gReleased < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(lResetPending());
}

std::atomic<bool> gMarked{false};

// A realtime thread that notes a reset without waiting for it (the set-up
// menus as they are left), then idles at its gate.
void *resetMarker(void *record) {
  auto *r = static_cast<rtThreadRecord *>(record);
  threadIdentify(r);
  threadStarted(r);
  markResetRequest();
  gMarked = true;
  while (!zm.lThreadsExiting) {
    gateLock(r);
    gateUnlock(r);
    sched_yield();
  }
  return nullptr;
}

// Work that comes once a reset is asked for (a host command right after the
// menus are left) waits until the reset cycle has run, so the cycle cannot
// undo it.
TEST_F(Threads, WorkAfterAMarkedResetWaitsForItsCycle) {
  gMarked = false;
  ASSERT_TRUE(createRtThread(resetMarker, "Menus", SCHED_RR, 10));
  openGates();
  while (!gMarked) sched_yield();
  EXPECT_TRUE(lResetPending());
  std::atomic<bool> done{false};
  std::thread host([&] {
    waitPendingReset();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load()) << "the work ran before the reset";
  closeGates();   // the main loop's reset cycle
  openGates();
  EXPECT_FALSE(lResetPending());
  for (int k = 0; k < 1000 && !done; k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load());
  host.join();
}

TEST_F(Threads, EleventhThreadIsRefused) {
  for (int i = 0; i < ZEL8_MAX_THREADS; i++) {
    char name[16];
    snprintf(name, sizeof name, "T%d", i);
    ASSERT_NE(createRtThread(idler, name, SCHED_RR, 10), nullptr);
  }
  EXPECT_EQ(createRtThread(idler, "Eleven", SCHED_RR, 10), nullptr);
  ASSERT_EQ(taltest::reports().size(), 1u);
  EXPECT_NE(taltest::reports()[0].find("Too many threads requested"), std::string::npos) << taltest::reports()[0];
  openGates();
  while (gStarted < ZEL8_MAX_THREADS) sched_yield();
}

TEST_F(Threads, ThreadWithoutIdentityIsProcNull) {
  std::string name;
  std::thread t([&name] { name = sThreadName(); });
  t.join();
  EXPECT_EQ(name, "ProcNULL");
}

} // namespace
