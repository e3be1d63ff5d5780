// Fused lag loop for the baseline of bench_proc: per tile of bins the
// accumulators and the two previous samples stay in L1 while each pulse row
// is read once, every lag (and the cross term) in the same pass.  Built with
// -O3 -march=native (see CMakeLists.txt): the best this loop can do here.
#include "lag_native.h"

namespace {

constexpr int T = 256;   // bins per tile: 13 accumulator rows of 1 KB

struct Tile {
  float a0[T], a1r[T], a1i[T], a2r[T], a2i[T];
  float pr[T], pi[T], qr[T], qi[T];   // the previous two samples
};

// One channel's lags over a tile of nb bins from bin b0.
void tileLags(const float *const *rows, int pulses, int b0, int nb, Tile *t) {
  for (int b = 0; b < nb; ++b) t->a0[b] = t->a1r[b] = t->a1i[b] = t->a2r[b] = t->a2i[b] = 0.0f;
  for (int b = 0; b < nb; ++b) t->pr[b] = t->pi[b] = t->qr[b] = t->qi[b] = 0.0f;
  // Pulses 0 and 1 add zeros for the lags they have no partner for.
  for (int j = 0; j < pulses; ++j) {
    const float *__restrict x = rows[j] + 2 * b0;
    float *__restrict a0 = t->a0, *__restrict a1r = t->a1r, *__restrict a1i = t->a1i;
    float *__restrict a2r = t->a2r, *__restrict a2i = t->a2i;
    float *__restrict pr = t->pr, *__restrict pi = t->pi, *__restrict qr = t->qr, *__restrict qi = t->qi;
    for (int b = 0; b < nb; ++b) {
      const float xr = x[2 * b], xi = x[2 * b + 1];
      a0[b] += xr * xr + xi * xi;
      a1r[b] += xr * pr[b] + xi * pi[b];
      a1i[b] += xi * pr[b] - xr * pi[b];
      a2r[b] += xr * qr[b] + xi * qi[b];
      a2i[b] += xi * qr[b] - xr * qi[b];
      qr[b] = pr[b];
      qi[b] = pi[b];
      pr[b] = xr;
      pi[b] = xi;
    }
  }
}

// Both channels' lags and their lag-0 cross sums over a tile in one pass:
// each pulse's two rows read once.
void tileLags2(const float *const *ra, const float *const *rb, int pulses, int b0, int nb, Tile *t, Tile *u,
               float *__restrict sr, float *__restrict si) {
  for (int b = 0; b < nb; ++b) t->a0[b] = t->a1r[b] = t->a1i[b] = t->a2r[b] = t->a2i[b] = 0.0f;
  for (int b = 0; b < nb; ++b) t->pr[b] = t->pi[b] = t->qr[b] = t->qi[b] = 0.0f;
  for (int b = 0; b < nb; ++b) u->a0[b] = u->a1r[b] = u->a1i[b] = u->a2r[b] = u->a2i[b] = 0.0f;
  for (int b = 0; b < nb; ++b) u->pr[b] = u->pi[b] = u->qr[b] = u->qi[b] = 0.0f;
  for (int b = 0; b < nb; ++b) sr[b] = si[b] = 0.0f;
  for (int j = 0; j < pulses; ++j) {
    const float *__restrict x = ra[j] + 2 * b0;
    const float *__restrict y = rb[j] + 2 * b0;
    float *__restrict a0 = t->a0, *__restrict a1r = t->a1r, *__restrict a1i = t->a1i;
    float *__restrict a2r = t->a2r, *__restrict a2i = t->a2i;
    float *__restrict pr = t->pr, *__restrict pi = t->pi, *__restrict qr = t->qr, *__restrict qi = t->qi;
    float *__restrict c0 = u->a0, *__restrict c1r = u->a1r, *__restrict c1i = u->a1i;
    float *__restrict c2r = u->a2r, *__restrict c2i = u->a2i;
    float *__restrict sr_ = u->pr, *__restrict si_ = u->pi, *__restrict tr = u->qr, *__restrict ti = u->qi;
    for (int b = 0; b < nb; ++b) {
      const float xr = x[2 * b], xi = x[2 * b + 1], yr = y[2 * b], yi = y[2 * b + 1];
      a0[b] += xr * xr + xi * xi;
      a1r[b] += xr * pr[b] + xi * pi[b];
      a1i[b] += xi * pr[b] - xr * pi[b];
      a2r[b] += xr * qr[b] + xi * qi[b];
      a2i[b] += xi * qr[b] - xr * qi[b];
      qr[b] = pr[b];
      qi[b] = pi[b];
      pr[b] = xr;
      pi[b] = xi;
      c0[b] += yr * yr + yi * yi;
      c1r[b] += yr * sr_[b] + yi * si_[b];
      c1i[b] += yi * sr_[b] - yr * si_[b];
      c2r[b] += yr * tr[b] + yi * ti[b];
      c2i[b] += yi * tr[b] - yr * ti[b];
      tr[b] = sr_[b];
      ti[b] = si_[b];
      sr_[b] = yr;
      si_[b] = yi;
      sr[b] += xr * yr + xi * yi;
      si[b] += xr * yi - xi * yr;
    }
  }
}

void store(const Tile &t, int b0, int nb, float *const *out) {
  for (int b = 0; b < nb; ++b) {
    out[0][b0 + b] = t.a0[b];
    out[1][b0 + b] = t.a1r[b];
    out[2][b0 + b] = t.a1i[b];
    out[3][b0 + b] = t.a2r[b];
    out[4][b0 + b] = t.a2i[b];
  }
}

} // namespace

void lagSumsNative(const float *const *a, const float *const *b, int pulses, int bins, float *const *out) {
  static Tile t, u;
  for (int b0 = 0; b0 < bins; b0 += T) {
    const int nb = bins - b0 < T ? bins - b0 : T;
    if (b) {
      tileLags2(a, b, pulses, b0, nb, &t, &u, out[10] + b0, out[11] + b0);
      store(t, b0, nb, out);
      store(u, b0, nb, out + 5);
    } else {
      tileLags(a, pulses, b0, nb, &t);
      store(t, b0, nb, out);
    }
  }
}
