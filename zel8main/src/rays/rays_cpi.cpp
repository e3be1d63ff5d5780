// CPI finding: the wait for the next CPI of stream unit 0, the common kernel
// (start, catch-up, shared fields) and the uniform, dual-PRF and by-start
// finders with their contexts, the CPI check and the pulse-group hooks.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "noise_levels.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts_reader.h"

int32_t iCpiCount;
uint32_t iLastCpiStart;

namespace {

constexpr tal_status STATUS_TEXT = 0x6B0036;   // a status that carries only its text
constexpr int POLL_US = 40000;

cpiDescriptor lastRejected;       // entry 0 of the list of previous CPIs
zel8PulseHdr *waitHdrs[RAY_MAX_HDRS];

void reportText(const char *text) { tal_report_status(STATUS_TEXT, 1, text); }

zel8tsStream *ts() { return zm.ts0; }

zel8PulseHdr *hdrAt(uint32_t seq) { return ts() ? pTsPulseHdr(ts(), seq) : nullptr; }
bool validAt(uint32_t seq) { return ts() && lTsPulseValid(ts(), seq); }

float clockMHz() {
  float c = fFirstRxSyClkMHz();
  return c > 0 ? c : 1.0f;
}

float unfoldFactor() { return fDualPrfRatioFactor(zg()->iUnfoldCode); }

// Midpoint of two binary angles along the shorter way.
uint16_t midAngle(uint16_t a, uint16_t b) {
  int16_t d = static_cast<int16_t>(static_cast<uint16_t>(b - a));
  return static_cast<uint16_t>(a + d / 2);
}

void fillShared(cpiDescriptor *out, uint32_t first, uint32_t last, int n, bool contiguous, bool firstCpi) {
  zel8PulseHdr *f = hdrAt(first);
  zel8PulseHdr *l = hdrAt(last);
  if (f) out->firstHdr = *f;
  if (l) out->lastHdr = *l;
  out->nPulses = n;
  out->lContiguous = contiguous;
  out->lFirstCpi = firstCpi;
}

// Low PRF kind of a trigger bank: bank 2 or an odd sector bank.
bool lLowBank(int bank) { return bank == 2 || (bank >= 7 && bank <= 21 && (bank & 1)); }

bool lAngleSync() { return (zg()->gparmBlock[9] & 0x20) != 0; }
uint16_t syncAngle(const zel8PulseHdr *h) { return (zg()->gparmBlock[9] & 0x10) ? h->iEl : h->iAz; }

// A pulse that is still there and passes the start-pulse test.
bool passes(const cpiFinderCtx *ctx, uint32_t seq) {
  zel8PulseHdr *h = hdrAt(seq);
  return h && ctx->startTest(h);
}

float prfOfCount(uint32_t count) { return count ? clockMHz() * 1e6f / static_cast<float>(count) : 0.0f; }

// The simulation branch: the host sends the CPI's pulses.
void waitForSimulatedCpi(cpiDescriptor *cpi, bool firstCpi) {
  zel8NV *nv = nvLive();
  int isamp = nv->opprm.isamp;
  float f = zg()->lSimLowPrf ? unfoldFactor() : 1.0f;
  float prf = nv->fprf > 0 ? nv->fprf : 1000.0f;
  int32_t prt = static_cast<int32_t>(std::floor(clockMHz() * 1e6 / (prf * f) + 0.5));
  int prtBins = iRangeBinAtCount(prt);
  for (int i = 0; i < isamp; ++i) {
    uint16_t w = getin();
    if (w != 0x20A && w != 0x30A) {
      pendingHostWord = w;
      zg()->lNoiseSim = 0;
      zg()->gparmBlock[8] |= 0x400;
      return;
    }
    simulatePulseFromHost(prtBins, w == 0x20A ? 1 : 2, zg()->lSimLowPrf != 0, i);
  }
  if (!ts() || isamp <= 0) return;
  uint32_t newest = iTsNewestSeq(ts());
  zel8PulseHdr *f0 = hdrAt(newest - static_cast<uint32_t>(isamp) + 1);
  zel8PulseHdr *l0 = hdrAt(newest);
  if (!f0 || !l0) {
    reportText("Expired headers during simulation");
    return;
  }
  cpi->firstHdr = *f0;
  cpi->lastHdr = *l0;
  cpi->nPulses = isamp;
  cpi->fStartAge = 0.0f;
  cpi->lLowPrf = zg()->lSimLowPrf != 0;
  cpi->lContiguous = 1;
  cpi->lFirstCpi = firstCpi;
  if (zg()->iUnfoldCode != 0) zg()->lSimLowPrf = !zg()->lSimLowPrf;
}

// A stand-in for the previous CPI when the search (re)starts: one pulse, the
// newest one when processing started (or when the last wait timed out), so
// that the search goes on contiguously after it.  False when that pulse has
// left the stream.
bool startMark(cpiDescriptor *out) {
  zel8PulseHdr *h = validAt(iLastCpiStart) ? hdrAt(iLastCpiStart) : nullptr;
  if (!h) return false;
  clearCpiDescriptor(out);
  out->nPulses = 1;
  out->firstHdr = *h;
  out->lastHdr = *h;
  out->iRayIndex = lAngleSync() ? iNearestRayIndex(syncAngle(h)) : 0;
  return true;
}

// The newest pulse of a wait that timed out shows the antenna where it is
// now only while it is this young: a stream that stopped (a receiver taken
// over, another writer selected) still holds the pulses of the last ray.
constexpr uint32_t FRESH_PULSE_MS = 100;

// The angles of an empty ray when the stream has no recent pulse: the
// antenna's at this moment, from the source that stamps the pulses.
void emptyRayAnglesNow(cpiDescriptor *cpi) {
  if (!modeHooks.onAnglesAtTime) return;
  uint16_t az = 0, el = 0;
  modeHooks.onAnglesAtTime(&az, &el, GetTimeMs());
  cpi->firstHdr.iAz = cpi->lastHdr.iAz = az;
  cpi->firstHdr.iEl = cpi->lastHdr.iEl = el;
}

// Candidates that begin before the start are passed without a poll's sleep,
// at most this many in a row (each one lies further on in the stream).
constexpr int QUICK_STEPS = 4096;

void showCpi(const cpiDescriptor *c) {
  if (c->nPulses == 0) {
    std::fprintf(stderr, "CPI %3d: ---None Found---\n", iCpiCount);
    return;
  }
  auto deg = [](uint16_t a, bool signedAngle) {
    return signedAngle ? static_cast<int16_t>(a) * 360.0 / 65536.0 : a * 360.0 / 65536.0;
  };
  const char *prf = zg()->iUnfoldCode != 0 ? (c->lLowPrf ? "Lo" : "Hi") : "";
  double ms = static_cast<uint32_t>(c->lastHdr.iSysTime - c->firstHdr.iSysTime) / (1000.0 * clockMHz());
  std::fprintf(stderr, "CPI %3d: %3d-Pulse%s %s (%6.2f,%6.2f)%s(%6.2f,%6.2f) %5.2f-ms TS:%4.4X-%4.4X,%2d%%\n",
               iCpiCount, c->nPulses, c->nPulses == 1 ? "" : "s", prf, deg(c->firstHdr.iAz, false),
               deg(c->firstHdr.iEl, true), c->lBlanked ? "BLNK" : " to ", deg(c->lastHdr.iAz, false),
               deg(c->lastHdr.iEl, true), ms, c->firstHdr.iSeqNum & 0xFFFF, c->lastHdr.iSeqNum & 0xFFFF,
               static_cast<int>(std::floor(c->fStartAge * 100 + 0.5)));
}

} // namespace

