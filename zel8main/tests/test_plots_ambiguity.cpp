// The ambiguity plot Pa and its waveform search: the refusal without
// waveform synthesis, the figures line of an LFM against sidelobe figures
// summed directly here, the Doppler and zoom keys, and the grid search.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "menus_rig.h"
#include "plots_direct.h"
#include "zel8main/host.h"
#include "zel8main/plots.h"

namespace {

class PlotAmbiguity : public PlotRig {
protected:
  void SetUp() override {
    PlotRig::SetUp();
    zel8NV *n = nv();
    n->fSyClk = 72.0f;
    n->ipwidth = 0;
    n->iaplt_dopHz = 0;
    n->iaplt_peakDB = 0;
    n->iaplt_pcode = 0;
    zel8TxWaveSpecs &s = n->pwdefs[0].txSpecs;
    s.iWaveType = 1;
    s.fPulseLenUSec = 10.0f;
    s.fBandWidthMHz = 2.0f;
    for (int k = 0; k < 3; k++) {
      s.fTunes[k] = 0.5f;
      s.fMinTunes[k] = 0.0f;
      s.fMaxTunes[k] = 1.0f;
    }
  }
  size_t wordCount() {
    fflush(words);
    return wlen / 2;
  }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

double after(const std::string &t, const std::string &name) {
  const size_t at = t.rfind(name);
  return at == std::string::npos ? NAN : std::strtod(t.c_str() + at + name.size(), nullptr);
}

TEST_F(PlotAmbiguity, WithoutSynthesisOnlyTheApology) {
  nv()->txChans[0].iMode = 1;
  nv()->txChans[1].iMode = 0;
  EXPECT_EQ(run(plot_ambiguity, ""), "Sorry, ambiguity plots require Tx waveform synthesis\r\n");
  EXPECT_EQ(wordCount(), 0u);
}

TEST_F(PlotAmbiguity, LfmFiguresMatchDirectSums) {
  nv()->txChans[0].iMode = 2;
  const std::string t = run(plot_ambiguity, "");
  double psl, isl;
  directPslIsl(nv()->pwdefs[0].txSpecs, 72.0f, &psl, &isl);
  EXPECT_TRUE(has(t, "Available Subcommands within 'Pa':\r\n")) << t;
  EXPECT_TRUE(has(t, "\r\nBW:2.00MHz  PW:10.01usec  PSL:")) << t;   // the length follows the 721 taps
  EXPECT_NEAR(after(t, "PSL:"), psl, 0.051) << t;
  EXPECT_NEAR(after(t, "ISL:"), isl, 0.051) << t;
  EXPECT_LT(psl, -10.0);
  EXPECT_EQ(plotState.iPlotTraceMask, 0x03u);
}

TEST_F(PlotAmbiguity, DopplerAndZoomKeysStopAtTheirLimits) {
  nv()->txChans[1].iMode = 2;
  zg()->zel8NVMax.iaplt_dopHz = 100000;
  zg()->zel8NVMin.iaplt_peakDB = -60;
  zg()->zel8NVMax.iaplt_peakDB = 10;
  nv()->iaplt_peakDB = -50;
  const std::string t = run(plot_ambiguity, "VZZzzzzzzzzV");
  EXPECT_EQ(nv()->iaplt_dopHz, 200);
  EXPECT_EQ(nv()->iaplt_peakDB, 10);
  EXPECT_TRUE(has(t, "  Dop:100Hz ")) << t;
  EXPECT_TRUE(has(t, "  Dop:200Hz ")) << t;
  EXPECT_EQ(plotState.iPlotTraceMask, 0x27u);
  const std::string t2 = run(plot_ambiguity, "vv");
  EXPECT_EQ(nv()->iaplt_dopHz, 0);
  EXPECT_EQ(plotState.iPlotTraceMask, 0x03u);
}

TEST_F(PlotAmbiguity, SearchKeepsTheBestCandidateOrNothing) {
  nv()->txChans[0].iMode = 2;
  zel8TxWaveSpecs &s = nv()->pwdefs[0].txSpecs;
  s.iWaveType = 2;
  s.fTunes[0] = 0.3f;
  s.fTunes[1] = 0.8f;
  s.fTunes[2] = 0.1f;
  const zel8TxWaveSpecs before = s;
  // Three values of the first parameter; the others keep theirs.  The search
  // reads a waiting key after each candidate: three ignored keys, then the
  // answer to the last question.
  std::string t = run(plot_ambiguity, "$3 0.2 0.6\r\r\r\rxxx\r");
  EXPECT_TRUE(has(t, "TuningParam #1 (0.3000) --   1 Grid Points from 0.3000 to 0.3000 ")) << t;
  EXPECT_TRUE(has(t, "TuningParam #1 (0.3000) --   3 Grid Points from 0.2000 to 0.6000 ")) << t;
  EXPECT_TRUE(has(t, "\r\nKeep this waveform ? [Y] ")) << t;
  double best = 1e9, bestTune = -1;
  for (double v : {0.2, 0.4, 0.6}) {
    zel8TxWaveSpecs c = before;
    c.fTunes[0] = float(v);
    double psl, isl;
    directPslIsl(c, 72.0f, &psl, &isl);
    if (psl + isl < best - 1e-6) best = psl + isl, bestTune = v;
  }
  EXPECT_NEAR(s.fTunes[0], bestTune, 1e-5);
  EXPECT_EQ(s.fTunes[1], before.fTunes[1]);
  EXPECT_EQ(s.fTunes[2], before.fTunes[2]);
  // Q during a long search ends it after the first candidate; N keeps nothing.
  s = before;
  t = run(plot_ambiguity, "$500 0 0.9\r\r\r\rQN\r");
  EXPECT_TRUE(has(t, "\r\nKeep this waveform ? [Y] ")) << t;
  // (The pulse length follows the tap count on every pass; the tuning stays.)
  EXPECT_EQ(memcmp(s.fTunes, before.fTunes, sizeof s.fTunes), 0);
}

} // namespace
