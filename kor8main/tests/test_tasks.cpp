// Task threads: the rate computation, the table's conditions, a priority
// that cannot be set, the limit of sixteen tasks and the help view's list.
#include <sched.h>

#include <cstring>
#include <string>

#include "kor8_fixture.h"

namespace {

using kor8test::Kor8State;

class Tasks : public Kor8State {};

TEST_F(Tasks, RatesWithoutACard) {
  // With the 0.02 s period used without a card, 100 hundredths of a second are 50 ticks and 360000
  // are 180000. The 2000 ms antenna stop becomes 100 ticks.
  kor8Live.itimer_var_sec100[0] = 100;
  kor8Live.itimer_var_hitime[0] = 50;
  kor8Live.itimer_var_sec100[1] = 360000;
  kor8Live.iantstop_ms = 2000;
  kor8Live.lsblnk_inuse = 1;
  kor8Live.sblnkdefs[2].linuse = 1;
  kor8Live.sblnkdefs[2].felx = -1;
  kor8Live.sblnkdefs[2].fely = 45;
  kor8Live.sblnkdefs[2].fazx = 270;
  kor8Live.sblnkdefs[2].fazy = 359.9f;
  computeRates();
  EXPECT_FLOAT_EQ(servoPeriod, 0.02f);
  EXPECT_FLOAT_EQ(logicPeriod, 0.02f);
  EXPECT_EQ(watchdogWindow, 2);
  EXPECT_EQ(timerPeriodTicks[0], 50u);
  EXPECT_EQ(timerHighTicks[0], 25u);
  EXPECT_EQ(timerPeriodTicks[1], 180000u);
  EXPECT_EQ(antStopTicks, 100);
  EXPECT_EQ(sectorBlanks[2].lInUse, 1);
  // Angles become binary units of 360 / 65536 degrees and keep their sign in elevation: -1 degree
  // is -182, 45 degrees is 8192.
  EXPECT_EQ(sectorBlanks[2].iElStart, -182);
  EXPECT_EQ(sectorBlanks[2].iElEnd, 8192);
  EXPECT_EQ(sectorBlanks[2].iAzStart, 49152);
  EXPECT_EQ(sectorBlanks[2].iAzEnd, 65518);  // 359.9 * 65536 / 360 = 65517.8
  EXPECT_EQ(ratesReady, 1);
}

// Only the first character decides, so a name with a leading blank counts as not named.
TEST_F(Tasks, NamedMeansAGraphicFirstCharacter) {
  EXPECT_TRUE(lNamed("/dev/ttyS1"));
  EXPECT_FALSE(lNamed(" /dev/ttyS1"));
  EXPECT_FALSE(lNamed(""));
  EXPECT_FALSE(lNamed("\t"));
}

TEST_F(Tasks, PriorityThatCannotBeSetIsReportedCountedAndJoined) {
  kor8RootFlag = 1;
  // computeRates is not called in this test, so the period is set by hand before the tick threads
  // exist.
  logicPeriod = 0.02f;
  taskCount = 0;
  // 1000 lies above the highest SCHED_RR priority of Linux, 99, so setting it fails even for root.
  // The thread must still run and be counted.
  iCreateTask(csTickTask, "Too-High", SCHED_RR, 1000);
  iCreateTask(csTickTask, "Fine", SCHED_OTHER, 1);
  ASSERT_EQ(taskCount, 2);
  EXPECT_NE(kor8test::g_reports.find("Problem creating thread Too-High"), std::string::npos) << kor8test::g_reports;
  // A created task waits at its startGate. startTasks is not used here, so the test opens the
  // gates itself.
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  helpView();
  std::string view = chat();
  // Names are right-aligned to ten characters, hence the different blanks before Too-High and
  // Fine.
  EXPECT_NE(view.find("Parallel execution threads:\r\n  Too-High - PID:"), std::string::npos) << view;
  EXPECT_NE(view.find("\r\n      Fine - PID:"), std::string::npos) << view;
  int threads = iProcessThreadCount();
  stopTasks();
  // Both threads must be gone, including the one whose priority was refused.
  EXPECT_EQ(iProcessThreadCount(), threads - 2);
  kor8RootFlag = 0;
}

TEST_F(Tasks, SeventeenthTaskIsRefused) {
  kor8RootFlag = 0;
  taskCount = 0;
  // The last call finds the table full: it is reported, and taskCount stays at 16, so the loop
  // below opens only gates that exist.
  for (int i = 0; i < 17; i++) iCreateTask(csTickTask, ("T" + std::to_string(i)).c_str(), SCHED_RR, 11);
  EXPECT_EQ(taskCount, 16);
  EXPECT_NE(kor8test::g_reports.find("Too many threads requested"), std::string::npos) << kor8test::g_reports;
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  stopTasks();
}

TEST_F(Tasks, UserShutdownLatchesFromTheTick) {
  // sPolOkay is always on: the tick builds it in every status image.
  strcpy(kor8Live.boolist[0].equation, "cShutdown1 = sPolOkay");
  // The equations must be switched on and compiled before the tasks start, and the reset with 0
  // ends any hold-off, during which the bit would be dropped.
  kor8Live.lbool_enab = 1;
  parseAllEquations(kor8Live.boolist, false);
  resetShutdown(0);
  computeRates();
  startTasks();
  // Waits for at most 12000 x 10 ms, two minutes, and leaves as soon as a bit is latched.
  // cShutdown1 is bit 30, 0x40000000.
  for (int i = 0; i < 12000 && getShutdownWord() == 0; i++) usleep(10000);
  EXPECT_EQ(getShutdownWord(), 0x40000000u);
  // The tasks stop before the last reset; a running tick would latch the bit again, since its
  // equation stays true.
  stopTasks();
  resetShutdown(0);
}

} // namespace
