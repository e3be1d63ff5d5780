// Semaphore clusters and event flags: lock order, checks, flags, and
// locks and flags shared between processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "tal/sem.h"
#include "taltest/tree.h"

namespace {

// Tests the clusters by what they report, by the raw System V semaphore values and by how forked
// processes block and wake. An id has the cluster number above its low 16 bits and the lock or
// flag number in them. A set holds its locks first, 1 when free, and then its flags, 1 when set.
// The fixture creates and initialises clusters 5 and 7 for each test and afterwards kills every
// cluster that still exists. Reports go to a list, and from a child also down a pipe, since the
// parent cannot see the child's memory.
constexpr uint32_t ANT = 0x50000;  // libs_antenna_cluster: 4 locks, 8 flags
constexpr uint32_t ZEL = 0x70000;  // zel8_global_cluster: 2 locks, 9 flags
constexpr uint32_t VAULT = 0x60000; // TsVaultLibCluster: 4 locks, no flags

// Holds its own strings, made while the hook runs, so that nothing here points at the reporter's
// arguments later.
struct Report {
  tal_status code;
  uint32_t count;
  std::string args; // the arguments, comma separated
  std::string text;
};
std::vector<Report> g_reports;
int g_reportFd = -1; // in a child: reports go down this pipe, one per line

// Null text is shown as "(null)", because a std::string must not be built from a null pointer.
std::string show(const tal_arg &a) {
  switch (a.kind) {
  case tal_arg::INT: return std::to_string(a.i);
  case tal_arg::TEXT: return a.s ? a.s : "(null)";
  case tal_arg::REAL: return std::to_string(a.d);
  default: return "";
  }
}

int capture(tal_status st, uint32_t count, const tal_arg args[4]) {
  Report r{tal_status_code(st), count, "", ""};
  // The low 16 bits of `count` are the number of arguments, capped at the four the array holds.
  // Arguments 0 and 1 become "0,1".
  for (unsigned i = 0; i < (count & 0xFFFF) && i < 4; ++i) r.args += (i ? "," : "") + show(args[i]);
  char text[TAL_STATUS_TEXT_SIZE];
  r.text = tal_status_text(st, count & 0xFFFF, args, text);
  if (g_reportFd != -1) {
    // The space is written even when there are no arguments; code_line() builds the same form, so
    // the two must change together.
    std::string line = std::to_string(r.code) + " " + r.args + "\n";
    if (write(g_reportFd, line.data(), line.size()) < 0) return 0;
  }
  g_reports.push_back(r);
  return 0;
}

// Reads what a child wrote until it closes the pipe (bounded).
std::string drain(int fd) {
  std::string out;
  char buf[512];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file comes once every write end is closed, which happens when the child has exited.
    // An interrupted read is tried again; another error ends the loop with what has been read.
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  // The descriptor is used up here, so each pipe can be drained once.
  close(fd);
  return out;
}

std::string code_line(tal_status code, const std::string &args) {
  return std::to_string(code) + " " + args + "\n";
}

class Sem : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"libs_antenna_cluster", "zel8_global_cluster", "TsVaultLibCluster"};
  }
  void SetUp() override {
    // The tree goes first, since the sets created below take their keys from its files.
    TreeTest::SetUp();
    g_reports.clear();
    g_reportFd = -1;
    tal_set_report_hook(capture);
    ASSERT_EQ(create_sem_set("libs_antenna_cluster", 4, 8, ANT), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(ANT), TAL_SUCCESS);
    ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ZEL), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(ZEL), TAL_SUCCESS);
  }
  void TearDown() override {
    // System V sets outlive the process, so they must be removed. Asking first copes with tests
    // that killed a cluster of the fixture and with those that created a further one.
    for (uint32_t c = 0; c < TAL_SEM_CLUSTERS; ++c)
      if (lClusterExists(c << 16)) kill_sem_set(c << 16);
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  int sem_id(uint32_t cluster) {
    tal_sem_cluster r;
    EXPECT_TRUE(tal_sem_cluster_get(cluster, &r));
    return r.semId;
  }
  // Asks the kernel directly, past the library. `n` counts through the whole set, so flag f of
  // cluster 7 is semaphore 2 + f.
  int value(uint32_t cluster, int n) { return semctl(sem_id(cluster), n, GETVAL); }
  // Waits (bounded) until a process blocks on semaphore n of the cluster.
  bool someone_waits(uint32_t cluster, int n, int count = 1) {
    // GETNCNT is the number of processes waiting for the semaphore to rise. Polling it, up to 5000
    // times with 1 ms between, lets a test go on as soon as its child has really blocked, with no
    // guess at how long that takes.
    int id = sem_id(cluster);
    for (int i = 0; i < 5000; ++i) {
      if (semctl(id, n, GETNCNT) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Forks a child whose reports go down a pipe; returns the read end.
  pid_t child_with_reports(const std::function<int()> &body, int *readFd) {
    *readFd = -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // g_reportFd is set in the child's copy only, so the parent keeps collecting in its list.
    pid_t pid = fork_child([&] {
      close(fds[0]);
      g_reportFd = fds[1];
      return body();
    });
    // While the parent held this end open, drain() would never see the end of the file.
    close(fds[1]);
    *readFd = fds[0];
    return pid;
  }
  // A child ended by a signal gives -1, which no exit code can be.
  static int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// One order for all processes keeps two of them from each waiting for a lock the other holds. A
// request out of order is reported with the lock asked for and the highest one held, and returns
// without waiting or touching the semaphore.
TEST_F(Sem, LocksAreTakenInAscendingOrderOnly) {
  lock_sem(ANT | 1);
  lock_sem(ANT | 0);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_LOCK_ORDER);
  EXPECT_EQ(g_reports[0].args, "0,1");
  EXPECT_EQ(g_reports[0].text, "Lock order violated: lock 0 asked for while holding lock 1");
  EXPECT_FALSE(lLockHeld(ANT | 0));
  EXPECT_EQ(value(ANT, 0), 1) << "lock 0 must not be taken";
  EXPECT_TRUE(lLockHeld(ANT | 1));
  unlock_sem(ANT | 1);

  lock_sem(ANT | 0);
  lock_sem(ANT | 1);
  EXPECT_EQ(g_reports.size(), 1u);
  int pid = 0;
  EXPECT_TRUE(read_sem(ANT | 0, &pid));
  EXPECT_EQ(pid, getpid());
  EXPECT_TRUE(read_sem(ANT | 1, &pid));
  unlock_sem(ANT | 1);
  unlock_sem(ANT | 0);
  EXPECT_FALSE(read_sem(ANT | 0, &pid));
  EXPECT_EQ(g_reports.size(), 1u);
}

// `highest` is worked out from the locks still held: releasing 2 out of {0, 2} gives 0, releasing
// 0 out of {0, 1, 3} leaves 3. It is also 0 when no lock is held, so 0 alone does not say that
// lock 0 is taken.
TEST_F(Sem, HighestFollowsTheLocksHeld) {
  tal_sem_cluster r;
  lock_sem(ANT | 0);
  lock_sem(ANT | 2);
  ASSERT_TRUE(tal_sem_cluster_get(ANT, &r));
  EXPECT_EQ(r.highest, 2u);

  unlock_sem(ANT | 2); // the higher one: highest falls to 0
  ASSERT_TRUE(tal_sem_cluster_get(ANT, &r));
  EXPECT_EQ(r.highest, 0u);
  lock_sem(ANT | 1);   // allowed again
  lock_sem(ANT | 3);
  EXPECT_TRUE(g_reports.empty());

  unlock_sem(ANT | 0); // the lower one: highest stays 3
  ASSERT_TRUE(tal_sem_cluster_get(ANT, &r));
  EXPECT_EQ(r.highest, 3u);
  lock_sem(ANT | 2);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_LOCK_ORDER);
  EXPECT_EQ(g_reports[0].args, "2,3");
  unlock_sem(ANT | 3);
  unlock_sem(ANT | 1);
  ASSERT_TRUE(tal_sem_cluster_get(ANT, &r));
  EXPECT_EQ(r.highest, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(value(ANT, i), 1);
}

// Each bad id must give exactly one report and a result of 0. The ranges matter because locks and
// flags share a set: lock 2 of cluster 7, if let through, would be the semaphore of its flag 0.
TEST_F(Sem, ChecksReportTheIdAndEndTheOperation) {
  ASSERT_EQ(create_sem_set("TsVaultLibCluster", 4, 0, VAULT), TAL_SUCCESS);
  struct Case {
    const char *what;
    std::function<int()> call; // returns the operation's result, or 0
    tal_status code;
    uint32_t id;
  };
  const Case cases[] = {
      {"lock beyond 4 locks", [] { lock_sem(ANT | 4); return 0; }, TAL_SEM_LOCK_RANGE, ANT | 4},
      {"unlock beyond", [] { unlock_sem(ZEL | 2); return 0; }, TAL_SEM_LOCK_RANGE, ZEL | 2},
      {"set flag 9 of 9", [] { return int(tal_setef(ZEL | 9)); }, TAL_SEM_FLAG_RANGE, ZEL | 9},
      {"clear flag 8 of 8", [] { return int(tal_clref(ANT | 8)); }, TAL_SEM_FLAG_RANGE, ANT | 8},
      {"read flag, no flags", [] { return int(tal_readef(VAULT)); }, TAL_SEM_FLAG_RANGE, VAULT},
      {"wait flag beyond", [] { tal_waitef(ZEL | 100); return 0; }, TAL_SEM_FLAG_RANGE, ZEL | 100},
      {"cluster 9", [] { lock_sem(0x90000); return 0; }, TAL_SEM_BAD_CLUSTER, 0x90000},
      {"cluster 255", [] { return int(tal_setef(0xFF0001)); }, TAL_SEM_BAD_CLUSTER, 0xFF0001},
      {"never created", [] { lock_sem(0x30000); return 0; }, TAL_SEM_NOT_CREATED, 0x30000},
      {"flag never created", [] { return int(tal_readef(0x40001)); }, TAL_SEM_NOT_CREATED, 0x40001},
      {"unlock not held", [] { unlock_sem(ANT | 2); return 0; }, TAL_SEM_LOCK_NOT_HELD, ANT | 2},
      {"read_sem, bad", [] { int p = 77; return int(read_sem(0x90000, &p)) + p; }, TAL_SEM_BAD_CLUSTER, 0x90000},
      {"lLockHeld, bad", [] { return int(lLockHeld(ANT | 5)); }, TAL_SEM_LOCK_RANGE, ANT | 5},
  };
  for (const Case &c : cases) {
    g_reports.clear();
    // The read_sem case adds its pid variable, which starts at 77, to the result, so a sum of 0
    // also proves that a failed call sets the pid to 0.
    EXPECT_EQ(c.call(), 0) << c.what;
    ASSERT_EQ(g_reports.size(), 1u) << c.what;
    EXPECT_EQ(g_reports[0].code, c.code) << c.what;
    EXPECT_EQ(g_reports[0].args, std::to_string(c.id)) << c.what;
  }
  // The refused calls changed nothing in the set: its 2 locks are still free and its 9 flags
  // clear.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(value(ZEL, i), i < 2 ? 1 : 0);

  g_reports.clear();
  lock_sem(ANT | 1);
  // Passed on to the semaphore, this would wait for ever for the process's own release, so it has
  // to be caught by the held mark.
  lock_sem(ANT | 1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_LOCK_HELD);
  EXPECT_EQ(g_reports[0].text, "Lock already held by this process: 0x50001");
  EXPECT_EQ(value(ANT, 1), 0);
  unlock_sem(ANT | 1);
  // The refused second lock is not counted, so a single unlock frees the lock.
  EXPECT_EQ(value(ANT, 1), 1);
}

TEST_F(Sem, FlagsAreLevelTriggered) {
  // Setting and clearing both return the state before the call, hence 0 and then 1 for two sets in
  // a row.
  EXPECT_EQ(tal_setef(ZEL | 8), 0);
  EXPECT_EQ(tal_setef(ZEL | 8), 1);
  tal_waitef(ZEL | 8); // set: returns at once
  EXPECT_EQ(tal_readef(ZEL | 8), 1);
  EXPECT_EQ(tal_clref(ZEL | 8), 1);
  EXPECT_EQ(tal_readef(ZEL | 8), 0);
  EXPECT_EQ(tal_clref(ZEL | 8), 0);
  // Flag 0 of cluster 7 is semaphore 2, after the two locks.
  tal_setef(ZEL | 0);
  EXPECT_EQ(value(ZEL, 2), 1);
  EXPECT_EQ(value(ZEL, 0), 1);
  EXPECT_TRUE(g_reports.empty());
}

// Raising sets the flag whatever it was, and a waiter takes it as a set flag.
TEST_F(Sem, RaisedFlagIsSetAndTakenByAWait) {
  tal_raiseef(ZEL | 5);
  EXPECT_EQ(tal_readef(ZEL | 5), 1);
  tal_raiseef(ZEL | 5);
  EXPECT_EQ(value(ZEL, 2 + 5), 1) << "a flag holds 0 or 1";
  // A time of 0 only looks. The first call finds the flag, clears it and returns 1, so the same
  // call two lines below returns 0.
  EXPECT_EQ(tal_waitef_clear(ZEL | 5, 0), 1);
  EXPECT_EQ(tal_readef(ZEL | 5), 0);
  EXPECT_EQ(tal_waitef_clear(ZEL | 5, 0), 0);
  EXPECT_TRUE(g_reports.empty());
  tal_raiseef(ZEL | 9);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_FLAG_RANGE);
}

TEST_F(Sem, WaiterInAnotherProcessWakesWhenTheFlagIsSet) {
  int r1 = -1, r2 = -1;
  pid_t first = child_with_reports([] {
    tal_waitef(ZEL | 3);
    return tal_readef(ZEL | 3) == 1 ? 0 : 3;
  }, &r1);
  ASSERT_GT(first, 0);
  // The first child must be blocked before the second is forked; otherwise either could be the one
  // that finds another waiter and reports it.
  ASSERT_TRUE(someone_waits(ZEL, 2 + 3));
  // A second waiter on the same flag is told about the first, then waits too.
  pid_t second = child_with_reports([] {
    tal_waitef(ZEL | 3);
    return 0;
  }, &r2);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(someone_waits(ZEL, 2 + 3, 2));
  int st;
  // A bound of 0 looks without waiting: the child must still be running.
  EXPECT_FALSE(taltest::wait_child(first, 0, &st)) << "woke without the flag";

  EXPECT_EQ(tal_setef(ZEL | 3), 0);
  ASSERT_TRUE(taltest::wait_child(first, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  ASSERT_TRUE(taltest::wait_child(second, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  // Only the second waiter found somebody ahead of it, so the first child's pipe stays empty.
  EXPECT_EQ(drain(r1), "");
  EXPECT_EQ(drain(r2), code_line(TAL_SEM_OTHER_WAITER, std::to_string(ZEL | 3)));
  EXPECT_EQ(tal_readef(ZEL | 3), 1) << "waiting does not clear the flag";
}

TEST_F(Sem, LockExcludesOtherProcessesAndOutlivesItsHolder) {
  lock_sem(ANT | 2);
  int rfd = -1;
  pid_t child = child_with_reports([] {
    // Held marks belong to the process. With the parent's mark inherited, the child would be told
    // it already holds the lock instead of waiting for it.
    if (lLockHeld(ANT | 2)) return 3; // the parent's hold is not inherited
    lock_sem(ANT | 2);                // waits for the parent
    return lLockHeld(ANT | 2) ? 0 : 4; // and dies holding it
  }, &rfd);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(someone_waits(ANT, 2));
  int st;
  EXPECT_FALSE(taltest::wait_child(child, 0, &st));
  unlock_sem(ANT | 2);
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  EXPECT_EQ(drain(rfd), "");

  int pid = 0;
  EXPECT_TRUE(read_sem(ANT | 2, &pid)) << "no undo: the dead holder keeps the lock";
  // The kernel keeps the pid of the last process to operate on a semaphore, even after that
  // process has ended.
  EXPECT_EQ(pid, child);
  // Initialising sets every lock back to free, whoever held it, which here takes it from the dead
  // child.
  EXPECT_EQ(init_sem_set(ANT), TAL_SUCCESS);
  EXPECT_FALSE(read_sem(ANT | 2, &pid));
}

TEST_F(Sem, TimedWaitClearsTheFlagAndEndsWithoutIt) {
  // Not set: a look and a bounded wait both come back empty-handed.
  EXPECT_EQ(tal_waitef_clear(ZEL | 4, 0), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tal_waitef_clear(ZEL | 4, 30), 0);
  // 5 ms less than asked, as slack for the precision of timers.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
  // Set (twice, still one flag): one wait passes and leaves it clear.
  tal_setef(ZEL | 4);
  tal_setef(ZEL | 4);
  EXPECT_EQ(tal_waitef_clear(ZEL | 4, 1000), 1);
  EXPECT_EQ(tal_readef(ZEL | 4), 0);
  EXPECT_EQ(tal_waitef_clear(ZEL | 4, 0), 0);
  // Set by another process while waiting.
  pid_t child = fork_child([] {
    usleep(20000);
    tal_setef(ZEL | 4);
    return 0;
  });
  ASSERT_GT(child, 0);
  // Passes even if the child sets the flag before this wait begins, since a flag stays set until
  // it is cleared.
  EXPECT_EQ(tal_waitef_clear(ZEL | 4, 5000), 1);
  int st;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_TRUE(g_reports.empty());
  // A removed set ends the wait at once and is not reported.
  ASSERT_EQ(kill_sem_set(ZEL), TAL_SUCCESS);
  ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ZEL), TAL_SUCCESS);
  tal_sem_cluster rec{};
  ASSERT_TRUE(tal_sem_cluster_get(ZEL, &rec));
  // Removed behind the library's back: its record still names the set, so the wait below reaches a
  // semaphore that is gone and returns -1.
  semctl(rec.semId, 0, IPC_RMID);
  EXPECT_EQ(tal_waitef_clear(ZEL | 4, 1000), -1);
  EXPECT_TRUE(g_reports.empty());
  kill_sem_set(ZEL);
  ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ZEL), TAL_SUCCESS);
}

TEST_F(Sem, LockOfADeadHolderIsReleasedOnlyForThatHolder) {
  int rfd = -1;
  pid_t child = child_with_reports([] {
    lock_sem(ANT | 1);
    return 0;   // dies holding it
  }, &rfd);
  int st;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_EQ(drain(rfd), "");
  // child + 1 stands for any process other than the holder; the lock must stay taken when the pid
  // does not match.
  EXPECT_FALSE(tal_release_lock_of(ANT | 1, child + 1)) << "another process's lock";
  int pid = 0;
  EXPECT_TRUE(read_sem(ANT | 1, &pid));
  EXPECT_TRUE(tal_release_lock_of(ANT | 1, child));
  EXPECT_FALSE(read_sem(ANT | 1, &pid));
  // Releasing a free lock would raise its semaphore to 2 and let two processes in at once.
  EXPECT_FALSE(tal_release_lock_of(ANT | 1, child)) << "a free lock stays as it is";
  lock_sem(ANT | 1);   // usable again
  unlock_sem(ANT | 1);
}

TEST_F(Sem, ReadSemGivesTheLastReleaser) {
  int rfd = -1;
  pid_t child = child_with_reports([] {
    lock_sem(ANT | 3);
    unlock_sem(ANT | 3);
    return 0;
  }, &rfd);
  int st;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  EXPECT_EQ(drain(rfd), "");
  int pid = 0;
  // The lock is free, yet the pid is still given: it names the last process to use the lock, so
  // the result, not the pid, tells whether it is held.
  EXPECT_FALSE(read_sem(ANT | 3, &pid));
  EXPECT_EQ(pid, child);
}

TEST_F(Sem, FailedLockIsNotMarkedHeld) {
  lock_sem(ANT | 0);
  // The set vanishes under the process (another process removed it).
  ASSERT_EQ(semctl(sem_id(ANT), 0, IPC_RMID), 0);
  // Lock 3 is above the held lock 0, so the order check passes and the failure comes from the
  // semaphore operation itself.
  lock_sem(ANT | 3);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_TRUE(g_reports[0].code == 0x6B0079 || g_reports[0].code == 0x6B00A9)
      << std::hex << g_reports[0].code; // EINVAL, or EIDRM converted
  // 327683 is 0x50003, the id of lock 3 in cluster 5, in decimal.
  EXPECT_NE(g_reports[0].text.find("<lock_sem(327683)>"), std::string::npos) << g_reports[0].text;
  EXPECT_FALSE(lLockHeld(ANT | 3));
  tal_sem_cluster r;
  ASSERT_TRUE(tal_sem_cluster_get(ANT, &r));
  // A failed operation leaves the marks as they were: lock 0 is still the only one held, and the
  // highest.
  EXPECT_EQ(r.highest, 0u);
  EXPECT_TRUE(lLockHeld(ANT | 0));
}

TEST_F(Sem, CreateRefusals) {
  // Cluster number above 8: the number and the name.
  EXPECT_EQ(create_sem_set("TsVaultLibCluster", 4, 0, 0x90000), TAL_SEM_SET_FAILED);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_BAD_CLUSTER);
  // The report has the cluster number, 9, and not the id 0x90000 that was passed.
  EXPECT_EQ(g_reports[0].args, "9,TsVaultLibCluster");

  // No key file: the key's failure status comes back unchanged.
  g_reports.clear();
  tal_status st = create_sem_set("no_such_cluster", 1, 1, 0x10000);
  EXPECT_EQ(tal_status_code(st), 0x6B0065);
  EXPECT_FALSE(lClusterExists(0x10000));

  // The number is in use with other counts, or for another name.
  g_reports.clear();
  // 4 + 7 makes 11 semaphores against the 12 the cluster has. The next call has matching counts
  // but another name, and is refused as well.
  EXPECT_EQ(create_sem_set("libs_antenna_cluster", 4, 7, ANT), TAL_SEM_SET_FAILED);
  EXPECT_EQ(create_sem_set("zel8_global_cluster", 4, 8, ANT), TAL_SEM_SET_FAILED);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_CLUSTER_IN_USE);
  EXPECT_EQ(g_reports[0].args, "libs_antenna_cluster");
  EXPECT_EQ(g_reports[1].args, "zel8_global_cluster");
  EXPECT_TRUE(lClusterExists(ANT));

  // The held marks cover 32 locks.
  g_reports.clear();
  EXPECT_EQ(create_sem_set("TsVaultLibCluster", 33, 0, VAULT), TAL_SEM_SET_FAILED);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_CREATE_FAILED);
  EXPECT_FALSE(lClusterExists(VAULT));
}

