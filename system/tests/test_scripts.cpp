// scripts/run and scripts/install-deps in a copy of the checkout whose build/
// holds this build's programs and catalogues, with stand-ins for cmake,
// dpkg-query and apt-get first on PATH: run checks its arguments before it
// builds anything, and a Ctrl-C or SIGTERM (also when SIGINT is ignored)
// stops the client, the processors and the antenna daemons in order;
// install-deps asks apt-get to wait for a held package lock.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "taltest/bounds.h"
#include "radar_fixture.h"

namespace fs = std::filesystem;

namespace {

using systest::read_file;
using systest::Shell;
using systest::wait_for;
using systest::write_file;

class Scripts : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    top = tree.root + "/checkout";
    fake = tree.root + "/fakebin";
    std::error_code ec;
    fs::create_directories(top + "/scripts", ec);
    fs::create_directories(top + "/build/run", ec);
    fs::create_directories(fake, ec);
    ASSERT_FALSE(ec) << ec.message();
    for (const char *s : {"run", "radar", "install-deps"}) {
      fs::copy_file(systest::source(std::string("scripts/") + s), top + "/scripts/" + s, ec);
      ASSERT_FALSE(ec) << s << ": " << ec.message();
    }
    std::string binDir = taltest::build_bin_dir(), nlsDir = taltest::build_nls_dir();
    fs::create_directory_symlink(binDir.substr(0, binDir.size() - 1), top + "/build/bin", ec);
    fs::create_directory_symlink(nlsDir.substr(0, nlsDir.size() - 1), top + "/build/nls", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The run tree's key files: moved (same inodes, so the same claimed
    // keys) to where scripts/run makes its tree, plus every name it uses.
    const std::string keys = top + "/build/run/keys/";
    ASSERT_EQ(rename(tree.keys.c_str(), keys.c_str()), 0);
    tree.keys = keys;
    for (const std::string &n : systest::radar_keys()) ASSERT_TRUE(taltest::tree_add_key(&tree, n));
    // Stand-ins that log their arguments: cmake builds nothing; every
    // package is installed but the one named in MISSING_PACKAGE.
    const std::string calls = tree.root + "/calls.log";
    ASSERT_TRUE(write_file(fake + "/cmake", "#!/bin/sh\necho \"cmake $*\" >>'" + calls + "'\n", 0755));
    ASSERT_TRUE(write_file(fake + "/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>'" + calls + "'\n", 0755));
    ASSERT_TRUE(write_file(fake + "/dpkg-query",
                           "#!/bin/sh\nfor a; do p=$a; done\n"
                           "if [ \"$p\" = \"${MISSING_PACKAGE:-}\" ]; then echo 'unknown ok not-installed'; exit 1; fi\n"
                           "echo 'install ok installed'\n",
                           0755));
    for (const char *v : {"TAVO_KEYS", "TAVO_CONFIG", "TAVO_LOG", "TAVO_BIN", "TAVO_NLS", "VEZSIM_DIR"}) unsetenv(v);
    setenv("PATH", (fake + ":" + getenv("PATH")).c_str(), 1);
    // The antenna link on a port this test process holds (see radar_make_command).
    if (int port = taltest::free_udp_port(); port > 0) setenv("ANT_PORT", std::to_string(port).c_str(), 1);
  }

  void TearDown() override {
    if (runPid > 0) {
      kill(runPid, SIGTERM);
      taltest::wait_child(runPid, taltest::kEventBoundMs, nullptr);
    }
    systest::shell(&tree, "'" + top + "/scripts/radar' stop '" + top + "/build/run'", taltest::kEventBoundMs);
    TreeTest::TearDown();
  }

  std::string calls() { return read_file(tree.root + "/calls.log"); }
  Shell run(const std::string &args) { return systest::shell(&tree, "'" + top + "/scripts/run' " + args, taltest::kEventBoundMs); }

  std::string top, fake;
  pid_t runPid = -1;
};

