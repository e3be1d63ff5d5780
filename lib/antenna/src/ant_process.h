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
