// Acquisition of pulses into the live stream, the trigger and timing set-up,
// range masks and the per-pulse phase correction with the target simulator.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "zel8_pulse.h"
#include "zel8ts.h"

struct Zel8RxUnit;
struct zel8Pwdef;
struct zel8ModeState;
struct rtCtrlRecord;
struct zel8RxTrigger;
struct zel8RxPulseDesc;
struct pulseSeqEntry;

// Statuses of facility 12 raised here.
constexpr tal_status ZEL8_RANGE_SPACING = 0xC0002;  // argument: requested spacing, metres
constexpr tal_status ZEL8_TRIG_WARNINGS = 0xC000D;  // argument: "Pattern/Period/Memory"
// Acquisition errors (facility 107, the text as argument).
constexpr tal_status ZEL8_AQ_ERROR = 0x6B0036;

// Trigger-timing warning bits.
constexpr int32_t TRIG_WARN_PATTERN = 1, TRIG_WARN_PERIOD = 2, TRIG_WARN_MEMORY = 4;

// ---------------------------------------------------------------------------
// IQ-Data thread.

// Per-card acquisition state (one per card, on the thread's stack).
struct rxAcqState {
  int32_t iLast;                // newest pulse count seen; its words are not yet delimited
  uint32_t lastEntry[2];        // that pulse's header entry
  int32_t iCard;                // 0 primary, 1 secondary
  int32_t iWideBin;             // receiver mode 4: bin index of the wide-range merge
  zel8PulseHdr ring[9];         // private pulse headers
  int32_t iRingNext;            // next slot of the ring (0..8)
  zel8PulseHdr *recent[8];      // the 8 most recent finished headers, newest first
  int32_t nSeen;                // pulses seen, saturating at 2^31 - 1
  uint32_t iLastAqMs;           // time of the previous "AQ" line, 0 none
  int32_t iWordStride;          // card words of one range sample of the newest pulse
  int32_t iAcquiredBins;        // bins acquired a pulse and bins of the host's mask
  int32_t iMaskBins;            //   when acquisition started (the range mask then)
};
// Time in ms after which a receiver that delivers no pulse, while
// acquisition is requested and its trigger is present, counts as stopped.
constexpr int kAqSilentCardMs = 2000;

void *iqDataThread(void *record);
// The acquisition request of startProcessing and stopProcessing: set or
// cleared, then the IQ-Data thread's acknowledge awaited for a bounded
// time (a card that delivers no pulse never acknowledges a start; the
// thread then reports it and has it restarted, see below).
void aqRequestStart();
void aqRequestStop();
// A receiver card that stopped delivering pulses while acquisition was
// requested (reset or driven by another program, a hung engine): the
// IQ-Data thread reports it once and asks for a restart, which the HostCmds
// thread runs between commands and rays (it alone loads the range mask and
// the pulse banks), with processing stopped: everything this program loaded
// into the receivers goes in again.  True when a restart was run.
bool aqServiceCardRestart();
bool lAqCardRestartWanted();
void aqRestartCards();
void aqAskCardRestart();
// Before a restart: this program holds its receivers again (true), or
// another program that took one over still has it (false, said once, the
// restart is dropped and asked for again while the card stays silent).
bool aqReclaimCards();
// Milliseconds an idle pass of the IQ-Data thread sleeps: 40, or less when
// the card's (I,Q) data ring would fill within twice that at prfHz pulses
// a second of wordsPerPulse card words each (at least 1).
int iAqIdleSleepMs(double prfHz, int wordsPerPulse);
// Whether a card has written over the (I,Q) data words from linear position
// `from` on (modulo 16 rings): `behind` pulses past the group's first, of
// `wordsPerPulse` words on average, its newest pulse's header entry word
// (data offset in bits 0-18, ring wrap count in bits 20-23) `newestEntry`.
bool lIqRingOverrunAt(int behind, int64_t wordsPerPulse, uint32_t newestEntry, int64_t from);
// Writer hold around another writer of stream unit 0 in this program: true
// when this program is the active writer (then release with writerRelease).
bool writerHold();
void writerRelease();
// Starts a card's state afresh at the card's newest pulse (the per-card part
// of an acquisition start).
void aqStartCardState(Zel8RxUnit *card, rxAcqState *state, int cardIndex);
int iAcquireRxPulses(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state, bool forced);
bool lUnpackPulseGroup(Zel8RxUnit *card, zel8tsStream *stream, const uint32_t *entries, int pulses, int words,
                       rxAcqState *state);
zel8PulseHdr *pNewPulseHeader(Zel8RxUnit *card, zel8tsStream *stream, const uint32_t entry[2], int words,
                              rxAcqState *state);
zel8PulseHdr *pFinishPulseHeader(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state);
void finishAndPublishPulse(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state);
bool lUnpackPulseIQ(Zel8RxUnit *card, zel8tsStream *stream, const uint32_t *words, zel8PulseHdr *hdr,
                    rxAcqState *state);

// ---------------------------------------------------------------------------
// Trigger and timing set-up.
void setupTrigTiming();
float fTrigBurstOffset(int trigger);
bool lBptOnTriggers();
bool lExtTrigActive();
bool lBurstPulsePresent();
void selectPulseBank(int bank);
void releasePulseBanks();
void waitTwoPulses(int n);
void clampPrtsToInstPrf(pulseSeqEntry *pulseList, int count, float maxInstPrf);
void checkPrfAlignment(const zel8Pwdef *pw, bool *flagA, bool *flagB);
// Bank kind (0 none, 1 main PRF, 3 second PRF) and its PRF.
int iBankKind(int bank, float *prfHz);
float fPrfInUse();
// Transmit phase of pulse `index` (wave number) of a bank as last set up.
uint16_t iBankTxPhase(int bank, int index);
// The template of the current pulse width as the last set-up built it.
void getTrigTemplate(zel8RxTrigger *out26);
extern volatile float fTrigPrfHz;
extern volatile int32_t iTrigWarnFlags;
extern volatile float fBurstSetupLevel[3];   // r, sqrt(r), r x 2^29
extern volatile float fBurstTimingOffsetUs;  // SETSLEW burst timing offset B, microseconds
extern volatile int32_t iTrigTimingFlags;    // bit 0: wave numbers follow the next pulse

// ---------------------------------------------------------------------------
// Range mask and bin phase tables.
struct binPhaseEntry {
  float fRe, fIm;
};
extern binPhaseEntry binPhaseTable[2][3072];
struct zel8RxRangeMaskBuf;
// Loads the mask onto both cards and keeps it as the mask in force
// (rangeMaskBits of zel8_global).
void loadRangeMaskBits(const uint16_t *mask512);
// The primary card's range mask list (its first 24,584 bytes are valid) as
// last loaded, for read-back; null before the first load.
const zel8RxRangeMaskBuf *pRangeMaskList();
void loadSpacedRangeMask(float startKm, float spacingM, int count);
// Counts range mask loads: odd while a load goes in, even once the cards and
// the acquired-bin table have it.  The IQ-Data thread restarts acquisition
// when it changes (the pulses on either side of a load differ in length).
uint32_t iRangeMaskLoads();
void buildBinPhaseTables();
int iRangeBinAtCount(int32_t count);
int iBinAfterImpulse();

// ---------------------------------------------------------------------------
// Per-pulse phase correction and the physical target simulator.
struct ampcRecord {
  float fAverage;
  int32_t iCount;
};
void burstPhaseCorrect(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel);
bool lAmpcAverage(ampcRecord *record, float magnitude);
bool lTargetSimActive();
void simulateTargets(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel);
int32_t iDopplerToPhaseRate(float dopplerHz);
