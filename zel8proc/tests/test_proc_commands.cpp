// The command dispatcher's state rules, the mode memory, the mode table, the
// barrier of a single copy, the DFT length rule and the log line.
#include <cstdio>
#include <cstring>

#include "proc_fixture.h"

namespace {

using proctest::cx;

class ProcCommands : public proctest::Proc {
protected:
  // The list is emptied before the dispatch, so the returned copy holds only what this one command
  // reported; an empty list stands for a command that reported no status.
  std::vector<tal_status> run(int command) {
    tstest::g_reported.clear();
    procDispatchCommand(command);
    return tstest::g_reported;
  }
};

using Codes = std::vector<tal_status>;

// The steps share one state, so their order matters: each refusal needs the state that causes it,
// such as STOP before any START, or START twice.
TEST_F(ProcCommands, StateRulesOfTheCommands) {
  EXPECT_EQ(run(PROC_CMD_FREE_MODE), Codes{PROC_NO_MODE});
  EXPECT_EQ(run(PROC_CMD_STOP), Codes{PROC_NOT_STARTED});
  g->iMajorMode = 0;
  EXPECT_EQ(run(PROC_CMD_INIT_MODE), Codes{});
  EXPECT_EQ(iProcMajorMode, 0);
  EXPECT_NE(pProcShared, nullptr);
  void *shared = pProcShared;
  // Asking for another mode while mode 0 is installed must leave that mode and its shared block as
  // they were, hence the saved pointer.
  g->iMajorMode = 12;
  EXPECT_EQ(run(PROC_CMD_INIT_MODE), Codes{PROC_MODE_CURRENT});
  EXPECT_EQ(iProcMajorMode, 0);
  EXPECT_EQ(pProcShared, shared);
  EXPECT_EQ(run(PROC_CMD_START), Codes{});
  EXPECT_EQ(run(PROC_CMD_START), Codes{PROC_STARTED});
  EXPECT_EQ(run(PROC_CMD_STOP), Codes{});
  EXPECT_EQ(run(9), Codes{PROC_BAD_COMMAND});
  EXPECT_EQ(run(PROC_CMD_FREE_MODE), Codes{});
  EXPECT_EQ(iProcMajorMode, -1);
  EXPECT_EQ(pProcShared, nullptr);
}

TEST_F(ProcCommands, UserModesInstallNothing) {
  // 0x100 is a marker value: finding it again after the command shows that taking on mode 12 did
  // not change the task mask.
  mm->iTaskMask = 0x100;
  g->iMajorMode = 12;
  EXPECT_EQ(run(PROC_CMD_INIT_MODE), Codes{});
  EXPECT_EQ(iProcMajorMode, 12);
  EXPECT_EQ(mm->iTaskMask, 0x100);
  EXPECT_EQ(pProcShared, nullptr);
  mm->iTaskIndex = 0;
  EXPECT_EQ(run(PROC_CMD_TASK), Codes{});
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(8, std::vector<cx>(4, cx(1, 0))));
  setBins(8);
  putCpi(s);
  EXPECT_EQ(run(PROC_CMD_RAY), Codes{});
  EXPECT_EQ(mm->results[0].lValid, 0);
}

TEST_F(ProcCommands, ModeMemoryIsAllocatedOnce) {
  EXPECT_EQ(procAllocatePrvShrMem(100, 4096), TAL_SUCCESS);
  ASSERT_NE(pProcPrivate, nullptr);
  EXPECT_EQ(static_cast<char *>(pProcPrivate)[99], 0);
  EXPECT_EQ(procAllocatePrvShrMem(100, 0), PROC_MEM_EXISTS);
  procFreePrvShrMem();
  EXPECT_EQ(pProcPrivate, nullptr);
  EXPECT_EQ(pProcShared, nullptr);
  // A copy other than 0 finds no segment to attach: nothing is kept.
  iProcIndex = 1;
  EXPECT_EQ(tal_status_code(procAllocatePrvShrMem(100, 4096)), 0x6F0003);
  EXPECT_EQ(pProcPrivate, nullptr);
  EXPECT_EQ(pProcShared, nullptr);
}

TEST_F(ProcCommands, BarrierOfOneCopyReturnsAtOnce) {
  int before = mm->slots[0].iBarrier;
  procBarrier();
  procBarrier();
  EXPECT_EQ(mm->slots[0].iBarrier, before + 2);
}

TEST_F(ProcCommands, DftLengthRule) {
  // With the flag at 0 the length is the largest power of two that fits: 100 gives 64, and 0 still
  // gives 1. With it at 1, 72 stays 72 and 77 comes down to 72, which is 9 * 8.
  g->zel8NV.lAnySizeSpec = 0;
  EXPECT_EQ(iDftLength(72, 8), 64);
  EXPECT_EQ(iDftLength(100, 0), 64);
  EXPECT_EQ(iDftLength(0, 0), 1);
  g->zel8NV.lAnySizeSpec = 1;
  EXPECT_EQ(iDftLength(72, 8), 72);
  EXPECT_EQ(iDftLength(77, 8), 72);
  g->iSpecialOutput = 4;   // spectra out: also needs flag bit 10
  EXPECT_EQ(iDftLength(72, 8), 64);
  g->zel8NV.opprm.iflags = 0x400;
  EXPECT_EQ(iDftLength(72, 8), 72);
}

TEST_F(ProcCommands, PppDriverFlagsFollowTheReceiverMode) {
  // Two channels carry samples; a single-receiver system sees only channel 0.
  std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(8, std::vector<cx>(8)));
  // Constant samples make the mean power exact: |2|^2 = 4 on channel 0 and |3i|^2 = 9 on channel
  // 1, however many pulses are averaged.
  for (int b = 0; b < 8; ++b)
    for (int j = 0; j < 8; ++j) {
      s[0][b][j] = cx(2, 0);
      s[1][b][j] = cx(0, 3);
    }
  setBins(8);
  putCpi(s);
  auto *lags = static_cast<procLagRecord *>(nullptr);
  g->zel8NV.opprm.iflags = 3 << 12;
  for (int rx : {0, 1}) {
    g->iRxMode = rx;
    initMode(0);
    procDispatchCommand(PROC_CMD_RAY);
    // The pointer is fetched again in each pass and read before FREE_MODE, which sets pProcShared
    // back to null.
    lags = static_cast<procLagRecord *>(pProcShared);
    EXPECT_FLOAT_EQ(lags[3].a.r0, 4.0f) << rx;
    EXPECT_FLOAT_EQ(lags[3].b.r0, rx ? 9.0f : 0.0f) << rx;
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

TEST(ProcLog, LineFormat) {
  std::string line;
  ASSERT_NO_FATAL_FAILURE(proctest::logLine(2, &line));
  // This check must stop the test, because index 3 and size() - 6 below would fall outside a very
  // short line.
  ASSERT_GE(line.size(), 30u);
  EXPECT_EQ(line[0], '\r');
  EXPECT_NE(line.find(" ZEL8/Proc-2: "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 6), "    \r\n");
  EXPECT_EQ(line[3], '-');
}

} // namespace
