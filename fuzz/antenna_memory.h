// The antenna status segment in this process's memory for the antenna fuzz
// entry points: attached as a given program type without a shared segment
// or a semaphore cluster (the cluster's locks report that they are missing
// and go on), built as the first attacher builds it from the setup's
// defaults, with every setup time that makes a command wait set to 0.  The
// segment is built once and copied per input.
#pragma once

#include <cstdio>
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

using antAdjust = void (*)(ant_manual_setup &, const uint8_t *, size_t);

// A fresh segment as the first attacher builds it, in full: the BITE setup
// read alone (the default values of the whole BITE structure, walked by the
// setup engine) costs more than most inputs' own work.
inline void antMemoryBuild(antAdjust adjust, const uint8_t *bytes, size_t n) {
  ant_status_shm *seg = g_antSeg;
  memset(static_cast<void *>(seg), 0, sizeof *seg);
  seg->FileSetup = g_antDefaults;
  seg->ActiveSetup = g_antDefaults;
  if (adjust) adjust(seg->ActiveSetup, bytes, n);
  iAntBuildMasks();
  iAntBuildInitialState();
  seg->iControlMask &= ~ANT_BIT_RADIATE;
}

// The clock words of the initial state, set to now as a build now would.
inline void antMemoryStamp(ant_status_shm *seg) {
  uint32_t now = GetTimeMs();
  GetTimeYmds(&seg->RadiateOnTime, 1);
  for (uint32_t &t : seg->iNstFilterTime) t = now;
  seg->iPacketTimeMs = now;
  seg->iAngleTimeMs = now;
  seg->iInuTimeMs = now;
}

inline ant_status_shm *g_antBuilt;   // the segment built once, unadjusted

// Per input: a copy of the segment built once, adjusted, with the words of
// the initial state that follow the adjusted setup words (the masks, the
// extended status of format 6) made again, and stamped with the time.
inline ant_status_shm *antMemoryReset(antAdjust adjust, const uint8_t *bytes, size_t n) {
  ant_status_shm *seg = g_antSeg;
  if (!g_antBuilt) {
    antMemoryBuild(adjust, bytes, n);
    return seg;
  }
  memcpy(static_cast<void *>(seg), static_cast<const void *>(g_antBuilt), sizeof *seg);
  if (adjust) adjust(seg->ActiveSetup, bytes, n);
  iAntBuildMasks();
  seg->iControlMask &= ~ANT_BIT_RADIATE;
  seg->lExtStatus = seg->ActiveSetup.istatus_format == 6 ? 1 : 0;
  antMemoryStamp(seg);
  return seg;
}

// Once, after antMemoryAttach: builds the segment to copy from and checks
// that for each of the sample inputs (n bytes each) the copy gives the same
// segment as a full build, clock words aside.  When the initial state has
// come to depend on what adjust changes, says so and leaves antMemoryReset
// building in full (slow, but right).
inline bool antMemoryPrepare(antAdjust adjust, const uint8_t *samples, size_t count, size_t n) {
  g_antBuilt = static_cast<ant_status_shm *>(aligned_alloc(64, (sizeof(ant_status_shm) + 63) / 64 * 64));
  ant_status_shm *full = static_cast<ant_status_shm *>(aligned_alloc(64, (sizeof(ant_status_shm) + 63) / 64 * 64));
  if (!g_antBuilt || !full) return false;
  antMemoryBuild(nullptr, nullptr, 0);
  memcpy(static_cast<void *>(g_antBuilt), static_cast<const void *>(g_antSeg), sizeof *g_antSeg);
  bool same = true;
  for (size_t k = 0; k < count && same; k++) {
    const uint8_t *b = samples + k * n;
    antMemoryBuild(adjust, b, n);
    antMemoryStamp(g_antSeg);
    memcpy(static_cast<void *>(full), static_cast<const void *>(g_antSeg), sizeof *full);
    antMemoryReset(adjust, b, n);
    memcpy(&g_antSeg->RadiateOnTime, &full->RadiateOnTime, sizeof full->RadiateOnTime);
    memcpy(g_antSeg->iNstFilterTime, full->iNstFilterTime, sizeof full->iNstFilterTime);
    g_antSeg->iPacketTimeMs = full->iPacketTimeMs;
    g_antSeg->iAngleTimeMs = full->iAngleTimeMs;
    g_antSeg->iInuTimeMs = full->iInuTimeMs;
    same = memcmp(static_cast<const void *>(full), static_cast<const void *>(g_antSeg), sizeof *full) == 0;
  }
  free(full);
  if (!same) {
    fprintf(stderr, "antenna fuzz: a copied segment differs from a full build; building in full per input\n");
    free(g_antBuilt);
    g_antBuilt = nullptr;
  }
  return same;
}

} // namespace fuzzsupport
