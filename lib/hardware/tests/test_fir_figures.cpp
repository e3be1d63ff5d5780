// FIR figures: decimation fitting, minimum decimation, spacing and tap
// conversions, and the refusals that come before anything is written.
#include <gtest/gtest.h>

#include "vez/zel8rx_fir.h"

namespace {

struct FitCase {
  bool newer;
  int mode, a;
  bool up;
  int want;
};

TEST(FirFigures, FitDecimationFollowsTheCardsSteps) {
  const FitCase cases[] = {
      {true, 0, 61, true, 60},   // 62 rounded, capped at 30 x 2
      {true, 0, 61, false, 60},
      {true, 0, 9, false, 8},    // multiples of 2
      {true, 0, 9, true, 10},
      {true, 0, 3, true, 8},     // at least 4 x 2
      {true, 3, 3, false, 4},    // clock factor 1: 4..30
      {true, 4, 31, true, 30},
      {true, 5, 9, false, 8},    // multiples of 4
      {true, 5, 9, true, 12},
      {true, 5, 70, true, 60},
      {false, 0, 1, false, 2},   // older: 2..16
      {false, 2, 17, true, 16},
      {false, 1, 7, true, 7},
  };
  for (const FitCase &c : cases)
    EXPECT_EQ(iZel8RxFitDecimationFor(c.newer, c.mode, c.a, c.up), c.want)
        << c.newer << " mode " << c.mode << " a " << c.a << " up " << c.up;
}

TEST(FirFigures, MinimumDecimation) {
  EXPECT_EQ(iZel8RxMinDecimationFor(true, 0, 100), 8);    // ceil(100/45) = 3 -> 4 -> at least 8
  EXPECT_EQ(iZel8RxMinDecimationFor(true, 3, 100), 4);
  EXPECT_EQ(iZel8RxMinDecimationFor(true, 0, 2700), 60);
  EXPECT_EQ(iZel8RxMinDecimationFor(true, 5, 1000), 24);  // 23 -> multiple of 4
  EXPECT_EQ(iZel8RxChipsFor(100, 4), 1);                   // (25 + 34) / 32
  EXPECT_EQ(iZel8RxMinDecimationFor(false, 0, 100), 4);   // two chips at 2 and 3 need 4
  EXPECT_EQ(iZel8RxMinDecimationFor(false, 0, 20), 2);    // one chip at 2
  EXPECT_EQ(iZel8RxMinDecimationFor(false, 0, 200), 4);   // two chips from n = 4
  EXPECT_EQ(iZel8RxMinDecimationFor(false, 0, 400), 6);   // three or more chips up to n = 6
  EXPECT_EQ(iZel8RxMinDecimationFor(false, 0, 3024), 16); // none of 2..15 fits six chips
}

TEST(FirFigures, SpacingAndTaps) {
  // 100 m at 59.9585 MHz is 40 SY clocks.
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(true, 0, 59.9585f, 100.0f), 40);  // / 2 words x 2
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(true, 1, 59.9585f, 100.0f), 20);  // / 4 words x 2
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(true, 3, 59.9585f, 100.0f), 10);  // / 4 words x 1
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(false, 0, 59.9585f, 100.0f), 16); // 20, clamped
  // 125 m at 71.95 MHz falls just short of 60 clocks: 59 rounded down to 58.
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(true, 0, 71.95f, 125.0f), 58);
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(true, 0, 71.95f, 10.0f), 8);  // below the minimum
  EXPECT_EQ(iZel8RxSpacingToDecimationFor(true, 0, 59.9585f, 100.0f) * 45, 1800);  // max taps rule
  // Minimum spacing of 100 taps, newer mode 0: decimation 8 -> 4 x 2 words of 149.89625 / 71.95 m.
  EXPECT_FLOAT_EQ(fZel8RxMinSpacingFor(true, 0, 71.95f, 100), static_cast<float>(8 * 149.89625 / 71.95));
}

TEST(FirFigures, TooManyTapsAndShortDecimationAreRefusedBeforeAnyWrite) {
  // No register window: a refusal must not touch the card.
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, false, 0, nullptr, nullptr, 3025, 16), ZEL8RX_FIR_TOO_LONG);
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, false, 0, nullptr, nullptr, 3025, 4), ZEL8RX_FIR_TOO_LONG);
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, true, 0, nullptr, nullptr, 2701, 60), ZEL8RX_FIR_TOO_LONG);
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, true, 0, nullptr, nullptr, 100, 6), ZEL8RX_FIR_DECIMATION);
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, false, 0, nullptr, nullptr, 100, 3), ZEL8RX_FIR_DECIMATION);
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, true, 0, nullptr, nullptr, 100, 9), ZEL8RX_FIR_DECIMATION);  // odd
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, false, 0, nullptr, nullptr, 100, 17), ZEL8RX_FIR_DECIMATION);
  EXPECT_EQ(iZel8RxLoadFirRegs(nullptr, false, 0, nullptr, nullptr, -1, 4), ZEL8RX_FIR_TOO_LONG);
}

}  // namespace
