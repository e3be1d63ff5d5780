// The TAVO_* environment: the one place where the library reads the
// directory and list variables of the runtime tree.
#pragma once

// Value of an environment variable of the suite, or null when it is not set.
const char *tal_env(const char *name);

// Whether the process runs set-uid or set-gid (real and effective ids differ).
bool tal_is_setuid();
