// The signal processor's global segment "zel8_global" (3,219,388 bytes):
// start-up options, the setup copies, clutter sectors, calibration and noise
// records, mode state, thresholds, range mask and bin tables, trigger words,
// the ray-angle table and the GPARM block; and the mapping of it and of the
// process table "zel8_mmproc".
#pragma once

#include <cstddef>
#include <cstdint>

#include "noise_record.h"
#include "tal/status.h"
#include "tal/zel8_setup.h"

constexpr int ZEL8_GLOBAL_BYTES = 3219388;
constexpr int ZEL8_MMPROC_BYTES = 12797640;
constexpr int ZEL8_NV_BYTES = 6340;           // one zel8NV record
constexpr int ZEL8_MAX_BINS = 3072;

// Start-up options of zel8main, then the receiver mode in force.
struct zel8Options {
  int32_t lNoDiags;
  int32_t lForceVer;
  int32_t lRxSwap;
  int32_t lShowAq;
  int32_t lNoFork;
  int32_t iNumProcs;
  int32_t lExposeIO;
  int32_t lShowCPIs;
  int32_t iTxCardOpt;      // INT_MIN: not given
  int32_t iIoCardOpt;      // INT_MIN: not given
  int32_t iRxModeOpt;      // INT_MIN: not given
  int32_t lShowRxMode;
  int32_t lShowRTCtrl;
  int32_t lDaemon;
};

// One clutter-filter sector: in-use word, arc limits, per-bin filter bytes.
struct clutterSector {
  int32_t lInUse;
  uint16_t iAzLow, iAzHigh, iElLow, iElHigh;   // 16-bit binary angles
  uint8_t iBinFilter[ZEL8_MAX_BINS];
};

// One PRF sector (16 bytes).
struct zel8PrfSector {
  uint16_t iAzLow, iAzHigh, iElLow, iElHigh;   // 16-bit binary angles
  float fPrfHz;
  uint8_t lInUse;
  uint8_t reserved[3];
};

// Threshold record of one output parameter (32 bytes): the truth table of
// passed tests (bit b: tests 1 LOG + 2 CSR + 4 SQI + 8 SIG passed keep the
// bin; 0xFFFF passes all) and the four thresholds with their linear ratios.
struct thresholdRecord {
  uint16_t iFlags;
  uint16_t zero;
  float fLog;        // dB, 0..100
  float fLogRatio;   // 10^(LOG/10)
  float fCsr;        // dB, -100..0
  float fCsrRatio;
  float fSqi;        // 0..1
  float fSig;        // dB, 0..100
  float fSigRatio;
};
static_assert(sizeof(thresholdRecord) == 32);

// Result of the per-CPI transmit phase-code check (196 bytes): written by
// the main program's ray path, read by the random-phase compute code.
struct phaseCodeStep {
  int32_t iCodes[8];        // code step between successive replicas, 22.5 degree units (0..15)
  float fPhasors[8][2];     // unit phasor of each code (cos, sin)
};
struct phaseCodeResult {
  int32_t lError;
  phaseCodeStep step[2];    // phase steps of 1 and 3 replicas
};
static_assert(sizeof(phaseCodeResult) == 196);

// Packed to 4 so that the leading float64 does not round the size up to 8.
#pragma pack(push, 4)
struct zel8Global {
  double fAmpcDecay;                 // exp(-1 / iampc_expulses), set at each processing reset
  int32_t iAmpcAverage[4];           // burst-magnitude average, cleared at each reset
  phaseCodeResult phaseCode;         // last phase-code check
  zel8Options options;               // zel8Options
  int32_t iRxMode;                   // receiver mode in force, 0..5
  // The four copies of the processor setup.
  struct zel8NV zel8NV;              // in force
  struct zel8NV zel8NVLoaded;        // reference copy (start-up, host RESET)
  struct zel8NV zel8NVMin;           // minima of every field
  struct zel8NV zel8NVMax;           // maxima of every field
  int32_t iClutterSectorLow;         // lowest clutterSector index in use
  int32_t iClutterSectorHigh;        // highest
  clutterSector clutterSectors[1024];
  uint8_t unused2[3084];
  float fFullScaleDbm;               // primary receiver's saturation power, dBm; burst threshold offset
  float fSaturationDBM;              // the same; dBm offset of the noise levels
  int32_t lFullScaleNot45;           // 0 when the full-scale power rounds to 4.5 dBm
  noiseRecord noiseRecords[16][2];   // pairs (H, V), one per pulse-width code
  uint16_t iNoiseAz, iNoiseEl;       // angles of the last noise sample
  uint32_t iOutputMask;
  uint32_t iSpecialOutput;
  int32_t iUnfoldCode;               // dual-PRF: 0 none, 1 2:3, 2 3:4, 3 4:5
  int32_t lNoiseSim;                 // noise simulation on
  int32_t lSimLowPrf;                // simulated low-PRF toggle
  int32_t lTargetSim;                // target simulation on
  // Major-mode block, cleared when a mode starts or stops: majorMode (-1
  // none), three mode words, modeFlagsWord.
  int32_t iMajorMode;
  int32_t iModeWords[3];
  int32_t modeFlagsWord;
  thresholdRecord thresholdRecords[16];   // one per output parameter (mask bit)
  uint16_t rangeMaskBits[512];       // 8,192-bit range mask
  int32_t iMaskBins;                 // bins selected by the mask, at most 3,072
  int32_t iOutputBins;               // selected bins / range averaging
  int32_t iRangeAvg;                 // range averaging factor 1..16
  int32_t iAcquiredBins;             // range bins acquired per pulse
  int32_t lBurstSample;              // every pulse carries a burst sample before its bins
  int32_t binStartTable[ZEL8_MAX_BINS];   // first sample of each bin, ascending
  float binRangeTable[ZEL8_MAX_BINS];     // range of each bin, km
  float ampDbTable[251];             // amplitude to dB
  int32_t nPrtList;                  // entries of the PRT list (0 none)
  float fPrtList[64];                // PRTs, microseconds
  uint8_t trigTimingWords[56];       // trigger and timing words; the first is the PRF in Hz (float32)
  uint16_t phaseCodeTable[1024];
  int32_t nPhaseCodes;
  zel8PrfSector prfSectors[8];
  uint16_t rayAngleTable[1024];      // 16-bit binary angles
  int32_t nRayAngles;                // 3..1,024
  uint16_t gparmBlock[64];           // GPARM status words; word 10 is iStartupFlags
};
#pragma pack(pop)

