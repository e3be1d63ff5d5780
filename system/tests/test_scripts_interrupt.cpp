// A Ctrl-C (SIGINT to the start's process group) at each moment of
// scripts/radar start: the start is held at the moment by a stand-in (the
// script's launch of a program through setsid, or the program itself slow
// to come up, both from a directory of stand-ins that wait while a hold
// file exists) or, inside zel8main's card tests, by holding zel8main itself,
// so that the machine's speed cannot decide where the signal lands.  Each
// time the start says it was interrupted and nothing else of a failure,
// tells a starting zel8main first, needs no SIGKILL, and leaves nothing of
// the tree: no process, no IPC object, no simulated card.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "tree_programs.h"

namespace fs = std::filesystem;

namespace {

using systest::describe;
using systest::read_file;
using systest::Shell;
using systest::source;
using systest::tree_processes;
using systest::wait_for;

enum class Hold {
  Launch,        // the script's setsid of the program waits
  Run,           // the program (a stand-in before it) waits in its own session
  CardTest,      // zel8main held with SIGSTOP once its log shows the test's label
  LongCardTest,  // a receiver whose IF digitizer keeps its busy bit: that test runs for half a minute
};

struct Moment {
  const char *name;
  Hold hold;
  const char *what;  // the program, or the card test's label
};

void PrintTo(const Moment &m, std::ostream *os) { *os << m.name; }

const Moment kMoments[] = {
    {"SimulatorLaunched", Hold::Launch, "vezsim"},
    {"SimulatorMakingTheCards", Hold::Run, "vezsim"},
    {"ConsoleLaunched", Hold::Launch, "talptypair"},
    {"Kor8mainLaunched", Hold::Launch, "kor8main"},
    {"Kor8mainStarting", Hold::Run, "kor8main"},
    {"Zel8mainLaunched", Hold::Launch, "zel8main"},
    {"Zel8mainInItsCardTests", Hold::CardTest, "  Round trip delay and jitter..."},
    {"Zel8mainInALongCardTest", Hold::LongCardTest, "  Receiver status bits & switches..."},
};

// A stand-in script: while HOLD/KEY exists it notes its process id in
// HOLD/KEY.reached and waits (HOLD/cancel ends it, for a test that failed),
// then it runs the real program.  KEY is made from the arguments by the
// shell text given.
std::string standIn(const std::string &hold, const std::string &key, const std::string &real) {
  return "#!/bin/bash\n" + key + "\nhold='" + hold + "'\n" +
         "if [ -n \"$key\" ] && [ -e \"$hold/$key\" ]; then\n"
         "  echo $$ >\"$hold/$key.reached.new\" && mv \"$hold/$key.reached.new\" \"$hold/$key.reached\"\n"
         "  while [ -e \"$hold/$key\" ] && [ ! -e \"$hold/cancel\" ]; do sleep 0.05; done\n"
         "  [ ! -e \"$hold/cancel\" ] || exit 1\n"
         "fi\n"
         "exec '" + real + "' \"$@\"\n";
}

// Where a command is found on this machine's PATH, or "".
std::string onPath(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string file = dirs.substr(at, end - at) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
    at = end + 1;
  }
  return "";
}

