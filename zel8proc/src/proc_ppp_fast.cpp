// The pulse-pair tasks' dual-polarisation step over blocks of bins, and KDP
// with the phases converted once per bin and the window sums in integers.
// pppDualPolFast gives pppDualPol's records to float rounding (the float
// logarithms and arc tangents of fast_math.h, a fourth root as two square
// roots); kdpLeastSquares gives kdpLeastSquaresPlain's exactly (both window
// sums are exact integers, the slope the same quotient of them).
#include <cmath>
#include <cstring>

#include "fast_log.h"
#include "ppp_setup.h"
#include "zel8proc/zel8proc.h"


namespace {

constexpr int CHUNK = 128;
constexpr double TWO_PI = 6.283185307179586;

// Per-call constants of the step.
struct DpSetup {
  bool doH, doV, alt, simult, negate, sub;
  float nA, nB, nC, nCo, nCr;      // noise of A, B, the H cross (B or E), the V co and cross
  float gl, gz, offset;
  float lr[16];                    // fLogRatio of each record
};

// The inputs of a block split into arrays, then the results.
struct DpBlock {
  alignas(64) float PA[CHUNK], PB[CHUNK], PE[CHUNK], PF[CHUNK];   // PE: H cross, PF: V cross power
  alignas(64) float hr[CHUNK], hi[CHUNK], vr[CHUNK], vi[CHUNK];   // H and V co/cross correlations
  alignas(64) float xr[CHUNK], xi[CHUNK], yr[CHUNK], yi[CHUNK], wr[CHUNK], wi[CHUNK];   // rx, ry, rhhvv
  alignas(64) int32_t tt[CHUNK];   // bit k: record k's truth table passes the bin
  alignas(64) int32_t valid[CHUNK];
  // Results.
  alignas(64) float zdr[CHUNK], rhohv[CHUNK], phidp[CHUNK], ldrh[CHUNK], rhoh[CHUNK], phih[CHUNK];
  alignas(64) float ldrv[CHUNK], rhov[CHUNK], phiv[CHUNK];
  alignas(64) int32_t gates[CHUNK];   // bit g: gate[g]
};
DpBlock g_dp;

FASTMATH_INLINE float dbOfPos(float x) { return fastmath::dbPos(x); }

FASTMATH_INLINE float mag(float re, float im) { return std::sqrt(re * re + im * im); }

// The step in short loops, one per group of parameters the mode has (so
// that each loop vectorises); the parameters a mode lacks stay zero.
FASTMATH_INLINE void dualPolBody(const DpSetup &s, int n, DpBlock *b) {
  // Noise taken off each power when asked (a select on a loop-invariant
  // flag does not vectorise; subtracting 0 changes no value).
  const float dA = s.sub ? s.nA : 0.0f, dB = s.sub ? s.nB : 0.0f, dC = s.sub ? s.nC : 0.0f;
  const float dCo = s.sub ? s.nCo : 0.0f, dCr = s.sub ? s.nCr : 0.0f;
  const float nA = s.nA, nB = s.nB, nC = s.nC, nCo = s.nCo, nCr = s.nCr;
  const float gl = s.gl, gz = s.gz, offset2 = 2.0f * s.offset, offset = s.offset;
  const float sign = s.negate ? -1.0f : 1.0f;
  const float lr4 = s.lr[4], lr7 = s.lr[7], lr9 = s.lr[9], lr10 = s.lr[10], lr12 = s.lr[12], lr13 = s.lr[13];
  alignas(64) int32_t gH[CHUNK], gV[CHUNK], gP[CHUNK];
  // H transmission: co A, cross PE; LDRH, RhoH and PhiH.
  if (s.doH) {
    for (int i = 0; i < n; ++i) {
      const float PA = b->PA[i], PE = b->PE[i], hr = b->hr[i], hi = b->hi[i];
      const int32_t tt = b->tt[i], valid = b->valid[i] != 0;
      const float co = PA - dA, cr = PE - dC;
      const int32_t ok = valid & (co > 0) & (cr > 0);
      const int32_t ldr = ok & (tt >> 9) & (PA > nA * lr9) & (PE > nC * lr9);
      const int32_t rho = ok & (tt >> 10) & (tt >> 11) & (PA > nA * lr10) & (PE > nC * lr10);
      const float ldrh = dbOfPos(ldr & 1 ? cr / (gl * co) : 1.0f);
      const float rhoh = mag(hr, hi) / std::sqrt(rho & 1 ? co * cr : 1.0f);
      const float phih = fastmath::atan2Nan(hi, hr);
      b->ldrh[i] = ldr & 1 ? ldrh : 0.0f;
      b->rhoh[i] = rho & 1 ? rhoh : 0.0f;
      b->phih[i] = rho & 1 ? phih : 0.0f;
      gH[i] = (ldr & 1) << PROC_DP_GATE_LDRH | (rho & 1) << PROC_DP_GATE_RHOH;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      b->ldrh[i] = b->rhoh[i] = b->phih[i] = 0.0f;
      gH[i] = 0;
    }
  }
  // V transmission: co PB (A when V only), cross PF; LDRV, RhoV and PhiV.
  if (s.doV) {
    const float *pco = s.alt ? b->PB : b->PA;
    for (int i = 0; i < n; ++i) {
      const float Pco = pco[i], PF = b->PF[i], vr = b->vr[i], vi = b->vi[i];
      const int32_t tt = b->tt[i], valid = b->valid[i] != 0;
      const float co = Pco - dCo, cr = PF - dCr;
      const int32_t ok = valid & (co > 0) & (cr > 0);
      const int32_t ldr = ok & (tt >> 12) & (Pco > nCo * lr12) & (PF > nCr * lr12);
      const int32_t rho = ok & (tt >> 13) & (tt >> 14) & (Pco > nCo * lr13) & (PF > nCr * lr13);
      const float ldrv = dbOfPos(ldr & 1 ? gl * cr / co : 1.0f);
      const float rhov = mag(vr, vi) / std::sqrt(rho & 1 ? co * cr : 1.0f);
      const float phiv = fastmath::atan2Nan(vi, vr);
      b->ldrv[i] = ldr & 1 ? ldrv : 0.0f;
      b->rhov[i] = rho & 1 ? rhov : 0.0f;
      b->phiv[i] = rho & 1 ? phiv : 0.0f;
      gV[i] = (ldr & 1) << PROC_DP_GATE_LDRV | (rho & 1) << PROC_DP_GATE_RHOV;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      b->ldrv[i] = b->rhov[i] = b->phiv[i] = 0.0f;
      gV[i] = 0;
    }
  }
  // A and B together: RHOHV, PHIDP and ZDR.
  if (s.alt) {
    // PHIDP from rx conj(ry); RHOHV from the pair and lag-one magnitudes,
    // rho_hv = rho1 / rho2^(1/4).
    for (int i = 0; i < n; ++i) {
      const float PA = b->PA[i], PB = b->PB[i];
      const float xr = b->xr[i], xi = b->xi[i], yr = b->yr[i], yi = b->yi[i], wr = b->wr[i], wi = b->wi[i];
      const int32_t tt = b->tt[i], valid = b->valid[i] != 0;
      const float a = PA - dA, bb = PB - dB;
      const int32_t ok = valid & (a > 0) & (bb > 0);
      const int32_t rho = ok & (tt >> 7) & (PA > nA * lr7) & (PB > nB * lr7);
      const int32_t zdr = ok & (tt >> 4) & (PA > nA * lr4) & (PB > nB * lr4);
      const float pr = xr * yr + xi * yi, pi = xi * yr - xr * yi;
      b->phidp[i] = fastmath::atan2Nan(pi, pr) + offset2;
      const float rho1 = (mag(xr, xi) + mag(yr, yi)) / (2.0f * std::sqrt(rho & 1 ? a * bb : 1.0f));
      const float rho2 = mag(wr, wi) / (rho & 1 ? a + bb : 1.0f);
      const int32_t gate = rho & (rho1 > 0) & (rho2 > 0);
      const float r2 = gate & 1 ? (rho2 < 1.0f ? rho2 : 1.0f) : 1.0f;
      const float v = rho1 / std::sqrt(std::sqrt(r2));
      b->rhohv[i] = gate & 1 ? (v < 1.0f ? v : 1.0f) : 0.0f;
      const float z = dbOfPos(zdr & 1 ? gz * a / bb : 1.0f);
      b->zdr[i] = zdr & 1 ? z : 0.0f;
      gP[i] = (gate & 1) << PROC_DP_GATE_RHOHV | (zdr & 1) << PROC_DP_GATE_ZDR;
    }
  } else if (s.simult) {
    // RHOHV and PHIDP from the cross-correlation (in hr, hi); their values
    // kept where only record 7's truth table fails.
    for (int i = 0; i < n; ++i) {
      const float PA = b->PA[i], PB = b->PB[i], hr = b->hr[i], hi = b->hi[i];
      const int32_t tt = b->tt[i], valid = b->valid[i] != 0;
      const float a = PA - dA, bb = PB - dB;
      const int32_t ok = valid & (a > 0) & (bb > 0);
      const int32_t rho = ok & (PA > nA * lr7) & (PB > nB * lr7);
      const int32_t zdr = ok & (tt >> 4) & (PA > nA * lr4) & (PB > nB * lr4);
      const float r = mag(hr, hi) / std::sqrt(rho & 1 ? a * bb : 1.0f);
      const float ph = fastmath::atan2Nan(hi, hr) + offset;
      b->rhohv[i] = rho & 1 ? r : 0.0f;
      b->phidp[i] = rho & 1 ? ph : 0.0f;
      const float z = dbOfPos(zdr & 1 ? gz * a / bb : 1.0f);
      b->zdr[i] = zdr & 1 ? z : 0.0f;
      gP[i] = (rho & (tt >> 7) & 1) << PROC_DP_GATE_RHOHV | (zdr & 1) << PROC_DP_GATE_ZDR;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      b->rhohv[i] = b->phidp[i] = b->zdr[i] = 0.0f;
      gP[i] = 0;
    }
  }
  // Phases negated on request (bins without data stay +0), gates together.
  for (int i = 0; i < n; ++i) {
    const bool valid = b->valid[i] != 0;
    b->phidp[i] = valid ? sign * b->phidp[i] : 0.0f;
    b->phih[i] = valid ? sign * b->phih[i] : 0.0f;
    b->phiv[i] = valid ? sign * b->phiv[i] : 0.0f;
    b->gates[i] = gH[i] | gV[i] | gP[i];
  }
}

void dualPolBase(const DpSetup &s, int n, DpBlock *b) { dualPolBody(s, n, b); }
#ifdef FASTMATH_WIDE_TARGET
FASTMATH_WIDE void dualPolWide(const DpSetup &s, int n, DpBlock *b) { dualPolBody(s, n, b); }
#endif

using DualPolFn = void (*)(const DpSetup &, int, DpBlock *);
DualPolFn pickDualPol() {
#ifdef FASTMATH_WIDE_TARGET
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return dualPolWide;
#endif
  return dualPolBase;
}
const DualPolFn g_dualPol = pickDualPol();

} // namespace

