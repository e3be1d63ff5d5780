// The virtual oscilloscope engine: plot words in the host output stream
// (captured in memory), the drawing operations against independent
// computations, the pause key and the test pattern's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "menus_rig.h"
#include "vezsim/zel8rx_ifd_inspect.h"
#include "zel8main/host.h"
#include "zel8main/acquire.h"
#include "zel8main/plots.h"
#include "zel8main/status.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class PlotEngine : public PlotRig {
protected:
  void SetUp() override {
    PlotRig::SetUp();
    lPlotOutputOn = false;
  }
  // The words written since the last call.
  std::vector<uint16_t> taken() {
    fflush(words);
    std::vector<uint16_t> w((wlen - used) / 2);
    if (!w.empty()) memcpy(w.data(), wbuf + used, w.size() * 2);   // data() of an empty vector may be null
    used = wlen;
    return w;
  }
  void fill(int trace, int base, int n = PLOT_POINTS) {
    plotSelectTrace(trace);
    for (int i = 0; i < n; i++) plotAddPoint(base + i);
  }
  // Expected words of one trace of fill(trace, base).
  static void expectTrace(std::vector<uint16_t> *e, int trace, int base) {
    e->push_back(uint16_t(0xA000 + trace));
    for (int i = 0; i < PLOT_POINTS; i++) e->push_back(uint16_t(0xB000 + ((base + i) & 0xFFF)));
  }
  static void expectMask(std::vector<uint16_t> *e, uint32_t mask) {
    for (int b = 0; b < 4; b++) e->push_back(uint16_t(0x9000 + (b << 8) + (mask >> (8 * b) & 0xFF)));
  }
  size_t used = 0;   // bytes of the words already taken
};

TEST_F(PlotEngine, OutputOffWritesNothingAndKeepsCompleteFlags) {
  plotClearTraces();
  fill(0, 10);
  plotBegin(0x1);
  plotFlush();
  plotEnd();
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(plotState.traces[0].lComplete);
  lPlotOutputOn = true;
  plotFlush();
  std::vector<uint16_t> e;
  expectTrace(&e, 0, 10);
  expectMask(&e, 0x1);
  EXPECT_EQ(taken(), e);
  EXPECT_FALSE(plotState.traces[0].lComplete);
}

TEST_F(PlotEngine, FlushSendsCompleteEnabledTracesThenTheMask) {
  lPlotOutputOn = true;
  plotClearTraces();
  fill(0, 100);
  fill(1, 200, 499);   // one point short: not sent
  fill(2, 300);        // hidden: not sent, stays complete
  fill(15, 4000);      // 4000 + i crosses 0xFFF: the point word keeps 12 bits
  const uint32_t mask = 0x1 | 0x2 << 2 | 0x3u << 30;
  plotBegin(mask);
  plotFlush();
  std::vector<uint16_t> e = {0x8001};
  expectTrace(&e, 0, 100);
  expectTrace(&e, 15, 4000);
  expectMask(&e, mask);
  EXPECT_EQ(taken(), e);
  EXPECT_TRUE(plotState.traces[2].lComplete);
  // Nothing new: an empty flush.
  plotFlush();
  EXPECT_TRUE(taken().empty());
  // A new trace 0 alone.
  fill(0, 7);
  plotFlush();
  e.clear();
  expectTrace(&e, 0, 7);
  EXPECT_EQ(taken(), e);
  plotEnd();
  EXPECT_EQ(taken(), std::vector<uint16_t>{0x8000});
}

TEST_F(PlotEngine, RefreshResendsFrameEveryEnabledTraceAndMask) {
  lPlotOutputOn = true;
  plotClearTraces();
  fill(0, 100);
  fill(1, 200);
  plotBegin(0x5);
  plotFlush();
  taken();
  fill(1, 50, 20);   // trace 1 half redrawn: sent whole on refresh
  lPlotRefresh = true;
  plotFlush();
  std::vector<uint16_t> e = {0x8001};
  expectTrace(&e, 0, 100);
  e.push_back(0xA001);
  for (int i = 0; i < PLOT_POINTS; i++) e.push_back(uint16_t(0xB000 + (i < 20 ? 50 + i : 200 + i)));
  expectMask(&e, 0x5);
  EXPECT_EQ(taken(), e);
  EXPECT_FALSE(lPlotRefresh);
}

