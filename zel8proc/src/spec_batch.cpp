// Batch mode: long-pulse power of every bin, Doppler spectra of the
// first-trip bins, and the unfolding that gives a first-trip bin's Doppler
// moments to the one trip that alone has significant long-pulse power.
//
//   bin:   g        g+v        g+2v   ...  g+5v      (v = Doppler trip length)
//   long:  P_0      P_1        P_2         P_5       (unambiguous out to M)
//   Doppler sums of g  ->  the single clean trip k, or nowhere
#include <algorithm>
#include <cmath>
#include <cstring>

#include "spec_env.h"
#include "zel8proc/spectral.h"

float batchBin(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses, procBinResult *result,
               void *user) {
  auto *u = static_cast<batchUserRecord *>(user);
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  int c = iProcCoPolChannel(g);
  specSums &rec = u->power[bin];
  rec = specSums{};
  bool removeDc = (iSpecBinFilterByte(g, cpi, bin) & 1) != 0;
  // Pulse 0 of the long pulses is skipped.
  int first = u->iLongStart + 1;
  int count = std::min(u->nLong - 1, nPulses - first);
  if (count > 0) fPulsePowers(channels[c].series + first, &rec.T, count, removeDc ? 1 : 0);

  result->b[4] = 1;
  if (bin < cpi->part[0].iTripBins) {
    procFftBin(channels, headers, bin, nPulses, result, &u->fft);
    result->b[4] = 1;
  }
  return rec.T;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BATCH_HOT __attribute__((target_clones("avx2", "default")))
#else
#define BATCH_HOT
#endif

constexpr int B = PROC_BLOCK_BINS;
alignas(64) float g_p[B], g_mr[B], g_mi[B], g_q[B];

// Over n pulse rows, per bin: the sums of |x|^2, x, and of |x - mean|^2
// (a second pass, so a strong mean does not cancel the variance away).
BATCH_HOT void longSums(const zel8Complex *const *rows, int off, int count, int n) {
  float *__restrict p = g_p, *__restrict mr = g_mr, *__restrict mi = g_mi, *__restrict q = g_q;
  for (int b = 0; b < count; ++b) p[b] = mr[b] = mi[b] = q[b] = 0.0f;
  for (int j = 0; j < n; ++j) {
    const zel8Complex *__restrict x = rows[j] + off;
    for (int b = 0; b < count; ++b) {
      p[b] += x[b].re * x[b].re + x[b].im * x[b].im;
      mr[b] += x[b].re;
      mi[b] += x[b].im;
    }
  }
  const float inv = 1.0f / static_cast<float>(n);
  for (int b = 0; b < count; ++b) {
    mr[b] *= inv;
    mi[b] *= inv;
  }
  for (int j = 0; j < n; ++j) {
    const zel8Complex *__restrict x = rows[j] + off;
    for (int b = 0; b < count; ++b) {
      float a = x[b].re - mr[b], c = x[b].im - mi[b];
      q[b] += a * a + c * c;
    }
  }
}

} // namespace

void batchBlock(const procRowBlock *blk, procBinResult *results, void *user) {
  auto *u = static_cast<batchUserRecord *>(user);
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  const int c = iProcCoPolChannel(g);
  // Pulse 0 of the long pulses is skipped.
  const int first = u->iLongStart + 1;
  const int n = std::min(u->nLong - 1, blk->nPulses - first);
  if (n > 0) longSums(blk->rows[c] + first, blk->iFirstSample, blk->count, n);
  for (int i = 0; i < blk->count; ++i) {
    const int bin = blk->bin + i;
    specSums &rec = u->power[bin];
    rec = specSums{};
    if (n > 0) {
      rec.T = g_p[i] / static_cast<float>(n);
      rec.S = (iSpecBinFilterByte(g, cpi, bin) & 1) ? g_q[i] / static_cast<float>(n) : rec.T;
    }
    results[i].b[4] = 1;
  }
  // The first-trip bins of the block also get their Doppler sums.
  const int doppler = std::min(blk->count, cpi->part[0].iTripBins - blk->bin);
  if (doppler > 0) {
    procRowBlock sub = *blk;
    sub.count = doppler;
    procFftBlock(&sub, results, &u->fft);
    for (int i = 0; i < doppler; ++i) results[i].b[4] = 1;
  }
}

