// Steps of the moment task that look across range bins: point-clutter
// removal, range averaging, dual-PRF velocity unfolding (against the
// previous ray) and the speckle filter.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
#include "zel8proc/zel8proc.h"

namespace {
int inputBins() {
  const zel8Global *g = pZel8Global();
  int n = g ? g->iMaskBins : 0;
  return n > ZEL8_MAX_BINS ? ZEL8_MAX_BINS : (n < 0 ? 0 : n);
}

// Input share clamped to the ray.
void inputShare(const int32_t *args, int *first, int *end) {
  int n = inputBins();
  int a = args[0] < 0 ? 0 : args[0];
  int e = a + (args[1] < 0 ? 0 : args[1]);
  if (a > n) a = n;
  if (e > n) e = n;
  *first = a;
  *end = e;
}

bool tableDependsOnCsr(uint16_t table) {
  for (int b = 0; b < 16; ++b)
    if (((table >> b) & 1) != ((table >> (b ^ PROC_TH_CSR)) & 1)) return true;
  return false;
}
} // namespace

bool lProcCsrTestSums(const void *record, const void *arg) {
  const procSumRecord *r = static_cast<const procSumRecord *>(record);
  return r->T * *static_cast<const float *>(arg) < r->S;
}

bool lProcCsrTestWanted() {
  const zel8Global *g = pZel8Global();
  if (!(g->zel8NV.opprm.iflags & 0x100)) return false;
  for (int k = 0; k < 16; ++k)
    if ((g->iOutputMask >> k & 1) && tableDependsOnCsr(g->thresholdRecords[k].iFlags)) return true;
  return false;
}

void removePointClutter(const int32_t *args, procSumRecord *sums, uint16_t word, uint16_t options) {
  if (!(word & 0x8000)) return;
  zel8Mmproc *mm = pMmproc();
  const float x = std::pow(10.0f, static_cast<float>((word >> 3) & 0x3F) / 10.0f);
  const int n = (word & 7) + 1;
  const int bins = inputBins();
  int first, end;
  inputShare(args, &first, &end);
  for (int i = first; i < end; ++i) {
    float t = sums[i].T;
    bool below = i - n < 0 || t > x * sums[i - n].T;
    bool above = i + n >= bins || t > x * sums[i + n].T;
    // A bin with no neighbour at either distance is not a point target.
    if (below && above && (i - n >= 0 || i + n < bins)) mm->results[i].iFlags |= 0x8;
  }
  // Every copy's marks are complete before any copy reads them: the runs
  // below and the range averaging look across the share's edges.
  procBarrier();
  if (!(options & 0x8000)) return;

  // Interpolate over each run of flagged bins [d..e] of the ray between the
  // anchors max(d - n, 0) and min(e + n, last bin), in a copy, taking the
  // runs in ascending order as a single copy would (a later run wins a bin
  // that two runs reach); this copy keeps the bins of its share. Runs that
  // start up to n bins before the share or end up to n bins after it reach
  // into it, so the scan starts at the run holding bin first - n.
  static procSumRecord copy[ZEL8_MAX_BINS];
  static uint8_t changed[ZEL8_MAX_BINS];
  auto flagged = [&](int i) { return (mm->results[i].iFlags & 0x8) != 0; };
  if (end > first) memset(changed + first, 0, static_cast<size_t>(end - first));
  const int last = bins - 1;
  int i = first - n > 0 ? first - n : 0;
  while (i > 0 && i < bins && flagged(i) && flagged(i - 1)) --i;
  while (end > first && i < bins && i < end + n) {
    if (!flagged(i)) {
      ++i;
      continue;
    }
    int d = i, e = i;
    while (e + 1 < bins && flagged(e + 1)) ++e;
    int a = d - n > 0 ? d - n : 0;
    int b = e + n < last ? e + n : last;
    const float *va = reinterpret_cast<const float *>(&sums[a]);
    const float *vb = reinterpret_cast<const float *>(&sums[b]);
    int lo = a + 1 > first ? a + 1 : first;
    int hi = b < end ? b : end;   // bins strictly between the anchors, of this share
    for (int j = lo; j < hi; ++j) {
      float *o = reinterpret_cast<float *>(&copy[j]);
      float f = static_cast<float>(j - a) / static_cast<float>(b - a);
      for (int q = 0; q < 6; ++q) o[q] = va[q] + (vb[q] - va[q]) * f;
      changed[j] = 1;
    }
    i = e + 1;
  }
  procBarrier();
  for (int j = first; j < end; ++j) {
    if (!changed[j]) continue;
    sums[j] = copy[j];
    if (options & 0x4000) mm->results[j].iFlags |= 0x80000;
  }
  procBarrier();
}

