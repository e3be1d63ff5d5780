// Bounded polls of ZEL8/Rx status bits: every wait on a busy or pending bit
// ends after a limit and says so, so a dead card cannot hang a thread.
#include <sched.h>

#include "tal/timerec.h"
#include "vez/zel8rx.h"

bool lZel8RxPollWhile(Zel8RxUnit *u, const char *what, bool (*busy)(Zel8RxUnit *), int limitMs) {
  if (limitMs <= 0) limitMs = ZEL8RX_POLL_LIMIT_MS;
  const uint32_t start = GetTimeMs();
  for (;;) {
    // The clock is read before the card: a thread put to sleep between the
    // two still looks at the card once after the limit before giving up.
    const bool late = ElapsedMsClamp(GetTimeMs() - start) > static_cast<uint32_t>(limitMs);
    if (!busy(u)) return true;
    if (late) {
      tal_report_status(tal_status_args(ZEL8RX_WAIT_TIMEOUT, 3, "%s: %s", u->sName, what), 0);
      return false;
    }
    sched_yield();
  }
}
