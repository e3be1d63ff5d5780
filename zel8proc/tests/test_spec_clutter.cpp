// Clutter filters on simulated spectra: without clutter almost nothing is
// removed; narrow zero-velocity clutter 20-50 dB above broad weather leaves
// the weather power within 2 dB and its velocity unbiased.  The clutter-to-
// noise ratio of each case stays within the dynamic range of its window
// (about 30 dB for Hamming, 45 dB for Blackman at N = 64): beyond it the
// window's own sidelobes leak clutter past any notch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "spec_signal.h"
#include "zel8proc/spectral.h"

namespace {

constexpr int N = 64;

struct FilterCase {
  const char *name;
  int type;
  int window;
  double clutterDb;        // clutter power over weather power
  double snrDb;            // weather power over noise power
  int minWidth, slopePts;  // notch half-width and its extension
  double weatherMean;      // fraction of the PRF
  double weatherWidth;
  bool knownNoise;
};

std::ostream &operator<<(std::ostream &os, const FilterCase &c) { return os << c.name; }

class ClutterFilterTest : public ::testing::TestWithParam<FilterCase> {};

double phaseOf(const specSums &s) { return std::atan2(s.r1[1], s.r1[0]); }

TEST_P(ClutterFilterTest, WeatherSurvives) {
  const FilterCase &c = GetParam();
  auto dft = std::make_unique<zel8DftWork>();
  initDftWindows(dft.get(), N);
  gaussClutterDesign designs[3] = {};
  const double weather = 1.0, noise = std::pow(10.0, -c.snrDb / 10), clutterWidth = 0.004;
  // Clutter width 0.004 of the PRF as the model's width (2 sigma / N in bins).
  const float modelWidth = static_cast<float>(2 * clutterWidth);
  specFilterEnv env{1000.0f, c.knownNoise ? static_cast<float>(noise) : 0.0f, 1000};
  zel8SpecFilt filter{c.type, c.minWidth, c.slopePts, 4, modelWidth * 2.5f, 0};

  std::mt19937 rng(4242 + c.type * 31 + static_cast<int>(c.clutterDb));
  const int trials = 60;
  double sumS = 0, sumS0 = 0, sumRemovedClean = 0, sumT0 = 0, sumDphi = 0, sumDphi2 = 0;
  for (int t = 0; t < trials; ++t) {
    auto clean = spectest::makeSeries(rng, N, {{weather, c.weatherMean, c.weatherWidth}}, noise);
    auto clutter = spectest::makeSeries(rng, N, {{weather * std::pow(10.0, c.clutterDb / 10), 0.0, clutterWidth}}, 0);
    std::vector<Ipp32fc> x(N);
    for (int j = 0; j < N; ++j) x[j] = Ipp32fc{clean[j].re + clutter[j].re, clean[j].im + clutter[j].im};

    std::vector<float> spectrum(N);
    specSums ref, cleanFiltered, filtered;
    fftBinSpectrum(spectrum.data(), &ref, clean.data(), N, c.window, nullptr, &env, designs, dft.get());
    fftBinSpectrum(spectrum.data(), &cleanFiltered, clean.data(), N, c.window, &filter, &env, designs, dft.get());
    fftBinSpectrum(spectrum.data(), &filtered, x.data(), N, c.window, &filter, &env, designs, dft.get());

    sumS0 += ref.S;
    sumT0 += cleanFiltered.T;
    sumRemovedClean += cleanFiltered.T - cleanFiltered.S;
    sumS += filtered.S;
    double d = phaseOf(filtered) - phaseOf(ref);
    d -= 2 * M_PI * std::round(d / (2 * M_PI));
    sumDphi += d;
    sumDphi2 += d * d;
  }
  // No clutter: under 0.2 dB of the power goes.
  EXPECT_LT(sumRemovedClean / sumT0, 0.05) << "removed without clutter";
  // With clutter: the weather's power within 2 dB (mean of linear powers).
  double ratioDb = 10 * std::log10(sumS / sumS0);
  EXPECT_LT(std::fabs(ratioDb), 2.0) << "power after filtering, dB";
  // Velocity: the mean phase error against the clutter-free estimate is
  // within five standard errors of zero, or below 1 % of the Nyquist interval.
  double mean = sumDphi / trials;
  double se = std::sqrt(std::max(sumDphi2 / trials - mean * mean, 0.0) / trials);
  EXPECT_LT(std::fabs(mean), std::max(5 * se, 0.01 * 2 * M_PI)) << "phase bias, rad";
  freeDftWindows(dft.get());
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ClutterFilterTest,
    ::testing::Values(FilterCase{"fixed_hamming_20", 1, 1, 20, 10, 2, 4, 0.25, 0.04, true},
                      FilterCase{"fixed_blackman_40", 1, 2, 40, 5, 3, 8, 0.25, 0.04, true},
                      FilterCase{"plain_blackman_30", 0, 2, 30, 10, 5, 0, -0.25, 0.04, true},
                      FilterCase{"variable_blackman_30", 2, 2, 30, 10, 3, 8, 0.25, 0.04, true},
                      FilterCase{"gauss_hamming_20", 3, 1, 20, 10, 0, 0, 0.25, 0.04, true},
                      FilterCase{"gauss_blackman_50", 3, 2, 50, -5, 0, 0, 0.3, 0.05, true},
                      FilterCase{"gauss_unknown_noise_40", 3, 2, 40, 10, 0, 0, 0.25, 0.04, false},
                      FilterCase{"gauss_overlap_30", 3, 2, 30, 10, 0, 0, 0.12, 0.05, true}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

// Gaussian filter edge cases.
TEST(GaussianFilter, ClutterBelowNoiseRemovesNothing) {
  auto dft = std::make_unique<zel8DftWork>();
  initDftWindows(dft.get(), 32);
  gaussClutterDesign design{};
  // Every bin, the clutter bins too, below the noise level of 1/32 a bin.
  std::vector<float> s(32, 0.3f / 32);
  auto before = s;
  EXPECT_EQ(gaussianClutterFilter(s.data(), 0.02f, 1.0f, 1, dft.get(), &design), 0.0f);
  EXPECT_EQ(s, before);
  freeDftWindows(dft.get());
}

TEST(GaussianFilter, NoiseOnlyWithUnknownNoiseFillsTheRegionWithTheNoise) {
  auto dft = std::make_unique<zel8DftWork>();
  initDftWindows(dft.get(), 64);
  gaussClutterDesign design{};
  std::mt19937 rng(3);
  auto x = spectest::makeSeries(rng, 64, {}, 1.0);
  std::vector<float> s(64);
  windowedPowerSpectrum(s.data(), x.data(), 1, dft.get(), 64);
  s[0] = 50;   // the clutter, one bin
  specSortItem items[64];
  sortSpectrumDb(items, s.data(), 64);
  float n0 = 0;
  int start = estimateSpectrumNoise(items, 64, &n0);
  auto before = s;
  gaussianClutterFilter(s.data(), 0.005f, 0.0f, 1, dft.get(), &design);
  if (start < 0) {
    EXPECT_FLOAT_EQ(s[0], n0);
  }
  int changed = 0;
  for (int k = 0; k < 64; ++k) changed += s[k] != before[k];
  EXPECT_GE(changed, 1);
  EXPECT_LT(s[0], 1.0f);
  freeDftWindows(dft.get());
}

TEST(GaussianFilter, ShortSpectrumLimitsTheRegion) {
  auto dft = std::make_unique<zel8DftWork>();
  initDftWindows(dft.get(), 16);
  gaussClutterDesign design{};
  std::vector<float> s(16, 1e-3f);
  for (int k = -3; k <= 3; ++k) s[(k + 16) % 16] = 1e6f / (1 + k * k);
  auto before = s;
  gaussianClutterFilter(s.data(), 0.3f, 16e-3f, 2, dft.get(), &design);
  int changed = 0;
  for (int k = 0; k < 16; ++k) changed += s[k] != before[k];
  EXPECT_LE(changed, 7);
  EXPECT_LE(design.nModel, 29);
  EXPECT_LT(s[0], 1.0f);
  freeDftWindows(dft.get());
}

TEST(GaussianFilter, ModelIsRebuiltOnlyWhenItsInputsChange) {
  auto dft = std::make_unique<zel8DftWork>();
  initDftWindows(dft.get(), 64);
  gaussClutterDesign design{};
  designClutterModel(&design, 0.01f, 2, dft.get());
  EXPECT_EQ(design.nPoints, 64);
  EXPECT_FLOAT_EQ(design.m[0], 1.0f);
  for (int i = 1; i < 30; ++i) EXPECT_LE(design.m[i], design.m[i - 1]);
  int k = design.nModel;
  EXPECT_GE(k, 2);
  design.m[5] = 123;   // a marker that survives an unchanged design
  designClutterModel(&design, 0.01f, 2, dft.get());
  EXPECT_EQ(design.m[5], 123);
  designClutterModel(&design, 0.05f, 2, dft.get());
  EXPECT_NE(design.m[5], 123);
  EXPECT_GE(design.nModel, k);   // a wider clutter model reaches further
  freeDftWindows(dft.get());
}

} // namespace
