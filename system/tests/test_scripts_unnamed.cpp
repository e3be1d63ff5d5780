// Programs of a tree that no pid file names: the console of a start killed
// once it came up, the radar of a tree that was deleted and made again.
// The start and the stop find them by the tree's paths in their
// environment: the start refuses while they run, the stop stops and names
// them, and afterwards no process has the tree's paths.  A make of a tree
// whose radar runs says what it stopped.  A stop signals only the tree's
// own programs.  A tree is the same tree however its path is spelled.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <thread>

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

class RadarUnnamed : public systest::MadeRadarTree {
protected:
  void TearDown() override {
    if (startPid > 0) {
      kill(-startPid, SIGKILL);
      taltest::wait_child(startPid, taltest::kEventBoundMs, nullptr);
    }
    if (made_) systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
    TreeTest::TearDown();
  }

  Shell run(const std::string &verb) { return systest::shell(&tree, radar(verb), 2 * taltest::kStartBoundMs); }

  // The processes of the tree by name.
  std::multimap<std::string, pid_t> programs() {
    std::multimap<std::string, pid_t> named;
    for (pid_t pid : tree_processes(tree)) named.emplace(first_line("/proc/" + std::to_string(pid) + "/comm"), pid);
    return named;
  }

  // A started radar, whole: its processors, their compute processes, the
  // console and the antenna daemons (they come up after the start's line).
  // Started by the command given, else by scripts/radar start RUN.
  void startWhole(const std::string &command = "") {
    Shell started = command.empty() ? run("start") : systest::shell(&tree, command, 2 * taltest::kStartBoundMs);
    ASSERT_EQ(started.code, 0) << started.out;
    auto whole = [&] {
      const auto named = programs();
      return named.count("talptypair") == 1 && named.count("kor8main") == 1 && named.count("zel8main") == 1 &&
             named.count("zel8proc") == 2 && named.count("ped_xmt") == 1 && named.count("ped_rcv") >= 1;
    };
    ASSERT_TRUE(wait_for(whole, taltest::kEventBoundMs)) << describe(tree_processes(tree));
  }

  // The antenna daemons as a stop names them: ped_xmt, and the ped_rcv
  // whose parent is no ped_rcv (its network child ends with it).
  std::vector<pid_t> daemons() {
    std::vector<pid_t> found;
    for (const auto &[name, pid] : programs()) {
      if (name != "ped_rcv" && name != "ped_xmt") continue;
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      if (stat.rfind(')') == std::string::npos || stat.rfind(')') + 4 > stat.size()) continue;  // ended meanwhile
      const pid_t parent = std::atoi(stat.substr(stat.rfind(')') + 4).c_str());
      if (first_line("/proc/" + std::to_string(parent) + "/comm") != name) found.push_back(pid);
    }
    return found;
  }

  // Each of the processes is named in what was said, with its id.
  static void expectEachNamed(const std::string &said, const std::vector<pid_t> &pids) {
    for (pid_t pid : pids)
      EXPECT_NE(said.find(" (pid " + std::to_string(pid) + ")"), std::string::npos) << describe({pid}) << "\n" << said;
  }

  // The tree deleted, its radar running on, and only its key files made
  // again: new ones, claimed for this test as the fixture's were (a make
  // keeps them), so that their keys are none of the radar's.
  void deleteTree() {
    Shell removed = systest::shell(&tree, "rm -rf '" + tree.root + "'", taltest::kEventBoundMs);
    ASSERT_EQ(removed.code, 0) << removed.out;
    ASSERT_TRUE(fs::create_directories(tree.keys));
    for (const std::string &name : systest::radar_keys()) ASSERT_TRUE(taltest::tree_add_key(&tree, name));
  }

  // A stand-in of a tree's program or a client: sleep under its name in
  // ROOT/fakes/.
  std::string fake(const std::string &name) {
    const std::string fakes = tree.root + "/fakes/", path = fakes + name;
    std::error_code ec;
    fs::create_directory(fakes, ec);
    for (const char *sleep : {"/usr/bin/sleep", "/bin/sleep"})
      if (!fs::exists(path) && access(sleep, X_OK) == 0) fs::create_symlink(sleep, path, ec);
    return path;
  }
  // The command argv run as a child of the test, once it runs as the
  // program name (that of a stand-in it ends in); -1 when it did not.
  pid_t standIn(const std::string &name, const std::vector<std::string> &argv) {
    const pid_t pid = taltest::tree_spawn(&tree, argv);
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    if (pid > 0 && wait_for([&] { return read_file(comm) == name + "\n"; }, taltest::kEventBoundMs)) return pid;
    return -1;
  }

