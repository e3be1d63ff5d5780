// The compute-process protocol against a small fake zel8proc (this test
// program, see test_core_fakeproc.h), so the real start path is exercised:
// slot claim, version check, commands.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "taltest/bounds.h"
#include "tal/sem.h"
#include "tal/signals.h"
#include "taltest/reports.h"
#include "taltest/tree.h"
#include "zel8main/modes.h"
#include "zel8main/zel8main.h"
#include "test_core_fakeproc.h"

namespace {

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

TEST_F(ComputeProcs, ChildClaimsSlotAndAnswersCommandsInOrder) {
  zg()->options.iNumProcs = 2;
  ASSERT_EQ(iForkComputeProcess(0), TAL_SUCCESS);
  ASSERT_EQ(iForkComputeProcess(1), TAL_SUCCESS);
  EXPECT_NE(pMmproc()->slots[0].iPid, 0);
  EXPECT_NE(pMmproc()->slots[1].iPid, 0);
  // A slot that is taken refuses a second start.
  EXPECT_TRUE(tal_is(iForkComputeProcess(1), 0xC0003));

  startAnswering();
  startMajorMode(MODE_PPP);
  startProcessing();
  EXPECT_TRUE(zm.lProcessingRunning);
  stopProcessing();
  EXPECT_FALSE(zm.lProcessingRunning);
  stopMajorMode();
  stopAnswering();
  for (int n = 0; n < 2; n++) {
    EXPECT_EQ(pMmproc()->slots[n].procCommand, 0);
    EXPECT_EQ(pMmproc()->iTaskArgs[n][0], PROC_CMD_FREE_MODE) << n;   // the last one
    EXPECT_EQ(pMmproc()->iTaskArgs[n][1], 4) << n;                     // 1, 3, 4, 2
  }
  EXPECT_EQ(pModeBlock()->iMajorMode, MODE_NONE);
  EXPECT_EQ(zm.modeReq[HS_BURST], 0);

  // Commands to all at once, then one wait.
  procCmdAll(PROC_CMD_RAY);
  procWaitAll();
  EXPECT_EQ(pMmproc()->iTaskArgs[0][0], PROC_CMD_RAY);
  EXPECT_EQ(pMmproc()->iTaskArgs[1][0], PROC_CMD_RAY);
}

TEST_F(ComputeProcs, WrongVersionIsRefusedAndTheChildGetsSighup) {
  setenv("FAKE_PROC_MODE", "badver", 1);
  tal_status st = iForkComputeProcess(0);
  EXPECT_TRUE(tal_is(st, 0xC0005));
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(st, 0, nullptr, text);
  EXPECT_NE(std::string(text).find("ProcSite: Ver=4 Min=3 Bld=258"), std::string::npos) << text;
  int pid = pMmproc()->slots[0].iPid;
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
}

TEST_F(ComputeProcs, ChildThatNeverClaimsFailsAfterAboutTwoSecondsUnsignalled) {
  setenv("FAKE_PROC_MODE", "noclaim", 1);
  tal_status st = iForkComputeProcess(0);
  EXPECT_TRUE(tal_is(st, 0xC0004));
  int pid = pMmproc()->slots[0].iPolicy;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(pMmproc()->slots[0].iPid, 0);
  int status = 0;
  EXPECT_FALSE(taltest::wait_child(pid, 100, &status));   // still running: no signal sent
  kill(pid, SIGKILL);
  taltest::wait_child(pid, taltest::kEventBoundMs, &status);
}

TEST_F(ComputeProcs, CommandToBusyChildIsReportedAndDropped) {
  pMmproc()->slots[0].procCommand = 3;
  procCmdSingle(PROC_CMD_RAY, 0);
  EXPECT_EQ(pMmproc()->slots[0].procCommand, 3);
  ASSERT_EQ(taltest::reports().size(), 1u);
  EXPECT_NE(taltest::reports()[0].find("procCmdSingle(): Cmd=5 sent to Proc=0 while running"), std::string::npos)
      << taltest::reports()[0];
  // An exiting program does not wait for it.
  zm.lThreadsExiting = true;
  procWaitAll();
}

TEST_F(ComputeProcs, MajorModeMapping) {
  zg()->options.iNumProcs = 0;
  startAnswering();
  struct Case {
    int mode;
    uint32_t batchAvailable;
    int runs;
  } const cases[] = {
      {0, 0, 0},  {1, 0, 1},  {2, 0, 2},  {3, 0, 1},  {4, 0, 1},   {5, 0, 1},   {6, 0, 1},   {6, 1, 6},
      {7, 0, 1},  {8, 0, 1},  {9, 0, 1},  {10, 0, 1}, {11, 0, 1},  {12, 0, 12}, {13, 0, 13}, {14, 0, 14},
      {15, 0, 15},
  };
  for (const Case &c : cases) {
    zg()->zel8NV.batch.lAvailable = c.batchAvailable;
    startMajorMode(c.mode);
    EXPECT_EQ(pModeBlock()->iMajorMode, c.runs) << c.mode;
    EXPECT_EQ(zm.modeAck[HS_WATCHDOG] & zm.modeAck[HS_ANGLES] & zm.modeAck[HS_BURST], 1);
    stopMajorMode();
    EXPECT_EQ(pModeBlock()->iMajorMode, MODE_NONE);
  }
  stopAnswering();
}

TEST_F(ComputeProcs, ShutdownKillsAChildThatIgnoresSighup) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork_child([&] {
    signal(SIGHUP, SIG_IGN);
    iMapZel8Mmproc(false, true);
    pMmproc()->slots[0].iPid = getpid();
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 2;
    for (;;) pause();
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  zel8Shutdown();
  EXPECT_TRUE(zm.lThreadsExiting);
  EXPECT_EQ(pMmproc()->slots[0].iPid, 0);
  // Reaped by the shutdown itself: gone, and no longer a child.
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(kill(pid, 0), -1);
}


// Waits (bounded) until pid has ended, without reaping it.
bool ended(pid_t pid) {
  for (int i = 0; i < taltest::kEventBoundMs / 10; i++) {
    siginfo_t si{};
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid == pid) return true;
    usleep(10000);
  }
  return false;
}

size_t reportsWith(const std::string &text) {
  size_t n = 0;
  for (const std::string &r : taltest::reports()) n += r.find(text) != std::string::npos;
  return n;
}

TEST_F(ComputeProcs, DeadCopyIsNotWaitedForThenReplacedAndGivenTheMode) {
  zg()->options.iNumProcs = 2;
  ASSERT_EQ(iForkComputeProcess(0), TAL_SUCCESS);
  ASSERT_EQ(iForkComputeProcess(1), TAL_SUCCESS);
  startAnswering();
  startMajorMode(MODE_PPP);
  startProcessing();
  zel8Mmproc *mm = pMmproc();
  const pid_t dead = mm->slots[1].iPid;

  // Killed while idle; a ray then goes to copy 0 alone and the wait ends.
  ASSERT_EQ(kill(dead, SIGKILL), 0);
  ASSERT_TRUE(ended(dead));
  EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 1);
  procWaitAll();
  EXPECT_EQ(mm->iTaskArgs[0][0], PROC_CMD_RAY);
  EXPECT_EQ(procLiveCount(), 1);

