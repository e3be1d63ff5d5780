// Direct complex DFT from a table of n sines and cosines (for lengths and
// strides the fast transform does not cover).
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "dft_work.h"

tal_status dft_complex(const float *re, const float *im, int inStride, float *reOut, float *imOut, int outStride,
                       int n, int flags) {
  if (n <= 0) return tal_status_args(RT_DFT_COUNT, 1, "dft_complex()");
  // Table of cos and sin (16 bytes per entry) followed by the results, so
  // that outputs may overwrite inputs.
  auto *table = static_cast<double *>(std::malloc(16 * static_cast<size_t>(n) * 2));
  if (!table) return tal_errno_status_args(errno ? errno : ENOMEM, 1, "dft_complex()");
  double *result = table + 2 * n;
  for (int m = 0; m < n; ++m) {
    table[2 * m] = std::cos(2 * M_PI * m / n);
    table[2 * m + 1] = std::sin(2 * M_PI * m / n);
  }
  const double s = (flags & 1) ? -1.0 : 1.0;
  const double g = (flags & 2) ? 1.0 / n : 1.0;
  for (int k = 0; k < n; ++k) {
    double sr = 0, si = 0;
    long long idx = 0;   // j*k mod n, advanced without overflow
    for (int j = 0; j < n; ++j) {
      double c = table[2 * idx], sn = s * table[2 * idx + 1];
      double xr = re[static_cast<long long>(j) * inStride], xi = im[static_cast<long long>(j) * inStride];
      sr += xr * c - xi * sn;
      si += xr * sn + xi * c;
      idx += k;
      if (idx >= n) idx -= n;
    }
    result[2 * k] = sr * g;
    result[2 * k + 1] = si * g;
  }
  for (int k = 0; k < n; ++k) {
    reOut[static_cast<long long>(k) * outStride] = static_cast<float>(result[2 * k]);
    imOut[static_cast<long long>(k) * outStride] = static_cast<float>(result[2 * k + 1]);
  }
  std::free(table);
  return TAL_SUCCESS;
}
