// The two back ends of driver access: the kernel's /dev/vez nodes, or the
// simulator.  The choice is made per descriptor at open and per window at
// map, so register access does not look at the environment.
#include "vez/vezio.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vezsim/vezsim.h"

struct vezWin {
  volatile uint32_t *base;  // kernel mapping or simulated memory window
  vezsimCard *sim;          // simulated register window
  uint32_t words;
  int8_t inUse, simulated;
};

constexpr int MAX_FDS = 4096;
constexpr int MAX_WINDOWS = 64;
static bool g_simFd[MAX_FDS];
static vezWin g_win[MAX_WINDOWS];
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

bool vez_simulated() { return vezsim_active(); }

bool vez_path(const char *driverPath, char *out, size_t size) {
  if (vez_simulated()) return vezsim_resolve(driverPath, out, size);
  int n = snprintf(out, size, "%s", driverPath);
  return n >= 0 && static_cast<size_t>(n) < size;
}

static bool sim_fd(int fd) { return fd >= 0 && fd < MAX_FDS && g_simFd[fd]; }

int vez_open(const char *path, int flags) {
  // The kernel driver keeps its own rule for a second opener of a card.
  if (!vez_simulated()) return open(path, (flags & ~(VEZ_O_EXCLUSIVE | VEZ_O_TAKEOVER)) | O_CLOEXEC);
  int fd = vezsim_open(path, flags);
  if (fd >= 0 && fd < MAX_FDS) g_simFd[fd] = true;
  return fd;
}

bool vez_holder(const char *path, int *pid, char *program, size_t size) {
  static const char kDev[] = "/dev/vez/";
  if (!vez_simulated() || strncmp(path, kDev, sizeof kDev - 1) != 0) return false;
  return vezsim_card_holder(path + sizeof kDev - 1, pid, program, size);
}

int vez_close(int fd) {
  if (!sim_fd(fd)) return close(fd);
  g_simFd[fd] = false;
  return vezsim_close(fd);
}

int vez_ioctl(int fd, unsigned long code, uintptr_t arg) {
  return sim_fd(fd) ? vezsim_ioctl(fd, code, arg) : ioctl(fd, code, arg);
}

ssize_t vez_read(int fd, void *buf, size_t n) { return sim_fd(fd) ? vezsim_read(fd, buf, n) : read(fd, buf, n); }

ssize_t vez_write(int fd, const void *buf, size_t n) {
  return sim_fd(fd) ? vezsim_write(fd, buf, n) : write(fd, buf, n);
}

// A simulated node as a stream: a read gives what the node gives (0 after
// its bounded wait, which the stream sees as end of file; clearerr and read
// again); a write goes on until every byte is taken, or the node takes none
// and its reader is gone (see stream_write; ETIMEDOUT then, as the driver's
// write says it).
static ssize_t stream_read(void *cookie, char *buf, size_t n) {
  return vez_read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, n);
}

// A reader that keeps the other side open but takes nothing over this many
// of the node's bounded waits in a row (30 s with the driver's 1 s) is taken
// for one that no longer reads.
constexpr int kReaderGoneWaits = 30;

// Per stream descriptor: the reader's byte count when a write last gave up.
static bool g_gaveUp[MAX_FDS];
static int32_t g_gaveUpRead[MAX_FDS];

// The stream drops whatever a failed write leaves in its buffer, so bytes
// given up here are lost in the middle of an answer and every later word
// reaches the reader out of step.  The node's write ends after its own bound
// when the reader took nothing: a reader held up for longer (a loaded
// machine, a client stopped for a while) is waited for while it keeps its
// side open, up to kReaderGoneWaits of the node's waits without a byte
// taken.  A reader that took nothing since the last write given up (a
// client that never reads these words) is not waited for again.
static ssize_t stream_write(void *cookie, const char *buf, size_t n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  const bool known = fd >= 0 && fd < MAX_FDS;
  size_t done = 0;
  int emptyWaits = 0;
  while (done < n) {
    ssize_t w = vez_write(fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) break;
    if (w > 0) {
      done += static_cast<size_t>(w);
      emptyWaits = 0;
      continue;
    }
    errno = ETIMEDOUT;  // the node's bounded wait ran out
    vezFifoStatus st{};
    const int saved = errno;
    const bool reader = vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) == 0 && st.iOtherOpen > 0;
    errno = saved;
    if (!known || !reader) break;
    if (g_gaveUp[fd] && st.out.iRead != g_gaveUpRead[fd]) g_gaveUp[fd] = false;  // it reads again
    if (g_gaveUp[fd] || ++emptyWaits >= kReaderGoneWaits) break;
  }
  if (done < n && known) {
    vezFifoStatus st{};
    const int saved = errno;
    if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) == 0) {
      g_gaveUp[fd] = true;
      g_gaveUpRead[fd] = st.out.iRead;
    }
    errno = saved;
  } else if (known) {
    g_gaveUp[fd] = false;
  }
  return done > 0 ? static_cast<ssize_t>(done) : -1;
}

