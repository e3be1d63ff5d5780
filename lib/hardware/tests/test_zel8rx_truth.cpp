// Known truth through the driver: pulses of a simulated scenario, moved by
// DMA and unpacked, reduced by a plain pulse-pair estimator, against what
// `vezsim truth` says, within tolerances from the statistics of Gaussian
// signals (five standard errors, fixed seeds).
#include <unistd.h>

#include <cmath>
#include <complex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/timerec.h"
#include "zel8rx_rig.h"

namespace {

using cplx = std::complex<double>;
constexpr double kFullScale = 2147483648.0;  // 0 dBFS: a sample of magnitude 2^31
constexpr int M = 64;                         // pulses per estimate

// Pulses of one acquisition, unpacked: x[pulse][bin] (bin 0 = burst sample).
struct capture {
  std::vector<std::vector<cplx>> x;
  double prtSec = 0;
};

// Acquires at least `pulses` pulses of the loaded bank, stops, and moves
// the newest `pulses` by DMA.
capture acquire(Zel8RxUnit *u, int pulses, int words) {
  capture c;
  EXPECT_EQ(Zel8RxTestAcquire(u, 4, 1), TAL_SUCCESS);  // builds the simulator's tables
  Zel8RxAcquire(u, 1, 1);
  const uint32_t t0 = GetTimeMs();
  // Pulses since the clear (the counter starts at 0).
  auto stored = [u] { return (iZel8RxNewestPulse(u) + 1) & 0xFFFF; };
  while (stored() < pulses && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) usleep(10000);
  Zel8RxAcquire(u, 0, 1);
  const int newest = stored() - 1;
  EXPECT_GE(newest + 1, pulses);
  uint32_t prev[2] = {0, 0};
  for (int p = 0; p < pulses; p++) {
    const int idx = newest - pulses + 1 + p;
    uint32_t h[2];
    Zel8RxReadHeaderSlot(u, h, idx);
    if (p == 1) c.prtSec = static_cast<double>(h[0] - prev[0]) / 72e6;
    if (p > 1) {
      EXPECT_NEAR(static_cast<double>(h[0] - prev[0]) / 72e6, c.prtSec, 1e-12) << "a pulse is missing";
    }
    prev[0] = h[0];
    std::vector<float> iq = rig_dma_unpack(u, h[1] & 0x7FFFF, words);
    std::vector<cplx> row(static_cast<size_t>(words));
    for (int j = 0; j < words; j++) row[j] = cplx(iq[2 * j], iq[2 * j + 1]);
    c.x.push_back(std::move(row));
  }
  return c;
}

// Lags 0, 1, 2 of M pulses from `first` of one bin: (1/(M-k)) sum x[n+k] conj(x[n]).
struct lags {
  double r0;
  cplx r1, r2;
};
lags pulse_pair(const std::vector<cplx> &s, size_t first) {
  lags l{0, 0, 0};
  for (int n = 0; n < M; n++) l.r0 += std::norm(s[first + n]);
  for (int n = 0; n + 1 < M; n++) l.r1 += s[first + n + 1] * std::conj(s[first + n]);
  for (int n = 0; n + 2 < M; n++) l.r2 += s[first + n + 2] * std::conj(s[first + n]);
  l.r0 /= M;
  l.r1 /= M - 1;
  l.r2 /= M - 2;
  return l;
}

// Gaussian signal of power S, width rho(m), phase phi per pulse, plus noise N.
struct model {
  double S, N, phi, a;  // rho(m) = exp(-a m^2)
  cplx R(int m) const { return S * std::exp(-a * m * m) * std::polar(1.0, m * phi) + (m == 0 ? N : 0.0); }
  // Covariance E[dRa conj(dRb)] and pseudo-covariance E[dRa dRb] of the
  // lag estimates of M pulses (complex Gaussian samples, Isserlis).
  cplx cov(int a, int b) const {
    cplx s = 0;
    for (int d = -(M - 1); d < M; d++) s += (1.0 - std::abs(d) / double(M)) * R(d + a - b) * R(-d);
    return s / double(M);
  }
  cplx pcov(int a, int b) const {
    cplx s = 0;
    for (int d = -(M - 1); d < M; d++) s += (1.0 - std::abs(d) / double(M)) * R(d + a) * R(b - d);
    return s / double(M);
  }
  // Variance of sum_k c_k Re(dR_k / D_k), D_0 = S (noise subtracted), D_k = R(k).
  double var_log_ratio(const double c[3]) const {
    cplx D[3] = {S, R(1), R(2)};
    double v = 0;
    for (int k = 0; k < 3; k++)
      for (int l = 0; l < 3; l++)
        v += c[k] * c[l] * 0.5 * (cov(k, l) / (D[k] * std::conj(D[l])) + pcov(k, l) / (D[k] * D[l])).real();
    return v;
  }
};

// Velocity spread of one estimate (large M, SNR >= 10 dB).
class Zel8RxTruth : public taltest::TreeTest {
protected:
  Zel8RxUnit *open_card(const char *config, float prtUs) {
    if (!sim_init(&tree, config)) return nullptr;
    tal_status st;
    u = Zel8RxOpen(0, 1, &st);
    if (!u) return nullptr;
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, 72.0f, ifs, 1);
    rig_load(u, 0, rig_pulses({prtUs}, 0), rig_desc());
    return u;
  }
  void TearDown() override {
    if (u) {
      Zel8RxAcquire(u, 0, 1);
      Zel8RxStopBanks(u);
      Zel8RxClose(u);
    }
    TreeTest::TearDown();
  }
  Zel8RxUnit *u = nullptr;
};

