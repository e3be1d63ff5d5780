// The pulse-pair tasks' block kernels against their plain reference forms
// on tables of cases: the moment step (procComputeMomentsRecords against
// procComputeMoments), the dual-polarisation step (pppDualPolFast against
// pppDualPol), KDP (kdpLeastSquares against kdpLeastSquaresPlain) and the
// output encoders (the task's encoding against encodeRun with the plain
// encoders).
//
// What "the same" means here: valid bytes, gates, threshold bits and KDP
// exactly; decibels, SQI, widths, correlations and phases to float rounding
// (the block kernels' logarithms and arc tangents are float polynomials with
// a relative error below 2e-7); the velocity code within one code where the
// phase lies within that error of a rounding boundary (the cases put phases
// there on purpose and count how many codes differ); output codes exactly.
#include <cstring>
#include <limits>

#include "proc_fixture.h"

namespace {

constexpr double TWO_PI_D = 6.283185307179586;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float QNAN = std::numeric_limits<float>::quiet_NaN();

class ProcBlock : public proctest::Proc {};

// Decibel-like values: equal infinities, else within 2e-5 of max(1, |y|).
void expectDb(float x, float y, const char *what, int bin) {
  if (std::isinf(y) || std::isnan(y)) {
    EXPECT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << what << " bin " << bin << ": " << x << " " << y;
  } else {
    EXPECT_NEAR(x, y, 2e-5 * std::max(1.0f, std::fabs(y))) << what << " bin " << bin;
  }
}

// ---- Moment step ------------------------------------------------------------

// Kinds of bins the table cycles through.
enum BinKind {
  WEATHER,        // random powers, phases and magnitudes
  CLUTTER,        // T far above S
  NEAR_NOISE,     // S just above and below the noise
  VEL_ROUND,      // R1's phase half a code from a rounding boundary
  VEL_WRAP,       // R1's phase next to +-pi
  ZERO_T,         // T = 0
  ZERO_S,         // S = 0
  NAN_T,          // T NaN
  NAN_S,          // S NaN
  NAN_R1,         // R1 NaN
  NO_R1,          // R1 = 0
  NO_R2,          // R2 = 0 (no lag-2 width)
  INF_T,          // T = +inf
  INVALID,        // result word not valid
  KINDS
};

procSumRecord makeSums(std::mt19937 &rng, BinKind kind, int i, float noise) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double S = noise * std::pow(10.0, -0.5 + 6.0 * u(rng));
  double T = S, a = (u(rng) * 2 - 1) * M_PI, mag = S * u(rng), mag2 = mag * (0.2 + 0.8 * u(rng));
  const double a2 = (u(rng) * 2 - 1) * M_PI;
  switch (kind) {
  case CLUTTER: T = S * std::pow(10.0, 1.0 + 4.0 * u(rng)); break;
  case NEAR_NOISE: T = noise * (i % 2 ? 1.001 : 0.999); break;
  case VEL_ROUND: a = (std::floor(u(rng) * 60000 - 30000) + 0.5) * TWO_PI_D / 65536; break;
  case VEL_WRAP: a = (i % 2 ? 1 : -1) * (M_PI - u(rng) * 3e-4); break;
  default: break;
  }
  procSumRecord r{static_cast<float>(T),
                  static_cast<float>(kind == NEAR_NOISE ? T : S),
                  {static_cast<float>(mag * std::cos(a)), static_cast<float>(mag * std::sin(a))},
                  {static_cast<float>(mag2 * std::cos(a2)), static_cast<float>(mag2 * std::sin(a2))}};
  switch (kind) {
  case ZERO_T: r.T = 0; break;
  case ZERO_S: r.S = 0; break;
  case NAN_T: r.T = QNAN; break;
  case NAN_S: r.S = QNAN; break;
  case NAN_R1: r.R1 = {QNAN, QNAN}; break;
  case NO_R1: r.R1 = {0, 0}; break;
  case NO_R2: r.R2 = {0, 0}; break;
  case INF_T: r.T = INF; break;
  default: break;
  }
  return r;
}

