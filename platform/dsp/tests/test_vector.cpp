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

cd C(Ipp32fc x) { return {x.re, x.im}; }

void expect_c(Ipp32fc got, cd want, double tol) {
  EXPECT_NEAR(got.re, want.real(), tol * (1 + std::abs(want)));
  EXPECT_NEAR(got.im, want.imag(), tol * (1 + std::abs(want)));
}

class Kernels : public ::testing::TestWithParam<int> {};

TEST_P(Kernels, ComplexArithmetic) {
  int n = GetParam();
  auto a = rand_c(n, 1), b = rand_c(n, 2);
  b[0] = {0, 0};   // a zero divisor gives 0
  std::vector<Ipp32fc> d(n), e(b);
  ASSERT_EQ(ippsConj_32fc(a.data(), d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], std::conj(C(a[i])), 0);
  ASSERT_EQ(ippsMul_32fc(a.data(), b.data(), d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], C(a[i]) * C(b[i]), 1e-6);
  ASSERT_EQ(ippsMul_32fc_I(a.data(), e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) * C(b[i]), 1e-6);
  e = b;
  ASSERT_EQ(ippsAdd_32fc_I(a.data(), e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) + C(b[i]), 1e-7);
  e = a;
  ASSERT_EQ(ippsMulC_32fc_I({0.5f, -1.5f}, e.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(e[i], C(a[i]) * cd(0.5, -1.5), 1e-6);
  ASSERT_EQ(ippsDiv_32fc(b.data(), a.data(), d.data(), n), ippStsNoErr);
  expect_c(d[0], 0, 0);
  for (int i = 1; i < n; ++i) expect_c(d[i], C(a[i]) / C(b[i]), 1e-5 * (1 + std::abs(C(a[i]) / C(b[i]))));
  std::vector<float> re(n), im(n);
  ASSERT_EQ(ippsCplxToReal_32fc(a.data(), re.data(), im.data(), n), ippStsNoErr);
  ASSERT_EQ(ippsRealToCplx_32f(re.data(), im.data(), d.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) expect_c(d[i], C(a[i]), 0);
}

TEST_P(Kernels, PolarAndPower) {
  int n = GetParam();
  auto a = rand_c(n, 3);
  std::vector<float> mag(n), ph(n), ph2(n), p(n), p2(n);
  ASSERT_EQ(ippsCartToPolar_32fc(a.data(), mag.data(), ph.data(), n), ippStsNoErr);
  ASSERT_EQ(ippsPhase_32fc(a.data(), ph2.data(), n), ippStsNoErr);
  ASSERT_EQ(ippsPowerSpectr_32fc(a.data(), p.data(), n), ippStsNoErr);
  std::vector<float> re(n), im(n);
  ippsCplxToReal_32fc(a.data(), re.data(), im.data(), n);
  ASSERT_EQ(ippsPowerSpectr_32f(re.data(), im.data(), p2.data(), n), ippStsNoErr);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(mag[i], std::abs(C(a[i])), 1e-6);
    EXPECT_NEAR(ph[i], std::arg(C(a[i])), 1e-6);
    EXPECT_EQ(ph2[i], ph[i]);
    EXPECT_NEAR(p[i], std::norm(C(a[i])), 1e-5);
    EXPECT_EQ(p2[i], p[i]);
  }
}

TEST_P(Kernels, Reductions) {
  int n = GetParam();
  auto x = rand_r(n, 4), y = rand_r(n, 5);
  auto a = rand_c(n, 6), b = rand_c(n, 7);
  double s = 0, dp = 0;
  cd cs = 0, cdp = 0;
  for (int i = 0; i < n; ++i) {
    s += x[i];
    dp += double(x[i]) * y[i];
    cs += C(a[i]);
    cdp += C(a[i]) * C(b[i]);
  }
  float fs, fdp;
  Ipp32fc c1, c2;
  ASSERT_EQ(ippsSum_32f(x.data(), n, &fs, ippAlgHintAccurate), ippStsNoErr);
  ASSERT_EQ(ippsDotProd_32f(x.data(), y.data(), n, &fdp), ippStsNoErr);
  ASSERT_EQ(ippsSum_32fc(a.data(), n, &c1, ippAlgHintNone), ippStsNoErr);
  ASSERT_EQ(ippsDotProd_32fc(a.data(), b.data(), n, &c2), ippStsNoErr);
  EXPECT_NEAR(fs, s, 1e-6 * (1 + std::abs(s)));
  EXPECT_NEAR(fdp, dp, 1e-6 * (1 + std::abs(dp)));
  expect_c(c1, cs, 1e-6);
  expect_c(c2, cdp, 1e-6);
}

TEST_P(Kernels, MinimumMaximumAndIndex) {
  int n = GetParam();
  auto x = rand_r(n, 8);
  if (n > 3) x[n - 1] = x[1] = -5.0f;   // a tie: the first index wins
  int k = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] < x[k]) k = i;
  int kmax = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] > x[kmax]) kmax = i;
  float mn, mx, m2;
  int idx = -1, idx2 = -1;
  ASSERT_EQ(ippsMin_32f(x.data(), n, &mn), ippStsNoErr);
  ASSERT_EQ(ippsMax_32f(x.data(), n, &mx), ippStsNoErr);
  ASSERT_EQ(ippsMinIndx_32f(x.data(), n, &m2, &idx), ippStsNoErr);
  EXPECT_EQ(mn, x[k]);
  EXPECT_EQ(m2, x[k]);
  EXPECT_EQ(idx, k);
  EXPECT_EQ(mx, x[kmax]);
  ASSERT_EQ(ippsMaxIndx_32f(x.data(), n, &m2, &idx2), ippStsNoErr);
  EXPECT_EQ(idx2, kmax);
}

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
  EXPECT_EQ(ippsRealToCplx_32f(nullptr, nullptr, c, 4), ippStsNullPtrErr);
  EXPECT_STREQ(ippGetStatusString(ippStsSizeErr), "Wrong vector size");
  EXPECT_STREQ(ippsGetLibVersion()->Name, "tal_dsp");
}

} // namespace
