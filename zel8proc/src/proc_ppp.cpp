// Pulse-pair processing: per-bin lags of the co- and cross-polar (or H and
// V) series, their range averaging and combination into the moment sums,
// the dual-polarisation parameters and KDP by least squares over range.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
#include "ppp_setup.h"
#include "tal_dsp.h"
#include "zel8proc/zel8proc.h"

namespace {
constexpr double TWO_PI = 6.283185307179586;

struct Cx {
  double re, im;
};

// Lags 0..2 of a series: R_k = mean over j of x[j+k] conj(x[j]); stored R0,
// R0, conj(R1), conj(R2).
void lags3(const zel8Complex *x, int n, procLagBlock *block) {
  Ipp32fc r[3] = {};
  // The NormB form divides lag k by its own number of products, n - k, so the lags of a short
  // series are not biased low. An empty series leaves all three at zero.
  if (n > 0) ippsAutoCorr_NormB_32fc(reinterpret_cast<const Ipp32fc *>(x), n, r, 3);
  block->r0 = r[0].re;
  block->r0b = r[0].re;
  ippsConj_32fc(&r[1], reinterpret_cast<Ipp32fc *>(&block->r1), 1);
  ippsConj_32fc(&r[2], reinterpret_cast<Ipp32fc *>(&block->r2), 1);
}

// Lag-0 cross-correlation: mean of conj(x) y over n pulses.
zel8Complex crossCorr0(const zel8Complex *x, const zel8Complex *y, int n) {
  Ipp32fc r{};
  if (n > 0) ippsCrossCorr_32fc(reinterpret_cast<const Ipp32fc *>(x), n, reinterpret_cast<const Ipp32fc *>(y), n,
                                &r, 1, 0);
  // ippsCrossCorr returns the plain sum at lag 0, so the mean is taken here, with the same divisor
  // as R0 in lags3; rho as |xc| / sqrt(co cr) relies on that.
  return n > 0 ? zel8Complex{r.re / n, r.im / n} : zel8Complex{0, 0};
}

// Mean of conj(x[j]) y[j + shift] over m pairs.
zel8Complex pairCorr(const zel8Complex *x, const zel8Complex *y, int m, int shift) {
  // Products are summed in double and narrowed only at the end. y must hold m + shift samples.
  Cx s{0, 0};
  for (int j = 0; j < m; ++j) {
    const zel8Complex &a = x[j], &b = y[j + shift];
    s.re += static_cast<double>(a.re) * b.re + static_cast<double>(a.im) * b.im;
    s.im += static_cast<double>(a.re) * b.im - static_cast<double>(a.im) * b.re;
  }
  return m > 0 ? zel8Complex{static_cast<float>(s.re / m), static_cast<float>(s.im / m)} : zel8Complex{0, 0};
}

// Even (phase 0) or odd (phase 1) pulses of a series.
int splitPulses(const zel8Complex *x, int n, int phase, zel8Complex *out) {
  // The phase goes in through a pointer that the library updates for a following block; the local
  // copy keeps each call independent. With n = 5, phase 0 gives 3 pulses (0, 2, 4) and phase 1
  // gives 2 (1, 3).
  int len = 0, ph = phase;
  ippsSampleDown_32fc(reinterpret_cast<const Ipp32fc *>(x), n, reinterpret_cast<Ipp32fc *>(out), &len, 2, &ph);
  return len;
}

float magnitude(zel8Complex z) { return std::sqrt(z.re * z.re + z.im * z.im); }
float phaseOf(zel8Complex z) { return std::atan2(z.im, z.re); }

// Weighted combination of the lag blocks of one averaged record.
struct Weight {
  // Points into the record handed to weights(), so it is valid only as long as that record is.
  const procLagBlock *block;
  float w;
  float noise;
};

// Fills out with the blocks chosen by the option bits and returns how many, from 0 to 4. The
// weights bring each block to the scale of block A, with gl for the cross-polar blocks and gz for
// those of the V pulses. Only the address of r matters here, not its contents, which lets
// pppMomentTask call this once with an empty record.
int weights(const PppSetup &s, const procLagRecord &r, Weight out[4]) {
  int n = 0;
  uint32_t o = s.opts;
  auto add = [&](const procLagBlock &b, float w, float noise) { out[n++] = {&b, w, noise}; };
  // Blocks of the second channel exist only with two receivers.
  switch (s.p) {
  case 0:
    if (o & 4) add(r.a, 1.0f, s.nA);
    if ((o & 8) && s.dual) add(r.b, 1.0f / s.gl, s.nB);
    break;
  case 1:
    if (o & 4) add(r.a, 1.0f, s.nA);
    if ((o & 8) && s.dual) add(r.b, s.gl, s.nB);
    break;
  case 2:
    if (o & 1) {
      if (o & 4) add(r.a, 1.0f, s.nA);
      if ((o & 8) && s.dual) add(r.e, 1.0f / s.gl, s.nE);
    }
    if (o & 2) {
      if ((o & 8) && s.dual) add(r.f, s.gl / s.gz, s.nF);
      if (o & 4) add(r.b, 1.0f / s.gz, s.nB);
    }
    break;
  default:
    if (o & 1) add(r.a, 1.0f, s.nA);
    if ((o & 2) && s.dual) add(r.b, 1.0f / s.gz, s.nB);
    break;
  }
  return n;
}

bool lagCsrTest(const void *record, const void *arg) {
  const procLagRecord *r = static_cast<const procLagRecord *>(record);
  const float *a = static_cast<const float *>(arg);   // ratio, then 1 when H + V
  float power = a[1] != 0 ? r->a.r0 + r->b.r0 : r->a.r0;
  return power * a[0] < power;
}

char *sharedBase() { return static_cast<char *>(pProcShared); }
} // namespace

