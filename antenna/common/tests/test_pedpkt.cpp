// Field encodings and command packets of the antenna link.
#include <gtest/gtest.h>

#include <cstring>

#include "pedpkt.h"

// Checks the link's number encodings and packet builders against fixed bytes. Values travel as two
// 7-bit bytes, which leaves bit 7 to framing bytes such as 0x80 and 0xFF. The early tests pin
// single fields, the later ones whole packets, where iPedStartCommand has to frame the buffer
// before the axis calls fill it.
TEST(PedPkt, AngleRoundTripDropsLowBits) {
  for (uint16_t a : {0, 4, 0x1234, 0x8000, 0xFFFC, 0xFFFF}) {
    uint8_t p[2];
    pedPutAngle14(p, a);
    EXPECT_EQ(p[0] & 0x80, 0);
    EXPECT_EQ(p[1] & 0x80, 0);
    EXPECT_EQ(iPedGetAngle14(p), a & 0xFFFC);
  }
}

// The cases fit 16384 counts per 360 units of rate: 5.0 gives 227.56, cut to 227 and sent low half
// first as 99 and 1. A nonzero rate below one count still becomes 1 or -1, and 500 stops at 8191.
TEST(PedPkt, CommandRateCounts) {
  struct { float rate; int count; uint8_t lo, hi; } cases[] = {
      {0.0f, 0, 0, 0},           {0.01f, 1, 1, 0},          {-0.01f, -1, 0x7F, 0x7F},
      {5.0f, 227, 227 & 0x7F, 1}, {500.0f, 8191, 0x7F, 0x3F}, {-500.0f, -8192, 0, 0x40},
      {2000.0f, 8191, 0x7F, 0x3F},  // never wraps to the other sign
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.rate);
    int n = iPedCommandRateCount(c.rate);
    EXPECT_EQ(n, c.count);
    uint8_t p[2];
    pedPutCount14(p, n);
    EXPECT_EQ(p[0], c.lo);
    EXPECT_EQ(p[1], c.hi);
    EXPECT_EQ(iPedGetCount14(p), c.count);
  }
}

// One signed 7-bit byte holds the rate: 0x6E is 110 - 128 = -18. Larger rates stop at 63 and -64.
TEST(PedPkt, Xmt01RateByte) {
  struct { float rate; uint8_t byte; } cases[] = {
      {100.0f, 63}, {-100.0f, 0x40}, {0.1f, 1}, {-0.1f, 0x7F}, {0.0f, 0}, {10.0f, 18}, {-10.0f, 0x6E},
  };
  for (auto &c : cases) {
    EXPECT_EQ(iPedXmt01RateByte(c.rate), c.byte) << c.rate;
  }
  EXPECT_EQ(iPedXmt01RateCount(0x40), -64);
  EXPECT_EQ(iPedXmt01RateCount(63), 63);
}

TEST(PedPkt, FlagCountLeavesOutBitZero) {
  uint8_t p[2] = {0x7F, 0x7F};
  EXPECT_EQ(iPedGetCount14(p), -1);
  // All 14 bits set read as -1; without bit 0 the same bytes give -2.
  EXPECT_EQ(iPedGetFlagCount14(p), -2);
}

TEST(PedPkt, Xmt02ElevationVelocityCarriesLimit) {
  uint8_t p[PED_CMD_MAX];
  ASSERT_EQ(iPedStartCommand(p, 2), 14);
  // The sign of the rate picks the limit angle: 5.0 sends the last argument, -5.0 the one before
  // it.
  pedPutAxisVelocity(p, 2, 1, 5.0f, 0xF000, 0x4000);
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[13], 0xFF);
  EXPECT_EQ(p[PED_CMD_CA], 0x02);
  EXPECT_EQ(iPedGetCount14(p + 11), 227);
  EXPECT_EQ(iPedGetAngle14(p + 3), 0x4000);
  pedPutAxisVelocity(p, 2, 1, -5.0f, 0xF000, 0x4000);
  EXPECT_EQ(iPedGetAngle14(p + 3), 0xF000);
}

