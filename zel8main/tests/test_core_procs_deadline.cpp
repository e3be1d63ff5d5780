// The deadline of the compute processes' commands: a ray's commands get at
// least 2 s, so a copy held up for about a second (stopped and continued)
// is waited for, not ended; and once a hung copy is ended, the copies that
// waited for it at a barrier get a whole deadline anew before they too count
// as hung.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core_procs_rig.h"
#include "taltest/bounds.h"
#include "tal/timerec.h"
#include "zel8main/modes.h"

namespace {

// Run state of a process (its /proc stat letter), 0 when it cannot be read.
char runState(pid_t pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char *p = strrchr(buf, ')');
  return p && p[1] == ' ' ? p[2] : 0;
}

// Waits (bounded) until cond holds.
template <class F> bool eventually(F cond, int limitMs = taltest::kEventBoundMs) {
  const uint32_t t0 = GetTimeMs();
  while (!cond()) {
    if (ElapsedMsClamp(GetTimeMs() - t0) > static_cast<uint32_t>(limitMs)) return false;
    usleep(2000);
  }
  return true;
}

class ProcDeadline : public ComputeProcs {
protected:
  // Two copies in the given fake modes, the PPP mode started on them and
  // processing running.
  void startCopies(const char *zero, const char *one) {
    zg()->options.iNumProcs = 2;
    setenv("FAKE_PROC_MODE", zero, 1);
    ASSERT_EQ(iForkComputeProcess(0), TAL_SUCCESS);
    setenv("FAKE_PROC_MODE", one, 1);
    ASSERT_EQ(iForkComputeProcess(1), TAL_SUCCESS);
    setenv("FAKE_PROC_MODE", "ok", 1);
    pid[0] = pMmproc()->slots[0].iPid;
    pid[1] = pMmproc()->slots[1].iPid;
    ASSERT_GT(pid[0], 0);
    ASSERT_GT(pid[1], 0);
    startAnswering();
    startMajorMode(MODE_PPP);
    startProcessing();
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
    for (pid_t p : pid)
      if (p > 0) {
        kill(p, SIGKILL);
        kill(p, SIGCONT);
        taltest::wait_child(p, taltest::kEventBoundMs, nullptr);
      }
    for (auto &s : pMmproc()->slots) s.iPid = 0;
    ComputeProcs::TearDown();
  }
  std::string hungText(int n) {
    return "ZEL8/Proc-" + std::to_string(n) + " (PID " + std::to_string(pid[n]) + ") has not finished command";
  }
  pid_t pid[2] = {0, 0};
  std::thread helper;
};

// The deadline of a ray's commands: 10 CPI times, at least 2 s, at most
// 10 minutes.
TEST(ProcRayDeadline, TenCpiTimesAtLeastTwoSecondsAtMostTenMinutes) {
  const struct {
    uint32_t cpiMs;
    int want;
  } cases[] = {{0, 2000}, {20, 2000}, {199, 2000}, {200, 2000}, {201, 2010}, {1000, 10000}, {60000, 600000},
               {60001, 600000}, {0xFFFFFFFFu, 600000}};
  for (const auto &c : cases) EXPECT_EQ(iProcRayDeadlineMs(c.cpiMs), c.want) << c.cpiMs;
}

// A copy stopped at a ray of a short CPI (10 CPI times: 200 ms) and
// continued about a second later is within the 2 s minimum: the wait gets
// its answer, nothing is reported and the copy keeps its slot.
TEST_F(ProcDeadline, ACopyStoppedForASecondAndContinuedIsNotHung) {
  ASSERT_NO_FATAL_FAILURE(startCopies("ok", "stop"));
  constexpr uint32_t kCpiMs = 20;
  const pid_t one = pid[1];
  helper = std::thread([one] {
    // Stopped at the ray command by itself; continued about a second later.
    if (!eventually([one] { return runState(one) == 'T'; })) return;
    usleep(800 * 1000);
    kill(one, SIGCONT);
  });
  EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 2);
  EXPECT_TRUE(procWaitAll(iProcRayDeadlineMs(kCpiMs)));
  helper.join();
  EXPECT_EQ(reportsWith("has not finished command"), 0u);
  EXPECT_EQ(pMmproc()->slots[1].iPid, one);
  EXPECT_EQ(pMmproc()->slots[1].procCommand, 0);
  const char state = runState(one);
  EXPECT_TRUE(state != 0 && state != 'Z' && state != 'X') << state;
  EXPECT_EQ(pMmproc()->iTaskArgs[1][0], PROC_CMD_RAY);
  stopProcessing();
  stopMajorMode();
  stopAnswering();
}

// Copy 0 hangs (stopped); copy 1 waits for it at a barrier and, once copy 0
// is ended, takes a while to leave it and answer (the test answers for the
// fake, which never answers a ray by itself).  Only copy 0 is hung: copy 1
// is measured against a deadline of its own from the moment copy 0 was
// ended, which it meets.
TEST_F(ProcDeadline, TheOthersGetADeadlineAnewWhenAHungCopyIsEnded) {
  ASSERT_NO_FATAL_FAILURE(startCopies("stop", "sleep"));
  constexpr int kDeadlineMs = 2000;
  zel8Mmproc *mm = pMmproc();
  const pid_t zero = pid[0];
  mm->slots[1].lBarrierSleep = 1;   // copy 1 asleep at a barrier, waiting for copy 0
  helper = std::thread([mm, zero] {
    if (!eventually([zero] {
          siginfo_t si{};
          return waitid(P_PID, static_cast<id_t>(zero), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == zero;
        }))
      return;
    // Copy 0 is gone: copy 1 leaves the barrier a second later (half the
    // deadline) and finishes its ray.
    usleep(1000 * 1000);
    mm->slots[1].lBarrierSleep = 0;
    mm->slots[1].procCommand = 0;
    tal_setef(ZEL8_EF_DONE);
  });
  EXPECT_EQ(procCmdAll(PROC_CMD_RAY), 2);
  EXPECT_FALSE(procWaitAll(kDeadlineMs));   // copy 0 did not answer
  helper.join();
  EXPECT_EQ(reportsWith(hungText(0)), 1u);
  EXPECT_EQ(reportsWith(hungText(1)), 0u);
  EXPECT_EQ(reportsWith("ZEL8/Proc-1"), 0u);
  EXPECT_EQ(mm->slots[1].iPid, pid[1]);
  const char state = runState(pid[1]);
  EXPECT_TRUE(state != 0 && state != 'Z' && state != 'X') << state;
  // The fake copy 1 answers no further command: the rig ends both copies.
  stopAnswering();
}

} // namespace

int main(int argc, char **argv) {
  if (fakeproc::isFake(argc, argv)) return fakeproc::fakeMain(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
