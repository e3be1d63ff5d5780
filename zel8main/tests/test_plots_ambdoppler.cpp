// The ambiguity plot's Doppler-shifted copies: trace 1 is the waveform
// shifted by +f, trace 2 by -f.  A linear FM pulse turns a Doppler shift
// into a lag: the two copies' peaks lie on opposite sides of the
// zero-Doppler peak at lag 0, one at a positive lag within the plotted lags
// 0..n-1, the other at a negative lag (that copy is then highest at lag 0
// and falls from there).  Where each peak lies is worked out here directly
// from the synthesized pair in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "menus_rig.h"
#include "zel8main/host.h"
#include "zel8main/plots.h"

namespace {

class AmbiguityDoppler : public PlotRig {
protected:
  void SetUp() override {
    PlotRig::SetUp();
    nv()->fSyClk = 72.0f;
    nv()->ipwidth = 0;
    nv()->txChans[0].iMode = 2;
  }
};

using cd = std::complex<double>;

// Lag (0..n-1) of the largest |sum tx'[i] rx[i + m]|^2, tx' the waveform
// times exp(j 2 pi f (i - n/2)); f in cycles per sample.
int directPeakLag(const std::vector<cd> &tx, const std::vector<cd> &rx, double f) {
  const int n = static_cast<int>(tx.size());
  std::vector<cd> s(tx.size());
  for (int i = 0; i < n; i++) s[size_t(i)] = tx[size_t(i)] * std::polar(1.0, 2 * M_PI * f * (i - n / 2));
  int best = 0;
  double bestP = -1;
  for (int m = 0; m < n; m++) {
    cd acc = 0;
    for (int i = 0; i + m < n; i++) acc += s[size_t(i)] * rx[size_t(i + m)];
    if (std::norm(acc) > bestP) bestP = std::norm(acc), best = m;
  }
  return best;
}

// Point (0..499) of a trace's largest value, the first of equals.
int peakPoint(const plotTrace &t) {
  int best = 0;
  for (int k = 1; k < PLOT_POINTS; k++)
    if (t.iPoints[k] > t.iPoints[best]) best = k;
  return best;
}

TEST_F(AmbiguityDoppler, CopiesPeakOnOppositeSidesOfTheZeroDopplerPeak) {
  struct Case {
    int wave;          // iWaveType
    float pulse, band; // us, MHz
    int dopHz;
  } cases[] = {
      {1, 10, 2, 40000},   // time shift f T / B = 0.2 us: 14.4 samples at 72 MHz
      {1, 20, 1, 10000},   // 0.2 us again, over a longer pulse
      {1, 10, 4, 100000},  // 0.25 us
  };
  for (const Case &c : cases) {
    zel8TxWaveSpecs s = nv()->pwdefs[0].txSpecs;
    s.iWaveType = c.wave;
    s.fPulseLenUSec = c.pulse;
    s.fBandWidthMHz = c.band;
    std::vector<Ipp32fc> tx32(3024), rx32(3024);
    const int n = txWaveSynthesize(&s, 72.0f, 3024, tx32.data(), rx32.data());
    ASSERT_GT(n, 100);
    std::vector<cd> tx(static_cast<size_t>(n)), rx(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      tx[size_t(i)] = cd(tx32[size_t(i)].re, tx32[size_t(i)].im);
      rx[size_t(i)] = cd(rx32[size_t(i)].re, rx32[size_t(i)].im);
    }
    const double f = c.dopHz / 72.0e6;
    const int lagZero = directPeakLag(tx, rx, 0), lagUp = directPeakLag(tx, rx, f), lagDown = directPeakLag(tx, rx, -f);
    // The pair itself: the zero-Doppler peak at lag 0, one shifted copy's
    // peak inside the plotted lags, the other's beyond lag 0 (so highest at 0).
    const std::string what = "PW " + std::to_string(c.pulse) + " BW " + std::to_string(c.band) + " Dop " +
                             std::to_string(c.dopHz) + ": lags " + std::to_string(lagUp) + " and " +
                             std::to_string(lagDown) + " of " + std::to_string(n);
    ASSERT_EQ(lagZero, 0) << what;
    ASSERT_TRUE((lagUp > 0 && lagDown == 0) || (lagUp == 0 && lagDown > 0)) << what;
    const double shift = c.dopHz * c.pulse * 1e-6 / (c.band * 1e6) * 72e6;   // f T / B in samples
    EXPECT_NEAR(std::max(lagUp, lagDown), shift, 0.25 * shift + 2) << what;

    // The top of scale 10 dB above the zero-Doppler peak: no copy reaches it.
    plotAmbiguityDraw(&s, c.dopHz, 10, 0, false);
    ASSERT_EQ(plotState.iPlotTraceMask, 0x27u);
    const int p0 = peakPoint(plotState.traces[0]), pUp = peakPoint(plotState.traces[1]),
              pDown = peakPoint(plotState.traces[2]);
    // 500 points over n lags: lag m falls on point m x 500 / n.
    auto point = [n](int lag) { return lag * PLOT_POINTS / n; };
    EXPECT_EQ(p0, 0) << what;
    EXPECT_NEAR(pUp, point(lagUp), 1) << what << ": trace 1 (+f) peaks at point " << pUp;
    EXPECT_NEAR(pDown, point(lagDown), 1) << what << ": trace 2 (-f) peaks at point " << pDown;
  }
}

}  // namespace
