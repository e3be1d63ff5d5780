// Range masks onto the simulated receiver: host masks and spaced masks, the
// range-sample times they leave in zel8_global, bin phase tables and the
// conversion of clock counts back to bins.
#include <cmath>

#include "aq_rig.h"
#include "vez/zel8rx_fir.h"
#include "vez/zel8rx_rangemask.h"

namespace {

class AqMask : public AqRig {
protected:
  void SetUp() override {
    AqRig::SetUp();
    ASSERT_TRUE(openCard("card zel8rx 0 rev=3\n"));
    nvLive()->iwaveguide_length = 30;
    pw()->fRangeMaskRes = 125;
  }
  static int32_t clockOf(float km) { return iZel8RxRangeToClock(72.0f, 0, km); }
};

TEST_F(AqMask, HostMaskBinsAndTheWaveguide) {
  uint16_t mask[512] = {};
  mask[0] = 1;  // bin 0 only: the burst sample at 0 km, no range bin
  loadRangeMaskBits(mask);
  EXPECT_EQ(zg()->iAcquiredBins, 0);
  mask[0] = 0x3;       // bins 0 and 1
  mask[1] = 0x8000;    // bin 31
  loadRangeMaskBits(mask);
  ASSERT_EQ(zg()->iAcquiredBins, 2);
  EXPECT_EQ(memcmp(zg()->rangeMaskBits, mask, sizeof mask), 0);  // the mask in force
  ASSERT_NE(pRangeMaskList(), nullptr);
  EXPECT_EQ(pRangeMaskList()->iCount, 3);  // with the burst sample at clock 0
  EXPECT_EQ(zg()->binStartTable[0], clockOf(0.125f + 0.030f));
  EXPECT_EQ(zg()->binStartTable[1], clockOf(31 * 0.125f + 0.030f));
  EXPECT_TRUE(taltest::reports().empty());
}

TEST_F(AqMask, SpacedMasksStartAndSpacing) {
  loadSpacedRangeMask(0, 125, 4);  // 0 km (the burst sample), then 0.125 .. 0.375 km
  ASSERT_EQ(zg()->iAcquiredBins, 3);
  EXPECT_EQ(zg()->binStartTable[0], clockOf(0.125f + 0.030f));
  loadSpacedRangeMask(0.05f, 125, 3);  // the start moves out to one spacing
  ASSERT_EQ(zg()->iAcquiredBins, 3);
  EXPECT_EQ(zg()->binStartTable[0], clockOf(0.125f + 0.030f));
  EXPECT_EQ(zg()->binStartTable[2], clockOf(0.375f + 0.030f));
  EXPECT_TRUE(taltest::reports().empty());
  // Finer than the pulse width allows: reported with the spacing asked for,
  // and the minimum used.
  const float least = fZel8RxMinSpacing(zm.rx[0], pw()->implength);
  ASSERT_GT(least, 12.0f);
  loadSpacedRangeMask(1.0f, 10.2f, 3);
  EXPECT_TRUE(reported("10 meters"));
  ASSERT_EQ(zg()->iAcquiredBins, 3);
  EXPECT_EQ(zg()->binStartTable[0], clockOf(1.0f + 0.030f));
  EXPECT_EQ(zg()->binStartTable[1], clockOf(1.0f + least / 1000.0f + 0.030f));
}

TEST_F(AqMask, RangeBinAtCount) {
  const int32_t times[5] = {100, 200, 300, 400, 500};
  for (int n : {0, 1, 2, 3, 5}) {
    zg()->iAcquiredBins = n;
    for (int i = 0; i < n; i++) zg()->binStartTable[i] = times[i];
    for (int32_t c : {-5, 99, 100, 150, 200, 299, 300, 499, 500, 100000}) {
      int want = 0;
      for (int i = 0; i < n; i++) want += times[i] <= c;
      EXPECT_EQ(iRangeBinAtCount(c), want) << n << " bins, count " << c;
    }
  }
  // Impulse: 1 channel x implength + ceil(0.6 x 72) clocks.
  zg()->iAcquiredBins = 5;
  pw()->implength = 100;  // 144 clocks
  EXPECT_EQ(iBinAfterImpulse(), 1);
  pw()->implength = 300;  // 344 clocks
  EXPECT_EQ(iBinAfterImpulse(), 3);
}

TEST_F(AqMask, BinPhaseTablesFollowTheIfAdvance) {
  loadSpacedRangeMask(0.5f, 150, 20);
  const int n = zg()->iAcquiredBins;
  ASSERT_EQ(n, 20);
  struct Case {
    int rxMode;
    uint32_t ifSign;
  } cases[] = {{0, 1}, {0, 0}, {1, 1}};
  nvLive()->fifreq = 30;
  nvLive()->fifreq_drx = 45;
  for (const Case &c : cases) {
    zg()->iRxMode = c.rxMode;
    nvLive()->lifsign = c.ifSign;
    memset(binPhaseTable, 0, sizeof binPhaseTable);
    buildBinPhaseTables();
    for (int table = 0; table < 2; table++) {
      const double F = table == 1 ? 45 : 30;
      double e = (F / 72.0 - 1) * 2 * M_PI;
      if (!c.ifSign) e = -e;
      for (int j = 0; j < n; j++) {
        if (table == 1 && c.rxMode != 1) {
          EXPECT_EQ(binPhaseTable[1][j].fRe, 0.0f);  // single-receiver mode: no second table
          continue;
        }
        const double a = zg()->binStartTable[j] * e;
        EXPECT_NEAR(binPhaseTable[table][j].fRe, std::cos(a), 2e-6) << table << " " << j;
        EXPECT_NEAR(binPhaseTable[table][j].fIm, std::sin(a), 2e-6) << table << " " << j;
      }
    }
  }
}

}  // namespace
