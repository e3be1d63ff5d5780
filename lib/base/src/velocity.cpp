// Nyquist and unambiguous velocities, dual-PRF factors.
#include "tal/velocity.h"

namespace {

// Computes velocity limits from pulse rate and wavelength, and converts between dual-PRF ratio
// codes and rates. A rate of 1000 with wavelength 530 gives 13.25; ratio code 2 triples that to
// 39.75, and polarisation mode 2 halves the result last.
float nyquist(int prf, int wavelength) {
  return static_cast<float>(static_cast<double>(prf) * wavelength / 40000.0);
}

float halve_for_pol(float v, int16_t polMode) { return polMode == 2 ? static_cast<float>(v / 2.0) : v; }

} // namespace

float fNyquistVelocity(int prf, int wavelength, int16_t polMode) {
  return halve_for_pol(nyquist(prf, wavelength), polMode);
}

float fUnambiguousVelocity(int prf, uint16_t ratioCode, int wavelength, int16_t polMode) {
  float v = nyquist(prf, wavelength);
  if (ratioCode >= 1 && ratioCode <= 3) v = static_cast<float>(v * (ratioCode + 1.0));
  return halve_for_pol(v, polMode);
}

float fDualPrfLow(int prf, uint16_t ratioCode) {
  double p = prf;
  switch (ratioCode) {
  case 1: return static_cast<float>(p * 2 / 3);
  case 2: return static_cast<float>(p * 3 * 0.25);
  case 3: return static_cast<float>(p * 4 / 5);
  default: return static_cast<float>(p);
  }
}

int iDualPrfRatio(float prfFirst, float prfSecond) {
  if (!(prfFirst > 0) || !(prfSecond > 0)) return 0;   // NaN counts as not positive
  float r = prfSecond / prfFirst;
  if (r > 0.9) return 0;
  // The limits lie about midway between neighbouring ratios: 4/5 gives code 3, 3/4 gives 2 and 2/3
  // gives 1.
  if (r > 0.775) return 3;
  if (r > 0.708) return 2;
  return 1;
}
