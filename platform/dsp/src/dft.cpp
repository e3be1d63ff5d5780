// Complex and real DFTs on single-precision FFTW3.  Plans are made once per
// (length, direction, placement, alignment) under one mutex and shared by
// every set-up of the process; executing a plan needs no lock.
#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include "tal_dsp.h"

namespace {

enum PlanKind { C_FWD = 0, C_INV = 1, R_FWD = 2 };

// Plans live for the life of the process: FFTW's planner is not thread-safe,
// and destroying a plan that another set-up still uses would be worse.
std::mutex gPlanMutex;
std::map<std::tuple<int, int, bool, bool>, fftwf_plan> gPlans;

// Makes (or finds) the plan of a kind.  Planning runs on scratch arrays of
// FFTW's own alignment; a plan for unaligned arrays is made with FFTW_UNALIGNED.
fftwf_plan plan_for(int kind, int n, bool inPlace, bool aligned) {
  std::lock_guard<std::mutex> lock(gPlanMutex);
  auto key = std::make_tuple(kind, n, inPlace, aligned);
  auto it = gPlans.find(key);
  if (it != gPlans.end()) return it->second;
  unsigned flags = FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED);
  size_t floats = 2 * static_cast<size_t>(n) + 2;
  float *a = fftwf_alloc_real(floats);
  float *b = inPlace ? a : fftwf_alloc_real(floats);
  if (!a || !b) {
    fftwf_free(a);
    return nullptr;
  }
  fftwf_plan p = nullptr;
  if (kind == R_FWD) {
    p = fftwf_plan_dft_r2c_1d(n, a, reinterpret_cast<fftwf_complex *>(b), flags);
  } else {
    p = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex *>(a), reinterpret_cast<fftwf_complex *>(b),
                          kind == C_FWD ? FFTW_FORWARD : FFTW_BACKWARD, flags);
  }
  if (b != a) fftwf_free(b);
  fftwf_free(a);
  if (p) gPlans.emplace(key, p);
  return p;
}

bool flag_ok(int flag) {
  return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_DIV_BY_SQRTN ||
         flag == IPP_FFT_NODIV_BY_ANY;
}

void scales_of(int flag, int n, float *fwd, float *inv) {
  *fwd = *inv = 1.0f;
  if (flag == IPP_FFT_DIV_FWD_BY_N) *fwd = 1.0f / static_cast<float>(n);
  if (flag == IPP_FFT_DIV_INV_BY_N) *inv = 1.0f / static_cast<float>(n);
  if (flag == IPP_FFT_DIV_BY_SQRTN) *fwd = *inv = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
}

bool is_aligned(const void *p) { return fftwf_alignment_of(reinterpret_cast<float *>(const_cast<void *>(p))) == 0; }

void scale(float *x, size_t count, float g) {
  if (g == 1.0f) return;
  for (size_t i = 0; i < count; ++i) x[i] *= g;
}

} // namespace

// Each set-up caches the plans it used, so that a transform takes the
// planner's mutex only the first time a placement and alignment are seen.
struct IppsDFTSpec_C_32fc {
  int n;
  float fwdScale;
  float invScale;
  mutable std::atomic<fftwf_plan> plans[2][2][2];   // [direction][in place][aligned]
};

struct IppsDFTSpec_R_32f {
  int n;
  float fwdScale;
  mutable std::atomic<fftwf_plan> plans[2][2];      // [in place][aligned]
};

namespace {

fftwf_plan cached(std::atomic<fftwf_plan> &slot, int kind, int n, bool inPlace, bool aligned) {
  fftwf_plan p = slot.load(std::memory_order_acquire);
  if (!p) {
    p = plan_for(kind, n, inPlace, aligned);
    slot.store(p, std::memory_order_release);
  }
  return p;
}

IppStatus run_c(const Ipp32fc *src, Ipp32fc *dst, const IppsDFTSpec_C_32fc *spec, int dir) {
  if (!src || !dst || !spec) return ippStsNullPtrErr;
  bool inPlace = src == dst;
  bool aligned = is_aligned(src) && is_aligned(dst);
  fftwf_plan p = cached(spec->plans[dir][inPlace][aligned], dir, spec->n, inPlace, aligned);
  if (!p) return ippStsMemAllocErr;
  fftwf_execute_dft(p, reinterpret_cast<fftwf_complex *>(const_cast<Ipp32fc *>(src)),
                    reinterpret_cast<fftwf_complex *>(dst));
  scale(&dst[0].re, 2 * static_cast<size_t>(spec->n), dir == C_FWD ? spec->fwdScale : spec->invScale);
  return ippStsNoErr;
}

} // namespace

IppStatus ippsDFTInitAlloc_C_32fc(IppsDFTSpec_C_32fc **spec, int length, int flag, IppHintAlgorithm) {
  if (!spec) return ippStsNullPtrErr;
  *spec = nullptr;
  if (length < 1 || length > TAL_DSP_MAX_DFT) return ippStsSizeErr;
  if (!flag_ok(flag)) return ippStsFftFlagErr;
  auto *s = new (std::nothrow) IppsDFTSpec_C_32fc{};
  if (!s) return ippStsMemAllocErr;
  s->n = length;
  scales_of(flag, length, &s->fwdScale, &s->invScale);
  *spec = s;
  return ippStsNoErr;
}

