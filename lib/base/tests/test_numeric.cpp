// Integer helpers, integer-multiple search, descending comparators, selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "tal/numeric.h"

namespace {

// Zero has no highest bit, so its logarithm is -1 and its power 0. For 5 the highest bit is bit 2,
// which gives 2 and 4, and two bits are set.
TEST(Numeric, BitHelpers) {
  struct Case { uint32_t x; int log2; int32_t pow2; int bits; };
  const Case cases[] = {
      {0, -1, 0, 0},
      {1, 0, 1, 1},
      {2, 1, 2, 1},
      {3, 1, 2, 2},
      {5, 2, 4, 2},
      {0xF0F0, 15, 0x8000, 8},
      {0x7FFFFFFF, 30, 0x40000000, 31},
      {0x80000000u, 31, INT32_MIN, 1},   // negative as int32: the top bit
      {0xFFFFFFFFu, 31, INT32_MIN, 32},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(iLog2Floor(c.x), c.log2) << std::hex << c.x;
    EXPECT_EQ(iPow2Floor(static_cast<int32_t>(c.x)), c.pow2) << std::hex << c.x;
    EXPECT_EQ(iBitCount(c.x), c.bits) << std::hex << c.x;
  }
}

// The return value is the upper half of the 64-bit product and lo receives the lower: 0xFFFFFFFF
// squared is 0xFFFFFFFE00000001.
TEST(Numeric, Mul32Hi) {
  struct Case { uint32_t a, b, hi, lo; };
  const Case cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 1},
      {0x10000, 0x10000, 1, 0},
      {3, 5, 0, 15},
      {0x80000000u, 2, 1, 0},
  };
  for (const Case &c : cases) {
    // The start value 99 is no expected result, so a call that leaves lo unwritten fails the
    // check.
    uint32_t lo = 99;
    EXPECT_EQ(iMul32Hi(c.a, c.b, &lo), c.hi);
    EXPECT_EQ(lo, c.lo);
    // The low half is optional; a null pointer leaves the return value the same.
    EXPECT_EQ(iMul32Hi(c.a, c.b, nullptr), c.hi);
  }
}

