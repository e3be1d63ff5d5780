// The word FIFO between zel-user (host side) and zel-proc (processor side),
// and the processor's TTY byte stream zel-proc-byte: byte rings in one
// shared file under a robust mutex, with bounded blocking reads and writes.
//
//   ring 0: user -> proc (host command words)
//   ring 1: proc -> user (output words)
//   ring 2: TTY bytes written on zel-proc-byte; the oldest are overwritten
//           when nobody reads, so the processor never blocks on its TTY.
//
// Every count is in bytes.  A read returns what is there (at least one byte)
// or 0 after the side's time-out; a write returns the bytes it could place
// before the time-out.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simstate.h"

// The FIFO's mapping is keyed like the cards' (simcard.cpp): full path and
// file identity, the file kept open while current.  A replaced one is left
// mapped (a waiter may still sleep on its wake-up event) but no longer used.
static vezsimFifoState *g_fifo;
static char g_fifoPath[512];
static dev_t g_fifoDev;
static ino_t g_fifoIno;
static int g_fifoFd = -1;
static pthread_mutex_t g_fifoLock = PTHREAD_MUTEX_INITIALIZER;

vezsimFifoState *vezsim_fifo_state() {
  char path[512];
  if (!vezsim_file("fifo.state", path, sizeof path)) return nullptr;
  struct stat st;
  pthread_mutex_lock(&g_fifoLock);
  const bool current = g_fifo && stat(path, &st) == 0 && strcmp(path, g_fifoPath) == 0 && st.st_dev == g_fifoDev &&
                       st.st_ino == g_fifoIno;
  if (!current) {
    g_fifo = nullptr;
    if (g_fifoFd >= 0) close(g_fifoFd);
    g_fifoFd = open(path, O_RDWR | O_CLOEXEC);
    if (g_fifoFd >= 0 && fstat(g_fifoFd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(vezsimFifoState)) {
      void *p = mmap(nullptr, sizeof(vezsimFifoState), PROT_READ | PROT_WRITE, MAP_SHARED, g_fifoFd, 0);
      auto *fs = p == MAP_FAILED ? nullptr : static_cast<vezsimFifoState *>(p);
      if (fs && fs->iMagic == VEZSIM_FIFO_MAGIC && fs->iLayout == VEZSIM_LAYOUT) {
        g_fifo = fs;
        snprintf(g_fifoPath, sizeof g_fifoPath, "%s", path);
        g_fifoDev = st.st_dev;
        g_fifoIno = st.st_ino;
      } else if (fs) {
        munmap(fs, sizeof(vezsimFifoState));
      }
    }
  }
  vezsimFifoState *fs = g_fifo;
  pthread_mutex_unlock(&g_fifoLock);
  return fs;
}

void vezsim_fifo_format(vezsimFifoState *fs, uint32_t fifoBytes, uint32_t ttyBytes, int timeoutMs) {
  uint32_t sizes[3] = {fifoBytes, fifoBytes, ttyBytes};
  uint32_t off = 0;
  for (int k = 0; k < 3; k++) {
    fs->ring[k] = vezsimRing{};
    fs->ring[k].iSize = sizes[k];
    fs->ring[k].iOffset = off;
    off += sizes[k];
  }
  fs->iUserTimeoutMs = timeoutMs;
  fs->iProcTimeoutMs = timeoutMs;
  vezsim_init_sync(&fs->mutex, &fs->cond);
  fs->iLayout = VEZSIM_LAYOUT;
  fs->iMagic = VEZSIM_FIFO_MAGIC;
}

static int ring_written_by(int side) { return side == VEZSIM_USER ? 0 : side == VEZSIM_PROC ? 1 : 2; }
static int ring_read_by(int side) { return side == VEZSIM_USER ? 1 : side == VEZSIM_PROC ? 0 : 2; }

static void ring_take(vezsimFifoState *fs, vezsimRing *r, uint8_t *out, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    if (out) out[i] = fs->data[r->iOffset + r->iHead];
    r->iHead = (r->iHead + 1) % r->iSize;
  }
  r->iUsed -= n;
  r->lRead += n;
}