class RadarStartInterrupted : public systest::MadeRadarTree, public ::testing::WithParamInterface<Moment> {
protected:
  void SetUp() override {
    MadeRadarTree::SetUp();
    if (HasFatalFailure()) return;
    // As after a stop: the start makes the simulated cards again.
    Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
    ASSERT_EQ(stopped.code, 0) << stopped.out;
    hold = tree.root + "/hold";
    pathDir = tree.root + "/path";
    binDir = tree.root + "/bin";
    for (const std::string &d : {hold, pathDir, binDir}) ASSERT_TRUE(fs::create_directory(d)) << d;
    // The script's launches: setsid, held for the program it is to run.
    const std::string setsid = onPath("setsid");
    ASSERT_FALSE(setsid.empty());
    ASSERT_TRUE(systest::write_file(
        pathDir + "/setsid",
        standIn(hold,
                "key=; for a in \"$@\"; do case $a in -*) ;; *) key=launch-${a##*/}; break ;; esac; done",
                setsid),
        0755));
    // Commands a stop runs (it reads pid files, namespaces and environments
    // with them), held while HOLD/commands exists.
    for (const char *cmd : {"cat", "readlink", "grep", "cut", "find", "stat"}) {
      const std::string real = onPath(cmd);
      ASSERT_FALSE(real.empty()) << cmd;
      ASSERT_TRUE(systest::write_file(pathDir + "/" + cmd, standIn(hold, "key=commands", real), 0755));
    }
    // The programs: the build's, vezsim (making cards) and kor8main behind
    // stand-ins that may wait before them.
    const std::string real = taltest::build_bin_dir();
    for (const auto &e : fs::directory_iterator(real)) {
      const std::string name = e.path().filename().string();
      if (name != "vezsim" && name != "kor8main") fs::create_symlink(e.path(), binDir + "/" + name);
    }
    ASSERT_TRUE(systest::write_file(binDir + "/vezsim",
                                    standIn(hold, "key=; [ \"${1:-}\" != init ] || key=run-vezsim", real + "vezsim"),
                                    0755));
    ASSERT_TRUE(systest::write_file(binDir + "/kor8main", standIn(hold, "key=run-kor8main", real + "kor8main"), 0755));
    bitmaps = fs::path(real).lexically_normal().parent_path().parent_path().string() + "/bitmaps/";
  }

  void TearDown() override {
    // Stand-ins still waiting end without running their program.
    std::ofstream(hold + "/cancel").put('\n');
    if (startPid > 0) {
      kill(-startPid, SIGKILL);
      taltest::wait_child(startPid, taltest::kEventBoundMs, nullptr);
    }
    if (made_) {
      Shell stopped = systest::shell(&tree, radar("stop"), taltest::kStartBoundMs);
      EXPECT_EQ(stopped.code, 0) << stopped.out;
    }
    TreeTest::TearDown();
  }


