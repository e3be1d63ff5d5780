// Ray processing: one host ray request becomes one ray of output words (the
// header groups, then moments, time series or spectra, or an empty ray of
// the same size), computed by the compute processes; and the CPI history.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "datatypes.h"
#include "dft_work.h"
#include "noise_levels.h"
#include "rtq.h"
#include "tal/timerec.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts_reader.h"

// Each ray takes a slot, empty ones included. processRay advances iNewest before it stores, so
// iNewest names the slot last written.
cpiHistoryRing cpiHistory;

namespace {

// Scratch for the CPI in hand: iTsPulseHdrs fills it in processRay, and only the first nPulses
// entries belong to the current ray.
zel8PulseHdr *rayHdrs[RAY_MAX_HDRS];
zel8DftWork spectrumWork;

// Clamped to 0..ZEL8_MAX_BINS because the result clears and the per-bin loops below take their
// size from it.
int rangeBins() {
  int b = zg()->iMaskBins;
  return b < 0 ? 0 : (b > ZEL8_MAX_BINS ? ZEL8_MAX_BINS : b);
}

int outputBins() {
  int b = zg()->iOutputBins;
  return b < 0 ? 0 : (b > ZEL8_MAX_BINS ? ZEL8_MAX_BINS : b);
}

// Zero or negative settings read as 1, which keeps the division bins / rangeAvg() defined.
int rangeAvg() { return zg()->iRangeAvg > 0 ? zg()->iRangeAvg : 1; }

// Sixteen bins to a word, lowest bit first: bin 35 is bit 3 of mask[2].
bool maskBit(const uint16_t *mask, int b) { return (mask[b >> 4] >> (b & 15)) & 1; }

// processRay copies a whole dtype_conv into each slot by memcpy, so the two sizes must stay equal.
static_assert(sizeof(zel8Mmproc::dtConv[0]) == sizeof(dtype_conv));

const zel8PulseInfo *infoOf(const zel8PulseHdr *h) { return zm.ts0 ? pTsPulseInfoOf(zm.ts0, h) : nullptr; }

} // namespace

// Turns the first bin wanted by the current mask (t) into an index among the bins that the pulse
// really carries. With an acquired bin on both sides the nearer one wins, and a tie goes to the
// lower. Example: t = 10 and acquired bins 4, 8, 13 give count 2, lastAcq 8 and r 13; since 10 - 8
// <= 13 - 10, the offset is 1, which is bin 8. Were bin 11 there in place of 13, the offset would
// be 2.
int iCpiBinOffset(const zel8PulseInfo *info) {
  if (!info) return 0;
  const uint16_t *cur = zg()->rangeMaskBits;
  int t = 0;
  while (t < 8192 && !maskBit(cur, t)) ++t;
  int count = 0, lastAcq = -1;
  for (int b = 0; b < t && b < 8192; ++b)
    if (maskBit(info->iRangeMask, b)) {
      ++count;
      lastAcq = b;
    }
  int r = t;
  while (r < 8192 && !maskBit(info->iRangeMask, r)) ++r;
  int offset;
  if (r >= 8192) offset = count;
  else if (lastAcq >= 0 && t - lastAcq <= r - t) offset = count - 1;
  else offset = count;
  return offset < 0 ? 0 : offset;
}

