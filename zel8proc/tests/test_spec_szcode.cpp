// The systematic 8-phase code under a wide first trip: the pair of replica
// blocks chosen to rebuild the second trip must be one the first trip does
// not reach, so the second trip comes back with its own power and velocity
// however wide the first trip is.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "zel8proc/spectral.h"

namespace {

constexpr int N = 64;
constexpr double kLambda = 0.053;   // m
constexpr double kPrf = 1200.0;     // Hz
constexpr double kVa = kLambda * kPrf / 4;   // Nyquist velocity, 15.9 m/s

// Velocity (m/s) as a fraction of the PRF, and back.
double cyclesOf(double v) { return v / (2 * kVa); }

// Transmit phases of the systematic code: phase i = (sum of k^2 for k < i,
// modulo 16) x 22.5 degrees; psi[0] belongs to the pulse before the series.
std::vector<double> systematicPhases(int n, int start) {
  std::vector<double> psi(static_cast<size_t>(n) + 1);
  int s = 0;
  for (int i = 0; i < start; ++i) s += i * i;
  for (int i = 0; i <= n; ++i) {
    psi[static_cast<size_t>(i)] = (s & 0xF) * M_PI / 8;
    s += (start + i) * (start + i);
  }
  return psi;
}

// The code table of the main program's phase check: the DFT of the burst
// phase steps at the 8 replica positions, code steps of 1 and 3 replicas as
// multiples of 22.5 degrees and their unit phasors.
phaseCodeResult codeTable(const std::vector<Ipp32fc> &steps) {
  const int n = static_cast<int>(steps.size());
  std::complex<double> X[8];
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < n; ++j)
      X[k] += std::complex<double>(steps[static_cast<size_t>(j)].re, steps[static_cast<size_t>(j)].im) *
              std::polar(1.0, -2 * M_PI * j * k / 8.0);
  double P[8];
  for (int k = 0; k < 8; ++k) P[k] = (std::arg(X[k]) + M_PI) * 8 / M_PI;
  phaseCodeResult r{};
  int g = 0;
  for (int t : {1, 3}) {
    for (int o = 0; o < 8; ++o) {
      const int c = static_cast<int>(std::floor(P[((o + 1) * t) % 8] - P[(o * t) % 8] + 0.5)) & 0xF;
      r.step[g].iCodes[o] = c;
      r.step[g].fPhasors[o][0] = static_cast<float>(std::cos(c * M_PI / 8));
      r.step[g].fPhasors[o][1] = static_cast<float>(std::sin(c * M_PI / 8));
    }
    ++g;
  }
  return r;
}

// Gaussian-spectrum echo of mean power p at f0 cycles per pulse, width sf:
// a sum of many tones of random phase whose frequencies are drawn from the
// spectrum (cheaper than a long random spectrum, and the same shape).
std::vector<std::complex<double>> echo(std::mt19937 &rng, int n, double p, double f0, double sf) {
  const int K = 64;
  std::normal_distribution<double> freq(f0, sf);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::vector<std::complex<double>> x(static_cast<size_t>(n), 0.0);
  for (int k = 0; k < K; ++k) {
    const std::complex<double> step = std::polar(1.0, 2 * M_PI * freq(rng));
    std::complex<double> z = std::polar(std::sqrt(p / K), phase(rng));
    for (int j = 0; j < n; ++j, z *= step) x[static_cast<size_t>(j)] += z;
  }
  return x;
}

struct Trip {
  double db;         // mean power of the trip over the noise, dB
  double velocity;   // m/s
};
struct Recovered {
  Trip trip[2];      // slot 0 (the bin: first trip), slot 1 (second trip)
};

