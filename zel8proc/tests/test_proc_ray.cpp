// Ray driver and the PPP mode against synthetic pulses of known power,
// velocity, width and noise: bin dealing over the copies, moments within
// their theoretical spread, encoding into the output arrays.
#include <algorithm>
#include <set>

#include "proc_fixture.h"

namespace {

using proctest::cx;

std::vector<int> g_bins;
float recordBin(procChannel *, zel8PulseHdr **, int bin, int, procBinResult *result, void *) {
  g_bins.push_back(bin);
  result->b[4] = 1;
  result->b[5] = 7;
  return 0.0f;
}

class ProcRay : public proctest::Proc {};

TEST(ProcDeal, TwoCopiesOfFortyBinsComputeDisjointBlocks) {
  std::vector<int> c0, c1;
  for (int k = 0;; ++k) {
    int b = iProcDealtBin(k, 2, 0);
    if (b >= 40) break;
    c0.push_back(b);
  }
  for (int k = 0;; ++k) {
    int b = iProcDealtBin(k, 2, 1);
    if (b >= 40) break;
    c1.push_back(b);
  }
  std::vector<int> e0, e1;
  for (int b : {0, 16, 32})
    for (int i = 0; i < 8; ++i) e0.push_back(b + i);
  for (int b : {8, 24})
    for (int i = 0; i < 8; ++i) e1.push_back(b + i);
  EXPECT_EQ(c0, e0);
  EXPECT_EQ(c1, e1);
}

// Block sizes of the dealing: 8 until each copy gets 8 blocks of 16 bins,
// then the multiple of 8 that leaves each copy 8 blocks, at most 64; with any
// size every bin goes to exactly one copy, blocks taken in turn.
TEST(ProcDeal, LongRaysAreDealtInLongerBlocksThatCoverEveryBinOnce) {
  struct Case {
    int bins, copies, deal;
  };
  // Blocks of 8 x floor(bins / (32 x copies)) bins, at least 8 and at most
  // 256 (each copy gets at least four blocks).
  for (const Case &c : {Case{31, 1, 8}, Case{40, 2, 8}, Case{127, 1, 24}, Case{128, 1, 32}, Case{255, 2, 24},
                        Case{256, 2, 32}, Case{1000, 4, 56}, Case{3072, 1, 256}, Case{3072, 2, 256},
                        Case{3072, 3, 256}, Case{3072, 4, 192}, Case{1535, 3, 120}}) {
    ASSERT_EQ(iProcDealSize(c.bins, c.copies), c.deal) << c.bins << " bins, " << c.copies << " copies";
    std::vector<int> owner(static_cast<size_t>(c.bins), -1);
    for (int i = 0; i < c.copies; ++i)
      for (int k = 0;; ++k) {
        int b = iProcDealtBinOf(k, c.copies, i, c.deal);
        if (b >= c.bins) break;
        ASSERT_EQ(owner[static_cast<size_t>(b)], -1) << c.bins << " bins, " << c.copies << " copies, bin " << b;
        owner[static_cast<size_t>(b)] = i;
        if (c.deal == 8) {
          ASSERT_EQ(b, iProcDealtBin(k, c.copies, i));
        }
      }
    for (int b = 0; b < c.bins; ++b)
      ASSERT_EQ(owner[static_cast<size_t>(b)], (b / c.deal) % c.copies) << c.bins << " bins, " << c.copies << " copies";
  }
}

TEST_F(ProcRay, DriverDealsBinsAndWritesResultWordsOfItsShare) {
  std::mt19937 rng(1);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(37, std::vector<cx>(16, cx(1, 0))));
  setBins(37);
  putCpi(s);
  g->options.iNumProcs = 2;
  zel8PulseHdr *h[16];
  ASSERT_EQ(iTsPulseHdrs(w, h, mm->cpi.firstHdr.iSeqNum, 16), 16);
  struct Case {
    int index;
    std::vector<int> bins;
  };
  std::vector<int> b0, b1;
  for (int b = 0; b < 37; ++b) ((b / 8) % 2 ? b1 : b0).push_back(b);
  for (const Case &c : {Case{0, b0}, Case{1, b1}}) {
    iProcIndex = c.index;
    g_bins.clear();
    memset(mm->results, 0, sizeof mm->results);
    procRayDriver(h, 16, 0, recordBin, nullptr);
    EXPECT_EQ(g_bins, c.bins) << "copy " << c.index;
    for (int b = 0; b < 37; ++b) {
      bool mine = std::find(c.bins.begin(), c.bins.end(), b) != c.bins.end();
      EXPECT_EQ(mm->results[b].lValid, mine ? 1 : 0) << b;
      if (mine) {
        EXPECT_EQ(mm->results[b].iMode[0], 7);
        EXPECT_EQ(mm->results[b].nPulses, 16);
        EXPECT_FLOAT_EQ(mm->results[b].fRangeKm, g->binRangeTable[b]);
      }
    }
  }
  // A CPI that claims more acquired bins than its pulses hold stops at the samples.
  iProcIndex = 0;
  g->options.iNumProcs = 1;
  setBins(64);
  mm->cpi.part[0].iMinAqBins = 64;
  g_bins.clear();
  procRayDriver(h, 16, 0, recordBin, nullptr);
  EXPECT_EQ(g_bins.size(), 37u);
  // No valid CPI part: no bin at all.
  iProcIndex = 0;
  for (ProcInCPI &p : mm->cpi.part) p.lValid = 0;
  g_bins.clear();
  procRayDriver(h, 16, 0, recordBin, nullptr);
  EXPECT_TRUE(g_bins.empty());
}