void resetCpiFinding() {
  iCpiCount = 0;
  iLastCpiStart = ts() ? iTsNewestSeq(ts()) : 0;
}

void waitForNextCPI(cpiDescriptor *cpi, bool notContinuous) {
  bool firstCpi = iCpiCount == 0;
  clearCpiDescriptor(cpi);
  if (lSimulating()) {
    waitForSimulatedCpi(cpi, firstCpi);
  } else {
    zel8NV *nv = nvLive();
    double prf = nv->fprf * (zg()->iUnfoldCode ? unfoldFactor() : 1.0f);
    double t = prf > 0 ? std::floor(nv->opprm.isamp * 1.2e6 / prf + 0.5) : 5.5e6;
    if (t < 1e6) t = 1e6;
    if (t > 5.5e6) t = 5.5e6;

    // Entries 1..10: the newest CPIs of the history, newest first.
    cpiDescriptor *list[11];
    list[0] = &lastRejected;
    for (int i = 0; i < 10; ++i)
      list[i + 1] = &cpiHistory.entry[(cpiHistory.iNewest - i + 10 * CPI_HISTORY) % CPI_HISTORY];
    int from = 1;
    cpiDescriptor candidate;
    auto find = modeHooks.onFindNextCpi ? modeHooks.onFindNextCpi : lFindNextCPI;
    auto check = modeHooks.onCheckCpi ? modeHooks.onCheckCpi : lRejectCpi;
    // The CPIs wanted begin after iLastCpiStart.  Searched afresh (the first
    // CPI, or after a wait that timed out), the finder starts at the oldest
    // pulse of the newest pulse-info run, and every candidate from there
    // begins before the start: the search would never get past it.  So a
    // fresh search goes on contiguously after the start pulse, and a
    // candidate that begins before the start is followed by the next one at
    // once: the first CPI is the next whole CPI after the start.
    bool searchFirst = firstCpi;
    const uint32_t newestAtStart = ts() ? iTsNewestSeq(ts()) : 0;
    if ((firstCpi || list[1]->nPulses == 0) && ts() && startMark(&lastRejected)) {
      from = 0;
      searchFirst = false;
    }
    int quick = 0;
    for (double elapsed = 0;;) {
      clearCpiDescriptor(&candidate);
      bool again = false;
      if (ts() && find(list + from, &candidate, searchFirst, notContinuous) && candidate.nPulses > 0 &&
          candidate.nPulses <= RAY_MAX_HDRS) {
        iTsPulseHdrs(ts(), waitHdrs, candidate.firstHdr.iSeqNum, candidate.nPulses);
        bool after = static_cast<int32_t>(candidate.firstHdr.iSeqNum - iLastCpiStart) > 0;
        if (after && !check(&candidate, waitHdrs)) {
          for (int i = 0; i < candidate.nPulses; ++i)
            if (waitHdrs[i]->iFlags & ZEL8_PHDR_RX_BIT19) candidate.lBlanked = 1;
          candidate.lFirstCpi = firstCpi;
          *cpi = candidate;
          iLastCpiStart = candidate.firstHdr.iSeqNum;
          noteStreamFed();
          break;
        }
        if (!firstCpi || !searchFirst) {
          lastRejected = candidate;
          from = 0;
          searchFirst = false;
          again = !after && ++quick < QUICK_STEPS;
        }
      }
      if (again) continue;
      elapsed += POLL_US;
      if (elapsed > t) {
        noteStreamIdle(newestAtStart, elapsed / 1e6);
        clearCpiDescriptor(cpi);
        cpi->lFirstCpi = firstCpi;
        bool fresh = false;
        if (ts()) {
          uint32_t newest = iTsNewestSeq(ts());
          if (zel8PulseHdr *h = hdrAt(newest)) {
            cpi->firstHdr = *h;
            cpi->lastHdr = *h;
            iLastCpiStart = newest;
            fresh = iTsPulseAgeMs(ts(), newest) <= FRESH_PULSE_MS;
          }
        }
        if (!fresh) emptyRayAnglesNow(cpi);
        break;
      }
      if (zm.lThreadsExiting) break;
      usleep(POLL_US);
    }
  }
  if (zg()->options.lShowCPIs) showCpi(cpi);
  cpi->iCpiNumber = iCpiCount++;
}

