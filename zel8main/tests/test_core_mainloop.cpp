// The main loop's reset cycle: a reset request while processing runs stops
// processing first, then resets with every gate closed and releases the thread.
#include <sched.h>

#include <atomic>
#include <cstring>

#include "taltest/reports.h"
#include "taltest/tree.h"
#include "zel8main/modes.h"
#include "zel8main/zel8main.h"

namespace {

std::atomic<int> gStops{0};
rtThreadRecord *gRecord = nullptr;

void onStopHook() { gStops++; }

// Reset cycles the asker asks for before it asks the program to stop.
int gResets = 1;

// Answers the processing and acquisition handshakes like RT-Ctrl and IQ-Data,
// asks for gResets resets one after the other and then asks the program to stop.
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
  for (int i = 0; i < gResets; i++) requestReset();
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
    gResets = 1;
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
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

// The reset cycle after the TTY setup menus (or any other) leaves processing
// stopped until a host asks for rays: the log says so once per stop, also
// when a host command (the menus' own ESC keystroke) stopped it just before.
TEST_F(MainLoop, StopFoundByAResetIsLoggedOncePerStop) {
  struct Case {
    const char *what;
    const char *asker;   // the thread that asks for the reset
    bool running;        // processing runs when the reset is asked for
    bool hostStopped;    // ... or ran until a host command stopped it
    int resets;
    size_t notes;
    const char *cause;   // as the note names the asker
    bool idleStop;       // a stop while nothing runs, before the reset
  } const cases[] = {
      {"running at the reset", "Chat/Plot", true, false, 1, 1, "the TTY setup menus", false},
      {"stopped by a host command before the reset", "Chat/Plot", false, true, 1, 1, "the TTY setup menus", false},
      {"never ran", "Chat/Plot", false, false, 1, 0, "", false},
      {"a stop while idle", "Chat/Plot", false, false, 1, 0, "", true},
      {"two resets after one stop", "Chat/Plot", true, false, 2, 1, "the TTY setup menus", false},
      {"host RESET after a stop", "HostCmds", false, true, 1, 1, "the host's RESET command", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    initThreadTable();
    zm = zel8MainState{};
    memset(&modeHooks, 0, sizeof modeHooks);
    taltest::reports().clear();
    // RT-Ctrl and IQ-Data answer the handshakes of the start and the stops.
    std::atomic<bool> done{false};
    pthread_t answerer;
    pthread_create(
        &answerer, nullptr,
        [](void *flag) -> void * {
          while (!*static_cast<std::atomic<bool> *>(flag)) {
            zm.procAck = zm.procReq;
            zm.aqAck = zm.aqReq;
            sched_yield();
          }
          return nullptr;
        },
        &done);
    if (c.running || c.hostStopped) startProcessing();
    if (c.hostStopped) stopProcessing();
    if (c.idleStop) stopProcessing();
    gResets = c.resets;
    const std::string note = std::string("Processing stopped for a reset asked for by ") + c.cause +
                             "; it resumes when a host asks for rays";
    rtThreadRecord *r = createRtThread(asker, c.asker, SCHED_RR, 10);
    ASSERT_NE(r, nullptr);
    openGates();
    zel8MainLoop();
    pthread_join(r->handle, nullptr);
    done = true;
    pthread_join(answerer, nullptr);
    EXPECT_FALSE(zm.lProcessingRunning);
    size_t notes = 0;
    std::string all;
    for (const std::string &t : taltest::reports()) {
      all += t + "\n";
      if (t.find("Processing stopped") != std::string::npos) {
        notes++;
        EXPECT_EQ(t, note);
      }
    }
    EXPECT_EQ(notes, c.notes) << all;
  }
}

} // namespace
