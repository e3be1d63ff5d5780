// zel8NV: factory defaults, save and restore through the setup engine, the
// pulse-width values shared with setup_dsp.conf and the forced options.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tal/dsp_setup.h"
#include "taltest/reports.h"
#include "taltest/tree.h"
#include "zel8main/zel8main.h"

namespace {

// Fills zel8NV with defaults, writes it to zel8.conf and setup_dsp.conf, reads it back, and
// applies its force options. Pulse-width values travel through pDspManualSetup() on their way to
// setup_dsp.conf, so the tests that save first set iwidcnt there, which decides how many widths
// are shared. A restore that fails leaves a bit in the start-up flag word of the global segment,
// which the fixture maps before each test and unmaps after it. Messages reach taltest::reports()
// through a hook that is installed only once the mapping is done.
class Zel8NV : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
  uint16_t startupFlags() { return zg()->gparmBlock[10]; }
};

TEST_F(Zel8NV, FactoryDefaults) {
  static zel8NV nv;
  // The fill pattern makes a field that the defaults leave untouched show up as a wrong value
  // instead of passing as a lucky zero.
  memset(&nv, 0xA5, sizeof nv);
  nvFactoryDefaults(&nv, false);
  EXPECT_EQ(nv.version, 9);
  EXPECT_EQ(nv.minorev, 3);
  const int codes[4] = {1, 2, 4, 8};
  const float maxPrf[4] = {500, 800, 1000, 2000};
  for (int p = 0; p < 4; p++) {
    EXPECT_EQ(nv.pwdefs[p].ipwcode, codes[p]);
    EXPECT_EQ(nv.pwdefs[p].fmaxprf, maxPrf[p]);
    EXPECT_EQ(nv.pwdefs[p].fMaxInstPrf, maxPrf[p]);
    EXPECT_EQ(nv.pwdefs[p].fminprf, 50);
    EXPECT_EQ(nv.pwdefs[p].fpol_switch[0], -1.0f);
    EXPECT_EQ(nv.pwdefs[p].fpol_switch[1], 1.0f);
    // Trigger starts count up so that the last one in use falls at 0: with nTrigs at 6, c = 0
    // gives -5 and c = 5 gives 0.
    for (int c = 0; c < 12; c++) EXPECT_EQ(nv.pwdefs[p].trigs[c].fStart, c - nv.nTrigs + 1);
  }
  EXPECT_EQ(nv.spfilts[3].iMinWidth, 3);
  EXPECT_EQ(nv.spfilts[7].iSlopePts, 4);
  EXPECT_EQ(nv.spfilts[7].iEdgePts, 4);
  for (int i = 0; i < 25; i++) EXPECT_EQ(nv.pinmap[i], i);
  // No setup_dsp.conf in the tree: the read failure is reported.
  EXPECT_FALSE(taltest::reports().empty());
}

TEST_F(Zel8NV, MissingFilesGiveDefaultsAndStartupBit) {
  static zel8NV nv;
  nvRestoreSetup(&nv);
  EXPECT_EQ(nv.version, 9);
  EXPECT_EQ(nv.pwdefs[3].ipwcode, 8);
  EXPECT_EQ(startupFlags() & SF_SETUP_READ, SF_SETUP_READ);
}