// ---------------------------------------------------------------------------
// Hooks and contexts.

bool lUsableStartPulse(const zel8PulseHdr *hdr) {
  int p = polarizationCode();
  return p != 2 || (hdr->iTgWave & 1) == 0;
}

bool lBatchStartPulse(const zel8PulseHdr *hdr) { return hdr->iTgWave == 0; }

bool lCpiIsRecent(const cpiDescriptor *cpi, bool notContinuous, const cpiFinderCtx *ctx) {
  uint32_t last = cpi->lastHdr.iSeqNum;
  uint32_t age = iTsPulseAgeMs(ts(), last);
  if (age < (notContinuous ? 250u : 2000u)) return true;
  int follow = iTsRunForward(ts(), last) - 1;
  return follow < (notContinuous ? ctx->n : 4 * ctx->n);
}

bool lFindNextCPI(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous) {
  cpiFinderCtx ctx{};
  ctx.n = nvLive()->opprm.isamp;
  ctx.recent = lCpiIsRecent;
  ctx.startTest = lUsableStartPulse;
  if (zg()->iUnfoldCode != 0) {
    ctx.rule = 0;
    ctx.finder = lIntFindNextCPI_dualPRF;
  } else {
    ctx.rule = 1;
    ctx.finder = lIntFindNextCPI_uniform;
  }
  return lIntFindNextCPI_kernel(list, out, first, notContinuous, &ctx);
}

