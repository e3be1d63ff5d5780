// ped_stop: terminates every antenna daemon and simulator recorded in the
// shared segments, drops the antenna cluster and waits for the segments.
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "ant_pedsim.h"
#include "ant_simaccess.h"
#include "antenna.h"
#include "tal/shmem.h"
#include "tal/timer.h"

namespace {

constexpr int SETTLE_US = 500000;
constexpr int END_WAIT_MS = 5000;   // for the signalled processes to end
constexpr int END_POLL_US = 20000;
constexpr int WAIT_US = 1000000;
constexpr int WAITS_BEFORE_REMOVAL = 10;

// The processes that took the terminate signal, to be seen ending.
struct signalled {
  const char *sName;
  int32_t iPid;
};
signalled gSignalled[8];
int gSignalledCount = 0;

void stopProcess(const char *name, int32_t pid) {
  if (pid == 0) return;
  printf("Deleting %s, PID=%d.\n", name, pid);
  fflush(stdout);
  // 0, -1 and other negative values would signal process groups or every process.
  if (pid < 2) return;
  if (kill(pid, SIGTERM) != 0) {
    tal_report_status_short(tal_errno_status_args(errno, 1, "kill()"));
    return;
  }
  if (gSignalledCount < static_cast<int>(sizeof gSignalled / sizeof gSignalled[0]))
    gSignalled[gSignalledCount++] = {name, pid};
}

// Gone: no such process, or one that has ended and waits to be collected by
// its parent.
bool ended(int32_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char path[64], text[512];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) return true;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char *close = strrchr(text, ')');
  return close && (close[1] == ' ') && (close[2] == 'Z' || close[2] == 'X');
}

// Waits (bounded) for every signalled process to end, at least the settling
// time that lets the daemons detach; names each one that still runs (one that
// blocks or ignores the signal keeps its segment attached and its link open).
void awaitEnds() {
  int waitedUs = 0;
  for (;;) {
    bool all = true;
    for (int i = 0; i < gSignalledCount && all; i++) all = ended(gSignalled[i].iPid);
    if ((all && waitedUs >= SETTLE_US) || waitedUs >= END_WAIT_MS * 1000) break;
    tal_microSleepLong(END_POLL_US);
    waitedUs += END_POLL_US;
  }
  for (int i = 0; i < gSignalledCount; i++)
    if (!ended(gSignalled[i].iPid))
      printf("%s, PID=%d, did not end: it is still running.\n", gSignalled[i].sName, gSignalled[i].iPid);
  fflush(stdout);
}

// Removes a segment that is still there, attached or not.
void removeSegment(const char *name) {
  key_t key = -1;
  if (!tal_ok(tal_ftok(name, &key))) return;
  int id = shmget(key, 0, 0);
  if (id >= 0 && shmctl(id, IPC_RMID, nullptr) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, name));
}

bool segmentsExist() {
  bool antenna = ltal_shmem_exists(ANT_SEGMENT_NAME, false);
  bool pedsim = ltal_shmem_exists(PEDSIM_SEGMENT_NAME, false);
  return antenna || pedsim;
}

} // namespace

int main() {
  setlocale(LC_ALL, "");
  int32_t receivers[2] = {}, transmitters[2] = {}, import = 0;
  tal_status st = iAntInitialize(ANT_PROG_PED_STOP, 0);
  bool attached = tal_ok(st);
  if (attached) antGetProcessIds(receivers, transmitters, &import);
  else tal_report_status_short(st);

  // A simulator segment that is not there is not created just to read it.
  int32_t simReceiver = 0, simTransmitter = 0;
  bool simMapped = false;
  if (ltal_shmem_exists(PEDSIM_SEGMENT_NAME, false)) {
    st = iMapPedSim(nullptr);
    simMapped = tal_ok(st);
    if (simMapped) antGetSimProcessIds(&simReceiver, &simTransmitter);
    else tal_report_status_short(st);
  }

  stopProcess("PED_RCV", receivers[0]);
  stopProcess("PED_XMT", transmitters[0]);
  stopProcess("PED_RCV2", receivers[1]);
  stopProcess("PED_XMT2", transmitters[1]);
  stopProcess("PED_IMPORT", import);
  stopProcess("PEDSIM_RCV", simReceiver);
  stopProcess("PEDSIM_XMT", simTransmitter);
  awaitEnds();

  if (attached) {
    st = iAntDetach();
    if (!tal_ok(st)) tal_report_status_short(st);
  }
  if (simMapped) {
    st = iUnmapPedSim();
    if (!tal_ok(st)) tal_report_status_short(st);
  }

  for (int i = 0;; i++) {
    if (!segmentsExist()) {
      if (i > 1) printf("\n");
      return 0;
    }
    if (i == 1) printf("\nWaiting for release of shared memory");
    if (i >= 1) printf(".");
    fflush(stdout);
    tal_microSleepLong(WAIT_US);
    if (i > WAITS_BEFORE_REMOVAL - 1) {
      printf("\n");
      removeSegment(ANT_SEGMENT_NAME);
      removeSegment(PEDSIM_SEGMENT_NAME);
      return 0;
    }
  }
}
