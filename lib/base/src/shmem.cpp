// Named SysV shared memory segments and the key files they are keyed from.
//
// The first process to attach a segment finds it new (at most one process
// attached, which also covers a segment left behind by dead processes) and
// the last process to detach removes it.  Detaching is serialised between
// processes by a lockf lock on the file "tal_shmem_unmap" beside the keys,
// so that of two processes leaving together exactly one removes the segment.
#include "tal/shmem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/env.h"

namespace {

constexpr size_t KEYS_MAX = 140;
// Names that agree in their first 20 characters lead to the same key file and so to the same
// segment.
constexpr size_t NAME_MAX_KEY = 20;

// TAVO_KEYS cut to 140 characters, or null (reported) when not set.
const char *keys_dir() {
  const char *k = tal_env("TAVO_KEYS");
  if (!k) tal_report_status(TAL_ENV_MISSING, 1, "TAVO_KEYS");
  return k;
}

// Puts no separator between the parts, so dir has to end in a slash: "/k/" and "abc" give
// "/k/abc", while "/k" gives "/kabc".
void join(char *out, size_t size, const char *dir, const char *name, size_t nameMax) {
  snprintf(out, size, "%.*s%.*s", static_cast<int>(KEYS_MAX), dir, static_cast<int>(nameMax), name);
}

} // namespace

// Unlike tal_ftok, stays silent when TAVO_KEYS is not set, and then leaves out untouched.
bool tal_key_path(const char *name, char *out, size_t size) {
  const char *k = tal_env("TAVO_KEYS");
  if (!k) return false;
  join(out, size, k, name, NAME_MAX_KEY);
  return true;
}

tal_status tal_ftok(const char *name, key_t *out) {
  const char *k = keys_dir();
  if (!k) return TAL_NOT_CREATED;
  char path[KEYS_MAX + NAME_MAX_KEY + 1];
  join(path, sizeof path, k, name, NAME_MAX_KEY);
  // ftok builds the key from the file's identity, not its text, so the file must exist, and
  // recreating it can change the key.
  key_t key = ftok(path, 1);
  if (key == -1) {
    // Saved first, because the report may overwrite errno.
    int err = errno;
    tal_report_status(TAL_KEYFILE_FAILED, 1, path);
    return tal_errno_status_args(err, 2, "tal_ftok(%s)", name);
  }
  *out = key;
  return TAL_SUCCESS;
}

tal_status tal_shmem_map(int size, const char *name, bool writable, void **address, int *actualSize,
                         int *segmentId, int16_t *isNew) {
  *isNew = 0;
  key_t key;
  tal_status st = tal_ftok(name, &key);
  if (!tal_ok(st)) return st;
  // With IPC_CREAT an existing segment is returned and a missing one created. Size 0 can only find
  // an existing one; creation then fails with EINVAL, which ltal_shmem_exists relies on.
  int id = shmget(key, size, IPC_CREAT | 0660);
  if (id == -1) return tal_errno_status_args(errno, 3, "shmget %s (%d bytes)", name, size);
  void *addr = shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
  if (addr == reinterpret_cast<void *>(-1))
    return tal_errno_status_args(errno, 2, "tal_shmem_map(%s)", name);
  shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) == -1)
    return tal_errno_status_args(errno, 2, "tal_shmem_map(%s)", name);
  *address = addr;
  *actualSize = static_cast<int>(ds.shm_segsz);
  *segmentId = id;
  // The count already includes the attach above, so 1 means nobody else is here.
  if (ds.shm_nattch <= 1) {
    *isNew = 1;
    // Clears the real size, which can exceed the size asked for. A read-only mapping would fault
    // on the write.
    if (writable) memset(addr, 0, ds.shm_segsz);
  }
  return TAL_SUCCESS;
}

