// Table entries whose limits are stored as the field holds them: a float
// field's default, minimum and maximum become the nearest floats, so the
// minimum and maximum images pass the range check of the same field and a
// value typed as the limit (14.8) is not refused for its rounding.
#pragma once

#include "tal/setup_table.h"

constexpr lim_field lim_float_limits(lim_field f) {
  if (f.type == LIM_F32) {
    f.def = static_cast<float>(f.def);
    f.min = static_cast<float>(f.min);
    f.max = static_cast<float>(f.max);
  }
  return f;
}


// A number field of record S (any type; float limits rounded as above).
#define LIM_N(S, m, def, min, max) lim_float_limits(LIM_NUM(S, m, def, min, max))
#define LIM_N_ELEM(S, m, i, def, min, max) lim_float_limits(LIM_NUM_ELEM(S, m, i, def, min, max))
