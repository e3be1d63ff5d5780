// Signal handling: the response table, the handler of terminating and fault
// signals, SIGCHLD reaping, and the watcher thread that reports and exits.
//
// The handler itself does only async-signal-safe work: it updates flags,
// reaps children and writes an 8-byte event into a self-pipe.  A watcher
// thread reads the events and makes the report (hook or stderr) and the
// exit(1) in ordinary thread context, so exit handlers run safely.  A thread
// whose signal ends the process stays in the handler until the watcher's
// exit takes the process down; should the watcher not get there in time (it
// may wait on a lock the stopped thread holds), the thread writes the name
// itself and leaves with _exit(1).
#include "tal/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

tal_signal_response g_table[TAL_SIGNAL_ROWS]; // signal 0 = empty row
char g_programName[32];

std::atomic<int16_t> g_faultFlag{0};
std::atomic<int> g_ignoreOnce{0};
std::atomic<bool> g_markFatal{false};

// Watcher state.  g_watcherPid tells a forked child (which has no watcher
// until its own is started) from the process the watcher belongs to.
int g_pipeRead = -1;
std::atomic<int> g_pipeWrite{-1};
std::atomic<pid_t> g_watcherPid{0};
std::atomic<pid_t> g_watcherTid{0};
std::atomic<int> g_exiting{0}; // the watcher has reported and is in exit()
std::atomic<int> g_watcherIdle{0}; // the watcher waits in read(), running no code
bool g_atforkDone = false;

static_assert(std::atomic<int16_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler needs lock-free atomics");

// How long a thread stopped by a fatal signal waits for the watcher: until it
// has reported, and then while the exit handlers run.
constexpr long REPORT_WAIT_MS = 5000;
constexpr long EXIT_WAIT_MS = 30000;

struct DefaultRow {
  int signal;
  int response;
  const char *name;
};
constexpr DefaultRow DEFAULT_ROWS[] = {
    {SIGHUP, 5, "Hangup"},
    {SIGINT, 5, "Interrupt from TTY"},
    {SIGQUIT, 5, "Quit ( ^\\ from TTY )"},
    {SIGILL, 7, "Illegal Instruction"},
    {SIGABRT, 7, "Process Abort"},
    {SIGFPE, 7, "Floating Point Exception"},
    {SIGBUS, 7, "Bus Error"},
    {SIGSEGV, 7, "Segmentation Violation"},
    {SIGPIPE, 7, "Write on Pipe with no reader"},
    {SIGTERM, 5, "Software Termination"},
};

// Event passed from the handler to the watcher (one atomic pipe write).
struct Event {
  int32_t signal;
  int16_t row;      // row of the table, -1 for none
  uint8_t response; // response bits as decided by the handler
  uint8_t pad;
};
static_assert(sizeof(Event) == 8 && sizeof(Event) <= PIPE_BUF);

int find_row(int sig) {
  if (sig <= 0) return -1;
  for (int r = 0; r < TAL_SIGNAL_ROWS; ++r)
    if (g_table[r].signal == sig) return r;
  return -1;
}

void copy_name(char *dst, const char *src) {
  size_t n = src ? strnlen(src, 31) : 0;
  memcpy(dst, src ? src : "", n);
  dst[n] = 0;
}

// The text reported for an event: the row's name, or "Unexpected Signal: N".
// Async-signal-safe (no formatting library).
void event_text(const Event &e, char *out, size_t size) {
  if (e.row >= 0) {
    copy_name(out, g_table[e.row].name);
    return;
  }
  const char head[] = "Unexpected Signal: ";
  char digits[12];
  int nd = 0;
  long v = e.signal;
  bool neg = v < 0;
  if (neg) v = -v;
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && nd < 11);
  size_t o = 0;
  for (const char *c = head; *c && o + 1 < size; ++c) out[o++] = *c;
  if (neg && o + 1 < size) out[o++] = '-';
  while (nd && o + 1 < size) out[o++] = digits[--nd];
  out[o] = 0;
}

