// Interval timers (event flags after a delay, periodic callbacks) and the
// microsecond sleeps.
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taltest/bounds.h"
#include "tal/sem.h"
#include "tal/timer.h"
#include "taltest/reports.h"
#include "taltest/tree.h"

namespace {

std::vector<std::string> &g_reports = taltest::reports();
constexpr auto capture = taltest::report_hook;

// Reads CLOCK_MONOTONIC, which setting the wall clock does not move and which all processes on the
// machine share, so a child's reading can be subtracted from the parent's.
long long mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Waits (bounded) until cond holds, sleeping in 1 ms steps; SIGALRM may cut them.
template <typename F>
bool wait_until(F cond, int timeoutMs) {
  // The condition is tested before the deadline, so it is checked at least once even with a
  // timeout of 0. A nanosleep cut short by a signal only brings the next check forward.
  long long end = mono_ns() + timeoutMs * 1000000LL;
  while (!cond()) {
    if (mono_ns() >= end) return false;
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return true;
}

constexpr uint32_t CLUSTER = tal_sem_id(7);
constexpr uint32_t FLAG = tal_sem_id(7, 3);

// Gives each test a fresh, initialised semaphore set and captured reports. TearDown cancels a
// timer still armed before it kills the set, so no late SIGALRM works on a set that is gone.
class Timer : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global_cluster"}; }
  void SetUp() override {
    TreeTest::SetUp();
    setenv("TAVO_NLS", "/nonexistent/", 1);
    g_reports.clear();
    tal_set_report_hook(capture);
    ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, CLUSTER), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(CLUSTER), TAL_SUCCESS);
  }
  void TearDown() override {
    cancel_schedule_ef();
    kill_sem_set(CLUSTER);
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
};

TEST_F(Timer, FlagWakesWaiterInAnotherProcessAfterTheDelay) {
  int ready[2], woke[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(woke), 0);
  // Each failing step in the child returns its own code (10, 11 or 12), so the exit status checked
  // at the end tells which one failed.
  pid_t child = fork_child([&] {
    if (create_sem_set("zel8_global_cluster", 2, 9, CLUSTER) != TAL_SUCCESS) return 10;
    // Tells the parent that setup is done. The parent may arm before the child reaches tal_waitef;
    // the flag stays set until cleared, so the wakeup is not lost.
    if (write(ready[1], "r", 1) != 1) return 11;
    tal_waitef(FLAG);
    long long at = mono_ns();
    return write(woke[1], &at, sizeof at) == sizeof at ? 0 : 12;
  });
  ASSERT_GT(child, 0);
  // With the parent's copy of the write end closed, a child that dies early yields end of file on
  // this pipe instead of a read that blocks.
  close(woke[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  // Taken before arming, so the measured span includes the whole delay and the lower bound of 300
  // ms holds however slow the call is.
  long long armed = mono_ns();
  schedule_ef(FLAG, 300);
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_FLAG);

  long long at = 0;
  struct pollfd p = {woke[0], POLLIN, 0};
  // A budget of 50 rounds of up to 100 ms. A poll cut by SIGALRM returns -1 and still costs a full
  // round, so the loop always ends.
  int left = 5000;
  while (left > 0) {   // SIGALRM interrupts poll here
    int r = poll(&p, 1, 100);
    if (r > 0) break;
    left -= 100;
  }
  ASSERT_EQ(read(woke[0], &at, sizeof at), static_cast<ssize_t>(sizeof at));
  EXPECT_GE(at - armed, 300 * 1000000LL);   // never before the delay
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_NONE);
  EXPECT_EQ(tal_readef(FLAG), 1);   // level-triggered: the consumer clears it
  EXPECT_EQ(tal_clref(FLAG), 1);
  int ws;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &ws));
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_TRUE(g_reports.empty());
  for (int fd : {ready[0], ready[1], woke[0]}) close(fd);
}

TEST_F(Timer, ArmingValuesAndCancelDisarms) {
  schedule_ef(FLAG, 0);   // at once
  EXPECT_EQ(tal_readef(FLAG), 1);
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_NONE);
  tal_clref(FLAG);

  schedule_ef(FLAG, 1500);
  struct itimerval it;
  ASSERT_EQ(getitimer(ITIMER_REAL, &it), 0);
  // 1500 ms reads back as at most 1 s plus 500000 us. The timer is already counting down, so the
  // check leaves half a second for a slow machine.
  long long value = it.it_value.tv_sec * 1000000LL + it.it_value.tv_usec;
  EXPECT_LE(value, 1500000);
  EXPECT_GT(value, 1000000);
  EXPECT_EQ(it.it_interval.tv_sec, 0);
  EXPECT_EQ(it.it_interval.tv_usec, 0);

  cancel_schedule_ef();
  ASSERT_EQ(getitimer(ITIMER_REAL, &it), 0);
  EXPECT_EQ(it.it_value.tv_sec, 0);
  EXPECT_EQ(it.it_value.tv_usec, 0);
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_NONE);

  // A short timer cancelled at once never sets its flag.
  schedule_ef(FLAG, 30);
  // The 100 ms watched next is well beyond the 30 ms delay, so an alarm that survived the cancel
  // would show up as a set flag.
  cancel_schedule_ef();
  EXPECT_FALSE(wait_until([] { return tal_readef(FLAG) != 0; }, 100));

  schedule_ef_kernel(-1);   // nothing armed
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_NONE);
  EXPECT_TRUE(g_reports.empty());
}

// Written in the signal handler and read by the test body, hence the volatile sig_atomic_t.
volatile sig_atomic_t g_ticks = 0;
void tick(int sig) {
  if (sig == SIGALRM) g_ticks = g_ticks + 1;
}

