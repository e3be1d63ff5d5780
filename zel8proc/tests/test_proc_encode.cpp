// Output encoders: the 8- and 16-bit codes of power, width, velocity, unit
// interval and phase values, and gating of runs.
#include <gtest/gtest.h>

#include <cmath>

#include "zel8proc/zel8proc.h"

namespace {

procEncodeContext ctx(bool l16, bool halve = false) {
  procEncodeContext c{};
  c.conv = dtype_conv{20.0f, 10.0f, 5.0f, 0};
  c.l16 = l16;
  c.lHalve = halve;
  return c;
}

// The value is in the unit its encoder takes. Velocity rows use binary angles with 32768 for the
// Nyquist velocity, so 16384 in 16 bits gives 16384 / 32768 * 20 * 100 = 1000 above 32768.
struct Case {
  const char *what;
  procEncoderFn fn;
  bool l16;
  float value;
  uint16_t code;
};

TEST(ProcEncode, CodesOfTheEncoders) {
  // Power fits 64 + 2 dB in 8 bits and 32768 + 100 dB in 16: 95.5 gives 255, 12.34 gives 34002,
  // and -32 would give 0, so it is raised to 1. Unit values in 8 bits fit 1 + 253 x^2, so 0.5
  // gives 64. Velocity in 8 bits wraps around instead of clamping: -32768 becomes 255 and 32767
  // becomes 1. Phase in 16 bits fits 1 + 65534 * phase / (2 pi), so pi gives 32768 and 2 pi
  // returns to 1.
  const Case cases[] = {
      {"dBZ -32 dB 8-bit clamps to 1", encodePower, false, -32.0f, 1},
      {"dBZ 95.5 dB 8-bit", encodePower, false, 95.5f, 255},
      {"dBZ 0 dB 8-bit", encodePower, false, 0.0f, 64},
      {"dBZ 0 dB 16-bit", encodePower, true, 0.0f, 32768},
      {"dBZ 400 dB 16-bit clamps", encodePower, true, 400.0f, 65534},
      {"dBZ 12.34 dB 16-bit", encodePower, true, 12.34f, 34002},
      {"SQI 1 8-bit", encodeUnit, false, 1.0f, 254},
      {"SQI 0 8-bit", encodeUnit, false, 0.0f, 1},
      {"SQI 0.5 8-bit", encodeUnit, false, 0.5f, 64},
      {"SQI 1 16-bit", encodeUnit, true, 1.0f, 65534},
      {"velocity -32768 8-bit", encodeVelocity, false, -32768.0f, 255},
      {"velocity 32767 8-bit", encodeVelocity, false, 32767.0f, 1},
      {"velocity 0 8-bit", encodeVelocity, false, 0.0f, 128},
      {"velocity -32640 8-bit", encodeVelocity, false, -32640.0f, 1},
      {"velocity 0 16-bit", encodeVelocity, true, 0.0f, 32768},
      {"velocity half Nyquist 16-bit (10 m/s)", encodeVelocity, true, 16384.0f, 32768 + 1000},
      {"velocity -Nyquist 16-bit", encodeVelocity, true, -32768.0f, 32768 - 2000},
      {"width 0.25 8-bit", encodeWidth, false, 0.25f, 64},
      {"width 0 8-bit clamps to 1", encodeWidth, false, 0.0f, 1},
      {"width 0.5 16-bit (Nyquist 10 m/s)", encodeWidth, true, 0.5f, 500},
      {"PHIDP 2 pi 16-bit", encodePhase, true, static_cast<float>(2 * M_PI), 1},
      {"PHIDP pi 16-bit", encodePhase, true, static_cast<float>(M_PI), 32768},
      {"PHIDP 1 rad 16-bit", encodePhase, true, 1.0f, 10431},
      {"PHIDP -1 rad 16-bit", encodePhase, true, -1.0f, 55105},
      {"PHIDP pi/2 8-bit", encodePhase, false, static_cast<float>(M_PI / 2), 128},
      {"PHIDP pi 8-bit wraps", encodePhase, false, static_cast<float>(M_PI), 1},
  };
  for (const Case &c : cases) {
    procEncodeContext x = ctx(c.l16);
    EXPECT_EQ(c.fn(c.value, &x), c.code) << c.what;
  }
  // The alternating-mode PHIDP is twice the differential phase.
  procEncodeContext h = ctx(true, true);
  // Half of pi is a quarter turn: 65534 / 4 + 1 = 16384.5, which rounds up to 16385.
  EXPECT_EQ(encodePhase(static_cast<float>(M_PI), &h), 16384 + 1);
}

TEST(ProcEncode, RunGivesCodeZeroWhereTheGateIsClosed) {
  struct Rec {
    uint8_t gate;
    uint8_t pad[3];
    float value;
  };
  Rec r[4] = {{1, {}, 10.0f}, {0, {}, 10.0f}, {1, {}, -50.0f}, {0, {}, 0.0f}};
  // The 9s differ from every expected code, so a closed gate is seen to write 0 rather than skip
  // the item.
  uint16_t out[4] = {9, 9, 9, 9};
  procEncodeContext c = ctx(false);
  encodeRun(4, &c, out, encodePower, &r[0].value, &r[0].gate, sizeof(Rec));
  EXPECT_EQ(out[0], 84);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 0);
  // A null gate pointer leaves every item open, so the two items closed before now get 64 + 2 * 10
  // = 84 and 64.
  encodeRun(4, &c, out, encodePower, &r[0].value, nullptr, sizeof(Rec));
  EXPECT_EQ(out[1], 84);
  EXPECT_EQ(out[3], 64);
}

} // namespace
