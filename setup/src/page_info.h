// Rows that the information-system pages need beyond the common walk: a
// number row on a signed 8-bit field (simulator winds, melting levels, unit
// numbers).
#pragma once

#include "setup.h"

// Last word of the device and web pages' section titles ("Output Device ...").
#define SETUP_TITLE_SPECS "Spec" "ifications"

// A number row on a signed 8-bit field: stored rounded half up and narrowed
// to 8 bits, compared signed.
inline void setupWalkNumberI8(setupWalk *w, const char *label, const char *path, int8_t *field, double scale,
                              const char *format, const char *const *hints = nullptr, int hintCount = 0) {
  setupWalkNumber(w, label, path, SETUP_I8, field, scale, format, hints, hintCount);
}
