// Receive filter environment: quantizer, bandpass design, wide dynamic range
// curve, and the load of the current pulse width's sets into a simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <string>
#include <cstdlib>

#include "rt_fixture.h"
#include "vez/zel8rx_fir.h"
#include "vezsim/zel8rx_ifd_inspect.h"
#include "zel8main/menus.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"

namespace {

// Fixture for tests that fill the live setup, call setup_fir_environment and then read firEnv or
// the simulated card's filter memory. The settings live in globals, so each test sets those its
// result depends on before the build.
class RtFir : public RtTree {
protected:
  // Raises nPWidths to cover entry p but never lowers it, so entries can be set up in any order: p
  // = 1 after p = 0 leaves two widths. Only the length and filter width are written here; the
  // transmit fields are left to the caller.
  void setupPw(int p, int taps, float width) {
    zel8NV *nv = nvLive();
    nv->nPWidths = p + 1 > nv->nPWidths ? p + 1 : nv->nPWidths;
    nv->pwdefs[p].implength = taps;
    nv->pwdefs[p].firwidth = width;
  }
};

// Repeats the quantizer's scale search by brute force and compares the remaining DC sum, for 16
// and 12 bit taps.
TEST_F(RtFir, QuantizerKeepsScaleAndMinimisesDc) {
  const int n = 64;
  float a[n], b[n];
  for (int i = 0; i < n; i++) {
    a[i] = float(std::sin(0.3 * i) * 0.7);
    b[i] = float(std::cos(0.3 * i) * 0.7);
  }
  int32_t ta[n], tb[n];
  for (int bits : {16, 12}) {
    int err = firQuantize(ta, tb, a, b, n, bits);
    int d = 1 << (bits - 1);
    long sa = 0, sb = 0;
    int peak = 0;
    for (int i = 0; i < n; i++) {
      sa += ta[i];
      sb += tb[i];
      peak = std::max(peak, std::max(std::abs(ta[i]), std::abs(tb[i])));
    }
    // The returned error is the larger of the two signed sums, not the larger magnitude: sums of
    // -5 and 2 give 2.
    EXPECT_EQ(err, int(std::max(sa, sb))) << bits;
    // Peak scaled to 1, then the integer scale lies in the top 5 %.
    EXPECT_LE(peak, d - 1);
    EXPECT_GE(peak, int(0.94 * d));
    // Brute force over the same scales finds nothing smaller.
    int f = std::min(int(std::floor(0.05 * d + 0.5)), 500);
    // The scale f gives the search depth: 16 bits yield min(1638, 500) = 500, 12 bits yield 102.
    double s = 0, pk = 0, sumA = 0, sumB = 0;
    for (int i = 0; i < n; i++) {
      pk = std::max(pk, double(std::max(std::fabs(a[i]), std::fabs(b[i]))));
      sumA += std::fabs(a[i]);
      sumB += std::fabs(b[i]);
    }
    // The peak limit decides here: 1/0.7 is about 1.43, while 64 taps of at most 0.7 sum to no
    // more than 44.8, so the sum limit stays above 17.
    s = std::min(1 / pk, 768 / std::max(sumA, sumB));
    long best = 1L << 40;
    // For 12 bits this tries 2047 down to 1947. The cast to float before the multiplication
    // matters, because a product rounded differently can move a tap by one step and change the
    // sum.
    for (int g = d - 1; g >= d - f + 1; g--) {
      long xa = 0, xb = 0;
      for (int i = 0; i < n; i++) {
        xa += long(std::floor(g * double(float(a[i] * s)) + 0.5));
        xb += long(std::floor(g * double(float(b[i] * s)) + 0.5));
      }
      long x = std::max(xa, xb);
      if (std::labs(x) < std::labs(best)) best = x;
    }
    // Magnitudes are compared because two scales can tie with opposite signs.
    EXPECT_EQ(std::labs(err), std::labs(best)) << bits;
  }
}

TEST_F(RtFir, BareSincWithoutWindowAndOffsetLimited) {
  nvLive()->iburst_window = 0;
  const int n = 31;
  float s[n], c[n], t[n];
  firDesignBandpass(s, c, nullptr, 0.5f, n, 0.0f, 0.0f);
  // The prototype's cut-off is half the width passed to the bandpass design, 0.25 for 0.5.
  firSinc(t, n, 0.25f, 0.0f);
  // With freq 0 the modulators are sin(pi/4) and cos(pi/4).
  for (int i = 0; i < n; i++) EXPECT_NEAR(s[i], t[i] * std::sqrt(0.5f), 1e-6) << i;
  float s2[n], c2[n];
  // An offset of 3 must give the same taps as 0.5, which holds only if the design limits the
  // larger one.
  firDesignBandpass(s, c, nullptr, 0.5f, n, 1.0f, 3.0f);
  firDesignBandpass(s2, c2, nullptr, 0.5f, n, 1.0f, 0.5f);
  for (int i = 0; i < n; i++) EXPECT_FLOAT_EQ(s[i], s2[i]) << i;
}

TEST_F(RtFir, MeasuredBandwidthOfPrototype) {
  nvLive()->iburst_window = 1;
  const int n = 200;
  static float s[n], c[n];
  float bw = 0;
  firDesignBandpass(s, c, &bw, 0.2f, n, 1.0f, 0.0f);
  // A long windowed sinc of cut-off 0.1 rad: its -3 dB points lie close inside +-0.1.
  EXPECT_GT(bw, 0.15f);
  EXPECT_LT(bw, 0.21f);
}

// Builds the same pulse width twice, with fdbhead too small for the curve and then large enough,
// to check both the bypass and the active table.
TEST_F(RtFir, WideRangeCurveAndTable) {
  firChanEnv ch{};
  ch.lWdrInUse = 0;
  EXPECT_FLOAT_EQ(fWdrCurve(1.3f, true, &ch), 1.3f);
  nvLive()->fdbhead = 0.1f;
  nvLive()->nPWidths = 1;
  nvLive()->pwdefs[0].implength = 20;
  nvLive()->pwdefs[0].firwidth = 0.5f;
  nvLive()->fifreq = 9;
  setup_fir_environment();
  EXPECT_EQ(firEnv[0].chan[0].lWdrInUse, 0);
  for (float v : firEnv[0].chan[0].fWdrTable) ASSERT_FLOAT_EQ(v, 1.0f);
  nvLive()->fdbhead = 4;
  setup_fir_environment();
  const firChanEnv &e = firEnv[0].chan[0];
  EXPECT_EQ(e.lWdrInUse, 1);
  // 4 dB as a power ratio: 10^(4/10) = 2.512.
  EXPECT_NEAR(e.fWdrB, std::pow(10.0, 0.4), 1e-4);
  // The curve is continuous at the knee and grows above it with the slope.
  float k = e.fWdrKneeFilt;
  if (k > 1) {
    // Both probes lie above the knee on one straight piece, so their difference is the 0.25 step
    // times the slope.
    EXPECT_NEAR(fWdrCurve(k + 0.5f, true, &e) - fWdrCurve(k + 0.25f, true, &e), 0.25f * e.fWdrSlopeFilt, 1e-3);
  }
  EXPECT_GT(e.fWdrTable[99], 0);
}

TEST_F(RtFir, LoadsCurrentPulseWidthIntoCardInIfSignOrder) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  zel8NV *nv = nvLive();
  nv->fifreq = 30;
  nv->iburst_window = 2;
  setupPw(0, 40, 0.5f);
  setupPw(1, 60, 1.0f);
  nv->ipwidth = 1;
  // A sign of 1 puts the sine taps in the card's first set, and 0 swaps the two. Each pass needs a
  // rebuild, as the order is applied when the taps are loaded.
  for (int sign : {1, 0}) {
    nv->lifsign = uint32_t(sign);
    setup_fir_environment();
    vezsimFirView v;
    ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-0", &v));
    EXPECT_TRUE(v.lLoaded);
    const firChanEnv &ch = firEnv[1].chan[0];
    const int32_t *first = sign ? ch.iSinTaps : ch.iCosTaps;
    const int32_t *second = sign ? ch.iCosTaps : ch.iSinTaps;
    EXPECT_LE(v.iTaps[0], 60);
    for (int i = 0; i < v.iTaps[0]; i++) ASSERT_EQ(v.coef[0][i], first[i]) << sign << " " << i;
    for (int i = 0; i < v.iTaps[1]; i++) ASSERT_EQ(v.coef[1][i], second[i]) << sign << " " << i;
  }
  EXPECT_GT(firEnv[1].chan[0].fGainNormal, 0);
  // Width 0 is not the current one, yet its gain must be computed too: the build covers every
  // width, the load just the selected one.
  EXPECT_GT(firEnv[0].chan[0].fGainNormal, 0);
  // A clipped, overdriven reference gives more output but less than 5 dB more.
  EXPECT_GT(firEnv[1].chan[0].fGainClipped, firEnv[1].chan[0].fGainNormal);
  // 1.7783 is 10^(5/20), the ratio an unclipped reference would reach.
  EXPECT_LT(firEnv[1].chan[0].fGainClipped, 1.7783f * firEnv[1].chan[0].fGainNormal);
  EXPECT_FLOAT_EQ(fRxFilterBandwidthMHz, firEnv[1].chan[0].fMeasuredBwMHz);
  EXPECT_GT(fRxFilterBandwidthMHz, 0.3f);
  EXPECT_TRUE(rtReported().empty());
}