  void expectNothingLeft(const std::string &said) {
    EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
        << "left running: " << describe(tree_processes(tree)) << "\n" << said;
  }

  pid_t startPid = -1;
};

// A start in a process group of its own, killed as a whole (SIGKILL: no
// clean-up of its own) 0 to 90 ms after kor8main's console came up (its
// ends in pid/console), before kor8main is started or as it starts.  The
// console outlives it; the next start refuses and starts nothing, the stop
// stops the console, and then nothing has the tree's paths.
class RadarStartKilledOnceItsConsoleIsUp : public RadarUnnamed, public ::testing::WithParamInterface<int> {};

TEST_P(RadarStartKilledOnceItsConsoleIsUp, TheNextStartAndStopLeaveNothing) {
  const std::string out = tree.root + "/start.out", script = source("scripts/radar"), root = tree.root;
  startPid = taltest::tree_fork(&tree, [&] {
    setpgid(0, 0);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0) return 127;
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(script.c_str(), script.c_str(), "start", root.c_str(), static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(startPid, 0);
  setpgid(startPid, startPid);  // whichever of the two runs first
  // The console's line: its two ends, whole.
  const std::regex ends("/dev/[^ \n]+ /dev/[^ \n]+\n");
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * taltest::kStartBoundMs);
  bool up = false;
  while (!(up = std::regex_match(read_file(root + "/pid/console"), ends)) && std::chrono::steady_clock::now() < bound) {
    if (waitpid(startPid, nullptr, WNOHANG) == startPid) {
      startPid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(up) << read_file(out);
  // The kill's moment, the case's offset after the console came up.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * GetParam()));
  ASSERT_EQ(kill(-startPid, SIGKILL), 0) << strerror(errno);
  ASSERT_TRUE(taltest::wait_child(startPid, taltest::kEventBoundMs, nullptr));
  startPid = -1;
  // The console, found as the stop is to find it: its pid file may not be
  // written yet.
  const auto left = programs();
  ASSERT_EQ(left.count("talptypair"), 1u) << describe(tree_processes(tree));
  const std::string console = std::to_string(left.find("talptypair")->second);

  Shell again = run("start");
  EXPECT_EQ(again.code, 1) << again.out;
  const std::regex refused("scripts/radar start: the radar of " + literal(root) +
                           " runs in part: [^\n]+; stop it first with: scripts/radar stop " + literal(root) + "\n");
  EXPECT_TRUE(std::regex_match(again.out, refused)) << again.out;
  const auto named = programs();
  EXPECT_EQ(named.count("talptypair"), 1u) << "a second console was started: " << describe(tree_processes(tree));
  EXPECT_EQ(named.count("zel8main"), 0u) << "zel8main was started: " << describe(tree_processes(tree));

  Shell stopped = run("stop");
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("kor8main's console (pid " + console + ")"), std::string::npos) << stopped.out;
  EXPECT_EQ(stopped.out.find("nothing of the tree was running"), std::string::npos) << stopped.out;
  expectNothingLeft(again.out + stopped.out);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, RadarStartKilledOnceItsConsoleIsUp, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return "After" + std::to_string(10 * info.param) + "ms";
                         });

// A radar runs; its tree is deleted and made again at the same path by
// hand (new key files, the set-up files as the make wrote them, no pid
// files).  The start refuses, naming every program of the radar that
// runs; the stop names and stops them, processors first, then the console,
// then the antenna daemons.
TEST_F(RadarUnnamed, TheRadarOfADeletedTreeMadeAgainIsFoundAndStopped) {
  std::map<std::string, std::string> setup;
  for (const auto &e : fs::directory_iterator(tree.config)) setup[e.path().filename()] = read_file(e.path());
  ASSERT_NO_FATAL_FAILURE(startWhole());
  const std::string kor8 = first_line(tree.root + "/pid/kor8main"), zel8 = first_line(tree.root + "/pid/zel8main");
  const std::string console = first_line(tree.root + "/pid/talptypair");
  const std::vector<pid_t> ped = daemons();
  ASSERT_EQ(ped.size(), 2u) << describe(tree_processes(tree));
  const std::string pedNamed = describe(ped);

  ASSERT_NO_FATAL_FAILURE(deleteTree());
  for (const char *dir : {"config", "log", "pid"}) ASSERT_TRUE(fs::create_directories(tree.root + "/" + dir));
  for (const auto &[name, text] : setup) ASSERT_TRUE(systest::write_file((fs::path(tree.config) / name), text));
  const std::vector<pid_t> running = tree_processes(tree);

  Shell again = run("start");
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_EQ(again.out.find("scripts/radar start: the radar of " + tree.root + " already runs: kor8main (pid " + kor8 +
                           "), zel8main (pid " + zel8 + "), "),
            0u)
      << again.out;
  EXPECT_TRUE(again.out.ends_with("; stop it first with: scripts/radar stop " + tree.root + "\n")) << again.out;
  expectEachNamed(again.out, running);
  EXPECT_FALSE(fs::exists(tree.root + "/pid/kor8main")) << again.out;
  EXPECT_EQ(tree_processes(tree), running) << "started:\n" << again.out;

  Shell stopped = run("stop");
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  const std::string line = "scripts/radar stop: " + tree.root + ": stopped zel8main (pid " + zel8 +
                           "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + "), ";
  const size_t at = stopped.out.find(line);
  ASSERT_NE(at, std::string::npos) << stopped.out;
  const std::string named = stopped.out.substr(at + line.size(), stopped.out.find('\n', at) - at - line.size());
  EXPECT_NE(named.find(pedNamed), std::string::npos) << pedNamed << "\n" << stopped.out;
  expectNothingLeft(stopped.out);
}

