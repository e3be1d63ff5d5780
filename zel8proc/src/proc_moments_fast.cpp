// The moment step over blocks of bins: the logarithms and polar forms of a
// block computed first in vectorisable loops (float, fast_math.h), then the
// per-bin decisions of procComputeMoments on those values, with the
// threshold records read from arrays.  Same fields as procComputeMoments to
// float rounding.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.h"
#include "noise_levels.h"
#include "tal/scaled16.h"
#include "zel8proc/zel8proc.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define MOM_HOT __attribute__((target_clones("avx2", "default")))
#else
#define MOM_HOT
#endif

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr float WINDOW_CW[5] = {0.0f, 0.031f, 0.041f, 0.046f, 0.035f};
constexpr int CHUNK = 256;

struct Pass {
  alignas(64) float T[CHUNK], S[CHUNK], r1[CHUNK], i1[CHUNK], r2[CHUNK], i2[CHUNK];
  alignas(64) float mag1[CHUNK], arg1[CHUNK], mag2[CHUNK], arg2[CHUNK];
  alignas(64) float csr[CHUNK], tsnr[CHUNK], ssnr[CHUNK], clut[CHUNK];
};
Pass g_pass;

// Logarithms and polar forms of count bins (the records split into arrays
// first, so the loop runs over bins in vector registers); arguments that the
// per-bin step does not use are kept positive so that every lane computes
// something finite.
MOM_HOT void polarAndLogs(const procSumRecord *in, int count, float nT, float nS, Pass *p) {
  for (int i = 0; i < count; ++i) {
    p->T[i] = in[i].T;
    p->S[i] = in[i].S;
    p->r1[i] = in[i].R1.re;
    p->i1[i] = in[i].R1.im;
    p->r2[i] = in[i].R2.re;
    p->i2[i] = in[i].R2.im;
  }
  const float tiny = 1e-37f;
  for (int i = 0; i < count; ++i) {
    const float T = p->T[i], S = p->S[i];
    const float r1 = p->r1[i], i1 = p->i1[i], r2 = p->r2[i], i2 = p->i2[i];
    p->mag1[i] = std::sqrt(r1 * r1 + i1 * i1);
    p->mag2[i] = std::sqrt(r2 * r2 + i2 * i2);
    p->arg1[i] = fastmath::atan2f(i1, r1);
    p->arg2[i] = fastmath::atan2f(i2, r2);
    const float q = S / (T > 0 ? T : 1.0f);
    p->csr[i] = 10.0f * fastmath::log10f(q > tiny ? q : tiny);
    const float t = (T - nT) / nT, s = (S - nS) / nS, c = (T - S) / nT;
    p->tsnr[i] = 10.0f * fastmath::log10f(t > tiny ? t : tiny);
    p->ssnr[i] = 10.0f * fastmath::log10f(s > tiny ? s : tiny);
    p->clut[i] = 10.0f * fastmath::log10f(c > 1.0f ? c : 1.0f);
  }
}

} // namespace

