// The two records that travel with the (I,Q) samples of the time-series
// stream, the archive files and the UDP stream: the per-pulse header
// zel8PulseHdr (172 bytes) and the per-set-up pulse info zel8PulseInfo
// (2,400 bytes, version 2).  Little-endian, byte layouts fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// iFlags bits of zel8PulseHdr.
constexpr uint8_t ZEL8_PHDR_VALID = 0x01;        // slot valid (stream protocol)
constexpr uint8_t ZEL8_PHDR_BANK_PREV = 0x04;    // trigger bank differs from the previous pulse's
constexpr uint8_t ZEL8_PHDR_BANK_NEXT = 0x08;    // trigger bank differs from the next pulse's
constexpr uint8_t ZEL8_PHDR_RX_BIT24 = 0x10;     // receiver pulse-entry bit 24
constexpr uint8_t ZEL8_PHDR_RX_BIT19 = 0x20;     // receiver pulse-entry bit 19

// Samples reserved per channel and pulse at most: the burst sample and 3,072 bins.
constexpr int ZEL8_MAX_PULSE_VECS = 3073;

// One channel's entry of a pulse header (20 bytes).
struct zel8PulseRx {
  uint32_t iDataOffset;   // sample index of the pulse's sample 0 in the channel's ring
  float fBurstMag;        // magnitude of the burst sample
  uint16_t iBurstArg;     // arg(previous burst x conj(this burst)), 16-bit binary angle
  uint8_t iDataWrap;      // the ring's wrap count when the space was reserved
  uint8_t reserved[9];
};

struct zel8PulseHdr {
  uint8_t iVersion;       // 0 as stored
  uint8_t iFlags;         // ZEL8_PHDR_* bits
  uint16_t iMSecUTC;      // milliseconds of the pulse time
  uint32_t iTimeUTC;      // pulse time, whole seconds of the system clock
  uint32_t iBtimeAPI;     // millisecond clock when the stream stored the header
  uint32_t iSysTime;      // the receiver card's time tag, card clock counts
  uint32_t iPrevPRT;      // iSysTime - previous pulse's iSysTime
  uint32_t iNextPRT;      // next pulse's iSysTime - iSysTime
  uint32_t iSeqNum;       // sequence number in the stream
  uint8_t iAqMode;        // pulse-info slot 0..255 of the set-up in force
  uint8_t iPolarBits;     // polarization bits of the trigger entry
  uint16_t iTxPhase;      // transmit phase, 16-bit binary angle
  uint8_t reserved1[16];
  uint16_t iAz;           // azimuth, 16-bit binary angle
  uint16_t iEl;           // elevation, 16-bit binary angle
  int16_t iNumVecs;       // samples acquired per channel, burst sample included
  int16_t iMaxVecs;       // samples reserved per channel, 1..3,073
  uint8_t iVIQPerBin;     // channels (0..2) that carry samples
  uint8_t iTgBank;        // trigger bank (receiver pulse-entry bits 26-31)
  uint16_t iTgWave;       // wave number in the trigger sequence
  uint32_t uiqPerm[2];    // user bits stamped from their start pulse on
  uint32_t uiqOnce[2];    // user bits of this pulse only
  zel8PulseRx RX[2];      // channel 0 and channel 1
  uint8_t reserved2[56];
};

// Task identity as the host sets it (24 bytes).
struct zel8PulseTaskId {
  uint16_t iSweep;
  uint16_t iAuxNum;
  char sTaskName[17];     // NUL-terminated
  uint8_t iScanType;
  uint8_t reserved[2];    // copied as they come
};

constexpr uint8_t ZEL8_PULSE_INFO_VERSION = 2;
constexpr uint32_t ZEL8_PINFO_MEAN_ANGLE_SYNC = 0x01;   // iFlags: iMeanAngleSync is valid

struct zel8PulseInfo {
  uint8_t iVersion;             // 2
  uint8_t iMajorMode;           // major mode number
  uint8_t iPolarization;        // 0 H, 1 V, 2 alternating, 3 simultaneous H+V
  uint8_t iPhaseModSeq;         // 0 fixed, 1 random, 2 custom, 3 SZ8/64
  zel8PulseTaskId taskID;
  char sSiteName[16];           // trailing blanks cut, NUL-padded
  uint8_t reserved1;
  uint8_t iAqMode;              // the record's own slot, stamped by the stream store
  uint8_t iUnfoldMode;          // dual-PRF: 0 none, 1 2:3, 2 3:4, 3 4:5
  uint8_t iPWidthCode;          // 0..3
  float fPWidthUSec;            // pulse width, microseconds
  float fDBzCalib;              // reflectivity calibration, dB
  uint16_t iSampleSize;         // pulses per ray
  uint16_t iMeanAngleSync;      // mean step of the ray-angle table, binary angle
  uint32_t iFlags;              // ZEL8_PINFO_* bits
  uint16_t iPlaybackVersion;    // 0 from the processor, set by the archive's playback
  uint8_t reserved2[46];
  float fSyClkMHz;              // synthesizer clock, MHz
  float fWavelengthCM;          // wavelength, cm
  float fSaturationDBM;         // receiver saturation power, dBm
  float fRangeMaskRes;          // range-mask resolution, metres
  uint16_t iRangeMask[512];     // bit n = range n x fRangeMaskRes in use
  float fNoiseDBm[2];           // noise level H, V in dBm
  float fNoiseStdvDB[2];        // its standard deviation in dB
  float fNoiseRangeKM;          // range of the noise sample, km
  float fNoisePRFHz;            // PRF of the noise sample, Hz
  uint16_t iGparmLatchSts[2];   // GPARM word 8, then 0
  uint16_t iGparmImmedSts[6];   // GPARM words 9, 17, 54, 58, then 0, 0
  uint16_t iGparmDiagBits[4];   // GPARM words 10, 11, 40, 41
  char sVersionString[12];      // "8.09.3", NUL-padded
  uint8_t reserved3[1188];
};

