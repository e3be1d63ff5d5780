// The full time record of a time value under the name the archive and the
// setup editor call it by.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "tal/timerec.h"

// Fills out (UTC when utc is non-zero, else local time) and returns its day
// number iRelDay (1 January 1970 is 17).
int32_t ymds_from_timeval(full_time_spec *out, const struct timeval *when, int utc);
