// Time of an angle packet: arrival estimate and the time-tag filter.
#include <gtest/gtest.h>

#include <vector>

#include "ped_rcv.h"

TEST(PedRcvTime, SerialArrivalBackedOffByBufferedBytes) {
  ped_rcv_timing t;
  pedRcvTimingInit(&t, ANT_IF_SERIAL, 9600, 0, false);
  EXPECT_NEAR(t.fByteMs, 1.0417, 1e-4);
  EXPECT_EQ(iPedRcvPacketTime(&t, 100000, 16, 0), 100000u - 20u);
}

TEST(PedRcvTime, NetworkSubtractsDelay) {
  ped_rcv_timing t;
  pedRcvTimingInit(&t, ANT_IF_NETWORK, 9600, 35, false);
  EXPECT_EQ(t.fByteMs, 0.0);
  EXPECT_EQ(iPedRcvPacketTime(&t, 5000, 16, 0), 4965u);
}

TEST(PedRcvTime, TagRules) {
  struct step { uint32_t arrival; int tag; uint32_t want; };
  struct { const char *name; std::vector<step> steps; float accu; } cases[] = {
      // more than 499 ms apart: arrival estimate kept, accumulator cleared
      {"gap", {{10000, 100, 10000}, {11000, 1100, 11000}}, 0.0f},
      // the tag wraps: previous time + 24
      {"wrap", {{10000, 16380, 10000}, {10030, 20, 10024}}, -0.48f},
      // tag time 100 ms off the arrival estimate: estimate kept
      {"outside", {{10000, 0, 10000}, {10100, 200, 10100}}, 0.0f},
      {"edge99", {{10000, 0, 10000}, {10100, 199, 10198}}, 6.92f},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ped_rcv_timing t;
    pedRcvTimingInit(&t, ANT_IF_NETWORK, 0, 0, true);
    for (const step &s : c.steps) EXPECT_EQ(iPedRcvPacketTime(&t, s.arrival, 16, s.tag), s.want);
    EXPECT_NEAR(t.fAccumulator, c.accu, 1e-5);
  }
}

TEST(PedRcvTime, AccumulatorPullsOneMillisecond) {
  ped_rcv_timing t;
  pedRcvTimingInit(&t, ANT_IF_NETWORK, 0, 0, true);
  iPedRcvPacketTime(&t, 0, 16, 0);
  // Tags run 10 ms a packet, arrivals 20: d = -10 each time until the
  // accumulator passes -0.75.
  uint32_t arrival = 0;
  int tag = 0;
  bool pulled = false;
  for (int i = 0; i < 10 && !pulled; i++) {
    uint32_t prev = t.iPrevTime;
    arrival += 20;
    tag += 10;
    uint32_t got = iPedRcvPacketTime(&t, arrival, 16, tag);
    if (got == prev + 11) pulled = true;
    else EXPECT_EQ(got, prev + 10);
  }
  EXPECT_TRUE(pulled);
}