TEST_F(Sem, SecondProcessAskingForMoreSemaphoresFails) {
  // The child uses cluster 4, whose record it did not inherit, as a
  // program of its own would.
  int rfd = -1;
  pid_t child = child_with_reports([] {
    // 4 + 9 = 13 semaphores are more than the 12 in the existing set, which semget refuses with
    // EINVAL.
    return create_sem_set("libs_antenna_cluster", 4, 9, 0x40000) == TAL_SEM_SET_FAILED ? 0 : 5;
  }, &rfd);
  int st;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  // Two reports in this order: the system's error first, without arguments, then the failed
  // creation with the name of the cluster.
  EXPECT_EQ(drain(rfd), code_line(0x6B0079, "") + code_line(TAL_SEM_CREATE_FAILED, "libs_antenna_cluster"));
  // Fewer semaphores than the set has: attaches.
  child = child_with_reports([] {
    // 4 + 2 = 6 fit within the 12 that exist, so the set is shared as it is.
    return create_sem_set("libs_antenna_cluster", 4, 2, 0x40000) == TAL_SUCCESS ? 0 : 5;
  }, &rfd);
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  EXPECT_EQ(drain(rfd), "");
}

TEST_F(Sem, RecreateClearsHeldMarks) {
  lock_sem(ANT | 1);
  EXPECT_EQ(create_sem_set("libs_antenna_cluster", 4, 8, ANT), TAL_SUCCESS);
  // The lock was never released; creating the cluster again forgets the mark all the same.
  EXPECT_FALSE(lLockHeld(ANT | 1));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(Sem, KillRemovesTheSet) {
  key_t key = taltest::tree_key(tree, "libs_antenna_cluster");
  // With a count of 0 and no flags semget only looks the key up and creates nothing, so it shows
  // whether the set exists.
  ASSERT_NE(semget(key, 0, 0), -1);
  EXPECT_EQ(kill_sem_set(ANT), TAL_SUCCESS);
  EXPECT_EQ(semget(key, 0, 0), -1);
  EXPECT_FALSE(lClusterExists(ANT));
  EXPECT_EQ(kill_sem_set(ANT), TAL_SEM_NOT_CREATED);
  EXPECT_EQ(init_sem_set(ANT), TAL_SEM_NOT_CREATED);
  EXPECT_EQ(kill_sem_set(0x90000), TAL_SEM_BAD_CLUSTER);
  EXPECT_EQ(init_sem_set(0x90000), TAL_SEM_BAD_CLUSTER);
  EXPECT_TRUE(g_reports.empty()) << "returned, not reported";
  // Flag operations report a missing cluster, whereas kill_sem_set and init_sem_set above only
  // return the status.
  tal_setef(ANT | 0);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, TAL_SEM_NOT_CREATED);

  // The number can be used again, with other counts.
  EXPECT_EQ(create_sem_set("libs_antenna_cluster", 2, 1, ANT), TAL_SUCCESS);
  EXPECT_EQ(init_sem_set(ANT), TAL_SUCCESS);
  // With 2 locks and 1 flag, semaphore 1 is the last lock, free at 1, and semaphore 2 is the flag,
  // clear at 0.
  EXPECT_EQ(value(ANT, 1), 1);
  EXPECT_EQ(value(ANT, 2), 0);
}

