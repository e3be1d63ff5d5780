// Per-pulse phase correction and the physical target simulator on the
// headers and samples of one channel.
#include <cmath>
#include <complex>

#include "aq_rig.h"

namespace {

using cplx = std::complex<double>;

class AqPhase : public AqRig {
protected:
  void SetUp() override {
    AqRig::SetUp();
    nvLive()->fSyClk = 72.0f;  // no card: the set-up's clock
    // 300 bins of 60 clocks (125 m at 72 MHz).
    zg()->iAcquiredBins = 300;
    for (int i = 0; i < 300; i++) zg()->binStartTable[i] = 60 * (i + 1);
    nvLive()->fifreq = 30;
    nvLive()->lifsign = 1;
    buildBinPhaseTables();
    for (int j = 0; j < 8; j++) {
      hdrs[j] = zel8PulseHdr{};
      hdrs[j].iSysTime = 1000000u - 36000u * static_cast<uint32_t>(j);
      hdrs[j].iNumVecs = 301;
      history[j] = &hdrs[j];
    }
  }
  zel8PulseHdr hdrs[8];
  zel8PulseHdr *history[8];
  zel8tsIQ x[301];
};

TEST_F(AqPhase, CorrectionByTableBurstPhaseAndAmplitude) {
  for (int k = 0; k < 301; k++) x[k] = zel8tsIQ{static_cast<float>(k % 7) - 3, static_cast<float>(k % 5) - 2};
  const cplx burst(3, 4);
  x[0] = zel8tsIQ{3, 4};
  hdrs[0].RX[0].fBurstMag = 5;
  struct Case {
    uint32_t phLock;
    cplx w;
  } cases[] = {{0, 1.0}, {1, std::conj(burst) / 5.0}};
  for (const Case &c : cases) {
    nvLive()->iPhLock = c.phLock;
    nvLive()->lampc_inuse = 0;
    zel8tsIQ y[301];
    memcpy(y, x, sizeof x);
    burstPhaseCorrect(history, y, 0, 0);
    EXPECT_EQ(y[0].fI, 3.0f);  // the burst sample stays
    for (int k = 1; k < 301; k++) {
      const cplx t(binPhaseTable[0][k - 1].fRe, binPhaseTable[0][k - 1].fIm);
      const cplx want = cplx(x[k].fI, x[k].fQ) * t * c.w;
      EXPECT_NEAR(y[k].fI, want.real(), 1e-5) << c.phLock << " " << k;
      EXPECT_NEAR(y[k].fQ, want.imag(), 1e-5) << c.phLock << " " << k;
    }
  }
}

TEST_F(AqPhase, AmplitudeControlRestartsWhenTheBurstJumps) {
  nvLive()->iampc_expulses = 2;
  zg()->fAmpcDecay = 0.5;
  ampcRecord r{1.0f, 0};
  for (int i = 1; i <= 6; i++) EXPECT_FALSE(lAmpcAverage(&r, 1.0f)) << i;
  EXPECT_TRUE(lAmpcAverage(&r, 1.0f));  // the 7th = 3 x 2 + 1
  // A doubling: the count starts again, the average follows.
  EXPECT_FALSE(lAmpcAverage(&r, 2.5f));
  EXPECT_FLOAT_EQ(r.fAverage, 1.75f);
  for (int i = 2; i <= 6; i++) EXPECT_FALSE(lAmpcAverage(&r, 2.5f)) << i;
  EXPECT_TRUE(lAmpcAverage(&r, 2.5f));
  // Used by the correction: the samples scale by average / magnitude.
  nvLive()->lampc_inuse = 1;
  nvLive()->iPhLock = 0;
  auto *rec = reinterpret_cast<ampcRecord *>(&zg()->iAmpcAverage[0]);
  *rec = ampcRecord{2.0f, 100};
  hdrs[0].RX[0].fBurstMag = 2.0f;
  for (zel8tsIQ &s : x) s = zel8tsIQ{1, 0};
  burstPhaseCorrect(history, x, 0, 0);
  EXPECT_NEAR(std::hypot(x[5].fI, x[5].fQ), 1.0, 1e-5);  // average 2 over magnitude 2
  hdrs[0].RX[0].fBurstMag = 1.5f;
  for (zel8tsIQ &s : x) s = zel8tsIQ{1, 0};
  burstPhaseCorrect(history, x, 0, 0);
  EXPECT_NEAR(std::hypot(x[5].fI, x[5].fQ), rec->fAverage / 1.5, 1e-5);
}

TEST_F(AqPhase, DopplerToPhaseRate) {
  EXPECT_EQ(iDopplerToPhaseRate(0.005f), 0);
  EXPECT_EQ(iDopplerToPhaseRate(-0.01f), 0);
  EXPECT_EQ(iDopplerToPhaseRate(1000.0f), 59652);  // 2^32 x 1000 / 72e6
  EXPECT_EQ(iDopplerToPhaseRate(-1000.0f), -59652);
}

TEST_F(AqPhase, TargetBeyondTheRangeComesBackAsSecondTrip) {
  // PRT of 36000 clocks = 75 km; the bins reach 37.5 km.  A target at 80 to
  // 85 km shows, from the previous pulse's echo, at 5 to 10 km.
  nvLive()->iPhLock = 0;
  dspPhysTargSim &t = nvLive()->physTargSims[0];
  t = dspPhysTargSim{};
  t.iFlags = 1;
  t.iStartKM10 = 800;
  t.iLengthKM10 = 50;
  t.iPowerDB10 = 200;  // amplitude 10
  EXPECT_FALSE(lTargetSimActive());
  zg()->lTargetSim = 1;
  EXPECT_TRUE(lTargetSimActive());
  hdrs[1].iTxPhase = 0x4000;
  for (zel8tsIQ &s : x) s = zel8tsIQ{0, 0};
  simulateTargets(history, x, 0, 0);
  const double K = 72.0 * 2000000.0 / 299792.5;
  const int64_t g = static_cast<int64_t>(std::floor(K * 80 + 0.5)) - 36000;
  const int64_t len = static_cast<int64_t>(std::floor(K * 5 + 0.5));
  const double phi = -(16384.0 / 65535.0) * 2 * M_PI;
  int lit = 0;
  for (int k = 0; k < 300; k++) {
    const int64_t T = zg()->binStartTable[k];
    const bool in = T > g && T <= g + len;
    lit += in;
    EXPECT_NEAR(x[k + 1].fI, in ? 10 * std::sin(phi) : 0.0, 1e-4) << k;
    EXPECT_NEAR(x[k + 1].fQ, in ? 10 * std::cos(phi) : 0.0, 1e-4) << k;
  }
  EXPECT_EQ(lit, 40);
  // The target is on channel 1 only: channel 0 gets nothing.
  t.iFlags = 2;
  for (zel8tsIQ &s : x) s = zel8tsIQ{0, 0};
  simulateTargets(history, x, 0, 0);
  for (int k = 0; k < 301; k++) EXPECT_EQ(x[k].fI, 0.0f);
}

TEST_F(AqPhase, PhaseLockOnlyAboveTheBurstThreshold) {
  nvLive()->iPhLock = 2;
  nvLive()->lampc_inuse = 0;
  nvLive()->fburst_minpwr = -20;
  zg()->fFullScaleDbm = 0;
  setupTrigTiming();  // keeps the burst levels (no receiver here)
  const double threshold = std::sqrt(fBurstSetupLevel[0]) * 2147483648.0;
  for (double m : {threshold * 0.5, threshold * 2}) {
    x[0] = zel8tsIQ{0, static_cast<float>(m)};  // burst at 90 degrees
    hdrs[0].RX[0].fBurstMag = static_cast<float>(m);
    for (int k = 1; k < 301; k++) x[k] = zel8tsIQ{1, 0};
    burstPhaseCorrect(history, x, 0, 0);
    const cplx t(binPhaseTable[0][9].fRe, binPhaseTable[0][9].fIm);
    const cplx want = m > threshold ? t * cplx(0, -1) : t;
    EXPECT_NEAR(x[10].fI, want.real(), 1e-5) << m;
    EXPECT_NEAR(x[10].fQ, want.imag(), 1e-5) << m;
  }
}

}  // namespace