TEST_F(ProcBlock, MomentStepMatchesThePlainStepOnATable) {
  struct Case {
    int first, count;
    uint16_t iflags;     // bit 0 range correction, bit 7 lag-2 width
    uint16_t records;    // threshold records asked for
    bool noSatCheck;
    float noise;
    bool thresholdsOff;  // every limit passes
    bool same = false;   // S = T in every bin (as the pulse-pair modes give them)
    bool zeroNoise = false;   // the step is given noise 0 (noise unknown): every SNR infinite
  };
  const Case cases[] = {
      {0, 1, 0, 0x000F, false, 1.0f, false},
      {3, 7, 0x81, 0xFFFF, false, 1.0f, false},
      {0, 128, 0x1, 0x000F, false, 0.01f, false},
      {5, 129, 0x80, 0x0490, true, 3.0f, false},
      {0, 300, 0x1, 0x6C00, false, 1.0f, true},
      {17, 1000, 0x81, 0xFFFF, false, 100.0f, false},
      {0, 1000, 0x0, 0x000F, true, 1e-3f, false},
      {0, 700, 0x1, 0x000F, false, 1.0f, false, true},
      {9, 300, 0x81, 0xFFFF, true, 0.5f, false, true},
      {0, 500, 0x81, 0xFFFF, false, 1.0f, false, false, true},
      {4, 260, 0x1, 0x000F, true, 1.0f, false, true, true},
  };
  std::mt19937 rng(23);
  g->zel8NV.fCltSigSlope[0] = 0.5f;
  g->zel8NV.fCltSigSlope[1] = 0.25f;
  g->zel8NV.fCltSigBegDB[0] = 3.0f;
  g->zel8NV.fCltSigBegDB[1] = 20.0f;
  g->zel8NV.opprm.iz_calib = -30 * 16;
  g->zel8NV.opprm.gas_atten = 10000;
  int velocityDiffs = 0, boundaryDiffs = 0, velocities = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + " count " + std::to_string(c.count));
    g->zel8NV.opprm.iflags = c.iflags;
    g->zel8NV.opprm.filter = c.noSatCheck ? PROC_THOPT_NO_SATURATION : 0;
    for (int k = 0; k < 16; ++k) {
      thresholdRecord &r = g->thresholdRecords[k];
      r = thresholdRecord{};
      r.iFlags = static_cast<uint16_t>(c.thresholdsOff ? 0xFFFF : 0xFFFF - 0x1111 * (k % 3) - (k % 5 == 4 ? 0x00FF : 0));
      r.fLogRatio = c.thresholdsOff ? 0.0f : static_cast<float>(std::pow(10.0, 0.1 * k));
      r.fCsr = c.thresholdsOff ? -1e30f : 1.5f - 3.0f * static_cast<float>(k % 5) - 0.123f;
      r.fSig = c.thresholdsOff ? -1e30f : 2.0f * static_cast<float>(k % 4) + 0.0456f;
      r.fSqi = c.thresholdsOff ? -1.0f : 0.05f * static_cast<float>(k % 7) + 0.0123f;
    }
    const int end = c.first + c.count;
    std::vector<procSumRecord> avg(static_cast<size_t>(end));
    std::vector<procWorkRecord> wr(static_cast<size_t>(end)), wf(static_cast<size_t>(end));
    std::vector<procMomentRecord> mr(static_cast<size_t>(end)), mf(static_cast<size_t>(end));
    for (int i = 0; i < end; ++i) {
      const auto kind = static_cast<BinKind>((i * 7 + c.first) % KINDS);
      avg[static_cast<size_t>(i)] = makeSums(rng, kind, i, c.noise);
      if (c.same) {
        procSumRecord &r = avg[static_cast<size_t>(i)];
        if (!(r.T < INF)) r.T = c.noise * 10;   // NaN and inf as in no T = S block
        r.S = r.T;
      }
      procResultWord &w = mm->avgResults[i];
      w = procResultWord{};
      w.lValid = kind != INVALID;
      w.iMode[0] = static_cast<uint8_t>(i % 8);   // window codes, 5..7 without a correction
      w.iMode[1] = i % 13 == 0;
      w.nPulses = static_cast<uint16_t>(i % 17 == 0 ? 0 : 16 + i % 100);
      w.fRangeKm = static_cast<float>(i % 19 == 0 ? 0.0 : 0.05 + 0.37 * i);
      // Stale records of an earlier ray; the kept velocity (+52) must stay.
      memset(&mr[static_cast<size_t>(i)], 0x5A, sizeof(procMomentRecord));
      memset(&wr[static_cast<size_t>(i)], 0x5A, sizeof(procWorkRecord));
    }
    mf = mr;
    wf = wr;
    const float given = c.zeroNoise ? 0.0f : c.noise;
    procComputeMoments(c.first, c.count, avg.data(), wr.data(), mr.data(), given, given);
    procComputeMomentsRecords(c.first, c.count, avg.data(), wf.data(), mf.data(), given, given, c.records);
    const uint16_t wanted = c.records | 0x000F;
    for (int i = 0; i < end; ++i) {
      const procMomentRecord &a = mf[static_cast<size_t>(i)], &e = mr[static_cast<size_t>(i)];
      if (i < c.first) {   // outside the share: untouched
        ASSERT_EQ(memcmp(&a, &e, sizeof a), 0) << i;
        continue;
      }
      ASSERT_EQ(a.lDbtValid, e.lDbtValid) << i;
      ASSERT_EQ(a.lDbzValid, e.lDbzValid) << i;
      ASSERT_EQ(a.lTSnrValid, e.lTSnrValid) << i;
      ASSERT_EQ(a.lSSnrValid, e.lSSnrValid) << i;
      ASSERT_EQ(a.lVelValid, e.lVelValid) << i;
      ASSERT_EQ(a.lWidthValid, e.lWidthValid) << i;
      for (int k = 0; k < 16; ++k) ASSERT_EQ(a.iThresh[k], (wanted >> k & 1) ? e.iThresh[k] : 0) << i << " record " << k;
      expectDb(a.fDbt, e.fDbt, "dBT", i);
      expectDb(a.fDbz, e.fDbz, "dBZ", i);
      expectDb(a.fTSnr, e.fTSnr, "T SNR", i);
      expectDb(a.fSSnr, e.fSSnr, "S SNR", i);
      EXPECT_NEAR(a.fSqi, e.fSqi, 1e-6) << i;
      EXPECT_NEAR(a.fWidth * a.fWidth, e.fWidth * e.fWidth, 2e-7 + 5e-7 * e.fWidth * e.fWidth) << i;
      const int dv = std::abs(static_cast<int16_t>(a.iVel - e.iVel));
      EXPECT_LE(dv, 1) << i;
      const bool boundary = (i * 7 + c.first) % KINDS == VEL_ROUND;
      (boundary ? boundaryDiffs : velocityDiffs) += dv != 0;
      velocities += e.lVelValid;
      EXPECT_EQ(a.iPrevVel, e.iPrevVel) << i;
      const procWorkRecord &x = wf[static_cast<size_t>(i)], &y = wr[static_cast<size_t>(i)];
      EXPECT_TRUE(x.T == y.T || (std::isnan(x.T) && std::isnan(y.T))) << i;
      EXPECT_TRUE(x.S == y.S || (std::isnan(x.S) && std::isnan(y.S))) << i;
      if (std::isnan(y.mag1)) {
        EXPECT_TRUE(std::isnan(x.mag1) && std::isnan(x.arg1)) << i;
      } else {
        EXPECT_NEAR(x.mag1, y.mag1, 3e-7 * y.mag1) << i;
        EXPECT_NEAR(x.arg1, y.arg1, 1e-6) << i;
      }
      EXPECT_NEAR(x.mag2, y.mag2, 3e-7 * y.mag2) << i;
      EXPECT_NEAR(x.arg2, y.arg2, 1e-6) << i;
    }
  }
  // Half a code from a rounding boundary the codes may differ by one (and
  // some do: the cases reach the boundary); elsewhere hardly ever.
  EXPECT_GT(velocities, 500);
  EXPECT_GT(boundaryDiffs, 0);
  EXPECT_LE(velocityDiffs, velocities / 100);
}

