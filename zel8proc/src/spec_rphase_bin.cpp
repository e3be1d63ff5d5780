// Random-phase per-bin function: both trips' spectral sums of a first-trip
// bin, stored at the bin and one trip length further out.  The block form
// reads the series of 8 bins at a time straight from the pulse rows and sets
// up the ray once; both share the body.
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

// What every bin of a ray shares.
struct RphRay {
  int c;
  float noise;
  int defaultWindow;
  bool systematic;
  float t1, t2;
  int keep;
  bool spectra;
  bool allPass;
};

void raySetup(const zel8Global *g, RphRay *s) {
  s->c = iProcCoPolChannel(g);
  s->noise = fProcNoisePower(s->c);
  s->defaultWindow = iSpecDefaultWindow(g);
  s->systematic = g->zel8NV.iphcode_seq == 3;
  s->t1 = std::pow(10.0f, g->zel8NV.fwht_szFlatness / 10.0f);
  s->t2 = std::pow(10.0f, g->zel8NV.fwht_szHiPowReject / 10.0f);
  s->keep = static_cast<int>((g->iSpecialOutput >> 4) & 0xF);
  s->spectra = (g->iSpecialOutput & 4) != 0;
  s->allPass = allPass(g);
}

// One first-trip bin: x and p hold nPulses samples and phase steps.
float rphaseOne(const Ipp32fc *x, const Ipp32fc *p, int bin, int nPulses, procBinResult *result, rphUserRecord *u,
                const RphRay &s, float *const *trips, bool fast) {
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  zel8DftWork *dft = u->dft;
  const int n = dft->nPoints;
  if (dft->iTag != DFT_WORK_TAG || n < 1 || nPulses < n) return 0;

  int f = iSpecBinFilter(g, cpi, bin);
  const zel8SpecFilt *rec = &g->zel8NV.spfilts[f];

  rphEnv env{};
  env.dft = dft;
  env.filter = f ? rec : nullptr;
  env.filterEnv = specFilterEnv{u->fPrf, s.noise, g->zel8NV.opprm.wavelength};
  env.iWindow = iFilterWindow(rec, s.defaultWindow);
  env.design = u->design;
  env.lSystematic = s.systematic;
  env.code = &g->phaseCode;   // the main program's last phase-code check
  env.fT1 = s.t1;
  env.fT2 = s.t2;
  env.iKeep = s.keep;
  env.lFast = fast;
  float keep[2][DFT_MAX_POINTS];
  if (s.spectra) {
    std::memset(keep, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    env.spectra[0] = keep[0];
    env.spectra[1] = keep[1];
  }

  rphSlot slots[2];
  rphaseSpectra(slots, x, p, n, &env);
  if (nPulses > n) {
    // The last N pulses as well, averaged in.
    float keep2[2][DFT_MAX_POINTS];
    if (s.spectra) {
      std::memset(keep2, 0, sizeof(float) * 2 * static_cast<size_t>(n));
      env.spectra[0] = keep2[0];
      env.spectra[1] = keep2[1];
    }
    rphSlot late[2];
    rphaseSpectra(late, x + (nPulses - n), p + (nPulses - n), n, &env);
    for (int k = 0; k < 2; ++k) {
      halveSum(&slots[k].A.T, &late[k].A.T);
      halveSum(&slots[k].B.T, &late[k].B.T);
      slots[k].fCode = (slots[k].fCode + late[k].fCode) * 0.5f;
    }
    if (s.spectra)
      for (int b = 0; b < 2; ++b)
        for (int i = 0; i < n; ++i) keep[b][i] = (keep[b][i] + keep2[b][i]) * 0.5f;
  }

  int r = rphaseTripDecision(slots, env.iKeep);
  if (!s.allPass) rphaseTripPowerTest(slots, g->thresholdRecords[0].fCsrRatio, g->zel8NV.fCltSigSlope[0], s.noise);

  const int nBins = g->iMaskBins;
  const int tripBins = cpi->part[0].iTripBins;
  result->b[4] = 0;
  for (int t = 0; t < 2; ++t) {
    int bt = bin + t * tripBins;
    if (bt >= nBins || bt >= ZEL8_MAX_BINS || (t > 0 && tripBins <= 0)) continue;
    u->sums[bt] = slots[t].B;
    if (s.spectra && trips && trips[t]) std::memcpy(trips[t], keep[r], sizeof(float) * static_cast<size_t>(n));
    result->b[4] |= static_cast<uint8_t>(1 << t);
  }
  result->b[5] = static_cast<uint8_t>(env.iWindow);
  return slots[0].B.S;
}

constexpr int SLOTS = 8;
alignas(64) Ipp32fc g_series[SLOTS][1024];

// The series of up to 8 bins from column col of the pulse rows; the next
// block's line of each row fetched ahead.
void gatherSeries(const zel8Complex *const *rows, int col, int n, int slots) {
  for (int j = 0; j < n; ++j) {
    const zel8Complex *x = rows[j] + col;
    __builtin_prefetch(x + SLOTS);
    for (int i = 0; i < slots; ++i) g_series[i][j] = Ipp32fc{x[i].re, x[i].im};
  }
}

} // namespace

float rphaseBin(procChannel *channels, zel8PulseHdr **, int bin, int nPulses, procBinResult *result, void *user) {
  RphRay s;
  raySetup(pZel8Global(), &s);
  const auto *x = reinterpret_cast<const Ipp32fc *>(channels[s.c].series);
  const auto *p = reinterpret_cast<const Ipp32fc *>(channels[s.c].phaseSteps);
  return rphaseOne(x, p, bin, nPulses, result, static_cast<rphUserRecord *>(user), s, channels[s.c].trips, false);
}

void rphaseBlock(const procRowBlock *blk, procBinResult *results, void *user) {
  auto *u = static_cast<rphUserRecord *>(user);
  RphRay s;
  raySetup(pZel8Global(), &s);
  const int n = blk->nPulses;
  if (n <= 0 || n > 1024) return;
  const auto *p = reinterpret_cast<const Ipp32fc *>(blk->phaseSteps[s.c]);
  for (int s0 = 0; s0 < blk->count; s0 += SLOTS) {
    const int m = blk->count - s0 < SLOTS ? blk->count - s0 : SLOTS;
    gatherSeries(blk->rows[s.c], blk->iFirstSample + s0, n, m);
    for (int i = 0; i < m; ++i) rphaseOne(g_series[i], p, blk->bin + s0 + i, n, &results[s0 + i], u, s, nullptr, true);
  }
}
