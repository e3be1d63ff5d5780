// Spectral kernels against known truth: spectral sums against circular
// autocorrelations, the order-statistics noise estimate, notch edges and the
// automatic window choice.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "spec_signal.h"
#include "zel8proc/spectral.h"

namespace {

struct DftWork {
  std::unique_ptr<zel8DftWork> w = std::make_unique<zel8DftWork>();
  explicit DftWork(int n) { initDftWindows(w.get(), n); }
  ~DftWork() { freeDftWindows(w.get()); }
  zel8DftWork *get() { return w.get(); }
};

using cd = std::complex<double>;

// Circular lag-m autocorrelation (1/N) sum y[n+m] conj(y[n]) of the windowed series.
cd circularLag(const std::vector<cd> &y, int m) {
  int n = static_cast<int>(y.size());
  cd s = 0;
  for (int j = 0; j < n; ++j) s += y[(j + m) % n] * std::conj(y[j]);
  return s / static_cast<double>(n);
}

struct SumsCase {
  int n;
  int window;
};

class SpectralSumsTest : public ::testing::TestWithParam<SumsCase> {};

TEST_P(SpectralSumsTest, EqualCircularLagsOfWindowedSeries) {
  auto [n, window] = GetParam();
  DftWork dft(n);
  std::mt19937 rng(1234 + n * 7 + window);
  auto x = spectest::makeSeries(rng, n, {{4.0, 0.2, 0.03}}, 0.5);
  std::vector<float> spectrum(n);
  windowedPowerSpectrum(spectrum.data(), x.data(), window, dft.get(), n);
  specSums sums{};
  spectralSums(&sums, spectrum.data(), dft.get());

  std::vector<cd> y(n);
  for (int j = 0; j < n; ++j) y[j] = cd(x[j].re, x[j].im) * static_cast<double>(dft.get()->fWindow[window][2 * j]);
  cd r0 = circularLag(y, 0), r1 = circularLag(y, 1), r2 = circularLag(y, 2);
  double tol = 1e-5 * r0.real();
  EXPECT_NEAR(sums.S, r0.real(), tol);
  // The sums hold the conjugated lags.
  EXPECT_NEAR(sums.r1[0], r1.real(), tol);
  EXPECT_NEAR(sums.r1[1], -r1.imag(), tol);
  EXPECT_NEAR(sums.r2[0], r2.real(), tol);
  EXPECT_NEAR(sums.r2[1], -r2.imag(), tol);
}

INSTANTIATE_TEST_SUITE_P(Windows, SpectralSumsTest,
                         ::testing::Values(SumsCase{16, 0}, SumsCase{64, 1}, SumsCase{64, 2}, SumsCase{50, 3},
                                           SumsCase{128, 4}, SumsCase{72, 1}));

// Periodogram of white noise: the sorted bins follow exponential order
// statistics, so the estimate finds no signal and the level lies within 1 dB.
TEST(SpectrumNoise, WhiteNoiseGivesNoSignalAndTheLevel) {
  const int n = 64, trials = 400;
  DftWork dft(n);
  std::mt19937 rng(77);
  double sumDb = 0, sumSq = 0;
  int starts = 0;
  for (int t = 0; t < trials; ++t) {
    auto x = spectest::makeSeries(rng, n, {}, 2.0);
    std::vector<float> spectrum(n);
    windowedPowerSpectrum(spectrum.data(), x.data(), 0, dft.get(), n);
    specSortItem items[n];
    sortSpectrumDb(items, spectrum.data(), n);
    for (int i = 1; i < n; ++i) ASSERT_LE(items[i - 1].fDb, items[i].fDb);
    float noise = 0;
    if (estimateSpectrumNoise(items, n, &noise) >= 0) ++starts;
    double err = 10 * std::log10(noise / (2.0 / n));
    sumDb += err;
    sumSq += err * err;
  }
  double mean = sumDb / trials;
  double sd = std::sqrt(sumSq / trials - mean * mean);
  EXPECT_LT(std::fabs(mean), 1.0) << "mean level error dB";
  // One exponential bin spreads 5.6 dB; the estimate pools about a third of
  // the bins, so its spread stays well below 2 dB.
  EXPECT_LT(sd, 2.0) << "spread of the level dB";
  EXPECT_LT(starts, trials / 20) << "false signal starts";
}

// A strong narrow signal: found, and its bins marked.
TEST(SpectrumNoise, StrongSignalIsFoundAndMarked) {
  const int n = 64;
  DftWork dft(n);
  std::mt19937 rng(5);
  auto x = spectest::makeSeries(rng, n, {{100.0, 10.5 / 64, 0.5 / 64}}, 1.0);
  std::vector<float> spectrum(n);
  windowedPowerSpectrum(spectrum.data(), x.data(), 2, dft.get(), n);
  specSortItem items[n];
  sortSpectrumDb(items, spectrum.data(), n);
  float noise = 0;
  int start = estimateSpectrumNoise(items, n, &noise);
  ASSERT_GE(start, 0);
  uint8_t marks[n];
  markSignalBins(items, n, start, marks, 1 | 2 | 4);
  for (int k = 9; k <= 12; ++k) EXPECT_TRUE(marks[k]) << k;
  int far = 0;
  for (int k = 30; k < 60; ++k) far += marks[k];
  EXPECT_EQ(far, 0);
  // The strongest bin is always marked; nothing is marked below the start.
  EXPECT_TRUE(marks[items[n - 1].iBin]);
}

TEST(SpectrumNoise, MarkOptions) {
  const int n = 16;
  specSortItem items[n];
  float spectrum[n];
  for (int k = 0; k < n; ++k) spectrum[k] = 1.0f;
  spectrum[4] = 100;
  spectrum[6] = 90;
  spectrum[12] = 80;
  sortSpectrumDb(items, spectrum, n);
  uint8_t marks[n];
  markSignalBins(items, n, n - 3, marks, 0);
  EXPECT_TRUE(marks[4] && marks[6] && marks[12] && !marks[5]);
  markSignalBins(items, n, n - 3, marks, 2);   // bin 5 lies between two marks
  EXPECT_TRUE(marks[5]);
  markSignalBins(items, n, n - 3, marks, 2 | 4);   // bin 12 stands alone
  EXPECT_FALSE(marks[12]);
  EXPECT_TRUE(marks[4] && marks[5] && marks[6]);
  markSignalBins(items, n, -1, marks, 7);
  for (int k = 0; k < n; ++k) EXPECT_FALSE(marks[k]);
}

struct EdgeCase {
  const char *name;
  std::vector<float> spectrum;
  int minHalf, maxHalf, lo, hi;
};

TEST(NotchEdges, Table) {
  std::vector<float> flat(32, 1.0f);
  std::vector<float> falling(32, 1.0f);
  for (int k = 0; k < 6; ++k) falling[k] = falling[(32 - k) % 32] = std::pow(10.0f, 6.0f - k);
  std::vector<float> lopsided = falling;
  lopsided[29] = 1e6f;   // the lower side rises again at -3
  EdgeCase cases[] = {
      {"flat", flat, 3, 8, -3, 3},
      {"falling, capped", falling, 1, 4, -4, 4},
      {"falling, to the floor", falling, 1, 10, -7, 7},
      {"lopsided", lopsided, 1, 10, -3, 7},
      {"min raised to 1", flat, 0, 0, -1, 1},
      {"max below min", flat, 3, 1, -3, 3},
      {"never past half", falling, 40, 40, -15, 15},
  };
  for (const EdgeCase &c : cases) {
    int lo = 0, hi = 0;
    findNotchEdges(c.spectrum.data(), 32, c.minHalf, c.maxHalf, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.name;
    EXPECT_EQ(hi, c.hi) << c.name;
  }
}

TEST(FixedNotch, LowersTheNotchToTheEdgeLine) {
  float s[16];
  for (float &v : s) v = 2.0f;
  s[0] = 1000;
  s[1] = 100;
  s[15] = 100;
  s[14] = 3;     // edge point below the notch: inside the edge points, not the minimum
  s[2] = 1.0f;   // minimum of the upper edge
  float removed = fixedNotchFilter(s, 16, 2, -2, 2);
  // a = min(s[-1], s[-2], s[-3]) = 2, b = min(s[1], s[2], s[3]) = 1: line 2, 1.5, 1.
  EXPECT_FLOAT_EQ(s[15], 2.0f);
  EXPECT_FLOAT_EQ(s[0], 1.5f);
  EXPECT_FLOAT_EQ(s[1], 1.0f);
  EXPECT_FLOAT_EQ(removed, 98 + 998.5f + 99);
  EXPECT_FLOAT_EQ(s[14], 3.0f);   // outside the notch: untouched
  EXPECT_EQ(fixedNotchFilter(s, 16, 2, 0, 1), 0.0f);
}

TEST(VariableNotch, RefillsFromTheFitOfTheEdges) {
  // A spectrum that is a parabola in dB everywhere but the notch.
  const int n = 32;
  float s[n];
  auto level = [](int k) { return std::pow(10.0f, (20.0f - 0.05f * k * k) / 10.0f); };
  for (int k = -16; k < 16; ++k) s[(k + n) % n] = level(k);
  s[0] = s[1] = s[n - 1] = 1e6f;
  float before = 0;
  for (float v : s) before += v;
  float removed = variableNotchFilter(s, n, 4, -2, 2, 1e-15f);
  for (int k = -1; k <= 1; ++k) EXPECT_NEAR(s[(k + n) % n], level(k), 1e-3f * level(k)) << k;
  float after = 0;
  for (float v : s) after += v;
  EXPECT_NEAR(removed, before - after, 1e-3f * before);
}

// No filter: T = S.  Automatic window: little clutter keeps the rectangular
// window, moderate clutter Hamming, heavy clutter Blackman.
TEST(FftBin, AutomaticWindowChoice) {
  const int n = 64;
  DftWork dft(n);
  gaussClutterDesign designs[3] = {};
  specFilterEnv env{1000.0f, 0.0f, 1000};
  zel8SpecFilt notch{1, 2, 3, 4, 0.0f, 0};
  struct Case {
    double clutterDb;
    bool filtered;
    int window;
  } cases[] = {{-100, false, 0}, {-100, true, 0}, {17, true, 1}, {45, true, 2}};
  std::mt19937 rng(11);
  for (const Case &c : cases) {
    std::vector<spectest::Component> parts = {{1.0, 0.3, 0.04}};
    if (c.clutterDb > -100) parts.push_back({std::pow(10.0, c.clutterDb / 10), 0.0, 0.002});
    auto x = spectest::makeSeries(rng, n, parts, 0.01);
    std::vector<float> spectrum(n);
    specSums sums;
    int used = fftBinSpectrum(spectrum.data(), &sums, x.data(), n, 5, c.filtered ? &notch : nullptr, &env, designs,
                              dft.get());
    EXPECT_EQ(used, c.window) << c.clutterDb;
    if (!c.filtered) {
      EXPECT_EQ(sums.T, sums.S);
    }
  }
}

TEST(FftBin, WindowOverride) {
  zel8SpecFilt f{};
  EXPECT_EQ(iFilterWindow(&f, 2), 2);
  f.iWinType = 0x103;
  EXPECT_EQ(iFilterWindow(&f, 2), 3);
  f.iWinType = 0x109;
  EXPECT_EQ(iFilterWindow(&f, 2), 5);
  f.iWinType = 0x003;
  EXPECT_EQ(iFilterWindow(&f, 1), 1);
  EXPECT_EQ(iFilterWindow(nullptr, 4), 4);
}

} // namespace
