// Test signals for the spectral tests: complex series with Gaussian-shaped
// Doppler spectra (weather, clutter) plus white noise, drawn from a long
// random spectrum so the series is not periodic in the DFT length.
#pragma once

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dft_work.h"

namespace spectest {

struct Component {
  double power;   // mean power per sample
  double mean;    // mean frequency as a fraction of the PRF, -0.5..0.5
  double width;   // standard deviation of the frequency, fraction of the PRF (0: a pure tone)
};

// n samples of the sum of the components and white noise of power noise.
inline std::vector<Ipp32fc> makeSeries(std::mt19937 &rng, int n, const std::vector<Component> &parts, double noise) {
  const int L = 4096;
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
  std::uniform_real_distribution<double> uniform(0.0, 2 * M_PI);
  std::vector<std::complex<double>> x(static_cast<size_t>(n), 0.0);
  for (const Component &c : parts) {
    if (c.width <= 0) {
      // A tone of random phase.
      double ph = uniform(rng);
      for (int j = 0; j < n; ++j) x[j] += std::polar(std::sqrt(c.power), ph + 2 * M_PI * c.mean * j);
      continue;
    }
    std::vector<double> dens(L);
    double total = 0;
    for (int k = 0; k < L; ++k) {
      double f = (k < L / 2 ? k : k - L) / static_cast<double>(L);
      double d = f - c.mean;
      d -= std::round(d);
      dens[k] = std::exp(-d * d / (2 * c.width * c.width));
      total += dens[k];
    }
    std::vector<std::complex<double>> spec(L);
    for (int k = 0; k < L; ++k) spec[k] = std::sqrt(c.power * dens[k] / total) * std::complex<double>(normal(rng), normal(rng));
    // Only the first n samples of the inverse transform are needed.
    for (int j = 0; j < n; ++j) {
      std::complex<double> s = 0;
      for (int k = 0; k < L; ++k) {
        if (spec[k] == 0.0) continue;
        s += spec[k] * std::polar(1.0, 2 * M_PI * static_cast<double>((static_cast<long>(k) * j) % L) / L);
      }
      x[j] += s;
    }
  }
  std::vector<Ipp32fc> out(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    std::complex<double> z = x[j] + std::sqrt(noise) * std::complex<double>(normal(rng), normal(rng));
    out[j] = Ipp32fc{static_cast<float>(z.real()), static_cast<float>(z.imag())};
  }
  return out;
}

} // namespace spectest
