// A condition that may recur on every pass while it lasts (a card that does
// not answer, a card another program holds): its first occurrence is said,
// later ones are counted, and the count is said once the condition has
// cleared ("1 more time in 6 s", "5 more times in 6 s"), or at most once a
// minute while it lasts.  A condition that comes and goes (cleared for a
// pass, back at the next) stays one run until it has stayed away for
// TAL_REPEAT_QUIET_MS, counted from its latest occurrence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/status.h"

constexpr uint32_t TAL_REPEAT_QUIET_MS = 5000;
constexpr uint32_t TAL_REPEAT_LINE_MS = 60000;

struct tal_repeat {
  int32_t iKey;       // the condition being counted, 0 when none
  int32_t iRepeats;   // occurrences since the last line
  uint32_t iLineMs;   // time of the last line (the run's first occurrence, or its last count line)
  uint32_t iLastMs;   // time of the run's latest occurrence
  uint8_t lCleared;   // it cleared since its latest occurrence
  uint8_t lFlapping;  // it came back after clearing: the run ends only when quiet
};

// A count line due: the run's key, its occurrences since the last line and
// the seconds since that line (rounded); iRepeats 0: no line.
struct tal_repeat_count {
  int32_t iKey;
  int32_t iRepeats;
  int32_t iSecs;
};

// One occurrence of condition key (not 0) at now (ms).  True when it is to
// be said (the first of a run).  *due receives a count line to say before
// it: that of an earlier run this one ends (another key, or the same key
// after a quiet time), or the minute line of a run that lasts.
bool tal_repeat_occurs(tal_repeat *r, int32_t key, uint32_t now, tal_repeat_count *due);

// The condition did not occur this time (the call succeeded, the card is
// back).  *due receives the count line when it is due: at once after an
// unbroken run, only after TAL_REPEAT_QUIET_MS without an occurrence when
// the condition came and went.  An occurrence less than TAL_REPEAT_QUIET_MS
// after the run's latest occurrence is counted with the run, not said again;
// one TAL_REPEAT_QUIET_MS or more after it starts a new run and is said.
void tal_repeat_clears(tal_repeat *r, uint32_t now, tal_repeat_count *due);

// The count of a count line as plain text, the same wording everywhere:
// "1 more time in 6 s", "5 more times in 6 s".  Returns out.
char *tal_repeat_text(const tal_repeat_count &due, char *out, size_t size);

// Reports the count line of a run whose first occurrence was reported as
// `said` (its argument record included): TAL_REPEAT_LINE with the text of
// `said` and the count, "Interrupted system call <WaitForInt()>: 4 more
// times in 3 s".  Nothing when due holds no repeats.
constexpr tal_status TAL_REPEAT_LINE = 0x6B0044;
void tal_repeat_report(tal_status said, const tal_repeat_count &due);