// Fills the lag record of one bin and returns the lag-0 power of its block A. Fields that the
// current polarisation mode does not produce stay zero from the memset, and the result word is set
// even when the channel has no series.
float pppLags(procChannel *ch, zel8PulseHdr **, int bin, int n, procBinResult *result, void *user) {
  procLagRecord &r = static_cast<procLagRecord *>(user)[bin];
  memset(&r, 0, sizeof r);
  result->b[4] = 1;
  const zel8Global *g = pZel8Global();
  int p = iProcPolarization(g);
  bool dual = lProcDualRx(g);
  if (p == 0 || p == 1 || p == 3) {
    int c = p == 3 ? 0 : iProcCoPolChannel(g);
    if (!ch[c].series) return 0.0f;
    lags3(ch[c].series, n, &r.a);
    if (dual && ch[1 - c].series) {
      lags3(ch[1 - c].series, n, &r.b);
      r.cross = crossCorr0(ch[c].series, ch[1 - c].series, n);
    }
    return r.a.r0;
  }
  // Alternating: even pulses transmitted H, odd pulses V.
  static zel8Complex even0[512], odd0[512], even1[512], odd1[512];
  // Each half-series buffer holds 512 samples, so at most 1024 pulses are used. The buffers are
  // static, so calls within one process must not overlap.
  if (n > 1024) n = 1024;
  int m = splitPulses(ch[0].series, n, 0, even0);
  int mo = splitPulses(ch[0].series, n, 1, odd0);
  // An odd pulse count leaves one H pulse without a V partner, which is dropped: n = 5 splits into
  // 3 and 2, so m = 2.
  if (mo < m) m = mo;
  lags3(even0, m, &r.a);
  const zel8Complex *coOdd = odd0;   // V co-polar series
  if (dual && ch[1].series) {
    splitPulses(ch[1].series, n, 0, even1);
    splitPulses(ch[1].series, n, 1, odd1);
    // The flag tells which receiver carries the V co-polar echo on odd pulses: channel 0 when set,
    // channel 1 otherwise. The cross-polar echo is then on the other one.
    bool assign = static_cast<uint8_t>(g->zel8NV.lCoPolOnPriRx) != 0;
    coOdd = assign ? odd0 : odd1;
    const zel8Complex *crossOdd = assign ? odd1 : odd0;
    lags3(coOdd, m, &r.b);
    lags3(even1, m, &r.e);
    lags3(crossOdd, m, &r.f);
    r.xcEven = crossCorr0(even0, even1, m);
    r.xcOdd = crossCorr0(coOdd, crossOdd, m);
  } else {
    lags3(odd0, m, &r.b);
  }
  // Both sums use m - 1 pairs: the second reads H pulse i + 1, which would run past the m kept
  // pulses otherwise. Equal counts also give the two magnitudes averaged in pppDualPol the same
  // footing.
  r.rx = pairCorr(even0, coOdd, m - 1, 0);   // V_i with H_i
  r.ry = pairCorr(coOdd, even0, m - 1, 1);   // H_(i+1) with V_i
  // Lag one of each series (one pulse of its kind apart); the blocks hold conj.
  r.rhhvv = {r.a.r1.re + r.b.r1.re, -(r.a.r1.im + r.b.r1.im)};
  return r.a.r0;
}

