// The compute process as zel8main sees it: copies claim their slots with the
// version words, obey commands 1 to 6 through the process table and the
// event flags, split a PPP ray between them, and leave on a signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "proc_fixture.h"
#include "tal/sem.h"

namespace {

using proctest::cx;
using Clock = std::chrono::steady_clock;

class ProcProcess : public proctest::Proc {
protected:
  std::map<int, pid_t> slotPid;

  pid_t spawn(int n) {
    return taltest::tree_spawn(&tree, {std::string(taltest::build_bin_dir()) + "vez/zel8proc",
                                       "ZEL8_PROC-" + std::to_string(n)});
  }
  // Bounded wait for a condition on the shared segments.
  template <class F> bool waitFor(F cond, int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool claimed(int n) {
    return waitFor([&] {
      int k = 0;
      for (int i = 0; i < ZEL8_MAX_PROCS; ++i) k += mm->slots[i].iPid != 0 && mm->slots[i].iPolicy >= 0 &&
                                                    mm->slots[i].iCoreVersion == ZEL8_VERSION_WORD;
      return k == n;
    });
  }
  // zel8main's side: the command word, the copy's flag, the cleared word.
  bool send(std::initializer_list<int> slots, int command) {
    tal_clref(ZEL8_EF_DONE);
    for (int s : slots) mm->slots[s].procCommand = command;
    for (int s : slots) tal_setef(ZEL8_EF_WAKE + static_cast<uint32_t>(s));
    return waitFor([&] {
      for (int s : slots)
        if (mm->slots[s].procCommand != 0) return false;
      return true;
    });
  }
  bool stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = -1;
    return taltest::wait_child(pid, 5000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(ProcProcess, TwoCopiesSplitAPppRayAndMatchOneCopy) {
  const int nb = 40, M = 32;
  std::mt19937 rng(99);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    // Every fifth bin and 21, 22 empty: 20 and 23 (next to the share
    // boundary at 24) are lone bins for the speckle filter.
    s[0][b] = proctest::gaussianSeries(rng, M, (b % 5 == 4 || b == 21 || b == 22) ? 0.0 : 50.0, 0.1, 0.04);
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  g->options.iNumProcs = 2;
  g->iMajorMode = 0;
  g->iOutputMask = 0x810F;
  g->zel8NV.opprm.iflags = 0x200 | 0x2;   // 16-bit codes, speckle filter
  g->thresholdRecords[0].fLogRatio = 3.0f;
  for (int k = 0; k < 4; ++k) g->thresholdRecords[k].iFlags = 0xAAAA;   // LOG must pass
  dtype_conv conv{16.0f, 8.0f, 5.3f, 0};
  memcpy(mm->dtConv[0], &conv, sizeof conv);
  putCpi(s);

  pid_t a = spawn(0), b = spawn(1);
  ASSERT_TRUE(claimed(2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mm->slots[i].iOpenVersion, ZEL8_VERSION_WORD);
    EXPECT_EQ(mm->slots[i].iSiteVersion, ZEL8_VERSION_WORD);
    EXPECT_TRUE(mm->slots[i].iPid == a || mm->slots[i].iPid == b);
  }
  EXPECT_NE(mm->sProcCoreDate[0], 0);
  mm->iTaskMask = 0;
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  ASSERT_TRUE(send({1}, PROC_CMD_INIT_MODE));
  EXPECT_EQ(mm->iTaskMask, 7);
  ASSERT_TRUE(send({0}, PROC_CMD_START));
  ASSERT_TRUE(send({1}, PROC_CMD_START));
  ASSERT_TRUE(send({0, 1}, PROC_CMD_RAY));
  for (int i = 0; i < nb; ++i) EXPECT_EQ(mm->results[i].lValid, 1) << i;
  mm->iTaskArgs[0][0] = 0;
  mm->iTaskArgs[0][1] = 24;
  mm->iTaskArgs[1][0] = 24;
  mm->iTaskArgs[1][1] = 16;
  for (int k = 0; k < 3; ++k) {
    mm->iTaskIndex = k;
    ASSERT_TRUE(send({0, 1}, PROC_CMD_TASK)) << k;
  }
  std::vector<uint16_t> two(&mm->outArrays[0][0], &mm->outArrays[0][0] + 16 * ZEL8_MAX_BINS);
  ASSERT_TRUE(send({1}, PROC_CMD_STOP));
  ASSERT_TRUE(send({0}, PROC_CMD_STOP));
  ASSERT_TRUE(send({1}, PROC_CMD_FREE_MODE));
  ASSERT_TRUE(send({0}, PROC_CMD_FREE_MODE));
  EXPECT_TRUE(stop(a));
  EXPECT_TRUE(stop(b));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(mm->slots[i].iPid, 0);

  // Known outcome: the empty bins and the lone bins 20 and 23 have no dBZ.
  for (int i = 0; i < nb; ++i) EXPECT_EQ(two[0 * ZEL8_MAX_BINS + i] == 0, i % 5 == 4 || (i >= 20 && i <= 23)) << i;
  // The same ray in one copy gives the same codes.
  memset(mm->outArrays, 0, sizeof mm->outArrays);
  g->options.iNumProcs = 1;
  putCpi(s);
  initMode(0);
  runRay();
  std::vector<uint16_t> one(&mm->outArrays[0][0], &mm->outArrays[0][0] + 16 * ZEL8_MAX_BINS);
  EXPECT_EQ(two, one);
}

TEST_F(ProcProcess, CopyWithoutAFreeSlotLeaves) {
  g->options.iNumProcs = 1;
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  pid_t b = spawn(1);
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(b, 5000, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(mm->slots[0].iPid, a);
  EXPECT_EQ(mm->slots[1].iPid, 0);
  EXPECT_TRUE(stop(a));
  EXPECT_EQ(mm->slots[0].iPid, 0);
}

TEST_F(ProcProcess, RayWithPulsesGoneStillCompletesTheCommand) {
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(16, std::vector<cx>(8, cx(2, 1))));
  setBins(16);
  putCpi(s);
  g->iMajorMode = 0;
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  mm->cpi.firstHdr.iSeqNum += 50000;
  ASSERT_TRUE(send({0}, PROC_CMD_RAY));
  EXPECT_EQ(mm->results[0].lValid, 0);
  EXPECT_NE(tal_readef(ZEL8_EF_DONE), 0);
  mm->cpi.firstHdr.iSeqNum -= 50000;
  ASSERT_TRUE(send({0}, PROC_CMD_RAY));
  EXPECT_EQ(mm->results[0].lValid, 1);
  ASSERT_TRUE(send({0}, 9));   // unknown command: reported, word cleared
  EXPECT_TRUE(stop(a));
}


// A copy waits at a barrier for every other copy whose command word is set
// (zel8main sets all words before it wakes any copy), and stops waiting for a
// copy whose word zel8main cleared because that copy died.
TEST_F(ProcProcess, BarrierStopsWaitingForACopyWhoseCommandWasTakenBack) {
  const int nb = 40, M = 32;
  std::mt19937 rng(7);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    s[0][b] = proctest::gaussianSeries(rng, M, 50.0, 0.1, 0.04);
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  g->options.iNumProcs = 2;
  g->iMajorMode = 0;
  g->iOutputMask = 0x810F;
  g->zel8NV.opprm.iflags = 0x200 | 0x2;   // speckle filter: its task meets barriers
  putCpi(s);
  pid_t a = spawn(0);
  ASSERT_TRUE(claimed(1));
  ASSERT_EQ(mm->slots[0].iPid, a);
  mm->iTaskMask = 0;
  ASSERT_TRUE(send({0}, PROC_CMD_INIT_MODE));
  ASSERT_TRUE(send({0}, PROC_CMD_START));
  ASSERT_TRUE(send({0}, PROC_CMD_RAY));
  // Copy 1 "takes part" but never comes: a process id and a command word.
  mm->slots[1].iPid = getpid();
  mm->slots[1].iBarrier = mm->slots[0].iBarrier;
  mm->iTaskArgs[0][0] = 0;
  mm->iTaskArgs[0][1] = nb;
  int blocked = 0;
  for (int k = 0; k < 12; ++k) {
    if (!(mm->iTaskMask & (1 << k))) continue;
    mm->slots[1].procCommand = PROC_CMD_TASK;
    mm->iTaskIndex = k;
    mm->slots[0].procCommand = PROC_CMD_TASK;
    tal_setef(ZEL8_EF_WAKE);
    if (!waitFor([&] { return mm->slots[0].procCommand == 0; }, 300)) {
      ++blocked;
      mm->slots[1].procCommand = 0;   // what zel8main does for a copy that died
      ASSERT_TRUE(waitFor([&] { return mm->slots[0].procCommand == 0; }, 5000)) << k;
    }
    mm->slots[1].procCommand = 0;
  }
  EXPECT_GE(blocked, 1) << "no task waited at a barrier";
  mm->slots[1].iPid = 0;
  EXPECT_TRUE(stop(a));
}

// A copy ends when the process that started it is gone (zel8main killed).
TEST_F(ProcProcess, CopyEndsWhenItsParentDies) {
  g->options.iNumProcs = 1;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string path = std::string(taltest::build_bin_dir()) + "vez/zel8proc";
  pid_t parent = taltest::tree_fork(&tree, [&] {
    pid_t c = fork();
    if (c == 0) {
      execl(path.c_str(), path.c_str(), "ZEL8_PROC-0", static_cast<char *>(nullptr));
      _exit(127);
    }
    if (write(fds[1], &c, sizeof c) != static_cast<ssize_t>(sizeof c)) return 2;
    for (;;) pause();
  });
  pid_t copy = 0;
  ASSERT_EQ(read(fds[0], &copy, sizeof copy), static_cast<ssize_t>(sizeof copy));
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(claimed(1));
  ASSERT_EQ(mm->slots[0].iPid, copy);
  ASSERT_EQ(kill(parent, SIGKILL), 0);
  int status;
  ASSERT_TRUE(taltest::wait_child(parent, 5000, &status));
  // Gone, and its slot given back by its exit handler.
  EXPECT_TRUE(waitFor([&] { return mm->slots[0].iPid == 0; }, 1000));
  EXPECT_TRUE(waitFor([&] { return kill(copy, 0) != 0; }, 2000)) << "still there";
}

} // namespace
