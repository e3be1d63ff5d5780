// The TAVO_* environment and what a set-uid process may take from it.
#include "tal/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef TAL_SETUID_PROGRAM_DIR
#define TAL_SETUID_PROGRAM_DIR "/usr/tavo/bin/"
#endif

const char *tal_env(const char *name) { return getenv(name); }

bool tal_is_setuid() {
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (getresuid(&ru, &eu, &su) == -1 || getresgid(&rg, &eg, &sg) == -1)
    return getuid() != geteuid() || getgid() != getegid();
  return ru != eu || ru != su || rg != eg || rg != sg;
}

const char *tal_setuid_program_dir() { return TAL_SETUID_PROGRAM_DIR; }

bool tal_program_below(const char *dir, const char *path) {
  if (!dir || !*dir || !path || !*path) return false;
  char rdir[PATH_MAX], rpath[PATH_MAX];
  if (!realpath(dir, rdir) || !realpath(path, rpath)) return false;
  size_t n = strlen(rdir);
  // "/" as the directory: every absolute path lies below it.
  if (!(n == 1 && rdir[0] == '/')) {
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
  return tal_env(name);
}
