// Correlations, convolution, sample-down and the optimal Blackman window
// against direct sums, over a table of lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "tal_dsp.h"

namespace {

using cd = std::complex<double>;

// The fixed seed makes a failure repeatable. The members of the braced list are evaluated left to
// right, so the real part is drawn before the imaginary one.
std::vector<Ipp32fc> rand_c(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<float> u(0.0f, 1.0f);
  std::vector<Ipp32fc> v(n);
  for (auto &x : v) x = {u(g), u(g)};
  return v;
}

std::vector<float> rand_r(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(n);
  for (auto &x : v) x = u(g);
  return v;
}

// Widens to double, so that the reference sums carry far less rounding error than the results
// under test.
cd C(Ipp32fc x) { return {x.re, x.im}; }

// Lengths of the two series, number of output lags and the first lag; the tests that need fewer of
// them ignore the rest.
struct Sizes {
  int n1, n2, dst, lowLag;
};

class Correlation : public ::testing::TestWithParam<Sizes> {};

TEST_P(Correlation, AutoCorrNormBIsTheMeanOfEachLagsProducts) {
  auto [n, n2, lags, lowLag] = GetParam();
  (void)n2;
  (void)lowLag;
  auto x = rand_c(n, 11);
  std::vector<Ipp32fc> r(lags);
  ASSERT_EQ(ippsAutoCorr_NormB_32fc(x.data(), n, r.data(), lags), ippStsNoErr);
  for (int k = 0; k < lags; ++k) {
    cd want = 0;
    for (int j = 0; j + k < n; ++j) want += C(x[j + k]) * std::conj(C(x[j]));
    // From lag n on there are no products and n - k is no longer positive, so the expected value
    // stays 0. The case with n = 100 and 120 lags covers this.
    if (k < n) want /= double(n - k);
    EXPECT_NEAR(r[k].re, want.real(), 1e-5) << "lag " << k;
    EXPECT_NEAR(r[k].im, want.imag(), 1e-5) << "lag " << k;
  }
}

// The table's sizes stay below the product count at which the library turns to DFTs (the largest
// is 100 * 120 = 12000), so this exercises the direct sums of both forms.
TEST_P(Correlation, CrossCorrConjugatesTheFirstSeries) {
  auto [n1, n2, m, lowLag] = GetParam();
  auto a = rand_c(n1, 12), b = rand_c(n2, 13);
  auto fa = rand_r(n1, 14), fb = rand_r(n2, 15);
  std::vector<Ipp32fc> y(m);
  std::vector<float> fy(m);
  ASSERT_EQ(ippsCrossCorr_32fc(a.data(), n1, b.data(), n2, y.data(), m, lowLag), ippStsNoErr);
  ASSERT_EQ(ippsCrossCorr_32f(fa.data(), n1, fb.data(), n2, fy.data(), m, lowLag), ippStsNoErr);
  for (int k = 0; k < m; ++k) {
    cd want = 0;
    double fwant = 0;
    for (int i = 0; i < n1; ++i) {
      // With lowLag = -2 and k = 0, i = 0 and 1 fall before b and are skipped, and a[2] meets
      // b[0]. The reference tests each index where the library narrows its loop bounds.
      int j = i + k + lowLag;
      if (j < 0 || j >= n2) continue;
      want += std::conj(C(a[i])) * C(b[j]);
      fwant += double(fa[i]) * fb[j];
    }
    EXPECT_NEAR(y[k].re, want.real(), 1e-4) << k;
    EXPECT_NEAR(y[k].im, want.imag(), 1e-4) << k;
    EXPECT_NEAR(fy[k], fwant, 1e-4) << k;
  }
}

TEST_P(Correlation, ConvolutionIsTheFullLinearOne) {
  auto [n1, n2, m, lowLag] = GetParam();
  (void)m;
  (void)lowLag;
  auto a = rand_r(n1, 16), b = rand_r(n2, 17);
  std::vector<float> y(n1 + n2 - 1);
  ASSERT_EQ(ippsConv_32f(a.data(), n1, b.data(), n2, y.data()), ippStsNoErr);
  for (int k = 0; k < n1 + n2 - 1; ++k) {
    double want = 0;
    for (int i = 0; i < n1; ++i)
      if (k - i >= 0 && k - i < n2) want += double(a[i]) * b[k - i];
    EXPECT_NEAR(y[k], want, 1e-4) << k;
  }
}

// The sizes include negative first lags, unequal lengths and lags without overlap: in {100, 7,
// 120, -10} the shift reaches 7 at k = 17, past the end of the second series, and the sums are 0
// from there on.
INSTANTIATE_TEST_SUITE_P(Sizes, Correlation,
                         ::testing::Values(Sizes{1, 1, 1, 0}, Sizes{3, 3, 3, 0}, Sizes{8, 8, 5, -2},
                                           Sizes{16, 40, 30, -8}, Sizes{64, 64, 64, -32},
                                           Sizes{100, 7, 120, -10}, Sizes{256, 256, 3, 0}));

TEST(AutoCorr, PureToneKeepsItsMagnitudeAtEveryLag) {
  // With 1/(n-k) normalisation |R1| = |R2| = R0 for a tone, so the width
  // estimate from lags 0 and 1 is zero.
  const int n = 64;
  std::vector<Ipp32fc> x(n);
  for (int j = 0; j < n; ++j) x[j] = {float(std::cos(0.3 * j)), float(std::sin(0.3 * j))};
  Ipp32fc r[3];
  ASSERT_EQ(ippsAutoCorr_NormB_32fc(x.data(), n, r, 3), ippStsNoErr);
  EXPECT_NEAR(std::abs(C(r[0])), 1.0, 1e-6);
  EXPECT_NEAR(std::abs(C(r[1])), 1.0, 1e-6);
  EXPECT_NEAR(std::abs(C(r[2])), 1.0, 1e-6);
  // The sign shows which factor is conjugated: the later sample times the conjugate of the earlier
  // gives +0.3, the reverse would give -0.3.
  EXPECT_NEAR(std::arg(C(r[1])), 0.3, 1e-6);
}

// len is the length of one block; the test feeds two such blocks in a row.
struct Down {
  int len, factor, phase;
};
class SampleDown : public ::testing::TestWithParam<Down> {};

TEST_P(SampleDown, TakesEveryFactorthSampleAndContinuesTheStream) {
  auto [len, factor, phase] = GetParam();
  auto x = rand_c(2 * len, 18);
  std::vector<Ipp32fc> y(2 * len);
  int n1 = 0, n2 = 0, ph = phase;
  ASSERT_EQ(ippsSampleDown_32fc(x.data(), len, y.data(), &n1, factor, &ph), ippStsNoErr);
  // ph carries over from the first call. For {7, 2, 1} that call takes samples 1, 3, 5 and leaves
  // phase 0, and this one takes 7, 9, 11, 13. For {1, 4, 0} the phase becomes 3, and the second
  // block yields nothing.
  ASSERT_EQ(ippsSampleDown_32fc(x.data() + len, len, y.data() + n1, &n2, factor, &ph), ippStsNoErr);
  // Two calls over halves equal one pass over the whole.
  int k = 0;
  for (int i = phase; i < 2 * len; i += factor, ++k) {
    // Samples are copied, not computed, so exact equality is required.
    EXPECT_EQ(y[k].re, x[i].re);
    EXPECT_EQ(y[k].im, x[i].im);
  }
  EXPECT_EQ(n1 + n2, k);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleDown,
                         ::testing::Values(Down{8, 2, 0}, Down{8, 2, 1}, Down{7, 2, 1}, Down{10, 3, 2}, Down{1, 4, 0},
                                           Down{64, 1, 0}));

TEST(SampleDown, BadFactorOrPhaseIsRefused) {
  Ipp32fc x[4] = {}, y[4];
  int n, ph = 0;
  EXPECT_EQ(ippsSampleDown_32fc(x, 4, y, &n, 0, &ph), ippStsSampleFactorErr);
  // Valid phases are 0..factor-1, so 2 is the first one refused for factor 2.
  ph = 2;
  EXPECT_EQ(ippsSampleDown_32fc(x, 4, y, &n, 2, &ph), ippStsSamplePhaseErr);
}

class Blackman : public ::testing::TestWithParam<int> {};

TEST_P(Blackman, MatchesTheWindowFormula) {
  int n = GetParam();
  auto x = rand_c(n, 19);
  // The window is applied in place, so the input is kept for comparison.
  auto y = x;
  ASSERT_EQ(ippsWinBlackmanOpt_32fc_I(y.data(), n), ippStsNoErr);
  // For n = 5 the cosine is 0 and a = -0.5, which gives the weights 0, 0, 1, 0, 0.
  double a = -0.5 / (1 + std::cos(2 * M_PI / (n - 1)));
  for (int i = 0; i < n; ++i) {
    double w = (a + 1) / 2 - 0.5 * std::cos(2 * M_PI * i / (n - 1)) - a / 2 * std::cos(4 * M_PI * i / (n - 1));
    EXPECT_NEAR(y[i].re, x[i].re * w, 1e-6);
    EXPECT_NEAR(y[i].im, x[i].im * w, 1e-6);
  }
  EXPECT_NEAR(y[0].re, 0.0, 1e-6);   // the window starts and ends at 0
}

INSTANTIATE_TEST_SUITE_P(Lengths, Blackman, ::testing::Values(4, 5, 16, 63, 1000));

// At length 3 the cosine in the denominator of a is cos(pi) = -1, which would divide by zero.
TEST(Blackman, TooShortIsRefused) {
  Ipp32fc x[3] = {};
  EXPECT_EQ(ippsWinBlackmanOpt_32fc_I(x, 3), ippStsSizeErr);
}

// Long real cross-correlations (the DFT path) against the direct sum in
// double precision; the tolerance is relative to the energy of the two series.
TEST(CrossCorrLong, MatchesTheDirectSum) {
  // The first case has only 48 * 48 = 2304 products and is summed directly; the others exceed the
  // limit of 32768, the smallest with 2000 * 40 = 80000. 3024 lags over 3024 terms need 6047
  // points and so a DFT of 8192. In the last case the series never overlap, and each lag must come
  // out near 0.
  const Sizes cases[] = {{48, 48, 48, -24},      {512, 512, 512, -256},   {3024, 3024, 3024, -1512},
                         {700, 100, 900, -650},  {100, 3000, 2000, 500},  {4000, 4000, 300, 3900},
                         {2000, 50, 40, -5000}};
  for (const Sizes &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n1 << " " << c.n2 << " " << c.dst << " " << c.lowLag);
    auto a = rand_r(c.n1, 21), b = rand_r(c.n2, 22);
    // The fill value exposes a lag that was never written, even where the expected sum is 0.
    std::vector<float> y(static_cast<size_t>(c.dst), -7.0f);
    ASSERT_EQ(ippsCrossCorr_32f(a.data(), c.n1, b.data(), c.n2, y.data(), c.dst, c.lowLag), ippStsNoErr);
    double ea = 0, eb = 0;
    for (float v : a) ea += double(v) * v;
    for (float v : b) eb += double(v) * v;
    // DFT rounding error spreads over all lags in proportion to the overall energy, so a lag with
    // a small sum cannot be held to a tolerance relative to itself. sqrt(ea * eb) also bounds the
    // magnitude of every lag.
    const double tol = 2e-6 * std::sqrt(ea * eb) + 1e-6;
    for (int k = 0; k < c.dst; ++k) {
      double want = 0;
      for (int i = 0; i < c.n1; ++i) {
        const int j = i + k + c.lowLag;
        if (j >= 0 && j < c.n2) want += double(a[static_cast<size_t>(i)]) * b[static_cast<size_t>(j)];
      }
      ASSERT_NEAR(y[static_cast<size_t>(k)], want, tol) << k;
    }
  }
}

