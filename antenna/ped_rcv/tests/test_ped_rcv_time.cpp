// Time of an angle packet: arrival estimate and the time-tag filter.
#include <gtest/gtest.h>

#include <cstdlib>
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
      // a second apart, well inside the 1099 ms after which the tags are no
      // longer trusted: the tag time, which here equals the arrival, and an
      // accumulator that stays 0 (TagsTrustedUpTo1099MsAfterThePreviousPacket
      // has the gap past it)
      {"gap", {{10000, 100, 10000}, {11000, 1100, 11000}}, 0.0f},
      // the tag wraps: previous time + 24 (it arrived 6 ms after: the
      // accumulator takes that as one millisecond late)
      {"wrap", {{10000, 16380, 10000}, {10030, 20, 10024}}, -0.08f},
      // tag time 100 ms off the arrival estimate: estimate kept
      {"outside", {{10000, 0, 10000}, {10100, 200, 10100}}, 0.0f},
      // tag time 99 ms after the arrival: the first packet came late, and
      // the time drops to this one's arrival
      {"after arrival", {{10000, 0, 10000}, {10100, 199, 10100}}, 0.0f},
      // 99 ms before the arrival: this one came late, the tag time holds
      // (a packet may be as late as the 100 ms since the last one and 99 more)
      {"edge99", {{10000, 0, 10000}, {10100, 1, 10001}}, -0.08f},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ped_rcv_timing t;
    pedRcvTimingInit(&t, ANT_IF_NETWORK, 0, 0, true);
    for (const step &s : c.steps) EXPECT_EQ(iPedRcvPacketTime(&t, s.arrival, 16, s.tag), s.want);
    EXPECT_NEAR(t.fAccumulator, c.accu, 1e-5);
  }
}

// Every packet a millisecond or more later than its tag time (a pedestal
// clock that runs slow against ours): the time creeps later by one
// millisecond at a time, after a dozen packets or more, not at once.
TEST(PedRcvTime, AccumulatorPullsOneMillisecond) {
  ped_rcv_timing t;
  pedRcvTimingInit(&t, ANT_IF_NETWORK, 0, 0, true);
  iPedRcvPacketTime(&t, 0, 16, 0);
  // Tags run 20 ms a packet, arrivals 21.
  uint32_t arrival = 0;
  int tag = 0, pulledAt = 0;
  for (int i = 1; i <= 40 && !pulledAt; i++) {
    uint32_t prev = t.iPrevTime;
    arrival += 21;
    tag += 20;
    uint32_t got = iPedRcvPacketTime(&t, arrival, 16, tag);
    if (got == prev + 21) pulledAt = i;
    else EXPECT_EQ(got, prev + 20);
  }
  EXPECT_GE(pulledAt, 12);
  EXPECT_LE(pulledAt, 30);
}

// A packet held up in the link with others behind it (all read in one
// refill, the first 125 ms late): the first is dated by its arrival, the others never
// later than theirs, and the next packet that comes on time is dated by its
// tag again, within a millisecond of its own time.
TEST(PedRcvTime, HeldUpPacketsDoNotDragTheFollowingOnesLate) {
  ped_rcv_timing t;
  pedRcvTimingInit(&t, ANT_IF_NETWORK, 0, 0, true);
  struct step { uint32_t arrival; int tag; };
  const step steps[] = {{10000, 0},   {10020, 20},  {10165, 40},  {10165, 60},  {10165, 80},  {10165, 100},
                        {10165, 120}, {10165, 140}, {10165, 160}, {10181, 180}, {10201, 200}};
  uint32_t got = 0;
  for (const step &s : steps) {
    got = iPedRcvPacketTime(&t, s.arrival, 16, s.tag);
    EXPECT_LE(static_cast<int32_t>(got - s.arrival), 0) << "a packet is never dated after its arrival";
  }
  EXPECT_LE(std::abs(static_cast<int32_t>(got - 10200)), 1) << got;
}
