// scripts/radar start after a stop, after a failure, a Ctrl-C or a hang-up
// and against what is no tree: a stopped tree starts again (its simulated
// cards made again from its own scenario, the last run's logs kept), a start
// that fails or is ended half-way stops what it started, a directory that
// lacks what the start or the stop needs is named with what it lacks, the
// stop says what it stopped and names only programs of its own IPC
// namespace, and the reports a processor logged before its warning banner
// are listed.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <regex>

#include "ipc_namespaces.h"
#include "radar_fixture.h"
#include "tree_programs.h"
#include "taltest/bounds.h"

namespace fs = std::filesystem;

namespace {

using systest::read_file;
using systest::Shell;
using systest::source;
using systest::wait_for;
using systest::tree_processes;
using systest::describe;
using systest::HeldProgram;
using systest::literal;

// A tree of scripts/radar make, not started: each test starts and stops it
// itself and looks at what the script says.
class RadarRestart : public systest::MadeRadarTree {
protected:
  void TearDown() override {
    if (startPid > 0) {
      kill(startPid, SIGKILL);
      taltest::wait_child(startPid, taltest::kEventBoundMs, nullptr);
    }
    if (lockFd >= 0) close(lockFd);
    // A radar left in the test's own namespace is stopped from there.
    if (radarHolder > 0)
      systest::shell(&tree, radar("stop"), taltest::kEventBoundMs, systest::enter_ipc_namespace(radarHolder));
    systest::end_ipc_namespace_holder(&holderChild);
    Shell stopped = systest::shell(&tree, radar("stop"), taltest::kEventBoundMs);
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    TreeTest::TearDown();
  }

  Shell start(const std::string &dir = "") {
    return systest::shell(&tree, radar("start", dir), 2 * taltest::kStartBoundMs);
  }
  Shell stop() { return systest::shell(&tree, radar("stop"), taltest::kStartBoundMs); }

  // Nothing of the tree is left: no process (waited for, bounded: a compute
  // process may still be on its way out when its parent has gone) and no
  // IPC object.
  void expectNothingLeft(const std::string &when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
        << "left running: " << describe(tree_processes(tree));
    EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  }

  // A prefix that runs a command in an IPC namespace of its own (in a user
  // namespace of its own too where that takes privileges), or "" where this
  // machine allows neither.
  std::string otherIpcNamespace() {
    for (const char *prefix : {"unshare --ipc ", "unshare --user --map-root-user --ipc "}) {
      if (systest::shell(&tree, std::string(prefix) + "true", taltest::kEventBoundMs).code == 0) return prefix;
    }
    return "";
  }

  // The process id a start noted for a program, as text.
  std::string pidText(const std::string &name) {
    const std::string text = read_file(tree.root + "/pid/" + name);
    return text.substr(0, text.find('\n'));
  }