// A make of a tree whose radar runs stops it and says what it stopped, as
// the stop names it; a make of a tree whose radar does not run says
// nothing.
TEST_F(RadarUnnamed, AMakeOfATreeWhoseRadarRunsSaysWhatItStopped) {
  ASSERT_NO_FATAL_FAILURE(startWhole());
  const std::string kor8 = first_line(tree.root + "/pid/kor8main"), zel8 = first_line(tree.root + "/pid/zel8main");
  const std::string console = first_line(tree.root + "/pid/talptypair");
  const std::vector<pid_t> ped = daemons();
  ASSERT_EQ(ped.size(), 2u) << describe(tree_processes(tree));

  Shell made = systest::shell(&tree, systest::radar_make_command(tree.root), taltest::kStartBoundMs);
  EXPECT_EQ(made.code, 0) << made.out;
  const std::string line = "scripts/radar make: " + tree.root + ": stopped zel8main (pid " + zel8 +
                           "), kor8main (pid " + kor8 + "), kor8main's console (pid " + console + "), ";
  const size_t at = made.out.find(line);
  ASSERT_NE(at, std::string::npos) << made.out;
  const std::string named = made.out.substr(at + line.size());
  for (pid_t pid : ped) EXPECT_NE(named.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << made.out;
  expectNothingLeft(made.out);
  EXPECT_TRUE(fs::exists(tree.config + "zel8.conf")) << made.out;

  Shell quiet = systest::shell(&tree, systest::radar_make_command(tree.root), taltest::kStartBoundMs);
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "");
}

