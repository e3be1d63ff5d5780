// Figures of a synthesized transmit/receive pair worked out directly in
// double precision, for checking the ambiguity plot's figures line.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "zel8main/menus.h"

// PSL and ISL (dB) of the synthesized pair: the correlation power summed
// directly, the main lobe ending where the power starts to rise again.
inline void directPslIsl(const zel8TxWaveSpecs &s, float fs, double *pslDb, double *islDb) {
  std::vector<Ipp32fc> tx(3024), rx(3024);
  const int n = txWaveSynthesize(&s, fs, 3024, tx.data(), rx.data());
  std::vector<double> p(n);
  for (int k = 0; k < n; k++) {
    std::complex<double> acc = 0;
    for (int i = 0; i + k < n; i++)
      acc += std::conj(std::complex<double>(tx[i].re, tx[i].im)) *
             std::conj(std::complex<double>(rx[i + k].re, rx[i + k].im));
    p[k] = std::norm(acc);
  }
  int k = 4;
  for (; k <= n / 2 - 1; k++) {
    double lo1 = 1e300, lo2 = 1e300;
    for (int i = 0; i < k; i++) lo1 = std::min(lo1, p[i]);
    for (int i = k; i < 2 * k; i++) lo2 = std::min(lo2, p[i]);
    if (lo1 < lo2) break;
  }
  double m0 = 0, m1 = 0, s0 = 0, s1 = 0;
  for (int i = 0; i < n; i++) {
    if (i < k) m0 = std::max(m0, p[i]), s0 += p[i];
    else m1 = std::max(m1, p[i]), s1 += p[i];
  }
  *pslDb = 10 * std::log10(m1 / m0);
  *islDb = 10 * std::log10(s1 / s0);
}