bool lFindNextCPI_batch(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous) {
  cpiFinderCtx ctx{};
  ctx.n = iBatchSamples() + nvLive()->opprm.isamp + 1;
  ctx.rule = 2;
  ctx.recent = lCpiIsRecent;
  ctx.startTest = lBatchStartPulse;
  ctx.finder = lIntFindNextCPI_byStart;
  ctx.batchStop = 1;
  return lIntFindNextCPI_kernel(list, out, first, notContinuous, &ctx);
}

bool lIntFindNextCPI_kernel(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous,
                            const cpiFinderCtx *ctx) {
  if (!ts() || ctx->n <= 0) return false;
  const cpiDescriptor *prev = list[0];
  uint32_t s;
  bool contiguous;
  if (first || prev->nPulses == 0) {
    uint32_t newest = iTsNewestSeq(ts());
    int run = iTsRunBackward(ts(), newest) - 1;
    s = newest - static_cast<uint32_t>(run > 0 ? run : 0);
    contiguous = false;
  } else {
    switch (ctx->rule) {
    case 0: s = prev->lastHdr.iSeqNum; break;
    case 1: s = prev->lastHdr.iSeqNum + 1; break;
    default: s = prev->firstHdr.iSeqNum + 1; break;
    }
    if (!validAt(s)) return false;
    contiguous = true;
  }
  if (fTsPulseAge(ts(), s) > 0.85f) {
    s = iTsSeqAtAge(ts(), 0.4f);
    contiguous = false;
  }
  bool found = ctx->finder(list, out, first, contiguous, s, ctx);
  if (found && !ctx->recent(out, notContinuous, ctx)) {
    // Fallen behind: step ahead to the last CPI that is not recent.
    uint32_t x = out->lastHdr.iSeqNum;
    cpiDescriptor scratch;
    for (;;) {
      uint32_t last = out->lastHdr.iSeqNum;
      x = static_cast<int32_t>(last - x) > 0 ? last : x + 1;
      if (!validAt(x)) break;
      clearCpiDescriptor(&scratch);
      if (!ctx->finder(list, &scratch, first, false, x, ctx)) break;
      if (ctx->recent(&scratch, notContinuous, ctx)) break;
      *out = scratch;
    }
  }
  if (found) {
    out->fStartAge = fTsPulseAge(ts(), out->firstHdr.iSeqNum);
    out->iClutterMap = iFindClutterSector(midAngle(out->firstHdr.iAz, out->lastHdr.iAz),
                                          midAngle(out->firstHdr.iEl, out->lastHdr.iEl));
  }
  return found;
}

