// Exact checks of single formulas of the compute process on inputs chosen so
// that a near miss (a rounding direction, a pair count, an exponent, a window
// one bin short, a clamp or a boundary moved) gives a different result.  The
// expected values are computed here in double from the formulas themselves.
#include <cstring>

#include "proc_fixture.h"
#include "zel8proc/spectral.h"

namespace {

constexpr double TWO_PI_D = 6.283185307179586;

class ProcFormulas : public proctest::Proc {
protected:
  procSumRecord avg[64] = {};
  procWorkRecord work[64] = {};
  procMomentRecord mom[64] = {};
  void validBin(int i) {
    mm->avgResults[i] = procResultWord{};
    mm->avgResults[i].lValid = 1;
    mm->avgResults[i].nPulses = 32;
    mm->avgResults[i].fRangeKm = 10.0f;
  }
};

// Velocity code: round to nearest of arg R1 in 1/65536 turns, on both sides
// of zero and at the wrap of the 16-bit phase.
TEST_F(ProcFormulas, VelocityCodeRoundsToNearest) {
  const double turns[] = {1000.6, 1000.4, -1000.6, -1000.4, 32767.6, -32767.6, 0.49, -0.49, 12345.51};
  for (double t : turns) {
    double a = t * TWO_PI_D / 65536.0;
    avg[0] = procSumRecord{101, 101, {static_cast<float>(50 * std::cos(a)), static_cast<float>(50 * std::sin(a))},
                           {0, 0}};
    validBin(0);
    procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
    auto expected = static_cast<uint16_t>(static_cast<int64_t>(std::floor(t + 0.5)) & 0xFFFF);
    EXPECT_EQ(mom[0].iVel, expected) << t;
    EXPECT_EQ(mom[0].lVelValid, 1) << t;
  }
}

// Alternating H/V pulses: R_x and R_y are means over m - 1 pairs of the m
// H and m V pulses; the last pair is made large so that a mean over m pairs
// (or a divisor m) cannot pass.
TEST_F(ProcFormulas, AlternatingCrossCorrelationsUseMMinusOnePairs) {
  g->zel8NV.opprm.iflags = 2 << 12;
  g->iRxMode = 0;
  const int n = 10, m = n / 2;
  std::mt19937 rng(7);
  std::normal_distribution<double> nd(0.0, 1.0);
  std::vector<zel8Complex> x(n);
  for (int j = 0; j < n; ++j) x[j] = {static_cast<float>(nd(rng)), static_cast<float>(nd(rng))};
  x[n - 2] = {30.0f, -20.0f};   // H_(m-1)
  x[n - 1] = {-25.0f, 40.0f};   // V_(m-1)
  procChannel ch[2] = {};
  ch[0].series = x.data();
  std::vector<procLagRecord> recs(4);
  procBinResult res{};
  pppLags(ch, nullptr, 0, n, &res, recs.data());
  auto H = [&](int i) { return proctest::cx(x[2 * i].re, x[2 * i].im); };
  auto V = [&](int i) { return proctest::cx(x[2 * i + 1].re, x[2 * i + 1].im); };
  proctest::cx rx = 0, ry = 0;
  for (int i = 0; i < m - 1; ++i) {
    rx += std::conj(H(i)) * V(i);
    ry += std::conj(V(i)) * H(i + 1);
  }
  rx /= m - 1;
  ry /= m - 1;
  const procLagRecord &r = recs[0];
  EXPECT_NEAR(r.rx.re, rx.real(), 1e-4 * std::abs(rx));
  EXPECT_NEAR(r.rx.im, rx.imag(), 1e-4 * std::abs(rx));
  EXPECT_NEAR(r.ry.re, ry.real(), 1e-4 * std::abs(ry));
  EXPECT_NEAR(r.ry.im, ry.imag(), 1e-4 * std::abs(ry));
  EXPECT_EQ(res.b[4], 1);
}

// Alternating-mode RHOHV = rho1 / min(rho2, 1)^(1/4), at most 1; PHIDP =
// arg(R_x conj(R_y)) + twice the offset.
TEST_F(ProcFormulas, AlternatingRhohvAndPhidpFromTheLagRecord) {
  setBins(8);
  initMode(0);
  g->zel8NV.opprm.iflags = 2 << 12;
  g->zel8NV.fphidp_offset = 10.0f;
  auto *lags = reinterpret_cast<procLagRecord *>(static_cast<char *>(pProcShared) + PPP_OFF_LAGS);
  struct Case {
    float pa, pb;
    zel8Complex rx, ry, rhhvv;
  };
  const Case cases[] = {
      {100, 100, {80, 0}, {0, 80}, {90, 0}},        // rho2 0.45: 0.8 / 0.45^0.25
      {100, 100, {80, 0}, {0, 80}, {250, 0}},       // rho2 above 1 counts as 1
      {100, 64, {30, 40}, {-10, 45}, {60, 60}},     // unequal powers
      {100, 100, {99, 0}, {99, 0}, {20, 0}},        // above 1: clamped
  };
  const int nc = static_cast<int>(std::size(cases));
  for (int i = 0; i < nc; ++i) {
    memset(&lags[i], 0, sizeof lags[i]);
    lags[i].a.r0 = lags[i].a.r0b = cases[i].pa;
    lags[i].b.r0 = lags[i].b.r0b = cases[i].pb;
    lags[i].rx = cases[i].rx;
    lags[i].ry = cases[i].ry;
    lags[i].rhhvv = cases[i].rhhvv;
    mm->results[i] = procResultWord{};
    mm->results[i].lValid = 1;
    mm->results[i].nPulses = 32;
  }
  int32_t args[2] = {0, nc};
  pppMomentTask(args);
  const procDualPolRecord *dp = dualPol();
  for (int i = 0; i < nc; ++i) {
    const Case &c = cases[i];
    proctest::cx rx(c.rx.re, c.rx.im), ry(c.ry.re, c.ry.im), rh(c.rhhvv.re, c.rhhvv.im);
    double rho1 = (std::abs(rx) + std::abs(ry)) / (2 * std::sqrt(static_cast<double>(c.pa) * c.pb));
    double rho2 = std::abs(rh) / (static_cast<double>(c.pa) + c.pb);   // mean lag-one coefficient of H and V
    double rho = std::min(1.0, rho1 / std::pow(std::min(rho2, 1.0), 0.25));
    double phidp = std::arg(rx * std::conj(ry)) + 2 * 10.0 * M_PI / 180.0;
    EXPECT_EQ(dp[i].gate[PROC_DP_GATE_RHOHV], 1) << i;
    EXPECT_NEAR(dp[i].fRhohv, rho, 1e-5) << i;
    EXPECT_NEAR(dp[i].fPhidp, phidp, 1e-5) << i;
  }
}

// KDP: half-width L = ceil(length / 2 / spacing); on a curved PHIDP profile
// that crosses the wrap of the 16-bit phase, each bin's slope is the least
// squares fit over its own window of gated bins.
TEST_F(ProcFormulas, KdpLeastSquaresOverItsWindowOnACurvedProfile) {
  const int nb = 40;
  setBins(nb);   // 0.25 km spacing
  initMode(0);
  g->zel8NV.opprm.iflags = 3 << 12;
  g->zel8NV.fkdp_length = 1.3f;   // 1.3 / 2 / 0.25 = 2.6: L = 3
  auto *dp = dualPol();
  std::vector<double> phi(nb);
  std::vector<bool> gated(nb, true);
  gated[10] = gated[11] = gated[25] = false;
  for (int j = 0; j < nb; ++j) {
    double u = j - 18.0;
    double v = 2.9 + 0.0009 * u * u * u + 0.02 * u;   // crosses pi upward
    phi[j] = v - TWO_PI_D * std::floor((v + M_PI) / TWO_PI_D);   // as atan2 gives it
    dp[j] = procDualPolRecord{};
    dp[j].fPhidp = static_cast<float>(phi[j]);
    dp[j].gate[PROC_DP_GATE_RHOHV] = gated[j] ? 1 : 0;
  }
  int32_t args[2] = {0, nb};
  kdpLeastSquares(args);
  const int L = 3;
  const double d = 0.25;
  for (int i = 0; i < nb; ++i) {
    int k = 0;
    int ref = 0;
    double sj = 0, sp = 0, sjp = 0, sjj = 0;
    for (int j = i - L; j <= i + L; ++j) {
      if (j < 0 || j >= nb || !gated[j]) continue;
      // The float the record holds, as a rounded 16-bit phase.
      long code = std::lround(std::floor(static_cast<double>(static_cast<float>(phi[j])) * 65536.0 / TWO_PI_D + 0.5));
      int q = static_cast<int>(((code % 65536) + 65536) % 65536);
      if (q >= 32768) q -= 65536;
      if (k == 0) ref = q;
      int diff = ((q - ref) % 65536 + 65536) % 65536;
      if (diff >= 32768) diff -= 65536;
      double uq = ref + diff;
      ++k;
      sj += j;
      sp += uq;
      sjp += j * uq;
      sjj += static_cast<double>(j) * j;
    }
    if (k >= std::max(L, 2)) {
      double s = (k * sjp - sp * sj) / (k * sjj - sj * sj);
      double kdp = s * (180.0 / 65536.0) / d;
      EXPECT_EQ(dp[i].gate[PROC_DP_GATE_KDP], 1) << i;
      EXPECT_NEAR(dp[i].fKdp, kdp, 1e-4 * std::max(1.0, std::fabs(kdp))) << i;
    } else {
      EXPECT_EQ(dp[i].gate[PROC_DP_GATE_KDP], 0) << i;
    }
  }
}

// 16-bit phase codes next to their wrap: c = round(frac(v / 2 pi) 65534),
// code c + 1, and 1 once c passes 65533.
TEST(ProcFormulaCodes, PhaseCodeWrapBoundary) {
  procEncodeContext ctx{};
  ctx.l16 = true;
  const double fr[] = {65532.6 / 65534, 65533.4 / 65534, 65533.6 / 65534, 0.4 / 65534, 0.6 / 65534, 0.0};
  for (double f : fr) {
    double v = f * TWO_PI_D;
    double fv = static_cast<double>(static_cast<float>(v)) / TWO_PI_D;
    double c = std::floor((fv - std::floor(fv)) * 65534.0 + 0.5);
    uint16_t expected = c > 65533 ? 1 : static_cast<uint16_t>(c + 1);
    EXPECT_EQ(encodePhase(static_cast<float>(v), &ctx), expected) << f * 65534;
    EXPECT_EQ(encodePhase(static_cast<float>(v - TWO_PI_D), &ctx), expected) << f * 65534 << " one turn down";
  }
}

// Range-averaging CSR test: a bin is summed when T times the ratio lies
// below S, with T and S far apart so that a swap shows.
TEST_F(ProcFormulas, RangeAveragingCsrTestComparesTTimesRatioWithS) {
  g->iRangeAvg = 2;
  g->zel8NV.opprm.ibin_smooth = 0;
  setBins(8);
  g->iOutputBins = 4;
  procSumRecord in[8] = {};
  in[0] = {100, 10, {1, 0}, {0, 0}};   // 100 x 0.2 = 20 > 10: fails
  in[1] = {10, 100, {2, 0}, {0, 0}};   // 10 x 0.2 = 2 < 100: passes
  in[2] = {50, 15, {3, 0}, {0, 0}};    // 10 < 15: passes
  in[3] = {50, 5, {4, 0}, {0, 0}};     // 10 > 5: fails
  for (int i = 0; i < 8; ++i) {
    mm->results[i] = procResultWord{};
    mm->results[i].lValid = 1;
  }
  float ratio = 0.2f;
  int32_t args[2] = {0, 8};
  procSumRecord out[4] = {};
  averageRange(args, in, out, sizeof(procSumRecord), lProcCsrTestSums, &ratio);
  for (int o = 0; o < 2; ++o) {
    double t = 0, s = 0, r = 0;
    int used = 0;
    for (int j = 2 * o; j < 2 * o + 2; ++j) {
      if (!(in[j].T * 0.2 < in[j].S)) continue;
      t += in[j].T;
      s += in[j].S;
      r += in[j].R1.re;
      ++used;
    }
    ASSERT_EQ(used, 1);
    EXPECT_FLOAT_EQ(out[o].T, static_cast<float>(t));
    EXPECT_FLOAT_EQ(out[o].S, static_cast<float>(s));
    EXPECT_FLOAT_EQ(out[o].R1.re, static_cast<float>(r));
  }
}

// Speckle filter at the end of the ray: the last output bin has no bin above
// it, so a valid last bin stays only beside a valid bin below it.
TEST_F(ProcFormulas, SpeckleFilterAtTheLastBin) {
  const int nb = 10;
  setBins(nb);
  g->zel8NV.opprm.iflags = 2;
  struct Case {
    const char *valid;   // dBZ valid bytes of bins 0..9
  };
  const Case cases[] = {{"0000000001"}, {"0000000011"}, {"0000000101"}, {"1000000000"}, {"0100000010"},
                        {"1100000110"}};
  procMomentRecord m[nb];
  for (const Case &c : cases) {
    for (int i = 0; i < nb; ++i) {
      m[i] = procMomentRecord{};
      m[i].lDbzValid = c.valid[i] == '1';
    }
    filterSpeckle(nb, 0, m);
    for (int i = 0; i < nb; ++i) {
      bool v = c.valid[i] == '1';
      bool below = i > 0 && c.valid[i - 1] == '1';
      bool above = i + 1 < nb && c.valid[i + 1] == '1';
      EXPECT_EQ(m[i].lDbzValid, v && (below || above) ? 1 : 0) << c.valid << " bin " << i;
    }
  }
}

// 8-bit ZDR codes: round(16 v + 128) within 1..254; values below the range
// give 1, above it 254.
TEST_F(ProcFormulas, ZdrEightBitCodesClampAtBothEnds) {
  setBins(8);
  initMode(0);
  g->zel8NV.opprm.iflags = 3 << 12;   // 8-bit codes
  g->iOutputMask = 0x10;
  const float zdr[] = {-12.0f, -7.97f, -7.9f, -7.85f, 0.0f, 1.03f, 7.8f, 7.9f, 9.0f};
  const int n = static_cast<int>(std::size(zdr));
  auto *dp = dualPol();
  for (int i = 0; i < n; ++i) {
    dp[i] = procDualPolRecord{};
    dp[i].fZdr = zdr[i];
    dp[i].gate[PROC_DP_GATE_ZDR] = 1;
  }
  int32_t args[2] = {0, n};
  dtype_conv conv{20.0f, 10.0f, 5.0f, 0};
  encodeDualPol(args, dp, &conv);
  for (int i = 0; i < n; ++i) {
    double x = std::clamp(16.0 * zdr[i] + 128.0, 1.0, 254.0);
    EXPECT_EQ(mm->outArrays[4][i], static_cast<uint16_t>(std::floor(x + 0.5))) << zdr[i];
  }
}

// Gaussian model filter with known noise, on a model record given here: the
// clutter scale (X[0] + X[1] + X[N-1]) / (m0 + 2 m1) sets the region, and
// the weather sums run over bins p .. N - p, both ends included, which hold
// most of the weather here.  The expected spectrum follows the fit step by
// step in double.
TEST(ProcFormulaGauss, ClutterScaleAndWeatherRangeOfTheKnownNoiseFit) {
  const int n = 32;
  auto dft = std::make_unique<zel8DftWork>();
  ASSERT_EQ(initDftWindows(dft.get(), n), TAL_SUCCESS);
  gaussClutterDesign design{};
  design.fWidth = 0.05f;
  design.iWindow = 1;
  design.nPoints = n;
  design.nModel = 20;
  const float model[8] = {1.0f, 0.5f, 0.05f, 0.009f, 0.007f, 0.004f, 0.002f, 0.001f};
  for (int i = 0; i < 30; ++i) design.m[i] = i < 8 ? model[i] : 0.0005f;
  const double noise = 32.0;   // 1 per bin
  std::vector<float> x(n, 9.0f);
  x[0] = 1000.0f;
  x[1] = 500.0f;
  x[n - 1] = 500.0f;   // r = 2000 / 2 = 1000: r m3 = 9 >= 8 > r m4 = 7, p = 4
  x[9] = x[10] = 8.0f;  // the two smallest: g = 8
  x[4] = 300.0f;        // weather at the region's upper edge bin p
  x[5] = 120.0f;
  x[n - 4] = 40.0f;     // and at N - p
  const std::vector<float> in = x;
  float removed = gaussianClutterFilter(x.data(), 0.05f, static_cast<float>(noise), 1, dft.get(), &design);

  // Independent fit.
  const double n0 = noise / n;
  const double r = (in[0] + in[1] + in[n - 1]) / (design.m[0] + 2.0 * design.m[1]);
  const double g = std::max(n0, 8.0);
  int p = 0;
  while (p < std::min(design.nModel, n / 5 + 1) && r * design.m[p] >= g) ++p;
  ASSERT_EQ(p, 4);
  auto wrapi = [&](int k) { return ((k % n) + n) % n; };
  double P = 0, re = 0, im = 0;
  for (int k = p; k <= n - p; ++k) {
    P += in[k];
    re += in[k] * dft->fTone[0][k];
    im += in[k] * dft->fTone[1][k];
  }
  const double A = (50.0 - n) / 50.0;
  double v = 0, rre = 0, rim = 0;
  for (int d = -(p - 1); d <= p - 1; ++d) {
    double mdl = n0;
    if (d == -(p - 1)) mdl = A * in[wrapi(-p)] + (1 - A) * n0;
    if (d == p - 1) mdl = A * in[p] + (1 - A) * n0;
    v += mdl;
    rre += mdl * dft->fTone[0][wrapi(d)];
    rim += mdl * dft->fTone[1][wrapi(d)];
  }
  const int span = 2 * p - 1;
  P -= (1.0 - static_cast<double>(span) / n) * noise;
  v -= noise * span / n;
  std::vector<double> fresh(span, n0);
  double prevPhi = 0, prevPt = 0;
  for (int it = 0; it < 12; ++it) {
    double Pt = P + v;
    double mag = std::hypot(re + rre, im + rim);
    double phi = std::atan2(im + rim, re + rre);
    double s2 = Pt > 12.18 * mag ? 5.0 : 2.0 * std::log(Pt / mag);
    s2 = std::clamp(s2, (M_PI / n) * (M_PI / n), 5.0);
    double amp = Pt * 2.506628274 / (std::sqrt(s2) * n);
    rre = rim = v = 0;
    for (int d = -(p - 1); d <= p - 1; ++d) {
      double delta = TWO_PI_D * d / n + phi;
      delta -= TWO_PI_D * std::floor(delta / TWO_PI_D + 0.5);
      double value = amp * std::exp(-delta * delta / (2 * s2));
      fresh[d + p - 1] = value + n0;
      rre += (value + n0) * dft->fTone[0][wrapi(d)];
      rim += (value + n0) * dft->fTone[1][wrapi(d)];
      v += value;
    }
    if (it > 0 && std::fabs(phi - prevPhi) < 0.01570796326794895 && Pt < 1.04 * prevPt && prevPt < 1.04 * Pt) break;
    prevPhi = phi;
    prevPt = Pt;
  }
  double before = 0, after = 0;
  for (int k = 0; k < n; ++k) {
    int d = k <= n / 2 ? k : k - n;
    double want = std::abs(d) <= p - 1 ? fresh[d + p - 1] : in[k];
    if (std::abs(d) <= p - 1) {
      before += in[k];
      after += want;
    }
    // 16-bit binary angles in the fit: 1e-4 rad of phase, a few 1e-4 relative.
    EXPECT_NEAR(x[k], want, 2e-3 * want + 1e-4) << "bin " << k;
  }
  EXPECT_NEAR(removed, before - after, 1e-3 * (before - after));
  freeDftWindows(dft.get());
}

} // namespace
