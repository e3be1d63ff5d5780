// The listening parent of ProcExport: accept, filter, fork one child per
// connection; the reaper that frees the processor when its holder ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "procaccess/dsp_lib.h"
#include "procexport/procexport.h"
#include "tal/sem.h"
#include "tal/timerec.h"

namespace {

// Ended children travel from the SIGCHLD handler to the accept loop through
// a pipe, so that the log line is written outside the handler.
int g_reapPipe[2] = {-1, -1};
volatile sig_atomic_t g_children = 0;

struct Reaped {
  int32_t pid;
  int32_t active;
};

// Address-in-use reporting: a port that stays taken for ten minutes is
// reported once.  Each listening form keeps its own record.
struct InUse {
  bool inUse = false, reported = false;
  uint32_t since = 0;
};
InUse g_inUse;

void noteInUse(InUse *u, bool failedInUse) {
  if (!failedInUse) {
    u->inUse = false;
  } else if (!u->inUse) {
    u->inUse = true;
    u->reported = false;
    u->since = GetTimeMs();
  } else if (!u->reported) {
    uint32_t minutes = (GetTimeMs() - u->since) / 60000;
    if (minutes > 9) {
      tal_report_status(PE_PORT_IN_USE, 1, static_cast<int>(minutes));
      u->reported = true;
    }
  }
}

void ProcExportReaper(int) {
  int saved = errno;
  pid_t pid;
  int status;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    volatile int32_t *holder = ProcExportHolder();
    Reaped r{static_cast<int32_t>(pid), 0};
    if (holder && *holder == pid) {
      r.active = 1;
      *holder = 0;
    }
    if (g_children > 0) g_children = g_children - 1;
    if (g_reapPipe[1] >= 0) (void)!write(g_reapPipe[1], &r, sizeof r);
  }
  errno = saved;
}

void logReaped() {
  Reaped r;
  while (read(g_reapPipe[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
    char line[80];
    snprintf(line, sizeof line, "Disconnecting pid=%d, Active:%d\n", r.pid, r.active);
    ExportLogLine(ProcExportOpts(), line);
  }
}

void reportErrno(const char *label) { tal_report_status_short(tal_errno_status_args(errno, 1, label)); }

// Accept filter: no filtering by address; beyond the session limit the
// client gets a Nak and the connection is refused, with a line in the log
// that names the client and the reason.
int ProcExportAcceptFilter(int socket, const sockaddr_in *peer) {
  if (g_children >= PE_MAX_SESSIONS) {
    static const char text[] = "Nak|Too many connections";
    char packet[64];
    int n = snprintf(packet, sizeof packet, "%08d%s", static_cast<int>(sizeof text - 1), text);
    (void)!send(socket, packet, static_cast<size_t>(n), MSG_NOSIGNAL);
    const uint32_t a = peer ? ntohl(peer->sin_addr.s_addr) : 0;
    char line[128];
    snprintf(line, sizeof line, "Refused connection from %d.%d.%d.%d: Too many connections (%d served)\n",
             static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
             static_cast<int>(a & 0xFF), static_cast<int>(g_children));
    ExportLogLine(ProcExportOpts(), line);
    return -1;
  }
  // The child reads the setup as it opens the processor; read here first, a
  // note on it is said once by the server instead of by every child.
  dsp_note_setup_files();
  return 1;
}

void ProcExportParentHook(pid_t, int) {}

} // namespace

static void closeReported(int fd, const char *label) {
  if (close(fd) != 0) reportErrno(label);
}

// An accepted connection: filtered, then served by a child of its own.
// inChild readies the child before it serves; inParent runs in the parent
// after the fork.
static void serveAccepted(int ls, int c, const sockaddr_in &peer, ExportFilter filter, ExportConnFn conn,
                          ExportParentHook hook, void (*inChild)(int c), void (*inParent)()) {
  int v = filter ? filter(c, &peer) : 1;
  if (v < 0) {
    tal_report_status(PE_FILTER_REFUSED, 1, -v);
    closeReported(c, "Parent(close2())");
    return;
  }
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    tal_report_status(PE_FORK_FAILED, 1, 1001);
    tal_report_status_short(tal_errno_status(e));
    closeReported(c, "Parent(close2())");
    return;
  }
  if (pid == 0) {
    inChild(c);
    closeReported(ls, "Child(close0())");
    conn(c, &peer);
    closeReported(c, "Child(close1())");
    exit(0);
  }
  if (inParent) inParent();
  if (hook) hook(pid, v);
  closeReported(c, "Parent(close2())");
}

// The blocking form's child leaves the reaper to its parent.
static void childOfBlockingForm(int) {
  signal(SIGCHLD, SIG_DFL);
  if (g_reapPipe[0] >= 0) {
    close(g_reapPipe[0]);
    close(g_reapPipe[1]);
    g_reapPipe[0] = g_reapPipe[1] = -1;
  }
}

// The reaper decrements the count: keep it out of the increment.
static void countChild() {
  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old);
  g_children = g_children + 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The event-driven form's child serves on a blocking socket without SIGIO.
static void childOfEfForm(int c) {
  signal(SIGIO, SIG_DFL);
  int flags = fcntl(c, F_GETFL);
  if (flags >= 0) fcntl(c, F_SETFL, flags & ~(O_NONBLOCK | O_ASYNC));
}

