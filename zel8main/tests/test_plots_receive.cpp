// The receive data plot Pr on a simulated receiver: its sums against a
// direct computation, the power figures of simulated noise of known power,
// a window beyond the PRT, the span and start limits and keys, and the
// receive-data window it asks of the trigger set-up and removes on leaving.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "aq_rig.h"
#include "vez/zel8rx_burst.h"
#include "zel8main/burst.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Simulated receiver (newer card, one channel at 72 MHz), the TTY on a pipe
// and in memory.
class PlotReceive : public AqRig {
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
    n->irplt_pcode = 0;
    n->lplt_secondary_if = 0;
    zg()->iRxMode = 0;
    fIfdDbmOffset = 6.0f;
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
  // Types the keys and runs the plot until it leaves; returns what it printed.
  std::string run(const std::string &keys) {
    EXPECT_EQ(write(fds[1], keys.data(), keys.size()), ssize_t(keys.size()));
    fflush(out);
    const size_t start = len;
    plot_receive_data();
    fflush(out);
    return std::string(buf + start, len - start);
  }
  int fds[2] = {-1, -1};
  FILE *out = nullptr;
  char *buf = nullptr;
  size_t len = 0;
};

// The figures of every status line: total, filtered and mid-sample dBm.
struct figures {
  double total, filtered, mid;
};
std::vector<figures> statusFigures(const std::string &t) {
  std::vector<figures> v;
  for (size_t at = t.find("Total:"); at != std::string::npos; at = t.find("Total:", at + 1)) {
    figures f{};
    if (sscanf(t.c_str() + at, "Total:%lf dBm,  Filtered:%lf dBm,  MidSamp:%lf dBm", &f.total, &f.filtered, &f.mid) ==
        3)
      v.push_back(f);
  }
  return v;
}

// The sums of one capture against a direct double computation.
TEST(PlotReceiveSums, AgainstDirectSums) {
  struct Case {
    int n, taps, shown;
    bool ratio;
  } cases[] = {{10, 1, 0, false}, {200, 7, 0, true}, {200, 48, 1, true}, {3000, 101, 0, false}, {5, 7, 0, true}};
  static plotReceiveWork work;
  std::mt19937 g(7);
  std::normal_distribution<float> u(0, 100);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " x " << c.taps);
    std::vector<float> x0(size_t(c.n)), x1(size_t(c.n)), I(size_t(c.taps)), Q(size_t(c.taps));
    for (auto &v : x0) v = u(g);
    for (auto &v : x1) v = u(g) + 50;
    for (auto &v : I) v = u(g);
    for (auto &v : Q) v = u(g);
    const int M = c.n - c.taps + 1;
    std::vector<float> p(size_t(std::max(M, 1)), 1.0f);
    double re = 0.5, im = -0.5, ac = 2;
    plotReceiveSums(&work, x0.data(), x1.data(), c.n, I.data(), Q.data(), c.taps, c.shown, c.ratio, p.data(), &re, &im,
                    &ac);
    if (M < 1) {
      EXPECT_EQ(p[0], 1.0f);
      EXPECT_EQ(ac, 2);
      continue;
    }
    const std::vector<float> &s = c.shown ? x1 : x0;
    double sum = 0, sq = 0;
    for (int i = c.taps / 2; i < c.taps / 2 + M; i++) {
      sum += s[size_t(i)];
      sq += double(s[size_t(i)]) * s[size_t(i)];
    }
    EXPECT_NEAR(ac - 2, sq - sum * sum / M, 1e-6 * sq);
    std::complex<double> R = 0;
    for (int i = 0; i < M; i++) {
      std::complex<double> y[2];
      for (int k = 0; k < 2; k++)
        for (int t = 0; t < c.taps; t++)
          y[k] += double((k ? x1 : x0)[size_t(i + t)]) * std::complex<double>(I[size_t(t)], Q[size_t(t)]);
      const double want = std::norm(y[c.shown]);
      EXPECT_NEAR(p[size_t(i)] - 1.0, want, 1e-4 * want + 1e-3) << i;
      if (y[1] != 0.0) R += y[0] / y[1];
    }
    if (c.ratio) {
      EXPECT_NEAR(re - 0.5, R.real() / M, 1e-4 * std::abs(R) / M + 1e-9);
      EXPECT_NEAR(im + 0.5, R.imag() / M, 1e-4 * std::abs(R) / M + 1e-9);
    } else {
      EXPECT_EQ(re, 0.5);
      EXPECT_EQ(im, -0.5);
    }
  }
}

