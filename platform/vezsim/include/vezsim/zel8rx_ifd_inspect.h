// What the simulated ZEL8/Rx card made of the IF digitizer control, range
// mask and FIR loads it received: decoded settings, bins and coefficient
// sets, for tests and tools.  Also the pure decoders behind them.
#pragma once

#include <cstdint>

// Settings carried by one control list.
struct vezsimIfdSettings {
  int32_t iWords;       // words in the list
  int32_t lBad;         // a word of unknown address was seen
  int32_t lAfcOn;
  uint32_t iAfcValue;   // 25 bits
  int32_t iFaultPin;
  int32_t lOptions;     // the options word was present
  int32_t iDitherCode;
  int32_t iSwitchBits;
  int32_t lTwoInput;    // options bit 8
  int32_t lIfBand;      // options bit 9
  int32_t lDacOn;
  uint32_t iDacValue;
};

// Decodes a control list from buffer words (at most max words).
void vezsim_ifd_decode_list(const uint32_t *words, int max, vezsimIfdSettings *out);

struct vezsimIfdView {
  vezsimIfdSettings set;      // the last list the card took
  uint32_t iListsTaken;
  uint32_t iOneShots, iOneShotWord, iOneShotFlags;  // flags: bit 0 second flag
  uint32_t iSynthFunction, iSynthN, iSynthR;        // last latched synthesizer words
  uint32_t iSynthWords;                             // words latched so far
  int32_t lPllLocked;
  int32_t lAuxSet, iAuxWord;                        // auxiliary clock command and its word
  uint32_t iTempRequests;
  uint32_t iCmdLost;                                // entries written into a full FIFO
  uint32_t iCmdUnknown;                             // entries of no known command
};
// False when the node is not a simulated receiver.
bool vezsim_rx_ifd_view(const char *node, vezsimIfdView *out);

// Range mask as the card sees it while its engine runs.
struct vezsimMaskView {
  int32_t lRun;
  int32_t iWords;        // words the card takes per pulse (set mask bits)
  int32_t iWordsPerBin;  // grouping used for the bins
  int32_t iBins;
  uint32_t iBinClock[3200];
};
bool vezsim_rx_mask_view(const char *node, vezsimMaskView *out);
// Pure: the clocks of the set bits of a 16384-word mask, ascending (at most
// max stored); returns the number of set bits.
int vezsim_mask_clocks(const uint32_t *mask, uint32_t *clocks, int max);

// FIR coefficient sets as the card's filter holds them: set s of channel
// code q (older card: q = set + 2 x pair; newer card: q = set + 2 x channel).
struct vezsimFirView {
  int32_t lNewer;
  int32_t lLoaded;        // configuration written after a load
  int32_t iDecimation;
  int32_t iWordsPerBin;
  int32_t lCascade;       // older card layout
  int32_t iChips;         // older card chips per bank in use
  int32_t lBanksAgree;    // older ganged layout: both banks hold the same
  int32_t iRows;          // newer card: rows in use from the configuration
  int32_t iTaps[4];       // length up to the last non-zero coefficient
  int32_t coef[4][3072];
};
bool vezsim_rx_fir_view(const char *node, vezsimFirView *out);