// A zero argument gives 0 for both functions, unlike the mathematical gcd(12, 0) = 12, so callers
// must not divide by the result unchecked. The product 0xFFFE * 0xFFFF = 0xFFFD0002 still fits in
// 32 bits.
TEST(Numeric, GcdAndLcm) {
  struct Case { uint32_t a, b, gcd, lcm; };
  const Case cases[] = {
      {4, 6, 2, 12},
      {12, 18, 6, 36},
      {17, 5, 1, 85},
      {7, 7, 7, 7},
      {0x10000, 0x8000, 0x8000, 0x10000},
      {0xFFFE, 0xFFFF, 1, 0xFFFD0002u},
      {12, 0, 0, 0},   // no divisor: 0, never a division by zero
      {0, 12, 0, 0},
      {0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(iGcd(c.a, c.b), c.gcd) << c.a << " " << c.b;
    EXPECT_EQ(iLcm(c.a, c.b), c.lcm) << c.a << " " << c.b;
  }
}

// The result is the smallest multiplier from 1 to n that makes x whole, so 0.5 gives 2 although 4
// would do as well. If none does, it is the nearest multiplier, negated: 0.3 with n = 5 gives -3.
// A result of 0 means there was nothing to search, as with n below 1 or a NaN.
TEST(Numeric, FindIntegerMultiple) {
  struct Case { double x; int n; int result; };
  const Case cases[] = {
      {0.5, 4, 2},
      {0.3, 5, -3},     // 0.9 is the nearest miss
      {0.3, 10, 10},
      {0.3, 0, 0},
      {0.3, -4, 0},
      {7.25, 8, 4},     // only the fractional part counts
      {-2.75, 8, 4},    // of the magnitude
      {0.0, 3, 1},
      {0.5, 1, -1},     // misses by 0.5: still the nearest
      {1.0 / 3.0, 128, 3},
      {0.3334, 2, -2},  // 0.6668 misses by a little less than 0.3334
      {0.25, 3, -1},    // 0.25 and 0.75 both miss by 0.25: the first of the tie
  };
  for (const Case &c : cases) EXPECT_EQ(iFindIntegerMultiple(c.x, c.n), c.result) << c.x << " " << c.n;
  EXPECT_EQ(iFindIntegerMultiple(NAN, 5), 0);
}

// The comparators return -1 when the first value is the larger, which makes qsort put large values
// first.
TEST(Numeric, ComparatorsSortDescending) {
  EXPECT_EQ(CompareFloatsDesc(std::vector<float>{2}.data(), std::vector<float>{1}.data()), -1);
  struct Case { int p, q, expect; };
  const Case cases[] = {{2, 1, -1}, {1, 2, 1}, {3, 3, 0}, {-1, 1, 1}};
  for (const Case &c : cases) {
    float fp = c.p, fq = c.q;
    double dp = c.p, dq = c.q;
    int8_t cp = static_cast<int8_t>(c.p), cq = static_cast<int8_t>(c.q);
    int16_t sp = static_cast<int16_t>(c.p), sq = static_cast<int16_t>(c.q);
    int32_t ip = c.p, iq = c.q;
    EXPECT_EQ(CompareFloatsDesc(&fp, &fq), c.expect);
    EXPECT_EQ(CompareDoublesDesc(&dp, &dq), c.expect);
    EXPECT_EQ(CompareCharsDesc(&cp, &cq), c.expect);
    EXPECT_EQ(CompareShortsDesc(&sp, &sq), c.expect);
    EXPECT_EQ(CompareIntsDesc(&ip, &iq), c.expect);
  }
  // unsigned forms: the top bit is large, not negative
  uint8_t ub[2] = {255, 1};
  uint16_t us[2] = {65535, 1};
  uint32_t ui[2] = {0xFFFFFFFFu, 1};
  // Read as signed, 255 would be -1 and sort behind 1, so the unsigned types need comparators of
  // their own.
  EXPECT_EQ(CompareUCharsDesc(&ub[0], &ub[1]), -1);
  EXPECT_EQ(CompareUShortsDesc(&us[0], &us[1]), -1);
  EXPECT_EQ(CompareUIntsDesc(&ui[0], &ui[1]), -1);

  // the qsort forms
  float f[] = {1.5f, -2, 9, 0, 3};
  qsort(f, 5, sizeof f[0], CompareFloatsDesc);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(std::vector<float>(f, f + 5), (std::vector<float>{9, 3, 1.5f, 0, -2}));
  int8_t c[] = {-128, 127, 0, -1};
  qsort(c, 4, 1, CompareCharsDesc);
  EXPECT_EQ(std::vector<int8_t>(c, c + 4), (std::vector<int8_t>{127, 0, -1, -128}));
  uint16_t u[] = {1, 0x8000, 7};
  qsort(u, 3, 2, CompareUShortsDesc);
  EXPECT_EQ(std::vector<uint16_t>(u, u + 3), (std::vector<uint16_t>{0x8000, 7, 1}));
  // INT32_MIN - INT32_MAX does not fit in 32 bits, so a comparator that merely subtracted could
  // return the wrong sign here.
  int32_t i[] = {INT32_MIN, INT32_MAX, 0};
  qsort(i, 3, 4, CompareIntsDesc);
  EXPECT_EQ(std::vector<int32_t>(i, i + 3), (std::vector<int32_t>{INT32_MAX, 0, INT32_MIN}));
  double d[] = {0.5, 2.5, -1};
  qsort(d, 3, 8, CompareDoublesDesc);
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{2.5, 0.5, -1}));
  uint8_t b[] = {3, 200, 9};
  qsort(b, 3, 1, CompareUCharsDesc);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{200, 9, 3}));
  int16_t s[] = {-5, 5, 0};
  qsort(s, 3, 2, CompareShortsDesc);
  EXPECT_EQ(std::vector<int16_t>(s, s + 3), (std::vector<int16_t>{5, 0, -5}));
  uint32_t w[] = {2, 0x80000000u, 1};
  qsort(w, 3, 4, CompareUIntsDesc);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 3), (std::vector<uint32_t>{0x80000000u, 2, 1}));
}

