// ZEL8/Rx range mask: building the bin list and mask bits in a work buffer
// and writing the mask into card memory B.
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/bitarray.h"
#include "vez/zel8rx_fir.h"
#include "vez/zel8rx_rangemask.h"

int32_t iZel8RxRangeToClock(float syMHz, int rxMode, float km) {
  double c = std::floor(static_cast<double>(km) * syMHz / ZEL8RX_KM_PER_MICROSECOND + 0.5);
  if (c > 2e9) c = 2e9;
  if (c < -2e9) c = -2e9;
  int32_t clock = static_cast<int32_t>(c);
  if (rxMode >= 3 && rxMode <= 5) clock = clock >= 0 ? clock & ~1 : -((-clock + 1) & ~1);
  return clock;
}

void Zel8RxRangeMaskReset(zel8RxRangeMaskBuf *buf, const zel8RxMaskGeometry *geo, int gateSpacing) {
  FillInts(&buf->iCount, 0, 2);
  FillInts(buf->iClock, 0, ZEL8RX_MASK_BINS);
  FillFloats(buf->fRangeKm, 0.0f, ZEL8RX_MASK_BINS);
  buf->iGateSpacing = gateSpacing;
  memset(buf->mask, 0, sizeof buf->mask);
  // The card always takes the bin at clock 0 (the burst sample): its bits
  // stay set, while the list starts empty so that a bin at 0 km can still be added.
  iZel8RxRangeMaskAdd(buf, geo, 0.0f);
  buf->iCount = 0;
  buf->lZeroBin = 0;
}

static tal_status report_bin(tal_status status, float km) {
  tal_report_status(status, 1, static_cast<int>(std::floor(km + 0.5f)));
  return status;
}

tal_status iZel8RxRangeMaskAdd(zel8RxRangeMaskBuf *buf, const zel8RxMaskGeometry *geo, float km) {
  const int32_t c = iZel8RxRangeToClock(geo->fSyMHz, geo->iRxMode, km);
  const int k = geo->iWordsPerBin, g = geo->iStep;
  if (c < 0 || static_cast<int64_t>(c) + static_cast<int64_t>(k) * g > ZEL8RX_MASK_LAST_CLOCK)
    return report_bin(ZEL8RX_BIN_OUT_OF_RANGE, km);
  // A bin at clock 0 is known by its flag (init leaves its bits set).  Any
  // other bin must find all of its clocks free: a clock shared with another
  // bin would make the card take one word for two bins and shift every
  // later word of the pulse.
  bool taken = c == 0 ? buf->lZeroBin != 0 : false;
  for (int j = 0; c != 0 && j < k && !taken; j++) taken = lTestBit32(buf->mask, c + j * g) != 0;
  if (taken) return report_bin(ZEL8RX_BIN_DUPLICATE, km);
  if (buf->iCount >= ZEL8RX_MASK_BINS) return TAL_SUCCESS;
  for (int j = 0; j < k; j++) lSetBit32(buf->mask, c + j * g);
  buf->iClock[buf->iCount] = c;
  buf->fRangeKm[buf->iCount] = km;
  buf->iCount++;
  if (c == 0) buf->lZeroBin = 1;
  return TAL_SUCCESS;
}

void Zel8RxRangeMaskWrite(zel8RxRangeMaskBuf *buf, const zel8RxMaskGeometry *geo, uint32_t *memB) {
  // The older card ends its pulse at one more mark after the last bin.
  if (!geo->lNewer && buf->iCount > 0) {
    int64_t end = static_cast<int64_t>(geo->iWordsPerBin) * buf->iGateSpacing + buf->iClock[buf->iCount - 1];
    if (end >= 0 && end <= ZEL8RX_MASK_LAST_CLOCK) lSetBit32(buf->mask, static_cast<int>(end));
  }
  const int shift = geo->iRxMode >= 3 && geo->iRxMode <= 5 ? 1 : 0;
  for (int i = 0; i < ZEL8RX_MASK_WORDS; i++) memB[ZEL8RX_MASK_MEMB + i] = buf->mask[i] << shift;
}

// --- Unit forms ---------------------------------------------------------------

static zel8RxMaskGeometry geometry(Zel8RxUnit *u) {
  zel8RxMaskGeometry g;
  g.fSyMHz = u->fSyClkMHz;
  g.iRxMode = u->iRxMode;
  g.iWordsPerBin = iZel8RxWordsPerBin(u);
  g.iStep = 0;
  g.lNewer = lZel8RxIsDualIfd(u);
  return g;
}

static bool mask_busy(Zel8RxUnit *u) { return (zel8rxRd(u, ZEL8RX_REG_RANGEMASK) & ZEL8RX_RANGEMASK_BUSY) != 0; }

void Zel8RxRangeMaskEnable(Zel8RxUnit *u, bool on) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t v = zel8rxRd(u, ZEL8RX_REG_RANGEMASK);
  if (on) {
    zel8rxWr(u, ZEL8RX_REG_RANGEMASK, v | ZEL8RX_RANGEMASK_RUN);
  } else {
    zel8rxWr(u, ZEL8RX_REG_RANGEMASK, v & ~ZEL8RX_RANGEMASK_RUN);
    lZel8RxPollWhile(u, "range mask engine busy", mask_busy, 20);
  }
  pthread_mutex_unlock(&u->unitMutex);
}

static zel8RxRangeMaskBuf *work(Zel8RxUnit *u) { return reinterpret_cast<zel8RxRangeMaskBuf *>(u->pRangeMask); }

void Zel8RxRangeMaskInit(Zel8RxUnit *u, int gateSpacing) {
  pthread_mutex_lock(&u->acqMutex);
  Zel8RxRangeMaskEnable(u, false);
  if (!u->pRangeMask) {
    auto *buf = static_cast<zel8RxRangeMaskBuf *>(malloc(sizeof(zel8RxRangeMaskBuf)));
    if (!buf) {
      tal_report_status(tal_errno_status_args(errno, 1, "Zel8RxRangeMaskInit()"), TAL_REPORT_FATAL);
      exit(1);
    }
    u->pRangeMask = reinterpret_cast<int32_t *>(buf);
  }
  zel8RxMaskGeometry g = geometry(u);
  g.iStep = gateSpacing / iZel8RxClockFactor(u);
  Zel8RxRangeMaskReset(work(u), &g, gateSpacing);
}

void Zel8RxAddRangeBin(Zel8RxUnit *u, float km) {
  zel8RxRangeMaskBuf *buf = work(u);
  if (!buf) return;  // no mask being built
  zel8RxMaskGeometry g = geometry(u);
  g.iStep = buf->iGateSpacing / iZel8RxClockFactor(u);
  iZel8RxRangeMaskAdd(buf, &g, km);
}

void Zel8RxLoadRangeMask(Zel8RxUnit *u, void *listCopy) {
  zel8RxRangeMaskBuf *buf = work(u);
  if (!buf) return;
  zel8RxMaskGeometry g = geometry(u);
  g.iStep = buf->iGateSpacing / iZel8RxClockFactor(u);
  Zel8RxRangeMaskWrite(buf, &g, u->pMemB);
  if (listCopy) memcpy(listCopy, buf, ZEL8RX_MASK_LIST_BYTES);
  free(buf);
  u->pRangeMask = nullptr;
  pthread_mutex_unlock(&u->acqMutex);
}
