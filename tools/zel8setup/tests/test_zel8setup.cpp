// zel8setup in a private tree: every set-up file it writes reads back through
// the setup engine, with the wavelength, calibration and LOG threshold
// asked for and no antenna; values out of range are refused.
#include <string>
#include <vector>

#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/dsp_setup.h"
#include "tal/lineplan_conf.h"
#include "tal/rtdisp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "tal/zel8_setup.h"

namespace {

using Zel8Setup = taltest::TreeTest;

TEST_F(Zel8Setup, WritesEveryFileWithTheValuesAskedFor) {
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8setup", {"-lambda", "5.3", "-calib", "-22.5", "-log", "3"});
  ASSERT_EQ(run.code(), 0) << run.err;
  static zel8NV nv;
  ASSERT_EQ(lim_read_zel8NV(nullptr, &nv), TAL_SUCCESS);
  EXPECT_EQ(nv.opprm.wavelength, 5300);   // 1/1000 cm
  EXPECT_EQ(nv.opprm.iz_calib, -360);     // 1/16 dB
  EXPECT_EQ(nv.opprm.izns_thr, 48);
  static dsp_manual_setup dsp;
  EXPECT_EQ(lim_readFile(nullptr, "setup_dsp.conf", "dsp_manual_setup", &dsp, lim_bind_tavo), TAL_SUCCESS);
  static ant_manual_setup ant;
  ASSERT_EQ(lim_read_ant_manual_setup(nullptr, &ant), TAL_SUCCESS);
  EXPECT_EQ(ant.lAntAvailable, 0);
  static rtdisp_setup rtdisp;
  EXPECT_EQ(lim_read_rtdisp_setup(nullptr, &rtdisp), TAL_SUCCESS);
  static bitemon_setup bitemon;
  EXPECT_EQ(lim_read_bitemon_setup(nullptr, &bitemon), TAL_SUCCESS);
  static lplConfig lineplan;
  EXPECT_EQ(lim_read_lplConfig(nullptr, &lineplan), TAL_SUCCESS);

  // Without options the descriptors' defaults stay: 5.00 cm, -22 dBZ, 0.5 dB.
  run = taltest::tool_run(&tree, "zel8setup", {});
  ASSERT_EQ(run.code(), 0) << run.err;
  ASSERT_EQ(lim_read_zel8NV(nullptr, &nv), TAL_SUCCESS);
  EXPECT_EQ(nv.opprm.wavelength, 5000);
  EXPECT_EQ(nv.opprm.iz_calib, -352);
  EXPECT_EQ(nv.opprm.izns_thr, 8);
}

TEST_F(Zel8Setup, RefusesValuesOutOfRange) {
  const std::vector<std::vector<std::string>> bad = {
      {"-lambda", "0"}, {"-lambda", "70"}, {"-lambda", "nan"}, {"-log", "-1"},
      {"-log", "101"},  {"-calib", "1e9"}, {"-calib"},         {"-colour", "red"},
  };
  for (const auto &args : bad) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8setup", args);
    EXPECT_EQ(run.code(), 2) << args[0] << run.err;
  }
}

} // namespace
