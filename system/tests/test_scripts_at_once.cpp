// The verbs of scripts/radar that change a tree (make, start, stop) run one
// at a time on it: two starts let go at the same moment, in one IPC
// namespace or in two, bring up one whole radar, the other changes nothing
// and says why; a stop or a make while a start is under way is refused
// with the start's process id; a start that is killed leaves the tree free
// for the next verb.  Each time the stop afterwards leaves nothing: no
// program, console, simulated card or IPC object.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "ipc_namespaces.h"
#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "tree_programs.h"

namespace fs = std::filesystem;

namespace {

using systest::describe;
using systest::first_line;
using systest::literal;
using systest::read_file;
using systest::Shell;
using systest::source;
using systest::tree_processes;
using systest::wait_for;

class RadarAtOnce : public systest::MadeRadarTree {
protected:
  void TearDown() override {
    for (pid_t &pid : starts) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
      pid = -1;
    }
    // A radar left in a namespace of this test's is stopped from there.
    if (made_) {
      for (pid_t holder : holders) systest::shell(&tree, radar("stop"), taltest::kStartBoundMs, enter(holder));
      systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
    }
    for (pid_t &holder : holders) systest::end_ipc_namespace_holder(&holder);
    TreeTest::TearDown();
  }

  // A process of this test alone in an IPC namespace of its own; -1 where
  // this machine refuses one.
  pid_t newNamespace() {
    pid_t child = -1;
    const pid_t holder = systest::ipc_namespace_holder(&tree, &child);
    if (child > 0) holders.push_back(child);
    return holder;
  }
  static std::string namespaceOf(pid_t pid) { return systest::ipc_namespace_of(pid); }
  static std::function<void()> enter(pid_t holder) { return systest::enter_ipc_namespace(holder); }
  int objectsIn(pid_t holder) { return systest::ipc_objects_in(&tree, holder); }

