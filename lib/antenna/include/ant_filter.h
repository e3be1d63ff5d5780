// Time-stamped sample filter: a ring of recent points (millisecond clock and
// up to 16 values) that answers a channel's value at any instant with a short
// least-squares line through four neighbouring points; angle channels wrap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "antenna.h"

// Wrap kinds of a channel (iWrapKind).
enum : uint8_t {
  FILTER_PLAIN = 0,     // plain value
  FILTER_DEG360 = 1,    // angle in [0, 360)
  FILTER_DEG180 = 2,    // angle in (-180, 180]
  FILTER_DEG270 = 3,    // angle in (-90, 270]
};

constexpr int FILTER_MIN_POINTS = 3;
constexpr int FILTER_MAX_POINTS = 500;
constexpr int FILTER_MAX_CHANNELS = 16;
constexpr int FILTER_DEFAULT_BIN_MS = 50;

// Prediction flags.
constexpr int FILTER_EMPTY = 1;        // no point at all: every output 0
constexpr int FILTER_AFTER_NEWEST = 2; // extrapolated at or after the newest point
constexpr int FILTER_SHORT = 4;        // too little history: a stored point's values

// The filter memory (filter_memory and its points), the per-process
// binding (filter_binding) and the operations' declarations are those of the
// segment header; this header adds the constants of the filter.
static_assert(filter_memory_bytes(200, 6) == 11232 && filter_memory_bytes(200, 12) == 20832);

// Operations (declared in antenna.h):
// filterInit (memory, points, channels): an empty filter, points clamped to
//   3..500, channels to 1..16, head zeroed (wrap kinds 0, newest 0), bin
//   time 50 ms, every point zeroed; the memory must hold
//   filter_memory_bytes() of the clamped sizes.
// filterBind (binding, memory, lock, unlock).
// filterAdd (binding, t, values[iChannels]): a sample at the millisecond time t.
// filterShift (binding, deltas[iChannels]): added to every stored point,
//   angle channels wrapped once.
// filterPredict (binding, t, out[iChannels]) -> FILTER_* flags, 0 for a fit
//   inside the history.
