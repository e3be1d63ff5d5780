// scripts/radar finds a tree's radar by what the tree is, not by the path a
// verb was given: a radar started through a bind mount of the tree, or
// before the tree was moved, is the tree's for a start, a stop or a make by
// any path to it; the make of a tree deleted and made again under its radar
// also removes the IPC objects keyed from the deleted key files.  A verb
// that cannot trust what /proc shows of the processes (a process id
// namespace of its own on its parent's /proc), or whose radar runs in a
// process id namespace below its own, changes nothing.  Another user's
// verbs name every program of root's radar in their refusal, and run that
// user's own radar beside it untroubled.  A verb on one tree leaves the
// programs and IPC objects of another alone: its archive started from a
// shell with the first tree's mark, its radar beside a tree deleted and
// made again, its archive started by hand without a mark.
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "pulse_text.h"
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
using systest::wait_for;

std::string shellWord(const std::string &s) { return "'" + s + "'"; }

// The fixture: a made tree, and helpers for a radar reached by more than
// one path (extra spellings of its keys directory, as its programs may
// carry them in TAVO_KEYS).
class RadarFound : public systest::MadeRadarTree {
protected:
  void SetUp() override {
    MadeRadarTree::SetUp();
    if (HasFatalFailure()) return;
    // The commands' output files and children, apart from the tree, which
    // may be moved or deleted meanwhile.
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/taltree-out-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr) << strerror(errno);
    outside_.root = templ;
  }

  // The whole fixture's tear-down, after the test's own.
  void tearDownAll() {
    taltest::tree_destroy(&outside_);
    TreeTest::TearDown();
  }

  // A shell command line as a child of the test, its output kept outside
  // the tree.
  Shell sh(const std::string &command, int timeoutMs) { return systest::shell(&outside_, command, timeoutMs); }

  // The tree's processes under the fixture's path or any of the others.
  std::vector<pid_t> processes() {
    std::vector<pid_t> pids = systest::tree_processes(tree);
    for (const std::string &root : otherRoots_) {
      taltest::Tree other;
      other.keys = root + "/keys/";
      for (pid_t pid : systest::tree_processes(other))
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  static std::multimap<std::string, pid_t> programsOf(const std::vector<pid_t> &pids) {
    std::multimap<std::string, pid_t> named;
    for (pid_t pid : pids) named.emplace(first_line("/proc/" + std::to_string(pid) + "/comm"), pid);
    return named;
  }
  std::multimap<std::string, pid_t> programs() { return programsOf(processes()); }

  // Whole: both processors, their compute processes, the console and the
  // antenna daemons (they may come up after the start's line).
  static bool wholeOf(const std::vector<pid_t> &pids) {
    const auto named = programsOf(pids);
    return named.count("talptypair") == 1 && named.count("kor8main") == 1 && named.count("zel8main") == 1 &&
           named.count("zel8proc") == 2 && named.count("ped_xmt") == 1 && named.count("ped_rcv") >= 1;
  }
  bool whole() { return wholeOf(processes()); }

  // The archive's programs among pids (TsVaultExec, TsVaultWatch), once
  // both run.
  static std::vector<pid_t> archiveOf(const std::vector<pid_t> &pids) {
    std::vector<pid_t> found;
    for (const auto &[name, pid] : programsOf(pids))
      if (name == "TsVaultExec" || name == "TsVaultWatch") found.push_back(pid);
    const auto named = programsOf(found);
    return named.count("TsVaultExec") == 1 && named.count("TsVaultWatch") == 1 ? found : std::vector<pid_t>{};
  }

  // The antenna daemons as a stop names them: ped_xmt, and the ped_rcv
  // whose parent is no ped_rcv (its network child ends with it).
  std::vector<pid_t> daemons() {
    std::vector<pid_t> found;
    for (const auto &[name, pid] : programs()) {
      if (name != "ped_rcv" && name != "ped_xmt") continue;
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      if (stat.rfind(')') == std::string::npos || stat.rfind(')') + 4 > stat.size()) continue;
      const pid_t parent = std::atoi(stat.substr(stat.rfind(')') + 4).c_str());
      if (first_line("/proc/" + std::to_string(parent) + "/comm") != name) found.push_back(pid);
    }
    return found;
  }

  static void expectEachNamed(const std::string &said, const std::vector<pid_t> &pids) {
    for (pid_t pid : pids)
      EXPECT_NE(said.find(" (pid " + std::to_string(pid) + ")"), std::string::npos) << describe({pid}) << "\n" << said;
  }

  // How many rays zel8rays gives with the environment of the tree at root.
  long raysVia(const std::string &root, int n, Shell *said) {
    const std::string client = shellWord(systest::bin("zel8rays")) + " -n " + std::to_string(n) + " -bins 100";
    *said = sh("eval \"$(" + radar("env", root) + ")\" && " + client, taltest::kEventBoundMs);
    const std::regex ray("(^|\n) *[0-9]+ +[0-9]+\\.[0-9] +[0-9]+\\.[0-9] +[0-9]+ ");
    return std::distance(std::sregex_iterator(said->out.begin(), said->out.end(), ray), std::sregex_iterator());
  }

  // Kills what is left of the tree's processes under any of its paths.
  void killLeft() {
    for (pid_t pid : processes()) kill(pid, SIGKILL);
    wait_for([&] { return processes().empty(); }, taltest::kEventBoundMs);
  }

  std::vector<std::string> otherRoots_;
  taltest::Tree outside_;
};

// How a radar's tree is reached by another path than the one it was
// started by.
enum class Reach { BindMount, Move, DeleteAndMake };

struct Reached {
  const char *name;
  Reach how;
};

void PrintTo(const Reached &c, std::ostream *os) { *os << c.name; }

class RadarReached : public RadarFound, public ::testing::WithParamInterface<Reached> {
protected:
  void TearDown() override {
    std::error_code ec;
    if (!moved_.empty() && !fs::exists(tree.root) && fs::exists(moved_)) fs::rename(moved_, tree.root, ec);
    if (made_) sh(radar("stop"), taltest::kStartBoundMs);
    if (mounted_) {
      sh(radar("stop", bind_), taltest::kStartBoundMs);
      killLeft();
      umount2(bind_.c_str(), MNT_DETACH);
    }
    if (!bind_.empty()) fs::remove(bind_, ec);
    tearDownAll();
  }

  std::string bind_, moved_;
  bool mounted_ = false;
};

// A radar started by one path; then (but for a tree deleted and made
// again) a start by the other is refused, naming every program of it, and
// the radar runs on whole, its cards there and its rays coming; a stop by
// that path (the make, for the tree made again) stops and names
// everything, and leaves no process and no IPC object of the tree, also
// none keyed from deleted key files.
TEST_P(RadarReached, AVerbByAnotherPathFindsTheRadar) {
  const Reached &c = GetParam();
  std::string first = tree.root, second = tree.root;
  if (c.how == Reach::BindMount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a bind mount of the tree";
    // A mount namespace of this test's own, so that the bind mount goes
    // with it however the test ends.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace of its own here: " << strerror(errno);
    bind_ = tree.root + ".bind";
    ASSERT_TRUE(fs::create_directory(bind_));
    if (mount(tree.root.c_str(), bind_.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "mount --bind refused here: " << strerror(errno);
    mounted_ = true;
    otherRoots_.push_back(bind_);
    first = bind_;
  } else if (c.how == Reach::Move) {
    second = moved_ = tree.root + ".moved";
  }
  Shell started = sh(radar("start", first), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  ASSERT_TRUE(wait_for([&] { return whole(); }, taltest::kEventBoundMs)) << describe(processes());
  const std::string kor8 = first_line(tree.root + "/pid/kor8main"), zel8 = first_line(tree.root + "/pid/zel8main");
  const std::string console = first_line(tree.root + "/pid/talptypair");
  const std::vector<pid_t> running = processes(), ped = daemons();
  ASSERT_EQ(ped.size(), 2u) << describe(running);
  ASSERT_GT(taltest::tree_ipc_objects(tree), 0);

  if (c.how == Reach::Move) {
    ASSERT_EQ(rename(tree.root.c_str(), moved_.c_str()), 0) << strerror(errno);
  } else if (c.how == Reach::DeleteAndMake) {
    // Its key files made again, new ones claimed for this test as the
    // fixture's were (a make keeps them): their keys are none of the
    // radar's.  All but the lock file of the segments' detach, which the
    // make writes only after its stop, as when the whole tree was deleted:
    // the radar's programs then end without removing their segments.
    ASSERT_EQ(sh("rm -rf " + shellWord(tree.root), taltest::kEventBoundMs).code, 0);
    ASSERT_TRUE(fs::create_directories(tree.keys));
    for (const std::string &name : systest::radar_keys()) {
      if (name == "tal_shmem_unmap") continue;
      ASSERT_TRUE(taltest::tree_add_key(&tree, name));
    }
  }

  if (c.how != Reach::DeleteAndMake) {
    Shell again = sh(radar("start", second), 2 * taltest::kStartBoundMs);
    EXPECT_EQ(again.code, 1) << again.out;
    EXPECT_EQ(again.out.find("scripts/radar start: the radar of " + second + " already runs: kor8main (pid " + kor8 +
                             "), zel8main (pid " + zel8 + "), "),
              0u)
        << again.out;
    EXPECT_TRUE(again.out.ends_with("; stop it first with: scripts/radar stop " + second + "\n")) << again.out;
    expectEachNamed(again.out, running);
    EXPECT_EQ(processes(), running) << "now: " << describe(processes()) << "\n" << again.out;
    EXPECT_TRUE(fs::exists(second + "/sim/vezsim.state")) << "the simulated cards were removed\n" << again.out;
    // Its rays come (where its programs' paths still lead to the tree: a
    // processor whose tree was moved serves no client by the new path).
    if (c.how == Reach::BindMount) {
      Shell said;
      EXPECT_EQ(raysVia(second, 2, &said), 2) << said.out;
    }
  }

  Shell last = c.how == Reach::DeleteAndMake ? sh(systest::radar_make_command(second), taltest::kStartBoundMs)
                                             : sh(radar("stop", second), taltest::kStartBoundMs);
  EXPECT_EQ(last.code, 0) << last.out;
  const std::string verb = c.how == Reach::DeleteAndMake ? "make" : "stop";
  EXPECT_NE(last.out.find("scripts/radar " + verb + ": " + second + ": stopped zel8main (pid " + zel8 +
                          "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + "), "),
            std::string::npos)
      << last.out;
  expectEachNamed(last.out, ped);
  EXPECT_TRUE(std::regex_search(last.out, std::regex("; removed (the simulated cards and )?[0-9]+ IPC objects\n")))
      << last.out;
  EXPECT_TRUE(wait_for([&] { return processes().empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(processes()) << "\n"
      << last.out;
  // Those keyed from the deleted key files too (the fixture's claims).
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0) << last.out;
  if (c.how == Reach::DeleteAndMake) {
    // The lock file the make wrote, given a claimed key as the rest.
    ASSERT_TRUE(fs::remove(tree.keys + "tal_shmem_unmap"));
    ASSERT_TRUE(taltest::tree_add_key(&tree, "tal_shmem_unmap"));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RadarReached,
                         ::testing::Values(Reached{"StartedThroughABindMount", Reach::BindMount},
                                           Reached{"MovedWhileItRuns", Reach::Move},
                                           Reached{"DeletedAndMadeAgainWhileItRuns", Reach::DeleteAndMake}),
                         [](const ::testing::TestParamInfo<Reached> &info) { return std::string(info.param.name); });

// A radar and the verbs of scripts/radar in different process id
// namespaces, where what the verb sees of the radar's processes is not to
// be trusted or not to be signalled: each of stop, start and make ends with
// status 1, says why, and changes nothing; the radar runs on whole.  A stop
// from the radar's own namespace then stops it and leaves nothing.
struct Apart {
  const char *name;
  bool radarBelow;  // the radar in a namespace below the test's; else the verb in one on the test's /proc
};

void PrintTo(const Apart &c, std::ostream *os) { *os << c.name; }

class RadarApart : public RadarFound, public ::testing::WithParamInterface<Apart> {
protected:
  void TearDown() override {
    // The radar's namespace ends with its first process, and all in it:
    // unshare kills that one when it dies (it ignores SIGTERM meanwhile).
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      taltest::wait_child(holder_, taltest::kEventBoundMs, nullptr);
      holder_ = -1;
    }
    killLeft();
    if (made_) sh(radar("stop"), taltest::kStartBoundMs);
    tearDownAll();
  }

  pid_t holder_ = -1;
};

TEST_P(RadarApart, EachVerbLeavesTheRadarAlone) {
  const Apart &c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a process id namespace of its own (unshare -p)";
  Shell probe = sh("unshare -p -f --mount-proc true", taltest::kEventBoundMs);
  if (probe.code != 0) GTEST_SKIP() << "no process id namespace of its own here (unshare -p refused): " << probe.out;
  std::string prefix;
  if (c.radarBelow) {
    // The start as the first process of its namespace's one, which lives on
    // (collecting its orphans) until the test kills it.
    const std::string out = tree.root + "/start.out";
    const std::string command = radar("start") + " >" + shellWord(out) + " 2>&1; while :; do sleep 1000; done";
    // (Without the test's TAVO_KEYS: none of the tree's programs.)
    holder_ = taltest::tree_spawn(&outside_, {"/usr/bin/env", "-u", "TAVO_KEYS", "/usr/bin/unshare", "-p", "-f",
                                              "--mount-proc", "--kill-child", "/bin/bash", "-c", command});
    ASSERT_GT(holder_, 0);
    ASSERT_TRUE(wait_for([&] { return read_file(out).find(") are running;") != std::string::npos; },
                         2 * taltest::kStartBoundMs))
        << read_file(out);
  } else {
    Shell started = sh(radar("start"), 2 * taltest::kStartBoundMs);
    ASSERT_EQ(started.code, 0) << started.out;
    prefix = "unshare -p -f ";
  }
  ASSERT_TRUE(wait_for([&] { return whole(); }, taltest::kEventBoundMs)) << describe(processes());
  const std::vector<pid_t> before = processes();
  const int objects = taltest::tree_ipc_objects(tree);
  ASSERT_GT(objects, 0);
  const std::string noted = read_file(tree.root + "/pid/ipcns");
  const std::string kor8 = first_line(tree.root + "/pid/kor8main"), zel8 = first_line(tree.root + "/pid/zel8main");
  const std::string console = first_line(tree.root + "/pid/talptypair");

  struct Verb {
    const char *verb, *nothing;
  } verbs[] = {{"stop", "nothing stopped"}, {"start", "nothing started"}, {"make", "nothing changed"}};
  for (const Verb &v : verbs) {
    SCOPED_TRACE(v.verb);
    Shell s = sh(prefix + radar(v.verb), taltest::kStartBoundMs);
    EXPECT_EQ(s.code, 1) << s.out;
    const std::string said = "scripts/radar " + std::string(v.verb) + ": ";
    if (c.radarBelow) {
      // Every program named, by the ids this namespace gives them.
      const std::regex refused(literal(said + "the radar of " + tree.root) +
                               " runs in another process id namespace than this one \\([^\n]+\\), where its programs "
                               "have ids of their own that its antenna daemons note; " +
                               v.nothing + ": stop it from the namespace it was started in\n");
      EXPECT_TRUE(std::regex_match(s.out, refused)) << s.out;
      expectEachNamed(s.out, before);
    } else {
      const std::regex refused(literal(said) +
                               "/proc here is not that of this process id namespace \\(it shows this process as pid "
                               "[0-9]+, which is pid [0-9]+ here\\), so the tree's programs can be neither told nor "
                               "signalled from here; " +
                               v.nothing +
                               ": run it in the namespace the radar was started in, or with a /proc of its own "
                               "namespace \\(unshare --pid --fork --mount-proc\\)\n");
      EXPECT_TRUE(std::regex_match(s.out, refused)) << s.out;
    }
    EXPECT_EQ(processes(), before) << "now: " << describe(processes()) << "\n" << s.out;
    EXPECT_EQ(taltest::tree_ipc_objects(tree), objects) << s.out;
    EXPECT_TRUE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were removed\n" << s.out;
    EXPECT_TRUE(fs::exists(tree.config + "zel8.conf")) << "the set-up files were removed\n" << s.out;
    EXPECT_EQ(read_file(tree.root + "/pid/ipcns"), noted) << s.out;
    EXPECT_EQ(first_line(tree.root + "/pid/zel8main"), zel8) << s.out;
  }
  Shell said;
  EXPECT_EQ(raysVia(tree.root, 2, &said), 2) << said.out;

  // The stop from the radar's namespace (its process ids there).
  std::string from;
  if (c.radarBelow) {
    const auto named = programs();
    ASSERT_EQ(named.count("kor8main"), 1u) << describe(processes());
    from = "nsenter -t " + std::to_string(named.find("kor8main")->second) + " -p -m ";
  }
  Shell stopped = sh(from + radar("stop"), taltest::kStartBoundMs);
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": stopped zel8main (pid " + zel8 +
                             "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + "), PED_RCV"),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(wait_for([&] { return processes().empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(processes()) << "\n"
      << stopped.out;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, RadarApart,
                         ::testing::Values(Apart{"VerbInANamespaceOnItsParentsProc", false},
                                           Apart{"RadarInANamespaceBelow", true}),
                         [](const ::testing::TestParamInfo<Apart> &info) { return std::string(info.param.name); });

// Root runs the radar of the fixture's tree.  Another user's stop, start
// and make of that tree are refused naming every program of it that runs;
// that user's make, start and stop of a tree of its own go through, and
// none of them names root's radar.
class RadarOfAnotherUser : public RadarFound {
protected:
  void TearDown() override {
    if (!own_.root.empty()) {
      sh(prefix_ + radar("stop", own_.root), taltest::kStartBoundMs);
      taltest::tree_destroy(&own_);
    }
    if (made_) sh(radar("stop"), taltest::kStartBoundMs);
    tearDownAll();
  }

  taltest::Tree own_;   // the other user's tree, its keys claimed as the fixture's are
  std::string prefix_;  // runs a command as that user
};

TEST_F(RadarOfAnotherUser, NamesEveryProgramOfRootsRadarAndRunsItsOwnBesideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the radar runs as root, the verbs as another user";
  const passwd *pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user nobody on this machine";
  const std::string user = pw->pw_name;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  prefix_ = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --clear-groups ";
  const std::string script = source("scripts/radar");
  // Root's tree open to that user, as to any user of a shared machine.
  ASSERT_EQ(sh("chmod -R a+rwX " + shellWord(tree.root), taltest::kEventBoundMs).code, 0);
  Shell probe = sh(prefix_ + "test -x " + shellWord(script) + " -a -w " + shellWord(tree.root), taltest::kEventBoundMs);
  if (probe.code != 0) GTEST_SKIP() << "setpriv cannot run scripts/radar as " << user << " here: " << probe.out;

  Shell started = sh(radar("start"), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  ASSERT_TRUE(wait_for([&] { return whole(); }, taltest::kEventBoundMs)) << describe(processes());
  const std::vector<pid_t> roots = processes();

  for (const char *verb : {"stop", "start", "make"}) {
    SCOPED_TRACE(verb);
    Shell s = sh(prefix_ + radar(verb), taltest::kStartBoundMs);
    EXPECT_EQ(s.code, 1) << s.out;
    EXPECT_EQ(s.out.find("scripts/radar " + std::string(verb) + ": the radar of " + tree.root + " runs as "), 0u)
        << s.out;
    expectEachNamed(s.out, roots);
    EXPECT_EQ(processes(), roots) << "now: " << describe(processes()) << "\n" << s.out;
  }

  // That user's own tree, beside root's radar.
  const std::vector<std::string> names = systest::radar_keys();
  ASSERT_TRUE(taltest::tree_create(&own_, names));
  ASSERT_EQ(chown(own_.root.c_str(), uid, gid), 0) << strerror(errno);
  for (const auto &e : fs::recursive_directory_iterator(own_.root))
    ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path() << ": " << strerror(errno);
  const int port = taltest::free_udp_port();
  auto ownProcesses = [&] {
    std::vector<pid_t> pids = systest::tree_processes(own_);
    std::sort(pids.begin(), pids.end());
    return pids;
  };
  auto expectRootsUnnamed = [&](const Shell &s) {
    for (pid_t pid : roots)
      EXPECT_EQ(s.out.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << describe({pid}) << "\n" << s.out;
  };
  Shell made =
      sh((port > 0 ? "ANT_PORT=" + std::to_string(port) + " " : std::string()) + prefix_ + radar("make", own_.root),
         taltest::kStartBoundMs);
  EXPECT_EQ(made.code, 0) << made.out;
  expectRootsUnnamed(made);
  Shell ownStart = sh(prefix_ + radar("start", own_.root), 2 * taltest::kStartBoundMs);
  EXPECT_EQ(ownStart.code, 0) << ownStart.out;
  EXPECT_NE(ownStart.out.find(") are running; logs in " + own_.root + "/log/"), std::string::npos) << ownStart.out;
  expectRootsUnnamed(ownStart);
  const std::string ownKor8 = first_line(own_.root + "/pid/kor8main"), ownZel8 = first_line(own_.root + "/pid/zel8main");
  Shell ownStop = sh(prefix_ + radar("stop", own_.root), taltest::kStartBoundMs);
  EXPECT_EQ(ownStop.code, 0) << ownStop.out;
  EXPECT_NE(ownStop.out.find("scripts/radar stop: " + own_.root + ": stopped zel8main (pid " + ownZel8 +
                             "), kor8main (pid " + ownKor8 + "), "),
            std::string::npos)
      << ownStop.out;
  expectRootsUnnamed(ownStop);
  EXPECT_TRUE(wait_for([&] { return ownProcesses().empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(ownProcesses()) << "\n"
      << ownStop.out;
  EXPECT_EQ(taltest::tree_ipc_objects(own_), 0) << ownStop.out;

  // Root's radar untouched all along.
  EXPECT_EQ(processes(), roots) << "now: " << describe(processes());
  Shell said;
  EXPECT_EQ(raysVia(tree.root, 2, &said), 2) << said.out;
}

// The value of a variable in the environment of process pid, "<none>"
// where it has none.
std::string environValue(pid_t pid, const std::string &name) {
  const std::string env = read_file("/proc/" + std::to_string(pid) + "/environ"), mark = name + "=";
  for (size_t at = 0; at < env.size();) {
    size_t zero = env.find('\0', at);
    if (zero == std::string::npos) zero = env.size();
    if (env.compare(at, mark.size(), mark) == 0) return env.substr(at + mark.size(), zero - at - mark.size());
    at = zero + 1;
  }
  return "<none>";
}

bool allAlive(const std::vector<pid_t> &pids) {
  return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return systest::alive(pid); });
}

// The segment and semaphore set ids of the keys of a tree's key files, one
// line per key: an object removed (or removed and made again) changes them.
std::string ipcIds(const taltest::Tree &t, const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) {
    const key_t key = taltest::tree_key(t, name);
    text += name + ": segment " + std::to_string(shmget(key, 0, 0)) + ", semaphores " +
            std::to_string(semget(key, 0, 0)) + "\n";
  }
  return text;
}

// The archive files that "tsvaultctl list" names in its output (lines of
// bytes, flags and name), read from dir: how many, their pulses, those
// that carry data, and those of a client's 100 bins (zel8rays' default,
// and the burst sample).
struct Recorded {
  int files = 0;
  size_t pulses = 0, withData = 0, clientPulses = 0;
};

Recorded recordedIn(const std::string &dir, const std::string &listed) {
  Recorded r;
  std::istringstream list(listed);
  for (std::string line; std::getline(list, line);) {
    unsigned long bytes = 0;
    unsigned flags = 0;
    char name[80] = {};
    if (sscanf(line.c_str(), "%lu 0x%x %79s", &bytes, &flags, name) != 3) continue;
    r.files++;
    const std::string file = read_file(dir + "/" + name);
    zel8PulseInfo info{};
    const int infoBytes = iPulseInfoFromAscii(&info, file.data(), file.size());
    EXPECT_GT(infoBytes, 0) << "no pulse information block in " << dir << "/" << name;
    if (infoBytes <= 0) continue;
    size_t pos = static_cast<size_t>(infoBytes);
    tsFilePulse p;
    int got;
    while ((got = iTsFileNextPulse(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &pos, &p)) == 1) {
      r.pulses++;
      if (p.dataBytes > 0) r.withData++;
      if (p.hdr.iNumVecs == 100 + 1) r.clientPulses++;
    }
    EXPECT_EQ(got, 0) << "a bad pulse in " << dir << "/" << name << " at byte " << pos;
  }
  return r;
}

// A second tree of scripts/radar make beside the fixture's, its keys
// claimed as the fixture's are.
class RadarBesideAnother : public RadarFound {
protected:
  void TearDown() override {
    if (otherMade_) sh(radar("stop", other_.root), taltest::kStartBoundMs);
    if (!other_.root.empty()) taltest::tree_destroy(&other_);
    if (made_) sh(radar("stop"), taltest::kStartBoundMs);
    tearDownAll();
  }

  void makeOther() {
    ASSERT_TRUE(taltest::tree_create(&other_, systest::radar_keys()));
    Shell made = sh(systest::radar_make_command(other_.root), taltest::kStartBoundMs);
    ASSERT_EQ(made.code, 0) << made.out;
    otherMade_ = true;
  }

  std::vector<pid_t> otherProcesses() {
    std::vector<pid_t> pids = systest::tree_processes(other_);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  taltest::Tree other_;
  bool otherMade_ = false;
};

// Tree B's archive started by hand from a shell that still had tree A's
// RADAR_TREE (scripts/radar env B leaves it): A's start and stop leave B's
// archive running and B's IPC objects whole, and a recording in B then
// holds the pulses of the rays a client of B asked for.  The fixture's tree
// is B, the other A.
TEST_F(RadarBesideAnother, AStopLeavesAnotherTreesArchiveThatCarriesItsMark) {
  makeOther();
  ASSERT_FALSE(HasFatalFailure());
  Shell started = sh(radar("start"), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  ASSERT_TRUE(wait_for([&] { return whole(); }, taltest::kEventBoundMs)) << describe(processes());
  // What tree A is, as its start marks its programs: the device and inode
  // of its keys directory.
  struct stat keysA {};
  ASSERT_EQ(stat((other_.root + "/keys").c_str(), &keysA), 0) << strerror(errno);
  const std::string markA = std::to_string(keysA.st_dev) + ":" + std::to_string(keysA.st_ino);
  const std::string inB = "export RADAR_TREE=" + markA + "; eval \"$(" + radar("env") + ")\" && ";
  const std::string vault = shellWord(systest::bin("tsvaultctl"));
  Shell attached = sh(inB + vault + " attach", taltest::kStartBoundMs);
  ASSERT_EQ(attached.code, 0) << attached.out;
  std::vector<pid_t> archive;
  ASSERT_TRUE(wait_for([&] { return !(archive = archiveOf(processes())).empty(); }, taltest::kEventBoundMs))
      << describe(processes());
  for (pid_t pid : archive) ASSERT_EQ(environValue(pid, "RADAR_TREE"), markA) << describe({pid});
  const std::vector<std::string> used = {"zel8ts_ctrl-0", "zel8ts_data-0", "TsVaultLibMemory", "TsVaultLibCluster"};
  const std::string ids = ipcIds(tree, used);
  for (const std::string &name : used) {
    const key_t key = taltest::tree_key(tree, name);
    ASSERT_TRUE(shmget(key, 0, 0) != -1 || semget(key, 0, 0) != -1) << name << " of B is not there\n" << ids;
  }
  const int objects = taltest::tree_ipc_objects(tree);
  const std::vector<pid_t> radarB = processes();

  Shell startA = sh(radar("start", other_.root), 2 * taltest::kStartBoundMs);
  EXPECT_EQ(startA.code, 0) << startA.out;
  Shell stopA = sh(radar("stop", other_.root), taltest::kStartBoundMs);
  EXPECT_EQ(stopA.code, 0) << stopA.out;
  for (pid_t pid : archive) {
    EXPECT_EQ(startA.out.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << describe({pid}) << "\n"
                                                                                        << startA.out;
    EXPECT_EQ(stopA.out.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << describe({pid}) << "\n"
                                                                                       << stopA.out;
  }
  EXPECT_TRUE(allAlive(radarB)) << "of B's: " << describe(radarB) << "\nnow: " << describe(processes()) << "\n"
                                << stopA.out;
  EXPECT_EQ(processes(), radarB) << describe(processes());
  EXPECT_EQ(ipcIds(tree, used), ids) << stopA.out;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), objects) << stopA.out;
  EXPECT_TRUE(wait_for([&] { return otherProcesses().empty(); }, taltest::kEventBoundMs))
      << "of A, left running: " << describe(otherProcesses());
  EXPECT_EQ(taltest::tree_ipc_objects(other_), 0) << stopA.out;

  // A recording in B from the same shell, as the guide gives the steps.
  const std::string dir = tree.root + "/archive";
  Shell rec = sh(inB + "set -e; " + vault + " init " + shellWord(dir) + " Rain; " + vault + " record; " +
                     shellWord(systest::bin("zel8rays")) + " -n 30 -cont >/dev/null; " + vault + " stop; " + vault +
                     " list",
                 2 * taltest::kEventBoundMs);
  ASSERT_TRUE(rec.ended) << rec.out;
  EXPECT_EQ(rec.code, 0) << rec.out;
  const Recorded r = recordedIn(dir, rec.out);
  EXPECT_GT(r.files, 0) << "no file recorded\n" << rec.out;
  // The client's 30 rays took 25 pulses each, all while the archive recorded.
  EXPECT_GE(r.clientPulses, 30u) << r.pulses << " pulses\n" << rec.out;
  EXPECT_EQ(r.withData, r.pulses) << rec.out;
}

// Two radars in one IPC namespace and on one file system, the fixture's
// tree deleted and made again under its radar: the make stops that radar
// and removes what it used under the deleted key files, and nothing of the
// other radar, whose segments and semaphore sets stay (their keys have the
// same upper half as the deleted ones) and whose rays come.
TEST_F(RadarBesideAnother, AMakeAfterADeletedTreeLeavesAnotherRadarItsObjects) {
  makeOther();
  ASSERT_FALSE(HasFatalFailure());
  Shell other = sh(radar("start", other_.root), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(other.code, 0) << other.out;
  Shell started = sh(radar("start"), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  ASSERT_TRUE(wait_for([&] { return whole() && wholeOf(otherProcesses()); }, taltest::kEventBoundMs))
      << describe(processes()) << "\n"
      << describe(otherProcesses());
  const std::string zel8 = first_line(tree.root + "/pid/zel8main");
  const std::vector<pid_t> others = otherProcesses();
  const std::string ids = ipcIds(other_, other_.keyNames);
  int sets = 0;
  for (key_t key : other_.claimed) sets += semget(key, 0, 0) != -1;
  ASSERT_GT(sets, 0) << "the other radar has no semaphore set\n" << ids;
  const int objects = taltest::tree_ipc_objects(other_);

  // The fixture's tree deleted and its key files made again (claimed as
  // before), all but the lock file of the segments' detach, as the case
  // of one radar does.
  ASSERT_EQ(sh("rm -rf " + shellWord(tree.root), taltest::kEventBoundMs).code, 0);
  ASSERT_TRUE(fs::create_directories(tree.keys));
  for (const std::string &name : systest::radar_keys()) {
    if (name == "tal_shmem_unmap") continue;
    ASSERT_TRUE(taltest::tree_add_key(&tree, name));
  }
  Shell made = sh(systest::radar_make_command(tree.root), taltest::kStartBoundMs);
  EXPECT_EQ(made.code, 0) << made.out;
  EXPECT_NE(made.out.find("scripts/radar make: " + tree.root + ": stopped zel8main (pid " + zel8 + "), "),
            std::string::npos)
      << made.out;
  EXPECT_TRUE(wait_for([&] { return processes().empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(processes()) << "\n"
      << made.out;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0) << made.out;

  EXPECT_EQ(otherProcesses(), others) << "now: " << describe(otherProcesses()) << "\n" << made.out;
  EXPECT_EQ(ipcIds(other_, other_.keyNames), ids) << made.out;
  EXPECT_EQ(taltest::tree_ipc_objects(other_), objects) << made.out;
  Shell said;
  EXPECT_EQ(raysVia(other_.root, 2, &said), 2) << said.out;

  // The lock file the make wrote, given a claimed key as the rest.
  ASSERT_TRUE(fs::remove(tree.keys + "tal_shmem_unmap"));
  ASSERT_TRUE(taltest::tree_add_key(&tree, "tal_shmem_unmap"));
}

// The fixture's archive started by hand with the tree's environment and no
// RADAR_TREE (the programs of a tree's names that carry no mark): the make
// of a new directory, which has no keys/ yet and so no identity, leaves it
// running and its IPC objects whole, also once its tree has moved and its
// TAVO_KEYS leads nowhere.
class ArchiveByHand : public RadarFound {
protected:
  void TearDown() override {
    std::error_code ec;
    if (!moved_.empty() && !fs::exists(tree.root) && fs::exists(moved_)) fs::rename(moved_, tree.root, ec);
    if (made_) sh(radar("stop"), taltest::kStartBoundMs);
    tearDownAll();
  }

  std::string moved_;
};

TEST_F(ArchiveByHand, AMakeOfANewDirectoryLeavesItAlone) {
  Shell attached = sh("unset RADAR_TREE; eval \"$(" + radar("env") + ")\" && " +
                          shellWord(systest::bin("tsvaultctl")) + " attach",
                      taltest::kStartBoundMs);
  ASSERT_EQ(attached.code, 0) << attached.out;
  std::vector<pid_t> archive;
  ASSERT_TRUE(wait_for([&] { return !(archive = archiveOf(processes())).empty(); }, taltest::kEventBoundMs))
      << describe(processes());
  for (pid_t pid : archive) ASSERT_EQ(environValue(pid, "RADAR_TREE"), "<none>") << describe({pid});
  const int objects = taltest::tree_ipc_objects(tree);
  ASSERT_GT(objects, 0);

  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "its tree moved" : "its tree in place");
    if (moved) {
      moved_ = tree.root + ".moved";
      ASSERT_EQ(rename(tree.root.c_str(), moved_.c_str()), 0) << strerror(errno);
    }
    const std::string fresh = outside_.root + (moved ? "/fresh-after-move" : "/fresh");
    Shell made = sh(systest::radar_make_command(fresh), taltest::kStartBoundMs);
    EXPECT_EQ(made.code, 0) << made.out;
    EXPECT_EQ(made.out.find("(pid "), std::string::npos) << made.out;
    EXPECT_TRUE(fs::exists(fresh + "/config/zel8.conf")) << made.out;
    EXPECT_TRUE(allAlive(archive)) << describe(archive) << "\n" << made.out;
    EXPECT_EQ(taltest::tree_ipc_objects(tree), objects) << made.out;
  }
  ASSERT_EQ(rename(moved_.c_str(), tree.root.c_str()), 0) << strerror(errno);
}

} // namespace