namespace {

// A pulse's time on the millisecond clock its angles were stamped at.
uint32_t pulseMs(const zel8PulseHdr &h) { return h.iTimeUTC * 1000u + h.iMSecUTC; }

// Log power as a 12-bit code in steps of iz_slope * 0.1 / 65536 decades, with unit power at 3584.
// Powers of 1e-20 or less are taken as -20 decades, so log10 never sees zero.
int logPowerCode(float i, float q) {
  double p = static_cast<double>(i) * i + static_cast<double>(q) * q;
  double l = p > 1e-20 ? std::log10(p) : -20.0;
  double x = std::floor(l / (nvLive()->opprm.iz_slope * 0.1 / 65536.0) + 0.5) + 3584;
  // A zero slope with unit power gives 0/0. NaN fails both range tests below and would reach the
  // integer cast, so it is caught first.
  if (std::isnan(x)) return 3584;
  if (x < 0) return 0;
  if (x > 4095) return 4095;
  return static_cast<int>(x);
}

// Signed 8-bit fraction with 128 steps to 1.0: 0.5 gives 64, while 1.0 gives 128 and is held at
// 127. The negated test also sends NaN to -128.
int to8(float x) {
  double v = std::floor(static_cast<double>(x) * 128 + 0.5);
  if (!(v >= -128)) return -128;
  return v > 127 ? 127 : static_cast<int>(v);
}

// Must write as many words as outputSample does for the same width, or the samples after it would
// shift in the host's stream.
void zeroSample(bool wide) {
  for (int k = 0; k < (wide ? 3 : 2); ++k) wout(0);
}

// The wide form is three words: i and q as packed 16-bit floats, then the 12-bit log power. The
// narrow form is two: q in the high byte and i in the low byte, then the top 8 bits of the log
// power. Narrow i = 0.5, q = -0.5 gives 0xC040 as its first word.
void outputSample(float i, float q, bool wide) {
  if (wide) {
    float v[2] = {i, q};
    uint16_t codes[2];
    packFloat16(codes, v, 2, nvLive()->lIQPackHiSNR ? 1 : 0);
    wout(codes[0]);
    wout(codes[1]);
    wout(logPowerCode(i, q));
  } else {
    wout(((to8(q) & 0xFF) << 8) | (to8(i) & 0xFF));
    wout(logPowerCode(i, q) >> 4);
  }
}

// Overwrites the output arrays with a staircase over range. With start bin 10, width 5, count 3,
// first value 20 and increment 8, bins 10-14 hold 20, bins 15-19 hold 28, bins 20-24 hold 36, and
// the bins outside hold 0. Values are cut to a byte unless flag 0x200 selects 16 bits.
void fillTestPattern() {
  const zel8NV *nv = nvLive();
  uint16_t mask = (nv->opprm.iflags & 0x200) ? 0xFFFF : 0xFF;
  zel8Mmproc *mm = pMmproc();
  for (int i = 0; i < outputBins(); ++i) {
    uint16_t w = 0;
    if (i >= nv->isr_startbin && nv->isr_width > 0) {
      int64_t step = (i - nv->isr_startbin) / nv->isr_width;
      if (step < nv->isr_count)
        w = static_cast<uint16_t>((nv->isr_datastart + step * nv->isr_rangeinc) & mask);
    }
    for (auto &a : mm->outArrays) a[i] = w;
  }
}

} // namespace

// ---------------------------------------------------------------------------

void clearCpiHistory() { std::memset(&cpiHistory, 0, sizeof cpiHistory); }

// The pointer is into the ring itself, so its contents change once CPI_HISTORY more rays are
// stored. After a clear it shows an all-zero descriptor.
const cpiDescriptor *pNewestCpi() { return &cpiHistory.entry[cpiHistory.iNewest % CPI_HISTORY]; }

bool lRecentCpi(uint32_t ms) {
  // The newest computed CPI of the ring (empty rays are skipped).
  for (int i = 0; i < CPI_HISTORY; ++i) {
    // Adding CPI_HISTORY keeps the index from going negative when the walk back passes slot 0.
    const cpiDescriptor *c = &cpiHistory.entry[(cpiHistory.iNewest - i + CPI_HISTORY) % CPI_HISTORY];
    if (!c->lProcessed) continue;
    // The unsigned difference read as signed stays right across a wrap of the millisecond clock,
    // and a stamp slightly ahead of now counts by its size.
    int32_t d = static_cast<int32_t>(GetTimeMs() - c->lastHdr.iBtimeAPI);
    return static_cast<uint32_t>(d < 0 ? -d : d) < ms;
  }
  return false;
}