  // scripts/radar start run in the background into `out` (startPid); in a
  // process group of its own, as a shell with job control runs a command in
  // the foreground, with the signals a terminal sends at their defaults.
  void startInBackground(const std::string &out, bool ownGroup) {
    const std::string script = source("scripts/radar");
    const std::string root = tree.root;
    startPid = taltest::tree_fork(&tree, [&] {
      if (ownGroup) {
        setpgid(0, 0);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
      }
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(script.c_str(), script.c_str(), "start", root.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_GT(startPid, 0);
  }
  // The background start has ended (bounded): its wait status.
  bool startEnded(int ms, int *status) {
    if (!taltest::wait_child(startPid, ms, status)) return false;
    startPid = -1;
    return true;
  }

  pid_t startPid = -1;
  int lockFd = -1;
  pid_t holderChild = -1;  // a child of the test in an IPC namespace of its own
  pid_t radarHolder = -1;  // the holder of the namespace the radar was started in
};

// Stopped and started again without a new make: the radar runs (a host gets
// rays; a second start while it runs is refused and changes nothing), and
// each stop leaves nothing of the tree behind.
TEST_F(RadarRestart, StopThenStartRunsTheRadarAgain) {
  Shell first = start();
  ASSERT_EQ(first.code, 0) << first.out;
  const std::string kor8First = pidText("kor8main"), zel8First = pidText("zel8main");
  Shell stopped = stop();
  ASSERT_EQ(stopped.code, 0) << stopped.out;
  expectNothingLeft("after the first stop");
  // The stop says what it stopped.
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": stopped zel8main (pid " + zel8First +
                             "), kor8main (pid " + kor8First + "), "),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(std::regex_search(stopped.out, std::regex("; removed the simulated cards and [0-9]+ IPC objects\n")))
      << stopped.out;

  Shell again = start();
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_NE(again.out.find(") are running; logs in " + tree.root + "/log/"), std::string::npos) << again.out;
  EXPECT_NE(read_file(tree.log + "zel8main.log").find("now operational"), std::string::npos);
  // Both runs' logs are in the log folder: each processor's "now
  // operational" line twice over the folder's files.
  for (const char *line : {"The ZEL8 is now operational", "The KOR8 is now operational"}) {
    int seen = 0;
    for (const auto &e : fs::directory_iterator(tree.log)) {
      const std::string text = read_file(e.path().string());
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) seen++;
    }
    EXPECT_EQ(seen, 2) << line;
  }

  // A start while the radar runs is refused, and leaves the radar running.
  const std::string kor8 = read_file(tree.root + "/pid/kor8main"), zel8 = read_file(tree.root + "/pid/zel8main");
  Shell twice = start();
  EXPECT_EQ(twice.code, 1) << twice.out;
  EXPECT_EQ(twice.out.find("scripts/radar start: the radar of " + tree.root + " already runs: kor8main (pid " +
                           kor8.substr(0, kor8.find('\n')) + "), zel8main (pid " + zel8.substr(0, zel8.find('\n')) +
                           "), "),
            0u)
      << twice.out;
  EXPECT_TRUE(twice.out.ends_with("; stop it first with: scripts/radar stop " + tree.root + "\n")) << twice.out;
  EXPECT_TRUE(systest::alive(std::atoi(kor8.c_str())));
  EXPECT_TRUE(systest::alive(std::atoi(zel8.c_str())));

  // Three rays.
  Shell said;
  EXPECT_EQ(rays(3, &said), 3) << said.out;
  EXPECT_EQ(said.code, 0) << said.out;

  stopped = stop();
  ASSERT_EQ(stopped.code, 0) << stopped.out;
  expectNothingLeft("after the second stop");
}

// A start that fails after kor8main has come up (zel8main finds the
// processor device locked by another process), or that is ended by a
// SIGTERM while kor8main starts, ends with 1 and leaves nothing running:
// not kor8main, not the antenna daemons it brought up.
TEST_F(RadarRestart, AStartThatFailsHalfWayLeavesNothingRunning) {
  // The processor device held by this test with the lock zel8main takes.
  lockFd = open((tree.root + "/sim/dev/zel-proc").c_str(), O_RDWR);
  ASSERT_GE(lockFd, 0) << strerror(errno);
  ASSERT_EQ(lockf(lockFd, F_TLOCK, 0), 0) << strerror(errno);
  Shell failed = start();
  EXPECT_EQ(failed.code, 1) << failed.out;
  EXPECT_NE(failed.out.find("zel8main ended during start-up"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("are running"), std::string::npos) << failed.out;
  EXPECT_NE(read_file(tree.log + "kor8main.log").find("now operational"), std::string::npos)
      << "the start failed before kor8main ran";
  expectNothingLeft("after the failed start");
  close(lockFd);
  lockFd = -1;

  // The start ended by a SIGTERM to the script while kor8main starts (the
  // failed start's zel8main log goes first: its absence shows that zel8main
  // was not started yet).
  fs::remove(tree.log + "zel8main.log");
  const std::string out = tree.root + "/start.out";
  ASSERT_NO_FATAL_FAILURE(startInBackground(out, false));
  ASSERT_GT(systest::wait_pid_noted(tree.root + "/pid/kor8main", 2 * taltest::kStartBoundMs), 0) << read_file(out);
  ASSERT_FALSE(fs::exists(tree.log + "zel8main.log"))
      << "zel8main started before the test could end the start\n" << read_file(out);
  kill(startPid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(startEnded(taltest::kEventBoundMs, &status)) << read_file(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << read_file(out);
  EXPECT_NE(read_file(out).find("kor8main: start interrupted"), std::string::npos) << read_file(out);
  expectNothingLeft("after the ended start");
}

// A Ctrl-C at the operator's terminal (SIGINT to the start's process group:
// the script and whatever it runs in the foreground) or a hang-up of that
// terminal while zel8main starts: the start stops what it started, and
// nothing of the tree is left, no process and no IPC object.
TEST_F(RadarRestart, ACtrlCOrHangUpDuringTheStartLeavesNothing) {
  struct Case {
    const char *name;
    int signal;
  } cases[] = {{"Ctrl-C", SIGINT}, {"hang-up", SIGHUP}};
  const std::string out = tree.root + "/start.out";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startInBackground(out, true));
    // zel8main is being started: its process id is noted as soon as it runs.
    ASSERT_GT(systest::wait_pid_noted(tree.root + "/pid/zel8main", 2 * taltest::kStartBoundMs), 0) << read_file(out);
    ASSERT_EQ(kill(-startPid, c.signal), 0) << strerror(errno);
    int status = 0;
    ASSERT_TRUE(startEnded(taltest::kStartBoundMs, &status)) << read_file(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << read_file(out);
    EXPECT_NE(read_file(out).find("scripts/radar start: stopping what the start started\n"), std::string::npos)
        << read_file(out);
    expectNothingLeft(c.name);
  }
}

// A Ctrl-C, a hang-up or a SIGTERM to the start's process group while
// zel8main is inside its start-up (its card diagnostics, before them, or
// near their end): the stop's SIGTERM ends zel8main on its own, soon, with
// its stop line on a line of its own in its log; the script has no SIGKILL
// to send and says nothing of a killed job; nothing of the tree is left.
TEST_F(RadarRestart, AStopDuringZel8mainsStartUpEndsItWithoutAKill) {
  struct Case {
    const char *name;
    int signal;
    const char *step;   // a line zel8main writes as the step begins
  } cases[] = {{"Ctrl-C at the card diagnostics' first test", SIGINT, "  PCI bus pattern mirror..."},
               {"hang-up before the cards", SIGHUP, "Attaching to TALVOR PCI hardware..."},
               {"SIGTERM at the FIR filter test", SIGTERM, "  FIR filter ("}};
  const std::string out = tree.root + "/start.out";
  const std::string zel8Log = tree.log + "zel8main.log";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(zel8Log);
    ASSERT_NO_FATAL_FAILURE(startInBackground(out, true));
    ASSERT_TRUE(wait_for([&] { return read_file(zel8Log).find(c.step) != std::string::npos; },
                         2 * taltest::kStartBoundMs))
        << read_file(out) << read_file(zel8Log);
    // zel8main is held at that step until the stop's SIGTERM waits for it:
    // on a loaded machine the script's stop may otherwise come only after
    // the start-up has ended.
    HeldProgram held;
    ASSERT_NO_FATAL_FAILURE(held.hold(tree, "zel8main"));
    ASSERT_EQ(read_file(zel8Log).find("now operational"), std::string::npos) << "operational before it was held";
    ASSERT_EQ(kill(-startPid, c.signal), 0) << strerror(errno);
    ASSERT_TRUE(wait_for([&] { return held.pending(SIGTERM); }, taltest::kStartBoundMs)) << read_file(out);
    held.release();
    int status = 0;
    ASSERT_TRUE(startEnded(taltest::kStartBoundMs, &status)) << read_file(out);
    const std::string said = read_file(out), log = read_file(zel8Log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
    EXPECT_NE(said.find("scripts/radar start: stopping what the start started\n"), std::string::npos) << said;
    // zel8main ended on the stop's SIGTERM: no SIGKILL, no job report.
    EXPECT_EQ(said.find("killed"), std::string::npos) << said;
    EXPECT_EQ(said.find("Killed"), std::string::npos) << said;
    // Nor of a command of the script's ended by the signal.
    for (const char *job : {"Terminated", "Hangup", "Interrupt"}) EXPECT_EQ(said.find(job), std::string::npos) << said;
    // zel8main gave back its IPC objects itself, as kor8main did.
    EXPECT_NE(said.find("; removed the simulated cards and 0 IPC objects\n"), std::string::npos) << said;
    EXPECT_EQ(log.find("now operational"), std::string::npos) << "the start-up ended before the stop\n" << log;
    // Its stop line stands on a line of its own.
    const size_t at = log.find("Stop signal 15 received - exiting at once");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t begins = log.rfind('\r', at);
    ASSERT_NE(begins, std::string::npos) << log;
    EXPECT_TRUE(begins == 0 || log[begins - 1] == '\n') << "glued to the line before it:\n" << log.substr(0, at + 60);
    expectNothingLeft(c.name);
  }
}

// Key files' keys repeat in other IPC namespaces: a program there attached
// to a segment of one of the tree's keys is none of the tree's, and the stop
// does not name it, even where that segment has the same id as the tree's
// (its map line then reads as one of the tree's); a program of this
// namespace attached to a segment of the tree is named.
TEST_F(RadarRestart, TheStopNamesOnlyProgramsAttachedToTheTreesOwnSegments) {
  struct Attached {
    bool otherNamespace;
    pid_t pid = -1;
    int id = -1;
  } attached[] = {{false}, {true}};
  const key_t key = taltest::tree_key(tree, "kor8_global");
  ASSERT_NE(key, -1);
  for (Attached &a : attached) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const bool other = a.otherNamespace;
    // The other namespace's segment is given the id of this one's (the
    // namespace's next segment id, as checkpoint and restore set it).
    const int sameId = attached[0].id;
    a.pid = taltest::tree_fork(&tree, [&] {
      close(ready[0]);
      struct {
        char said;
        int id;
      } told{'n', -1};
      if (!other || unshare(CLONE_NEWIPC) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0) {
        if (other) {
          const std::string next = std::to_string(sameId);
          // Where it cannot be set, the segment gets the namespace's first id.
          const int fd = open("/proc/sys/kernel/shm_next_id", O_WRONLY);
          if (fd >= 0) {
            const ssize_t n = write(fd, next.data(), next.size());
            (void)n;
            close(fd);
          }
        }
        told.id = shmget(key, 4096, IPC_CREAT | 0600);
        told.said = told.id >= 0 && shmat(told.id, nullptr, 0) != reinterpret_cast<void *>(-1) ? 'y' : 'e';
      }
      if (write(ready[1], &told, sizeof told) != static_cast<ssize_t>(sizeof told)) return 1;
      for (;;) pause();
    });
    ASSERT_GT(a.pid, 0);
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    struct {
      char said;
      int id;
    } told{};
    const bool got = poll(&p, 1, taltest::kEventBoundMs) == 1 && read(ready[0], &told, sizeof told) == sizeof told;
    close(ready[0]);
    ASSERT_TRUE(got) << a.otherNamespace;
    if (told.said == 'n') GTEST_SKIP() << "no IPC namespace of its own for a process here (unshare refused)";
    ASSERT_EQ(told.said, 'y') << a.otherNamespace << ": no segment attached";
    a.id = told.id;
  }

  Shell stopped = stop();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  const std::string named = "scripts/radar stop: still attached to the tree's shared memory, left running: ";
  EXPECT_NE(stopped.out.find(named), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("(pid " + std::to_string(attached[0].pid) + ")"), std::string::npos) << stopped.out;
  EXPECT_EQ(stopped.out.find("(pid " + std::to_string(attached[1].pid) + ")"), std::string::npos)
      << "named a program of another IPC namespace:\n" << stopped.out;
  if (attached[1].id != attached[0].id)
    GTEST_SKIP() << "the other namespace's segment could not be given this one's id (" << attached[1].id
                 << " against " << attached[0].id << "): only keys were alike";
}

// A stop from another IPC namespace than the radar's cannot reach its
// antenna daemons, archive and IPC objects: it stops nothing, says why,
// names what runs elsewhere and how to stop it from there, with status 1,
// both while the whole radar runs and when only the antenna daemons are
// left of it (no pid file names them); so do a make and a start of the
// tree from there (nothing started, the namespace noted kept).  When every
// program of it has ended, its segments and semaphore sets are still
// there, in the namespace it was started in: each says which namespace
// that is and how to stop it from there, and changes nothing.  The process
// named to reach that namespace is its longest-lived one: the radar runs
// in a namespace that this test alone holds, so that is the test's holder,
// never a passing process.  The stop advised then stops it all, and a
// start from this namespace runs the radar here.
TEST_F(RadarRestart, AStopFromAnotherIpcNamespaceStopsNothing) {
  const pid_t holder = systest::ipc_namespace_holder(&tree, &holderChild);
  if (holder <= 0) GTEST_SKIP() << "no IPC namespace of its own for a process here (unshare refused)";
  radarHolder = holder;
  Shell first =
      systest::shell(&tree, radar("start"), 2 * taltest::kStartBoundMs, systest::enter_ipc_namespace(holder));
  ASSERT_EQ(first.code, 0) << first.out;
  const std::string radarNamespace = systest::ipc_namespace_of(holder);
  ASSERT_NE(radarNamespace, fs::read_symlink("/proc/self/ns/ipc").string());
  // The antenna daemons (ped_rcv with a child of its own), brought up by
  // the first program of the antenna.
  auto daemons = [&] {
    std::vector<pid_t> found;
    for (pid_t pid : tree_processes(tree)) {
      const std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
      if (comm == "ped_rcv\n" || comm == "ped_xmt\n") found.push_back(pid);
    }
    return found;
  };
  auto both = [&] {
    const std::string all = describe(daemons());
    return all.find("ped_rcv (pid") != std::string::npos && all.find("ped_xmt (pid") != std::string::npos;
  };
  ASSERT_TRUE(wait_for(both, taltest::kEventBoundMs)) << describe(tree_processes(tree));
  // The stop every refusal advises, as said and as the test runs it.
  const std::string advice =
      "nsenter --ipc=/proc/" + std::to_string(holder) + "/ns/ipc scripts/radar stop " + tree.root;
  const std::string advised = "nsenter --ipc=/proc/" + std::to_string(holder) + "/ns/ipc " + radar("stop");
  std::string noted;     // the radar's namespace, as the tree notes it
  struct Case {
    const char *name;
    std::vector<std::string> killed;  // the programs of the tree's pid files ended first
    bool daemonsKilled;               // and the antenna daemons
  } cases[] = {{"the whole radar", {}, false},
               {"only the antenna daemons", {"zel8main", "kor8main", "talptypair"}, false},
               {"nothing: every program of it ended", {"zel8main", "kor8main", "talptypair"}, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> named;
    for (const std::string f : {"zel8main", "kor8main", "talptypair"}) {
      const pid_t pid = std::atoi(pidText(f).c_str());
      ASSERT_GT(pid, 0) << f;
      if (std::find(c.killed.begin(), c.killed.end(), f) == c.killed.end()) {
        named.push_back((f == "talptypair" ? std::string("kor8main's console") : f) + " (pid " + pidText(f) + ")");
        continue;
      }
      const std::vector<pid_t> ours = tree_processes(tree);
      if (std::find(ours.begin(), ours.end(), pid) == ours.end()) continue;  // ended for a row before
      ASSERT_EQ(kill(pid, SIGKILL), 0) << f << ": " << strerror(errno);
      ASSERT_TRUE(wait_for([&] { return !systest::alive(pid); }, taltest::kEventBoundMs)) << f;
    }
    // Compute processes of a zel8main that was killed end with it.
    ASSERT_TRUE(wait_for([&] { return c.killed.empty() || tree_processes(tree).size() == daemons().size(); },
                         taltest::kEventBoundMs))
        << describe(tree_processes(tree));
    ASSERT_TRUE(both()) << describe(tree_processes(tree));
    if (c.daemonsKilled) {
      for (pid_t pid : daemons()) ASSERT_EQ(kill(pid, SIGKILL), 0) << describe({pid}) << ": " << strerror(errno);
      ASSERT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
          << describe(tree_processes(tree));
    }
    for (pid_t pid : daemons()) named.push_back(describe({pid}));
    std::vector<pid_t> before = tree_processes(tree);
    const int objects = systest::ipc_objects_in(&tree, holder);
    ASSERT_GT(objects, 0);

    // The stop, a make of the tree anew (which stops the radar first), and
    // a start (which would start a second radar beside it, and note its own
    // namespace in place of the one that holds the objects), from here.
    noted = read_file(tree.root + "/pid/ipcns");
    ASSERT_EQ(noted.substr(0, noted.find('\n')), radarNamespace);
    for (const std::string verb : {"stop", "make", "start"}) {
      SCOPED_TRACE(verb);
      Shell s = systest::shell(&tree, radar(verb), taltest::kStartBoundMs);
      EXPECT_EQ(s.code, 1) << s.out;
      const std::string nothing = verb == "stop"   ? "nothing stopped"
                                  : verb == "make" ? "nothing changed"
                                                   : "nothing started";
      if (c.daemonsKilled) {
        // Where its objects are: that namespace, named by the process that
        // holds it; and how to stop it from there.
        const std::string said = "scripts/radar " + verb + ": the radar of " + tree.root +
                                 " was started in another IPC namespace than this one (" + radarNamespace +
                                 ", that of ";
        const std::string after = " (pid " + std::to_string(holder) + ")), where its shared memory segments and"
                                  " semaphore sets stay, out of reach from here; " + nothing +
                                  ": stop it from that namespace, for example with: " + advice + "\n";
        const size_t at = s.out.find(said);
        ASSERT_NE(at, std::string::npos) << s.out;
        EXPECT_NE(s.out.find(after, at), std::string::npos) << s.out;
      } else {
        const std::string refused = "scripts/radar " + verb + ": the radar of " + tree.root +
                                    " runs in another IPC namespace than this one (";
        const std::string after = "), where its antenna daemons, archive and IPC objects are out of reach from here; " +
                                  nothing + ": stop it from the namespace it was started in, for example with: " +
                                  advice + "\n";
        const size_t at = s.out.find(refused);
        ASSERT_NE(at, std::string::npos) << s.out;
        const size_t end = s.out.find(after, at);
        ASSERT_NE(end, std::string::npos) << s.out;
        const std::string list = s.out.substr(at + refused.size(), end - at - refused.size());
        for (const std::string &n : named) EXPECT_NE(list.find(n), std::string::npos) << n << " not named:\n" << s.out;
      }
      // Nothing stopped, nothing removed.
      EXPECT_EQ(s.out.find("stopped "), std::string::npos) << s.out;
      for (pid_t pid : before) EXPECT_TRUE(systest::alive(pid)) << describe({pid}) << " was stopped:\n" << s.out;
      EXPECT_EQ(systest::ipc_objects_in(&tree, holder), objects) << s.out;
      EXPECT_TRUE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were removed:\n" << s.out;
      EXPECT_TRUE(fs::exists(tree.config + "zel8.conf")) << "the set-up files were removed:\n" << s.out;
      EXPECT_EQ(read_file(tree.root + "/pid/ipcns"), noted) << "the namespace noted was changed:\n" << s.out;
      EXPECT_EQ(tree_processes(tree), before) << "started:\n" << s.out;
    }
  }

  // The stop that the refusals advise removes the objects; a start from
  // this namespace then runs the radar here.
  Shell stopped = systest::shell(&tree, advised, taltest::kStartBoundMs);
  EXPECT_EQ(stopped.code, 0) << advised << "\n" << stopped.out;
  expectNothingLeft("after the stop from the radar's namespace");
  EXPECT_EQ(systest::ipc_objects_in(&tree, holder), 0);
  Shell again = start();
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_NE(again.out.find(") are running;"), std::string::npos) << again.out;
  for (const std::string f : {"zel8main", "kor8main"}) {
    const pid_t pid = std::atoi(pidText(f).c_str());
    EXPECT_TRUE(pid > 0 && systest::alive(pid)) << f << " does not run:\n" << again.out;
  }
  EXPECT_NE(read_file(tree.root + "/pid/ipcns"), noted);
  Shell last = stop();
  EXPECT_EQ(last.code, 0) << last.out;
  expectNothingLeft("after the stop of the radar started from this namespace");
}

// A radar started in an IPC namespace of its own (unshare --ipc) whose
// programs have all ended: that namespace ended with them, and its IPC
// objects with it, so a stop from here stops the rest (the cards) and says
// what it removed, status 0.
TEST_F(RadarRestart, AStopAfterTheRadarsOwnNamespaceEndedStopsTheRest) {
  const std::string other = otherIpcNamespace();
  if (other.empty()) GTEST_SKIP() << "no IPC namespace of its own for a command here (unshare refused)";
  Shell started = systest::shell(&tree, other + radar("start"), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  ASSERT_TRUE(fs::exists(tree.root + "/pid/ipcns"));
  for (pid_t pid : tree_processes(tree)) kill(pid, SIGKILL);
  ASSERT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
      << describe(tree_processes(tree));
  // The namespace ends with the last process in it: the programs, and any
  // helper of the start's shell still on its way out on a busy machine.
  const std::string noted = read_file(tree.root + "/pid/ipcns");
  const std::string ipc = noted.substr(0, noted.find('\n'));
  auto inNamespace = [&] {
    std::vector<pid_t> found;
    for (const auto &e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink(e.path() / "ns" / "ipc", ec).string() == ipc && !ec) found.push_back(std::stoi(name));
    }
    return found;
  };
  ASSERT_TRUE(wait_for([&] { return inNamespace().empty(); }, taltest::kEventBoundMs)) << describe(inNamespace());
  Shell stopped = stop();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root +
                             ": nothing of the tree was running; removed the simulated cards and 0 IPC objects\n"),
            std::string::npos)
      << stopped.out;
  EXPECT_FALSE(fs::exists(tree.root + "/pid/ipcns"));
  expectNothingLeft("after the stop");
}

// The namespace a tree's radar was started in, as the tree notes it: one
// of another process id namespace may still hold the radar's IPC objects
// out of sight, and the stop stops nothing and says how to go on; one that
// no process is in any more, of this process id namespace (where every
// process is seen), has ended with its objects, and the stop goes on.
TEST_F(RadarRestart, TheStopTellsANamespaceThatEndedFromOneItCannotSee) {
  const std::string ownPid = fs::read_symlink("/proc/self/ns/pid").string();
  const std::string record = tree.root + "/pid/ipcns";
  struct Case {
    const char *name;
    std::string pidNamespace;
    int code;
    std::string says;
  } cases[] = {
      {"out of sight", "pid:[1]", 1,
       "scripts/radar stop: the radar of " + tree.root + " was started in another IPC namespace than this one"
       " (ipc:[1]), where its shared memory segments and semaphore sets stay while that namespace lasts; no process"
       " of it is seen from here; nothing stopped: stop it from that namespace, or, when it has ended, remove " +
       record + " and stop it again\n"},
      {"ended", ownPid, 0,
       "scripts/radar stop: " + tree.root + ": nothing of the tree was running; removed the simulated cards and 0 IPC"
                                            " objects\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No namespace has the number 1.
    ASSERT_TRUE(systest::write_file(record, "ipc:[1]\n" + c.pidNamespace + "\n"));
    Shell stopped = stop();
    EXPECT_EQ(stopped.code, c.code) << stopped.out;
    EXPECT_EQ(stopped.out, c.says);
    EXPECT_EQ(fs::exists(record), c.code != 0);
    EXPECT_EQ(fs::exists(tree.root + "/sim/vezsim.state"), c.code != 0) << stopped.out;
  }
  fs::remove(record);
}

// A namespace's number is given again once it has ended: a live namespace
// of the noted number that holds none of the tree's objects is another one
// (the radar's ended with its objects), and the stop goes on.
TEST_F(RadarRestart, ANamespaceOfTheNotedNumberThatHoldsNothingOfTheTreeIsAnotherOne) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = taltest::tree_fork(&tree, [&] {
    close(ready[0]);
    const char ok = unshare(CLONE_NEWIPC) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) return 1;
    pause();
    return 0;
  });
  ASSERT_GT(holder, 0);
  close(ready[1]);
  char ok = 0;
  const bool told = read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  ASSERT_TRUE(told);
  if (ok != 'y') GTEST_SKIP() << "no IPC namespace of its own here (unshare refused)";
  const std::string record = tree.root + "/pid/ipcns";
  const std::string ns = fs::read_symlink("/proc/" + std::to_string(holder) + "/ns/ipc").string();
  ASSERT_TRUE(systest::write_file(record, ns + "\n" + fs::read_symlink("/proc/self/ns/pid").string() + "\n"));
  Shell stopped = stop();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_EQ(stopped.out, "scripts/radar stop: " + tree.root +
                             ": nothing of the tree was running; removed the simulated cards and 0 IPC objects\n");
  EXPECT_FALSE(fs::exists(record));
  kill(holder, SIGKILL);
  taltest::wait_child(holder, taltest::kEventBoundMs, nullptr);
}

// Where the namespace noted cannot be looked at from here (nsenter refused,
// as without the privilege over it: here a stand-in nsenter that fails,
// first on the PATH), it counts as holding the tree's objects: a stop, a
// make and a start are refused (status 1, with the way to stop it from
// there) and change nothing.
TEST_F(RadarRestart, ANamespaceThatCannotBeLookedAtCountsAsHoldingTheTree) {
  const pid_t holder = systest::ipc_namespace_holder(&tree, &holderChild);
  if (holder <= 0) GTEST_SKIP() << "no IPC namespace of its own for a process here (unshare refused)";
  const std::string fake = tree.root + "/refusing";
  ASSERT_TRUE(fs::create_directory(fake));
  ASSERT_TRUE(systest::write_file(fake + "/nsenter", "#!/bin/sh\necho 'nsenter: refused' >&2\nexit 1\n", 0755));
  const std::string ns = systest::ipc_namespace_of(holder);
  const std::string record = tree.root + "/pid/ipcns";
  const std::string noted = ns + "\n" + fs::read_symlink("/proc/self/ns/pid").string() + "\n";
  ASSERT_TRUE(systest::write_file(record, noted));
  std::string comm = read_file("/proc/" + std::to_string(holder) + "/comm");
  comm = comm.substr(0, comm.find('\n'));
  for (const std::string verb : {"stop", "make", "start"}) {
    SCOPED_TRACE(verb);
    const std::string nothing = verb == "stop"   ? "nothing stopped"
                                : verb == "make" ? "nothing changed"
                                                 : "nothing started";
    Shell s = systest::shell(&tree, "PATH='" + fake + "':\"$PATH\" " + radar(verb), taltest::kStartBoundMs);
    EXPECT_EQ(s.code, 1) << s.out;
    EXPECT_EQ(s.out, "scripts/radar " + verb + ": the radar of " + tree.root +
                         " was started in another IPC namespace than this one (" + ns + ", that of " + comm + " (pid " +
                         std::to_string(holder) + ")), where its shared memory segments and semaphore sets stay, out"
                         " of reach from here; " + nothing + ": stop it from that namespace, for example with: nsenter"
                         " --ipc=/proc/" + std::to_string(holder) + "/ns/ipc scripts/radar stop " + tree.root + "\n");
    EXPECT_EQ(read_file(record), noted);
    EXPECT_FALSE(fs::exists(tree.root + "/pid/kor8main")) << s.out;
    EXPECT_TRUE(tree_processes(tree).empty()) << "started: " << describe(tree_processes(tree)) << "\n" << s.out;
    EXPECT_TRUE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were removed:\n" << s.out;
    EXPECT_TRUE(fs::exists(tree.config + "zel8.conf")) << "the set-up files were removed:\n" << s.out;
  }
}

// After zel8main has ended on its own, a start says what of the radar runs
// and what does not, and leaves kor8main running.
TEST_F(RadarRestart, AStartOfARadarThatRunsInPartSaysWhatRunsAndWhatDoesNot) {
  Shell first = start();
  ASSERT_EQ(first.code, 0) << first.out;
  const std::string kor8 = pidText("kor8main");
  const pid_t zel8 = std::atoi(pidText("zel8main").c_str());
  ASSERT_GT(zel8, 0);
  ASSERT_EQ(kill(zel8, SIGKILL), 0) << strerror(errno);
  ASSERT_TRUE(wait_for([&] { return !systest::alive(zel8); }, taltest::kEventBoundMs));
  Shell again = start();
  EXPECT_EQ(again.code, 1) << again.out;
  // kor8main named first, then the rest of the radar (its console, the
  // antenna daemons) that runs on without zel8main.
  const std::regex inPart("scripts/radar start: the radar of " + literal(tree.root) + " runs in part: kor8main \\(pid " +
                          kor8 + "\\), kor8main's console \\(pid [0-9]+\\)(, [^;\n]+)? run, zel8main does not; " +
                          "stop it first with: scripts/radar stop " + literal(tree.root) + "\n");
  EXPECT_TRUE(std::regex_match(again.out, inPart)) << again.out;
  EXPECT_TRUE(systest::alive(std::atoi(kor8.c_str())));
  Shell stopped = stop();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  expectNothingLeft("after the stop");
}

// Pid files that name programs which are not the tree's (ids of programs
// that ended, since given to others: here sleeps of this test, one in
// another IPC namespace): the stop neither signals nor names them.
TEST_F(RadarRestart, TheStopLeavesProgramsOfStalePidFilesAlone) {
  const std::string other = otherIpcNamespace();
  struct Stale {
    const char *file;
    bool otherNamespace;
    pid_t pid = -1;
  } stale[] = {{"zel8main", false}, {"kor8main", true}, {"talptypair", false}};
  const std::string ownNamespace = fs::read_symlink("/proc/self/ns/ipc").string();
  for (Stale &st : stale) {
    SCOPED_TRACE(st.file);
    if (st.otherNamespace && other.empty()) continue;
    const std::string command = "exec " + (st.otherNamespace ? other : std::string()) + "sleep 100000";
    st.pid = taltest::tree_spawn(&tree, {"/bin/sh", "-c", command});
    ASSERT_GT(st.pid, 0);
    // Once it runs as sleep (in its own namespace where asked).
    const std::string proc = "/proc/" + std::to_string(st.pid);
    ASSERT_TRUE(wait_for([&] { return read_file(proc + "/comm") == "sleep\n"; }, taltest::kEventBoundMs));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(proc + "/ns/ipc", ec).string() != ownNamespace, st.otherNamespace);
    ASSERT_TRUE(systest::write_file(tree.root + "/pid/" + st.file, std::to_string(st.pid) + "\n"));
  }
  Shell stopped = stop();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": nothing of the tree was running;"),
            std::string::npos)
      << stopped.out;
  for (const Stale &st : stale) {
    if (st.pid <= 0) continue;
    EXPECT_TRUE(systest::alive(st.pid)) << st.file << ": its sleep was signalled\n" << stopped.out;
    EXPECT_EQ(stopped.out.find("(pid " + std::to_string(st.pid) + ")"), std::string::npos) << st.file << "\n"
                                                                                           << stopped.out;
  }
}