int iBatchTripLength(float prf, float binSpacingKm, int nBins) {
  if (!(prf > 0) || !(binSpacingKm > 0)) return nBins;
  // 149,896.25 km Hz: half the speed of light.
  double v = std::floor(149896.25 / prf / binSpacingKm + 0.5);
  return static_cast<int>(std::min(v, static_cast<double>(nBins)));
}

void batchSmoothRange(const specSums *in, specSums *out, int first, int count, int nBins, int halfWidth) {
  for (int i = first; i < first + count && i < nBins; ++i) {
    double a = 0, b = 0;
    int n = 0;
    for (int j = std::max(i - halfWidth, 0); j <= std::min(i + halfWidth, nBins - 1); ++j, ++n) {
      a += in[j].T;
      b += in[j].S;
    }
    out[i] = specSums{};
    if (n) {
      out[i].T = static_cast<float>(a / n);
      out[i].S = static_cast<float>(b / n);
    }
  }
}

void batchCleanGate(const procResultWord *averaged, procMomentRecord *moments, int first, int count) {
  for (int i = std::max(first, 0); i < first + count && i < ZEL8_MAX_BINS; ++i) {
    uint32_t f = averaged[i].iFlags;
    if (!(f & BATCH_VEL_CLEAN) || (f & BATCH_VEL_AMBIG)) moments[i].lVelValid = 0;
    if (!(f & BATCH_WIDTH_CLEAN) || (f & BATCH_WIDTH_AMBIG)) moments[i].lWidthValid = 0;
  }
}

void batchTripShare(int tripLen, int index, int count, int *first, int *end) {
  if (count < 1) count = 1;
  *first = static_cast<int>(std::floor(static_cast<double>(tripLen) * index / count + 0.5));
  *end = static_cast<int>(std::floor(static_cast<double>(tripLen) * (index + 1) / count + 0.5));
}

void unfoldBatchTrips(const batchUnfoldEnv *env, int first, int end, const specSums *power, const specSums *doppler,
                      specSums *input, procResultWord *results) {
  const uint32_t ambig[3] = {BATCH_POWER_AMBIG, BATCH_VEL_AMBIG, BATCH_WIDTH_AMBIG};
  const uint32_t clean[3] = {BATCH_POWER_CLEAN, BATCH_VEL_CLEAN, BATCH_WIDTH_CLEAN};
  const uint32_t anyClean = BATCH_POWER_CLEAN | BATCH_VEL_CLEAN | BATCH_WIDTH_CLEAN;
  const int v = env->iTripLen;
  for (int g = std::max(first, 0); g < end; ++g) {
    // a. The trips of this bin: moment input from the long pulses, J of
    // them inside the long pulses' range.
    int bins[6], nTrips = 0, J = 0;
    for (int k = 0; k <= 5; ++k) {
      int b = g + k * v;
      if (b >= env->nBins || (k > 0 && v <= 0)) break;
      bins[nTrips++] = b;
      input[b] = power[b];
      if (b < env->iRangeLimit) J = k + 1;
    }
    // b. Clean or ambiguous per parameter.
    for (int p = 0; p < 3; ++p) {
      double level = env->fUnfold * env->fLevel[p];
      for (int k = 0; k < J; ++k) {
        double pk = power[bins[k]].T;
        if (!(pk > level)) continue;
        bool other = false;
        for (int j = 0; j < J && !other; ++j) {
          double pj = power[bins[j]].T;
          other = j != k && pj > level && pj > pk / env->fRatio[p];
        }
        results[bins[k]].iFlags |= other ? ambig[p] : clean[p];
      }
    }
    // c. The Doppler sums go to the one clean trip.
    if (g <= 0 || g >= env->iTripBins) continue;
    int nClean = 0, target = -1;
    for (int k = 0; k < J; ++k)
      if (results[bins[k]].iFlags & anyClean) {
        ++nClean;
        target = bins[k];
      }
    if (nClean == 1) {
      uint32_t f = results[target].iFlags;
      if (f & BATCH_POWER_CLEAN) {
        input[target].T = doppler[g].T;
        input[target].S = doppler[g].S;
      }
      if (f & (BATCH_VEL_CLEAN | BATCH_WIDTH_CLEAN)) {
        std::memcpy(input[target].r1, doppler[g].r1, sizeof(input[target].r1));
        std::memcpy(input[target].r2, doppler[g].r2, sizeof(input[target].r2));
      }
    } else if (nClean > 1) {
      for (int k = 0; k < J; ++k) results[bins[k]].iFlags &= ~anyClean;
    }
  }
}