TEST_F(RtFir, MatchedFilterOfSynthesizedPulse) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  zel8NV *nv = nvLive();
  nv->fifreq = 30;
  nv->lifsign = 1;
  nv->txChans[0].iMode = 2;
  // The tap count depends on the sample rate, so the card has to be open before it is computed.
  float fs = fZel8RxSampleRate(zm.rx[0]);
  setupPw(0, 0, 0.5f);
  nv->pwdefs[0].txSpecs.iWaveType = 1;
  nv->pwdefs[0].txSpecs.fPulseLenUSec = 1;
  nv->pwdefs[0].txSpecs.fBandWidthMHz = 2;
  int n = iOddTapCount(&nv->pwdefs[0].txSpecs, fs, 3024);
  nv->pwdefs[0].implength = n;
  setup_fir_environment();
  EXPECT_TRUE(rtReported().empty());
  const firChanEnv &ch = firEnv[0].chan[0];
  EXPECT_GT(ch.fGainNormal, 0);
  // A length mismatch is reported and the environment is still built.
  nv->pwdefs[0].implength = n + 2;
  setup_fir_environment();
  ASSERT_EQ(rtReported().size(), 1u);
  EXPECT_EQ(rtReported()[0], 0x6B0036);
  // The two taps beyond the synthesized pulse must read zero, not leftovers. The reference ch
  // still points into firEnv and so sees the rebuilt values.
  EXPECT_EQ(ch.iSinTaps[n], 0);
  EXPECT_EQ(ch.iCosTaps[n + 1], 0);
}

