// Watchdog and Angles threads: the mode handshake, the start-up text kept on
// the LCD for 2 s after lineplan configuration, and the panel afterwards.
#include <pthread.h>
#include <unistd.h>

#include <string>

#include "status_fixture.h"
#include "tal/timerec.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "vez/zel8rx.h"

namespace {

using WatchdogTest = StatusTest;

TEST_F(WatchdogTest, StartupTextKeptForTwoSeconds) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8rx 0 rev=3\n"));
  tal_status st = 0;
  Zel8RxUnit *u = Zel8RxOpen(0, 0, &st);
  ASSERT_NE(u, nullptr);
  zm.rx[0] = u;
  g->iMajorMode = 0;
  lcdWriteAll(-1, 1, "Starting up");
  watchdogResetState();
  zm.iLineplanMs = GetTimeMs();
  watchdogCycle();
  EXPECT_EQ(taltest::sim_tool("lcd zel8rx-0").substr(0, 12), "Starting up\n");
  zm.iLineplanMs = GetTimeMs() - 2500;
  watchdogCycle();
  // The panel text is written without waiting and the card shows it a
  // character at a time: wait (at most 10 s) for the whole mode line, not
  // just its start.
  std::string shown;
  for (int i = 0; i < 1000 && shown.find("MajorMode: PPP") == std::string::npos; ++i) {
    shown = taltest::sim_tool("lcd zel8rx-0");
    if (shown.find("MajorMode: PPP") == std::string::npos) usleep(10000);
  }
  EXPECT_EQ(shown.substr(0, 21), "-No-Display-Defined-\n") << shown;
  EXPECT_NE(shown.find("MajorMode: PPP"), std::string::npos) << shown;
  zm.rx[0] = nullptr;
  Zel8RxClose(u);
}

TEST(WatchdogPll, UnlockedSynthesizerEvery41Cycles) {
  int count = 0;
  std::string due;
  for (int cycle = 1; cycle <= 123; ++cycle)
    if (lPllReprogramDue(&count, true, false)) due += std::to_string(cycle) + " ";
  EXPECT_EQ(due, "41 82 123 ");
  // A lock in between starts the count again; a changed setting is due at once.
  count = 0;
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(lPllReprogramDue(&count, true, false));
  EXPECT_FALSE(lPllReprogramDue(&count, false, false));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(lPllReprogramDue(&count, false, true));
}

// Runs a thread body until it acknowledges the mode request, then ends it.
void handshake(void *(*body)(void *), int slot) {
  rtThreadRecord rec{};
  pthread_mutex_init(&rec.gate, nullptr);
  zm.lThreadsExiting = false;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, body, &rec), 0);
  // The thread clears the request once at its start: ask until it answers.
  int waited = 0;
  while (!zm.modeAck[slot] && waited++ < taltest::kEventBoundMs / 10) {
    zm.modeReq[slot] = 1;
    usleep(10000);
  }
  EXPECT_EQ(zm.modeAck[slot], 1);
  zm.modeReq[slot] = 0;
  waited = 0;
  while (zm.modeAck[slot] && waited++ < taltest::kEventBoundMs / 10) usleep(10000);
  EXPECT_EQ(zm.modeAck[slot], 0);   // the end of the mode acknowledged
  zm.lThreadsExiting = true;
  pthread_join(t, nullptr);
  zm.lThreadsExiting = false;
}

TEST_F(WatchdogTest, ThreadsAnswerTheModeHandshake) {
  handshake(watchdogThread, HS_WATCHDOG);
  handshake(anglesThread, HS_ANGLES);
}

} // namespace
