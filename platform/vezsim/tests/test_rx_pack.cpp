// The simulated receiver's word packing: the table-driven packer gives the
// same words as the plain one on a table of edge cases and on random values
// over the whole dynamic range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../src/rxmodel.h"

namespace {

TEST(RxPack, TableFormMatchesThePlainForm) {
  const double edge[] = {0.0,
                         -0.0,
                         1.0,
                         -1.0,
                         0.5,
                         -0.5,
                         1.5,
                         8191.49,
                         8191.5,
                         8191.4900001,
                         8191.48,
                         8192.0 * 4 - 2,
                         8191.49 * 4,
                         8191.49 * 4 + 1e-9,
                         2147483648.0,
                         -2147483648.0,
                         8191.49 * 1073741824.0,
                         8191.5 * 1073741824.0,
                         1e30,
                         -1e30,
                         1e-30,
                         3.0e-39,   // below the float range's normal numbers
                         std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(),
                         0.49999997,
                         -2.5,
                         2.5,
                         std::ldexp(0.5, -14),
                         std::ldexp(1.5, -15)};
  for (double i : edge)
    for (double q : edge) {
      if (std::isnan(i) || std::isnan(q)) continue;   // the plain form's NaN rounding is unspecified
      ASSERT_EQ(vezsim_rx_pack(i, q), vezsim_rx_pack_plain(i, q)) << i << " " << q;
    }
  // Far past full scale the mantissas stay clamped with their signs.
  const double huge[] = {1e30, std::ldexp(1.0, 90), std::numeric_limits<double>::infinity()};
  for (double h : huge) {
    EXPECT_EQ(vezsim_rx_pack_plain(h, -h), 0x1FFFu << 18 | 0x2000u << 4) << h;
    EXPECT_EQ(vezsim_rx_pack_plain(-h, 1.0), 0x2000u << 18) << h;
  }
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> ex(-40, 34);
  for (int k = 0; k < 2000000; k++) {
    // Float samples, as the generator gives them, and exact halves of the mantissa grid.
    double i = static_cast<float>(std::ldexp(mant(g), ex(g)));
    double q = k % 3 ? static_cast<float>(std::ldexp(mant(g), ex(g))) : 0.0;
    if (k % 7 == 0) i = std::ldexp(std::floor(mant(g) * 16384) + 0.5, ex(g) / 2);
    ASSERT_EQ(vezsim_rx_pack(i, q), vezsim_rx_pack_plain(i, q)) << i << " " << q;
  }
}

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// The block packers (vector lanes where the machine has them, and the
// portable form) against the pair packer, word by word, at block lengths
// that leave a tail past the lanes.
void expectBlockMatches(const std::vector<float> &re, const std::vector<float> &im) {
  const int n = static_cast<int>(re.size());
  std::vector<uint32_t> fast(n + 1, 0xDEADBEEF), portable(n + 1, 0xDEADBEEF);
  vezsim_rx_pack_floats(re.data(), im.data(), n, fast.data());
  vezsim_rx_pack_floats_portable(re.data(), im.data(), n, portable.data());
  for (int j = 0; j < n; j++) {
    const uint32_t want = vezsim_rx_pack(re[j], im[j]);
    ASSERT_EQ(fast[j], want) << j << ": " << re[j] << " " << im[j];
    ASSERT_EQ(portable[j], want) << j << ": " << re[j] << " " << im[j];
  }
  EXPECT_EQ(fast[n], 0xDEADBEEF);   // nothing written past the block
  EXPECT_EQ(portable[n], 0xDEADBEEF);
}

TEST(RxPack, BlockFormMatchesThePairForm) {
  // Every exponent field with mantissas at the ends, at the exponent step
  // (8191.49 * 2^11 = 16776171.52 with the leading one) and at halves of
  // the mantissa grid, both signs, each against a set of partners.
  std::vector<float> values;
  const uint32_t mant[] = {0, 1, 2, 3, 0x400000, 0x400001, 0x7FFFFF, 0x7FFFFE, 16776171 - 0x800000,
                           16776172 - 0x800000, 16776173 - 0x800000, 0x100, 0x180, 0x1000, 0x1800};
  for (uint32_t ex = 0; ex < 256; ex++)
    for (uint32_t m : mant)
      for (uint32_t sign : {0u, 0x80000000u}) values.push_back(from_bits(sign | ex << 23 | m));
  const float partners[] = {0.0f, -0.0f, 1.0f, -3.5f, 8191.49f, 2147483648.0f, 1e-40f, -1e30f, 0.5f, 12345.678f};
  std::vector<float> re, im;
  for (float v : values)
    for (float p : partners) {
      re.push_back(v);
      im.push_back(p);
      re.push_back(p);
      im.push_back(v);
      re.push_back(v);
      im.push_back(-v);
    }
  expectBlockMatches(re, im);
  // Random bit patterns (NaNs, infinities and subnormals among them), and
  // samples as the generator makes them: a spread of powers with exact
  // halves planted in the low mantissa bits.
  std::mt19937 g(7);
  for (int len : {1, 7, 8, 9, 3073, 100003}) {
    re.assign(len, 0);
    im.assign(len, 0);
    for (int j = 0; j < len; j++) {
      if (j % 2) {
        re[j] = from_bits(g());
        im[j] = from_bits(g());
      } else {
        const int t = 1 + static_cast<int>(g() % 23);
        const uint32_t low = (1u << (t - 1)) | (g() & ~((2u << (t - 1)) - 1) & 0x7FFFFF);
        re[j] = from_bits((g() & 0x80000000u) | (100 + g() % 80) << 23 | low);
        im[j] = std::ldexp(static_cast<float>(static_cast<int>(g() % 2000001) - 1000000), static_cast<int>(g() % 40));
      }
    }
    expectBlockMatches(re, im);
  }
}

}  // namespace
