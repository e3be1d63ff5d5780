// Attaching to the archive: the segment TsVaultLibMemory, the slot claim of
// each attach type, the lock set TsVaultLibCluster and the start of the two
// background programs by the GUI that creates the segment.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tal/env.h"
#include "tal/kbytes.h"
#include "tal/process.h"
#include "tal/sem.h"
#include "tal/setup.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "tal/timerec.h"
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

void TsVaultLibLookLeft(TsVaultLeftSegment *out) {
  memset(out, 0, sizeof *out);
  char path[200];
  if (!tal_key_path(TSV_MEMORY_NAME, path, sizeof path)) return;
  const key_t key = ftok(path, 1);
  if (key == -1) return;   // the attach itself reports a missing key file
  const int id = shmget(key, 0, 0);
  if (id == -1) return;
  shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) == -1) return;
  out->lExists = true;
  out->lHeld = ds.shm_nattch > 0;
  if (out->lHeld || ds.shm_segsz < sizeof(TsVaultLibMemory)) return;
  void *addr = shmat(id, nullptr, SHM_RDONLY);
  if (addr == reinterpret_cast<void *>(-1)) return;
  const auto *m = static_cast<const TsVaultLibMemory *>(addr);
  out->iAction = m->status.iAction;
  out->iState = m->status.iState;
  out->iExecPid = m->iExecPid;
  out->iWatchPid = m->iWatchPid;
  shmdt(addr);
  // An engine that ended as asked cleared its word; one that was killed
  // left its id there.  One killed while it was being stopped (Exit asked
  // for, the stop tool kills what does not end in time) did not die: its
  // recording ended by request.
  out->lDeadRecording = out->iAction != TSV_EXIT && (out->iAction == TSV_RECORD || out->iState == TSV_RECORD) &&
                        out->iExecPid > 0 && !lTsVaultPidIsProgram(out->iExecPid, "TsVaultExec");
}

bool lTsVaultLibRunning() {
  TsVaultLeftSegment left;
  TsVaultLibLookLeft(&left);
  return left.lHeld;
}

void TsVaultLibHandleInit(TsVaultLibHandle *h) { memset(h, 0, sizeof *h); }

