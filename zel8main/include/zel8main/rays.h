// Ray processing and ray output words; CPI finding.
#pragma once

#include <cstdint>

#include "zel8_mmproc.h"

// Output arrays by internal mask bit.
enum : int {
  OUT_DBZ, OUT_DBT, OUT_VEL, OUT_WID, OUT_ZDR, OUT_KDP, OUT_PHIDP, OUT_RHOHV, OUT_SQI, OUT_LDRH,
  OUT_RHOH, OUT_PHIH, OUT_LDRV, OUT_RHOV, OUT_PHIV, OUT_FLAGS,
};

void processRay(uint32_t request);
uint16_t iCpiMismatchFlags(const cpiDescriptor *cpi);

// CPI finding.
void waitForNextCPI(cpiDescriptor *cpi, bool notContinuous);
bool lFindNextCPI(cpiDescriptor *previous, cpiDescriptor *out, bool first, bool notContinuous);
bool lFindNextCPI_batch(cpiDescriptor *previous, cpiDescriptor *out, bool first, bool notContinuous);
bool lRejectCpi(cpiDescriptor *cpi, zel8PulseHdr **hdrs);
bool groupPulsesDefault(cpiDescriptor *cpi, zel8PulseHdr **hdrs);
bool groupPulsesBatch(cpiDescriptor *cpi, zel8PulseHdr **hdrs);
void splitBinsForTasks(cpiDescriptor *cpi);
int iFindClutterSector(uint16_t az, uint16_t el);
void clearClutterSectors();
bool lLeftRayWindow(uint16_t angle, int rayIndex);
int iNearestRayIndex(uint16_t angle);
// CPI history: a CPI whose last pulse is at most ms old was processed.
bool lRecentCpi(uint32_t ms);
