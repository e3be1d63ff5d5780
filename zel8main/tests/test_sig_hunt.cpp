// Burst pulse hunt and timing tracking: the AFC-stepping hunt over N points
// (the DAC words the card receives at each step), the hunt that finds no
// burst, the timing-only hunt, a restart on a pulse-width change, and the
// thresholds and limits of the tracking step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "taltest/bounds.h"
#include "rt_fixture.h"
#include "tal/timerec.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/host.h"

namespace {

class SigHunt : public RtTree {
protected:
  // The DAC word of the default span: floor(v (65535 / 2^32) - 0.5 + 0.5).
  static void record(std::vector<int> *out) {
    const int v = iAfcValue >> 16;
    const int word = int(std::floor(double(iAfcValue) * 65535.0 / 4294967296.0));
    EXPECT_EQ(int16_t(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_DAC_VALUE] & 0xFFFF), word) << v;
    out->push_back(v);
  }
  void SetUp() override {
    RtTree::SetUp();
    zel8NV *nv = nvLive();
    nv->fSyClk = 36;
    nv->ifdconf = 1 | 4;
    nv->iafc_lolimit = -32768;
    nv->iafc_hilimit = 32767;
    nv->lafc_freqinc = 1;
    nv->lBpHuntEnable = 1;
    nv->lEnableBPT = 1;
    nv->iBpHuntFreqs = 5;
    nv->fBpHuntSettle = 0;
    nv->lsimburst = 1;
    nv->fburst_minpwr = -15;
    nv->fifreq = 30;
    nv->nPWidths = 1;
    nv->pwdefs[0].implength = 64;
    nv->pwdefs[0].ibfelength = 64;
    nv->pwdefs[0].trigs[0].fStart = 1.5f;
    burstResetState();
  }
  // Runs the hunt to its end; the AFC values (upper 16 bits) it steps
  // through, each checked against the DAC word the card then holds.
  std::vector<int> runHunt() {
    std::vector<int> dac;
    int32_t last = iAfcValue;
    bool running = bpHuntStep(zm.rx[0], true, true);
    const uint32_t t0 = GetTimeMs();
    while (running && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
      if (iAfcValue != last) {
        last = iAfcValue;
        record(&dac);
      }
      usleep(2000);
      running = bpHuntStep(zm.rx[0], true, false);
    }
    if (iAfcValue != last) record(&dac);
    EXPECT_FALSE(running);
    return dac;
  }
};

TEST_F(SigHunt, AfcSteppingVisitsTheSpanAndEndsWhereTheBurstWas) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  zel8NV *nv = nvLive();
  // Points k/6 of the span, k = 1..5, in double precision.
  std::vector<int> points;
  for (int k = 1; k <= 5; k++) points.push_back(int(std::floor(k * 65536.0 / 6 + 0.5)) - 32768);
  EXPECT_EQ(points, (std::vector<int>{-21845, -10923, 0, 10923, 21845}));
  // The simulated burst: f = a simhi + (1 - a) simlo reads min(0, (5 - |f - IF|) 20) dBm,
  // found above -15 dBm: of the five points only the last one.
  nv->fafc_simlo = 14;
  nv->fafc_simhi = 38;
  for (int p : points) {
    const double a = p / 32768.0, f = a * 38 + (1 - a) * 14;
    const double dbm = std::min(0.0, (5 - std::fabs(f - 30)) * 20);
    EXPECT_EQ(dbm > -15, p == 21845) << p << " " << f;
  }
  iAfcValue = 123 << 16;
  lBurstHuntDone = false;
  std::vector<int> dac = runHunt();
  // Every point in turn, then the mean of the points where the burst was found.
  EXPECT_EQ(dac, points);
  EXPECT_EQ(iAfcValue, 21845 << 16);
  EXPECT_FALSE(lHuntFailed);
  EXPECT_TRUE(lBurstHuntDone);
  EXPECT_FLOAT_EQ(fBurstTimingOffsetUs, -(1.5f + 2.0f));
}

TEST_F(SigHunt, BurstBeyondTheRangeFailsAndRestoresTheAfc) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  nvLive()->fafc_simlo = 50;
  nvLive()->fafc_simhi = 60;
  iAfcValue = 77 << 16;
  setBptOffsetUsec(1.25f);
  std::vector<int> dac = runHunt();
  ASSERT_EQ(dac.size(), 6u);
  EXPECT_EQ(dac.back(), 77);
  EXPECT_EQ(iAfcValue, 77 << 16);
  EXPECT_TRUE(lHuntFailed);
  EXPECT_FLOAT_EQ(fBurstTimingOffsetUs, 1.25f);
}

