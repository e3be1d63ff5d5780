// Limits of table entries.  Float fields: the default becomes the nearest
// float, and the range spans both the decimal limit and its nearest float, so the
// minimum and maximum images (which hold the nearest floats) pass the range
// check of the same field, and a value typed as the limit itself (0.1,
// 33.33, 14.8) is not refused in a strict read for the rounding.
#pragma once

#include "tal/setup_table.h"

// Maximum of a uint32 field that takes the whole unsigned range (bit sets,
// 32-bit binary angles).
constexpr double LIM_U32_MAX = 4294967295.0;

constexpr lim_field lim_float_limits(lim_field f) {
  if (f.type == LIM_F32) {
    const double lo = static_cast<float>(f.min);
    const double hi = static_cast<float>(f.max);
    f.def = static_cast<float>(f.def);
    if (lo < f.min) f.min = lo;
    if (hi > f.max) f.max = hi;
  }
  return f;
}


// A number field of record S (any type; float limits widened as above).
#define LIM_N(S, m, def, min, max) lim_float_limits(LIM_NUM(S, m, def, min, max))
#define LIM_N_ELEM(S, m, i, def, min, max) lim_float_limits(LIM_NUM_ELEM(S, m, i, def, min, max))
