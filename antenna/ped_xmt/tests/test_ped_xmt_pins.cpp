// The antenna library's daemon watch over the real ped_rcv and ped_xmt, on a
// clock of the test's own: a stopped daemon is reported between 1.4 and 2 s
// after it stopped, and a ped_xmt whose every write fails is working, not
// hung (its failed bytes count).
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "../../ped_rcv/tests/ped_tree.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

// The test's clock: a fixed origin two minutes behind the wall clock (a
// step back of more than a minute is followed, not held) plus what the test
// adds.  Only this process reads it: the daemons keep the real clock.
std::atomic<int64_t> g_clockUs{0};
int testClock(timeval *tv) {
  const int64_t us = g_clockUs.load();
  tv->tv_sec = static_cast<time_t>(us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

struct report {
  tal_status code;
  std::string text;
};
std::vector<report> g_reports;
int captureReport(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, countWord & 0xFFFF, args, text);
  g_reports.push_back({tal_status_code(status), text});
  return 0;
}
int reportsOf(tal_status code) {
  int n = 0;
  for (const report &r : g_reports) n += r.code == code;
  return n;
}
std::string allReports() {
  std::string s;
  for (const report &r : g_reports) s += r.text + "\n";
  return s;
}

// Process state letter from /proc (0 when gone).
char processState(pid_t pid) {
  char path[64], state = 0;
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1) state = 0;
  fclose(f);
  return state;
}

class PedWatch : public PedTree {
protected:
  void SetUp() override {
    PedTree::SetUp();
    g_reports.clear();
    tal_set_report_hook(captureReport);
  }
  void TearDown() override {
    tal_set_wallclock(nullptr);
    // A daemon this test stopped and the watch did not end: let the
    // fixture's SIGTERM reach it.
    for (pid_t p : stopped) kill(p, SIGCONT);
    PedTree::TearDown();
  }

  // The host controlling: both daemons of channel 1 run.
  tal_status startLink(bool fifo) {
    return start([fifo](ant_manual_setup &s) {
      s.lControllingHost = 1;
      if (fifo) {
        memset(s.schannel1, 0, sizeof s.schannel1);   // the segment's byte FIFOs
      }
    });
  }

  // From here on the watch runs on the test's clock.
  void takeClock() {
    timeval now;
    gettimeofday(&now, nullptr);
    g_clockUs = (static_cast<int64_t>(now.tv_sec) - 120) * 1000000 + now.tv_usec;
    tal_set_wallclock(testClock);
  }
  void advanceMs(int ms) { g_clockUs += static_cast<int64_t>(ms) * 1000; }

  // SIGSTOP, and wait until the process shows it.
  void stopProcess(pid_t pid) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    stopped.push_back(pid);
    ASSERT_TRUE(waitFor([pid] {
      const char s = processState(pid);
      return s == 'T' || s == 't';
    })) << "pid " << pid << " did not stop";
  }

  // The watch looks until it has started a daemon again `n` times in all.
  bool watchUntilRestarted(int n) {
    return waitFor([&] {
      antWatchDaemons();
      return reportsOf(ANT_DAEMON_RESTARTED) == n;
    });
  }

  std::vector<pid_t> stopped;
};

// Channel 1's two daemons and their pid words.
struct Daemon {
  const char *program;
  int32_t *pid;
};
std::vector<Daemon> daemonsOf(ant_status_shm *seg) {
  return {{"ped_xmt", &seg->Channel[0].iXmtPid}, {"ped_rcv", &seg->Channel[0].iRcvPid}};
}

// A stopped ped_xmt (known by its byte counts, which stay) and a stopped
// ped_rcv (known by its process state alone: its input may rightly stay
// away) are reported once the watch has seen them idle for 1.5 s: not
// 1,400 ms after the last look that saw them working, and by 2,000 ms.
// The report kills the stopped process and a successor takes its place.
TEST_F(PedWatch, StoppedDaemonIsReportedWithinTwoSeconds) {
  ASSERT_EQ(startLink(false), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  takeClock();
  for (const Daemon &c : daemonsOf(seg)) {
    SCOPED_TRACE(c.program);
    const pid_t old = *c.pid;
    ASSERT_GT(old, 1);
    // The watch's clock runs faster than the running ped_xmt sends: while
    // ped_rcv is the one stopped, each look waits for ped_xmt's next packet
    // so that it is seen working.
    const bool xmtRuns = c.pid != &seg->Channel[0].iXmtPid;
    auto look = [&](int ms) {
      if (xmtRuns) {
        const int32_t work = seg->Channel[0].iBytesOut + seg->Channel[0].iBadOut;
        ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesOut + seg->Channel[0].iBadOut != work; }));
      }
      advanceMs(ms);
      antWatchDaemons();
    };
    g_reports.clear();
    antWatchDaemons();   // the watch sees it running
    ASSERT_NO_FATAL_FAILURE(stopProcess(old));
    ASSERT_NO_FATAL_FAILURE(look(1));   // stopped by now: 1 ms after the last look that could see it work
    ASSERT_NO_FATAL_FAILURE(look(1400));
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 0) << "reported 1.4 s after its stop\n" << allReports();
    EXPECT_EQ(*c.pid, old);
    ASSERT_NO_FATAL_FAILURE(look(599));   // 2,000 ms after the first look
    if (reportsOf(ANT_DAEMON_IDLE) == 0) {
      kill(old, SIGKILL);   // the watch would have done it
      FAIL() << "not reported 2 s after its stop\n" << allReports();
    }
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 1) << allReports();
    EXPECT_NE(allReports().find(std::to_string(old)), std::string::npos) << allReports();
    // Killed and replaced (the clock stands still: no start times out).
    EXPECT_TRUE(pedtest::processGone(old, taltest::kEventBoundMs)) << "the stopped daemon is still there";
    EXPECT_TRUE(watchUntilRestarted(1)) << allReports();
    EXPECT_NE(*c.pid, old);
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 1);
  }
}