// The shares depend only on the process count, the bins and the averaging, not on the CPI or the
// task. That is why processRay can call it once for all tasks.
void splitBinsForTasks(int32_t (*args)[2], const cpiDescriptor *, zel8PulseHdr **, int) {
  splitTaskShares(args, zg()->options.iNumProcs, rangeBins(), rangeAvg());
}

// Compares the settings stamped on the CPI's first pulse with those in force now, one bit per kind
// of difference. processRay empties the ray for a bit that iMismatchTSIgnore does not mask. With
// no pulses or no pulse info there is nothing to compare and the result is 0.
uint16_t iCpiMismatchFlags(const cpiDescriptor *cpi) {
  if (cpi->nPulses == 0) return 0;
  const zel8PulseInfo *info = infoOf(&cpi->firstHdr);
  if (!info) return 0;
  const zel8NV *nv = nvLive();
  const zel8Global *g = zg();
  int bins = rangeBins();
  uint16_t f = 0;
  if (bins > 1 && std::memcmp(info->iRangeMask, g->rangeMaskBits, sizeof g->rangeMaskBits) != 0) f |= 0x80;
  // A pulse is expected to hold one vector more than the bins: 100 bins want iMaxVecs 101.
  if (bins > 1 && cpi->firstHdr.iMaxVecs != bins + 1) f |= 0x02;
  // The fallback to 0 only keeps the pwdefs index in range; the 0x08 test below still uses the
  // real width code.
  int pw = nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0;
  if (std::fabs(info->fRangeMaskRes - nv->pwdefs[pw].fRangeMaskRes) > 0.025f) f |= 0x100;
  if (info->iMajorMode != static_cast<uint8_t>(g->iMajorMode)) f |= 0x01;
  if (info->iUnfoldMode != static_cast<uint8_t>(g->iUnfoldCode)) f |= 0x04;
  if (info->iPWidthCode != static_cast<uint8_t>(nv->ipwidth)) f |= 0x08;
  // With phase coding off, the pulse must carry sequence 0 rather than the configured sequence.
  if (nv->lphcode_inuse ? info->iPhaseModSeq != static_cast<uint8_t>(nv->iphcode_seq) : info->iPhaseModSeq != 0) f |= 0x10;
  if (info->iPolarization != polarizationCode()) f |= 0x20;
  // The PRF is checked only for internal triggers on banks 0 and 2, the ones iSectorTriggerBank
  // gives outside a sector; sector banks are left out. The tolerance is 1%, so 1000 Hz accepts 990
  // to 1010.
  int bank = cpi->firstHdr.iTgBank;
  if (!nv->lextrig && (bank == 0 || bank == 2)) {
    float prf = fTrigPrfHz > 0 ? fTrigPrfHz : nv->fprf;
    if (std::fabs(cpi->part[0].fNominalPRF - prf) > 0.01f * prf) f |= 0x40;
  }
  return f;
}