bool lIntFindNextCPI_uniform(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t s, const cpiFinderCtx *ctx) {
  zel8PulseHdr *h = hdrAt(s);
  if (!h) {
    reportText("lIntFindNextCPI_uniform: NULL PulseHdr");
    return false;
  }
  int index = 0;
  if (lAngleSync()) {
    index = contiguous ? list[0]->iRayIndex : iNearestRayIndex(syncAngle(h));
    int bank = h->iTgBank;
    for (;;) {
      ++s;
      zel8PulseHdr *p = hdrAt(s);
      if (!p) return false;
      uint16_t a = syncAngle(p);
      if (p->iTgBank != bank) {
        int j = iNearestRayIndex(a);
        if (j != index) {
          index = j;
          --s;
          break;
        }
        bank = p->iTgBank;
      }
      if (lLeftRayWindow(a, index)) {
        index = iNearestRayIndex(a);
        break;
      }
    }
  } else {
    if (contiguous) s += static_cast<uint32_t>(std::floor(ctx->n * nvLive()->iMinRayHoldoff / 100.0 + 0.5));
    if (!validAt(s)) return false;
  }
  zel8PulseHdr *last = hdrAt(s);
  if (!last) return false;
  // Walk back over at most n pulses of the last pulse's bank.
  bool haveFirst = false;
  uint32_t firstSeq = s;
  for (int i = 0; i < ctx->n; ++i) {
    zel8PulseHdr *p = hdrAt(s - static_cast<uint32_t>(i));
    if (!p || p->iTgBank != last->iTgBank) break;
    if (ctx->startTest(p)) {
      haveFirst = true;
      firstSeq = s - static_cast<uint32_t>(i);
    }
  }
  if (!haveFirst) return false;
  // The count always runs from the first pulse to the last one, so that no
  // pulse after the last is named (the same as walked outside alternation).
  int n = static_cast<int>(s - firstSeq) + 1;
  fillShared(out, firstSeq, s, n, contiguous, first);
  out->iRayIndex = index;
  return true;
}

bool lIntFindNextCPI_dualPRF(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t s, const cpiFinderCtx *ctx) {
  zel8PulseHdr *h = hdrAt(s);
  if (!h) {
    reportText("lIntFindNextCPI_dualPRF: NULL PulseHdr");
    return false;
  }
  auto steady = [](const zel8PulseHdr *p) {
    return p->iPrevPRT < 1.02 * p->iNextPRT && p->iNextPRT < 1.02 * p->iPrevPRT;
  };
  int k = pModeBlock()->iPulseLead - 1;
  if (k < 0) k = 0;
  // Find the first switch at or after s.
  uint32_t sw = s;
  for (;;) {
    zel8PulseHdr *p = hdrAt(sw);
    if (!p) return false;
    if (!steady(p)) break;
    ++sw;
  }
  for (;;) {
    // sw is an unsteady pulse: the switch S0.
    zel8PulseHdr *s0 = hdrAt(sw);
    if (!s0) return false;
    uint32_t p = sw;
    for (;;) {
      zel8PulseHdr *q = hdrAt(p + 1);
      if (!q) return false;
      if (steady(q)) break;
      ++p;
    }
    bool low = hdrAt(p)->iNextPRT > s0->iPrevPRT;
    if (contiguous && low == (list[0]->lLowPrf != 0)) {
      // Same PRF as the previous CPI: look for the following switch.
      sw = p + 1;
      for (;;) {
        zel8PulseHdr *q = hdrAt(sw);
        if (!q) return false;
        if (!steady(q)) break;
        ++sw;
      }
      continue;
    }
    uint32_t g = p + (low ? 1 : 0);
    uint32_t e = g + 1;
    for (;;) {
      zel8PulseHdr *q = hdrAt(e);
      if (!q) return false;
      if (!steady(q)) break;
      ++e;
    }
    uint32_t last = e - (low ? 1 : 0);
    g += static_cast<uint32_t>(k);
    if (static_cast<int32_t>(last - g) + 1 <= 0) {
      sw = e;
      continue;
    }
    uint32_t st = last - static_cast<uint32_t>(ctx->n) + 1;
    if (static_cast<int32_t>(st - g) < 0) st = g;
    while (static_cast<int32_t>(st - g) > 0 && !passes(ctx, st)) --st;
    while (!passes(ctx, st)) {
      if (static_cast<int32_t>(st - last) >= 0) {
        reportText("lIntFindNextCPI_kernel: Couldn't form Dual-PRF CPI");
        return false;
      }
      ++st;
    }
    int n = static_cast<int>(last - st) + 1;
    if (n > ctx->n) n = ctx->n;
    fillShared(out, st, st + static_cast<uint32_t>(n) - 1, n, contiguous, first);
    out->lLowPrf = low;
    return true;
  }
}

