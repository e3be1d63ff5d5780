// The simulator directory: where it is, how driver paths map into it, and
// shared mappings of its state files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simstate.h"

bool vezsim_dir(char *out, size_t size) {
  const char *d = getenv("VEZSIM_DIR");
  int n;
  if (d && *d) {
    size_t len = strlen(d);
    n = snprintf(out, size, "%s%s", d, d[len - 1] == '/' ? "" : "/");
  } else {
    n = snprintf(out, size, "/tmp/vezsim-%u/", static_cast<unsigned>(getuid()));
  }
  return n > 0 && static_cast<size_t>(n) < size;
}

bool vezsim_active() {
  const char *d = getenv("VEZSIM_DIR");
  struct stat st;
  if (d && *d && stat(d, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return stat("/dev/vez", &st) != 0;
}

bool vezsim_file(const char *name, char *out, size_t size) {
  char dir[512];
  if (!vezsim_dir(dir, sizeof dir)) return false;
  int n = snprintf(out, size, "%s%s", dir, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool vezsim_resolve(const char *path, char *out, size_t size) {
  static const char kDev[] = "/dev/vez/";
  static const char kVersion[] = "/proc/driver/vez/version";
  char name[256];
  if (strncmp(path, kDev, sizeof kDev - 1) == 0 && path[sizeof kDev - 1] != '\0') {
    const char *node = path + sizeof kDev - 1;
    // A node name is one path element: "../" must not leave the directory.
    if (strchr(node, '/') || strcmp(node, "..") == 0) return false;
    if (snprintf(name, sizeof name, "dev/%s", node) >= static_cast<int>(sizeof name)) return false;
    return vezsim_file(name, out, size);
  }
  if (strcmp(path, kVersion) == 0) return vezsim_file("version", out, size);
  int n = snprintf(out, size, "%s", path);
  return n >= 0 && static_cast<size_t>(n) < size;
}

int vezsim_take_space(int fd, size_t bytes) {
  if (bytes == 0) return 0;
  // The file's blocks are allocated now (a file system without fallocate
  // has them written by the C library): a sparse file that the disk cannot
  // back would fail only when a mapping of it is first written, as a bus
  // error in whichever program wrote it.
  int rc;
  do rc = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  while (rc == EINTR);
  return rc;
}

void *vezsim_map_file(const char *path, size_t bytes, int *err) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < bytes) {
    *err = ENODEV;
    close(fd);
    return nullptr;
  }
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  *err = errno;
  close(fd);
  return p == MAP_FAILED ? nullptr : p;
}

bool vezsim_read_global(vezsimGlobal *g) {
  char path[512];
  if (!vezsim_file("vezsim.state", path, sizeof path)) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, g, sizeof *g);
  close(fd);
  return n == static_cast<ssize_t>(sizeof *g) && g->iMagic == VEZSIM_CARD_MAGIC &&
         g->iLayout == VEZSIM_LAYOUT;
}
