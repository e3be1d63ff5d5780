// Ray driver: per-bin (I,Q) series of one CPI, gathered 8 bins at a time and
// dealt to the compute processes in interleaved blocks of 8, the mode's
// per-bin function, and the per-bin result words; with the small support
// functions of the per-bin functions.
#include <cmath>
#include <cstring>

#include "tal/angle.h"
#include "zel8proc/zel8proc.h"
#include "zel8ts_reader.h"

namespace {
constexpr int MAX_PULSES = 1024;
constexpr int TRIP_FLOATS = 2048;   // 8192 bytes of scratch per trip

zel8Complex g_phase[2][MAX_PULSES];
zel8Complex g_local[8 * 2 * MAX_PULSES];
float g_trips[6][TRIP_FLOATS];
} // namespace

int iProcDealtBin(int k, int nProcs, int index) { return k % 8 + (nProcs * (k / 8) + index) * 8; }

static_assert(PROC_DEAL_MAX % 8 == 0 && PROC_DEAL_MAX <= PROC_BLOCK_BINS, "a dealt block is one run at most");

int iProcDealSize(int nBins, int nProcs) {
  if (nProcs < 1) nProcs = 1;
  int eights = nBins / (8 * 4 * nProcs);
  return 8 * (eights < 1 ? 1 : (eights > PROC_DEAL_MAX / 8 ? PROC_DEAL_MAX / 8 : eights));
}

int iProcDealtBinOf(int k, int nProcs, int index, int deal) {
  return k % deal + (nProcs * (k / deal) + index) * deal;
}

namespace {

// Result words of bin and its later trips, as step 8 of the driver.
void writeResultWords(zel8Mmproc *mm, const zel8Global *g, int bin, int nBins, int tripStride, int nPulses,
                      const procBinResult &result) {
  for (int t = 0; t < 6; ++t) {
    int bt = bin + t * tripStride;
    if (bt >= nBins || !(result.b[4] & (1 << t))) continue;
    if (t > 0 && tripStride <= 0) continue;
    procResultWord &w = mm->results[bt];
    w.lValid = 1;
    w.iMode[0] = result.b[5];
    w.iMode[1] = result.b[6];
    w.nPulses = static_cast<uint16_t>(nPulses);
    w.fRangeKm = g->binRangeTable[bt];
  }
}

// Sample 0 of each pulse of a channel, from the run layout (as the gather reads them).
void rowPointers(const tsIQRunLayout &L, int nPulses, const zel8Complex **rows) {
  for (int j = 0; j < nPulses; ++j) {
    const zel8tsIQ *p = j < L.nFirst ? L.pFirst + static_cast<ptrdiff_t>(j) * L.iStride
                                     : L.pSecond + static_cast<ptrdiff_t>(j - L.nFirst) * L.iStride;
    rows[j] = reinterpret_cast<const zel8Complex *>(p);
  }
}

const zel8Complex *g_rows[2][MAX_PULSES];

// The bins of this copy in runs: dealt blocks that follow each other (one
// copy: the whole ray) are joined up to PROC_BLOCK_BINS bins.
bool blockRay(zel8PulseHdr **, int nPulses, int c0, int c1, const tsIQRunLayout *layout, int nBins, int binLimit,
              int binOffset, int tripStride, int nProcs, procPerBlockFn perBlock, void *user) {
  const zel8Global *g = pZel8Global();
  zel8Mmproc *mm = pMmproc();
  for (int c = c0; c <= c1; ++c) {
    if (!layout[c].pFirst || (nPulses > layout[c].nFirst && !layout[c].pSecond)) return false;
    rowPointers(layout[c], nPulses, g_rows[c]);
  }
  procRowBlock blk{};
  for (int c = 0; c < 2; ++c) {
    blk.rows[c] = g_rows[c >= c0 && c <= c1 ? c : c0];
    blk.phaseSteps[c] = g_phase[c >= c0 && c <= c1 ? c : c0];
  }
  blk.nPulses = nPulses;
  int end = binLimit - binOffset < nBins ? binLimit - binOffset : nBins;
  static procBinResult results[PROC_BLOCK_BINS];
  int runFirst = -1, runCount = 0;
  auto flush = [&]() {
    if (runCount <= 0) return;
    blk.bin = runFirst;
    blk.count = runCount;
    blk.iFirstSample = runFirst + binOffset + 1;   // sample 0 is the burst sample
    memset(results, 0, sizeof(procBinResult) * static_cast<size_t>(runCount));
    perBlock(&blk, results, user);
    for (int i = 0; i < runCount; ++i)
      writeResultWords(mm, g, runFirst + i, nBins, tripStride, nPulses, results[i]);
    runCount = 0;
  };
  const int deal = iProcDealSize(end, nProcs);
  for (int k = 0;; k += deal) {
    int bin = iProcDealtBinOf(k, nProcs, iProcIndex, deal);
    if (bin >= nBins || bin + binOffset >= binLimit) break;
    int count = end - bin < deal ? end - bin : deal;
    if (runCount > 0 && (bin != runFirst + runCount || runCount + count > PROC_BLOCK_BINS)) flush();
    if (runCount == 0) runFirst = bin;
    runCount += count;
  }
  flush();
  return true;
}

} // namespace