tal_status TsVaultLibMapMemory(TsVaultLibHandle *h, const tsvaultlib_setup *setup, bool *isNew) {
  // The attach has repaired the file's capacity; one given otherwise
  // outside 100..100,000 is clamped, so the segment always has the size the
  // rest of the system was made for.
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

namespace {

const char *const kProgName[2] = {"TsVaultExec", "TsVaultWatch"};
const char *const kProgArg[2] = {"TSVAULTEXEC", "TSVAULTWATCH"};

int32_t *pid_word(TsVaultLibHandle *h, int which) {
  return which == TSV_PROG_EXEC ? &h->pMem->iExecPid : &h->pMem->iWatchPid;
}

// Waits (50 ms polls) until the word is non-zero or the budget is spent.
bool wait_word(int32_t *word, int *budgetMs) {
  while (std::atomic_ref<int32_t>(*word).load() == 0) {
    if (*budgetMs <= 0) return false;
    tal_microSleepLong(50000);
    *budgetMs -= 50;
  }
  return true;
}

// What a dead engine leaves behind: the state it was in, the recording mark
// of its current entry (ended here with the size its file has on disk, which
// then counts in the totals) and the "being played" mark of the file it was
// playing.
void clear_engine_marks(TsVaultLibHandle *h) {
  lock_sem(TSV_SEM_INVENTORY);
  TsVaultInventoryHeader &inv = h->pMem->inv;
  const int current = inv.iCurrentSlot;
  bool changed = false;
  for (int p = 1;; ++p) {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(h, p);
    if (!e) break;
    if (!(e->iFlags & TSV_CURRENT)) continue;
    e->iFlags &= static_cast<uint16_t>(~TSV_CURRENT);
    if (TsVaultLibInventoryIndex(h, p) == current) {
      char path[200];
      struct stat st;
      snprintf(path, sizeof path, "%.80s/%.67s", h->pMem->setup.sDirectory, e->sName);
      if (stat(path, &st) == 0 && st.st_size <= 0xFFFFFFFFll) e->iSize = static_cast<uint32_t>(st.st_size);
      kbytes_add(&inv.iKBytes, e->iSize);
    }
    changed = true;
  }
  if (changed) TsVaultLibMarkChange(&inv.iChangeTime);
  unlock_sem(TSV_SEM_INVENTORY);
}

// A recording that nobody kept going (the engine died and no watchdog was
// there to start it again) is not resumed after an unknown gap: the request
// is withdrawn, the state says so and the caller posts why.  True when a
// recording was stopped.
bool stop_dead_recording(TsVaultLibHandle *h) {
  lock_sem(TSV_SEM_REQUEST);
  const bool recording = TsVaultLibGetAction(h) == TSV_RECORD ||
                         std::atomic_ref<uint32_t>(h->pStatus->iState).load() == TSV_RECORD;
  if (recording) {
    if (TsVaultLibGetAction(h) == TSV_RECORD) TsVaultLibClearAction(h);
    TsVaultLibSetState(h, TSV_STOP, TSV_DEAD_RECORDING_STATE);
  }
  unlock_sem(TSV_SEM_REQUEST);
  return recording;
}

// What the engine's state word says until the new engine has taken over: a
// Record or Playback still requested counts as running (so that, as with a
// live engine, a Mount is refused instead of replacing the request), else
// idle.
void set_revived_state(TsVaultLibHandle *h) {
  lock_sem(TSV_SEM_REQUEST);
  const int action = TsVaultLibGetAction(h);
  TsVaultLibSetState(h, action == TSV_RECORD || action == TSV_PLAYBACK ? action : TSV_STOP, "");
  unlock_sem(TSV_SEM_REQUEST);
}

} // namespace

tal_status TsVaultLibStartProgram(int which, int *pid) {
  if (which != TSV_PROG_EXEC && which != TSV_PROG_WATCH) return TSV_BAD_ATTACH_TYPE;
  const char *bin = tal_env("TAVO_BIN");
  if (!bin) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_BIN");
  char path[PATH_MAX], log[200];
  snprintf(path, sizeof path, "%svez/%s", bin, kProgName[which]);
  // The log directory is a prefix of at most 140 characters, as for the
  // other daemons' logs.
  const char *dir = tal_env("TAVO_LOG");
  snprintf(log, sizeof log, "%.140s%s.log", dir ? dir : "/tmp/", kProgName[which]);
  // Checked here, so that a refusal reaches the caller as a status.
  if (!tal_program_allowed(path)) return tal_errno_status_args(EACCES, 1, path);
  fflush(nullptr);
  pid_t p = fork();
  if (p < 0) return tal_errno_status_args(errno, 1, "TsVaultLibStartProgram()");
  if (p == 0) {
    setsid();   // not in the caller's job: a Ctrl-C there leaves the archive running
    int in = open("/dev/null", O_RDONLY);
    int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0664);
    if (out < 0) {
      // Said on the caller's error stream, the only one there is yet.
      fprintf(stderr, "Can not open log file: '%s'\n", log);
      fflush(stderr);
      out = open("/dev/null", O_WRONLY);
    }
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    close_range(3, ~0U, 0);
    char *argv[3] = {path, const_cast<char *>(kProgArg[which]), nullptr};
    execv(path, argv);
    tal_report_status_short(tal_errno_status_args(errno, 1, path));
    fflush(nullptr);
    _exit(1);
  }
  if (pid) *pid = p;
  return TAL_SUCCESS;
}

