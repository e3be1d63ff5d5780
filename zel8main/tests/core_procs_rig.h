// The compute-process tests' rig: a private tree with zel8_global,
// zel8_mmproc and the cluster, TAVO_BIN/vez/zel8proc being the test program
// itself (the fake of test_core_fakeproc.h), captured reports, and the
// realtime threads' handshakes answered on request.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tal/sem.h"
#include "taltest/bounds.h"
#include "taltest/reports.h"
#include "taltest/tree.h"
#include "zel8main/zel8main.h"
#include "test_core_fakeproc.h"

class ComputeProcs : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc", "zel8_global_cluster"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    ASSERT_EQ(iMapZel8Mmproc(true, true), TAL_SUCCESS);
    ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(ZEL8_CLUSTER_BASE), TAL_SUCCESS);
    // TAVO_BIN/vez/zel8proc is this program.
    std::string bin = tree.root + "/bin/";
    mkdir(bin.c_str(), 0755);
    mkdir((bin + "vez").c_str(), 0755);
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_EQ(symlink(self, (bin + "vez/zel8proc").c_str()), 0);
    setenv("TAVO_BIN", bin.c_str(), 1);
    setenv("FAKE_PROC_MODE", "ok", 1);
    zm = zel8MainState{};
    procClearChildTable();
    zg()->options.iNumProcs = 1;
    zg()->zel8NV.batch.lAvailable = 0;
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    // The fake children die by SIGHUP; they are this test's children.
    signal(SIGCHLD, SIG_DFL);
  }
  void TearDown() override {
    stopAnswering();
    for (auto &s : pMmproc()->slots)
      if (s.iPid > 0) kill(s.iPid, SIGKILL);
    kill_sem_set(ZEL8_CLUSTER_BASE);
    iUnmapZel8Mmproc();
    iUnmapZel8Global();
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }

  // Answers the threads' handshakes as the realtime threads would.
  void startAnswering() {
    answering = true;
    answerer = std::thread([this] {
      while (answering) {
        for (int i = 0; i < HS_COUNT; i++) zm.modeAck[i] = zm.modeReq[i];
        zm.procAck = zm.procReq;
        zm.aqAck = zm.aqReq;
        std::this_thread::yield();
      }
    });
  }
  void stopAnswering() {
    answering = false;
    if (answerer.joinable()) answerer.join();
  }

  std::atomic<bool> answering{false};
  std::thread answerer;
};

// Waits (bounded) until pid has ended, without reaping it.
inline bool ended(pid_t pid) {
  for (int i = 0; i < taltest::kEventBoundMs / 10; i++) {
    siginfo_t si{};
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid == pid) return true;
    usleep(10000);
  }
  return false;
}

inline size_t reportsWith(const std::string &text) {
  size_t n = 0;
  for (const std::string &r : taltest::reports()) n += r.find(text) != std::string::npos;
  return n;
}
