// The TAVO_* environment: the one place where the library reads the
// directory and list variables of the runtime tree, and decides how far a
// set-uid process may trust them.
#pragma once

#include <cstddef>

// Value of an environment variable of the suite, or null when it is not set.
// In a set-uid process a TAVO_* value is checked first and counts as not set
// when it fails: a list (TAVO_OPERATORS, TAVO_OBSERVERS) is taken only when
// the real user is root; any other value must name a trusted directory (an
// absolute path to a directory owned by root and writable by no group or
// other user).  An ordinary process gets the environment as it is.
const char *tal_env(const char *name);

// Whether the process runs set-uid or set-gid: its real ids differ from its
// effective or saved ids.  The saved id keeps this true after the process
// has switched its effective user back to the real one.
bool tal_is_setuid();

// Program directory of a set-uid process: TAVO_BIN when it is trusted (as
// above), else the directory fixed at build time (TAL_SETUID_PROGRAM_DIR).
const char *tal_setuid_program_dir();

// Whether path names a plain file lying below dir (both resolved, so ".."
// and symbolic links cannot lead outside).
bool tal_program_below(const char *dir, const char *path);

// Whether a start function may run the program at path: always in an
// ordinary process; in a set-uid process only a plain file below
// tal_setuid_program_dir().
bool tal_program_allowed(const char *path);

// A user list variable: its value, or null when it is not set.  A set-uid
// process whose real user is not root takes no list from the environment,
// so for it no one is listed.
const char *tal_env_user_list(const char *name);

// Directory of the message catalogues when TAVO_NLS is not set: candidate
// `which` (0, 1, ...) in the order to try, written with a trailing "/" into
// out.  The catalogues lie in nls/C/ beside the program directory (the
// build's bin/ and nls/, or the installed ones), with programs one level
// further down (bin/vez/) looking two levels up, and last in the install
// directory fixed at build time (TAL_INSTALL_NLS_DIR).  A set-uid process
// takes a directory next to its program only when it is trusted (as above).
// out is left empty when candidate `which` does not exist here; false when
// `which` is past the last candidate.
bool tal_nls_default_dir(int which, char *out, size_t size);
