// Noise records, amplitude table and small conversions of the numeric services.
#include "noise_levels.h"

#include <cmath>
#include <mutex>

#include "zel8ts_reader.h"

namespace {

// The playback option word: the word after iMismatchTSIgnore in opprm of the
// setup in force.  Bit 0: calibration from the pulse info, bit 1: noise.
uint16_t playback_word(const zel8Global *g) { return g->zel8NV.opprm.iSpare[0]; }

// The process's own pair for played-back noise, and the pulse-info slot it
// was filled from; shared by the threads of the process.
std::mutex gOwnMutex;
noiseRecord gOwn[2];
int gOwnSlot = -1;

} // namespace

void initAmplitudeDbTable(float *table) {
  for (int i = 0; i < AMP_DB_ENTRIES; ++i) table[i] = static_cast<float>((i - 100) * 0.4);
}

float fAmplitudeDbLookup(const float *table, float x) {
  if (!(x > 0)) return table[0];
  double f = 50 * std::log10(static_cast<double>(x)) + 100;
  if (f <= 0) return table[0];
  if (f >= AMP_DB_ENTRIES - 1) return table[AMP_DB_ENTRIES - 1];
  int i = static_cast<int>(f);
  double r = f - i;
  return static_cast<float>(table[i] + r * (table[i + 1] - table[i]));
}

float fMeanBinSpacing(const zel8Global *g) {
  int n = g->iMaskBins;
  if (n > ZEL8_MAX_BINS) n = ZEL8_MAX_BINS;
  if (n < 2) return 0.0f;
  return (g->binRangeTable[n - 1] - g->binRangeTable[0]) / static_cast<float>(n - 1);
}

void setNoiseLevels(noiseRecord pair[2], float offsetDb, float dbH, float dbV, float stdvDb) {
  const float db[2] = {dbH, dbV};
  for (int c = 0; c < 2; ++c) {
    float p = static_cast<float>(std::pow(10.0, db[c] / 10.0));
    pair[c] = {0.0f, 0.0f, p / 2, p / 2, db[c] + offsetDb, stdvDb};
  }
}

const noiseRecord *pCurrentNoiseLevels(const zel8Global *g, const zel8tsStream *stream) {
  if ((playback_word(g) & 2) && stream) {
    std::lock_guard<std::mutex> lock(gOwnMutex);
    int slot = iTsPulseInfoIndex(stream);
    if (slot != gOwnSlot) {
      const zel8PulseInfo *info = pTsNewestPulseInfo(stream);
      float sat = info->fSaturationDBM;
      setNoiseLevels(gOwn, sat, info->fNoiseDBm[0] - sat, info->fNoiseDBm[1] - sat, info->fNoiseStdvDB[0]);
      gOwnSlot = slot;
    }
    return gOwn;
  }
  int w = g->zel8NV.ipwidth;
  if (w < 0) w = 0;
  if (w > 15) w = 15;
  return g->noiseRecords[w];
}

float fCalibDbz0(const zel8Global *g, const zel8tsStream *stream) {
  if ((playback_word(g) & 1) && stream) return pTsNewestPulseInfo(stream)->fDBzCalib;
  return g->zel8NV.opprm.iz_calib / 16.0f;
}

float fDualPrfRatioFactor(int code) {
  switch (code) {
  case 1: return 2.0f / 3;
  case 2: return 3.0f / 4;
  case 3: return 4.0f / 5;
  default: return 1.0f;
  }
}

float fPowerToDb(float x) { return x < 1e-15f ? -150.0f : static_cast<float>(10 * std::log10(x)); }

bool lVertOnlyDualRx(int rxMode, int flagByte, int polarization) {
  return rxMode >= 1 && rxMode <= 3 && flagByte == 0 && polarization == 1;
}
