// TsVaultWatch: removes inventory entries tagged for deletion together with
// their files, at most about 200 ms of work per round, a round every 1.01 s
// (0.101 s after a round that used up its time).  It also watches the engine:
// a TsVaultExec that died (killed, crashed) is reported and started again.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "tal/sem.h"
#include "tal/timer.h"
#include "tal/timerec.h"
#include "tsvaultlib.h"

namespace {

TsVaultLibHandle g_vault;

void on_exit_hook() {
  if (!g_vault.lAttached) return;
  std::atomic_ref<uint32_t>(g_vault.pStatus->iState).store(TSV_EXIT);
  int32_t me = static_cast<int32_t>(getpid());
  std::atomic_ref<int32_t>(g_vault.pMem->iWatchPid).compare_exchange_strong(me, 0);
  tal_status st = TsVaultLibDetach(&g_vault);
  if (!tal_ok(st)) tal_report_status_short(st);
}

// One round; true when it ended because its time was used up.
bool deletion_round(uint32_t start) {
  TsVaultLibMemory *m = g_vault.pMem;
  while (std::atomic_ref<uint8_t>(m->inv.lDeletePending).load()) {
    if (ElapsedMsClamp(GetTimeMs() - start) > 200) return true;
    lock_sem(TSV_SEM_INVENTORY);
    int found = 0;
    for (int p = 1;; ++p) {
      TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&g_vault, p);
      if (!e) break;
      if (e->iFlags & TSV_TAG_DELETE) {
        found = p;
        break;
      }
    }
    if (!found) {
      m->inv.lDeletePending = 0;
      unlock_sem(TSV_SEM_INVENTORY);
      return false;
    }
    tal_status st = TsVaultLibRemoveEntry(&g_vault, found);   // releases the lock
    if (!tal_ok(st)) {
      tal_report_status_short(st);
      return false;
    }
  }
  return false;
}

// The engine's pid word names a dead process (killed, crashed): it is
// started again, and the event is posted and logged.  A Record or Playback
// that was requested goes on with the new engine.
void watch_engine() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
    // engines started here that ended
  }
  const int32_t pid = std::atomic_ref<int32_t>(g_vault.pMem->iExecPid).load();
  if (pid == 0 || lTsVaultPidIsProgram(pid, "TsVaultExec")) return;
  tal_status st = TAL_SUCCESS;
  int done = iTsVaultLibReviveProgram(&g_vault, TSV_PROG_EXEC, &st);
  if (done < 0) tal_report_status_short(st);
  // Also in this program's log, beside the message ring.
  if (done > 0) TsVaultLibLog("TsVaultExec (pid %d) had died; started again\n", static_cast<int>(pid));
}

} // namespace

int main() {
  setlocale(LC_ALL, "");
  TsVaultLibHandleInit(&g_vault);
  // Reports go to the log (this program's standard error); a log that
  // refuses them is told in the message ring, and a log at the file size
  // limit does not end the program.
  TsVaultLibLogInit(&g_vault, "TsVaultWatch");
  tal_status st = TsVaultLibAttach(&g_vault, TSV_ATTACH_WATCH);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    exit(1);
  }
  if (atexit(on_exit_hook) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, "main(atexit())"));
  // Idle state, unless an engine runs and keeps the word itself (a watchdog
  // started again beside a working engine must not undo its state).
  const int32_t engine = std::atomic_ref<int32_t>(g_vault.pMem->iExecPid).load();
  if (engine == 0 || !lTsVaultPidIsProgram(engine, "TsVaultExec"))
    std::atomic_ref<uint32_t>(g_vault.pStatus->iState).store(TSV_STOP);
  bool busy = false;
  while (TsVaultLibGetAction(&g_vault) != TSV_EXIT) {
    tal_microSleepLong(busy ? 101000 : 1010000);
    watch_engine();
    uint32_t start = GetTimeMs();
    busy = deletion_round(start);
  }
  exit(0);
}
