// Per-process attach record of the antenna library, its accessors and the
// filter lock callbacks.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "ant_process.h"
#include "tal/env.h"
#include "tal/sem.h"
#include "tal/shmem.h"

ant_process_state antProcess = {};

void antSleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec req = {ms / 1000, (ms % 1000) * 1000000L}, rem = {};
  while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

ant_status_shm *pAntStatus() { return antSeg(); }

int iAntProgramType() { return antProcess.lAttached ? antProcess.iType : -1; }

ant_manual_setup *pAntActiveSetup() {
  ant_status_shm *seg = antSeg();
  return seg ? &seg->ActiveSetup : nullptr;
}

bool lAntShutdownRequested() {
  ant_status_shm *seg = antSeg();
  return seg && seg->lShutdown != 0;
}

bool lAntHostControls() {
  ant_status_shm *seg = antSeg();
  return seg && seg->ActiveSetup.lControllingHost != 0;
}

bool lAntAngleMaster() {
  ant_status_shm *seg = antSeg();
  if (!seg) return false;
  switch (seg->ActiveSetup.iAngleSource) {
  case 0: return antProcess.iType == ANT_PROG_PED_RCV || antProcess.iType == ANT_PROG_PED_RCV2;
  case 1: return antProcess.iType == ANT_PROG_KOR8;
  case 2: return antProcess.iType == ANT_PROG_ZEL8;
  default: return false;
  }
}

bool lAntSimulatorSide() { return antProcess.lAttached && antProcess.lSimSide; }

filter_binding *pAntAngleFilter() { return antProcess.lAttached ? &antProcess.AngleBinding : nullptr; }
filter_binding *pAntAttitudeFilter() { return antProcess.lAttached ? &antProcess.AttitudeBinding : nullptr; }

// The filter locks are skipped while lShutdown is set: ped_stop removes the
// cluster, and a filter user must not block on a set that is gone.
static bool filterLocksOff() {
  ant_status_shm *seg = antSeg();
  return !seg || seg->lShutdown != 0;
}

void antLockAngleFilter() {
  if (!filterLocksOff()) lock_sem(ANT_LOCK_ANGLE_FILTER);
}
void antUnlockAngleFilter() {
  if (!filterLocksOff()) unlock_sem(ANT_LOCK_ANGLE_FILTER);
}
void antLockAttitudeFilter() {
  if (!filterLocksOff()) lock_sem(ANT_LOCK_ATTITUDE_FILTER);
}
void antUnlockAttitudeFilter() {
  if (!filterLocksOff()) unlock_sem(ANT_LOCK_ATTITUDE_FILTER);
}