// Noise of -30 dBFS on the card: total power -30 dBFS + the IF digitizer's
// 6 dBm; filtered power that noise through the filter (its noise gain from
// the taps); the mid sample the same on average.
TEST_F(PlotReceive, NoiseOfKnownPowerGivesItsFigures) {
  nvLive()->irplt_navg = 100;
  nvLive()->irplt_tspan = 50;
  const std::string t = run("\r\r\r\r\r\rQ");
  const std::vector<figures> f = statusFigures(t);
  ASSERT_GE(f.size(), 6u) << t;
  // The filter's noise gain against its gain at the IF, from the taps.
  static int32_t a[FIR_MAX_TAPS], b[FIR_MAX_TAPS];
  firDesignAndQuantize(a, b, nullptr, 1.0f, 48, 16, 30.0f, 0);
  double noise = 0;
  std::complex<double> h = 0;
  const double w = 2 * M_PI * 30.0 / fZel8RxSampleRate(zm.rx[0]);
  for (int k = 0; k < 48; k++) {
    noise += double(a[k]) * a[k] + double(b[k]) * b[k];
    h += double(a[k]) * std::polar(1.0, w * k);
  }
  const double totalDbm = -30 + 6;
  const double filteredDbm = totalDbm + 10 * std::log10(noise / (2 * std::norm(h)));
  double mid = 0;
  for (const figures &x : f) {
    EXPECT_NEAR(x.total, totalDbm, 1.0) << t;
    EXPECT_NEAR(x.filtered, filteredDbm, 1.0) << t;
    mid += std::pow(10.0, x.mid / 10);
  }
  // Each mid sample averages 100 captures; 600 in all keep 1 dB at five spreads.
  EXPECT_NEAR(10 * std::log10(mid / double(f.size())), filteredDbm, 1.0) << t;
  EXPECT_TRUE(has(t, "Zoom:x1,  Navg:100,  Start:10.00 usec (1.50 km),  Span:50 usec\r\n")) << t;
}

// A window that ends past the pulse's end (PRT 500 us): the capture comes short.
TEST_F(PlotReceive, WindowBeyondThePrtSaysSo) {
  nvLive()->fprf = 2000;
  nvLive()->frplt_start = 600;
  const std::string t = run("\rQ");
  EXPECT_TRUE(has(t, "Data interval does not fit within PRT")) << t;
  EXPECT_FALSE(has(t, "Total:")) << t;
}

