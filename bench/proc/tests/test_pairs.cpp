// The paired timing behind bench_proc's verdicts, on synthetic clocks: the
// sides' CPIs advance a fake clock by the times a table gives, so the order
// of the runs, the number of pairs and the statistics are known exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pairs.h"

namespace {

struct FakeClock {
  double cpu = 0, wall = 0;
  std::string order;   // 'P' path, 'B' base, one letter per CPI run
};
double fakeCpu(void *c) { return static_cast<FakeClock *>(c)->cpu; }
double fakeWall(void *c) { return static_cast<FakeClock *>(c)->wall; }

// One side: its first `warm` CPIs take warmMs each; after them CPI k takes
// cpu[k % size] of CPU time and wall[k % size] of wall time.
struct FakeSide {
  FakeClock *clock;
  char name;
  int warm;
  double warmMs;
  std::vector<double> cpu, wall;
  size_t calls = 0;
};
void fakeCpi(void *ctx) {
  FakeSide &s = *static_cast<FakeSide *>(ctx);
  s.clock->order += s.name;
  double c = s.warmMs, w = s.warmMs;
  if (s.calls >= static_cast<size_t>(s.warm)) {
    const size_t k = s.calls - static_cast<size_t>(s.warm);
    c = s.cpu[k % s.cpu.size()];
    w = s.wall[k % s.wall.size()];
  }
  s.clock->cpu += c;
  s.clock->wall += w;
  s.calls++;
}

struct Bench {
  FakeClock clock;
  FakeSide path, base;
  Bench(int warm, std::vector<double> pathCpu, std::vector<double> pathWall, std::vector<double> baseCpu,
      std::vector<double> baseWall)
      : path{&clock, 'P', warm, 1000.0, std::move(pathCpu), std::move(pathWall)},
        base{&clock, 'B', warm, 1000.0, std::move(baseCpu), std::move(baseWall)} {}
  PairResult judge(const PairPlan &plan, double limit) {
    return runPairs(PairSide{fakeCpi, &path}, PairSide{fakeCpi, &base}, limit, plan,
                    PairClock{fakeCpu, fakeWall, &clock});
  }
};

// The warm-up pairs run path first; then the order turns at every pair:
// PB BP PB BP ...
std::string expectedOrder(int warm, size_t pairs) {
  std::string s;
  for (int i = 0; i < warm; i++) s += "PB";
  for (size_t i = 0; i < pairs; i++) s += i % 2 == 0 ? "PB" : "BP";
  return s;
}

TEST(Pairs, OrderTurnsEveryPairAndTheRunLastsTheStatedPairsAndSeconds) {
  // Each CPI of both sides takes cpiMs of wall time: pairs go on until 60
  // are timed and 2 s have passed since the first, 5000 at most.
  struct Case {
    double cpiMs;
    size_t pairs;
  };
  const Case cases[] = {
      {1.0, 1000},     // 2 ms a pair: the 2 s decide
      {100.0, 60},     // 200 ms a pair: 2 s after 10 pairs, but 60 at least
      {1.0 / 1024, 5000},   // 2 s would take 10^6 pairs: the most there are
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("CPI of " + std::to_string(c.cpiMs) + " ms");
    Bench r(5, {c.cpiMs}, {c.cpiMs}, {c.cpiMs}, {c.cpiMs});
    // The plan bench_proc runs: the guide's 60 pairs and 2 s.
    const PairResult res = r.judge(PairPlan{}, 1.5);
    EXPECT_EQ(res.pairs, c.pairs);
    EXPECT_EQ(res.pathFirst, (c.pairs + 1) / 2);
    EXPECT_EQ(r.clock.order, expectedOrder(5, c.pairs));
    // The warm-up's long CPIs are not among the timed ones.
    EXPECT_DOUBLE_EQ(res.pathCpuMs, c.cpiMs);
    EXPECT_DOUBLE_EQ(res.baseCpuMs, c.cpiMs);
    EXPECT_DOUBLE_EQ(res.ratio, 1.0);
  }
}

// 61 pairs whose CPU ratios path / base are 1.00, 1.01, ... 1.60 in a
// shuffled order, the base taking 1..61 ms in another: the median ratio is
// the 31st smallest, 1.30, the quartiles the 16th and 46th, 1.15 and 1.45.
// The path's times are ratio x base, so the ratio of the sides' medians is
// another figure; the wall times of the path are twice the base's.
TEST(Pairs, TheVerdictIsTheMedianOfThePerPairRatios) {
  constexpr int N = 61;
  std::vector<double> ratio(N), baseCpu(N), pathCpu(N), baseWall(N, 3.0), pathWall(N, 6.0);
  for (int i = 0; i < N; i++) {
    ratio[static_cast<size_t>(i)] = 1.0 + ((i * 17) % N) / 100.0;   // 17 is prime to 61: each value once
    baseCpu[static_cast<size_t>(i)] = 1.0 + (i * 23) % N;
    pathCpu[static_cast<size_t>(i)] = ratio[static_cast<size_t>(i)] * baseCpu[static_cast<size_t>(i)];
  }
  struct Case {
    double limit;
    bool met;
  };
  for (const Case &c : {Case{1.31, true}, Case{1.30 + 1e-9, true}, Case{1.29, false}, Case{1.0, false}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    Bench r(5, pathCpu, pathWall, baseCpu, baseWall);
    // No time bound: exactly the 61 pairs.
    const PairResult res = r.judge(PairPlan{5, N, 0.0, 5000}, c.limit);
    ASSERT_EQ(res.pairs, static_cast<size_t>(N));
    EXPECT_NEAR(res.ratio, 1.30, 1e-12);
    EXPECT_NEAR(res.ratioQ1, 1.15, 1e-12);
    EXPECT_NEAR(res.ratioQ3, 1.45, 1e-12);
    EXPECT_NEAR(res.wallRatio, 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(res.baseCpuMs, 31.0);
    // The median of the path's own times over the base's is not the verdict.
    EXPECT_GT(std::abs(res.pathCpuMs / res.baseCpuMs - res.ratio), 0.01);
    EXPECT_EQ(res.met, c.met);
  }
}

// Quantiles by the nearest rank, 0-based rank q (n - 1) rounded half up, of
// the values 1..n in a shuffled order: with an even count the median is the
// upper middle value (n = 4: 3, not 2 nor 2.5), the quartiles the ranks
// worked out by hand.
TEST(Pairs, QuantilesOfAnEvenCountTakeTheNearestRankHalfUp) {
  struct Case {
    size_t n;
    double min, q1, median, q3, max;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1, 1},       // ranks 0 0 0 0 0
      {2, 1, 1, 2, 2, 2},       // 0.25 0.5 0.75 -> 0 1 1
      {4, 1, 2, 3, 3, 4},       // 0.75 1.5 2.25 -> 1 2 2
      {5, 1, 2, 3, 4, 5},       // 1 2 3
      {6, 1, 2, 4, 5, 6},       // 1.25 2.5 3.75 -> 1 3 4
      {8, 1, 3, 5, 6, 8},       // 1.75 3.5 5.25 -> 2 4 5
      {60, 1, 16, 31, 45, 60},  // 14.75 29.5 44.25 -> 15 30 44
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    std::vector<double> v(c.n);
    for (size_t i = 0; i < c.n; i++) v[(i * 7) % c.n] = static_cast<double>(i + 1);   // 7 is prime to each n
    EXPECT_EQ(pairQuantile(v, 0.0), c.min);
    EXPECT_EQ(pairQuantile(v, 0.25), c.q1);
    EXPECT_EQ(pairQuantile(v, 0.5), c.median);
    EXPECT_EQ(pairQuantile(v, 0.75), c.q3);
    EXPECT_EQ(pairQuantile(v, 1.0), c.max);
  }
  EXPECT_EQ(pairQuantile({}, 0.5), 0.0);
}

// 60 pairs (an even number) whose CPU ratios are 1.01 .. 1.60 and wall
// ratios 2.01 .. 2.60, each in a shuffled order, the base taking 1..60 ms:
// the verdict is the 31st smallest ratio, 1.31 (the lower middle 1.30 or the
// mean 1.305 would meet a limit of 1.305), the quartiles the 16th and 45th.
TEST(Pairs, AnEvenNumberOfPairsIsJudgedOnTheUpperMiddleRatio) {
  constexpr int N = 60;
  std::vector<double> baseCpu(N), pathCpu(N), baseWall(N, 3.0), pathWall(N);
  for (int i = 0; i < N; i++) {
    const size_t k = static_cast<size_t>(i);
    const double ratio = 1.0 + ((i * 7) % N + 1) / 100.0;   // 7, 13 and 11 are prime to 60
    baseCpu[k] = 1.0 + (i * 13) % N;
    pathCpu[k] = ratio * baseCpu[k];
    pathWall[k] = (2.0 + ((i * 11) % N + 1) / 100.0) * baseWall[k];
  }
  struct Case {
    double limit;
    bool met;
  };
  for (const Case &c : {Case{1.31 + 1e-9, true}, Case{1.305, false}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    Bench r(5, pathCpu, pathWall, baseCpu, baseWall);
    const PairResult res = r.judge(PairPlan{5, N, 0.0, 5000}, c.limit);
    ASSERT_EQ(res.pairs, static_cast<size_t>(N));
    EXPECT_EQ(res.pathFirst, static_cast<size_t>(N / 2));
    EXPECT_NEAR(res.ratio, 1.31, 1e-12);
    EXPECT_NEAR(res.ratioQ1, 1.16, 1e-12);
    EXPECT_NEAR(res.ratioQ3, 1.45, 1e-12);
    EXPECT_NEAR(res.wallRatio, 2.31, 1e-12);
    EXPECT_DOUBLE_EQ(res.baseCpuMs, 31.0);
    EXPECT_EQ(res.met, c.met);
  }
}

// Each ratio is of the two CPIs of one pair, whichever ran first: sides
// slower when they run second (after the other has taken the cache), the
// path 2 ms first and 3 ms second, the base 1 ms first and 1.5 ms second,
// give 2 / 1.5 and 3 / 1 in turn; pairing a CPI with one of the next pair
// would give 2 throughout.
TEST(Pairs, EachPairKeepsItsOwnTwoCpis) {
  // The path runs first in even pairs, the base in odd ones.
  Bench r(0, {2.0, 3.0}, {2.0, 3.0}, {1.5, 1.0}, {1.5, 1.0});
  const PairResult res = r.judge(PairPlan{0, 40, 0.0, 5000}, 2.5);
  ASSERT_EQ(res.pairs, 40u);
  EXPECT_EQ(res.pathFirst, 20u);
  EXPECT_DOUBLE_EQ(res.ratioQ1, 2.0 / 1.5);
  EXPECT_DOUBLE_EQ(res.ratioQ3, 3.0);
}

TEST(Pairs, ABaseOfNoTimeGivesNoVerdict) {
  Bench r(5, {1.0}, {1.0}, {0.0}, {0.0});
  const PairResult res = r.judge(PairPlan{5, 60, 0.0, 5000}, 1.5);
  EXPECT_EQ(res.pairs, 0u);
  EXPECT_FALSE(res.met);
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  printPairVerdict(f, "path / base", res);
  fclose(f);
  EXPECT_NE(std::string(text).find("0 pairs  (CPU <= 1.5: NOT met)"), std::string::npos) << text;
  free(text);
}

TEST(Pairs, TheVerdictLineNamesTheFiguresAndTheOutcome) {
  PairResult res;
  res.pairs = 61;
  res.pathCpuMs = 40.0;
  res.baseCpuMs = 31.0;
  res.ratio = 1.30;
  res.ratioQ1 = 1.15;
  res.ratioQ3 = 1.45;
  res.wallRatio = 2.0;
  res.limit = 1.5;
  res.met = true;
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  printPairVerdict(f, "PPP whole path / native fused lag loop, 1 ch", res);
  fclose(f);
  const std::string line = text;
  free(text);
  EXPECT_EQ(line.rfind("PPP whole path / native fused lag loop, 1 ch", 0), 0u) << line;
  EXPECT_NE(line.find("CPU   40.000 /   31.000 ms =   1.30 (1.15..1.45)   wall   2.00   61 pairs  (CPU <= 1.5: met)\n"),
            std::string::npos)
      << line;
}

} // namespace
