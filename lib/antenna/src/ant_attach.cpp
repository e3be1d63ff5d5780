// Attach and detach of the antenna library (iAntInitialize, iAntDetach): the
// first attacher builds tavo_antenna and starts the antenna daemons.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "ant_process.h"
#include "tal/env.h"
#include "tal/process.h"
#include "tal/sem.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"

namespace {

constexpr int READY_POLLS = 101;     // 101 polls of 50 ms: about 5 s
constexpr int READY_POLL_MS = 50;

bool programHasPidWord(int type) { return (type >= 1 && type <= 6) || type == ANT_PROG_RELAY; }

int32_t *pidWord(ant_status_shm *seg, int type) {
  switch (type) {
  case ANT_PROG_PED_XMT: return &seg->Channel[0].iXmtPid;
  case ANT_PROG_PED_RCV: return &seg->Channel[0].iRcvPid;
  case ANT_PROG_PED_XMT2: return &seg->Channel[1].iXmtPid;
  case ANT_PROG_PED_RCV2: return &seg->Channel[1].iRcvPid;
  case ANT_PROG_PEDSIM_XMT: return &seg->iSimXmtPid;
  case ANT_PROG_PEDSIM_RCV: return &seg->iSimRcvPid;
  case ANT_PROG_RELAY: return &seg->iRelayPid;
  default: return nullptr;
  }
}

// Step 3 of the attach: the type against the segment.
tal_status checkType(ant_status_shm *seg, int type, bool isNew) {
  switch (type) {
  case ANT_PROG_PED_XMT: case ANT_PROG_PED_XMT2:
    if (isNew) return ANT_NO_SEGMENT;
    if (*pidWord(seg, type) != 0) return ANT_XMT_RUNNING;
    break;
  case ANT_PROG_PED_RCV: case ANT_PROG_PED_RCV2:
    if (isNew) return ANT_NO_SEGMENT;
    if (*pidWord(seg, type) != 0) return ANT_RCV_RUNNING;
    break;
  case ANT_PROG_PEDSIM_XMT:
    if (isNew) return ANT_SIM_NO_SEGMENT;
    if (seg->iSimXmtPid != 0) return ANT_SIMXMT_RUNNING;
    break;
  case ANT_PROG_PEDSIM_RCV:
    if (isNew) return ANT_SIM_NO_SEGMENT;
    if (seg->iSimRcvPid != 0) return ANT_SIMRCV_RUNNING;
    break;
  case ANT_PROG_PED_STOP:
    if (isNew) return ANT_NO_SEGMENT;
    break;
  case ANT_PROG_RELAY:
    if (seg->iRelayPid != 0) return ANT_RELAY_RUNNING;
    break;
  default:
    break;
  }
  if (programHasPidWord(type)) *pidWord(seg, type) = static_cast<int32_t>(getpid());
  if (type == ANT_PROG_RELAY) seg->iRelayWord = 0;
  if (type == ANT_PROG_PED_STOP) seg->lShutdown = 1;
  return TAL_SUCCESS;
}

tal_status startAndWait(const char *program, const char *arg, volatile int32_t *ready);

// Leaves after a refusal of steps 7 and 8; a failing detach is reported.
tal_status detachWith(tal_status st) {
  tal_status d = iAntDetach();
  if (!tal_ok(d)) tal_report_status_short(d);
  return st;
}

// Step 7: a later attacher checks the daemons and the setup file.
tal_status checkLaterAttach(ant_status_shm *seg, int type) {
  if (type != ANT_PROG_GENERIC && type != ANT_PROG_KOR8 && type != ANT_PROG_ZEL8 && type != ANT_PROG_OTHER &&
      type != ANT_PROG_RELAY)
    return TAL_SUCCESS;
  // A daemon that should run without a process id is refused; one whose
  // process id no longer runs it (killed: no exit handler cleared the word)
  // is started again here, unless ped_stop is taking the antenna down.
  for (int i = 0; i < ANT_DAEMONS; i++) {
    const ant_daemon_ref d = antDaemon(seg, i);
    if (!d.lWanted) continue;
    const int32_t pid = *d.pPid;
    const bool rcv = strcmp(d.sProgram, "ped_rcv") == 0;
    if (pid == 0) return rcv ? ANT_NO_RCV_PID : ANT_NO_XMT_PID;
    if (lAntDaemonRuns(pid, d.sProgram, d.sArg)) continue;
    if (seg->lShutdown) return rcv ? ANT_NO_RCV_PID : ANT_NO_XMT_PID;
    tal_report_status(ANT_DAEMON_GONE, 2, d.sProgram, pid);
    antClearDeadDaemon(d, pid);
    tal_status st = startAndWait(d.sProgram, d.sArg, d.pReady);
    if (!tal_ok(st)) return st;
    tal_report_status(ANT_DAEMON_RESTARTED, 2, d.sProgram, *d.pPid);
  }
  // A file read on past a value that its field could not take is a failed
  // read here: the process stays attached and its caller acts on the status.
  ant_manual_setup file;
  tal_status st = lim_failedIfNotWhole(lim_read_ant_manual_setup(nullptr, &file));
  if (!tal_ok(st)) return st;
  if (memcmp(&file, &seg->FileSetup, sizeof file) != 0) return ANT_SETUP_CHANGED;
  if (type == ANT_PROG_RELAY && seg->FileSetup.iInterfaceType == ANT_IF_PEDEXPORT)
    return detachWith(ANT_RELAY_TCP);
  return TAL_SUCCESS;
}

// Step 8.7: packet formats of the serial and UDP links.
tal_status checkFormats(const ant_manual_setup &s) {
  if (s.iInterfaceType != ANT_IF_SERIAL && s.iInterfaceType != ANT_IF_NETWORK) return TAL_SUCCESS;
  if (s.lControllingHost && (s.icontrol_format < 2 || s.icontrol_format > 6)) return ANT_BAD_CONTROL_FORMAT;
  if (s.istatus_format < 1 || s.istatus_format > 6) return ANT_BAD_STATUS_FORMAT;
  if (s.lControllingHost && s.icontrol2_format != 0 && (s.icontrol2_format < 2 || s.icontrol2_format > 6))
    return ANT_BAD_CONTROL_FORMAT;
  if (s.istatus2_format > 6) return ANT_BAD_STATUS_FORMAT;
  return TAL_SUCCESS;
}

// Step 8: the first attacher builds the segment and starts the daemons.
tal_status buildSegment(ant_status_shm *seg, int type, int options) {
  // A failed read is said and the defaults stay; a file not read whole builds
  // the segment from what was read of it (its damage said by the read).
  tal_status st = lim_read_ant_manual_setup(nullptr, &seg->FileSetup);
  if (!tal_ok(st)) tal_report_status_short(st);
  if (!seg->FileSetup.lAntAvailable) return detachWith(ANT_NOT_AVAILABLE);
  if (type == ANT_PROG_RELAY && seg->FileSetup.iInterfaceType == ANT_IF_PEDEXPORT) return detachWith(ANT_RELAY_TCP);

  seg->ActiveSetup = seg->FileSetup;
  if (seg->ActiveSetup.iInterfaceType == ANT_IF_PEDEXPORT) {
    st = ReadRemoteSetup();
    if (!tal_ok(st)) return st;
  }
  const ant_manual_setup &s = seg->ActiveSetup;
  if (type == ANT_PROG_RELAY && !s.lControllingHost) return detachWith(ANT_RELAY_NO_CONTROL);

  st = init_sem_set(tal_sem_id(ANT_CLUSTER));
  if (!tal_ok(st)) return st;
  st = checkFormats(s);
  if (!tal_ok(st)) return st;
  st = iAntBuildMasks();
  if (!tal_ok(st)) return st;
  st = iAntBuildInitialState();
  if (!tal_ok(st)) return st;
  if (options & 1) seg->lSimOption = 1;
  if (s.iInterfaceType == ANT_IF_NONE) return TAL_SUCCESS;
  if (s.lStartSimulator && s.iInterfaceType == ANT_IF_SERIAL) {
    seg->lSimXmtStarted = 1;
    seg->lSimRcvStarted = 1;
    (void)startPedSim(seg->lSimOption);   // the simulator's result is not waited on here
  }
  st = startAntDaemons(&seg->Channel[0], 0);
  if (!tal_ok(st)) return st;
  if (s.iInterfaceType != ANT_IF_PEDEXPORT && s.icontrol2_format != 0) {
    st = startAntDaemons(&seg->Channel[1], 1);
    if (!tal_ok(st)) return st;
  }
  seg->lBiteReq[ANT_BITE_REQ_M] = 1;
  return TAL_SUCCESS;
}

// Serial device text: shorter than 160, graphic characters only, and an
// existing file when not empty.  With requireText the text must not be empty.
bool channelTextOk(const char *text, bool requireText, bool mustExist) {
  size_t n = strnlen(text, 160);
  if (n >= 160) return false;
  if (requireText && n == 0) return false;
  for (size_t i = 0; i < n; i++)
    if (!isgraph(static_cast<unsigned char>(text[i]))) return false;
  struct stat sb;
  if (mustExist && n > 0 && stat(text, &sb) != 0) return false;
  return true;
}

// The program directory: TAVO_BIN (in a set-uid process only a trusted one,
// else the directory fixed at build time).
const char *programDir() { return tal_is_setuid() ? tal_setuid_program_dir() : tal_env("TAVO_BIN"); }

// Starts TAVO_BIN<program> as a daemon with one argument and waits for the
// ready word that the program writes (0 not yet, 1 ready, else its status).
tal_status startAndWait(const char *program, const char *arg, volatile int32_t *ready) {
  tal_status st = antForkDaemon(program, arg, ready);
  if (!tal_ok(st)) return st;
  for (int i = 0; i < READY_POLLS; i++) {
    int32_t r = *ready;
    if (r != 0) return r;
    antSleepMs(READY_POLL_MS);
  }
  int32_t r = *ready;
  if (r != 0) return r;
  return tal_status_args(ANT_NOT_READY, 1, program);
}

} // namespace

