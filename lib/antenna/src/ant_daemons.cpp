// The antenna daemons as the segment records them: whether a pid word names
// a live daemon, the clean-up after one that was killed (and after any lock
// holder that ended), and the watch that starts again a daemon that should
// run but does not, or that runs but has stopped working.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ant_process.h"
#include "tal/sem.h"
#include "tal/timerec.h"

namespace {

constexpr uint32_t READY_WAIT_MS = 5050;   // as the attach's 101 polls of 50 ms
constexpr uint32_t RETRY_MS = 5000;        // between starts of a daemon that fails
// A daemon that does no work for this many of its periods has stopped
// working (ped_xmt sends a packet every period; a stopped process does
// nothing at all).
constexpr uint32_t IDLE_PERIODS = 3;
constexpr uint32_t PERIOD_MS = 500;        // ped_xmt's resend period (and the watch's yardstick)
constexpr uint32_t SA_PERIOD_MS = 5000;    // ped_xmt's period with the servo amplifier strings

// Per process: the watch's state of each daemon.
struct daemon_watch {
  bool lStarting;         // forked, its ready word not yet seen
  bool lReported;         // its outage is reported
  bool lTried;            // a start was tried at iTriedMs
  uint32_t iTriedMs;
};
daemon_watch gWatch[ANT_DAEMONS];

// Per process: whether each daemon does its work.  Kept apart from the
// outage state: an outage that began with a daemon that stopped working
// lasts until its successor has been seen working.
struct daemon_work {
  int32_t iPid;           // the process the rest is about (0: none yet)
  uint32_t iCount;        // its work count when last seen changing
  uint32_t iSinceMs;      // since when it has not changed (or the process was stopped)
  bool lIdleOutage;       // a daemon that stopped working was replaced, and no successor has worked yet
  bool lBackSaid;         // its successor's start was reported during that outage
  bool lStartedHere;      // this watch started a daemon that it has not yet seen running
  bool lFresh;            // iPid is that daemon, not yet seen working: it has its start-up time
  int32_t iLastPid;       // the last process seen running as the daemon (named when its word is cleared)
};
daemon_work gWork[ANT_DAEMONS];

const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// True when the process has ended: gone, or a zombie not yet collected.
bool lProcessEnded(int32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) return kill(pid, 0) != 0 && errno == ESRCH;
  char state = 0;
  const bool read = fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
  fclose(f);
  return read && (state == 'Z' || state == 'X');
}

// Frees each lock whose holder has ended.  Besides a daemon killed inside
// one, that is ped_rcv's network child: it notes the remote clients under
// a lock and ends by the terminate signal of its parent's death, wherever
// it is; the lock left taken would block every ped_xmt at its first purge
// of that table, and the next network child at its first datagram, for good.
void freeLocksOfEnded() {
  if (!lClusterExists(tal_sem_id(ANT_CLUSTER))) return;
  for (uint32_t lock = 0; lock < ANT_CLUSTER_LOCKS; lock++) {
    const uint32_t id = tal_sem_id(ANT_CLUSTER, lock);
    int holder = 0;
    if (read_sem(id, &holder) && holder > 1 && lProcessEnded(holder)) tal_release_lock_of(id, holder);
  }
}

// True when the process is stopped (by a signal or a tracer).
bool lProcessStopped(int32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char state = 0;
  const bool read = fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
  fclose(f);
  return read && (state == 'T' || state == 't');
}

// The daemon's work count and the longest it may stay unchanged: ped_xmt
// counts every byte it sends or fails to send, once a period.  ped_rcv has
// no such count (it waits for its input, which may rightly stay away), and
// neither has a ped_xmt that only sleeps (the TCP link's commands go through
// ped_rcv's socket): for those only a stopped process counts as idle.
bool lWorkCount(const ant_daemon_ref &d, const ant_status_shm *seg, uint32_t *count, uint32_t *limitMs) {
  *limitMs = IDLE_PERIODS * PERIOD_MS;
  if (!d.lTransmitter || seg->ActiveSetup.iInterfaceType == ANT_IF_PEDEXPORT) return false;
  const bool second = d.pChannel == &seg->Channel[1];
  const int format = second ? seg->ActiveSetup.icontrol2_format : seg->ActiveSetup.icontrol_format;
  if (format == 5) *limitMs = IDLE_PERIODS * SA_PERIOD_MS + 3000;   // plus its waits for the replies
  *count = static_cast<uint32_t>(d.pChannel->iBytesOut) + static_cast<uint32_t>(d.pChannel->iBadOut);
  return true;
}

// True when a running daemon has done no work for too long.
bool lDaemonIdle(const ant_daemon_ref &d, daemon_work &k, int32_t pid, uint32_t now) {
  const ant_status_shm *seg = antSeg();
  uint32_t count = 0, limitMs = 0;
  const bool counted = lWorkCount(d, seg, &count, &limitMs);
  const bool stopped = lProcessStopped(pid);
  if (k.iPid != pid) {
    k.iPid = pid;
    k.iCount = count;
    k.iSinceMs = now;
    k.lFresh = k.lStartedHere;
    k.lStartedHere = false;
    return false;
  }
  const bool worked = counted ? count != k.iCount : !stopped;
  if (worked) {
    k.iCount = count;
    k.iSinceMs = now;
    k.lIdleOutage = false;
    k.lBackSaid = false;
    k.lFresh = false;
    return false;
  }
  // A daemon just started may be held up before its first work (a loaded
  // machine, a slow start): judged by the idle limit alone it would be
  // replaced before it could work, and its successors likewise, for good.
  if (k.lFresh) limitMs += READY_WAIT_MS;
  return ElapsedMsClamp(now - k.iSinceMs) >= limitMs;
}