// Spans limited on entry, the keys' limits, titles, refused keys; the
// window asked of the trigger set-up and removed when the plot is left.
TEST_F(PlotReceive, LimitsKeysAndTheDataWindow) {
  zel8NV *n = nvLive();
  // 15000 words at 72 MHz hold 208 us: A = 200; 48 taps are 0.67 us: B = 1.
  n->irplt_tspan = 5000;
  std::string t = run("Q");
  EXPECT_EQ(n->irplt_tspan, 200);
  EXPECT_TRUE(has(t, "Available Subcommands within 'Pr':\r\n  L/l & R/r  Start range Left/Right\r\n"
                     "     T/t     Plot time span Up/Dn\r\n     V/v     Number of spectra averaged\r\n"
                     "     Z/z     Amplitude zoom\r\n   <space>   Alternate Plots\r\n      .      Single Step\r\n"
                     "\r\nPlotting Received Samples...\r\nZoom:x1,  Navg:3,  Start:10.00 usec (1.50 km),  Span:200 usec\r\n"))
      << t;
  EXPECT_FALSE(has(t, "Rx:")) << t;
  EXPECT_FALSE(has(t, "Toggle between dual receivers")) << t;
  n->irplt_tspan = 0;
  run("Q");
  EXPECT_EQ(n->irplt_tspan, 1);

  struct Case {
    const char *keys;
    float start;
    int span, navg, zoom, pcode;
    bool bell;
  } cases[] = {
      {"LLQ", 0, 5, 3, 1, 0, false},           // not below 0
      {"rrrRQ", 20.75f, 5, 3, 1, 0, false},
      {"TTTtQ", 10, 20, 3, 1, 0, false},       // T doubles here: 10, 20, 50, then 20
      {"tttttQ", 10, 1, 3, 1, 0, false},       // not below B
      {"VVvQ", 10, 5, 4, 1, 0, false},         // 3 -> 4 -> 5 -> 4
      {"ZZZzQ", 10, 5, 3, 4, 0, false},
      {"   Q", 10, 5, 3, 1, 3, false},
      {"%xQ", 10, 5, 3, 1, 0, true},           // no dual receivers in mode 0; x is no key
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    n->frplt_start = 10;
    n->irplt_tspan = 5;
    n->irplt_navg = 3;
    n->irplt_amplz = 1;
    n->irplt_pcode = 0;
    t = run(c.keys);
    EXPECT_FLOAT_EQ(n->frplt_start, c.start);
    EXPECT_EQ(n->irplt_tspan, c.span);
    EXPECT_EQ(n->irplt_navg, c.navg);
    EXPECT_EQ(n->irplt_amplz, c.zoom);
    EXPECT_EQ(n->irplt_pcode, c.pcode);
    EXPECT_EQ(has(t, "\a"), c.bell) << t;
  }
  // The start stops at 667.1281 us (100 km).
  n->frplt_start = 660;
  run("RQ");
  EXPECT_FLOAT_EQ(n->frplt_start, 667.1281f);
  n->frplt_start = 667.1280969337125f - 0.25f;
  run("rQ");
  EXPECT_FLOAT_EQ(n->frplt_start, 667.1281f);
  // The titles of the four plot codes, each announced once.
  n->irplt_pcode = 0;
  t = run("   Q");
  EXPECT_TRUE(has(t, "\r\n\r\nPlotting Received Samples and LOG Power...\r\nZoom:")) << t;
  EXPECT_TRUE(has(t, "\r\n\r\nPlotting LOG of Received Power...\r\nZoom:")) << t;
  EXPECT_TRUE(has(t, "\r\n\r\nPlotting Received Power Spectrum... \r\nZoom:")) << t;
  EXPECT_EQ(n->irplt_pcode, 3);

  // While the plot runs its window is in the trigger template; each way out removes it.
  for (const char *keys : {"Q", "q", "\x1b", ".Q"}) {
    SCOPED_TRACE(keys);
    n->frplt_start = 10;
    n->irplt_tspan = 5;
    fPlotDataActualUSec = -1;
    iPlotDataWords = -1;
    run(keys);
    EXPECT_EQ(fPlotDataStartUSec, 0.0f);
    EXPECT_EQ(fPlotDataSpanUSec, 0.0f);
    EXPECT_EQ(iPlotDataWords, 0);
    EXPECT_EQ(fPlotDataActualUSec, 0.0f);
    zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
    getTrigTemplate(tmpl);
    EXPECT_EQ(tmpl[25].fWidthUs, 0.0f);
  }
}

// The log-power trace (8) of a 3 us window: samples h = implength / 2 on
// hold the filtered power of the M = n - implength + 1 outputs, the last of
// them at sample n - h; the samples before and after hold -10 (drawn at
// 0).  With n at most 250 every sample has a point within half a sample
// step of it, the last filtered one too.
TEST_F(PlotReceive, LogPowerTraceRunsToTheLastFilteredSample) {
  zel8NV *nv = nvLive();
  nv->irplt_pcode = 2;
  nv->irplt_tspan = 3;
  nv->irplt_navg = 10;   // powers averaged: none falls out of the trace's 80 dB
  run("\rQ");
  const int n = static_cast<int>(std::lround(3 * fZel8RxSampleRate(zm.rx[0])));
  ASSERT_GT(n, 100);
  ASSERT_LE(n, 250);
  const int h = 24, last = n - h;   // 48 taps
  const int16_t *pt = plotState.traces[8].iPoints;
  int lastPoints = 0;
  for (int i = 0; i < PLOT_POINTS; i++) {
    const double g = i * (n - 1.01) / 499;
    const int k = static_cast<int>(g);
    const double f = g - k;
    SCOPED_TRACE(testing::Message() << "point " << i << " at sample " << g);
    if (k >= h && k + 1 <= last) {
      EXPECT_GT(pt[i], 0);
    }
    if (k == last && f < 0.5) {
      EXPECT_GT(pt[i], 0) << "the last filtered sample";
      lastPoints++;
    }
    if (k > last || k + 1 < h) {
      EXPECT_EQ(pt[i], 0);
    }
  }
  EXPECT_GE(lastPoints, 1);
}

} // namespace
