// Time-stamped sample filter: a ring of recent points (millisecond clock and
// up to 16 values) that answers a channel's value at any instant with a short
// least-squares line through four neighbouring points; angle channels wrap.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Head of the filter memory; N points of (n + 1) x 8 bytes follow it:
// uint32 iTime at 0, uint8 lPointValid at 4, 3 bytes zero, n doubles from 8.
// The memory lives in a shared segment at offsets that are only 4-byte
// aligned, so points are read and written by copying, never through pointers
// to their doubles.
struct filter_memory {
  int32_t iBinMs;        // samples in the same quantum of this many ms replace each other
  int32_t iPoints;       // N, 3..500
  int32_t iChannels;     // n, 1..16
  int32_t iNewest;       // index of the newest point
  uint8_t iWrapKind[FILTER_MAX_CHANNELS];
};
static_assert(sizeof(filter_memory) == 32);
static_assert(offsetof(filter_memory, iNewest) == 12 && offsetof(filter_memory, iWrapKind) == 16);

// Bytes of a filter of that many points and channels (head included).
constexpr size_t filter_bytes(int points, int channels) {
  return sizeof(filter_memory) + static_cast<size_t>(points) * static_cast<size_t>(channels + 1) * 8;
}
static_assert(filter_bytes(200, 6) == 11232 && filter_bytes(200, 12) == 20832);

using filter_lock_fn = void (*)();

// Per-process binding of a filter memory with optional lock callbacks; every
// operation runs between the lock and the unlock callback.
struct filter_binding {
  filter_memory *pMemory;
  filter_lock_fn pLock;
  filter_lock_fn pUnlock;
};

// Sets up an empty filter: points clamped to 3..500, channels to 1..16,
// head zeroed (wrap kinds 0, newest 0), bin time 50 ms, every point zeroed.
// The memory must hold filter_bytes() of the clamped sizes.
void filterInit(filter_memory *memory, int points, int channels);
void filterBind(filter_binding *binding, filter_memory *memory, filter_lock_fn lock,
                filter_lock_fn unlock);
// Adds a sample of iChannels values at the millisecond time t.
void filterAdd(const filter_binding *binding, uint32_t t, const double *values);
// Adds deltas[channel] to every stored point, wrapping angle channels once.
void filterShift(const filter_binding *binding, const double *deltas);
// Every channel's value at t into out[iChannels]; returns FILTER_* flags
// (0 for a fit inside the history).
int filterPredict(const filter_binding *binding, uint32_t t, double *out);
