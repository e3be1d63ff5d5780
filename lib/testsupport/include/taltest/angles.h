// Angle checks shared by the tests of the synchro demodulator and its users.
#pragma once
#include <cmath>
#include <cstdint>

#include "tal/angle.h"

namespace taltest {

// The 16-bit angle got less the angle wanted, in degrees within +-180.
inline double angle_error(uint16_t got, double wantDeg) {
  double e = std::fmod(fBin16ToDeg(got) - wantDeg, 360.0);
  if (e > 180) e -= 360;
  if (e < -180) e += 360;
  return e;
}

} // namespace taltest
