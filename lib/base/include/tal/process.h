// Starting programs, daemons, probing and killing processes, and the
// effective-user switches of the set-uid main programs.
#pragma once

#include <cstdint>

#include "tal/status.h"

// Statuses of this module.
constexpr tal_status TAL_EUID_FAILED = 0x6B0004;   // effective user cannot be set
constexpr tal_status TAL_NO_ROOT = 0x6B0005;       // root cannot be reached
constexpr tal_status TAL_NO_SUCH_USER = 0x6B0006;  // name not in the password database
constexpr tal_status TAL_DEVNULL_FAILED = 0x6B0040;  // /dev/null did not come out as 0, 1, 2

// Longest user name kept by tal_username.
constexpr int TAL_USERNAME_MAX = 20;

// Starting programs.  A child that cannot run its program reports the
// errno status with the path, flushes its output and ends with _exit(1).
// In a set-uid process the path must name a plain file below the program
// directory (tal_program_allowed); another path fails like a missing program.
tal_status tal_fork_process(int *pid, const char *path, const char *arg);
int tal_fork_execv(const char *path, char *const argv[], tal_status *status);
// Starts path with (path, arg) as a daemon that is no child of the caller;
// returns once the intermediate child has ended and been collected.
tal_status tal_fork_daemon(const char *path, const char *arg);
// Turns the caller into a daemon: new session, "/" as directory, umask 022,
// every descriptor closed and /dev/null on 0, 1 and 2.  Only the detached
// process returns.
tal_status tal_daemonize();
// Forks path with optional pipes to (toChild) and from (fromChild) the child;
// the child's arguments get "-pipe" and the numbers of its pipe ends.
// Returns the child's id; 0 when a pipe cannot be made and -1 when the fork
// fails (status tells why, and no descriptor is left open).
int tal_fork_execv_pipes(const char *path, char *const argv[], int *toChild, int *fromChild,
                         tal_status *status);
// In a forked child just before exec: every signal to its default action and
// none blocked, whatever the forking thread had (the start functions above
// do this themselves).  Async-signal-safe.
void tal_default_signals();

// Processes.
tal_status tal_kill_process(int pid);
bool ltal_process_exists(int pid);
tal_status tal_setpriority(int nice);
int tal_open_max();

// User identity.  The switches act only in a set-uid process; an ordinary
// process keeps its identity and they return success.
tal_status tal_become_root();
tal_status tal_become_operator();
tal_status tal_become_user();
tal_status tal_set_euid(int uid);
const char *tal_username();
bool lIsRoot();
bool lUserInList(const char *variable, const char *user);
bool lIsOperator(const char *user);
bool lIsObserver(const char *user);
void tal_first_argument(char *out, int size, int argc, char *argv[]);