tal_status TsVaultLibStartProcs(TsVaultLibHandle *h) {
  for (int i = 0; i < 2; ++i) {
    tal_status st = TsVaultLibStartProgram(i, nullptr);
    if (!tal_ok(st)) return st;
  }
  int budget = 5000;
  for (int i = 0; i < 2; ++i)
    if (!wait_word(pid_word(h, i), &budget)) return tal_status_args(TSV_PROGRAM_NOT_READY, 1, kProgName[i]);
  return TAL_SUCCESS;
}

namespace {

int revive(TsVaultLibHandle *h, int which, bool stopRecording, tal_status *status) {
  if (status) *status = TAL_SUCCESS;
  if (!h->pMem) return 0;
  if (which != TSV_PROG_EXEC && which != TSV_PROG_WATCH) return 0;
  if (TsVaultLibGetAction(h) == TSV_EXIT) return 0;   // being stopped: its word goes to 0 on purpose
  int32_t *word = pid_word(h, which);
  int32_t dead = std::atomic_ref<int32_t>(*word).load();
  if (dead == 0 || lTsVaultPidIsProgram(dead, kProgName[which])) return 0;
  // Only the one that takes the word back restarts the program (the
  // watchdog and an attaching front end may see the death together).
  if (!std::atomic_ref<int32_t>(*word).compare_exchange_strong(dead, 0)) return 0;
  bool stopped = false;
  if (which == TSV_PROG_EXEC) {
    clear_engine_marks(h);
    stopped = stopRecording && stop_dead_recording(h);
    if (!stopped) set_revived_state(h);
  }
  char text[100];
  snprintf(text, sizeof text, "%s (pid %d) has died, starting it again", kProgName[which], static_cast<int>(dead));
  TsVaultLibPostMessage(h, text);
  if (stopped) TsVaultLibPostMessage(h, TSV_DEAD_RECORDING_MESSAGE);
  const int pending = TsVaultLibGetAction(h);
  int budget = 5000;
  tal_status st = TsVaultLibStartProgram(which, nullptr);
  if (tal_ok(st) && !wait_word(word, &budget)) st = tal_status_args(TSV_PROGRAM_NOT_READY, 1, kProgName[which]);
  if (tal_ok(st) && which == TSV_PROG_EXEC && (pending == TSV_RECORD || pending == TSV_PLAYBACK)) {
    // The new engine starts idle: wait (same budget) until it has taken up
    // the Record or Playback again, so that a request made right after this
    // (the Mount of an attaching front end) is judged against that.
    while (budget > 0 && TsVaultLibGetAction(h) == pending &&
           !(std::atomic_ref<uint32_t>(h->pStatus->iState).load() == static_cast<uint32_t>(pending) &&
             h->pStatus->sMessage[0] != 0)) {
      tal_microSleepLong(50000);
      budget -= 50;
    }
  }
  if (tal_ok(st)) return 1;
  char reason[TAL_STATUS_TEXT_SIZE + 1], line[TAL_STATUS_TEXT_SIZE + 40];
  tal_status_text(st, 0, nullptr, reason);
  snprintf(line, sizeof line, "Cannot start %s: %s", kProgName[which], reason);
  TsVaultLibPostMessage(h, line);   // the ring keeps its first 79 characters
  if (status) *status = st;
  return -1;
}

} // namespace

int iTsVaultLibReviveProgram(TsVaultLibHandle *h, int which, tal_status *status) {
  return revive(h, which, false, status);
}

