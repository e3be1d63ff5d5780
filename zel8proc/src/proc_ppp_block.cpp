// Pulse-pair lags of a block of bins straight from the pulse rows: one pass
// over the pulses, each pulse row read once for all three lags (and the
// cross term; the alternating mode makes one such pass per series), the
// sums kept per bin in float so the inner loops run across bins in vector
// registers.  The plain per-bin form is pppLags.
#include <cstring>

#include "fast_math.h"
#include "zel8proc/zel8proc.h"

// Wider vectors where the machine has them, chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PROC_HOT __attribute__((target_clones("avx2", "default")))
#else
#define PROC_HOT
#endif
// The groups-of-4 kernels: a baseline copy and an AVX2 + FMA copy, the
// wider one taken when the processor has both (checked once).

namespace {

constexpr int B = PROC_BLOCK_BINS;

struct LagSums {
  alignas(64) float r0[B];
  alignas(64) float r1r[B];
  alignas(64) float r1i[B];
  alignas(64) float r2r[B];
  alignas(64) float r2i[B];
};

// The sums of lagSumsRows for 4 bins from bin b0 with each pulse's row read
// once, on the samples as stored (re, im of 4 bins in one vector): the
// accumulators and the two rows before stay in vector registers; each
// accumulator holds the two halves of its products, added at the end.
// W bins as one vector (re, im of each): 4 in the AVX2 copy, 2 in the
// baseline one.
template <int W> struct Vec;
template <> struct Vec<2> {
  typedef float V __attribute__((vector_size(16)));
  typedef int I __attribute__((vector_size(16)));
};
template <> struct Vec<4> {
  typedef float V __attribute__((vector_size(32)));
  typedef int I __attribute__((vector_size(32)));
};
// re and im of each bin swapped.
// (Through references: a 32-byte vector passed by value would change the
// calling convention of the baseline copy.)
template <int W> FASTMATH_INLINE void swapInto(const typename Vec<W>::V &x, typename Vec<W>::V *out) {
  typename Vec<W>::I m;
  for (int k = 0; k < 2 * W; ++k) m[k] = k ^ 1;
  *out = __builtin_shuffle(x, m);
}

template <int W> FASTMATH_INLINE void lagSumsW(const zel8Complex *const *rows, int off, int b0, int n, LagSums *s) {
  using V8 = typename Vec<W>::V;
  V8 a0 = {}, a1 = {}, a1s = {}, a2 = {}, a2s = {};
  V8 p = {}, ps = {}, q = {}, qs = {};
  for (int j = 0; j < n; ++j) {
    const char *row = reinterpret_cast<const char *>(rows[j] + off + b0);
    __builtin_prefetch(row + 256);
    V8 x;
    memcpy(&x, row, sizeof x);
    V8 xs;
    swapInto<W>(x, &xs);
    a0 += x * x;                              // re^2, im^2
    if (j >= 1) {
      a1 += x * p;                            // xr pr, xi pi
      a1s += x * ps;                          // xr pi, xi pr
    }
    if (j >= 2) {
      a2 += x * q;
      a2s += x * qs;
    }
    q = p;
    qs = ps;
    p = x;
    ps = xs;
  }
  for (int k = 0; k < W; ++k) {
    s->r0[b0 + k] = a0[2 * k] + a0[2 * k + 1];
    s->r1r[b0 + k] = a1[2 * k] + a1[2 * k + 1];
    s->r1i[b0 + k] = a1s[2 * k + 1] - a1s[2 * k];
    s->r2r[b0 + k] = a2[2 * k] + a2[2 * k + 1];
    s->r2i[b0 + k] = a2s[2 * k + 1] - a2s[2 * k];
  }
}

// Sums over the pulses of x[j] conj-products: r0 = |x_j|^2, r1 = x_(j+1) conj(x_j),
// r2 = x_(j+2) conj(x_j), per bin, for the bins from b0 (a pass per pulse).
PROC_HOT void lagSumsRows(const zel8Complex *const *rows, int off, int count, int n, LagSums *s) {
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

// All bins of a block: groups of 4 in registers, the rest a pass per pulse.
template <int W>
FASTMATH_INLINE void lagSumsBody(const zel8Complex *const *rows, int off, int count, int n, LagSums *s) {
  const int whole = count & ~(W - 1);
  for (int b0 = 0; b0 < whole; b0 += W) lagSumsW<W>(rows, off, b0, n, s);
  if (whole < count) {
    static LagSums tail;
    lagSumsRows(rows, off + whole, count - whole, n, &tail);
    for (int b = whole; b < count; ++b) {
      s->r0[b] = tail.r0[b - whole];
      s->r1r[b] = tail.r1r[b - whole];
      s->r1i[b] = tail.r1i[b - whole];
      s->r2r[b] = tail.r2r[b - whole];
      s->r2i[b] = tail.r2i[b - whole];
    }
  }
}

// The sums of crossSumsRows for 4 bins from bin b0, as lagSums4.
template <int W>
FASTMATH_INLINE void crossSumsW(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int b0, int n,
                         float *sr, float *si) {
  using V8 = typename Vec<W>::V;
  V8 re = {}, im = {};
  for (int j = 0; j < n; ++j) {
    V8 a, c;
    memcpy(&a, ra[j] + off + b0, sizeof a);
    memcpy(&c, rb[j] + off + b0, sizeof c);
    V8 cs;
    swapInto<W>(c, &cs);
    re += a * c;                              // ar cr, ai ci
    im += a * cs;                             // ar ci, ai cr
  }
  for (int k = 0; k < W; ++k) {
    sr[b0 + k] = re[2 * k] + re[2 * k + 1];
    si[b0 + k] = im[2 * k] - im[2 * k + 1];
  }
}

// The sums of pairSumsRows for 4 bins from bin b0, as lagSums4.
template <int W>
FASTMATH_INLINE void pairSumsW(const zel8Complex *const *hr, const zel8Complex *const *vr, int off, int b0, int pairs,
                        float *xr, float *xi, float *yr, float *yi) {
  using V8 = typename Vec<W>::V;
  V8 x = {}, xs = {}, y = {}, ys = {};
  for (int j = 0; j < pairs; ++j) {
    V8 h, v, h1;
    memcpy(&h, hr[j] + off + b0, sizeof h);
    memcpy(&v, vr[j] + off + b0, sizeof v);
    memcpy(&h1, hr[j + 1] + off + b0, sizeof h1);
    V8 vs, h1s;
    swapInto<W>(v, &vs);
    swapInto<W>(h1, &h1s);
    x += h * v;                               // hr vr, hi vi
    xs += h * vs;                             // hr vi, hi vr
    y += v * h1;
    ys += v * h1s;
  }
  for (int k = 0; k < W; ++k) {
    xr[b0 + k] = x[2 * k] + x[2 * k + 1];
    xi[b0 + k] = xs[2 * k] - xs[2 * k + 1];
    yr[b0 + k] = y[2 * k] + y[2 * k + 1];
    yi[b0 + k] = ys[2 * k] - ys[2 * k + 1];
  }
}

// Sum over the pulses of conj(a_j) b_j per bin.
PROC_HOT void crossSumsRows(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int count, int n,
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

// Sums over j < pairs of conj(h_j) v_j (x) and conj(v_j) h_(j+1) (y) per bin,
// each row read once for both.
PROC_HOT void pairSumsRows(const zel8Complex *const *hr, const zel8Complex *const *vr, int off, int count, int pairs,
                       float *__restrict xr, float *__restrict xi, float *__restrict yr, float *__restrict yi) {
  for (int b = 0; b < count; ++b) xr[b] = xi[b] = yr[b] = yi[b] = 0.0f;
  for (int j = 0; j < pairs; ++j) {
    const zel8Complex *__restrict h = hr[j] + off;
    const zel8Complex *__restrict v = vr[j] + off;
    const zel8Complex *__restrict h1 = hr[j + 1] + off;
    for (int b = 0; b < count; ++b) {
      float ar = h[b].re, ai = h[b].im, br = v[b].re, bi = v[b].im, cr = h1[b].re, ci = h1[b].im;
      xr[b] += ar * br + ai * bi;
      xi[b] += ar * bi - ai * br;
      yr[b] += br * cr + bi * ci;
      yi[b] += br * ci - bi * cr;
    }
  }
}

// All bins of a block: groups of 4 in registers, the rest a pass per pulse.
template <int W>
FASTMATH_INLINE void crossSumsBody(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int count, int n,
                              float *sr, float *si) {
  const int whole = count & ~(W - 1);
  for (int b0 = 0; b0 < whole; b0 += W) crossSumsW<W>(ra, rb, off, b0, n, sr, si);
  if (whole < count) crossSumsRows(ra, rb, off + whole, count - whole, n, sr + whole, si + whole);
}

template <int W>
FASTMATH_INLINE void pairSumsBody(const zel8Complex *const *hr, const zel8Complex *const *vr, int off, int count,
                             int pairs, float *xr, float *xi, float *yr, float *yi) {
  const int whole = count & ~(W - 1);
  for (int b0 = 0; b0 < whole; b0 += W) pairSumsW<W>(hr, vr, off, b0, pairs, xr, xi, yr, yi);
  if (whole < count)
    pairSumsRows(hr, vr, off + whole, count - whole, pairs, xr + whole, xi + whole, yr + whole, yi + whole);
}

using LagFn = void (*)(const zel8Complex *const *, int, int, int, LagSums *);
using CrossFn = void (*)(const zel8Complex *const *, const zel8Complex *const *, int, int, int, float *, float *);
using PairFn = void (*)(const zel8Complex *const *, const zel8Complex *const *, int, int, int, float *, float *,
                        float *, float *);
struct LagKernels {
  LagFn lag;
  CrossFn cross;
  PairFn pair;
};

void lagSumsBase(const zel8Complex *const *rows, int off, int count, int n, LagSums *s) {
  lagSumsBody<2>(rows, off, count, n, s);
}
void crossSumsBase(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int count, int n, float *sr,
                   float *si) {
  crossSumsBody<2>(ra, rb, off, count, n, sr, si);
}
void pairSumsBase(const zel8Complex *const *hr, const zel8Complex *const *vr, int off, int count, int pairs,
                  float *xr, float *xi, float *yr, float *yi) {
  pairSumsBody<2>(hr, vr, off, count, pairs, xr, xi, yr, yi);
}
#ifdef FASTMATH_WIDE_TARGET
FASTMATH_WIDE void lagSumsWide(const zel8Complex *const *rows, int off, int count, int n, LagSums *s) {
  lagSumsBody<4>(rows, off, count, n, s);
}
FASTMATH_WIDE void crossSumsWide(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int count, int n,
                            float *sr, float *si) {
  crossSumsBody<4>(ra, rb, off, count, n, sr, si);
}
FASTMATH_WIDE void pairSumsWide(const zel8Complex *const *hr, const zel8Complex *const *vr, int off, int count, int pairs,
                           float *xr, float *xi, float *yr, float *yi) {
  pairSumsBody<4>(hr, vr, off, count, pairs, xr, xi, yr, yi);
}
#endif

LagKernels pickLagKernels() {
#ifdef FASTMATH_WIDE_TARGET
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {lagSumsWide, crossSumsWide, pairSumsWide};
#endif
  return {lagSumsBase, crossSumsBase, pairSumsBase};
}
const LagKernels g_lagKernels = pickLagKernels();

void lagSums(const zel8Complex *const *rows, int off, int count, int n, LagSums *s) {
  g_lagKernels.lag(rows, off, count, n, s);
}
void crossSums(const zel8Complex *const *ra, const zel8Complex *const *rb, int off, int count, int n, float *sr,
               float *si) {
  g_lagKernels.cross(ra, rb, off, count, n, sr, si);
}
void pairSums(const zel8Complex *const *hr, const zel8Complex *const *vr, int off, int count, int pairs, float *xr,
              float *xi, float *yr, float *yi) {
  g_lagKernels.pair(hr, vr, off, count, pairs, xr, xi, yr, yi);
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

// storeBlock's values of every bin of a block, in place: r0 / n, the lags'
// means with the conjugate (zero without products).
PROC_HOT void meansOf(LagSums *s, int count, int n) {
  const float g0 = static_cast<float>(n), g1 = static_cast<float>(n - 1), g2 = static_cast<float>(n - 2);
  for (int b = 0; b < count; ++b) s->r0[b] /= g0;
  for (int b = 0; b < count; ++b) {
    s->r1r[b] = n > 1 ? s->r1r[b] / g1 : 0.0f;
    s->r1i[b] = n > 1 ? -(s->r1i[b] / g1) : 0.0f;
    s->r2r[b] = n > 2 ? s->r2r[b] / g2 : 0.0f;
    s->r2i[b] = n > 2 ? -(s->r2i[b] / g2) : 0.0f;
  }
}

// Lag block of a series of n pulses, zero when it has none.
void storeLags(const LagSums &s, int b, int n, procLagBlock *out) {
  if (n > 0) storeBlock(s, b, n, out);
  else *out = procLagBlock{};
}

// Mean of the cross sums over n pairs (zero without pairs).
zel8Complex meanOf(const float *sr, const float *si, int b, int n) {
  if (n <= 0) return {0.0f, 0.0f};
  const float g = static_cast<float>(n);
  return {sr[b] / g, si[b] / g};
}

LagSums g_sums[4];
alignas(64) float g_xr[B], g_xi[B];
alignas(64) float g_x2r[B], g_x2i[B], g_pxr[B], g_pxi[B], g_pyr[B], g_pyi[B];
const zel8Complex *g_even[2][512], *g_odd[2][512];

// Alternating transmission: even pulses H, odd pulses V, m = n / 2 of each.
// Lags of each kind one pulse of its kind apart; the cross terms of H pulse i
// with V pulse i and of V pulse i with H pulse i + 1 over m - 1 pairs.  The
// row-pointer lists of each kind let the one-pass kernels above serve.
void alternatingBlock(const procRowBlock *blk, procBinResult *results, procLagRecord *recs, bool dual,
                      bool assign) {
  const int n = blk->nPulses < 1024 ? blk->nPulses : 1024, count = blk->count, off = blk->iFirstSample;
  const int m = n / 2;
  const int nc = dual ? 2 : 1;
  for (int c = 0; c < nc; ++c)
    for (int j = 0; j < m; ++j) {
      g_even[c][j] = blk->rows[c][2 * j];
      g_odd[c][j] = blk->rows[c][2 * j + 1];
    }
  const zel8Complex *const *coOdd = g_odd[0];
  lagSums(g_even[0], off, count, m, &g_sums[0]);
  if (dual) {
    coOdd = assign ? g_odd[0] : g_odd[1];
    const zel8Complex *const *crossOdd = assign ? g_odd[1] : g_odd[0];
    lagSums(coOdd, off, count, m, &g_sums[1]);
    lagSums(g_even[1], off, count, m, &g_sums[2]);
    lagSums(crossOdd, off, count, m, &g_sums[3]);
    crossSums(g_even[0], g_even[1], off, count, m, g_xr, g_xi);
    crossSums(coOdd, crossOdd, off, count, m, g_x2r, g_x2i);
  } else {
    lagSums(g_odd[0], off, count, m, &g_sums[1]);
  }
  const int pairs = m - 1;
  if (pairs > 0) {
    pairSums(g_even[0], coOdd, off, count, pairs, g_pxr, g_pxi, g_pyr, g_pyi);
  }
  for (int i = 0; i < count; ++i) {
    procLagRecord r{};
    storeLags(g_sums[0], i, m, &r.a);
    storeLags(g_sums[1], i, m, &r.b);
    if (dual) {
      storeLags(g_sums[2], i, m, &r.e);
      storeLags(g_sums[3], i, m, &r.f);
      r.xcEven = meanOf(g_xr, g_xi, i, m);
      r.xcOdd = meanOf(g_x2r, g_x2i, i, m);
    }
    r.rx = meanOf(g_pxr, g_pxi, i, pairs);
    r.ry = meanOf(g_pyr, g_pyi, i, pairs);
    r.rhhvv = {r.a.r1.re + r.b.r1.re, -(r.a.r1.im + r.b.r1.im)};
    recs[i] = r;
    results[i].b[4] = 1;
  }
}

} // namespace

void pppLagsBlock(const procRowBlock *blk, procBinResult *results, void *user) {
  auto *recs = static_cast<procLagRecord *>(user) + blk->bin;
  const zel8Global *g = pZel8Global();
  const int p = iProcPolarization(g);
  const bool dual = lProcDualRx(g);
  const int n = blk->nPulses, count = blk->count, off = blk->iFirstSample;
  if (n <= 0 || count <= 0) return;
  if (p == 2) {
    alternatingBlock(blk, results, recs, dual, static_cast<uint8_t>(g->zel8NV.lCoPolOnPriRx) != 0);
    return;
  }
  const int c = p == 3 ? 0 : iProcCoPolChannel(g);
  lagSums(blk->rows[c], off, count, n, &g_sums[0]);
  if (dual) {
    lagSums(blk->rows[1 - c], off, count, n, &g_sums[1]);
    crossSums(blk->rows[c], blk->rows[1 - c], off, count, n, g_xr, g_xi);
  }
  // The means in one pass over the bins (storeBlock's divisions), then the
  // records written once (the other modes' fields zero).
  meansOf(&g_sums[0], count, n);
  if (dual) {
    meansOf(&g_sums[1], count, n);
    const float fn = static_cast<float>(n);
    for (int i = 0; i < count; ++i) {
      g_xr[i] /= fn;
      g_xi[i] /= fn;
    }
  }
  const LagSums &a = g_sums[0], &b = g_sums[1];
  for (int i = 0; i < count; ++i) {
    procLagRecord &r = recs[i];
    r.a = procLagBlock{a.r0[i], a.r0[i], {a.r1r[i], a.r1i[i]}, {a.r2r[i], a.r2i[i]}};
    if (dual) {
      r.b = procLagBlock{b.r0[i], b.r0[i], {b.r1r[i], b.r1i[i]}, {b.r2r[i], b.r2i[i]}};
      r.cross = {g_xr[i], g_xi[i]};
    } else {
      r.b = procLagBlock{};
      r.cross = {0.0f, 0.0f};
    }
    memset(reinterpret_cast<char *>(&r) + offsetof(procLagRecord, e) + sizeof(zel8Complex), 0,
           sizeof(procLagRecord) - offsetof(procLagRecord, e) - sizeof(zel8Complex));
    results[i].b[4] = 1;
  }
}
