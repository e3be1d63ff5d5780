// Noise records, the amplitude-to-dB table, and the small conversions of the
// processor's numeric services (power to dB, dual-PRF factor, bin spacing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel8_global.h"
#include "zel8ts.h"

constexpr int AMP_DB_ENTRIES = 251;   // entry i = (i - 100) * 0.4 dB

void initAmplitudeDbTable(float *table);
float fAmplitudeDbLookup(const float *table, float x);

// 0 for fewer than 2 bins, else the mean spacing of the bin-range table in km.
float fMeanBinSpacing(const zel8Global *global);

// The noise pair in use: with bit 1 of the playback word, the process's own
// pair filled from the stream's newest pulse info (refilled whenever that
// pulse-info slot differs from the last one used); otherwise the global pair
// of the current pulse width.  Without a stream the global pair is used.
const noiseRecord *pCurrentNoiseLevels(const zel8Global *global, const zel8tsStream *stream);
// Calibration in dB: fDBzCalib of the stream's newest pulse info with bit 0
// of the playback word, else iz_calib / 16.
float fCalibDbz0(const zel8Global *global, const zel8tsStream *stream);

void setNoiseLevels(noiseRecord pair[2], float offsetDb, float dbH, float dbV, float stdvDb);
float fDualPrfRatioFactor(int code);
float fPowerToDb(float x);
bool lVertOnlyDualRx(int rxMode, int flagByte, int polarization);