  // scripts/radar start as a child of the test (the script itself: its
  // process id is the one it names), in the IPC namespace of holder (none:
  // this one's), its output in out; it waits to begin until the pipe `go`
  // reads end of file (the test closes its writing end).
  pid_t startWhenLetGo(pid_t holder, const int go[2], const std::string &out) {
    const std::string script = source("scripts/radar"), root = tree.root;
    const pid_t pid = taltest::tree_fork(&tree, [&] {
      enter(holder)();
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      if (fd < 0 || null < 0) return 127;
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      close(go[0]);
      execl(script.c_str(), script.c_str(), "start", root.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    if (pid > 0) starts.push_back(pid);
    return pid;
  }
  // A start of startWhenLetGo has ended (bounded): its exit code, -1 when
  // it was killed or did not end.
  int ended(pid_t *pid) {
    int status = 0;
    if (!taltest::wait_child(*pid, 2 * taltest::kStartBoundMs, &status)) return -1;
    collected(*pid);
    *pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A start collected by the test: no longer signalled at the teardown
  // (its id may be another process's by then).
  void collected(pid_t pid) {
    for (pid_t &p : starts) p = p == pid ? -1 : p;
  }

  // The processes of the tree by name.
  std::multimap<std::string, pid_t> programs() {
    std::multimap<std::string, pid_t> named;
    for (pid_t pid : tree_processes(tree)) named.emplace(first_line("/proc/" + std::to_string(pid) + "/comm"), pid);
    return named;
  }

  // The processes of the tree that hold the lock file of the script open:
  // a program the script started must not keep the tree locked once the
  // script has gone.
  std::vector<pid_t> holdingTheLock() {
    std::vector<pid_t> found;
    const std::string lock = tree.root + "/radar.lock";
    for (pid_t pid : tree_processes(tree)) {
      std::error_code ec;
      for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2).string() == lock) {
          found.push_back(pid);
          break;
        }
      }
    }
    return found;
  }

  // The whole radar runs in the namespace of holder (none: this one): the
  // console, kor8main, zel8main and their compute processes, the antenna
  // daemons, each once and in that namespace, the processors those the pid
  // files name; rays come.  The programs keep no hold of the tree's lock.
  void expectWholeRadar(pid_t holder, const std::string &kor8, const std::string &zel8) {
    EXPECT_EQ(first_line(tree.root + "/pid/kor8main"), kor8);
    EXPECT_EQ(first_line(tree.root + "/pid/zel8main"), zel8);
    auto whole = [&] {
      const auto named = programs();
      return named.count("talptypair") == 1 && named.count("kor8main") == 1 && named.count("zel8main") == 1 &&
             named.count("ped_xmt") == 1 && named.count("ped_rcv") >= 1 && named.count("zel8proc") >= 1;
    };
    // Waited for while the processors run (the antenna daemons come with
    // kor8main's antenna, the compute processes with zel8main's cards).
    const pid_t kor8Pid = std::atoi(kor8.c_str()), zel8Pid = std::atoi(zel8.c_str());
    wait_for([&] { return whole() || !systest::alive(kor8Pid) || !systest::alive(zel8Pid); }, taltest::kEventBoundMs);
    ASSERT_TRUE(whole()) << describe(tree_processes(tree));
    const auto named = programs();
    EXPECT_EQ(std::to_string(named.find("kor8main")->second), kor8);
    EXPECT_EQ(std::to_string(named.find("zel8main")->second), zel8);
    EXPECT_EQ(std::to_string(named.find("talptypair")->second), first_line(tree.root + "/pid/talptypair"));
    const std::string ns = holder > 0 ? namespaceOf(holder) : namespaceOf(getpid());
    for (const auto &[name, pid] : named) EXPECT_EQ(namespaceOf(pid), ns) << name << " (pid " << pid << ")";
    EXPECT_TRUE(holdingTheLock().empty()) << "holding the tree's lock: " << describe(holdingTheLock());
    // Two rays.
    Shell said;
    EXPECT_EQ(rays(2, &said, enter(holder)), 2) << said.out;
    EXPECT_EQ(said.code, 0) << said.out;
  }

  // The stop from the namespace of holder stops the whole radar in order,
  // with no kill, and nothing of the tree is left in either namespace.
  void expectStopLeavesNothing(pid_t holder, const std::string &kor8, const std::string &zel8) {
    const std::string console = first_line(tree.root + "/pid/talptypair");
    Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs, enter(holder));
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": stopped zel8main (pid " + zel8 +
                               "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + "), PED_RCV"),
              std::string::npos)
        << stopped.out;
    EXPECT_TRUE(std::regex_search(stopped.out, std::regex("; removed the simulated cards and [0-9]+ IPC objects\n")))
        << stopped.out;
    EXPECT_EQ(stopped.out.find("killed"), std::string::npos) << stopped.out;
    EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
        << "left running: " << describe(tree_processes(tree));
    EXPECT_EQ(objectsIn(-1), 0);
    for (pid_t h : holders) EXPECT_EQ(objectsIn(h), 0) << "in the namespace of " << h;
    EXPECT_FALSE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were left";
    EXPECT_TRUE(!fs::exists(tree.root + "/sim/dev") || fs::is_empty(tree.root + "/sim/dev"))
        << "the simulated cards were left";
    for (const char *f : {"pid/kor8main", "pid/zel8main", "pid/talptypair", "pid/console", "console.in"})
      EXPECT_FALSE(fs::exists(tree.root + "/" + f)) << f;
  }

  std::vector<pid_t> holders, starts;
};

// Two starts of one tree let go at the same moment, both in this test's
// IPC namespace or each in one of its own: one brings up the whole radar
// and says so; the other changes nothing and says why in one line (the
// start at work with its process id, or, come too late for that, the
// radar that runs); the tree notes the namespace of the radar that runs.
class RadarTwoStartsAtOnce : public RadarAtOnce, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(RadarTwoStartsAtOnce, OneRadarRunsWholeAndTheOtherStartChangesNothing) {
  const bool twoNamespaces = std::get<0>(GetParam());
  pid_t in[2] = {-1, -1};
  if (twoNamespaces) {
    for (pid_t &h : in) {
      h = newNamespace();
      if (h <= 0) GTEST_SKIP() << "no IPC namespace of its own for a process here (unshare refused)";
    }
  }
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid[2];
  std::string out[2];
  for (int i = 0; i < 2; i++) {
    out[i] = tree.root + "/start" + std::to_string(i) + ".out";
    pid[i] = startWhenLetGo(in[i], go, out[i]);
    ASSERT_GT(pid[i], 0);
  }
  close(go[0]);
  close(go[1]);  // both begin
  const pid_t ids[2] = {pid[0], pid[1]};
  int code[2];
  for (int i = 0; i < 2; i++) code[i] = ended(&pid[i]);
  const std::string said[2] = {read_file(out[0]), read_file(out[1])};
  const std::string both = "first:\n" + said[0] + "second:\n" + said[1];
  ASSERT_TRUE((code[0] == 0 && code[1] == 1) || (code[0] == 1 && code[1] == 0))
      << code[0] << " " << code[1] << "\n" << both;
  const int won = code[0] == 0 ? 0 : 1, lost = 1 - won;

