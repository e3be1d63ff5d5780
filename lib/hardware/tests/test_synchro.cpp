// Synchro demodulator on synthetic samples: creation figures, refused
// intervals, the zero-crossing gate, lock onto a table of angles, tracking
// a turning synchro, the rate limit, weak levels and the health bits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tal/angle.h"
#include "taltest/angles.h"
#include "vez/synchro.h"

namespace {

using taltest::angle_error;

constexpr double kRate = 600.06;

// Lets the unique_ptr hand the state back through synchroFree, also when a failed ASSERT leaves a
// test early.
struct Free {
  void operator()(synchroState *s) const { synchroFree(s); }
};
using Synchro = std::unique_ptr<synchroState, Free>;

// The helper returns a value, so it can only use EXPECT: after a failed creation the test goes on
// with an empty pointer.
Synchro make(double rate = kRate, double ref = 60, uint16_t start = 0, double startDps = 0) {
  tal_status st = 0;
  Synchro s(synchroInit(rate, ref, start, startDps, &st));
  EXPECT_EQ(st, TAL_SUCCESS);
  return s;
}

// A synchro at angle deg, sampled at time t: reference amplitude r, winding
// amplitude a, in the wiring the demodulator expects (x = a cos(deg + 150),
// y = a sin(deg + 150), both times the reference phase).
struct Sample {
  float ref, s12, s13, s23;
};
// The three windings stay consistent with each other: s13 - s23 = x = s12 and s13 + s23 = sqrt(3)
// y. At deg 30 psi is 180, so s12 is -a, s13 is -a/2 and s23 is +a/2, each times the reference
// phase s.
Sample sample(double deg, double t, double r = 0.6, double a = 0.6, double refHz = 60) {
  double s = std::sin(2 * M_PI * refHz * t);
  double psi = (deg + 150) * M_PI / 180;
  double x = a * std::cos(psi) * s, y = a * std::sin(psi) * s;
  return {static_cast<float>(r * s), static_cast<float>(x), static_cast<float>((x + std::sqrt(3.0) * y) / 2),
          static_cast<float>((std::sqrt(3.0) * y - x) / 2)};
}

// Passes the nominal interval, 1e6 / 600.06 = 1666.5 us, whatever t is, so no sample is refused
// for its timing. The caller must step t by 1 / kRate to match.
void feed(synchroState *s, double deg, double t, double r = 0.6, double a = 0.6) {
  Sample v = sample(deg, t, r, a);
  synchroProcess(s, 1e6 / kRate, v.ref, v.s12, v.s13, v.s23);
}

// The lengths correspond to two reference periods of samples: 2 x 600.06 / 60 = 20.002 gives 20.
// At 20 Hz that would be 60, but the length stops at 50.
TEST(Synchro, CreationFigures) {
  struct Case {
    double ref;
    int avgLen;
  } cases[] = {{80, 15}, {60, 20}, {20, 50}, {400, 3}};
  for (const Case &c : cases) EXPECT_EQ(make(kRate, c.ref)->iAvgLen, c.avgLen) << c.ref;
  Synchro s = make(kRate, 60, 0x4000, 36);
  // Multiplying by dAlpha over two seconds of samples, about 1200, leaves 5 percent of the
  // starting value.
  EXPECT_DOUBLE_EQ(s->dAlpha, std::pow(0.05, 1 / (2 * kRate)));
  // The 16-bit start angle goes into the upper half of the 32-bit one; 0x4000 is 90 degrees.
  EXPECT_EQ(s->uAngle, 0x40000000u);
  EXPECT_EQ(synchroGetAngle(s.get()), 0x4000);
  EXPECT_NEAR(fSynchroRateDegPerSec(s.get()), 36.0f, 1e-3);
  EXPECT_NEAR(fSynchroRateDegPerSec(make(kRate, 60, 0, -36).get()), -36.0f, 1e-3);
}

TEST(Synchro, BadFiguresAreRefused) {
  // NAN needs its own case because each ordered comparison with it is false, so a plain test for
  // figures at or below zero would let it through.
  const double bad[][2] = {{0, 60}, {kRate, 0}, {-5, 60}, {NAN, 60}, {kRate, INFINITY}};
  for (const auto &b : bad) {
    tal_status st = TAL_SUCCESS;
    EXPECT_EQ(synchroInit(b[0], b[1], 0, 0, &st), nullptr);
    EXPECT_NE(st, TAL_SUCCESS);
  }
}

TEST(Synchro, NoStateIsHarmless) {
  synchroProcess(nullptr, 1666, 0.5f, 0, 0, 0);
  EXPECT_EQ(synchroGetAngle(nullptr), 0);
  EXPECT_EQ(fSynchroRateDegPerSec(nullptr), 0.0f);
  // The outputs start nonzero, so the zeros below prove that the call wrote them.
  float ref = 1, sig = 1;
  uint32_t bad = 1;
  EXPECT_EQ(iSynchroGetState(nullptr, &ref, &sig, &bad), 0);
  EXPECT_EQ(ref, 0.0f);
  EXPECT_EQ(sig, 0.0f);
  EXPECT_EQ(bad, 0u);
  synchroFree(nullptr);
}

// The nominal period is 1666.5 us, so the limits lie at 833.25 and 2499.75 us: 830 is refused and
// 834 taken. Both counters are checked after each case, since a sample must raise exactly one of
// them.
TEST(Synchro, IntervalsOutsideHalfToOneAndAHalfPeriodsAreRefused) {
  Synchro s = make();
  struct Case {
    double us;
    bool taken;
  } cases[] = {{2000, true}, {2600, false}, {1666, true}, {830, false}, {834, true}, {0, false}, {-1666, false}};
  uint32_t good = 0, bad = 0;
  for (const Case &c : cases) {
    synchroProcess(s.get(), c.us, 0.5f, 0.1f, 0.1f, 0.1f);
    (c.taken ? good : bad)++;
    EXPECT_EQ(s->uGood, good) << c.us;
    EXPECT_EQ(s->uBadInterval, bad) << c.us;
  }
  uint32_t refused = 0;
  iSynchroGetState(s.get(), nullptr, nullptr, &refused);
  EXPECT_EQ(refused, bad);
}

TEST(Synchro, ReferenceZeroCrossingGivesNoError) {
  Synchro s = make();
  for (int k = 0; k < 600; k++) feed(s.get(), 70, k / kRate);
  // The level must be built up first, otherwise a zero error could come from a weak reference
  // instead of the zero crossing.
  ASSERT_GT(s->dRefLevel, 0.1);
  synchroProcess(s.get(), 1e6 / kRate, 0.0f, 0.5f, -0.2f, 0.3f);
  // iErrIdx is the slot to be written next, so the newest error lies one before it. Adding iAvgLen
  // first keeps the index from going negative: with length 20 and index 0 it gives 19.
  EXPECT_EQ(s->fErr[(s->iErrIdx + s->iAvgLen - 1) % s->iAvgLen], 0.0f);
}

TEST(Synchro, LocksOntoAngles) {
  const double angles[] = {10, 95.5, 123.4, 250, 350, 0.3};
  for (double deg : angles) {
    Synchro s = make();
    // The loop starts at angle 0 and turns at most 72 degrees a second, so 123.4 degrees alone
    // takes 1.7 s; four seconds leave time to settle.
    for (int k = 0; k < 4 * kRate; k++) feed(s.get(), deg, k / kRate);
    EXPECT_NEAR(angle_error(synchroGetAngle(s.get()), deg), 0, 0.05) << deg;
    EXPECT_NEAR(fSynchroRateDegPerSec(s.get()), 0, 0.2) << deg;
    EXPECT_EQ(iSynchroGetState(s.get(), nullptr, nullptr, nullptr), 0) << deg;
  }
}

TEST(Synchro, TracksATurningSynchro) {
  Synchro s = make();
  // Declared outside the loop because the check needs the last angle fed, about 160 degrees.
  double deg = 0;
  for (int k = 0; k < 4 * kRate; k++) {
    deg = 40 + 30 * k / kRate;
    feed(s.get(), deg, k / kRate);
  }
  EXPECT_NEAR(angle_error(synchroGetAngle(s.get()), deg), 0, 0.5);
  EXPECT_NEAR(fSynchroRateDegPerSec(s.get()), 30, 1);
}

TEST(Synchro, RateNeverExceeds72DegreesASecond) {
  for (double dps : {200.0, -200.0}) {
    Synchro s = make();
    float most = 0;
    for (int k = 0; k < 3 * kRate; k++) {
      feed(s.get(), dps * k / kRate, k / kRate);
      most = std::max(most, std::fabs(fSynchroRateDegPerSec(s.get())));
    }
    EXPECT_LE(most, 72.0f + 1e-3) << dps;
    EXPECT_GT(most, 70.0f) << dps;  // it does run into the limit
  }
}

// At the starting rate of 10 degrees a second the angle would move 1.67 degrees in these 100
// samples. It must stay exact and the rate must drop to zero, while the samples still count as
// good.
TEST(Synchro, WeakLevelsFreezeTheAngle) {
  Synchro s = make(kRate, 60, 0x4000, 10);
  for (int k = 0; k < 100; k++) synchroProcess(s.get(), 1e6 / kRate, 0, 0, 0, 0);
  EXPECT_EQ(synchroGetAngle(s.get()), 0x4000);
  EXPECT_EQ(s->iRate, 0);
  EXPECT_EQ(s->uGood, 100u);
}

TEST(Synchro, HealthBitsAfterTwoSeconds) {
  struct Case {
    const char *what;
    double ref, amp;
    int bits;
  } cases[] = {
      {"good", 0.6, 0.6, 0},
      {"weak reference", 0.05, 0.6, SYNCHRO_REF_LOW},
      {"no windings", 0.6, 0.0, SYNCHRO_SIG_LOW},
      {"nothing", 0.0, 0.0, SYNCHRO_REF_LOW | SYNCHRO_SIG_LOW},
      {"full scale", 1.0, 1.0, SYNCHRO_REF_HIGH | SYNCHRO_SIG_HIGH},
  };
  for (const Case &c : cases) {
    Synchro s = make();
    int k = 0;
    // 1200 samples, just short of two seconds; k runs on into the next loop, so the reference
    // phase has no jump.
    for (; k < std::lround(2 * kRate); k++) feed(s.get(), 33, k / kRate, c.ref, c.amp);
    EXPECT_EQ(iSynchroGetState(s.get(), nullptr, nullptr, nullptr), 0) << c.what;  // not yet two seconds
    for (; k < 3 * kRate; k++) feed(s.get(), 33, k / kRate, c.ref, c.amp);
    float ref = 0, sig = 0;
    EXPECT_EQ(iSynchroGetState(s.get(), &ref, &sig, nullptr), c.bits) << c.what;
    EXPECT_NEAR(ref, c.ref, 0.03) << c.what;
    EXPECT_NEAR(sig, c.amp, 0.03) << c.what;
  }
}

}  // namespace