// The records the requested outputs read.
TEST(ProcBlockRecords, ThresholdRecordsOfAMask) {
  EXPECT_EQ(iProcThresholdRecords(0), 0x000F);
  EXPECT_EQ(iProcThresholdRecords(0x8000), 0x000F);           // flags read no record
  EXPECT_EQ(iProcThresholdRecords(0x0010), 0x001F);           // ZDR
  EXPECT_EQ(iProcThresholdRecords(0x0020), 0x00AF);           // KDP: the RHOHV gate
  EXPECT_EQ(iProcThresholdRecords(0x0040), 0x00CF);           // PHIDP likewise
  EXPECT_EQ(iProcThresholdRecords(0x0800), 0x0C0F);           // PhiH: both RhoH records
  EXPECT_EQ(iProcThresholdRecords(0x2000), 0x600F);           // RhoV: both RhoV records
  EXPECT_EQ(iProcThresholdRecords(0xFFFF), 0x7FFF);
}

// ---- Dual polarisation --------------------------------------------------------

TEST_F(ProcBlock, DualPolarisationStepMatchesThePlainStep) {
  struct Case {
    int pol, rxMode, assign;
    uint32_t opts;   // bit 4 noise subtracted, bit 6 phases negated
  };
  std::vector<Case> cases;
  for (int pol = 0; pol < 4; ++pol)
    for (int rx : {0, 1})
      for (uint32_t opts : {0x5u, 0x1Fu, 0x4Fu}) cases.push_back({pol, rx, (pol + rx) % 2, opts});
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int first = 3, count = 300, end = first + count;
  setNoise(2.0f, 0.5f);
  g->zel8NV.opprm.zdr_offset = 16;
  g->zel8NV.opprm.ldr_offset = 300;
  g->zel8NV.fphidp_offset = 25.0f;
  int gated = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("pol " + std::to_string(c.pol) + " rx " + std::to_string(c.rxMode) + " opts " +
                 std::to_string(c.opts));
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(c.pol << 12);
    g->iRxMode = c.rxMode;
    g->zel8NV.lCoPolOnPriRx = static_cast<uint8_t>(c.assign);
    g->zel8NV.iPolFlags = c.opts;
    for (int k = 0; k < 16; ++k) {
      thresholdRecord &r = g->thresholdRecords[k];
      r.iFlags = static_cast<uint16_t>(k % 3 == 0 ? 0xFFFF : (k % 3 == 1 ? 0xFF0F : 0xAAAA));
      r.fLogRatio = 1.0f + 0.5f * static_cast<float>(k % 4);
    }
    std::vector<procLagRecord> lags(static_cast<size_t>(end));
    std::vector<procMomentRecord> mom(static_cast<size_t>(end));
    auto power = [&]() { return u(rng) < 0.05 ? 0.0f : static_cast<float>(std::pow(10.0, -1.0 + 4.0 * u(rng))); };
    auto corr = [&](double scale) {
      double a = (u(rng) * 2 - 1) * M_PI, m = scale * u(rng);
      return zel8Complex{static_cast<float>(m * std::cos(a)), static_cast<float>(m * std::sin(a))};
    };
    for (int i = 0; i < end; ++i) {
      procLagRecord &r = lags[static_cast<size_t>(i)];
      r = procLagRecord{};
      r.a.r0 = r.a.r0b = power();
      r.b.r0 = r.b.r0b = power();
      r.f.r0 = r.f.r0b = power();
      const double s = std::sqrt(static_cast<double>(r.a.r0) * r.b.r0);
      if (c.pol == 2) {
        r.e.r0 = r.e.r0b = power();
        r.xcEven = corr(std::sqrt(static_cast<double>(r.a.r0) * r.e.r0));
      } else {
        r.cross = corr(s);
      }
      r.xcOdd = corr(std::sqrt(static_cast<double>(r.b.r0) * r.f.r0));
      r.rx = corr(s);
      r.ry = corr(s);
      r.rhhvv = corr(r.a.r0 + r.b.r0);
      if (i % 37 == 5) r.rx = {0, 0};
      mm->avgResults[i] = procResultWord{};
      mm->avgResults[i].lValid = i % 23 != 0;
      for (int k = 0; k < 16; ++k) mom[static_cast<size_t>(i)].iThresh[k] = static_cast<uint8_t>(rng() & 15);
    }
    std::vector<procDualPolRecord> dr(static_cast<size_t>(end)), df(static_cast<size_t>(end));
    memset(dr.data(), 0x77, sizeof(procDualPolRecord) * dr.size());
    memset(df.data(), 0x77, sizeof(procDualPolRecord) * df.size());
    pppDualPol(first, count, lags.data(), mom.data(), dr.data());
    pppDualPolFast(first, count, lags.data(), mom.data(), df.data());
    for (int i = 0; i < end; ++i) {
      const procDualPolRecord &a = df[static_cast<size_t>(i)], &e = dr[static_cast<size_t>(i)];
      if (i < first) {
        ASSERT_EQ(memcmp(&a, &e, sizeof a), 0) << i;
        continue;
      }
      ASSERT_EQ(memcmp(a.gate, e.gate, sizeof a.gate), 0) << i;
      for (int k = 0; k < 7; ++k) gated += e.gate[k];
      expectDb(a.fZdr, e.fZdr, "ZDR", i);
      expectDb(a.fLdrh, e.fLdrh, "LDRH", i);
      expectDb(a.fLdrv, e.fLdrv, "LDRV", i);
      EXPECT_NEAR(a.fRhohv, e.fRhohv, 2e-6 * std::max(1.0f, std::fabs(e.fRhohv))) << i;
      EXPECT_NEAR(a.fRhoh, e.fRhoh, 2e-6 * std::max(1.0f, std::fabs(e.fRhoh))) << i;
      EXPECT_NEAR(a.fRhov, e.fRhov, 2e-6 * std::max(1.0f, std::fabs(e.fRhov))) << i;
      EXPECT_NEAR(a.fPhidp, e.fPhidp, 2e-6) << i;
      EXPECT_NEAR(a.fPhih, e.fPhih, 2e-6) << i;
      EXPECT_NEAR(a.fPhiv, e.fPhiv, 2e-6) << i;
      EXPECT_EQ(a.fKdp, e.fKdp) << i;
      // Bins without data: every field +0 (no negated zero).
      if (!mm->avgResults[i].lValid) {
        const procDualPolRecord zero{};
        EXPECT_EQ(memcmp(&a, &zero, sizeof a), 0) << i;
      }
    }
  }
  EXPECT_GT(gated, 2000);   // the gates pass and fail across the table
}

