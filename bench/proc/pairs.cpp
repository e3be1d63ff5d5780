/*
 * Calls two callbacks in alternating order, reads a CPU and a wall clock around each call, and
 * reduces the per-pair quotients to quantiles and a pass flag. runPairs drives it: warm-up calls
 * whose times are overwritten, then timed pairs collected in vectors, which pairQuantile
 * summarises after the loop. The clocks arrive as function pointers sharing one context, so the
 * loop depends on no real clock.
 */
#include "pairs.h"

#include <time.h>

#include <algorithm>
#include <cstddef>

namespace {

double clockMs(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}
double threadCpuMs(void *) { return clockMs(CLOCK_THREAD_CPUTIME_ID); }
double monotonicMs(void *) { return clockMs(CLOCK_MONOTONIC); }

// CPU and wall time of one CPI of a side, ms.
void timeCpi(const PairSide &s, const PairClock &clock, double *cpuMs, double *wallMs) {
  const double c0 = clock.cpuMs(clock.ctx), w0 = clock.wallMs(clock.ctx);
  s.cpi(s.ctx);
  *cpuMs = clock.cpuMs(clock.ctx) - c0;
  *wallMs = clock.wallMs(clock.ctx) - w0;
}

} // namespace

PairClock pairThreadClock() { return PairClock{threadCpuMs, monotonicMs, nullptr}; }

double pairQuantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  // Adding 0.5 before the truncating cast rounds half up: for 4 values and q = 0.5, 1.5 + 0.5
  // gives index 2, the third smallest.
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

PairResult runPairs(PairSide path, PairSide base, double limit, const PairPlan &plan, const PairClock &clock) {
  double c, w;
  for (int i = 0; i < plan.warmUp; ++i) {
    timeCpi(path, clock, &c, &w);
    timeCpi(base, clock, &c, &w);
  }
  PairResult r;
  r.limit = limit;
  std::vector<double> pathCpu, baseCpu, cpuRatio, wallRatio;
  const double start = clock.wallMs(clock.ctx);
  for (int i = 0; i < plan.pairsMax; ++i) {
    // i also counts dropped pairs, so the loop ends even if no pair is kept.
    if (i >= plan.pairsMin && clock.wallMs(clock.ctx) - start >= 1e3 * plan.secondsMin) break;
    double pc, pw, bc, bw;
    const bool pathFirst = i % 2 == 0;
    if (pathFirst) {
      timeCpi(path, clock, &pc, &pw);
      timeCpi(base, clock, &bc, &bw);
    } else {
      timeCpi(base, clock, &bc, &bw);
      timeCpi(path, clock, &pc, &pw);
    }
    // The negated comparisons also drop a NaN; skipping before the pushes keeps the four vectors
    // the same length.
    if (!(bc > 0) || !(bw > 0)) continue;   // a clock that did not move: no ratio
    r.pathFirst += pathFirst;
    pathCpu.push_back(pc);
    baseCpu.push_back(bc);
    cpuRatio.push_back(pc / bc);
    wallRatio.push_back(pw / bw);
  }
  r.pairs = cpuRatio.size();
  r.pathCpuMs = pairQuantile(pathCpu, 0.5);
  r.baseCpuMs = pairQuantile(baseCpu, 0.5);
  r.ratio = pairQuantile(cpuRatio, 0.5);
  r.ratioQ1 = pairQuantile(cpuRatio, 0.25);
  r.ratioQ3 = pairQuantile(cpuRatio, 0.75);
  r.wallRatio = pairQuantile(wallRatio, 0.5);
  // An empty set has ratio 0, which would pass a positive limit without the count test.
  r.met = r.pairs > 0 && r.ratio <= limit;
  return r;
}

void printPairVerdict(FILE *out, const char *what, const PairResult &r) {
  fprintf(out, "%-50s CPU %8.3f / %8.3f ms = %6.2f (%.2f..%.2f)   wall %6.2f   %zu pairs  (CPU <= %.1f: %s)\n", what,
          r.pathCpuMs, r.baseCpuMs, r.ratio, r.ratioQ1, r.ratioQ3, r.wallRatio, r.pairs, r.limit,
          r.met ? "met" : "NOT met");
  fflush(out);
}