tal_status tal_shmem_unmap(void *address, int /*size*/, int segmentId) {
  const char *k = keys_dir();
  if (!k) return TAL_NOT_CREATED;
  char path[KEYS_MAX + 32];
  join(path, sizeof path, k, "tal_shmem_unmap", 32);
  // Without O_CREAT the lock file must already exist; if it can't be opened, the segment stays
  // attached.
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd == -1) return tal_errno_status_args(errno, 1, path);
  if (lockf(fd, F_LOCK, 0) == -1) tal_report_status_short(tal_errno_status_args(errno, 1, path));

  tal_status st = TAL_SUCCESS;
  shmid_ds ds;
  // The first query checks the id before anything is detached; the second, after shmdt, no longer
  // counts this mapping. With two processes attached, the first to leave reads 1 and keeps the
  // segment, the second reads 0 and removes it. EINVAL from the later calls means the segment is
  // already gone, which counts as success.
  if (shmctl(segmentId, IPC_STAT, &ds) == -1 || shmdt(address) == -1) {
    st = tal_errno_status_args(errno, 1, "tal_shmem_unmap()");
  } else if (shmctl(segmentId, IPC_STAT, &ds) == -1) {
    if (errno != EINVAL) st = tal_errno_status_args(errno, 1, "tal_shmem_unmap()");
  } else if (ds.shm_nattch == 0 && shmctl(segmentId, IPC_RMID, nullptr) == -1 && errno != EINVAL) {
    st = tal_errno_status_args(errno, 1, "tal_shmem_unmap()");
  }

  if (lockf(fd, F_ULOCK, 0) == -1) tal_report_status_short(tal_errno_status_args(errno, 1, path));
  if (close(fd) == -1) tal_report_status_short(tal_errno_status_args(errno, 1, path));
  return st;
}

// Probes by attaching read-only. A leftover segment without other users counts as not in use, and
// the unmap below then removes it.
bool ltal_shmem_exists(const char *name, bool verbose) {
  void *addr;
  int actual, id;
  int16_t isNew;
  tal_status st = tal_shmem_map(0, name, false, &addr, &actual, &id, &isNew);
  if (!tal_ok(st)) {
    if (tal_is(st, 0x6B0079)) return false; // EINVAL: no such segment
    if (verbose) printf("Problem checking shared memory '%s'\n", name);
    tal_report_status_short(st);
    return false;
  }
  bool inUse = !isNew;
  if (inUse && verbose)
    printf("ERROR: shared memory '%s' (ID=%d, size=%d) is still in use...\n", name, id, actual);
  st = tal_shmem_unmap(addr, actual, id);
  if (!tal_ok(st)) tal_report_status_short(st);
  return inUse;
}

tal_status iShmemMapChecked(const char *name, int size, bool mustBeNew, bool writable,
                            void **address, int *actualSize, int *segmentId) {
  int16_t isNew;
  tal_status st = tal_shmem_map(size, name, writable, address, actualSize, segmentId, &isNew);
  if (!tal_ok(st)) return st;
  // These checks run after mapping, so when one fails the outputs are set and the segment is still
  // attached.
  if (*actualSize < size) return tal_status_args(TAL_SHM_TOO_SMALL, 1, name);
  if (mustBeNew && !isNew) return tal_status_args(TAL_SHM_NOT_NEW, 1, name);
  if (!mustBeNew && isNew) return tal_status_args(TAL_SHM_IS_NEW, 1, name);
  return TAL_SUCCESS;
}

namespace {
constexpr int BLOCK_SLOTS = 150;
// A slot is free while addr is null.
struct Block {
  void *addr;
  int32_t size;
};
Block g_blocks[BLOCK_SLOTS];
} // namespace

tal_status tal_malloc(int size, void **out) {
  for (Block &b : g_blocks) {
    if (b.addr) continue;
    void *p = malloc(static_cast<size_t>(size));
    *out = p;
    // The C standard does not require malloc to set errno, hence the ENOMEM default.
    if (!p) return tal_errno_status_args(errno ? errno : ENOMEM, 2, "tal_malloc(%d)", size);
    b.addr = p;
    b.size = size;
    return TAL_SUCCESS;
  }
  return TAL_BLOCKS_FULL;
}

// Only pointers found in the table reach free(); null or an unlisted pointer gives
// TAL_FREE_UNKNOWN.
tal_status tal_free(void *block) {
  for (Block &b : g_blocks) {
    if (b.addr != block || !block) continue;
    b.addr = nullptr;
    b.size = 0;
    free(block);
    return TAL_SUCCESS;
  }
  return TAL_FREE_UNKNOWN;
}

// A null or empty path is a success with *out null, so callers must test *out as well as the
// status.
tal_status iOpenFileOrNull(const char *path, const char *mode, FILE **out) {
  *out = nullptr;
  if (!path || !*path) return TAL_SUCCESS;
  FILE *f = fopen(path, mode);
  if (!f) return tal_errno_status_args(errno, 1, path);
  *out = f;
  return TAL_SUCCESS;
}

tal_status iOpenFileUnbuffered(const char *path, FILE **out, bool write) {
  FILE *f = fopen(path, write ? "w" : "r");
  if (!f) return tal_errno_status_args(errno, 1, path);
  // Must come before any other operation on the stream.
  setvbuf(f, nullptr, _IONBF, 0);
  *out = f;
  return TAL_SUCCESS;
}

// Keeps the low 15 bits, giving 0 to 32767: 40000 becomes 7232.
int tal_rand15() { return rand() & 0x7FFF; }