TEST_F(ProcRay, DriverGathersEachBinsSeriesAndKeepsItOnlyWhenAsked) {
  // Sample of bin b, pulse j = (b, j): each bin must see its own series.
  const int nb = 20, m = 12;
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb, std::vector<cx>(m)));
  for (int b = 0; b < nb; ++b)
    for (int j = 0; j < m; ++j) s[0][b][j] = cx(b, j);
  setBins(nb);
  putCpi(s);
  zel8PulseHdr *h[m];
  ASSERT_EQ(iTsPulseHdrs(w, h, mm->cpi.firstHdr.iSeqNum, m), m);
  static int bad;
  bad = 0;
  auto check = [](procChannel *ch, zel8PulseHdr **, int bin, int n, procBinResult *r, void *) -> float {
    for (int j = 0; j < n; ++j)
      if (ch[0].series[j].re != bin || ch[0].series[j].im != j) ++bad;
    r->b[4] = 1;
    return 0.0f;
  };
  memset(mm->iq, 0, sizeof(zel8Complex) * nb * m);
  procRayDriver(h, m, 0, check, nullptr);
  EXPECT_EQ(bad, 0);
  for (int i = 0; i < nb * m; ++i) ASSERT_EQ(mm->iq[i].re, 0.0f) << "series area written without request";
  procRayDriver(h, m, PROC_DRV_KEEP_SERIES, check, nullptr);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(mm->iq[m * 13 + 5].re, 13.0f);
  EXPECT_EQ(mm->iq[m * 13 + 5].im, 5.0f);
}

