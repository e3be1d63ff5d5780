// The stream's locks.  lockf locks belong to a process: a second lock by the
// same process succeeds, and closing any descriptor of the file drops them
// all.  Each file lock therefore has a process-local lock or owner record
// beside it, so that threads and handles of one process exclude each other
// as other processes do, and a file is never opened twice by one process.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "tal/env.h"
#include "tal/shmem.h"
#include "zel8ts_private.h"

namespace {

std::mutex g_unitMutex;        // beside the lock on zel8ts_mutex
std::mutex g_tableLock;        // guards the two owner tables below

// Writer lock of each unit as held by this process.
struct WriterOwner {
  pid_t pid = 0;
  const zel8tsStream *holder = nullptr;
};
WriterOwner g_writers[ZEL8TS_UNITS];

// Attach locks of writer ids 1..3 held by this process, per unit.
struct AttachOwner {
  pid_t pid = 0;
  int fd = -1;
  unsigned held = 0;   // bit id
};
AttachOwner g_attach[ZEL8TS_UNITS];

bool key_path(const char *name, char *out, size_t size) {
  const char *k = tal_env("TAVO_KEYS");
  if (!k) return false;
  snprintf(out, size, "%.140s%s", k, name);
  return true;
}

} // namespace

tal_status lockTsUnit(zel8tsStream *stream) {
  stream->iUnitMutexFd = -1;
  char path[180];
  if (!key_path("zel8ts_mutex", path, sizeof path)) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_KEYS");
  g_unitMutex.lock();
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd == -1) {
    tal_status st = tal_errno_status_args(errno, 1, path);
    g_unitMutex.unlock();
    return st;
  }
  while (lockf(fd, F_LOCK, 0) == -1) {
    if (errno == EINTR) continue;
    tal_status st = tal_errno_status_args(errno, 1, path);
    close(fd);
    g_unitMutex.unlock();
    return st;
  }
  stream->iUnitMutexFd = fd;
  return TAL_SUCCESS;
}

void unlockUnit(zel8tsStream *stream) {
  if (stream->iUnitMutexFd < 0) return;
  if (lockf(stream->iUnitMutexFd, F_ULOCK, 0) == -1)
    tal_report_status_short(tal_errno_status_args(errno, 1, "zel8ts/unlockUnit/lockf"));
  if (close(stream->iUnitMutexFd) == -1)
    tal_report_status_short(tal_errno_status_args(errno, 1, "zel8ts/unlockUnit/close"));
  stream->iUnitMutexFd = -1;
  g_unitMutex.unlock();
}

bool lZel8tsIsWriter(const zel8tsStream *stream) {
  return stream && stream->iWriterId != 0 && stream->iWriterLockFd != -1;
}

// Takes the writer lock (non-blocking); called with the unit mutex held.
static void take_writer_lock(zel8tsStream *stream) {
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    const WriterOwner &o = g_writers[stream->iUnit];
    if (o.holder && o.pid == getpid()) return;   // another handle of this process writes
  }
  char name[24], path[180];
  snprintf(name, sizeof name, "zel8ts_ctrl-%d", stream->iUnit);
  if (!key_path(name, path, sizeof path)) {
    tal_report_status(TAL_ENV_MISSING, 1, "TAVO_KEYS");
    return;
  }
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd == -1) {
    tal_report_status_short(tal_errno_status_args(errno, 1, path));
    return;
  }
  if (lockf(fd, F_TLOCK, 0) == -1) {
    if (errno != EACCES && errno != EAGAIN) tal_report_status_short(tal_errno_status_args(errno, 1, path));
    close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    g_writers[stream->iUnit] = {getpid(), stream};
  }
  stream->iWriterLockFd = fd;
  std::atomic_ref<int32_t>(stream->pCtrl->iActiveWriter).store(stream->iWriterId);
}

void tsDropWriterLock(zel8tsStream *stream) {
  if (stream->iWriterLockFd == -1) return;
  if (lockf(stream->iWriterLockFd, F_ULOCK, 0) == -1)
    tal_report_status_short(tal_errno_status_args(errno, 1, "zel8tsSetWriterState/lockf"));
  if (close(stream->iWriterLockFd) == -1)
    tal_report_status_short(tal_errno_status_args(errno, 1, "zel8tsSetWriterState/close"));
  stream->iWriterLockFd = -1;
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    if (g_writers[stream->iUnit].holder == stream) g_writers[stream->iUnit] = {};
  }
  std::atomic_ref<int32_t>(stream->pCtrl->iActiveWriter).store(-1);
}

bool zel8tsSetWriterState(zel8tsStream *stream, bool on) {
  if (!stream || stream->iWriterId == 0) return false;
  if (on == lZel8tsIsWriter(stream)) return on;
  tal_status st = lockTsUnit(stream);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return lZel8tsIsWriter(stream);
  }
  if (on)
    take_writer_lock(stream);
  else
    tsDropWriterLock(stream);
  unlockUnit(stream);
  return lZel8tsIsWriter(stream);
}

// One descriptor per unit serves the attach locks of all ids, since closing
// a descriptor would drop every lock that the process holds on the file.
static bool lock_byte(int fd, int id, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = id;
  fl.l_len = 1;
  return fcntl(fd, F_SETLK, &fl) != -1;
}

tal_status tsTakeAttachLock(int unit, int id) {
  std::lock_guard<std::mutex> g(g_tableLock);
  AttachOwner &o = g_attach[unit];
  if (o.pid != getpid()) o = {};   // a table inherited over fork holds no lock
  if (o.held & (1u << id)) return TS_ATTACH_HELD;
  if (o.fd == -1) {
    char name[24], path[180];
    snprintf(name, sizeof name, "zel8ts_data-%d", unit);
    if (!key_path(name, path, sizeof path)) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_KEYS");
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd == -1) return tal_errno_status_args(errno, 1, path);
    o = {getpid(), fd, 0};
  }
  tal_status st = TAL_SUCCESS;
  if (!lock_byte(o.fd, id, F_WRLCK))
    st = errno == EACCES || errno == EAGAIN ? TS_ATTACH_HELD : tal_errno_status_args(errno, 1, "zel8tsAttach/fcntl");
  else
    o.held |= 1u << id;
  if (!o.held) {
    close(o.fd);
    o = {};
  }
  return st;
}

void tsReleaseAttachLock(int unit, int id) {
  std::lock_guard<std::mutex> g(g_tableLock);
  AttachOwner &o = g_attach[unit];
  if (o.pid != getpid() || !(o.held & (1u << id))) return;
  lock_byte(o.fd, id, F_UNLCK);
  o.held &= ~(1u << id);
  if (!o.held) {
    close(o.fd);
    o = {};
  }
}
