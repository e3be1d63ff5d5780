// Attaching to the archive: the segment TsVaultLibMemory, the slot claim of
// each attach type, the lock set TsVaultLibCluster and the start of the two
// background programs by the GUI that creates the segment.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/env.h"
#include "tal/process.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "tsvaultlib.h"

namespace {

// A pid word in the segment, claimed by compare-and-swap so that two engines
// (or two watchdogs) started together cannot both win.  A word left by a
// holder that died without detaching (killed) is taken over: the pid no
// longer runs the archive program that the word belongs to.
bool claim_pid_word(int32_t *word, const char *program) {
  std::atomic_ref<int32_t> w(*word);
  const int32_t me = static_cast<int32_t>(getpid());
  int32_t expected = 0;
  if (w.compare_exchange_strong(expected, me)) return true;
  if (expected == me || lTsVaultPidIsProgram(expected, program)) return false;
  return w.compare_exchange_strong(expected, me);
}

} // namespace

bool lTsVaultPidIsProgram(int pid, const char *program) {
  if (pid <= 0) return false;
  char path[64], exe[PATH_MAX];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  ssize_t n = readlink(path, exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    // A program replaced on disk while running reads "<path> (deleted)".
    char *del = strstr(exe, " (deleted)");
    if (del) *del = 0;
    const char *base = strrchr(exe, '/');
    base = base ? base + 1 : exe;
    return strcmp(base, program) == 0;
  }
  // Without access to the link (another user's process), its first argument:
  // the path the library started it with.
  snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  FILE *f = fopen(path, "re");
  if (!f) return false;
  size_t got = fread(exe, 1, sizeof exe - 1, f);
  fclose(f);
  exe[got] = 0;
  const char *base = strrchr(exe, '/');
  base = base ? base + 1 : exe;
  return got > 0 && strcmp(base, program) == 0;
}

void TsVaultLibHandleInit(TsVaultLibHandle *h) { memset(h, 0, sizeof *h); }

tal_status TsVaultLibMapMemory(TsVaultLibHandle *h, const tsvaultlib_setup *setup, bool *isNew) {
  // A hand-edited capacity outside 100..100,000 is clamped, so the segment
  // always has the size the rest of the system was made for.
  int n = setup->iInventorySize;
  if (n < TSV_INVENTORY_MIN) n = TSV_INVENTORY_MIN;
  if (n > TSV_INVENTORY_MAX) n = TSV_INVENTORY_MAX;
  const uint32_t size = tsvSegmentBytes(n);
  void *addr = nullptr;
  int actual = 0, id = 0;
  int16_t fresh = 0;
  tal_status st = tal_shmem_map(static_cast<int>(size), TSV_MEMORY_NAME, true, &addr, &actual, &id, &fresh);
  if (!tal_ok(st)) return st;
  h->pMem = static_cast<TsVaultLibMemory *>(addr);
  h->pStatus = &h->pMem->status;
  h->iSize = actual;
  h->iSegId = id;
  *isNew = fresh != 0;
  if (fresh) {
    memset(addr, 0, static_cast<size_t>(actual));
    memcpy(&h->pMem->setup, setup, sizeof *setup);
    h->pMem->setup.iInventorySize = n;
    h->pMem->iSegSize = size;
    h->pMem->iEntryOffset = TSV_FIXED_BYTES + 4u * static_cast<uint32_t>(n);
  }
  return TAL_SUCCESS;
}

tal_status TsVaultLibClaimSlot(TsVaultLibHandle *h, int type, bool isNew) {
  if (type < TSV_ATTACH_GUI || type > TSV_ATTACH_WATCH) return TSV_BAD_ATTACH_TYPE;
  if (type == TSV_ATTACH_GUI) return TAL_SUCCESS;
  if (isNew) return TSV_NOT_RUNNING;
  if (type == TSV_ATTACH_EXEC && !claim_pid_word(&h->pMem->iExecPid, "TsVaultExec")) return TSV_EXEC_ATTACHED;
  if (type == TSV_ATTACH_WATCH && !claim_pid_word(&h->pMem->iWatchPid, "TsVaultWatch")) return TSV_WATCH_ATTACHED;
  return TAL_SUCCESS;
}