  // Killed with a command in its slot: the wait ends, and the word is cleared.
  const pid_t zero = mm->slots[0].iPid;
  mm->slots[0].procCommand = PROC_CMD_TASK;   // as if it were still busy
  ASSERT_EQ(kill(zero, SIGKILL), 0);
  ASSERT_TRUE(ended(zero));
  procWaitAll();
  EXPECT_EQ(mm->slots[0].procCommand, 0);
  EXPECT_EQ(procLiveCount(), 0);

  // Reaped by the main loop: slots free, each death reported once.
  procReapChildren();
  EXPECT_EQ(mm->slots[0].iPid, 0);
  EXPECT_EQ(mm->slots[1].iPid, 0);
  EXPECT_EQ(reportsWith("Unexpected ZEL8/Proc termination"), 2u);
  EXPECT_EQ(waitpid(dead, nullptr, WNOHANG), -1) << "reaped";

  // New copies in both slots; until the HostCmds thread brings them to the
  // mode they take no ray.
  mm->slots[0].iBarrier = 7;
  mm->iTaskArgs[0][1] = mm->iTaskArgs[1][1] = 0;
  procRestartCopies();
  ASSERT_NE(mm->slots[0].iPid, 0);
  ASSERT_NE(mm->slots[1].iPid, 0);
  EXPECT_NE(mm->slots[1].iPid, dead);
  EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 0);
  procResyncCopies();
  for (int n = 0; n < 2; n++) {
    EXPECT_EQ(mm->iTaskArgs[n][0], PROC_CMD_START) << n;   // initialise, then start
    EXPECT_EQ(mm->iTaskArgs[n][1], 2) << n;
    EXPECT_EQ(mm->slots[n].iBarrier, 0) << n;
  }
  EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 2);
  procWaitAll();
  EXPECT_EQ(procLiveCount(), 2);
  stopProcessing();
  stopMajorMode();
  stopAnswering();
  EXPECT_EQ(reportsWith("while running"), 0u);
}

