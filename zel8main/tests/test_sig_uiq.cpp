// User (I,Q) bits: requests become due at the first pulse at or after their
// clock count, one per pulse, are dropped 20 s late, and a full ring
// accumulates into its head entry.
#include <gtest/gtest.h>

#include "zel8main/menus.h"

namespace {

const uint32_t kZero[2] = {0, 0};

void request(const uint32_t value[2], const uint32_t mask[2], const uint32_t once[2]) {
  setUiqBitsWords(nullptr, value, mask, once);   // no card: clock count 0, time 0
}

zel8PulseHdr pulse(uint32_t sysTime, uint32_t ms) {
  zel8PulseHdr h{};
  h.iSysTime = sysTime;
  h.iBtimeAPI = ms;
  return h;
}

TEST(RtUiq, OneShotAndPermanentBitsFromTheDuePulseOn) {
  clearUiqBits();
  const uint32_t v[2] = {0x5, 0x80000000u}, m[2] = {0xF, 0x80000000u}, o[2] = {0x100, 0x2};
  request(v, m, o);
  zel8PulseHdr a = pulse(0, 0);
  applyUiqBits(&a);
  EXPECT_EQ(a.uiqPerm[0], 0x5u);
  EXPECT_EQ(a.uiqPerm[1], 0x80000000u);
  EXPECT_EQ(a.uiqOnce[0], 0x100u);
  EXPECT_EQ(a.uiqOnce[1], 0x2u);
  zel8PulseHdr b = pulse(10, 1);
  applyUiqBits(&b);   // the one-shot bits appear once; the permanent ones stay
  EXPECT_EQ(b.uiqOnce[0], 0u);
  EXPECT_EQ(b.uiqPerm[0], 0x5u);
  uint16_t words[4];
  getUiqPermWords(words);
  EXPECT_EQ(words[0], 0x5);
  EXPECT_EQ(words[3], 0x8000);
}

TEST(RtUiq, HostWordsPackLowHalfFirst) {
  clearUiqBits();
  const uint16_t value[4] = {0x1234, 0x5678, 0, 0}, mask[4] = {0xFFFF, 0xFFFF, 0, 0}, once[4] = {0, 0, 1, 0};
  setUiqBits(nullptr, value, mask, once);
  zel8PulseHdr a = pulse(0, 0);
  applyUiqBits(&a);
  EXPECT_EQ(a.uiqPerm[0], 0x56781234u);
  EXPECT_EQ(a.uiqOnce[1], 1u);
}

TEST(RtUiq, FutureRequestWaitsAndStaleOneIsDropped) {
  clearUiqBits();
  const uint32_t o[2] = {7, 0};
  request(kZero, kZero, o);   // count 0
  zel8PulseHdr early = pulse(0xFFFFFFF0u, 0);   // 16 counts before the request
  applyUiqBits(&early);
  EXPECT_EQ(early.uiqOnce[0], 0u);
  zel8PulseHdr late = pulse(0xFFFFFFF0u, 20001);   // still before it, but 20 s later
  applyUiqBits(&late);
  EXPECT_EQ(late.uiqOnce[0], 0u);
  zel8PulseHdr due = pulse(5, 20002);   // dropped meanwhile
  applyUiqBits(&due);
  EXPECT_EQ(due.uiqOnce[0], 0u);
}

TEST(RtUiq, AtMostOneRequestPerPulse) {
  clearUiqBits();
  for (uint32_t k = 1; k <= 3; k++) {
    const uint32_t o[2] = {k, 0};
    request(kZero, kZero, o);
  }
  for (uint32_t k = 1; k <= 3; k++) {
    zel8PulseHdr h = pulse(k, 0);
    applyUiqBits(&h);
    EXPECT_EQ(h.uiqOnce[0], k);
  }
}

TEST(RtUiq, FullRingAccumulatesInTheHeadEntry) {
  clearUiqBits();
  for (int k = 0; k < 39; k++) {
    const uint32_t o[2] = {1, 0};
    request(kZero, kZero, o);
  }
  // Ring full: these two rewrite the head entry, not yet pending.
  const uint32_t a[2] = {2, 0}, b[2] = {4, 0};
  request(kZero, kZero, a);
  request(kZero, kZero, b);
  for (int k = 0; k < 39; k++) {
    zel8PulseHdr h = pulse(1, 0);
    applyUiqBits(&h);
    ASSERT_EQ(h.uiqOnce[0], 1u) << k;
  }
  zel8PulseHdr none = pulse(1, 0);
  applyUiqBits(&none);
  EXPECT_EQ(none.uiqOnce[0], 0u);
  // The next request finds room: the head entry becomes pending with all it collected.
  const uint32_t c[2] = {8, 0};
  request(kZero, kZero, c);
  zel8PulseHdr h = pulse(1, 0);
  applyUiqBits(&h);
  EXPECT_EQ(h.uiqOnce[0], 2u | 4u | 8u);
}

TEST(RtUiq, ClearEmptiesRingAndPermanentBits) {
  clearUiqBits();
  const uint32_t v[2] = {3, 3}, m[2] = {3, 3}, o[2] = {3, 3};
  request(v, m, o);
  clearUiqBits();
  zel8PulseHdr h = pulse(1, 0);
  applyUiqBits(&h);
  EXPECT_EQ(h.uiqOnce[0], 0u);
  EXPECT_EQ(h.uiqPerm[0], 0u);
}

} // namespace