namespace {

// A new segment made over one that killed programs left: what they were
// doing is told as when a front end finds them dead in a held segment (the
// programs named, and a recording ended rather than resumed: the state
// message, which the new engine keeps, and the ring say so).
void tell_left(TsVaultLibHandle *h, const TsVaultLeftSegment &left) {
  if (left.iAction == TSV_EXIT) return;   // being stopped: the words go to 0 on purpose
  const int32_t pids[2] = {left.iExecPid, left.iWatchPid};
  for (int i = 0; i < 2; ++i) {
    if (pids[i] <= 0 || lTsVaultPidIsProgram(pids[i], kProgName[i])) continue;
    char text[100];
    snprintf(text, sizeof text, "%s (pid %d) has died, starting it again", kProgName[i], static_cast<int>(pids[i]));
    TsVaultLibPostMessage(h, text);
  }
  if (!left.lDeadRecording) return;
  TsVaultLibPostMessage(h, TSV_DEAD_RECORDING_MESSAGE);
  lock_sem(TSV_SEM_REQUEST);
  TsVaultLibSetState(h, TSV_STOP, TSV_DEAD_RECORDING_STATE);
  unlock_sem(TSV_SEM_REQUEST);
}

// Reads the setup file as every attach does, repairing what it holds
// outside its fields' limits as the processors repair their setup files
// (numbers outside their range take their default, a 0..1 field any
// non-zero value 1, texts end at their first unprintable character), and
// returns the repair's lines ("KEY changed from A to B"), empty when nothing
// was repaired.  A file that cannot be read is reported; the archive runs
// with the defaults and what was read before the fault.
std::string read_setup(tsvaultlib_setup *setup) {
  char *text = nullptr;
  size_t size = 0;
  FILE *lines = open_memstream(&text, &size);
  const tal_status st = TsVaultLibReadSetupRepaired(nullptr, setup, lines);
  if (!tal_ok(st)) tal_report_status_short(st);
  if (!lines) return "";
  fclose(lines);
  std::string out(text ? text : "");
  free(text);
  return out;
}

// The repair said where the archive's programs report: a background
// program in its log; the front end that makes the segment, whose setup the
// archive then runs with, in the message ring (a line longer than a message
// holds cut so that it shows).
void tell_repair(TsVaultLibHandle *h, const std::string &lines, bool toLog) {
  if (lines.empty()) return;
  if (toLog) TsVaultLibLog("%s\n", TSV_SETUP_REPAIRED);
  else TsVaultLibPostMessage(h, TSV_SETUP_REPAIRED);
  for (size_t at = 0, end; at < lines.size(); at = end + 1) {
    end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(at, end - at);
    if (toLog) TsVaultLibLog("%s\n", line.c_str());
    else TsVaultLibPostLine(h, line.c_str());
  }
}

} // namespace

tal_status TsVaultLibAttach(TsVaultLibHandle *h, int type) {
  if (h->lAttached) return TAL_SUCCESS;
  // Read before the map, which clears a segment that nobody holds.  Only a
  // front end makes a new segment over it; the other types are refused
  // without touching it, so that what it says reaches that front end.
  TsVaultLeftSegment left;
  TsVaultLibLookLeft(&left);
  if (type > TSV_ATTACH_GUI && type <= TSV_ATTACH_WATCH && left.lExists && !left.lHeld) return TSV_NOT_RUNNING;
  // Every attacher repairs alike, so that all of them size the segment the
  // same way.
  tsvaultlib_setup setup;
  const std::string repaired = read_setup(&setup);
  if (type == TSV_ATTACH_EXEC || type == TSV_ATTACH_WATCH) tell_repair(h, repaired, true);
  bool isNew = false;
  tal_status st = TsVaultLibMapMemory(h, &setup, &isNew);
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
    // A front end that joins a running archive brings back a background
    // program that was killed (its word still names the dead process).
    // With the watchdog dead too, nothing was watching the engine: a
    // recording it was making has stopped for an unknown time, and is
    // ended and told rather than resumed.
    if (type == TSV_ATTACH_GUI) {
      const bool unwatched =
          !lTsVaultPidIsProgram(std::atomic_ref<int32_t>(h->pMem->iWatchPid).load(), kProgName[TSV_PROG_WATCH]);
      for (int i = 0; i < 2; ++i) revive(h, i, unwatched, nullptr);
    }
    return TAL_SUCCESS;
  }
  st = init_sem_set(TSV_SEM_SETUP);
  if (!tal_ok(st)) return fail(st);
  h->pMem->inv.iCurrentSlot = -1;
  if (left.lExists && !left.lHeld) tell_left(h, left);
  tell_repair(h, repaired, false);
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
