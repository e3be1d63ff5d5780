// TsVaultStop: requests Exit, waits up to 8 s for TsVaultExec and
// TsVaultWatch to leave, kills the ones that did not (after checking that
// the process ids still name those programs) and waits for the segment.
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "tal/process.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "tsvaultlib.h"

namespace {

int32_t pid_word(int32_t *w) { return std::atomic_ref<int32_t>(*w).load(); }

// Waits while the word is non-zero, within what is left of the budget.
bool wait_word(int32_t *w, int *budget) {
  while (pid_word(w) != 0 && *budget > 0) {
    tal_microSleepLong(500000);
    *budget -= 500;
  }
  return pid_word(w) == 0;
}

} // namespace

int main() {
  setlocale(LC_ALL, "");
  TsVaultLibHandle h;
  TsVaultLibHandleInit(&h);
  tal_status st = TsVaultLibAttach(&h, TSV_ATTACH_STOP);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    exit(1);
  }
  std::atomic_ref<int32_t>(h.pStatus->iAction).store(TSV_EXIT);
  int budget = 8000;
  printf("Stopping Executive... ");
  fflush(stdout);
  bool execDone = wait_word(&h.pMem->iExecPid, &budget);
  printf("%s\n", execDone ? "Done." : "Failed.");
  printf("Stopping Watchdog... ");
  fflush(stdout);
  bool watchDone = wait_word(&h.pMem->iWatchPid, &budget);
  printf("%s\n", watchDone ? "Done." : "Failed.");
  const int32_t execPid = pid_word(&h.pMem->iExecPid), watchPid = pid_word(&h.pMem->iWatchPid);
  st = TsVaultLibDetach(&h);
  if (!tal_ok(st)) tal_report_status_short(st);
  struct {
    bool done;
    int32_t pid;
    const char *label, *program;
  } left[2] = {{execDone, execPid, "Executive", "TsVaultExec"}, {watchDone, watchPid, "Watchdog", "TsVaultWatch"}};
  for (auto &p : left) {
    if (p.done || p.pid == 0) continue;
    // A word left by a program that died (or a recycled pid) is never signalled.
    if (!lTsVaultPidIsProgram(p.pid, p.program)) continue;
    printf("Killing %s, PID=%d.\n", p.label, p.pid);
    st = tal_kill_process(p.pid);
    if (!tal_ok(st)) tal_report_status_short(st);
  }
  int sleeps = 0;
  while (ltal_shmem_exists(TSV_MEMORY_NAME, false)) {
    if (sleeps == 11) {
      printf("\n");
      ltal_shmem_exists(TSV_MEMORY_NAME, true);
      exit(0);
    }
    if (sleeps == 1) printf("\nWaiting for release of shared memory");
    if (sleeps >= 1) printf(".");
    fflush(stdout);
    tal_microSleepLong(1000000);
    ++sleeps;
  }
  if (sleeps > 1) printf("\n");
  // The archive has ended everywhere: its lock set goes with it, so that a
  // stopped archive leaves no IPC object behind.  The next archive front end
  // creates and frees it again.
  st = kill_sem_set(TSV_SEM_SETUP);
  if (!tal_ok(st)) tal_report_status_short(st);
  exit(0);
}