TEST_F(PlotEngine, PointsBeyondFiveHundredAreDropped) {
  plotClearTraces();
  fill(1, 9);
  plotSelectTrace(0);
  for (int i = 0; i < 700; i++) plotAddPoint(i);
  std::vector<int16_t> many(600, 77);
  plotSelectTrace(2);
  plotAddPoints(many.data(), 600);
  EXPECT_EQ(plotState.traces[0].iCount, PLOT_POINTS);
  EXPECT_EQ(plotState.traces[0].iPoints[499], 499);
  EXPECT_EQ(plotState.traces[1].iPoints[0], 9);
  EXPECT_EQ(plotState.traces[2].iCount, PLOT_POINTS);
  EXPECT_TRUE(plotState.traces[2].lComplete);
}

TEST_F(PlotEngine, ResampleInterpolatesAndReduces) {
  const float three[3] = {0, 10, 30};
  int16_t out[PLOT_POINTS];
  EXPECT_EQ(iPlotResample(three, 3, out, 500, 1.0f, 0.0f, -30000, 30000, 0), 500);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[499], int16_t(std::floor(10 + 0.99 * 20 + 0.5)));   // not 30
  // m == n interpolates as well: g = i * (n - 1.01) / (n - 1).
  const float four[4] = {0, 100, 200, 300};
  int16_t o4[4];
  iPlotResample(four, 4, o4, 4, 1.0f, 0.0f, -1000, 1000, 2);
  const int16_t e4[4] = {0, 100, 199, 299};
  for (int i = 0; i < 4; i++) EXPECT_EQ(o4[i], e4[i]) << i;
  // Reduction of 10 onto 4: bins end at floor(2.5 (i + 1) + 0.5) = 3, 5, 8, 10.
  const float ten[10] = {5, 1, 9, 2, 8, 3, 7, 4, 6, 0};
  struct {
    int mode;
    int16_t e[4];
  } cases[] = {{1, {1, 8, 7, 0}}, {2, {1, 2, 3, 0}}, {3, {9, 8, 7, 6}}, {0, {5, 5, 5, 3}}};
  for (auto &c : cases) {
    int16_t o[4];
    iPlotResample(ten, 10, o, 4, 1.0f, 0.0f, -100, 100, c.mode);
    for (int i = 0; i < 4; i++) EXPECT_EQ(o[i], c.e[i]) << "mode " << c.mode << " point " << i;
  }
  // Gain, offset and the limits (hi first, then lo).
  int16_t o2[4];
  iPlotResample(ten, 10, o2, 4, 10.0f, -40.0f, 0, 40, 3);
  const int16_t e2[4] = {40, 40, 30, 20};
  for (int i = 0; i < 4; i++) EXPECT_EQ(o2[i], e2[i]) << i;
}

TEST_F(PlotEngine, NiceValuesAndAveragingSteps) {
  struct {
    double x;
    int e;
  } nice[] = {{7.0, 5}, {7.1, 10}, {0.5, 1}, {6000, 5000}, {1.0, 1}, {1.5, 2}, {30, 20}, {400, 500}, {1300, 1000}};
  for (auto &c : nice) EXPECT_EQ(iPlotNiceValue(c.x, 1, 5000), c.e) << c.x;
  struct {
    int from;
    bool up;
    int e;
  } steps[] = {{1, true, 2}, {2, true, 3}, {24, true, 25}, {25, true, 25}, {10, true, 13},
               {1, false, 1}, {2, false, 1}, {25, false, 20}, {3, false, 2}};
  for (auto &c : steps) {
    int32_t n = c.from;
    plotStepCount(&n, c.up);
    EXPECT_EQ(n, c.e) << c.from << (c.up ? " up" : " down");
  }
}

TEST_F(PlotEngine, PowerSpectrumMatchesDirectSums) {
  const int n = 1200;
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0, 1);
  std::vector<float> x(n);
  for (int i = 0; i < n; i++) x[i] = g(rng) + 3.0f * std::cos(2 * M_PI * 0.123 * i);
  std::vector<float> acc(PLOT_POINTS, 0.0f);
  plotAddPowerSpectrum(x.data(), n, acc.data());
  // Independent: the DFT of length 1200 (even, above 998) bin by bin.
  const int N = 1200, bins = N / 2 + 1;
  std::vector<double> p(bins);
  for (int k = 0; k < bins; k++) {
    std::complex<double> s = 0;
    for (int j = 0; j < n; j++) s += double(x[j]) * std::polar(1.0, -2 * M_PI * double(k) * j / N);
    p[k] = std::norm(s);
  }
  const double sc = bins / 500.0;
  for (int i = 0; i < PLOT_POINTS; i++) {
    const int a = int(std::floor(i * sc + 0.5)), b = int(std::floor((i + 1) * sc + 0.5));
    double mx = 0;
    for (int k = a; k < b; k++) mx = std::max(mx, p[k]);
    EXPECT_NEAR(acc[i], mx / (double(n) * n), 1e-4 * mx / (double(n) * n) + 1e-7) << i;
  }
}

