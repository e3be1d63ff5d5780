// The transmit cycle run inside the test against a live segment (ped_rcv
// feeding the angles): hold latches, the command time-out and NST bits.
#include "../../ped_rcv/tests/ped_tree.h"
#include "ant_angles.h"
#include "ped_xmt.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

std::vector<uint8_t> rcv02(uint16_t az, float azRate) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x80;
  pedPutAngle14(&p[1], az);
  pedPutCount14(&p[5], static_cast<int>(azRate * PED_RATE_COUNTS));
  p[15] = 0xFF;
  return p;
}

} // namespace

class PedXmtBuild : public PedTree {
protected:
  void SetUp() override {
    PedTree::SetUp();
    // Only ped_rcv runs; this test plays the transmitter.
    ASSERT_EQ(start([](ant_manual_setup &s) {
      s.lControllingHost = 0;
      s.cont_nst.lenabled = 1;
      s.cont_nst.lhigh = 1;
    }), TAL_SUCCESS);
    seg = pAntStatus();
    ASSERT_TRUE(lPedXmtSetup(&state, &seg->Channel[0], -1, 2, false, MarkTimeMs(nullptr)));
  }

  // Sends one angle packet and waits until the filters took it.
  void feed(uint16_t az, float rate) {
    int32_t before = seg->Channel[0].iBytesIn;
    // The angle time is set once the sample is in the filter: a mark that no
    // packet time of this run can have shows when that happened.
    seg->iAngleTimeMs = kNoAngleYet;
    send(0, rcv02(az, rate));
    ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == before + 16; }));
    ASSERT_TRUE(waitFor([&] { return seg->CommandRecord[ANT_ANGLE_RECORD].iLength == 16; }));
    ASSERT_TRUE(waitFor([&] { return seg->iAngleTimeMs != kNoAngleYet; }));
  }

  static constexpr uint32_t kNoAngleYet = 0xFFFFFFFFu;
  ant_status_shm *seg = nullptr;
  ped_xmt_state state;
};

TEST_F(PedXmtBuild, StoppedWhileTurningSendsRateZeroThenHolds) {
  seg->iAzMode = 0;
  feed(0x4000, 10.0f);
  ped_xmt_packet p;
  uint32_t now = seg->iPacketTimeMs;
  pedXmtBuild(&state, &p, now);
  EXPECT_EQ(p.bytes[PED_CMD_CA] & 1, 1);     // velocity mode ...
  EXPECT_EQ(iPedGetCount14(&p.bytes[9]), 0);  // ... at rate 0
  EXPECT_EQ(state.lHold[0], 0);

  feed(0x4400, 0.5f);
  double v[6];
  antPredictAngles(v, seg->iPacketTimeMs);
  ASSERT_LT(std::abs(v[2]), 1.0);
  pedXmtBuild(&state, &p, seg->iPacketTimeMs);
  EXPECT_EQ(p.bytes[PED_CMD_CA] & 1, 0);
  EXPECT_EQ(state.lHold[0], 1);
  uint16_t held = iPedGetAngle14(&p.bytes[1]);
  EXPECT_NEAR(held, 0x4400, 8);

  // The latch keeps the held angle while the antenna drifts ...
  feed(0x4800, 0.5f);
  pedXmtBuild(&state, &p, seg->iPacketTimeMs);
  EXPECT_EQ(iPedGetAngle14(&p.bytes[1]), held);
  // ... until a new command mode arrives.
  iAntAzVel(3.0f);
  pedXmtBuild(&state, &p, seg->iPacketTimeMs);
  EXPECT_EQ(state.lHold[0], 0);
  EXPECT_EQ(iPedGetCount14(&p.bytes[9]), 136);
}

// Stopped before any angle came (a cycle that runs between the link's first
// packet and its angle reaching the filter): rate 0 and no latch, so the
// first angle that comes is the one held, not the empty filter's 0.
TEST_F(PedXmtBuild, StoppedBeforeAnyAngleHoldsTheFirstAngleThatComes) {
  seg->iAzMode = 0;
  ped_xmt_packet p;
  pedXmtBuild(&state, &p, MarkTimeMs(nullptr));
  EXPECT_EQ(p.bytes[PED_CMD_CA] & 1, 1);     // velocity mode ...
  EXPECT_EQ(iPedGetCount14(&p.bytes[9]), 0);  // ... at rate 0
  EXPECT_EQ(state.lHold[0], 0);

  feed(0x4000, 0.0f);
  pedXmtBuild(&state, &p, seg->iPacketTimeMs);
  EXPECT_EQ(p.bytes[PED_CMD_CA] & 1, 0);
  EXPECT_EQ(state.lHold[0], 1);
  EXPECT_NEAR(iPedGetAngle14(&p.bytes[1]), 0x4000, 8);
}

TEST_F(PedXmtBuild, SilentClientsStopTheAxesAfterFiveMinutes) {
  iAntAzVel(3.0f);
  iAntElVel(-2.0f);
  uint32_t t0 = MarkTimeMs(nullptr);
  pedXmtCycle(&state, t0);   // takes the access count
  pedXmtCycle(&state, t0 + 300000);
  EXPECT_EQ(seg->iAzMode, 1);
  pedXmtCycle(&state, t0 + 300001);
  EXPECT_EQ(seg->iAzMode, 0);
  EXPECT_EQ(seg->iElMode, 0);
  // Cycles wrote their packets into the transmit byte FIFO (no line given).
  EXPECT_GT(bfifo_count(seg->PedToSimFifo), 0);
  EXPECT_EQ(seg->Channel[0].iBadOut, 0);
}

TEST_F(PedXmtBuild, NstBitsForcedAfterTheirTimeOut) {
  seg->iControlMask |= ANT_CT_NST;   // the mask leaves control lines out while the host does not control
  uint32_t now = MarkTimeMs(nullptr);
  seg->iNstFilterBits = 0x1;
  for (int i = 0; i < 4; i++) seg->iNstFilterTime[i] = now;
  seg->iNstFilterTime[2] = now - 5000;
  seg->iNstOut = 0;
  seg->iReportModeCmd = 5;
  ped_xmt_packet p;
  pedXmtBuild(&state, &p, now);
  EXPECT_EQ(p.bytes[PED_CMD_CM], 0x51);
  seg->iNstOut = 4000;   // bit 2 changed 5 s ago: forced to 1
  pedXmtBuild(&state, &p, now);
  EXPECT_EQ(p.bytes[PED_CMD_CM], 0x55);
}
