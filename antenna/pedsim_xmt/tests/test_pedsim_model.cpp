// The simulator's step and packet builders on a segment record in memory,
// with the clock passed in: transmitter warm-up, polarization settling,
// DualSys switching, BITE value growth, the drifting clock and the packets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../src/pedsim_xmt.h"
#include "ant_pedio.h"
#include "pedpkt.h"
#include "tal/angle.h"

namespace {

// Runs pedSimStep and the packet builders on a zeroed record in memory, with no processes and no
// real clock. Each Sim owns its record and step state and starts with travel limits and with
// commands that leave polarization and PWBW alone. A test then sets commands, calls step with
// chosen rising times, and reads the record or a packet built from it.
struct Sim {
  std::unique_ptr<ped_sim_shm> seg = std::make_unique<ped_sim_shm>();
  pedsim_state state = {};
  // Taken from seg, so it must be declared after it: members are initialised in order of
  // declaration.
  ped_sim_shm *p = seg.get();
  Sim(uint32_t start) {
    memset(p, 0, sizeof *p);
    p->Setup.istatus_format = 2;
    p->Setup.fazvelmax = 20;
    p->Setup.felvelmax = 20;
    p->Setup.ielmin = static_cast<int16_t>(iDegToBin16(-2));
    p->Setup.ielmax = static_cast<int16_t>(iDegToBin16(90));
    p->Setup.isiggen_max = 100;
    p->iPolarCmd = 7;
    p->iPwbwCmd = 4;
    // Left at 0, these would make the first step span the whole start time and set off BITE growth
    // and the time packet at once.
    p->iStepTimeMs = p->iBiteStepTimeMs = p->iTimePacketMs = start;
  }
  void step(uint32_t now) { pedSimStep(p, &state, now); }
};

// 40 s into a minute of the clock, hence in its second half; the DualSys test needs a start of its
// own.
constexpr uint32_t T0 = 1000000;

// The warm-up counts from the step that first sees the power command, T0 + 50. Radiate comes a
// step after standby because stepTransmitter tests the standby bit before it sets it.
TEST(PedSimModel, TransmitterWarmsUpBeforeStandbyThenRadiates) {
  Sim s(T0);
  s.p->iControlBits = ANT_BIT_TRPOWER | ANT_BIT_RADIATE | ANT_BIT_SERVO;
  s.step(T0 + 50);
  EXPECT_EQ(s.p->iStatusBits & (ANT_BIT_TRPOWER | ANT_BIT_SERVO), ANT_BIT_TRPOWER | ANT_BIT_SERVO);
  EXPECT_EQ(s.p->iTxOnTimeMs, T0 + 50);
  s.step(T0 + 50 + 60000);   // not more than 60 s yet
  EXPECT_EQ(s.p->iStatusBits & (ANT_ST_STANDBY | ANT_BIT_RADIATE), 0);
  s.step(T0 + 50 + 60001);
  EXPECT_EQ(s.p->iStatusBits & (ANT_ST_STANDBY | ANT_BIT_RADIATE), ANT_ST_STANDBY);
  s.step(T0 + 50 + 60051);
  EXPECT_EQ(s.p->iStatusBits & (ANT_ST_STANDBY | ANT_BIT_RADIATE), ANT_ST_STANDBY | ANT_BIT_RADIATE);
  // Status still shows power on when this step decides on radiate, so the missing command clears
  // it at once.
  s.p->iControlBits = 0;
  s.step(T0 + 50 + 60101);
  EXPECT_EQ(s.p->iStatusBits & (ANT_BIT_TRPOWER | ANT_BIT_RADIATE | ANT_BIT_SERVO), 0);
}

// The 1999 ms limit must be exceeded: after the change at T0 + 4000, T0 + 5999 is too early and T0
// + 6000 is enough.
TEST(PedSimModel, PolarizationChangeDropsTheReadyBitForTwoSeconds) {
  Sim s(T0);
  s.p->iPolarCmd = 1;
  s.step(T0 + 10);
  s.step(T0 + 3000);
  EXPECT_NE(s.p->iStatusBits & ANT_BIT_POLAR, 0);
  s.p->iPolarCmd = 2;
  s.step(T0 + 4000);
  EXPECT_EQ(s.p->iPolarState, 2);
  EXPECT_EQ(s.p->iStatusBits & ANT_BIT_POLAR, 0);
  s.step(T0 + 5999);
  EXPECT_EQ(s.p->iStatusBits & ANT_BIT_POLAR, 0);
  s.step(T0 + 6000);
  EXPECT_NE(s.p->iStatusBits & ANT_BIT_POLAR, 0);
}

TEST(PedSimModel, DualSysModeThreeAlternatesEveryHalfMinute) {
  constexpr uint32_t minute = 60000 * 100;   // a whole minute of the clock
  Sim s(minute);
  s.p->iNstBits = 0xC;                       // both systems available
  s.p->iDkorMode = 3;
  auto a = [&] { return s.p->iExtStatus[dualsys_word(516)]; };
  auto b = [&] { return s.p->iExtStatus[dualsys_word(540)]; };
  s.step(minute + 100);
  EXPECT_EQ(s.p->iExtStatus[dualsys_word(492)], 3);
  EXPECT_EQ(s.p->iDkorMode, 0);
  EXPECT_EQ(a(), 1);
  EXPECT_EQ(b(), 0);
  // System A started at +100, so exactly 3000 ms have passed and its starting phase is over.
  s.step(minute + 3100);
  EXPECT_EQ(a(), 2);
  s.step(minute + 30000);
  EXPECT_EQ(a(), 0);
  EXPECT_EQ(b(), 1);
  s.step(minute + 33001);
  EXPECT_EQ(b(), 2);
}

// Two steps of 1001 ms each pass the limit, giving 2 * 1, 2 * 20 and 2 * 90. Item 10 lies beyond
// the ten that grow.
TEST(PedSimModel, BiteValuesGrowOncePerSecond) {
  Sim s(T0);
  s.step(T0 + 1000);   // not more than 1000 ms yet
  EXPECT_EQ(s.p->iBiteItem[2], 0);
  s.step(T0 + 1001);
  s.step(T0 + 2002);
  EXPECT_EQ(s.p->iBiteItem[0], 2);
  EXPECT_EQ(s.p->iBiteItem[2], 40);
  EXPECT_EQ(s.p->iBiteItem[9], 180);
  EXPECT_EQ(s.p->iBiteItem[10], 0);
}

// The cases sit around the edges of the branches in iClockDrift: 1349 gives -449 / 45 = -9 by
// truncation, and 2250 repeats 450 one period later.
TEST(PedSimModel, ClockDriftsTenSecondsEachWayPerHalfHour) {
  struct { long sec; int drift; } cases[] = {{0, 0}, {450, 10}, {900, 0}, {1349, -9}, {1350, -10}, {1799, -1}, {1800 + 450, 10}};
  for (const auto &c : cases) EXPECT_EQ(iClockDrift(c.sec), c.drift) << c.sec;
  uint8_t packet[11];
  buildTimePacket(450, 120000, true, packet);   // 00:07:30.12 UTC on 1 Jan 1970, 10 s ahead
  ped_time_fields f;
  pedGetTimePacket(packet, &f);
  EXPECT_EQ(f.year, 1970);
  EXPECT_EQ(f.hour * 3600 + f.minute * 60 + f.second, 460);
  EXPECT_EQ(f.hundredths, 12);
  EXPECT_TRUE(lBinaryPacketOk(packet, 11));
}

TEST(PedSimModel, AnglePacketsOfEachFormat) {
  Sim s(T0);
  s.p->iAzPos = iDegToBin16(100);
  s.p->iElPos = iDegToBin16(10);
  s.p->fAzRate = -0.01f;
  s.p->iStatusBits = ANT_BIT_RADIATE | ANT_ST_LOW_AIRFLOW | ANT_ST_MAG_CURRENT;
  s.p->iPwbwState = 2;
  s.p->iReportModeState = 5;
  s.p->iSigGenLevel = 30;
  s.p->iStepTimeMs = 0x12345;
  uint8_t b[47];
  ASSERT_EQ(iBuildAnglePacket(s.p, 2, b), 16);
  EXPECT_TRUE(lBinaryPacketOk(b, 16));
  EXPECT_EQ(iPedGetAngle14(b + 1), iDegToBin16(100) & 0xFFFC);
  EXPECT_EQ(iPedGetCount14(b + 5), 0);           // -0.455 truncates to 0
  EXPECT_EQ(b[9], 0x01 | 0x20);                  // radiate; low WGP clear; low airflow set
  EXPECT_EQ(b[10], 0x02);                        // PWBW bit 1; magnetron current present
  EXPECT_EQ(b[11], 5 << 4);
  EXPECT_EQ(b[12], 70);
  EXPECT_EQ(iPedGetTag14(b + 13), 0x2345);
  ASSERT_EQ(iBuildAnglePacket(s.p, 3, b), 8);
  EXPECT_EQ(b[5], 0x21);
  EXPECT_EQ(b[7], 0xFF);
  ASSERT_EQ(iBuildAnglePacket(s.p, 6, b), 24);
  EXPECT_TRUE(lBinaryPacketOk(b, 24));
  EXPECT_EQ(b[18] & 3, 0);
  s.p->fVelEast = -1.0f;
  s.p->fHeight = 20000;
  s.p->iLat = 0x40000000;
  ASSERT_EQ(iBuildAnglePacket(s.p, 1, b), 47);
  EXPECT_TRUE(lBinaryPacketOk(b, 47));
  EXPECT_EQ(iPedGetAngle14(b + 2), iDegToBin16(100) & 0xFFFC);
  EXPECT_EQ(iPedGetFlagCount14(b + 40), -100);
  EXPECT_EQ(b[40] & 1, 0);
  EXPECT_EQ(iPedGetCount14(b + 38), 8191);       // height kept within 14 bits
  // The top seven bits of the latitude, 0x20, go in the last of its three bytes.
  EXPECT_EQ(b[34], 0x40000000u >> 25);
  EXPECT_EQ(iBuildAnglePacket(s.p, 5, b), 0);
}

TEST(PedSimModel, QBitePacketKeepsItemsInsideThePacket) {
  Sim s(T0);
  bitemon_setup &bs = s.p->BiteSetup;
  bs.iunit_cnt = 1;
  bs.units[0] = {};
  bs.units[0].iunit_id = 17;
  bs.units[0].iunit_length = 8;
  bs.units[0].lQBite = 1;
  bs.fields[0].ibyte = 2;
  bs.fields[0].ibit = 3;
  bs.fields[1].ibyte = 5;
  bs.fields[1].ibit = 4;   // would run over the end byte
  // Moves the other fields to a unit that is not built; left zeroed they would belong to unit 0.
  for (int i = 2; i < 256; i++) bs.fields[i].iunit = 7;
  s.p->iBiteItem[0] = 0x12345;
  s.p->iBiteItem[1] = 0x7F7F7F;
  uint8_t b[128];
  ASSERT_EQ(iBuildQBitePacket(s.p, 0, b), 8);
  // 0x12345 splits into 0x45, 0x46, 0x04. The second field asks for bytes 5 to 8, but byte 7 is
  // the end byte, so only 0x7F and 0x7E fit.
  const uint8_t want[8] = {0xAF, 17, 0x45, 0x46, 0x04, 0x7F, 0x7E, 0xFF};
  EXPECT_EQ(memcmp(b, want, 8), 0);
}

} // namespace
