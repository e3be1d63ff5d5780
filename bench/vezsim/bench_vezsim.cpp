// Pulses per second of the simulated receiver's data generation at 1000
// range bins x 2 channels (the real-time factors are that rate over 2000
// pulses/s) and at 3072 bins x 2 channels (over 3000 pulses/s; also with
// the caches flushed before each pulse), beside a plain reference loop
// drawing one Gaussian pair per sample and packing it; the word packing per
// sample (plain, table-driven, and a block at a time: vector lanes or the
// portable form).  Each real-time factor is given twice: "rt_cpu" over the
// CPU time the generation took (what the machine can do: one core's worth),
// "rt_wall" over the wall-clock time (what it did while other work shared
// the core: below rt_cpu on a loaded machine).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "rxmodel.h"

namespace {

// Wall-clock and CPU seconds of this thread, for the real-time factors.
struct Times {
  double wall = 0, cpu = 0;
};
Times now() {
  timespec c{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
  return Times{std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
               static_cast<double>(c.tv_sec) + 1e-9 * static_cast<double>(c.tv_nsec)};
}
void addSince(Times *sum, const Times &from) {
  const Times t = now();
  sum->wall += t.wall - from.wall;
  sum->cpu += t.cpu - from.cpu;
}

// Real-time factors of `pulses` generated at `prf` over the seconds they took.
void realTime(benchmark::State &state, double pulses, double prf, const Times &took) {
  state.counters["rt_cpu"] = took.cpu > 0 ? pulses / prf / took.cpu : 0.0;
  state.counters["rt_wall"] = took.wall > 0 ? pulses / prf / took.wall : 0.0;
}

constexpr int kBins = 1000;
constexpr double kPrf = 2000;

// A receiver card record off any simulator directory: burst sample plus
// 1000 bins of 2 channels, noise, and `targets` weather targets spread over
// the range (each 20 km deep) plus one clutter target.
std::unique_ptr<vezsimCardState, void (*)(void *)> card(int targets, int bins = kBins) {
  auto *cs = static_cast<vezsimCardState *>(calloc(1, sizeof(vezsimCardState)));
  vezsim_card_defaults(cs, VEZSIM_ZEL8RX, 0);
  vezsimRxModel *m = vezsim_rx_model(cs);
  m->range.iCount = bins + 1;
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
  Times took;
  const Times t0 = now();
  for (auto _ : state) {
    n++;
    vezsim_rx_generate(cs.get(), n, static_cast<double>(n) / kPrf, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  addSince(&took, t0);
  state.SetItemsProcessed(state.iterations());
  realTime(state, static_cast<double>(state.iterations()), kPrf, took);
}
BENCHMARK(BM_Generate)->Arg(0)->Arg(1)->Arg(4);

// 3 kHz x 3072 bins x 2 channels: the real-time factors are the generation rate over 3000 pulses/s.
void BM_Generate3k(benchmark::State &state) {
  constexpr int bins = 3072;
  constexpr double prf = 3000;
  auto cs = card(static_cast<int>(state.range(0)), bins);
  std::vector<uint32_t> out(2 * (bins + 1));
  uint64_t n = 0;
  vezsim_rx_generate(cs.get(), n, 0, out.data());
  Times took;
  const Times t0 = now();
  for (auto _ : state) {
    n++;
    vezsim_rx_generate(cs.get(), n, static_cast<double>(n) / prf, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  addSince(&took, t0);
  state.SetItemsProcessed(state.iterations());
  realTime(state, static_cast<double>(state.iterations()), prf, took);
}
BENCHMARK(BM_Generate3k)->Arg(0)->Arg(4);

// The same with the caches flushed of the tables before each pulse (in the
// processor the unpacking and the other card's pulses pass through the
// caches between two pulses of a card): a pulse's time without the flush.
void BM_Generate3kCold(benchmark::State &state) {
  constexpr int bins = 3072;
  constexpr double prf = 3000;
  auto cs = card(static_cast<int>(state.range(0)), bins);
  std::vector<uint32_t> out(2 * (bins + 1));
  std::vector<char> other(64 << 20, 1);
  uint64_t n = 0;
  vezsim_rx_generate(cs.get(), n, 0, out.data());
  Times took;   // the generation alone, as the timed part
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t k = 0; k < other.size(); k += 64) other[k]++;
    benchmark::DoNotOptimize(other.data());
    state.ResumeTiming();
    const Times t0 = now();
    n++;
    vezsim_rx_generate(cs.get(), n, static_cast<double>(n) / prf, out.data());
    benchmark::DoNotOptimize(out.data());
    addSince(&took, t0);
  }
  state.SetItemsProcessed(state.iterations());
  realTime(state, static_cast<double>(state.iterations()), prf, took);
}
BENCHMARK(BM_Generate3kCold)->Arg(0)->Arg(4);

// The plain packing per sample (the former generation cost) beside the table form.
void BM_Pack(benchmark::State &state) {
  std::mt19937_64 g(1);
  std::normal_distribution<float> u(0, 1e-3f * 2147483648.0f);
  std::vector<float> x(2 * 3073);
  for (auto &v : x) v = u(g);
  std::vector<uint32_t> out(3073);
  const bool plain = state.range(0) != 0;
  for (auto _ : state) {
    for (size_t j = 0; j < out.size(); j++)
      out[j] = plain ? vezsim_rx_pack_plain(x[2 * j], x[2 * j + 1]) : vezsim_rx_pack(x[2 * j], x[2 * j + 1]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_Pack)->ArgName("plain")->Arg(0)->Arg(1);

// The block packer (vector lanes where the machine has them) and its
// portable form on the same samples as BM_Pack.
void BM_PackBlock(benchmark::State &state) {
  std::mt19937_64 g(1);
  std::normal_distribution<float> u(0, 1e-3f * 2147483648.0f);
  std::vector<float> re(3073), im(3073);
  for (size_t j = 0; j < re.size(); j++) {
    re[j] = u(g);
    im[j] = u(g);
  }
  std::vector<uint32_t> out(3073);
  const bool portable = state.range(0) != 0;
  for (auto _ : state) {
    if (portable) vezsim_rx_pack_floats_portable(re.data(), im.data(), static_cast<int>(out.size()), out.data());
    else vezsim_rx_pack_floats(re.data(), im.data(), static_cast<int>(out.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_PackBlock)->ArgName("portable")->Arg(0)->Arg(1);

// Reference: one Gaussian pair from the standard library per sample.
void BM_ReferencePerSampleRandom(benchmark::State &state) {
  std::mt19937_64 g(1);
  std::normal_distribution<double> u(0, 1e-3 * 2147483648.0);
  std::vector<uint32_t> out(2 * (kBins + 1));
  Times took;
  const Times t0 = now();
  for (auto _ : state) {
    for (auto &w : out) w = vezsim_rx_pack(u(g), u(g));
    benchmark::DoNotOptimize(out.data());
  }
  addSince(&took, t0);
  state.SetItemsProcessed(state.iterations());
  realTime(state, static_cast<double>(state.iterations()), kPrf, took);
}
BENCHMARK(BM_ReferencePerSampleRandom);

}  // namespace

BENCHMARK_MAIN();
