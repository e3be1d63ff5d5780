// ZEL8/Rx range mask: the work buffer in which a mask of range bins is
// built (one bit per SY clock of a pulse), and its load into card memory B.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/status.h"
#include "vez/zel8rx.h"

constexpr tal_status ZEL8RX_BIN_OUT_OF_RANGE = 0x6E0006;  // argument: range in km, rounded
constexpr tal_status ZEL8RX_BIN_DUPLICATE = 0x6E0007;     // argument: range in km, rounded

constexpr int ZEL8RX_MASK_BINS = 3072;
constexpr int ZEL8RX_MASK_WORDS = 16384;          // 524,288 clocks
constexpr int32_t ZEL8RX_MASK_LAST_CLOCK = 0x7FFFF;
constexpr uint32_t ZEL8RX_MASK_MEMB = 0x4000;     // first word of the mask in memory B
// Register 40 (ZEL8RX_REG_RANGEMASK): bit 0 run, bit 1 busy.
constexpr uint32_t ZEL8RX_RANGEMASK_RUN = 1, ZEL8RX_RANGEMASK_BUSY = 2;
// Light delay: SY clocks of a range r km are r x SY MHz / 0.14989625.
constexpr double ZEL8RX_KM_PER_MICROSECOND = 0.14989625;

struct zel8RxRangeMaskBuf {
  int32_t iCount;                        // bins in the list
  int32_t lZeroBin;                      // a bin at clock 0 has been added
  int32_t iClock[ZEL8RX_MASK_BINS];      // SY clock of each bin, in the order added
  float fRangeKm[ZEL8RX_MASK_BINS];      // its range
  int32_t iGateSpacing;                  // G given to init
  uint32_t mask[ZEL8RX_MASK_WORDS];      // bit n set: the card takes a word at clock n
};
static_assert(sizeof(zel8RxRangeMaskBuf) == 22531 * 4);
// The list copy handed out by the load: count, flag, clocks, ranges.
constexpr size_t ZEL8RX_MASK_LIST_BYTES = offsetof(zel8RxRangeMaskBuf, iGateSpacing);
static_assert(ZEL8RX_MASK_LIST_BYTES == 24584);

// How a card builds its mask: SY clock, receiver mode, words per bin k and
// the clock step g between the words of one bin.
struct zel8RxMaskGeometry {
  float fSyMHz;
  int32_t iRxMode;
  int32_t iWordsPerBin;
  int32_t iStep;
  bool lNewer;
};

// Pure steps of the unit forms below.
void Zel8RxRangeMaskReset(zel8RxRangeMaskBuf *buf, const zel8RxMaskGeometry *geo, int gateSpacing);
// SY clock of a range in km (even in receiver modes 3 to 5).
int32_t iZel8RxRangeToClock(float syMHz, int rxMode, float km);
// Adds one bin: 1, or the status that the unit form reports.  A full list
// gives 1 and adds nothing.
tal_status iZel8RxRangeMaskAdd(zel8RxRangeMaskBuf *buf, const zel8RxMaskGeometry *geo, float km);
// Writes the mask into card memory B (16384 words from ZEL8RX_MASK_MEMB).
void Zel8RxRangeMaskWrite(zel8RxRangeMaskBuf *buf, const zel8RxMaskGeometry *geo, uint32_t *memB);

// Unit forms.
void Zel8RxRangeMaskEnable(Zel8RxUnit *unit, bool on);
void Zel8RxRangeMaskInit(Zel8RxUnit *unit, int gateSpacing);
void Zel8RxAddRangeBin(Zel8RxUnit *unit, float km);
void Zel8RxLoadRangeMask(Zel8RxUnit *unit, void *listCopy);
