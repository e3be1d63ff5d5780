// rtprio run for real on a waiting child process: the policy and priority
// it chooses and sets, the usage text, and the refused changes.  The child
// is put back under time-sharing after every real-time case and at teardown.
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

using Args = std::vector<std::string>;

// Whether this process holds CAP_SYS_NICE (bit 23 of its effective set).
bool has_sys_nice() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 23) & 1;
  return false;
}

constexpr uid_t NOBODY = 65534;

// Becomes user nobody with no supplementary groups (in a child); false when refused.
bool become_nobody() {
  setgroups(0, nullptr);
  return setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

// Whether user nobody may execute path (probed in a child that becomes nobody).
bool nobody_can_run(const std::string &path) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(become_nobody() && access(path.c_str(), X_OK) == 0 ? 0 : 1);
  int ws = 0;
  return waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// A copy of a built program that user nobody can reach whatever the
// permissions of the directories above the build tree (a checkout inside a
// 0700 directory, as some CI systems make): a fresh 0755 directory below the
// first of $TMPDIR, /tmp, /var/tmp and /dev/shm where nobody gets through.
// Removed by its destructor; path empty when no such place exists.
struct ReachableCopy {
  std::string dir, path;
  explicit ReachableCopy(const std::string &program) {
    if (program.empty()) return;
    std::ifstream in(std::string(taltest::build_bin_dir()) + program, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return;
    const char *tmp = getenv("TMPDIR");
    for (const char *base : {tmp, "/tmp", "/var/tmp", "/dev/shm"}) {
      if (!base || !*base) continue;
      std::string d = std::string(base) + "/tal_nobody.XXXXXX";
      if (!mkdtemp(d.data())) continue;
      dir = d;
      path = d + "/" + program;
      std::ofstream out(path, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (out && chmod(dir.c_str(), 0755) == 0 && chmod(path.c_str(), 0755) == 0 && nobody_can_run(path)) return;
      remove();
    }
  }
  ~ReachableCopy() { remove(); }
  void remove() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
    dir.clear();
    path.clear();
  }
};

class Rtprio : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(pipe(hold), 0);
    // The target waits on the pipe and ends when the test closes it.
    target = fork_child([this] {
      close(hold[1]);
      char c;
      return static_cast<int>(read(hold[0], &c, 1));
    });
    ASSERT_GT(target, 0);
    close(hold[0]);
    lo = sched_get_priority_min(SCHED_RR);
    hi = sched_get_priority_max(SCHED_RR);
    ASSERT_GE(lo, 1);
    ASSERT_GE(hi, lo);
  }
  void TearDown() override {
    if (target > 0) {
      time_sharing();
      close(hold[1]);
      taltest::wait_child(target, taltest::kEventBoundMs, nullptr);
    }
    TreeTest::TearDown();
  }
  void time_sharing() {
    sched_param p{};
    sched_setscheduler(target, SCHED_OTHER, &p);
  }
  taltest::ToolRun run(const Args &args) { return taltest::tool_run(&tree, "rtprio", args); }
  pid_t target = -1;
  int hold[2] = {-1, -1};
  int lo = 0, hi = 0;
};

TEST_F(Rtprio, WrongArgumentCountPrintsUsage) {
  const std::string self = std::string(taltest::build_bin_dir()) + "rtprio";
  for (const Args &args : {Args{}, Args{"1"}, Args{"1", "2", "3"}}) {
    SCOPED_TRACE(args.size());
    taltest::ToolRun r = run(args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: " + self +
                         " rtpriovalue pid\n"
                         "  rtpriovalue > 0 uses round robin real time scheduling\n"
                         "  rtpriovalue = 0 uses normal linux timesharing\n");
  }
}

