// Pulse-pair lags of a block of bins straight from the pulse rows: one pass
// over the pulses, each pulse row read once for all three lags (and the
// cross term), the sums kept per bin in float so the inner loops run across
// bins in vector registers.  The plain per-bin form is pppLags.
#include <cstring>

#include "zel8proc/zel8proc.h"

// Wider vectors where the machine has them, chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PROC_HOT __attribute__((target_clones("avx2", "default")))
#else
#define PROC_HOT
#endif

namespace {

constexpr int B = PROC_BLOCK_BINS;

struct LagSums {
  alignas(64) float r0[B];
  alignas(64) float r1r[B];
  alignas(64) float r1i[B];
  alignas(64) float r2r[B];
  alignas(64) float r2i[B];
};

// Sums over the pulses of x[j] conj-products: r0 = |x_j|^2, r1 = x_(j+1) conj(x_j),
// r2 = x_(j+2) conj(x_j), per bin.
PROC_HOT void lagSums(const zel8Complex *const *rows, int off, int count, int n, LagSums *s) {
  float *__restrict r0 = s->r0, *__restrict r1r = s->r1r, *__restrict r1i = s->r1i;
  float *__restrict r2r = s->r2r, *__restrict r2i = s->r2i;
  for (int b = 0; b < count; ++b) r0[b] = r1r[b] = r1i[b] = r2r[b] = r2i[b] = 0.0f;
  for (int j = 0; j < n; ++j) {
    const zel8Complex *__restrict x = rows[j] + off;
    if (j + 2 < n) {
      const zel8Complex *__restrict y = rows[j + 1] + off;
      const zel8Complex *__restrict z = rows[j + 2] + off;
      for (int b = 0; b < count; ++b) {
        float xr = x[b].re, xi = x[b].im, yr = y[b].re, yi = y[b].im, zr = z[b].re, zi = z[b].im;
        r0[b] += xr * xr + xi * xi;
        r1r[b] += yr * xr + yi * xi;
        r1i[b] += yi * xr - yr * xi;
        r2r[b] += zr * xr + zi * xi;
        r2i[b] += zi * xr - zr * xi;
      }
    } else if (j + 1 < n) {
      const zel8Complex *__restrict y = rows[j + 1] + off;
      for (int b = 0; b < count; ++b) {
        float xr = x[b].re, xi = x[b].im, yr = y[b].re, yi = y[b].im;
        r0[b] += xr * xr + xi * xi;
        r1r[b] += yr * xr + yi * xi;
        r1i[b] += yi * xr - yr * xi;
      }
    } else {
      for (int b = 0; b < count; ++b) r0[b] += x[b].re * x[b].re + x[b].im * x[b].im;
    }
  }
}

// Sum over the pulses of conj(a_j) b_j per bin.
PROC_HOT void crossSums(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int count, int n,
                        float *__restrict sr, float *__restrict si) {
  for (int b = 0; b < count; ++b) sr[b] = si[b] = 0.0f;
  for (int j = 0; j < n; ++j) {
    const zel8Complex *__restrict a = ra[j] + off;
    const zel8Complex *__restrict c = rb[j] + off;
    for (int b = 0; b < count; ++b) {
      sr[b] += a[b].re * c[b].re + a[b].im * c[b].im;
      si[b] += a[b].re * c[b].im - a[b].im * c[b].re;
    }
  }
}

// Lag block of bin b from the sums: R0 twice, conj(R1), conj(R2), each lag
// the mean of its n - k products (zero when there are none).
void storeBlock(const LagSums &s, int b, int n, procLagBlock *out) {
  float r0 = s.r0[b] / static_cast<float>(n);
  out->r0 = out->r0b = r0;
  if (n > 1) {
    float g = static_cast<float>(n - 1);
    out->r1 = {s.r1r[b] / g, -(s.r1i[b] / g)};
  } else {
    out->r1 = {0.0f, 0.0f};
  }
  if (n > 2) {
    float g = static_cast<float>(n - 2);
    out->r2 = {s.r2r[b] / g, -(s.r2i[b] / g)};
  } else {
    out->r2 = {0.0f, 0.0f};
  }
}

LagSums g_sums[2];
alignas(64) float g_xr[B], g_xi[B];

} // namespace

bool lPppBlockMode(const zel8Global *g) { return iProcPolarization(g) != 2; }

void pppLagsBlock(const procRowBlock *blk, procBinResult *results, void *user) {
  auto *recs = static_cast<procLagRecord *>(user) + blk->bin;
  const zel8Global *g = pZel8Global();
  const int p = iProcPolarization(g);
  const bool dual = lProcDualRx(g);
  const int n = blk->nPulses, count = blk->count, off = blk->iFirstSample;
  if (n <= 0 || count <= 0) return;
  const int c = p == 3 ? 0 : iProcCoPolChannel(g);
  lagSums(blk->rows[c], off, count, n, &g_sums[0]);
  if (dual) {
    lagSums(blk->rows[1 - c], off, count, n, &g_sums[1]);
    crossSums(blk->rows[c], blk->rows[1 - c], off, count, n, g_xr, g_xi);
  }
  // Whole records built here and stored once (the other modes' fields zero).
  for (int i = 0; i < count; ++i) {
    procLagRecord r{};
    storeBlock(g_sums[0], i, n, &r.a);
    if (dual) {
      storeBlock(g_sums[1], i, n, &r.b);
      r.cross = {g_xr[i] / static_cast<float>(n), g_xi[i] / static_cast<float>(n)};
    }
    recs[i] = r;
    results[i].b[4] = 1;
  }
}
