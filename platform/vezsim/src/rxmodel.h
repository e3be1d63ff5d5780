// The ZEL8/Rx receiver's models inside the card record's model area: the
// pulse bank engine and acquisition, the list of range-bin clocks the card
// samples, and the target scenario with its transmitter phase model.
#pragma once

#include <cstdint>

#include "simstate.h"

// Range bins the card takes a word at (SY clocks after the pulse start).
// The range-mask engine fills this list; until then it holds a contiguous
// default set.  Clocks ascend; clock 0, when listed first, is the burst
// sample.  Each bin gives iWordsPerBin consecutive words (receive channels
// interleaved).
constexpr int VEZSIM_RX_MAX_BINS = 3073;
struct vezsimRxRangeList {
  int32_t iCount;
  int32_t iWordsPerBin;  // words of one bin: 1, 2 (channels H, V) or 4 (H, V, H, V)
  uint32_t iGeneration;  // bumped on every change (caches compare it)
  int32_t iSpare;
  uint32_t iClock[VEZSIM_RX_MAX_BINS + 3];
};

// One target (or clutter: velocity 0, narrow width).
struct vezsimRxTarget {
  double fRangeKm, fExtentKm;
  float fPowerDbfs;   // per sample, against the card's full scale
  float fVelocity;    // m/s, positive = phase advancing
  float fWidth;       // spectrum width, m/s
  float fZdrDb, fPhidpDeg, fRhohv;
  int32_t iTrip;      // 1 = first trip
  int32_t lClutter;
  int32_t iSpare;
};

constexpr int VEZSIM_RX_TARGETS = 16;
constexpr int VEZSIM_RX_CODES = 1024;
enum : int32_t { VEZSIM_TX_FIXED = 0, VEZSIM_TX_RANDOM = 1, VEZSIM_TX_CODES = 2 };

struct vezsimRxScenario {
  uint32_t iSeed;
  uint32_t iGeneration;     // bumped when the scenario changes
  double fLambdaM;          // radar wavelength
  double fTickUs;           // longest time step of the correlated signal tables
  float fNoiseDbfs[2];      // per channel
  float fBurstDbfs;         // the transmitted pulse seen in the burst sample
  int32_t nTargets;
  vezsimRxTarget target[VEZSIM_RX_TARGETS];
  int32_t iTxModel;         // VEZSIM_TX_*
  int32_t iTxBits;          // random phases keep their top bits
  uint16_t iTxFixed;        // 16-bit binary angle
  uint16_t nTxCodes;
  uint16_t iTxCode[VEZSIM_RX_CODES];
};

// Pulse bank engine and acquisition.
struct vezsimRxEngine {
  uint32_t iReg34;          // last programming write (run, half, bank, options, tag)
  uint32_t iReg9, iReg44, iReg39;
  int32_t lRunning;         // playing a bank
  int32_t lHalted;          // ran out of pulses (a bank that does not loop, an empty bank)
  int32_t lOverrun;         // a switch overran (fault bank-overrun)
  int32_t lNoTrigger;
  int32_t lStopReq;         // stop at the end of the pulse in play
  int32_t lPending;         // a switch waits for its moment
  int32_t iPendBank, iPendHalf;
  uint32_t iPendCmd;        // register 34 bits 19..23 of the switch
  int32_t lBankEnded;       // the pulse in play was the last of a bank that does not loop
  int64_t tPendNs;          // time the switch was written
  int32_t iHalf, iBank;     // half and bank in play
  uint32_t iNextWord;       // queue index (in the half) of the next pulse word; 0 = the bank's directory word
  uint32_t iTag;            // tag byte of the next pulse
  int64_t tOriginNs;        // engine clock origin
  uint32_t iSyOrigin;       // SY count at the origin
  uint32_t iSpare0;
  int64_t iClock;           // AQ clocks from the origin to the next pulse start
  int64_t iPulseEndClock;   // end of the pulse in play
  uint64_t iPulseNumber;    // pulses played since init (feeds the generators)
  // Acquisition.
  int32_t lAcq;
  uint32_t iCounter;        // pulse counter (register 11, 16 bits)
  uint32_t iRingPos;        // next data ring word
  uint32_t iRingWraps;
  int64_t tAcqBusyUntilNs;
  uint64_t iLastStoredNumber;  // pulse number of the newest stored pulse
  uint32_t iLastStoredIndex;   // its pulse counter value
  uint32_t iLastPrtClocks;  // queue PRT of the newest pulse
  // Start values after a clear (12 to register 9), set by the configuration
  // so that wraps are reached in seconds.
  uint32_t iCounterStart, iRingStart;
  uint32_t iSpare1;
  // Trigger output: the start times of the pulses the engine played, the
  // newest VEZSIM_RX_TRIGGER_OUT of them (count written last, with release
  // order, so another process reads a slot before its count).  A card that
  // takes the other card's trigger (receiver mode 2) follows them.
  uint64_t iTrigOutCount;
  int64_t tTrigOutNs[512];
  uint64_t iTrigInNext;     // the next trigger-out entry of the other card to look at
};
constexpr uint64_t VEZSIM_RX_TRIGGER_OUT = 512;

