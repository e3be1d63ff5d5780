// Time of an angle packet: where the tags stop being trusted after a gap,
// and packets held up in the link, every one of them dated by its own tag.
#include <gtest/gtest.h>

#include <vector>

#include "ped_rcv.h"

namespace {

struct step {
  uint32_t arrival;   // refill clock
  int tag;            // pedestal's 14-bit millisecond tag
  uint32_t want;      // packet time
};

struct tagCase {
  const char *name;
  std::vector<step> steps;
  float accu;   // accumulator after the last step
};

// Network link without delay, tags in use: the arrival estimate is the
// refill clock itself.
void runCases(const std::vector<tagCase> &cases) {
  for (const tagCase &c : cases) {
    SCOPED_TRACE(c.name);
    ped_rcv_timing t;
    pedRcvTimingInit(&t, ANT_IF_NETWORK, 0, 0, true);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const step &s = c.steps[i];
      EXPECT_EQ(iPedRcvPacketTime(&t, s.arrival, 16, s.tag), s.want) << "packet " << i << ", tag " << s.tag;
    }
    EXPECT_NEAR(t.fAccumulator, c.accu, 1e-5);
  }
}

// A packet up to 1099 ms after the one before is dated through the tags;
// one that comes later keeps its arrival and clears the accumulator (the
// tags may have wrapped since).  Both packets of each case were sent 1050
// ms apart, so the tag time is 50 ms before (or on) the arrival.
TEST(PedRcvPins, TagsTrustedUpTo1099MsAfterThePreviousPacket) {
  runCases({
      // 1099 ms after: tag time 10000 + 1050; d = -49 (accumulator -0.08)
      {"1099 ms", {{10000, 0, 10000}, {11099, 1050, 11050}}, -0.08f},
      // 1100 ms after: a gap, the arrival estimate stands
      {"1100 ms", {{10000, 0, 10000}, {11100, 1050, 11100}}, 0.0f},
      // 1200 ms after, the tag time 50 ms before it: still the arrival
      {"1200 ms", {{10000, 0, 10000}, {11200, 1150, 11200}}, 0.0f},
      // a gap clears an accumulator that packets before it had built up
      {"gap clears", {{10000, 0, 10000}, {10025, 20, 10020}, {11200, 1150, 11200}}, 0.0f},
  });
}

// Packets 20 ms apart by their tags (tag 0 dated 10000).  Held up in the
// link, several arrive in one refill: each is dated 10000 + its tag, not
// by the arrival it shares with the others, and so are the packets that
// follow on time.  (Fewer than 17 late packets in a row: the accumulator
// stays above -0.75, so no millisecond is added: -(1 - 0.92^n) for n late
// ones, each counted as 1 ms late.)
TEST(PedRcvPins, EachHeldUpPacketIsDatedByItsOwnTag) {
  runCases({
      // the first held packet 125 ms late, seven in one refill
      {"125 ms, seven",
       {{10000, 0, 10000},
        {10020, 20, 10020},
        {10165, 40, 10040},
        {10165, 60, 10060},
        {10165, 80, 10080},
        {10165, 100, 10100},
        {10165, 120, 10120},
        {10165, 140, 10140},
        {10165, 160, 10160},
        {10181, 180, 10180},
        {10201, 200, 10200}},
       // seven late: -(1 - 0.92^7) = -0.44216; two 1 ms late: x 0.92 - 0.08 twice
       -0.52784f},
      // 400 ms late, five in one refill, then one 1 ms late and one on time
      {"400 ms, five",
       {{10000, 0, 10000},
        {10020, 20, 10020},
        {10440, 40, 10040},
        {10440, 60, 10060},
        {10440, 80, 10080},
        {10440, 100, 10100},
        {10440, 120, 10120},
        {10441, 440, 10440},
        {10460, 460, 10460}},
       // -(1 - 0.92^5) = -0.34092; then x 0.92 - 0.08; then x 0.92
       -0.36215f},
      // the tags wrap inside the held bunch (16380 + 20 is 16 of the next
      // lap); the link then goes on from tag 256, sent at 10300
      {"wrap inside",
       {{10000, 16340, 10000},
        {10020, 16360, 10020},
        {10300, 16380, 10040},
        {10300, 16, 10060},
        {10300, 36, 10080},
        {10301, 256, 10300},
        {10320, 276, 10320}},
       // three late, one 1 ms late, one on time
       -0.26092f},
  });
}

} // namespace
