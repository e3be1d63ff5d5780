// Said-once conditions with their count said when they clear.
#include "tal/repeat.h"

#include <cstdio>

#include "tal/timerec.h"

namespace {

// The count and the seconds cover one span: from the run's last line (its
// first occurrence, said, or the previous count line) to now.
void count_line(tal_repeat *r, uint32_t now, tal_repeat_count *due) {
  due->iKey = r->iKey;
  due->iRepeats = r->iRepeats;
  due->iSecs = static_cast<int32_t>((ElapsedMsClamp(now - r->iLineMs) + 500) / 1000);
  r->iRepeats = 0;
  r->iLineMs = now;
}

} // namespace

bool tal_repeat_occurs(tal_repeat *r, int32_t key, uint32_t now, tal_repeat_count *due) {
  *due = tal_repeat_count{};
  const bool sameRun =
      r->iKey == key && r->iKey != 0 && !(r->lCleared && ElapsedMsClamp(now - r->iLastMs) >= TAL_REPEAT_QUIET_MS);
  if (!sameRun) {
    if (r->iKey != 0 && r->iRepeats) count_line(r, now, due);
    *r = tal_repeat{key, 0, now, now, 0, 0};
    return true;
  }
  if (r->lCleared) r->lFlapping = 1;
  r->lCleared = 0;
  r->iLastMs = now;
  r->iRepeats++;
  if (ElapsedMsClamp(now - r->iLineMs) >= TAL_REPEAT_LINE_MS) count_line(r, now, due);
  return false;
}

void tal_repeat_clears(tal_repeat *r, uint32_t now, tal_repeat_count *due) {
  *due = tal_repeat_count{};
  if (r->iKey == 0) return;
  const bool quiet = ElapsedMsClamp(now - r->iLastMs) >= TAL_REPEAT_QUIET_MS;
  r->lCleared = 1;
  // A condition that came and went is counted on until it stays away.
  if (r->lFlapping && !quiet) return;
  if (r->iRepeats) count_line(r, now, due);
  // The run is remembered a while, so that a return soon after is
  // counted with it rather than said again.
  if (quiet) *r = tal_repeat{};
}

char *tal_repeat_text(const tal_repeat_count &due, char *out, size_t size) {
  snprintf(out, size, "%d more time%s in %d s", due.iRepeats, due.iRepeats == 1 ? "" : "s", due.iSecs);
  return out;
}

void tal_repeat_report(tal_status said, const tal_repeat_count &due) {
  if (!due.iRepeats) return;
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(said, 0, nullptr, text);
  char count[48];
  tal_report_status(TAL_REPEAT_LINE, 2, text, tal_repeat_text(due, count, sizeof count));
}
