// The burst spectra plot Ps without a receiver card: the span line, the
// scale limits, the AFC test mode's bit keys and walking one as the AFC
// output word shows them, the MFC question on leaving; and the filter
// search of its $ key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "menus_rig.h"
#include "taltest/bounds.h"
#include "zel8main/burst.h"
#include "zel8main/host.h"
#include "zel8main/plots.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class PlotSpectra : public MenuRig {
protected:
  void SetUp() override {
    MenuRig::SetUp();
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
    afcTestOff();
    afcSetMode(2, 0);
  }
  void TearDown() override {
    afcTestOff();
    MenuRig::TearDown();
  }
};

TEST_F(PlotSpectra, SpanLineScaleLimitsAndRefusals) {
  nv()->ibspc_dbscale = 48;
  const std::string t = run(plot_burst_spectra, "ZZZzU");
  // 72 MHz: zone 0 runs from 0 to 36 MHz.
  EXPECT_EQ(t.substr(0, 51), "Frequency span of the plot is 0.0 MHz to 36.0 MHz.\r");
  EXPECT_TRUE(has(t, "Available Subcommands within 'Ps':\r\n     I/i     Impulse response length Up/Dn\r\n")) << t;
  EXPECT_TRUE(has(t, "Navg:1,  FIR:0.67 usec (48 Taps),  BW:")) << t;
  EXPECT_EQ(nv()->ibspc_dbscale, 49);   // 48 + 3 stops at 50, then - 1
  EXPECT_TRUE(has(t, "\a")) << t;       // U without manual frequency control
}

// Waits (bounded) until the AFC test flags and word are as expected.
bool waitTestWord(int32_t flags, int32_t word) {
  for (int i = 0; i < taltest::kEventBoundMs / 10; i++) {
    if (afcCtl.iAfcTestFlags == flags && (flags & 2 || afcCtl.iAfcTestWord == word)) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(PlotSpectra, TestModeBitKeysDriveTheAfcWord) {
  fflush(out);
  std::thread plot([] {
    if (setjmp(tty.exitMenus) == 0) plot_burst_spectra();
  });
  auto type = [&](const char *keys) { ASSERT_EQ(write(fds[1], keys, strlen(keys)), ssize_t(strlen(keys))); };
  // | starts a walking one in bit numbering.
  type("|");
  EXPECT_TRUE(waitTestWord(3, 0));
  // Bit keys start a fresh word: bits 3 and 10, then 24 ("o") toggled on and off.
  type("3A");
  EXPECT_TRUE(waitTestWord(1, 0x408));
  type("oO");
  EXPECT_TRUE(waitTestWord(1, 0x408));
  type("W5");
  EXPECT_TRUE(waitTestWord(1, 0x20));
  // Q leaves the test mode (output word back to the AFC), the second Q the plot.
  type("Q");
  EXPECT_TRUE(waitTestWord(0, 0));
  type("Q");
  plot.join();
  fflush(out);
  const std::string t(buf, len);
  EXPECT_TRUE(has(t, "AFC Test Mode Subcommands\r\n      W      Use Walking-Ones pattern\r\n")) << t;
  EXPECT_FALSE(has(t, "Toggle Pin/Bit")) << t;   // no pin numbering without ifdconf bit 3
  EXPECT_TRUE(has(t, "               O N M L K J I H G F E D C B A 9 8 7 6 5 4 3 2 1 0")) << t;
}

TEST_F(PlotSpectra, BitWordAsTheOutputWordShowsIt) {
  afcTestWalk(false);
  EXPECT_EQ(iAfcOutputWord(), 1 << 24);
  EXPECT_EQ(iAfcOutputWord(), 1 << 23);
}

TEST_F(PlotSpectra, LeavingInManualControlAsksToRemain) {
  nv()->ifdconf = 1 | 4;
  afcSetMode(0x13, 0);
  ASSERT_TRUE(lAfcManual());
  // Q leaves the plot; "x" is refused, N returns to automatic AFC.
  const std::string t = run(plot_burst_spectra, "Qx\rN\r");
  EXPECT_TRUE(has(t, "\r\nRemain in Manual-Frequency-Control mode? ")) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), '?') >= 2, true) << t;
  EXPECT_FALSE(lAfcManual());
}

TEST_F(PlotSpectra, FilterSearchAbortsOnQAndKeepsTheFilter) {
  zel8Pwdef *P = &nv()->pwdefs[0];
  P->implength = 101;
  P->firwidth = 1.0f;
  // The $ key asks for the ranges; an empty answer runs the search, Q aborts
  // it at its first progress report.
  ASSERT_EQ(write(fds[1], "\rQ", 2), 2);
  plotFilterSearchKey(P, 16);
  fflush(out);
  const std::string t(buf, len);
  EXPECT_TRUE(has(t, "Filter Search:  Length +/- 5 taps, Width +/- 0.75 MHz ")) << t;
  // (A length whose first design has an exact tap sum ends before any report.)
  EXPECT_TRUE(has(t, " taps, 0.250 MHz... Aborted!\r\n")) << t;
  EXPECT_EQ(P->implength, 101);
  EXPECT_EQ(P->firwidth, 1.0f);
}

TEST_F(PlotSpectra, FilterSearchOfItselfChangesNothingAndOtherwiseScoresBetter) {
  zel8Pwdef *P = &nv()->pwdefs[0];
  P->implength = 60;
  P->firwidth = 1.3f;
  EXPECT_TRUE(plotFilterSearch(P, 0, 16, 0));
  EXPECT_EQ(P->implength, 60);
  EXPECT_EQ(P->firwidth, 1.3f);
  // A wider search ends on a design at least as good as the start, inside the ranges.
  auto scoreOf = [](int t, float w) {
    static int32_t a[FIR_MAX_TAPS], b[FIR_MAX_TAPS];
    float bw = 0;
    const int e = std::abs(firDesignAndQuantize(a, b, &bw, w, t, 16, nvLive()->fifreq, 0));
    return 1.0 / (bw * (t + 5) * (e + 5));
  };
  const double before = scoreOf(60, 1.3f);
  EXPECT_TRUE(plotFilterSearch(P, 3, 16, 0.2f));
  EXPECT_GE(P->implength, 57);
  EXPECT_LE(P->implength, 63);
  EXPECT_GE(P->firwidth, 1.1f - 1e-5f);
  EXPECT_LE(P->firwidth, 1.5f + 1e-5f);
  EXPECT_GE(scoreOf(P->implength, P->firwidth), before * (1 - 1e-6));
}

} // namespace
