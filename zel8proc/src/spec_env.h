// What the spectral per-bin functions read from the global segment: the
// co-polar channel, its noise power, the default window and the bin's filter.
#pragma once

#include <algorithm>

#include "noise_levels.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "pending_spec.h"

// Polarisation code: bits 12-13 of the operating flags.
inline int iSpecPolarization(const zel8Global *g) { return (g->zel8NV.opprm.iflags >> 12) & 3; }

// 1 when the co-polar signal lies on receiver channel 1.
inline int iSpecCoPolarChannel(const zel8Global *g) {
  return lVertOnlyDualRx(g->iRxMode, static_cast<uint8_t>(g->zel8NV.lCoPolOnPriRx), iSpecPolarization(g)) ? 1 : 0;
}

// I + Q noise power of a channel's record in use.
inline float fSpecNoisePower(const zel8Global *g, int channel) {
  const noiseRecord *pair = pCurrentNoiseLevels(g, pProcStream());
  return pair[channel].fPowerI + pair[channel].fPowerQ;
}

// Default spectrum window: bits 9-11 of the filter word, 5 at most.
inline int iSpecDefaultWindow(const zel8Global *g) { return std::min((g->zel8NV.opprm.filter >> 9) & 7, 5); }

// Threshold options (the filter word): bit 2 switches the saturation check off.
inline bool lSpecNoSaturationCheck(const zel8Global *g) { return (g->zel8NV.opprm.filter & 4) != 0; }

// Clutter-filter number 0..7 of a range bin from the CPI's clutter map sector.
inline int iSpecBinFilter(const zel8Global *g, const cpiDescriptor *cpi, int bin) {
  int map = cpi->iClutterMap;
  if (map < 0 || map >= 1024 || bin < 0 || bin >= ZEL8_MAX_BINS) return 0;
  return g->clutterSectors[map].iBinFilter[bin] & 7;
}