  std::smatch m;
  const std::regex running("(^|\n)kor8main \\(pid ([0-9]+)\\) and zel8main \\(pid ([0-9]+)\\) are running; logs in " +
                           literal(tree.root) + "/log/");
  ASSERT_TRUE(std::regex_search(said[won], m, running)) << both;
  const std::string kor8 = m[2], zel8 = m[3];
  // The loser: one line, and nothing started.
  const std::string nothing = "; nothing started: try again when it has ended\n";
  const std::vector<std::string> refusals = {
      "scripts/radar start: scripts/radar start \\(pid " + std::to_string(ids[won]) + "\\) is at work on " +
          literal(tree.root) + literal(nothing),
      "scripts/radar start: the radar of " + literal(tree.root) + " already runs: kor8main \\(pid " + kor8 +
          "\\), zel8main \\(pid " + zel8 + "\\)(, [^;\n]+)?; stop it first with: scripts/radar stop " +
          literal(tree.root) + "\n",
      "scripts/radar start: the radar of " + literal(tree.root) +
          " runs in another IPC namespace than this one \\([^\n]*\n",
  };
  bool refused = false;
  for (const std::string &r : refusals) refused = refused || std::regex_match(said[lost], std::regex(r));
  EXPECT_TRUE(refused) << both;
  // The namespace noted is that of the radar that runs.
  const std::string winner = in[won] > 0 ? namespaceOf(in[won]) : namespaceOf(getpid());
  EXPECT_EQ(first_line(tree.root + "/pid/ipcns"), winner) << both;
  ASSERT_NO_FATAL_FAILURE(expectWholeRadar(in[won], kor8, zel8)) << both;
  expectStopLeavesNothing(in[won], kor8, zel8);
}

INSTANTIATE_TEST_SUITE_P(Rounds, RadarTwoStartsAtOnce, ::testing::Combine(::testing::Bool(), ::testing::Range(1, 11)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>> &info) {
                           return std::string(std::get<0>(info.param) ? "TwoNamespaces" : "OneNamespace") + "Round" +
                                  std::to_string(std::get<1>(info.param));
                         });

// While a start is under way (held here, stopped by the test once it has
// launched zel8main), a stop, a make and a second start of the tree are
// refused with status 1 and the start's process id, and change nothing.
// The start killed then (SIGKILL: no clean-up of its own) leaves the tree
// free: no program it started holds the lock, and the stop that follows
// stops what it started and leaves nothing.
TEST_F(RadarAtOnce, VerbsDuringAStartAreRefusedAndAKilledStartLeavesTheTreeFree) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t start = startWhenLetGo(-1, go, tree.root + "/start.out");
  ASSERT_GT(start, 0);
  close(go[0]);
  close(go[1]);
  // zel8main launched: its process id noted whole (the start writes the
  // file in two steps, and is held right after).
  ASSERT_GT(systest::wait_pid_noted(tree.root + "/pid/zel8main", 2 * taltest::kStartBoundMs), 0)
      << read_file(tree.root + "/start.out");
  ASSERT_EQ(kill(start, SIGSTOP), 0) << strerror(errno);
  // zel8main comes up on its own meanwhile, and the antenna daemons with
  // the processors (a stop finds them once they have noted themselves in
  // the antenna's segment).
  const std::string zel8Log = tree.log + "zel8main.log";
  ASSERT_TRUE(wait_for([&] { return read_file(zel8Log).find("now operational") != std::string::npos; },
                       2 * taltest::kStartBoundMs))
      << read_file(zel8Log);
  const std::string kor8 = first_line(tree.root + "/pid/kor8main");
  const std::string zel8 = first_line(tree.root + "/pid/zel8main");
  const std::string console = first_line(tree.root + "/pid/talptypair");
  ASSERT_TRUE(systest::alive(std::atoi(kor8.c_str()))) << kor8;
  // The radar's programs (not the start's own passing helpers, which carry
  // the tree's environment of this test too).
  std::vector<pid_t> before;
  for (const auto &[name, pid] : programs())
    if (name != "radar") before.push_back(pid);
  const std::string noted = read_file(tree.root + "/pid/ipcns");
  struct Case {
    const char *verb, *nothing;
  } cases[] = {{"stop", "nothing stopped"}, {"make", "nothing changed"}, {"start", "nothing started"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verb);
    Shell s = systest::shell(&tree, radar(c.verb), taltest::kStartBoundMs);
    EXPECT_EQ(s.code, 1) << s.out;
    EXPECT_EQ(s.out, "scripts/radar " + std::string(c.verb) + ": scripts/radar start (pid " + std::to_string(start) +
                         ") is at work on " + tree.root + "; " + c.nothing + ": try again when it has ended\n");
    for (pid_t pid : before) EXPECT_TRUE(systest::alive(pid)) << describe({pid}) << " was stopped";
    EXPECT_EQ(first_line(tree.root + "/pid/kor8main"), kor8);
    EXPECT_EQ(first_line(tree.root + "/pid/zel8main"), zel8);
    EXPECT_EQ(read_file(tree.root + "/pid/ipcns"), noted);
    EXPECT_TRUE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were removed";
    EXPECT_TRUE(fs::exists(tree.config + "zel8.conf")) << "the set-up files were removed";
  }

  ASSERT_EQ(kill(start, SIGKILL), 0) << strerror(errno);
  ASSERT_TRUE(taltest::wait_child(start, taltest::kEventBoundMs, nullptr));
  collected(start);
  EXPECT_TRUE(holdingTheLock().empty()) << "holding the tree's lock: " << describe(holdingTheLock());
  Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": stopped zel8main (pid " + zel8 +
                             "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + ")"),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(tree_processes(tree)) << "\n" << stopped.out;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  EXPECT_FALSE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were left";
}

