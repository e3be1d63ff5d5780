// Preloaded by the window's tests: the archive engine's reading of an
// archive directory's title file waits until the test lets it go, so that
// the window is sure to look at the inventory between a Mount's clearing
// and its title.  Only in TsVaultExec, only while TSV_TEST_TITLE_HOLD names
// a directory: "held" is made there when a read is held, and the read goes
// on once "go" exists (at once for every read after that).
// Both names are defined here: neither may stand for the other.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive_name.h"

namespace {

constexpr int kHoldBoundMs = 300000;   // a test that never lets go ends its engine's wait

bool is_engine() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = 0;
  const char *base = strrchr(exe, '/');
  return strcmp(base ? base + 1 : exe, "TsVaultExec") == 0;
}

void hold(const char *path, const char *mode) {
  const char *dir = getenv("TSV_TEST_TITLE_HOLD");
  if (!dir || !path || !mode || mode[0] != 'r') return;
  const char *base = strrchr(path, '/');
  if (strcmp(base ? base + 1 : path, TS_VAULT_TITLE_FILE) != 0 || !is_engine()) return;
  char go[PATH_MAX], held[PATH_MAX];
  snprintf(go, sizeof go, "%s/go", dir);
  snprintf(held, sizeof held, "%s/held", dir);
  if (access(go, F_OK) == 0) return;
  int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  for (int waited = 0; waited < kHoldBoundMs && access(go, F_OK) != 0; waited += 5) usleep(5000);
}

template <typename Fn> Fn next_of(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" FILE *fopen(const char *path, const char *mode) {
  using Fn = FILE *(*)(const char *, const char *);
  static Fn real = next_of<Fn>("fopen");
  hold(path, mode);
  return real(path, mode);
}

extern "C" FILE *fopen64(const char *path, const char *mode) {
  using Fn = FILE *(*)(const char *, const char *);
  static Fn real = next_of<Fn>("fopen64");
  hold(path, mode);
  return real(path, mode);
}
