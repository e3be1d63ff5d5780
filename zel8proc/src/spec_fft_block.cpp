// FFT mode over blocks of bins: the series of 8 bins at a time gathered from
// the pulse rows with the window (and the DFT's 1/N) folded in, one batched
// DFT for the 8 and their power spectra; then for a chunk of such bins (up to
// 64) the clutter filter of the spectra that share one, and per bin the
// spectral sums in one pass.  The per-bin form is procFftBin.
#include <cstring>

#include "spec_env.h"
#include "zel8proc/spectral.h"
#include "zel8ts_reader.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SPEC_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SPEC_HOT
#endif

namespace {

constexpr int SLOTS = 8;

inline gaussClutterDesign *designOf(gaussClutterDesign *designs, int window) {
  return window == 0 ? &designs[1] : window == 2 ? &designs[2] : &designs[0];
}

// Power spectra of a chunk of bins: up to CHUNK_MAX, at least SLOTS of the
// longest.
constexpr int CHUNK_MAX = 64;
constexpr int POWER_FLOATS = 4096 > SLOTS * DFT_MAX_POINTS ? 4096 : SLOTS * DFT_MAX_POINTS;

alignas(64) Ipp32fc g_in[SLOTS * DFT_MAX_POINTS];
alignas(64) Ipp32fc g_out[SLOTS * DFT_MAX_POINTS];
alignas(64) float g_power[POWER_FLOATS];

// Slot i of the batch: pulses j of column col, times the window over N;
// best[i] the slot's largest sample power (before the window).  The next
// block's cache line of each row is fetched while this one is used (the
// rows lie a pulse apart: too many streams for the hardware prefetcher).
SPEC_HOT void gatherSlots(const zel8Complex *const *rows, int col, int n, int slots, const float *const *win,
                          float scale, float *best) {
  typedef float v8 __attribute__((vector_size(32)));
  typedef int32_t v8i __attribute__((vector_size(32)));
  bool same = true;
  for (int i = 1; i < slots; ++i) same = same && win[i] == win[0];
  if (same && slots == SLOTS) {
    const float *w0 = win[0];
    v8 top{};
    for (int j = 0; j < n; ++j) {
      const zel8Complex *x = rows[j] + col;
      __builtin_prefetch(x + SLOTS);
      const float w = w0[2 * j] * scale;
      v8 a, b;   // slots 0-3 and 4-7, re and im interleaved
      std::memcpy(&a, x, sizeof a);
      std::memcpy(&b, x + 4, sizeof b);
      const v8 re = __builtin_shuffle(a, b, v8i{0, 2, 4, 6, 8, 10, 12, 14});
      const v8 im = __builtin_shuffle(a, b, v8i{1, 3, 5, 7, 9, 11, 13, 15});
      const v8 p = re * re + im * im;
      top = p > top ? p : top;
      for (int i = 0; i < SLOTS; ++i) g_in[i * n + j] = Ipp32fc{x[i].re * w, x[i].im * w};
    }
    for (int i = 0; i < SLOTS; ++i) best[i] = top[i];
    return;
  }
  for (int i = 0; i < slots; ++i) best[i] = 0.0f;
  for (int j = 0; j < n; ++j) {
    const zel8Complex *x = rows[j] + col;
    __builtin_prefetch(x + SLOTS);
    for (int i = 0; i < slots; ++i) {
      float w = win[i][2 * j] * scale;
      g_in[i * n + j] = Ipp32fc{x[i].re * w, x[i].im * w};
      const float p = x[i].re * x[i].re + x[i].im * x[i].im;
      best[i] = p > best[i] ? p : best[i];
    }
  }
}

SPEC_HOT void powerOf(const Ipp32fc *__restrict x, float *__restrict p, int n) {
  for (int k = 0; k < n; ++k) p[k] = x[k].re * x[k].re + x[k].im * x[k].im;
}

} // namespace

SPEC_HOT void spectralSumsFused(specSums *sums, const float *spectrum, const zel8DftWork *dft) {
  // Eight float lanes per sum (GCC vector extension: two SSE registers on a
  // baseline machine, one AVX register in the AVX2 clone).
  typedef float v8 __attribute__((vector_size(32)));
  const int n = dft->nPoints;
  const float *t0 = dft->fTone[0], *t1 = dft->fTone[1], *t2 = dft->fTone[2], *t3 = dft->fTone[3];
  v8 s = {}, a = {}, b = {}, c = {}, d = {};
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    v8 p, x0, x1, x2, x3;
    std::memcpy(&p, spectrum + k, sizeof p);
    std::memcpy(&x0, t0 + k, sizeof x0);
    std::memcpy(&x1, t1 + k, sizeof x1);
    std::memcpy(&x2, t2 + k, sizeof x2);
    std::memcpy(&x3, t3 + k, sizeof x3);
    s += p;
    a += p * x0;
    b += p * x1;
    c += p * x2;
    d += p * x3;
  }
  float S = 0, A = 0, B = 0, C = 0, D = 0;
  for (int l = 0; l < 8; ++l) {
    S += s[l];
    A += a[l];
    B += b[l];
    C += c[l];
    D += d[l];
  }
  for (; k < n; ++k) {
    float p = spectrum[k];
    S += p;
    A += p * t0[k];
    B += p * t1[k];
    C += p * t2[k];
    D += p * t3[k];
  }
  sums->S = S;
  sums->r1[0] = A;
  sums->r1[1] = B;
  sums->r2[0] = C;
  sums->r2[1] = D;
}