// Known truth for the pulse-pair moments: power S over noise N, mean
// frequency f0 and spectral width sf (cycles per pulse), M pulses.
TEST_F(ProcRay, PulsePairMomentsWithinTheoreticalSpread) {
  const int nb = 40, M = 64;
  const double N = 1.0, S = 100.0, f0 = 0.15, sf = 0.05;   // 20 dB, v/va = 0.3, width/va = 0.1
  std::mt19937 rng(12345);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    s[0][b] = proctest::gaussianSeries(rng, M, S, f0, sf);
    proctest::addNoise(rng, s[0][b], N);
  }
  putCpi(s);
  g->zel8NV.opprm.iflags = 0x200;   // 16-bit codes
  g->iOutputMask = 0x010F;          // dBZ, dBT, V, W, SQI
  dtype_conv conv{20.0f, 10.0f, 5.0f, 0};
  memcpy(mm->dtConv[0], &conv, sizeof conv);
  initMode(0);
  ASSERT_EQ(mm->iTaskMask, 7);
  runRay();

  const procMomentRecord *mo = moments();
  double lin = 0, vel = 0, wid = 0, wid2 = 0, sqi = 0, sqi2 = 0;
  for (int b = 0; b < nb; ++b) {
    ASSERT_TRUE(mo[b].lDbtValid && mo[b].lDbzValid && mo[b].lVelValid && mo[b].lWidthValid) << b;
    lin += std::pow(10.0, mo[b].fDbz / 10.0);
    vel += static_cast<int16_t>(mo[b].iVel);
    wid += mo[b].fWidth;
    wid2 += mo[b].fWidth * mo[b].fWidth;
    sqi += mo[b].fSqi;
    sqi2 += mo[b].fSqi * mo[b].fSqi;
    EXPECT_FLOAT_EQ(mo[b].fDbt, mo[b].fDbz);   // no clutter filter: T = S
  }
  lin /= nb;
  vel /= nb;
  wid /= nb;
  sqi /= nb;
  // Power: var(R0)/(S+N)^2 = (1/M) sum rho(m)^2 (1-|m|/M), rho(m) = exp(-2 pi^2 sf^2 m^2).
  auto rho = [&](double m) { return std::exp(-2 * M_PI * M_PI * sf * sf * m * m); };
  double sumRho2 = 0;
  for (int m = -(M - 1); m < M; ++m) sumRho2 += rho(m) * rho(m) * (1.0 - std::abs(m) / double(M));
  double sdPower = (S + N) * std::sqrt(sumRho2 / M) / std::sqrt(double(nb));
  EXPECT_NEAR(lin * N, S, 5 * sdPower);
  // Velocity: the stored lags are conjugated, so a positive Doppler gives a
  // negative phase. var(v/va) from the pulse-pair formula.
  double r1 = rho(1), r2 = rho(2);
  double varV = ((1 - r1 * r1) * sumRho2 + 2 * (N / S) * (1 - r2) + (N / S) * (N / S)) /
                (2 * M_PI * M_PI * M * r1 * r1);
  double expectPhase = -2 * f0 * 32768.0;   // v/va = 2 f0, va at 32768
  EXPECT_NEAR(vel, expectPhase, 5 * std::sqrt(varV / nb) * 32768.0);
  // Width (fraction of Nyquist, 2 sf) and SQI (rho(1) S/(S+N)): sample spread.
  double sdW = std::sqrt(std::max(wid2 / nb - wid * wid, 1e-12));
  EXPECT_NEAR(wid, 2 * sf, 5 * sdW / std::sqrt(double(nb)) + 0.002);
  double sdQ = std::sqrt(std::max(sqi2 / nb - sqi * sqi, 1e-12));
  EXPECT_NEAR(sqi, r1 * S / (S + N), 5 * sdQ / std::sqrt(double(nb)) + 0.002);

  // Encoded into the arrays: 16-bit power = dB x 100 + 32768.
  procEncodeContext c16{};
  c16.l16 = true;
  for (int b = 0; b < nb; ++b) {
    EXPECT_EQ(mm->outArrays[0][b], encodePower(mo[b].fDbz, &c16));
    EXPECT_NE(mm->outArrays[2][b], 0);
    EXPECT_NE(mm->outArrays[3][b], 0);
    EXPECT_NE(mm->outArrays[8][b], 0);
  }
}

TEST_F(ProcRay, PureToneGivesNoWidthAndExactVelocity) {
  const int nb = 8, M = 32;
  std::mt19937 rng(3);
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) s[0][b] = proctest::gaussianSeries(rng, M, 1000.0, -0.125, 0.0);
  setBins(nb);
  setNoise(1e-6f, 1e-6f);
  putCpi(s);
  g->zel8NV.opprm.iflags = 0x80;   // lag-2 width
  initMode(0);
  runRay();
  for (int b = 0; b < nb; ++b) {
    EXPECT_NEAR(static_cast<int16_t>(moments()[b].iVel), 0.25 * 32768, 2) << b;
    EXPECT_NEAR(moments()[b].fWidth, 0.0, 0.005) << b;
    EXPECT_NEAR(moments()[b].fSqi, 1.0, 1e-4) << b;
  }
}

TEST_F(ProcRay, RayWithOverwrittenFirstPulseIsRefused) {
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(8, std::vector<cx>(8, cx(3, 0))));
  setBins(8);
  putCpi(s);
  initMode(0);
  mm->cpi.firstHdr.iSeqNum += 100000;   // not in the stream any more
  tstest::g_reported.clear();
  procDispatchCommand(PROC_CMD_RAY);
  EXPECT_EQ(tstest::g_reported, std::vector<tal_status>{PROC_PULSES_GONE});
  for (int b = 0; b < 8; ++b) EXPECT_EQ(mm->results[b].lValid, 0);
}

