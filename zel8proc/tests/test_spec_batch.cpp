// Batch mode: trip length, range smoothing, shares of the first trip, and the
// unfolding that gives a first-trip bin's Doppler sums to its one clean trip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zel8proc/spectral.h"

namespace {

// Trip length in bins is c / 2 / PRF / spacing: at 1000 Hz a trip spans 149.896 km, so 0.25 km
// bins give 599.58, rounded to 600. At 100 Hz the quotient is about 5996 and the bin count caps
// it.
TEST(BatchTrip, LengthFromPrfAndSpacing) {
  EXPECT_EQ(iBatchTripLength(1000.0f, 1.0f, 3072), 150);   // round(149.896)
  EXPECT_EQ(iBatchTripLength(1000.0f, 0.25f, 3072), 600);
  EXPECT_EQ(iBatchTripLength(100.0f, 0.25f, 3072), 3072);  // limited to the bin count
  // A zero PRF or spacing would put a zero in the divisor; the full bin count comes back instead,
  // so the whole ray counts as one trip.
  EXPECT_EQ(iBatchTripLength(0.0f, 1.0f, 500), 500);
  EXPECT_EQ(iBatchTripLength(1000.0f, 0.0f, 500), 500);
}

// Shares are half-open and contiguous: each starts where the previous one ended, and the last ends
// at v. With fewer bins than shares, such as 1 bin for 4, some shares are empty, so first may
// equal end.
TEST(BatchTrip, SharesCoverTheFirstTripOnce) {
  for (int count = 1; count <= 4; ++count) {
    for (int v : {0, 1, 7, 150, 151}) {
      int next = 0;
      for (int i = 0; i < count; ++i) {
        int first = 0, end = 0;
        batchTripShare(v, i, count, &first, &end);
        EXPECT_EQ(first, next) << v << " " << count;
        EXPECT_LE(first, end);
        next = end;
      }
      EXPECT_EQ(next, v);
    }
  }
}

TEST(BatchSmooth, MeanOfTheFirstTwoFloatsInsideTheRay) {
  std::vector<specSums> in(10), out(10);
  // The lags are set to 5 so that a copied lag would show up against the zero-initialised output.
  for (int i = 0; i < 10; ++i) in[i] = specSums{float(i), float(2 * i), {5, 5}, {5, 5}};
  // The last argument is the half-width. At the ray's ends the divisor shrinks with the window:
  // bin 0 averages (0 + 1 + 2) / 3 = 1, bin 9 (7 + 8 + 9) / 3 = 8.
  batchSmoothRange(in.data(), out.data(), 0, 10, 10, 2);
  EXPECT_FLOAT_EQ(out[0].T, 1.0f);    // bins 0..2
  EXPECT_FLOAT_EQ(out[5].T, 5.0f);    // bins 3..7
  EXPECT_FLOAT_EQ(out[5].S, 10.0f);
  EXPECT_FLOAT_EQ(out[9].T, 8.0f);    // bins 7..9
  EXPECT_EQ(out[5].r1[0], 0.0f);
}

// Runs the unfolding for one first-trip bin g at a time. Its echo in trip t, counted from 0, lies
// at bin g + 150 t, which must stay below kBins because the helpers don't check it.
class BatchUnfold : public ::testing::Test {
protected:
  static constexpr int kBins = 1000, kTrip = 150;
  std::vector<specSums> power = std::vector<specSums>(kBins), doppler = std::vector<specSums>(kBins),
                        input = std::vector<specSums>(kBins);
  std::vector<procResultWord> results = std::vector<procResultWord>(kBins);
  batchUnfoldEnv env{};

