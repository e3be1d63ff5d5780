// Antenna daemons killed while the antenna stays attached: a pid word left
// by a killed daemon is known for what it is, the next attach that needs the
// daemon starts it again, and so does the watch of an attached program; a
// lock that the daemon died holding is freed.
#include <signal.h>
#include <sys/wait.h>

#include "test_ant_fixture.h"

using namespace anttest;

namespace {

// Gone, or a zombie that nobody reaps (a daemon is no child of ours).
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64], state = 0;
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return true;
  bool zombie = fscanf(f, "%*d (%*[^)]) %c", &state) == 1 && (state == 'Z' || state == 'X');
  fclose(f);
  return zombie;
}

bool waitUntil(const std::function<bool()> &cond, int ms) {
  for (int i = 0; i < ms / 5; i++) {
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

class AntDaemons : public AntTree {
protected:
  // A serial link with no device (the FIFOs): the attach starts both
  // stand-in daemons of channel 1.
  tal_status buildWithDaemons() {
    return build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_SERIAL; });
  }
  void killAndWait(pid_t pid) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([pid] { return gone(pid); }, taltest::kEventBoundMs));
  }
  // A child of this test that takes `lock` and ends holding it: reaped, or
  // (collect false) left a zombie, ended but not collected.
  void endHolding(uint32_t lock, pid_t *holder, bool collect = true) {
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    *holder = fork_child([&] {
      lock_sem(lock);
      char c = 1;
      return write(held[1], &c, 1) == 1 ? 0 : 1;   // ends holding the lock
    });
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    close(held[0]);
    close(held[1]);
    if (collect) {
      ASSERT_TRUE(taltest::wait_child(*holder, taltest::kEventBoundMs, nullptr));
      return;
    }
    // Waits for its end without collecting it.
    const pid_t pid = *holder;
    ASSERT_TRUE(waitUntil([pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }, taltest::kEventBoundMs));
  }
};