// Simultaneous H and V on two receivers: ZDR, RHOHV and PHIDP from known truth.
TEST_F(ProcRay, SimultaneousDualPolarisationWithinSpread) {
  const int nb = 40, M = 64;
  const double S = 400.0, zdrDb = 2.0, rhohv = 0.95, phi = 0.6;   // rad
  std::mt19937 rng(777);
  std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    // Small width: nearly independent samples are not needed for the ratio tests.
    std::vector<cx> h = proctest::gaussianSeries(rng, M, 1.0, 0.05, 0.2);
    std::vector<cx> u = proctest::gaussianSeries(rng, M, 1.0, 0.05, 0.2);
    double sv = S / std::pow(10.0, zdrDb / 10);
    s[0][b].resize(M);
    s[1][b].resize(M);
    for (int j = 0; j < M; ++j) {
      s[0][b][j] = std::sqrt(S) * h[j];
      s[1][b][j] = std::sqrt(sv) * (rhohv * h[j] + std::sqrt(1 - rhohv * rhohv) * u[j]) * std::polar(1.0, phi);
    }
    proctest::addNoise(rng, s[0][b], 1.0);
    proctest::addNoise(rng, s[1][b], 1.0);
  }
  g->iRxMode = 1;
  g->zel8NV.opprm.iflags = 3 << 12;
  g->zel8NV.iPolFlags = 0x1 | 0x2 | 0x10;   // H, V, noise subtracted
  g->iOutputMask = 0x00F0;
  putCpi(s);
  initMode(0);
  runRay();
  const procDualPolRecord *d = dualPol();
  double zdr = 0, rho = 0, ph = 0;
  for (int b = 0; b < nb; ++b) {
    ASSERT_TRUE(d[b].gate[PROC_DP_GATE_ZDR] && d[b].gate[PROC_DP_GATE_RHOHV]) << b;
    zdr += d[b].fZdr;
    rho += d[b].fRhohv;
    ph += d[b].fPhidp;
  }
  zdr /= nb;
  rho /= nb;
  ph /= nb;
  // The samples are correlated over about 1/(2 sqrt(pi) sf) pulses; M_eff independent.
  double mEff = M / std::max(1.0, 1.0 / (2 * std::sqrt(M_PI) * 0.2));
  EXPECT_NEAR(zdr, zdrDb, 5 * 4.343 * std::sqrt(2 * (1 - rhohv * rhohv) / mEff) / std::sqrt(double(nb)) + 0.05);
  EXPECT_NEAR(rho, rhohv, 5 * (1 - rhohv * rhohv) / std::sqrt(2 * mEff) / std::sqrt(double(nb)) + 0.01);
  EXPECT_NEAR(ph, phi, 5 * std::sqrt((1 - rhohv * rhohv) / (2 * mEff * rhohv * rhohv)) / std::sqrt(double(nb)));
  // Encoded: 8-bit RHOHV is rho^2 253 + 1.
  for (int b = 0; b < nb; ++b) {
    int expect = static_cast<int>(std::floor(std::min(254.0, d[b].fRhohv * d[b].fRhohv * 253.0 + 1) + 0.5));
    EXPECT_EQ(mm->outArrays[7][b], expect);
  }
}

// Alternating H and V pulses on two receivers: ZDR, PHIDP (stored twice),
// RHOHV from the Gaussian-spectrum estimate, LDRH and LDRV.
TEST_F(ProcRay, AlternatingDualPolarisationWithinSpread) {
  const int nb = 40, M = 128;
  const double Sh = 400.0, zdrDb = 1.5, rhohv = 0.97, phi = 0.4, ldrDb = -13.0;
  const double Sv = Sh / std::pow(10.0, zdrDb / 10), L = std::pow(10.0, ldrDb / 10);
  std::mt19937 rng(4242);
  std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb, std::vector<cx>(M)));
  for (int b = 0; b < nb; ++b) {
    auto h = proctest::gaussianSeries(rng, M, 1.0, 0.02, 0.02);
    auto u = proctest::gaussianSeries(rng, M, 1.0, 0.02, 0.02);
    auto c1 = proctest::gaussianSeries(rng, M, 1.0, 0.02, 0.02);
    auto c2 = proctest::gaussianSeries(rng, M, 1.0, 0.02, 0.02);
    for (int j = 0; j < M; ++j) {
      if (j % 2 == 0) {   // H transmitted: co on channel 0, cross on channel 1
        s[0][b][j] = std::sqrt(Sh) * h[j];
        s[1][b][j] = std::sqrt(Sh * L) * c2[j];
      } else {            // V transmitted: co on channel 1, cross on channel 0
        s[0][b][j] = std::sqrt(Sv * L) * c1[j];
        s[1][b][j] = std::sqrt(Sv) * (rhohv * h[j] + std::sqrt(1 - rhohv * rhohv) * u[j]) * std::polar(1.0, phi);
      }
    }
    proctest::addNoise(rng, s[0][b], 1.0);
    proctest::addNoise(rng, s[1][b], 1.0);
  }
  g->iRxMode = 2;
  g->zel8NV.opprm.iflags = (2 << 12) | 0x200;
  g->zel8NV.iPolFlags = 0x1 | 0x2 | 0x4 | 0x10;
  g->iOutputMask = 0x12F0;
  putCpi(s);
  initMode(0);
  runRay();
  const procDualPolRecord *d = dualPol();
  double sum[5] = {}, sq[5] = {};
  for (int b = 0; b < nb; ++b) {
    ASSERT_TRUE(d[b].gate[PROC_DP_GATE_ZDR] && d[b].gate[PROC_DP_GATE_RHOHV] && d[b].gate[PROC_DP_GATE_LDRH] &&
                d[b].gate[PROC_DP_GATE_LDRV])
        << b;
    const double v[5] = {d[b].fZdr, d[b].fPhidp, d[b].fRhohv, d[b].fLdrh, d[b].fLdrv};
    for (int q = 0; q < 5; ++q) {
      sum[q] += v[q];
      sq[q] += v[q] * v[q];
    }
    // The 16-bit PHIDP code carries half the stored phase.
    double f = d[b].fPhidp / 2 / (2 * M_PI);
    f -= std::floor(f);
    EXPECT_NEAR(mm->outArrays[6][b], std::floor(f * 65534 + 0.5) + 1, 1) << b;
  }
  const double truth[5] = {zdrDb, 2 * phi, rhohv, ldrDb, ldrDb};
  const char *names[5] = {"ZDR", "PHIDP", "RHOHV", "LDRH", "LDRV"};
  for (int q = 0; q < 5; ++q) {
    double mean = sum[q] / nb, sd = std::sqrt(std::max(sq[q] / nb - mean * mean, 0.0));
    EXPECT_NEAR(mean, truth[q], 5 * sd / std::sqrt(double(nb)) + 0.01) << names[q];
  }
}

