// Receive filter quantizer fed a design without a usable sample rate: the
// non-finite coefficients come out as 0 taps, the finite ones as usual.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zel8main/menus.h"

namespace {

TEST(FirQuantizeNonFinite, NonFiniteCoefficientsAreZeroTaps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int n = 16;
  struct Case {
    const char *name;
    float bad;    // the non-finite value
    int every;    // 1: at every coefficient, 0: only at index 5
  } cases[] = {{"all NaN", nan, 1}, {"all +inf", inf, 1}, {"all -inf", -inf, 1}, {"one NaN", nan, 0}, {"one inf", inf, 0}};
  for (const Case &c : cases) {
    float a[n], b[n], a0[n], b0[n];
    for (int i = 0; i < n; i++) {
      a0[i] = float(std::sin(0.4 * i) * 0.5);
      b0[i] = float(std::cos(0.4 * i) * 0.5);
      const bool hit = c.every || i == 5;
      a[i] = hit ? c.bad : a0[i];
      b[i] = hit ? c.bad : b0[i];
      if (hit) a0[i] = b0[i] = 0;   // what the bad value must count as
    }
    int32_t ta[n], tb[n], ra[n], rb[n];
    int err = firQuantize(ta, tb, a, b, n, 16);
    int ref = firQuantize(ra, rb, a0, b0, n, 16);
    EXPECT_EQ(err, ref) << c.name;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(ta[i], ra[i]) << c.name << " tap " << i;
      EXPECT_EQ(tb[i], rb[i]) << c.name << " tap " << i;
      if (c.every) {
        EXPECT_EQ(ta[i], 0) << c.name << " tap " << i;
      }
    }
  }
}

} // namespace
