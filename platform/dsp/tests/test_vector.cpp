// Element-wise kernels and reductions against direct double-precision
// references, over a table of lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "tal_dsp.h"

namespace {

using cd = std::complex<double>;

// Values within about ±2 bound the magnitude near 2.83, which lets the polar and power tests use
// fixed absolute tolerances.
std::vector<Ipp32fc> rand_c(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<Ipp32fc> v(n);
  for (auto &x : v) x = {u(g), u(g)};
  return v;
}

std::vector<float> rand_r(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> v(n);
  for (auto &x : v) x = u(g);
  return v;
}

// Widens to double before any arithmetic, so the references carry far less rounding than the float
// kernels.
cd C(Ipp32fc x) { return {x.re, x.im}; }

// Both parts share a tolerance scaled by the whole magnitude, so a small real part beside a large
// imaginary one is not held to its own size. For want = 3+4i and tol = 1e-6 the limit is 6e-6; tol
// = 0 demands equality.
void expect_c(Ipp32fc got, cd want, double tol) {
  EXPECT_NEAR(got.re, want.real(), tol * (1 + std::abs(want)));
  EXPECT_NEAR(got.im, want.imag(), tol * (1 + std::abs(want)));
}

// GoogleTest builds a fresh fixture for every test and length, so a test may overwrite these
// arrays without affecting another.
class Kernels : public ::testing::TestWithParam<int> {
protected:
  // Must stay the first member: members initialise in declaration order, and the arrays below are
  // sized from n.
  int n = GetParam();
  std::vector<Ipp32fc> a = rand_c(n, 1), b = rand_c(n, 2), d = std::vector<Ipp32fc>(n);
  std::vector<float> x = rand_r(n, 4), y = rand_r(n, 5), f = std::vector<float>(n), g = std::vector<float>(n);
};

TEST_P(Kernels, Conj) {
  ASSERT_EQ(ippsConj_32fc(a.data(), d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], std::conj(C(a[i])), 0);
  // The in-place form destroys a, so it runs last and is compared with d, already verified above.
  ASSERT_EQ(ippsConj_32fc_I(a.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(a[i], C(d[i]), 0);
}

TEST_P(Kernels, Mul) {
  ASSERT_EQ(ippsMul_32fc(a.data(), b.data(), d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], C(a[i]) * C(b[i]), 1e-6);
  // The in-place product overwrites its second operand; working on a copy keeps b intact for the
  // reference.
  std::vector<Ipp32fc> e(b);
  ASSERT_EQ(ippsMul_32fc_I(a.data(), e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) * C(b[i]), 1e-6);
}

TEST_P(Kernels, MulByConstantAndByReal) {
  std::vector<Ipp32fc> e(a);
  ASSERT_EQ(ippsMulC_32fc_I({0.5f, -1.5f}, e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) * cd(0.5, -1.5), 1e-6);
  // The constant product has overwritten e, so it is reloaded from a.
  e = a;
  ASSERT_EQ(ippsMul_32f32fc_I(x.data(), e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) * double(x[i]), 1e-6);
}

TEST_P(Kernels, Add) {
  ASSERT_EQ(ippsAdd_32fc(a.data(), b.data(), d.data(), n), ippStsNoErr);
  // One correctly rounded float addition errs by at most about 6e-8 relative, which fits under
  // 1e-7.
  for (int i = 0; i < n; ++i) expect_c(d[i], C(a[i]) + C(b[i]), 1e-7);
  std::vector<Ipp32fc> e(b);
  ASSERT_EQ(ippsAdd_32fc_I(a.data(), e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) + C(b[i]), 1e-7);
}

TEST_P(Kernels, DivIsSecondOverFirst) {
  b[0] = {0, 0};   // a zero divisor gives 0
  // The divisor is the first argument, so d = a / b.
  ASSERT_EQ(ippsDiv_32fc(b.data(), a.data(), d.data(), n), ippStsNoErr);
  expect_c(d[0], 0, 0);
  // Starts at 1 because b[0] was zeroed. expect_c scales the tolerance once more, so it grows with
  // the square of the quotient's size: a magnitude of 9 allows 1e-5 * 10 * 10 = 1e-3.
  for (int i = 1; i < n; ++i) expect_c(d[i], C(a[i]) / C(b[i]), 1e-5 * (1 + std::abs(C(a[i]) / C(b[i]))));
}

TEST_P(Kernels, SplitAndJoin) {
  ASSERT_EQ(ippsCplxToReal_32fc(a.data(), f.data(), g.data(), n), ippStsNoErr);
  // Splitting only copies values, so exact equality is required.
  for (int i = 0; i < n; ++i) EXPECT_TRUE(f[i] == a[i].re && g[i] == a[i].im);
  ASSERT_EQ(ippsRealToCplx_32f(f.data(), g.data(), d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], C(a[i]), 0);
  // A null imaginary array is accepted and stands for zeros.
  ASSERT_EQ(ippsRealToCplx_32f(f.data(), nullptr, d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], cd(a[i].re, 0), 0);
}

TEST_P(Kernels, CartToPolar) {
  ASSERT_EQ(ippsCartToPolar_32fc(a.data(), f.data(), g.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(f[i], std::abs(C(a[i])), 1e-6);
    EXPECT_NEAR(g[i], std::arg(C(a[i])), 1e-6);
  }
}

TEST_P(Kernels, PhaseAndMagnitude) {
  // Here f holds the phase and g the magnitude, the reverse of the CartToPolar test.
  ASSERT_EQ(ippsPhase_32fc(a.data(), f.data(), n), ippStsNoErr);
  ASSERT_EQ(ippsMagnitude_32fc(a.data(), g.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(f[i], std::arg(C(a[i])), 1e-6);
    EXPECT_NEAR(g[i], std::abs(C(a[i])), 1e-6);
  }
}

TEST_P(Kernels, PowerSpectrum) {
  ASSERT_EQ(ippsPowerSpectr_32fc(a.data(), f.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(f[i], std::norm(C(a[i])), 1e-5);
  ASSERT_EQ(ippsPowerSpectr_32f(x.data(), y.data(), g.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(g[i], double(x[i]) * x[i] + double(y[i]) * y[i], 1e-5);
}

TEST_P(Kernels, Sums) {
  double s = 0;
  cd cs = 0;
  for (int i = 0; i < n; ++i) {
    s += x[i];
    cs += C(a[i]);
  }
  float fs;
  Ipp32fc c1;
  ASSERT_EQ(ippsSum_32f(x.data(), n, &fs, ippAlgHintAccurate), ippStsNoErr);
  ASSERT_EQ(ippsSum_32fc(a.data(), n, &c1, ippAlgHintNone), ippStsNoErr);
  // The tolerance follows the size of the sum, not the number of terms: 3072 elements get no extra
  // allowance for accumulated rounding.
  EXPECT_NEAR(fs, s, 1e-6 * (1 + std::abs(s)));
  expect_c(c1, cs, 1e-6);
}

TEST_P(Kernels, DotProducts) {
  double dp = 0;
  cd cdp = 0;
  for (int i = 0; i < n; ++i) {
    // The product of two floats is exact in double, so only the additions round.
    dp += double(x[i]) * y[i];
    cdp += C(a[i]) * C(b[i]);   // unconjugated
  }
  float fdp;
  Ipp32fc c2;
  ASSERT_EQ(ippsDotProd_32f(x.data(), y.data(), n, &fdp), ippStsNoErr);
  ASSERT_EQ(ippsDotProd_32fc(a.data(), b.data(), n, &c2), ippStsNoErr);
  EXPECT_NEAR(fdp, dp, 1e-6 * (1 + std::abs(dp)));
  expect_c(c2, cdp, 1e-6);
}

TEST_P(Kernels, MinimumAndMaximumWithIndex) {
  // The planted values lie outside the random range, so they are the extremes. For n = 7, x[1] and
  // x[6] tie and index 1 is expected. The n > 3 guard keeps the two positions distinct.
  if (n > 3) x[n - 1] = x[1] = -5.0f;   // a tie: the first index wins
  if (n > 3) y[n - 1] = y[2] = 5.0f;
  int k = 0, kmax = 0;
  // Strict comparisons keep the earlier index on a tie, and starting from index 0 covers n = 1,
  // where the loop does not run.
  for (int i = 1; i < n; ++i) {
    if (x[i] < x[k]) k = i;
    if (y[i] > y[kmax]) kmax = i;
  }
  float mn, mx, m2;
  int idx = -1;
  ASSERT_EQ(ippsMin_32f(x.data(), n, &mn), ippStsNoErr);
  ASSERT_EQ(ippsMax_32f(y.data(), n, &mx), ippStsNoErr);
  // A minimum or maximum is one of the inputs, so it is compared exactly.
  EXPECT_EQ(mn, x[k]);
  EXPECT_EQ(mx, y[kmax]);
  ASSERT_EQ(ippsMinIndx_32f(x.data(), n, &m2, &idx), ippStsNoErr);
  EXPECT_EQ(m2, x[k]);
  EXPECT_EQ(idx, k);
  ASSERT_EQ(ippsMaxIndx_32f(y.data(), n, &m2, &idx), ippStsNoErr);
  EXPECT_EQ(m2, y[kmax]);
  EXPECT_EQ(idx, kmax);
}

// Zero is absent because the kernels refuse it and the division test writes b[0].
INSTANTIATE_TEST_SUITE_P(Lengths, Kernels, ::testing::Values(1, 2, 3, 7, 16, 63, 64, 100, 1024, 3072));

TEST(KernelErrors, InvalidArgumentsAreRefused) {
  Ipp32fc c[4] = {};
  float f[4] = {};
  float s;

  EXPECT_EQ(ippsConj_32fc(c, c, 0), ippStsSizeErr);
  EXPECT_EQ(ippsConj_32fc(nullptr, c, 4), ippStsNullPtrErr);
  EXPECT_EQ(ippsMul_32fc_I(c, nullptr, 4), ippStsNullPtrErr);
  EXPECT_EQ(ippsPowerSpectr_32fc(c, f, -1), ippStsSizeErr);
  EXPECT_EQ(ippsSum_32f(f, 0, &s, ippAlgHintNone), ippStsSizeErr);
  EXPECT_EQ(ippsMinIndx_32f(f, 4, &s, nullptr), ippStsNullPtrErr);
  // The real array is required, unlike the imaginary one, which SplitAndJoin passes as null
  // successfully.
  EXPECT_EQ(ippsRealToCplx_32f(nullptr, nullptr, c, 4), ippStsNullPtrErr);
  EXPECT_STREQ(ippGetStatusString(ippStsSizeErr), "Wrong vector size");
  EXPECT_STREQ(ippsGetLibVersion()->Name, "tal_dsp");
}

} // namespace
