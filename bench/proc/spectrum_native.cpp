/*
 * Scales pulse samples by a window into a contiguous transform input, and reduces transform output
 * to five power sums per bin. Each job exists for two layouts: the Rows functions keep the bins of
 * one pulse or point adjacent, the Series functions keep one bin's points adjacent. The buffer
 * handed to a sums function must have the layout its name implies, since nothing here checks it.
 */
#include "spectrum_native.h"

namespace {
constexpr int T = 256;   // bins per tile in the strided layout: five 1 KB accumulator rows
constexpr int G = 16;    // bins per tile of the transposing gather: 128 bytes of each row
constexpr int L = 8;     // lanes of a series' sums
} // namespace

void hannGatherRows(const float *const *rows, const float *win, int pulses, int bins, float *in) {
  for (int j = 0; j < pulses; ++j) {
    const float *__restrict x = rows[j];
    float *__restrict y = in + 2 * static_cast<long>(j) * bins;
    const float w = win[j];
    for (int k = 0; k < 2 * bins; ++k) y[k] = x[k] * w;
  }
}

void hannGatherSeries(const float *const *rows, const float *win, int pulses, int bins, float *in) {
  // Small tiles limit how many separate series are written at a time while the pulse rows are
  // walked.
  for (int b0 = 0; b0 < bins; b0 += G) {
    const int nb = bins - b0 < G ? bins - b0 : G;
    for (int j = 0; j < pulses; ++j) {
      const float *__restrict x = rows[j] + 2 * b0;
      // With 64 pulses, b0 = 16 and j = 3, y starts at float 2 * (16 * 64 + 3) = 2054, and the
      // next bin lies 128 floats on.
      float *__restrict y = in + 2 * (static_cast<long>(b0) * pulses + j);
      const float w = win[j];
      for (int b = 0; b < nb; ++b) {
        y[2 * static_cast<long>(b) * pulses] = x[2 * b] * w;
        y[2 * static_cast<long>(b) * pulses + 1] = x[2 * b + 1] * w;
      }
    }
  }
}

void spectrumSumsRows(const float *out, const float *const *tone, int pulses, int bins, float *const *sums) {
  for (int b0 = 0; b0 < bins; b0 += T) {
    const int nb = bins - b0 < T ? bins - b0 : T;
    // Fresh zeros for each tile; 300 bins make one tile of 256 and one of 44, where only the first
    // nb entries are used.
    float s[T] = {}, ar[T] = {}, ai[T] = {}, br[T] = {}, bi[T] = {};
    for (int k = 0; k < pulses; ++k) {
      const float *__restrict y = out + 2 * (static_cast<long>(k) * bins + b0);
      const float t0 = tone[0][k], t1 = tone[1][k], t2 = tone[2][k], t3 = tone[3][k];
      for (int b = 0; b < nb; ++b) {
        const float p = y[2 * b] * y[2 * b] + y[2 * b + 1] * y[2 * b + 1];
        s[b] += p;
        ar[b] += p * t0;
        ai[b] += p * t1;
        br[b] += p * t2;
        bi[b] += p * t3;
      }
    }
    for (int b = 0; b < nb; ++b) {
      sums[0][b0 + b] = s[b];
      sums[1][b0 + b] = ar[b];
      sums[2][b0 + b] = ai[b];
      sums[3][b0 + b] = br[b];
      sums[4][b0 + b] = bi[b];
    }
  }
}

void spectrumSumsSeries(const float *out, const float *const *tone, int pulses, int bins, float *const *sums) {
  const float *__restrict t0 = tone[0], *__restrict t1 = tone[1], *__restrict t2 = tone[2], *__restrict t3 = tone[3];
  for (int b = 0; b < bins; ++b) {
    const float *__restrict y = out + 2 * static_cast<long>(b) * pulses;
    // L partial sums per sum, so that the points go L at a time in vector
    // registers without reordering a sum.
    float s[L] = {}, ar[L] = {}, ai[L] = {}, br[L] = {}, bi[L] = {};
    int k = 0;
    // For 20 pulses this takes k = 0 and 8, leaving points 16 to 19 to the tail loop; below 8
    // pulses the tail does everything.
    for (; k + L <= pulses; k += L)
      for (int l = 0; l < L; ++l) {
        const float re = y[2 * (k + l)], im = y[2 * (k + l) + 1];
        const float p = re * re + im * im;
        s[l] += p;
        ar[l] += p * t0[k + l];
        ai[l] += p * t1[k + l];
        br[l] += p * t2[k + l];
        bi[l] += p * t3[k + l];
      }
    // Adding lanes first and the tail after is a different order of float additions from
    // spectrumSumsRows, so the two can differ in the last bits.
    float S = 0, A = 0, B = 0, C = 0, D = 0;
    for (int l = 0; l < L; ++l) {
      S += s[l];
      A += ar[l];
      B += ai[l];
      C += br[l];
      D += bi[l];
    }
    for (; k < pulses; ++k) {
      const float p = y[2 * k] * y[2 * k] + y[2 * k + 1] * y[2 * k + 1];
      S += p;
      A += p * t0[k];
      B += p * t1[k];
      C += p * t2[k];
      D += p * t3[k];
    }
    sums[0][b] = S;
    sums[1][b] = A;
    sums[2][b] = B;
    sums[3][b] = C;
    sums[4][b] = D;
  }
}
