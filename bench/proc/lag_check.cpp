#include "lag_check.h"

#include <cmath>

namespace {

struct Sums {
  double v[12];
};

// x[j + k] conj(x[j]) summed over j, k = 0..2: r0, r1 re, r1 im, r2 re, r2 im.
void lags(const float *const *rows, int pulses, int bin, double *s) {
  for (int k = 0; k < 5; ++k) s[k] = 0;
  for (int j = 0; j < pulses; ++j) {
    const double xr = rows[j][2 * bin], xi = rows[j][2 * bin + 1];
    s[0] += xr * xr + xi * xi;
    for (int lag = 1; lag <= 2 && lag <= j; ++lag) {
      const double pr = rows[j - lag][2 * bin], pi = rows[j - lag][2 * bin + 1];
      s[2 * lag - 1] += xr * pr + xi * pi;
      s[2 * lag] += xi * pr - xr * pi;
    }
  }
}

} // namespace

int lagSumsFirstDiffer(const float *const *a, const float *const *b, int pulses, int bins, const float *const *out) {
  const int count = b ? 12 : 5;
  int first = -1;
  for (int bin = 0; bin < bins; ++bin) {
    Sums s{};
    lags(a, pulses, bin, s.v);
    if (b) {
      lags(b, pulses, bin, s.v + 5);
      for (int j = 0; j < pulses; ++j) {
        const double xr = a[j][2 * bin], xi = a[j][2 * bin + 1], yr = b[j][2 * bin], yi = b[j][2 * bin + 1];
        s.v[10] += xr * yr + xi * yi;
        s.v[11] += xr * yi - xi * yr;
      }
    }
    // Float rounding of sums over the pulses: a small part of the powers.
    const double pa = s.v[0], pb = b ? s.v[5] : 0.0;
    for (int k = 0; k < count; ++k) {
      const double scale = k < 5 ? pa : k < 10 ? pb : std::sqrt(pa * pb);
      if (std::fabs(out[k][bin] - s.v[k]) > 1e-4 * (scale + 1.0) && (first < 0 || k < first)) first = k;
    }
  }
  return first;
}