tal_status TsVaultLibStartProcs(TsVaultLibHandle *h) {
  const char *bin = tal_env("TAVO_BIN");
  if (!bin) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_BIN");
  const char *names[2] = {"TsVaultExec", "TsVaultWatch"};
  const char *args[2] = {"TSVAULTEXEC", "TSVAULTWATCH"};
  for (int i = 0; i < 2; ++i) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%svez/%s", bin, names[i]);
    int pid = 0;
    tal_status st = tal_fork_process(&pid, path, args[i]);
    if (!tal_ok(st)) return st;
  }
  int budget = 5000;
  int32_t *words[2] = {&h->pMem->iExecPid, &h->pMem->iWatchPid};
  for (int i = 0; i < 2; ++i) {
    while (std::atomic_ref<int32_t>(*words[i]).load() == 0) {
      if (budget <= 0) return tal_status_args(TSV_PROGRAM_NOT_READY, 1, names[i]);
      tal_microSleepLong(50000);
      budget -= 50;
    }
  }
  return TAL_SUCCESS;
}

tal_status TsVaultLibAttach(TsVaultLibHandle *h, int type) {
  if (h->lAttached) return TAL_SUCCESS;
  tsvaultlib_setup setup;
  tal_status st = TsVaultLibReadSetup(h, nullptr, &setup);
  if (!tal_ok(st)) tal_report_status_short(st);
  bool isNew = false;
  st = TsVaultLibMapMemory(h, &setup, &isNew);
  if (!tal_ok(st)) return st;
  auto fail = [h](tal_status s) {
    tal_shmem_unmap(h->pMem, h->iSize, h->iSegId);
    h->pMem = nullptr;
    h->pStatus = nullptr;
    return s;
  };
  st = TsVaultLibClaimSlot(h, type, isNew);
  if (!tal_ok(st)) return fail(st);
  st = create_sem_set(TSV_CLUSTER_NAME, 4, 0, TSV_SEM_SETUP);
  if (!tal_ok(st)) return fail(st);
  if (!isNew) {
    h->lAttached = 1;
    return TAL_SUCCESS;
  }
  st = init_sem_set(TSV_SEM_SETUP);
  if (!tal_ok(st)) return fail(st);
  h->pMem->inv.iCurrentSlot = -1;
  st = TsVaultLibStartProcs(h);
  if (!tal_ok(st)) return fail(st);
  h->lAttached = 1;
  return TAL_SUCCESS;
}

tal_status TsVaultLibAttachGui(TsVaultLibHandle *h) {
  tal_status st = TsVaultLibAttach(h, TSV_ATTACH_GUI);
  if (!tal_ok(st)) return st;
  char dir[81];
  memcpy(dir, h->pMem->setup.sDirectory, sizeof dir);
  dir[80] = 0;
  TsVaultLibMountDirectory(h, dir);
  return TAL_SUCCESS;
}

tal_status TsVaultLibDetach(TsVaultLibHandle *h) {
  if (!h->lAttached) return TAL_SUCCESS;
  tal_status st = tal_shmem_unmap(h->pMem, h->iSize, h->iSegId);
  h->lAttached = 0;
  h->pMem = nullptr;
  h->pStatus = nullptr;
  return st;
}

tal_status TsVaultLibAttachExec(TsVaultLibHandle *h) { return TsVaultLibAttach(h, TSV_ATTACH_EXEC); }

tal_status TsVaultLibDetachExec(TsVaultLibHandle *h) {
  if (!h->lAttached) return TAL_SUCCESS;
  TsVaultLibSetState(h, TSV_EXIT, "");
  int32_t me = static_cast<int32_t>(getpid());
  // Only our own claim is given up: a successor may already hold the word.
  std::atomic_ref<int32_t>(h->pMem->iExecPid).compare_exchange_strong(me, 0);
  return TsVaultLibDetach(h);
}