TEST(PedPkt, Xmt01KeepsElevationRateWhenBothMove) {
  for (int order = 0; order < 2; order++) {
    uint8_t p[PED_CMD_MAX];
    ASSERT_EQ(iPedStartCommand(p, 3), 11);
    if (order == 0) {
      pedPutAxisVelocity(p, 3, 0, 10.0f, 0, 0);
      pedPutAxisVelocity(p, 3, 1, -10.0f, 0, 0);
    } else {
      pedPutAxisVelocity(p, 3, 1, -10.0f, 0, 0);
      pedPutAxisVelocity(p, 3, 0, 10.0f, 0, 0);
    }
    // Byte 9 belongs to elevation (-18) in either order; an azimuth call that wrote its own 18
    // there would reverse the elevation move.
    EXPECT_EQ(p[9], 0x6E) << order;
    EXPECT_EQ(p[PED_CMD_CA], 0x03);
    EXPECT_EQ(p[10], 0xFF);
  }
}

TEST(PedPkt, PositionWithMaximumVelocity) {
  uint8_t p[PED_CMD_MAX];
  ASSERT_EQ(iPedStartCommand(p, 6), 18);
  pedPutAxisPosition(p, 6, 0, 0x4000, 10.0f);
  pedPutAxisPosition(p, 6, 1, 0x0800, 1000.0f);
  EXPECT_EQ(iPedGetAngle14(p + 1), 0x4000);
  EXPECT_EQ(iPedGetAngle14(p + 3), 0x0800);
  EXPECT_EQ(iPedGetCount14(p + 9), 455);
  EXPECT_EQ(iPedGetCount14(p + 11), 8191);
  EXPECT_EQ(p[PED_CMD_CA], 0);
  EXPECT_EQ(p[17], 0xFF);
}

TEST(PedPkt, NoCommandPacketForOtherFormats) {
  for (int f : {0, 1, 5, 7, -1}) EXPECT_EQ(iPedCommandLength(f), 0) << f;
  // Length 0 means no angle packet, which lPedRcvSetup refuses except for the servo amplifier
  // format.
  int lengths[7] = {0, 47, 16, 8, 16, 0, 24};
  for (int f = 0; f < 7; f++) EXPECT_EQ(iPedAnglePacketLength(f), lengths[f]) << f;
}

TEST(PedPkt, TimeAndChatPackets) {
  ped_time_fields t{2026, 12, 14, 23, 59, 58, 99}, back{};
  uint8_t p[PED_TIME_LEN];
  ASSERT_EQ(iPedTimePacket(p, &t), 11);
  EXPECT_EQ(p[0], 0xB0);
  EXPECT_EQ(p[10], 0xFF);
  pedGetTimePacket(p, &back);
  EXPECT_EQ(memcmp(&t, &back, sizeof t), 0);
  uint8_t c[PED_CHAT_LEN];
  ASSERT_EQ(iPedChatPacket(c, "ab", 2), 8);
  const uint8_t want[8] = {0xF1, 'a', 'b', 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(memcmp(c, want, 8), 0);
}

TEST(PedPkt, ServoAmplifierStrings) {
  char rate[PED_SA_LEN + 1], mode[PED_SA_LEN + 1], pos[PED_SA_LEN + 1];
  memcpy(rate, PED_SA_RATE_INIT, sizeof rate);
  memcpy(mode, PED_SA_MODE_INIT, sizeof mode);
  memcpy(pos, PED_SA_POS_INIT, sizeof pos);
  pedSaPutRate(rate, 0, 1.0f);
  pedSaPutRate(rate, 1, -1.0f);
  pedSaPutVelocityMode(mode, 1);
  pedSaPutPosition(pos, 0, 0xABCD);
  // 1.0 becomes 0x02D8 = 728, and -1.0 its 16-bit two's complement, 0xFD28.
  EXPECT_STREQ(rate, "@8RTE W02D8,FD28\r\n");
  EXPECT_STREQ(mode, "@8MOD W000B,0009\r\n");
  EXPECT_STREQ(pos, "@8POS WABCD,0000\r\n");
}
