// The fused lag loop that bench_proc times as its strongest baseline, and
// the check that refuses its figures when its sums are wrong, on a CPI of
// correlated channels (the second is the first turned and scaled, plus
// noise), so that every sum, the cross sums too, is far from zero.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lag_check.h"
#include "lag_native.h"

namespace {

struct Cpi {
  int pulses, bins;
  std::vector<std::vector<float>> data[2];
  std::vector<const float *> rows[2];
  std::vector<std::vector<float>> sums;
  float *out[12];
  Cpi(int p, int b) : pulses(p), bins(b), sums(12, std::vector<float>(static_cast<size_t>(b))) {
    std::mt19937 rng(17);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    for (int c = 0; c < 2; ++c) data[c].assign(static_cast<size_t>(p), std::vector<float>(2 * static_cast<size_t>(b)));
    for (size_t j = 0; j < static_cast<size_t>(p); ++j)
      for (size_t k = 0; k < static_cast<size_t>(b); ++k) {
        // A tone per bin (a velocity) under noise; V = 0.7 e^(j 0.6) H + noise.
        const float a = 0.02f * static_cast<float>(k % 97) * static_cast<float>(j) + 0.3f * static_cast<float>(k);
        const float hr = 3.0f * std::cos(a) + nd(rng), hi = 3.0f * std::sin(a) + nd(rng);
        data[0][j][2 * k] = hr;
        data[0][j][2 * k + 1] = hi;
        data[1][j][2 * k] = 0.7f * (hr * std::cos(0.6f) - hi * std::sin(0.6f)) + 0.3f * nd(rng);
        data[1][j][2 * k + 1] = 0.7f * (hr * std::sin(0.6f) + hi * std::cos(0.6f)) + 0.3f * nd(rng);
      }
    for (int c = 0; c < 2; ++c)
      for (auto &r : data[c]) rows[c].push_back(r.data());
    for (size_t k = 0; k < 12; ++k) out[k] = sums[k].data();
  }
  const float *const *b(int channels) const { return channels == 2 ? rows[1].data() : nullptr; }
  void fused(int channels) { lagSumsNative(rows[0].data(), b(channels), pulses, bins, out); }
  int firstDiffer(int channels) const { return lagSumsFirstDiffer(rows[0].data(), b(channels), pulses, bins, out); }
};

// One and two channels, a whole number of the loop's tiles of bins and not.
TEST(LagSums, TheFusedLoopAgreesWithThePlainSums) {
  for (int bins : {3072, 300})
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(bins) + " bins, " + std::to_string(channels) + " ch");
      Cpi cpi(64, bins);
      cpi.fused(channels);
      EXPECT_EQ(cpi.firstDiffer(channels), -1);
    }
}

// Each kind of slip in one sum is named by the check, so that bench_proc
// gives no verdict on it: a sign broken (a conjugate, or the cross sum
// taken as conj(b) a), a sum scaled, one bin wrong.
TEST(LagSums, TheCheckNamesABrokenSumOfEitherChannelOrTheCrossSum) {
  struct Case {
    const char *what;
    int sum;       // which of the 12
    int bin;       // -1 every bin
    float factor;  // the sum times this
    int channels;
  };
  const Case cases[] = {
      {"r1 of a conjugated", 2, -1, -1.0f, 1},
      {"r2 of a conjugated", 4, -1, -1.0f, 2},
      {"r0 of a 1 % high in one bin", 0, 299, 1.01f, 1},
      {"r0 of b 1 % high", 5, -1, 1.01f, 2},
      {"r1 of b conjugated", 7, -1, -1.0f, 2},
      {"r2 of b re negated in one bin", 8, 17, -1.0f, 2},
      {"cross sum re negated", 10, -1, -1.0f, 2},
      {"cross sum conj(b) a (im negated)", 11, -1, -1.0f, 2},
      {"cross sum im wrong in the last bin", 11, 299, -1.0f, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Cpi cpi(64, 300);
    cpi.fused(c.channels);
    ASSERT_EQ(cpi.firstDiffer(c.channels), -1);
    for (int k = 0; k < cpi.bins; ++k)
      if (c.bin < 0 || k == c.bin) cpi.out[c.sum][k] *= c.factor;
    EXPECT_EQ(cpi.firstDiffer(c.channels), c.sum);
  }
}

} // namespace
