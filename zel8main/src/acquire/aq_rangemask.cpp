// Range masks onto both receivers, the table of range-sample times in
// zel8_global, the bin phase tables built from it, and clock counts back to
// range-bin indices.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tal/status.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_rangemask.h"
#include "zel8main/acquire.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

binPhaseEntry binPhaseTable[2][3072];

// The range mask list of the primary card as last loaded (count, zero-bin
// flag, clocks, ranges), kept for read-back.
static zel8RxRangeMaskBuf *lastList;

const zel8RxRangeMaskBuf *pRangeMaskList() { return lastList; }

static std::atomic<uint32_t> gMaskLoads{0};

uint32_t iRangeMaskLoads() { return gMaskLoads.load(); }

static void initEngines() {
  gMaskLoads.fetch_add(1);   // odd: a load goes in
  const int spacing = iRangeToAqClocks(currentPw());
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxRangeMaskInit(u, spacing);
}

static void addRange(float km) {
  for (Zel8RxUnit *u : zm.rx)
    if (u) Zel8RxAddRangeBin(u, km);
}

// Loads the built masks, copies card 0's sample times (the range bins; a
// sample at clock 0 is the burst sample, which comes before the bins and is
// not one of them) and enables both engines.
static void loadEngines() {
  auto *list = static_cast<zel8RxRangeMaskBuf *>(calloc(1, sizeof(zel8RxRangeMaskBuf)));
  for (int c = 0; c < 2; c++) {
    Zel8RxUnit *u = zm.rx[c];
    if (!u) continue;
    Zel8RxLoadRangeMask(u, c == 0 ? list : nullptr);
    Zel8RxRangeMaskEnable(u, true);
  }
  if (list && zm.rx[0]) {
    zel8Global *g = zg();
    int n = 0;
    for (int i = 0; i < list->iCount && n < ZEL8_MAX_BINS; i++)
      if (list->iClock[i] != 0) g->binStartTable[n++] = list->iClock[i];
    g->iAcquiredBins = n;
    std::swap(list, lastList);
  }
  free(list);
  buildBinPhaseTables();
  gMaskLoads.fetch_add(1);   // even again: loaded
}

void loadRangeMaskBits(const uint16_t *mask) {
  const zel8NV *nv = nvLive();
  const zel8Pwdef *pw = currentPw();
  // The mask in force, as the ray processing reads it.
  if (mask != zg()->rangeMaskBits) memcpy(zg()->rangeMaskBits, mask, sizeof zg()->rangeMaskBits);
  initEngines();
  // binRangeTable keeps each bin's range on the mask's own grid (without the
  // waveguide), so that the pulse info rebuilds exactly this mask from it.
  int n = 0;
  for (int i = 0; i < 8192; i++) {
    if (!((mask[i >> 4] >> (i & 15)) & 1)) continue;
    float r = pw->fRangeMaskRes * 0.001f * static_cast<float>(i);
    if (n < ZEL8_MAX_BINS) zg()->binRangeTable[n++] = r;
    if (i > 0) r += static_cast<float>(nv->iwaveguide_length) * 0.001f;
    addRange(r);
  }
  loadEngines();
}

void loadSpacedRangeMask(float start, float spacing, int count) {
  const zel8NV *nv = nvLive();
  const float minSpacing = fAqClocksToRange(currentPw());
  if (spacing < minSpacing) {
    tal_report_status(ZEL8_RANGE_SPACING, 1, static_cast<int>(std::floor(spacing + 0.5f)));
    spacing = minSpacing;
  }
  start = std::max(start, 0.0f);
  if (start > 0.0001f) start = std::max(start, spacing / 1000.0f);
  initEngines();
  for (int i = 0; i < count; i++) {
    float r = start + static_cast<float>(i) * spacing / 1000.0f;
    if (i < ZEL8_MAX_BINS) zg()->binRangeTable[i] = r;
    if (r > 0.0001f) r += static_cast<float>(nv->iwaveguide_length) * 0.001f;
    addRange(r);
  }
  loadEngines();
}

void buildBinPhaseTables() {
  const zel8Global *g = zg();
  const int n = std::min(g->iAcquiredBins, ZEL8_MAX_BINS);
  if (n <= 0) return;
  const zel8NV *nv = nvLive();
  const double clock = fFirstRxSyClkMHz();
  if (clock <= 0) return;
  const int mode = g->iRxMode;
  const int tables = mode >= 1 && mode <= 3 ? 2 : 1;
  for (int i = 0; i < tables; i++) {
    const double F = (i == 1 && mode == 1) ? nv->fifreq_drx : nv->fifreq;
    double e = (F / clock - 1.0) * 2.0 * M_PI;
    if (!nv->lifsign) e = -e;
    for (int j = 0; j < n; j++) {
      // The phase advance is periodic in whole cycles: reduce before the
      // float conversion so that large sample times keep their precision.
      const double a = std::remainder(static_cast<double>(g->binStartTable[j]) * e, 2.0 * M_PI);
      binPhaseTable[i][j] = binPhaseEntry{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
  }
}

int iRangeBinAtCount(int32_t c) {
  const zel8Global *g = zg();
  const int n = std::min(g->iAcquiredBins, ZEL8_MAX_BINS);
  if (n <= 0 || c < g->binStartTable[0]) return 0;
  int step = 1;
  while (step * 2 <= n) step *= 2;
  int idx = 0;  // binStartTable[idx] <= c
  for (; step > 0; step /= 2)
    if (idx + step < n && g->binStartTable[idx + step] <= c) idx += step;
  return idx + 1;
}

int iBinAfterImpulse() {
  const int channels = zm.rx[0] ? iZel8RxNumChannels(zm.rx[0]) : 1;
  const double clock = fFirstRxSyClkMHz();
  return iRangeBinAtCount(channels * currentPw()->implength + static_cast<int32_t>(std::ceil(0.6 * clock)));
}