// Which processes a stop takes for the tree's: those of a program name of
// the tree whose TAVO_KEYS is the tree's, whole.  Here stand-ins (sleep,
// under the names of the tree's programs or a client's) with the
// environment of a case each: only the tree's is stopped and named; one of
// a tree whose path begins with this one's, one whose value only begins
// with the tree's, and a client of the tree are left alone.
TEST_F(RadarUnnamed, TheStopSignalsOnlyTheTreesOwnPrograms) {
  // The tree through a symbolic link of its own.
  fs::create_directory_symlink(".", tree.root + "/link");
  struct Case {
    const char *name;
    std::string keys;
    bool ours;
    pid_t pid = -1;
  } cases[] = {
      {"kor8main", tree.root + "b/keys/", false},
      {"ped_rcv", tree.keys + "old/", false},
      {"zel8rays", tree.keys, false},
      {"talptypair", tree.keys, true},
      // The tree's keys directory spelled otherwise: doubled slashes and
      // none at the end, through the link.
      {"zel8proc", "/" + tree.root + "//keys", true},
      {"ped_xmt", tree.root + "/link/keys/", true},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.pid = standIn(c.name, {"/usr/bin/env", "TAVO_KEYS=" + c.keys, fake(c.name), "100000"});
    ASSERT_GT(c.pid, 0);
  }
  Shell stopped = run("stop");
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_EQ(stopped.out, "scripts/radar stop: " + tree.root + ": stopped kor8main's console (pid " +
                             std::to_string(cases[3].pid) + "), zel8proc (pid " + std::to_string(cases[4].pid) +
                             "), ped_xmt (pid " + std::to_string(cases[5].pid) +
                             "); removed the simulated cards and 0 IPC objects\n");
  for (const Case &c : cases) EXPECT_EQ(systest::alive(c.pid), !c.ours) << c.name << "\n" << stopped.out;
}

// A program of the tree whose parent is a client run with the tree's
// environment (here a stand-in ped_xmt started by a stand-in zel8rays) is
// stopped and named; the client is left alone.
TEST_F(RadarUnnamed, AProgramWhoseParentIsAClientOfTheTreeIsStoppedAndNamed) {
  const std::string child = fake("ped_xmt");
  const pid_t client = standIn("zel8rays", {"/usr/bin/env", "TAVO_KEYS=" + tree.keys, "/bin/bash", "-c",
                                            "'" + child + "' 100000 & exec '" + fake("zel8rays") + "' 100000"});
  ASSERT_GT(client, 0);
  pid_t daemon = -1;
  ASSERT_TRUE(wait_for([&] {
    for (const auto &[name, pid] : programs())
      if (name == "ped_xmt") daemon = pid;
    return daemon > 0;
  }, taltest::kEventBoundMs)) << describe(tree_processes(tree));
  const std::string stat = read_file("/proc/" + std::to_string(daemon) + "/stat");
  ASSERT_EQ(std::atoi(stat.substr(stat.rfind(')') + 4).c_str()), client) << stat;

  Shell stopped = run("stop");
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_EQ(stopped.out, "scripts/radar stop: " + tree.root + ": stopped ped_xmt (pid " + std::to_string(daemon) +
                             "); removed the simulated cards and 0 IPC objects\n");
  EXPECT_FALSE(systest::alive(daemon)) << stopped.out;
  EXPECT_TRUE(systest::alive(client)) << stopped.out;
}

// A tree is the same tree however its path is spelled.  A radar is started
// by one spelling; a start by another is refused, naming every program of
// it that runs, and starts nothing; then a stop by a third (or, once the
// tree was deleted and made again, the make by a third) stops and names
// them all, and afterwards nothing has the tree's keys directory, however
// spelled, in its TAVO_KEYS.  A stop by a fourth then says that nothing of
// the tree was running.
enum class Spelling { Physical, Link, TrailingSlash, DoubledSlash, Relative };

struct Spelled {
  const char *name;
  Spelling start, refused;
  bool remade;  // the tree deleted and made again by `last`, not stopped by it
  Spelling last, after;
};

void PrintTo(const Spelled &c, std::ostream *os) { *os << c.name; }

class RadarSpelled : public RadarUnnamed, public ::testing::WithParamInterface<Spelled> {
protected:
  // The command line of scripts/radar VERB for the tree as spelled, with
  // the words given before it (variables).
  std::string spelled(const std::string &verb, Spelling how, const std::string &before = "") {
    const fs::path root(tree.root);
    const std::string parent = root.parent_path().string(), base = root.filename().string();
    std::string cd, path;
    switch (how) {
    case Spelling::Physical: path = tree.root; break;
    case Spelling::Link: path = tree.root + "/link"; break;  // a link to "." in the tree
    case Spelling::TrailingSlash: path = tree.root + "/"; break;
    case Spelling::DoubledSlash: path = "/" + parent + "//" + base; break;
    case Spelling::Relative:
      cd = "cd '" + parent + "' && ";
      path = base;
      break;
    }
    return cd + before + "'" + source("scripts/radar") + "' " + verb + " '" + path + "'";
  }
};