void averageRange(const int32_t *args, const void *input, void *output, int recordSize, procRangeTest test,
                  const void *testArg) {
  const zel8Global *g = pZel8Global();
  zel8Mmproc *mm = pMmproc();
  const int F = iProcRangeAvg();
  int W = g->zel8NV.opprm.ibin_smooth + 1;
  if (W < 1) W = 1;
  const int bins = inputBins();
  const int nf = recordSize / 4;
  const char *in = static_cast<const char *>(input);
  char *out = static_cast<char *>(output);
  int first, count;
  procOutputShare(args, &first, &count);

  if (F == 1 && W == 1) {
    for (int i = first; i < first + count && i < bins; ++i) {
      memcpy(out + static_cast<size_t>(i) * recordSize, in + static_cast<size_t>(i) * recordSize,
             static_cast<size_t>(recordSize));
      mm->avgResults[i] = mm->results[i];
    }
    return;
  }
  double sum[64];
  for (int i = first; i < first + count; ++i) {
    int lo, hi;
    if (F == 1) {
      lo = i + W / 2 - (W - 1);
      hi = i + W / 2;
    } else {
      lo = F * i;
      hi = F * i + F - 1;
    }
    for (int q = 0; q < nf; ++q) sum[q] = 0;
    int used = 0, lastUsed = -1;
    uint32_t flagsOr = 0;
    uint8_t sat = 0;
    double pulses = 0, range = 0;
    for (int j = lo; j <= hi; ++j) {
      if (j < 0 || j >= bins || !mm->results[j].lValid) continue;
      const char *r = in + static_cast<size_t>(j) * recordSize;
      if (test && !test(r, testArg)) continue;
      const float *v = reinterpret_cast<const float *>(r);
      for (int q = 0; q < nf; ++q) sum[q] += v[q];
      ++used;
      lastUsed = j;
      flagsOr |= mm->results[j].iFlags;
      sat |= mm->results[j].iMode[1];
      pulses += mm->results[j].nPulses;
      range += mm->results[j].fRangeKm;
    }
    float *o = reinterpret_cast<float *>(out + static_cast<size_t>(i) * recordSize);
    procResultWord &w = mm->avgResults[i];
    if (!used) {
      memset(o, 0, static_cast<size_t>(recordSize));
      w = procResultWord{};
      continue;
    }
    for (int q = 0; q < nf; ++q) o[q] = static_cast<float>(sum[q] / used);
    w = procResultWord{};
    w.lValid = 1;
    w.iMode[0] = mm->results[lastUsed].iMode[0];
    w.iMode[1] = sat;   // near saturation when any summed bin was
    w.iFlags = flagsOr;
    w.nPulses = static_cast<uint16_t>(std::floor(pulses / used + 0.5));
    w.fRangeKm = static_cast<float>(range / used);
  }
}

