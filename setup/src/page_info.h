// Rows that the information-system pages need beyond the common walk: a
// number row on a signed 8-bit field (simulator winds, melting levels, unit
// numbers).
#pragma once

#include "setup.h"

// As setupWalkNumber for a signed 8-bit field: stored rounded half up and
// narrowed to 8 bits, compared signed.
void setupWalkNumberI8(setupWalk *w, const char *label, const char *path, int8_t *field, double scale,
                       const char *format, const char *const *hints = nullptr, int hintCount = 0);

template <size_t N>
constexpr int setupCount(const setupOption (&)[N]) {
  return static_cast<int>(N);
}

// Short forms of rows that several pages use.
namespace setupinfo {

// A toggle row on an 8-bit flag.
inline void toggle8(setupWalk *w, const char *label, const char *path, uint8_t *f, const char *off, const char *on) {
  setupWalkToggle(w, label, path, SETUP_U8, f, off, on);
}
// A number row with one hint.
inline void hinted(setupWalk *w, const char *label, const char *path, setupNumType type, void *f, double scale,
                   const char *format, const char *hint) {
  const char *h[] = {hint};
  setupWalkNumber(w, label, path, type, f, scale, format, h, 1);
}

} // namespace setupinfo