struct vezsimRxModel {
  vezsimRxEngine engine;
  vezsimRxScenario scen;
  vezsimRxRangeList range;
};
// The rest of the card's model area, from this offset on, is free for the
// IF digitizer, FIR and range-mask models.
constexpr size_t VEZSIM_RX_MODEL_FREE = (sizeof(vezsimRxModel) + 63) & ~size_t{63};
static_assert(VEZSIM_RX_MODEL_FREE <= 20 * 1024);

inline vezsimRxModel *vezsim_rx_model(vezsimCardState *cs) { return reinterpret_cast<vezsimRxModel *>(cs->model); }
inline bool vezsim_rx_newer(const vezsimCardState *cs) { return cs->info.iRevIndex > 2; }
inline int vezsim_rx_inputs(const vezsimCardState *cs) { return vezsim_rx_newer(cs) ? 2 : 1; }

// --- zel8rx_pulse.cpp ---------------------------------------------------------
void vezsim_rx_defaults(vezsimCardState *cs);
uint32_t vezsim_rx_sy(const vezsimCardState *cs, int64_t now);
uint32_t vezsim_rx_engine_read(vezsimCardState *cs, uint32_t word, int64_t now);
void vezsim_rx_engine_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now);
void vezsim_rx_engine_advance(vezsimCardState *cs, int64_t now);
// Reset of the card: the engine and acquisition stop, the scenario stays.
void vezsim_rx_engine_reset(vezsimCardState *cs);

// --- zel8rx_qdecode.cpp -------------------------------------------------------
// One pulse of a queue as the card plays it.
struct vezsimRxQueuePulse {
  uint32_t iWord;      // the pulse word
  int32_t iClocks;     // AQ clocks of its runs (without the card's 5 clocks of pulse overhead)
  uint32_t iEnd;       // index of its end word
  int32_t lBad;        // malformed list (runs past the half, unknown word)
};
// Decodes the run list of a pulse word of a queue half of `words` words.
vezsimRxQueuePulse vezsim_rx_decode_pulse(const uint32_t *half, uint32_t words, uint32_t pulseWord);
// The runs of a pulse word's list in order: the state word the card drives
// (line bits 0 to 24 as written) and the AQ clocks it lasts.  Returns the
// run count (at most max; the rest is left out), -1 for a malformed list.
struct vezsimRxRun {
  uint32_t iState;
  int32_t iClocks;
};
int vezsim_rx_pulse_runs(const uint32_t *half, uint32_t words, uint32_t pulseWord, vezsimRxRun *runs, int max);
uint32_t vezsim_rx_queue_cont(const vezsimCardState *cs);
uint32_t *vezsim_rx_queue_half(vezsimCardState *cs, int half, uint32_t *words);

// --- scenario.cpp -------------------------------------------------------------
void vezsim_rx_scenario_defaults(vezsimRxScenario *s);
// Words of one pulse: number n of the pulse, its time in seconds since the
// engine's first origin.  out holds iCount x iWordsPerBin words.
void vezsim_rx_generate(vezsimCardState *cs, uint64_t n, double tSec, uint32_t *out);
uint32_t vezsim_rx_pack(double i, double q);
// Card words per unit of full scale on receive channels 0 and 1: the gain
// of the loaded receive filter (zel8rx_fir_sim.cpp), 2^31 without one.
void vezsim_rx_sample_scale(vezsimCardState *cs, double scale[2]);
uint32_t vezsim_rx_pack_plain(double i, double q);  // the reference form of vezsim_rx_pack
// out[j] = vezsim_rx_pack(re[j], im[j]) for j < n, in vector lanes where the
// machine has them (rxpack.cpp); the portable form gives the same words.
void vezsim_rx_pack_floats(const float *re, const float *im, int n, uint32_t *out);
void vezsim_rx_pack_floats_portable(const float *re, const float *im, int n, uint32_t *out);
int vezsim_rx_truth(vezsimCardState *cs, double prtUs, FILE *out);
// Builds this process's random tables of a scenario (noise, each target's
// correlated process); slow the first time in a process, so callers do it
// without the card mutex.
void vezsim_rx_prepare_tables(const vezsimRxScenario *s);

// --- txphase.cpp --------------------------------------------------------------
uint16_t vezsim_rx_tx_phase(const vezsimRxScenario *s, uint64_t n);

// --- noisetab.cpp -------------------------------------------------------------
constexpr uint32_t VEZSIM_NOISE_BITS = 18;
constexpr uint32_t VEZSIM_PROC_BITS = 19;
// Unit-power complex Gaussian table (interleaved re, im), 2^18 values.
const float *vezsim_noise_table(uint32_t seed);
// Unit-power complex Gaussian process with a Gaussian spectrum of width
// sigmaHz, sampled every tickSec, 2^19 values, circular.
const float *vezsim_process_table(uint32_t seed, double sigmaHz, double tickSec);
uint64_t vezsim_hash64(uint64_t x);
