// Noise records, the amplitude table and the small conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "noise_levels.h"

namespace {

// Checks the noise records and the dB helpers around them: a table-driven amplitude lookup, small
// conversions, the choice between stored and playback noise levels, and the mean bin spacing.
// Tests that need a global segment build a zeroed Fixture, set a few inputs and read the result
// through the function under test. Playback levels are remembered per info slot, so the order of
// steps matters there.
TEST(AmplitudeTable, EntriesAndLookups) {
  float t[AMP_DB_ENTRIES];
  initAmplitudeDbTable(t);
  EXPECT_FLOAT_EQ(t[0], -40);
  EXPECT_FLOAT_EQ(t[250], 60);
  // 0.001 is -60 dB, below the table, so the lookup returns its lowest entry; 5000, about 74 dB,
  // is held to 60 likewise.
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, 0.001f), -40);
  EXPECT_NEAR(fAmplitudeDbLookup(t, 1.0f), 0, 1e-5);
  EXPECT_NEAR(fAmplitudeDbLookup(t, 10.0f), 20, 1e-5);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, 5000.0f), 60);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, 0.0f), -40);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, NAN), -40);
  // Starts just above 0.01 (-40 dB) and ends below 1000 (60 dB), so neither limit hides a lookup
  // error.
  for (float x = 0.011f; x < 900; x *= 1.37f) EXPECT_NEAR(fAmplitudeDbLookup(t, x), 20 * std::log10(x), 1e-3) << x;
}

TEST(Conversions, PowerDualPrfAndReceiverMode) {
  EXPECT_EQ(fPowerToDb(0), -150);
  // 1e-16 would be -160 dB; the floor is -150, which also covers the logarithm of zero.
  EXPECT_EQ(fPowerToDb(1e-16f), -150);
  EXPECT_NEAR(fPowerToDb(100), 20, 1e-6);
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(1), 2.0f / 3);
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(2), 0.75f);
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(3), 0.8f);
  // Codes 1 to 3 follow (n + 1) / (n + 2), but 4 gives 1, not 5/6.
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(4), 1);
  EXPECT_TRUE(lVertOnlyDualRx(2, 0, 1));
  EXPECT_FALSE(lVertOnlyDualRx(4, 0, 1));
  EXPECT_FALSE(lVertOnlyDualRx(1, 1, 1));
  EXPECT_FALSE(lVertOnlyDualRx(3, 0, 0));
}

TEST(NoiseLevels, SetSplitsThePowerAndAddsTheOffset) {
  noiseRecord p[2];
  setNoiseLevels(p, 4.5f, -70, -60, 0.3f);
  EXPECT_FLOAT_EQ(p[0].fPowerI, 0.5e-7f);
  EXPECT_FLOAT_EQ(p[1].fPowerQ, 0.5e-6f);
  EXPECT_FLOAT_EQ(p[0].fLevelDbm, -65.5f);
  EXPECT_FLOAT_EQ(p[1].fStdvDb, 0.3f);
  EXPECT_EQ(p[0].fMeanI, 0.0f);
}

// A global segment and a stream control block on the heap.
struct Fixture {
  std::unique_ptr<zel8Global> g = std::make_unique<zel8Global>();
  std::unique_ptr<zel8tsCtrl> ctrl = std::make_unique<zel8tsCtrl>();
  zel8tsStream stream{};
  Fixture() {
    std::memset(g.get(), 0, sizeof *g);
    std::memset(ctrl.get(), 0, sizeof *ctrl);
    // The stream only borrows the block, which ctrl owns for the fixture's lifetime.
    stream.pCtrl = ctrl.get();
  }
};

TEST(NoiseLevels, GlobalPairOrPlaybackPulseInfo) {
  Fixture f;
  f.g->zel8NV.ipwidth = 3;
  EXPECT_EQ(pCurrentNoiseLevels(f.g.get(), &f.stream), f.g->noiseRecords[3]);
  f.g->zel8NV.ipwidth = 40;   // clamped to 15
  EXPECT_EQ(pCurrentNoiseLevels(f.g.get(), nullptr), f.g->noiseRecords[15]);
  f.g->zel8NV.opprm.iz_calib = -352;
  f.ctrl->iInfoSlot = 7;
  zel8PulseInfo &info = f.ctrl->info[7];
  info.fDBzCalib = -17.5f;
  // The stored calibration counts sixteenths of a dB: -352 / 16 = -22.
  EXPECT_FLOAT_EQ(fCalibDbz0(f.g.get(), &f.stream), -22.0f);
  f.g->zel8NV.opprm.iSpare[0] = 3;   // playback word: calibration and noise
  EXPECT_FLOAT_EQ(fCalibDbz0(f.g.get(), &f.stream), -17.5f);
  info.fSaturationDBM = 4.5f;
  info.fNoiseDBm[0] = -105.5f;
  info.fNoiseDBm[1] = -103.5f;
  info.fNoiseStdvDB[0] = 0.25f;
  const noiseRecord *p = pCurrentNoiseLevels(f.g.get(), &f.stream);
  EXPECT_FLOAT_EQ(p[0].fLevelDbm, -105.5f);
  EXPECT_FLOAT_EQ(p[1].fLevelDbm, -103.5f);
  EXPECT_FLOAT_EQ(p[0].fStdvDb, 0.25f);
  EXPECT_NEAR(p[0].fPowerI * 2, std::pow(10.0, -11.0), 1e-15);
  // the same slot is not read again; another slot is
  info.fNoiseDBm[0] = -90.0f;
  EXPECT_FLOAT_EQ(pCurrentNoiseLevels(f.g.get(), &f.stream)[0].fLevelDbm, -105.5f);
  f.ctrl->info[8] = info;
  f.ctrl->iInfoSlot = 8;
  EXPECT_FLOAT_EQ(pCurrentNoiseLevels(f.g.get(), &f.stream)[0].fLevelDbm, -90.0f);
}

TEST(NoiseLevels, MeanBinSpacing) {
  Fixture f;
  for (int i = 0; i < 100; ++i) f.g->binRangeTable[i] = 0.5f + 0.25f * i;
  f.g->iMaskBins = 1;
  // One bin has no gap to average, so the result is 0 rather than a division by zero.
  EXPECT_EQ(fMeanBinSpacing(f.g.get()), 0.0f);
  f.g->iMaskBins = 100;
  EXPECT_FLOAT_EQ(fMeanBinSpacing(f.g.get()), 0.25f);
}

} // namespace
