// Tests of the time-stamped sample filter: ring rules, wrap kinds, shifts,
// prediction flags and the four-point fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ant_filter.h"

namespace {

// A filter in private memory with counting lock callbacks.
int gLocks = 0;
int gUnlocks = 0;
void countLock() { gLocks++; }
void countUnlock() { gUnlocks++; }

struct Filter {
  std::vector<uint64_t> mem;   // 8-byte units; the filter itself copes with 4-byte alignment
  filter_binding b{};
  Filter(int points, int channels, int binMs = 20) {
    // Room for the largest filter whatever was asked for, so the clamp test can ask for 600 points
    // and 20 channels and still stay inside. The extra word covers the remainder that the division
    // by 8 drops.
    mem.assign(filter_memory_bytes(FILTER_MAX_POINTS, FILTER_MAX_CHANNELS) / 8 + 1, 0);
    auto *m = reinterpret_cast<filter_memory *>(mem.data());
    filterInit(m, points, channels);
    // Set after filterInit, which puts the default bin width back.
    m->iBinMs = binMs;
    filterBind(&b, m, countLock, countUnlock);
  }
  filter_memory *m() { return b.pMem; }
  // No count goes along with the values, so the list must hold one for each channel of the filter.
  void add(uint32_t t, std::initializer_list<double> v) { filterAdd(&b, t, std::data(v)); }
  int predict(uint32_t t, double *out) { return filterPredict(&b, t, out); }
  bool valid(int k) {
    // Reads the point layout directly and must change with it: points follow the head, each taking
    // 8 bytes plus 8 per channel, with the valid mark in byte 4. With one channel, point 3 starts
    // 48 bytes after the head.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(m()) + sizeof(filter_memory) +
                       static_cast<size_t>(k) * (m()->iChannels + 1) * 8;
    return p[4] != 0;
  }
};

TEST(AntFilter, InitClampsSizesAndSetsDefaults) {
  struct Case { int points, channels, wantPoints, wantChannels; };
  for (Case c : {Case{2, 0, 3, 1}, Case{600, 20, 500, 16}, Case{200, 6, 200, 6}}) {
    Filter f(c.points, c.channels);
    // Overwritten by hand so that the check below sees the second filterInit write the default.
    f.m()->iBinMs = 7;
    filterInit(f.m(), c.points, c.channels);
    EXPECT_EQ(f.m()->iPoints, c.wantPoints);
    EXPECT_EQ(f.m()->iChannels, c.wantChannels);
    EXPECT_EQ(f.m()->iBinMs, FILTER_DEFAULT_BIN_MS);
    EXPECT_EQ(f.m()->iNewest, 0);
  }
}

TEST(AntFilter, EmptyFilterPredictsZeros) {
  Filter f(10, 2);
  // Preset to non-zero, so the zeros below must come from the prediction itself.
  double out[2] = {5, 5};
  EXPECT_EQ(f.predict(1000, out), FILTER_EMPTY);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
}

TEST(AntFilter, SamplesInOneQuantumReplaceEachOther) {
  Filter f(10, 1, 20);
  f.add(100, {1.0});
  f.add(105, {2.0});   // 100 / 20 == 105 / 20
  EXPECT_EQ(f.m()->iNewest, 0);
  EXPECT_TRUE(f.valid(0));
  EXPECT_FALSE(f.valid(1));
  double out;
  // A request at exactly the newest sample's time already counts as after it.
  EXPECT_EQ(f.predict(105, &out), FILTER_AFTER_NEWEST | FILTER_SHORT);
  EXPECT_EQ(out, 2.0);
  f.add(120, {3.0});   // next quantum: next point
  EXPECT_EQ(f.m()->iNewest, 1);
}

TEST(AntFilter, OlderSampleIgnoredAndMinuteGapRestarts) {
  Filter f(10, 1);
  // Four samples are enough for the fit, so FILTER_SHORT stays clear below. Each value equals its
  // time, so a prediction for t should give t.
  for (uint32_t t = 1000; t <= 1300; t += 100) f.add(t, {double(t)});
  f.add(1290, {-1.0});   // 10 ms before the newest
  EXPECT_EQ(f.m()->iNewest, 3);
  double out;
  EXPECT_EQ(f.predict(1300, &out), FILTER_AFTER_NEWEST);
  EXPECT_NEAR(out, 1300.0, 1e-6);

  f.add(1300 + 61000, {7.0});
  EXPECT_EQ(f.m()->iNewest, 0);
  for (int k = 1; k < 4; k++) EXPECT_FALSE(f.valid(k));
  EXPECT_EQ(f.predict(1300 + 61000, &out), FILTER_AFTER_NEWEST | FILTER_SHORT);
  EXPECT_EQ(out, 7.0);

  // A jump back of a minute or more restarts it too.
  f.add(100, {8.0});
  // From 62300 back to 100 is 62200 ms, so the filter restarts, while the 10 ms step back above
  // was dropped.
  EXPECT_EQ(f.m()->iNewest, 0);
  EXPECT_EQ(f.predict(100, &out), FILTER_AFTER_NEWEST | FILTER_SHORT);
  EXPECT_EQ(out, 8.0);
}

TEST(AntFilter, ShortHistoryReturnsStoredPoint) {
  Filter f(10, 1);
  f.add(1000, {1.0});
  f.add(1100, {2.0});
  double out;
  EXPECT_EQ(f.predict(900, &out), FILTER_SHORT);          // before: the oldest
  EXPECT_EQ(out, 1.0);
  EXPECT_EQ(f.predict(1050, &out), FILTER_SHORT);         // between: the later point
  EXPECT_EQ(out, 2.0);
  // Two points are held, not extrapolated: a line through them would give 6.0 here.
  EXPECT_EQ(f.predict(1500, &out), FILTER_AFTER_NEWEST | FILTER_SHORT);
  EXPECT_EQ(out, 2.0);
}

TEST(AntFilter, LinearDataIsReproducedInsideAndAfterTheHistory) {
  // Including a wrap of the millisecond clock in the middle of the history.
  for (uint32_t start : {100000u, 0xFFFFFF00u}) {
    Filter f(50, 2);
    // The second start lies 256 ms before the 32-bit clock wraps: samples 0 to 2 come before the
    // wrap, and sample 3 lands at 44.
    for (int i = 0; i < 20; i++) f.add(start + 100u * i, {2.0 + 0.01 * (100 * i), -3.0 - 0.002 * (100 * i)});
    struct Q { int ms; int flags; };
    // The last sample is at 1900, so 1899 is still inside the history, and 2100 is extrapolated
    // 200 ms past it, to 23.0 and -7.2.
    for (Q q : {Q{250, 0}, Q{1000, 0}, Q{1899, 0}, Q{1900, FILTER_AFTER_NEWEST}, Q{2100, FILTER_AFTER_NEWEST}}) {
      double out[2];
      EXPECT_EQ(f.predict(start + q.ms, out), q.flags) << q.ms;
      EXPECT_NEAR(out[0], 2.0 + 0.01 * q.ms, 1e-3) << q.ms;
      EXPECT_NEAR(out[1], -3.0 - 0.002 * q.ms, 1e-3) << q.ms;
    }
  }
}

TEST(AntFilter, AzimuthThroughNorthExtrapolatesAcross) {
  Filter f(20, 1);
  f.m()->iWrapKind[0] = FILTER_DEG360;
  // Steady steps of 0.5 degrees through north. Taken as plain numbers, the drop from 359.5 to 0.0
  // would spoil the fit; taken across the turn, the next step gives 1.0.
  double az[] = {359.0, 359.5, 0.0, 0.5};
  for (int i = 0; i < 4; i++) filterAdd(&f.b, 1000 + 100 * i, &az[i]);
  double out;
  EXPECT_EQ(f.predict(1400, &out), FILTER_AFTER_NEWEST);
  EXPECT_NEAR(out, 1.0, 1e-3);
}

TEST(AntFilter, WrapKindsOfPredictions) {
  struct Case { uint8_t kind; double stored, want; };
  // The upper limits 270 and 180 are kept as they are, and only values beyond them lose a turn.
  // 720.5 has to lose two turns.
  for (Case c : {Case{FILTER_DEG270, 270.0, 270.0}, Case{FILTER_DEG270, 271.0, -89.0},
                 Case{FILTER_DEG180, 181.0, -179.0}, Case{FILTER_DEG180, 180.0, 180.0},
                 Case{FILTER_DEG360, -1.0, 359.0}, Case{FILTER_DEG360, 720.5, 0.5},
                 Case{FILTER_PLAIN, 1000.0, 1000.0}}) {
    Filter f(20, 1);
    f.m()->iWrapKind[0] = c.kind;
    // Equal samples make the fit constant, so any difference from the stored value comes from the
    // wrapping alone.
    for (int i = 0; i < 6; i++) filterAdd(&f.b, 100 * i, &c.stored);
    double out;
    EXPECT_EQ(f.predict(250, &out), 0);
    EXPECT_NEAR(out, c.want, 1e-9) << int(c.kind) << " " << c.stored;
  }
}

TEST(AntFilter, BetweenTwoPointsTheResultIsAStraightBlend) {
  // Curved data, so fit A and fit B differ; inside (T1, T2] the prediction is
  // linear in t and reaches fit B exactly at T2.
  Filter f(20, 1);
  for (int i = 0; i < 8; i++) f.add(100 * i, {0.001 * (100.0 * i) * (100.0 * i)});
  double p210, p250, p290, p300;
  ASSERT_EQ(f.predict(210, &p210), 0);
  ASSERT_EQ(f.predict(250, &p250), 0);
  ASSERT_EQ(f.predict(290, &p290), 0);
  ASSERT_EQ(f.predict(300, &p300), 0);
  // 250 lies halfway from 210 to 290, so half of the rise is due by then.
  EXPECT_NEAR(p250 - p210, (p290 - p210) * 0.5, 1e-6);
  // The last 10 ms are an eighth of the 80 ms span. A jump on reaching the later point would show
  // here.
  EXPECT_NEAR(p300 - p290, (p290 - p210) / 8.0, 1e-6);
  // The fits stay near the curve.
  EXPECT_NEAR(p250, 0.001 * 250 * 250, 10.0);
}

TEST(AntFilter, ShiftMovesValidPointsAndWrapsOnce) {
  Filter f(10, 3);
  f.m()->iWrapKind[0] = FILTER_DEG360;
  f.m()->iWrapKind[1] = FILTER_DEG270;
  f.add(0, {359.0, 269.0, 5.0});
  f.add(100, {10.0, -89.0, 5.0});
  // Traced: 359 + 2 = 361 wraps to 1, and -89 - 2 = -91 wraps to 269. The third channel has no
  // wrap kind set, so 1005 stays.
  double d[3] = {2.0, -2.0, 1000.0};
  filterShift(&f.b, d);
  double out[3];
  f.predict(0, out);   // short history before the newest: point 0 as stored
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], 267.0);
  EXPECT_DOUBLE_EQ(out[2], 1005.0);
  f.predict(100, out);
  EXPECT_DOUBLE_EQ(out[0], 12.0);
  EXPECT_DOUBLE_EQ(out[1], 269.0);   // -91 gains a turn
  // Only two points were filled, and the shift must not make an empty one valid.
  EXPECT_FALSE(f.valid(2));
}