// A linear PHIDP ramp gives its slope back as KDP, in the simultaneous mode
// and in the alternating mode (whose PHIDP estimate is twice the phase).
TEST_F(ProcRay, KdpOfALinearPhidpRampIsItsSlope) {
  const int nb = 40, M = 16;
  const double slopeDeg = 4.0;   // degrees of differential phase per bin; bins 0.25 km apart
  for (int p : {3, 2}) {
    std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb));
    for (int b = 0; b < nb; ++b) {
      cx v = std::polar(10.0, slopeDeg * b * M_PI / 180);
      if (p == 3) {
        s[0][b].assign(M, cx(10, 0));
        s[1][b].assign(M, v);
      } else {   // H pulses on channel 0, V pulses on channel 1, tiny cross-polar
        for (int j = 0; j < M; ++j) {
          s[0][b].push_back(j % 2 ? cx(0.01, 0) : cx(10, 0));
          s[1][b].push_back(j % 2 ? v : cx(0.01, 0));
        }
      }
    }
    g->iRxMode = 1;
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(p << 12);
    g->zel8NV.iPolFlags = 0x7;
    g->zel8NV.fkdp_length = 2.0f;   // km: L = ceil(1 / 0.25) = 4 bins
    setNoise(1e-4f, 1e-4f);
    putCpi(s);
    initMode(0);
    runRay();
    const procDualPolRecord *d = dualPol();
    // One-way KDP: half the differential-phase slope per km.
    double expect = slopeDeg / 0.25 / 2;
    for (int b = 0; b < nb; ++b) {
      ASSERT_TRUE(d[b].gate[PROC_DP_GATE_KDP]) << "p " << p << " bin " << b;
      EXPECT_NEAR(d[b].fKdp, expect, 0.02) << "p " << p << " bin " << b;
    }
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

} // namespace

namespace {

// Simultaneous mode, noise-free constant series: the power tests of records
// 4 and 7, the phase negation and a KDP window without enough gated bins.
TEST_F(ProcRay, DualPolarisationGatesAndOptions) {
  const int nb = 12, M = 8;
  std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb));
  for (int b = 0; b < nb; ++b) {
    s[0][b].assign(M, cx(10, 0));                                        // P_A = 100
    s[1][b].assign(M, std::polar(b < 6 ? 10.0 : 0.5, 0.5));              // P_B = 100 or 0.25
  }
  g->iRxMode = 1;
  g->zel8NV.opprm.iflags = 3 << 12;
  g->zel8NV.iPolFlags = 0x3 | 0x40;     // phases negated
  g->zel8NV.fkdp_length = 3.5f;         // L = ceil(1.75 / 0.25) = 7 bins
  g->thresholdRecords[4].fLogRatio = 2.0f;
  g->thresholdRecords[7].fLogRatio = 2.0f;
  setNoise(1.0f, 1.0f);
  putCpi(s);
  initMode(0);
  runRay();
  const procDualPolRecord *d = dualPol();
  for (int b = 0; b < nb; ++b) {
    bool strong = b < 6;
    EXPECT_EQ(d[b].gate[PROC_DP_GATE_ZDR], strong ? 1 : 0) << b;
    EXPECT_EQ(d[b].gate[PROC_DP_GATE_RHOHV], strong ? 1 : 0) << b;
    if (strong) {
      EXPECT_NEAR(d[b].fPhidp, -0.5f, 1e-5) << b;
      EXPECT_NEAR(d[b].fZdr, 0.0f, 1e-4) << b;
      EXPECT_NEAR(d[b].fRhohv, 1.0f, 1e-5) << b;
    }
  }
  // Bin 11's window (bins 4..11) holds the gated bins 4 and 5: 2 < 7.
  EXPECT_EQ(d[11].gate[PROC_DP_GATE_KDP], 0);
  // Bin 0's window 0..7 holds the 6 gated bins 0..5: 6 < 7, no KDP either.
  EXPECT_EQ(d[0].gate[PROC_DP_GATE_KDP], 0);
}

} // namespace