TEST_F(Sem, InitFreesLocksAndClearsFlags) {
  lock_sem(ANT | 0);
  for (int f = 0; f < 8; ++f) tal_setef(ANT | f);
  EXPECT_EQ(init_sem_set(ANT), TAL_SUCCESS);
  // 4 locks and 8 flags make 12 semaphores; the first four must be 1, the rest 0.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(value(ANT, i), i < 4 ? 1 : 0) << i;
}

// Written in a signal handler and read outside it, hence volatile sig_atomic_t.
volatile sig_atomic_t g_alarmErrno = 0;
void alarm_sets_flag(int) {
  // A mark to be found unchanged after the call: a handler that altered errno could mislead the
  // code it interrupted.
  errno = 1234;
  tal_setef(ZEL | 5);
  g_alarmErrno = errno;
}

TEST_F(Sem, FlagSetFromAnAlarmHandlerWakesTheWaiter) {
  int rfd = -1;
  pid_t child = child_with_reports([] {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = alarm_sets_flag;
    // Linux does not restart semaphore waits even with SA_RESTART, so tal_waitef has to take up
    // its wait again by itself after the handler.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    // The interval is zero, so the alarm comes once, after 20 ms. Should it come before the wait
    // starts, the flag is already set and the wait passes at once.
    itimerval t{{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &t, nullptr);
    tal_waitef(ZEL | 5); // interrupted by the alarm, then passes
    if (tal_readef(ZEL | 5) != 1) return 6;
    return g_alarmErrno == 1234 ? 0 : 7; // the handler keeps errno
  }, &rfd);
  int st;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &st));
  EXPECT_EQ(exit_code(st), 0);
  EXPECT_EQ(drain(rfd), "");
}

} // namespace
