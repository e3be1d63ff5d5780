// The TAVO_* environment and what a set-uid process may take from it.
#include "tal/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef TAL_SETUID_PROGRAM_DIR
// Decides which environment values a process may act on. tal_is_setuid compares the process ids,
// and while they agree tal_env passes values through unchanged; otherwise a TAVO_ directory has to
// pass trusted_dir and a user list needs a real user of root. tal_program_allowed builds on this,
// taking its directory from tal_setuid_program_dir and letting tal_program_below compare resolved
// paths. tal_nls_default_dir works from the executable's own location and applies the same
// directory test.
#define TAL_SETUID_PROGRAM_DIR "/usr/tavo/bin/"
#endif
#ifndef TAL_INSTALL_NLS_DIR
#define TAL_INSTALL_NLS_DIR "/usr/tavo/nls/C/"
#endif

namespace {

bool is_user_list(const char *name) {
  return strcmp(name, "TAVO_OPERATORS") == 0 || strcmp(name, "TAVO_OBSERVERS") == 0;
}

// An absolute path to a directory that only root can change.
bool trusted_dir(const char *value) {
  if (!value || value[0] != '/') return false;
  char real[PATH_MAX];
  // Resolving first means that owner and mode are read from the target of a symbolic link, not
  // from the link.
  if (!realpath(value, real)) return false;
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

} // namespace

const char *tal_env(const char *name) {
  const char *v = getenv(name);
  if (!v || strncmp(name, "TAVO_", 5) != 0 || !tal_is_setuid()) return v;
  if (is_user_list(name)) return getuid() == 0 ? v : nullptr;
  return trusted_dir(v) ? v : nullptr;
}

bool tal_is_setuid() {
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (getresuid(&ru, &eu, &su) == -1 || getresgid(&rg, &eg, &sg) == -1)
    return getuid() != geteuid() || getgid() != getegid();
  // The saved ids count too: real 1000, effective 1000, saved 0 is still set-uid, because the
  // process can switch back.
  return ru != eu || ru != su || rg != eg || rg != sg;
}

const char *tal_setuid_program_dir() {
  const char *bin = tal_env("TAVO_BIN");
  return bin ? bin : TAL_SETUID_PROGRAM_DIR;
}

bool tal_program_below(const char *dir, const char *path) {
  if (!dir || !*dir || !path || !*path) return false;
  char rdir[PATH_MAX], rpath[PATH_MAX];
  if (!realpath(dir, rdir) || !realpath(path, rpath)) return false;
  size_t n = strlen(rdir);
  // "/" as the directory: every absolute path lies below it.
  if (!(n == 1 && rdir[0] == '/')) {
    // The slash test keeps "/usr/tavo/binary/x" out of "/usr/tavo/bin": the first 13 characters
    // agree, but the next is 'a'.
    if (strncmp(rpath, rdir, n) != 0 || rpath[n] != '/') return false;
  }
  struct stat st;
  return stat(rpath, &st) == 0 && S_ISREG(st.st_mode);
}

bool tal_program_allowed(const char *path) {
  return !tal_is_setuid() || tal_program_below(tal_setuid_program_dir(), path);
}

const char *tal_env_user_list(const char *name) {
  if (tal_is_setuid() && getuid() != 0) return nullptr;
  return getenv(name);
}

bool tal_nls_default_dir(int which, char *out, size_t size) {
  if (!out || size == 0 || which < 0 || which > 2) return false;
  out[0] = 0;
  if (which == 2) {
    int k = snprintf(out, size, "%s", TAL_INSTALL_NLS_DIR);
    if (k < 0 || static_cast<size_t>(k) >= size) out[0] = 0;
    return true;
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // From here on true with an empty out means that no directory was found; false is kept for bad
  // arguments.
  if (n <= 0) return true;
  exe[n] = 0;
  char *slash = strrchr(exe, '/');
  if (!slash) return true;
  *slash = 0;
  char candidate[PATH_MAX + 16];
  snprintf(candidate, sizeof candidate, "%s/%s", exe, which == 0 ? "../nls/C" : "../../nls/C");
  char real[PATH_MAX];
  if (!realpath(candidate, real)) return true;
  if (tal_is_setuid() && !trusted_dir(real)) return true;
  int k = snprintf(out, size, "%s/", real);
  if (k < 0 || static_cast<size_t>(k) >= size) out[0] = 0;
  return true;
}
