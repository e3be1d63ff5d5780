// Burst pulse analysis: the smoothing constant and cycle period, the burst
// frequency of tones in several IF zones, the guarded arc cosine, validity
// and settling, the power centroid against a direct double-precision
// correlation, the centre sample's bounds, the two-tone correction of
// receiver mode 1 and the simulated burst that follows the AFC value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <vector>

#include "rt_fixture.h"
#include "tal/timerec.h"
#include "taltest/bounds.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"

namespace {

class SigBurst : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    zel8NV *nv = nvLive();
    nv->fSyClk = 36;
    nv->fifreq = 10;
    nv->fburst_settle = 5;
    nv->nPWidths = 1;
    nv->ipwidth = 0;
    setPw(64);
    fBurstSetupLevel[0] = 1e-9f;
    fBurstSetupLevel[2] = 1e-9f * 536870912.0f;
    fIfdDbmOffset = 6;
    burstResetState();
  }
  static void setPw(int n, int start = 0, int len = -1) {
    zel8Pwdef &pw = nvLive()->pwdefs[0];
    pw.implength = n;
    pw.ibfestart = start;
    pw.ibfelength = len < 0 ? n : len;
    pw.firwidth = 2;
  }
  static std::vector<int16_t> tone(int n, double fMHz, double amp, double phase = 0.3) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) x[size_t(i)] = int16_t(std::lround(amp * std::cos(2 * M_PI * fMHz * i / 36.0 + phase)));
    return x;
  }
  static void feed(const std::vector<int16_t> &x, int times) {
    for (int k = 0; k < times; k++) burstAnalyzePulse(x.data(), &nvLive()->pwdefs[0], &firEnv[0]);
  }
};

TEST_F(SigBurst, SmoothingConstantAndCyclePeriod) {
  std::vector<int16_t> x = tone(64, 9, 1000);
  feed(x, 1);
  EXPECT_FLOAT_EQ(burstMeas.fCycleMs, 40.0f);   // the first cycle keeps 40 ms
  const double alpha = std::exp(0.04 / 5 * std::log(0.01));
  EXPECT_NEAR(burstMeas.fAlpha, alpha, 1e-6);
  EXPECT_NEAR(alpha, 0.9638, 1e-4);
  EXPECT_NEAR(burstMeas.fAlphaHalf, std::exp(0.04 / 10 * std::log(0.01)), 1e-6);
  // A gap of 100 ms or more leaves the period alone.
  burstMeas.iLastCycleMs = GetTimeMs() - 150;
  feed(x, 1);
  EXPECT_FLOAT_EQ(burstMeas.fCycleMs, 40.0f);
  // A shorter gap moves it by 2.5 % of the difference.
  burstMeas.iLastCycleMs = GetTimeMs() - 20;
  feed(x, 1);
  EXPECT_NEAR(burstMeas.fCycleMs, 0.975 * 40 + 0.025 * 20, 0.03);
}

TEST_F(SigBurst, FrequencyOfAToneInEachIfZone) {
  nvLive()->fburst_settle = 0.1f;
  struct Case {
    double ifMHz, toneMHz;   // the tone as the receiver sees it before sampling
  } cases[] = {{10, 9.7}, {10, 10.45}, {20, 20.3}, {30, 29.2}, {40, 40.5}};
  for (const Case &c : cases) {
    burstResetState();
    nvLive()->fifreq = float(c.ifMHz);
    // Samples of the real tone at 36 MHz (aliasing included).
    std::vector<int16_t> x = tone(64, c.toneMHz, 8000);
    feed(x, 40);
    EXPECT_NEAR(fBurstFreqMHz, c.toneMHz, 0.002) << c.ifMHz << " " << c.toneMHz;
    EXPECT_TRUE(lBurstValid());
  }
}

TEST_F(SigBurst, RatioOutsideUnitRangeGivesNoNan) {
  burstMeas.dQuadA = 1.0;
  burstMeas.dQuadB = 1.5;
  EXPECT_FLOAT_EQ(fBurstFreqEstimate(), 0.0f);
  burstMeas.dQuadB = -1.5;
  EXPECT_NEAR(fBurstFreqEstimate(), 18.0f, 1e-4);
  burstMeas.dQuadA = 0;   // no energy at all
  EXPECT_TRUE(std::isfinite(fBurstFreqEstimate()));
  burstMeas.dQuadA = std::nan("");
  EXPECT_TRUE(std::isfinite(fBurstFreqEstimate()));
}