// Pid files that name programs of the tree's names which have ended but
// were not collected (zombies of this test, named as the processors): they
// run no more, so a stop neither waits for them nor names them, and a start
// does not take the radar for running.
TEST_F(RadarRestart, APidFileOfAProgramThatEndedUncollectedNamesNothingRunning) {
  std::vector<pid_t> zombies;
  for (const char *name : {"zel8main", "kor8main"}) {
    const pid_t pid = taltest::tree_fork(&tree, [name] {
      prctl(PR_SET_NAME, name, 0, 0, 0);
      return 0;
    });
    ASSERT_GT(pid, 0);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    ASSERT_TRUE(wait_for([&] { return read_file(stat).find(std::string("(") + name + ") Z ") != std::string::npos; },
                         taltest::kEventBoundMs))
        << read_file(stat);
    ASSERT_TRUE(systest::write_file(tree.root + "/pid/" + name, std::to_string(pid) + "\n"));
    zombies.push_back(pid);
  }
  Shell stopped = stop();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("scripts/radar stop: " + tree.root + ": nothing of the tree was running;"),
            std::string::npos)
      << stopped.out;
  for (pid_t pid : zombies) {
    EXPECT_EQ(stopped.out.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << stopped.out;
    ASSERT_TRUE(systest::write_file(tree.root + "/pid/" + (pid == zombies[0] ? "zel8main" : "kor8main"),
                                    std::to_string(pid) + "\n"));
  }
  Shell started = start();
  EXPECT_EQ(started.code, 0) << started.out;
  EXPECT_EQ(started.out.find("already runs"), std::string::npos) << started.out;
  EXPECT_EQ(started.out.find("runs in part"), std::string::npos) << started.out;
}