// ---- KDP ----------------------------------------------------------------------

TEST_F(ProcBlock, KdpMatchesThePlainFormExactly) {
  struct Case {
    int pol;
    float kdpKm;          // window length
    int first, count;     // the share
    int gatedPercent;
    float spacingKm = 0.25f;
  };
  const Case cases[] = {
      {3, 0.1f, 0, 300, 90},     // L = 1: windows of three, two gated bins needed
      {3, 1.3f, 0, 300, 70},
      {2, 2.0f, 37, 101, 95},
      {2, 7.5f, 0, 300, 80},
      {3, 15.0f, 150, 150, 60},  // windows longer than the share
      {2, 2.0f, 0, 300, 0},      // nothing gated
      {3, 12.45f, 0, 300, 90, 0.05f},   // L = 125: the widest windows summed in lanes
      {2, 12.55f, 20, 250, 90, 0.05f},  // L = 126: one bin each way more, summed per bin
  };
  const int nb = 300;
  setBins(nb);   // 0.25 km apart
  initMode(0);
  procDualPolRecord *dp = dualPol();
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int estimates = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("pol " + std::to_string(c.pol) + " window " + std::to_string(c.kdpKm));
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(c.pol << 12);
    g->zel8NV.fkdp_length = c.kdpKm;
    for (int i = 0; i < ZEL8_MAX_BINS; ++i) g->binRangeTable[i] = 1.0f + c.spacingKm * static_cast<float>(i);
    const int L = static_cast<int>(std::ceil(c.kdpKm * 0.5 / static_cast<double>(fMeanBinSpacing(g))));
    if (c.spacingKm < 0.25f) {
      EXPECT_EQ(L, c.kdpKm < 12.5f ? 125 : 126);
    }
    // A differential phase that climbs through several wraps, with noise.
    std::vector<procDualPolRecord> input(nb);
    double phase = -3.0;
    for (int j = 0; j < nb; ++j) {
      phase += 0.05 + 0.1 * u(rng);
      double v = phase + 0.2 * (u(rng) - 0.5);
      v -= TWO_PI_D * std::floor((v + M_PI) / TWO_PI_D);
      input[static_cast<size_t>(j)] = procDualPolRecord{};
      input[static_cast<size_t>(j)].fPhidp = static_cast<float>(v);
      input[static_cast<size_t>(j)].gate[PROC_DP_GATE_RHOHV] = u(rng) * 100 < c.gatedPercent ? 1 : 0;
      input[static_cast<size_t>(j)].fKdp = 99.0f;   // stale
      input[static_cast<size_t>(j)].gate[PROC_DP_GATE_KDP] = 1;
    }
    int32_t args[2] = {c.first, c.count};
    memcpy(dp, input.data(), sizeof(procDualPolRecord) * nb);
    kdpLeastSquaresPlain(args);
    std::vector<procDualPolRecord> expected(dp, dp + nb);
    memcpy(dp, input.data(), sizeof(procDualPolRecord) * nb);
    kdpLeastSquares(args);
    for (int i = 0; i < nb; ++i) {
      ASSERT_EQ(memcmp(&dp[i], &expected[static_cast<size_t>(i)], sizeof(procDualPolRecord)), 0) << i;
      estimates += i >= c.first && i < c.first + c.count && dp[i].gate[PROC_DP_GATE_KDP];
    }
  }
  EXPECT_GT(estimates, 600);
}

