// Moment step: calibrated dBT, dBZ, velocity, width and SQI of each output
// bin from its 24-byte sums, and the LOG, CSR, SQI and SIG threshold tests
// with the host's truth tables; the whole moment task of the FFT-style modes.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
#include "tal/scaled16.h"
#include "tal_dsp.h"
#include "zel8proc/zel8proc.h"

namespace {
constexpr double TWO_PI = 6.283185307179586;

// Window-correction constants of window codes 1..4.
constexpr float WINDOW_CW[5] = {0.0f, 0.031f, 0.041f, 0.046f, 0.035f};

} // namespace

int iProcRangeAvg() {
  const zel8Global *g = pZel8Global();
  int f = g ? g->iRangeAvg : 1;
  return f < 1 ? 1 : f;
}

int iProcOutputBins() {
  const zel8Global *g = pZel8Global();
  if (!g) return 0;
  int n = g->iOutputBins;
  // Without an explicit count, the bins follow from the mask bins after averaging: 1000 bins at a
  // factor of 3 give 333.
  if (n <= 0) n = g->iMaskBins / iProcRangeAvg();
  if (n > ZEL8_MAX_BINS) n = ZEL8_MAX_BINS;
  return n < 0 ? 0 : n;
}

// Turns a share in input bins into output bins: start 300 and count 150 at a factor of 3 become
// 100 and 50. Integer division drops a remainder.
void procOutputShare(const int32_t *args, int *first, int *count) {
  int f = iProcRangeAvg();
  int a = args[0] < 0 ? 0 : args[0] / f;
  int n = args[1] < 0 ? 0 : args[1] / f;
  // The start is limited first, so the count limited next cannot become negative.
  if (a > ZEL8_MAX_BINS) a = ZEL8_MAX_BINS;
  if (a + n > ZEL8_MAX_BINS) n = ZEL8_MAX_BINS - a;
  *first = a;
  *count = n;
}

