// Said-once conditions: the first occurrence is said, later ones counted,
// the count said when the condition clears (at once after an unbroken run,
// once it has stayed away after one that came and went), and a run that
// lasts says its count once a minute.  Times are given, not waited for.
#include <gtest/gtest.h>

#include <vector>

#include "tal/repeat.h"

namespace {

struct Step {
  char what;      // 'o': occurs, 'c': clears
  int32_t key;    // of an occurrence
  uint32_t ms;    // time of the step
  bool said;      // an occurrence is said
  int32_t count;  // repeats of the count line due (0: none)
  int32_t dueKey; // its key
  int32_t secs;   // its seconds
};

void run(const std::vector<Step> &steps) {
  tal_repeat r{};
  int i = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++ << " '" << s.what << "' at " << s.ms);
    tal_repeat_count due{-1, -1, -1};
    if (s.what == 'o') {
      EXPECT_EQ(tal_repeat_occurs(&r, s.key, s.ms, &due), s.said);
    } else {
      tal_repeat_clears(&r, s.ms, &due);
    }
    EXPECT_EQ(due.iRepeats, s.count);
    if (s.count) {
      EXPECT_EQ(due.iKey, s.dueKey);
      EXPECT_EQ(due.iSecs, s.secs);
    }
  }
}

TEST(Repeat, UnbrokenRunIsSaidOnceAndCountedWhenItClears) {
  run({{'o', 110, 1000, true, 0, 0, 0},
       {'o', 110, 1100, false, 0, 0, 0},
       {'o', 110, 1200, false, 0, 0, 0},
       {'o', 110, 3600, false, 0, 0, 0},
       {'c', 0, 3700, false, 3, 110, 3},   // 3 more in 2.7 s, rounded
       {'c', 0, 3800, false, 0, 0, 0},     // nothing more to say
       {'o', 110, 9000, true, 0, 0, 0}});  // long after: a new run, said
}

TEST(Repeat, ConditionThatComesAndGoesStaysOneRunUntilQuiet) {
  std::vector<Step> steps = {{'o', 7, 0, true, 0, 0, 0}};
  // Fails and succeeds by turns every half second for 10 s.
  for (uint32_t t = 500; t <= 10000; t += 1000) {
    steps.push_back({'c', 0, t, false, 0, 0, 0});
    steps.push_back({'o', 7, t + 500, false, 0, 0, 0});
  }
  // Clear from then on: said when it has stayed away for the quiet time.
  steps.push_back({'c', 0, 10600, false, 0, 0, 0});
  // (its last occurrence was at 10 s)
  steps.push_back({'c', 0, 10000 + TAL_REPEAT_QUIET_MS - 1, false, 0, 0, 0});
  steps.push_back({'c', 0, 10000 + TAL_REPEAT_QUIET_MS, false, 10, 7, 15});
  steps.push_back({'o', 7, 10000 + TAL_REPEAT_QUIET_MS + 10, true, 0, 0, 0});
  run(steps);
}

TEST(Repeat, AnotherConditionEndsTheRunWithItsCount) {
  run({{'o', 1, 0, true, 0, 0, 0},
       {'o', 1, 40, false, 0, 0, 0},
       {'o', 2, 80, true, 1, 1, 0},
       {'o', 2, 120, false, 0, 0, 0},
       {'c', 0, 160, false, 1, 2, 0}});
}

TEST(Repeat, LastingRunSaysItsCountOnceAMinute) {
  std::vector<Step> steps = {{'o', 5, 0, true, 0, 0, 0}};
  for (uint32_t t = 1000; t < TAL_REPEAT_LINE_MS; t += 1000) steps.push_back({'o', 5, t, false, 0, 0, 0});
  steps.push_back({'o', 5, TAL_REPEAT_LINE_MS, false, 60, 5, 60});
  steps.push_back({'o', 5, TAL_REPEAT_LINE_MS + 1000, false, 0, 0, 0});
  steps.push_back({'c', 0, TAL_REPEAT_LINE_MS + 2000, false, 1, 5, 62});
  run(steps);
}

TEST(Repeat, TimesAcrossTheMillisecondCounterWrap) {
  const uint32_t t0 = 0xFFFFFF00u;
  run({{'o', 3, t0, true, 0, 0, 0}, {'o', 3, t0 + 0x200, false, 0, 0, 0}, {'c', 0, t0 + 0x400, false, 1, 3, 1}});
}

} // namespace
