// Signal-processor manual setup dsp_manual_setup (setup_dsp.conf) with the
// losses of a polarization channel and the custom trigger sequences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/setup.h"

// Losses of one polarization channel, 0.1 dB.
struct dsp_losses_setup {
  int16_t iXmtLossSingle;  // this channel transmitting alone
  int16_t iXmtLossHAndV;   // H and V transmitting together
  int16_t iRcvLoss;
  int16_t iTestLoss;
};

// One custom trigger period sequence.
struct customTrig {
  int32_t iNumPeriods;   // pulses in use, 0..64
  int32_t iPeriods[64];  // ns
};

struct dsp_manual_setup {
  char sVersion[8];
  uint8_t ldsp_available;
  uint8_t itype;            // 5 ZEL6, 6 ZEL6+AUX, 7 ZEL7, 8 ZEL8
  uint8_t lCheckByteOrder;
  uint8_t interface;        // 2 SCSI device, 3 native device, 4 ProcExport over TCP
  char sdevice[40];         // device file, or the ProcExport host
  uint32_t iPortNumber;
  int16_t isync_fuzz;       // 16-bit binary angle
  int16_t iwidcnt;
  int16_t ipwidths[4];      // 0.01 us
  uint16_t ipwbits[4];
  int32_t iwavelength;      // 0.01 cm
  int32_t idspprf;          // Hz
  int32_t iminprf[4];
  int32_t imaxprf[4];
  int32_t inoiseprf;
  int32_t iPwRadiateOffWait;  // ms
  int32_t ipw_wait;           // ms
  int16_t ihorizwidth;        // 0.01 degree
  int16_t ivertwidth;
  int32_t iantgain;           // 0.1 dB
  float fNoiseSourceENR;      // dB
  dsp_losses_setup Horiz;
  dsp_losses_setup Vert;
  int16_t idspagcode;
  int16_t idspdualdelay;
  int16_t ildr_bias;          // 0.01 dB
  int16_t izdr_bias;          // 1/16 dB
  uint8_t iXmtTubeType;       // 1 magnetron, 2 klystron, 3 TWT
  uint8_t lXmtPhaseControl;
  uint8_t lPolarAvailable;
  uint8_t iSinglePolarization;  // 0 horizontal, 1 vertical
  int32_t iPolarRadiateOffWait;  // ms
  int32_t iMaxPolarWait;         // ms
  char strid[40];
  uint8_t lDualReceiver;
  uint8_t lPhidpAvailable;
  uint8_t lRhohvAvailable;
  uint8_t lSqiAvailable;
  uint8_t lLdrAvailable;
  uint8_t lPhiAvailable;
  uint8_t lRhoAvailable;
  uint8_t lXmtHorizontalOnly;
  uint8_t lXmtVerticalOnly;
  uint8_t lXmtAlternating;
  uint8_t lXmtSimultaneous;
  uint8_t iCalSignalType;     // 0 narrow (signal generator), 1 broad (noise source)
  int32_t itpower[4];         // W
  int32_t iRangeMaskSpacing[4];  // cm
  uint8_t iwindow;            // 0 rectangular, 1 Hamming, 2 Blackman
  uint8_t linvert_velocities;
  uint8_t ldigital_gain;
  uint8_t iDataWidths;        // 1 8-bit, 2 8-bit and 16-bit
  int32_t iaqclock;           // Hz
  uint32_t iGasAtten;         // 1e-5 dB/km
  struct customTrig customTrig[4];
  char sUserPModeNames[4][16];
  float fZel6InterferenceThreshold;
  uint32_t lSimClutterWidNorm;
  float fSimClutterWidth;
};
// Programs clear and exchange the record whole and read fields at these
// offsets.
static_assert(sizeof(dsp_losses_setup) == 8 && sizeof(customTrig) == 260);
static_assert(offsetof(dsp_manual_setup, iPortNumber) == 52 && offsetof(dsp_manual_setup, iwidcnt) == 58 &&
              offsetof(dsp_manual_setup, iwavelength) == 76 && offsetof(dsp_manual_setup, imaxprf) == 100 &&
              offsetof(dsp_manual_setup, Horiz) == 140 && offsetof(dsp_manual_setup, iXmtTubeType) == 164 &&
              offsetof(dsp_manual_setup, strid) == 176 && offsetof(dsp_manual_setup, lDualReceiver) == 216 &&
              offsetof(dsp_manual_setup, iRangeMaskSpacing) == 244 && offsetof(dsp_manual_setup, iaqclock) == 264 &&
              offsetof(dsp_manual_setup, customTrig) == 272 && offsetof(dsp_manual_setup, sUserPModeNames) == 1312 &&
              offsetof(dsp_manual_setup, fZel6InterferenceThreshold) == 1376);
static_assert(sizeof(dsp_manual_setup) == 1388);

// setup_dsp.conf below TAVO_CONFIG (host null or empty) or on another host.
// Programs read it with their own readers: clear, then lim_readFile.
tal_status lim_write_dsp_manual_setup(const char *host, const dsp_manual_setup *setup);
