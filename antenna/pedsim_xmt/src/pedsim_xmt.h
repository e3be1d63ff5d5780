// Shared parts of pedsim_xmt: the per-process simulator state, the step that
// advances the simulated pedestal and the packet builders.
#pragma once

#include <cstdint>

#include "ant_motion.h"
#include "ant_pedsim.h"

// Kept by the process between steps.
struct pedsim_state {
  ant_axis_model Az;
  ant_axis_model El;
  uint32_t iPolarChangeMs;   // last change of the reported polarization
  bool lSysAActive;          // DualSys systems active in the previous step
  bool lSysBActive;
  uint32_t iSwitchMs;        // last time a DualSys system became active
};

// Word index into iExtStatus of the DualSys word at a segment offset.
constexpr int dualsys_word(int offset) { return (offset - 476) / 4; }

void pedSimStep(ped_sim_shm *p, pedsim_state *s, uint32_t now);

// Angle packet of receive format 1, 2, 3, 4 or 6 into out (47 bytes room);
// returns its length, 0 for another format.
int iBuildAnglePacket(const ped_sim_shm *p, int format, uint8_t *out);
// Status packet of a QBite unit (iunit_length bytes, 3 to 128); returns the length.
int iBuildQBitePacket(const ped_sim_shm *p, int unit, uint8_t *out);
// Time packet (11 bytes) of the drifting antenna clock at Unix time sec.usec.
void buildTimePacket(long sec, long usec, bool utc, uint8_t out[11]);
// Seconds the simulated clock runs ahead (negative: behind) at Unix time sec.
int iClockDrift(long sec);