bool lIntFindNextCPI_byStart(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool contiguous,
                             uint32_t s, const cpiFinderCtx *ctx) {
  zel8PulseHdr *h = hdrAt(s);
  if (!h) {
    reportText("lIntFindNextCPI_byStart: NULL PulseHdr");
    return false;
  }
  bool skipSameKind = zg()->iUnfoldCode != 0 && contiguous;
  for (;;) {
    h = hdrAt(s);
    if (!h) return false;
    if (ctx->startTest(h) && !(skipSameKind && lLowBank(h->iTgBank) == (list[0]->lLowPrf != 0))) break;
    ++s;
  }
  bool low = lLowBank(h->iTgBank);
  int count = 1;
  int stop = 0;
  uint32_t last = s;
  while (count < ctx->n) {
    zel8PulseHdr *p = hdrAt(last + 1);
    if (!p) return false;
    if (stop > 0) {
      if (++stop > ctx->batchStop) break;
    } else if (ctx->startTest(p)) {
      stop = 1;
      if (stop > ctx->batchStop) break;
    }
    ++count;
    ++last;
  }
  fillShared(out, s, last, count, contiguous, first);
  out->lLowPrf = low;
  return true;
}

bool lRejectCpi(cpiDescriptor *cpi, zel8PulseHdr **hdrs) {
  int n = cpi->nPulses;
  if (n <= 0) return true;
  if (hdrs[0]->iAqMode != hdrs[n - 1]->iAqMode) return true;
  if (ts() && hdrs[0]->iAqMode != iTsPulseInfoIndex(ts())) return true;
  if (iBankKind(hdrs[0]->iTgBank, nullptr) == 0) return true;
  for (int i = 1; i < n - 1; ++i)
    if (hdrs[i]->iTgBank != hdrs[0]->iTgBank) return true;
  return false;
}

void setPartBinStats(ProcInCPI *part, zel8PulseHdr **hdrs) {
  int lo = 0, hi = 0;
  float mean = 0;
  iPulseBinStats(hdrs + part->iStart, part->nPulses, &lo, &hi, &mean);
  part->iMinAqBins = lo - 1 > 0 ? lo - 1 : 0;
  part->iMaxAqBins = hi - 1 > 0 ? hi - 1 : 0;
  part->fMeanAqBins = mean - 1 > 0 ? mean - 1 : 0.0f;
  part->iTripBins = part->fMeanAqBins - part->iMinAqBins < 1.5f
                        ? static_cast<int32_t>(std::floor(part->fMeanAqBins + 0.5f))
                        : part->iMinAqBins;
}

bool groupPulsesDefault(cpiDescriptor *cpi, zel8PulseHdr **hdrs) {
  float prf = prfOfCount(hdrs[0]->iNextPRT);
  ProcInCPI *p = &cpi->part[0];
  p->lValid = 1;
  p->iStart = 0;
  p->nPulses = cpi->nPulses;
  p->fSamplePRF = prf;
  p->fNominalPRF = cpi->lLowPrf ? prf / unfoldFactor() : prf;
  setPartBinStats(p, hdrs);
  checkPrtSpread(hdrs, cpi->nPulses - 1);
  return false;
}

bool groupPulsesBatch(cpiDescriptor *cpi, zel8PulseHdr **hdrs) {
  int n = cpi->nPulses;
  if (n <= 0) return true;
  uint32_t l = hdrs[0]->iNextPRT;
  int k = 1;
  while (k < n && std::abs(static_cast<int64_t>(hdrs[k]->iNextPRT) - static_cast<int64_t>(l)) <= 100) ++k;
  int d = n - k;
  if (k <= 1 || d <= 3) return true;
  ProcInCPI *p1 = &cpi->part[1];
  p1->lValid = 1;
  p1->iStart = 0;
  p1->nPulses = k;
  p1->fSamplePRF = prfOfCount(l);
  p1->fNominalPRF = 0;
  ProcInCPI *p0 = &cpi->part[0];
  p0->lValid = 1;
  p0->iStart = k;
  p0->nPulses = d;
  p0->fSamplePRF = prfOfCount(hdrs[k]->iNextPRT);
  p0->fNominalPRF = cpi->lLowPrf ? p0->fSamplePRF / unfoldFactor() : p0->fSamplePRF;
  setPartBinStats(p1, hdrs);
  setPartBinStats(p0, hdrs);
  checkPrtSpread(hdrs, k);
  checkPrtSpread(hdrs + k, d - 1);
  return false;
}