TEST_F(SigHunt, WithoutAfcSteppingOnlyTheTimingIsMeasured) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  nvLive()->fafc_simlo = 29;
  nvLive()->fafc_simhi = 31;
  for (int variant = 0; variant < 3; variant++) {
    burstResetState();
    nvLive()->iBpHuntFreqs = variant == 0 ? 0 : 5;
    nvLive()->iAfcServoType = variant == 1 ? 1 : 0;
    nvLive()->ifdconf = variant == 2 ? 4 : 5;   // AFC disabled
    iAfcValue = 5 << 16;
    std::vector<int> dac = runHunt();
    EXPECT_TRUE(dac.empty()) << variant;
    EXPECT_EQ(iAfcValue, 5 << 16);
    EXPECT_FLOAT_EQ(fBurstTimingOffsetUs, -3.5f) << variant;
    EXPECT_FALSE(lHuntFailed);
  }
  // Nothing enabled: no hunt starts.
  nvLive()->lEnableBPT = 0;
  nvLive()->ifdconf = 4;
  EXPECT_FALSE(bpHuntStep(zm.rx[0], true, true));
}

TEST_F(SigHunt, PulseWidthChangeRestartsTheHunt) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  nvLive()->fafc_simlo = 26;
  nvLive()->fafc_simhi = 38;
  ASSERT_TRUE(bpHuntStep(zm.rx[0], true, true));   // state 1 -> 2, first point
  usleep(3000);
  ASSERT_TRUE(bpHuntStep(zm.rx[0], true, false));
  EXPECT_EQ(bpHunt.iHuntState, 2);
  EXPECT_EQ(bpHunt.iStepIndex, 2);
  nvLive()->pwdefs[0].implength = 65;
  usleep(3000);
  EXPECT_TRUE(bpHuntStep(zm.rx[0], true, false));
  EXPECT_EQ(bpHunt.iHuntState, 1);
  EXPECT_FLOAT_EQ(bpHunt.fStepWait, 0.1f);
  // A query neither steps nor starts.
  EXPECT_TRUE(bpHuntStep(zm.rx[0], false, false));
  EXPECT_EQ(bpHunt.iHuntState, 1);
}

TEST_F(SigHunt, SimulatedWideCapturePower) {
  zel8NV *nv = nvLive();
  const struct {
    double simMHz;
    float want;
  } cases[] = {{30, 0}, {34.9, 0}, {36, -20}, {24, -20}, {45, -200}};
  for (auto c : cases) {
    nv->fafc_simlo = nv->fafc_simhi = float(c.simMHz);
    float pos = 0, pwr = 0;
    bpHuntPulse(nullptr, &pos, &pwr, &nv->pwdefs[0]);
    EXPECT_NEAR(pwr, c.want, 1e-3) << c.simMHz;
    EXPECT_FLOAT_EQ(pos, -3.5f);
  }
}

TEST_F(SigHunt, TrackingThresholdsAndLimits) {
  zel8NV *nv = nvLive();
  nv->pwdefs[0].implength = 100;
  nv->pwdefs[0].ibfelength = 100;
  const double ts = 1 / 36.0;
  struct Case {
    float centre, var, offset;
    float want;
  } cases[] = {
      {50.75f, 0, 0, 0},                                   // exactly at the threshold: no move
      {51.0f, 0, 0, 0},                                    // 1 sample: at most 1.5 samples, no move
      {51.6f, 0, 0, float(-1.6 * ts)},                     // 1.6 samples
      {60.0f, 100, 0, 0},                                  // inside sqrt(var) + 0.75
      {60.0f, 0, 0.5f, float(0.5 - 10 * ts)},
      {99.0f, 0, -14.5f, -15.0f},                          // clamped
      {0.0f, 0, 14.9f, 15.0f},
  };
  for (const Case &c : cases) {
    setBptOffsetUsec(c.offset);
    burstMeas.fCentre = c.centre;
    burstMeas.fCentreVar = c.var;
    burstTimingTrack();
    EXPECT_NEAR(fBurstTimingOffsetUs, c.want, 1e-5) << c.centre << " " << c.offset << " " << c.var;
    if (fBurstTimingOffsetUs != c.offset) {
      const double e = std::fabs(c.centre - 50.0);
      EXPECT_NEAR(burstMeas.fCentreVar, (e + 3) * (e + 3), 1e-3);
    }
  }
  // A big move (more than a quarter of the estimator window) restarts the AFC lock.
  setBptOffsetUsec(0);
  burstMeas.fCentreVar = 0;
  burstMeas.fCentre = 80;
  burstMeas.lBurstValid = true;
  burstTimingTrack();
  EXPECT_FALSE(burstMeas.lBurstValid);
}

}  // namespace
