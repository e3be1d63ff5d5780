// The whole simulated link: the first attacher starts the simulator and the
// antenna daemons, antenna commands travel through ped_xmt and pedsim_rcv,
// the simulated pedestal moves, its angle packets come back through ped_rcv
// into the antenna segment's filter, and ped_stop takes everything down.
#include <cmath>

#include "ant_angles.h"
#include "pedsim_tree.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

using namespace pedsimtest;

namespace {

class PedSimChain : public SimTree {};

TEST_F(PedSimChain, CommandsMoveTheSimulatedPedestalAndItsAnglesComeBack) {
  build([](ant_manual_setup &s) {
    s.iInterfaceType = ANT_IF_SERIAL;   // with no device name: the segment's byte FIFOs
    s.lStartSimulator = 1;
  });
  ant_status_shm *seg = pAntStatus();
  ASSERT_GT(seg->Channel[0].iRcvPid, 1);
  ASSERT_GT(seg->Channel[0].iXmtPid, 1);
  ASSERT_EQ(iMapPedSim(nullptr), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  int32_t pids[4] = {seg->Channel[0].iRcvPid, seg->Channel[0].iXmtPid, p->iSimRcvPid, p->iSimXmtPid};

  ASSERT_GT(iAntElPos(iDegToBin16(5)), 0);
  ASSERT_GT(iAntAzPos(iDegToBin16(10)), 0);
  // The simulator settles on the commanded position ...
  ASSERT_TRUE(waitFor([p] { return std::fabs(p->iElPos - iDegToBin16(5)) < 40 &&
                                   std::fabs(p->iAzPos - iDegToBin16(10)) < 40; }, taltest::kEventBoundMs))
      << p->iAzPos << " " << p->iElPos;
  // ... and the antenna segment's filter follows the packets that ped_rcv takes in.
  double v[6] = {};
  ASSERT_TRUE(waitFor([&] {
    antPredictAngles(v, GetTimeMs());
    return std::fabs(v[0] - 10) < 0.3 && std::fabs(v[1] - 5) < 0.3;
  }, taltest::kEventBoundMs)) << v[0] << " " << v[1];
  uint32_t packetAge = 0, angleAge = 0, inuAge = 0;
  antGetLinkAges(&packetAge, &angleAge, &inuAge);
  EXPECT_LT(angleAge, 1000u);

  iUnmapPedSim();
  iAntDetach();
  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Deleting PED_RCV, PID=" + std::to_string(pids[0]) + ".\nDeleting PED_XMT, PID=" +
                       std::to_string(pids[1]) + ".\nDeleting PEDSIM_RCV, PID=" + std::to_string(pids[2]) +
                       ".\nDeleting PEDSIM_XMT, PID=" + std::to_string(pids[3]) + ".\n");
  for (int32_t pid : pids) EXPECT_TRUE(waitFor([pid] { return processGone(pid); }, taltest::kEventBoundMs)) << pid;
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace
