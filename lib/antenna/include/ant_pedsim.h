// Pedestal simulator segment tavo_pedsim (ped_sim_shm): the simulated
// pedestal's state shared by pedsim_xmt and pedsim_rcv, the part of it that
// the library fills (setup copy, masks, widened limits, simulated BITE
// units and packets) and the start of the two simulator programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "antenna.h"

constexpr const char *PEDSIM_SEGMENT_NAME = "tavo_pedsim";
constexpr int PEDSIM_SEGMENT_SIZE = 19048;
constexpr int PEDSIM_BITE_UNITS = 8;
constexpr int PEDSIM_BITE_ITEMS = 256;

// One simulated BITE unit.
struct ped_sim_bite_unit {
  uint8_t sPacket[128];     // the unit's packet as the simulator sends it
  int32_t iBytesIn;         // bytes received for the unit
  int32_t iBytesOut;        // bytes sent for the unit
  uint8_t lReady;           // answer request: the packet is to be sent
  uint8_t pad[3];
};
static_assert(sizeof(ped_sim_bite_unit) == 140);
static_assert(offsetof(ped_sim_bite_unit, iBytesIn) == 128 && offsetof(ped_sim_bite_unit, lReady) == 136);

// The segment (19,048 bytes, zero when created).  Angles are 16-bit binary
// angles unless said otherwise; rates deg/s; clocks are the millisecond clock.
struct ped_sim_shm {
  int32_t iSimXmtPid;           // 0
  int32_t iSimRcvPid;           // 4
  int32_t iXmtReady;            // 8: pedsim_xmt: 0 not yet, 1 ready, else its failure status
  int32_t iRcvReady;            // 12: pedsim_rcv, the same
  int16_t iSimOption;           // 16: lSimOption of the antenna segment
  int16_t iAzModeCmd;           // 18
  int16_t iElModeCmd;           // 20
  uint16_t iAzPos;              // 22: simulated azimuth
  uint16_t iAzPosCmd;           // 24
  uint16_t iElPos;              // 26: simulated elevation
  uint16_t iElPosCmd;           // 28
  uint8_t pad0[2];
  float fAzRate;                // 32: simulated rates and the commanded ones
  float fAzRateCmd;             // 36
  float fElRate;                // 40
  float fElRateCmd;             // 44
  uint16_t iAz2;                // 48: second azimuth and elevation
  uint16_t iEl2;                // 50
  uint16_t iPitch;              // 52
  uint16_t iRoll;               // 54
  uint16_t iHeading;            // 56
  uint8_t pad1[2];
  float fRollRate;              // 60
  float fPitchRate;             // 64
  float fHeadingRate;           // 68
  uint32_t iLat;                // 72: 32-bit binary angles
  uint32_t iLon;                // 76
  float fHeight;                // 80: m
  float fVelEast;               // 84: m/s
  float fVelNorth;              // 88
  float fVelUp;                 // 92
  float fPitchSwing;            // 96: swing amplitudes, deg
  float fRollSwing;             // 100
  float fHeadingSwing;          // 104
  float fSwingPhase;            // 108: rad
  float fPitchCentre;           // 112: deg
  float fRollCentre;            // 116
  float fHeadingCentre;         // 120
  int32_t iControlBits;         // 124: commanded control word
  int32_t iStatusBits;          // 128: simulated status word
  int16_t iPolarState;          // 132
  int16_t iPolarCmd;            // 134
  int16_t iPwbwState;           // 136
  int16_t iPwbwCmd;             // 138
  int32_t iSigGenCmd;           // 140
  int32_t iSigGenLevel;         // 144
  int32_t iReportModeCmd;       // 148
  int32_t iReportModeState;     // 152
  int32_t iNstBits;             // 156
  uint32_t iCommandTimeMs;      // 160: last command
  int32_t iBytesIn;             // 164: received by pedsim_rcv
  int32_t iBytesOut;            // 168: sent by pedsim_xmt
  int32_t iBadIn;               // 172: skipped by pedsim_rcv
  int32_t iBadOut;              // 176: failed in pedsim_xmt
  int32_t iControlMask;         // 180: as iControlMask, from the simulator's setup
  int32_t iStatusMask;          // 184: as iStatusMask
  uint32_t iStepTimeMs;         // 188: last motion step
  uint32_t iBiteStepTimeMs;     // 192: last BITE value step
  uint32_t iTxOnTimeMs;         // 196: transmitter power-on
  int16_t lResetReq;            // 200
  int16_t lTimePacket;          // 202
  uint32_t iTimePacketMs;       // 204: last time packet
  uint8_t sBadPacket[128];      // 208: failed-packet sample
  int32_t iBadPacketLen;        // 336
  uint8_t sOddPacket[128];      // 340: unknown-byte sample
  int32_t iOddPacketLen;        // 468
  int32_t lExtStatus;           // 472: 1 when the simulator setup's istatus_format is 6
  int32_t iExtStatus[17];       // 476: simulated DualSys words
  int16_t iDkorMode;            // 544: DualSys mode request
  uint8_t iDkorFlags[2];        // 546
  ant_manual_setup Setup;       // 548: setup_ant.conf with widened limits
  uint8_t pad2[4];
  int32_t iBiteItem[PEDSIM_BITE_ITEMS];            // 1332: simulated BITE item values
  uint8_t pad3[8];
  ped_sim_bite_unit BiteUnit[PEDSIM_BITE_UNITS];   // 2364
  bitemon_setup BiteSetup;                         // 3484: the simulator's BITE configuration
};
static_assert(sizeof(ped_sim_shm) == PEDSIM_SEGMENT_SIZE);
static_assert(offsetof(ped_sim_shm, iSimOption) == 16 && offsetof(ped_sim_shm, iAzPos) == 22);
static_assert(offsetof(ped_sim_shm, fAzRate) == 32 && offsetof(ped_sim_shm, iAz2) == 48);
static_assert(offsetof(ped_sim_shm, fRollRate) == 60 && offsetof(ped_sim_shm, iLat) == 72);
static_assert(offsetof(ped_sim_shm, fHeight) == 80 && offsetof(ped_sim_shm, fHeadingCentre) == 120);
static_assert(offsetof(ped_sim_shm, iControlBits) == 124 && offsetof(ped_sim_shm, iPolarState) == 132);
static_assert(offsetof(ped_sim_shm, iSigGenCmd) == 140 && offsetof(ped_sim_shm, iCommandTimeMs) == 160);
static_assert(offsetof(ped_sim_shm, iControlMask) == 180 && offsetof(ped_sim_shm, iStepTimeMs) == 188);
static_assert(offsetof(ped_sim_shm, lResetReq) == 200 && offsetof(ped_sim_shm, iTimePacketMs) == 204);
static_assert(offsetof(ped_sim_shm, sBadPacket) == 208 && offsetof(ped_sim_shm, iBadPacketLen) == 336);
static_assert(offsetof(ped_sim_shm, sOddPacket) == 340 && offsetof(ped_sim_shm, iOddPacketLen) == 468);
static_assert(offsetof(ped_sim_shm, lExtStatus) == 472 && offsetof(ped_sim_shm, iExtStatus) == 476);
static_assert(offsetof(ped_sim_shm, iDkorMode) == 544 && offsetof(ped_sim_shm, Setup) == 548);
static_assert(offsetof(ped_sim_shm, iBiteItem) == 1332 && offsetof(ped_sim_shm, BiteUnit) == 2364);
static_assert(offsetof(ped_sim_shm, BiteSetup) == 3484);

// startPedSim (option) is declared with the segment (antenna.h).

// Maps tavo_pedsim once per process (writable, cleared when new); a second
// call does nothing, succeeds and reports *isNew 0.
tal_status iMapPedSim(int *isNew);
tal_status iUnmapPedSim();
// This process's mapping, null when not mapped.
ped_sim_shm *pPedSim();

// Flips one bit of a simulated unit's packet and marks it ready; a unit
// above 7 rebuilds every packet instead.  Byte 128 or more, or a bit above
// 7, does nothing.
void pedSimBiteBit(int unit, int byte, int bit);
// The two byte counters of the first min(n, 8) units; returns the smaller
// of that and the simulator's iunit_cnt.
int iPedSimBiteCounts(int32_t *first, int32_t *second, int n);
