// zel8tsConfig (zel8ts.conf): defaults, repairs and the file round trip.
#include <gtest/gtest.h>

#include <cstring>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"

using namespace desctest;

namespace {

// Zeroed before the defaults are set, so bytes that the binder leaves alone have a known value in
// the file round trip.
zel8tsConfig defaults() {
  zel8tsConfig c;
  memset(&c, 0, sizeof c);
  EXPECT_EQ(lim_bind_zel8("zel8tsConfig", &c, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return c;
}

// Compares the whole output as one text, so an added, missing or reordered key fails as surely as
// a wrong value.
TEST(Zel8tsConfig, DefaultsAndKeys) {
  zel8tsConfig c = defaults();
  EXPECT_EQ(run_out(lim_bind_zel8, "zel8tsConfig", &c, LIM_MODE_WRITE),
            "zel8tsConfig.sVersion = \"8.09\"\n"
            "zel8tsConfig.iDesWrMainUnit = 1\n"
            "zel8tsConfig.iDesWrApp0Unit = -1\n"
            "zel8tsConfig.iDesWrApp1Unit = -1\n"
            "zel8tsConfig.nIQDVecs = 2400000\n");
}

TEST(Zel8tsConfig, Repairs) {
  // Each bad value goes back to the default listed in the test above, not to the nearest limit:
  // nIQDVecs 99999 becomes 2400000.
  const RepairCase cases[] = {
      {"zel8tsConfig.iDesWrMainUnit", "7", "1"},
      {"zel8tsConfig.iDesWrApp0Unit", "-2", "-1"},
      {"zel8tsConfig.nIQDVecs", "99999", "2400000"},
  };
  expect_repairs(lim_bind_zel8, "zel8tsConfig", defaults(), cases, std::size(cases));
}

class Zel8tsConfigFile : public taltest::TreeTest {};

TEST_F(Zel8tsConfigFile, DefaultsRoundTrip) {
  expect_file_round_trip(tree.config + "zel8ts.conf", defaults(), lim_write_zel8tsConfig, lim_read_zel8tsConfig);
}

} // namespace
