// What the simulated ZEL8/Tx card made of the words it was given: channel
// controls, frequencies, amplitudes, analog levels, the synthesizer settings
// and the waveforms it plays from its memory, for tests and tools.  Also the
// pure decoders behind them.
#pragma once

#include <cstdint>

// One waveform channel as its registers and level device stand.
struct vezsimTxChanView {
  int32_t lInvert, lHalfRate;   // control bits 0, 1
  int32_t iRangeCode;           // clock range code (control bits 2-3)
  int32_t lOutputOn, lWaveOn;   // control bits 8, 9
  int32_t lFlagA, lFlagB;       // control bits 10, 11
  uint32_t iPhaseStep;          // integer phase step (2^-22 turn per clock, modulo one turn)
  int32_t iModulus, iFraction;  // fractional step g / m
  double fRatio;                // output frequency / clock, the image band included
  uint32_t iStartPhase;         // 32-bit binary angle (top byte only)
  int32_t iDigitalAmp;          // 0..1023
  int32_t iLevelSteps;          // analog level device position 0..127
  uint32_t iLevelWrites;        // writes that reached the level device of this channel
};

// Register words whose writes the card counts: the clock output (12), the
// synthesizers (13, 14), each channel's control, phase step, fraction and
// amplitude words (16 + 8c .. 19 + 8c), the level device (11), the start
// latch (32).
constexpr int VEZSIM_TX_COUNTED_REGS = 40;

struct vezsimTxView {
  vezsimTxChanView chan[2];
  int32_t lNewer;               // board revision index above 3
  // Older synthesizer register (word 13).
  int32_t lOldOn, iOldNumer, iOldDenom, iOldSource;
  // Newer synthesizer: the words latched from the serial port (word 14).
  uint32_t iSynthFunction, iSynthN, iSynthR, iSynthWords;
  int32_t iSynthSource;         // PLL source bits of the last step written
  int32_t lLockable;            // the loop locks when programmed (configuration)
  int32_t lLocked;              // what the lock status reads now
  int32_t iBncDivider, iBncMode;
  uint32_t iCtl[3];             // board controls, words 3, 4, 5
  uint32_t iStarts;             // writes of 1 to the start word (32)
  uint32_t iLink;               // link register (word 15)
  uint32_t iRegWrites[VEZSIM_TX_COUNTED_REGS];  // writes per register word since the simulation was made
};

// False when the node is not a simulated ZEL8/Tx card.
bool vezsim_tx_view(const char *node, vezsimTxView *out);
// Makes the card's synthesizer lock (or never lock) when programmed; false
// when the node is not a simulated ZEL8/Tx card.
bool vezsim_tx_set_lockable(const char *node, bool lockable);

// One clock of a played waveform: the magnitude and phase accumulators after
// the step of that clock (magnitude on the 0..1023 scale; a step coding that
// overshoots downwards shows as a negative value).
struct vezsimTxSample {
  int16_t iMag;
  uint16_t iPhase;   // 16-bit binary angle
};

// Pure: plays a channel's memory words on paper, from its first word up to
// the closing word 0x00000100, two step words per memory word (the earlier
// in bits 0-15).  Up to max clocks are stored; returns the number of clocks,
// or -1 when no closing word lies within maxWords.
int vezsim_tx_decode_wave(const uint32_t *words, int maxWords, vezsimTxSample *out, int max);
// The same on channel 0 or 1 of a card's memory window; -1 for a node that
// is not a ZEL8/Tx card, a bad channel or no closing word.
int vezsim_tx_wave(const char *node, int channel, vezsimTxSample *out, int max);
// Pure: a channel's frequency ratio from its control, phase step and
// fraction words (words 16, 17, 18 + 8c).
double vezsim_tx_ratio(uint32_t control, uint32_t phaseWord, uint32_t fractionWord);
