// zel8main as a whole on simulated cards: start-up to operational, the
// orderly shutdown on the first stop signal, option errors and the one
// processor per machine rule.
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "test_core_fakeproc.h"
#include "vez/vez.h"

namespace {

const char kOperational[] = "Initializations complete - The ZEL8 is now operational.\n\n";
const char kCards[] = "card zel8rx 0\ncard kx44 0\nlcd rate=1e9\n";

class Zel8MainRun : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global",   "zel8_mmproc",   "zel8_global_cluster", "zel8ts_ctrl-0",  "zel8ts_data-0",
            "zel8ts_mutex",  "tavo_antenna",  "libs_antenna_cluster", "tavo_rtq_buffer", "tavo_pedsim"};
  }

  // Starts zel8main with its standard error on a pipe (*errFd).
  // With fakeBin, TAVO_BIN of the program holds this test program as vez/zel8proc.
  pid_t start(const std::vector<std::string> &args, int *errFd, bool fakeBin = false) {
    std::string bin = tree.root + "/bin/";
    if (fakeBin) {
      mkdir(bin.c_str(), 0755);
      mkdir((bin + "vez").c_str(), 0755);
      char self[PATH_MAX] = {};
      if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
      if (symlink(self, (bin + "vez/zel8proc").c_str()) != 0) return -1;
    }
    std::string path = std::string(taltest::build_bin_dir()) + "zel8main";
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork_child([&] {
      if (fakeBin) setenv("TAVO_BIN", bin.c_str(), 1);
      dup2(p[1], 2);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      close(p[0]);
      close(p[1]);
      std::vector<char *> argv;
      for (auto &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      return 127;
    });
    close(p[1]);
    *errFd = p[0];
    return pid;
  }

  // Names of the tree whose segment or semaphore set still exists.
  std::string leftOver(const std::vector<std::string> &which) {
    std::string names;
    for (const std::string &n : which) {
      key_t k = taltest::tree_key(tree, n);
      if (shmget(k, 0, 0) != -1 || semget(k, 0, 0) != -1) names += " " + n;
    }
    return names;
  }

  // Reads what is left on the pipe until it closes (bounded); called after
  // the program has ended.
  static void drain(int fd, std::string *text) { taltest::read_until(fd, "\x01never\x01", taltest::kEventBoundMs, text); }
};

TEST_F(Zel8MainRun, BecomesOperationalAndStopsInOrderOnFirstSignal) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  int fd = -1;
  pid_t pid = start({"-procs", "0", "-noDiags"}, &fd);
  ASSERT_GT(pid, 0);
  std::string err;
  ASSERT_TRUE(taltest::read_until(fd, kOperational, taltest::kStartBoundMs, &err)) << err;
  EXPECT_NE(err.find("Loading setup files...\n"), std::string::npos);
  EXPECT_NE(err.find("WARNING: Configured for zero compute processes.\n"), std::string::npos);
  EXPECT_NE(err.find("  Found PCI Card ZEL8/Rx - Rev."), std::string::npos);
  EXPECT_NE(err.find("(7 created)"), std::string::npos) << err;
  EXPECT_NE(err.find("\nSkipping diagnostics...\n"), std::string::npos);
  EXPECT_NE(err.find("ZEL8 Digital IF Signal Processor V9.3 TAVO-8.09.3\r\n"), std::string::npos);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  drain(fd, &err);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // The exit handler released the program's segments and its cluster (the
  // antenna library's own cluster is the antenna library's business).
  EXPECT_EQ(leftOver({"zel8_global", "zel8_mmproc", "zel8_global_cluster", "zel8ts_ctrl-0", "zel8ts_data-0"}), "")
      << err;
}

TEST_F(Zel8MainRun, RunsWithComputeProcessesAndStopsThem) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  setenv("FAKE_PROC_MODE", "ok", 1);
  int fd = -1;
  pid_t pid = start({"-procs", "2", "-noDiags"}, &fd, true);
  ASSERT_GT(pid, 0);
  std::string err;
  ASSERT_TRUE(taltest::read_until(fd, kOperational, taltest::kStartBoundMs, &err)) << err;
  EXPECT_NE(err.find("Forking parallel compute process(es)...\n"), std::string::npos);
  EXPECT_NE(err.find("  ZEL8Proc-0 - PID:"), std::string::npos);
  EXPECT_NE(err.find("  ZEL8Proc-1 - PID:"), std::string::npos);
  EXPECT_NE(err.find("  ZEL8/Proc/Core: "), std::string::npos);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  drain(fd, &err);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // The children were stopped by SIGHUP, so their end is no surprise.
  EXPECT_EQ(err.find("Unexpected ZEL8/Proc termination"), std::string::npos) << err;
}

