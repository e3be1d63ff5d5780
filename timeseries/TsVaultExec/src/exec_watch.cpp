// The engine's look at the watchdog: a TsVaultWatch that died (killed,
// crashed) is started again and posted, so that deletions go on.
#include <sys/wait.h>

#include "exec.h"
#include "tal/timerec.h"

void execWatchWatchdog(execContext *cx) {
  static uint32_t lastLook = 0;
  static bool looked = false;
  if (looked && ElapsedMsClamp(GetTimeMs() - lastLook) < 1000) return;
  looked = true;
  MarkTimeMs(&lastLook);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
    // watchdogs started here that ended
  }
  tal_status st = TAL_SUCCESS;
  if (iTsVaultLibReviveProgram(cx->vault, TSV_PROG_WATCH, &st) < 0) tal_report_status_short(st);
}