// Long complex cross-correlations (the DFT path) against the direct sum in
// double precision, with the same energy-relative tolerance.
TEST(CrossCorrLongComplex, MatchesTheDirectSum) {
  // All six cases exceed the direct-sum limit. The odd length 3023 needs 6045 points, padded to
  // 8192.
  const Sizes cases[] = {{3023, 3023, 3023, 0},  {512, 512, 512, -256}, {700, 100, 900, -650},
                         {100, 3000, 2000, 500}, {4000, 4000, 300, 3900}, {2000, 50, 40, -5000}};
  for (const Sizes &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n1 << " " << c.n2 << " " << c.dst << " " << c.lowLag);
    auto a = rand_c(c.n1, 31), b = rand_c(c.n2, 32);
    std::vector<Ipp32fc> y(static_cast<size_t>(c.dst), Ipp32fc{-7.0f, -7.0f});
    ASSERT_EQ(ippsCrossCorr_32fc(a.data(), c.n1, b.data(), c.n2, y.data(), c.dst, c.lowLag), ippStsNoErr);
    double ea = 0, eb = 0;
    // std::norm is the squared magnitude, so the energy counts both parts of each sample.
    for (auto v : a) ea += std::norm(C(v));
    for (auto v : b) eb += std::norm(C(v));
    const double tol = 2e-6 * std::sqrt(ea * eb) + 1e-6;
    for (int k = 0; k < c.dst; ++k) {
      cd want = 0;
      for (int i = 0; i < c.n1; ++i) {
        const int j = i + k + c.lowLag;
        if (j >= 0 && j < c.n2) want += std::conj(C(a[static_cast<size_t>(i)])) * C(b[static_cast<size_t>(j)]);
      }
      ASSERT_NEAR(y[static_cast<size_t>(k)].re, want.real(), tol) << k;
      ASSERT_NEAR(y[static_cast<size_t>(k)].im, want.imag(), tol) << k;
    }
  }
}

}  // namespace