TEST_F(SigBurst, ValidityAndSettling) {
  fBurstSetupLevel[2] = 1000;       // far below the tone's power, far above a silent capture's
  std::vector<int16_t> x = tone(64, 9, 4000), none(64, 0);
  // The settle time runs from the reset.  Valid at once, not settled: the
  // settle time is long for this check, so that a loaded machine cannot let
  // it pass between the reset and the check.
  nvLive()->fburst_settle = 60.0f;
  const uint32_t t0 = GetTimeMs();
  burstResetState();
  feed(x, 1);
  EXPECT_TRUE(lBurstValid());
  EXPECT_FALSE(lBurstSettled);
  // Settled once 100 ms have passed since the reset, and not before.
  nvLive()->fburst_settle = 0.1f;
  while (!lBurstSettled && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
    usleep(10000);
    feed(x, 1);
  }
  EXPECT_TRUE(lBurstSettled);
  EXPECT_GT(ElapsedMsClamp(GetTimeMs() - t0), 100u);
  // One capture without a burst drops it at once (its own power is below the
  // threshold, whatever the smoothed power still holds) and restarts the settle time
  // (made long here, so a loaded machine cannot let it pass before the last check).
  nvLive()->fburst_settle = 60.0f;
  feed(none, 1);
  EXPECT_FALSE(lBurstValid());
  EXPECT_FALSE(lBurstSettled);
  feed(x, 1);
  EXPECT_FALSE(lBurstSettled);
}

TEST_F(SigBurst, CentroidMatchesDirectCorrelation) {
  const int n = 64;
  setPw(n);
  firDesignAndQuantize(firEnv[0].chan[0].iSinTaps, firEnv[0].chan[0].iCosTaps, nullptr, 2, n, 16, 10, 0);
  for (int centre : {12, 32, 50}) {
    std::vector<float> v(size_t(n), 0.0f);
    for (int i = centre - 6; i < centre + 6; i++) v[size_t(i)] = float(3000 * std::cos(2 * M_PI * 10 / 36.0 * i));
    // Direct: the filter (taps reversed) slid over the capture, lags centred.
    double s = 0, t = 0;
    for (int i = 0; i < n; i++) {
      double y[2] = {0, 0};
      const int32_t *taps[2] = {firEnv[0].chan[0].iSinTaps, firEnv[0].chan[0].iCosTaps};
      for (int k = 0; k < 2; k++)
        for (int j = 0; j < n; j++) {
          const int at = j + i - n / 2;
          if (at >= 0 && at < n) y[k] += double(taps[k][n - 1 - j]) * v[size_t(at)];
        }
      const double p = y[0] * y[0] + y[1] * y[1];
      s += p;
      t += i * p;
    }
    EXPECT_NEAR(fBurstCentroid(v.data(), &nvLive()->pwdefs[0], &firEnv[0]), t / s, 1e-3) << centre;
  }
}

TEST_F(SigBurst, CentreSampleStaysInsideTheCapture) {
  setPw(100);
  const struct {
    float centre;
    int want;
  } cases[] = {{-5, 0}, {0.49f, 0}, {0.5f, 1}, {42.4f, 42}, {98.6f, 99}, {1e6f, 99}, {-1e9f, 0}};
  for (auto c : cases) {
    burstMeas.fCentre = c.centre;
    EXPECT_EQ(iBurstCenterSampleNow(), c.want) << c.centre;
  }
}

