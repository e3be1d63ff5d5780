// Per-pulse phase correction (burst phase, IF phase advance per bin,
// amplitude control) and the physical target simulator.
#include <algorithm>
#include <climits>
#include <cmath>

#include "tal_dsp.h"
#include "zel8main/acquire.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Amplitude-control record of a phase-table index: the first two pairs of
// words of iAmpcAverage in zel8_global (float average, int32 count).
static ampcRecord *ampcOf(int tableIndex) {
  static_assert(sizeof(ampcRecord) == 8);
  return reinterpret_cast<ampcRecord *>(&zg()->iAmpcAverage[2 * (tableIndex & 1)]);
}

// Running average in which fAmpcDecay is the weight of the old value. A magnitude more than a
// factor of two off the average restarts the count but not the average, which then drifts towards
// the new level. The result turns true once the count passes three times iampc_expulses: with 50,
// on the 151st pulse, counting from the one that restarted it.
bool lAmpcAverage(ampcRecord *r, float m) {
  if (m > 2.0f * r->fAverage || m < 0.5f * r->fAverage) r->iCount = 0;
  const double c = zg()->fAmpcDecay;
  r->fAverage = static_cast<float>(r->fAverage * c + m * (1.0 - c));
  if (r->iCount < 1000000) r->iCount++;
  return r->iCount > 3 * static_cast<int64_t>(nvLive()->iampc_expulses);
}

// Burst magnitude equivalent of fburst_minpwr (the trigger set-up's level r
// is a power ratio against full scale; a sample of magnitude 2^31 is full scale).
static float burstThreshold() { return std::sqrt(fBurstSetupLevel[0]) * 2147483648.0f; }

// Works in place on the bins from samples[1] on. samples[0] is the burst, which is read for the
// correction and left as it is.
void burstPhaseCorrect(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel) {
  const zel8PulseHdr *h = history[0];
  if (!h || !samples) return;
  const int n = std::min<int>(h->iNumVecs - 1, 3072);
  if (n <= 0) return;
  const zel8NV *nv = nvLive();
  float wr = 1, wi = 0;
  const float m = h->RX[channel & 1].fBurstMag;
  if ((nv->iPhLock == 1 || (nv->iPhLock == 2 && m > burstThreshold())) && m > 0) {
    // Conjugate of the burst sample over its magnitude, which turns the burst onto the real axis:
    // 3+4i with magnitude 5 gives 0.6-0.8i, and their product is 5.
    wr = samples[0].fI / m;
    wi = -samples[0].fQ / m;
  }
  if (nv->lampc_inuse && m > 0) {
    ampcRecord *r = ampcOf(tableIndex);
    if (lAmpcAverage(r, m)) {
      // Brings the pulse to the average burst strength: an average of 100 and a burst of 80 give
      // 1.25.
      const float a = r->fAverage / m;
      wr *= a;
      wi *= a;
    }
  }
  // Two vector multiplies: by the bin phases, then by the burst factor.
  static_assert(sizeof(zel8tsIQ) == sizeof(Ipp32fc) && sizeof(binPhaseEntry) == sizeof(Ipp32fc));
  auto *x = reinterpret_cast<Ipp32fc *>(samples + 1);
  ippsMul_32fc_I(reinterpret_cast<const Ipp32fc *>(binPhaseTable[tableIndex & 1]), x, n);
  if (wr != 1.0f || wi != 0.0f) ippsMulC_32fc_I(Ipp32fc{wr, wi}, x, n);
}

bool lTargetSimActive() {
  const zel8NV *nv = nvLive();
  if (!zg()->lTargetSim && !nv->lForcePhysTargSim) return false;
  for (const dspPhysTargSim &t : nv->physTargSims)
    if (t.iFlags & 3) return true;
  return false;
}

int32_t iDopplerToPhaseRate(float f) {
  if (std::fabs(f) <= 0.01f) return 0;
  const double clockHz = static_cast<double>(fFirstRxSyClkMHz()) * 1e6;
  // Cycles per clock in units of 2^-32: 1000 Hz at a 40 MHz clock gives 107374. The magnitude is
  // rounded and clamped before the sign goes back on, so both signs behave alike.
  const double v = std::floor(4294967296.0 / (clockHz / std::fabs(f)) + 0.5);
  const double clamped = std::min(v, 2147483647.0);
  return static_cast<int32_t>(f < 0 ? -clamped : clamped);
}

void simulateTargets(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int) {
  const zel8PulseHdr *h0 = history[0];
  if (!h0 || !samples) return;
  const zel8NV *nv = nvLive();
  const int s = tableIndex & 1;
  const uint32_t t0 = h0->iSysTime;
  // Clocks per kilometre of range, out and back: about 200.14 at 30 MHz.
  const double K = static_cast<double>(fFirstRxSyClkMHz()) * 2000000.0 / 299792.5;
  const int n = std::min<int>(h0->iNumVecs - 1, 3072);
  const int32_t *times = zg()->binStartTable;
  for (const dspPhysTargSim &tg : nv->physTargSims) {
    if (!((tg.iFlags & 1) && s == 0) && !((tg.iFlags & 2) && s == 1)) continue;
    const int64_t start = static_cast<int64_t>(std::floor(K * 0.1 * tg.iStartKM10 + 0.5));
    const int64_t length = static_cast<int64_t>(std::floor(K * 0.1 * tg.iLengthKM10 + 0.5));
    if (length <= 0) continue;
    const double P0 = 0.1 * tg.iPowerDB10, dP = 0.1 * tg.iPowerSpanDB10;
    const double D0 = tg.iDopplerHZ, dD = tg.iDopplerSpanHZ;
    for (int j = 0; j < 8; j++) {
      const zel8PulseHdr *hj = history[j];
      if (!hj) continue;
      const int64_t tj = static_cast<int32_t>(hj->iSysTime - t0);  // card counts wrap at 2^32
      const int64_t g = start + tj;
      // iRangeBinAtCount gives the first bin later than the count, so bins a to b-1 lie after the
      // target's start and no later than its end. Counts outside 32 bits are settled before the
      // cast.
      const int a = g < INT32_MIN ? 0 : g > INT32_MAX ? zg()->iAcquiredBins : iRangeBinAtCount(static_cast<int32_t>(g));
      const int64_t ge = g + length;
      const int b = ge < INT32_MIN ? 0 : ge > INT32_MAX ? zg()->iAcquiredBins : iRangeBinAtCount(static_cast<int32_t>(ge));
      if (!(a < n && b > 0)) continue;
      int p = hj->iTxPhase;
      // With phase lock only the difference from the current pulse's transmit phase counts, so
      // that pulse's own echo gets none.
      if (nv->iPhLock != 0) p -= h0->iTxPhase;
      for (int k = a; k < std::min(b, n); k++) {
        const double T = static_cast<double>(times[k]);  // relative to t0
        const double u = (T - static_cast<double>(tj) - static_cast<double>(start)) / static_cast<double>(length);
        const double A = std::pow(10.0, (u * dP + P0) / 20.0);
        const double f = u * dD + D0;
        // T + t0 is the absolute clock count, so the Doppler phase runs on from pulse to pulse.
        const double phi =
            (static_cast<double>(iDopplerToPhaseRate(static_cast<float>(f))) * (T + t0) / 4294967295.0 -
             static_cast<double>(p) / 65535.0) * 2.0 * M_PI;
        samples[k + 1].fI += static_cast<float>(A * std::sin(phi));
        samples[k + 1].fQ += static_cast<float>(A * std::cos(phi));
      }
    }
  }
}