#if defined(__x86_64__)
// The setup record as the segment's map and its readers place it: opprm at
// 5,536, the clutter filters at 5,636, 16 pulse widths of 308 bytes at 136,
// the simulated targets 20 bytes apart.
static_assert(sizeof(zel8NV) == ZEL8_NV_BYTES && sizeof(zel8Pwdef) == 308 && sizeof(opprm) == 56 &&
              sizeof(dspPhysTargSim) == 20);
static_assert(offsetof(zel8NV, pwdefs) == 136 && offsetof(zel8NV, ipwidth) == 5084 &&
              offsetof(zel8NV, opprm) == 5536 && offsetof(zel8NV, spfilts) == 5636 &&
              offsetof(zel8NV, opprm.iz_calib) == 5536 + 14 && offsetof(zel8NV, opprm.iSpare) == 5536 + 50);
static_assert(sizeof(zel8Options) == 56 && sizeof(clutterSector) == 3084 && sizeof(zel8PrfSector) == 16);
static_assert(sizeof(zel8Global) == ZEL8_GLOBAL_BYTES);
static_assert(offsetof(zel8Global, iAmpcAverage) == 8 && offsetof(zel8Global, phaseCode) == 24 &&
              offsetof(zel8Global, options) == 220 &&
              offsetof(zel8Global, iRxMode) == 276 && offsetof(zel8Global, zel8NV) == 280 &&
              offsetof(zel8Global, zel8NVLoaded) == 6620 && offsetof(zel8Global, zel8NVMin) == 12960 &&
              offsetof(zel8Global, zel8NVMax) == 19300 && offsetof(zel8Global, iClutterSectorLow) == 25640 &&
              offsetof(zel8Global, clutterSectors) == 25648 && offsetof(zel8Global, unused2) == 3183664);
static_assert(offsetof(zel8Global, fFullScaleDbm) == 3186748 && offsetof(zel8Global, fSaturationDBM) == 3186752 &&
              offsetof(zel8Global, lFullScaleNot45) == 3186756 && offsetof(zel8Global, noiseRecords) == 3186760 &&
              offsetof(zel8Global, iNoiseAz) == 3187528 && offsetof(zel8Global, iOutputMask) == 3187532 &&
              offsetof(zel8Global, iSpecialOutput) == 3187536 && offsetof(zel8Global, iUnfoldCode) == 3187540 &&
              offsetof(zel8Global, lNoiseSim) == 3187544 && offsetof(zel8Global, lSimLowPrf) == 3187548 &&
              offsetof(zel8Global, lTargetSim) == 3187552 && offsetof(zel8Global, iMajorMode) == 3187556);
static_assert(offsetof(zel8Global, thresholdRecords) == 3187576 && offsetof(zel8Global, rangeMaskBits) == 3188088 &&
              offsetof(zel8Global, iMaskBins) == 3189112 && offsetof(zel8Global, iOutputBins) == 3189116 &&
              offsetof(zel8Global, iRangeAvg) == 3189120 && offsetof(zel8Global, iAcquiredBins) == 3189124 &&
              offsetof(zel8Global, lBurstSample) == 3189128 && offsetof(zel8Global, binStartTable) == 3189132 &&
              offsetof(zel8Global, binRangeTable) == 3201420 && offsetof(zel8Global, ampDbTable) == 3213708);
static_assert(offsetof(zel8Global, nPrtList) == 3214712 && offsetof(zel8Global, fPrtList) == 3214716 &&
              offsetof(zel8Global, trigTimingWords) == 3214972 && offsetof(zel8Global, phaseCodeTable) == 3215028 &&
              offsetof(zel8Global, nPhaseCodes) == 3217076 && offsetof(zel8Global, prfSectors) == 3217080 &&
              offsetof(zel8Global, rayAngleTable) == 3217208 && offsetof(zel8Global, nRayAngles) == 3219256 &&
              offsetof(zel8Global, gparmBlock) == 3219260);
#endif

// Maps "zel8_global" through the verifying create-or-attach; a second map
// in one process keeps the first.
tal_status iMapZel8Global(bool mustBeNew, bool writable);
tal_status iUnmapZel8Global();
zel8Global *pZel8Global();

// The same for "zel8_mmproc" (laid out with the process table).
tal_status iMapZel8Mmproc(bool mustBeNew, bool writable);
tal_status iUnmapZel8Mmproc();
void *pZel8Mmproc();
