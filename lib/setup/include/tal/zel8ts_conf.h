// Configuration of the time-series shared memory (zel8ts.conf), a record of
// the ZEL8 descriptor family.
#pragma once

#include <cstdint>

#include "tal/setup.h"

// Writer ids of a time-series unit.
enum : int32_t {
  ZEL8TS_WR_NONE = -1,
  ZEL8TS_WR_READER = 0,
  ZEL8TS_WR_MAIN = 1,
  ZEL8TS_WR_ARCHIVE = 2,
  ZEL8TS_WR_TSCATCH = 3,
  ZEL8TS_WR_APP0 = 4,
  ZEL8TS_WR_APP1 = 5,
  ZEL8TS_WR_SWITCHER = 6,
};

struct zel8tsConfig {
  char sVersion[8];
  int32_t iDesWrMainUnit;  // desired writer of unit 0
  int32_t iDesWrApp0Unit;  // of unit 3
  int32_t iDesWrApp1Unit;  // of unit 4
  int32_t nIQDVecs;        // ring size of each unit, complex samples
};

tal_status lim_read_zel8tsConfig(const char *host, zel8tsConfig *config);
tal_status lim_write_zel8tsConfig(const char *host, const zel8tsConfig *config);
