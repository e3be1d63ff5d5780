// Random-phase processing: the other trip is white under random phase and
// shows 8 equal lines 8 bins apart under the systematic 8-phase code; both
// trips of an overlapped bin come back with their velocities and powers.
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

struct Dft {
  std::unique_ptr<zel8DftWork> w = std::make_unique<zel8DftWork>();
  explicit Dft(int n) { initDftWindows(w.get(), n); }
  ~Dft() { freeDftWindows(w.get()); }
};

// Transmit phases psi_j; the second trip's echo of pulse j left with pulse
// j - 1, so after cohering the first trip it carries psi_(j-1) - psi_j, and
// the phase-step table is e^(-i (psi_(j-1) - psi_j)).
std::vector<double> randomPhases(std::mt19937 &rng, int n) {
  std::uniform_real_distribution<double> u(0, 2 * M_PI);
  std::vector<double> psi(n + 1);
  for (double &p : psi) p = u(rng);
  return psi;
}

// The systematic code: phase i = (sum of k^2 for k < i, modulo 16) x 22.5 degrees.
std::vector<double> systematicPhases(int n) {
  std::vector<double> psi(n + 1);
  int s = 0;
  for (int i = 0; i <= n; ++i) {
    psi[i] = (s & 0xF) * M_PI / 8;
    s += i * i;
  }
  return psi;
}

// psi has n + 1 entries: psi[0] belongs to the pulse before the series.
void secondTrip(std::vector<Ipp32fc> &x, const std::vector<Ipp32fc> &s2, const std::vector<double> &psi,
                std::vector<Ipp32fc> &steps) {
  int n = static_cast<int>(s2.size());
  steps.resize(n);
  for (int j = 0; j < n; ++j) {
    std::complex<double> m = std::polar(1.0, psi[j] - psi[j + 1]);
    std::complex<double> v = std::complex<double>(s2[j].re, s2[j].im) * m;
    x[j].re += static_cast<float>(v.real());
    x[j].im += static_cast<float>(v.imag());
    steps[j] = Ipp32fc{static_cast<float>(std::conj(m).real()), static_cast<float>(std::conj(m).imag())};
  }
}

std::vector<float> spectrumOf(const std::vector<Ipp32fc> &x, int window, zel8DftWork *dft) {
  std::vector<float> p(x.size());
  windowedPowerSpectrum(p.data(), x.data(), window, dft, static_cast<int>(x.size()));
  return p;
}

TEST(PhaseCodes, RandomPhaseLeavesTheOtherTripWhite) {
  Dft dft(N);
  std::mt19937 rng(9);
  const int trials = 400;
  std::vector<double> mean(N, 0.0);
  for (int t = 0; t < trials; ++t) {
    std::vector<Ipp32fc> x(N, Ipp32fc{0, 0}), steps;
    secondTrip(x, spectest::makeSeries(rng, N, {{1.0, 0.2, 0.0}}, 0.0), randomPhases(rng, N), steps);
    auto p = spectrumOf(x, 0, dft.w.get());
    for (int k = 0; k < N; ++k) mean[k] += p[k] / trials;
  }
  // Each bin's mean is an average of 400 exponentials of mean 1/N: five
  // standard errors are 25 %.
  for (int k = 0; k < N; ++k) EXPECT_NEAR(mean[k] * N, 1.0, 0.25) << k;
}

TEST(PhaseCodes, SystematicCodeGivesEightEqualLines) {
  Dft dft(N);
  std::mt19937 rng(1);
  std::vector<Ipp32fc> x(N, Ipp32fc{0, 0}), steps;
  const int line = 5;
  secondTrip(x, spectest::makeSeries(rng, N, {{1.0, line / double(N), 0.0}}, 0.0), systematicPhases(N), steps);
  auto p = spectrumOf(x, 0, dft.w.get());
  for (int k = 0; k < N; ++k) {
    if ((k - line) % 8 == 0) EXPECT_NEAR(p[k], 1.0 / 8, 1e-4) << k;
    else EXPECT_NEAR(p[k], 0.0, 1e-5) << k;
  }
  // Cohered for its own trip the echo is one line again.
  for (int j = 0; j < N; ++j) {
    std::complex<double> v = std::complex<double>(x[j].re, x[j].im) * std::complex<double>(steps[j].re, steps[j].im);
    x[j] = Ipp32fc{static_cast<float>(v.real()), static_cast<float>(v.imag())};
  }
  p = spectrumOf(x, 0, dft.w.get());
  EXPECT_NEAR(p[line], 1.0, 1e-4);
}

double phaseOf(const specSums &s) { return std::atan2(s.r1[1], s.r1[0]); }
double wrapPi(double a) { return a - 2 * M_PI * std::round(a / (2 * M_PI)); }