void procComputeMomentsFast(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                            procMomentRecord *moments, float noiseT, float noiseS) {
  // Unknown or odd noise: the plain step (its logarithms see infinities).
  if (!(noiseT > 0 && noiseS > 0 && std::isfinite(noiseT) && std::isfinite(noiseS))) {
    procComputeMoments(first, count, averaged, work, moments, noiseT, noiseS);
    return;
  }
  const zel8Global *g = pZel8Global();
  const zel8Mmproc *mm = pMmproc();
  const thresholdRecord *rec = g->thresholdRecords;
  const uint16_t iflags = g->zel8NV.opprm.iflags;
  const float slope1 = g->zel8NV.fCltSigSlope[0], slope2 = g->zel8NV.fCltSigSlope[1];
  const float knee1 = g->zel8NV.fCltSigBegDB[0], knee2 = g->zel8NV.fCltSigBegDB[1];
  const bool satTest = !lProcNoSaturationCheck(g);
  const bool lag2 = iflags & 0x80;
  const float attenuation = fTwoRangeCode16(g->zel8NV.opprm.gas_atten);
  const float dbz0 = fCalibDbz0(g, pProcStream);
  float csrDb[16], sigDb[16], logN[16], logNS[16], sqiTh[16];
  for (int k = 0; k < 16; ++k) {
    csrDb[k] = rec[k].fCsr;
    sigDb[k] = rec[k].fSig;
    logN[k] = noiseT * rec[k].fLogRatio;
    logNS[k] = noiseS * rec[k].fLogRatio;
    sqiTh[k] = rec[k].fSqi;
  }

  for (int c0 = first; c0 < first + count; c0 += CHUNK) {
    const int n = first + count - c0 < CHUNK ? first + count - c0 : CHUNK;
    polarAndLogs(averaged + c0, n, noiseT, noiseS, &g_pass);
    const Pass &p = g_pass;
    for (int q = 0; q < n; ++q) {
      const int i = c0 + q;
      const procResultWord &w = mm->avgResults[i];
      const procSumRecord &in = averaged[i];
      procMomentRecord &m = moments[i];
      m.lDbtValid = m.lDbzValid = m.lWidthValid = m.lTSnrValid = m.lSSnrValid = 0;
      m.fDbt = m.fDbz = m.fWidth = m.fTSnr = m.fSSnr = m.fSqi = 0.0f;
      m.iVel = 0;
      m.lVelValid = 0;
      m.pad1 = 0;
      memset(m.iThresh, 0, sizeof m.iThresh);
      procWorkRecord &wk = work[i];
      memset(&wk, 0, sizeof wk);
      if (!w.lValid) continue;

      wk.T = in.T;
      wk.S = in.S;
      wk.mag1 = p.mag1[q];
      wk.arg1 = p.arg1[q];
      wk.mag2 = p.mag2[q];
      wk.arg2 = p.arg2[q];
      const float T = wk.T, S = wk.S;
      if (!(T > 0 && S > 0)) continue;

      const float csr = p.csr[q];
      if (T > noiseT) {
        m.fTSnr = p.tsnr[q];
        m.lTSnrValid = 1;
      }
      if (S > noiseS) {
        m.fSSnr = p.ssnr[q];
        m.lSSnrValid = 1;
      }
      const float cdb = p.clut[q];
      float A;
      if (cdb > knee2) A = slope1 * (knee2 - knee1) + (cdb - knee2) * slope2;
      else A = (cdb - knee1) * slope1 > 0 ? (cdb - knee1) * slope1 : 0.0f;
      const float B = A != 0.0f ? std::pow(10.0f, A / 10.0f) : 1.0f;
      const bool saturated = satTest && w.iMode[1] != 0;
      const float sSnr = m.lSSnrValid ? m.fSSnr : 0.0f;
      // LOG: T against parameter 1's level, S against the others' (none when
      // saturated); SQI only where there is an R1.
      const float logS = saturated ? -HUGE_VALF : S;
      const float sqi = wk.mag1 > 0 ? std::min(wk.mag1 / S, 1.0f) : -HUGE_VALF;
      alignas(16) uint8_t th[16];
      for (int k = 0; k < 16; ++k) {
        const float lhs = k == 1 ? T : logS;
        const float rhs = k == 1 ? logN[1] : logNS[k] * B;
        th[k] = static_cast<uint8_t>((csr > csrDb[k] ? PROC_TH_CSR : 0) | (sSnr > sigDb[k] ? PROC_TH_SIG : 0) |
                                     (lhs > rhs ? PROC_TH_LOG : 0) | (sqi > sqiTh[k] ? PROC_TH_SQI : 0));
      }
      memcpy(m.iThresh, th, sizeof th);
      float E = 0.0f;
      if (iflags & 1) {
        float r = w.fRangeKm;
        E = fAmplitudeDbLookup(g->ampDbTable, r) + dbz0 + attenuation * r;
      }
      if (m.lTSnrValid) {
        m.fDbt = E + m.fTSnr;
        m.lDbtValid = 1;
      }
      if (m.lSSnrValid) {
        m.fDbz = E + m.fSSnr;
        m.lDbzValid = 1;
      }

      if (wk.mag1 > 0) {
        m.fSqi = sqi;
        long v = std::lround(std::floor(wk.arg1 * 65536.0 / TWO_PI + 0.5));
        m.iVel = static_cast<uint16_t>(v & 0xFFFF);
        m.lVelValid = 1;

        if (!lag2 || wk.mag2 > 0) {
          float d;
          if (lag2) {
            d = (2.0f / 3.0f) * fastmath::logf(wk.mag1 / wk.mag2);
          } else {
            float r = (S - noiseS) / wk.mag1;
            d = r > 1 ? 2.0f * fastmath::logf(r) : 0.0f;
          }
          int code = w.iMode[0];
          if (code >= 1 && code <= 4 && w.nPulses > 0) {
            float t = static_cast<float>(M_PI) * WINDOW_CW[code] * 32.0f / w.nPulses;
            d -= t * t;
          }
          m.fWidth = d > 0 ? std::sqrt(d) / static_cast<float>(M_PI) : 0.0f;
          m.lWidthValid = 1;
        }
      }

      m.lDbzValid &= tableBit(rec[0].iFlags, m.iThresh[0]);
      m.lDbtValid &= tableBit(rec[1].iFlags, m.iThresh[1]);
      m.lVelValid &= tableBit(rec[2].iFlags, m.iThresh[2]);
      m.lWidthValid &= tableBit(rec[3].iFlags, m.iThresh[3]);
    }
  }
}
