// The moment step over blocks of bins: the records of a block split into
// float arrays, every value of the step (polar forms, logarithms, decibels,
// calibration, velocity code, width, threshold bits of the wanted records,
// gates) computed in branch-free loops over the bins that run in vector
// registers (AVX2 with FMA where the machine has it, chosen at load time),
// then one pass that writes the moment and work records.  Same fields as
// procComputeMoments to float rounding; the velocity code within one.
#include <cmath>
#include <cstring>

#include "fast_log.h"
#include "noise_levels.h"
#include "tal/scaled16.h"
#include "zel8proc/zel8proc.h"

// The loops' bodies are inlined into a baseline copy and an AVX2 + FMA
// copy; the wider one is taken when the processor has both (checked once).

namespace {

constexpr int CHUNK = 128;
constexpr float PI_F = 3.14159265358979324f;

// Window-correction constants of window codes 1..4 (as procComputeMoments).
constexpr double WINDOW_CW[5] = {0.0, 0.031, 0.041, 0.046, 0.035};

// Set-up of one call: noise, clutter correction, calibration, the wanted
// threshold records and their limits.
struct Setup {
  float nT, nS, invNT, invNS;
  float knee1, knee2, slope1, slope2, above;   // above: slope1 (knee2 - knee1)
  bool lag2, satTest, rangeCorr;
  float dbz0, attenuation;
  float window[8];   // (pi cw 32)^2 of window codes 0..7 (0 outside 1..4)
  int nRec;          // wanted records, ascending
  int recIndex[16];
  int words;         // bit w: a record of word w (records 4w .. 4w + 3) is wanted
  float csrDb[16], sigDb[16], logLevel[16], sqiTh[16];
  uint32_t table[16];
  const float *ampTable;
};

// Block arrays: inputs split from the records, then the step's values.
struct Block {
  alignas(64) float T[CHUNK], S[CHUNK], r1[CHUNK], i1[CHUNK], r2[CHUNK], i2[CHUNK];
  alignas(64) float range[CHUNK], pulses[CHUNK];
  alignas(64) float window[CHUNK], amp[CHUNK];   // (pi cw 32)^2 of the bin's window, table dB of its range
  alignas(64) int32_t valid[CHUNK], sat[CHUNK];
  bool same;   // T == S in every bin of the block
  // Results.
  alignas(64) float mag1[CHUNK], arg1[CHUNK], mag2[CHUNK], arg2[CHUNK];
  alignas(64) float tsnr[CHUNK], ssnr[CHUNK], dbt[CHUNK], dbz[CHUNK], sqi[CHUNK], width[CHUNK];
  alignas(64) int32_t vel[CHUNK], flags[CHUNK];   // flags: the six valid bytes, bits 0-5
  alignas(64) uint8_t th[16][CHUNK];               // threshold bits of record k (0 when not wanted)
  alignas(64) uint32_t thWord[4][CHUNK];           // bytes 4w .. 4w + 3 of iThresh (words of wanted records)
};
Block g_block;

constexpr float LOG10E = 0.434294481903251828f;

FASTMATH_INLINE float dbOf(float x) { return fastmath::dbPos(x); }

// 10^(a/10) for the clutter correction (a >= 0, or NaN): +inf above the
// float range, NaN stays NaN.
FASTMATH_INLINE float fromDb(float a) {
  const float x = a * 0.230258509299404568f;   // a ln10 / 10
  float e = fastmath::expf(x);
  e = x > 88.7f ? HUGE_VALF : e;
  e = a == 0.0f ? 1.0f : e;
  return a != a ? a : e;
}

FASTMATH_INLINE float argOf(float y, float x) { return fastmath::atan2Nan(y, x); }

// fAmplitudeDbLookup in float: the table interpolated at f = 50 log10(x) +
// 100, in two loops (the first vectorises, the second gathers).
FASTMATH_INLINE void ampDbIndexBody(const float *range, int n, float *f) {
  for (int i = 0; i < n; ++i) {
    const float x = range[i];
    f[i] = x > 0 ? 50.0f * LOG10E * fastmath::logPos(x) + 100.0f : 0.0f;
  }
}

void ampDbLookup(const float *table, const float *f, int n, float *out) {
  constexpr int LAST = AMP_DB_ENTRIES - 1;
  for (int i = 0; i < n; ++i) {
    const float x = f[i];
    if (!(x > 0)) {
      out[i] = table[0];
    } else if (x >= static_cast<float>(LAST)) {
      out[i] = table[LAST];
    } else {
      const int k = static_cast<int>(x);
      out[i] = table[k] + (x - static_cast<float>(k)) * (table[k + 1] - table[k]);
    }
  }
}

// Valid bits of Block::flags.
constexpr int F_DBT = 1, F_DBZ = 2, F_WIDTH = 4, F_TSNR = 8, F_SSNR = 16, F_VEL = 32, F_POS = 64;

// Every value of n bins of the block, in short loops over the bins with
// masks in place of branches (so that each loop vectorises).
FASTMATH_INLINE void computeBlockBody(const Setup &s, int n, Block *b) {
  const float nT = s.nT, nS = s.nS, invNT = s.invNT, invNS = s.invNS, dbz0 = s.dbz0, att = s.attenuation;
  const float knee1 = s.knee1, knee2 = s.knee2, slope1 = s.slope1, slope2 = s.slope2, above = s.above;
  const bool satTest = s.satTest;
  alignas(64) float csr[CHUNK], sSnr[CHUNK], sqiT[CHUNK], raise[CHUNK], logS[CHUNK], logT[CHUNK];
  // Polar forms (zero in a bin without data).
  for (int i = 0; i < n; ++i) {
    const float r1 = b->r1[i], i1 = b->i1[i], r2 = b->r2[i], i2 = b->i2[i];
    const bool valid = b->valid[i] != 0;
    const float mag1 = std::sqrt(r1 * r1 + i1 * i1), mag2 = std::sqrt(r2 * r2 + i2 * i2);
    const float arg1 = argOf(i1, r1), arg2 = argOf(i2, r2);
    b->mag1[i] = valid ? mag1 : 0.0f;
    b->mag2[i] = valid ? mag2 : 0.0f;
    b->arg1[i] = valid ? arg1 : 0.0f;
    b->arg2[i] = valid ? arg2 : 0.0f;
  }
  // Powers: signal-to-noise ratios and calibrated dBT, dBZ.  Where T and S
  // are the same in every bin of the block (the pulse-pair modes) and so are
  // their noises, S's ratio is T's.
  if (b->same && nT == nS) {
    for (int i = 0; i < n; ++i) {
      const float T = b->T[i], amp = b->amp[i], range = b->range[i];
      const int pos = (b->valid[i] != 0) & (T > 0);
      const int tv = pos & (T > nT);
      const float tsnr = dbOf(tv ? (T - nT) * invNT : 1.0f);
      const float E = amp + dbz0 + att * range;
      b->tsnr[i] = b->ssnr[i] = tv ? tsnr : 0.0f;
      b->dbt[i] = b->dbz[i] = tv ? E + tsnr : 0.0f;
      b->flags[i] = (pos ? F_POS : 0) | (tv ? F_TSNR | F_SSNR : 0);
    }
  } else {
  for (int i = 0; i < n; ++i) {
    const float T = b->T[i], S = b->S[i], amp = b->amp[i], range = b->range[i];
    const int pos = (b->valid[i] != 0) & (T > 0) & (S > 0);
    const int tv = pos & (T > nT), sv = pos & (S > nS);
    const float tsnr = dbOf(tv ? (T - nT) * invNT : 1.0f);
    const float ssnr = dbOf(sv ? (S - nS) * invNS : 1.0f);
    const float E = amp + dbz0 + att * range;
    b->tsnr[i] = tv ? tsnr : 0.0f;
    b->ssnr[i] = sv ? ssnr : 0.0f;
    b->dbt[i] = tv ? E + tsnr : 0.0f;
    b->dbz[i] = sv ? E + ssnr : 0.0f;
    b->flags[i] = (pos ? F_POS : 0) | (tv ? F_TSNR : 0) | (sv ? F_SSNR : 0);
  }
  }
  // SQI, velocity code (the phase of R1 rounded to the nearest 1/65536 of a
  // turn: floor(x + 0.5) of a float x, which x + 0.5 holds exactly) and
  // width where there is an R1.
  for (int i = 0; i < n; ++i) {
    const float S = b->S[i], mag1 = b->mag1[i], arg1 = b->arg1[i];
    const int vel = ((b->flags[i] & F_POS) != 0) & (mag1 > 0);
    const float sqiRaw = mag1 / (vel ? S : 1.0f);
    b->sqi[i] = vel ? (sqiRaw < 1.0f ? sqiRaw : 1.0f) : 0.0f;
    const float y = (vel ? arg1 : 0.0f) * 10430.3783504704527f + 0.5f;
    const int32_t t0 = static_cast<int32_t>(y);
    const int32_t t = t0 - (y < static_cast<float>(t0));
    b->vel[i] = t & 0xFFFF & -vel;
    b->flags[i] |= F_VEL & -vel;
  }
  if (s.lag2) {
    for (int i = 0; i < n; ++i) {
      const float mag1 = b->mag1[i], mag2 = b->mag2[i];
      const int wv = ((b->flags[i] & F_VEL) != 0) & (mag2 > 0);
      const float np = b->pulses[i], window = b->window[i];
      float d = (2.0f / 3.0f) * fastmath::logPos(wv ? mag1 / mag2 : 1.0f);
      d -= np > 0 ? window / (np * np) : 0.0f;
      b->width[i] = wv && d > 0 ? std::sqrt(d) * (1.0f / PI_F) : 0.0f;
      b->flags[i] |= wv ? F_WIDTH : 0;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const int wv = (b->flags[i] & F_VEL) != 0;
      const float mag1 = b->mag1[i], S = b->S[i];
      const float r = (S - nS) / (wv ? mag1 : 1.0f);
      const float np = b->pulses[i], window = b->window[i];
      float d = r > 1.0f ? 2.0f * fastmath::logPos(r) : 0.0f;
      d -= np > 0 ? window / (np * np) : 0.0f;
      b->width[i] = wv && d > 0 ? std::sqrt(d) * (1.0f / PI_F) : 0.0f;
      b->flags[i] |= wv ? F_WIDTH : 0;
    }
  }
  // Threshold bits of the wanted records: LOG (T against record 1's level,
  // S against the clutter-raised level of the others, none near
  // saturation), CSR, SQI, SIG; nothing for a bin without power.
  // The clutter power T - S raises the LOG level (10^(A/10)); with T and S
  // the same everywhere the clutter ratio is 0 dB in every bin, and so is
  // the CSR, 10 log10(S/T).
  if (b->same) {
    const float lin = (0.0f - knee1) * slope1;
    const float A = 0.0f > knee2 ? above + (0.0f - knee2) * slope2 : (lin > 0 ? lin : 0.0f);
    const float raise0 = fromDb(A);
    for (int i = 0; i < n; ++i) {
      csr[i] = (b->flags[i] & F_POS) ? 0.0f : -HUGE_VALF;
      raise[i] = raise0;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const float T = b->T[i], S = b->S[i];
      const bool pos = b->flags[i] & F_POS;
      csr[i] = pos ? dbOf(S / T) : -HUGE_VALF;
      const float ratio = (T - S) * invNT;
      const float c = dbOf(ratio > 1.0f ? ratio : 1.0f);
      const float lin = (c - knee1) * slope1;
      const float A = c > knee2 ? above + (c - knee2) * slope2 : (lin > 0 ? lin : 0.0f);
      raise[i] = fromDb(A);
    }
  }
  for (int i = 0; i < n; ++i) {
    const float T = b->T[i], S = b->S[i], ssnr = b->ssnr[i], sqi = b->sqi[i];
    const int32_t f = b->flags[i], sat = b->sat[i];
    const bool pos = f & F_POS;
    logT[i] = pos ? T : -HUGE_VALF;
    sSnr[i] = pos ? ssnr : -HUGE_VALF;
    sqiT[i] = (f & F_VEL) ? sqi : -HUGE_VALF;
    logS[i] = pos && !(satTest && sat) ? S : -HUGE_VALF;
  }
  for (int r = 0; r < s.nRec; ++r) {
    const int k = s.recIndex[r];
    const float csrDb = s.csrDb[k], sigDb = s.sigDb[k], level = s.logLevel[k], sqiTh = s.sqiTh[k];
    uint8_t *th = b->th[k];
    if (k == 1) {
      for (int i = 0; i < n; ++i)
        th[i] = static_cast<uint8_t>((logT[i] > level ? PROC_TH_LOG : 0) | (csr[i] > csrDb ? PROC_TH_CSR : 0) |
                                     (sqiT[i] > sqiTh ? PROC_TH_SQI : 0) | (sSnr[i] > sigDb ? PROC_TH_SIG : 0));
    } else {
      for (int i = 0; i < n; ++i)
        th[i] = static_cast<uint8_t>((logS[i] > level * raise[i] ? PROC_TH_LOG : 0) |
                                     (csr[i] > csrDb ? PROC_TH_CSR : 0) | (sqiT[i] > sqiTh ? PROC_TH_SQI : 0) |
                                     (sSnr[i] > sigDb ? PROC_TH_SIG : 0));
    }
  }
  // The records' bytes packed into words of iThresh.
  for (int w = 0; w < 4; ++w) {
    if (!(s.words >> w & 1)) continue;
    const uint8_t *a = b->th[4 * w], *c = b->th[4 * w + 1], *d = b->th[4 * w + 2], *e = b->th[4 * w + 3];
    uint32_t *out = b->thWord[w];
    for (int i = 0; i < n; ++i)
      out[i] = static_cast<uint32_t>(a[i]) | static_cast<uint32_t>(c[i]) << 8 | static_cast<uint32_t>(d[i]) << 16 |
               static_cast<uint32_t>(e[i]) << 24;
  }
  // Gates of dBZ, dBT, velocity and width by the truth tables of records 0..3.
  const uint32_t t0 = s.table[0], t1 = s.table[1], t2 = s.table[2], t3 = s.table[3];
  for (int i = 0; i < n; ++i) {
    const int32_t f = b->flags[i];
    const uint32_t g0 = t0 >> b->th[0][i], g1 = t1 >> b->th[1][i], g2 = t2 >> b->th[2][i], g3 = t3 >> b->th[3][i];
    b->flags[i] = f | ((f & F_SSNR) && (g0 & 1) ? F_DBZ : 0) | ((f & F_TSNR) && (g1 & 1) ? F_DBT : 0);
    b->flags[i] &= ~(((g2 & 1) ? 0 : F_VEL) | ((g3 & 1) ? 0 : F_WIDTH));
  }
}

void computeBlockBase(const Setup &s, int n, Block *b) { computeBlockBody(s, n, b); }
void ampDbIndexBase(const float *range, int n, float *f) { ampDbIndexBody(range, n, f); }
#ifdef FASTMATH_WIDE_TARGET
FASTMATH_WIDE void computeBlockWide(const Setup &s, int n, Block *b) { computeBlockBody(s, n, b); }
FASTMATH_WIDE void ampDbIndexWide(const float *range, int n, float *f) { ampDbIndexBody(range, n, f); }
#endif

struct Kernels {
  void (*computeBlock)(const Setup &, int, Block *);
  void (*ampDbIndex)(const float *, int, float *);
};

Kernels pickKernels() {
#ifdef FASTMATH_WIDE_TARGET
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {computeBlockWide, ampDbIndexWide};
#endif
  return {computeBlockBase, ampDbIndexBase};
}
const Kernels g_kernels = pickKernels();

void readSetup(Setup *s, float noiseT, float noiseS, uint16_t records) {
  const zel8Global *g = pZel8Global();
  const thresholdRecord *rec = g->thresholdRecords;
  const uint16_t iflags = g->zel8NV.opprm.iflags;
  s->nT = noiseT;
  s->nS = noiseS;
  s->invNT = 1.0f / noiseT;
  s->invNS = 1.0f / noiseS;
  s->slope1 = g->zel8NV.fCltSigSlope[0];
  s->slope2 = g->zel8NV.fCltSigSlope[1];
  s->knee1 = g->zel8NV.fCltSigBegDB[0];
  s->knee2 = g->zel8NV.fCltSigBegDB[1];
  s->above = s->slope1 * (s->knee2 - s->knee1);
  s->satTest = !lProcNoSaturationCheck(g);
  s->lag2 = iflags & 0x80;
  s->rangeCorr = iflags & 1;
  s->attenuation = s->rangeCorr ? fTwoRangeCode16(g->zel8NV.opprm.gas_atten) : 0.0f;
  s->dbz0 = s->rangeCorr ? fCalibDbz0(g, pProcStream) : 0.0f;
  s->ampTable = g->ampDbTable;
  for (int c = 0; c < 8; ++c) {
    const double t = c >= 1 && c <= 4 ? M_PI * WINDOW_CW[c] * 32.0 : 0.0;
    s->window[c] = static_cast<float>(t * t);
  }
  s->nRec = 0;
  records |= 0x000F;   // the moments' own gates
  for (int k = 0; k < 16; ++k) {
    s->csrDb[k] = rec[k].fCsr;
    s->sigDb[k] = rec[k].fSig;
    s->logLevel[k] = (k == 1 ? noiseT : noiseS) * rec[k].fLogRatio;
    s->sqiTh[k] = rec[k].fSqi;
    s->table[k] = rec[k].iFlags;
    if (records >> k & 1) s->recIndex[s->nRec++] = k;
  }
  s->words = 0;
  for (int w = 0; w < 4; ++w)
    if (records >> (4 * w) & 0xF) s->words |= 1 << w;
}

} // namespace