void pppDualPolFast(int first, int count, const procLagRecord *avg, const procMomentRecord *moments,
                    procDualPolRecord *dp) {
  const zel8Global *g = pZel8Global();
  const zel8Mmproc *mm = pMmproc();
  PppSetup p;
  pppReadSetup(&p);
  DpSetup s;
  s.doH = (p.p == 0 || p.p == 2) && p.dual;
  s.doV = (p.p == 1 || p.p == 2) && p.dual;
  s.alt = p.p == 2;
  s.simult = p.p == 3 && p.dual;
  s.negate = p.opts & 0x40;
  s.sub = p.opts & 0x10;
  s.nA = p.nA;
  s.nB = p.nB;
  s.nC = p.p == 0 ? p.nB : p.nE;
  s.nCo = p.p == 1 ? p.nA : p.nB;
  s.nCr = p.p == 1 ? p.nB : p.nF;
  s.gl = p.gl;
  s.gz = p.gz;
  s.offset = static_cast<float>(g->zel8NV.fphidp_offset * M_PI / 180.0);
  const thresholdRecord *rec = g->thresholdRecords;
  for (int k = 0; k < 16; ++k) s.lr[k] = rec[k].fLogRatio;
  // Records whose truth tables the mode's gates read.
  int tts[8], ntt = 0;
  if (s.alt || s.simult) tts[ntt++] = 4, tts[ntt++] = 7;
  if (s.doH) tts[ntt++] = 9, tts[ntt++] = 10, tts[ntt++] = 11;
  if (s.doV) tts[ntt++] = 12, tts[ntt++] = 13, tts[ntt++] = 14;
  uint16_t table[16];
  for (int k = 0; k < 16; ++k) table[k] = rec[k].iFlags;

  // A mode without any dual-polarisation parameter: empty records.
  if (!s.doH && !s.doV && !s.alt && !s.simult) {
    if (count > 0) memset(dp + first, 0, sizeof(procDualPolRecord) * static_cast<size_t>(count));
    return;
  }
  DpBlock *b = &g_dp;
  for (int c0 = first; c0 < first + count; c0 += CHUNK) {
    const int n = first + count - c0 < CHUNK ? first + count - c0 : CHUNK;
    for (int q = 0; q < n; ++q) {
      const procLagRecord &r = avg[c0 + q];
      const procMomentRecord &m = moments[c0 + q];
      b->valid[q] = mm->avgResults[c0 + q].lValid;
      b->PA[q] = r.a.r0;
      b->PB[q] = r.b.r0;
      b->PE[q] = p.p == 0 ? r.b.r0 : r.e.r0;
      b->PF[q] = p.p == 1 ? r.b.r0 : r.f.r0;
      const zel8Complex h = p.p == 2 ? r.xcEven : r.cross, v = p.p == 2 ? r.xcOdd : r.cross;
      b->hr[q] = h.re;
      b->hi[q] = h.im;
      b->vr[q] = v.re;
      b->vi[q] = v.im;
      b->xr[q] = r.rx.re;
      b->xi[q] = r.rx.im;
      b->yr[q] = r.ry.re;
      b->yi[q] = r.ry.im;
      b->wr[q] = r.rhhvv.re;
      b->wi[q] = r.rhhvv.im;
      int32_t tt = 0;
      for (int t = 0; t < ntt; ++t) tt |= tableBit(table[tts[t]], m.iThresh[tts[t]]) ? 1 << tts[t] : 0;
      b->tt[q] = tt;
    }
    g_dualPol(s, n, b);
    for (int q = 0; q < n; ++q) {
      procDualPolRecord &d = dp[c0 + q];
      const int32_t gates = b->gates[q];
      for (int k = 0; k < 8; ++k) d.gate[k] = static_cast<uint8_t>(gates >> k & 1);
      d.fZdr = b->zdr[q];
      d.fRhohv = b->rhohv[q];
      d.fPhidp = b->phidp[q];
      d.fKdp = 0.0f;
      d.fLdrh = b->ldrh[q];
      d.fRhoh = b->rhoh[q];
      d.fPhih = b->phih[q];
      d.fLdrv = b->ldrv[q];
      d.fRhov = b->rhov[q];
      d.fPhiv = b->phiv[q];
    }
  }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KDP_HOT __attribute__((target_clones("avx2", "default")))
#else
#define KDP_HOT
#endif

// Windows of up to this many bins either side have sums within 32 bits:
// |x u| <= L 65536 summed over 2L + 1 bins.
constexpr int KDP_LANES_L = 125;

struct KdpLanes {
  int32_t gate[ZEL8_MAX_BINS + 2 * KDP_LANES_L], phase[ZEL8_MAX_BINS + 2 * KDP_LANES_L];   // bin j at j + KDP_LANES_L
  int32_t ref[ZEL8_MAX_BINS];
  int32_t k[ZEL8_MAX_BINS], sj[ZEL8_MAX_BINS], sp[ZEL8_MAX_BINS], sjp[ZEL8_MAX_BINS], sjj[ZEL8_MAX_BINS];
};
KdpLanes g_kdp;

// Window sums of bins i0 .. i1 - 1, offset x = -L .. L at a time.
KDP_HOT void kdpWindowSums(KdpLanes *w, int i0, int i1, int L) {
  int32_t *__restrict k = w->k, *__restrict sj = w->sj, *__restrict sp = w->sp, *__restrict sjp = w->sjp;
  int32_t *__restrict sjj = w->sjj;
  const int32_t *__restrict ref = w->ref;
  for (int i = i0; i < i1; ++i) k[i] = sj[i] = sp[i] = sjp[i] = sjj[i] = 0;
  for (int x = -L; x <= L; ++x) {
    const int32_t *__restrict gate = w->gate + KDP_LANES_L + x, *__restrict phase = w->phase + KDP_LANES_L + x;
    for (int i = i0; i < i1; ++i) {
      const int32_t m = gate[i];
      const int32_t u = ref[i] + static_cast<int16_t>(static_cast<uint16_t>(phase[i] - ref[i]));
      k[i] += m;
      sj[i] += m * x;
      sp[i] += m * u;
      sjp[i] += m * x * u;
      sjj[i] += m * x * x;
    }
  }
}

} // namespace

