// Device nodes of the simulated driver: opening a node opens its real file
// in the simulator directory (so descriptors, lockf locks and their release
// at a holder's death are the kernel's own), and a per-process table says
// what each descriptor reaches.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zel8rx_diag_sim.h"

enum nodeKind : int8_t { NODE_NONE = 0, NODE_SLOT, NODE_CARD, NODE_MEM, NODE_USER, NODE_PROC, NODE_TTY };

struct nodeEntry {
  int8_t kind;
  int8_t lHolds;  // an exclusive open of its card, released at close
  vezsimCardState *cs;
};

constexpr int MAX_FDS = 4096;
static nodeEntry g_fds[MAX_FDS];
static pthread_mutex_t g_fdsLock = PTHREAD_MUTEX_INITIALIZER;

static nodeEntry *entry(int fd) {
  if (fd < 0 || fd >= MAX_FDS || g_fds[fd].kind == NODE_NONE) {
    errno = EBADF;
    return nullptr;
  }
  return &g_fds[fd];
}

static int fifo_side(int kind) {
  return kind == NODE_USER ? VEZSIM_USER : kind == NODE_PROC ? VEZSIM_PROC : VEZSIM_TTY;
}

int vezsim_open(const char *path, int flags) {
  static const char kDev[] = "/dev/vez/";
  if (strncmp(path, kDev, sizeof kDev - 1) != 0) {
    errno = ENOENT;
    return -1;
  }
  const char *node = path + sizeof kDev - 1;
  char real[512];
  if (!vezsim_resolve(path, real, sizeof real)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int8_t kind;
  vezsimCardState *cs = nullptr;
  size_t len = strlen(node);
  if (strcmp(node, "slot-0") == 0) kind = NODE_SLOT;
  else if (strcmp(node, "zel-user") == 0) kind = NODE_USER;
  else if (strcmp(node, "zel-proc") == 0) kind = NODE_PROC;
  else if (strcmp(node, "zel-proc-byte") == 0) kind = NODE_TTY;
  // "zel8rx-1" is the register node of unit 1, "zel8rx-0-1" memory A of unit 0.
  else if (len > 2 && node[len - 2] == '-' && strchr("126", node[len - 1]) && strchr(node, '-') != node + len - 2)
    kind = NODE_MEM;
  else kind = NODE_CARD;

  int fd = open(real, (flags & O_ACCMODE) | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fd >= MAX_FDS) {
    close(fd);
    errno = EMFILE;
    return -1;
  }
  if (kind == NODE_CARD && !(cs = vezsim_card_state(node))) {
    close(fd);
    errno = ENODEV;
    return -1;
  }
  int8_t holds = 0;
  if (kind == NODE_CARD && (flags & (VEZ_O_EXCLUSIVE | VEZ_O_TAKEOVER))) {
    int r = vezsim_card_claim(cs, (flags & VEZ_O_TAKEOVER) != 0);
    if (r == EBUSY) {
      close(fd);
      errno = EBUSY;
      return -1;
    }
    holds = r == 0;
  }
  // A memory window knows its card (the faults of its memories).
  if (kind == NODE_MEM && len - 2 < 32) {
    char card[32];
    snprintf(card, sizeof card, "%.*s", static_cast<int>(len - 2), node);
    cs = vezsim_card_state(card);
  }
  pthread_mutex_lock(&g_fdsLock);
  g_fds[fd] = nodeEntry{kind, holds, cs};
  pthread_mutex_unlock(&g_fdsLock);
  if (kind == NODE_USER || kind == NODE_PROC) vezsim_fifo_opened(fifo_side(kind));
  return fd;
}

int vezsim_close(int fd) {
  nodeEntry *e = entry(fd);
  if (!e) return -1;
  int kind = e->kind;
  vezsimCardState *held = e->lHolds ? e->cs : nullptr;
  pthread_mutex_lock(&g_fdsLock);
  *e = nodeEntry{};
  pthread_mutex_unlock(&g_fdsLock);
  if (held) vezsim_card_release(held);
  if (kind == NODE_USER || kind == NODE_PROC) vezsim_fifo_closed(fifo_side(kind));
  return close(fd);
}

int vezsim_ioctl(int fd, unsigned long code, uintptr_t arg) {
  nodeEntry *e = entry(fd);
  if (!e) return -1;
  switch (e->kind) {
    case NODE_SLOT:
      if (code == RDAIOC_INIT) return 0;
      break;
    case NODE_CARD: return vezsim_card_ioctl(e->cs, code, arg);
    case NODE_USER: case NODE_PROC: case NODE_TTY: return vezsim_fifo_ioctl(fifo_side(e->kind), code, arg);
  }
  errno = ENOTTY;
  return -1;
}

ssize_t vezsim_read(int fd, void *buf, size_t n) {
  nodeEntry *e = entry(fd);
  if (!e) return -1;
  if (e->kind == NODE_USER || e->kind == NODE_PROC || e->kind == NODE_TTY)
    return vezsim_fifo_read(fifo_side(e->kind), buf, n);
  errno = EINVAL;
  return -1;
}

ssize_t vezsim_write(int fd, const void *buf, size_t n) {
  nodeEntry *e = entry(fd);
  if (!e) return -1;
  if (e->kind == NODE_USER || e->kind == NODE_PROC || e->kind == NODE_TTY)
    return vezsim_fifo_write(fifo_side(e->kind), buf, n);
  errno = EINVAL;
  return -1;
}

void *vezsim_map(int fd, size_t bytes, vezsimCard **card) {
  *card = nullptr;
  nodeEntry *e = entry(fd);
  if (!e) return nullptr;
  if (e->kind == NODE_CARD) {
    // A register node spans 2 MiB like the card's register space (the card-port
    // tool maps all of it); words past the card's registers read as all ones.
    if (bytes == 0 || bytes > VEZSIM_REG_SPACE_WORDS * 4u) {
      errno = EINVAL;
      return nullptr;
    }
    *card = vezsim_card_handle(e->cs);
    return *card;
  }
  if (e->kind != NODE_MEM) {
    errno = ENODEV;
    return nullptr;
  }
  // A mapping past the end of the window's file would fault on access.
  struct stat st;
  if (fstat(fd, &st) != 0 || bytes == 0 || static_cast<size_t>(st.st_size) < bytes) {
    errno = EINVAL;
    return nullptr;
  }
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  if (e->cs) vezsim_rx_ram_fault(e->cs, fd, p, bytes);
  return p;
}

int vezsim_unmap(void *address, size_t bytes) {
  if (!address) return 0;
  if (vezsim_card_is_handle(address)) return 0;  // a register window owns no mapping
  return munmap(address, bytes);
}
