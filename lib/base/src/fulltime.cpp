// ymds_from_timeval: FullTimeSpecFromTimeval with the day number returned.
#include "tal/fulltime.h"

int32_t ymds_from_timeval(full_time_spec *out, const struct timeval *when, int utc) {
  FullTimeSpecFromTimeval(out, when, utc);
  return out->iRelDay;
}