tal_status antForkDaemon(const char *program, const char *arg, volatile int32_t *ready) {
  const char *dir = programDir();
  if (!dir) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_BIN");
  char path[512];
  if (snprintf(path, sizeof path, "%s%s", dir, program) >= static_cast<int>(sizeof path))
    return tal_errno_status_args(ENAMETOOLONG, 1, program);
  // A program that cannot run fails here at once, not after the ready wait.
  if (!tal_program_allowed(path)) return tal_errno_status_args(ENOENT, 1, path);
  if (access(path, X_OK) != 0) return tal_errno_status_args(errno, 1, path);
  *ready = 0;
  return tal_fork_daemon(path, arg);
}

tal_status startAntDaemons(ant_channel *channel, int secondChannel) {
  ant_status_shm *seg = antSeg();
  if (!seg || !channel) return ANT_NO_SEGMENT;
  const ant_manual_setup &s = seg->ActiveSetup;
  if (s.iInterfaceType == ANT_IF_SERIAL) {
    if (!channelTextOk(secondChannel ? s.schannel2 : s.schannel1, false, true)) return ANT_BAD_CHANNEL;
  } else if (s.iInterfaceType == ANT_IF_NETWORK && !secondChannel) {
    if (!channelTextOk(s.schannel1, true, false)) return ANT_BAD_CHANNEL;
  }
  channel->lRcvWanted = 1;
  if (s.lControllingHost) channel->lXmtWanted = 1;
  tal_status st = startAndWait("ped_rcv", secondChannel ? "PED_RCV2" : "PED_RCV", &channel->iRcvReady);
  if (!tal_ok(st)) return st;
  if (!channel->lXmtWanted) return TAL_SUCCESS;
  return startAndWait("ped_xmt", secondChannel ? "PED_XMT2" : "PED_XMT", &channel->iXmtReady);
}