// A ped_xmt that the watch itself started (after the one before was
// killed) and that is stopped right after it became ready has its start-up
// time of 5 s on top of the idle limit: not reported 6.5 s after the look
// that first saw it running, reported by 7 s.  Let go before that, it works
// and is kept.
TEST_F(PedWatch, DaemonStartedByTheWatchHasItsStartUpTime) {
  ASSERT_EQ(startLink(false), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ant_channel &ch = seg->Channel[0];
  takeClock();
  struct Case {
    const char *what;
    int heldMs;      // of the test's clock, after the first look at it
    bool reported;   // as hung, once held that long
  } const cases[] = {
      {"let go after 6.5 s", 6500, false},
      {"held 7 s", 7000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t old = ch.iXmtPid;
    ASSERT_GT(old, 1);
    antWatchDaemons();
    ASSERT_EQ(kill(old, SIGKILL), 0);
    ASSERT_TRUE(pedtest::processGone(old, taltest::kEventBoundMs));
    g_reports.clear();
    ASSERT_TRUE(watchUntilRestarted(1)) << allReports();
    const pid_t fresh = ch.iXmtPid;
    ASSERT_NE(fresh, old);
    ASSERT_NO_FATAL_FAILURE(stopProcess(fresh));
    antWatchDaemons();   // the first look at it running
    for (int ms = 500; ms <= c.heldMs; ms += 500) {
      advanceMs(500);
      antWatchDaemons();
      if (ms < c.heldMs) {
        ASSERT_EQ(reportsOf(ANT_DAEMON_IDLE), 0) << ms << " ms\n" << allReports();
      }
    }
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), c.reported ? 1 : 0) << allReports();
    if (c.reported) {
      ASSERT_TRUE(pedtest::processGone(fresh, taltest::kEventBoundMs)) << "the stopped daemon is still there";
      stopped.clear();   // ended: nothing to let go
      EXPECT_TRUE(watchUntilRestarted(2)) << allReports();
      continue;
    }
    ASSERT_EQ(kill(fresh, SIGCONT), 0);
    stopped.clear();
    const int32_t work = ch.iBytesOut + ch.iBadOut;
    ASSERT_TRUE(waitFor([&] { return ch.iBytesOut + ch.iBadOut != work; })) << "ped_xmt does not send";
    // Working now: the idle limit is its own again, and it is not passed.
    advanceMs(1000);
    antWatchDaemons();
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 0) << allReports();
    EXPECT_EQ(ch.iXmtPid, fresh);
  }
}

// A daemon ended by SIGTERM clears its pid word on the way out: the watch
// names the process that ended, not the cleared word.
TEST_F(PedWatch, DaemonThatClearedItsWordIsNamedByItsPid) {
  ASSERT_EQ(startLink(false), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  for (const Daemon &c : daemonsOf(seg)) {
    SCOPED_TRACE(c.program);
    const pid_t old = *c.pid;
    ASSERT_GT(old, 1);
    g_reports.clear();
    antWatchDaemons();   // seen running
    ASSERT_EQ(kill(old, SIGTERM), 0);
    ASSERT_TRUE(pedtest::processGone(old, taltest::kEventBoundMs));
    ASSERT_EQ(*c.pid, 0) << "its exit left the word";
    antWatchDaemons();
    ASSERT_EQ(reportsOf(ANT_DAEMON_GONE), 1) << allReports();
    const std::string want = std::string("Antenna daemon ") + c.program + " (pid " + std::to_string(old) + ") is not running";
    EXPECT_NE(allReports().find(want), std::string::npos) << allReports();
    EXPECT_TRUE(watchUntilRestarted(1)) << allReports();
  }
}

// ped_xmt writing into a full FIFO (nobody takes the bytes): every packet
// fails and is counted as failed, a packet a period.  It works: however
// long the watch looks, it is not reported, killed or replaced.
TEST_F(PedWatch, TransmitterWhoseWritesFailIsNotHung) {
  ASSERT_EQ(startLink(true), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ant_channel &ch = seg->Channel[0];
  const pid_t xmt = ch.iXmtPid;
  ASSERT_GT(xmt, 1);
  // Fill the daemons' outgoing FIFO while ped_xmt, its only writer, is stopped.
  ASSERT_NO_FATAL_FAILURE(stopProcess(xmt));
  const uint8_t zero = 0;
  while (bfifo_space(seg->PedToSimFifo) > 0) ASSERT_EQ(bfifo_write_array(seg->PedToSimFifo, &zero, 1), 1);
  ASSERT_EQ(kill(xmt, SIGCONT), 0);
  stopped.clear();
  const int32_t sent = ch.iBytesOut;
  ASSERT_TRUE(waitFor([&] { return ch.iBadOut > 0; })) << "no write failed";

  takeClock();
  antWatchDaemons();
  for (int look = 0; look < 4; look++) {
    const int32_t failed = ch.iBadOut;
    ASSERT_TRUE(waitFor([&] { return ch.iBadOut != failed; })) << "ped_xmt stopped sending";
    advanceMs(1400);   // 5.6 s of the watch's clock in all
    antWatchDaemons();
  }
  EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 0) << allReports();
  EXPECT_EQ(reportsOf(ANT_DAEMON_GONE), 0) << allReports();
  EXPECT_EQ(ch.iXmtPid, xmt);
  EXPECT_TRUE(lAntDaemonRuns(xmt, "ped_xmt", "PED_XMT"));
  EXPECT_EQ(ch.iBytesOut, sent) << "a packet went out: the FIFO was not full";
}

} // namespace