namespace {

// Channel combination of the pulse-pair mode on noise-free tones: the
// combined power and the noise of the moments are the weighted means of the
// blocks' powers and noises, each block with the noise of its own channel.
TEST_F(ProcRay, ChannelCombinationWeightsPowersAndNoises) {
  const double gl = std::pow(10.0, 300 / 1000.0), gz = std::pow(10.0, 16 / 160.0);
  const double n0 = 1, n1 = 3;
  struct Case {
    const char *what;
    int p, assign;
    uint32_t opts;
    double even0, even1, odd0, odd1;   // powers of the tones per channel and pulse parity
    double T, N;                       // expected combined power and noise (T 0: nothing valid)
  };
  const double wA = 1, wE = 1 / gl, wF = gl / gz, wB = 1 / gz, sw = wA + wE + wF + wB;
  const Case cases[] = {
      {"H only, co + cross", 0, 0, 0xC, 100, 4, 100, 4, (100 + 4 / gl) / (1 + 1 / gl), (n0 + n1 / gl) / (1 + 1 / gl)},
      {"H only, co", 0, 0, 0x4, 100, 4, 100, 4, 100, n0},
      {"H only, cross", 0, 0, 0x8, 100, 4, 100, 4, 4, n1},
      {"H only, neither", 0, 0, 0x0, 100, 4, 100, 4, 0, 0},
      {"V only, co on channel 1", 1, 0, 0x4, 100, 4, 100, 4, 4, n1},
      {"V only, cross on channel 0", 1, 0, 0x8, 100, 4, 100, 4, 100, n0},
      {"V only, co on channel 0", 1, 1, 0x4, 100, 4, 100, 4, 100, n0},
      {"V only, cross on channel 1", 1, 1, 0x8, 100, 4, 100, 4, 4, n1},
      {"simultaneous H + V", 3, 0, 0x3, 100, 4, 100, 4, (100 + 4 / gz) / (1 + 1 / gz), (n0 + n1 / gz) / (1 + 1 / gz)},
      {"alternating, all four", 2, 0, 0xF, 100, 4, 9, 64, (100 * wA + 4 * wE + 9 * wF + 64 * wB) / sw,
       (n0 * wA + n1 * wE + n0 * wF + n1 * wB) / sw},
      {"alternating, co-polar on channel 0", 2, 1, 0xF, 100, 4, 64, 9, (100 * wA + 4 * wE + 9 * wF + 64 * wB) / sw,
       (n0 * wA + n1 * wE + n1 * wF + n0 * wB) / sw},
  };
  const int nb = 8, M = 32;
  for (const Case &c : cases) {
    std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb, std::vector<cx>(M)));
    for (int b = 0; b < nb; ++b)
      for (int j = 0; j < M; ++j) {
        double p0 = j % 2 ? c.odd0 : c.even0, p1 = j % 2 ? c.odd1 : c.even1;
        s[0][b][j] = std::polar(std::sqrt(p0), 0.3 * j);
        s[1][b][j] = std::polar(std::sqrt(p1), 0.3 * j);
      }
    g->iRxMode = 1;
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(c.p << 12);
    g->zel8NV.opprm.ldr_offset = 300;
    g->zel8NV.opprm.zdr_offset = 16;
    g->zel8NV.lCoPolOnPriRx = static_cast<uint32_t>(c.assign);
    g->zel8NV.iPolFlags = c.opts;
    setNoise(static_cast<float>(n0), static_cast<float>(n1));
    putCpi(s);
    initMode(0);
    runRay();
    const procMomentRecord *m = moments();
    for (int b = 0; b < nb; ++b) {
      if (c.T == 0) {
        EXPECT_FALSE(m[b].lTSnrValid || m[b].lDbtValid || m[b].lVelValid) << c.what << " bin " << b;
        continue;
      }
      ASSERT_TRUE(m[b].lTSnrValid) << c.what << " bin " << b;
      EXPECT_NEAR(m[b].fTSnr, 10 * std::log10((c.T - c.N) / c.N), 2e-3) << c.what << " bin " << b;
    }
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

} // namespace