// Overlaid trips under random phase: each slot's re-cohered sums carry its
// own trip's velocity and power.
TEST(RandomPhase, RecoversBothTrips) {
  Dft dft(N);
  gaussClutterDesign design{};
  rphEnv env{};
  env.dft = dft.w.get();
  env.iWindow = 1;
  env.design = &design;
  std::mt19937 rng(2024);
  const double p1 = 10, p2 = 1, f1 = 0.1, f2 = -0.2, noise = 0.01;
  const int trials = 60;
  double sumPhase[2] = {0, 0}, sumPower[2] = {0, 0}, sumCode = 0, sumFirst = 0;
  for (int t = 0; t < trials; ++t) {
    auto x = spectest::makeSeries(rng, N, {{p1, f1, 0.03}}, noise);
    std::vector<Ipp32fc> steps;
    secondTrip(x, spectest::makeSeries(rng, N, {{p2, f2, 0.03}}, 0.0), randomPhases(rng, N), steps);
    rphSlot slots[2];
    rphaseSpectra(slots, x.data(), steps.data(), N, &env);
    sumPhase[0] += wrapPi(phaseOf(slots[0].B) + 2 * M_PI * f1);
    sumPhase[1] += wrapPi(phaseOf(slots[1].B) + 2 * M_PI * f2);
    sumPower[0] += slots[0].B.S;
    sumPower[1] += slots[1].B.S;
    sumCode += slots[1].fCode;
    sumFirst += slots[1].A.S;
  }
  // Velocities unbiased within 1 % of the Nyquist interval.
  EXPECT_LT(std::fabs(sumPhase[0] / trials), 0.01 * 2 * M_PI);
  EXPECT_LT(std::fabs(sumPhase[1] / trials), 0.01 * 2 * M_PI);
  // The strong trip keeps its power within 1 dB; the weak one loses the
  // share of its (white) power that lay under the strong trip's lines,
  // about the fraction of bins replaced: within 2 dB.
  EXPECT_LT(std::fabs(10 * std::log10(sumPower[0] / trials / (p1 + noise))), 1.0);
  EXPECT_LT(std::fabs(10 * std::log10(sumPower[1] / trials / (p2 + noise))), 2.0);
  // Before re-cohering, slot 1 saw everything with the first trip coherent.
  EXPECT_LT(std::fabs(10 * std::log10(sumFirst / trials / (p1 + p2 + noise))), 1.0);
  EXPECT_GT(sumCode / trials, 0.0);
  EXPECT_LT(sumCode / trials, 0.5);
}

// A bin with noise only: no signal start, nothing replaced, both trips at
// the noise level.
TEST(RandomPhase, NoiseOnlyReplacesNothing) {
  Dft dft(N);
  gaussClutterDesign design{};
  rphEnv env{};
  env.dft = dft.w.get();
  env.iWindow = 0;
  env.design = &design;
  std::mt19937 rng(31);
  int replacedTrials = 0;
  double sum[2] = {0, 0};
  const int trials = 50;
  for (int t = 0; t < trials; ++t) {
    auto x = spectest::makeSeries(rng, N, {}, 1.0);
    std::vector<Ipp32fc> steps(N);
    auto psi = randomPhases(rng, N);
    for (int j = 0; j < N; ++j) steps[j] = Ipp32fc{float(std::cos(psi[j])), float(std::sin(psi[j]))};
    rphSlot slots[2];
    rphaseSpectra(slots, x.data(), steps.data(), N, &env);
    replacedTrials += slots[0].fCode > 0 || slots[1].fCode > 0;
    sum[0] += slots[0].B.S;
    sum[1] += slots[1].B.S;
  }
  EXPECT_LE(replacedTrials, trials / 10);
  // Mean of 50 x 64 exponential bins: within 5 standard errors (9 %).
  EXPECT_NEAR(sum[0] / trials, 1.0, 0.09);
  EXPECT_NEAR(sum[1] / trials, 1.0, 0.09);
}

// Kept spectra: choice 0 keeps the slot-1 pass's spectrum before filtering
// in the first buffer; choice 3 the slot-1 pass's filtered spectrum in the
// second and the slot-0 pass's re-cohered, filtered one in the first.
TEST(RandomPhase, KeptSpectra) {
  Dft dft(N);
  gaussClutterDesign design{};
  std::mt19937 rng(12);
  auto x = spectest::makeSeries(rng, N, {{1.0, 0.2, 0.03}}, 0.1);
  std::vector<Ipp32fc> steps(N, Ipp32fc{1, 0});
  std::vector<float> expect(N);
  windowedPowerSpectrum(expect.data(), x.data(), 1, dft.w.get(), N);
  for (int keep : {0, 3}) {
    std::vector<float> b0(N, -1.0f), b1(N, -1.0f);
    rphEnv env{};
    env.dft = dft.w.get();
    env.iWindow = 1;
    env.design = &design;
    env.iKeep = keep;
    env.spectra[0] = b0.data();
    env.spectra[1] = b1.data();
    rphSlot slots[2];
    rphaseSpectra(slots, x.data(), steps.data(), N, &env);
    // Phase steps of 1: both passes see the same spectrum, and without a
    // clutter filter "filtered" is the same spectrum again.
    const std::vector<float> &first = keep == 0 ? b0 : b1;
    for (int k = 0; k < N; ++k) EXPECT_NEAR(first[k], expect[k], 1e-5f + 1e-4f * expect[k]) << keep << " " << k;
    if (keep == 0) {
      EXPECT_EQ(b1[0], -1.0f);   // second buffer untouched
    } else {
      double sum = 0;
      for (float v : b0) sum += v;
      EXPECT_NEAR(sum, slots[0].B.S, 1e-3 * sum);
    }
  }
}

