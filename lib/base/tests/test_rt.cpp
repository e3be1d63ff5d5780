// Real-time priorities, policy names, timed condition waits and threads
// that keep the creator's profiling timer.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taltest/bounds.h"
#include "tal/rt.h"
#include "taltest/reports.h"
#include "taltest/tree.h"

namespace {

// Checks the real-time helpers by their results and by what they report. The fixture sends reports
// to a shared list through a hook and points the message directory at a path that does not exist,
// so report texts are compared in their numbered form. The thread tests start a thread that
// records what it sees of itself and read the record after joining it. The refusal test gives up
// its rights in a forked child, which answers by exit code alone.
std::vector<std::string> &g_reports = taltest::reports();
constexpr auto capture = taltest::report_hook;

class Rt : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TAVO_NLS", "/nonexistent/", 1);
    g_reports.clear();
    tal_set_report_hook(capture);
  }
  void TearDown() override { tal_set_report_hook(nullptr); }
};

// Linux allows priorities 1 to 99 for both real-time policies, so 99 passes and 100 and 0 are
// refused with 22 (EINVAL), each with its own text.
TEST_F(Rt, PriorityWithinPolicy) {
  struct Case {
    int policy, priority, result, out;
    const char *why;   // the text of the report, or null
  } cases[] = {
      {SCHED_FIFO, 1, 0, 1, nullptr},
      {SCHED_FIFO, 99, 0, 99, nullptr},
      {SCHED_RR, 10, 0, 10, nullptr},
      {SCHED_FIFO, 100, 22, 0, "Priority higher than max"},
      {SCHED_FIFO, 0, 22, 0, "Bad priority"},
      {SCHED_RR, -3, 22, 0, "Bad priority"},
      {4242, 1, 22, 0, "Can't get min priority"},
  };
  for (const Case &c : cases) {
    g_reports.clear();
    // No case expects -7, so a refused call must itself write 0 to `out`.
    int out = -7;
    EXPECT_EQ(iRtPriority(&out, c.policy, c.priority), c.result) << c.priority;
    EXPECT_EQ(out, c.out);
    if (c.why) {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_EQ(g_reports[0], std::string("Message #4, Facility #111. <") + c.why + ">");
    } else {
      EXPECT_TRUE(g_reports.empty());
    }
  }
}

TEST_F(Rt, PolicyNames) {
  EXPECT_STREQ(sSchedPolicyName(0), "TimeShared");
  EXPECT_STREQ(sSchedPolicyName(1), "RealTimeFIFO");
  EXPECT_STREQ(sSchedPolicyName(2), "RealTimeRR");
  EXPECT_STREQ(sSchedPolicyName(3), "???");
  EXPECT_STREQ(sSchedPolicyName(-1), "???");
}

TEST_F(Rt, DeadlineOfRelativeWait) {
  struct Case {
    long sec, usec;
    uint32_t us;
    long wantSec, wantNsec;
  } cases[] = {
      {10, 700000, 1500000, 12, 200000000},
      {10, 0, 0, 10, 0},
      {10, 999999, 1, 11, 0},
      // Above 32 bits when added: 4295 s later, not a wrapped few seconds.
      {100, 999999, 0xFFFFFFFFu, 100 + 4295, 967294000},
  };
  // In the last case the microseconds add up to 999999 + 4294967295 = 4295967294. In 32 bits that
  // would wrap to 999998, less than a second; the right sum gives 4295 s and 967294 us.
  for (const Case &c : cases) {
    struct timeval now = {c.sec, c.usec};
    struct timespec d;
    tal_deadline_after_us(&now, c.us, &d);
    EXPECT_EQ(d.tv_sec, c.wantSec) << c.us;
    EXPECT_EQ(d.tv_nsec, c.wantNsec) << c.us;
  }
}

// `ready` is the condition waited for, guarded by `mutex`; a wake alone proves nothing, as pthread
// waits may wake without a signal.
struct Signaller {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool ready = false;
};

void *signal_it(void *p) {
  Signaller *s = static_cast<Signaller *>(p);
  pthread_mutex_lock(&s->mutex);
  s->ready = true;
  pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return nullptr;
}