// ---- Output encoders ----------------------------------------------------------

// Values for the float encoders: each code's rounding boundary and the
// floats either side of it, the clamps, NaN and infinities, zero and -0.
std::vector<float> boundaryValues(double scale, double offset, int lo, int hi, std::mt19937 &rng) {
  std::vector<float> v;
  std::uniform_int_distribution<int> code(lo - 3, hi + 3);
  for (int n = 0; n < 400; ++n) {
    const double x = (code(rng) + 0.5 - offset) / scale;   // v scale + offset = c + 0.5
    const float f = static_cast<float>(x);
    v.push_back(f);
    v.push_back(std::nextafter(f, INF));
    v.push_back(std::nextafter(f, -INF));
  }
  for (float f : {0.0f, -0.0f, QNAN, INF, -INF, 1e30f, -1e30f}) v.push_back(f);
  return v;
}

TEST_F(ProcBlock, EncodersGiveThePlainEncodersCodes) {
  setBins(ZEL8_MAX_BINS);
  std::mt19937 rng(53);
  dtype_conv conv{};
  conv.fNyquist = 13.7f;
  conv.fUnfoldedNyquist = 27.4f;
  conv.fWavelengthCM = 5.3f;
  g->iOutputMask = 0xFFFF;
  int compared = 0;
  for (int pass = 0; pass < 2 * 24; ++pass) {
    const bool l16 = pass % 2;
    const int pol = (pass / 2) % 4;
    SCOPED_TRACE("pass " + std::to_string(pass));
    g->zel8NV.opprm.iflags = static_cast<uint16_t>((l16 ? 0x200 : 0) | pol << 12);
    const std::vector<float> power = l16 ? boundaryValues(100.0, 32768.0, 1, 65534, rng)
                                         : boundaryValues(2.0, 64.0, 1, 255, rng);
    const std::vector<float> width = l16 ? boundaryValues(100.0 * conv.fNyquist, 0.0, 1, 65534, rng)
                                         : boundaryValues(256.0, 0.0, 1, 255, rng);
    const std::vector<float> unit = l16 ? boundaryValues(65533.0, 1.0, 1, 65534, rng)
                                        : boundaryValues(253.0, 1.0, 1, 254, rng);   // of v^2: see below
    const double turn = l16 ? TWO_PI_D / 65534 : M_PI / 254;
    static procMomentRecord mom[ZEL8_MAX_BINS];
    static procDualPolRecord dp[ZEL8_MAX_BINS];
    const int first = 5, count = ZEL8_MAX_BINS - 11;
    for (int i = 0; i < ZEL8_MAX_BINS; ++i) {
      procMomentRecord &m = mom[i];
      m = procMomentRecord{};
      m.fDbz = power[static_cast<size_t>(i) % power.size()];
      m.fDbt = power[static_cast<size_t>(i * 7 + 1) % power.size()];
      m.fWidth = width[static_cast<size_t>(i) % width.size()];
      const float uv = unit[static_cast<size_t>(i) % unit.size()];
      m.fSqi = l16 ? uv : std::sqrt(std::fabs(uv));   // 8-bit codes are of v^2
      m.iVel = static_cast<uint16_t>(pass * ZEL8_MAX_BINS + i * 11);   // every phase over the passes
      m.lDbzValid = i % 5 != 0;
      m.lDbtValid = i % 7 != 0;
      m.lWidthValid = i % 3 != 0;
      m.lVelValid = i % 11 != 0;
      procDualPolRecord &d = dp[i];
      d = procDualPolRecord{};
      // Phases at the codes' rounding boundaries, either side of the wrap.
      const double ph = (static_cast<int>(rng() % 600) - 300 + 0.5) * turn * (pol == 2 ? 2 : 1);
      d.fPhidp = i % 97 == 0 ? QNAN : static_cast<float>(ph);
      d.fPhih = std::nextafter(static_cast<float>(ph), INF);
      d.fPhiv = static_cast<float>(i % 2 ? M_PI - 1e-7 : -M_PI + 1e-7);
      d.fRhohv = unit[static_cast<size_t>(i * 3) % unit.size()];
      d.fRhoh = unit[static_cast<size_t>(i * 5) % unit.size()];
      d.fRhov = std::fabs(unit[static_cast<size_t>(i * 13) % unit.size()]);
      d.fZdr = static_cast<float>(-10.0 + 0.013 * i);
      d.fKdp = static_cast<float>(-5.0 + 0.007 * i);
      d.fLdrh = d.fLdrv = static_cast<float>(-40.0 + 0.011 * i);
      for (int k = 0; k < 7; ++k) d.gate[k] = (i + k) % 4 != 0;
      mm->avgResults[i] = procResultWord{};
      mm->avgResults[i].iFlags = static_cast<uint32_t>(i * 0x1357);
    }
    memset(mm->outArrays, 0x33, sizeof mm->outArrays);
    int32_t args[2] = {first, count};
    encodeMoments(args, mom, &conv);
    encodeDualPol(args, dp, &conv);
    // The plain encoders through encodeRun.
    procEncodeContext ctx{};
    ctx.conv = conv;
    ctx.l16 = l16;
    static uint16_t want[ZEL8_MAX_BINS];
    auto check = [&](int k, procEncoderFn fn, const void *value, const uint8_t *gate, int rs) {
      encodeRun(count, &ctx, want, fn, value, gate, rs);
      for (int i = 0; i < count; ++i) ASSERT_EQ(mm->outArrays[k][first + i], want[i]) << "array " << k << " bin " << first + i;
      EXPECT_EQ(mm->outArrays[k][first - 1], 0x3333) << "array " << k << ": before the share";
      EXPECT_EQ(mm->outArrays[k][first + count], 0x3333) << "array " << k << ": after the share";
      compared += count;
    };
    constexpr int RM = sizeof(procMomentRecord), RD = sizeof(procDualPolRecord);
    const procMomentRecord *m = mom + first;
    const procDualPolRecord *d = dp + first;
    check(0, encodePower, &m->fDbz, &m->lDbzValid, RM);
    check(1, encodePower, &m->fDbt, &m->lDbtValid, RM);
    check(3, encodeWidth, &m->fWidth, &m->lWidthValid, RM);
    check(8, encodeUnit, &m->fSqi, nullptr, RM);
    for (int i = 0; i < count; ++i) {
      const uint16_t v = m[i].lVelValid ? encodeVelocity(static_cast<float>(static_cast<int16_t>(m[i].iVel)), &ctx) : 0;
      ASSERT_EQ(mm->outArrays[2][first + i], v) << "velocity bin " << first + i << " phase " << m[i].iVel;
    }
    ctx.lHalve = pol == 2;
    check(6, encodePhase, &d->fPhidp, &d->gate[PROC_DP_GATE_RHOHV], RD);
    ctx.lHalve = false;
    check(7, encodeUnit, &d->fRhohv, &d->gate[PROC_DP_GATE_RHOHV], RD);
    check(10, encodeUnit, &d->fRhoh, &d->gate[PROC_DP_GATE_RHOH], RD);
    check(11, encodePhase, &d->fPhih, &d->gate[PROC_DP_GATE_RHOH], RD);
    check(13, encodeUnit, &d->fRhov, &d->gate[PROC_DP_GATE_RHOV], RD);
    check(14, encodePhase, &d->fPhiv, &d->gate[PROC_DP_GATE_RHOV], RD);
  }
  EXPECT_GT(compared, 1000000);
}

