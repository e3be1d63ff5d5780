// Noise records, the amplitude-to-dB table, and the small conversions of the
// processor's numeric services (power to dB, dual-PRF factor, bin spacing).
#pragma once

#include <cstddef>
#include <cstdint>

// Per channel, kept in pairs H then V.  Powers relative to full scale.
struct noiseRecord {
  float fMeanI;
  float fMeanQ;
  float fPowerI;
  float fPowerQ;
  float fLevelDbm;
  float fStdvDb;
};
static_assert(sizeof(noiseRecord) == 24);

constexpr int AMP_DB_ENTRIES = 251;   // entry i = (i - 100) * 0.4 dB

// Where these functions look in the global segment zel8_global and in a
// pulse info record.  Only the offsets used here are named.
namespace zel8g {
constexpr std::size_t kSize = 3219388;
constexpr std::size_t kSaturationDbm = 3186752;    // float32
constexpr std::size_t kNoisePairs = 3186760;       // 16 pairs of noiseRecord
constexpr std::size_t kBinsSelected = 3189112;     // int32
constexpr std::size_t kBinRangeTable = 3201420;    // 3,072 float32 in km
constexpr std::size_t kAmpDbTable = 3213708;       // 251 float32
constexpr std::size_t kNV = 280;                   // zel8NV in force
constexpr std::size_t kIpwidth = kNV + 5088;       // int32 ipwidth of zel8NV
constexpr std::size_t kOpprm = 5816;               // opprm: 28 16-bit words
constexpr std::size_t kIzCalib = kOpprm + 2 * 7;   // int16 iz_calib, dB * 16
constexpr std::size_t kPlaybackWord = kOpprm + 2 * 25;   // the word after iMismatchTSIgnore
} // namespace zel8g

namespace pulseinfo {
constexpr std::size_t kDBzCalib = 52;
constexpr std::size_t kSaturationDbm = 120;
constexpr std::size_t kNoiseDbm = 1152;     // float32[2]
constexpr std::size_t kNoiseStdvDb = 1160;  // float32[2]
} // namespace pulseinfo

void initAmplitudeDbTable(float *table);
float fAmplitudeDbLookup(const float *table, float x);

// 0 for fewer than 2 bins, else the mean spacing of the bin-range table in km.
float fMeanBinSpacing(const void *global);

// The noise pair in use: with bit 1 of the playback word, the process's own
// pair filled from the newest pulse info of the stream (refilled whenever its
// slot differs from the last one used); otherwise the global pair of the
// current pulse width.  The caller passes the stream's newest pulse info and
// its slot (null / -1 when there is none).
const noiseRecord *pCurrentNoiseLevels(const void *global, const void *newestPulseInfo, int slot);
// Calibration in dB: fDBzCalib of the newest pulse info with bit 0 of the
// playback word, else iz_calib / 16.
float fCalibDbz0(const void *global, const void *newestPulseInfo);

void setNoiseLevels(noiseRecord pair[2], float offsetDb, float dbH, float dbV, float stdvDb);
float fDualPrfRatioFactor(int code);
float fPowerToDb(float x);
bool lVertOnlyDualRx(int rxMode, int flagByte, int polarization);