uint16_t iUnfoldVelocity(uint16_t current, uint16_t previous, int ratioCode, bool lowPrf, bool difference) {
  if (difference)
    return static_cast<uint16_t>(lowPrf ? current - previous : previous - current);
  static const float K[4][2] = {{1, 1}, {0.5f, 0.333333f}, {0.333333f, 0.25f}, {0.25f, 0.2f}};
  static const uint16_t D[4][2] = {{0, 0}, {0x8000, 0x5555}, {0x5555, 0x4000}, {0x4000, 0x3333}};
  if (ratioCode < 1 || ratioCode > 3) return current;
  float k = K[ratioCode][lowPrf];
  uint16_t d = D[ratioCode][lowPrf];
  uint16_t c = static_cast<uint16_t>(std::floor(k * current + 0.5f));
  uint16_t e = static_cast<uint16_t>((lowPrf ? current - previous : previous - current) - d / 2);
  // The steps of D cover the circle, so a few always reach the interval.
  for (int step = 0; step < 8 && static_cast<uint16_t>(c - e) > d; ++step) c = static_cast<uint16_t>(c + d);
  return c;
}

namespace {
// The range mask and averaging of the rays this copy last unfolded: the
// velocities kept for the next ray belong to the ranges they gave.
struct unfoldRanges {
  bool lKnown;
  int32_t iRangeAvg;
  uint16_t maskBits[512];
};
unfoldRanges gUnfoldRanges;

// Whether the mask or the averaging changed since the last ray (not before
// the first ray of a mode, whose records start cleared).
bool lUnfoldRangesChanged(const zel8Global *g) {
  unfoldRanges &r = gUnfoldRanges;
  static_assert(sizeof r.maskBits == sizeof g->rangeMaskBits);
  const bool changed = r.lKnown && (r.iRangeAvg != g->iRangeAvg ||
                                    memcmp(r.maskBits, g->rangeMaskBits, sizeof r.maskBits) != 0);
  r.lKnown = true;
  r.iRangeAvg = g->iRangeAvg;
  memcpy(r.maskBits, g->rangeMaskBits, sizeof r.maskBits);
  return changed;
}
} // namespace

void procForgetUnfoldRanges() { gUnfoldRanges.lKnown = false; }

void unfoldDualPrf(int count, procMomentRecord *moments) {
  const zel8Global *g = pZel8Global();
  // Another mask or averaging puts other ranges at the output bins: what was
  // kept from the old ones is dropped, so the unfolding starts afresh, as at
  // a mode start.  Every copy sees the change on the same ray (the mask
  // changes only while processing is stopped) and drops its own share.
  if (lUnfoldRangesChanged(g))
    for (int i = 0; i < count; ++i) moments[i].iPrevVel = 0;
  int code = g->iUnfoldCode;
  if (code < 1 || code > 3) return;
  bool lowPrf = pMmproc()->cpi.lLowPrf != 0;
  bool difference = g->zel8NV.opprm.filter & 0x2000;
  float factor = fDualPrfRatioFactor(code);
  for (int i = 0; i < count; ++i) {
    procMomentRecord &m = moments[i];
    uint32_t now;
    memcpy(&now, &m.iVel, 4);
    uint16_t prevVel = static_cast<uint16_t>(m.iPrevVel & 0xFFFF);
    bool prevValid = (m.iPrevVel >> 16) & 0xFF;
    bool both = m.lVelValid && prevValid;
    uint16_t u = both ? iUnfoldVelocity(m.iVel, prevVel, code, lowPrf, difference) : 0;
    m.iPrevVel = now;
    m.iVel = u;
    m.lVelValid = both ? 1 : 0;
    m.pad1 = 0;
    if (lowPrf) m.fWidth *= factor;
  }
}

