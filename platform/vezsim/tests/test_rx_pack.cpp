// The simulated receiver's word packing: the table-driven packer gives the
// same words as the plain one on a table of edge cases and on random values
// over the whole dynamic range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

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

}  // namespace
