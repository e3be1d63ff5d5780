// The spectral major modes through the command loop: set-ups and task
// tables, an FFT ray agreeing with the pulse-pair estimate, a clutter-map
// filter at work, and a batch ray unfolding a far echo.
#include <cstring>

#include "proc_fixture.h"
#include "zel8proc/spectral.h"

namespace {

using proctest::cx;

class SpecModes : public proctest::Proc {
protected:
  template <class T> T *at(size_t offset) {
    return reinterpret_cast<T *>(static_cast<char *>(pProcShared) + offset);
  }
  procMomentRecord *fftMoments() { return at<procMomentRecord>(0x36000); }
  static std::vector<std::vector<std::vector<cx>>> oneChannel(int bins) {
    return std::vector<std::vector<std::vector<cx>>>(1, std::vector<std::vector<cx>>(static_cast<size_t>(bins)));
  }
};

TEST_F(SpecModes, SetUpsInstallTheirTasks) {
  struct Case {
    int mode;
    int mask;
  } cases[] = {{1, 0x3}, {3, 0x3}, {4, 0x3}, {5, 0x3}, {9, 0x3}, {2, 0x3}, {6, 0xF}};
  for (const Case &c : cases) {
    initMode(c.mode);
    EXPECT_EQ(mm->iTaskMask, c.mask) << c.mode;
    EXPECT_NE(procMode.ray, nullptr) << c.mode;
    EXPECT_NE(procMode.free, nullptr) << c.mode;
    EXPECT_EQ(procMode.start, nullptr);
    EXPECT_NE(pProcPrivate, nullptr);
    EXPECT_NE(pProcShared, nullptr);
    procDispatchCommand(PROC_CMD_FREE_MODE);
    EXPECT_EQ(pProcPrivate, nullptr) << c.mode;
    EXPECT_EQ(pProcShared, nullptr) << c.mode;
  }
}

// The same series through the FFT and the pulse-pair modes: the velocities
// agree (a bin-centred tone exactly), and so do the powers.
TEST_F(SpecModes, FftRayAgreesWithPulsePair) {
  const int nb = 16, M = 64;
  std::mt19937 rng(8);
  auto s = oneChannel(nb);
  for (int b = 0; b < nb; ++b) {
    double f0 = b < 8 ? (b - 4) / 64.0 : 0.3;                  // bins 0-7 pure bin-centred tones
    s[0][b] = proctest::gaussianSeries(rng, M, 100.0, f0, b < 8 ? 0.0 : 0.02);
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  setBins(nb);
  putCpi(s);
  mm->cpi.iClutterMap = 1024;
  initMode(1);
  runRay();
  std::vector<procMomentRecord> fft(fftMoments(), fftMoments() + nb);
  procDispatchCommand(PROC_CMD_FREE_MODE);
  initMode(0);
  runRay();
  for (int b = 0; b < nb; ++b) {
    ASSERT_TRUE(fft[b].lVelValid && fft[b].lDbzValid) << b;
    int16_t dv = static_cast<int16_t>(fft[b].iVel - moments()[b].iVel);
    // Tones: the circular and the linear lag-1 agree up to the noise; the
    // broad signal within its sampling spread (about 1 % of the interval).
    EXPECT_LT(std::abs(dv), b < 8 ? 200 : 1000) << b;
    EXPECT_NEAR(fft[b].fSSnr, moments()[b].fSSnr, 1.0) << b;
  }
  // A tone of -4/64 cycles per pulse reads +4/64 of a turn (lags stored conjugated).
  EXPECT_NEAR(static_cast<int16_t>(fft[0].iVel), 4 * 1024, 200);
}

// Filter 1 of the clutter map on bins 8-15: the zero-velocity clutter goes,
// the weather stays.
TEST_F(SpecModes, ClutterMapFilterRemovesClutter) {
  const int nb = 16, M = 64;
  std::mt19937 rng(21);
  auto s = oneChannel(nb);
  for (int b = 0; b < nb; ++b) {
    s[0][b] = proctest::gaussianSeries(rng, M, 100.0, 0.25, 0.02);
    auto c = proctest::gaussianSeries(rng, M, 1e5, 0.0, 0.002);
    for (int j = 0; j < M; ++j) s[0][b][j] += c[j];
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  setBins(nb);
  putCpi(s);
  mm->cpi.iClutterMap = 7;
  for (int b = 8; b < nb; ++b) g->clutterSectors[7].iBinFilter[b] = 1;
  g->zel8NV.spfilts[1] = zel8SpecFilt{1, 3, 6, 4, 0.0f, 0x102};   // fixed notch, Blackman
  initMode(1);
  runRay();
  const procSumRecord *sums = at<procSumRecord>(0);
  double unfiltered = 0, filtered = 0, removed = 0, total = 0;
  for (int b = 0; b < nb; ++b) {
    const procMomentRecord &m = fftMoments()[b];
    if (b < 8) {
      EXPECT_EQ(sums[b].T, sums[b].S) << b;
      unfiltered += std::pow(10.0, m.fSSnr / 10) / 8;
      continue;
    }
    EXPECT_EQ(mm->results[b].iMode[0], 2) << b;   // window code
    removed += sums[b].T - sums[b].S;
    total += sums[b].T;
    filtered += std::pow(10.0, m.fSSnr / 10) / 8;
    // 0.25 cycles per pulse: a quarter turn, read as -16384.
    EXPECT_NEAR(static_cast<int16_t>(m.iVel), -16384, 1500) << b;
  }
  EXPECT_GT(removed / total, 0.99);   // the clutter's share of the power went
  // Weather of 20 dB SNR, averaged over the 8 bins (linear).
  EXPECT_NEAR(10 * std::log10(filtered), 20.0, 2.0);
  EXPECT_GT(10 * std::log10(unfiltered), 40.0);
}

// Batch: 8 long pulses then 64 Doppler pulses.  Trip length 10 bins; the
// only echo lies in bin 25 (trip 2 of first-trip bin 5).  Its Doppler
// moments, folded onto bin 5, must come out at bin 25.
TEST_F(SpecModes, BatchRayUnfoldsAFarEcho) {
  const int nb = 40, L = 8, M = 64;
  const double f0 = 0.1875;
  std::mt19937 rng(77);
  auto s = oneChannel(nb);
  auto tone = proctest::gaussianSeries(rng, M, 1000.0, f0, 0.0);
  for (int b = 0; b < nb; ++b) {
    s[0][b].assign(L + M, cx(0, 0));
    if (b == 25) {
      for (int j = 0; j < L; ++j) s[0][b][j] = std::polar(std::sqrt(1000.0), 0.3 * j);
    }
    if (b == 5) {
      for (int j = 0; j < M; ++j) s[0][b][L + j] = tone[j];
    }
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  setBins(nb);   // 0.25 km bins
  putCpi(s);
  mm->cpi.iClutterMap = 1024;
  const float prf = 149896.25f / 2.5f;   // trip length 10 bins
  mm->cpi.part[0] = ProcInCPI{1, L, M, nb, nb, float(nb), 10, prf, prf};
  mm->cpi.part[1] = ProcInCPI{1, 0, L, nb, nb, float(nb), nb, prf / 4, prf / 4};
  zel8BatchSetup &b = g->zel8NV.batch;
  b.fMaxUnfoldKM = 100;
  b.fdBOverRefl = b.fdBOverVel = b.fdBOverWid = 10;
  b.fdBAddNseThr = 10;
  initMode(6);
  runRay();
  EXPECT_EQ(mm->results[25].iFlags & 0x70007u, 0x70000u);
  EXPECT_EQ(mm->results[5].iFlags & 0x70000u, 0u);
  const procMomentRecord *m = at<procMomentRecord>(0x6C000);
  EXPECT_TRUE(m[25].lVelValid);
  EXPECT_NEAR(static_cast<int16_t>(m[25].iVel), -f0 * 65536, 100);
  EXPECT_NEAR(m[25].fSSnr, 30.0f, 1.0f);   // the Doppler power, taken with the clean power bit
  EXPECT_FALSE(m[5].lVelValid);
  EXPECT_FALSE(m[15].lVelValid);
}

// RPHASE on a single trip (phase steps of 0: both views coincide): both
// slots are written, the second one trip further out.
TEST_F(SpecModes, RandomPhaseRayWritesBothTrips) {
  const int nb = 16, M = 80;   // a 64-point DFT over the first and the last 64 pulses
  std::mt19937 rng(5);
  auto s = oneChannel(nb);
  for (int b = 0; b < nb; ++b) {
    s[0][b] = proctest::gaussianSeries(rng, M, 100.0, 0.2, 0.02);
    proctest::addNoise(rng, s[0][b], 1.0);
  }
  setBins(nb);
  putCpi(s);
  mm->cpi.iClutterMap = 1024;
  mm->cpi.part[0].iTripBins = 8;
  initMode(2);
  procDispatchCommand(PROC_CMD_RAY);
  for (int b = 0; b < nb; ++b) EXPECT_EQ(mm->results[b].lValid, 1) << b;
  // Second trips of bins 8-15 lie beyond the 16 bins: not stored.
  for (int b = nb; b < nb + 8; ++b) EXPECT_EQ(mm->results[b].lValid, 0) << b;
  const procSumRecord *sums = at<procSumRecord>(0);
  for (int b = 0; b < nb; ++b) EXPECT_GT(sums[b].T, 0.0f) << b;
  for (int b = nb; b < nb + 8; ++b) EXPECT_EQ(sums[b].T, 0.0f) << b;
  EXPECT_EQ(mm->results[0].iMode[0], 0);   // the window code (rectangular by default)
}

// The saturation rule has two halves, the near-saturation flag of the
// spectral step and the LOG veto of the moment step; bit 2 of the threshold
// options (the filter word) turns both off, bit 2 of any other operating
// parameter neither.
TEST_F(SpecModes, ThresholdOptionBitTwoSwitchesBothSaturationHalves) {
  const int nb = 4, M = 64;
  const int FILTER_WORD = offsetof(opprm, filter) / 2;
  setNoise(1e-6f, 1e-6f);
  for (int word = -1; word < 28; ++word) {   // -1: no bit set
    std::mt19937 rng(31);
    auto s = oneChannel(nb);
    for (int b = 0; b < nb; ++b) {
      // Weather 30 dB over the noise; in bin 0 a clutter tone at full scale.
      s[0][b] = proctest::gaussianSeries(rng, M, 1e-3, 0.25, 0.02);
      for (int j = 0; j < M && b == 0; ++j) s[0][b][j] += cx(0.999, 0.0);
      proctest::addNoise(rng, s[0][b], 1e-6);
    }
    setBins(nb);
    putCpi(s);
    mm->cpi.iClutterMap = 7;
    g->clutterSectors[7].iBinFilter[0] = 1;
    g->zel8NV.spfilts[1] = zel8SpecFilt{1, 3, 6, 4, 0.0f, 0x102};   // fixed notch, Blackman
    g->zel8NV.opprm = opprm{};
    g->zel8NV.opprm.filter = 0x10B;   // the setup default: bit 2 clear
    auto *words = reinterpret_cast<uint16_t *>(&g->zel8NV.opprm);
    if (word >= 0) words[word] ^= 4;
    const bool off = word == FILTER_WORD;
    initMode(1);
    runRay();
    ASSERT_EQ(mm->results[0].lValid, 1) << word;
    // Spectral half: strong clutter removed (T/S > 16) with a sample at full scale.
    EXPECT_EQ(mm->results[0].iMode[1], off ? 0 : 1) << word;
    EXPECT_EQ(mm->results[1].iMode[1], 0) << word;   // no clutter: never flagged
    // Moment half, on the same bin with the flag forced.
    const procSumRecord *averaged = at<procSumRecord>(0x12000);
    ASSERT_GT(averaged[0].S, 0.0f);
    mm->avgResults[0].iMode[1] = 1;
    procComputeMoments(0, 1, averaged, at<procWorkRecord>(0x24000), fftMoments(), 1e-6f, 1e-6f);
    EXPECT_EQ(fftMoments()[0].iThresh[0] & PROC_TH_LOG, off ? PROC_TH_LOG : 0) << word;
    EXPECT_EQ(fftMoments()[0].iThresh[1] & PROC_TH_LOG, PROC_TH_LOG) << word;   // dBT always may pass
    procDispatchCommand(PROC_CMD_FREE_MODE);
    g->clutterSectors[7].iBinFilter[0] = 0;
  }
}

} // namespace