TEST_F(Timer, CallbackRunsPeriodicallyUntilAFlagTimerReplacesIt) {
  g_ticks = 0;
  schedule_cbf(tick, 20);
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_CALLBACK);
  struct itimerval it;
  ASSERT_EQ(getitimer(ITIMER_REAL, &it), 0);
  EXPECT_EQ(it.it_interval.tv_sec, 0);
  EXPECT_EQ(it.it_interval.tv_usec, 20000);
  ASSERT_TRUE(wait_until([] { return g_ticks >= 3; }, taltest::kEventBoundMs));
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_CALLBACK);   // stays until cancelled

  // Arming a flag timer over a running callback timer takes effect but leaves one report. The
  // checks below confirm that handler, interval and pending state have all changed over.
  schedule_ef(FLAG, 5000);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Message #42, Facility #107, SCHEDULE_EF, 3.");
  struct sigaction now;
  sigaction(SIGALRM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, schedule_ef_alarm);
  ASSERT_EQ(getitimer(ITIMER_REAL, &it), 0);
  EXPECT_EQ(it.it_interval.tv_usec, 0);   // one-shot now: the callback has stopped
  EXPECT_EQ(tal_timer_pending(), TAL_TIMER_FLAG);
  cancel_schedule_ef();
}

// The nanosleep under test: records each request, fails as told.
std::vector<long long> g_requests;
std::vector<int> g_errors;   // errno per call, 0 = success
// Takes one entry of g_errors per call; an empty list means success. Requests are logged in whole
// microseconds, and a failure reports 3 ms left, which a resumed sleep then shows as a request of
// 3000.
int fake_nanosleep(const struct timespec *req, struct timespec *rem) {
  g_requests.push_back(req->tv_sec * 1000000LL + req->tv_nsec / 1000);
  int err = 0;
  if (!g_errors.empty()) {
    err = g_errors.front();
    g_errors.erase(g_errors.begin());
  }
  if (!err) return 0;
  if (rem) *rem = {0, 3000000};   // 3 ms left
  errno = err;
  return -1;
}

class Sleep : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TAVO_NLS", "/nonexistent/", 1);
    g_reports.clear();
    tal_set_report_hook(capture);
    g_requests.clear();
    g_errors.clear();
    tal_set_nanosleep(fake_nanosleep);
  }
  void TearDown() override {
    tal_set_nanosleep(nullptr);
    tal_set_report_hook(nullptr);
  }
};

// The expected values follow 10 ms ticks: round to the nearest tick, halves up, take one off, but
// sleep at least one. So 14999 gives 1 tick, kept at 1; 25000 gives 3, less one is 20000; 5000000
// gives 500, less one is 4990000.
TEST_F(Sleep, TicksLessOne) {
  struct {
    int us;
    long long slept;
  } cases[] = {{1001, 10000},     {14999, 10000},     {15000, 10000},   {20000, 10000},
               {25000, 20000},    {35000, 30000},     {100000, 90000},  {5000000, 4990000}};
  for (auto c : cases) {
    g_requests.clear();
    EXPECT_EQ(tal_microSleep(c.us), 1);
    ASSERT_EQ(g_requests.size(), 1u) << c.us;
    EXPECT_EQ(g_requests[0], c.slept) << c.us;
  }
}

// 12 s is split into 5 + 5 + 2 s, and each slice loses its own tick, so the requests add up to
// 11.97 s.
TEST_F(Sleep, LongSleepsInSlices) {
  tal_microSleepLong(12000000);
  EXPECT_EQ(g_requests, (std::vector<long long>{4990000, 4990000, 1990000}));
  g_requests.clear();
  tal_microSleepLong(0);
  tal_microSleepLong(-5);
  EXPECT_TRUE(g_requests.empty());
}

TEST_F(Sleep, InterruptedSleepGoesOnOtherFailureEnds) {
  // The first request of 10000 is interrupted, and the second asks only for the remaining 3000,
  // not the full time again.
  g_errors = {EINTR, 0};
  tal_microSleep(20000);
  EXPECT_EQ(g_requests, (std::vector<long long>{10000, 3000}));
  EXPECT_TRUE(g_reports.empty());

  g_requests.clear();
  g_errors = {EINVAL};
  tal_microSleep(20000);
  EXPECT_EQ(g_requests.size(), 1u);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Message #121, Facility #107. <tal_microSleep()>");
}

TEST_F(Sleep, ShortPausesAreBusy) {
  EXPECT_EQ(tal_microSleep(0), 0);   // measures the rate first
  // Read after the first call, because measuring the rate may itself move the counter; from here
  // on only the pauses under test count.
  uint32_t c0 = tal_spin_counter();
  EXPECT_EQ(tal_microSleep(0), 0);
  EXPECT_EQ(tal_microSleep(-7), 0);
  EXPECT_EQ(tal_spin_counter(), c0);   // no iterations

  // 1000 us is the longest pause checked here as busy; 1001 already sleeps in TicksLessOne. The
  // return value tells them apart: 0 for busy, 1 for slept.
  EXPECT_EQ(tal_microSleep(1000), 0);
  uint32_t perMs = tal_spin_counter() - c0;   // the rate itself
  EXPECT_GT(perMs, 0u);
  uint32_t c1 = tal_spin_counter();
  tal_microSleep(500);
  // A rate of 7 per ms, for example, must give 4 iterations for 500 us. The unsigned difference
  // stays right even if the counter wraps.
  EXPECT_EQ(tal_spin_counter() - c1, (perMs + 1) / 2);   // rounded, halves up
  EXPECT_TRUE(g_requests.empty());
  EXPECT_GT(tal_microSleepCalibrate(), 0u);
}

} // namespace