TEST_F(PlotEngine, MarkersAndLogSpectrum) {
  int16_t out[PLOT_POINTS];
  plotFreqMarkers(out, 0.003f, 0.9f);
  EXPECT_EQ(out[2], 180);
  EXPECT_EQ(out[0], 140);
  EXPECT_EQ(out[10], 20);
  EXPECT_EQ(out[11], 0);
  EXPECT_EQ(out[449], 180);
  EXPECT_EQ(out[451], 180);
  EXPECT_EQ(out[452], 0);
  // A power of 10^-2 at top 4 lies two decades below 4 * 512.
  nvLive()->fifreq = 0;
  nvLive()->fSyClk = 36.0f;
  std::vector<float> pw(PLOT_POINTS, 0.01f), work(PLOT_POINTS);
  pw[0] = 1.0f;
  plotClearTraces();
  plotLogSpectrumTrace(pw.data(), work.data(), out, 6, 1.0f, 4);
  EXPECT_EQ(plotState.traces[6].iPoints[100], 2048 - 1024);
  EXPECT_EQ(plotState.traces[6].iPoints[0], 2047);
  // An odd zone mirrors the trace.
  nvLive()->fifreq = 30.0f;   // fs 36: zone floor(60 / 36) = 1
  plotLogSpectrumTrace(pw.data(), work.data(), out, 6, 1.0f, 4);
  // Interpolation onto 500 points reaches only 0.99 of the way to the last value.
  EXPECT_EQ(plotState.traces[6].iPoints[499], int(std::floor(2048 + 512 * (-2 + 0.99 * 2) + 0.5)));
  EXPECT_EQ(plotState.traces[6].iPoints[0], 1024);
}

TEST_F(PlotEngine, PauseSingleStepsGoesOnOrLeaves) {
  struct {
    const char *keys;
    bool goOn;
    bool dotAgain;
  } cases[] = {{".", true, true}, {"q", false, false}, {"\x1b", false, false}, {"x", true, false}};
  for (auto &c : cases) {
    plotClearTraces();
    ASSERT_EQ(write(fds[1], c.keys, 1), 1);
    EXPECT_EQ(lPlotPause(), c.goOn) << c.keys;
    EXPECT_EQ(lPlotKeyReady(0), c.dotAgain) << c.keys;
    if (c.dotAgain) {
      EXPECT_EQ(iPlotReadKey(), '.');
    }
  }
  fflush(out);
  EXPECT_NE(std::string(buf, len).find("\r\nPaused...\r         \r"), std::string::npos);
}

TEST_F(PlotEngine, TestPatternEndsOnTheFirstKey) {
  lPlotOutputOn = true;
  ASSERT_EQ(write(fds[1], "kk", 2), 2);
  const std::string text = run(plot_test_pattern, "");
  EXPECT_EQ(text.substr(0, 31), "Plotting Test Pattern... DONE\r\n");
  EXPECT_EQ(taken(), (std::vector<uint16_t>{0x8001, 0x8000}));
  // The six traces as drawn.
  const plotTrace *t = plotState.traces;
  float x = 0;
  for (int i = 0; i < PLOT_POINTS; i++, x += 1.0f / 499) {
    ASSERT_EQ(t[0].iPoints[i], 0);
    ASSERT_EQ(t[1].iPoints[i], 2048);
    ASSERT_EQ(t[2].iPoints[i], 4095);
    ASSERT_EQ(t[3].iPoints[i], int(std::floor(std::sin(x * 62.8318530717958) * 2047 * x + 2048 + 0.5)));
    ASSERT_EQ(t[4].iPoints[i], int(std::floor(x * 2047 + 2048 + 0.5)));
    ASSERT_EQ(t[5].iPoints[i], int(std::floor(2048 - x * 2047 + 0.5)));
  }
  EXPECT_EQ(plotState.iPlotTraceMask, 0x595u);
}

} // namespace

