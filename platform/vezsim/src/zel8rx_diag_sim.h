// Simulated ZEL8/Rx: the state behind the card's self tests (capture engine,
// FIR test input, the faults of the IF digitizer and of the memories), kept
// in the card's model area between the pulse engine and the IFD model.
#pragma once

#include <cstdio>

#include "vezsim/zel8rx_diag_inspect.h"
#include "zel8rx_ifd_sim.h"

constexpr uint32_t VEZSIM_DIAG_MAGIC = 0x47414944;  // "DIAG"

struct vezsimRxDiagModel {
  uint32_t iMagic;
  // Faults of this model.
  int32_t lIfdDiagSwitch;   // the IFD's diagnostic switch is set
  uint32_t iBitErrors;      // downlink bit errors added per read of register 20
  // Capture engine (registers 36 to 38 keep their values in the card's registers).
  int32_t lArmed;           // a pulse capture waits for its pulse
  uint64_t iTargetPulse;    // pulse number it captures
  int32_t lDiagDone;        // a diagnostic capture completed: register 38 reads 0xFFFF
  uint32_t iCaptures;       // captures completed (seeds the local counter)
  // FIR test input of the older card: the load's configuration word and the
  // test bits written over it.
  uint32_t iLastFirPort, iLoadCfgOld, iTestBitsOld;
  uint32_t iFirGen;         // hash of the FIR port writes (21, 22, 41 to 43) and resets
  vezsimBurstShape burst;   // burst sample shape ("burst <node> ..."); lShaped 0: the plain pulse
  // The queue pulse the armed capture took, noted when the engine played it
  // (lCapKnown 0: not seen; a capture then has the burst sample alone).
  int32_t lCapKnown;
  int32_t iCapHalf;
  uint32_t iCapWord;
  uint32_t iForeignArms;    // captures armed while another running program held the card
};

vezsimRxDiagModel *vezsim_rx_diag_model(vezsimCardState *cs);

// Capture registers (card mutex held): true when the word is theirs.
bool vezsim_rx_capture_read(vezsimCardState *cs, uint32_t word, uint32_t *value);
bool vezsim_rx_capture_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
void vezsim_rx_capture_advance(vezsimCardState *cs, int64_t now);
void vezsim_rx_capture_reset(vezsimCardState *cs);
// The engine plays pulse `number` from pulse word `word` of queue half
// `half`: an armed capture that waits for it notes where its lines are.
void vezsim_rx_capture_note(vezsimCardState *cs, uint64_t number, int half, uint32_t word);
// Time the capture interrupt (bit 2) may come, for the wait ioctl.
int64_t vezsim_rx_capture_due(vezsimCardState *cs, uint32_t bits);
// Burst and round trip captures (zel8rx_burst_sim.cpp): the values of the
// capture of pulse `pulse`, written from window word 0; returns the words.
uint32_t vezsim_rx_burst_fill(vezsimCardState *cs, uint64_t pulse, uint32_t *window);

// "burst <node> key=value ..." of the configuration; false after an error.
bool vezsim_rx_burst_config(vezsimCardState *cs, char **w, int n, FILE *err);

// Watches the FIR configuration writes of the older card (never consumes them).
void vezsim_rx_diag_fir_write(vezsimCardState *cs, uint32_t word, uint32_t value);
// Replaces a stored pulse's words with the FIR's answer to its test input
// while that input is on.
void vezsim_rx_diag_pulse(vezsimCardState *cs, uint32_t *words);
// A fault of this model: 1 applied, 0 not one of them ("clear" clears them
// and gives 0 so that the other faults clear too), -1 bad value.
int vezsim_rx_diag_fault(vezsimCardState *cs, const char *name, const char *value, FILE *err);
bool vezsim_rx_ifd_diag_switch(vezsimCardState *cs);
uint32_t vezsim_rx_bit_errors(vezsimCardState *cs);
// Memory window just mapped from a card's node: with the ram-bits fault its
// top page is wired to the page below it (a shorted address line).
void vezsim_rx_ram_fault(vezsimCardState *cs, int fd, void *address, size_t bytes);

// FIR coefficient sets decoded under the card mutex; cfgOld is the older
// card's configuration word to decode with.
bool vezsim_rx_fir_decode(vezsimCardState *cs, uint32_t cfgOld, vezsimFirView *out);
