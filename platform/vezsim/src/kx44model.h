// The KX-44's connector panel model inside the card record's model area:
// panel identity and power, parallel connectors, the analog monitor's V/F
// channels (multiplexer inputs, tachometers, two synchros driven by
// configurable axis angles, supplies, GND) and the two encoders.
#pragma once

#include <cstdint>
#include <cstdio>

#include "simstate.h"

constexpr int VEZSIM_KX44_VF = 32;

// One V/F converter, integrated lazily up to the time its word is read.
struct vezsimKx44Vf {
  double fPhase;     // accumulated cycles
  double tAccSec;    // panel time the phase has been brought to
  double tEdgeSec;   // time of the last whole cycle
};

// One axis (0 AZ, 1 EL): its synchro, tachometer and encoder.
struct vezsimKx44Axis {
  double fAngleDeg;  // at tSetSec
  double fRateDps;
  double tSetSec;
  float fAmplitude;  // peak winding amplitude, normalised
  float fTach;       // tachometer reading
  int32_t iCounts;   // encoder counts per cycle (0: no encoder)
  int32_t iCycles;   // encoder cycles per turn
  int64_t iEncLast;  // unwrapped count at the last read
  int32_t lEncError;
  int32_t iSpare;
  // Drive coupling (0: the axis moves only as configured): the rate at full
  // positive analog output (+10 V), and the rate the tachometer reads as 1.
  double fDriveDps;
  double fTachFullDps;
};

struct vezsimKx44Panel {
  int32_t lPresent;
  uint32_t iCode, iSerial, iRev, iRevNum, iJumpers;
  int32_t lFlaky;        // the serial differs on every power-up
  uint32_t iPowerUps;
  int64_t tOriginNs;     // panel time 0
  uint32_t iClockReads;  // reads of word 33 per change of the panel clock line (0 stopped)
  uint32_t iCodeReads;   // reads of word 33 so far
  double fRefHz;         // synchro reference frequency
  float fRefAmp;         // reference amplitude
  float fAdc;            // the card's analog input when the monitor is off
  float fVolts[VEZSIM_KX44_VF];  // DC level of the channels not driven by an axis
  uint32_t iParIn[5];    // lines of the parallel connectors while inputs
  int32_t lRunning;      // V/F counters count (panel link up, acquisition on)
  vezsimKx44Axis axis[2];
  vezsimKx44Vf vf[VEZSIM_KX44_VF];
  uint32_t lRaw[4];      // bit w: register word w reads iRaw[w]
  uint32_t iRaw[128];
};
static_assert(sizeof(vezsimKx44Panel) <= sizeof(vezsimCardState::model));

inline vezsimKx44Panel *vezsim_kx44_panel_of(vezsimCardState *cs) {
  return reinterpret_cast<vezsimKx44Panel *>(cs->model);
}

// A word forced by a "raw" setting: true with its value.
bool vezsim_kx44_forced(vezsimCardState *cs, uint32_t word, uint32_t *value);
// Panel words of the register window (32..41, 48, 49, 96..127).
bool vezsim_kx44_is_panel_word(uint32_t word);
uint32_t vezsim_kx44_panel_read(vezsimCardState *cs, uint32_t word, int64_t now);
// Before a write that can start or stop the V/F counters (words 0, 16..20, 28, 32).
void vezsim_kx44_panel_sync(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
// Word 8 or 9 written (analog output of channel 0 or 1): an axis coupled to
// its drive takes the new rate from now on, and its tachometer follows.
void vezsim_kx44_drive(vezsimCardState *cs, int channel, uint32_t code, int64_t now);
// Word 28 read: the analog input (offset binary, bits 0-11).
uint32_t vezsim_kx44_adc(vezsimCardState *cs, int64_t now);
// One "panel" statement's key=value words applied to a KX-44 card (mutex
// held, or a card still being configured); false with a message on err.
bool vezsim_kx44_panel_config(vezsimCardState *cs, char **w, int n, FILE *err);