// A lock whose noted holder has ended while the lock is held a moment
// longer (by a helper of that holder on its way out; here the test, which
// shares the holder's descriptor of the lock file) is waited for, not
// refused: once the verb has found it taken and the lock is let go, the
// verb takes the tree and does its work.  Its tries are seen through a
// stand-in flock first on its PATH.
TEST_F(RadarAtOnce, ALockWhoseNotedHolderHasEndedIsWaitedFor) {
  std::string realFlock;
  for (const std::string dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (realFlock.empty() && access((dir + "/flock").c_str(), X_OK) == 0) realFlock = dir + "/flock";
  ASSERT_FALSE(realFlock.empty());
  const std::string standIns = tree.root + "/path", tries = tree.root + "/tries", lock = tree.root + "/radar.lock";
  ASSERT_TRUE(fs::create_directory(standIns));
  const std::string standIn = "#!/bin/bash\n'" + realFlock + "' \"$@\"\nrc=$?\necho $rc >>'" + tries + "'\nexit $rc\n";
  ASSERT_TRUE(systest::write_file(standIns + "/flock", standIn, 0755));
  const std::string script = source("scripts/radar"), root = tree.root;
  const std::string path = standIns + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  struct Case {
    const char *verb;
    std::string says;
  } cases[] = {
      {"stop", "scripts/radar stop: " + root +
                   ": nothing of the tree was running; removed the simulated cards and 0 IPC objects\n"},
      {"make", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.verb);
    fs::remove(tries);
    // The holder takes the lock on the test's descriptor, notes itself as
    // a verb would, and ends.
    struct Descriptor {
      int fd;
      ~Descriptor() { letGo(); }
      void letGo() {
        if (fd >= 0) close(fd);
        fd = -1;
      }
    } held{open(lock.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
    const int fd = held.fd;
    ASSERT_GE(fd, 0) << strerror(errno);
    const pid_t holder = taltest::tree_fork(&tree, [&] {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
      return systest::write_file(lock, "start " + std::to_string(getpid()) + "\n") ? 0 : 1;
    });
    int status = 0;
    ASSERT_TRUE(holder > 0 && taltest::wait_child(holder, taltest::kEventBoundMs, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const int probe = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0;
    if (probe >= 0) close(probe);
    ASSERT_TRUE(taken) << "the lock was let go with its holder";

    const std::string out = tree.root + "/" + c.verb + ".out";
    pid_t verb = taltest::tree_fork(&tree, [&] {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0) return 127;
      dup2(o, 1);
      dup2(o, 2);
      setenv("PATH", path.c_str(), 1);
      execl(script.c_str(), script.c_str(), c.verb, root.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_GT(verb, 0);
    starts.push_back(verb);
    // The verb has found the lock taken (or has ended, refusing).
    bool ended = false;
    EXPECT_TRUE(wait_for([&] {
      ended = ended || waitpid(verb, &status, WNOHANG) == verb;
      return ended || read_file(tries).find("1\n") != std::string::npos;
    }, taltest::kEventBoundMs)) << read_file(out);
    held.letGo();
    if (!ended) ended = taltest::wait_child(verb, taltest::kEventBoundMs, &status);
    ASSERT_TRUE(ended) << read_file(out);
    collected(verb);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_file(out);
    EXPECT_EQ(read_file(out), c.says);
    EXPECT_EQ(read_file(tries).substr(0, 2), "1\n") << "not found taken first";
  }
}

} // namespace
