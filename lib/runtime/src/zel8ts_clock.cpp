// The millisecond clock of the stream's time stamps (iBtimeAPI).
#include <time.h>

#include "zel8ts_private.h"

uint32_t zel8tsTimeMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t zel8tsElapsedMsClamp(uint32_t diff) { return diff >= 0xFFFF15A1u ? 0 : diff; }