TEST_F(Zel8NV, SaveAndRestoreRoundTrip) {
  static zel8NV nv, back;
  nvFactoryDefaults(&nv, false);
  // Only widths 0 and 1 go through setup_dsp.conf; widths 2 and 3 must come back from zel8.conf
  // alone.
  pDspManualSetup()->iwidcnt = 2;
  nv.pwdefs[0].fRangeMaskRes = 300.251f;
  nv.pwdefs[1].fRangeMaskRes = 250.0f;
  nv.pwdefs[1].fminprf = 100.4f;
  nv.pwdefs[1].fmaxprf = 1200.6f;
  nv.pwdefs[1].fMaxInstPrf = 900;
  nv.pwdefs[1].ipwcode = 5;
  nv.fprf = 987.5f;
  // A stale version must not reach the file: saving puts the current one back into the caller's
  // structure too.
  nv.version = 1;
  ASSERT_EQ(nvSaveSetup(&nv), TAL_SUCCESS);
  EXPECT_EQ(nv.version, 9);
  // 300.251 becomes 30025.1 cm and goes up to 30026, so the restore below yields 300.26 rather
  // than the value saved. The PRF limits go to the nearest whole number instead: 1200.6 gives 1201
  // and 100.4 gives 100.
  EXPECT_EQ(pDspManualSetup()->iRangeMaskSpacing[0], 30026);   // rounded up to whole cm
  EXPECT_EQ(pDspManualSetup()->iRangeMaskSpacing[1], 25000);   // exact stays exact
  EXPECT_EQ(pDspManualSetup()->imaxprf[1], 1201);
  EXPECT_EQ(pDspManualSetup()->iminprf[1], 100);

  taltest::reports().clear();
  // Cleared so that the flag checked next can only come from this restore.
  zg()->gparmBlock[10] = 0;
  nvRestoreSetup(&back);
  EXPECT_EQ(startupFlags() & SF_SETUP_READ, 0);
  EXPECT_EQ(back.fprf, 987.5f);
  EXPECT_FLOAT_EQ(back.pwdefs[0].fRangeMaskRes, 300.26f);   // through setup_dsp.conf
  EXPECT_EQ(back.pwdefs[1].ipwcode, 5);
  EXPECT_EQ(back.pwdefs[1].fminprf, 100);
  EXPECT_EQ(back.pwdefs[1].fmaxprf, 1201);
  // 900 was saved, but the instantaneous limit may not lie below the maximum PRF, which came back
  // as 1201.
  EXPECT_EQ(back.pwdefs[1].fMaxInstPrf, 1201);   // raised to the maximum PRF
  EXPECT_EQ(back.pwdefs[2].ipwcode, 4);          // not shared: zel8.conf's own
  EXPECT_GE(zm.iNvFileTime, 0);
  EXPECT_GE(zm.iDspFileTime, 0);
}

// One of the two files read on past a value that its field cannot take
// (letters, no value, NaN): a failed load for the start-up flags (0x40),
// yet every other entry of both files is read, none replaced by a default.
TEST_F(Zel8NV, AFileNotReadWholeFlagsTheLoadAndKeepsWhatWasRead) {
  const struct {
    const char *file, *key, *value;
  } cases[] = {
      {"setup_dsp.conf", "dsp_manual_setup.iwavelength", "abc"},
      {"setup_dsp.conf", "dsp_manual_setup.iwavelength", ""},
      {"zel8.conf", "zel8NV.fSyClk", "nan"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.key + " = " + c.value);
    // Both objects keep their contents from case to case, so in the zel8.conf case back still
    // holds 36 in fSyClk until the restore replaces it.
    static zel8NV nv, back;
    nvFactoryDefaults(&nv, false);
    pDspManualSetup()->iwidcnt = 2;
    pDspManualSetup()->iwavelength = 1071;
    nv.pwdefs[0].fRangeMaskRes = 300.251f;
    nv.fprf = 987.5f;
    nv.fSyClk = 36.0f;
    ASSERT_EQ(nvSaveSetup(&nv), TAL_SUCCESS);

    const std::string path = tree.config + c.file;
    std::string text;
    {
      std::ifstream in(path);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The leading newline ties the match to the start of a line, so a longer key that merely ends
    // in this one is not hit.
    const size_t at = text.find("\n" + std::string(c.key) + " = ");
    ASSERT_NE(at, std::string::npos) << text;
    // Replaces from the key up to, but not including, the line's newline, which leaves the
    // neighbouring entries intact.
    text.replace(at + 1, text.find('\n', at + 1) - at - 1, std::string(c.key) + " = " + c.value);
    {
      // The inner block closes the stream, and so flushes the changed text, before the restore
      // opens the file.
      std::ofstream out(path, std::ios::trunc);
      out << text;
    }

    taltest::reports().clear();
    zg()->gparmBlock[10] = 0;
    // Wiped so that iwidcnt and the wavelength checked below must come from the file and not from
    // what the save left in memory.
    memset(pDspManualSetup(), 0, sizeof *pDspManualSetup());
    nvRestoreSetup(&back);
    EXPECT_EQ(startupFlags() & SF_SETUP_READ, SF_SETUP_READ);
    EXPECT_EQ(back.fprf, 987.5f);                                // zel8.conf
    EXPECT_FLOAT_EQ(back.pwdefs[0].fRangeMaskRes, 300.26f);     // setup_dsp.conf
    EXPECT_EQ(pDspManualSetup()->iwidcnt, 2);
    const bool dsp = std::string(c.file) == "setup_dsp.conf";
    // Only the damaged entry may differ: fSyClk keeps 36 when setup_dsp.conf was changed, and the
    // wavelength keeps 1071 when zel8.conf was.
    EXPECT_EQ(back.fSyClk == 36.0f, dsp);
    EXPECT_EQ(pDspManualSetup()->iwavelength == 1071, !dsp);
    int said = 0;
    for (const std::string &r : taltest::reports()) said += r.find(c.key) != std::string::npos;
    EXPECT_EQ(said, 1) << ::testing::PrintToString(taltest::reports());
  }
}

TEST_F(Zel8NV, RangeMaskSpacingRoundsUp) {
  static zel8NV nv;
  static dsp_manual_setup dsp;
  memset(&nv, 0, sizeof nv);
  memset(&dsp, 0, sizeof dsp);
  dsp.iwidcnt = 4;
  // 1.251 is 125.1 cm and goes up to 126, and 0.001 gives 1 rather than 0. The float 1.2f lies
  // slightly above 1.2, yet must give 120: rounding up may not turn representation error into an
  // extra centimetre.
  const float res[4] = {1.251f, 1.2f, 1.25f, 0.001f};
  const int cm[4] = {126, 120, 125, 1};
  for (int i = 0; i < 4; i++) nv.pwdefs[i].fRangeMaskRes = res[i];
  pwdefsToDspSetup(&dsp, &nv);
  for (int i = 0; i < 4; i++) EXPECT_EQ(dsp.iRangeMaskSpacing[i], cm[i]) << res[i];
}

TEST_F(Zel8NV, SharedWidthCount) {
  static zel8NV nv;
  static dsp_manual_setup dsp;
  struct Case {
    // The count is held within 1 to 4, the size of pwdefs: 0 still copies one width, and 7 copies
    // four.
    int widcnt, copied;
  } const cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {7, 4}};
  for (const Case &c : cases) {
    memset(&nv, 0, sizeof nv);
    memset(&dsp, 0, sizeof dsp);
    dsp.iwidcnt = static_cast<int16_t>(c.widcnt);
    // Codes start at 1 so that a copied width differs from one left at zero; a count of 3 gives 1,
    // 2, 3, 0.
    for (int i = 0; i < 4; i++) dsp.ipwbits[i] = static_cast<uint16_t>(i + 1);
    dspSetupToPwdefs(&nv, &dsp);
    for (int i = 0; i < 4; i++) EXPECT_EQ(nv.pwdefs[i].ipwcode, i < c.copied ? i + 1 : 0) << c.widcnt << " " << i;
  }
}