// Runs in fixed order: decode the request, wait for a CPI, check it, have the processes compute
// it, send header and data, store the descriptor. A failing check only sets empty and does not
// return, because the host still needs its reply and the history its entry.
void processRay(uint32_t request) {
  zel8Global *g = zg();
  zel8Mmproc *mm = pMmproc();
  const zel8NV *nv = nvLive();
  g->iOutputMask = 0;
  g->iSpecialOutput = 0;
  int kind = (request >> 5) & 3;
  int bins = rangeBins();
  bool empty = false;

  // Kind 3 asks for samples or spectra. In iSpecialOutput, 1 is narrow time series, 2 wide time
  // series and 4 spectra, with request bits 10-13 moved to bits 4-7: request 0x4C60 gives 0x34.
  if (kind == 3) {
    switch ((request >> 14) & 3) {
    case 1: g->iSpecialOutput = 4 + ((request >> 6) & 0xF0); break;
    case 2: g->iSpecialOutput = 2; break;
    default: g->iSpecialOutput = 1; break;
    }
  } else {
    uint32_t mapped = iHostOutputMask(request) & 0xFFFF;
    // Bit 0x8000 sends arrays 0 to 3 packed in byte pairs, so they must be computed even if their
    // own request bits are clear.
    if (request & 0x8000) mapped |= 0xF;
    if (modeHooks.onRefuse) {
      // Each output is offered to the hook by setting its bit on top of those already accepted,
      // and the bit is taken back on refusal.
      for (int k = 0; k < 16; ++k) {
        if (!(mapped & (1u << k))) continue;
        g->iOutputMask |= 1u << k;
        if (modeHooks.onRefuse(request & 0xFF)) {
          g->iOutputMask &= ~(1u << k);
          g->gparmBlock[8] |= 0x8000;
          // The host still gets the words it asked for, so a refused array is zeroed; otherwise
          // values of an earlier ray could go out.
          std::memset(mm->outArrays[k], 0, sizeof(uint16_t) * bins);
        }
      }
    } else {
      g->iOutputMask = mapped;
    }
  }
  // Asked again with the final mask in place; a refusal here empties the whole ray.
  if (modeHooks.onRefuse && modeHooks.onRefuse(request & 0xFF)) empty = true;

  cpiDescriptor *cpi = &mm->cpi;
  clearCpiDescriptor(cpi);
  if (!empty) waitForNextCPI(cpi, kind != 2);

  mm->nPulses = cpi->nPulses;
  mm->nChannels = cpi->firstHdr.iVIQPerBin;
  // The shared sample buffer must hold bins x channels x pulses: 1000 bins, 2 channels and 64
  // pulses need 128000. The product is formed in 64 bits so that it cannot overflow.
  if (static_cast<int64_t>(bins) * mm->nChannels * cpi->nPulses > ZEL8_MMPROC_IQ_SAMPLES) empty = true;
  if (empty) g->gparmBlock[8] |= 0x8000;
  if (g->nPrtList > 0 && !(nv->opprm.filter & 0x1000)) empty = true;   // a host PRT list in force

  int n = cpi->nPulses;
  if (n <= 0 || n > RAY_MAX_HDRS || !zm.ts0) {
    empty = true;
    n = 0;
  } else {
    // The headers must be fetched before the grouping and phase hooks, which work on rayHdrs.
    iTsPulseHdrs(zm.ts0, rayHdrs, cpi->firstHdr.iSeqNum, n);
    auto group = modeHooks.onPulseGroup ? modeHooks.onPulseGroup : groupPulsesDefault;
    if (group(cpi, rayHdrs)) empty = true;
    if (modeHooks.onDft && modeHooks.onDft(&g->phaseCode, cpi, rayHdrs)) g->gparmBlock[8] |= 0x800;
    cpi->iBinOffset = iCpiBinOffset(infoOf(rayHdrs[0]));
  }
  if (!lSimulating()) {
    cpi->iMismatch = iCpiMismatchFlags(cpi);
    if (cpi->iMismatch & ~nv->opprm.iMismatchTSIgnore) empty = true;
    // 0x82 picks the two range mask bits, 0x80 for differing masks and 0x02 for the vector count.
    sayRangeMaskMismatch(infoOf(&cpi->firstHdr), cpi->iMismatch & ~nv->opprm.iMismatchTSIgnore & 0x82);
  }
  if (cpi->lBlanked) empty = true;

  if (!empty) {
    // A copy started in place of one that died takes the mode first; a ray
    // that no copy can compute is answered as an empty ray.
    procResyncCopies();
    if (zg()->options.iNumProcs > 0 && procLiveCount() == 0) {
      empty = true;
      g->gparmBlock[8] |= 0x8000;
    }
  }
  // A copy that dies or hangs leaves the ray unfinished: it is answered as an
  // empty ray (the host waits for it), its flags saying so.
  bool finished = true;
  if (!empty) {
    // One conversion for each of the four CPI parts, since their nominal PRFs can differ. They
    // must be in the shared block before a command starts the copies.
    for (int j = 0; j < 4; ++j) {
      dtype_conv conv{};
      setDtConvParams(&conv, static_cast<int>(cpi->part[j].fNominalPRF), static_cast<int16_t>(g->iUnfoldCode),
                      nv->opprm.wavelength / 10, static_cast<int16_t>(polarizationCode()), 0);
      std::memcpy(mm->dtConv[j], &conv, sizeof conv);
    }
    // Cleared before the command, so a bin that no process fills reads as not valid instead of
    // keeping the last ray's result.
    std::memset(mm->results, 0, sizeof(procResultWord) * bins);
    std::memset(mm->avgResults, 0, sizeof(procResultWord) * (bins / rangeAvg()));
    const int deadline = iProcRayDeadlineMs(ElapsedMsClamp(cpi->lastHdr.iBtimeAPI - cpi->firstHdr.iBtimeAPI));
    if (modeHooks.onTask) {
      // The mode deals each task's bins itself: command 5, then command 6
      // per task, each waited for.
      procCmdAll(PROC_CMD_RAY);
      finished = procWaitAll(deadline);
      // A failed wait ends the dealing at once, as the ray is already lost.
      for (int k = 0; k < 12 && finished; ++k) {
        if (!(mm->iTaskMask & (1 << k))) continue;
        modeHooks.onTask(mm->iTaskArgs, cpi, rayHdrs, k);
        mm->iTaskIndex = k;
        procCmdAll(PROC_CMD_TASK);
        finished = procWaitAll(deadline);
      }
    } else {
      // Every task takes the same shares: the ray and all its tasks in one
      // command, one wake-up of each copy and one wait per ray (the copies
      // meet before each task, as the waits between the commands made them).
      splitBinsForTasks(mm->iTaskArgs, cpi, rayHdrs, 0);
      for (int k = 0; k < 12; ++k)
        if (mm->iTaskMask & (1 << k)) mm->iTaskIndex = k;   // the last task, as the loop of commands 6 leaves it
      procCmdAll(PROC_CMD_RAY_TASKS);
      finished = procWaitAll(deadline);
    }
    if (!finished) {
      empty = true;
      g->gparmBlock[8] |= 0x8000;
    }
    // Samples that the writer took from under the copies (each copy that
    // read them then takes the ray's bins back and says so): the ray is
    // answered empty, its flags saying so.  Once gone, samples stay gone, so
    // a CPI whose oldest pulse is still whole now was whole for every read.
    if (finished && !lTsPulseValid(zm.ts0, cpi->firstHdr.iSeqNum)) {
      empty = true;
      g->gparmBlock[8] |= 0x8000;
    }
  }
  if (empty) {
    outputRayHeader(cpi, true);
    outputEmptyRay(request);
  } else {
    outputRayHeader(cpi, false);
    if (g->iSpecialOutput & 3) outputTimeSeries();
    else if (g->iSpecialOutput & 4) outputSpectra();
    else outputMomentWords(request);
    int invalid = 0;
    // Only the invalid bins at the far end are taken off: 100 bins with the last 3 invalid give
    // 97, and gaps further in do not count.
    for (int b = bins - 1; b >= 0 && !mm->results[b].lValid; --b) ++invalid;
    g->gparmBlock[15] = g->gparmBlock[16] = static_cast<uint16_t>(bins - invalid);
    if (lSimulating()) {
      g->gparmBlock[28] = g->gparmBlock[29] = static_cast<uint16_t>(iTriggerPeriodWord());
    } else {
      g->gparmBlock[28] = static_cast<uint16_t>(iClocksTo1200kHz(rayHdrs[0]->iNextPRT));
      g->gparmBlock[29] = static_cast<uint16_t>(iClocksTo1200kHz(rayHdrs[n - 1]->iPrevPRT));
    }
    // Must be set before the copy into the ring, because lRecentCpi skips entries without it.
    cpi->lProcessed = 1;
  }
  cpiHistory.iNewest = (cpiHistory.iNewest + 1) % CPI_HISTORY;
  cpiHistory.entry[cpiHistory.iNewest] = *cpi;
}

