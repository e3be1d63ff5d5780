// What the spectral per-bin functions read from the global segment besides
// the compute process's own setup words: the default window, the saturation
// check switch and the bin's clutter filter.
#pragma once

#include <algorithm>

#include "noise_levels.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8proc/zel8proc.h"

// Default spectrum window: bits 9-11 of the filter word, 5 at most.
inline int iSpecDefaultWindow(const zel8Global *g) { return std::min((g->zel8NV.opprm.filter >> 9) & 7, 5); }

// Threshold options: bit 2 switches the saturation check off (the same word
// as the moment step's LOG veto reads).
inline bool lSpecNoSaturationCheck(const zel8Global *g) { return lProcNoSaturationCheck(g); }

// Clutter-filter byte of a range bin from the CPI's clutter map sector (0: none).
inline int iSpecBinFilterByte(const zel8Global *g, const cpiDescriptor *cpi, int bin) {
  int map = cpi->iClutterMap;
  if (map < 0 || map >= 1024 || bin < 0 || bin >= ZEL8_MAX_BINS) return 0;
  return g->clutterSectors[map].iBinFilter[bin];
}
inline int iSpecBinFilter(const zel8Global *g, const cpiDescriptor *cpi, int bin) {
  return iSpecBinFilterByte(g, cpi, bin) & 7;
}