specSums sums(float T, float S, float r1, float r2) { return specSums{T, S, {r1, 0}, {r2, 0}}; }

TEST(RandomPhase, TripDecisionTakesTheOtherSlotsSums) {
  struct Case {
    const char *name;
    rphSlot in[2];
    int keep;
    bool replaced[2];
    int result;
  } cases[] = {
      // T_A / T_B of slot 0 far above 2: a < 0, slot 1 is marked.
      {"a below zero", {{sums(100, 100, 50, 20), sums(10, 10, 5, 2), 0.5f}, {sums(8, 8, 4, 2), sums(6, 6, 3, 1), 0.5f}},
       7, {false, true}, 1},
      // Equal sums everywhere: a = 1, the lag test decides nothing (equality).
      {"balanced", {{sums(10, 10, 5, 2), sums(10, 10, 5, 2), 0.5f}, {sums(10, 10, 5, 2), sums(10, 10, 5, 2), 0.5f}},
       3, {false, false}, 0},
      // Slot 0's re-cohered lag weak against its power: slot 0 is marked.
      {"weak lag", {{sums(10, 10, 5, 2), sums(10, 10, 0.5f, 0.2f), 0.5f}, {sums(10, 10, 5, 2), sums(10, 10, 5, 2), 0.5f}},
       3, {true, false}, 1},
  };
  for (auto &c : cases) {
    rphSlot s[2] = {c.in[0], c.in[1]};
    int r = rphaseTripDecision(s, c.keep);
    EXPECT_EQ(r, c.result) << c.name;
    for (int i = 0; i < 2; ++i) {
      if (c.replaced[i]) {
        EXPECT_EQ(s[i].B.T, c.in[1 - i].A.T) << c.name;
        EXPECT_EQ(s[i].fCode, 0.0f) << c.name;
      } else {
        EXPECT_EQ(s[i].B.T, c.in[i].B.T) << c.name;
      }
    }
  }
}

TEST(RandomPhase, PowerTestZeroesAFailingSlot) {
  rphSlot s[2] = {{sums(10, 10, 5, 2), sums(10, 10, 8, 6), 0.1f}, {sums(1, 1, 1, 1), sums(1, 1, 0.1f, 0.09f), 0.1f}};
  // Slot 1 is far below slot 0 times the CSR ratio.
  rphaseTripPowerTest(s, 0.1f, 0.0f, 1e-3f);
  EXPECT_GT(s[0].B.S, 0.0f);
  EXPECT_EQ(s[1].B.S, 0.0f);
  EXPECT_EQ(s[1].B.r1[0], 0.0f);
  // A slot whose power lies below its phase-code share of the clutter fails.
  rphSlot t[2] = {{sums(10, 10, 5, 2), sums(30, 10, 8, 6), 0.9f}, {sums(1, 1, 1, 1), sums(10, 10, 8, 6), 0.0f}};
  rphaseTripPowerTest(t, 0.0f, 0.0f, 1e-3f);
  EXPECT_EQ(t[0].B.S, 0.0f);
  EXPECT_GT(t[1].B.S, 0.0f);
}

} // namespace

namespace {

// The code table as the main program's phase check builds it from the burst
// phase steps: DFT of e^(-i theta) at the 8 replica positions, code steps of
// 1 and 3 replicas as multiples of 22.5 degrees and their unit phasors.
phaseCodeResult codeTable(const std::vector<Ipp32fc> &steps) {
  int n = static_cast<int>(steps.size());
  std::vector<std::complex<double>> X(8);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < n; ++j)
      X[k] += std::complex<double>(steps[j].re, steps[j].im) * std::polar(1.0, -2 * M_PI * j * (k * n / 8) / n);
  double P[8];
  for (int k = 0; k < 8; ++k) P[k] = (std::arg(X[k]) + M_PI) * 8 / M_PI;
  phaseCodeResult r{};
  int g = 0;
  for (int t : {1, 3}) {
    for (int o = 0; o < 8; ++o) {
      int c = static_cast<int>(std::floor(P[((o + 1) * t) % 8] - P[(o * t) % 8] + 0.5)) & 0xF;
      r.step[g].iCodes[o] = c;
      r.step[g].fPhasors[o][0] = static_cast<float>(std::cos(c * M_PI / 8));
      r.step[g].fPhasors[o][1] = static_cast<float>(std::sin(c * M_PI / 8));
    }
    ++g;
  }
  return r;
}

