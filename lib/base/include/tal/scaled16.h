// The 16-bit two-range code of small positive values: codes 0..9999 step
// 0.00001 from 0, codes 10000..65535 step 0.0001 from 0.1 up to 5.6535.
#pragma once

#include <cstdint>

// Encodes, rounding to nearest with halves upward.  Negative values give 0;
// values from 5.6535 up, and a value that is not a number, give 0xFFFF.
uint16_t iFloatToScaled16(float x);

// The value a code stands for, rounded to float.
float fTwoRangeCode16(uint16_t code);
// The code of a value (iFloatToScaled16 cut to 16 bits).
uint16_t iTwoRangeCode16(float x);