// ---- Speckle filter -------------------------------------------------------------

TEST_F(ProcBlock, SpeckleFilterMatchesThePlainFilter) {
  struct Case {
    uint16_t iflags;   // bit 1 dBZ, width, S-SNR, velocity; bit 2 dBT, T-SNR
    int nOut, first, count;
    int density;       // percent of valid bytes
  };
  const Case cases[] = {
      {2, 300, 0, 300, 50},      // the whole ray, a valid last bin
      {4, 300, 0, 300, 30},
      {6, 300, 1, 298, 70},      // the share inside the ray
      {6, 301, 150, 151, 20},    // up to the last bin
      {6, 200, 190, 20, 50},     // the share past the ray's end
      {6, 3072, 0, 3072, 60},    // every bin
      {0, 300, 0, 300, 50},      // off: nothing changes
  };
  static procMomentRecord ref[ZEL8_MAX_BINS], got[ZEL8_MAX_BINS];
  std::mt19937 rng(61);
  int cleared = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("iflags " + std::to_string(c.iflags) + " first " + std::to_string(c.first));
    setBins(c.nOut);
    g->zel8NV.opprm.iflags = c.iflags;
    for (int i = 0; i < ZEL8_MAX_BINS; ++i) {
      procMomentRecord &m = ref[i];
      memset(&m, 0, sizeof m);
      auto bit = [&]() { return static_cast<uint8_t>(static_cast<int>(rng() % 100) < c.density ? 1 : 0); };
      m.lDbtValid = bit();
      m.lDbzValid = bit();
      m.lWidthValid = bit();
      m.lTSnrValid = bit();
      m.lSSnrValid = bit();
      m.lVelValid = bit();
      m.iThresh[3] = static_cast<uint8_t>(i);   // other bytes stay
      m.fDbz = static_cast<float>(i);
    }
    // The ray's last bin valid alone but for the bin past the ray: cleared.
    ref[c.nOut - 2].lDbzValid = 0;
    ref[c.nOut - 1].lDbzValid = 1;
    if (c.nOut < ZEL8_MAX_BINS) ref[c.nOut].lDbzValid = 1;
    memcpy(got, ref, sizeof ref);
    filterSpecklePlain(c.count, c.first, ref);
    filterSpeckle(c.count, c.first, got);
    for (int i = 0; i < ZEL8_MAX_BINS; ++i) {
      ASSERT_EQ(memcmp(&got[i], &ref[i], sizeof got[i]), 0) << "bin " << i;
    }
    for (int i = c.first; i < c.first + c.count; ++i) cleared += ref[i].lDbzValid == 0;
  }
  EXPECT_GT(cleared, 1000);
}

} // namespace