static void ring_put(vezsimFifoState *fs, vezsimRing *r, const uint8_t *in, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) fs->data[r->iOffset + (r->iHead + r->iUsed + i) % r->iSize] = in[i];
  r->iUsed += n;
  r->lWritten += n;
}

static int64_t side_deadline(const vezsimFifoState *fs, int side) {
  int ms = side == VEZSIM_USER ? fs->iUserTimeoutMs : fs->iProcTimeoutMs;
  if (ms <= 0 || ms > 60000) ms = 60000;
  return vezsim_now_ns() + static_cast<int64_t>(ms) * 1'000'000;
}

ssize_t vezsim_fifo_read(int side, void *buf, size_t n) {
  vezsimFifoState *fs = vezsim_fifo_state();
  if (!fs) {
    errno = ENODEV;
    return -1;
  }
  if (n == 0) return 0;
  vezsim_lock(&fs->mutex);
  vezsimRing *r = &fs->ring[ring_read_by(side)];
  const int64_t deadline = side_deadline(fs, side);
  while (r->iUsed == 0 && vezsim_now_ns() < deadline) vezsim_wait_until(&fs->cond, &fs->mutex, deadline);
  uint32_t take = static_cast<uint32_t>(std::min<size_t>(n, r->iUsed));
  ring_take(fs, r, static_cast<uint8_t *>(buf), take);
  vezsim_wake(&fs->cond);
  pthread_mutex_unlock(&fs->mutex);
  return take;
}

ssize_t vezsim_fifo_write(int side, const void *buf, size_t n) {
  vezsimFifoState *fs = vezsim_fifo_state();
  if (!fs) {
    errno = ENODEV;
    return -1;
  }
  const uint8_t *in = static_cast<const uint8_t *>(buf);
  vezsim_lock(&fs->mutex);
  vezsimRing *r = &fs->ring[ring_written_by(side)];
  size_t done = 0;
  if (side == VEZSIM_TTY) {
    // Keep the newest bytes: drop what does not fit from the old end.
    if (n > r->iSize) {
      r->iLost += static_cast<uint32_t>(n - r->iSize);
      in += n - r->iSize;
      done = n - r->iSize;
      n = r->iSize;
    }
    uint32_t room = r->iSize - r->iUsed;
    if (n > room) {
      uint32_t drop = static_cast<uint32_t>(n) - room;
      ring_take(fs, r, nullptr, drop);
      r->iLost += drop;
    }
    ring_put(fs, r, in, static_cast<uint32_t>(n));
    done += n;
  } else {
    const int64_t deadline = side_deadline(fs, side);
    while (done < n) {
      uint32_t room = r->iSize - r->iUsed;
      if (room == 0) {
        if (vezsim_now_ns() >= deadline) {
          r->iTimeouts++;
          break;
        }
        vezsim_wait_until(&fs->cond, &fs->mutex, deadline);
        continue;
      }
      uint32_t put = static_cast<uint32_t>(std::min<size_t>(room, n - done));
      ring_put(fs, r, in + done, put);
      done += put;
      vezsim_wake(&fs->cond);
    }
  }
  vezsim_wake(&fs->cond);
  pthread_mutex_unlock(&fs->mutex);
  return static_cast<ssize_t>(done);
}

// Open counts are kept per process so that a killed process stops counting
// as soon as anyone asks for the status.
static void openers_prune(vezsimFifoState *fs) {
  for (vezsimOpener &o : fs->opener)
    if (o.iPid > 0 && kill(o.iPid, 0) != 0 && errno == ESRCH) o = vezsimOpener{};
}

