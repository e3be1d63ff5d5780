// TsVaultStop: requests Exit, waits up to 8 s for TsVaultExec and
// TsVaultWatch to end, kills the ones that did not (after checking that
// the process ids still name those programs) and waits for the segment.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tal/process.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "tsvaultlib.h"

namespace {

int32_t pid_word(int32_t *w) { return std::atomic_ref<int32_t>(*w).load(); }

// Milliseconds of the monotonic clock (a wall clock set meanwhile does not
// use up the budget).
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A program of the archive as its pid word named it when the stop began,
// held by a pidfd: its end is seen whoever its parent is, a zombie counts as
// ended (it holds no segment), and an id used again by another process is
// never taken for it.  pid 0: nothing was running under the word.
struct heldProgram {
  int32_t pid;
  int fd;   // -1: no pidfd (the kernel has none), the id is looked at instead
  const char *program;
};

bool ended(const heldProgram &p) {
  if (p.pid <= 0) return true;
  if (p.fd < 0) return !lTsVaultPidIsProgram(p.pid, p.program);
  pollfd f{p.fd, POLLIN, 0};
  return poll(&f, 1, 0) == 1;
}

// Takes hold of the process the word names now, when it runs the program.
// The pidfd is opened before the look at the program: while the process it
// names has not ended, the id is still its own, so the look was at it.
heldProgram hold(int32_t *word, const char *program) {
  heldProgram p{pid_word(word), -1, program};
  if (p.pid <= 0) return {0, -1, program};
  p.fd = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
  if (!lTsVaultPidIsProgram(p.pid, program) || ended(p)) {
    if (p.fd >= 0) close(p.fd);
    return {0, -1, program};
  }
  return p;
}

// Waits until the word is clear and the held process has ended (a program
// clears its word before it leaves the stream and the segment), within what
// is left of the budget: a look every 500 ms, and at once when the process
// ends.  A step counts the time it took, but no more than its 500 ms, so
// that a loaded machine's late wake-ups do not shorten the wait.
bool wait_ended(int32_t *w, const heldProgram &p, int *budget) {
  for (;;) {
    const bool gone = ended(p);
    if (pid_word(w) == 0 && gone) return true;
    if (*budget <= 0) return false;
    const int step = *budget < 500 ? *budget : 500;
    const int64_t start = now_ms();
    pollfd f{p.fd, POLLIN, 0};
    if (gone || p.fd < 0 || poll(&f, 1, step) < 0) tal_microSleepLong(step * 1000);
    const int64_t spent = now_ms() - start;
    *budget -= spent > 0 ? static_cast<int>(spent < 500 ? spent : 500) : 1;
  }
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
  // Held before Exit is asked for, while the words still name the programs.
  const heldProgram exec = hold(&h.pMem->iExecPid, "TsVaultExec");
  const heldProgram watch = hold(&h.pMem->iWatchPid, "TsVaultWatch");
  std::atomic_ref<int32_t>(h.pStatus->iAction).store(TSV_EXIT);
  int budget = 8000;
  printf("Stopping Executive... ");
  fflush(stdout);
  bool execDone = wait_ended(&h.pMem->iExecPid, exec, &budget);
  printf("%s\n", execDone ? "Done." : "Failed.");
  printf("Stopping Watchdog... ");
  fflush(stdout);
  bool watchDone = wait_ended(&h.pMem->iWatchPid, watch, &budget);
  printf("%s\n", watchDone ? "Done." : "Failed.");
  // What did not end: the held process while it runs (its word may be clear
  // already), else what the word names now.
  const int32_t execPid = ended(exec) ? pid_word(&h.pMem->iExecPid) : exec.pid;
  const int32_t watchPid = ended(watch) ? pid_word(&h.pMem->iWatchPid) : watch.pid;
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
