// The plots' heavy sums: the ambiguity of a 3023-sample waveform (the
// correlation through DFTs beside the direct quadratic sum), the receive
// filter pass of one receive-data picture (15000 samples through 3024 taps,
// DFT against direct), one whole receive-data (Pr) picture of one capture at
// 15000 samples and 3024 taps (its sums and spectrum, beside the same with
// direct sums), and the burst spectra of 998 and 15000 samples (beside a
// direct DFT of 998).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "taltest/tree.h"
#include "zel8_global.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"
#include "zel8main/zel8main.h"

namespace {

std::vector<Ipp32fc> lfm(int n) {
  std::vector<Ipp32fc> w(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const double t = i - (n - 1) / 2.0, th = M_PI * 0.2 * t * t / n;
    w[static_cast<size_t>(i)] = Ipp32fc{float(std::cos(th)), float(std::sin(th))};
  }
  return w;
}

void BM_AmbiguityDft(benchmark::State &state) {
  const int n = 3023;
  auto tx = lfm(n), rx = lfm(n);
  for (auto &v : rx) v.im = -v.im;
  std::vector<float> out(static_cast<size_t>(n));
  for (auto _ : state) {
    txWaveMagAmbiguity(out.data(), tx.data(), rx.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AmbiguityDft)->Unit(benchmark::kMillisecond);

// Baseline: the same correlation power summed directly.
void BM_AmbiguityDirect(benchmark::State &state) {
  const int n = 3023;
  auto tx = lfm(n), rx = lfm(n);
  std::vector<float> out(static_cast<size_t>(n));
  for (auto _ : state) {
    for (int k = 0; k < n; k++) {
      double re = 0, im = 0;
      for (int i = 0; i + k < n; i++) {
        const Ipp32fc a = tx[size_t(i)], b = rx[size_t(i + k)];
        re += double(a.re) * b.re - double(a.im) * b.im;
        im += double(a.re) * b.im + double(a.im) * b.re;
      }
      out[size_t(k)] = float(re * re + im * im);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AmbiguityDirect)->Unit(benchmark::kMillisecond);

// One receive-data picture's filter pass: 15000 samples of two channels
// through the I and Q taps (3024 each), through DFTs.
void BM_ReceiveFilterDft(benchmark::State &state) {
  const int n = 15000, taps = 3024, m = n - taps + 1;
  std::mt19937 g(3);
  std::normal_distribution<float> u(0, 1000);
  std::vector<float> x(n), I(taps), Q(taps), y(m);
  for (auto &v : x) v = u(g);
  for (auto &v : I) v = u(g);
  for (auto &v : Q) v = u(g);
  for (auto _ : state) {
    for (int ch = 0; ch < 2; ch++) {
      ippsCrossCorr_32f(I.data(), taps, x.data(), n, y.data(), m, 0);
      benchmark::DoNotOptimize(y.data());
      ippsCrossCorr_32f(Q.data(), taps, x.data(), n, y.data(), m, 0);
      benchmark::DoNotOptimize(y.data());
    }
  }
}
BENCHMARK(BM_ReceiveFilterDft)->Unit(benchmark::kMillisecond);

// Baseline: the same four correlations summed directly.
void BM_ReceiveFilterDirect(benchmark::State &state) {
  const int n = 15000, taps = 3024, m = n - taps + 1;
  std::mt19937 g(3);
  std::normal_distribution<float> u(0, 1000);
  std::vector<float> x(n), I(taps), y(m);
  for (auto &v : x) v = u(g);
  for (auto &v : I) v = u(g);
  for (auto _ : state) {
    for (int pass = 0; pass < 4; pass++) {
      for (int i = 0; i < m; i++) {
        float s = 0;
        for (int t = 0; t < taps; t++) s += I[size_t(t)] * x[size_t(i + t)];
        y[size_t(i)] = s;
      }
      benchmark::DoNotOptimize(y.data());
    }
  }
}
BENCHMARK(BM_ReceiveFilterDirect)->Unit(benchmark::kMillisecond)->Iterations(2);

// One Pr picture of one capture (Navg 1), spectrum plot: two channels of
// 15000 samples through 3024 taps with the channel separation, the AC
// power, and the windowed power spectrum of the shown channel.
struct prBench {
  std::vector<float> x0, x1, I, Q, p, z, acc;
  prBench() : x0(15000), x1(15000), I(3024), Q(3024), p(15000), z(15000), acc(PLOT_POINTS) {
    std::mt19937 g(11);
    std::normal_distribution<float> u(0, 1000);
    for (auto &v : x0) v = u(g);
    for (auto &v : x1) v = u(g);
    for (size_t t = 0; t < I.size(); t++) {
      I[t] = std::sin(0.3f * float(t)) * 100;
      Q[t] = std::cos(0.3f * float(t)) * 100;
    }
  }
  void spectrum() {
    for (size_t i = 0; i < x0.size(); i++) z[i] = x0[i] / 32768.0f;
    plotAddPowerSpectrum(z.data(), int(z.size()), acc.data());
  }
};

void BM_ReceivePicture(benchmark::State &state) {
  prBench b;
  static plotReceiveWork work;
  for (auto _ : state) {
    double re = 0, im = 0, ac = 0;
    plotReceiveSums(&work, b.x0.data(), b.x1.data(), 15000, b.I.data(), b.Q.data(), 3024, 0, true, b.p.data(), &re,
                    &im, &ac);
    b.spectrum();
    benchmark::DoNotOptimize(b.p.data());
    benchmark::DoNotOptimize(re);
  }
}
BENCHMARK(BM_ReceivePicture)->Unit(benchmark::kMillisecond);

// Baseline: the same picture with the filter sums taken directly.
void BM_ReceivePictureDirect(benchmark::State &state) {
  prBench b;
  const int n = 15000, taps = 3024, m = n - taps + 1;
  for (auto _ : state) {
    double sum = 0, sq = 0, re = 0, im = 0;
    for (int i = taps / 2; i < taps / 2 + m; i++) {
      sum += b.x0[size_t(i)];
      sq += double(b.x0[size_t(i)]) * b.x0[size_t(i)];
    }
    for (int i = 0; i < m; i++) {
      float a[4] = {0, 0, 0, 0};
      for (int t = 0; t < taps; t++) {
        a[0] += b.x0[size_t(i + t)] * b.I[size_t(t)];
        a[1] += b.x0[size_t(i + t)] * b.Q[size_t(t)];
        a[2] += b.x1[size_t(i + t)] * b.I[size_t(t)];
        a[3] += b.x1[size_t(i + t)] * b.Q[size_t(t)];
      }
      b.p[size_t(i)] += a[0] * a[0] + a[1] * a[1];
      const double d = double(a[2]) * a[2] + double(a[3]) * a[3];
      if (d > 0) {
        re += (double(a[0]) * a[2] + double(a[1]) * a[3]) / d;
        im += (double(a[1]) * a[2] - double(a[0]) * a[3]) / d;
      }
    }
    b.spectrum();
    benchmark::DoNotOptimize(b.p.data());
    benchmark::DoNotOptimize(re + im + sq - sum * sum / m);
  }
}
BENCHMARK(BM_ReceivePictureDirect)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BurstSpectrum(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 g(5);
  std::normal_distribution<float> u(0, 1);
  std::vector<float> x(static_cast<size_t>(n)), acc(PLOT_POINTS);
  for (auto &v : x) v = u(g);
  for (auto _ : state) {
    plotAddPowerSpectrum(x.data(), n, acc.data());
    benchmark::DoNotOptimize(acc.data());
  }
}
BENCHMARK(BM_BurstSpectrum)->Arg(998)->Arg(15000)->Unit(benchmark::kMicrosecond);

// Baseline: the 500 power bins of 998 samples by a direct DFT.
void BM_BurstSpectrumDirect(benchmark::State &state) {
  const int n = 998;
  std::mt19937 g(5);
  std::normal_distribution<float> u(0, 1);
  std::vector<float> x(n), p(n / 2 + 1);
  for (auto &v : x) v = u(g);
  for (auto _ : state) {
    for (int k = 0; k <= n / 2; k++) {
      double re = 0, im = 0;
      for (int j = 0; j < n; j++) {
        const double a = -2 * M_PI * double(k) * j / n;
        re += x[size_t(j)] * std::cos(a);
        im += x[size_t(j)] * std::sin(a);
      }
      p[size_t(k)] = float(re * re + im * im);
    }
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(BM_BurstSpectrumDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

// The processor's global segment lives in a private runtime tree for the run.
int main(int argc, char **argv) {
  taltest::Tree tree;
  if (!taltest::tree_create(&tree, {"zel8_global", "zel8_mmproc"})) return 1;
  int rc = 1;
  if (iMapZel8Global(true, true) == TAL_SUCCESS) {
    nvLive()->fSyClk = 72;
    nvLive()->fifreq = 30;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    iUnmapZel8Global();
    rc = 0;
  } else {
    fprintf(stderr, "bench_zel8main_plots: cannot map the global segment\n");
  }
  taltest::tree_destroy(&tree);
  return rc;
}