// Bad arguments end the script with 2 and a message naming what is wrong
// (and the user's own scenario file), before anything is built or started.
TEST_F(Scripts, RunChecksItsArgumentsBeforeBuilding) {
  const std::string bad = tree.root + "/my scenario.conf";
  ASSERT_TRUE(write_file(bad, "card zel8rx 0\nfoo bar\n"));
  const std::string noCard = tree.root + "/nocard.conf";
  ASSERT_TRUE(write_file(noCard, "card kx44 0\n"));
  struct Case {
    std::string args, says;
  } cases[] = {
      {"abc", "the ray count must be a whole number from 1 to 100000, not \"abc\""},
      {"0", "the ray count must be"},
      {"5 /nonexistent/x.conf", "cannot read the scenario file /nonexistent/x.conf"},
      {"5 '" + bad + "'", bad + ":2: unknown statement \"foo\""},
      {"5 '" + noCard + "'", noCard + ": no \"card zel8rx\" line"},
      {"5 '' -x", "unknown client option \"-x\""},
      {"5 '' -bins", "-bins needs a number"},
      {"5 '' -avg 0", "-avg takes a whole number from 1 to 16, not \"0\""},
      {"5 '' -p dbz,foo", "-p takes products from dbz,dbt,vel,wid"},
      {"5 '' -n 3", "the ray count is the first argument"},
      {"5 '' -step 64", "-bins 200 times -step 64 is 12800: bins times the step must stay below"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    Shell s = run(c.args);
    ASSERT_TRUE(s.ended) << s.out;
    EXPECT_EQ(s.code, 2) << s.out;
    EXPECT_NE(s.out.find(c.says), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("vezsim.conf"), std::string::npos) << "names the copy, not the user's file:\n" << s.out;
    EXPECT_EQ(calls(), "") << "built before checking";
    EXPECT_FALSE(fs::exists(top + "/build/run/pid")) << "made a tree before checking";
  }
}

// A checkout that was never built (no build/ at all), with the same
// stand-ins for cmake, apt-get and dpkg-query: the client's options are
// checked against zel8rays' own ranges and combinations before the packages
// and the build, where zel8rays is not there yet to check them.
class RunUnbuilt : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    top = tree.root + "/fresh";
    const std::string fake = tree.root + "/fakebin";
    std::error_code ec;
    fs::create_directories(top + "/scripts", ec);
    fs::create_directories(fake, ec);
    ASSERT_FALSE(ec) << ec.message();
    for (const char *s : {"run", "radar", "install-deps"}) {
      fs::copy_file(systest::source(std::string("scripts/") + s), top + "/scripts/" + s, ec);
      ASSERT_FALSE(ec) << s << ": " << ec.message();
    }
    const std::string calls = tree.root + "/calls.log";
    ASSERT_TRUE(write_file(fake + "/cmake", "#!/bin/sh\necho \"cmake $*\" >>'" + calls + "'\n", 0755));
    ASSERT_TRUE(write_file(fake + "/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>'" + calls + "'\n", 0755));
    ASSERT_TRUE(write_file(fake + "/dpkg-query", "#!/bin/sh\necho \"dpkg-query $*\" >>'" + calls + "'\necho 'install ok installed'\n",
                           0755));
    setenv("PATH", (fake + ":" + getenv("PATH")).c_str(), 1);
  }
  std::string calls() { return read_file(tree.root + "/calls.log"); }
  std::string top;
};