IppStatus ippsDFTFree_C_32fc(IppsDFTSpec_C_32fc *spec) {
  if (!spec) return ippStsNullPtrErr;
  delete spec;
  return ippStsNoErr;
}

IppStatus ippsDFTGetBufSize_C_32fc(const IppsDFTSpec_C_32fc *spec, int *size) {
  if (!spec || !size) return ippStsNullPtrErr;
  *size = 0;
  return ippStsNoErr;
}

IppStatus ippsDFTFwd_CToC_32fc(const Ipp32fc *src, Ipp32fc *dst, const IppsDFTSpec_C_32fc *spec, uint8_t *) {
  return run_c(src, dst, spec, C_FWD);
}

IppStatus ippsDFTInv_CToC_32fc(const Ipp32fc *src, Ipp32fc *dst, const IppsDFTSpec_C_32fc *spec, uint8_t *) {
  return run_c(src, dst, spec, C_INV);
}

IppStatus ippsDFTInitAlloc_R_32f(IppsDFTSpec_R_32f **spec, int length, int flag, IppHintAlgorithm) {
  if (!spec) return ippStsNullPtrErr;
  *spec = nullptr;
  if (length < 1 || length > TAL_DSP_MAX_DFT) return ippStsSizeErr;
  if (!flag_ok(flag)) return ippStsFftFlagErr;
  auto *s = new (std::nothrow) IppsDFTSpec_R_32f{};
  if (!s) return ippStsMemAllocErr;
  s->n = length;
  float inv;
  scales_of(flag, length, &s->fwdScale, &inv);
  *spec = s;
  return ippStsNoErr;
}

IppStatus ippsDFTFree_R_32f(IppsDFTSpec_R_32f *spec) {
  if (!spec) return ippStsNullPtrErr;
  delete spec;
  return ippStsNoErr;
}

IppStatus ippsDFTGetBufSize_R_32f(const IppsDFTSpec_R_32f *spec, int *size) {
  if (!spec || !size) return ippStsNullPtrErr;
  *size = 0;
  return ippStsNoErr;
}

IppStatus ippsDFTFwd_RToCCS_32f(const Ipp32f *src, Ipp32f *dst, const IppsDFTSpec_R_32f *spec, uint8_t *) {
  if (!src || !dst || !spec) return ippStsNullPtrErr;
  bool inPlace = src == dst;
  bool aligned = is_aligned(src) && is_aligned(dst);
  fftwf_plan p = cached(spec->plans[inPlace][aligned], R_FWD, spec->n, inPlace, aligned);
  if (!p) return ippStsMemAllocErr;
  fftwf_execute_dft_r2c(p, const_cast<float *>(src), reinterpret_cast<fftwf_complex *>(dst));
  // Bins 0..N/2 are exactly the packed form: N + 2 floats (even N), N + 1 (odd N).
  scale(dst, 2 * static_cast<size_t>(spec->n / 2 + 1), spec->fwdScale);
  return ippStsNoErr;
}

namespace {
std::map<std::pair<int, int>, fftwf_plan> gBatchPlans;

// Batched plans are made without timing (FFTW_ESTIMATE), like the single
// ones: a measured plan picks its algorithm by the clock of the moment, so
// every compute process and every run could round differently, and a code
// at a rounding boundary would change from run to run.  The estimated plan
// is the same in every process; bench_dsp prints its speed beside a
// measured one.
fftwf_plan batch_plan(int n, int howmany) {
  std::lock_guard<std::mutex> lock(gPlanMutex);
  auto key = std::make_pair(n, howmany);
  auto it = gBatchPlans.find(key);
  if (it != gBatchPlans.end()) return it->second;
  size_t count = static_cast<size_t>(n) * howmany;
  fftwf_complex *a = fftwf_alloc_complex(count);
  fftwf_complex *b = fftwf_alloc_complex(count);
  fftwf_plan p = nullptr;
  if (a && b)
    p = fftwf_plan_many_dft(1, &n, howmany, a, nullptr, 1, n, b, nullptr, 1, n, FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_free(a);
  fftwf_free(b);
  if (p) gBatchPlans.emplace(key, p);
  return p;
}
} // namespace

IppStatus dspDftFwdBatch_32fc(const Ipp32fc *src, Ipp32fc *dst, int n, int howmany) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (n < 1 || n > TAL_DSP_MAX_DFT || howmany < 1 || src == dst) return ippStsSizeErr;
  if (!is_aligned(src) || !is_aligned(dst)) return ippStsSizeErr;
  fftwf_plan p = batch_plan(n, howmany);
  if (!p) return ippStsMemAllocErr;
  fftwf_execute_dft(p, reinterpret_cast<fftwf_complex *>(const_cast<Ipp32fc *>(src)),
                    reinterpret_cast<fftwf_complex *>(dst));
  return ippStsNoErr;
}
