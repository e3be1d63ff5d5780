// Paired timing of a path against its baseline, for bench_proc's verdicts:
//
//   path CPI | base CPI | base CPI | path CPI | path CPI | base CPI | ...
//   '----- pair 0 -----'  '----- pair 1 -----'  '----- pair 2 -----'
//
// Each pair's two CPIs run back to back, so whatever else the machine does
// then slows both alike; the order turns at every pair so that neither side
// always runs second (after the other has filled the cache with its data).
// The verdict is the median of the per-pair CPU ratios path / base against
// the limit.  Plain code without Google Benchmark, so that it has its own
// tests with synthetic clocks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// One side of a pair: one CPI of a path or of a baseline.
struct PairSide {
  void (*cpi)(void *ctx);
  void *ctx;
};

// The clocks read around each CPI, ms: CPU time of the thread and wall time.
struct PairClock {
  double (*cpuMs)(void *ctx);
  double (*wallMs)(void *ctx);
  void *ctx;
};
// This thread's CPU clock and the monotonic clock.
PairClock pairThreadClock();

// How long a judgement runs: warm-up pairs untimed, then pairs until at
// least pairsMin are timed and at least secondsMin of wall time has passed
// since the first timed one, pairsMax at most.
struct PairPlan {
  int warmUp = 5;
  int pairsMin = 60;
  double secondsMin = 2.0;
  int pairsMax = 5000;
};

struct PairResult {
  size_t pairs = 0;                 // pairs timed and kept (a base of no time is dropped)
  size_t pathFirst = 0;             // of those, pairs whose path ran first
  double pathCpuMs = 0, baseCpuMs = 0;   // each side's median CPU time per CPI
  double ratio = 0;                 // median of the per-pair CPU ratios path / base
  double ratioQ1 = 0, ratioQ3 = 0;  // their quartiles
  double wallRatio = 0;             // median of the per-pair wall-time ratios
  double limit = 0;
  bool met = false;                 // pairs were kept and ratio <= limit
};

// The q-quantile (0..1) of v by the nearest rank: the value of 0-based rank
// q (n - 1) rounded, a half rounded up (0 for none).  With an even count the
// median is the upper of the two middle values, never their mean, so that a
// verdict does not rest on the flattering half.
double pairQuantile(std::vector<double> v, double q);

// Times path and base alternately as the plan says and judges the median
// per-pair CPU ratio against limit.
PairResult runPairs(PairSide path, PairSide base, double limit, const PairPlan &plan, const PairClock &clock);

// One verdict line: what (which names the path and its baseline), the
// sides' medians, the ratio with its quartiles, the wall ratio, the pairs,
// the limit and "met" or "NOT met".
void printPairVerdict(FILE *out, const char *what, const PairResult &r);