  // scripts/radar start with the stand-ins, in a process group of its own
  // (a shell with job control runs a command in the foreground so), the
  // signals a terminal sends at their defaults; its output in out.
  void startInBackground() {
    const std::string script = source("scripts/radar"), root = tree.root;
    const std::string path = pathDir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    const std::string bin = binDir + "/", maps = bitmaps, outFile = out;
    startPid = taltest::tree_fork(&tree, [=] {
      setpgid(0, 0);
      for (int sig : {SIGINT, SIGHUP, SIGTERM}) signal(sig, SIG_DFL);
      setenv("PATH", path.c_str(), 1);
      setenv("TAVO_BIN", bin.c_str(), 1);
      setenv("TAVO_BITMAPS", maps.c_str(), 1);
      int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(script.c_str(), script.c_str(), "start", root.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_GT(startPid, 0);
  }

  pid_t startPid = -1;
  std::string hold, pathDir, binDir, bitmaps, out;
};

TEST_P(RadarStartInterrupted, SaysSoAndLeavesNothing) {
  const Moment &m = GetParam();
  const std::string zel8Log = tree.log + "zel8main.log";
  out = tree.root + "/start.out";
  // The tree's cards, made by the start, with that receiver.
  if (m.hold == Hold::LongCardTest) std::ofstream(tree.root + "/vezsim.conf", std::ios::app) << "ifd zel8rx-0 stuck-busy=1\n";
  const std::string key = std::string(m.hold == Hold::Launch ? "launch-" : "run-") + m.what;
  if (m.hold == Hold::Launch || m.hold == Hold::Run) std::ofstream(hold + "/" + key).put('\n');

  ASSERT_NO_FATAL_FAILURE(startInBackground());
  systest::HeldProgram held;
  switch (m.hold) {
  case Hold::Launch:
  case Hold::Run:
    ASSERT_TRUE(wait_for([&] { return fs::exists(hold + "/" + key + ".reached"); }, taltest::kStartBoundMs))
        << read_file(out);
    break;
  case Hold::CardTest:
    ASSERT_TRUE(wait_for([&] { return read_file(zel8Log).find(m.what) != std::string::npos; },
                         2 * taltest::kStartBoundMs))
        << read_file(out) << read_file(zel8Log);
    ASSERT_NO_FATAL_FAILURE(held.hold(tree, "zel8main"));
    ASSERT_EQ(read_file(zel8Log).find("now operational"), std::string::npos) << "operational before it was held";
    // From here the stop's commands wait: zel8main must be told before them.
    std::ofstream(hold + "/commands").put('\n');
    break;
  case Hold::LongCardTest:
    ASSERT_TRUE(wait_for([&] { return read_file(zel8Log).find(m.what) != std::string::npos; },
                         2 * taltest::kStartBoundMs))
        << read_file(out) << read_file(zel8Log);
    break;
  }

  ASSERT_EQ(kill(-startPid, SIGINT), 0) << strerror(errno);
  if (std::string(m.what) == "vezsim") {
    // The start waits for the cards being made (in a session of their own,
    // where no Ctrl-C reaches them); they are made, then removed.  A
    // stand-in held at the launch that the signal caught while it waited
    // for a command of its own (bash then goes on) is let go alike.
    fs::remove(hold + "/" + key);
  } else if (m.hold == Hold::CardTest) {
    ASSERT_TRUE(wait_for([&] { return held.pending(SIGTERM); }, taltest::kEventBoundMs))
        << "zel8main was not told to stop before the stop's other steps ran\n" << read_file(out);
    fs::remove(hold + "/commands");
    held.release();
  }
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(startPid, 2 * taltest::kStartBoundMs, &status)) << read_file(out);
  startPid = -1;
  // A program held at its launch is let go only now: the start has stopped
  // it, whatever it ran yet.
  if (m.hold == Hold::Launch || m.hold == Hold::Run) {
    const pid_t heldPid = std::atoi(read_file(hold + "/" + key + ".reached").c_str());
    EXPECT_FALSE(systest::alive(heldPid)) << m.what << " (pid " << heldPid << ") outlived the start\n" << read_file(out);
  }
  fs::remove(hold + "/" + key);

  const std::string said = read_file(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
  // Said once, by the step under way or by the start as a whole.
  int interrupted = 0;
  for (size_t at = said.find("interrupted"); at != std::string::npos; at = said.find("interrupted", at + 1))
    interrupted++;
  EXPECT_EQ(interrupted, 1) << said;
  EXPECT_TRUE(said.find(": start interrupted\n") != std::string::npos ||
              said.find("scripts/radar start: interrupted\n") != std::string::npos)
      << said;
  EXPECT_NE(said.find("scripts/radar start: stopping what the start started\n"), std::string::npos) << said;
  // No false reason, no kill, no job ended by the signal.
  for (const char *wrong : {"refused", "did not start within", "ended during start-up", "are running", "killed",
                            "Killed", "Terminated", "Interrupt", "Hangup"})
    EXPECT_EQ(said.find(wrong), std::string::npos) << wrong << ":\n" << said;
  if (m.hold == Hold::CardTest || m.hold == Hold::LongCardTest) {
    const std::string log = read_file(zel8Log);
    EXPECT_NE(log.find("Stop signal 15 received - exiting at once"), std::string::npos) << log;
    EXPECT_EQ(log.find("now operational"), std::string::npos) << log;
    if (m.hold == Hold::LongCardTest) {
      const size_t at = log.find(m.what);
      EXPECT_NE(log.find(" Stopped\n", at), std::string::npos) << "the long test was not ended at its next pass";
    }
  }
  // Nothing of the tree: processes (a compute process or a stand-in may be
  // on its way out), IPC objects, simulated cards.
  EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(tree_processes(tree)) << "\n" << said;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0) << said;
  EXPECT_FALSE(fs::exists(tree.root + "/sim/vezsim.state")) << "the simulated cards were left\n" << said;
  EXPECT_TRUE(!fs::exists(tree.root + "/sim/dev") || fs::is_empty(tree.root + "/sim/dev"))
      << "the simulated cards were left\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Moments, RadarStartInterrupted, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment> &info) { return std::string(info.param.name); });

} // namespace