TEST_F(Rt, CondWaitEndsByTimeOutOrBySignal) {
  Signaller s;
  // Held until the wait lets go of it, so the thread started below cannot set `ready` and signal
  // before this thread is waiting.
  pthread_mutex_lock(&s.mutex);
  EXPECT_TRUE(lCondTimedWaitUs(&s.cond, &s.mutex, 20000));
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, signal_it, &s), 0);
  bool timedOut = false;
  while (!s.ready && !timedOut) timedOut = lCondTimedWaitUs(&s.cond, &s.mutex, 10000000);
  pthread_mutex_unlock(&s.mutex);
  EXPECT_FALSE(timedOut);
  // `s` lives on this stack, so the thread must have finished with it before the test returns.
  pthread_join(t, nullptr);
}

// Filled by the new thread and read after pthread_join, which orders the accesses, so it needs no
// lock.
struct ThreadSeen {
  struct itimerval prof;
  int policy;
  int argument;
};

void *look(void *p) {
  ThreadSeen *seen = static_cast<ThreadSeen *>(p);
  getitimer(ITIMER_PROF, &seen->prof);
  struct sched_param sp;
  pthread_getschedparam(pthread_self(), &seen->policy, &sp);
  seen->argument = 42;
  return seen;
}

TEST_F(Rt, ThreadStartsWithCreatorsProfilingTimer) {
  // The first expiry is 500 s of CPU time away, so no SIGPROF, which ends a process by default,
  // arrives during the test.
  struct itimerval prof = {{7, 250000}, {500, 0}};
  ASSERT_EQ(setitimer(ITIMER_PROF, &prof, nullptr), 0);
  ThreadSeen seen = {};
  pthread_t t;
  ASSERT_EQ(iThreadCreateWithProfTimer(&t, nullptr, look, &seen), 0);
  void *ret = nullptr;
  pthread_join(t, &ret);
  // Disarmed before the checks, so that the timer does not run on into later tests of this
  // process.
  struct itimerval off = {};
  setitimer(ITIMER_PROF, &off, nullptr);
  EXPECT_EQ(ret, &seen);
  EXPECT_EQ(seen.argument, 42);
  EXPECT_EQ(seen.prof.it_interval.tv_sec, 7);
  EXPECT_EQ(seen.prof.it_interval.tv_usec, 250000);
  // The time left counts down from 500 s as CPU time is used, so only a lower bound can be
  // checked.
  EXPECT_GT(seen.prof.it_value.tv_sec, 400);
  EXPECT_TRUE(g_reports.empty());
}

// A process without the right to real-time scheduling (no CAP_SYS_NICE and
// no RLIMIT_RTPRIO) asks for SCHED_FIFO: reported, and the thread runs.
TEST(RtRefused, RealTimeRefusedReportsAndThreadRunsOn) {
  fflush(nullptr);
  // The lowered limit and the dropped user id cannot be taken back, so they are confined to a
  // child. Its exit codes: 10 user id not dropped, 11 no thread, 12 wrong policy or thread not
  // run, 13 wrong reports, 77 nothing to test here.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_reports.clear();
    tal_set_report_hook(capture);
    setenv("TAVO_NLS", "/nonexistent/", 1);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(10);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without this the new thread would inherit its creator's scheduling, the policy set below
    // would be ignored and nothing would be refused.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    struct sched_param sp = {};
    sp.sched_priority = 10;
    pthread_attr_setschedparam(&attr, &sp);
    // Check that the machine really refuses before judging the helper.
    pthread_t probe;
    if (pthread_create(&probe, &attr, [](void *) -> void * { return nullptr; }, nullptr) == 0) {
      pthread_join(probe, nullptr);
      _exit(77);
    }
    ThreadSeen seen = {};
    // SCHED_OTHER is 0 on Linux, so a zeroed field would look like the right answer even if the
    // thread never filled it in.
    seen.policy = -1;
    pthread_t t;
    if (iThreadCreateWithProfTimer(&t, &attr, look, &seen) != 0) _exit(11);
    pthread_join(t, nullptr);
    if (seen.argument != 42 || seen.policy != SCHED_OTHER) _exit(12);
    if (g_reports.size() != 1 ||
        g_reports[0] != "Message #4, Facility #111. <Real-time scheduling refused>")
      _exit(13);
    _exit(0);
  }
  int ws;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(WIFEXITED(ws));
  if (WEXITSTATUS(ws) == 77) GTEST_SKIP() << "this machine grants real-time scheduling";
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

} // namespace
