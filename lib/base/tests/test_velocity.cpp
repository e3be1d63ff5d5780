// Nyquist and unambiguous velocities and the dual-PRF factors.
#include <gtest/gtest.h>

#include <cmath>

#include "tal/velocity.h"

namespace {

TEST(Velocity, NyquistAndUnambiguous) {
  struct Case { int prf; uint16_t code; int wavelength; int16_t pol; float nyquist, unambiguous; };
  const Case cases[] = {
      {1000, 0, 1070, 0, 26.75f, 26.75f},
      {1000, 0, 1070, 2, 13.375f, 13.375f},
      {1000, 1, 1070, 0, 26.75f, 53.5f},
      {1000, 2, 1070, 0, 26.75f, 80.25f},
      {1000, 3, 1070, 0, 26.75f, 107.0f},
      {1000, 2, 1070, 2, 13.375f, 40.125f},
      {1000, 4, 1070, 0, 26.75f, 26.75f},    // unknown codes: single PRF
      {1000, 0, 1070, 1, 26.75f, 26.75f},    // only mode 2 halves
      {250000, 0, 1000000, 0, 6250000.0f, 6250000.0f},   // no integer overflow
  };
  for (const Case &c : cases) {
    // The expected values follow prf * wavelength / 40000: 1000 * 1070 / 40000 = 26.75, halved in
    // mode 2. In the last case the product is 2.5e11, too large for 32 bits, so it must not be
    // formed in int.
    EXPECT_FLOAT_EQ(fNyquistVelocity(c.prf, c.wavelength, c.pol), c.nyquist) << c.prf << " " << c.code;
    // Codes 1 to 3 multiply the Nyquist velocity by code + 1: 26.75 * 3 = 80.25 for code 2.
    EXPECT_FLOAT_EQ(fUnambiguousVelocity(c.prf, c.code, c.wavelength, c.pol), c.unambiguous)
        << c.prf << " " << c.code;
  }
}

TEST(Velocity, DualPrfLowAndRatio) {
  struct Case { int prf; uint16_t code; float low; };
  const Case cases[] = {
      {1200, 1, 800.0f}, {1200, 2, 900.0f}, {1200, 3, 960.0f}, {1000, 1, 666.6666667f},
      {1000, 0, 1000.0f}, {1000, 9, 1000.0f},
  };
  // The lower rate is prf * (code + 1) / (code + 2), so 1200 gives 800, 900 and 960. Other codes
  // return the rate unchanged.
  for (const Case &c : cases) EXPECT_FLOAT_EQ(fDualPrfLow(c.prf, c.code), c.low) << c.code;

  struct RCase { float first, second; int code; };
  const RCase rcases[] = {
      {1200, 900, 2}, {1200, 800, 1}, {1000, 950, 0}, {1000, 800, 3}, {1000, 2000, 0},
      {0, 900, 0},    {1200, 0, 0},   {-1200, 900, 0}, {NAN, 900, 0}, {1200, NAN, 0},
  };
  // The higher rate must come first: 1200 / 900 is near 4/3 and gives code 2, but 1000 / 2000
  // gives 0. Zero, negative and NaN rates also give 0.
  for (const RCase &c : rcases) EXPECT_EQ(iDualPrfRatio(c.first, c.second), c.code) << c.first << " " << c.second;

  // the pair made by fDualPrfLow is recognised as its own code
  for (uint16_t code = 1; code <= 3; ++code)
    EXPECT_EQ(iDualPrfRatio(1200, fDualPrfLow(1200, code)), code);
}

TEST(Velocity, DualPrfExtendsTheNyquistInterval) {
  // ratio N:(N+1) (N = code + 1): (N + 1) va_low = N va_high = the unambiguous velocity
  for (uint16_t code = 1; code <= 3; ++code) {
    // 1200 divides evenly by 3, 4 and 5, so the cast to int below loses nothing for any of the
    // codes.
    int high = 1200;
    int low = static_cast<int>(fDualPrfLow(high, code));
    float vaHigh = fNyquistVelocity(high, 530, 0);
    float vaLow = fNyquistVelocity(low, 530, 0);
    float vu = fUnambiguousVelocity(high, code, 530, 0);
    EXPECT_FLOAT_EQ(vu, (code + 1) * vaHigh);
    // For code 1 the rates 1200 and 800 give 15.9 and 10.6, and 2 * 15.9 = 3 * 10.6 = 31.8.
    EXPECT_FLOAT_EQ(vu, (code + 2) * vaLow);
  }
}

} // namespace
