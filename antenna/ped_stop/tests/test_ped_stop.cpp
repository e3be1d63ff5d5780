// ped_stop run as a program: it terminates every process the segments
// record, removes the cluster and waits for the segments, removing them by
// force after ten waits; nothing is left behind.
#include "../../pedsim_xmt/tests/pedsim_tree.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

using namespace pedsimtest;

namespace {

class PedStop : public SimTree {
protected:
  // A tracked child that waits to be terminated (however long ped_stop
  // takes on a loaded machine; the teardown kills what is left).
  pid_t sleeper() {
    return fork_child([] {
      for (;;) pause();
      return 0;
    });
  }
};

std::string deleting(const char *name, int pid) { return "Deleting " + std::string(name) + ", PID=" + std::to_string(pid) + ".\n"; }

TEST_F(PedStop, StopsEveryRecordedProcessAndLeavesNothing) {
  pid_t rcv2 = sleeper(), import = sleeper();   // forked before any segment is attached
  build();
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  int32_t simRcv = p->iSimRcvPid, simXmt = p->iSimXmtPid;
  ant_status_shm *seg = pAntStatus();
  seg->Channel[1].iRcvPid = rcv2;
  seg->iImportPid = import;
  ASSERT_EQ(iUnmapPedSim(), TAL_SUCCESS);
  ASSERT_EQ(iAntDetach(), TAL_SUCCESS);

  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, deleting("PED_RCV2", rcv2) + deleting("PED_IMPORT", import) + deleting("PEDSIM_RCV", simRcv) +
                       deleting("PEDSIM_XMT", simXmt));
  int status = 0;
  for (pid_t child : {rcv2, import}) {
    ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  }
  EXPECT_TRUE(waitFor([=] { return processGone(simRcv) && processGone(simXmt); }, taltest::kEventBoundMs));
  EXPECT_FALSE(ltal_shmem_exists(ANT_SEGMENT_NAME, false));
  EXPECT_FALSE(ltal_shmem_exists(PEDSIM_SEGMENT_NAME, false));
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(PedStop, NothingRunningPrintsNothing) {
  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(PedStop, NegativeIdsAreNotSignalled) {
  build();
  pid_t rcv = sleeper();   // holds the segments until ped_stop ends it
  pAntStatus()->Channel[0].iRcvPid = rcv;
  // A negative id names a process group; one that exists nowhere shows
  // whether a signal was tried (it would fail and be reported).
  pAntStatus()->Channel[0].iXmtPid = -999999;
  ASSERT_EQ(iAntDetach(), TAL_SUCCESS);
  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, deleting("PED_RCV", rcv) + deleting("PED_XMT", -999999));
  EXPECT_EQ(r.err, "");
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(rcv, taltest::kEventBoundMs, &status));
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// A daemon that does not end on the terminate signal (it blocks it) is
// named after a bounded wait; one that ends is not.
TEST_F(PedStop, ADaemonThatDoesNotEndIsNamed) {
  // Blocked from its first moment: the mask of the forking thread.
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &saved);
  pid_t xmt = fork_child([] {
    for (;;) pause();
    return 0;
  });
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // The one that ends holds the segments until then; the other holds none
  // (forked before there were any).
  build();
  pid_t rcv = sleeper();
  pAntStatus()->Channel[0].iRcvPid = rcv;
  pAntStatus()->Channel[0].iXmtPid = xmt;
  ASSERT_EQ(iAntDetach(), TAL_SUCCESS);
  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, deleting("PED_RCV", rcv) + deleting("PED_XMT", xmt) + "PED_XMT, PID=" + std::to_string(xmt) +
                       ", did not end: it is still running.\n");
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(rcv, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(kill(xmt, SIGKILL), 0) << "still running";
  ASSERT_TRUE(taltest::wait_child(xmt, taltest::kEventBoundMs, &status));
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// The ten one-second waits before the forced removal are the behaviour under test.
TEST_F(PedStop, SegmentsNeverReleasedAreRemovedAfterTenWaits) {
  build();
  ASSERT_EQ(iMapPedSim(nullptr), TAL_SUCCESS);   // this test holds both segments
  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "\nWaiting for release of shared memory..........\n");
  EXPECT_FALSE(ltal_shmem_exists(ANT_SEGMENT_NAME, false));
  EXPECT_FALSE(ltal_shmem_exists(PEDSIM_SEGMENT_NAME, false));
  iUnmapPedSim();
  iAntDetach();
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace
