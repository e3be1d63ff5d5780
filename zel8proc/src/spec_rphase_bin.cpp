// Random-phase per-bin function: both trips' spectral sums of a first-trip
// bin, stored at the bin and one trip length further out.
#include <cmath>
#include <cstring>

#include "spec_env.h"
#include "zel8proc/spectral.h"

namespace {

bool allPass(const zel8Global *g) {
  for (int k = 0; k < 4; ++k)
    if (g->thresholdRecords[k].iFlags != 0xFFFF) return false;
  return true;
}

} // namespace

float rphaseBin(procChannel *channels, zel8PulseHdr **, int bin, int nPulses, procBinResult *result, void *user) {
  auto *u = static_cast<rphUserRecord *>(user);
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  zel8DftWork *dft = u->dft;
  const int n = dft->nPoints;
  if (dft->iTag != DFT_WORK_TAG || n < 1 || nPulses < n) return 0;

  int f = iSpecBinFilter(g, cpi, bin);
  const zel8SpecFilt *rec = &g->zel8NV.spfilts[f];
  int c = iProcCoPolChannel(g);
  float noise = fProcNoisePower(c);

  rphEnv env{};
  env.dft = dft;
  env.filter = f ? rec : nullptr;
  env.filterEnv = specFilterEnv{u->fPrf, noise, g->zel8NV.opprm.wavelength};
  env.iWindow = iFilterWindow(rec, iSpecDefaultWindow(g));
  env.design = u->design;
  env.lSystematic = g->zel8NV.iphcode_seq == 3;
  env.code = &g->phaseCode;   // the main program's last phase-code check
  env.fT1 = std::pow(10.0f, g->zel8NV.fwht_szFlatness / 10.0f);
  env.fT2 = std::pow(10.0f, g->zel8NV.fwht_szHiPowReject / 10.0f);
  env.iKeep = static_cast<int>((g->iSpecialOutput >> 4) & 0xF);
  const bool spectra = (g->iSpecialOutput & 4) != 0;
  float keep[2][DFT_MAX_POINTS];
  if (spectra) {
    std::memset(keep, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    env.spectra[0] = keep[0];
    env.spectra[1] = keep[1];
  }

  const auto *x = reinterpret_cast<const Ipp32fc *>(channels[c].series);
  const auto *p = reinterpret_cast<const Ipp32fc *>(channels[c].phaseSteps);
  rphSlot slots[2];
  rphaseSpectra(slots, x, p, n, &env);
  if (nPulses > n) {
    // The last N pulses as well, averaged in.
    float keep2[2][DFT_MAX_POINTS];
    if (spectra) {
      std::memset(keep2, 0, sizeof(float) * 2 * static_cast<size_t>(n));
      env.spectra[0] = keep2[0];
      env.spectra[1] = keep2[1];
    }
    rphSlot late[2];
    rphaseSpectra(late, x + (nPulses - n), p + (nPulses - n), n, &env);
    for (int s = 0; s < 2; ++s) {
      halveSum(&slots[s].A.T, &late[s].A.T);
      halveSum(&slots[s].B.T, &late[s].B.T);
      slots[s].fCode = (slots[s].fCode + late[s].fCode) * 0.5f;
    }
    if (spectra)
      for (int b = 0; b < 2; ++b)
        for (int i = 0; i < n; ++i) keep[b][i] = (keep[b][i] + keep2[b][i]) * 0.5f;
  }

  int r = rphaseTripDecision(slots, env.iKeep);
  if (!allPass(g))
    rphaseTripPowerTest(slots, g->thresholdRecords[0].fCsrRatio, g->zel8NV.fCltSigSlope[0], noise);

  const int nBins = g->iMaskBins;
  const int tripBins = cpi->part[0].iTripBins;
  result->b[4] = 0;
  for (int t = 0; t < 2; ++t) {
    int bt = bin + t * tripBins;
    if (bt >= nBins || bt >= ZEL8_MAX_BINS || (t > 0 && tripBins <= 0)) continue;
    u->sums[bt] = slots[t].B;
    if (spectra && channels[c].trips[t]) std::memcpy(channels[c].trips[t], keep[r], sizeof(float) * static_cast<size_t>(n));
    result->b[4] |= static_cast<uint8_t>(1 << t);
  }
  result->b[5] = static_cast<uint8_t>(env.iWindow);
  return slots[0].B.S;
}