// Works on the share of output bins given by args, and every stage passes its result on through
// the shared memory block. The stages must keep their order, since the sums need averaged lags and
// the moments need the sums.
void pppMomentTask(const int32_t *args) {
  char *base = sharedBase();
  if (!base) return;
  const zel8Global *g = pZel8Global();
  const zel8Mmproc *mm = pMmproc();
  auto *lags = reinterpret_cast<procLagRecord *>(base + PPP_OFF_LAGS);
  auto *avgLags = reinterpret_cast<procLagRecord *>(base + PPP_OFF_AVG_LAGS);
  const procLagRecord *avg = avgLags;
  auto *sums = reinterpret_cast<procSumRecord *>(base + PPP_OFF_SUMS);
  auto *work = reinterpret_cast<procWorkRecord *>(base + PPP_OFF_WORK);
  auto *moments = reinterpret_cast<procMomentRecord *>(base + PPP_OFF_MOMENTS);
  auto *dp = reinterpret_cast<procDualPolRecord *>(base + PPP_OFF_DUALPOL);
  PppSetup s;
  pppReadSetup(&s);

  // 1. Range averaging of the lags; without averaging the moment sums are
  // made from the lag records themselves (only the result words are copied).
  int first, count;
  procOutputShare(args, &first, &count);
  if (iProcRangeAvg() == 1 && g->zel8NV.opprm.ibin_smooth + 1 <= 1) {
    const int bins = g->iMaskBins < ZEL8_MAX_BINS ? g->iMaskBins : ZEL8_MAX_BINS;
    // Later steps look up validity in avgResults, so the result words have to be copied there even
    // though the lags themselves are used in place.
    for (int i = first; i < first + count && i < bins; ++i) pMmproc()->avgResults[i] = mm->results[i];
    avg = lags;
  } else {
    // In modes 0 and 1 block B is the cross-polar channel, so the test power is A alone; in the
    // other modes it is A + B.
    float testArg[2] = {g->thresholdRecords[0].fCsrRatio, (s.p == 0 || s.p == 1) ? 0.0f : 1.0f};
    averageRange(args, lags, avgLags, sizeof(procLagRecord), lProcCsrTestWanted() ? lagCsrTest : nullptr, testArg);
  }

  // 2. Combination into the moment sums; the noise follows the same
  // weights.  The weights are the ray's: taken once, as offsets of the
  // blocks in the record.  With one block the sums are that block's lags.
  procLagRecord zero{};
  Weight w[4];
  const int nw = weights(s, zero, w);
  size_t at[4];
  double sw = 0;
  float swf = 0, sn = 0;
  for (int q = 0; q < nw; ++q) {
    at[q] = static_cast<size_t>(reinterpret_cast<const char *>(w[q].block) - reinterpret_cast<const char *>(&zero));
    sw += w[q].w;
    swf += w[q].w;
    sn += w[q].w * w[q].noise;
  }
  // Dividing by the same weight sum as the lags keeps noise and power on one scale. With gl = 0.5
  // in mode 0 and both blocks chosen, the weights are 1 and 2, giving (nA + 2 nB) / 3 beside (A +
  // 2 B) / 3.
  const float noise = swf > 0 ? sn / swf : 0.0f;
  // With a single block the weight cancels out, so its lags can be copied without a multiply and
  // divide that might change the last bits.
  const bool single = nw == 1 && w[0].w > 0;
  for (int i = first; i < first + count; ++i) {
    procSumRecord &o = sums[i];
    if (!mm->avgResults[i].lValid) {
      // Clearing the sums keeps values of an earlier ray from reaching the moments of a bin that
      // is now invalid.
      o = procSumRecord{};
      continue;
    }
    const char *rec = reinterpret_cast<const char *>(&avg[i]);
    if (single) {
      const procLagBlock &b = *reinterpret_cast<const procLagBlock *>(rec + at[0]);
      o.T = o.S = b.r0;
      o.R1 = b.r1;
      o.R2 = b.r2;
      continue;
    }
    double r0 = 0, r1r = 0, r1i = 0, r2r = 0, r2i = 0;
    for (int q = 0; q < nw; ++q) {
      const procLagBlock &b = *reinterpret_cast<const procLagBlock *>(rec + at[q]);
      r0 += w[q].w * b.r0;
      r1r += w[q].w * b.r1.re;
      r1i += w[q].w * b.r1.im;
      r2r += w[q].w * b.r2.re;
      r2i += w[q].w * b.r2.im;
    }
    // The weight sum is zero when the options select no block; the sums then stay zero instead of
    // becoming NaN.
    if (sw > 0) {
      r0 /= sw; r1r /= sw; r1i /= sw; r2r /= sw; r2i /= sw;
    }
    o.T = o.S = static_cast<float>(r0);
    o.R1 = {static_cast<float>(r1r), static_cast<float>(r1i)};
    o.R2 = {static_cast<float>(r2r), static_cast<float>(r2i)};
  }

  // 3. Moments, thresholds, unfolding and speckle.
  procComputeMomentsRecords(first, count, sums, work, moments, noise, noise, iProcThresholdRecords(g->iOutputMask));
  // The calling conventions differ: this call takes a pointer already moved to the start of the
  // share, while filterSpeckle takes the array base together with first.
  unfoldDualPrf(count, moments + first);
  filterSpeckle(count, first, moments);

  // 4. Dual-polarisation parameters.
  pppDualPolFast(first, count, avg, moments, dp);
}

