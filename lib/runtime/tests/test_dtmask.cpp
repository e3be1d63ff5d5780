// Data-type sets and the polarization and phase-sequence namers.
#include <gtest/gtest.h>

#include <cstring>

#include "dtmask.h"

namespace {

TEST(DtMask, MembersWrapAt256AndStopAt160) {
  dsp_data_mask m;
  std::memset(&m, 0, sizeof m);
  EXPECT_TRUE(lDtMaskEmpty(&m));
  dtMaskSet(&m, 2);
  EXPECT_TRUE(lDtMaskTest(&m, 2));
  // Numbers are taken modulo 256, so 258 names the same member as 2.
  EXPECT_TRUE(lDtMaskTest(&m, 258));
  EXPECT_FALSE(lDtMaskTest(&m, 3));
  dsp_data_mask e;
  std::memset(&e, 0, sizeof e);
  // 170 is past the last member, 159, and is dropped without an error.
  dtMaskSet(&e, 170);
  EXPECT_TRUE(lDtMaskEmpty(&e));
  EXPECT_FALSE(lDtMaskTest(&e, 170));
  for (int n : {0, 31, 32, 63, 64, 100, 159}) {
    dtMaskSet(&e, n);
    EXPECT_TRUE(lDtMaskTest(&e, n)) << n;
  }
  EXPECT_EQ(e.iWords[1], 0u);   // the second word is never touched
  // Because the second word is skipped, members from 32 up sit one word later than n / 32: 63 is
  // bit 31 of word 2, and 159 is bit 31 of word 5.
  EXPECT_EQ(e.iWords[2], 0x80000001u);   // 32 and 63 in the third word
  EXPECT_EQ(e.iWords[5], 1u << 31);
  dtMaskClear(&e, 100);
  EXPECT_FALSE(lDtMaskTest(&e, 100));
}

TEST(DtMask, SetOperationsIgnoreTheSecondWord) {
  dsp_data_mask a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  // The second word is not part of the set: bits there do not affect equality or emptiness, and
  // the operations leave the destination's own value in place.
  a.iWords[1] = 0x1234;
  EXPECT_TRUE(lDtMaskEqual(&a, &b));
  EXPECT_TRUE(lDtMaskEmpty(&a));
  for (int n : {1, 40, 90, 130}) dtMaskSet(&a, n);
  for (int n : {40, 130, 150}) dtMaskSet(&b, n);
  b.iWords[1] = 0xFFFF;
  dsp_data_mask u = a;
  // The union is made in the first mask, and its address is returned so that calls can be chained.
  EXPECT_EQ(dtMaskUnion(&u, &b), &u);
  for (int n : {1, 40, 90, 130, 150}) EXPECT_TRUE(lDtMaskTest(&u, n)) << n;
  EXPECT_EQ(u.iWords[1], 0x1234u);
  dsp_data_mask i = a;
  dtMaskIntersect(&i, &b);
  // The result is compared directly with a bool, so the membership test must return exactly 0 or
  // 1. The counts in the next test depend on this as well.
  for (int n = 0; n < 160; ++n) EXPECT_EQ(lDtMaskTest(&i, n), n == 40 || n == 130) << n;
  dsp_data_mask r = a;
  dtMaskRemove(&r, &b);
  for (int n = 0; n < 160; ++n) EXPECT_EQ(lDtMaskTest(&r, n), n == 1 || n == 90) << n;
  EXPECT_EQ(r.iWords[1], 0x1234u);
}

TEST(DtMask, AllEightAndSixteenBitSets) {
  dsp_data_mask m8, m16;
  dtMaskAll8Bit(&m8);
  dtMaskAll16Bit(&m16);
  int n8 = 0, n16 = 0;
  for (int n = 0; n < 160; ++n) {
    n8 += lDtMaskTest(&m8, n);
    n16 += lDtMaskTest(&m16, n);
    // No type may be in both sets, as each has a single width.
    EXPECT_FALSE(lDtMaskTest(&m8, n) && lDtMaskTest(&m16, n));
  }
  EXPECT_EQ(n8, 16);
  EXPECT_EQ(n16, 16);
  EXPECT_TRUE(lDtMaskTest(&m8, 52));
  EXPECT_TRUE(lDtMaskTest(&m16, 53));
}

TEST(DtMask, Namers) {
  // The buffers just hold the names: three letters and the terminator for polarization, six and
  // the terminator for the phase sequence, with one byte spare.
  char p[4], s[8];
  const char *pol[] = {"H", "V", "Alt", "H+V", "XXX"};
  // Code 4 is the first without a name and gives the X placeholder.
  for (int c = 0; c < 5; ++c) EXPECT_STREQ(sPolarizationName(p, c), pol[c]);
  EXPECT_STREQ(sPolarizationName(p, 0x101), "V");   // low 8 bits
  const char *seq[] = {"Fixed", "Random", "Custom", "SZ8/64", "XXXXXX"};
  for (int c = 0; c < 5; ++c) EXPECT_STREQ(sPhaseSeqName(s, c), seq[c]);
}

} // namespace
