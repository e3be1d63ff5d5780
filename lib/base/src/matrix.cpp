// Gauss-Jordan inversion of small matrices and the dot product.
#include "tal/matrix.h"

#include <cmath>
#include <utility>

namespace {

// T is the element type; the reciprocal of the pivot is rounded to T before use.
template <typename T> int invert(T *m, T *inv, int n) {
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) inv[r * n + c] = r == c ? T(1) : T(0);
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int r = i + 1; r < n; ++r)
      if (std::fabs(m[r * n + i]) > std::fabs(m[p * n + i])) p = r;   // strictly larger only
    if (p != i) {
      for (int c = i; c < n; ++c) std::swap(m[i * n + c], m[p * n + c]);
      for (int c = 0; c < n; ++c) std::swap(inv[i * n + c], inv[p * n + c]);
    }
    if (m[i * n + i] == 0) return 0;
    T recip = T(1) / m[i * n + i];
    for (int c = i; c < n; ++c) m[i * n + c] *= recip;
    for (int c = 0; c < n; ++c) inv[i * n + c] *= recip;
    for (int r = 0; r < n; ++r) {
      if (r == i) continue;
      T f = m[r * n + i];
      for (int c = i; c < n; ++c) m[r * n + c] -= f * m[i * n + c];
      for (int c = 0; c < n; ++c) inv[r * n + c] -= f * inv[i * n + c];
    }
  }
  return 1;
}

} // namespace

int iMatInvert(double *m, double *inverse, int n) { return invert(m, inverse, n); }

int iMatInvertF(float *m, float *inverse, int n) { return invert(m, inverse, n); }

double fDotProduct(const double *a, const double *b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}
