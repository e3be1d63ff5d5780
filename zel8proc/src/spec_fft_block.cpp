// FFT mode over blocks of bins: the series of 8 bins at a time gathered from
// the pulse rows with the window (and the DFT's 1/N) folded in, one batched
// DFT for the 8, then per bin the power spectrum, the bin's clutter filter
// and the spectral sums in one pass.  The per-bin form is procFftBin.
#include <cstring>

#include "spec_env.h"
#include "zel8proc/spectral.h"
#include "zel8ts_reader.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SPEC_HOT __attribute__((target_clones("avx2", "default")))
#else
#define SPEC_HOT
#endif

namespace {

constexpr int SLOTS = 8;

inline gaussClutterDesign *designOf(gaussClutterDesign *designs, int window) {
  return window == 0 ? &designs[1] : window == 2 ? &designs[2] : &designs[0];
}

alignas(64) Ipp32fc g_in[SLOTS * DFT_MAX_POINTS];
alignas(64) Ipp32fc g_out[SLOTS * DFT_MAX_POINTS];
alignas(64) float g_power[SLOTS * DFT_MAX_POINTS];

// Slot i of the batch: pulses j of column col, times the window over N.
// The next block's cache line of each row is fetched while this one is used
// (the rows lie a pulse apart: too many streams for the hardware prefetcher).
SPEC_HOT void gatherSlots(const zel8Complex *const *rows, int col, int n, int slots, const float *const *win,
                          float scale) {
  bool same = true;
  for (int i = 1; i < slots; ++i) same = same && win[i] == win[0];
  if (same && slots == SLOTS) {
    const float *w0 = win[0];
    for (int j = 0; j < n; ++j) {
      const zel8Complex *x = rows[j] + col;
      __builtin_prefetch(x + SLOTS);
      const float w = w0[2 * j] * scale;
      for (int i = 0; i < SLOTS; ++i) g_in[i * n + j] = Ipp32fc{x[i].re * w, x[i].im * w};
    }
    return;
  }
  for (int j = 0; j < n; ++j) {
    const zel8Complex *x = rows[j] + col;
    __builtin_prefetch(x + SLOTS);
    for (int i = 0; i < slots; ++i) {
      float w = win[i][2 * j] * scale;
      g_in[i * n + j] = Ipp32fc{x[i].re * w, x[i].im * w};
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
  alignas(64) float spectrum[DFT_MAX_POINTS];
  alignas(64) Ipp32fc series[DFT_MAX_POINTS];

  for (int s0 = 0; s0 < blk->count; s0 += SLOTS) {
    const int m = blk->count - s0 < SLOTS ? blk->count - s0 : SLOTS;
    const int col = blk->iFirstSample + s0;
    int filt[SLOTS], win[SLOTS];
    bool fall[SLOTS];
    const float *wt[SLOTS];
    bool any = false;
    for (int i = 0; i < SLOTS; ++i) {
      int bin = blk->bin + s0 + (i < m ? i : 0);
      filt[i] = iSpecBinFilter(g, cpi, bin);
      win[i] = iFilterWindow(&g->zel8NV.spfilts[filt[i]], defWindow);
      fall[i] = i >= m || !batch || win[i] == 5;
      wt[i] = dft->fWindow[win[i] < DFT_NUM_WINDOWS ? win[i] : DFT_NUM_WINDOWS - 1];
      any = any || !fall[i];
    }
    // The per-bin path for what the batch does not take.
    for (int i = 0; i < m; ++i) {
      if (!fall[i]) continue;
      int len = length > 0 && length <= DFT_MAX_POINTS ? length : 0;
      for (int j = 0; j < len; ++j) series[j] = reinterpret_cast<const Ipp32fc &>(rows[j][col + i]);
      fftBinOf(series, length, blk->bin + s0 + i, spectrum, u, &results[s0 + i]);
    }
    if (!any) continue;
    gatherSlots(rows, col, n, m, wt, scale);
    if (dspDftFwdBatch_32fc(g_in, g_out, n, SLOTS) != ippStsNoErr) {
      memset(g_out, 0, sizeof(Ipp32fc) * static_cast<size_t>(SLOTS) * n);
    }
    // The power spectra, then the clutter filter of the slots that share a
    // filter and window together.
    float *spec[SLOTS];
    float removed[SLOTS] = {};
    bool done[SLOTS];
    for (int i = 0; i < m; ++i) {
      spec[i] = g_power + i * n;
      done[i] = fall[i] || !filt[i];
      if (!fall[i]) powerOf(g_out + i * n, spec[i], n);
    }
    for (int i = 0; i < m; ++i) {
      if (done[i]) continue;
      float *group[SLOTS];
      int slot[SLOTS], k = 0;
      for (int j = i; j < m; ++j)
        if (!done[j] && filt[j] == filt[i] && win[j] == win[i]) {
          group[k] = spec[j];
          slot[k++] = j;
          done[j] = true;
        }
      float out[SLOTS];
      clutterFilterSpectra(group, k, &g->zel8NV.spfilts[filt[i]], dft, &env, win[i], designOf(u->design, win[i]),
                           out);
      for (int j = 0; j < k; ++j) removed[slot[j]] = out[j];
    }
    for (int i = 0; i < m; ++i) {
      if (fall[i]) continue;
      const int bin = blk->bin + s0 + i;
      specSums sums{};
      spectralSumsFused(&sums, spec[i], dft);
      sums.T = removed[i] + sums.S;
      u->sums[bin] = sums;
      procBinResult &r = results[s0 + i];
      r.b[4] = 1;
      r.b[5] = static_cast<uint8_t>(win[i]);
      r.b[6] = 0;
      if (!noSat && sums.T - sums.S > 0.1f && sums.T > 16.0f * sums.S) {
        float best = 0.0f;
        for (int j = 0; j < length; ++j) {
          const zel8Complex &x = rows[j][col + i];
          float p = x.re * x.re + x.im * x.im;
          best = p > best ? p : best;
        }
        r.b[6] = best > 0.95f ? 1 : 0;
      }
    }
  }
}
