// Per-process state of the antenna library (attach record and filter
// bindings), shared by the library's sources and no one else.
#pragma once

#include "antenna.h"

struct ant_process_state {
  bool lAttached;
  int iType;                     // program type while attached
  ant_status_shm *pSeg;
  int iSize;
  int iSegmentId;
  bool lSimSide;                 // attached as type 5 or 6
  bool lClusterMine;             // cluster 5 was created or attached by this attach
  bool lChatStalled;             // a CHAT byte found the queue full and was dropped
  uint16_t iChatStallRead;       // the queue's read index then (the stall lasts while it stays)
  filter_binding AngleBinding;
  filter_binding AttitudeBinding;
};

extern ant_process_state antProcess;

// The segment of an attached process; null otherwise.
inline ant_status_shm *antSeg() { return antProcess.lAttached ? antProcess.pSeg : nullptr; }

// A sleep of whole milliseconds (nothing for 0 or less).
void antSleepMs(int ms);

// Starts TAVO_BIN<program> as a daemon with one argument after clearing its
// ready word; does not wait for it.
tal_status antForkDaemon(const char *program, const char *arg, volatile int32_t *ready);

// One antenna daemon of the segment: channel 0 or 1, receiver or transmitter.
struct ant_daemon_ref {
  const char *sProgram;          // "ped_rcv" / "ped_xmt"
  const char *sArg;              // its argument, "PED_RCV" ... "PED_XMT2"
  int32_t *pPid;
  volatile int32_t *pReady;
  bool lWanted;
  const ant_channel *pChannel;   // its channel record (the byte counters)
  bool lTransmitter;             // ped_xmt
};
// Daemon i = 0..3: channel 1 receiver, channel 1 transmitter, channel 2
// receiver, channel 2 transmitter.
constexpr int ANT_DAEMONS = 4;
ant_daemon_ref antDaemon(ant_status_shm *seg, int i);
// A daemon's pid word of a process that no longer runs it: the locks it may
// have died holding are freed and the word is cleared (compare-and-swap, so
// that a successor that claimed it meanwhile keeps it).
void antClearDeadDaemon(const ant_daemon_ref &d, int32_t deadPid);