// For the on/off options 0 clears the bit, 1 leaves it as it was and 2 sets it. force_window
// differs: 0 leaves the field under mask 0x0E00 alone, and n above 0 stores n - 1 there, so 3
// gives 2 << 9 = 0x0400, with the bits outside the mask kept.
TEST_F(Zel8NV, ForcedProcessingOptions) {
  static zel8NV nv;
  struct Case {
    uint32_t zel8NV::*option;
    uint32_t value;
    uint16_t iflagsIn, filterIn, iflagsOut, filterOut;
  } const cases[] = {
      {&zel8NV::force_r2, 2, 0, 0, 0x0080, 0},
      {&zel8NV::force_r2, 0, 0xFFFF, 0, 0xFF7F, 0},
      {&zel8NV::force_r2, 1, 0x0080, 0, 0x0080, 0},
      {&zel8NV::force_avgcth, 2, 0, 0, 0x0100, 0},
      {&zel8NV::force_2Dpass, 0, 0x0020, 0, 0, 0},
      {&zel8NV::force_unfdiff, 2, 0, 0, 0, 0x2000},
      {&zel8NV::force_ctrigok, 0, 0, 0xFFFF, 0, 0xEFFF},
      {&zel8NV::force_window, 3, 0, 0x0E00, 0, 0x0400},
      {&zel8NV::force_window, 1, 0, 0x0E01, 0, 0x0001},
      {&zel8NV::force_window, 0, 0, 0x0600, 0, 0x0600},
  };
  for (const Case &c : cases) {
    memset(&nv, 0, sizeof nv);
    // Zeroed memory would force these five options off, so they go to 1 first; the option under
    // test is set afterwards or it would be overwritten. force_window is left out because its
    // neutral value is already 0.
    for (auto f : {&zel8NV::force_r2, &zel8NV::force_avgcth, &zel8NV::force_2Dpass, &zel8NV::force_unfdiff,
                   &zel8NV::force_ctrigok})
      nv.*f = 1;
    nv.*c.option = c.value;
    nv.opprm.iflags = c.iflagsIn;
    nv.opprm.filter = c.filterIn;
    applyProcessingOverrides(&nv);
    EXPECT_EQ(nv.opprm.iflags, c.iflagsOut);
    EXPECT_EQ(nv.opprm.filter, c.filterOut);
  }
}

} // namespace