TEST_F(Zel8RxTruth, OneTargetGivesItsPowerVelocityAndWidth) {
  // 300 bins of 125 m; the target fills bins 101..200 (12.5 to 25 km),
  // 30 dB above the noise.  12 estimates of 64 pulses per bin.
  constexpr double kLambda = 0.0533;
  constexpr int kDwells = 12, kWords = 301;
  ASSERT_TRUE(open_card("card zel8rx 0 rev=3\nscenario seed=11 lambda=0.0533\nnoise power=-60\n"
                        "rangemask bins=300\n"
                        "target range=12.5 extent=12.5 power=-30 velocity=7.5 width=2\n",
                        500));
  capture c = acquire(u, M * kDwells, kWords);
  ASSERT_EQ(c.x.size(), static_cast<size_t>(M * kDwells));
  const double ts = c.prtSec;
  EXPECT_NEAR(ts, 500e-6, 1e-9);
  const taltest::simTruth t = taltest::sim_truth("zel8rx-0 " + std::to_string(ts * 1e6));
  const double va = kLambda / (4 * ts);
  EXPECT_NEAR(t.nyquist, va, 1e-3);

  // The truth's bins are the target's; every one says the same.
  ASSERT_EQ(t.bins.size(), 100u);
  EXPECT_EQ(t.bins.begin()->first, 101);
  for (const auto &[bin, b] : t.bins) {
    EXPECT_EQ(b.trip, 1);
    EXPECT_NEAR(b.powerDbfs, -30, 0.005);
    EXPECT_NEAR(b.snrDb, 30, 0.005);
    EXPECT_NEAR(b.velocity, 7.5, 1e-4);
    EXPECT_NEAR(b.width, 2, 1e-4);
  }
  const taltest::simTruthBin &want = t.bins.begin()->second;
  const double N = kFullScale * kFullScale * std::pow(10.0, t.noiseDbfs / 10);
  const double S = kFullScale * kFullScale * std::pow(10.0, want.powerDbfs / 10);
  const double sv = want.width;
  const model g{S, N, 4 * M_PI * want.velocity * ts / kLambda, 8 * std::pow(M_PI * sv * ts / kLambda, 2)};

  // Estimates per bin and dwell.
  std::vector<double> vel;
  double r0 = 0, noiseR0 = 0;
  cplx r1 = 0, r2 = 0, noiseR1 = 0;
  int K = 0, Kn = 0;
  for (int j = 1; j < kWords; j++) {
    std::vector<cplx> s(c.x.size());
    for (size_t p = 0; p < c.x.size(); p++) s[p] = c.x[p][j];
    const bool target = t.bins.count(j) != 0;
    for (int d = 0; d < kDwells; d++) {
      lags l = pulse_pair(s, static_cast<size_t>(d) * M);
      if (target) {
        vel.push_back(-va / M_PI * std::arg(l.r1));  // receding: the phase turns backwards
        r0 += l.r0;
        r1 += l.r1;
        r2 += l.r2;
        K++;
      } else {
        noiseR0 += l.r0;
        noiseR1 += l.r1;
        Kn++;
      }
    }
  }
  ASSERT_EQ(K, 100 * kDwells);
  r0 /= K;
  r1 /= double(K);
  r2 /= double(K);

  // Power: E[R0] = S + N, the estimate's variance from the lag covariances.
  const double seS = std::sqrt(g.cov(0, 0).real() / K);
  EXPECT_NEAR(r0 - N, S, 5 * seS) << "power " << 10 * std::log10((r0 - N) / (kFullScale * kFullScale)) << " dBFS";

  // Velocity: mean of the estimates, and their spread against the formula.
  const double varV = taltest::pulse_pair_velocity_var(g.S, g.N, g.a, M, kLambda, ts);
  double mean = 0, var = 0;
  for (double v : vel) mean += v;
  mean /= K;
  for (double v : vel) var += (v - mean) * (v - mean);
  var /= K - 1;
  EXPECT_NEAR(mean, want.velocity, 5 * std::sqrt(varV / K));
  EXPECT_NEAR(var / varV, 1.0, 0.05 + 5 * std::sqrt(2.0 / (K - 1))) << "velocity spread " << std::sqrt(var);

  // Width from lags 0/1 and from lags 1/2 of the averaged lags, with the
  // standard errors of ln((R0-N)/|R1|) and ln(|R1|/|R2|) by the delta method.
  const double l01 = std::log((r0 - N) / std::abs(r1)), l12 = std::log(std::abs(r1) / std::abs(r2));
  const double w01 = va / M_PI * std::sqrt(2 * l01), w12 = va / M_PI * std::sqrt(2.0 / 3 * l12);
  const double c01[3] = {1, -1, 0}, c12[3] = {0, 1, -1};
  const double se01 = va / M_PI / std::sqrt(2 * l01) * std::sqrt(g.var_log_ratio(c01) / K);
  const double se12 = va / M_PI / std::sqrt(2 * l12 / 3) / 3 * std::sqrt(g.var_log_ratio(c12) / K);
  EXPECT_NEAR(w01, sv, 5 * se01);
  EXPECT_NEAR(w12, sv, 5 * se12);

  // Noise-only bins: R0/N ~ Gamma(M, 1/M), and white (lag 1 near zero).
  ASSERT_EQ(Kn, 200 * kDwells);
  noiseR0 /= Kn;
  noiseR1 /= double(Kn);
  EXPECT_NEAR(noiseR0 / N, 1.0, 5 / std::sqrt(double(M) * Kn));
  EXPECT_LT(std::abs(noiseR1) / N, 5 / std::sqrt(double(M - 1) * Kn));
}

}  // namespace