void printProcInCPI(const ProcInCPI *p) {
  std::fprintf(stderr, "printProcInCPI : 0x%8.8X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  std::fprintf(stderr, "  lValid:%d  iStart:%d  nPulses:%d  fSamplePRF:%.3f  fNominalPRF:%.3f\n", p->lValid,
               p->iStart, p->nPulses, p->fSamplePRF, p->fNominalPRF);
  std::fprintf(stderr, "  iMinAqBins:%d  iMaxAqBins:%d  iTripBins:%d\n", p->iMinAqBins, p->iMaxAqBins,
               p->iTripBins);
}

// ---------------------------------------------------------------------------
// Ray-angle table.

namespace {
int rayCount() {
  int n = zg()->nRayAngles;
  return n < 0 ? 0 : (n > 1024 ? 1024 : n);
}
} // namespace

int iRayAngleIndex(uint16_t angle) {
  int n = rayCount();
  if (n == 0) return 0;
  const uint16_t *t = zg()->rayAngleTable;
  if (angle < t[0]) return n - 1;
  int i = 0;
  for (int step = 1024; step >= 1; step >>= 1)
    if (i + step < n && t[i + step] <= angle) i += step;
  return i;
}

int iNextRayIndex(int index) {
  int n = rayCount();
  return n == 0 ? 0 : (index + 1) % n;
}

int iPrevRayIndex(int index) {
  int n = rayCount();
  return n == 0 ? 0 : (index + n - 1) % n;
}

int iNearestRayIndex(uint16_t angle) {
  int i = iRayAngleIndex(angle);
  int j = iNextRayIndex(i);
  const uint16_t *t = zg()->rayAngleTable;
  int di = std::abs(static_cast<int16_t>(static_cast<uint16_t>(angle - t[i])));
  int dj = std::abs(static_cast<int16_t>(static_cast<uint16_t>(angle - t[j])));
  return dj < di ? j : i;
}

bool lLeftRayWindow(uint16_t angle, int index) {
  int n = rayCount();
  if (n == 0) return true;
  if (index < 0 || index >= n) index = 0;
  const uint16_t *t = zg()->rayAngleTable;
  uint16_t lo = t[iPrevRayIndex(index)];
  uint16_t hi = t[iNextRayIndex(index)];
  uint16_t span = static_cast<uint16_t>(hi - lo);
  uint16_t d = static_cast<uint16_t>(angle - lo);
  return !(d > 0 && d < span);
}

// ---------------------------------------------------------------------------
// Clutter-filter sectors.

namespace {
bool inArc(uint16_t a, uint16_t lo, uint16_t hi) {
  return static_cast<uint16_t>(a - lo) <= static_cast<uint16_t>(hi - lo);
}
} // namespace

int iFindClutterSector(uint16_t az, uint16_t el) {
  zel8Global *g = zg();
  int hi = g->iClutterSectorHigh > 1023 ? 1023 : g->iClutterSectorHigh;
  int lo = g->iClutterSectorLow < 0 ? 0 : g->iClutterSectorLow;
  for (int i = hi; i >= lo; --i) {
    const clutterSector &c = g->clutterSectors[i];
    if (c.lInUse && inArc(az, c.iAzLow, c.iAzHigh) && inArc(el, c.iElLow, c.iElHigh)) return i;
  }
  return 1024;
}

void clearClutterSectors() {
  zel8Global *g = zg();
  for (auto &c : g->clutterSectors) c.lInUse = 0;
  g->iClutterSectorLow = 0;
  g->iClutterSectorHigh = 0;
}

void setClutterSectorBounds() {
  zel8Global *g = zg();
  int lo = -1, hi = -1;
  for (int i = 0; i < 1024; ++i)
    if (g->clutterSectors[i].lInUse) {
      if (lo < 0) lo = i;
      hi = i;
    }
  g->iClutterSectorLow = lo < 0 ? 0 : lo;
  g->iClutterSectorHigh = hi < 0 ? 0 : hi;
}
