// The antenna status segment in this process's memory for the antenna fuzz
// entry points: attached as a given program type without a shared segment
// or a semaphore cluster (the cluster's locks report that they are missing
// and go on), built as the first attacher builds it from the setup's
// defaults, with every setup time that makes a command wait set to 0.
#pragma once

#include <cstdlib>
#include <cstring>

#include "ant_filter.h"
#include "ant_process.h"
#include "antenna.h"
#include "tal/tavo_desc.h"

namespace fuzzsupport {

inline ant_status_shm *g_antSeg;
inline ant_manual_setup g_antDefaults;

// Once: the segment memory and the attach record of program type `type`.
inline void antMemoryAttach(int type) {
  // No setup files: the BITE setup read fails and leaves no units.
  setenv("TAVO_CONFIG", "/nonexistent/fuzz", 1);
  g_antSeg = static_cast<ant_status_shm *>(aligned_alloc(64, (sizeof(ant_status_shm) + 63) / 64 * 64));
  lim_bind_tavo("ant_manual_setup", &g_antDefaults, LIM_MODE_DEFAULT, nullptr);
  g_antDefaults.fRadiateTogglePeriod = 0;
  g_antDefaults.fnoise_toggle_time = 0;
  g_antDefaults.fsiggen_settle = 0;
  g_antDefaults.freport_mode_delay = 0;
  antProcess.pSeg = g_antSeg;
  antProcess.iSize = static_cast<int>(sizeof(ant_status_shm));
  antProcess.iSegmentId = -1;
  antProcess.iType = type;
  antProcess.lSimSide = false;
  antProcess.lAttached = true;
  filterBind(&antProcess.AngleBinding, &g_antSeg->AngleFilter.Head, nullptr, nullptr);
  filterBind(&antProcess.AttitudeBinding, &g_antSeg->AttitudeFilter.Head, nullptr, nullptr);
}

// Per input: a fresh segment as the first attacher builds it.  The radiate
// control stays disabled so that WAITRAD never waits.
inline ant_status_shm *antMemoryReset(void (*adjust)(ant_manual_setup &, const uint8_t *, size_t),
                                      const uint8_t *bytes, size_t n) {
  ant_status_shm *seg = g_antSeg;
  memset(static_cast<void *>(seg), 0, sizeof *seg);
  seg->FileSetup = g_antDefaults;
  seg->ActiveSetup = g_antDefaults;
  if (adjust) adjust(seg->ActiveSetup, bytes, n);
  iAntBuildMasks();
  iAntBuildInitialState();
  seg->iControlMask &= ~ANT_BIT_RADIATE;
  return seg;
}

} // namespace fuzzsupport