tal_status iAntInitialize(int type, int options) {
  if (antProcess.lAttached) return antProcess.iType == type ? TAL_SUCCESS : ANT_OTHER_TYPE;
  if (type < 0 || type > ANT_PROG_MAX) return tal_status_args(ANT_BAD_TYPE, 2, "%d", type);

  void *address = nullptr;
  int size = 0, id = -1;
  int16_t isNew = 0;
  tal_status st = tal_shmem_map(ANT_SEGMENT_SIZE, ANT_SEGMENT_NAME, true, &address, &size, &id, &isNew);
  if (!tal_ok(st)) return st;
  auto *seg = static_cast<ant_status_shm *>(address);
  if (isNew) memset(seg, 0, sizeof *seg);

  st = checkType(seg, type, isNew != 0);
  if (!tal_ok(st)) {
    tal_shmem_unmap(address, size, id);
    return st;
  }
  antProcess.pSeg = seg;
  antProcess.iSize = size;
  antProcess.iSegmentId = id;
  antProcess.iType = type;
  antProcess.lSimSide = type == ANT_PROG_PEDSIM_XMT || type == ANT_PROG_PEDSIM_RCV;
  antProcess.lAttached = true;

  st = create_sem_set(ANT_CLUSTER_NAME, ANT_CLUSTER_LOCKS, ANT_CLUSTER_FLAGS, tal_sem_id(ANT_CLUSTER));
  if (!tal_ok(st)) return detachWith(st);
  antProcess.lClusterMine = true;

  filterBind(&antProcess.AngleBinding, &seg->AngleFilter.Head, antLockAngleFilter, antUnlockAngleFilter);
  filterBind(&antProcess.AttitudeBinding, &seg->AttitudeFilter.Head, antLockAttitudeFilter,
             antUnlockAttitudeFilter);

  if (!isNew) return checkLaterAttach(seg, type);
  return buildSegment(seg, type, options);
}

tal_status antAttachDefault() { return iAntInitialize(ANT_PROG_GENERIC, 0); }

tal_status iAntDetach() {
  if (!antProcess.lAttached) return TAL_SUCCESS;
  ant_status_shm *seg = antProcess.pSeg;
  int32_t *word = pidWord(seg, antProcess.iType);
  if (word && *word == static_cast<int32_t>(getpid())) *word = 0;
  // ped_stop removes the cluster; every other program only drops its own
  // record of it, so that a later attach (of another tree's segment, say)
  // can take cluster 5 again.
  if (antProcess.iType == ANT_PROG_PED_STOP) kill_sem_set(tal_sem_id(ANT_CLUSTER));
  else if (antProcess.lClusterMine) {
    tal_status f = forget_sem_set(tal_sem_id(ANT_CLUSTER));
    if (!tal_ok(f)) tal_report_status_short(f);
  }
  tal_status st = tal_shmem_unmap(seg, antProcess.iSize, antProcess.iSegmentId);
  antProcess = ant_process_state{};
  return st;
}
