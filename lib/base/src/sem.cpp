// Semaphore clusters and event flags over SysV semaphore sets, with the
// per-process table of clusters, held-lock marks and the lock-order rule.
#include "tal/sem.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "tal/shmem.h"

namespace {

// Clusters of this process.  Per process and unlocked: the held marks and
// the lock order belong to the process, not to one of its threads.
tal_sem_cluster g_clusters[TAL_SEM_CLUSTERS];

union semun_arg {
  int val;
  semid_ds *buf;
  unsigned short *array;
};

enum Kind { LOCK, FLAG };

uint32_t cluster_of(uint32_t id) { return (id >> 16) & 0xFF; }
uint32_t index_of(uint32_t id) { return id & 0xFFFF; }
bool created(const tal_sem_cluster &c) { return c.nLocks != 0 || c.nFlags != 0; }

// A forked child holds none of its parent's locks: it keeps the clusters but
// not the held marks, so that it neither skips a wait nor releases a lock
// that the parent still holds.
void forget_held_locks() {
  for (tal_sem_cluster &c : g_clusters) {
    memset(c.held, 0, sizeof c.held);
    c.highest = 0;
  }
}
bool g_atforkDone = false;

// The checks every lock and flag operation starts with, each reported with
// the id.  Returns the cluster's record, or null when a check failed.
tal_sem_cluster *checked(uint32_t id, Kind kind) {
  uint32_t c = cluster_of(id);
  if (c >= TAL_SEM_CLUSTERS) {
    tal_report_status(TAL_SEM_BAD_CLUSTER, 1, id);
    return nullptr;
  }
  tal_sem_cluster &r = g_clusters[c];
  if (!created(r)) {
    tal_report_status(TAL_SEM_NOT_CREATED, 1, id);
    return nullptr;
  }
  uint32_t i = index_of(id);
  if (kind == LOCK && (i >= r.nLocks || i >= TAL_SEM_MAX_LOCKS)) {
    tal_report_status(TAL_SEM_LOCK_RANGE, 1, id);
    return nullptr;
  }
  if (kind == FLAG && i >= r.nFlags) {
    tal_report_status(TAL_SEM_FLAG_RANGE, 1, id);
    return nullptr;
  }
  return &r;
}

// One semop, repeated while a signal interrupts it.
int semop_retry(int semId, sembuf *ops, size_t n) {
  int rc;
  do {
    rc = semop(semId, ops, n);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

void report_errno(int err, const char *what, uint32_t id) {
  tal_report_status_short(tal_errno_status_args(err, 2, what, id));
}

// Reads the flag, then writes value; the former value, 0 after a failure.
uint16_t write_flag(uint32_t id, int value, const char *what) {
  int savedErrno = errno; // may run in a signal handler
  uint16_t old = 0;
  if (tal_sem_cluster *r = checked(id, FLAG)) {
    int n = static_cast<int>(r->nLocks + index_of(id));
    int v = semctl(r->semId, n, GETVAL);
    semun_arg arg;
    arg.val = value;
    if (v == -1 || semctl(r->semId, n, SETVAL, arg) == -1) report_errno(errno, what, id);
    else old = static_cast<uint16_t>(v);
  }
  errno = savedErrno;
  return old;
}

} // namespace

tal_status create_sem_set(const char *name, uint32_t nLocks, uint32_t nFlags, uint32_t clusterId) {
  uint32_t c = cluster_of(clusterId);
  if (c >= TAL_SEM_CLUSTERS) {
    tal_report_status(TAL_SEM_BAD_CLUSTER, 2, c, name);
    return TAL_SEM_SET_FAILED;
  }
  key_t key;
  tal_status st = tal_ftok(name, &key);
  if (!tal_ok(st)) return st;

  tal_sem_cluster &r = g_clusters[c];
  if (r.key != 0 && (r.nLocks != nLocks || r.nFlags != nFlags || r.key != key)) {
    tal_report_status(TAL_SEM_CLUSTER_IN_USE, 1, name);
    return TAL_SEM_SET_FAILED;
  }
  // The held marks cover 32 locks; a larger cluster would overrun them.
  if (nLocks > TAL_SEM_MAX_LOCKS) {
    tal_report_status(TAL_SEM_CREATE_FAILED, 1, name);
    return TAL_SEM_SET_FAILED;
  }
  int semId = semget(key, static_cast<int>(nLocks + nFlags), IPC_CREAT | 0660);
  if (semId == -1) {
    tal_report_status_short(tal_errno_status_args(errno, 2, "create_sem_set(%s)", name));
    tal_report_status(TAL_SEM_CREATE_FAILED, 1, name);
    return TAL_SEM_SET_FAILED;
  }
  if (!g_atforkDone) {
    pthread_atfork(nullptr, nullptr, forget_held_locks);
    g_atforkDone = true;
  }
  r = tal_sem_cluster{};
  r.nLocks = nLocks;
  r.nFlags = nFlags;
  r.semId = semId;
  r.key = key;
  return TAL_SUCCESS;
}

tal_status init_sem_set(uint32_t clusterId) {
  uint32_t c = cluster_of(clusterId);
  if (c >= TAL_SEM_CLUSTERS) return TAL_SEM_BAD_CLUSTER;
  tal_sem_cluster &r = g_clusters[c];
  if (!created(r)) return TAL_SEM_NOT_CREATED;

  tal_status result = TAL_SUCCESS;
  auto set = [&](uint32_t n, int value, uint32_t shown) {
    semun_arg arg;
    arg.val = value;
    if (semctl(r.semId, static_cast<int>(n), SETVAL, arg) == -1) {
      result = tal_errno_status_args(errno, 3, "init_sem_set(%d) #%d", clusterId, shown);
      tal_report_status_short(result);
    }
  };
  for (uint32_t i = 0; i < r.nLocks; ++i) set(i, 1, i);
  for (uint32_t f = 0; f < r.nFlags; ++f) set(r.nLocks + f, 0, f);
  return result;
}

tal_status kill_sem_set(uint32_t clusterId) {
  uint32_t c = cluster_of(clusterId);
  if (c >= TAL_SEM_CLUSTERS) return TAL_SEM_BAD_CLUSTER;
  tal_sem_cluster &r = g_clusters[c];
  if (!created(r)) return TAL_SEM_NOT_CREATED;
  tal_status st = TAL_SUCCESS;
  if (semctl(r.semId, 0, IPC_RMID) == -1)
    st = tal_errno_status_args(errno, 2, "kill_sem_set(%d)", clusterId);
  // The whole record goes, key included, so that the cluster number can be
  // created again (with any counts) by this process.
  r = tal_sem_cluster{};
  return st;
}

tal_status forget_sem_set(uint32_t clusterId) {
  uint32_t c = cluster_of(clusterId);
  if (c >= TAL_SEM_CLUSTERS) return TAL_SEM_BAD_CLUSTER;
  tal_sem_cluster &r = g_clusters[c];
  if (!created(r)) return TAL_SEM_NOT_CREATED;
  for (int16_t h : r.held)
    if (h) return TAL_SEM_LOCK_HELD;
  r = tal_sem_cluster{};
  return TAL_SUCCESS;
}

bool lClusterExists(uint32_t clusterId) {
  uint32_t c = cluster_of(clusterId);
  return c < TAL_SEM_CLUSTERS && created(g_clusters[c]);
}

void lock_sem(uint32_t id) {
  tal_sem_cluster *r = checked(id, LOCK);
  if (!r) return;
  uint32_t i = index_of(id);
  if (r->held[i]) {
    tal_report_status(TAL_SEM_LOCK_HELD, 1, id);
    return;
  }
  // Within a cluster a lock is taken only above every lock this process holds.
  if (i < r->highest) {
    tal_report_status(TAL_SEM_LOCK_ORDER, 2, i, r->highest);
    return;
  }
  sembuf op{static_cast<unsigned short>(i), -1, 0}; // no undo: a dead holder keeps it
  if (semop_retry(r->semId, &op, 1) == -1) {
    report_errno(errno, "lock_sem(%d)", id);
    return; // not taken, so not marked
  }
  r->held[i] = 1;
  if (i > r->highest) r->highest = i;
}

void unlock_sem(uint32_t id) {
  tal_sem_cluster *r = checked(id, LOCK);
  if (!r) return;
  uint32_t i = index_of(id);
  if (!r->held[i]) {
    tal_report_status(TAL_SEM_LOCK_NOT_HELD, 1, id);
    return;
  }
  sembuf op{static_cast<unsigned short>(i), 1, 0};
  if (semop_retry(r->semId, &op, 1) == -1) report_errno(errno, "unlock_sem(%d)", id);
  r->held[i] = 0;
  uint32_t m = r->highest;
  while (m > 0 && !r->held[m]) --m;
  r->highest = m;
}

bool read_sem(uint32_t id, int *pid) {
  if (pid) *pid = 0;
  tal_sem_cluster *r = checked(id, LOCK);
  if (!r) return false;
  int n = static_cast<int>(index_of(id));
  int value = semctl(r->semId, n, GETVAL);
  if (value == -1) {
    report_errno(errno, "read_sem(%d)", id);
    value = 1; // taken as free
  }
  int last = semctl(r->semId, n, GETPID);
  if (last == -1) {
    report_errno(errno, "read_sem(%d)", id);
    last = 0;
  }
  if (pid) *pid = last;
  return value == 0;
}

bool lLockHeld(uint32_t id) {
  tal_sem_cluster *r = checked(id, LOCK);
  return r && r->held[index_of(id)] != 0;
}

void tal_waitef(uint32_t id) {
  tal_sem_cluster *r = checked(id, FLAG);
  if (!r) return;
  unsigned short n = static_cast<unsigned short>(r->nLocks + index_of(id));
  int waiting = semctl(r->semId, n, GETNCNT);
  if (waiting == -1) report_errno(errno, "tal_waitef(%d)", id);
  else if (waiting > 0) tal_report_status(TAL_SEM_OTHER_WAITER, 1, id);
  // -1 then +1 in one operation: passes once the flag is 1 and leaves it 1.
  sembuf ops[2] = {{n, -1, 0}, {n, 1, 0}};
  if (semop_retry(r->semId, ops, 2) == -1) report_errno(errno, "tal_waitef(%d)", id);
}

int tal_waitef_clear(uint32_t id, int ms) {
  tal_sem_cluster *r = checked(id, FLAG);
  if (!r) return -1;
  unsigned short n = static_cast<unsigned short>(r->nLocks + index_of(id));
  // Flags hold 0 or 1: taking one passes once it is set and leaves it clear.
  sembuf op{n, -1, static_cast<short>(ms > 0 ? 0 : IPC_NOWAIT)};
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  if (semtimedop(r->semId, &op, 1, ms > 0 ? &t : nullptr) == 0) return 1;
  int err = errno;
  if (err == EAGAIN || err == EINTR) return 0;
  if (err != EIDRM && err != EINVAL) report_errno(err, "tal_waitef_clear(%d)", id);
  errno = err;
  return -1;
}

bool tal_release_lock_of(uint32_t id, int pid) {
  tal_sem_cluster *r = checked(id, LOCK);
  if (!r || pid <= 0) return false;
  int n = static_cast<int>(index_of(id));
  if (semctl(r->semId, n, GETVAL) != 0 || semctl(r->semId, n, GETPID) != pid) return false;
  semun_arg arg;
  arg.val = 1;
  return semctl(r->semId, n, SETVAL, arg) == 0;
}

uint16_t tal_setef(uint32_t id) { return write_flag(id, 1, "tal_setef(%d)"); }

uint16_t tal_clref(uint32_t id) { return write_flag(id, 0, "tal_clref(%d)"); }

void tal_raiseef(uint32_t id) {
  int savedErrno = errno;
  if (tal_sem_cluster *r = checked(id, FLAG)) {
    semun_arg arg;
    arg.val = 1;
    if (semctl(r->semId, static_cast<int>(r->nLocks + index_of(id)), SETVAL, arg) == -1)
      report_errno(errno, "tal_raiseef(%d)", id);
  }
  errno = savedErrno;
}

uint16_t tal_readef(uint32_t id) {
  tal_sem_cluster *r = checked(id, FLAG);
  if (!r) return 0;
  int v = semctl(r->semId, static_cast<int>(r->nLocks + index_of(id)), GETVAL);
  if (v == -1) {
    report_errno(errno, "tal_readef(%d)", id);
    return 0;
  }
  return static_cast<uint16_t>(v);
}

bool tal_sem_cluster_get(uint32_t clusterId, tal_sem_cluster *out) {
  uint32_t c = cluster_of(clusterId);
  if (c >= TAL_SEM_CLUSTERS || !out) return false;
  *out = g_clusters[c];
  return true;
}