// Derives the dual-polarisation values of each bin from its lags. The threshold flags come from
// the moment records, so these must be complete first. A value counts only where its gate is 1;
// the record is cleared beforehand, so each failed test leaves the gate at 0.
void pppDualPol(int first, int count, const procLagRecord *avg, const procMomentRecord *moments,
                procDualPolRecord *dp) {
  const zel8Global *g = pZel8Global();
  const zel8Mmproc *mm = pMmproc();
  PppSetup s;
  pppReadSetup(&s);
  const thresholdRecord *rec = g->thresholdRecords;
  const bool sub = s.opts & 0x10;
  const float offset = static_cast<float>(g->zel8NV.fphidp_offset * M_PI / 180.0);
  auto net = [&](float P, float N) { return sub ? P - N : P; };
  // Compares the raw powers with the noise, before any subtraction. The separate tests for
  // positive net power are still needed, because a ratio below 1 would let through a power that
  // turns negative once noise is removed, and the logarithm or root would fail.
  auto powerTest = [&](int k, float P1, float N1, float P2, float N2) {
    return P1 > N1 * rec[k].fLogRatio && P2 > N2 * rec[k].fLogRatio;
  };
  for (int i = first; i < first + count; ++i) {
    procDualPolRecord &d = dp[i];
    d = procDualPolRecord{};
    if (!mm->avgResults[i].lValid) continue;
    const procLagRecord &r = avg[i];
    const procMomentRecord &m = moments[i];
    auto tt = [&](int k) { return tableBit(rec[k].iFlags, m.iThresh[k]); };
    const float PA = r.a.r0, PB = r.b.r0;
    // LDRH and RhoH/PhiH: co A, cross B (H only) or E (alternating).
    if ((s.p == 0 || s.p == 2) && s.dual) {
      const procLagBlock &cross = s.p == 0 ? r.b : r.e;
      float nC = s.p == 0 ? s.nB : s.nE;
      float co = net(PA, s.nA), cr = net(cross.r0, nC);
      if (tt(9) && powerTest(9, PA, s.nA, cross.r0, nC) && co > 0 && cr > 0) {
        // gl divides here and multiplies in LDRV, matching the cross-polar weights in weights().
        // With gl = 1, co = 1 and cr = 0.01 the result is -20 dB.
        d.fLdrh = 10.0f * std::log10(cr / (s.gl * co));
        d.gate[PROC_DP_GATE_LDRH] = 1;
      }
      zel8Complex xc = s.p == 0 ? r.cross : r.xcEven;
      // Magnitude and phase share one gate, so the flags of both records 10 and 11 must pass; the
      // power ratio is taken from record 10.
      if (tt(10) && tt(11) && powerTest(10, PA, s.nA, cross.r0, nC) && co > 0 && cr > 0) {
        d.fRhoh = magnitude(xc) / std::sqrt(co * cr);
        d.fPhih = phaseOf(xc);
        d.gate[PROC_DP_GATE_RHOH] = 1;
      }
    }
    // LDRV and RhoV/PhiV: co A, cross B (V only), or co B, cross F (alternating).
    if ((s.p == 1 || s.p == 2) && s.dual) {
      float Pco = s.p == 1 ? PA : PB, Nco = s.p == 1 ? s.nA : s.nB;
      float Pcr = s.p == 1 ? PB : r.f.r0, Ncr = s.p == 1 ? s.nB : s.nF;
      float co = net(Pco, Nco), cr = net(Pcr, Ncr);
      if (tt(12) && powerTest(12, Pco, Nco, Pcr, Ncr) && co > 0 && cr > 0) {
        d.fLdrv = 10.0f * std::log10(s.gl * cr / co);
        d.gate[PROC_DP_GATE_LDRV] = 1;
      }
      zel8Complex xc = s.p == 1 ? r.cross : r.xcOdd;
      if (tt(13) && tt(14) && powerTest(13, Pco, Nco, Pcr, Ncr) && co > 0 && cr > 0) {
        d.fRhov = magnitude(xc) / std::sqrt(co * cr);
        d.fPhiv = phaseOf(xc);
        d.gate[PROC_DP_GATE_RHOV] = 1;
      }
    }
    float a = net(PA, s.nA), b = net(PB, s.nB);
    if (s.p == 2) {
      zel8Complex cy;
      ippsConj_32fc(reinterpret_cast<const Ipp32fc *>(&r.ry), reinterpret_cast<Ipp32fc *>(&cy), 1);
      zel8Complex prod = r.rx;
      ippsMul_32fc_I(reinterpret_cast<const Ipp32fc *>(&cy), reinterpret_cast<Ipp32fc *>(&prod), 1);
      float ph = 0;
      ippsPhase_32fc(reinterpret_cast<const Ipp32fc *>(&prod), &ph, 1);
      // The phase of rx is the differential phase plus the Doppler shift of one pulse, that of ry
      // is the shift minus the differential phase. Multiplying by conj(ry) cancels the shift and
      // leaves twice the differential phase, hence the doubled offset. With 0.2 and a shift of
      // 0.3, the phases 0.5 and 0.1 give 0.4.
      d.fPhidp = ph + 2.0f * offset;
      if (tt(7) && powerTest(7, PA, s.nA, PB, s.nB) && a > 0 && b > 0) {
        // rho1 = rho_hv rho(T) and rho2 = rho(2T) = rho(T)^4 for a Gaussian
        // spectrum, so rho_hv = rho1 / rho2^(1/4).
        float rho1 = (magnitude(r.rx) + magnitude(r.ry)) / (2.0f * std::sqrt(a * b));
        float rho2 = magnitude(r.rhhvv) / (a + b);
        if (rho1 > 0 && rho2 > 0) {
          // With rho1 = 0.72 and rho2 = 0.4096 the fourth root is 0.8 and rho_hv is 0.9.
          // Estimation scatter can push either ratio above 1, so both are capped.
          float rho = rho1 / std::pow(rho2 < 1.0f ? rho2 : 1.0f, 0.25f);
          d.fRhohv = rho < 1.0f ? rho : 1.0f;
          d.gate[PROC_DP_GATE_RHOHV] = 1;
        }
      }
    } else if (s.p == 3 && s.dual) {
      if (powerTest(7, PA, s.nA, PB, s.nB) && a > 0 && b > 0) {
        d.fRhohv = magnitude(r.cross) / std::sqrt(a * b);
        d.fPhidp = phaseOf(r.cross) + offset;
        // RhoHV and PhiDP are stored once the power test passes, and the flag test decides only
        // the gate.
        d.gate[PROC_DP_GATE_RHOHV] = tt(7) ? 1 : 0;
      }
    }
    if ((s.p == 2 || (s.p == 3 && s.dual)) && tt(4) && powerTest(4, PA, s.nA, PB, s.nB) && a > 0 && b > 0) {
      d.fZdr = 10.0f * std::log10(s.gz * a / b);
      d.gate[PROC_DP_GATE_ZDR] = 1;
    }
    // The sign is turned after the offset was added, so the offset turns with it. KDP is fitted to
    // the stored fPhidp and therefore changes sign too.
    if (s.opts & 0x40) {
      d.fPhidp = -d.fPhidp;
      d.fPhih = -d.fPhih;
      d.fPhiv = -d.fPhiv;
    }
  }
}

