// The compact record of the signal-processor manual setup: a fixed 400-byte
// little-endian layout that carries a subset of dsp_manual_setup.
#pragma once

#include <cstdint>

#include "tal/dsp_setup.h"

constexpr int DSP_COMPACT_SIZE = 400;

// Offsets of the record (bytes 84-85, 90-91, 207 and 220-399 are zero).
enum : uint16_t {
  DSPC_LDSP_AVAILABLE = 0,      // uint8
  DSPC_ITYPE = 1,               // uint8
  DSPC_IWIDCNT = 2,             // int16
  DSPC_IPWIDTHS = 4,            // int16 x 4
  DSPC_IPWBITS = 12,            // uint16 x 4
  DSPC_IWAVELENGTH = 20,        // int32
  DSPC_ISYNC_FUZZ = 24,         // int16
  DSPC_INTERFACE = 26,          // uint8
  DSPC_LCHECKBYTEORDER = 27,    // uint8
  DSPC_IDSPPRF = 28,            // int32
  DSPC_IMINPRF = 32,            // int32 x 4
  DSPC_IMAXPRF = 48,            // int32 x 4
  DSPC_INOISEPRF = 64,          // int32
  DSPC_IPW_WAIT = 68,           // int32
  DSPC_IHORIZWIDTH = 72,        // int16
  DSPC_IVERTWIDTH = 74,         // int16
  DSPC_IANTGAIN = 76,           // int16 (low 16 bits of the setup's int32)
  DSPC_IXMTLOSS = 78,           // int16: Horiz.iXmtLossSingle (and iXmtLossHAndV)
  DSPC_IRCVLOSS = 80,           // int16: Horiz.iRcvLoss
  DSPC_ITESTLOSS = 82,          // int16: Horiz.iTestLoss
  DSPC_IDSPAGCODE = 86,         // int16
  DSPC_IDSPDUALDELAY = 88,      // int16
  DSPC_LPOLARAVAILABLE = 92,    // uint8
  DSPC_LDUALRECEIVER = 93,      // uint8 (also lXmtSimultaneous)
  DSPC_STRID = 94,              // char[40]
  DSPC_IZDR_BIAS = 134,         // int16
  DSPC_ITPOWER = 136,           // int32 x 4
  DSPC_IRANGEMASKSPACING = 152, // int32: all four pulse-width codes
  DSPC_IWINDOW = 156,           // uint8
  DSPC_LINVERT_VELOCITIES = 157,  // uint8
  DSPC_LDIGITAL_GAIN = 158,     // uint8
  DSPC_IDATAWIDTHS = 159,       // uint8 (above 2 read as 2)
  DSPC_IAQCLOCK = 160,          // int32
  DSPC_SDEVICE = 164,           // char[40]
  DSPC_LPHIDPAVAILABLE = 204,   // uint8
  DSPC_LRHOHVAVAILABLE = 205,   // uint8
  DSPC_LSQIAVAILABLE = 206,     // uint8
  DSPC_SVERSION = 208,          // char[8]
  DSPC_IGASATTEN = 216,         // uint32
};

struct dsp_manual_compact {
  uint8_t bytes[DSP_COMPACT_SIZE];
};
static_assert(sizeof(dsp_manual_compact) == 400);

// Fills the whole setup from the record: fields that the record does not
// carry are 0 or empty, not their defaults.
void lim_dspSetupFromCompact(dsp_manual_setup *setup, const dsp_manual_compact *record);
// Fills the whole record (zero first) from the setup.
void lim_dspSetupToCompact(dsp_manual_compact *record, const dsp_manual_setup *setup);
