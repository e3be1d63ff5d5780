// The antenna daemons as the segment records them: whether a pid word names
// a live daemon, the clean-up after one that was killed, and the watch that
// starts again a daemon that should run but does not.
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

// Per process: the watch's state of each daemon.
struct daemon_watch {
  bool lStarting;         // forked, its ready word not yet seen
  bool lReported;         // its outage is reported
  bool lTried;            // a start was tried at iTriedMs
  uint32_t iTriedMs;
};
daemon_watch gWatch[ANT_DAEMONS];

const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The watch's step for one daemon that should run.
void watchOne(const ant_daemon_ref &d, daemon_watch &w, uint32_t now) {
  const int32_t pid = *d.pPid;
  const bool runs = lAntDaemonRuns(pid, d.sProgram, d.sArg);
  if (w.lStarting) {
    const int32_t ready = *d.pReady;
    if (ready == 1 && runs) {
      tal_report_status(ANT_DAEMON_RESTARTED, 2, d.sProgram, pid);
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
  if (runs) {
    w = daemon_watch{};
    return;
  }
  if (!w.lReported) {
    tal_report_status(ANT_DAEMON_GONE, 2, d.sProgram, pid);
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
}

} // namespace

ant_daemon_ref antDaemon(ant_status_shm *seg, int i) {
  ant_channel &ch = seg->Channel[i / 2];
  static const char *const ARGS[ANT_DAEMONS] = {"PED_RCV", "PED_XMT", "PED_RCV2", "PED_XMT2"};
  if (i % 2 == 0) return {"ped_rcv", ARGS[i], &ch.iRcvPid, &ch.iRcvReady, ch.lRcvWanted != 0};
  return {"ped_xmt", ARGS[i], &ch.iXmtPid, &ch.iXmtReady, ch.lXmtWanted != 0};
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
  for (int i = 0; i < ANT_DAEMONS; i++) {
    const ant_daemon_ref d = antDaemon(seg, i);
    if (d.lWanted) watchOne(d, gWatch[i], now);
    else gWatch[i] = daemon_watch{};
  }
}