TEST_F(SigBurst, TwoToneCorrectionOnlyInModeOne) {
  zel8NV *nv = nvLive();
  nv->fburst_settle = 0.1f;
  nv->fifreq = 9;
  nv->fifreq_drx = 11;
  nv->iburst_window = 1;
  setPw(256);
  // Outside mode 1 the models stay undesigned and the norm is 1.
  zg()->iRxMode = 0;
  afcUpdateBurstModel(&nv->pwdefs[0]);
  EXPECT_EQ(burstMeas.modelA.fGain, 0.0f);
  std::vector<int16_t> two(256);
  for (int i = 0; i < 256; i++)
    two[size_t(i)] = int16_t(std::lround(4000 * (std::cos(2 * M_PI * 9 / 36.0 * i) + std::cos(2 * M_PI * 11 / 36.0 * i + 1))));
  feed(two, 5);
  EXPECT_FLOAT_EQ(burstMeas.fNorm, 1.0f);
  EXPECT_FLOAT_EQ(burstMeas.fCentreIfMHz, 9.0f);

  zg()->iRxMode = 1;
  burstResetState();
  afcUpdateBurstModel(&nv->pwdefs[0]);
  // The model gain is the filter's power gain at its frequency (direct sum).
  double re = 0, im = 0;
  for (int i = 0; i < 256; i++) {
    re += burstMeas.modelA.fCoefs[i] * std::cos(2 * M_PI * 9 / 36.0 * i);
    im += burstMeas.modelA.fCoefs[i] * std::sin(2 * M_PI * 9 / 36.0 * i);
  }
  EXPECT_NEAR(burstMeas.modelA.fGain / 1073741824.0, re * re + im * im, 1e-3 * (re * re + im * im));
  feed(two, 40);
  // Equal tones: norm |cos(delta/2)|, no phase offset, the mean frequency.
  const double delta = 2 * M_PI * (9 - 11) / 36.0;
  EXPECT_NEAR(burstMeas.fNorm, std::fabs(std::cos(delta / 2)), 0.01);
  EXPECT_NEAR(burstMeas.fPhaseOffset, 0.0, 0.01);
  EXPECT_FLOAT_EQ(burstMeas.fCentreIfMHz, 10.0f);
  EXPECT_NEAR(fBurstFreqMHz, 10.0, 0.05);
  zg()->iRxMode = 0;
}

// Frequency (MHz) of the strongest line of a short real pulse: a golden
// section search of |DFT| between lo and hi.
double peakFrequency(const std::vector<int16_t> &x, double fs, double lo, double hi) {
  auto mag = [&](double f) {
    std::complex<double> s = 0;
    for (size_t i = 0; i < x.size(); i++) s += double(x[i]) * std::polar(1.0, -2 * M_PI * f * double(i) / fs);
    return std::abs(s);
  };
  const double g = (std::sqrt(5.0) - 1) / 2;
  double a = lo, b = hi;
  for (int it = 0; it < 80; it++) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (mag(c) > mag(d)) b = d;
    else a = c;
  }
  return (a + b) / 2;
}

TEST_F(SigBurst, SimulatedBurstFollowsTheAfcValue) {
  zel8NV *nv = nvLive();
  nv->fafc_simlo = 9;
  nv->fafc_simhi = 11;
  setPw(256);
  nv->pwdefs[0].trigs[0].fStart = -2;   // pulse centre in the middle of the capture
  const double fs = 36, K = 32768 / fs;
  for (int32_t afc : {INT32_MIN, -(1 << 30), 0, 1 << 30, INT32_MAX}) {
    iAfcValue = afc;
    std::vector<int16_t> x(256);
    burstSimulate(x.data(), &nv->pwdefs[0], 1);
    // Expected from the phase increments: middle of the span plus the AFC share.
    const double inc = std::floor((11 + 9) * K + 0.5) * 65536.0 + double(afc >> 16) * 2 * std::floor((11 - 9) * K + 0.5);
    const double want = inc / 4294967296.0 * fs;
    EXPECT_NEAR(want, 10 + double(afc >> 16) / 32768.0, 0.002);   // linear from simlo to simhi
    EXPECT_NEAR(peakFrequency(x, fs, 8, 12), want, 0.01) << afc;
    // The pulse sits at the capture's centre: 1 us of cos(pi t), silent elsewhere.
    EXPECT_LT(std::abs(x[10]), 400);
    int big = 0;
    for (int i = 110; i < 146; i++) big = std::max(big, std::abs(int(x[size_t(i)])));
    EXPECT_GT(big, 10000);
  }
}

}  // namespace
