// Per-bin cost of the spectral kernels: the bare windowed spectrum as the
// baseline, then spectral sums with each clutter filter, and the two-pass
// random-phase spectra.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "zel8proc/spectral.h"

namespace {

struct Setup {
  int n;
  std::unique_ptr<zel8DftWork> dft = std::make_unique<zel8DftWork>();
  std::vector<Ipp32fc> series, steps;
  gaussClutterDesign designs[3] = {};
  explicit Setup(int points) : n(points), series(static_cast<size_t>(points)), steps(static_cast<size_t>(points)) {
    initDftWindows(dft.get(), n);
    std::mt19937 rng(1);
    std::normal_distribution<float> nd(0.0f, 0.7f);
    std::uniform_real_distribution<float> u(0.0f, 6.2831853f);
    for (int j = 0; j < n; ++j) {
      // Clutter at zero velocity, weather at a quarter of the PRF, noise.
      series[j] = Ipp32fc{100.0f + 3 * std::cos(1.5708f * j) + nd(rng), 3 * std::sin(1.5708f * j) + nd(rng)};
      float a = u(rng);
      steps[j] = Ipp32fc{std::cos(a), std::sin(a)};
    }
  }
  ~Setup() { freeDftWindows(dft.get()); }
};

void BM_WindowedSpectrum(benchmark::State &state) {
  Setup s(static_cast<int>(state.range(0)));
  std::vector<float> p(static_cast<size_t>(s.n));
  for (auto _ : state) {
    windowedPowerSpectrum(p.data(), s.series.data(), 2, s.dft.get(), s.n);
    benchmark::DoNotOptimize(p.data());
  }
}

// range(1): filter type, -1 none; range(2): 1 known noise.
void BM_FftBin(benchmark::State &state) {
  Setup s(static_cast<int>(state.range(0)));
  std::vector<float> p(static_cast<size_t>(s.n));
  zel8SpecFilt filter{static_cast<int32_t>(state.range(1)), 2, 4, 4, 0.025f, 0};
  specFilterEnv env{1000.0f, state.range(2) ? 1.0f : 0.0f, 1000};
  specSums sums;
  for (auto _ : state) {
    fftBinSpectrum(p.data(), &sums, s.series.data(), s.n, 2, state.range(1) < 0 ? nullptr : &filter, &env,
                   s.designs, s.dft.get());
    benchmark::DoNotOptimize(sums);
  }
}

void BM_RandomPhase(benchmark::State &state) {
  Setup s(static_cast<int>(state.range(0)));
  gaussClutterDesign design{};
  rphEnv env{};
  env.dft = s.dft.get();
  env.iWindow = 1;
  env.design = &design;
  rphSlot slots[2];
  for (auto _ : state) {
    rphaseSpectra(slots, s.series.data(), s.steps.data(), s.n, &env);
    benchmark::DoNotOptimize(slots);
  }
}

// The Gaussian filter's steps over 3072 spectra of 64 points like the CPI of
// bench_proc (weather 20 dB over the noise at a bin-dependent velocity,
// clutter 40 dB on every third bin), Hann window.  range(0): 0 the plain
// sort, noise estimate and signal marks, 1 the float form of those three
// steps, 2 the same eight spectra at a time in vector lanes (64 to a call),
// 3 the whole float filter on 64 spectra at a time with estimated
// noise, 4 with known noise; 5 and 6 the same one spectrum at a time.
void BM_GaussSteps(benchmark::State &state) {
  constexpr int N = 64, SPECTRA = 3072;
  Setup s(N);
  std::mt19937 rng(5);
  std::normal_distribution<float> nd(0.0f, std::sqrt(0.5f));
  std::vector<float> spectra(static_cast<size_t>(N) * SPECTRA), work(spectra.size());
  std::vector<Ipp32fc> series(N);
  for (int b = 0; b < SPECTRA; ++b) {
    float f = 0.003f * static_cast<float>(b % 300);
    for (int j = 0; j < N; ++j) {
      float a = 6.2831853f * f * static_cast<float>(j) + 0.1f * static_cast<float>(b);
      series[j] = Ipp32fc{10.0f * std::cos(a) + nd(rng) + (b % 3 == 0 ? 100.0f : 0.0f), 10.0f * std::sin(a) + nd(rng)};
    }
    windowedPowerSpectrum(&spectra[static_cast<size_t>(b) * N], series.data(), 4, s.dft.get(), N);
  }
  const int what = static_cast<int>(state.range(0));
  specSortItem items[N];
  uint8_t marks[N];
  gaussClutterDesign design{};
  for (auto _ : state) {
    work = spectra;
    if (what == 2) {
      // The noise steps of 64 spectra to a call, as the filter takes them.
      for (int b = 0; b < SPECTRA; b += 64) {
        const float *x[64];
        uint8_t *m[64];
        static uint8_t many[64][N];
        float n0[64];
        int start[64];
        for (int i = 0; i < 64; ++i) {
          x[i] = &work[static_cast<size_t>(b + i) * N];
          m[i] = many[i];
        }
        estimateSpectrumNoiseMarksFast8(x, 64, N, n0, start, m, 1 | 2);
        benchmark::DoNotOptimize(start);
        benchmark::DoNotOptimize(many);
      }
      continue;
    }
    if (what == 3 || what == 4) {
      // Sixty-four spectra at a time, as the FFT block path filters them.
      for (int b = 0; b < SPECTRA; b += 64) {
        float *x[64], removed[64];
        for (int i = 0; i < 64; ++i) x[i] = &work[static_cast<size_t>(b + i) * N];
        gaussianClutterFilterFast8(x, 64, 0.0377f, what == 4 ? 1.0f : 0.0f, 4, s.dft.get(), &design, removed);
        benchmark::DoNotOptimize(removed);
      }
      continue;
    }
    for (int b = 0; b < SPECTRA; ++b) {
      float *x = &work[static_cast<size_t>(b) * N];
      float n0 = 0;
      if (what == 0) {
        sortSpectrumDb(items, x, N);
        markSignalBins(items, N, estimateSpectrumNoise(items, N, &n0), marks, 1 | 2);
        benchmark::DoNotOptimize(marks);
      } else if (what == 1) {
        estimateSpectrumNoiseMarksFast(x, N, &n0, marks, 1 | 2);
        benchmark::DoNotOptimize(marks);
      } else {
        n0 = gaussianClutterFilterFast(x, 0.0377f, what == 6 ? 1.0f : 0.0f, 4, s.dft.get(), &design);
      }
      benchmark::DoNotOptimize(n0);
    }
  }
}

} // namespace

BENCHMARK(BM_GaussSteps)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowedSpectrum)->Arg(64)->Arg(256);
BENCHMARK(BM_FftBin)
    ->Args({64, -1, 1})
    ->Args({64, 1, 1})
    ->Args({64, 2, 1})
    ->Args({64, 3, 1})
    ->Args({64, 3, 0})
    ->Args({256, 3, 1});
BENCHMARK(BM_RandomPhase)->Arg(64)->Arg(256);
BENCHMARK_MAIN();
