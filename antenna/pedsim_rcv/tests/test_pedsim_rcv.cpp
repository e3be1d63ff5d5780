// pedsim_rcv as the library starts it: command packets of each transmit
// format become the simulator's commands, the local bit holds them off,
// bytes that fit no packet are skipped, counted and sampled, and
// unsupported transmit formats stop the receiver with its status.
#include <cmath>

#include "../../pedsim_xmt/tests/pedsim_tree.h"
#include "ant_simaccess.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

using namespace pedsimtest;

namespace {

class PedSimRcv : public SimTree {};

TEST_F(PedSimRcv, CommandPacketSetsCommandsAndControlWord) {
  build([](ant_manual_setup &s) { s.isiggen_max = 90; });
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  // CA: elevation velocity, sigcw, PWBW bits 6 and 5; CB: radiate on, servo,
  // reset, PWBW bit 4; CM: mode 5, NST 0xA; CL 40.
  std::vector<uint8_t> cmd = xmt02(iDegToBin16(123), 0, 0x02 | 0x04 | 0x40 | 0x20, 0x04 | 0x02 | 0x40 | 0x10, 0, -5);
  cmd[7] = 0x5A;
  cmd[8] = 40;
  toSimulator(cmd);
  ASSERT_TRUE(waitFor([p] { return p->iBytesIn == 14; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->iAzModeCmd, 2);
  EXPECT_EQ(p->iAzPosCmd, iDegToBin16(123) & 0xFFFC);
  EXPECT_EQ(p->iElModeCmd, 1);
  EXPECT_NEAR(p->fElRateCmd, -227 / 45.5111111, 1e-4);
  EXPECT_EQ(p->iControlBits & ~ANT_CT_RESET,
            ANT_BIT_SIGCW | ANT_BIT_RADIATE | ANT_BIT_SERVO);
  EXPECT_EQ(p->iPwbwCmd, 7);
  EXPECT_EQ(p->iReportModeCmd, 5);
  EXPECT_EQ(p->iNstBits, 0xA);
  EXPECT_EQ(p->iSigGenCmd, 50);
  EXPECT_LT(pedSimCommandAge(), 3000u);

  // A radiate-off bit clears the radiate command again; nothing else set stays.
  toSimulator(xmt02(0, 0, 0, 0x08, 0, 0));
  ASSERT_TRUE(waitFor([p] { return p->iBytesIn == 28; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->iControlBits & (ANT_BIT_RADIATE | ANT_BIT_SERVO | ANT_BIT_SIGCW), 0);
  EXPECT_EQ(p->iElModeCmd, 2);
}

TEST_F(PedSimRcv, LocalBitLeavesOnlyTheCommandTime) {
  build();
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  p->iStatusBits |= ANT_ST_LOCAL;
  p->iCommandTimeMs = 0;
  toSimulator(xmt02(iDegToBin16(90), 0, 0x03, 0x03, 5, 5));
  ASSERT_TRUE(waitFor([p] { return p->iBytesIn == 14; }, taltest::kEventBoundMs));
  EXPECT_NE(p->iCommandTimeMs, 0u);
  EXPECT_EQ(p->iAzModeCmd, 0);
  EXPECT_EQ(p->iElModeCmd, 0);
  EXPECT_EQ(p->iAzPosCmd, 0);
  EXPECT_EQ(p->iControlBits, 0);
}

TEST_F(PedSimRcv, Xmt01RateByteDrivesBothAxes) {
  build([](ant_manual_setup &s) { s.icontrol_format = 3; });
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  toSimulator({0x80, 0, 0, 0, 0, 0x03, 0, 0, 0, 0x7F, 0xFF});
  ASSERT_TRUE(waitFor([p] { return p->iBytesIn == 11; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->iAzModeCmd, 1);
  EXPECT_EQ(p->iElModeCmd, 1);
  EXPECT_NEAR(p->fAzRateCmd, -1 / 1.81, 1e-6);
  EXPECT_NEAR(p->fElRateCmd, -1 / 1.81, 1e-6);
}

TEST_F(PedSimRcv, Xmt05CarriesDualSysAndPolarization) {
  build([](ant_manual_setup &s) { s.icontrol_format = 6; s.istatus_format = 6; });
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  std::vector<uint8_t> cmd(18, 0);
  cmd[0] = 0x80;
  cmd[13] = 0x40 | 0x10;   // mode request 2, relinquish
  cmd[14] = 0x02;          // polarization 2
  cmd[17] = 0xFF;
  toSimulator(cmd);
  ASSERT_TRUE(waitFor([p] { return p->iBytesIn == 18; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->iPolarCmd, 2);
  EXPECT_EQ(p->iDkorFlags[1], 1);
  EXPECT_EQ(p->iDkorFlags[0], 0);
  // pedsim_xmt takes the pending request as the DualSys mode word (492).
  ASSERT_TRUE(waitFor([p] { return p->iExtStatus[(492 - 476) / 4] == 2; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->iDkorMode, 0);
}

TEST_F(PedSimRcv, BytesThatFitNoPacketAreSkippedCountedAndSampled) {
  build();
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  // Two stray bytes, a 4-byte control-unit packet (fails the 3-byte check:
  // four skipped bytes) and a BITE unit command for an unknown unit (consumed).
  toSimulator({0x01, 0x02, 0xC0, 0x10, 0x00, 0xFF, 0xC1, 0x55, 'M', 0xFF});
  ASSERT_TRUE(waitFor([p] { return p->iBadIn == 6; }, taltest::kEventBoundMs));
  ASSERT_TRUE(waitFor([] { return bfifo_count(pAntStatus()->PedToSimFifo) == 0; }, taltest::kEventBoundMs));
  usleep(100000);
  EXPECT_EQ(p->iBadIn, 6);
  EXPECT_EQ(p->iBytesIn, 0);
  EXPECT_EQ(p->BiteUnit[0].iBytesIn + p->BiteUnit[1].iBytesIn, 0);
  uint8_t sample[128];
  int n = 0;
  pedSimGetUnknownBytes(sample, sizeof sample, &n);
  ASSERT_GE(n, 1);
  EXPECT_EQ(sample[0], 0x01);
  pedSimGetUnknownBytes(sample, sizeof sample, &n);
  EXPECT_EQ(n, 0);   // taking the sample clears it

  // An angle-kind packet with a body byte of 0x80 or more: sampled, one byte skipped.
  std::vector<uint8_t> bad = xmt02(0, 0, 0, 0, 0, 0);
  bad[5] = 0x81;
  toSimulator(bad);
  ASSERT_TRUE(waitFor([p] { return p->iBadPacketLen > 0; }, taltest::kEventBoundMs));
  pedSimGetBadPacket(sample, sizeof sample, &n);
  ASSERT_GE(n, 14);
  EXPECT_EQ(sample[0], 0x80);
  EXPECT_EQ(sample[5], 0x81);
  EXPECT_EQ(p->iAzModeCmd, 0);
}

TEST_F(PedSimRcv, UnsupportedTransmitFormatsStopWithStatus) {
  build();
  for (uint16_t format : {0, 1, 5, 9}) {
    ASSERT_EQ(iMapPedSim(nullptr), TAL_SUCCESS);
    ped_sim_shm *p = pPedSim();
    p->Setup = baseSetup();
    p->Setup.icontrol_format = format;
    p->iRcvReady = 0;
    taltest::ToolRun r = taltest::tool_run(&tree, "pedsim_rcv", {}, taltest::kEventBoundMs);
    ASSERT_TRUE(r.ended) << format;
    EXPECT_EQ(r.code(), 1) << format;
    EXPECT_EQ(p->iRcvReady, ANT_BAD_CONTROL_FORMAT) << format;
    EXPECT_EQ(p->iSimRcvPid, 0) << format;
    EXPECT_NE(r.err.find("format"), std::string::npos) << r.err;
  }
}

} // namespace
