// Simulated ZEL8/Rx: the IF digitizer, control-list handshake, command FIFO
// and range-mask engine state kept at the end of the card's model area, and
// the register hooks of those models and of the FIR load ports.
#pragma once

#include <cstdio>

#include "rxmodel.h"
#include "vezsim/zel8rx_ifd_inspect.h"

constexpr uint32_t VEZSIM_IFD_MAGIC = 0x44464931;  // "1IFD"
constexpr int VEZSIM_CMD_FIFO = 512;

struct vezsimRxIfdModel {
  uint32_t iMagic, iSpare0;
  // Configured IFD.
  uint32_t iSerial, iRevLetter, iRevNum, iCode;
  int32_t iTempChassis, iTempFpga;
  uint32_t iLinkPending[3], iBitPending;   // counts waiting in register 20
  int32_t lPllUnlocked;                    // until a synthesizer stream arrives
  int32_t lStuckBusy;                      // busy bits never clear, lists never taken
  double fCmdPerSec;                       // command FIFO drain rate
  // Control-list handshake and busy bits.
  int64_t tTakeNs;                         // a hand-over is taken at this time (0 = none seen)
  int64_t tFirBusyNs, tMaskBusyNs;         // busy until
  // Command FIFO.
  uint16_t fifo[VEZSIM_CMD_FIFO];
  uint32_t iFifoHead, iFifoCount;
  int64_t tFifoNs;
  int32_t iTempAnswer;                     // last temperature request applied (260, 261, 0)
  int32_t lAuxExpect;                      // next entry is the auxiliary clock word
  uint32_t iSynthShift;
  int32_t iSynthBits, iSynthPrev;
  uint32_t iOlderToggle;                   // older IFD: which status byte comes low
  int32_t lUplinkDown;                     // the IFD reports its uplink bad (configuration)
  vezsimIfdView view;
  // Range-mask engine.
  int32_t lMaskRun, iMaskWords, iMaskWordsPerBin, iSpare2;
};
static_assert(sizeof(vezsimRxIfdModel) % 8 == 0);
static_assert(VEZSIM_RX_MODEL_FREE + sizeof(vezsimRxIfdModel) <= sizeof(vezsimCardState::model));

// The model lives at the end of the card's model area (the pulse engine
// takes the area from its start, up to VEZSIM_RX_MODEL_FREE).
vezsimRxIfdModel *vezsim_rx_ifd_model(vezsimCardState *cs);

// Register hooks (card mutex held): true when the word belongs to these models.
bool vezsim_rx_ifd_read(vezsimCardState *cs, uint32_t word, int64_t now, uint32_t *value);
bool vezsim_rx_ifd_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
void vezsim_rx_ifd_advance(vezsimCardState *cs, int64_t now);
bool vezsim_rx_mask_read(vezsimCardState *cs, uint32_t word, int64_t now, uint32_t *value);
bool vezsim_rx_mask_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
// FIR load ports (registers 21, 22 and 41 to 43); reads stay with the card model.
bool vezsim_rx_fir_write(vezsimCardState *cs, uint32_t word, uint32_t value);
// Words per bin of the loaded filter (2 when none is loaded).
int vezsim_rx_fir_words_per_bin(vezsimCardState *cs);
// The FIR state file of a receiver card: its name below the simulator
// directory in name, and its size (0 when the name does not fit).
size_t vezsim_rx_fir_file(const char *node, char *name, size_t size);

// "ifd <node> key=value ..." of the configuration; false after an error.
bool vezsim_rx_ifd_config(vezsimCardState *cs, char **w, int n, FILE *err);