// Fits a straight line to PhiDP over a window of bins around each bin of the share. It reads
// fPhidp and the RhoHV gate up to L bins outside the share, so the dual-polarisation records of
// the neighbouring bins must be finished before it runs.
void kdpLeastSquaresPlain(const int32_t *args) {
  char *base = sharedBase();
  if (!base) return;
  const zel8Global *g = pZel8Global();
  auto *dp = reinterpret_cast<procDualPolRecord *>(base + PPP_OFF_DUALPOL);
  int first, count;
  procOutputShare(args, &first, &count);
  // Cleared before the early returns below, so that no KDP of an earlier ray survives them.
  for (int i = first; i < first + count; ++i) {
    dp[i].fKdp = 0.0f;
    dp[i].gate[PROC_DP_GATE_KDP] = 0;
  }
  int nOut = iProcOutputBins();
  if (nOut < 3) return;
  double d = static_cast<double>(fMeanBinSpacing(g)) * iProcRangeAvg();
  // Written as a negation so that a NaN spacing is refused as well as zero or a negative one.
  if (!(d > 0)) return;
  // Half the fit length in output bins, rounded up: a length of 5 at a spacing of 0.25 gives L =
  // 10, a window of 21 bins.
  int L = static_cast<int>(std::ceil(g->zel8NV.fkdp_length * 0.5 / d));
  if (L < 0) L = 0;
  // Turns a slope in 16-bit angle counts per bin into degrees per unit of range. A turn of 65536
  // counts is 360 degrees, and KDP is half the two-way phase slope, hence 180; in alternating mode
  // fPhidp is already doubled, hence 90.
  double c = (iProcPolarization(g) == 2 ? 90.0 : 180.0) / 65536.0 / d;
  int need = L > 2 ? L : 2;
  // Gated bins up to each bin, so that a window with too few of them is
  // passed over at once (a ray without PHIDP costs no window sums).
  static int gatedBefore[ZEL8_MAX_BINS + 1];
  const int lo = first - L > 0 ? first - L : 0;
  const int hi = first + count + L < nOut ? first + count + L : nOut;
  gatedBefore[lo] = 0;
  // Running count of gated bins: gates 1, 0, 1 give 0, 1, 1, 2, and the difference of two entries
  // is the number of gated bins in between.
  for (int j = lo; j < hi; ++j) gatedBefore[j + 1] = gatedBefore[j] + (dp[j].gate[PROC_DP_GATE_RHOHV] ? 1 : 0);
  for (int i = first; i < first + count && i < nOut; ++i) {
    const int a = i - L > lo ? i - L : lo, b = i + L + 1 < hi ? i + L + 1 : hi;
    if (gatedBefore[b] - gatedBefore[a] < need) continue;
    int k = 0;
    double sj = 0, sp = 0, sjp = 0, sjj = 0;
    int16_t ref = 0;
    for (int j = i - L; j <= i + L; ++j) {
      if (j < 0 || j >= nOut || !dp[j].gate[PROC_DP_GATE_RHOHV]) continue;
      // Rounded to 16-bit counts where a full turn wraps by itself, so a phase beyond half a turn
      // after the offset needs no special handling.
      auto phi = static_cast<int16_t>(static_cast<int32_t>(std::floor(dp[j].fPhidp * 65536.0 / TWO_PI + 0.5)));
      if (k == 0) ref = phi;
      // Unwraps against the first gated bin of the window by taking the difference modulo one turn
      // as a signed number. With ref = 32000 and phi = -32000 the difference becomes 1536 and u =
      // 33536, so the line does not jump at the wrap. Phases in a window must therefore stay
      // within half a turn of ref.
      double u = ref + static_cast<int16_t>(static_cast<uint16_t>(phi - ref));
      ++k;
      sj += j;
      sp += u;
      sjp += j * u;
      sjj += static_cast<double>(j) * j;
    }
    double den = k * sjj - sj * sj;
    if (k >= need && den != 0) {
      // Least-squares slope times the scale. One degree per bin is about 182 counts; at a spacing
      // of 0.25 outside alternating mode that gives 2 degrees per unit of range.
      dp[i].fKdp = static_cast<float>((k * sjp - sp * sj) / den * c);
      dp[i].gate[PROC_DP_GATE_KDP] = 1;
    }
  }
}

// Encodes what the moment and KDP tasks left in shared memory, so it has to run after both. The
// conversion settings are copied first, and both encoders work from that one copy.
void pppEncodeTask(const int32_t *args) {
  char *base = sharedBase();
  if (!base) return;
  dtype_conv conv;
  memcpy(&conv, pMmproc()->dtConv[0], sizeof conv);
  encodeMoments(args, reinterpret_cast<const procMomentRecord *>(base + PPP_OFF_MOMENTS), &conv);
  encodeDualPol(args, reinterpret_cast<const procDualPolRecord *>(base + PPP_OFF_DUALPOL), &conv);
}