namespace {

// Pb without a receiver card: the title, the trigger traces and the keys
// that need no capture.
class PlotBurstTiming : public PlotEngine {
protected:
  // The first pulse width, two triggers, no tracking, a 72 MHz clock.
  zel8NV *twoTriggersAt72MHz() {
    zel8NV *nv = nvLive();
    nv->ipwidth = 0;
    nv->nTrigs = 2;
    nv->lEnableBPT = 0;
    nv->fSyClk = 72.0f;
    return nv;
  }
  // The same on a receiver card that takes the impulse response as its
  // filter: a 30 MHz IF, simulated burst samples (no capture waits), the
  // first transmitter channel on, the filter's width 1.
  // Call as ASSERT_NO_FATAL_FAILURE(onFilterCard(&nv)).
  void onFilterCard(zel8NV **nv) {
    ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
    zel8NV *n = twoTriggersAt72MHz();
    n->fifreq = 30;
    n->lsimburst = 1;
    n->txChans[0].iMode = 1;
    n->txChans[1].iMode = 0;
    n->pwdefs[0].firwidth = 1.0f;
    *nv = n;
  }
};

TEST_F(PlotBurstTiming, TwelveTriggersShowElevenNarrowZeroAndDottedLines) {
  zel8NV *nv = nvLive();
  nv->ipwidth = 0;
  nv->nTrigs = 12;
  nv->lTrigMerge = 0;
  nv->lEnableBPT = 0;
  nv->ibplt_tspan = 5;   // 0.01 us per point, time 0 at point 250
  fTrigPrfHz = 1000;
  zel8Pwdef *P = &nv->pwdefs[0];
  for (int n = 0; n < 12; n++) P->trigs[n] = zel8Tgline{-1.005f - fTrigBurstOffset(n), 0, 0.5f, 1};
  P->trigs[1] = zel8Tgline{0.1034f - fTrigBurstOffset(1), 0, 0.002f, 1};   // narrower than a step
  P->trigs[2] = zel8Tgline{0.5f - fTrigBurstOffset(2), 0, 0, 1};            // width 0
  P->trigs[3] = zel8Tgline{-1.005f - fTrigBurstOffset(3), 0.0005f, 0.49f, 0};  // 0.5 us later: active low, dotted
  const std::string text = run(plot_burst_timing, "");
  EXPECT_TRUE(has(text, "\r\n\r\nPlotting Burst Pulse Samples (only showing 11 of 12 triggers)...\r\n")) << text;
  const int D = 2010 / 11;
  auto low = [&](int n) { return D / 6 + (11 - n - 1) * D; };
  const plotTrace *t = plotState.traces;
  // Trigger 0: on from -1.005 to -0.505 us.
  for (int i = 0; i < PLOT_POINTS; i++) {
    const double tm = (i - 250) * 0.01;
    const bool on0 = -1.005 < tm && tm < -0.505;
    ASSERT_EQ(t[0].iPoints[i], on0 ? low(0) + D / 3 : low(0)) << i;
    // Trigger 1: one point, the step that holds its centre 0.1044 us (point 260).
    ASSERT_EQ(t[1].iPoints[i], i == 260 ? low(1) + D / 3 : low(1)) << i;
    ASSERT_EQ(t[2].iPoints[i], low(2)) << i;
    // Trigger 3 starts 0.5 us later (0.0005 of the 1000 us PRT), dotted, levels swapped.
    const bool on3 = -0.505 < tm && tm < -0.015 && i % 2 == 0;
    ASSERT_EQ(t[3].iPoints[i], on3 ? low(3) : low(3) + D / 3) << i;
  }
  // Trace 11 (the twelfth trigger) is not among them: the span traces take 11 and 12.
  EXPECT_EQ(plotState.iPlotTraceMask >> 30 & 3, 2u);   // trace 15 = T + 4: the samples
}

TEST_F(PlotBurstTiming, SpanKeysAndBellsWithoutTracking) {
  zel8NV *nv = twoTriggersAt72MHz();
  nv->ibplt_tspan = 5;
  nv->pwdefs[0].implength = 48;
  const std::string text = run(plot_burst_timing, "TTtttBb");
  // The minimum span of 48 + 4 taps at 72 MHz (0.72 us) is 1 us: T halves
  // 5 to 2 to 1 in 1-2-5 steps, t goes 2, 5, 10.
  EXPECT_TRUE(has(text, "PlotSpan:1 usec")) << text;
  EXPECT_FALSE(has(text, "PlotSpan:20 usec")) << text;
  EXPECT_EQ(nv->ibplt_tspan, 10);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\a'), 2) << text;
}

TEST_F(PlotBurstTiming, ImpulseLengthKeysReachTheCardsFilter) {
  zel8NV *nv = nullptr;
  ASSERT_NO_FATAL_FAILURE(onFilterCard(&nv));
  zel8Pwdef *P = &nv->pwdefs[0];
  P->implength = 48;
  P->ibfelength = 48;
  P->ibfestart = 0;
  setup_fir_environment();
  const std::string text = run(plot_burst_timing, "IIi");
  EXPECT_TRUE(has(text, "(50 Taps)")) << text;
  EXPECT_EQ(P->implength, 49);
  EXPECT_EQ(P->ibfelength, 49);   // a window over the whole response grows with it
  vezsimFirView v;
  ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-0", &v));
  EXPECT_TRUE(v.lLoaded);
  EXPECT_LE(v.iTaps[0], 49);
  const firChanEnv &ch = firEnv[0].chan[0];
  const int32_t *a = nv->lifsign ? ch.iSinTaps : ch.iCosTaps;
  for (int i = 0; i < v.iTaps[0]; i++) ASSERT_EQ(v.coef[0][i], a[i]) << i;
}

// The estimator window's traces (T + 2 and its mirror T + 3): the window's
// taps ibfestart + 1 .. ibfestart + ibfelength of an array of implength + 2
// values, spread over W = floor((implength x 500 + 1000) / (span x fs) +
// 0.5) points centred in the 500; a window at either end of the response,
// the last tap included.
TEST_F(PlotBurstTiming, EstimatorWindowTracesReachItsLastTap) {
  zel8NV *nv = twoTriggersAt72MHz();
  nv->ibplt_tspan = 1;
  zel8Pwdef *P = &nv->pwdefs[0];
  P->implength = 48;
  struct Case {
    int start, length;
  } const cases[] = {{38, 10}, {0, 10}, {20, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "taps " << c.start + 1 << " to " << c.start + c.length);
    P->ibfestart = c.start;
    P->ibfelength = c.length;
    run(plot_burst_timing, "");
    ASSERT_EQ(nv->ibplt_tspan, 1);
    const int W = 347;   // floor(25000 / 72 + 0.5)
    float arr[50] = {};
    for (int k = c.start + 1; k <= c.start + c.length; k++) arr[k] = 1;
    for (int s = 0; s < 2; s++) {
      int16_t want[PLOT_POINTS];
      for (int16_t &v : want) v = 3072;
      iPlotResample(arr, 50, want + (PLOT_POINTS - W) / 2, W, s ? -1022.0f : 1022.0f, 3072, 0, 4095, 1);
      const int16_t *got = plotState.traces[2 + 2 + s].iPoints;
      for (int i = 0; i < PLOT_POINTS; i++) ASSERT_EQ(got[i], want[i]) << "trace " << 4 + s << " point " << i;
    }
    // The window's last tap stands high: the point nearest it.
    const int i = (PLOT_POINTS - W) / 2 + static_cast<int>(std::lround((c.start + c.length) * (W - 1) / 48.99));
    EXPECT_GT(plotState.traces[4].iPoints[i], 3072 + 511) << i;
    EXPECT_EQ(plotState.iPlotTraceMask >> (2 * 4) & 0xF, 0x5u) << "both window traces shown";
  }
}

// I steps the impulse response up to the longest the range spacing allows
// and stops there; i steps down to 6 taps and stops there.  A step shows
// the header with the new length; a key at its limit changes nothing and
// shows nothing (no bell either: unlike the Ps plot's, Pb's I and i are
// never refused keys).
TEST_F(PlotBurstTiming, ImpulseLengthKeysStopAtTheirLimits) {
  zel8NV *nv = nullptr;
  ASSERT_NO_FATAL_FAILURE(onFilterCard(&nv));
  zel8Pwdef *P = &nv->pwdefs[0];
  const int most = iMaxImpulseTaps(P);
  ASSERT_GT(most, 8);
  ASSERT_LE(most, FIR_MAX_TAPS);
  struct Case {
    int from;
    const char *keys;
    int to, steps;
  } const cases[] = {
      {most - 2, "III", most, 2},
      {most, "I", most, 0},
      {most - 1, "Ii", most - 1, 2},
      {8, "iii", 6, 2},
      {6, "iI", 7, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " taps, keys " << c.keys);
    P->implength = c.from;
    P->ibfelength = c.from;
    P->ibfestart = 0;
    setup_fir_environment();
    const std::string text = run(plot_burst_timing, c.keys);
    EXPECT_EQ(P->implength, c.to);
    EXPECT_EQ(P->ibfelength, c.to) << "a window over the whole response follows it";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\a'), 0) << text;
    size_t headers = 0;
    for (size_t at = text.find(" Taps)\r\n"); at != std::string::npos; at = text.find(" Taps)\r\n", at + 1)) headers++;
    EXPECT_EQ(headers, static_cast<size_t>(1 + c.steps)) << text;
    EXPECT_FALSE(has(text, "(" + std::to_string(most + 1) + " Taps)")) << text;
    EXPECT_FALSE(has(text, "(5 Taps)")) << text;
  }
}

} // namespace