TEST_F(AntDaemons, LiveDaemonIsToldFromKilledOnesAndOtherProcesses) {
  ASSERT_EQ(buildWithDaemons(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  const pid_t rcv = seg->Channel[0].iRcvPid, xmt = seg->Channel[0].iXmtPid;
  ASSERT_GT(rcv, 1);
  ASSERT_GT(xmt, 1);
  EXPECT_TRUE(lAntDaemonRuns(rcv, "ped_rcv", "PED_RCV"));
  EXPECT_TRUE(lAntDaemonRuns(xmt, "ped_xmt", "PED_XMT"));
  // Another live process under a daemon's word (a number taken again).
  EXPECT_FALSE(lAntDaemonRuns(getpid(), "ped_rcv", "PED_RCV"));
  EXPECT_FALSE(lAntDaemonRuns(1, "ped_rcv", "PED_RCV"));
  EXPECT_FALSE(lAntDaemonRuns(0, "ped_rcv", "PED_RCV"));
  killAndWait(xmt);
  EXPECT_FALSE(lAntDaemonRuns(xmt, "ped_xmt", "PED_XMT"));
  EXPECT_EQ(seg->Channel[0].iXmtPid, xmt) << "a killed daemon leaves its word";
}

// A later attacher (a second processor program, say) brings a killed
// daemon back; while ped_stop takes the antenna down (its attach has set the
// shutdown byte) an attacher starts nothing and is refused, as with any
// daemon that has not recorded a running process.
TEST_F(AntDaemons, LaterAttachStartsAKilledDaemonAgain) {
  ASSERT_EQ(buildWithDaemons(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // (The shutdown ends the other daemons' loops as well: it comes last.)
  struct Case {
    const char *what;
    uint8_t shutdown;
    tal_status status;
    int gone, restarted;
  } const cases[] = {
      {"no shutdown", 0, TAL_SUCCESS, 1, 1},
      {"during ped_stop's shutdown", 1, ANT_NO_RCV_PID, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t rcv = seg->Channel[0].iRcvPid;
    ASSERT_TRUE(lAntDaemonRuns(rcv, "ped_rcv", "PED_RCV"));
    killAndWait(rcv);
    seg->lShutdown = c.shutdown;
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t child = fork_child([&] {
      iAntDetach();
      reports().clear();
      tal_status st = iAntInitialize(ANT_PROG_KOR8, 0);
      int result[3] = {static_cast<int>(st), reportsOf(ANT_DAEMON_GONE), reportsOf(ANT_DAEMON_RESTARTED)};
      iAntDetach();
      return write(pipeFd[1], result, sizeof result) == sizeof result ? 0 : 1;
    });
    int result[3] = {-1, -1, -1};
    ASSERT_EQ(read(pipeFd[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(pipeFd[0]);
    close(pipeFd[1]);
    ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, nullptr));
    EXPECT_EQ(result[0], static_cast<int>(c.status));
    EXPECT_EQ(result[1], c.gone);
    EXPECT_EQ(result[2], c.restarted);
    const pid_t now = seg->Channel[0].iRcvPid;
    if (c.restarted) {
      EXPECT_NE(now, rcv);
      EXPECT_TRUE(lAntDaemonRuns(now, "ped_rcv", "PED_RCV"));
      EXPECT_EQ(seg->Channel[0].iRcvReady, 1);
    } else {
      EXPECT_EQ(now, rcv) << "no daemon started";
    }
  }
}

// The watch of an attached program: a transmitter killed while it held the
// command-record lock is reported once, the lock is freed, the daemon runs
// again and that is reported; while ped_stop takes the antenna down nothing
// is started.
TEST_F(AntDaemons, WatchStartsAKilledDaemonAgainAndFreesItsLock) {
  ASSERT_EQ(buildWithDaemons(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  const pid_t xmt = seg->Channel[0].iXmtPid;
  killAndWait(xmt);
  // The killed daemon's word now names a process that died holding lock
  // 0x50002 (a child of this test standing in for it).
  pid_t holder = -1;
  ASSERT_NO_FATAL_FAILURE(endHolding(ANT_LOCK_COMMANDS, &holder));
  seg->Channel[0].iXmtPid = holder;
  ASSERT_TRUE(read_sem(ANT_LOCK_COMMANDS, nullptr));

  reports().clear();
  bool back = waitUntil([&] {
    antWatchDaemons();
    return reportsOf(ANT_DAEMON_RESTARTED) > 0;
  }, taltest::kEventBoundMs);
  ASSERT_TRUE(back);
  EXPECT_EQ(reportsOf(ANT_DAEMON_GONE), 1);
  EXPECT_EQ(reportsOf(ANT_DAEMON_RESTARTED), 1);
  const pid_t again = seg->Channel[0].iXmtPid;
  EXPECT_NE(again, holder);
  EXPECT_TRUE(lAntDaemonRuns(again, "ped_xmt", "PED_XMT"));
  EXPECT_FALSE(read_sem(ANT_LOCK_COMMANDS, nullptr)) << "the dead holder's lock is free";
  // Running daemons: the watch does nothing more.
  for (int i = 0; i < 5; i++) antWatchDaemons();
  EXPECT_EQ(reportsOf(ANT_DAEMON_GONE), 1);

  // ped_stop's shutdown: a daemon gone now stays gone.
  seg->lShutdown = 1;
  const pid_t rcv = seg->Channel[0].iRcvPid;
  killAndWait(rcv);
  for (int i = 0; i < 5; i++) antWatchDaemons();
  EXPECT_EQ(seg->Channel[0].iRcvPid, rcv);
  EXPECT_EQ(reportsOf(ANT_DAEMON_GONE), 1);
}

// A lock whose holder ended while it held it, though no daemon died (ped_rcv's
// network child ends by its parent's terminate signal wherever it is): the
// watch's next look frees it, whichever lock it is, and whether the holder
// is gone or a zombie that its parent has not collected yet.  A lock held
// by a live process stays held.
TEST_F(AntDaemons, WatchFreesALockWhoseHolderEnded) {
  ASSERT_EQ(buildWithDaemons(), TAL_SUCCESS);
  for (bool collected : {true, false}) {
    for (uint32_t lock : {ANT_LOCK_ANGLE_FILTER, ANT_LOCK_ATTITUDE_FILTER, ANT_LOCK_COMMANDS, ANT_LOCK_REMOTE_CLIENTS}) {
      SCOPED_TRACE(testing::Message() << "lock 0x" << std::hex << lock
                                      << (collected ? ", holder gone" : ", holder a zombie"));
      pid_t holder = -1;
      ASSERT_NO_FATAL_FAILURE(endHolding(lock, &holder, collected));
      int by = 0;
      ASSERT_TRUE(read_sem(lock, &by));
      ASSERT_EQ(by, holder);
      antWatchDaemons();
      const bool held = read_sem(lock, nullptr);
      if (!collected) {
        EXPECT_TRUE(taltest::wait_child(holder, taltest::kEventBoundMs, nullptr));
      }
      ASSERT_FALSE(held) << "the ended holder's lock is free";
    }
  }
  // Held by this (live) process: kept.
  lock_sem(ANT_LOCK_REMOTE_CLIENTS);
  antWatchDaemons();
  EXPECT_TRUE(read_sem(ANT_LOCK_REMOTE_CLIENTS, nullptr));
  unlock_sem(ANT_LOCK_REMOTE_CLIENTS);
  EXPECT_EQ(reportsOf(ANT_DAEMON_GONE), 0);
  EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 0);
}

// A daemon that runs but has stopped working (here stopped with SIGSTOP):
// the watch reports it once, kills it and starts another, which is
// reported running; the stopped process is gone.  A transmitter is known by
// its byte count that stays, a receiver (which may rightly wait for input)
// only by its stopped state.
TEST_F(AntDaemons, WatchReplacesAStoppedDaemon) {
  ASSERT_EQ(buildWithDaemons(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  struct Case {
    const char *program, *arg;
    int32_t *pid;
  } const cases[] = {
      {"ped_xmt", "PED_XMT", &seg->Channel[0].iXmtPid},
      {"ped_rcv", "PED_RCV", &seg->Channel[0].iRcvPid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const pid_t old = *c.pid;
    ASSERT_TRUE(lAntDaemonRuns(old, c.program, c.arg));
    reports().clear();
    antWatchDaemons();   // the watch knows it working
    ASSERT_EQ(kill(old, SIGSTOP), 0);
    const bool back = waitUntil([&] {
      antWatchDaemons();
      return reportsOf(ANT_DAEMON_RESTARTED) > 0;
    }, taltest::kEventBoundMs);
    if (!back) kill(old, SIGKILL);
    ASSERT_TRUE(back);
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 1);
    EXPECT_EQ(reportsOf(ANT_DAEMON_GONE), 0);
    const pid_t again = *c.pid;
    EXPECT_NE(again, old);
    EXPECT_TRUE(lAntDaemonRuns(again, c.program, c.arg));
    EXPECT_TRUE(waitUntil([old] { return gone(old); }, taltest::kEventBoundMs)) << "the stopped daemon was killed";
    // The new one works: nothing more is said.
    for (int i = 0; i < 5; i++) antWatchDaemons();
    EXPECT_EQ(reportsOf(ANT_DAEMON_IDLE), 1);
    EXPECT_EQ(reportsOf(ANT_DAEMON_RESTARTED), 1);
  }
}

} // namespace