// Plain form of the step, which procComputeMomentsRecords falls back to when a noise value is
// negative or not finite. Both forms fill the same fields, so a change to a formula here belongs
// in the block version too.
void procComputeMoments(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                        procMomentRecord *moments, float noiseT, float noiseS) {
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

  for (int i = first; i < first + count; ++i) {
    const procResultWord &w = mm->avgResults[i];
    const procSumRecord &in = averaged[i];
    procMomentRecord &m = moments[i];
    // Every field of this ray is cleared, so a bin without data never keeps
    // the previous ray's values; the kept velocity (+52) stays.
    m.lDbtValid = m.lDbzValid = m.lWidthValid = m.lTSnrValid = m.lSSnrValid = 0;
    m.fDbt = m.fDbz = m.fWidth = m.fTSnr = m.fSSnr = m.fSqi = 0.0f;
    m.iVel = 0;
    m.lVelValid = 0;
    m.pad1 = 0;
    memset(m.iThresh, 0, sizeof m.iThresh);
    procWorkRecord &wk = work[i];
    // Cleared before the validity test, so a bin without data leaves zeros for later steps instead
    // of the previous ray's sums.
    memset(&wk, 0, sizeof wk);
    if (!w.lValid) continue;

    // Work record.
    wk.T = in.T;
    wk.S = in.S;
    ippsCartToPolar_32fc(reinterpret_cast<const Ipp32fc *>(&in.R1), &wk.mag1, &wk.arg1, 1);
    ippsCartToPolar_32fc(reinterpret_cast<const Ipp32fc *>(&in.R2), &wk.mag2, &wk.arg2, 1);
    const float T = wk.T, S = wk.S;
    // The negated test also turns away NaN. Such a bin keeps its work record, but its moments stay
    // invalid and its threshold bits zero.
    if (!(T > 0 && S > 0)) continue;

    // Power moments and the LOG, CSR and SIG bits.
    float csr = 10.0f * std::log10(S / T);
    if (T > noiseT) {
      m.fTSnr = 10.0f * std::log10((T - noiseT) / noiseT);
      m.lTSnrValid = 1;
    }
    if (S > noiseS) {
      m.fSSnr = 10.0f * std::log10((S - noiseS) / noiseS);
      m.lSSnrValid = 1;
    }
    // T - S is the power the clutter filter removed, here relative to noise. The floor of 1 below
    // keeps the logarithm at 0 dB or more.
    float ratio = (T - S) / noiseT;
    float c = 10.0f * std::log10(ratio > 1.0f ? ratio : 1.0f);
    // Two-slope rise of the LOG level with clutter, continuous at knee2. With knees at 10 and 20
    // dB and slopes 0.5 and 1, c = 30 gives A = 5 + 10 = 15 dB, so B is about 31.6.
    float A;
    if (c > knee2) A = slope1 * (knee2 - knee1) + (c - knee2) * slope2;
    else A = (c - knee1) * slope1 > 0 ? (c - knee1) * slope1 : 0.0f;
    float B = std::pow(10.0f, A / 10.0f);
    bool saturated = satTest && w.iMode[1] != 0;
    // A signal at or below the noise counts as 0 dB in the SIG test, so it still passes a negative
    // limit.
    float sSnr = m.lSSnrValid ? m.fSSnr : 0.0f;
    for (int k = 0; k < 16; ++k) {
      uint8_t bits = 0;
      if (csr > rec[k].fCsr) bits |= PROC_TH_CSR;
      if (sSnr > rec[k].fSig) bits |= PROC_TH_SIG;
      // Record 1 gates dBT, which is made from unfiltered power: its LOG test uses T, without the
      // clutter raise or the saturation block.
      if (k == 1) {
        if (T > noiseT * rec[k].fLogRatio) bits |= PROC_TH_LOG;
      } else if (!saturated && S > noiseS * rec[k].fLogRatio * B) {
        bits |= PROC_TH_LOG;
      }
      m.iThresh[k] = bits;
    }
    float E = 0.0f;
    // With this bit clear E stays 0, and dBT and dBZ are plain signal-to-noise ratios.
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

    // SQI and velocity.
    if (wk.mag1 > 0) {
      float sqi = wk.mag1 / S;
      m.fSqi = sqi < 1.0f ? sqi : 1.0f;
      for (int k = 0; k < 16; ++k)
        if (m.fSqi > rec[k].fSqi) m.iThresh[k] |= PROC_TH_SQI;
      // The phase becomes a 16-bit fraction of a turn: pi/2 gives 16384, and -pi/2 gives -16384,
      // which the mask wraps to 49152.
      long v = std::lround(std::floor(wk.arg1 * 65536.0 / TWO_PI + 0.5));
      m.iVel = static_cast<uint16_t>(v & 0xFFFF);
      m.lVelValid = 1;

      // Width.
      if (!lag2 || wk.mag2 > 0) {
        // d is the squared width times pi squared. For a Gaussian spectrum the lag m magnitude
        // falls as exp(-d m^2 / 2), hence 2 ln(R0/R1) or 2/3 ln(R1/R2).
        double d;
        if (lag2) {
          d = (2.0 / 3.0) * std::log(static_cast<double>(wk.mag1) / wk.mag2);
        } else {
          // Noise adds to lag 0 only, so it comes off S but not off mag1; the lag 2 form needs no
          // noise value.
          double r = (S - noiseS) / wk.mag1;
          d = r > 1 ? 2.0 * std::log(r) : 0.0;
        }
        int code = w.iMode[0];
        if (code >= 1 && code <= 4 && w.nPulses > 0) {
          // Takes off the broadening by the window: code 1 with 64 pulses gives t of about 0.049.
          // If nothing is left, the width is 0 but still valid.
          double t = M_PI * WINDOW_CW[code] * 32.0 / w.nPulses;
          d -= t * t;
        }
        m.fWidth = d > 0 ? static_cast<float>(std::sqrt(d) / M_PI) : 0.0f;
        m.lWidthValid = 1;
      }
    }

    // Threshold gates of dBZ, dBT, velocity and width.
    m.lDbzValid &= tableBit(rec[0].iFlags, m.iThresh[0]);
    // The AND can only withdraw a flag, so a passing gate never validates a moment that was not
    // computed. The value itself stays in the record.
    m.lDbtValid &= tableBit(rec[1].iFlags, m.iThresh[1]);
    m.lVelValid &= tableBit(rec[2].iFlags, m.iThresh[2]);
    m.lWidthValid &= tableBit(rec[3].iFlags, m.iThresh[3]);
  }
}

void procMomentTask(const int32_t *args, procSumRecord *sums, procSumRecord *averaged, procWorkRecord *work,
                    procMomentRecord *moments) {
  const zel8Global *g = pZel8Global();
  // Works on the full-resolution sums, before averaging mixes each bin with its neighbours.
  removePointClutter(args, sums, g->zel8NV.opprm.iPtCltDetect, g->zel8NV.opprm.iPtCltCensor);
  float ratio = g->thresholdRecords[0].fCsrRatio;
  averageRange(args, sums, averaged, sizeof(procSumRecord), lProcCsrTestWanted() ? lProcCsrTestSums : nullptr,
               &ratio);
  int first, count;
  procOutputShare(args, &first, &count);
  float N = fProcNoisePower(iProcCoPolChannel(g));
  // The same noise for T and S lets the block step reuse T's ratio where both powers are equal.
  procComputeMomentsRecords(first, count, averaged, work, moments, N, N, iProcThresholdRecords(g->iOutputMask));
  // Unfolding gets a pointer to the share's first record, while the speckle filter takes the
  // array's base and the start index.
  unfoldDualPrf(count, moments + first);
  filterSpeckle(count, first, moments);
}