// Angles held for a pulse of the CPI (a dead link or daemon) make the ray's
// angles stale.  Asked of the times the pulses were stamped at (their pulse
// times, on the same millisecond clock), neither of when the stream stored
// them nor of now: rays go out later than their pulses were stamped, and
// the stream stores pulses in batches.
bool lCpiAnglesHeld(const cpiDescriptor *cpi) {
  const zel8PulseHdr &f = cpi->firstHdr, &l = cpi->lastHdr;
  return (f.iFlags & ZEL8_PHDR_VALID) && lAnglesHeldWithin(pulseMs(f), pulseMs(l));
}

// Groups go out in ascending order of their iRayHeaderConfig bits, and the host can only find them
// by that order. Flag 0x800 drops the header altogether.
void outputRayHeader(const cpiDescriptor *cpi, bool empty) {
  const zel8NV *nv = nvLive();
  if (nv->opprm.iflags & 0x800) return;
  uint32_t cfg = static_cast<uint32_t>(iRayHeaderConfig);
  const zel8PulseHdr &f = cpi->firstHdr;
  const zel8PulseHdr &l = cpi->lastHdr;
  bool unfold = zg()->iUnfoldCode != 0;
  if (cfg & 0x001) {
    uint16_t az0 = f.iAz, az1 = l.iAz;
    // The lowest azimuth bit is given up as a flag: 0x1234 stays as it is for a low-PRF ray and
    // becomes 0x1235 for a high-PRF one. The end azimuth below marks a computed ray in the same
    // way.
    if (unfold) az0 = static_cast<uint16_t>((az0 & ~1u) | (cpi->lLowPrf ? 0 : 1));
    if (nv->tblank & 0x30000) az1 = static_cast<uint16_t>((az1 & ~1u) | (empty ? 0 : 1));
    wout(az0);
    wout(f.iEl);
    wout(az1);
    wout(l.iEl);
  }
  if (cfg & 0x002) wout(iClocksTo1200kHz(l.iPrevPRT));
  if (cfg & 0x004) wout(cpi->nPulses & 0xFFFF);
  if (cfg & 0x008) wout(l.iMSecUTC);
  if (cfg & 0x010) {
    buildGparmBlock();
    sendGparmBlock();
  }
  if (cfg & 0x020) {
    int w = 0;
    if (unfold && cpi->lLowPrf) w |= 1;
    if (empty) w |= 2;
    // Undoes the numbering of iSectorTriggerBank, where each sector has a pair of banks from 6 on.
    // Bank 11 is sector 2 and adds 0x24.
    if (f.iTgBank >= 6 && f.iTgBank <= 21) w |= 4 | (((f.iTgBank - 6) / 2) << 4);
    if (lCpiAnglesHeld(cpi)) w |= RAY_FLAG_ANGLES_HELD;
    wout(w);
  }
  if (cfg & 0x040) {
    wout(f.iMSecUTC);
    wout(f.iTimeUTC & 0xFFFF);
    wout(f.iTimeUTC >> 16);
  }
  if (cfg & 0x080) wout(cpi->iMismatch);
  if (cfg & 0x100) {
    wout(f.iSysTime & 0xFFFF);
    wout(f.iSysTime >> 16);
  }
  const zel8PulseInfo *info = infoOf(&f);
  if (cfg & 0x200) wout(info ? info->iPlaybackVersion : 0);
  if (cfg & 0x400) {
    // Without pulse info the zeroed id is sent, so the group keeps its 14 words.
    zel8PulseTaskId id{};
    if (info) id = info->taskID;
    wout(id.iSweep);
    wout(id.iAuxNum);
    for (int i = 0; i < 16; i += 2)
      wout(static_cast<uint8_t>(id.sTaskName[i]) | (static_cast<uint8_t>(id.sTaskName[i + 1]) << 8));
    wout(id.iScanType);
    wout(0);
    wout(0);
    wout(0);
  }
  wout_fflush();
}