float procRayDriver(zel8PulseHdr **headers, int nPulses, int flags, procPerBinFn perBin, void *user) {
  return procRayDriverBlocks(headers, nPulses, flags, perBin, nullptr, user);
}

float procRayDriverBlocks(zel8PulseHdr **headers, int nPulses, int flags, procPerBinFn perBin,
                          procPerBlockFn perBlock, void *user) {
  const zel8Global *g = pZel8Global();
  zel8Mmproc *mm = pMmproc();
  if (!g || !mm || !perBin || nPulses <= 0 || nPulses > MAX_PULSES || iProcIndex < 0) return 0.0f;

  // 1. Channels.
  int c0 = 0, c1 = 0;
  if (lProcDualRx(g)) {
    if (flags & PROC_DRV_BOTH_RX) c1 = 1;
    else c0 = c1 = iProcCoPolChannel(g);
  }
  // 2. Phase steps and sample layout per channel.
  tsIQRunLayout layout[2] = {};
  for (int c = c0; c <= c1; ++c) {
    for (int j = 0; j < nPulses; ++j) {
      float theta = fBin16ToRad(static_cast<int16_t>(headers[j]->RX[c].iBurstArg));
      g_phase[c][j] = {std::cos(-theta), std::sin(-theta)};
    }
    if (pProcStream) iTsIQRunLayout(pProcStream, &layout[c], headers, nPulses, c);
  }
  // 3. Limits.
  int nBins = g->iMaskBins;
  if (nBins > ZEL8_MAX_BINS) nBins = ZEL8_MAX_BINS;
  int binLimit = 0;
  for (const ProcInCPI &p : mm->cpi.part)
    if (p.lValid && p.iMinAqBins > binLimit) binLimit = p.iMinAqBins;
  int tripStride = mm->cpi.part[0].iTripBins;
  int binOffset = mm->cpi.iBinOffset;
  // Never gather past the samples a pulse actually holds (sample 0 is the
  // burst sample), nor before its first bin.
  for (int j = 0; j < nPulses; ++j)
    if (headers[j]->iNumVecs - 1 < binLimit) binLimit = headers[j]->iNumVecs - 1;
  if (binOffset < 0) binLimit = 0;
  int nProcs = iProcCount();

  // Layout of the series areas of zel8_mmproc as zel8main announced it; a
  // layout that cannot hold this ray's series falls back to local buffers.
  int P = mm->nPulses;
  int Nc = mm->nChannels;
  bool keepSeries = (g->iSpecialOutput & 7) || (flags & PROC_DRV_KEEP_SERIES);
  bool keepTrips = (g->iSpecialOutput & 7) || (flags & PROC_DRV_KEEP_TRIPS);
  bool areaOk = P >= nPulses && Nc >= c1 + 1 &&
                static_cast<long long>(P) * Nc * nBins <= ZEL8_MMPROC_IQ_SAMPLES;
  bool tripAreaOk = P >= nPulses && Nc >= 1 && static_cast<long long>(P) * Nc * nBins <= ZEL8_MMPROC_WORK_FLOATS;
  int localNc = c1 + 1;

  // Block path: the same bins in the same order, in runs of consecutive bins.
  if (perBlock && pProcStream && !keepSeries && !keepTrips &&
      blockRay(headers, nPulses, c0, c1, layout, nBins, binLimit, binOffset, tripStride, nProcs, perBlock, user))
    return 0.0f;

  procChannel channels[2] = {};
  float last = 0.0f;
  // The blocks as the block path deals them: sized by the bins computed.
  const int deal = iProcDealSize(binLimit - binOffset < nBins ? binLimit - binOffset : nBins, nProcs);
  for (int k = 0;; ++k) {
    int bin = iProcDealtBinOf(k, nProcs, iProcIndex, deal);
    if (bin >= nBins || bin + binOffset >= binLimit) break;
    int blockFirst = bin - k % 8;
    bool shared = keepSeries && areaOk;
    // 5. Series and trip arrays.
    for (int c = c0; c <= c1; ++c) {
      zel8Complex *s = shared ? &mm->iq[static_cast<size_t>(P) * (Nc * bin + c)]
                              : &g_local[static_cast<size_t>(nPulses) * (localNc * (k % 8) + c)];
      channels[c].series = s;
      channels[c].phaseSteps = g_phase[c];
    }
    for (int t = 0; t < 6; ++t) {
      int bt = bin + t * tripStride;
      float *a = g_trips[t];
      if (keepTrips && tripAreaOk && bt < nBins && (t == 0 || tripStride > 0)) {
        a = &mm->work[static_cast<size_t>(P) * Nc * bt];
        memset(a, 0, sizeof(float) * static_cast<size_t>(nPulses));
      }
      for (int c = c0; c <= c1; ++c) channels[c].trips[t] = a;
    }
    // 6. Gather the block's samples once, at its first bin.
    if (k % 8 == 0 && pProcStream) {
      // binLimit counts acquired bins, which begin binOffset before bin 0.
      int end = binLimit - binOffset < nBins ? binLimit - binOffset : nBins;
      int count = end - blockFirst;
      if (count > 8) count = 8;
      for (int c = c0; c <= c1 && count > 0; ++c) {
        zel8Complex *base = shared ? &mm->iq[static_cast<size_t>(P) * (Nc * blockFirst + c)]
                                   : &g_local[static_cast<size_t>(nPulses) * c];
        int stride = shared ? P * Nc : nPulses * localNc;
        iTsGatherBins(reinterpret_cast<zel8tsIQ *>(base), stride, &layout[c], nPulses, blockFirst + binOffset,
                      count);
      }
    }
    // 7. The mode's work.
    procBinResult result{};
    last = perBin(channels, headers, bin, nPulses, &result, user);
    // 8. Result words of the trips computed.
    writeResultWords(mm, g, bin, nBins, tripStride, nPulses, result);
  }
  return last;
}

void fPulsePowers(const zel8Complex *x, float *sums, int n, int removeDc) {
  if (n <= 0) {
    sums[0] = sums[1] = 0.0f;
    return;
  }
  double p = 0, mr = 0, mi = 0;
  for (int i = 0; i < n; ++i) {
    p += static_cast<double>(x[i].re) * x[i].re + static_cast<double>(x[i].im) * x[i].im;
    mr += x[i].re;
    mi += x[i].im;
  }
  p /= n;
  sums[0] = static_cast<float>(p);
  if (!removeDc) {
    sums[1] = sums[0];
    return;
  }
  mr /= n;
  mi /= n;
  double q = 0;
  for (int i = 0; i < n; ++i) {
    double a = x[i].re - mr, b = x[i].im - mi;
    q += a * a + b * b;
  }
  sums[1] = static_cast<float>(q / n);
}

void halveSum(float *a, const float *b) {
  for (int i = 0; i < 6; ++i) a[i] = (a[i] + b[i]) * 0.5f;
}
