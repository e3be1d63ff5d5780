// The time-series configuration zel8tsConfig (zel8ts.conf): its table and
// its file functions.
#include "desc_float_limits.h"
#include "desc_zel8.h"
#include "tal/setup_file.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"

namespace {

// The two App units default to -1, the lowest value their rows admit, while the Main unit defaults
// to 1. All three share the range -1 to 6.
constexpr lim_field tsConfig_f[] = {
    LIM_STR(zel8tsConfig, sVersion, "8.09"),
    LIM_N(zel8tsConfig, iDesWrMainUnit, 1, -1, 6),
    LIM_N(zel8tsConfig, iDesWrApp0Unit, -1, -1, 6),
    LIM_N(zel8tsConfig, iDesWrApp1Unit, -1, -1, 6),
    LIM_N(zel8tsConfig, nIQDVecs, 2400000, 100000, 20000000),
};

} // namespace

constexpr lim_struct lim_tbl_zel8tsConfig = LIM_TABLE(zel8tsConfig, tsConfig_f);

// lim_bind_zel8 finds this record only because zel8_family in desc_zel8NV.cpp lists its table;
// without that entry the name would not be answered.
tal_status lim_read_zel8tsConfig(const char *host, zel8tsConfig *config) {
  return lim_readCleared(host, "zel8ts.conf", "zel8tsConfig", config, sizeof *config, lim_bind_zel8);
}

tal_status lim_write_zel8tsConfig(const char *host, const zel8tsConfig *config) {
  return lim_writeStamped(host, "zel8ts.conf", "zel8tsConfig", config, sizeof *config, lim_bind_zel8);
}