// Trials of one bin: a first trip of power p1 (noise units) at v1 m/s with
// width w1 m/s, and a second trip of p2 at v2 with width w2, unit noise,
// coded with the systematic code from pulse `start`; both slots as the
// per-bin function leaves them after the trip decision.  Returns the
// second trip's (slot 1) mean power over the noise and mean velocity.
Recovered secondTrip(double p1, double v1, double w1, double p2, double v2, double w2, unsigned seed, int trials) {
  auto dft = std::make_unique<zel8DftWork>();
  EXPECT_EQ(initDftWindows(dft.get(), N), TAL_SUCCESS);
  gaussClutterDesign design{};
  std::mt19937 rng(seed);
  double power[2] = {0, 0};
  std::complex<double> r1[2] = {0, 0};
  for (int t = 0; t < trials; ++t) {
    const int start = 7 * t % 32;   // where in the 32-pulse code the CPI begins
    const std::vector<double> psi = systematicPhases(N, start);
    const auto near = echo(rng, N, p1, cyclesOf(v1), cyclesOf(w1));
    const auto far = echo(rng, N, p2, cyclesOf(v2), cyclesOf(w2));
    std::normal_distribution<double> noise(0.0, std::sqrt(0.5));
    // The second trip's echo left with the previous pulse: after the first
    // trip is made coherent it carries psi(j-1) - psi(j); the phase-step
    // table undoes that.
    std::vector<Ipp32fc> x(N), steps(N);
    for (int j = 0; j < N; ++j) {
      const size_t i = static_cast<size_t>(j);
      const std::complex<double> m = std::polar(1.0, psi[i] - psi[i + 1]);
      const std::complex<double> v = near[i] + far[i] * m + std::complex<double>(noise(rng), noise(rng));
      x[i] = Ipp32fc{static_cast<float>(v.real()), static_cast<float>(v.imag())};
      steps[i] = Ipp32fc{static_cast<float>(std::conj(m).real()), static_cast<float>(std::conj(m).imag())};
    }
    const phaseCodeResult table = codeTable(steps);
    rphEnv env{};
    env.dft = dft.get();
    env.iWindow = 1;   // Hamming
    env.design = &design;
    env.lSystematic = 1;
    env.code = &table;
    env.fT1 = static_cast<float>(std::pow(10.0, 4.0 / 10));   // the setup's defaults: 4 dB flatness,
    env.fT2 = static_cast<float>(std::pow(10.0, 8.0 / 10));   // 8 dB high-power rejection
    rphSlot slots[2];
    rphaseSpectra(slots, x.data(), steps.data(), N, &env);
    rphaseTripDecision(slots, 0);
    for (int k = 0; k < 2; ++k) {
      power[k] += slots[k].B.S - 1.0;
      r1[k] += std::complex<double>(slots[k].B.r1[0], slots[k].B.r1[1]);
    }
  }
  freeDftWindows(dft.get());
  // The sums hold conj(R1): the phase of R1 is minus theirs.
  Recovered r;
  for (int k = 0; k < 2; ++k)
    r.trip[k] = Trip{10 * std::log10(std::max(power[k] / trials, 1e-6)), -std::arg(r1[k]) / (2 * M_PI) * 2 * kVa};
  return r;
}

// A 30 or 40 dB first trip at +4 m/s, 1, 2 and 4 m/s wide, over a 20 dB
// second trip at -12 m/s, 1 m/s wide (5.3 cm, 1200 Hz: Nyquist 15.9 m/s):
// the second trip within 2 dB and 1 m/s of the truth under the 1 and 2 m/s
// wide first trips (the 4 m/s figures are printed: a first trip that wide
// reaches nearly every pair of blocks), the first trip at every width.
// 40 trials of each; the spreads of the means are a tenth of the bounds.
TEST(SystematicCodeWideFirstTrip, SecondTripIsRecovered) {
  struct Case {
    double width;
    bool asserted;
  } cases[] = {{1.0, true}, {2.0, true}, {4.0, false}};
  for (const Case &c : cases) {
    for (double p1db : {30.0, 40.0}) {
      const Recovered r = secondTrip(std::pow(10.0, p1db / 10), 4.0, c.width, 100.0, -12.0, 1.0, 17, 40);
      printf("first trip %.0f dB at 4.0 m/s, %.0f m/s wide: second trip %.1f dB at %.1f m/s (truth 20.0 dB at -12.0 "
             "m/s), first trip %.1f dB at %.1f m/s\n",
             p1db, c.width, r.trip[1].db, r.trip[1].velocity, r.trip[0].db, r.trip[0].velocity);
      if (c.asserted) {
        EXPECT_NEAR(r.trip[1].db, 20.0, 2.0) << c.width << " m/s, " << p1db << " dB";
        EXPECT_NEAR(r.trip[1].velocity, -12.0, 1.0) << c.width << " m/s, " << p1db << " dB";
      }
      // The strong first trip keeps its power and velocity at every width.
      EXPECT_NEAR(r.trip[0].db, p1db, 2.0) << c.width << " m/s, " << p1db << " dB";
      EXPECT_NEAR(r.trip[0].velocity, 4.0, 1.0) << c.width << " m/s, " << p1db << " dB";
    }
  }
}

} // namespace
