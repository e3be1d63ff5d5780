// The TAVO_* environment.
#include "tal/env.h"

#include <unistd.h>

#include <cstdlib>

const char *tal_env(const char *name) { return getenv(name); }

bool tal_is_setuid() { return getuid() != geteuid() || getgid() != getegid(); }
