// Simulated ZEL8/Tx: the state of the synthesizers and analog level devices
// kept in the card's model area, and the calls between the model's files.
#pragma once

#include <cstdio>

#include "simstate.h"
#include "vezsim/zel8tx_inspect.h"

constexpr uint32_t VEZSIM_TX_MAGIC = 0x31585431;  // "1TX1"

// Register words of the card.
enum : uint32_t {
  TX_RESET = 0, TX_CTL3 = 3, TX_CTL5 = 5, TX_MIRROR = 6, TX_CHAN0 = 8, TX_LEVEL = 11, TX_BNC = 12,
  TX_SYNTH_OLD = 13, TX_SYNTH_NEW = 14, TX_LINK = 15, TX_WAVE0 = 16, TX_START = 32,
};

// The older card's lock detector pulses this often while the loop is locked.
constexpr int64_t VEZSIM_TX_LOCK_PULSE_NS = 40'000'000;

struct vezsimTxModel {
  uint32_t iMagic;
  int32_t lLockable;           // the loop locks when programmed
  // Newer card: serial port of the synthesizer.
  uint32_t iShift;
  int32_t iBits, iPrev;
  uint32_t iFunction, iN, iR, iWords;
  int32_t iSource;
  // Older card: a lock pulse latched for the next read of word 13.
  int32_t lPulse;
  int64_t tNextPulseNs;
  // Analog level devices (up/down counters 0..127), channel 0 and 1.
  int32_t iLevel[2];
  uint32_t iLevelWrites[2];
  uint32_t iStarts;
  uint32_t iSpare;
  uint32_t iRegWrites[VEZSIM_TX_COUNTED_REGS];   // writes per register word (the record of the driver's calls)
};
static_assert(sizeof(vezsimTxModel) <= sizeof(vezsimCardState::model));
static_assert(sizeof(vezsimTxModel) % 8 == 0);

vezsimTxModel *vezsim_tx_model(vezsimCardState *cs);
bool vezsim_tx_newer(const vezsimCardState *cs);

// zel8tx_synth.cpp (card mutex held).
uint32_t vezsim_tx_synth_read(vezsimCardState *cs, uint32_t word, int64_t now);
void vezsim_tx_synth_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
bool vezsim_tx_locked(vezsimCardState *cs);

// "tx <node> key=value ..." of the configuration; false after an error.
bool vezsim_tx_config(vezsimCardState *cs, char **w, int n, FILE *err);