void kdpLeastSquares(const int32_t *args) {
  char *base = static_cast<char *>(pProcShared);
  if (!base) return;
  const zel8Global *g = pZel8Global();
  auto *dp = reinterpret_cast<procDualPolRecord *>(base + PPP_OFF_DUALPOL);
  int first, count;
  procOutputShare(args, &first, &count);
  for (int i = first; i < first + count; ++i) {
    dp[i].fKdp = 0.0f;
    dp[i].gate[PROC_DP_GATE_KDP] = 0;
  }
  const int nOut = iProcOutputBins();
  if (nOut < 3) return;
  const double d = static_cast<double>(fMeanBinSpacing(g)) * iProcRangeAvg();
  if (!(d > 0)) return;
  int L = static_cast<int>(std::ceil(g->zel8NV.fkdp_length * 0.5 / d));
  if (L < 0) L = 0;
  const double c = (iProcPolarization(g) == 2 ? 90.0 : 180.0) / 65536.0 / d;
  const int need = L > 2 ? L : 2;
  // The gated bins' 16-bit phases once, and the gated bins up to each bin
  // (a window with too few of them is passed over at once).
  static int gatedBefore[ZEL8_MAX_BINS + 1];
  static int16_t phi[ZEL8_MAX_BINS];
  static uint8_t gated[ZEL8_MAX_BINS];
  static int nextGated[ZEL8_MAX_BINS + 1];   // the first gated bin from each bin on (hi: none)
  const int lo = first - L > 0 ? first - L : 0;
  const int hi = first + count + L < nOut ? first + count + L : nOut;
  gatedBefore[lo] = 0;
  for (int j = lo; j < hi; ++j) {
    gated[j] = dp[j].gate[PROC_DP_GATE_RHOHV] ? 1 : 0;
    phi[j] = gated[j] ? static_cast<int16_t>(static_cast<int32_t>(std::floor(dp[j].fPhidp * 65536.0 / TWO_PI + 0.5)))
                      : int16_t{0};
    gatedBefore[j + 1] = gatedBefore[j] + gated[j];
  }
  if (hi <= lo || gatedBefore[hi] - gatedBefore[lo] < need) return;   // no window has enough gated bins
  static double slopeNum[ZEL8_MAX_BINS], slopeDen[ZEL8_MAX_BINS];
  static int slopeBin[ZEL8_MAX_BINS];
  int nSlopes = 0;
  nextGated[hi > lo ? hi : lo] = hi;
  for (int j = hi - 1; j >= lo; --j) nextGated[j] = gated[j] ? j : nextGated[j + 1];
  // Sums over the window with the bin index taken from the window's centre
  // (the slope's numerator and denominator do not change with that shift),
  // the phases unwrapped against the window's first gated bin; the bins
  // without a gate count 0 (no branch per bin).  Windows up to KDP_LANES_L
  // bins either side: every bin's sums at once, an offset at a time, in
  // 32-bit lanes (they hold the sums of such windows exactly).
  const int iEnd = first + count < nOut ? first + count : nOut;
  if (L <= KDP_LANES_L && iEnd > first) {
    for (int j = first - L; j < iEnd + L; ++j) {
      const bool in = j >= lo && j < hi;
      g_kdp.gate[j + KDP_LANES_L] = in ? gated[j] : 0;
      g_kdp.phase[j + KDP_LANES_L] = in ? phi[j] : 0;
    }
    for (int i = first; i < iEnd; ++i) {
      const int a = i - L > lo ? i - L : lo;
      g_kdp.ref[i] = nextGated[a] < hi ? phi[nextGated[a]] : 0;
    }
    kdpWindowSums(&g_kdp, first, iEnd, L);
    for (int i = first; i < iEnd; ++i) {
      const int a = i - L > lo ? i - L : lo, b = i + L + 1 < hi ? i + L + 1 : hi;
      if (gatedBefore[b] - gatedBefore[a] < need) continue;
      const int64_t k = g_kdp.k[i], sj = g_kdp.sj[i], sp = g_kdp.sp[i], sjp = g_kdp.sjp[i], sjj = g_kdp.sjj[i];
      const int64_t den = k * sjj - sj * sj;
      if (k >= need && den != 0) {
        slopeNum[nSlopes] = static_cast<double>(k * sjp - sp * sj);
        slopeDen[nSlopes] = static_cast<double>(den);
        slopeBin[nSlopes++] = i;
      }
    }
  }
  for (int i = first; i < iEnd && L > KDP_LANES_L; ++i) {
    const int a = i - L > lo ? i - L : lo, b = i + L + 1 < hi ? i + L + 1 : hi;
    if (gatedBefore[b] - gatedBefore[a] < need) continue;
    const int32_t ref = phi[nextGated[a]];
    int64_t k = 0, sj = 0, sp = 0, sjp = 0, sjj = 0;
    for (int j = a; j < b; ++j) {
      const int32_t m = gated[j];
      const int32_t u = ref + static_cast<int16_t>(static_cast<uint16_t>(phi[j] - ref));
      const int32_t x = j - i;
      k += m;
      sj += m * x;
      sp += m * u;
      sjp += static_cast<int64_t>(m * x) * u;
      sjj += m * x * x;
    }
    const int64_t den = k * sjj - sj * sj;
    if (k >= need && den != 0) {
      slopeNum[nSlopes] = static_cast<double>(k * sjp - sp * sj);
      slopeDen[nSlopes] = static_cast<double>(den);
      slopeBin[nSlopes++] = i;
    }
  }
  // The quotients together (the divisions overlap in vector registers).
  for (int q = 0; q < nSlopes; ++q) slopeNum[q] = slopeNum[q] / slopeDen[q] * c;
  for (int q = 0; q < nSlopes; ++q) {
    dp[slopeBin[q]].fKdp = static_cast<float>(slopeNum[q]);
    dp[slopeBin[q]].gate[PROC_DP_GATE_KDP] = 1;
  }
}