TEST_P(RadarSpelled, EveryVerbFindsTheRadarStartedByAnotherSpelling) {
  const Spelled &c = GetParam();
  fs::create_directory_symlink(".", tree.root + "/link");
  ASSERT_NO_FATAL_FAILURE(startWhole(spelled("start", c.start)));
  const std::string kor8 = first_line(tree.root + "/pid/kor8main"), zel8 = first_line(tree.root + "/pid/zel8main");
  const std::string console = first_line(tree.root + "/pid/talptypair");
  const std::vector<pid_t> ped = daemons();
  ASSERT_EQ(ped.size(), 2u) << describe(tree_processes(tree));
  std::vector<pid_t> running = tree_processes(tree);
  std::sort(running.begin(), running.end());

  Shell again = systest::shell(&tree, spelled("start", c.refused), 2 * taltest::kStartBoundMs);
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_EQ(again.out.find("scripts/radar start: the radar of " + tree.root + " already runs: kor8main (pid " + kor8 +
                           "), zel8main (pid " + zel8 + "), "),
            0u)
      << again.out;
  EXPECT_TRUE(again.out.ends_with("; stop it first with: scripts/radar stop " + tree.root + "\n")) << again.out;
  expectEachNamed(again.out, running);
  std::vector<pid_t> after = tree_processes(tree);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, running) << "started: " << describe(after) << "\n" << again.out;

  Shell last;
  if (c.remade) {
    ASSERT_NO_FATAL_FAILURE(deleteTree());
    const int port = taltest::free_udp_port();
    last = systest::shell(&tree, spelled("make", c.last, port > 0 ? "ANT_PORT=" + std::to_string(port) + " " : ""),
                          taltest::kStartBoundMs);
  } else {
    last = systest::shell(&tree, spelled("stop", c.last), taltest::kStartBoundMs);
  }
  EXPECT_EQ(last.code, 0) << last.out;
  const std::string line = "scripts/radar " + std::string(c.remade ? "make" : "stop") + ": " + tree.root +
                           ": stopped zel8main (pid " + zel8 + "), kor8main (pid " + kor8 +
                           "), kor8main's console (pid " + console + "), ";
  EXPECT_NE(last.out.find(line), std::string::npos) << last.out;
  expectEachNamed(last.out, ped);
  EXPECT_EQ(last.out.find("nothing of the tree was running"), std::string::npos) << last.out;
  expectNothingLeft(last.out);

  Shell nothing = systest::shell(&tree, spelled("stop", c.after), taltest::kStartBoundMs);
  EXPECT_EQ(nothing.code, 0) << nothing.out;
  EXPECT_TRUE(std::regex_match(nothing.out, std::regex("scripts/radar stop: " + literal(tree.root) +
                                                       ": nothing of the tree was running; removed (the simulated "
                                                       "cards and )?[0-9]+ IPC objects\n")))
      << nothing.out;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, RadarSpelled,
    ::testing::Values(
        Spelled{"StartedThroughALinkStoppedByThePhysicalPath", Spelling::Link, Spelling::Physical, false,
                Spelling::Physical, Spelling::Link},
        Spelled{"StartedByThePhysicalPathStoppedThroughALink", Spelling::Physical, Spelling::Link, false,
                Spelling::Link, Spelling::Relative},
        Spelled{"StartedWithDoubledSlashesStoppedWithout", Spelling::DoubledSlash, Spelling::TrailingSlash, false,
                Spelling::Physical, Spelling::DoubledSlash},
        Spelled{"StartedByTheRelativePathStoppedWithDoubledSlashes", Spelling::Relative, Spelling::DoubledSlash,
                false, Spelling::DoubledSlash, Spelling::TrailingSlash},
        Spelled{"StartedWithATrailingSlashStoppedByTheRelativePath", Spelling::TrailingSlash, Spelling::Relative,
                false, Spelling::Relative, Spelling::Physical},
        Spelled{"StartedThroughALinkDeletedAndMadeAgainWithATrailingSlash", Spelling::Link, Spelling::Relative, true,
                Spelling::TrailingSlash, Spelling::DoubledSlash}),
    [](const ::testing::TestParamInfo<Spelled> &info) { return std::string(info.param.name); });

} // namespace
