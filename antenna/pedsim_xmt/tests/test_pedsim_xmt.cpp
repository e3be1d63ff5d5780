// pedsim_xmt and pedsim_rcv run as the library starts them: the simulated
// pedestal follows the commands sent to it, its angle packets carry the
// simulated angles and states, BITE interrogations are answered, and
// unsimulated formats stop the sender with its status.
#include <cmath>

#include "pedsim_tree.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

using namespace pedsimtest;

namespace {

double deg(uint16_t angle) { return angle * 360.0 / 65536.0; }

// Smallest difference of two angles in degrees.
double angleDiff(double a, double b) { return std::remainder(a - b, 360.0); }

// The last whole packet of a kind and length in the bytes, empty when none.
std::vector<uint8_t> lastPacket(const std::vector<uint8_t> &bytes, uint8_t start, size_t length) {
  std::vector<uint8_t> found;
  for (size_t i = 0; i + length <= bytes.size(); i++)
    if (bytes[i] == start && lBinaryPacketOk(&bytes[i], static_cast<int>(length)))
      found.assign(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + length));
  return found;
}

class PedSimXmt : public SimTree {};

TEST_F(PedSimXmt, PedestalFollowsRateAndPositionCommands) {
  build();
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  EXPECT_EQ(p->iXmtReady, 1);
  EXPECT_EQ(p->iRcvReady, 1);
  EXPECT_GT(p->iSimXmtPid, 1);
  EXPECT_GT(p->iSimRcvPid, 1);

  uint16_t elTarget = iDegToBin16(20);
  toSimulator(xmt02(0, elTarget, 0x01, 0, 10, 0));   // azimuth at 10 deg/s, elevation to 20 deg
  ASSERT_TRUE(waitFor([p] { return p->iAzModeCmd == 1 && p->iElModeCmd == 2; }, taltest::kEventBoundMs));
  EXPECT_NEAR(p->fAzRateCmd, 455 / 45.5111111, 1e-4);   // the count truncated from 10 deg/s
  EXPECT_EQ(p->iElPosCmd, elTarget & 0xFFFC);            // angle14 drops the two low bits
  EXPECT_EQ(p->iBytesIn, 14);

  ASSERT_TRUE(waitFor([p] { return std::fabs(p->fAzRate - p->fAzRateCmd) < 0.01 &&
                                   std::fabs(angleDiff(deg(p->iElPos), 20)) < 0.1 &&
                                   std::fabs(p->fElRate) < 0.05; }, taltest::kEventBoundMs))
      << "az rate " << p->fAzRate << " el " << deg(p->iElPos);

  // At a steady rate the azimuth advances by rate x the time between steps.
  // A step stamp and the angle of that same step: read again when a step
  // came in between (the test may be paused between the two reads).
  auto snapshot = [p](uint32_t *t, uint16_t *a) {
    do {
      *t = p->iStepTimeMs;
      *a = p->iAzPos;
    } while (*t != p->iStepTimeMs);
  };
  uint32_t t0, t1;
  uint16_t a0, a1;
  snapshot(&t0, &a0);
  ASSERT_TRUE(waitFor([p, t0] { return p->iStepTimeMs - t0 >= 500; }, taltest::kEventBoundMs));
  snapshot(&t1, &a1);
  EXPECT_NEAR(angleDiff(deg(a1), deg(a0)), p->fAzRateCmd * (t1 - t0) / 1000.0, 0.2);

  // The angle packets carry the simulated state (RCV02).
  fromSimulator();
  ASSERT_TRUE(waitFor([] { return bfifo_count(pAntStatus()->SimToPedFifo) >= 32; }, taltest::kEventBoundMs));
  std::vector<uint8_t> pkt = lastPacket(fromSimulator(), 0x80, 16);
  ASSERT_EQ(pkt.size(), 16u);
  uint16_t el = static_cast<uint16_t>(pkt[4] << 9 | pkt[3] << 2);
  EXPECT_NEAR(angleDiff(deg(el), 20), 0, 0.1);
  int azCount = pkt[6] << 7 | pkt[5];
  EXPECT_NEAR(azCount, 455, 1);
  EXPECT_GT(p->iBytesOut, 0);
}