// Simulated streams and their descriptors (fileno() of such a stream is -1).
struct simStream {
  FILE *stream;
  int fd;
};
constexpr int MAX_SIM_STREAMS = 16;
static simStream g_streams[MAX_SIM_STREAMS];

static int stream_close(void *cookie) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  pthread_mutex_lock(&g_lock);
  for (simStream &s : g_streams)
    if (s.stream && s.fd == fd) s = simStream{};
  pthread_mutex_unlock(&g_lock);
  return vez_close(fd);
}

FILE *vez_fdopen(int fd, const char *mode) {
  if (!sim_fd(fd)) return fdopen(fd, mode);
  g_gaveUp[fd] = false;
  cookie_io_functions_t io{stream_read, stream_write, nullptr, stream_close};
  FILE *f = fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), mode, io);
  if (f) {
    pthread_mutex_lock(&g_lock);
    for (simStream &s : g_streams)
      if (!s.stream) {
        s = simStream{f, fd};
        break;
      }
    pthread_mutex_unlock(&g_lock);
  }
  return f;
}

int vez_stream_fd(FILE *stream) {
  if (!stream) return -1;
  int fd = fileno(stream);
  if (fd >= 0) return fd;
  pthread_mutex_lock(&g_lock);
  for (const simStream &s : g_streams)
    if (s.stream == stream) fd = s.fd;
  pthread_mutex_unlock(&g_lock);
  return fd;
}

// The simulated nodes are real files, so lockf works the same on both.
int vez_trylock(int fd) { return lockf(fd, F_TLOCK, 0); }
int vez_unlock(int fd) { return lockf(fd, F_ULOCK, 0); }

vezWin *vez_map(int fd, uint32_t words) {
  size_t bytes = static_cast<size_t>(words) * 4;
  vezsimCard *card = nullptr;
  void *p;
  if (sim_fd(fd)) {
    p = vezsim_map(fd, bytes, &card);
  } else {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) p = nullptr;
  }
  if (!p) return nullptr;
  pthread_mutex_lock(&g_lock);
  vezWin *w = nullptr;
  for (vezWin &c : g_win)
    if (!c.inUse) {
      w = &c;
      break;
    }
  if (w) {
    w->base = card ? nullptr : static_cast<volatile uint32_t *>(p);
    w->sim = card;
    w->words = words;
    w->simulated = sim_fd(fd);
    w->inUse = 1;
  }
  pthread_mutex_unlock(&g_lock);
  if (!w) {
    if (!card) sim_fd(fd) ? vezsim_unmap(p, bytes) : munmap(p, bytes);
    errno = ENOMEM;
  }
  return w;
}

int vez_unmap(vezWin *win) {
  if (!win || !win->inUse) {
    errno = EINVAL;
    return -1;
  }
  size_t bytes = static_cast<size_t>(win->words) * 4;
  int r = 0;
  if (win->base) {
    void *p = const_cast<uint32_t *>(win->base);
    r = win->simulated ? vezsim_unmap(p, bytes) : munmap(p, bytes);
  }
  pthread_mutex_lock(&g_lock);
  *win = vezWin{};
  pthread_mutex_unlock(&g_lock);
  return r;
}

uint32_t vez_rd32(const vezWin *win, uint32_t word) {
  if (win->sim) return vezsim_rd32(win->sim, word);
  return word < win->words ? win->base[word] : 0xFFFFFFFF;
}

void vez_wr32(vezWin *win, uint32_t word, uint32_t value) {
  if (win->sim) vezsim_wr32(win->sim, word, value);
  else if (word < win->words) win->base[word] = value;
}

uint32_t *vez_words(vezWin *win) { return win ? const_cast<uint32_t *>(win->base) : nullptr; }