TEST(SystematicCode, RecoversBothTrips) {
  Dft dft(N);
  gaussClutterDesign design{};
  std::mt19937 rng(99);
  const double p1 = 10, p2 = 1, f1 = 0.1, f2 = -0.23;
  const int trials = 30;
  double sumPhase[2] = {0, 0}, sumPower[2] = {0, 0};
  for (int t = 0; t < trials; ++t) {
    auto x = spectest::makeSeries(rng, N, {{p1, f1, 0.005}}, 0.001);
    std::vector<Ipp32fc> steps;
    secondTrip(x, spectest::makeSeries(rng, N, {{p2, f2, 0.005}}, 0.0), systematicPhases(N), steps);
    phaseCodeResult table = codeTable(steps);
    rphEnv env{};
    env.dft = dft.w.get();
    env.iWindow = 2;
    env.design = &design;
    env.lSystematic = 1;
    env.code = &table;
    env.fT1 = 10.0f;    // balanced: block powers within 10 dB
    env.fT2 = 100.0f;   // 20 dB: a stronger pair wins only far above the replicas' level
    rphSlot slots[2];
    rphaseSpectra(slots, x.data(), steps.data(), N, &env);
    sumPhase[0] += wrapPi(phaseOf(slots[0].B) + 2 * M_PI * f1);
    sumPhase[1] += wrapPi(phaseOf(slots[1].B) + 2 * M_PI * f2);
    sumPower[0] += slots[0].B.S;
    sumPower[1] += slots[1].B.S;
    EXPECT_EQ(slots[1].fCode, 0.75f);
  }
  EXPECT_LT(std::fabs(sumPhase[0] / trials), 0.01 * 2 * M_PI);
  EXPECT_LT(std::fabs(sumPhase[1] / trials), 0.01 * 2 * M_PI);
  // The weak trip is rebuilt from its replicas whole; the strong trip's
  // rebuilt replicas carry what the weak trip's line left in the chosen
  // pair of blocks (up to a quarter of its power, three times over).
  EXPECT_LT(std::fabs(10 * std::log10(sumPower[1] / trials / p2)), 1.0);
  EXPECT_LT(std::fabs(10 * std::log10(sumPower[0] / trials / p1)), 1.5);
}

// Rebuilding from a pair of replica blocks reproduces every other replica
// of a pure SZ-coded echo, in both passes.
TEST(SystematicCode, RecodingReproducesTheReplicas) {
  Dft dft(N);
  auto psi = systematicPhases(N);
  std::vector<Ipp32fc> steps(N), first(N, Ipp32fc{0, 0}), second(N, Ipp32fc{0, 0});
  std::vector<Ipp32fc> tone2(N), tone1(N);
  for (int j = 0; j < N; ++j) {
    tone2[j] = Ipp32fc{float(std::cos(2 * M_PI * 3 * j / N)), float(std::sin(2 * M_PI * 3 * j / N))};
    tone1[j] = Ipp32fc{float(std::cos(2 * M_PI * 5 * j / N)), float(std::sin(2 * M_PI * 5 * j / N))};
  }
  // Slot-1 view: the second trip coded; slot-0 view: the first trip coded the other way.
  secondTrip(first, tone2, psi, steps);
  for (int j = 0; j < N; ++j) {
    std::complex<double> v = std::complex<double>(tone1[j].re, tone1[j].im) * std::complex<double>(steps[j].re, steps[j].im);
    second[j] = Ipp32fc{float(v.real()), float(v.imag())};
  }
  phaseCodeResult table = codeTable(steps);
  rphEnv env{};
  env.dft = dft.w.get();
  env.code = &table;
  env.fT1 = 10.0f;
  env.fT2 = 100.0f;
  int direction = 1;
  for (auto *series : {&first, &second}) {
    std::vector<Ipp32fc> X = *series;
    ippsDFTFwd_CToC_32fc(X.data(), X.data(), dft.w->pDftSpec, nullptr);
    std::vector<Ipp32fc> before = X;
    rphaseSystematicCode(X.data(), N, direction, &env, nullptr);
    for (int k = 0; k < N; ++k) {
      EXPECT_NEAR(X[k].re, before[k].re, 1e-5) << direction << " " << k;
      EXPECT_NEAR(X[k].im, before[k].im, 1e-5) << direction << " " << k;
    }
    direction = -1;
  }
}

} // namespace
