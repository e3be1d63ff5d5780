// Processor model and GPARM field functions.
#include <gtest/gtest.h>

#include <cstring>

#include "datatypes.h"
#include "zel8_model.h"

namespace {

// Tests the functions that answer from a dspHandle's model number, option flags and tables, and
// those that decode raw GPARM words. Each test starts from a zeroed handle or a zeroed 64-word
// array and sets just the fields it studies. Later checks often reuse what earlier lines left
// there, so the order of statements within a test matters.
dspHandle handle(int model) {
  dspHandle h;
  std::memset(&h, 0, sizeof h);
  h.iModel = model;
  return h;
}

TEST(Gparm, VersionComparison) {
  uint16_t g[64] = {};
  g[0] = 0x9000;
  g[51] = 0x0130;
  // The result is the sign of the GPARM version minus the one asked for: 9.3 against 9.2 gives 1.
  EXPECT_EQ(iGparmVersionCmp(g, 9, 2), 1);
  EXPECT_EQ(iGparmVersionCmp(g, 9, 3), 0);
  EXPECT_EQ(iGparmVersionCmp(g, 10, 0), -1);
  g[0] = 0x2000 | (0x10 << 5);   // major bits beyond the top nibble: 2 | 0x10
  EXPECT_EQ(iGparmVersionCmp(g, 18, 3), 0);
}

TEST(Gparm, NoiseSaturationAndMeans) {
  uint16_t g[64] = {};
  dspHandle z8 = handle(8), z6 = handle(5);
  g[5] = 14336 + 400;   // (w * 0.25 - 3584) = 100
  g[31] = 6553;         // ~0.1 dB per unit
  // Hundredths of a dB, subtracted from the first receiver's noise to get the second's, so -250
  // adds 2.5 dB.
  g[49] = static_cast<uint16_t>(-250);
  EXPECT_NEAR(fGparmNoiseDbm(&z8, true, g), 4.5 + 100 * 6553 / 65536.0, 1e-5);
  EXPECT_NEAR(fGparmNoiseDbm(&z8, false, g), 4.5 + 100 * 6553 / 65536.0 + 2.5, 1e-5);
  EXPECT_FLOAT_EQ(fGparmNoiseDbm(&z6, true, g), g[5] / 64.0f);
  g[51] = 0x0100;
  EXPECT_EQ(fGparmSaturationDbm(g), 6.0f);
  g[51] = 0x0200;
  EXPECT_EQ(fGparmSaturationDbm(g), 4.5f);
  // Each byte is a signed count of tenths of a dB: 0xF6 is -10, hence -1.0.
  g[48] = static_cast<uint16_t>((0x05 << 8) | 0xF6);   // second +0.5 dB, first -1.0 dB
  EXPECT_FLOAT_EQ(fGparmNoiseStdvDb(&z8, true, g), -1.0f);
  EXPECT_FLOAT_EQ(fGparmNoiseStdvDb(&z8, false, g), 0.5f);
  EXPECT_EQ(fGparmNoiseStdvDb(&z6, true, g), 0.0f);
  // Signed fixed point over 32768: -16384 is -0.5.
  g[6] = static_cast<uint16_t>(-16384);
  g[7] = 8192;
  EXPECT_FLOAT_EQ(fGparmNoiseMeanIQ(g, false), -0.5f);
  EXPECT_FLOAT_EQ(fGparmNoiseMeanIQ(g, true), 0.25f);
  // This bit makes the same word read as a packed 16-bit float instead of fixed point.
  g[58] = 0x200;
  g[6] = iPackFloat16One(0.001f, 1);
  EXPECT_NEAR(fGparmNoiseMeanIQ(g, false), 0.001f, 1e-6);
}

TEST(Model, DataTypeSets) {
  dspHandle z8 = handle(8), z7 = handle(7);
  dsp_data_mask m;
  dtMaskForModel(&z8, &m, true, 3);
  for (int t : {1, 2, 3, 4, 8, 9, 10, 11, 18, 23, 29, 30}) EXPECT_TRUE(lDtMaskTest(&m, t)) << t;
  EXPECT_FALSE(lDtMaskTest(&m, 5));
  dtMaskForModel(&z7, &m, false, 3);
  EXPECT_FALSE(lDtMaskTest(&m, 29));
  EXPECT_FALSE(lDtMaskTest(&m, 5));   // no dual-pol option
  // Option bit 0 brings in type 5. The last argument selects further types: 3 leaves out 25, 2 has
  // both 25 and 51, and 1 has 53 but not 51.
  z8.iOptionFlags = 1;
  dtMaskForModel(&z8, &m, false, 3);
  for (int t : {5, 12, 14, 15, 16, 24, 19, 20}) EXPECT_TRUE(lDtMaskTest(&m, t)) << t;
  EXPECT_FALSE(lDtMaskTest(&m, 25));
  dtMaskForModel(&z8, &m, false, 2);
  for (int t : {25, 26, 46, 47, 50, 51, 27, 28, 48, 49, 52, 53, 5, 20}) EXPECT_TRUE(lDtMaskTest(&m, t)) << t;
  dtMaskForModel(&z8, &m, false, 1);
  EXPECT_TRUE(lDtMaskTest(&m, 53));
  EXPECT_FALSE(lDtMaskTest(&m, 51));
  dtMaskForModel(&z8, &m, false, 7);
  dsp_data_mask base;
  dtMaskForModel(&z8, &base, true, 0);
  EXPECT_TRUE(lDtMaskEqual(&m, &base));
  z7.iOptionFlags = 0;
  dtMaskForModel(&z7, &m, false, 2);
  EXPECT_TRUE(lDtMaskTest(&m, 25));
  EXPECT_FALSE(lDtMaskTest(&m, 5));
  // This mask was built for model 7 and lacks type 5, so getting it back shows that the stored
  // mask is returned, not one recomputed for model 8.
  z8.dataMask = m;
  dsp_data_mask copy;
  getProcDataMask(&z8, &copy);
  EXPECT_TRUE(lDtMaskEqual(&copy, &m));
}

TEST(Model, PrfAndPrtCounts) {
  dspHandle h = handle(8);
  // Counts run at 6 MHz, so the count is 6,000,000 / PRF, held within 1 to 65535: 50 Hz would need
  // 120,000.
  EXPECT_EQ(iPrfToPrtCount(&h, 1000), 6000);
  EXPECT_EQ(iPrfToPrtCount(&h, 50), 65535);
  EXPECT_EQ(iPrfToPrtCount(&h, 0), 65535);
  EXPECT_EQ(iPrfToPrtCountF(&h, -3.0f), 65535);
  EXPECT_EQ(iPrfToPrtCountF(&h, 7.0e6f), 1);
  EXPECT_FLOAT_EQ(fPrtCountToPrf(&h, 6000), 1000);
  EXPECT_FLOAT_EQ(fPrtCountToPrf(&h, 0), 65535);
  EXPECT_FLOAT_EQ(fPrtCountToPrf(&h, 65535), 91.55413f);
}

TEST(Model, RangesClocksAndConstants) {
  dspHandle z8 = handle(8), z6 = handle(6), z7 = handle(7);
  // Half the light path at 250 Hz is 599.585 km, less 42 km. Low rates meet a cap set by the
  // model, and at 5000 Hz the difference is negative, which gives 0.
  EXPECT_NEAR(fModelMaxRangeKm(&z8, 250), 557.585, 1e-3);
  EXPECT_NEAR(fModelMaxRangeKm(&z8, 100), 640, 1e-4);
  EXPECT_NEAR(fModelMaxRangeKm(&z6, 100), 982, 1e-4);
  EXPECT_EQ(fModelMaxRangeKm(&z8, 0), 0.0f);
  EXPECT_EQ(fModelMaxRangeKm(&z8, 5000), 0.0f);
  z8.iRangeStep[0] = 12500;
  z8.iRangeStep[2] = 50000;
  EXPECT_FLOAT_EQ(fModelRangeStep(&z8, 0), 0.125f);
  EXPECT_FLOAT_EQ(fModelRangeStep(&z8, 2), 0.5f);
  // An index past the table uses entry 0, whereas entry 1 exists but is zero and gives 1.0.
  EXPECT_FLOAT_EQ(fModelRangeStep(&z8, 9), 0.125f);
  EXPECT_FLOAT_EQ(fModelRangeStep(&z8, 1), 1.0f);
  EXPECT_FLOAT_EQ(fModelRangeRes(&z8), 0.125f);
  EXPECT_FLOAT_EQ(fModelRangeRes(&z6), 1.0f);
  // With a clock set, the resolution is 299792.5 / (clock / 6), and the period in microseconds
  // comes from half the clock, 18 MHz.
  z6.iClock = 36000000;
  EXPECT_FLOAT_EQ(fModelRangeRes(&z6), float(299792.5 / 6e6));
  EXPECT_FLOAT_EQ(fModelAqClockPeriod(&z6), float(1e6 / 18e6));
  EXPECT_FLOAT_EQ(fModelAqClockPeriod(&z8), 0.13898541f);
  EXPECT_EQ(iModelMaxBins(&z6), 1024);
  EXPECT_EQ(iModelMaxBins(&z7), 2048);
  EXPECT_EQ(iModelMaxBins(&z8), 3072);
  EXPECT_EQ(iModelMaskBits(&z8), 63);
  EXPECT_EQ(iModelMaskBits(&z7), 7);
  EXPECT_EQ(iModelCode11(&z7), 11);
  dspHandle other = handle(9);
  EXPECT_EQ(iModelCode11(&other), 0);
  EXPECT_EQ(iProcHandleSize(), 92);
  EXPECT_EQ(iModelLimit1024or256(&z7), 256);
  EXPECT_EQ(iModelLimit1024or128(&z8), 1024);
  EXPECT_TRUE(lModelIsZel6(&z6));
  EXPECT_TRUE(lModelNotZel6(&z7));
  EXPECT_TRUE(lModelIsZel8(&z8));
  z8.iOptionFlags = 0xC;
  EXPECT_EQ(iProcFlagBits23(&z8), 3);
  EXPECT_TRUE(lModelValueOk(&z7, 15));
  EXPECT_FALSE(lModelValueOk(&z7, 16));
  EXPECT_TRUE(lModelValueOk(&z8, 2047));
  EXPECT_FALSE(lModelValueOk(&z8, -1));
  EXPECT_FALSE(lModelValueOk(&z6, 2));
  EXPECT_EQ(fPrtCountUSec(), 0.16666667f);
  EXPECT_EQ(fConstFiveSixths(), 0.8333333f);
  EXPECT_EQ(iConstSeven(), 7);
  EXPECT_EQ(iRangeMaskBits(), 8192);
}

TEST(Model, OutputRecordItemsAndTypes) {
  // An item starts after the items on lower bits in the mask. With eleven present the last starts
  // at 158 of 186 bytes, so it takes 28.
  EXPECT_EQ(iOutputItemOffset(0x10, 0x1F), 14);
  EXPECT_EQ(iOutputRecordSize(0x7FF), 186);
  EXPECT_EQ(iOutputItemOffset(0x1, 0x7FF), 0);
  EXPECT_EQ(iOutputItemOffset(0x400, 0x7FF), 158);
  // Two bits at once, or an item outside the mask, give 0, which is also the first item's real
  // offset.
  EXPECT_EQ(iOutputItemOffset(0x3, 0x7FF), 0);
  EXPECT_EQ(iOutputItemOffset(0x800, 0x7FF), 0);
  EXPECT_EQ(iOutputRecordSize(0x12), 130);
  dspHandle z8 = handle(8), z7 = handle(7), z6 = handle(5);
  uint32_t t;
  EXPECT_EQ(iModelOutputTypes(&z6, &t), 0x000F);
  EXPECT_EQ(iModelOutputTypes(&z7, &t), 0x0037);
  z8.iOptionFlags = 0x50;
  EXPECT_EQ(iModelOutputTypes(&z8, &t), 0x5077);
  EXPECT_EQ(t, 0x5077u);
  EXPECT_EQ(iFloatToScaled16(-1), 0);
  // The scale is not linear: 0.05 gives 5000, yet 1.0 only 19000.
  EXPECT_EQ(iFloatToScaled16(0.05f), 5000);
  EXPECT_EQ(iFloatToScaled16(1.0f), 19000);
  EXPECT_EQ(iFloatToScaled16(5.7f), 0xFFFF);
}

TEST(Model, PulseWidths) {
  dspHandle h = handle(8);
  h.nPulseWidths = 2;
  // Widths are hundredths of a microsecond: 1.4 lies 0.6 from both 0.8 and 2.0.
  h.iPulseWidth[0] = 80;
  h.iPulseWidth[1] = 200;
  h.iPulseWidth[2] = 140;   // beyond the count: never chosen
  EXPECT_EQ(iPulseWidthIndex(&h, 1.4f), 0);   // equal distances keep the first
  EXPECT_EQ(iPulseWidthIndex(&h, 1.5f), 1);
  EXPECT_EQ(iPulseWidthIndexOfInt(&h, 190), 1);
  EXPECT_FLOAT_EQ(fPulseWidthUSec(&h, 1), 2.0f);
  // Indexes are clamped to the entries in use: 7 becomes 1 and -2 becomes 0.
  EXPECT_FLOAT_EQ(fPulseWidthUSec(&h, 7), 2.0f);
  EXPECT_FLOAT_EQ(fPulseWidthUSec(&h, -2), 0.8f);
  // The reported count stays within 1 to 4, whatever the field holds.
  h.nPulseWidths = 0;
  EXPECT_EQ(nPulseWidths(&h), 1);
  h.nPulseWidths = 9;
  EXPECT_EQ(nPulseWidths(&h), 4);
}

} // namespace