TEST(AntFilter, EveryOperationRunsBetweenTheCallbacks) {
  Filter f(10, 1);
  // The counters are shared by all filters of this program, so they start again from zero here.
  gLocks = gUnlocks = 0;
  double v = 1, out;
  filterAdd(&f.b, 10, &v);
  filterShift(&f.b, &v);
  filterPredict(&f.b, 10, &out);
  EXPECT_EQ(gLocks, 3);
  EXPECT_EQ(gUnlocks, 3);
  // The same memory bound without callbacks: the add must cope with null pointers and leave the
  // count at 3.
  filter_binding none{f.m(), nullptr, nullptr};
  filterAdd(&none, 200, &v);
  EXPECT_EQ(gLocks, 3);
}

TEST(AntFilter, DamagedHeadIsLeftAlone) {
  Filter f(10, 1);
  f.add(10, {1.0});
  // With no points in the head, the add must store nothing and the prediction must give zeros.
  f.m()->iPoints = 0;
  double v = 2, out = 9;
  filterAdd(&f.b, 100, &v);
  EXPECT_EQ(f.predict(100, &out), FILTER_EMPTY);
  EXPECT_EQ(out, 0.0);
  f.m()->iPoints = 10;
  // With the head restored, the first sample is still the newest: had the add at 100 been stored,
  // the result would be 2.0.
  EXPECT_EQ(f.predict(10, &out), FILTER_AFTER_NEWEST | FILTER_SHORT);
  EXPECT_EQ(out, 1.0);
}

TEST(AntFilter, WrapsAroundTheRing) {
  Filter f(5, 1);
  // Only the last five samples stay, 18 to 22, at times 1800 to 2200; sample 22 lands in point 2.
  for (int i = 0; i < 23; i++) f.add(100 * i, {double(i)});
  EXPECT_EQ(f.m()->iNewest, 22 % 5);
  double out;
  EXPECT_EQ(f.predict(2050, &out), 0);
  EXPECT_NEAR(out, 20.5, 1e-4);
  // Older than anything kept: the oldest point, short history.
  EXPECT_EQ(f.predict(100, &out), FILTER_SHORT);
  EXPECT_EQ(out, 18.0);
}

} // namespace