// Counts the words from the request, not from iOutputMask, so a refused array still takes its
// place. Narrow time series of 25 pulses and 100 bins make 5000 words, wide ones 7500.
void outputEmptyRay(uint32_t request) {
  int64_t p = nvLive()->opprm.isamp;
  int64_t b = rangeBins();
  uint32_t sp = zg()->iSpecialOutput;
  int64_t words;
  if (sp & 4) words = p * b;
  else if (sp & 1) words = 2 * p * b;
  else if (sp & 2) words = 3 * p * b;
  else {
    int64_t ob = outputBins();
    words = (request & 0x8000) ? 2 * ob : 0;
    for (int k = 0; k < 16; ++k)
      if (request & (1u << rayRequestBit[k])) words += ob;
  }
  for (int64_t i = 0; i < words; ++i) wout(0);
  wout_fflush();
}

void outputParamArray(int k) {
  zel8Mmproc *mm = pMmproc();
  int ob = outputBins();
  for (int i = 0; i < ob; ++i) wout(mm->avgResults[i].lValid ? mm->outArrays[k][i] : 0);
}

void outputMomentWords(uint32_t request) {
  zel8Mmproc *mm = pMmproc();
  const zel8NV *nv = nvLive();
  // The pattern replaces the computed arrays before a word is sent, so the display queue below
  // gets it too.
  if (nv->isr_inuse && !lSimulating()) fillTestPattern();
  int ob = outputBins();
  if (request & 0x8000) {
    for (int i = 0; i < ob; ++i) {
      if (!mm->avgResults[i].lValid) {
        wout(0);
        wout(0);
        continue;
      }
      // Two arrays share a word, one byte each: 0x34 in array 0 and 0x12 in array 2 give 0x1234.
      wout(((mm->outArrays[2][i] << 8) + mm->outArrays[0][i]) & 0xFFFF);
      wout(((mm->outArrays[3][i] << 8) + mm->outArrays[1][i]) & 0xFFFF);
    }
  }
  for (int k = 0; k < 16; ++k)
    if (request & (1u << rayRequestBit[k])) outputParamArray(k);
  wout_fflush();
  rtq_buffer *q = pRtqForRays();
  if (q && q->setup.lEnabled == RTDISP_ZEL8) {
    const uint16_t *arrays[16] = {};
    // Goes by the computed outputs, not by the request, so arrays computed for the packed words
    // reach the display as well; the others stay null.
    for (int k = 0; k < 16; ++k)
      if (zg()->iOutputMask & (1u << k)) arrays[k] = mm->outArrays[k];
    rtqPutRay(&mm->cpi, ob, arrays, (nv->opprm.iflags & 0x200) != 0);
  }
}

