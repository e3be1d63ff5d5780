// Noise records, the amplitude table and the small conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "noise_levels.h"

namespace {

template <typename T>
void put(std::vector<uint8_t> &b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

TEST(AmplitudeTable, EntriesAndLookups) {
  float t[AMP_DB_ENTRIES];
  initAmplitudeDbTable(t);
  EXPECT_FLOAT_EQ(t[0], -40);
  EXPECT_FLOAT_EQ(t[250], 60);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, 0.001f), -40);
  EXPECT_NEAR(fAmplitudeDbLookup(t, 1.0f), 0, 1e-5);
  EXPECT_NEAR(fAmplitudeDbLookup(t, 10.0f), 20, 1e-5);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, 5000.0f), 60);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, 0.0f), -40);
  EXPECT_FLOAT_EQ(fAmplitudeDbLookup(t, NAN), -40);
  for (float x = 0.011f; x < 900; x *= 1.37f) EXPECT_NEAR(fAmplitudeDbLookup(t, x), 20 * std::log10(x), 1e-3) << x;
}

TEST(Conversions, PowerDualPrfAndReceiverMode) {
  EXPECT_EQ(fPowerToDb(0), -150);
  EXPECT_EQ(fPowerToDb(1e-16f), -150);
  EXPECT_NEAR(fPowerToDb(100), 20, 1e-6);
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(1), 2.0f / 3);
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(2), 0.75f);
  EXPECT_FLOAT_EQ(fDualPrfRatioFactor(3), 0.8f);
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

TEST(NoiseLevels, GlobalPairOrPlaybackPulseInfo) {
  std::vector<uint8_t> g(zel8g::kSize, 0), info(2400, 0);
  auto *pairs = reinterpret_cast<noiseRecord *>(g.data() + zel8g::kNoisePairs);
  put<int32_t>(g, zel8g::kIpwidth, 3);
  EXPECT_EQ(pCurrentNoiseLevels(g.data(), info.data(), 0), pairs + 6);
  put<int32_t>(g, zel8g::kIpwidth, 40);   // clamped to 15
  EXPECT_EQ(pCurrentNoiseLevels(g.data(), nullptr, -1), pairs + 30);
  put<int16_t>(g, zel8g::kIzCalib, -352);
  put<float>(info, pulseinfo::kDBzCalib, -17.5f);
  EXPECT_FLOAT_EQ(fCalibDbz0(g.data(), info.data()), -22.0f);
  put<uint16_t>(g, zel8g::kPlaybackWord, 3);
  EXPECT_FLOAT_EQ(fCalibDbz0(g.data(), info.data()), -17.5f);
  put<float>(info, pulseinfo::kSaturationDbm, 4.5f);
  put<float>(info, pulseinfo::kNoiseDbm, -105.5f);
  put<float>(info, pulseinfo::kNoiseDbm + 4, -103.5f);
  put<float>(info, pulseinfo::kNoiseStdvDb, 0.25f);
  const noiseRecord *p = pCurrentNoiseLevels(g.data(), info.data(), 7);
  EXPECT_FLOAT_EQ(p[0].fLevelDbm, -105.5f);
  EXPECT_FLOAT_EQ(p[1].fLevelDbm, -103.5f);
  EXPECT_NEAR(p[0].fPowerI * 2, std::pow(10.0, -11.0), 1e-15);
  // the same slot is not read again; another slot is
  put<float>(info, pulseinfo::kNoiseDbm, -90.0f);
  EXPECT_FLOAT_EQ(pCurrentNoiseLevels(g.data(), info.data(), 7)[0].fLevelDbm, -105.5f);
  EXPECT_FLOAT_EQ(pCurrentNoiseLevels(g.data(), info.data(), 8)[0].fLevelDbm, -90.0f);
}

TEST(NoiseLevels, MeanBinSpacing) {
  std::vector<uint8_t> g(zel8g::kSize, 0);
  for (int i = 0; i < 100; ++i) put<float>(g, zel8g::kBinRangeTable + 4 * i, 0.5f + 0.25f * i);
  put<int32_t>(g, zel8g::kBinsSelected, 1);
  EXPECT_EQ(fMeanBinSpacing(g.data()), 0.0f);
  put<int32_t>(g, zel8g::kBinsSelected, 100);
  EXPECT_FLOAT_EQ(fMeanBinSpacing(g.data()), 0.25f);
}

} // namespace
