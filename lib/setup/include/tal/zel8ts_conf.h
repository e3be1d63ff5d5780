// Configuration of the time-series shared memory (zel8ts.conf), a record of
// the ZEL8 descriptor family.
#pragma once

#include <cstdint>

#include "tal/setup.h"

// The desired-writer fields hold the writer ids of the time-series library
// (TS_WRITER_* of zel8ts.h: -1 none, 0 reader, 1 main, 2 archive, 3 catch,
// 4 and 5 applications, 6 switcher).
struct zel8tsConfig {
  char sVersion[8];
  int32_t iDesWrMainUnit;  // desired writer of unit 0
  int32_t iDesWrApp0Unit;  // of unit 3
  int32_t iDesWrApp1Unit;  // of unit 4
  int32_t nIQDVecs;        // ring size of each unit, complex samples
};

tal_status lim_read_zel8tsConfig(const char *host, zel8tsConfig *config);
tal_status lim_write_zel8tsConfig(const char *host, const zel8tsConfig *config);