TEST_F(ComputeProcs, ReplacementRejoinsACopyThatKeptTheMode) {
  zg()->options.iNumProcs = 2;
  ASSERT_EQ(iForkComputeProcess(0), TAL_SUCCESS);
  ASSERT_EQ(iForkComputeProcess(1), TAL_SUCCESS);
  startAnswering();
  startMajorMode(MODE_PPP);
  startProcessing();
  zel8Mmproc *mm = pMmproc();
  const int before = mm->iTaskArgs[0][1];   // commands copy 0 has had: 1, 3
  ASSERT_EQ(kill(mm->slots[0].iPid, SIGKILL), 0);
  ASSERT_TRUE(ended(mm->slots[0].iPid));
  procReapChildren();
  mm->iTaskArgs[0][1] = 0;
  procRestartCopies();
  procResyncCopies();
  // The survivor left the mode and took it again (4, 2, 1, 3); the new copy
  // 0 took it (1, 3).
  EXPECT_EQ(mm->iTaskArgs[1][1], before + 4);
  EXPECT_EQ(mm->iTaskArgs[1][0], PROC_CMD_START);
  EXPECT_EQ(mm->iTaskArgs[0][1], 2);
  stopProcessing();
  stopMajorMode();
  stopAnswering();
}

// The orderly stop signals a slot's process only while it is a running child
// of this program: not a copy that died (its process id may be anyone's by
// then), not a process that merely wrote its id into a slot.
TEST_F(ComputeProcs, OrderlyStopSignalsOnlyLiveChildren) {
  zg()->options.iNumProcs = 3;
  ASSERT_EQ(iForkComputeProcess(0), TAL_SUCCESS);
  ASSERT_EQ(iForkComputeProcess(1), TAL_SUCCESS);
  zel8Mmproc *mm = pMmproc();
  const pid_t dead = mm->slots[1].iPid;
  ASSERT_EQ(kill(dead, SIGKILL), 0);
  ASSERT_TRUE(ended(dead));

  // A bystander that is no child of ours: it tells of every SIGHUP down a pipe.
  int hup[2], ready[2];
  ASSERT_EQ(pipe(hup), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t middle = fork_child([&] {
    pid_t g = fork();
    if (g == 0) {
      static int fd;
      fd = hup[1];
      signal(SIGHUP, [](int) {
        char c = 'H';
        if (write(fd, &c, 1) != 1) _exit(3);
      });
      pid_t me = getpid();
      if (write(ready[1], &me, sizeof me) != static_cast<ssize_t>(sizeof me)) _exit(2);
      for (;;) pause();
    }
    return 0;
  });
  pid_t bystander = 0;
  ASSERT_EQ(read(ready[0], &bystander, sizeof bystander), static_cast<ssize_t>(sizeof bystander));
  int st;
  taltest::wait_child(middle, taltest::kEventBoundMs, &st);
  mm->slots[2].iPid = bystander;

  zel8Shutdown();
  EXPECT_EQ(kill(bystander, 0), 0) << "the bystander lives";
  pollfd p{hup[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0) << "the bystander got a signal";
  EXPECT_EQ(mm->slots[0].iPid, 0);
  EXPECT_EQ(mm->slots[1].iPid, 0) << "the dead copy's slot is cleared when it is reaped";
  EXPECT_EQ(waitpid(dead, nullptr, WNOHANG), -1);
  kill(bystander, SIGKILL);
  for (int fd : {hup[0], hup[1], ready[0], ready[1]}) close(fd);
}

// A copy that stops answering a ray: one stopped by a signal, or one asleep
// (neither uses processor time), misses the deadline, is reported once (not
// again as an unexpected end when the main loop reaps it), ended and
// replaced, and the wait ends without it; a copy that computes past the
// deadline is given its time.
TEST_F(ComputeProcs, CopyThatHangsIsReportedOnceEndedAndReplaced) {
  struct Case {
    const char *mode;
    bool hangs;
  } const cases[] = {{"stop", true}, {"sleep", true}, {"spin", false}};
  constexpr int kDeadlineMs = 200;
  startAnswering();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    procClearChildTable();
    taltest::reports().clear();
    zg()->options.iNumProcs = 2;
    setenv("FAKE_PROC_MODE", "ok", 1);
    ASSERT_EQ(iForkComputeProcess(0), TAL_SUCCESS);
    setenv("FAKE_PROC_MODE", c.mode, 1);
    ASSERT_EQ(iForkComputeProcess(1), TAL_SUCCESS);
    setenv("FAKE_PROC_MODE", "ok", 1);
    zel8Mmproc *mm = pMmproc();
    const pid_t one = mm->slots[1].iPid;
    startMajorMode(MODE_PPP);
    startProcessing();
    mm->iTaskArgs[0][0] = mm->iTaskArgs[1][0] = 0;

    EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 2);
    EXPECT_EQ(procWaitAll(kDeadlineMs), !c.hangs);
    EXPECT_EQ(mm->iTaskArgs[0][0], PROC_CMD_RAY);
    EXPECT_EQ(mm->slots[0].procCommand, 0);
    EXPECT_EQ(mm->slots[1].procCommand, 0);
    const std::string hungText = "ZEL8/Proc-1 (PID " + std::to_string(one) + ") has not finished command 5 after ";
    EXPECT_EQ(reportsWith(hungText), c.hangs ? 1u : 0u);
    if (c.hangs) {
      ASSERT_TRUE(ended(one));
      procReapChildren();
      EXPECT_EQ(waitpid(one, nullptr, WNOHANG), -1) << "reaped";
      procRestartCopies();
      EXPECT_NE(mm->slots[1].iPid, 0);
      EXPECT_NE(mm->slots[1].iPid, one);
      procResyncCopies();
      EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 2);
      EXPECT_TRUE(procWaitAll(kDeadlineMs));
    } else {
      EXPECT_EQ(mm->slots[1].iPid, one);
      EXPECT_EQ(kill(one, 0), 0);
    }
    EXPECT_EQ(reportsWith(hungText), c.hangs ? 1u : 0u);
    EXPECT_EQ(reportsWith("Unexpected ZEL8/Proc termination"), 0u);
    EXPECT_EQ(reportsWith("while running"), 0u);
    stopProcessing();
    stopMajorMode();
    for (int n = 0; n < 2; n++) {
      const pid_t p = mm->slots[n].iPid;
      if (p <= 0) continue;
      kill(p, SIGKILL);
      int st;
      taltest::wait_child(p, taltest::kEventBoundMs, &st);
      mm->slots[n].iPid = 0;
    }
  }
  stopAnswering();
}

} // namespace

int main(int argc, char **argv) {
  if (fakeproc::isFake(argc, argv)) return fakeproc::fakeMain(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