TEST_F(RunUnbuilt, ClientOptionsAreCheckedBeforeThePackagesAndTheBuild) {
  struct Case {
    const char *args;
    const char *says;  // empty: accepted, the script goes on to the packages and the build
  } cases[] = {
      // Each option's range as zel8rays takes it.
      {"5 -bins 9000", "-bins takes a whole number from 1 to 3072 (the processor's limit), not \"9000\""},
      {"5 -step 0", "-step takes a whole number from 1 to 64, not \"0\""},
      {"5 -step 65", "-step takes a whole number from 1 to 64, not \"65\""},
      {"5 -avg 17", "-avg takes a whole number from 1 to 16, not \"17\""},
      {"5 -every 100001", "-every takes a whole number from 1 to 100000, not \"100001\""},
      {"5 -timeout 0", "-timeout takes a whole number from 1 to 100000, not \"0\""},
      {"5 -p dbz,vel,dbz", "-p takes each product at most once, not \"dbz,vel,dbz\""},
      // Their combination: bins x step below the mask's 8192 units (step 4
      // and 200 bins unless given), the averaging dividing the bins.
      {"5 -bins 2048", "-bins 2048 times -step 4 is 8192: bins times the step must stay below the range mask's 8192 units"},
      {"5 -step 41", "-bins 200 times -step 41 is 8200"},
      {"5 -avg 3", "-avg 3 must divide the bin count (200, scripts/run's own when -bins is not given)"},
      {"5 -bins 300 -avg 7", "-avg 7 must divide the bin count (300)"},
      // The edges that zel8rays takes.
      {"5 -bins 3072 -step 2 -avg 16", ""},
      {"5 -bins 2047", ""},
      {"5 -step 40 -avg 8 -every 100000 -timeout 100000 -p wid,vel,dbt,dbz", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(tree.root + "/calls.log");
    Shell s = systest::shell(&tree, "'" + top + "/scripts/run' " + c.args, taltest::kEventBoundMs);
    ASSERT_TRUE(s.ended) << s.out;
    if (*c.says) {
      EXPECT_EQ(s.code, 2) << s.out;
      EXPECT_NE(s.out.find(std::string("scripts/run: ") + c.says), std::string::npos) << s.out;
      EXPECT_EQ(s.out.find("== "), std::string::npos) << "went on after the checks:\n" << s.out;
      EXPECT_EQ(calls(), "") << "asked for packages or a build before refusing";
    } else {
      // Past the checks: the packages are looked at and the (stand-in) build
      // runs; it builds nothing, so the script ends there.
      EXPECT_NE(s.out.find("== Building (build/)"), std::string::npos) << s.out;
      EXPECT_NE(calls().find("cmake -S . -B build"), std::string::npos) << calls();
      EXPECT_NE(s.out.find("scripts/run: no " + top + "/build/bin/zel8rays after the build"), std::string::npos) << s.out;
    }
    EXPECT_FALSE(fs::exists(top + "/build")) << "made build/";
  }
}

struct StopCase {
  const char *name;
  bool intIgnored;  // started as under nohup: SIGINT ignored, stopped with SIGTERM
  int signal;       // sent to the script's process group (a terminal's Ctrl-C) or to the script
  int code;         // the script's exit code
  const char *says;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class RunStop : public Scripts, public ::testing::WithParamInterface<StopCase> {};

// Started in a session of its own, asking for rays without end: the signal
// makes the script say it stops, and it stops zel8rays, then zel8main (with
// SIGTERM, not the terminal's SIGINT), then kor8main and the antenna's
// daemons, removing the tree's IPC objects, within a bounded time.  The
// run deletes nothing of what runs before left: recordings and logs.
TEST_P(RunStop, StopsInOrder) {
  const StopCase &c = GetParam();
  const std::string out = tree.root + "/run.out";
  const std::string script = top + "/scripts/run";
  const bool ignore = c.intIgnored;
  // A recording and the processor's log of a run before: the run's make of
  // the tree keeps them, and its start moves the log to zel8main.log.old.
  const std::string recording = top + "/build/run/archive/rain.tsr", recorded("a recording\0\x01\x02", 14);
  const std::string logBefore = "the log of the run before\n";
  std::error_code ec;
  fs::create_directories(top + "/build/run/archive", ec);
  fs::create_directories(top + "/build/run/log", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(write_file(recording, recorded));
  ASSERT_TRUE(write_file(top + "/build/run/log/zel8main.log", logBefore));
  runPid = taltest::tree_fork(&tree, [&] {
    setsid();
    signal(SIGINT, ignore ? SIG_IGN : SIG_DFL);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(script.c_str(), script.c_str(), "100000", "", "-cont", "-bins", "100", static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(runPid, 0);
  const std::string run = top + "/build/run/";
  ASSERT_TRUE(wait_for([&] { return std::regex_search(read_file(out), std::regex("\n +[0-9]+ +[0-9.]+ +[0-9.]+ ")); },
                       2 * taltest::kStartBoundMs))
      << read_file(out);
  const pid_t zel8 = std::atoi(read_file(run + "pid/zel8main").c_str());
  const pid_t kor8 = std::atoi(read_file(run + "pid/kor8main").c_str());
  ASSERT_GT(zel8, 0);
  ASSERT_GT(kor8, 0);
  if (c.intIgnored) {
    EXPECT_NE(read_file(out).find("SIGINT is ignored here"), std::string::npos) << read_file(out);
    kill(-runPid, SIGINT);   // ignored by the script and by what it started
  }
  kill(c.signal == SIGINT ? -runPid : runPid, c.signal);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(runPid, taltest::kEventBoundMs, &status)) << read_file(out);
  runPid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.code) << read_file(out);
  EXPECT_NE(read_file(out).find(c.says), std::string::npos) << read_file(out);
  EXPECT_FALSE(systest::alive(zel8));
  EXPECT_FALSE(systest::alive(kor8));
  const std::string log = read_file(run + "log/zel8main.log");
  EXPECT_NE(log.find("Stop signal 15 received"), std::string::npos) << log;
  EXPECT_EQ(log.find("Stop signal 2 received"), std::string::npos) << log;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  // Each step under a heading; the start names who stops the processors.
  const std::string said = read_file(out);
  size_t at = 0;
  for (const char *h : {"== Installing missing packages\n", "== Building (build/)\n", "== Making the runtime tree",
                        "== Starting kor8main and zel8main\n", "== Asking zel8rays for 100000 rays\n"}) {
    const size_t next = said.find(h, at);
    EXPECT_NE(next, std::string::npos) << h << " (in order)\n" << said;
    if (next != std::string::npos) at = next;
  }
  EXPECT_NE(said.find("are running; logs in " + run + "log/, scripts/run stops them when it ends\n"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("stop them with"), std::string::npos) << said;
  EXPECT_EQ(read_file(recording), recorded) << recording << " after scripts/run";
  EXPECT_EQ(read_file(run + "log/zel8main.log.old"), logBefore) << "the log of the run before, after scripts/run";
}

const StopCase kStops[] = {
    {"CtrlC", false, SIGINT, 130, "scripts/run: interrupted: stopping zel8rays, zel8main, kor8main"},
    {"TermUnderNohup", true, SIGTERM, 143, "scripts/run: terminated: stopping zel8rays, zel8main, kor8main"},
};

std::string stop_name(const ::testing::TestParamInfo<StopCase> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Signals, RunStop, ::testing::ValuesIn(kStops), stop_name);

// A Ctrl-C (SIGINT to the script's process group) or a SIGTERM to the
// script alone (the way to stop it under nohup) while the processors start
// acts at once: the start ends where it is (zel8main is not started after
// kor8main), and what was started is stopped in order.
TEST_F(Scripts, AStopDuringTheStartActsAtOnce) {
  struct Case {
    int signal;
    bool group;
    int code;
    const char *says;
  } cases[] = {
      {SIGTERM, false, 143, "scripts/run: terminated: stopping zel8rays, zel8main, kor8main"},
      {SIGINT, true, 130, "scripts/run: interrupted: stopping zel8rays, zel8main, kor8main"},
  };
  const std::string out = tree.root + "/run.out";
  const std::string script = top + "/scripts/run";
  const std::string run = top + "/build/run/";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    runPid = taltest::tree_fork(&tree, [&] {
      setsid();
      signal(SIGINT, SIG_DFL);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(script.c_str(), script.c_str(), "5", static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_GT(runPid, 0);
    // kor8main is being started: its process id is noted as soon as it runs.
    const pid_t kor8 = systest::wait_pid_noted(run + "pid/kor8main", 2 * taltest::kStartBoundMs);
    ASSERT_GT(kor8, 0) << read_file(out);
    ASSERT_FALSE(fs::exists(run + "log/zel8main.log")) << "zel8main started before the test could stop the start\n"
                                                       << read_file(out);
    kill(c.group ? -runPid : runPid, c.signal);
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(runPid, taltest::kEventBoundMs, &status)) << read_file(out);
    runPid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << read_file(out);
    EXPECT_NE(read_file(out).find(c.says), std::string::npos) << read_file(out);
    EXPECT_EQ(read_file(out).find("are running"), std::string::npos) << read_file(out);
    EXPECT_EQ(read_file(run + "log/zel8main.log").find("now operational"), std::string::npos)
        << "the start went on to its end";
    EXPECT_FALSE(systest::alive(kor8));
    EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  }
}

// An operator links the scripts into a folder on PATH (ln -s
// CHECKOUT/scripts/radar ~/bin/radar): through the link, by name or by its
// path, from another directory, they find their checkout (its programs,
// scripts/run's built-in scenario) as from the checkout itself.
TEST_F(Scripts, TheScriptsWorkThroughASymbolicLink) {
  const std::string home = tree.root + "/home", links = home + "/bin";
  std::error_code ec;
  fs::create_directories(links, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(top + "/scripts/radar", links + "/radar", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink("../../checkout/scripts/run", links + "/run", ec);  // a relative link
  ASSERT_FALSE(ec) << ec.message();
  const std::string run = top + "/build/run";
  const std::string onPath = "cd '" + home + "' && PATH='" + links + "':\"$PATH\" ";

  Shell made = systest::shell(&tree, onPath + "radar make '" + run + "'", taltest::kEventBoundMs);
  ASSERT_EQ(made.code, 0) << made.out;
  EXPECT_EQ(made.out, "");
  EXPECT_TRUE(fs::exists(run + "/config/kor8.conf"));
  EXPECT_EQ(read_file(run + "/vezsim.conf").find("card zel8rx"), 0u) << read_file(run + "/vezsim.conf");
  Shell env = systest::shell(&tree, onPath + "radar env '" + run + "'", taltest::kEventBoundMs);
  ASSERT_EQ(env.code, 0) << env.out;
  EXPECT_NE(env.out.find("export TAVO_BIN=" + fs::canonical(top).string() + "/build/bin/\n"), std::string::npos)
      << env.out;
  Shell started = systest::shell(&tree, onPath + "radar start '" + run + "'", 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  EXPECT_NE(started.out.find("are running"), std::string::npos) << started.out;
  Shell stopped = systest::shell(&tree, "cd '" + home + "' && bin/radar stop '" + run + "'", taltest::kStartBoundMs);
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("stopped zel8main (pid "), std::string::npos) << stopped.out;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);

  // scripts/run through its link: a scenario the simulator refuses is named
  // by scripts/radar check of the checkout, before anything is built.
  const std::string bad = tree.root + "/bad.conf";
  ASSERT_TRUE(write_file(bad, "card zel8rx 0\nfoo bar\n"));
  Shell refused = systest::shell(&tree, onPath + "run 5 '" + bad + "'", taltest::kEventBoundMs);
  EXPECT_EQ(refused.code, 2) << refused.out;
  EXPECT_NE(refused.out.find(bad + ":2: unknown statement \"foo\""), std::string::npos) << refused.out;
  EXPECT_EQ(calls(), "") << "built before checking";
}

// A make that fails says so (status 1) and leaves no tree that start and
// env would take for made: one that cannot begin (a program missing) changes
// nothing; one that fails part way (here zel8setup, after it has written
// the set-up files) removes a tree it created, with the directories made
// for it, and of a tree that was there removes what it wrote, keeping the
// caller's key files, the logs and the recordings.
TEST_F(Scripts, AMakeThatFailsSaysSoAndLeavesNoMadeTree) {
  std::error_code ec;
  const std::string bins = tree.root + "/bins", empty = bins + "/none", failing = bins + "/failing";
  fs::create_directories(empty, ec);
  fs::create_directories(failing, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string real = taltest::build_bin_dir();
  for (const auto &e : fs::directory_iterator(real)) {
    if (e.path().filename() != "zel8setup") fs::create_symlink(e.path(), failing + "/" + e.path().filename().string(), ec);
    ASSERT_FALSE(ec) << e.path() << ": " << ec.message();
  }
  ASSERT_TRUE(write_file(failing + "/zel8setup",
                         "#!/bin/sh\n'" + real + "zel8setup' \"$@\" || exit\necho 'zel8setup: failed on purpose' >&2\nexit 3\n",
                         0755));
  const std::string radar = "'" + top + "/scripts/radar' make ";
  const std::string fresh = tree.root + "/new/deeper/run";

  // No program: refused before anything is made.
  Shell none = systest::shell(&tree, "TAVO_BIN='" + empty + "/' " + radar + "'" + fresh + "'", taltest::kEventBoundMs);
  EXPECT_EQ(none.code, 1) << none.out;
  EXPECT_NE(none.out.find("scripts/radar make: no program " + empty + "/vezsim (from TAVO_BIN); nothing changed"),
            std::string::npos)
      << none.out;
  EXPECT_FALSE(fs::exists(tree.root + "/new"));

  // Part way, a tree of its own: removed, with new/ and new/deeper/.
  Shell part = systest::shell(&tree, "TAVO_BIN='" + failing + "/' " + radar + "'" + fresh + "'", taltest::kEventBoundMs);
  EXPECT_EQ(part.code, 1) << part.out;
  EXPECT_NE(part.out.find("zel8setup: failed on purpose\nscripts/radar make: the make of " +
                          fs::canonical(tree.root).string() + "/new/deeper/run" +
                          " failed at the set-up files; the tree it had begun is removed"),
            std::string::npos)
      << part.out;
  EXPECT_FALSE(fs::exists(tree.root + "/new"));

  // Part way, over a tree that was there (made before, its key files the
  // test's claimed ones): its key files, logs and recordings are kept, and
  // env refuses it.
  const std::string run = top + "/build/run";
  Shell first = systest::shell(&tree, radar + "'" + run + "'", taltest::kEventBoundMs);
  ASSERT_EQ(first.code, 0) << first.out;
  struct stat before {};
  ASSERT_EQ(stat((run + "/keys/zel8_global").c_str(), &before), 0);
  const std::string kept[][2] = {{run + "/archive/rain.tsr", std::string("a recording\0\x01\x02", 14)},
                                 {run + "/log/zel8main.log", "the log of the run before\n"},
                                 {run + "/log/zel8main.log.old", "the log of the run before that\n"}};
  for (const auto &k : kept) ASSERT_TRUE(write_file(k[0], k[1])) << k[0];
  Shell again = systest::shell(&tree, "TAVO_BIN='" + failing + "/' " + radar + "'" + run + "'", taltest::kEventBoundMs);
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_NE(again.out.find("scripts/radar make: the make of " + fs::canonical(run).string() +
                           " failed at the set-up files; its config/ and sim/ are removed"),
            std::string::npos)
      << again.out;
  struct stat after {};
  ASSERT_EQ(stat((run + "/keys/zel8_global").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a key file was made anew";
  for (const auto &k : kept) EXPECT_EQ(read_file(k[0]), k[1]) << k[0] << " after the failed make";
  Shell env = systest::shell(&tree, "'" + top + "/scripts/radar' env '" + run + "'", taltest::kEventBoundMs);
  EXPECT_EQ(env.code, 1) << env.out;
  EXPECT_NE(env.out.find("is no tree of scripts/radar make (missing: config/)"), std::string::npos) << env.out;
}

// A missing package is installed with apt-get told to wait for the package
// lock (DPkg::Lock::Timeout) rather than fail at once; nothing is asked of
// apt-get when every package is there.
TEST_F(Scripts, InstallDepsWaitsForThePackageLock) {
  const std::string deps = "'" + top + "/scripts/install-deps'";
  Shell none = systest::shell(&tree, deps, taltest::kEventBoundMs);
  EXPECT_EQ(none.code, 0) << none.out;
  EXPECT_EQ(calls(), "");
  Shell one = systest::shell(&tree, "MISSING_PACKAGE=xvfb " + deps, taltest::kEventBoundMs);
  EXPECT_EQ(one.code, 0) << one.out;
  EXPECT_EQ(calls(),
            "apt-get -o DPkg::Lock::Timeout=600 update -qq\n"
            "apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends xvfb\n");
}

} // namespace
