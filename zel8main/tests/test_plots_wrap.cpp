// The space key at a plot's last plot code goes back to its first code (it
// does not stay at the last), and the receiver filter search starts no
// shorter than 6 taps whatever range it is given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "aq_rig.h"
#include "menus_rig.h"
#include "vez/zel8rx_burst.h"
#include "zel8main/burst.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"

namespace {

class PlotWrap : public PlotRig {
protected:
  void SetUp() override {
    PlotRig::SetUp();
    zel8NV *n = nv();
    n->fSyClk = 72.0f;
    n->fifreq = 30.0f;
    n->ipwidth = 0;
    n->ibspc_navg = 1;
    n->lsimburst = 0;
    n->txChans[0].iMode = 1;
    n->txChans[1].iMode = 0;
    n->pwdefs[0].implength = 48;
    n->pwdefs[0].firwidth = 1.0f;
    n->iaplt_dopHz = 0;
    n->iaplt_peakDB = 0;
    zel8TxWaveSpecs &s = n->pwdefs[0].txSpecs;
    s.iWaveType = 1;
    s.fPulseLenUSec = 10.0f;
    s.fBandWidthMHz = 2.0f;
    for (int k = 0; k < 3; k++) {
      s.fTunes[k] = 0.5f;
      s.fMinTunes[k] = 0.0f;
      s.fMaxTunes[k] = 1.0f;
    }
    afcTestOff();
    afcSetMode(2, 0);
  }
  void TearDown() override {
    afcTestOff();
    PlotRig::TearDown();
  }
};

TEST_F(PlotWrap, SpaceAtTheLastCodeOfTheSpectraPlotGoesToTheFirst) {
  // Codes 0..2: from each code one space on, the last one back to 0.
  const int next[3] = {1, 2, 0};
  for (int code = 0; code < 3; code++) {
    SCOPED_TRACE(code);
    nv()->ibspc_pcode = code;
    run(plot_burst_spectra, " Q");
    EXPECT_EQ(nv()->ibspc_pcode, next[code]);
  }
}

TEST_F(PlotWrap, SpaceAtTheLastCodeOfTheAmbiguityPlotGoesToTheFirst) {
  nv()->txChans[0].iMode = 2;   // the plot needs a synthesized Tx waveform
  const int next[2] = {1, 0};
  for (int code = 0; code < 2; code++) {
    SCOPED_TRACE(code);
    nv()->iaplt_pcode = code;
    run(plot_ambiguity, " Q");
    EXPECT_EQ(nv()->iaplt_pcode, next[code]);
  }
}

TEST_F(PlotWrap, SpaceAtTheLastCodeOfTheBurstPlotGoesToTheFirst) {
  // Alternate plots only with a synthesized Tx waveform; simulated burst
  // samples, no capture.
  zel8NV *n = nv();
  n->nTrigs = 2;
  n->lEnableBPT = 0;
  n->lsimburst = 1;
  n->txChans[0].iMode = 2;
  const int next[2] = {1, 0};
  for (int code = 0; code < 2; code++) {
    SCOPED_TRACE(code);
    n->ibplt_pcode = code;
    run(plot_burst_timing, " Q");
    EXPECT_EQ(n->ibplt_pcode, next[code]);
  }
}

// The first report of a search names the first length it designs; each
// length begins at the lowest width, so that design is known beforehand.
TEST_F(PlotWrap, TheFilterSearchNeverTriesFewerThanSixTaps) {
  zel8Pwdef *P = &nv()->pwdefs[0];
  P->implength = 8;
  P->firwidth = 1.0f;
  const float dW = 0.1f, wLo = P->firwidth - dW;
  // Every length from 3 taps up has a tap-sum error at the lowest width,
  // so the first of them the search designs is reported.
  static int32_t a[FIR_MAX_TAPS], b[FIR_MAX_TAPS];
  for (int t = 3; t <= 6; t++) {
    float bw = 0;
    ASSERT_NE(firDesignAndQuantize(a, b, &bw, wLo, t, 16, nvLive()->fifreq, 0), 0) << t << " taps";
  }
  ASSERT_TRUE(plotFilterSearch(P, 5, 16, dW));
  fflush(out);
  const std::string t(buf, len);
  const size_t first = t.find("Trying ");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_EQ(t.substr(first, 14), "Trying 6 taps,") << t;
  for (size_t at = first; at != std::string::npos; at = t.find("Trying ", at + 1))
    EXPECT_GE(std::atoi(t.c_str() + at + 7), 6) << t.substr(at, 30);
  EXPECT_GE(P->implength, 6);
  EXPECT_LE(P->implength, 13);
}

// The receive data plot on a simulated receiver (one channel at 72 MHz).
class ReceiveWrap : public AqRig {
protected:
  void SetUp() override {
    AqRig::SetUp();
    ASSERT_TRUE(openCard("card zel8rx 0 rev=3\nnoise power=-30\n"));
    zel8NV *n = nvLive();
    n->fifreq = 30.0f;
    n->fprf = 1000;
    pw()->fminprf = 50;
    pw()->fmaxprf = 2000;
    pw()->fMaxInstPrf = 5000;
    pw()->implength = 48;
    pw()->firwidth = 1.0f;
    n->irplt_navg = 3;
    n->irplt_amplz = 1;
    n->irplt_tspan = 5;
    n->frplt_start = 10;
    n->lplt_secondary_if = 0;
    zg()->iRxMode = 0;
    setupTrigTiming();
    selectPulseBank(0);
    ASSERT_EQ(pipe(fds), 0);
    tty.iInputFd = fds[0];
    out = open_memstream(&buf, &len);
    tty.out = out;
  }
  void TearDown() override {
    tty.out = nullptr;
    tty.iInputFd = -1;
    if (out) fclose(out);
    free(buf);
    close(fds[0]);
    close(fds[1]);
    AqRig::TearDown();
  }
  int fds[2] = {-1, -1};
  FILE *out = nullptr;
  char *buf = nullptr;
  size_t len = 0;
};

TEST_F(ReceiveWrap, SpaceAtTheLastCodeOfTheReceivePlotGoesToTheFirst) {
  const int next[4] = {1, 2, 3, 0};
  for (int code = 0; code < 4; code++) {
    SCOPED_TRACE(code);
    nvLive()->irplt_pcode = code;
    ASSERT_EQ(write(fds[1], " Q", 2), 2);
    plot_receive_data();
    EXPECT_EQ(nvLive()->irplt_pcode, next[code]);
  }
}

} // namespace