TEST_F(RtFir, ModeFourChannelsGetOppositeHalfPhases) {
  zg()->iRxMode = 4;
  zel8NV *nv = nvLive();
  nv->fWideChanSepDB = 20;
  nv->fWideChanSepDeg = 30;
  resetChanSepTarget();
  nv->fifreq = 9;
  nv->iburst_window = 0;
  setupPw(0, 41, 1.0f);
  setup_fir_environment();
  const firChanEnv &a = firEnv[0].chan[0], &b = firEnv[0].chan[1];
  bool differ = false;
  for (int i = 0; i < 41; i++) differ = differ || a.iSinTaps[i] != b.iSinTaps[i];
  EXPECT_TRUE(differ);
  // Channel 0 at -15 degrees equals the design of channel 1 with the sign of the separation turned.
  static int32_t s0[41], c0[41];
  // Half of 30 degrees is pi/12: channel 1 takes the positive half, channel 0 the negative one.
  firDesignAndQuantize(s0, c0, nullptr, 1.0f, 41, 16, 9, float(M_PI / 12));
  for (int i = 0; i < 41; i++) ASSERT_EQ(b.iSinTaps[i], s0[i]) << i;
  firDesignAndQuantize(s0, c0, nullptr, 1.0f, 41, 16, 9, -float(M_PI / 12));
  for (int i = 0; i < 41; i++) ASSERT_EQ(a.iCosTaps[i], c0[i]) << i;
  EXPECT_FALSE(lChanSepDrift());   // the filters' phase is the estimate's
}

// Gains of a filter v against the IF reference and the 5-dB overdriven,
// clipped reference, in double precision.
void expectedGains(const firChanEnv &ch, int n, double fn, int bits, double *g0, double *g1) {
  // With a drive of 1 the clamp changes nothing; with 1.778 it flattens the crests of both
  // reference components. fn is in cycles per sample.
  for (int k = 0; k < 2; k++) {
    const double drive = k == 0 ? 1.0 : 1.778279;
    double re = 0, im = 0;
    for (int i = 0; i < n; i++) {
      const double rr = std::clamp(drive * std::cos(2 * M_PI * fn * i), -1.0, 1.0);
      const double ri = std::clamp(drive * std::sin(2 * M_PI * fn * i), -1.0, 1.0);
      // The sine and cosine taps act as the real and imaginary part of one complex filter. The
      // final scale 2^23 / 2^bits is 128 for 16 bits and 2048 for 12, which offsets the 16 times
      // smaller 12-bit taps.
      const double vr = ch.iSinTaps[i], vi = ch.iCosTaps[i];
      re += vr * rr - vi * ri;
      im += vr * ri + vi * rr;
    }
    (k == 0 ? *g0 : *g1) = std::sqrt(0.25 * (re * re + im * im)) * 8388608.0 / double(1 << bits);
  }
}