TEST_F(Zel8MainRun, ComputeProcessThatDiesIsReported) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  setenv("FAKE_PROC_MODE", "die", 1);   // ends after the major mode's first command
  int fd = -1;
  pid_t pid = start({"-procs", "1", "-noDiags"}, &fd, true);
  ASSERT_GT(pid, 0);
  std::string err;
  ASSERT_TRUE(taltest::read_until(fd, "Unexpected ZEL8/Proc termination", taltest::kEventBoundMs, &err)) << err;
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Zel8MainRun, SecondProcessorIsRefusedAtTheGlobalSegment) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  int fd = -1;
  pid_t pid = start({"-procs", "0", "-noDiags"}, &fd);
  std::string err;
  ASSERT_TRUE(taltest::read_until(fd, kOperational, taltest::kStartBoundMs, &err)) << err;
  taltest::ToolRun second = taltest::tool_run(&tree, "zel8main", {"-procs", "0"}, taltest::kEventBoundMs);
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.code(), 1);
  EXPECT_EQ(second.err.find("Loading setup files"), std::string::npos) << second.err;
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each stop signal (the termination signal, a hang-up, an interrupt) sent
// to zel8main itself during its start-up ends it there with status 1, the
// signal named, and its segments and semaphore sets given back.
TEST_F(Zel8MainRun, StopSignalDuringStartupEndsAtOnce) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    int fd = -1;
    // -noFork waits for a compute process started by hand: start-up never ends.
    pid_t pid = start({"-noFork", "-noDiags"}, &fd);
    std::string err;
    ASSERT_TRUE(taltest::read_until(fd, "  Waiting for manual process creation...", taltest::kStartBoundMs, &err))
        << err;
    kill(pid, sig);
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    drain(fd, &err);
    close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("Stop signal " + std::to_string(sig) + " received - exiting at once"), std::string::npos)
        << err;
    EXPECT_EQ(leftOver({"zel8_global", "zel8_mmproc", "zel8_global_cluster"}), "");
  }
}

// A stop signal while a card test runs long (a receiver whose IF digitizer
// keeps its busy bit set: its switch test takes about half a minute) ends
// that test at its next pass: its line ends with " Stopped", no later test
// begins, and zel8main ends on the signal with status 1.
TEST_F(Zel8MainRun, StopSignalInsideACardTestEndsItAtItsNextPass) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8rx 0\ncard kx44 0\nlcd rate=1e9\nifd zel8rx-0 stuck-busy=1\n"));
  int fd = -1;
  pid_t pid = start({"-procs", "0"}, &fd);
  const std::string label = "  Receiver status bits & switches...";
  std::string err;
  ASSERT_TRUE(taltest::read_until(fd, label, taltest::kStartBoundMs, &err)) << err;
  kill(pid, SIGTERM);
  // Read to its end first: the faulty card's reports would fill the pipe.
  drain(fd, &err);
  close(fd);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const size_t at = err.find(label), stopped = err.find(" Stopped\n", at);
  const size_t exited = err.find("Stop signal 15 received - exiting at once");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(stopped, std::string::npos) << err.substr(at);
  EXPECT_LT(stopped, exited) << err.substr(at);
  EXPECT_EQ(err.find("(Detected IFD Firmware"), std::string::npos) << "the test ran to its end";
  EXPECT_EQ(err.find("  Test word pattern from receiver..."), std::string::npos) << "a later test began";
  EXPECT_EQ(leftOver({"zel8_global", "zel8_mmproc", "zel8_global_cluster"}), "");
}

TEST_F(Zel8MainRun, ProcessorDeviceHeldElsewhereEndsStartup) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  int32_t fd = -1;
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &fd), TAL_SUCCESS);
  taltest::ToolRun r = taltest::tool_run(&tree, "zel8main", {"-procs", "0", "-noDiags"}, taltest::kEventBoundMs);
  vez_close(fd);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("Device is locked by another process"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Loading setup files"), std::string::npos) << r.err;
}

TEST_F(Zel8MainRun, DualReceiverModeMustAgreeWithTheSetup) {
  ASSERT_TRUE(taltest::sim_init(&tree, kCards));
  taltest::ToolRun r = taltest::tool_run(&tree, "zel8main", {"-rxMode", "2", "-procs", "0", "-noDiags"}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("Receiver mode 2 (dual receiver) must be chosen both"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Attaching to ZEL8 timeseries API"), std::string::npos);
  // The exit handler gave back what start-up had made so far.
  EXPECT_EQ(leftOver({"zel8_global", "zel8_mmproc", "zel8_global_cluster"}), "");
}

TEST_F(Zel8MainRun, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *text;
  } const cases[] = {
      {{"-procs"}, 1, "Missing process count\n"},
      {{"-txCard"}, 1, "Missing ZEL8/Tx card number\n"},
      {{"-io"}, 1, "Missing KX-44 card number\n"},
      {{"-rxMode"}, 1, "Missing receiver mode number\n"},
      {{"-procs", "5"}, 1, "Invalid process count (5) to '-procs'\n"},
      {{"-rxMode", "6"}, 1, "Invalid receiver mode (must be 0-5)\n"},
      {{"-bogus"}, 1, "Unrecognized arg: '-bogus'\n"},
      {{"-"}, 1, "  Startup and Diagnostic Options:\n"},
      {{"plain"}, 1, "  Startup and Diagnostic Options:\n"},
      {{"-help"}, 0, "    -showRTCtrl : Show realtime control callback timers\n"},
      {{"-?"}, 0, "  Performance and Progress Monitoring:\n"},
  };
  for (const Case &c : cases) {
    taltest::ToolRun r = taltest::tool_run(&tree, "zel8main", c.args, taltest::kEventBoundMs);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), c.code) << c.args[0];
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args[0] << ": " << r.err;
    // No segment is left behind by an early exit.
    EXPECT_EQ(leftOver({"zel8_global", "zel8_mmproc"}), "") << c.args[0];
  }
}

} // namespace

int main(int argc, char **argv) {
  if (fakeproc::isFake(argc, argv)) return fakeproc::fakeMain(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