uint16_t iProcThresholdRecords(uint32_t outputMask) {
  uint32_t r = outputMask & 0x7FFF;
  if (outputMask & 0x00E0) r |= 0x0080;   // KDP and PHIDP follow the RHOHV gate
  if (outputMask & 0x0C00) r |= 0x0C00;   // RhoH and PhiH share one gate of both records
  if (outputMask & 0x6000) r |= 0x6000;   // RhoV and PhiV likewise
  return static_cast<uint16_t>(r | 0x000F);
}

void procComputeMomentsRecords(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                               procMomentRecord *moments, float noiseT, float noiseS, uint16_t records) {
  // Unknown or odd noise: the plain step (its logarithms see infinities).
  if (!(noiseT >= 0 && noiseS >= 0 && std::isfinite(noiseT) && std::isfinite(noiseS))) {
    procComputeMoments(first, count, averaged, work, moments, noiseT, noiseS);
    return;
  }
  const zel8Mmproc *mm = pMmproc();
  Setup s;
  readSetup(&s, noiseT, noiseS, records);
  Block *b = &g_block;
  for (int k = 0; k < 16; ++k)
    if (!(records >> k & 1) || k < 4) memset(b->th[k], 0, sizeof b->th[k]);
  for (int w = 0; w < 4; ++w)
    if (!(s.words >> w & 1)) memset(b->thWord[w], 0, sizeof b->thWord[w]);
  for (int c0 = first; c0 < first + count; c0 += CHUNK) {
    const int n = first + count - c0 < CHUNK ? first + count - c0 : CHUNK;
    const procSumRecord *in = averaged + c0;
    const procResultWord *w = mm->avgResults + c0;
    int differ = 0;
    for (int q = 0; q < n; ++q) differ |= !(in[q].T == in[q].S && in[q].T < HUGE_VALF);
    b->same = !differ;
    for (int q = 0; q < n; ++q) {
      b->T[q] = in[q].T;
      b->S[q] = in[q].S;
      b->r1[q] = in[q].R1.re;
      b->i1[q] = in[q].R1.im;
      b->r2[q] = in[q].R2.re;
      b->i2[q] = in[q].R2.im;
      b->range[q] = w[q].fRangeKm;
      b->pulses[q] = w[q].nPulses;
      b->valid[q] = w[q].lValid;
      b->sat[q] = w[q].iMode[1];
      b->window[q] = w[q].iMode[0] <= 4 ? s.window[w[q].iMode[0]] : 0.0f;
    }
    if (s.rangeCorr) {
      g_kernels.ampDbIndex(b->range, n, b->amp);
      ampDbLookup(s.ampTable, b->amp, n, b->amp);
    } else {
      for (int q = 0; q < n; ++q) b->amp[q] = b->range[q] = 0.0f;
    }
    g_kernels.computeBlock(s, n, b);
    for (int q = 0; q < n; ++q) {
      procWorkRecord &wk = work[c0 + q];
      const bool valid = b->valid[q] != 0;
      wk.T = valid ? b->T[q] : 0.0f;
      wk.S = valid ? b->S[q] : 0.0f;
      wk.mag1 = b->mag1[q];
      wk.mag2 = b->mag2[q];
      wk.arg1 = b->arg1[q];
      wk.arg2 = b->arg2[q];
      procMomentRecord &m = moments[c0 + q];
      const int32_t f = b->flags[q];
      m.lDbtValid = (f & F_DBT) ? 1 : 0;
      m.lDbzValid = (f & F_DBZ) ? 1 : 0;
      m.lWidthValid = (f & F_WIDTH) ? 1 : 0;
      m.lTSnrValid = (f & F_TSNR) ? 1 : 0;
      m.lSSnrValid = (f & F_SSNR) ? 1 : 0;
      memset(m.pad0, 0, sizeof m.pad0);
      const uint32_t th[4] = {b->thWord[0][q], b->thWord[1][q], b->thWord[2][q], b->thWord[3][q]};
      memcpy(m.iThresh, th, sizeof th);
      m.fDbt = b->dbt[q];
      m.fDbz = b->dbz[q];
      m.fWidth = b->width[q];
      m.fTSnr = b->tsnr[q];
      m.fSSnr = b->ssnr[q];
      m.fSqi = b->sqi[q];
      m.iVel = static_cast<uint16_t>(b->vel[q]);
      m.lVelValid = (f & F_VEL) ? 1 : 0;
      m.pad1 = 0;
    }
  }
}

void procComputeMomentsFast(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                            procMomentRecord *moments, float noiseT, float noiseS) {
  procComputeMomentsRecords(first, count, averaged, work, moments, noiseT, noiseS, 0xFFFF);
}
