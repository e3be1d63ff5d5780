// Said-once conditions: the first occurrence is said, later ones counted,
// the count said when the condition clears (at once after an unbroken run,
// once it has stayed away after one that came and went), and a run that
// lasts says its count once a minute.  Times are given, not waited for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tal/repeat.h"
#include "taltest/tree.h"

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

// Each count line's count and seconds cover the same span, from the line
// before it: a failure every second from 0 to 117 s, cleared at 118 s, is
// said at 0 s and counted as 60 in the 60 s up to the minute line, then 57
// in the 58 s after it (117 repeats in all).
TEST(Repeat, LastingRunSaysItsCountOnceAMinute) {
  std::vector<Step> steps = {{'o', 5, 0, true, 0, 0, 0}};
  for (uint32_t t = 1000; t < 118000; t += 1000) {
    if (t == TAL_REPEAT_LINE_MS) steps.push_back({'o', 5, t, false, 60, 5, 60});
    else steps.push_back({'o', 5, t, false, 0, 0, 0});
  }
  steps.push_back({'c', 0, 118000, false, 57, 5, 58});
  run(steps);
}

// The quiet time of 5,000 ms runs from the run's latest occurrence, not from
// its clearing: back 4,999 ms after it, the condition is counted with the
// run; back 5,000 ms after it, it is a new run, said, and the count of the
// old one is due first.  Each case: an unbroken run at 0, 100 and 200 ms
// (latest occurrence at 200), cleared at `clearAt`, back at 200 + `backAfter`.
TEST(Repeat, QuietTimeRunsFromTheLatestOccurrence) {
  struct Case {
    uint32_t clearAt, backAfter;
    bool said;
  };
  const Case cases[] = {
      {300, 4999, false}, {300, 5000, true},   // cleared at once
      {3200, 4999, false}, {3200, 5000, true}, // cleared 3 s after it: same bound
      {300, 200, false},  {300, 60000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "cleared at " << c.clearAt << ", back " << c.backAfter << " ms after");
    const uint32_t back = 200 + c.backAfter;
    std::vector<Step> steps = {{'o', 9, 0, true, 0, 0, 0},
                               {'o', 9, 100, false, 0, 0, 0},
                               {'o', 9, 200, false, 0, 0, 0},
                               {'c', 0, c.clearAt, false, 2, 9, int32_t((c.clearAt + 500) / 1000)}};
    if (c.said) {
      steps.push_back({'o', 9, back, true, 0, 0, 0});
      steps.push_back({'c', 0, back + 100, false, 0, 0, 0}); // a new run with nothing to count
    } else {
      steps.push_back({'o', 9, back, false, 0, 0, 0});
      // counted with the old run: said once that has stayed away, over
      // the time since the count line at the clearing
      steps.push_back({'c', 0, back + 4999, false, 0, 0, 0});
      steps.push_back({'c', 0, back + 5000, false, 1, 9, int32_t((back + 5000 - c.clearAt + 500) / 1000)});
    }
    run(steps);
  }
}

// One wording for every count line, with the number it has.
TEST(Repeat, CountTextSaysTheNumber) {
  struct Case {
    int32_t repeats, secs;
    const char *want;
  };
  const Case cases[] = {{1, 6, "1 more time in 6 s"},
                        {2, 6, "2 more times in 6 s"},
                        {1, 0, "1 more time in 0 s"},
                        {125, 3600, "125 more times in 3600 s"}};
  for (const Case &c : cases) {
    char out[48];
    EXPECT_STREQ(tal_repeat_text(tal_repeat_count{7, c.repeats, c.secs}, out, sizeof out), c.want);
  }
}

// The count line repeats the first line's text, its argument in brackets,
// and the count after it as plain text.
class RepeatReport : public taltest::TreeTest {};

std::vector<std::string> g_said;
int keep(tal_status st, uint32_t count, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  g_said.push_back(tal_status_text(st, count & 0xFFFF, args, text));
  return 0;
}

TEST_F(RepeatReport, CountFollowsTheArgument) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  g_said.clear();
  tal_set_report_hook(keep);
  tal_repeat_report(tal_errno_status_args(4, 1, "WaitForInt()"), tal_repeat_count{4, 1, 6});
  tal_repeat_report(tal_errno_status_args(16, 1, "iZel8RxStartDMA()"), tal_repeat_count{16, 3, 65});
  tal_repeat_report(tal_errno_status_args(16, 1, "iZel8RxStartDMA()"), tal_repeat_count{});
  tal_set_report_hook(nullptr);
  ASSERT_EQ(g_said.size(), 2u);
  EXPECT_EQ(g_said[0], "Interrupted system call <WaitForInt()>: 1 more time in 6 s");
  EXPECT_EQ(g_said[1], "Device or resource busy <iZel8RxStartDMA()>: 3 more times in 65 s");
}

TEST(Repeat, TimesAcrossTheMillisecondCounterWrap) {
  const uint32_t t0 = 0xFFFFFF00u;
  run({{'o', 3, t0, true, 0, 0, 0}, {'o', 3, t0 + 0x200, false, 0, 0, 0}, {'c', 0, t0 + 0x400, false, 1, 3, 1}});
}

} // namespace