void SocketListen(uint16_t port, ExportFilter filter, ExportConnFn conn, ExportParentHook hook) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  if (ls < 0) {
    reportErrno("socket()");
    g_inUse.inUse = false;
    return;
  }
  fcntl(ls, F_SETFD, FD_CLOEXEC);
  int one = 1;
  if (setsockopt(ls, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) reportErrno("setsockopt()");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  bool failedInUse = false;
  if (bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (errno == EADDRINUSE) failedInUse = true;
    else reportErrno("SocketListen(bind())");
  } else if (listen(ls, 5) != 0) {
    reportErrno("SocketListen()");
  } else {
    g_inUse.inUse = false;
    for (;;) {
      pollfd p[2] = {{ls, POLLIN, 0}, {g_reapPipe[0], POLLIN, 0}};
      int n = poll(p, g_reapPipe[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) {
          if (g_reapPipe[0] >= 0) logReaped();
          continue;
        }
        reportErrno("SocketListen()");
        continue;
      }
      if (g_reapPipe[0] >= 0 && (p[1].revents & POLLIN)) logReaped();
      if (!(p[0].revents & POLLIN)) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int c = accept(ls, reinterpret_cast<sockaddr *>(&peer), &len);
      if (c < 0) {
        if (errno != EINTR) reportErrno("SocketListen()");
        continue;
      }
      serveAccepted(ls, c, peer, filter, conn, hook, childOfBlockingForm, countChild);
    }
  }
  closeReported(ls, "SocketListen(close())");
  noteInUse(&g_inUse, failedInUse);
}

// ---- event-driven form ----

// The event flag as the SIGIO handler raises it: the set and the
// semaphore's number, looked up before the handler is installed.  The
// handler makes one system call and reports nothing (a report takes locks
// that the interrupted code may hold); a failure of it is kept and reported
// by the accept loop.
static volatile sig_atomic_t g_sigioSemId = -1;
static volatile sig_atomic_t g_sigioSemNum = 0;
static volatile sig_atomic_t g_sigioErrno = 0;
static InUse g_efInUse;

static void SocketListenSigio(int) {
  int saved = errno;
  union {
    int val;
    void *pad;
  } arg{};
  arg.val = 1;
  if (g_sigioSemId < 0 || semctl(g_sigioSemId, g_sigioSemNum, SETVAL, arg) == -1)
    g_sigioErrno = g_sigioSemId < 0 ? EINVAL : errno;
  errno = saved;
}

// A failure of the handler, reported once from outside it.
static void reportSigioFailure() {
  if (int e = g_sigioErrno) {
    g_sigioErrno = 0;
    tal_report_status_short(tal_errno_status_args(e, 1, "SocketListenSigio()"));
  }
}

bool SocketListenEf(uint16_t port, uint32_t eventFlag, int (*keepRunning)(), ExportFilter filter,
                    ExportConnFn conn, ExportParentHook hook) {
  // The flag must exist in this process: without it nothing would wake the
  // loop (the flag calls report the reason).
  tal_sem_cluster cluster{};
  if (!tal_sem_cluster_get(eventFlag, &cluster) || (cluster.nLocks == 0 && cluster.nFlags == 0) ||
      (eventFlag & 0xFFFF) >= cluster.nFlags) {
    tal_readef(eventFlag);
    g_efInUse.inUse = false;
    return false;
  }
  g_sigioSemId = cluster.semId;
  g_sigioSemNum = static_cast<sig_atomic_t>(cluster.nLocks + (eventFlag & 0xFFFF));
  g_sigioErrno = 0;
  struct sigaction sa {};
  sa.sa_handler = SocketListenSigio;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGIO, &sa, nullptr) != 0) reportErrno("sigaction()");
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  if (ls < 0) {
    reportErrno("socket()");
    g_efInUse.inUse = false;
    return false;
  }
  int one = 1;
  if (setsockopt(ls, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) reportErrno("setsockopt()");
  if (fcntl(ls, F_SETOWN, getpid()) != 0) reportErrno("fcntl(F_SETOWN)");
  if (fcntl(ls, F_SETFL, fcntl(ls, F_GETFL) | O_ASYNC) != 0) reportErrno("fcntl(F_SETFL)");
  int nb = 1;
  if (ioctl(ls, FIONBIO, &nb) != 0) reportErrno("ioctl(FIONBIO)");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  bool failedInUse = false;
  if (bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (errno == EADDRINUSE) failedInUse = true;
    else reportErrno("bind()");
  } else if (listen(ls, 5) != 0) {
    reportErrno("listen()");
    tal_report_status(PE_FORK_FAILED, 1, 1005);
  } else {
    g_efInUse.inUse = false;
    // A connection that came between listen() and here has raised SIGIO
    // already or will be found by the first accept: look once before waiting.
    tal_setef(eventFlag);
    tal_waitef(eventFlag);
    tal_clref(eventFlag);
    while (keepRunning()) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int c = accept(ls, reinterpret_cast<sockaddr *>(&peer), &len);
      if (c < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          reportSigioFailure();
          tal_waitef(eventFlag);
          tal_clref(eventFlag);
        } else if (errno != EINTR) {
          reportErrno("accept()");
        }
        continue;
      }
      serveAccepted(ls, c, peer, filter, conn, hook, childOfEfForm, nullptr);
    }
  }
  if (close(ls) != 0) {
    reportErrno("Parent(close3())");
    tal_report_status(PE_FORK_FAILED, 1, 1007);
  }
  signal(SIGIO, SIG_DFL);
  g_sigioSemId = -1;
  reportSigioFailure();
  noteInUse(&g_efInUse, failedInUse);
  return failedInUse;
}

void ProcExportServe() {
  if (g_reapPipe[0] < 0 && pipe(g_reapPipe) == 0) {
    for (int fd : g_reapPipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = ProcExportReaper;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGCHLD, &sa, nullptr) != 0) reportErrno("sigaction()");
  dsp_note_setup_files();
  for (;;) {
    SocketListen(ProcExportOpts()->iPort, ProcExportAcceptFilter, iProcExportSession, ProcExportParentHook);
    usleep(60000000);
  }
}
