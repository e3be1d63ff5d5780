// Precomputed random tables of the receiver's synthetic data: white complex
// Gaussian noise, and circular complex Gaussian processes whose spectrum is
// Gaussian (a target's spectrum width), made by shaping white noise in the
// frequency domain.  Tables are built once per process and seed; every
// process that touches a card builds the same ones.
#include <pthread.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "rxmodel.h"

uint64_t vezsim_hash64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Standard normal pairs from a counter-based generator (Box-Muller).
static void gauss_pair(uint64_t key, double *a, double *b) {
  uint64_t h1 = vezsim_hash64(key), h2 = vezsim_hash64(key ^ 0x5851F42D4C957F2Dull);
  double u1 = (static_cast<double>(h1 >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  double u2 = static_cast<double>(h2 >> 11) * (1.0 / 9007199254740992.0);
  double r = std::sqrt(-2.0 * std::log(u1));
  *a = r * std::cos(2 * M_PI * u2);
  *b = r * std::sin(2 * M_PI * u2);
}

// In-place radix-2 FFT (sign -1 forward, +1 inverse, no scaling).
static void fft(std::vector<std::complex<double>> &x, int sign) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double ang = sign * 2 * M_PI / static_cast<double>(len);
    std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1, 0);
      for (size_t k = 0; k < len / 2; k++) {
        std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

struct tableEntry {
  uint32_t seed;
  double sigmaHz, tickSec;
  float *data;
};
static std::vector<tableEntry> g_tables;
static pthread_mutex_t g_tablesLock = PTHREAD_MUTEX_INITIALIZER;

const float *vezsim_noise_table(uint32_t seed) {
  pthread_mutex_lock(&g_tablesLock);
  for (const tableEntry &e : g_tables)
    if (e.seed == seed && e.sigmaHz < 0) {
      pthread_mutex_unlock(&g_tablesLock);
      return e.data;
    }
  const size_t n = size_t{1} << VEZSIM_NOISE_BITS;
  auto *t = static_cast<float *>(malloc(n * 2 * sizeof(float)));
  if (t) {
    // Each component has variance 1/2, so E|z|^2 = 1.
    for (size_t i = 0; i < n; i++) {
      double a, b;
      gauss_pair((static_cast<uint64_t>(seed) << 32) ^ i, &a, &b);
      t[2 * i] = static_cast<float>(a * M_SQRT1_2);
      t[2 * i + 1] = static_cast<float>(b * M_SQRT1_2);
    }
    g_tables.push_back(tableEntry{seed, -1, 0, t});
  }
  pthread_mutex_unlock(&g_tablesLock);
  return t;
}

const float *vezsim_process_table(uint32_t seed, double sigmaHz, double tickSec) {
  pthread_mutex_lock(&g_tablesLock);
  for (const tableEntry &e : g_tables)
    if (e.seed == seed && e.sigmaHz == sigmaHz && e.tickSec == tickSec) {
      pthread_mutex_unlock(&g_tablesLock);
      return e.data;
    }
  const size_t n = size_t{1} << VEZSIM_PROC_BITS;
  std::vector<std::complex<double>> x(n);
  // Power spectrum exp(-f^2 / (2 sigma^2)) on the table's frequency grid;
  // its autocorrelation is exp(-2 (pi sigma tau)^2).
  const double df = 1.0 / (static_cast<double>(n) * tickSec);
  for (size_t k = 0; k < n; k++) {
    double f = (k < n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n)) * df;
    double amp = sigmaHz > 0 ? std::exp(-f * f / (4 * sigmaHz * sigmaHz)) : (k == 0 ? 1.0 : 0.0);
    double a, b;
    gauss_pair((static_cast<uint64_t>(seed) << 32) ^ (k + 0x100000000ull), &a, &b);
    x[k] = std::complex<double>(a, b) * amp;
  }
  if (sigmaHz <= 0) x[0] = 1;  // no width: a constant (a pure tone once modulated)
  fft(x, +1);
  double power = 0;
  for (const auto &v : x) power += std::norm(v);
  double scale = power > 0 ? 1 / std::sqrt(power / static_cast<double>(n)) : 0;
  auto *t = static_cast<float *>(malloc(n * 2 * sizeof(float)));
  if (t) {
    for (size_t i = 0; i < n; i++) {
      t[2 * i] = static_cast<float>(x[i].real() * scale);
      t[2 * i + 1] = static_cast<float>(x[i].imag() * scale);
    }
    g_tables.push_back(tableEntry{seed, sigmaHz, tickSec, t});
  }
  pthread_mutex_unlock(&g_tablesLock);
  return t;
}