void write_all(int fd, const char *s, size_t n) {
  while (n) {
    ssize_t w = write(fd, s, n);
    if (w > 0) {
      s += w;
      n -= static_cast<size_t>(w);
    } else if (w == -1 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Report and exit without the watcher, from signal context.
void fallback(const Event &e, bool alreadyReported) {
  if ((e.response & TAL_SIG_REPORT) && !alreadyReported) {
    char text[48];
    event_text(e, text, sizeof text);
    size_t n = strlen(text);
    text[n++] = '\n';
    write_all(STDERR_FILENO, text, n);
  }
  if (e.response & TAL_SIG_EXIT) _exit(1);
}

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Hands the event to this process's watcher; false when there is none or
// the pipe does not take it.
bool post(const Event &e) {
  int fd = g_pipeWrite.load();
  if (fd == -1 || g_watcherPid.load() != getpid()) return false;
  ssize_t w;
  do {
    w = write(fd, &e, sizeof e);
  } while (w == -1 && errno == EINTR);
  return w == static_cast<ssize_t>(sizeof e);
}

// Keeps the signalled thread here until the watcher's exit ends the process.
[[noreturn]] void await_exit(const Event &e) {
  long start = now_ms();
  for (;;) {
    timespec tick{0, 20 * 1000000L};
    nanosleep(&tick, nullptr);
    long waited = now_ms() - start;
    bool exiting = g_exiting.load() != 0;
    if (waited > (exiting ? EXIT_WAIT_MS : REPORT_WAIT_MS)) {
      fallback(e, exiting);
      _exit(1);
    }
  }
}

// Watcher side: report one event, and exit when its response says so.
void handle_event(const Event &e) {
  bool exitOn = e.response & TAL_SIG_EXIT;
  if (e.response & TAL_SIG_REPORT) {
    char text[48];
    event_text(e, text, sizeof text);
    uint32_t countWord = exitOn && g_markFatal.load() ? (TAL_REPORT_FATAL | 1) : 1;
    if (tal_get_report_hook()) {
      tal_report_status(TAL_UNEXPECTED_SIGNAL, countWord, text);
    } else {
      const tal_arg args[4] = {text};
      char line[TAL_STATUS_TEXT_SIZE + 1];
      tal_status_text(TAL_UNEXPECTED_SIGNAL, 1, args, line);
      strcat(line, "\n");
      write_all(STDERR_FILENO, line, strlen(line));
    }
  }
  if (exitOn) {
    // Another signal may have cleared the flag since; the exit handlers
    // must see the one that ends the process.
    g_faultFlag.store(static_cast<int16_t>(e.response & TAL_SIG_FAULT));
    g_exiting.store(1);
    exit(1);
  }
}

void *watcher_main(void *) {
  // Born with every signal blocked; the faults open only once the handler
  // can tell this thread by its id.
  g_watcherTid.store(gettid());
  g_watcherIdle.store(1); // from here to read() nothing can fault
  sigset_t faults;
  sigemptyset(&faults);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaddset(&faults, s);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  for (;;) {
    Event e;
    g_watcherIdle.store(1);
    ssize_t n = read(g_pipeRead, &e, sizeof e);
    g_watcherIdle.store(0);
    if (n == static_cast<ssize_t>(sizeof e)) handle_event(e);
    else if (n == -1 && errno == EINTR) continue;
    else return nullptr; // the write end is gone
  }
}

void after_fork_child();

// Moves a descriptor of the watcher's pipe above the standard streams: a
// program started with one of them closed must not print into the pipe,
// and tal_daemonize must still get /dev/null as 0, 1 and 2.
int above_std_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// Starts the watcher of this process (once per process).  The watcher
// blocks every signal it can, so that signals go to the program's threads;
// the synchronous faults stay open (blocking them would kill the process
// without a report).
bool start_watcher() {
  if (g_watcherPid.load() == getpid()) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == -1) return false;
  fds[0] = above_std_streams(fds[0]);
  fds[1] = above_std_streams(fds[1]);
  if (fds[0] == -1 || fds[1] == -1) {
    int saved = errno;
    for (int fd : fds)
      if (fd != -1) close(fd);
    errno = saved;
    return false;
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Events posted before the thread runs wait in the pipe.
  g_pipeRead = fds[0];
  g_pipeWrite.store(fds[1]);
  g_watcherPid.store(getpid());

  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  int rc = pthread_create(&th, &attr, watcher_main, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    g_watcherPid.store(0);
    g_pipeWrite.store(-1);
    close(fds[0]);
    close(fds[1]);
    g_pipeRead = -1;
    errno = rc;
    return false;
  }
  if (!g_atforkDone) {
    pthread_atfork(nullptr, nullptr, after_fork_child);
    g_atforkDone = true;
  }
  return true;
}

// A forked child has none of its parent's threads: it gets its own pipe and
// watcher, so that its signals are never reported by (or end) the parent.
void after_fork_child() {
  if (g_watcherPid.load() == 0) return;
  int wfd = g_pipeWrite.exchange(-1);
  g_watcherPid.store(0);
  g_watcherTid.store(0);
  g_exiting.store(0);
  if (g_pipeRead != -1) close(g_pipeRead);
  if (wfd != -1) close(wfd);
  g_pipeRead = -1;
  int saved = errno;
  start_watcher();
  errno = saved;
}

// Finished children, collected without waiting.
void reap_children() {
  int st;
  while (waitpid(-1, &st, WNOHANG) > 0) {
  }
}

} // namespace

void tal_unexpected_signal(int sig) {
  int savedErrno = errno;
  int once = sig;
  if (sig != 0 && g_ignoreOnce.compare_exchange_strong(once, 0)) {
    errno = savedErrno;
    return;
  }
  if (sig == SIGCHLD) {
    reap_children();
    errno = savedErrno;
    return;
  }
  g_faultFlag.store(0);
  Event e{sig, -1, TAL_SIG_REPORT, 0};
  int row = find_row(sig);
  if (row >= 0) {
    int response = g_table[row].response;
    g_faultFlag.store(static_cast<int16_t>(response & TAL_SIG_FAULT));
    e.row = static_cast<int16_t>(row);
    e.response = static_cast<uint8_t>(response & (TAL_SIG_EXIT | TAL_SIG_FAULT | TAL_SIG_REPORT));
  }
  if (e.response & (TAL_SIG_EXIT | TAL_SIG_REPORT)) {
    if (g_watcherTid.load() == gettid() && g_watcherPid.load() == getpid()) {
      // On the watcher, which lets only SIGSEGV, SIGBUS, SIGILL and SIGFPE
      // through.  Waiting in read() it runs no code of its own, so the
      // signal was sent: pass it on as usual (the read restarts and finds
      // it).  Otherwise its own work (a hook, an exit handler) has faulted
      // and nobody else can report.
      if (!g_watcherIdle.load() || !post(e)) fallback(e, g_exiting.load() != 0);
    } else if (!post(e)) {
      fallback(e, false);
    } else if (e.response & TAL_SIG_EXIT) {
      await_exit(e);
    }
  }
  errno = savedErrno;
}

void tal_signals_own_fds(int fds[2]) {
  fds[0] = fds[1] = -1;
  if (g_watcherPid.load() != getpid()) return;
  fds[0] = g_pipeRead;
  fds[1] = g_pipeWrite.load();
}

void tal_signals_setup(tal_report_hook hook, const char *programName, bool install) {
  g_faultFlag.store(0);
  tal_set_report_hook(hook);
  copy_name(g_programName, programName);
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(TAL_SUCCESS, 0, nullptr, text); // opens the catalogue cache early
  if (!install) return;

  if (!start_watcher()) tal_report_status_short(tal_errno_status(errno));
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = tal_unexpected_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  int row = 0;
  for (const DefaultRow &d : DEFAULT_ROWS) {
    if (sigaction(d.signal, &sa, nullptr) == -1) {
      tal_report_status_short(tal_errno_status(errno));
      return;
    }
    tal_signal_table_set(row++, d.signal, d.response, d.name);
  }
  if (sigaction(SIGCHLD, &sa, nullptr) == -1) tal_report_status_short(tal_errno_status(errno));
}

void tal_signals_init(tal_report_hook hook, const char *programName) {
  tal_signals_setup(hook, programName, true);
}

void OverrideSignalResponse(int signal, int response) {
  int row = find_row(signal);
  if (row < 0) {
    fprintf(stderr, "Invalid signal %d passed to OverrideSignalResponse()\n", signal);
    fflush(stderr);
    return;
  }
  g_table[row].response = response;
}

int16_t tal_signal_flagged() { return g_faultFlag.load(); }

void tal_signal_ignore_once(int signal) { g_ignoreOnce.store(signal); }

void tal_signal_mark_fatal(bool on) { g_markFatal.store(on); }

const char *tal_program_name() { return g_programName; }

void tal_signal_table_set(int row, int signal, int response, const char *name) {
  if (row < 0 || row >= TAL_SIGNAL_ROWS) return;
  tal_signal_response &r = g_table[row];
  memset(&r, 0, sizeof r);
  r.signal = signal;
  r.response = response;
  copy_name(r.name, name);
}

bool tal_signal_table_get(int row, tal_signal_response *out) {
  if (row < 0 || row >= TAL_SIGNAL_ROWS || !out) return false;
  *out = g_table[row];
  return true;
}

int SetSignalHandler(tal_signal_handler handler, int signal) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction(signal, &sa, nullptr);
}

void SetFatalSignalHandlers(tal_signal_handler handler) {
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS,
                SIGPIPE})
    SetSignalHandler(handler, s);
}

void tal_block_stop_signals(sigset_t *saved) {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&s, sig);
  pthread_sigmask(SIG_BLOCK, &s, saved);
}