TEST_F(Rtprio, ChoosesAndSetsPolicyAndPriority) {
  struct Case {
    std::string value;
    int shown;  // the priority printed and requested
    int policy;
  };
  const Case cases[] = {
      {"0", 0, SCHED_OTHER},
      {std::to_string(hi + 1), 0, SCHED_OTHER},
      {"-5", 0, SCHED_OTHER},
      {"abc", 0, SCHED_OTHER},
      {std::to_string(lo), lo, SCHED_RR},
      {std::to_string(hi), hi, SCHED_RR},
      {" +7", 7, SCHED_RR},
      {"12xyz", 12, SCHED_RR},
  };
  const std::string pid = std::to_string(target);
  for (const Case &c : cases) {
    SCOPED_TRACE("value '" + c.value + "'");
    // Start from the other policy where the machine allows it, so that the
    // change shows.
    sched_param start{};
    if (c.policy == SCHED_OTHER) {
      start.sched_priority = lo;
      sched_setscheduler(target, SCHED_RR, &start);
    } else {
      time_sharing();
    }
    const int before = sched_getscheduler(target);

    taltest::ToolRun r = run({c.value, pid});
    ASSERT_TRUE(r.ended);
    const std::string shown = "rtPrioValue: " + std::to_string(c.shown) + ",  pid: " + pid + "\n";
    sched_param now{};
    ASSERT_EQ(sched_getparam(target, &now), 0);
    const int policy = sched_getscheduler(target);
    time_sharing();
    if (r.code() == 0) {
      EXPECT_EQ(r.out, shown + "updated priority correctly\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(policy, c.policy);
      EXPECT_EQ(now.sched_priority, c.shown);
    } else {
      // A machine that refuses real-time priority: the failure path.
      EXPECT_EQ(c.policy, SCHED_RR);
      EXPECT_EQ(r.code(), 1);
      EXPECT_EQ(r.out, shown);
      EXPECT_EQ(r.err, "setting priority: Operation not permitted\n");
      EXPECT_EQ(policy, before);
    }
  }
  EXPECT_EQ(sched_getscheduler(target), SCHED_OTHER);
}

TEST_F(Rtprio, PidWithoutDigitsNamesRtprioItself) {
  taltest::ToolRun r = run({"0", "none"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "rtPrioValue: 0,  pid: 0\nupdated priority correctly\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Rtprio, NoSuchProcessIsRefused) {
  // A child already reaped leaves a pid that names nobody; a pid beyond the
  // range of process ids must not be cut down to another process's id.
  pid_t gone = fork_child([] { return 0; });
  ASSERT_GT(gone, 0);
  ASSERT_TRUE(taltest::wait_child(gone, taltest::kEventBoundMs, nullptr));
  for (const std::string &pid : {std::to_string(gone), std::string("4294967297")}) {
    SCOPED_TRACE(pid);
    taltest::ToolRun r = run({"0", pid});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "rtPrioValue: 0,  pid: " + pid + "\n");
    EXPECT_EQ(r.err, "setting priority: No such process\n");
  }
}

TEST_F(Rtprio, RefusedRealTimePriorityIsReported) {
  // rtprio runs without the right to real-time priority: no real-time
  // limit, and as an ordinary user when the test runs as root.
  if (geteuid() != 0 && has_sys_nice()) GTEST_SKIP() << "cannot give up CAP_SYS_NICE";
  const bool root = geteuid() == 0;
  auto unprivileged = [root] {
    rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (root && !become_nobody()) _exit(126);
  };
  // As nobody the tool is run from a copy that nobody can reach.
  ReachableCopy copy(root ? "rtprio" : "");
  if (root && copy.path.empty()) GTEST_SKIP() << "no directory that user nobody can enter for a copy of rtprio";
  const std::string value = std::to_string(lo);
  taltest::ToolRun r = taltest::tool_run(&tree, root ? copy.path : "rtprio", {value, "0"}, taltest::kEventBoundMs, unprivileged);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "rtPrioValue: " + value + ",  pid: 0\n");
  EXPECT_EQ(r.err, "setting priority: Operation not permitted\n");
}

} // namespace
