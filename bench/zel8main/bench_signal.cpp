// Receive filter environment for 16 pulse widths of 3024 taps (16-bit), and
// one burst analysis at impulse lengths 48, 512 and 3024, each beside a
// plain reference: the design without quantizing, and the centroid's two
// filter correlations summed directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "taltest/tree.h"
#include "zel8_global.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/zel8main.h"

namespace {

// Gives 16 pulse widths the same filter length, with the burst window over all of it, and firwidth
// from 0.5 to 2.0 in steps of 0.1. It writes the live settings, so the global segment must be
// mapped; callers wanting fewer widths lower nPWidths afterwards.
void firSetup(int taps) {
  zel8NV *nv = nvLive();
  nv->fSyClk = 72;
  nv->fifreq = 30;
  nv->iburst_window = 2;
  nv->nPWidths = 16;
  for (int p = 0; p < 16; p++) {
    nv->pwdefs[p].implength = taps;
    nv->pwdefs[p].ibfelength = taps;
    nv->pwdefs[p].ibfestart = 0;
    nv->pwdefs[p].firwidth = 0.5f + 0.1f * float(p);
  }
}

void BM_SetupFirEnvironment(benchmark::State &state) {
  firSetup(3024);
  for (auto _ : state) setup_fir_environment();
  // One item is one pulse width, which makes the rate comparable with the design-only baseline.
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SetupFirEnvironment)->Unit(benchmark::kMillisecond);

// Baseline: the floating-point designs alone (no quantizer, gains or tables).
void BM_BandpassDesignOnly(benchmark::State &state) {
  firSetup(3024);
  static float s[3024], c[3024];
  // Bandwidth and centre frequency in radians per sample: 2 pi * 30 / 72 is about 2.618. The 72
  // and 30 match fSyClk and fifreq in firSetup.
  const float fs = 72, bw = float(2 * M_PI) * 0.5f / fs, f = float(2 * M_PI) * 30 / fs;
  for (auto _ : state)
    for (int p = 0; p < 16; p++) {
      // The same design is repeated 16 times, without the varying widths of firSetup.
      firDesignBandpass(s, c, nullptr, bw, 3024, f, 0);
      benchmark::DoNotOptimize(s[0]);
    }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_BandpassDesignOnly)->Unit(benchmark::kMillisecond);

std::vector<int16_t> burstTone(int n) {
  std::vector<int16_t> x(static_cast<size_t>(n));
  // The tone lies 0.1 above the 30 of fifreq, and its peak of 8000 fits well into 16 bits.
  for (int i = 0; i < n; i++) x[static_cast<size_t>(i)] = int16_t(std::lround(8000 * std::cos(2 * M_PI * 30.1 / 72 * i)));
  return x;
}

void BM_BurstAnalysis(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  firSetup(n);
  // Only width 0 is analysed. The count must be lowered after firSetup, which sets 16, and before
  // the environment is built.
  nvLive()->nPWidths = 1;
  setup_fir_environment();
  fBurstSetupLevel[2] = 1.0f;
  // Reset once before the loop, so any state the analysis keeps carries on from pulse to pulse.
  burstResetState();
  std::vector<int16_t> x = burstTone(n);
  for (auto _ : state) burstAnalyzePulse(x.data(), &nvLive()->pwdefs[0], &firEnv[0]);
}
BENCHMARK(BM_BurstAnalysis)->Arg(48)->Arg(512)->Arg(3024)->Unit(benchmark::kMicrosecond);

// Baseline: the centroid's two correlations as direct double sums.
void BM_CentroidDirectSum(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  firSetup(n);
  nvLive()->nPWidths = 1;
  setup_fir_environment();
  std::vector<int16_t> x = burstTone(n);
  std::vector<double> p(static_cast<size_t>(n));
  // Valid only after setup_fir_environment has filled the taps for this length.
  const int32_t *taps[2] = {firEnv[0].chan[0].iSinTaps, firEnv[0].chan[0].iCosTaps};
  for (auto _ : state) {
    double s = 0, t = 0;
    for (int i = 0; i < n; i++) {
      double y[2] = {0, 0};
      for (int k = 0; k < 2; k++)
        for (int j = 0; j < n; j++) {
          // Centres the filter on sample i; positions outside the burst add nothing. For n = 48
          // and i = 0, only j from 24 on contributes.
          const int at = j + i - n / 2;
          if (at >= 0 && at < n) y[k] += double(taps[k][n - 1 - j]) * x[static_cast<size_t>(at)];
        }
      s += y[0] * y[0] + y[1] * y[1];
      // Weights the filtered power with its sample index, so t / s is the centroid in samples. The
      // double loop costs about 2 * n * n products, some 18 million at 3024.
      t += i * (y[0] * y[0] + y[1] * y[1]);
    }
    benchmark::DoNotOptimize(t / s);
  }
}
BENCHMARK(BM_CentroidDirectSum)->Arg(48)->Arg(512)->Arg(3024)->Unit(benchmark::kMicrosecond);

}  // namespace

// The processor's global segment lives in a private runtime tree for the run.
int main(int argc, char **argv) {
  taltest::Tree tree;
  if (!taltest::tree_create(&tree, {"zel8_global", "zel8_mmproc"})) return 1;
  int rc = 1;
  // firSetup writes into this segment, so no benchmark may run unless the mapping succeeded; it is
  // released before the tree goes.
  if (iMapZel8Global(true, true) == TAL_SUCCESS) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    iUnmapZel8Global();
    rc = 0;
  } else {
    fprintf(stderr, "bench_zel8main: cannot map the global segment\n");
  }
  taltest::tree_destroy(&tree);
  return rc;
}