// What is no tree, or lacks what the start needs, is named with what it
// lacks and how to make it (by env and console too); no shell error,
// nothing started.
TEST_F(RadarRestart, AStartOfWhatIsNoTreeSaysWhatIsMissing) {
  const std::string none = tree.root + "/none", empty = tree.root + "/empty";
  ASSERT_TRUE(fs::create_directory(empty));
  const std::string keyFile = tree.root + "/keys/zel8_global";
  struct Case {
    const char *name, *verb;
    std::string dir;
    std::function<void()> prepare, restore;
    std::string says;  // the line (or lines) said, in full
  } cases[] = {
      {"no directory", "start", none, {}, {},
       "scripts/radar start: no directory " + none + "; make the tree first with: scripts/radar make " + none},
      {"its environment, no directory", "env", none, {}, {},
       "scripts/radar env: no directory " + none + "; make the tree first with: scripts/radar make " + none},
      {"its environment, an empty directory", "env", empty, {}, {},
       "scripts/radar env: " + empty + " is no tree of scripts/radar make (missing: keys/, config/, log/, pid/);"
                                       " make it first with: scripts/radar make " + empty},
      {"its console, no directory", "console", none, {}, {},
       "scripts/radar console: no directory " + none + "; make the tree first with: scripts/radar make " + none},
      {"its console, an empty directory", "console", empty, {}, {},
       "scripts/radar console: " + empty + " is no tree of scripts/radar make (missing: keys/, config/, log/, pid/);"
                                           " make it first with: scripts/radar make " + empty},
      {"an empty directory", "start", empty, {}, {},
       "scripts/radar start: " + empty + " is no tree of scripts/radar make (missing: keys/, config/, log/, pid/);"
                                         " make it first with: scripts/radar make " + empty},
      // The stop refuses what is no tree as well, rather than stop nothing in silence.
      {"a stop, no directory", "stop", none, {}, {}, "scripts/radar stop: no directory " + none + "; nothing stopped"},
      {"a stop of an empty directory", "stop", empty, {}, {},
       "scripts/radar stop: " + empty + " is no tree of scripts/radar make (missing: keys/, pid/); nothing stopped"},
      // Moved aside, not removed: the file keeps its inode, so its key stays
      // the one claimed for this test.
      {"a key file gone", "start", tree.root,
       [&] { ASSERT_EQ(rename(keyFile.c_str(), (keyFile + ".away").c_str()), 0); },
       [&] { ASSERT_EQ(rename((keyFile + ".away").c_str(), keyFile.c_str()), 0); },
       "scripts/radar start: " + tree.root + " is no tree of scripts/radar make (missing: keys/zel8_global);"
                                             " make it first with: scripts/radar make " + tree.root},
      // After a stop the cards are gone; without the tree's scenario they
      // cannot be made again.
      {"no cards and no scenario", "start", tree.root,
       [&] {
         Shell s = stop();
         ASSERT_EQ(s.code, 0) << s.out;
         ASSERT_EQ(rename((tree.root + "/vezsim.conf").c_str(), (tree.root + "/vezsim.away").c_str()), 0);
       },
       [&] { ASSERT_EQ(rename((tree.root + "/vezsim.away").c_str(), (tree.root + "/vezsim.conf").c_str()), 0); },
       "scripts/radar start: " + tree.root + " has no simulated cards and no scenario (vezsim.conf) to make them"
                                             " from; make the tree again with: scripts/radar make " + tree.root},
      // A scenario the simulator refuses: its message, then how to go on.
      {"a scenario the simulator refuses", "start", tree.root,
       [&] {
         Shell s = stop();
         ASSERT_EQ(s.code, 0) << s.out;
         ASSERT_EQ(rename((tree.root + "/vezsim.conf").c_str(), (tree.root + "/vezsim.away").c_str()), 0);
         ASSERT_TRUE(systest::write_file(tree.root + "/vezsim.conf", "card zel8rx 0\nfoo bar\n"));
       },
       [&] { ASSERT_EQ(rename((tree.root + "/vezsim.away").c_str(), (tree.root + "/vezsim.conf").c_str()), 0); },
       tree.root + "/vezsim.conf:2: unknown statement \"foo\"\nscripts/radar start: the simulator refused the tree's "
                   "scenario " + tree.root + "/vezsim.conf (see above); mend it, or make the tree again with: "
                   "scripts/radar make " + tree.root + " SCENARIO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare();
    if (HasFatalFailure()) return;
    Shell s = systest::shell(&tree, radar(c.verb, c.dir), taltest::kStartBoundMs);
    if (c.restore) c.restore();
    EXPECT_EQ(s.code, 1) << s.out;
    EXPECT_NE(s.out.find(c.says + "\n"), std::string::npos) << s.out;
    EXPECT_FALSE(std::regex_search(s.out, std::regex("line [0-9]+: "))) << "a shell error:\n" << s.out;
    EXPECT_FALSE(fs::exists(tree.root + "/pid/kor8main")) << s.out;
    EXPECT_TRUE(tree_processes(tree).empty()) << "started: " << describe(tree_processes(tree)) << "\n" << s.out;
  }
}

// A key that names no field in setup_dsp.conf: zel8main reports it and ends
// its start with the warning banner; the start lists that report, with the
// log's path and the report's line number, before it says it had warnings.
TEST_F(RadarRestart, TheStartListsTheReportsBeforeItsWarning) {
  const std::string key = "dsp_manual_setup.iNoSuchField";
  {
    std::ofstream conf(tree.config + "setup_dsp.conf", std::ios::app);
    conf << key << " = 5\n";
    ASSERT_TRUE(conf.good());
  }
  Shell s = start();
  ASSERT_EQ(s.code, 0) << s.out;
  const std::string logPath = tree.log + "zel8main.log";
  const std::string banner = "WARNING: Configuration/Startup errors were detected";
  // The report's line in the log, as the log has it (its carriage returns
  // and trailing blanks aside).
  std::istringstream log(read_file(logPath));
  int at = 0, reportAt = 0, bannerAt = 0;
  std::string report;
  for (std::string line; std::getline(log, line);) {
    at++;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (!reportAt && line.find(key) != std::string::npos) {
      reportAt = at;
      report = line.substr(0, line.find_last_not_of(" \t") + 1);
    }
    if (!bannerAt && line.find(banner) != std::string::npos) bannerAt = at;
  }
  ASSERT_GT(reportAt, 0) << "zel8main did not report the key:\n" << read_file(logPath);
  ASSERT_GT(bannerAt, reportAt) << read_file(logPath);
  const std::string listed = "  " + logPath + ":" + std::to_string(reportAt) + ": " + report;
  const std::string where = logPath + ":" + std::to_string(bannerAt);
  const size_t warned = s.out.find("zel8main started with warnings: \"" + banner + "\" at " + where + "\n");
  const size_t listedAt = s.out.find(listed);
  const size_t summary = s.out.find("the start had warnings: see the lines named above\n");
  EXPECT_NE(warned, std::string::npos) << s.out;
  ASSERT_NE(listedAt, std::string::npos) << "expected: " << listed << "\n" << s.out;
  EXPECT_LT(warned, listedAt) << s.out;
  EXPECT_LT(listedAt, summary) << s.out;
}

} // namespace
