// Moments and threshold tests, range averaging, point clutter, dual-PRF
// unfolding and the speckle filter on hand-made records.
#include <cstring>

#include "proc_fixture.h"

namespace {

class ProcMoments : public proctest::Proc {
protected:
  procSumRecord sums[64] = {};
  procSumRecord avg[64] = {};
  procWorkRecord work[64] = {};
  procMomentRecord mom[64] = {};
  // One valid averaged bin with the given sums.
  void bin(int i, float T, float S, zel8Complex r1, zel8Complex r2 = {0, 0}, int pulses = 32) {
    avg[i] = procSumRecord{T, S, r1, r2};
    mm->avgResults[i] = procResultWord{};
    mm->avgResults[i].lValid = 1;
    mm->avgResults[i].nPulses = static_cast<uint16_t>(pulses);
    mm->avgResults[i].fRangeKm = 10.0f;
  }
};

TEST_F(ProcMoments, PowerVelocitySqiAndWidthOfKnownSums) {
  const float N = 1.0f;
  bin(0, 101, 101, {50.5f, 50.5f});            // 20 dB, velocity pi/4, SQI 0.707
  bin(1, 0.5f, 0.5f, {0.1f, 0});               // T <= N: no dBT, no dBZ
  bin(2, 101, 101, {200, 0});                  // |R1| > S: SQI 1, r <= 1: width 0
  bin(3, 101, 101, {0, 0});                    // no R1: no velocity, no width
  bin(4, 101, 101, {50, 0});                   // width from lag 1: r = 2
  mm->avgResults[5] = procResultWord{};        // not valid
  mom[5].lDbzValid = 1;                        // stale value of an earlier ray
  procComputeMoments(0, 6, avg, work, mom, N, N);
  EXPECT_TRUE(mom[0].lDbtValid && mom[0].lDbzValid && mom[0].lVelValid && mom[0].lWidthValid);
  EXPECT_NEAR(mom[0].fDbz, 20.0f, 1e-4);
  EXPECT_NEAR(mom[0].fSqi, std::sqrt(2.0f) * 50.5f / 101, 1e-5);
  EXPECT_EQ(mom[0].iVel, 8192);
  EXPECT_FALSE(mom[1].lDbtValid || mom[1].lDbzValid);
  EXPECT_EQ(mom[1].iThresh[0] & PROC_TH_SIG, 0);
  EXPECT_FLOAT_EQ(mom[2].fSqi, 1.0f);
  EXPECT_TRUE(mom[2].lWidthValid);
  EXPECT_EQ(mom[2].fWidth, 0.0f);
  EXPECT_FALSE(mom[3].lVelValid || mom[3].lWidthValid);
  EXPECT_NEAR(mom[4].fWidth, std::sqrt(2 * std::log(2.0)) / M_PI, 1e-5);
  EXPECT_EQ(mom[5].lDbzValid, 0);
  // Window code 1 on 32 pulses takes (pi 0.031)^2 off d.
  mm->avgResults[4].iMode[0] = 1;
  procComputeMoments(4, 1, avg, work, mom, N, N);
  double d = 2 * std::log(2.0) - std::pow(M_PI * 0.031, 2);
  EXPECT_NEAR(mom[4].fWidth, std::sqrt(d) / M_PI, 1e-5);
  // Lag-2 width.
  g->zel8NV.opprm.iflags = 0x80;
  bin(6, 101, 101, {80, 0}, {40, 0});
  procComputeMoments(6, 1, avg, work, mom, N, N);
  EXPECT_NEAR(mom[6].fWidth, std::sqrt((2.0 / 3) * std::log(2.0)) / M_PI, 1e-5);
}

TEST_F(ProcMoments, CalibrationAddsRangeConstantAndAttenuation) {
  struct Case {
    float rangeKm;
    uint16_t attenCode;   // two-range code of dB per km
    int16_t calib16;      // dBZ0 in 1/16 dB
    float dbz;            // 20 dB SNR + 20 log10(r) + dBZ0 + a r
  };
  const Case cases[] = {
      {10.0f, 0, -30 * 16, 10.0f},
      {10.0f, 10000, -30 * 16, 11.0f},       // 0.1 dB/km
      {100.0f, 20000, -50 * 16, 120.0f},     // 1.1 dB/km over 100 km
      {1.0f, 5000, 0, 20.05f},               // 0.05 dB/km
  };
  g->zel8NV.opprm.iflags = 1;
  for (const Case &c : cases) {
    g->zel8NV.opprm.iz_calib = c.calib16;
    g->zel8NV.opprm.gas_atten = c.attenCode;
    bin(0, 101, 101, {10, 0});
    mm->avgResults[0].fRangeKm = c.rangeKm;
    procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
    EXPECT_NEAR(mom[0].fDbz, c.dbz, 0.05f) << c.rangeKm << " " << c.attenCode;
    EXPECT_NEAR(mom[0].fDbt, c.dbz, 0.05f) << c.rangeKm << " " << c.attenCode;
  }
}

// The LOG threshold of every parameter but dBT rises with the clutter power
// T - S: slope1 dB per dB above knee1, slope2 above knee2.
TEST_F(ProcMoments, ClutterRaisesTheLogThreshold) {
  struct Case {
    float clutter, S;   // T = S + clutter, noise 1
    bool log;
  };
  // knee1 10 dB, knee2 50 dB, slope1 0.15, slope2 1; LOG ratio 10 (10 dB).
  const Case cases[] = {
      {5, 10.1f, true},          // below knee1: no correction
      {5, 9.9f, false},
      {1000, 20.0f, true},       // 30 dB: +3 dB
      {1000, 19.9f, false},
      {1e6f, 400.0f, true},      // 60 dB: +6 + 10 dB
      {1e6f, 395.0f, false},
  };
  g->zel8NV.fCltSigBegDB[0] = 10;
  g->zel8NV.fCltSigBegDB[1] = 50;
  g->zel8NV.fCltSigSlope[0] = 0.15f;
  g->zel8NV.fCltSigSlope[1] = 1.0f;
  g->thresholdRecords[0].fLogRatio = 10.0f;
  g->thresholdRecords[1].fLogRatio = 10.0f;
  for (const Case &c : cases) {
    bin(0, c.S + c.clutter, c.S, {1, 0});
    procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
    EXPECT_EQ((mom[0].iThresh[0] & PROC_TH_LOG) != 0, c.log) << c.clutter << " " << c.S;
    // dBT tests T against the plain ratio.
    EXPECT_EQ(mom[0].iThresh[1] & PROC_TH_LOG, PROC_TH_LOG) << c.clutter << " " << c.S;
  }
}

// dBZ, dBT, velocity and width follow the truth tables of records 0, 1, 2, 3.
TEST_F(ProcMoments, EachMomentFollowsItsOwnTruthTable) {
  for (int failing = 0; failing < 4; ++failing) {
    for (int k = 0; k < 4; ++k) g->thresholdRecords[k].iFlags = k == failing ? 0 : 0xFFFF;
    bin(0, 101, 101, {50, 0});
    procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
    const uint8_t valid[4] = {mom[0].lDbzValid, mom[0].lDbtValid, mom[0].lVelValid, mom[0].lWidthValid};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(valid[k], k == failing ? 0 : 1) << failing << " " << k;
  }
}

TEST_F(ProcMoments, ThresholdBitsAndTruthTables) {
  struct Case {
    const char *what;
    float T, S, r1;
    float log, csr, sqi, sig;   // thresholds of record 0 (dB, dB, -, dB)
    uint16_t table;
    uint8_t bits;                // expected pass bits of record 0
    bool dbz;
  };
  const Case cases[] = {
      {"all pass, table all", 101, 101, 90, 10, -1, 0.5f, 10, 0xFFFF, 15, true},
      {"all pass, table none", 101, 101, 90, 10, -1, 0.5f, 10, 0x0000, 15, false},
      {"LOG fails at 30 dB", 101, 101, 90, 30, -1, 0.5f, 10, 1 << 14, 14, true},
      {"CSR fails: -3 dB of clutter", 200, 101, 90, 10, -2, 0.5f, 10, 1 << 13, 13, true},
      {"SQI fails", 101, 101, 40, 10, -1, 0.5f, 10, 1 << 11, 11, true},
      {"SIG fails", 101, 101, 90, 10, -1, 0.5f, 25, 1 << 7, 7, true},
      {"table needs LOG only, LOG fails", 101, 101, 90, 30, -1, 0.5f, 10, 0xAAAA, 14, false},
  };
  for (const Case &c : cases) {
    thresholdRecord &r = g->thresholdRecords[0];
    r.fLog = c.log;
    r.fLogRatio = std::pow(10.0f, c.log / 10);
    r.fCsr = c.csr;
    r.fSqi = c.sqi;
    r.fSig = c.sig;
    r.iFlags = c.table;
    bin(0, c.T, c.S, {c.r1, 0});
    procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
    EXPECT_EQ(mom[0].iThresh[0], c.bits) << c.what;
    EXPECT_EQ(mom[0].lDbzValid != 0, c.dbz) << c.what;
  }
  // Near saturation only dBT may pass LOG.
  g->thresholdRecords[0] = g->thresholdRecords[1];
  bin(0, 101, 101, {90, 0});
  mm->avgResults[0].iMode[1] = 1;
  procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
  EXPECT_EQ(mom[0].iThresh[0] & PROC_TH_LOG, 0);
  EXPECT_EQ(mom[0].iThresh[1] & PROC_TH_LOG, PROC_TH_LOG);
  g->zel8NV.opprm.filter = PROC_THOPT_NO_SATURATION;   // saturation test off
  procComputeMoments(0, 1, avg, work, mom, 1.0f, 1.0f);
  EXPECT_EQ(mom[0].iThresh[0] & PROC_TH_LOG, PROC_TH_LOG);
}

TEST_F(ProcMoments, RangeAveragingByTwoSkipsInvalidBins) {
  setBins(24);
  g->iRangeAvg = 2;
  g->iOutputBins = 12;
  for (int i = 0; i < 24; ++i) {
    sums[i] = procSumRecord{float(i), float(i), {1, float(i)}, {0, 0}};
    mm->results[i] = procResultWord{1, {2, 0}, {}, static_cast<uint16_t>(10 + i), uint32_t(1) << (i % 8), 1.0f + i};
  }
  mm->results[11].lValid = 0;
  int32_t args[2] = {0, 24};
  averageRange(args, sums, avg, sizeof(procSumRecord), nullptr, nullptr);
  EXPECT_FLOAT_EQ(avg[5].T, 10.0f);   // bin 10 alone
  EXPECT_EQ(mm->avgResults[5].nPulses, 20);
  EXPECT_FLOAT_EQ(avg[6].T, 12.5f);   // bins 12 and 13
  EXPECT_FLOAT_EQ(avg[6].R1.im, 12.5f);
  EXPECT_EQ(mm->avgResults[6].nPulses, 23);   // 22.5 rounds up
  EXPECT_FLOAT_EQ(mm->avgResults[6].fRangeKm, 13.5f);
  EXPECT_EQ(mm->avgResults[6].iFlags, (1u << 4) | (1u << 5));
  EXPECT_EQ(mm->avgResults[6].iMode[0], 2);
  // A CSR test that rejects every bin leaves the output empty.
  float ratio = 2.0f;
  averageRange(args, sums, avg, sizeof(procSumRecord), lProcCsrTestSums, &ratio);
  EXPECT_EQ(mm->avgResults[6].lValid, 0);
  EXPECT_EQ(avg[6].T, 0.0f);
}

TEST_F(ProcMoments, RangeWindowWithoutReduction) {
  setBins(8);
  g->zel8NV.opprm.ibin_smooth = 2;   // 3-bin window
  for (int i = 0; i < 8; ++i) {
    sums[i] = procSumRecord{float(i), float(i), {0, 0}, {0, 0}};
    mm->results[i] = procResultWord{};
    mm->results[i].lValid = 1;
  }
  int32_t args[2] = {0, 8};
  averageRange(args, sums, avg, sizeof(procSumRecord), nullptr, nullptr);
  EXPECT_FLOAT_EQ(avg[0].T, 0.5f);   // bins 0, 1
  EXPECT_FLOAT_EQ(avg[4].T, 4.0f);   // bins 3, 4, 5
  EXPECT_FLOAT_EQ(avg[7].T, 6.5f);   // bins 6, 7
}

TEST_F(ProcMoments, PointClutterIsFlaggedAndInterpolated) {
  setBins(9);
  for (int i = 0; i < 9; ++i) {
    sums[i] = procSumRecord{1.0f + i, 1.0f + i, {0, 0}, {0, 0}};
    mm->results[i] = procResultWord{};
    mm->results[i].lValid = 1;
  }
  sums[4].T = sums[4].S = 1000.0f;
  int32_t args[2] = {0, 9};
  uint16_t word = 0x8000 | (10 << 3) | 0;   // 10 dB above the bins 1 away
  removePointClutter(args, sums, word, 0xC000);
  for (int i = 0; i < 9; ++i) EXPECT_EQ((mm->results[i].iFlags & 0x8) != 0, i == 4) << i;
  EXPECT_FLOAT_EQ(sums[4].T, 5.0f);   // between bins 3 (4) and 5 (6)
  EXPECT_NE(mm->results[4].iFlags & 0x80000, 0u);
  EXPECT_EQ(mm->results[3].iFlags & 0x80000, 0u);
}

TEST(ProcUnfold, NoiseFreeVelocitiesUnfoldExactly) {
  EXPECT_EQ(iUnfoldVelocity(0, 0, 2, false, false), 0);
  for (int code = 1; code <= 3; ++code) {
    int N = code + 1;   // ratio N:(N+1)
    for (bool low : {false, true}) {
      for (double v = -0.95 * N; v <= 0.95 * N; v += 0.173) {   // v in high-PRF Nyquists
        double vaLow = double(N) / (N + 1);
        auto phase = [](double x) { return static_cast<uint16_t>(static_cast<int64_t>(std::floor(x * 32768 + 0.5)) & 0xFFFF); };
        uint16_t high = phase(v), lowPhase = phase(v / vaLow);
        uint16_t out = low ? iUnfoldVelocity(lowPhase, high, code, true, false)
                           : iUnfoldVelocity(high, lowPhase, code, false, false);
        double expect = v / N * 32768;
        EXPECT_NEAR(static_cast<int16_t>(out), expect, 2.0) << "code " << code << " low " << low << " v " << v;
      }
    }
  }
  // Difference method.
  EXPECT_EQ(iUnfoldVelocity(100, 300, 1, false, true), 200);
  EXPECT_EQ(iUnfoldVelocity(100, 300, 1, true, true), static_cast<uint16_t>(-200));
}

TEST_F(ProcMoments, DualPrfKeepsThePreviousRayAndNeedsBoth) {
  g->iUnfoldCode = 2;
  mom[0].iVel = 0;
  mom[0].lVelValid = 1;
  mom[1].iVel = 1234;
  mom[1].lVelValid = 1;
  mom[0].iPrevVel = 0x00010000;   // previous ray: phase 0, valid
  mom[1].iPrevVel = 0;            // previous ray: none
  mom[1].fWidth = 0.4f;
  mm->cpi.lLowPrf = 0;
  unfoldDualPrf(2, mom);
  EXPECT_EQ(mom[0].lVelValid, 1);
  EXPECT_EQ(mom[0].iVel, 0);
  EXPECT_EQ(mom[1].lVelValid, 0);
  EXPECT_EQ(mom[1].iPrevVel, 0x00010000u | 1234u);
  EXPECT_FLOAT_EQ(mom[1].fWidth, 0.4f);
  mm->cpi.lLowPrf = 1;
  unfoldDualPrf(2, mom);
  EXPECT_FLOAT_EQ(mom[1].fWidth, 0.3f);
}

TEST_F(ProcMoments, SpeckleFilterRemovesLoneBins) {
  setBins(7);
  g->zel8NV.opprm.iflags = 2;   // dBZ, width, S-SNR and velocity bytes only
  const int pattern[7] = {1, 0, 0, 1, 1, 0, 1};
  for (int i = 0; i < 7; ++i) mom[i].lDbzValid = mom[i].lDbtValid = static_cast<uint8_t>(pattern[i]);
  filterSpeckle(4, 0, mom);
  filterSpeckle(3, 4, mom);
  const int expect[7] = {0, 0, 0, 1, 1, 0, 0};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(mom[i].lDbzValid, expect[i]) << i;
    EXPECT_EQ(mom[i].lDbtValid, pattern[i]) << i;
  }
}

} // namespace

namespace {

TEST_F(ProcMoments, EncodeOnlyRequestedArraysOfTheShare) {
  setBins(8);
  g->iOutputMask = 0x8001;   // dBZ and flags
  for (int i = 0; i < 8; ++i) {
    mom[i].lDbzValid = 1;
    mom[i].fDbz = 10.0f;
    mm->avgResults[i].iFlags = 0x80000 | 0x10 | (i << 20);
  }
  mom[2].lDbzValid = 0;
  memset(mm->outArrays, 0xEE, sizeof mm->outArrays);
  int32_t args[2] = {0, 4};
  dtype_conv conv{};
  encodeMoments(args, mom, &conv);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mm->outArrays[0][i], i == 2 ? 0 : 84) << i;
    EXPECT_EQ(mm->outArrays[15][i], 0x18) << i;
    EXPECT_EQ(mm->outArrays[1][i], 0xEEEE) << i;   // dBT not requested
  }
  EXPECT_EQ(mm->outArrays[0][4], 0xEEEE);        // not this copy's share
}

} // namespace