void filterSpeckle(int count, int first, procMomentRecord *moments) {
  const zel8Global *g = pZel8Global();
  const uint16_t iflags = g->zel8NV.opprm.iflags;
  if (!(iflags & 6)) return;
  // Valid bytes filtered, as bits: 0 dBT, 1 dBZ, 2 width, 3 T-SNR, 4 S-SNR
  // (bytes 0-4 of the record), 5 velocity (byte 50); bit 2 of the flag word
  // filters dBT and T-SNR, bit 1 the others.
  const uint32_t use = ((iflags & 4) ? 0x09u : 0u) | ((iflags & 2) ? 0x36u : 0u);
  const int nOut = iProcOutputBins();
  static uint8_t valid[ZEL8_MAX_BINS + 2];   // valid[i + 1]: bin i's bits (0 outside the ray)
  static uint8_t marks[ZEL8_MAX_BINS];
  // The neighbours' moments of this ray must be complete before they are read.
  procBarrier();
  if (count > 0) {
    // The share's bins and the neighbours either side inside the ray.
    const int lo = first > 0 ? first - 1 : 0;
    const int end = first + count < nOut ? first + count + 1 : first + count;
    const int top = end < ZEL8_MAX_BINS ? end : ZEL8_MAX_BINS;
    for (int i = lo; i < top; ++i) {
      const uint8_t *m = reinterpret_cast<const uint8_t *>(&moments[i]);
      const uint32_t bits = (m[0] != 0) | (m[1] != 0) << 1 | (m[2] != 0) << 2 | (m[3] != 0) << 3 |
                            (m[4] != 0) << 4 | (m[offsetof(procMomentRecord, lVelValid)] != 0) << 5;
      valid[i + 1] = static_cast<uint8_t>(bits & use);
    }
    // No neighbour before bin 0 nor past the ray's last bin.
    for (int i = first; i < first + count; ++i) {
      const uint8_t before = i > 0 ? valid[i] : 0;
      const uint8_t after = i + 1 < nOut ? valid[i + 2] : 0;
      marks[i] = static_cast<uint8_t>(valid[i + 1] & ~(before | after));
    }
  }
  procBarrier();
  for (int i = first; i < first + count; ++i) {
    const uint8_t k = marks[i];
    if (!k) continue;
    uint8_t *m = reinterpret_cast<uint8_t *>(&moments[i]);
    for (int f = 0; f < 5; ++f)
      if (k >> f & 1) m[f] = 0;
    if (k >> 5 & 1) m[offsetof(procMomentRecord, lVelValid)] = 0;
  }
}

void filterSpecklePlain(int count, int first, procMomentRecord *moments) {
  const zel8Global *g = pZel8Global();
  uint16_t iflags = g->zel8NV.opprm.iflags;
  if (!(iflags & 6)) return;
  // Valid bytes filtered: bit 2 dBT and T-SNR; bit 1 dBZ, width, S-SNR, velocity.
  constexpr size_t OFFS[6] = {offsetof(procMomentRecord, lDbtValid), offsetof(procMomentRecord, lTSnrValid),
                              offsetof(procMomentRecord, lDbzValid), offsetof(procMomentRecord, lWidthValid),
                              offsetof(procMomentRecord, lSSnrValid), offsetof(procMomentRecord, lVelValid)};
  bool use[6] = {(iflags & 4) != 0, (iflags & 4) != 0, (iflags & 2) != 0,
                 (iflags & 2) != 0, (iflags & 2) != 0, (iflags & 2) != 0};
  int nOut = iProcOutputBins();
  static uint8_t marks[ZEL8_MAX_BINS];
  auto byteOf = [&](int i, int f) { return reinterpret_cast<const uint8_t *>(&moments[i])[OFFS[f]]; };
  // The neighbours' moments of this ray must be complete before they are read.
  procBarrier();
  for (int i = first; i < first + count; ++i) {
    marks[i] = 0;
    for (int f = 0; f < 6; ++f) {
      if (!use[f] || !byteOf(i, f)) continue;
      bool before = i > 0 && byteOf(i - 1, f);
      bool after = i + 1 < nOut && byteOf(i + 1, f);
      if (!before && !after) marks[i] |= 1 << f;
    }
  }
  procBarrier();
  for (int i = first; i < first + count; ++i)
    for (int f = 0; f < 6; ++f)
      if (marks[i] & (1 << f)) reinterpret_cast<uint8_t *>(&moments[i])[OFFS[f]] = 0;
}