  void SetUp() override {
    env.nBins = kBins;
    env.iRangeLimit = kBins;
    env.iTripLen = kTrip;
    env.iTripBins = kTrip;
    // Index 0 is power, 1 velocity and 2 width. Ratios are linear, not dB.
    for (int p = 0; p < 3; ++p) {
      env.fLevel[p] = 1.0f;
      env.fRatio[p] = 10.0f;   // 10 dB
    }
    env.fUnfold = 1.0f;
    for (int g = 0; g < kBins; ++g) {
      // The background of 0.01 lies under the level of 1, so a trip not raised by strong() gets no
      // flags.
      power[g] = specSums{0.01f, 0.01f, {0, 0}, {0, 0}};
      // Doppler T starts at 1000, far from the long-pulse powers used here, so the source of an
      // input bin can be told from its values.
      doppler[g] = specSums{1000.0f + g, 900.0f + g, {float(g), 1}, {float(g), 2}};
    }
  }
  void strong(int g, int trip, float p) { power[g + trip * kTrip].T = p; }
  void run(int g) { unfoldBatchTrips(&env, g, g + 1, power.data(), doppler.data(), input.data(), results.data()); }
  uint32_t flags(int g, int trip) { return results[g + trip * kTrip].iFlags; }
  // Needs both the power and the lag to match; a bin that took just the lags gives false.
  bool hasDoppler(int bin, int g) { return input[bin].T == doppler[g].T && input[bin].r1[0] == doppler[g].r1[0]; }
};

constexpr uint32_t kClean = BATCH_POWER_CLEAN | BATCH_VEL_CLEAN | BATCH_WIDTH_CLEAN;
constexpr uint32_t kAmbig = BATCH_POWER_AMBIG | BATCH_VEL_AMBIG | BATCH_WIDTH_AMBIG;

// 100 / 50 = 2 is short of the required 10, so neither trip wins and the Doppler sums go nowhere.
TEST_F(BatchUnfold, PowerInTwoTripsWithinTheRatioIsAmbiguous) {
  strong(10, 0, 100);
  strong(10, 2, 50);
  run(10);
  EXPECT_EQ(flags(10, 0), kAmbig);
  EXPECT_EQ(flags(10, 2), kAmbig);
  EXPECT_FALSE(hasDoppler(10, 10));
  EXPECT_FALSE(hasDoppler(310, 10));
  EXPECT_EQ(input[310].T, 50.0f);   // the long-pulse power stays the moment input
}

TEST_F(BatchUnfold, PowerOnlyInTripThreeTakesTheDopplerSums) {
  strong(20, 3, 100);
  run(20);
  EXPECT_EQ(flags(20, 3), kClean);
  EXPECT_TRUE(hasDoppler(20 + 3 * kTrip, 20));
  EXPECT_FALSE(hasDoppler(20, 20));
  // Trip 0 is under the level, which leaves it neither clean nor ambiguous.
  EXPECT_EQ(flags(20, 0), 0u);
}

// 100 / 5 = 20 exceeds the ratio of 10. The weaker trip is still marked ambiguous, as it is above
// the level, but that doesn't cost the strong one its clean bits.
TEST_F(BatchUnfold, AWeakerTripBelowTheRatioLeavesTheStrongOneClean) {
  strong(30, 0, 100);
  strong(30, 1, 5);   // above the level, below 100 / 10
  run(30);
  EXPECT_EQ(flags(30, 0), kClean);
  EXPECT_EQ(flags(30, 1), kAmbig);
  EXPECT_TRUE(hasDoppler(30, 30));
}

// A clean flag alone doesn't mean the Doppler sums were moved: bin 0 is judged like the others,
// yet its sums are held back.
TEST_F(BatchUnfold, FirstBinNeverReceivesDoppler) {
  strong(0, 1, 100);
  run(0);
  EXPECT_EQ(flags(0, 1), kClean);
  EXPECT_FALSE(hasDoppler(kTrip, 0));
}

TEST_F(BatchUnfold, TripsBeyondTheLongPulseRangeAreNotJudged) {
  // Bins 40 and 190 are below the limit, 340 and 490 beyond it.
  env.iRangeLimit = 200;   // trips 0 and 1 of bin 40 lie inside
  strong(40, 3, 100);
  run(40);
  EXPECT_EQ(flags(40, 3), 0u);
  EXPECT_FALSE(hasDoppler(40 + 3 * kTrip, 40));
  EXPECT_EQ(input[40 + 3 * kTrip].T, 100.0f);   // copied all the same
}

// A ratio of 1 or less lets more than one trip pass. For width, trip 1 needs 0.5 * 100 = 50 and
// just reaches it, so both trips are clean there. Ambiguous bits stay when the clean ones go.
TEST_F(BatchUnfold, CleanBitsInTwoTripsAreWithdrawn) {
  env.fRatio[1] = 1.0f;    // velocity: 0 dB
  env.fRatio[2] = 0.5f;    // width: -3 dB
  strong(50, 0, 100);
  strong(50, 1, 50);
  run(50);
  // Trip 0 was clean in velocity and width, trip 1 in width: both lose them.
  EXPECT_EQ(flags(50, 0), BATCH_POWER_AMBIG);
  EXPECT_EQ(flags(50, 1), BATCH_POWER_AMBIG | BATCH_VEL_AMBIG);
  EXPECT_FALSE(hasDoppler(50, 50));
}

// Power keeps its ratio of 10 and fails at 100 / 50 = 2, while a ratio of 1 passes trip 0 for the
// other two. T and the lags of one input bin then come from different pulses, so they are checked
// separately.
TEST_F(BatchUnfold, VelocityCleanTakesJustTheLags) {
  env.fRatio[1] = env.fRatio[2] = 1.0f;
  strong(60, 0, 100);
  strong(60, 1, 50);   // power: ambiguous in both trips; velocity, width: clean in trip 0 only
  run(60);
  EXPECT_EQ(flags(60, 0), BATCH_POWER_AMBIG | BATCH_VEL_CLEAN | BATCH_WIDTH_CLEAN);
  EXPECT_EQ(input[60].T, 100.0f);               // power from the long pulses
  EXPECT_EQ(input[60].r1[0], doppler[60].r1[0]);   // lags from the Doppler pulses
}

TEST(BatchGate, VelocityAndWidthNeedCleanBits) {
  procResultWord words[4] = {};
  words[0].iFlags = BATCH_VEL_CLEAN | BATCH_WIDTH_CLEAN;
  // An ambiguous bit overrides the clean bit of the same quantity and leaves the other quantity
  // alone.
  words[1].iFlags = BATCH_VEL_CLEAN | BATCH_VEL_AMBIG | BATCH_WIDTH_CLEAN;
  // A clean power bit doesn't stand in for the velocity and width bits; the gate leaves lDbzValid
  // as it was.
  words[2].iFlags = BATCH_POWER_CLEAN;
  words[3].iFlags = BATCH_VEL_CLEAN | BATCH_WIDTH_CLEAN;
  procMomentRecord m[4];
  std::memset(m, 0, sizeof m);
  for (auto &r : m) r.lVelValid = r.lWidthValid = r.lDbzValid = 1;
  batchCleanGate(words, m, 0, 3);
  EXPECT_TRUE(m[0].lVelValid && m[0].lWidthValid);
  EXPECT_TRUE(!m[1].lVelValid && m[1].lWidthValid);
  EXPECT_TRUE(!m[2].lVelValid && !m[2].lWidthValid && m[2].lDbzValid);
  EXPECT_TRUE(m[3].lVelValid);   // outside the share
}

} // namespace
