// Starting programs (plain, as daemons, with pipes), probing and killing
// processes, the nice value and the descriptor limit.
#include "tal/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tal/env.h"
#include "tal/signals.h"

namespace {

} // namespace

// A program inherits a blocked signal and an ignored one across exec; a
// thread of the caller may block the stop signals (its program takes them on
// another thread), and a daemon started from it would then never see
// ped_stop's SIGTERM.  Only async-signal-safe calls.
void tal_default_signals() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);   // fails for the numbers that are no signal
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// In a child: run the program, or report why not and end with status 1.
[[noreturn]] void run_or_exit(const char *path, char *const argv[]) {
  if (!path) {
    errno = EINVAL;
  } else if (tal_program_allowed(path)) {
    tal_default_signals();
    execv(path, argv);
  } else {
    errno = EACCES;
  }
  tal_report_status_short(tal_errno_status_args(errno, 1, path ? path : ""));
  fflush(nullptr);
  _exit(1);
}

// Closes the descriptors lo..hi (hi at most the descriptor limit - 1 where
// close_range is missing).
void close_span(unsigned lo, unsigned hi) {
  if (lo > hi || close_range(lo, hi, 0) == 0) return;
  unsigned n = static_cast<unsigned>(tal_open_max());
  for (unsigned fd = lo; fd <= hi && fd < n; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor but the library's own signal pipe: without it a
// signal would end the daemon without its exit handlers, and the handler
// would write into whatever file took the pipe's number.
void close_all_descriptors() {
  int keep[2];
  tal_signals_own_fds(keep);
  if (keep[0] > keep[1]) std::swap(keep[0], keep[1]);
  unsigned lo = 0;
  for (int k : keep) {
    if (k < 0) continue;
    if (static_cast<unsigned>(k) > lo) close_span(lo, static_cast<unsigned>(k) - 1);
    lo = static_cast<unsigned>(k) + 1;
  }
  close_span(lo, UINT_MAX);
}

void close_or_say(int fd) {
  if (fd >= 0 && close(fd) == -1) perror("close");
}

// Set by the temporary SIGCHLD handler of tal_fork_daemon.
volatile sig_atomic_t g_daemonChildSeen = 0;
void daemon_child_ended(int) { g_daemonChildSeen = 1; }

} // namespace

tal_status tal_fork_process(int *pid, const char *path, const char *arg) {
  char *argv[3] = {const_cast<char *>(path), const_cast<char *>(arg), nullptr};
  pid_t p = fork();
  if (p == -1) return tal_errno_status_args(errno, 1, "tal_fork_process()");
  if (p == 0) run_or_exit(path, argv);
  if (pid) *pid = p;
  return TAL_SUCCESS;
}

int tal_fork_execv(const char *path, char *const argv[], tal_status *status) {
  char *none[2] = {const_cast<char *>(path), nullptr};
  pid_t p = fork();
  if (p == -1) {
    if (status) *status = tal_errno_status_args(errno, 1, "tal_fork_execv()");
    return -1;
  }
  if (p == 0) run_or_exit(path, argv ? argv : none);
  if (status) *status = TAL_SUCCESS;
  return p;
}

// The caller's SIGCHLD action is replaced for the duration by one that only
// notes the event, and the intermediate child is collected with waitpid, so
// a program handler that reaps every child cannot take its status away.
// Any other child that ended meanwhile is left for the program's own handler,
// which gets a SIGCHLD of its own once its action is back.
tal_status tal_fork_daemon(const char *path, const char *arg) {
  struct sigaction sa = {}, former = {};
  sa.sa_handler = daemon_child_ended;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  g_daemonChildSeen = 0;
  if (sigaction(SIGCHLD, &sa, &former) == -1)
    return tal_errno_status_args(errno, 1, "tal_fork_daemon/sigaction()");

  char *argv[3] = {const_cast<char *>(path), const_cast<char *>(arg), nullptr};
  pid_t p = fork();
  if (p == -1) {
    tal_status st = tal_errno_status_args(errno, 1, "tal_fork_process()");
    sigaction(SIGCHLD, &former, nullptr);
    return st;
  }
  if (p == 0) {
    tal_status st = tal_daemonize();
    if (!tal_ok(st)) {
      // Never run the program undetached: the caller waits for this process.
      tal_report_status_short(st);
      fflush(nullptr);
      _exit(1);
    }
    run_or_exit(path, argv);
  }

  int ws = 0;
  pid_t r;
  while ((r = waitpid(p, &ws, 0)) == -1 && errno == EINTR) {
  }
  sigaction(SIGCHLD, &former, nullptr);
  bool programHandler = (former.sa_flags & SA_SIGINFO) ||
                        (former.sa_handler != SIG_DFL && former.sa_handler != SIG_IGN);
  if (programHandler && g_daemonChildSeen) raise(SIGCHLD);
  // The intermediate child ends with 1 only when it could not detach.
  if (r == p && !(WIFEXITED(ws) && WEXITSTATUS(ws) == 0))
    return tal_errno_status_args(EAGAIN, 1, "tal_fork_daemon()");
  return TAL_SUCCESS;
}

tal_status tal_daemonize() {
  fflush(nullptr);   // buffered output leaves once, from the caller
  pid_t p = fork();
  if (p == -1) return tal_errno_status(errno);
  if (p > 0) _exit(0);

  setsid();
  if (chdir("/") == -1) return tal_errno_status_args(errno, 1, "/");
  umask(022);

  close_all_descriptors();

  for (int want = 0; want < 3; ++want)
    if (open("/dev/null", O_RDWR) != want) return TAL_DEVNULL_FAILED;
  return TAL_SUCCESS;
}

int tal_fork_execv_pipes(const char *path, char *const argv[], int *toChild, int *fromChild,
                         tal_status *status) {
  tal_status dummy;
  if (!status) status = &dummy;
  int childRead = -1, childWrite = -1, callerWrite = -1, callerRead = -1;
  // A pipe that cannot be made gives 0, a failed fork -1; either way the
  // ends made so far are closed.
  auto fail = [&](int err, int result) {
    *status = tal_errno_status_args(err, 1, path ? path : "");
    close_or_say(childRead);
    close_or_say(childWrite);
    close_or_say(callerWrite);
    close_or_say(callerRead);
    if (toChild) *toChild = -1;
    if (fromChild) *fromChild = -1;
    return result;
  };

  if (toChild) {
    int p[2];
    if (pipe(p) == -1) return fail(errno, 0);
    callerWrite = p[1];
    childRead = dup(p[0]);
    int err = errno;
    close_or_say(p[0]);
    if (childRead == -1) return fail(err, 0);
  }
  if (fromChild) {
    int p[2];
    if (pipe(p) == -1) return fail(errno, 0);
    callerRead = p[0];
    childWrite = dup(p[1]);
    int err = errno;
    close_or_say(p[1]);
    if (childWrite == -1) return fail(err, 0);
  }

  // (argv up to 6 entries, "-pipe", read end, write end, null)
  char readText[16], writeText[16], pipeWord[] = "-pipe";
  char *vec[10];
  int n = 0;
  if (argv)
    while (n < 6 && argv[n]) vec[n] = argv[n], ++n;
  else
    vec[n++] = const_cast<char *>(path);
  vec[n++] = pipeWord;
  if (toChild) snprintf(readText, sizeof readText, "%d", childRead), vec[n++] = readText;
  if (fromChild) snprintf(writeText, sizeof writeText, "%d", childWrite), vec[n++] = writeText;
  vec[n] = nullptr;

  pid_t pid = fork();
  if (pid == -1) return fail(errno, -1);
  if (pid == 0) {
    if (callerWrite >= 0) close(callerWrite);
    if (callerRead >= 0) close(callerRead);
    run_or_exit(path, vec);
  }
  *status = TAL_SUCCESS;
  close_or_say(childRead);
  close_or_say(childWrite);
  if (toChild) *toChild = callerWrite;
  if (fromChild) *fromChild = callerRead;
  return pid;
}

tal_status tal_kill_process(int pid) {
  if (pid < 2) return TAL_SUCCESS;
  if (kill(pid, SIGKILL) == -1) return tal_errno_status_args(errno, 2, "tal_kill_process(%d)", pid);
  return TAL_SUCCESS;
}

bool ltal_process_exists(int pid) {
  if (pid <= 1) return false;
  if (kill(pid, 0) == 0) return true;
  if (errno != ESRCH)
    tal_report_status_short(tal_errno_status_args(errno, 2, "ltal_process_exists(%d)", pid));
  return false;
}

tal_status tal_setpriority(int nice) {
  if (setpriority(PRIO_PROCESS, 0, nice) == 0) return TAL_SUCCESS;
  tal_status st = tal_become_root();
  if (!tal_ok(st)) return st;
  st = TAL_SUCCESS;
  if (setpriority(PRIO_PROCESS, 0, nice) == -1)
    st = tal_errno_status_args(errno, 2, "tal_setpriority(%d)", nice);
  if (!tal_ok(tal_become_operator()) && tal_ok(st)) {
    int err = errno ? errno : EPERM;
    st = tal_errno_status_args(err, 2, "tal_setpriority(%d)", nice);
  }
  return st;
}

int tal_open_max() {
  errno = 0;
  long n = sysconf(_SC_OPEN_MAX);
  if (n == -1) {
    if (errno) tal_report_status_short(tal_errno_status_args(errno, 1, "sysconfig(_SC_OPEN_MAX)"));
    return 257;
  }
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
