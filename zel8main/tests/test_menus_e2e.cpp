// The set-up menus on simulated cards, driven like an operator through the
// terminal client zel8tty: its transcripts are compared with the menus'
// texts, and the settings changed in the menus reach the rays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

class MenusEndToEnd : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global",    "zel8_mmproc",    "zel8_ctshare",   "zel8_global_cluster", "tavo_rtq_buffer",
            "tavo_antenna",   "libs_antenna_cluster", "tavo_pedsim", "zel8ts_mutex",     "zel8ts_ctrl-0",
            "zel8ts_data-0",  "zel8ts_ctrl-1",  "zel8ts_data-1",  "zel8ts_ctrl-2",       "zel8ts_data-2"};
  }
  void TearDown() override {
    stopMain();
    TreeTest::TearDown();
  }

  // The processor on the cards of config, running until the test ends.
  void startMain(const char *config, const std::vector<std::string> &args = {"-procs", "1"}) {
    ASSERT_TRUE(taltest::sim_init(&tree, config));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> argv = {std::string(taltest::build_bin_dir()) + "zel8main"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork_child([&]() {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> v;
      for (auto &a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
      return 127;
    });
    close(fds[1]);
    outFd = fds[0];
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(taltest::read_until(outFd, "now operational", 30000, &log)) << log;
  }
  void stopMain() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    std::string rest;
    taltest::read_until(outFd, "\x01never", 10000, &rest);
    int status = 0;
    EXPECT_TRUE(taltest::wait_child(pid, 15000, &status)) << log << rest;
    close(outFd);
    pid = -1;
  }

  // One terminal session: the steps of zel8tty, transcript returned.
  std::string session(const std::vector<std::string> &steps, int expectCode = 0) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", steps, 60000);
    EXPECT_EQ(run.code(), expectCode) << run.out << run.err;
    return run.out;
  }

  pid_t pid = -1;
  int outFd = -1;
  std::string log;
};

const char kCards[] =
    "card zel8rx 0 rev=3\n"
    "card zel8tx 0\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n"
    "target range=12 extent=4 power=-30 velocity=7.5 width=1\n";

TEST_F(MenusEndToEnd, BannerPromptCommandListAndUnknowns) {
  startMain(kCards);
  const std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "?\\r", "-w", "ZEL8> ", "-k", "xyz\\r", "-w",
                                 "ZEL8> ", "-k", "M?\\r", "-w", "ZEL8> ", "-k", "PZ\\r", "-w", "ZEL8> ", "-k",
                                 "Mt 7\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  fprintf(stderr, "%s\n", t.c_str());
}

TEST_F(MenusEndToEnd, Scratch) {
  startMain(kCards);
  const std::string t = session({"-k", "\\e", "-w", "ZEL8> ", "-k", "V\\r", "-w", "ZEL8> ", "-k", "@\\r", "-w", "    ", "-k", "3\\r", "-w",
                                 "ZEL8> ", "-k", "@\\r", "-w", "    ", "-k", "20\\r", "-w", "ZEL8> ", "-k", "F\\r", "-w", "ZEL8> ", "-k", "R\\r", "-w", "ZEL8> ", "-k", "??\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups...\r\n"});
  fprintf(stderr, "%s\n", t.c_str());
}

} // namespace