// k counts from 0 in ascending order and is clamped to the array: 9 becomes 4 and gives 5, while
// -3 becomes 0 and gives 1.
TEST(Numeric, SelectKthEdges) {
  struct Case { int k; float result; };
  const Case cases[] = {{2, 3}, {9, 5}, {0, 1}, {4, 5}, {-3, 1}};
  for (const Case &c : cases) {
    // Selection may reorder its input, so each case starts from a new array.
    float v[] = {5, 1, 4, 2, 3};
    EXPECT_EQ(fSelectKth(v, 5, c.k), c.result) << c.k;
    std::sort(v, v + 5);
    EXPECT_EQ(std::vector<float>(v, v + 5), (std::vector<float>{1, 2, 3, 4, 5}));   // a permutation
  }
  float one[] = {7};
  EXPECT_EQ(fSelectKth(one, 0, 3), 7);   // a count below 1 counts as 1
  int32_t iv[] = {5, 1, 4, 2, 3};
  EXPECT_EQ(iSelectKth(iv, 5, 2), 3);
}

TEST(Numeric, SelectKthMatchesSorting) {
  // The fixed seed gives the same sequence on each run, so a failing trial can be repeated.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 200; ++trial) {
    int n = 1 + static_cast<int>(rng() % 40);
    std::vector<int32_t> iv(n);
    // Only ten values occur, -5 to 4, so a vector of more than ten must hold duplicates.
    for (int32_t &x : iv) x = static_cast<int32_t>(rng() % 10) - 5;   // many duplicates
    std::vector<int32_t> isorted = iv;
    std::sort(isorted.begin(), isorted.end());
    std::vector<float> fv(n);
    // Dividing an integer below 1000 by 16 is exact in float, for example 37 / 16 = 2.3125, so
    // results can be compared for equality.
    for (float &x : fv) x = std::ldexp(static_cast<float>(rng() % 1000), -4);
    std::vector<float> fsorted = fv;
    std::sort(fsorted.begin(), fsorted.end());
    for (int k = 0; k < n; ++k) {
      std::vector<int32_t> iw = iv;
      ASSERT_EQ(iSelectKth(iw.data(), n, k), isorted[k]) << trial << " " << k;
      std::vector<float> fw = fv;
      ASSERT_EQ(fSelectKth(fw.data(), n, k), fsorted[k]) << trial << " " << k;
      // Sorting the selected copy shows that no value was lost or doubled by the exchanges.
      std::sort(fw.begin(), fw.end());
      ASSERT_EQ(fw, fsorted);
    }
  }
}

// Comparisons with NaN are false, so a scan cannot rely on meeting a value that stops it.
TEST(Numeric, SelectKthStaysInsideWithNaN) {
  // values that do not order must not run the scans out of the array
  float v[] = {NAN, 3, NAN, 1, 2, NAN};
  // The six values sit at 1 to 6, between sentinels at 0 and 7 that reveal a write just outside
  // the range.
  float guard[8];
  for (int k = 0; k < 6; ++k) {
    std::copy(v, v + 6, guard + 1);
    guard[0] = guard[7] = -1234;
    // The result is ignored, since a set with NaN has no defined k-th value.
    fSelectKth(guard + 1, 6, k);
    EXPECT_EQ(guard[0], -1234);
    EXPECT_EQ(guard[7], -1234);
  }
}

} // namespace