namespace {

// Channel choice, the bin offset into the acquired bins and the phase-step
// table: every bin of every channel in use sees its own acquired series.
TEST_F(ProcRay, DriverChannelsBinOffsetAndPhaseSteps) {
  const int nb = 20, m = 8, offset = 3;
  std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb, std::vector<cx>(m)));
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < nb; ++b)
      for (int j = 0; j < m; ++j) s[c][b][j] = cx(100 * c + b, j);
  putCpi(s, offset);
  setBins(16);   // bins 0..15 read acquired bins 3..18
  zel8PulseHdr *h[m];
  ASSERT_EQ(iTsPulseHdrs(w, h, mm->cpi.firstHdr.iSeqNum, m), m);
  for (int j = 0; j < m; ++j) {
    h[j]->RX[0].iBurstArg = static_cast<uint16_t>(8192 * j);        // j pi/4
    h[j]->RX[1].iBurstArg = static_cast<uint16_t>(65536 - 4096 * j);   // -j pi/8
  }
  struct Case {
    const char *what;
    int rxMode, p, assign, flags;
    bool ch0, ch1;
  };
  const Case cases[] = {
      {"one receiver", 0, 1, 0, PROC_DRV_BOTH_RX, true, false},
      {"dual, H only", 1, 0, 0, 0, true, false},
      {"dual, V only on H and V receivers", 2, 1, 0, 0, false, true},
      {"dual, V only, co-polar receiver", 3, 1, 1, 0, true, false},
      {"dual, both requested", 1, 1, 0, PROC_DRV_BOTH_RX, true, true},
  };
  static int bad, seen;
  for (const Case &c : cases) {
    g->iRxMode = c.rxMode;
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(c.p << 12);
    g->zel8NV.lCoPolOnPriRx = static_cast<uint32_t>(c.assign);
    static bool use[2];
    use[0] = c.ch0;
    use[1] = c.ch1;
    bad = seen = 0;
    auto check = [](procChannel *ch, zel8PulseHdr **, int bin, int n, procBinResult *r, void *) -> float {
      ++seen;
      for (int k = 0; k < 2; ++k) {
        if (!use[k]) continue;
        if (!ch[k].series || !ch[k].phaseSteps) {
          ++bad;
          continue;
        }
        for (int j = 0; j < n; ++j) {
          if (ch[k].series[j].re != 100 * k + bin + offset || ch[k].series[j].im != j) ++bad;
          double theta = k == 0 ? j * M_PI / 4 : -j * M_PI / 8;
          if (std::abs(ch[k].phaseSteps[j].re - std::cos(-theta)) > 1e-5 ||
              std::abs(ch[k].phaseSteps[j].im - std::sin(-theta)) > 1e-5)
            ++bad;
        }
      }
      r->b[4] = 1;
      return 0.0f;
    };
    procRayDriver(h, m, c.flags, check, nullptr);
    EXPECT_EQ(seen, 16) << c.what;
    EXPECT_EQ(bad, 0) << c.what;
  }
}

} // namespace

