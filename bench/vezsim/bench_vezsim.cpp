// Pulses per second of the simulated receiver's data generation at 1000
// range bins x 2 channels (the "realtime" counter is that rate over 2000
// pulses/s), beside a plain reference loop drawing one Gaussian pair per
// sample and packing it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "rxmodel.h"

namespace {

constexpr int kBins = 1000;
constexpr double kPrf = 2000;

// A receiver card record off any simulator directory: burst sample plus
// 1000 bins of 2 channels, noise, and `targets` weather targets spread over
// the range (each 20 km deep) plus one clutter target.
std::unique_ptr<vezsimCardState, void (*)(void *)> card(int targets) {
  auto *cs = static_cast<vezsimCardState *>(calloc(1, sizeof(vezsimCardState)));
  vezsim_card_defaults(cs, VEZSIM_ZEL8RX, 0);
  vezsimRxModel *m = vezsim_rx_model(cs);
  m->range.iCount = kBins + 1;
  m->range.iWordsPerBin = 2;
  for (int j = 0; j < m->range.iCount; j++) m->range.iClock[j] = static_cast<uint32_t>(60 * j);
  vezsimRxScenario &s = m->scen;
  for (int k = 0; k < targets; k++)
    s.target[s.nTargets++] = vezsimRxTarget{5.0 + 25 * k, 20, -30, 7.5f + k, 2, 1, 20, 0.98f, 1 + k % 2, 0, 0};
  if (targets > 0) s.target[s.nTargets++] = vezsimRxTarget{0.5, 10, -10, 0, 0.25f, 0, 0, 1, 1, 1, 0};
  return {cs, free};
}

void BM_Generate(benchmark::State &state) {
  auto cs = card(static_cast<int>(state.range(0)));
  std::vector<uint32_t> out(2 * (kBins + 1));
  uint64_t n = 0;
  vezsim_rx_generate(cs.get(), n, 0, out.data());  // builds the tables
  for (auto _ : state) {
    n++;
    vezsim_rx_generate(cs.get(), n, static_cast<double>(n) / kPrf, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / kPrf,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Generate)->Arg(0)->Arg(1)->Arg(4);

// Reference: one Gaussian pair from the standard library per sample.
void BM_ReferencePerSampleRandom(benchmark::State &state) {
  std::mt19937_64 g(1);
  std::normal_distribution<double> u(0, 1e-3 * 2147483648.0);
  std::vector<uint32_t> out(2 * (kBins + 1));
  for (auto _ : state) {
    for (auto &w : out) w = vezsim_rx_pack(u(g), u(g));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / kPrf,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferencePerSampleRandom);

}  // namespace

BENCHMARK_MAIN();
