// The main loop's reset cycle: a reset request while processing runs stops
// processing first, then resets with every gate closed and releases the thread.
#include <sched.h>

#include <atomic>
#include <cstring>

#include "taltest/tree.h"
#include "zel8main/modes.h"
#include "zel8main/zel8main.h"

namespace {

std::atomic<int> gStops{0};
rtThreadRecord *gRecord = nullptr;

void onStopHook() { gStops++; }

// Answers the processing and acquisition handshakes like RT-Ctrl and IQ-Data,
// asks for one reset and then asks the program to stop.
void *asker(void *record) {
  auto *r = static_cast<rtThreadRecord *>(record);
  threadIdentify(r);
  threadStarted(r);
  std::atomic<bool> done{false};
  // The handshakes are answered between units even while this thread waits.
  pthread_t answerer;
  pthread_create(
      &answerer, nullptr,
      [](void *flag) -> void * {
        auto *d = static_cast<std::atomic<bool> *>(flag);
        while (!*d) {
          zm.procAck = zm.procReq;
          zm.aqAck = zm.aqReq;
          sched_yield();
        }
        return nullptr;
      },
      &done);
  requestReset();
  zm.lExitRequest = true;
  done = true;
  pthread_join(answerer, nullptr);
  return nullptr;
}

class MainLoop : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    ASSERT_EQ(iMapZel8Mmproc(true, true), TAL_SUCCESS);
    zm = zel8MainState{};
    zg()->options.iNumProcs = 0;
    initThreadTable();
  }
  void TearDown() override {
    zm.lThreadsExiting = true;
    iUnmapZel8Mmproc();
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
};

TEST_F(MainLoop, ResetWhileProcessingStopsProcessingFirst) {
  memset(&modeHooks, 0, sizeof modeHooks);
  modeHooks.onStop = onStopHook;
  zm.lProcessingRunning = true;
  zm.procReq = 1;
  zm.procAck = 1;
  zm.aqReq = 1;
  zm.aqAck = 1;
  zg()->nRayAngles = 720;   // a reset cycle is not a full reset
  gRecord = createRtThread(asker, "Asker", SCHED_RR, 10);
  ASSERT_NE(gRecord, nullptr);
  openGates();
  zel8MainLoop();
  EXPECT_FALSE(zm.lProcessingRunning);
  EXPECT_EQ(gStops.load(), 1);
  EXPECT_EQ(zm.procReq, 0);
  EXPECT_EQ(zm.aqReq, 0);
  EXPECT_FALSE(lResetPending());
  EXPECT_EQ(zg()->iOutputBins, 100);   // the reset ran
  EXPECT_EQ(zg()->nRayAngles, 720);
  memset(&modeHooks, 0, sizeof modeHooks);
}

} // namespace
