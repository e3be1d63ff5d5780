// zel8main running on simulated cards for the length of a test, its log
// read from a pipe.  The terminal tests (menus, plots) build on it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

// The key files a tree needs for zel8main, its compute processes, the
// antenna and the time-series units.
inline std::vector<std::string> mainKeyNames() {
  return {"zel8_global",    "zel8_mmproc",    "zel8_ctshare",   "zel8_global_cluster", "tavo_rtq_buffer",
          "tavo_antenna",   "libs_antenna_cluster", "tavo_pedsim", "zel8ts_mutex",     "zel8ts_ctrl-0",
          "zel8ts_data-0",  "zel8ts_ctrl-1",  "zel8ts_data-1",  "zel8ts_ctrl-2",       "zel8ts_data-2"};
}

// How many times part stands in text (overlapping ones counted).
inline size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Reads what a pipe holds now (its writer must not block on a full pipe).
inline void drain(int fd, std::string *into) {
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  char buf[65536];
  while (poll(&p, 1, 0) > 0) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) break;
    into->append(buf, static_cast<size_t>(got));
  }
}

class MainOnCards : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return mainKeyNames(); }
  void TearDown() override {
    stopMain();
    TreeTest::TearDown();
  }

  // The processor on the cards of config, running until the test ends or
  // stopMain.  log holds this start's output: a start after a stop waits
  // for its own "now operational" (the processor resets the FIFO as it
  // starts, so a key typed before then is lost).
  void startMain(const char *config, const std::vector<std::string> &args = {"-procs", "1"}) {
    ASSERT_TRUE(taltest::sim_init(&tree, config));
    runMain(args);
  }
  // The same on the cards the test has made already, for a test that
  // writes its set-up between the two.
  void runMain(const std::vector<std::string> &args) {
    log.clear();
    pid = taltest::tool_start(&tree, "zel8main", args, &outFd, true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(taltest::read_until(outFd, "now operational", taltest::kStartBoundMs, &log)) << log;
  }
  void stopMain() {
    if (pid <= 0) return;
    // A reset that waits for menus left open holds the first stop signal
    // back; the second one ends the program at once.
    kill(pid, SIGTERM);
    std::string rest;
    taltest::read_until(outFd, "\x01never", taltest::kEventBoundMs, &rest);
    int status = 0;
    if (!taltest::wait_child(pid, taltest::kEventBoundMs, &status)) {
      kill(pid, SIGTERM);
      EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status)) << log << rest;
    }
    close(outFd);
    pid = -1;
  }

  pid_t pid = -1;
  int outFd = -1;
  std::string log;
};