// The watch's step for one daemon that should run.
void watchOne(const ant_daemon_ref &d, daemon_watch &w, daemon_work &k, uint32_t now) {
  int32_t pid = *d.pPid;
  bool runs = lAntDaemonRuns(pid, d.sProgram, d.sArg);
  if (runs) k.iLastPid = pid;
  if (w.lStarting) {
    const int32_t ready = *d.pReady;
    if (ready == 1 && runs) {
      // Said once an outage: a successor of a daemon that stopped working
      // that stops working in its turn is replaced without a word, until
      // one works.
      if (!k.lBackSaid) tal_report_status(ANT_DAEMON_RESTARTED, 2, d.sProgram, pid);
      k.lBackSaid = k.lIdleOutage;
      w = daemon_watch{};
    } else if (ready != 0 && ready != 1) {
      tal_report_status_short(ready);
      w.lStarting = false;
    } else if (ElapsedMsClamp(now - w.iTriedMs) > READY_WAIT_MS) {
      tal_report_status_short(tal_status_args(ANT_NOT_READY, 1, d.sProgram));
      w.lStarting = false;
    }
    return;
  }
  if (runs && lDaemonIdle(d, k, pid, now)) {
    // Stopped working: reported, killed (SIGKILL ends a stopped process
    // too, and its parent, which is not this process, collects it) and
    // replaced like a dead one.  A killed process runs no more code, so
    // the locks that it holds can be freed at once.
    if (!w.lReported && !k.lIdleOutage) tal_report_status(ANT_DAEMON_IDLE, 2, d.sProgram, pid);
    w.lReported = true;
    k.lIdleOutage = true;
    if (kill(pid, SIGKILL) != 0 && errno != ESRCH) {
      tal_report_status_short(tal_errno_status_args(errno, 1, "antWatchDaemons/kill()"));
      return;
    }
    runs = false;
  }
  if (runs) {
    w = daemon_watch{};
    return;
  }
  if (!w.lReported) {
    // A daemon that ended by a signal it handles cleared its word on the
    // way out: the process that ended is the one last seen running.
    tal_report_status(ANT_DAEMON_GONE, 2, d.sProgram, pid > 1 ? pid : k.iLastPid);
    w.lReported = true;
  }
  if (w.lTried && ElapsedMsClamp(now - w.iTriedMs) < RETRY_MS) return;
  antClearDeadDaemon(d, pid);
  w.lTried = true;
  w.iTriedMs = now;
  tal_status st = antForkDaemon(d.sProgram, d.sArg, d.pReady);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return;
  }
  w.lStarting = true;
  k.lStartedHere = true;
}

} // namespace

ant_daemon_ref antDaemon(ant_status_shm *seg, int i) {
  ant_channel &ch = seg->Channel[i / 2];
  static const char *const ARGS[ANT_DAEMONS] = {"PED_RCV", "PED_XMT", "PED_RCV2", "PED_XMT2"};
  if (i % 2 == 0) return {"ped_rcv", ARGS[i], &ch.iRcvPid, &ch.iRcvReady, ch.lRcvWanted != 0, &ch, false};
  return {"ped_xmt", ARGS[i], &ch.iXmtPid, &ch.iXmtReady, ch.lXmtWanted != 0, &ch, true};
}

bool lAntDaemonRuns(int32_t pid, const char *program, const char *arg) {
  if (pid <= 1) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) {
    // Gone, or hidden from this user (a /proc mounted with hidepid): only
    // the signal test is left, and a process it finds is taken as the daemon.
    return kill(pid, 0) == 0 || errno == EPERM;
  }
  char text[512];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  if (n == 0) return false;   // a zombie, or a process without arguments
  text[n] = 0;
  const char *argv0 = text;
  const size_t first = strlen(argv0);
  const char *argv1 = first + 1 < n ? text + first + 1 : "";
  return strcmp(baseName(argv0), program) == 0 || strcmp(argv1, arg) == 0;
}

void antClearDeadDaemon(const ant_daemon_ref &d, int32_t deadPid) {
  if (deadPid == 0) return;
  // A daemon killed inside a filter or command-record lock would leave every
  // other user of the lock blocked for good.
  if (deadPid > 1 && lClusterExists(tal_sem_id(ANT_CLUSTER)))
    for (uint32_t lock = 0; lock < ANT_CLUSTER_LOCKS; lock++)
      tal_release_lock_of(tal_sem_id(ANT_CLUSTER, lock), deadPid);
  std::atomic_ref<int32_t> word(*d.pPid);
  int32_t expected = deadPid;
  word.compare_exchange_strong(expected, 0);
}

void antWatchDaemons() {
  ant_status_shm *seg = antSeg();
  if (!seg || seg->lShutdown) return;
  const int type = antProcess.iType;
  if (type != ANT_PROG_GENERIC && type != ANT_PROG_KOR8 && type != ANT_PROG_ZEL8 && type != ANT_PROG_OTHER) return;
  const uint32_t now = GetTimeMs();
  freeLocksOfEnded();
  for (int i = 0; i < ANT_DAEMONS; i++) {
    const ant_daemon_ref d = antDaemon(seg, i);
    if (d.lWanted) {
      watchOne(d, gWatch[i], gWork[i], now);
    } else {
      gWatch[i] = daemon_watch{};
      gWork[i] = daemon_work{};
    }
  }
}