namespace {

// LDR and ZDR with the receiver gain offsets, the co/cross correlation and
// the noise subtraction of option bit 4, on noise-free constant series.
TEST_F(ProcRay, DualPolarisationRatiosUseTheGainOffsets) {
  const double gl = std::pow(10.0, 300 / 1000.0), gz = std::pow(10.0, 16 / 160.0);
  struct Case {
    const char *what;
    int p, assign;
    uint32_t opts;
    double amp0, amp1;   // channel 0 real, channel 1 at phase 0.5
    float noise;
    int gate;
    size_t field;   // offset of the value in the record
    double value;
  };
  const size_t ldrh = offsetof(procDualPolRecord, fLdrh), ldrv = offsetof(procDualPolRecord, fLdrv),
               zdr = offsetof(procDualPolRecord, fZdr), rhoh = offsetof(procDualPolRecord, fRhoh),
               phih = offsetof(procDualPolRecord, fPhih), phiv = offsetof(procDualPolRecord, fPhiv);
  const Case cases[] = {
      {"LDRH", 0, 0, 0x5, 10, 1, 1e-4f, PROC_DP_GATE_LDRH, ldrh, 10 * std::log10(1 / (gl * 100))},
      {"RhoH", 0, 0, 0x5, 10, 1, 1e-4f, PROC_DP_GATE_RHOH, rhoh, 1.0},
      {"PhiH", 0, 0, 0x5, 10, 1, 1e-4f, PROC_DP_GATE_RHOH, phih, 0.5},
      {"LDRV, co on channel 1", 1, 0, 0x5, 1, 10, 1e-4f, PROC_DP_GATE_LDRV, ldrv, 10 * std::log10(gl / 100)},
      {"PhiV, co on channel 1", 1, 0, 0x5, 1, 10, 1e-4f, PROC_DP_GATE_RHOV, phiv, -0.5},
      {"LDRV, co on channel 0", 1, 1, 0x5, 10, 1, 1e-4f, PROC_DP_GATE_LDRV, ldrv, 10 * std::log10(gl / 100)},
      {"ZDR", 3, 0, 0x3, 10, 5, 1e-4f, PROC_DP_GATE_ZDR, zdr, 10 * std::log10(gz * 4)},
      {"ZDR less noise", 3, 0, 0x13, 10, 5, 1.0f, PROC_DP_GATE_ZDR, zdr, 10 * std::log10(gz * 99 / 24)},
  };
  const int nb = 8, M = 16;
  for (const Case &c : cases) {
    std::vector<std::vector<std::vector<cx>>> s(2, std::vector<std::vector<cx>>(nb));
    for (int b = 0; b < nb; ++b) {
      s[0][b].assign(M, cx(c.amp0, 0));
      s[1][b].assign(M, std::polar(c.amp1, 0.5));
    }
    g->iRxMode = 1;
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(c.p << 12);
    g->zel8NV.opprm.ldr_offset = 300;
    g->zel8NV.opprm.zdr_offset = 16;
    g->zel8NV.lCoPolOnPriRx = static_cast<uint32_t>(c.assign);
    g->zel8NV.iPolFlags = c.opts;
    setNoise(c.noise, c.noise);
    putCpi(s);
    initMode(0);
    runRay();
    const procDualPolRecord *d = dualPol();
    for (int b = 0; b < nb; ++b) {
      ASSERT_TRUE(d[b].gate[c.gate]) << c.what << " bin " << b;
      float v;
      memcpy(&v, reinterpret_cast<const char *>(&d[b]) + c.field, sizeof v);
      EXPECT_NEAR(v, c.value, 1e-3) << c.what << " bin " << b;
    }
    procDispatchCommand(PROC_CMD_FREE_MODE);
  }
}

} // namespace

namespace {

// Later trips: result words one trip length further out for the trips the
// per-bin function marks, and trip arrays in zel8_mmproc only when asked.
TEST_F(ProcRay, DriverWritesTheResultWordsOfMarkedTrips) {
  const int nb = 20, m = 8;
  std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(nb, std::vector<cx>(m, cx(1, 0))));
  setBins(nb);
  putCpi(s);
  mm->cpi.part[0].iMinAqBins = 8;   // acquired bins end within the first trip
  mm->cpi.part[0].iTripBins = 8;
  zel8PulseHdr *h[m];
  ASSERT_EQ(iTsPulseHdrs(w, h, mm->cpi.firstHdr.iSeqNum, m), m);
  static int bad;
  static bool shared;
  auto mark = [](procChannel *ch, zel8PulseHdr **, int bin, int, procBinResult *r, void *) -> float {
    zel8Mmproc *mp = pMmproc();
    for (int t = 0; t < 6; ++t) {
      int bt = bin + 8 * t;
      bool inArea = ch[0].trips[t] == &mp->work[static_cast<size_t>(mp->nPulses) * mp->nChannels * bt];
      if (inArea != (shared && bt < 20)) ++bad;
    }
    r->b[4] = 0x5;   // trips 0 and 2
    r->b[5] = static_cast<uint8_t>(bin);
    return 0.0f;
  };
  for (int flags : {0, PROC_DRV_KEEP_TRIPS}) {
    shared = flags != 0;
    bad = 0;
    memset(mm->results, 0, sizeof mm->results);
    procRayDriver(h, m, flags, mark, nullptr);
    EXPECT_EQ(bad, 0) << flags;
    for (int b = 0; b < nb; ++b) {
      bool valid = b < 8 || b >= 16;
      EXPECT_EQ(mm->results[b].lValid, valid ? 1 : 0) << b;
      if (valid) {
        EXPECT_EQ(mm->results[b].iMode[0], b % 8) << b;
      }
    }
  }
}

} // namespace