TEST_F(RtFir, EveryPulseWidthLoadsItsTapsWithTheirGains) {
  struct Card {
    const char *config;
    int bits;
  } cards[] = {{"card zel8rx 0 rev=3 firmware=6\n", 16}, {"card zel8rx 0 rev=2 firmware=20\n", 12}};
  const int lengths[4] = {6, 33, 250, 1001};
  for (const Card &c : cards) {
    SCOPED_TRACE(c.bits);
    ASSERT_NE(openRx(c.config), nullptr);
    ASSERT_EQ(iZel8RxSampleBits(zm.rx[0]), c.bits);
    zel8NV *nv = nvLive();
    nv->fifreq = 30;
    nv->lifsign = 1;
    nv->iburst_window = 1;
    // All four widths are defined before the first build, so each later pass changes just the
    // selected one.
    for (int p = 0; p < 4; p++) {
      setupPw(p, lengths[p], 1.0f);
      nv->pwdefs[p].fRangeMaskRes = fAqClocksToRange(&nv->pwdefs[p]);
    }
    const double fn = 30.0 / fZel8RxSampleRate(zm.rx[0]);
    for (int p = 0; p < 4; p++) {
      SCOPED_TRACE(p);
      nv->ipwidth = p;
      // Clearing per width ties a reported status to the width named in the trace.
      rtClearReported();
      setup_fir_environment();
      for (tal_status r : rtReported()) ADD_FAILURE() << std::hex << r;
      vezsimFirView v;
      ASSERT_TRUE(vezsim_rx_fir_view("zel8rx-0", &v));
      const int n = lengths[p];
      const firChanEnv &ch = firEnv[p].chan[0];
      EXPECT_LE(v.iTaps[0], n);
      // The card may hold up to two taps fewer than asked, so 33 allows 31 to 33. The loop below
      // still compares all n positions.
      EXPECT_GT(v.iTaps[0], n - 3);
      for (int i = 0; i < n; i++) {
        ASSERT_EQ(v.coef[0][i], ch.iSinTaps[i]) << i;
        ASSERT_EQ(v.coef[1][i], ch.iCosTaps[i]) << i;
      }
      // The taps use the top of the sample range: the largest within the
      // quantizer's 5 % (at most 500 steps).
      int peak = 0;
      for (int i = 0; i < n; i++) peak = std::max(peak, std::max(std::abs(ch.iSinTaps[i]), std::abs(ch.iCosTaps[i])));
      const int d = 1 << (c.bits - 1);
      EXPECT_LE(peak, d);
      // The lower bound is 32267 for 16 bits and 1945 for 12, with one step of slack for rounding.
      EXPECT_GE(peak, d - std::min(int(std::floor(0.05 * d + 0.5)), 500) - 1);
      double g0 = 0, g1 = 0;
      expectedGains(ch, n, fn, c.bits, &g0, &g1);
      EXPECT_NEAR(ch.fGainNormal, g0, 1e-4 * g0);
      EXPECT_NEAR(ch.fGainClipped, g1, 1e-4 * g1);
    }
    Zel8RxClose(zm.rx[0]);
    // Keeps the closed unit from being used by the next pass or by the teardown.
    zm.rx[0] = nullptr;
  }
}

// The texts of reported statuses, as the log shows them.
std::vector<std::string> &reportedTexts() {
  // The report hook has no context argument, so the hook and the test share this list. It outlives
  // a test and must be cleared before use.
  static std::vector<std::string> texts;
  return texts;
}
int textHook(tal_status status, uint32_t countWord, const tal_arg *args) {
  char text[TAL_STATUS_TEXT_SIZE];
  // The text buffer is local to the hook, so the list stores its own copy.
  reportedTexts().push_back(tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text));
  return 0;
}

TEST_F(RtFir, LengthMismatchLogsItsMessage) {
  zel8NV *nv = nvLive();
  nv->fifreq = 9;
  nv->txChans[1].iMode = 2;
  setupPw(0, 0, 0.5f);
  nv->pwdefs[0].txSpecs.iWaveType = 2;
  nv->pwdefs[0].txSpecs.fPulseLenUSec = 1;
  nv->pwdefs[0].txSpecs.fBandWidthMHz = 1;
  const int n = iOddTapCount(&nv->pwdefs[0].txSpecs, 36, 3024);   // no card: fSyClk 36 MHz
  nv->pwdefs[0].implength = n - 4;
  reportedTexts().clear();
  tal_set_report_hook(textHook);
  setup_fir_environment();
  // The fixture's hook goes back before the first ASSERT, which returns on failure and would
  // otherwise leave textHook installed for later tests.
  tal_set_report_hook(rtCaptureHook);
  ASSERT_EQ(reportedTexts().size(), 1u);
  EXPECT_EQ(reportedTexts()[0], "setup_fir_environment(): TxLen != ImpLen");
}

} // namespace
