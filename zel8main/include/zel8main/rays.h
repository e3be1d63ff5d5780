// Ray processing and ray output words; CPI finding, the CPI history, the
// ray-angle table and the clutter-filter sectors.
#pragma once

#include <cstdint>

#include "zel8_mmproc.h"
#include "zel8_pulse.h"

// Output arrays by internal mask bit.
enum : int {
  OUT_DBZ, OUT_DBT, OUT_VEL, OUT_WID, OUT_ZDR, OUT_KDP, OUT_PHIDP, OUT_RHOHV, OUT_SQI, OUT_LDRH,
  OUT_RHOH, OUT_PHIH, OUT_LDRV, OUT_RHOV, OUT_PHIV, OUT_FLAGS,
};

// Request bit of each output array (bit 15 adds arrays 0-3 as paired bytes).
constexpr int rayRequestBit[16] = {14, 13, 12, 11, 10, 7, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// Pulse headers a CPI can name at most (a batch CPI: 1,024 batch samples +
// isamp + 1).
constexpr int RAY_MAX_HDRS = 2 * 1024 + 1;
constexpr int CPI_HISTORY = 45;

// ---------------------------------------------------------------------------
// Ray processing.
void processRay(uint32_t request);
uint16_t iCpiMismatchFlags(const cpiDescriptor *cpi);
void outputRayHeader(const cpiDescriptor *cpi, bool empty);
// A pulse of the CPI took angles held at the antenna's last sample: asked
// of the pulses' own times (when their angles were stamped).
bool lCpiAnglesHeld(const cpiDescriptor *cpi);
void outputEmptyRay(uint32_t request);
void outputMomentWords(uint32_t request);
void outputParamArray(int array);
void outputTimeSeries();
void outputTimeSeriesChannel(int count, int channel);
void outputSpectra();
// Index, among the bins acquired under a pulse info, of the acquired bin
// nearest to the first bin of the current range mask (the earlier on a tie).
int iCpiBinOffset(const zel8PulseInfo *info);
// Rays made empty because the CPI's pulses were taken with another range
// mask (mismatch bits 0x80 or 0x02 not ignored, `flags`): says once per pair
// of masks what the pulses hold and what the mask in force asks for.  A
// ray without that mismatch (flags 0) ends the episode.
void sayRangeMaskMismatch(const zel8PulseInfo *info, uint16_t flags);
// Default task hook: contiguous output-bin blocks per compute process into
// the task arguments of zel8_mmproc.
void splitBinsForTasks(int32_t (*args)[2], const cpiDescriptor *cpi, zel8PulseHdr **hdrs, int task);

// CPI history: a ring of the last 45 CPIs, computed or not.
struct cpiHistoryRing {
  cpiDescriptor entry[CPI_HISTORY];
  int32_t iNewest;
};
extern cpiHistoryRing cpiHistory;
// Zeroes the ring and its index ("HostCmds" thread start).
void clearCpiHistory();
// The newest entry of the ring.
const cpiDescriptor *pNewestCpi();
// True when the last pulse of the newest processed CPI was stored less than
// ms milliseconds ago: data processing is active.
bool lRecentCpi(uint32_t ms);

// ---------------------------------------------------------------------------
// CPI finding.
struct cpiFinderCtx;
using cpiFinderFn = bool (*)(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t start, const cpiFinderCtx *ctx);
struct cpiFinderCtx {
  int n;                                   // pulses wanted
  int rule;                                // start rule 0, 1 or 2
  bool (*recent)(const cpiDescriptor *cpi, bool notContinuous, const cpiFinderCtx *ctx);
  bool (*startTest)(const zel8PulseHdr *hdr);
  cpiFinderFn finder;
  int batchStop;
};

// CPI count and the first pulse of the last accepted CPI.
extern int32_t iCpiCount;
extern uint32_t iLastCpiStart;
// Processing start: count 0, and the first CPI begins after the newest pulse.
void resetCpiFinding();

void waitForNextCPI(cpiDescriptor *cpi, bool notContinuous);
// A CPI wait that timed out (newestAtStart: the stream's newest pulse when it
// began): logged once while the stream gets no pulse at all, naming the
// writer it waits for; noteStreamFed logs their return.
void noteStreamIdle(uint32_t newestAtStart, double waitedSec);
void noteStreamFed();
bool lFindNextCPI(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous);
bool lFindNextCPI_batch(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous);
bool lIntFindNextCPI_kernel(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous,
                            const cpiFinderCtx *ctx);
bool lIntFindNextCPI_uniform(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t start, const cpiFinderCtx *ctx);
bool lIntFindNextCPI_dualPRF(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t start, const cpiFinderCtx *ctx);
bool lIntFindNextCPI_byStart(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t start, const cpiFinderCtx *ctx);
bool lCpiIsRecent(const cpiDescriptor *cpi, bool notContinuous, const cpiFinderCtx *ctx);
bool lUsableStartPulse(const zel8PulseHdr *hdr);
bool lBatchStartPulse(const zel8PulseHdr *hdr);
bool lRejectCpi(cpiDescriptor *cpi, zel8PulseHdr **hdrs);
bool groupPulsesDefault(cpiDescriptor *cpi, zel8PulseHdr **hdrs);
bool groupPulsesBatch(cpiDescriptor *cpi, zel8PulseHdr **hdrs);
void setPartBinStats(ProcInCPI *part, zel8PulseHdr **hdrs);
void printProcInCPI(const ProcInCPI *part);

// Ray-angle table (16-bit binary angles of zel8_global).
int iRayAngleIndex(uint16_t angle);
int iNearestRayIndex(uint16_t angle);
int iNextRayIndex(int index);
int iPrevRayIndex(int index);
bool lLeftRayWindow(uint16_t angle, int rayIndex);

// Clutter-filter sectors.
int iFindClutterSector(uint16_t az, uint16_t el);
void clearClutterSectors();
void setClutterSectorBounds();
