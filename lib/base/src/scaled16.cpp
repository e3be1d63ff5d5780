// The 16-bit two-range code: 0.00001 steps below 0.1, 0.0001 steps above.
#include "tal/scaled16.h"

#include <cmath>

uint16_t iFloatToScaled16(float x) {
  // Written so that a NaN fails every comparison and falls through to 0xFFFF.
  if (x < 0) return 0;
  if (x < 0.1) return static_cast<uint16_t>(std::floor(x * 100000.0 + 0.5));
  if (x < 5.6535) return static_cast<uint16_t>(std::floor((x - 0.1) * 10000.0 + 0.5) + 10000);
  return 0xFFFF;
}

float fTwoRangeCode16(uint16_t code) {
  if (code < 10000) return static_cast<float>(code * 0.00001);
  return static_cast<float>(0.1 + (code - 10000) * 0.0001);
}

uint16_t iTwoRangeCode16(float x) { return iFloatToScaled16(x); }