void procFftBlock(const procRowBlock *blk, procBinResult *results, void *user) {
  auto *u = static_cast<fftUserRecord *>(user);
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  zel8DftWork *dft = u->dft;
  const int c = iProcCoPolChannel(g);
  const int n = dft->nPoints;
  const int length = u->nPulses > 0 ? u->nPulses : blk->nPulses - u->iFirstPulse;
  const bool batch = dft->iTag == DFT_WORK_TAG && n >= 1 && n <= DFT_MAX_POINTS && length == n &&
                     u->iFirstPulse >= 0 && u->iFirstPulse + length <= blk->nPulses && !(dft->fLevelExponent > 0);
  const zel8Complex *const *rows = blk->rows[c] + (u->iFirstPulse > 0 ? u->iFirstPulse : 0);
  const int defWindow = iSpecDefaultWindow(g);
  const bool noSat = lSpecNoSaturationCheck(g);
  const specFilterEnv env{u->fPrf, fProcNoisePower(c), g->zel8NV.opprm.wavelength};
  const float scale = n > 0 ? 1.0f / static_cast<float>(n) : 1.0f;
  // Bins per chunk: their power spectra are kept together so that the
  // clutter filter takes many spectra at once (a multiple of the batch).
  int chunk = n > 0 ? (POWER_FLOATS / n) & ~(SLOTS - 1) : SLOTS;
  chunk = chunk < SLOTS ? SLOTS : chunk > CHUNK_MAX ? CHUNK_MAX : chunk;
  alignas(64) float spectrum[DFT_MAX_POINTS];
  alignas(64) Ipp32fc series[DFT_MAX_POINTS];

  for (int c0 = 0; c0 < blk->count; c0 += chunk) {
    const int mc = blk->count - c0 < chunk ? blk->count - c0 : chunk;
    int filt[CHUNK_MAX], win[CHUNK_MAX];
    bool fall[CHUNK_MAX], done[CHUNK_MAX];
    float *spec[CHUNK_MAX];
    float removed[CHUNK_MAX] = {}, best[CHUNK_MAX];
    for (int s0 = 0; s0 < mc; s0 += SLOTS) {
      const int m = mc - s0 < SLOTS ? mc - s0 : SLOTS;
      const int col = blk->iFirstSample + c0 + s0;
      const float *wt[SLOTS];
      bool any = false;
      for (int i = 0; i < SLOTS; ++i) {
        const int s = s0 + (i < m ? i : 0);
        const int bin = blk->bin + c0 + s;
        filt[s] = iSpecBinFilter(g, cpi, bin);
        win[s] = iFilterWindow(&g->zel8NV.spfilts[filt[s]], defWindow);
        fall[s] = !batch || win[s] == 5;
        wt[i] = dft->fWindow[win[s] < DFT_NUM_WINDOWS ? win[s] : DFT_NUM_WINDOWS - 1];
        any = any || (i < m && !fall[s]);
      }
      // The per-bin path for what the batch does not take.
      for (int i = 0; i < m; ++i) {
        const int s = s0 + i;
        spec[s] = g_power + s * n;
        done[s] = fall[s] || !filt[s];
        if (!fall[s]) continue;
        int len = length > 0 && length <= DFT_MAX_POINTS ? length : 0;
        for (int j = 0; j < len; ++j) series[j] = reinterpret_cast<const Ipp32fc &>(rows[j][col + i]);
        fftBinOf(series, length, blk->bin + c0 + s, spectrum, u, &results[c0 + s]);
      }
      if (!any) continue;
      gatherSlots(rows, col, n, m, wt, scale, best + s0);
      if (dspDftFwdBatch_32fc(g_in, g_out, n, SLOTS) != ippStsNoErr) {
        memset(g_out, 0, sizeof(Ipp32fc) * static_cast<size_t>(SLOTS) * n);
      }
      for (int i = 0; i < m; ++i)
        if (!fall[s0 + i]) powerOf(g_out + i * n, spec[s0 + i], n);
    }
    // The clutter filter of the chunk's spectra that share a filter and
    // window together.
    for (int i = 0; i < mc; ++i) {
      if (done[i]) continue;
      float *group[CHUNK_MAX];
      int slot[CHUNK_MAX], k = 0;
      for (int j = i; j < mc; ++j)
        if (!done[j] && filt[j] == filt[i] && win[j] == win[i]) {
          group[k] = spec[j];
          slot[k++] = j;
          done[j] = true;
        }
      float out[CHUNK_MAX];
      clutterFilterSpectra(group, k, &g->zel8NV.spfilts[filt[i]], dft, &env, win[i], designOf(u->design, win[i]),
                           out);
      for (int j = 0; j < k; ++j) removed[slot[j]] = out[j];
    }
    for (int i = 0; i < mc; ++i) {
      if (fall[i]) continue;
      const int bin = blk->bin + c0 + i;
      // Straight into the ray's record (a copy of a record just written
      // field by field waits for the stores).
      specSums &sums = u->sums[bin];
      spectralSumsFused(&sums, spec[i], dft);
      sums.T = removed[i] + sums.S;
      procBinResult &r = results[c0 + i];
      r.b[4] = 1;
      r.b[5] = static_cast<uint8_t>(win[i]);
      r.b[6] = 0;
      if (!noSat && sums.T - sums.S > 0.1f && sums.T > 16.0f * sums.S) r.b[6] = best[i] > 0.95f ? 1 : 0;
    }
  }
}