// Sends pulse by pulse with the bins inside, while iq is stored by bin, then channel, then pulse.
// With 10 pulses and 2 channels, bin 3, channel 1, pulse 4 is at 10 * (2 * 3 + 1) + 4 = 74.
// Missing pulses or channels and invalid bins send zero samples that count as written, so the
// length is still count.
void outputTimeSeriesChannel(int count, int c) {
  zel8Mmproc *mm = pMmproc();
  bool wide = zg()->iSpecialOutput & 2;
  int isamp = nvLive()->opprm.isamp;
  int bins = rangeBins();
  int64_t np = mm->nPulses, nc = mm->nChannels;
  int written = 0;
  for (int p = 0; p < isamp && written < count; ++p) {
    for (int b = 0; b < bins && written < count; ++b, ++written) {
      int64_t at = np * (nc * b + c) + p;
      if (!mm->results[b].lValid || p >= np || c >= nc || at >= ZEL8_MMPROC_IQ_SAMPLES) {
        zeroSample(wide);
        continue;
      }
      outputSample(mm->iq[at].re, mm->iq[at].im, wide);
    }
  }
}

void outputTimeSeries() {
  const zel8NV *nv = nvLive();
  int s = nv->opprm.isamp * rangeBins();
  int rx = zg()->iRxMode;
  int c = lVertOnlyDualRx(rx, nv->lCoPolOnPriRx ? 1 : 0, polarizationCode()) ? 1 : 0;
  // A split ray gives each channel half the samples. For an odd total one zero sample fills the
  // middle, 25 being sent as 12 + 1 + 12.
  if (rx >= 1 && rx <= 3 && pModeBlock()->lSplitTimeSeries) {
    outputTimeSeriesChannel(s / 2, c);
    if (s & 1) zeroSample(zg()->iSpecialOutput & 2);
    outputTimeSeriesChannel(s / 2, 1 - c);
  } else {
    outputTimeSeriesChannel(s, c);
  }
  wout_fflush();
}