TEST_F(PedSimXmt, TransmitterServoAndSignalGeneratorFollowTheCommandWord) {
  build([](ant_manual_setup &s) { s.isiggen_max = 100; });
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  std::vector<uint8_t> cmd = xmt02(0, 0, 0x08, 0x03, 0, 0);   // siggen on; servo and transmitter power
  cmd[8] = 30;                                                // CL: level isiggen_max - 30
  toSimulator(cmd);
  int32_t want = ANT_BIT_SERVO | ANT_BIT_TRPOWER | ANT_BIT_SIGGEN;
  ASSERT_TRUE(waitFor([p, want] { return (p->iStatusBits & want) == want; }, taltest::kEventBoundMs)) << std::hex << p->iStatusBits;
  EXPECT_EQ(p->iStatusBits & (ANT_ST_STANDBY | ANT_BIT_RADIATE), 0);   // still warming up
  EXPECT_EQ(p->iSigGenLevel, 70);

  fromSimulator();
  ASSERT_TRUE(waitFor([] { return bfifo_count(pAntStatus()->SimToPedFifo) >= 32; }, taltest::kEventBoundMs));
  std::vector<uint8_t> pkt = lastPacket(fromSimulator(), 0x80, 16);
  ASSERT_EQ(pkt.size(), 16u);
  EXPECT_EQ(pkt[9] & 0x10, 0x10);   // SA bit 4: servo power
  EXPECT_EQ(pkt[10] & 0x10, 0x10);  // SB bit 4: transmitter power
  EXPECT_EQ(pkt[11] & 0x02, 0x02);  // SM bit 1: signal generator
  EXPECT_EQ(pkt[12], 30);           // SL: isiggen_max - level
}

TEST_F(PedSimXmt, BiteInterrogationsAreAnsweredPerUnitKind) {
  build();
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  // Both built-in units answer once at start: unit 0 ordinary (13 bytes), unit 1 QBite (18).
  ASSERT_TRUE(waitFor([p] { return p->BiteUnit[0].iBytesOut == 13 && p->BiteUnit[1].iBytesOut == 18; }, taltest::kEventBoundMs));
  fromSimulator();

  toSimulator({0xC0, 'M', 0xFF});   // ordinary units only
  ASSERT_TRUE(waitFor([p] { return p->BiteUnit[0].iBytesOut == 26; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->BiteUnit[1].iBytesOut, 18);
  toSimulator({0x90, 0x01, 0xFF});  // QBite units only
  ASSERT_TRUE(waitFor([p] { return p->BiteUnit[1].iBytesOut == 36; }, taltest::kEventBoundMs));
  EXPECT_EQ(p->BiteUnit[0].iBytesOut, 26);
  EXPECT_EQ(p->iBytesIn, 6);

  // The answers leave with the next send loop.
  std::vector<uint8_t> bytes, qbite, plain;
  ASSERT_TRUE(waitFor([&] {
    std::vector<uint8_t> more = fromSimulator();
    bytes.insert(bytes.end(), more.begin(), more.end());
    qbite = lastPacket(bytes, 0xAF, 18);
    plain = lastPacket(bytes, 0xC0, 13);
    return qbite.size() == 18u && plain.size() == 13u;
  }, taltest::kEventBoundMs));
  ASSERT_EQ(qbite.size(), 18u);
  EXPECT_EQ(qbite[1], 17);
  // Item 0 (byte 2, one group) holds the low 7 bits of its value.
  EXPECT_EQ(qbite[2], p->iBiteItem[0] & 0x7F);
  ASSERT_EQ(plain.size(), 13u);
  EXPECT_EQ(plain[1], 16);
}

TEST_F(PedSimXmt, UnsimulatedReceiveFormatsStopWithStatus) {
  build();
  for (uint16_t format : {0, 5, 7}) {
    ASSERT_EQ(iMapPedSim(nullptr), TAL_SUCCESS);
    ped_sim_shm *p = pPedSim();
    p->Setup = baseSetup();
    p->Setup.istatus_format = format;
    p->iXmtReady = 0;
    taltest::ToolRun r = taltest::tool_run(&tree, "pedsim_xmt", {}, taltest::kEventBoundMs);
    ASSERT_TRUE(r.ended) << format;
    EXPECT_EQ(r.code(), 1) << format;
    EXPECT_EQ(p->iXmtReady, ANT_BAD_STATUS_FORMAT) << format;
    EXPECT_EQ(p->iSimXmtPid, 0) << format;
    EXPECT_EQ(pAntStatus()->iSimXmtPid, 0) << format;
  }
}

} // namespace
