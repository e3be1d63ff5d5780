// Noise records, amplitude table and small conversions of the numeric services.
#include "noise_levels.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

template <typename T>
T at(const void *base, size_t off) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t *>(base) + off, sizeof v);
  return v;
}

uint16_t playback_word(const void *global) { return at<uint16_t>(global, zel8g::kPlaybackWord); }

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

float fMeanBinSpacing(const void *global) {
  int n = at<int32_t>(global, zel8g::kBinsSelected);
  if (n > 3072) n = 3072;
  if (n < 2) return 0.0f;
  float first = at<float>(global, zel8g::kBinRangeTable);
  float last = at<float>(global, zel8g::kBinRangeTable + 4 * static_cast<size_t>(n - 1));
  return (last - first) / static_cast<float>(n - 1);
}

void setNoiseLevels(noiseRecord pair[2], float offsetDb, float dbH, float dbV, float stdvDb) {
  const float db[2] = {dbH, dbV};
  for (int c = 0; c < 2; ++c) {
    float p = static_cast<float>(std::pow(10.0, db[c] / 10.0));
    pair[c] = {0.0f, 0.0f, p / 2, p / 2, db[c] + offsetDb, stdvDb};
  }
}

const noiseRecord *pCurrentNoiseLevels(const void *global, const void *info, int slot) {
  if ((playback_word(global) & 2) && info) {
    std::lock_guard<std::mutex> lock(gOwnMutex);
    if (slot != gOwnSlot) {
      float sat = at<float>(info, pulseinfo::kSaturationDbm);
      setNoiseLevels(gOwn, sat, at<float>(info, pulseinfo::kNoiseDbm) - sat,
                     at<float>(info, pulseinfo::kNoiseDbm + 4) - sat, at<float>(info, pulseinfo::kNoiseStdvDb));
      gOwnSlot = slot;
    }
    return gOwn;
  }
  int w = at<int32_t>(global, zel8g::kIpwidth);
  if (w < 0) w = 0;
  if (w > 15) w = 15;
  return reinterpret_cast<const noiseRecord *>(static_cast<const uint8_t *>(global) + zel8g::kNoisePairs) + 2 * w;
}

float fCalibDbz0(const void *global, const void *info) {
  if ((playback_word(global) & 1) && info) return at<float>(info, pulseinfo::kDBzCalib);
  return at<int16_t>(global, zel8g::kIzCalib) / 16.0f;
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