void outputSpectra() {
  zel8Mmproc *mm = pMmproc();
  const zel8NV *nv = nvLive();
  int isamp = nv->opprm.isamp;
  int n = 1;
  // Flagged rays use exactly isamp points; others use the largest power of two that fits, so 25
  // samples give 16 points.
  if (nv->lAnySizeSpec && (nv->opprm.iflags & 0x400)) n = isamp;
  else
    while (n * 2 <= isamp) n *= 2;
  if (n > DFT_MAX_POINTS) n = DFT_MAX_POINTS;
  int bins = rangeBins();
  int64_t np = mm->nPulses, nc = mm->nChannels > 0 ? mm->nChannels : 1;
  bool ok = isamp > 0 && np >= n && np * nc * bins <= ZEL8_MMPROC_IQ_SAMPLES;
  // When the processes have already delivered spectra, the work array is sent as it stands.
  if (ok && !pModeBlock()->lChildrenDeliverSpectra) {
    if (tal_ok(checkDftWindows(&spectrumWork, n))) {
      int win = (nv->opprm.filter >> 9) & 7;
      for (int b = 0; b < bins; ++b) {
        int64_t at = np * nc * b;
        windowedPowerSpectrum(mm->work + at, reinterpret_cast<const Ipp32fc *>(mm->iq + at), win, &spectrumWork,
                              static_cast<int>(np > DFT_MAX_POINTS ? DFT_MAX_POINTS : np));
      }
    } else {
      ok = false;
    }
  }
  for (int i = 0; i < n; ++i) {
    // Runs through the frequencies in descending order with zero in the middle: for n = 8 the
    // sequence is 4, 3, 2, 1, 0, 7, 6, 5.
    int f = (n / 2 + n - i) % n;
    for (int b = 0; b < bins; ++b) {
      if (!ok || !mm->results[b].lValid) {
        wout(0);
        continue;
      }
      float p = mm->work[np * nc * b + f];
      // Zero, negative or NaN power has no logarithm and gets the lowest 16-bit code, which keeps
      // it apart from the 0 of an invalid bin.
      if (!(p > 0)) {
        wout(0x8000);
        continue;
      }
      // Hundredths of a dB relative to a power of 2: p = 2 gives 0 and p = 20 gives 1000.
      double v = std::floor(1000.0 * std::log10(p * 0.5) + 0.5);
      if (v < -32768) v = -32768;
      if (v > 32767) v = 32767;
      wout(static_cast<int>(v) & 0xFFFF);
    }
  }
  wout_fflush();
}
