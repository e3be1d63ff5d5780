// Wide-range channel merging and the channel separation estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "rt_fixture.h"
#include "zel8main/rtctrl.h"

namespace {

class RtSep : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    zel8NV *nv = nvLive();
    nv->fWideChanSepDB = 20;
    nv->fWideChanSepDeg = 0;
    nv->fWideChanErrDB = 0.5f;
    nv->fWideChanErrDeg = 5;
    resetChanSepTarget();
  }
  // n ratio samples of value r.
  static void feed(std::complex<float> r, int n) {
    static Ipp32fc v[CHANSEP_ROOM];
    for (int i = 0; i < n; i++) v[i] = Ipp32fc{r.real(), r.imag()};
    ASSERT_EQ(iChanSepCollect(v, n), n);
  }
  static std::string report() {
    char buf[256] = {};
    FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    printChanSeparation(f);
    fclose(f);
    return buf;
  }
};

TEST_F(RtSep, UpdateNeedsFullBatch) {
  feed({1.2f, 0}, 1199);
  trackChanSeparation(nullptr);
  EXPECT_NE(report().find("Err( 0.000,  0.00)"), std::string::npos) << report();
  feed({1.2f, 0}, 1);
  trackChanSeparation(nullptr);   // M = 1.2, E moves by 2 % towards E / 1.2
  std::string r = report();
  EXPECT_NE(r.find("Err( 1.584,  0.00)"), std::string::npos) << r;
  EXPECT_NE(r.find("Sep(19.97 dB"), std::string::npos) << r;
  // The count was cleared: 1,199 more do not update again.
  feed({2.0f, 0}, 1199);
  trackChanSeparation(nullptr);
  EXPECT_EQ(report(), r);
}

TEST_F(RtSep, OneOutlierDropsTheBatch) {
  feed({1.2f, 0}, 1199);
  feed({3.0f, 0}, 1);   // |r|^2 = 9
  trackChanSeparation(nullptr);
  EXPECT_NE(report().find("Err( 0.000"), std::string::npos);
  feed({1.2f, 0}, 1200);   // the dropped batch was cleared
  trackChanSeparation(nullptr);
  EXPECT_NE(report().find("Err( 1.584"), std::string::npos);
}

TEST_F(RtSep, CollectionStopsAtTheBatch) {
  static Ipp32fc v[CHANSEP_ROOM];
  for (Ipp32fc &x : v) x = Ipp32fc{1, 0};
  EXPECT_EQ(iChanSepCollect(v, 1000), 1000);
  EXPECT_TRUE(lChanSepWanted());
  EXPECT_EQ(iChanSepCollect(v, 3000), 3000);   // one pulse may run past 1,200
  EXPECT_FALSE(lChanSepWanted());
  EXPECT_EQ(iChanSepCollect(v, 10), 0);
  float phase = 0.1f;
  trackChanSeparation(&phase);   // the filter set-up restarts the measurement
  EXPECT_TRUE(lChanSepWanted());
}

TEST_F(RtSep, ErrorBeyondTheSetupLimits) {
  EXPECT_FALSE(printChanSeparation(nullptr));
  // Each batch of ratio 1.2 moves the estimate about 0.03 dB down.
  for (int k = 0; k < 16; k++) {
    feed({1.2f, 0}, 1200);
    trackChanSeparation(nullptr);
  }
  EXPECT_FALSE(printChanSeparation(nullptr)) << report();
  EXPECT_EQ(report().find("!!"), std::string::npos);
  for (int k = 0; k < 4; k++) {
    feed({1.2f, 0}, 1200);
    trackChanSeparation(nullptr);
  }
  EXPECT_TRUE(printChanSeparation(nullptr)) << report();
  EXPECT_NE(report().find(")!!  Err"), std::string::npos) << report();
}

// The acquisition's view: |E|, the FIR phase reference and the samples used.
TEST_F(RtSep, MagnitudeFirPhaseAndSampleCount) {
  EXPECT_NEAR(fChanSepMagnitude(), 10.0, 1e-4);   // E = T = 20 dB after reset
  EXPECT_EQ(iChanSepSamples(), 0);
  feed({1.2f, 0}, 1199);
  trackChanSeparation(nullptr);
  EXPECT_EQ(iChanSepSamples(), 0);   // not enough for an update
  feed({1.2f, 0}, 1);
  trackChanSeparation(nullptr);
  EXPECT_EQ(iChanSepSamples(), 1200);
  EXPECT_NEAR(fChanSepMagnitude(), 10.0 * (0.98 + 0.02 / 1.2), 1e-4);
  float phase = 0.25f;
  trackChanSeparation(&phase);
  EXPECT_FLOAT_EQ(fChanSepFirPhase(), 0.25f);
  resetChanSepTarget();
  EXPECT_EQ(iChanSepSamples(), 0);
}

TEST_F(RtSep, DriftAgainstFilterPhase) {
  nvLive()->fWideChanSepDeg = 10;
  resetChanSepTarget();
  float phase = float(9 * M_PI / 180);
  trackChanSeparation(&phase);
  EXPECT_FALSE(lChanSepDrift());
  phase = float(7 * M_PI / 180);
  trackChanSeparation(&phase);
  EXPECT_TRUE(lChanSepDrift());
  EXPECT_NEAR(fChanSepPhase(), 10 * M_PI / 180, 1e-5);
}

TEST_F(RtSep, BlendWeightsFollowFloatBitLevels) {
  const float s = 1.0f;   // saturation amplitude: the zone ends at s^2 / 2
  const float top = 0.5f;
  struct Case {
    float db;         // high-gain power below s^2 / 2
    float weight;     // expected weight of the low-gain sample, -1 unchanged
  } cases[] = {{10, 2.0f / 3}, {31, -1}, {0.001f, 1.0f}, {-1, 1.0f}};
  for (const Case &c : cases) {
    float p = top * std::pow(10.0f, -c.db / 10);
    Ipp32fc high{std::sqrt(p), 0}, low{0, std::sqrt(p)};
    Ipp32fc h = high, l = low, ratio{};
    int n = iBlendWideChannels(&l, &h, s, 30, 1, 0, &ratio);
    if (c.weight < 0) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(h.re, high.re);
      continue;
    }
    if (c.db <= 0) {   // above the zone: replaced outright
      EXPECT_EQ(h.im, low.im);
      EXPECT_EQ(h.re, 0);
      continue;
    }
    ASSERT_EQ(n, 1) << c.db;
    float w = h.im / low.im;
    EXPECT_NEAR(w, c.weight, 0.04) << c.db;
    EXPECT_NEAR(h.re, (1 - w) * high.re, 1e-6);
    EXPECT_NEAR(ratio.re, 0, 1e-6);   // conj(low / high) = conj(j) = -j
    EXPECT_NEAR(ratio.im, -1, 1e-6);
  }
}

TEST_F(RtSep, LeadingBinsTakeTheLowGainSample) {
  Ipp32fc low[4] = {{1, 1}, {2, 2}, {0, 0}, {0, 0}}, high[4] = {{9, 9}, {9, 9}, {1e-6f, 0}, {1e-6f, 0}};
  EXPECT_EQ(iBlendWideChannels(low, high, 1, 30, 4, 2, nullptr), 0);
  EXPECT_EQ(high[0].re, 1);
  EXPECT_EQ(high[1].im, 2);
  EXPECT_EQ(high[2].re, 1e-6f);
}

} // namespace
