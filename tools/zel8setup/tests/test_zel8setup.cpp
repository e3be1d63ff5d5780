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
  taltest::ToolRun run =
      taltest::tool_run(&tree, "zel8setup", {"-lambda", "5.3", "-calib", "-22.5", "-log", "3", "-prf", "3000"});
  ASSERT_EQ(run.code(), 0) << run.err;
  static zel8NV nv;
  ASSERT_EQ(lim_read_zel8NV(nullptr, &nv), TAL_SUCCESS);
  EXPECT_EQ(nv.opprm.wavelength, 5300);   // 1/1000 cm
  EXPECT_EQ(nv.opprm.iz_calib, -360);     // 1/16 dB
  EXPECT_EQ(nv.opprm.izns_thr, 48);
  // 3 kHz: the PRF, and every pulse width's limits (all below 3 kHz in
  // the factory set-up) raised to it.
  EXPECT_EQ(nv.fprf, 3000.0f);
  for (const zel8Pwdef &pw : nv.pwdefs) {
    EXPECT_EQ(pw.fmaxprf, 3000.0f);
    EXPECT_EQ(pw.fMaxInstPrf, 3000.0f);
  }
  static dsp_manual_setup dsp;
  EXPECT_EQ(lim_readFile(nullptr, "setup_dsp.conf", "dsp_manual_setup", &dsp, lim_bind_tavo), TAL_SUCCESS);
  // The host's set-up names the same radar: 5.30 cm (1/100 cm) at 3 kHz,
  // the noise sample at zel8.conf's noise PRF.
  EXPECT_EQ(dsp.iwavelength, 530);
  EXPECT_EQ(dsp.idspprf, 3000);
  EXPECT_EQ(dsp.inoiseprf, static_cast<int32_t>(nv.fnoise_prf));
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
  EXPECT_EQ(nv.fprf, 500.0f);
  ASSERT_EQ(lim_readFile(nullptr, "setup_dsp.conf", "dsp_manual_setup", &dsp, lim_bind_tavo), TAL_SUCCESS);
  EXPECT_EQ(dsp.iwavelength, 500);
  EXPECT_EQ(dsp.idspprf, 500);
  static zel8NV factory;
  factory = nv;

  // A PRF raises only the limits below it.
  run = taltest::tool_run(&tree, "zel8setup", {"-prf", "900"});
  ASSERT_EQ(run.code(), 0) << run.err;
  ASSERT_EQ(lim_read_zel8NV(nullptr, &nv), TAL_SUCCESS);
  EXPECT_EQ(nv.fprf, 900.0f);
  int raised = 0, kept = 0;
  for (int w = 0; w < static_cast<int>(sizeof nv.pwdefs / sizeof nv.pwdefs[0]); w++) {
    const zel8Pwdef &was = factory.pwdefs[w], &now = nv.pwdefs[w];
    EXPECT_EQ(now.fmaxprf, was.fmaxprf < 900.0f ? 900.0f : was.fmaxprf) << w;
    EXPECT_EQ(now.fMaxInstPrf, was.fMaxInstPrf < 900.0f ? 900.0f : was.fMaxInstPrf) << w;
    (was.fmaxprf < 900.0f ? raised : kept) += 1;
  }
  EXPECT_GT(raised, 0);
  EXPECT_GT(kept, 0);
}

TEST_F(Zel8Setup, RefusesValuesOutOfRange) {
  const std::vector<std::vector<std::string>> bad = {
      {"-lambda", "0"}, {"-lambda", "70"}, {"-lambda", "nan"}, {"-log", "-1"},
      {"-log", "101"},  {"-calib", "1e9"}, {"-calib"},         {"-colour", "red"},
      {"-prf", "49"},   {"-prf", "20001"}, {"-prf", "inf"},
  };
  for (const auto &args : bad) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8setup", args);
    EXPECT_EQ(run.code(), 1) << args[0] << run.err;
  }
}

} // namespace