static void opener_add(int side, int delta) {
  vezsimFifoState *fs = vezsim_fifo_state();
  if (!fs || side == VEZSIM_TTY) return;
  vezsim_lock(&fs->mutex);
  openers_prune(fs);
  int pid = static_cast<int>(getpid());
  vezsimOpener *slot = nullptr;
  for (vezsimOpener &o : fs->opener) {
    if (o.iPid == pid && o.iSide == side) {
      slot = &o;
      break;
    }
    if (!slot && o.iPid == 0) slot = &o;
  }
  if (slot) {
    if (slot->iPid == 0 && delta > 0) {
      slot->iPid = pid;
      slot->iSide = side;
    }
    if (slot->iPid == pid) {
      slot->iCount += delta;
      if (slot->iCount <= 0) *slot = vezsimOpener{};
    }
  }
  pthread_mutex_unlock(&fs->mutex);
}

bool vezsim_fifo_write_timeouts(int side, uint32_t *count) {
  vezsimFifoState *fs = vezsim_fifo_state();
  if (!fs || side < VEZSIM_USER || side > VEZSIM_PROC) return false;
  vezsim_lock(&fs->mutex);
  *count = fs->ring[ring_written_by(side)].iTimeouts;
  pthread_mutex_unlock(&fs->mutex);
  return true;
}

void vezsim_fifo_opened(int side) { opener_add(side, 1); }
void vezsim_fifo_closed(int side) { opener_add(side, -1); }

static void dir_status(const vezsimRing *r, vezFifoDir *d) {
  d->iSize = static_cast<int32_t>(r->iSize);
  d->iUsed = static_cast<int32_t>(r->iUsed);
  d->iFree = static_cast<int32_t>(r->iSize - r->iUsed);
  d->iWritten = static_cast<int32_t>(r->lWritten);
  d->iRead = static_cast<int32_t>(r->lRead);
  d->iSpare = 0;
}

static void ring_empty(vezsimRing *r) {
  r->iHead = 0;
  r->iUsed = 0;
}

int vezsim_fifo_ioctl(int side, unsigned long code, uintptr_t arg) {
  vezsimFifoState *fs = vezsim_fifo_state();
  if (!fs) {
    errno = ENODEV;
    return -1;
  }
  if (side == VEZSIM_TTY) {
    errno = ENOTTY;
    return -1;
  }
  int result = 0, err = 0;
  vezsim_lock(&fs->mutex);
  switch (code) {
    case RDAIOC_FIFOSTATUS: {
      if (!arg) {
        err = EFAULT;
        break;
      }
      openers_prune(fs);
      vezFifoStatus st{};
      for (const vezsimOpener &o : fs->opener) {
        if (o.iPid == 0) continue;
        (o.iSide == side ? st.iOwnOpen : st.iOtherOpen) += o.iCount;
      }
      dir_status(&fs->ring[ring_written_by(side)], &st.out);
      dir_status(&fs->ring[ring_read_by(side)], &st.in);
      memcpy(reinterpret_cast<void *>(arg), &st, sizeof st);
      break;
    }
    case RDAIOC_FIFORESETOUT: ring_empty(&fs->ring[ring_written_by(side)]); break;
    case RDAIOC_FIFORESETIN: ring_empty(&fs->ring[ring_read_by(side)]); break;
    case RDAIOC_FIFOOPEN:
      // The client's read and write time-out in milliseconds.
      if (side != VEZSIM_USER) err = ENOTTY;
      else if (arg > 0 && arg <= 600000) fs->iUserTimeoutMs = static_cast<int32_t>(arg);
      else err = EINVAL;
      break;
    case RDAIOC_FIFORESET:
      if (side != VEZSIM_USER) {
        err = ENOTTY;
        break;
      }
      for (int k = 0; k < 2; k++) {
        ring_empty(&fs->ring[k]);
        fs->ring[k].lWritten = fs->ring[k].lRead = 0;
      }
      break;
    default: err = ENOTTY;
  }
  vezsim_wake(&fs->cond);
  pthread_mutex_unlock(&fs->mutex);
  if (err) {
    errno = err;
    return -1;
  }
  return result;
}