#if defined(__x86_64__)
static_assert(sizeof(zel8PulseRx) == 20);
static_assert(offsetof(zel8PulseRx, fBurstMag) == 4 && offsetof(zel8PulseRx, iBurstArg) == 8 &&
              offsetof(zel8PulseRx, iDataWrap) == 10);
static_assert(sizeof(zel8PulseHdr) == 172);
static_assert(offsetof(zel8PulseHdr, iMSecUTC) == 2 && offsetof(zel8PulseHdr, iTimeUTC) == 4 &&
              offsetof(zel8PulseHdr, iBtimeAPI) == 8 && offsetof(zel8PulseHdr, iSysTime) == 12 &&
              offsetof(zel8PulseHdr, iPrevPRT) == 16 && offsetof(zel8PulseHdr, iNextPRT) == 20);
static_assert(offsetof(zel8PulseHdr, iSeqNum) == 24 && offsetof(zel8PulseHdr, iAqMode) == 28 &&
              offsetof(zel8PulseHdr, iPolarBits) == 29 && offsetof(zel8PulseHdr, iTxPhase) == 30);
static_assert(offsetof(zel8PulseHdr, iAz) == 48 && offsetof(zel8PulseHdr, iEl) == 50 &&
              offsetof(zel8PulseHdr, iNumVecs) == 52 && offsetof(zel8PulseHdr, iMaxVecs) == 54 &&
              offsetof(zel8PulseHdr, iVIQPerBin) == 56 && offsetof(zel8PulseHdr, iTgBank) == 57 &&
              offsetof(zel8PulseHdr, iTgWave) == 58);
static_assert(offsetof(zel8PulseHdr, uiqPerm) == 60 && offsetof(zel8PulseHdr, uiqOnce) == 68 &&
              offsetof(zel8PulseHdr, RX) == 76 && offsetof(zel8PulseHdr, reserved2) == 116);
static_assert(sizeof(zel8PulseTaskId) == 24 && offsetof(zel8PulseTaskId, iScanType) == 21);
static_assert(sizeof(zel8PulseInfo) == 2400);
static_assert(offsetof(zel8PulseInfo, taskID) == 4 && offsetof(zel8PulseInfo, sSiteName) == 28 &&
              offsetof(zel8PulseInfo, iAqMode) == 45 && offsetof(zel8PulseInfo, iUnfoldMode) == 46 &&
              offsetof(zel8PulseInfo, iPWidthCode) == 47 && offsetof(zel8PulseInfo, fPWidthUSec) == 48);
static_assert(offsetof(zel8PulseInfo, fDBzCalib) == 52 && offsetof(zel8PulseInfo, iSampleSize) == 56 &&
              offsetof(zel8PulseInfo, iMeanAngleSync) == 58 && offsetof(zel8PulseInfo, iFlags) == 60 &&
              offsetof(zel8PulseInfo, iPlaybackVersion) == 64);
static_assert(offsetof(zel8PulseInfo, fSyClkMHz) == 112 && offsetof(zel8PulseInfo, fWavelengthCM) == 116 &&
              offsetof(zel8PulseInfo, fSaturationDBM) == 120 && offsetof(zel8PulseInfo, fRangeMaskRes) == 124 &&
              offsetof(zel8PulseInfo, iRangeMask) == 128);
static_assert(offsetof(zel8PulseInfo, fNoiseDBm) == 1152 && offsetof(zel8PulseInfo, fNoiseStdvDB) == 1160 &&
              offsetof(zel8PulseInfo, fNoiseRangeKM) == 1168 && offsetof(zel8PulseInfo, fNoisePRFHz) == 1172 &&
              offsetof(zel8PulseInfo, iGparmLatchSts) == 1176 && offsetof(zel8PulseInfo, iGparmImmedSts) == 1180 &&
              offsetof(zel8PulseInfo, iGparmDiagBits) == 1192 && offsetof(zel8PulseInfo, sVersionString) == 1200 &&
              offsetof(zel8PulseInfo, reserved3) == 1212);
#endif
