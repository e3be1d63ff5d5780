// Speed of the time-series stream in a private runtime tree: pulses stored
// per second by a writer and samples gathered per second from a run of
// pulses (a CPI of 64), each beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "taltest/tree.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

// Four benchmarks share the one stream that main attaches and g_writer holds, so they can run only
// between its attach and its detach. The writer pair stores new data in every iteration, while the
// gather pair stores a run of 64 pulses once, before timing starts, and reads it over and over.
// Pulses carry one sample more than the bins asked for, which is why the sizes passed to the
// writing helpers are bins + 1.
constexpr int CPI = 64;
zel8tsStream *g_writer = nullptr;

void setArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"channels", "bins"});
  for (int ch : {1, 2})
    for (int bins : {1000, 3072}) b->Args({ch, bins});
}

// The order matters: the allocation fills h, the samples then go where h says, and the header is
// stored last, once the samples it describes are in place. All channels get the same samples. The
// result points to the stored header, which later reads use to find the pulse.
zel8PulseHdr *writePulse(int channels, int samples, const zel8tsIQ *x) {
  zel8PulseHdr h{};
  iTsAllocPulseIQ(g_writer, &h, channels, samples);
  h.iNumVecs = static_cast<int16_t>(samples);
  for (int k = 0; k < channels; ++k) iTsPutPulseIQ(g_writer, &h, k, x, samples);
  return iTsPutPulseHdr(g_writer, &h);
}

void BM_WriterPulses(benchmark::State &state) {
  int channels = static_cast<int>(state.range(0)), samples = static_cast<int>(state.range(1)) + 1;
  std::vector<zel8tsIQ> x(samples, zel8tsIQ{0.5f, -0.5f});
  for (auto _ : state) benchmark::DoNotOptimize(writePulse(channels, samples, x.data()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * channels * samples * 8);
}

void BM_WriterMemcpy(benchmark::State &state) {
  int channels = static_cast<int>(state.range(0)), samples = static_cast<int>(state.range(1)) + 1;
  std::vector<zel8tsIQ> x(samples, zel8tsIQ{0.5f, -0.5f});
  // The same bytes into the same ring, one pulse after the other.
  zel8tsIQ *ring = zel8tsSamples(g_writer->pData[0]);
  // Keeps a tail of 2 * 3073 = 6146 vectors free. A copy starts at room at the latest and is at
  // most 3073 long, so it ends inside the ring; with 2400000 vectors room is 2393854. The
  // subtraction is unsigned and needs a ring larger than the tail.
  size_t room = static_cast<size_t>(g_writer->nIQDVecs) - 2 * 3073, at = 0;
  for (auto _ : state) {
    for (int k = 0; k < channels; ++k) {
      memcpy(ring + at, x.data(), samples * sizeof(zel8tsIQ));
      at = at + samples > room ? 0 : at + samples;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * channels * samples * 8);
}

// A run of CPI pulses, written once per size.
std::vector<zel8PulseHdr *> makeRun(int channels, int samples) {
  // The largest run takes 64 * 2 * 3073 = 393344 vectors, well within the 2400000 main configures,
  // so its last pulse does not overwrite the samples of its first.
  std::vector<zel8tsIQ> x(samples, zel8tsIQ{1.0f, 2.0f});
  std::vector<zel8PulseHdr *> hdrs;
  for (int i = 0; i < CPI; ++i) hdrs.push_back(writePulse(channels, samples, x.data()));
  return hdrs;
}

void BM_GatherBins(benchmark::State &state) {
  int channels = static_cast<int>(state.range(0)), bins = static_cast<int>(state.range(1));
  std::vector<zel8PulseHdr *> hdrs = makeRun(channels, bins + 1);
  std::vector<zel8tsIQ> out(static_cast<size_t>(CPI) * bins);
  tsIQRunLayout L[2];
  // The layouts are worked out once, before timing, so the loop measures the gather alone. L has
  // room for the two channels that setArgs asks for at most, and both channels are gathered into
  // the same out.
  for (int k = 0; k < channels; ++k) iTsIQRunLayout(g_writer, &L[k], hdrs.data(), CPI, k);
  for (auto _ : state) {
    for (int k = 0; k < channels; ++k) iTsGatherBins(out.data(), CPI, &L[k], CPI, 0, bins);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * CPI * bins * channels);
}

void BM_GatherMemcpy(benchmark::State &state) {
  int channels = static_cast<int>(state.range(0)), bins = static_cast<int>(state.range(1));
  std::vector<zel8PulseHdr *> hdrs = makeRun(channels, bins + 1);
  std::vector<zel8tsIQ> out(static_cast<size_t>(CPI) * bins);
  for (auto _ : state) {
    // The + 1 skips each pulse's first sample. The copy stays in pulse order: with 1000 bins,
    // pulse 3 starts at element 3000 of out.
    for (int k = 0; k < channels; ++k)
      for (int i = 0; i < CPI; ++i)
        memcpy(out.data() + static_cast<size_t>(i) * bins, pTsPulseIQ(g_writer, hdrs[i], k) + 1,
               bins * sizeof(zel8tsIQ));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * CPI * bins * channels);
}

BENCHMARK(BM_WriterPulses)->Apply(setArgs);
BENCHMARK(BM_WriterMemcpy)->Apply(setArgs);
BENCHMARK(BM_GatherBins)->Apply(setArgs);
BENCHMARK(BM_GatherMemcpy)->Apply(setArgs);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  taltest::Tree tree;
  std::vector<std::string> keys = {"zel8ts_mutex", "zel8ts_ctrl-0", "zel8ts_data-0"};
  if (!taltest::tree_create(&tree, keys)) return 1;
  FILE *f = fopen((tree.config + "zel8ts.conf").c_str(), "w");
  if (f) {
    // Written before the attach, so that the stream is set up with this ring size.
    fputs("zel8tsConfig.sVersion = \"8.09\"\nzel8tsConfig.nIQDVecs = 2400000\n", f);
    fclose(f);
  }
  tal_status st = 0;
  g_writer = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
  int rc = 1;
  if (g_writer && zel8tsSetWriterState(g_writer, true)) {
    benchmark::RunSpecifiedBenchmarks();
    rc = 0;
  } else {
    fprintf(stderr, "cannot attach the stream: status 0x%X\n", static_cast<unsigned>(st));
  }
  zel8tsDetach(g_writer);
  taltest::tree_destroy(&tree);
  benchmark::Shutdown();
  return rc;
}
