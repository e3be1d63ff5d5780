// DFT work object: window normalisation, windowed power spectra against a
// direct DFT for many lengths, averaging, level matching, refusals, and the
// direct strided DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "dft_work.h"

namespace {

using cd = std::complex<double>;

// What the report hook saw: how many reports arrived, plus the status and first two integer
// arguments of the latest. Tests reset it to look at one call alone.
struct Reports {
  int count = 0;
  tal_status last = 0;
  long long a1 = 0, a2 = 0;
};
Reports gReports;

// Installed in place of normal reporting, so a refusal can be checked by its status and arguments.
// It reads the arguments as integers, which suits the two lengths of RT_SPECTRUM_LENGTH.
int capture(tal_status s, uint32_t, const tal_arg args[4]) {
  ++gReports.count;
  gReports.last = s;
  gReports.a1 = args[0].i;
  gReports.a2 = args[1].i;
  return 0;
}

class DftWork : public ::testing::Test {
protected:
  // The record is cleared before the hook goes in, so counts from an earlier test do not leak into
  // this one. make_unique value-initialises the work object before its first use.
  void SetUp() override {
    gReports = {};
    tal_set_report_hook(capture);
    work = std::make_unique<zel8DftWork>();
  }
  // The windows are released while the work object still exists. Tests that have already freed
  // them may still end here, since a second free is harmless.
  void TearDown() override {
    freeDftWindows(work.get());
    tal_set_report_hook(nullptr);
  }
  std::unique_ptr<zel8DftWork> work;
};

// Noise plus a tone that turns 0.4 radians a sample, so the spectrum has both a peak and a floor.
// The fixed seed repeats the series, and the braces fix the order in which the two random draws
// are made.
std::vector<Ipp32fc> series(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<float> u(0, 1);
  std::vector<Ipp32fc> x(n);
  for (int i = 0; i < n; ++i) x[i] = {u(g) + float(std::cos(0.4 * i)), u(g) + float(std::sin(0.4 * i))};
  return x;
}

// |DFT(x w)|^2 / N^2 in double, w the window of the type scaled to power N.
std::vector<double> direct_spectrum(const Ipp32fc *x, int n, int type) {
  float c[3];
  fWindowCoefs(type, n, c);
  std::vector<double> w(n);
  double s = 0;
  for (int i = 0; i < n; ++i) {
    w[i] = fWindowValue(i, n, c);
    s += w[i] * w[i];
  }
  // The factor sqrt(n / s) makes the squared samples sum to n, the scaling the library's windows
  // are expected to have.
  for (auto &v : w) v *= std::sqrt(n / s);
  std::vector<double> p(n);
  for (int k = 0; k < n; ++k) {
    cd acc = 0;
    // Taking j * k modulo n first keeps the angle below one turn, which preserves the accuracy of
    // the reference at large lengths.
    for (int j = 0; j < n; ++j)
      acc += cd(x[j].re, x[j].im) * w[j] * std::polar(1.0, -2 * M_PI * double((long long)j * k % n) / n);
    p[k] = std::norm(acc / double(n));
  }
  return p;
}

TEST_F(DftWork, WindowsHavePowerNAndTheirShape) {
  // The lengths include 1 to 3, where some formulas degenerate, and both powers of two and other
  // sizes.
  for (int n : {1, 2, 3, 4, 8, 63, 64, 100, 1000, 1024}) {
    ASSERT_TRUE(tal_ok(initDftWindows(work.get(), n)));
    EXPECT_EQ(work->iTag, DFT_WORK_TAG);
    EXPECT_EQ(work->fLevelExponent, 0.0f);
    for (int w = 0; w < DFT_NUM_WINDOWS; ++w) {
      double s = 0;
      for (int i = 0; i < n; ++i) {
        // Each window value is stored twice in a row so that the table can multiply interleaved
        // real and imaginary parts directly. Sample i is therefore at index 2 * i.
        EXPECT_EQ(work->fWindow[w][2 * i], work->fWindow[w][2 * i + 1]);
        s += double(work->fWindow[w][2 * i]) * work->fWindow[w][2 * i];
      }
      EXPECT_NEAR(s, n, 1e-4 * n) << "n " << n << " window " << w;
      // the samples keep the formula's shape: ratio to the formula is constant
      float c[3];
      fWindowCoefs(w, n, c);
      // The scale is taken from the first sample and must then hold for all the others. This
      // catches a distorted window that still has the right power.
      double g = work->fWindow[w][0] / fWindowValue(0, n, c);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(work->fWindow[w][2 * i], g * fWindowValue(i, n, c), 1e-5 * g);
    }
    freeDftWindows(work.get());
  }
}

TEST_F(DftWork, WindowCoefficientsAndSidelobes) {
  float c[3];
  // The return value is 1 plus half the squared ratio of each cosine coefficient to the constant
  // one: here 0.8519 squared, halved, gives 1.363.
  EXPECT_FLOAT_EQ(fWindowCoefs(1, 64, c), float(1 + (0.46 / 0.54) * (0.46 / 0.54) / 2));
  EXPECT_FLOAT_EQ(c[0], 0.54f);
  // The coefficient array is optional; a null pointer asks for the return value alone.
  EXPECT_FLOAT_EQ(fWindowCoefs(2, 64, nullptr), float(1 + (0.5 / 0.42) * (0.5 / 0.42) / 2 + (0.08 / 0.42) * (0.08 / 0.42) / 2));
  EXPECT_FLOAT_EQ(fWindowCoefs(3, 3, c), 1.0f);   // N < 4: rectangular
  EXPECT_EQ(c[1], 0.0f);
  fWindowCoefs(3, 64, c);
  // Window 3 depends on the length: for 64 points e is -0.2506, so c[0] is about 0.3747 and c[2]
  // about 0.1253.
  double e = -0.5 / (std::cos(2 * M_PI / 63) + 1);
  EXPECT_FLOAT_EQ(c[0], float((e + 1) / 2));
  EXPECT_FLOAT_EQ(c[2], float(-e / 2));
  // The first of four samples is taken an eighth of a turn in, half a sample from the start, and
  // not at the start itself.
  EXPECT_FLOAT_EQ(fWindowValue(0, 4, c), float(c[0] + c[1] * std::cos(2 * M_PI / 8) + c[2] * std::cos(4 * M_PI / 8)));
  const float lobes[6] = {-13, -42, -57, -57, -57, -13};
  for (int w = 0; w < 6; ++w) EXPECT_EQ(fWindowSidelobeDb(w), lobes[w]);
}

TEST_F(DftWork, TonesAreTheReferenceCosines) {
  ASSERT_TRUE(tal_ok(initDftWindows(work.get(), 50)));
  for (int i = 0; i < 50; ++i) {
    EXPECT_NEAR(work->fTone[0][i], std::cos(2 * M_PI * i / 50), 1e-6);
    EXPECT_NEAR(work->fTone[1][i], -std::sin(2 * M_PI * i / 50), 1e-6);
    EXPECT_NEAR(work->fTone[2][i], std::cos(4 * M_PI * i / 50), 1e-6);
    EXPECT_NEAR(work->fTone[3][i], -std::sin(4 * M_PI * i / 50), 1e-6);
  }
}

TEST_F(DftWork, ToneSumsOfTheSpectrumAreTheCircularLagsOfTheWindowedSeries) {
  // sum_k P_k exp(2 pi i k m/N) = (1/N) sum_l z[l+m] conj(z[l]) with z the
  // windowed series: tones 0/1 give lag 1 (real, -imaginary), tones 2/3 lag 2.
  for (int n : {16, 64, 100}) {
    // The work object is reused across the lengths; this call rebuilds the windows and tones for
    // the new one.
    ASSERT_TRUE(tal_ok(checkDftWindows(work.get(), n)));
    auto x = series(n, 3 * n);
    std::vector<float> p(n);
    windowedPowerSpectrum(p.data(), x.data(), 1, work.get(), n);
    for (int m = 1; m <= 2; ++m) {
      cd r = 0;
      for (int l = 0; l < n; ++l) {
        int j = (l + m) % n;
        // The spectrum used window 1, so the series must be weighted with the same stored window
        // to compare.
        cd zj = cd(x[j].re, x[j].im) * double(work->fWindow[1][2 * j]);
        cd zl = cd(x[l].re, x[l].im) * double(work->fWindow[1][2 * l]);
        r += zj * std::conj(zl);
      }
      r /= double(n);
      float re, im;
      ippsDotProd_32f(p.data(), work->fTone[2 * (m - 1)], n, &re);
      ippsDotProd_32f(p.data(), work->fTone[2 * (m - 1) + 1], n, &im);
      double scale = 0;
      // The total power bounds the size of a lag, so it is the fair yardstick for the error even
      // when the lag itself is near zero.
      for (float v : p) scale += v;
      EXPECT_NEAR(re, r.real(), 1e-5 * scale) << "n " << n << " lag " << m;
      EXPECT_NEAR(im, -r.imag(), 1e-5 * scale) << "n " << n << " lag " << m;
    }
  }
}

class Spectrum : public DftWork, public ::testing::WithParamInterface<int> {};

TEST_P(Spectrum, MatchesADirectDftForEveryWindow) {
  int n = GetParam();
  ASSERT_TRUE(tal_ok(initDftWindows(work.get(), n)));
  auto x = series(n, n);
  std::vector<float> p(n);
  for (int w = 0; w < DFT_NUM_WINDOWS; ++w) {
    windowedPowerSpectrum(p.data(), x.data(), w, work.get(), n);
    auto want = direct_spectrum(x.data(), n, w);
    double peak = 0, err = 0;
    for (int k = 0; k < n; ++k) peak = std::max(peak, want[k]);
    for (int k = 0; k < n; ++k) err = std::max(err, std::fabs(p[k] - want[k]));
    // Errors are measured against the strongest bin, as single-precision rounding in weak bins
    // follows the overall level.
    EXPECT_LT(err / peak, 1e-5) << "n " << n << " window " << w;
  }
  EXPECT_EQ(gReports.count, 0);
}

// Powers of two, composite lengths and the primes 17 and 127 are all included, up to the longest
// length accepted, 1024.
INSTANTIATE_TEST_SUITE_P(Lengths, Spectrum, ::testing::Values(8, 12, 17, 64, 100, 127, 128, 250, 256, 500, 1000, 1024));

TEST_F(DftWork, LongerSeriesAverageTheFirstAndLastNSamples) {
  const int n = 64;
  ASSERT_TRUE(tal_ok(initDftWindows(work.get(), n)));
  auto x = series(96, 5);
  std::vector<float> p(n), a(n), b(n);
  // With 96 samples and N = 64 the two segments start at 0 and at 96 - 64 = 32, so the middle 32
  // samples are used twice.
  windowedPowerSpectrum(p.data(), x.data(), 2, work.get(), 96);
  windowedPowerSpectrum(a.data(), x.data(), 2, work.get(), n);
  windowedPowerSpectrum(b.data(), x.data() + 32, 2, work.get(), n);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(p[k], 0.5f * (a[k] + b[k]), 1e-6f * (1 + a[k] + b[k]));
  // window types outside 0..5 are clamped
  windowedPowerSpectrum(a.data(), x.data(), 9, work.get(), n);
  // Type 9 must behave as type 5. The results are compared exactly because both calls should use
  // the same window.
  windowedPowerSpectrum(b.data(), x.data(), 5, work.get(), n);
  for (int k = 0; k < n; ++k) EXPECT_EQ(a[k], b[k]);
}

TEST_F(DftWork, LengthsOutsideNTo1024AreRefused) {
  ASSERT_TRUE(tal_ok(initDftWindows(work.get(), 64)));
  std::vector<Ipp32fc> x(1100, Ipp32fc{1, 0});
  // The output starts at -1, a value no power spectrum can hold, so an untouched buffer can be
  // recognised.
  std::vector<float> p(64, -1.0f);
  // One below N and one above 1024 are the nearest lengths on each side that must be refused.
  for (int len : {63, 1025}) {
    gReports = {};
    windowedPowerSpectrum(p.data(), x.data(), 0, work.get(), len);
    EXPECT_EQ(gReports.count, 1);
    EXPECT_EQ(gReports.last, RT_SPECTRUM_LENGTH);
    EXPECT_EQ(gReports.a1, len);
    EXPECT_EQ(gReports.a2, 64);
    EXPECT_EQ(p[0], -1.0f);   // nothing computed
  }
  freeDftWindows(work.get());   // init makes a new work: the old one is given back first
  EXPECT_TRUE(tal_is(initDftWindows(work.get(), 1025), RT_DFT_COUNT));
  // A refused length leaves the tag at zero, so the work object does not pass for a built one.
  EXPECT_EQ(work->iTag, 0u);
}

TEST_F(DftWork, LevelMatchBringsTheSpectrumToTheSeriesPower) {
  const int n = 128;
  ASSERT_TRUE(tal_ok(initDftWindows(work.get(), n)));
  auto x = series(n, 9);
  double r = 0;
  for (auto &v : x) r += double(v.re) * v.re + double(v.im) * v.im;
  std::vector<float> p(n), q(n);
  windowedPowerSpectrum(q.data(), x.data(), 2, work.get(), n);
  // The spectrum is scaled by (series power / spectrum power) raised to this exponent: 0 leaves it
  // alone and 1 brings its sum to r / n.
  work->fLevelExponent = 1;
  windowedPowerSpectrum(p.data(), x.data(), 2, work.get(), n);
  double s = 0;
  for (float v : p) s += v;
  EXPECT_NEAR(s, r / n, 1e-5 * r / n);
  // half the exponent moves half the way (in dB)
  double s0 = 0;
  for (float v : q) s0 += v;
  work->fLevelExponent = 0.5f;
  windowedPowerSpectrum(p.data(), x.data(), 2, work.get(), n);
  double sh = 0;
  for (float v : p) sh += v;
  // At exponent 0.5 the sum becomes the geometric mean of the unscaled sum and the series power,
  // which is the midpoint of their logarithms.
  EXPECT_NEAR(std::log(sh), 0.5 * (std::log(s0) + std::log(r / n)), 1e-5);
}

TEST_F(DftWork, CheckRebuildsOnlyWhenFreedOrResized) {
  ASSERT_TRUE(tal_ok(initDftWindows(work.get(), 32)));
  work->fLevelExponent = 0.7f;
  ASSERT_TRUE(tal_ok(checkDftWindows(work.get(), 32)));
  EXPECT_EQ(work->fLevelExponent, 0.7f);   // unchanged
  // A new length rebuilds the work and puts the level exponent back to 0, so a caller that uses
  // level matching must set it again after a resize.
  ASSERT_TRUE(tal_ok(checkDftWindows(work.get(), 48)));
  EXPECT_EQ(work->nPoints, 48);
  EXPECT_EQ(work->fLevelExponent, 0.0f);
  freeDftWindows(work.get());
  EXPECT_EQ(work->nPoints, 0);
  EXPECT_EQ(work->iTag, 0u);
  freeDftWindows(work.get());   // twice is harmless
  // Although the length is the same as before, freeing cleared it and the tag, so the windows are
  // built again.
  ASSERT_TRUE(tal_ok(checkDftWindows(work.get(), 48)));
  EXPECT_EQ(work->iTag, DFT_WORK_TAG);
}

// Flag bit 0 selects the negative exponent and bit 1 divides by n. Strides are counted in floats.
struct DirectCase {
  int n, inStride, outStride, flags;
};
class DirectDft : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectDft, MatchesTheDefinition) {
  auto [n, is, os, flags] = GetParam();
  std::mt19937 g(n);
  std::normal_distribution<float> u(0, 1);
  // The arrays hold n times the stride, so the last index used, (n - 1) * stride, is in range.
  std::vector<float> re(n * is), im(n * is), ro(n * os, 0), io(n * os, 0);
  for (auto &v : re) v = u(g);
  for (auto &v : im) v = u(g);
  ASSERT_EQ(dft_complex(re.data(), im.data(), is, ro.data(), io.data(), os, n, flags), TAL_SUCCESS);
  double s = (flags & 1) ? -1 : 1, gain = (flags & 2) ? 1.0 / n : 1.0;
  for (int k = 0; k < n; ++k) {
    cd acc = 0;
    for (int j = 0; j < n; ++j) acc += cd(re[j * is], im[j * is]) * std::polar(1.0, s * 2 * M_PI * j * k / n);
    acc *= gain;
    EXPECT_NEAR(ro[k * os], acc.real(), 1e-4 * (1 + std::abs(acc)));
    EXPECT_NEAR(io[k * os], acc.imag(), 1e-4 * (1 + std::abs(acc)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectDft,
                         ::testing::Values(DirectCase{1, 1, 1, 0}, DirectCase{7, 1, 1, 1}, DirectCase{16, 2, 1, 3},
                                           DirectCase{30, 1, 3, 2}, DirectCase{64, 2, 2, 1}));

TEST(DirectDftErrors, InPlaceAndBadCounts) {
  std::vector<float> re = {1, 2, 3, 4}, im = {0, 0, 0, 0};
  ASSERT_EQ(dft_complex(re.data(), im.data(), 1, re.data(), im.data(), 1, 4, 3), TAL_SUCCESS);
  EXPECT_NEAR(re[0], 2.5, 1e-6);   // mean, computed before any output was written
  // The flags ask for the negative exponent and division by 4, so bin 2 is (1 - 2 + 3 - 4) / 4 =
  // -0.5. It would come out wrong if bin 0 had already overwritten the first input.
  EXPECT_NEAR(re[2], -0.5, 1e-6);
  EXPECT_TRUE(tal_is(dft_complex(re.data(), im.data(), 1, re.data(), im.data(), 1, 0, 0), RT_DFT_COUNT));
}

} // namespace
