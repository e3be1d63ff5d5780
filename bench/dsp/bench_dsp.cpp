// Spectra per second of the processor's windowed power spectrum and of the
// plain DFT path, beside one batched FFTW plan doing the same transforms;
// the processor's batches of 8 transforms (plans made without timing, so
// that every process rounds alike) beside the same batches planned by
// measurement; and data-type conversions per second over a full ray of
// 3,072 bins.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "datatypes.h"
#include "dft_work.h"
#include "tal_dsp.h"

namespace {

constexpr int kBins = 256;   // spectra per iteration: one block of range bins

std::vector<Ipp32fc> series(int n) {
  std::mt19937 g(1);
  std::normal_distribution<float> u(0, 1);
  std::vector<Ipp32fc> x(static_cast<size_t>(n) * kBins);
  for (auto &v : x) v = {u(g), u(g)};
  return x;
}

// The processor's path: window, DFT and power for each bin.
void BM_WindowedPowerSpectrum(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  auto work = std::make_unique<zel8DftWork>();
  initDftWindows(work.get(), n);
  auto x = series(n);
  std::vector<float> p(n);
  for (auto _ : state) {
    for (int b = 0; b < kBins; ++b) {
      windowedPowerSpectrum(p.data(), x.data() + static_cast<size_t>(b) * n, 2, work.get(), n);
      benchmark::DoNotOptimize(p.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBins);
  freeDftWindows(work.get());
}

// DFT and power only, one call per bin through the plan cache.
void BM_DftPower(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  IppsDFTSpec_C_32fc *spec;
  ippsDFTInitAlloc_C_32fc(&spec, n, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate);
  auto x = series(n);
  std::vector<Ipp32fc> y(n);
  std::vector<float> p(n);
  for (auto _ : state) {
    for (int b = 0; b < kBins; ++b) {
      ippsDFTFwd_CToC_32fc(x.data() + static_cast<size_t>(b) * n, y.data(), spec, nullptr);
      ippsPowerSpectr_32fc(y.data(), p.data(), n);
      benchmark::DoNotOptimize(p.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBins);
  ippsDFTFree_C_32fc(spec);
}

// Baseline: one batched, measured FFTW plan over all bins, then the powers.
void BM_FftwBatched(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  auto *in = fftwf_alloc_complex(static_cast<size_t>(n) * kBins);
  auto *out = fftwf_alloc_complex(static_cast<size_t>(n) * kBins);
  fftwf_plan plan = fftwf_plan_many_dft(1, &n, kBins, in, nullptr, 1, n, out, nullptr, 1, n, FFTW_FORWARD,
                                        FFTW_MEASURE);
  auto x = series(n);
  std::copy(&x[0].re, &x[0].re + 2 * x.size(), &in[0][0]);
  std::vector<float> p(static_cast<size_t>(n) * kBins);
  const float g = 1.0f / (static_cast<float>(n) * n);
  for (auto _ : state) {
    fftwf_execute(plan);
    for (size_t i = 0; i < p.size(); ++i) p[i] = (out[i][0] * out[i][0] + out[i][1] * out[i][1]) * g;
    benchmark::DoNotOptimize(p.data());
  }
  state.SetItemsProcessed(state.iterations() * kBins);
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}

// Batches of 8 transforms as the FFT mode makes them, over the kBins
// series: dspDftFwdBatch_32fc (FFTW_ESTIMATE plans) or, range(1) 1, a plan
// of the same batch made with FFTW_MEASURE (fastest on this machine at
// planning time, but chosen by the clock: not repeatable).
void BM_DftBatch8(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const bool measured = state.range(1) != 0;
  auto x = series(n);
  auto *in = fftwf_alloc_complex(static_cast<size_t>(n) * kBins);
  auto *out = fftwf_alloc_complex(static_cast<size_t>(n) * kBins);
  std::copy(&x[0].re, &x[0].re + 2 * x.size(), &in[0][0]);
  fftwf_plan plan = nullptr;
  if (measured) {
    // Planned on scratch arrays: measuring overwrites them.
    auto *a = fftwf_alloc_complex(static_cast<size_t>(n) * 8);
    auto *b = fftwf_alloc_complex(static_cast<size_t>(n) * 8);
    plan = fftwf_plan_many_dft(1, &n, 8, a, nullptr, 1, n, b, nullptr, 1, n, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_free(a);
    fftwf_free(b);
  }
  for (auto _ : state) {
    for (int b = 0; b < kBins; b += 8) {
      const size_t at = static_cast<size_t>(b) * n;
      if (measured) fftwf_execute_dft(plan, in + at, out + at);
      else dspDftFwdBatch_32fc(reinterpret_cast<const Ipp32fc *>(in + at), reinterpret_cast<Ipp32fc *>(out + at), n, 8);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kBins);
  if (plan) fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}

BENCHMARK(BM_DftBatch8)->ArgNames({"n", "measured"})->ArgsProduct({{16, 32, 64, 128, 256, 1024}, {0, 1}});
BENCHMARK(BM_WindowedPowerSpectrum)->Arg(64)->Arg(128)->Arg(256)->Arg(1024);
BENCHMARK(BM_DftPower)->Arg(64)->Arg(128)->Arg(256)->Arg(1024);
BENCHMARK(BM_FftwBatched)->Arg(64)->Arg(128)->Arg(256)->Arg(1024);

// Value -> code for a full ray of one type (items = bins).
void BM_RayValueToCode(benchmark::State &state) {
  int type = static_cast<int>(state.range(0));
  dtype_conv conv;
  setDtConvParams(&conv, 1000, 1, 532, 0, 0);
  std::vector<float> v(3072);
  for (int i = 0; i < 3072; ++i) v[i] = static_cast<float>(-20 + 0.03 * i);
  std::vector<uint16_t> c(3072);
  for (auto _ : state) {
    for (int i = 0; i < 3072; ++i) c[i] = iDtValueToCode(v[i], type, &conv);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * 3072);
}

void BM_RayCodeToValue(benchmark::State &state) {
  int type = static_cast<int>(state.range(0));
  dtype_conv conv;
  setDtConvParams(&conv, 1000, 1, 532, 0, 0);
  std::vector<uint16_t> c(3072);
  for (int i = 0; i < 3072; ++i) c[i] = static_cast<uint16_t>(1 + i % 254);
  std::vector<float> v(3072);
  for (auto _ : state) {
    for (int i = 0; i < 3072; ++i) v[i] = fDtCodeToValue(c[i], type, &conv);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * 3072);
}

void BM_RayWidthConversion(benchmark::State &state) {
  int type = static_cast<int>(state.range(0));
  dtype_conv conv;
  setDtConvParams(&conv, 1000, 1, 532, 0, 0);
  std::vector<uint8_t> c8(3072);
  for (int i = 0; i < 3072; ++i) c8[i] = static_cast<uint8_t>(i % 255);
  std::vector<uint16_t> c16(3072);
  for (auto _ : state) {
    dtConvertWidth(type, 3072, c8.data(), c16.data(), &conv);
    benchmark::DoNotOptimize(c16.data());
  }
  state.SetItemsProcessed(state.iterations() * 3072);
}

// dBZ2 (linear), V (Nyquist), Kdp (logarithmic), RhoHV (square law), PhiDP2 (modulo).
BENCHMARK(BM_RayValueToCode)->Arg(9)->Arg(3)->Arg(14)->Arg(19)->Arg(24);
BENCHMARK(BM_RayCodeToValue)->Arg(9)->Arg(3)->Arg(14)->Arg(19)->Arg(24);
BENCHMARK(BM_RayWidthConversion)->Arg(2)->Arg(3)->Arg(14);

} // namespace

BENCHMARK_MAIN();
