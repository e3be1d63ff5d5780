// The RT-Ctrl thread and the real-time control of modes, transmit phase
// codes and PRT sequences, wide-range channel merging and channel separation,
// and simulated pulses from host words.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tal_dsp.h"
#include "zel8_mmproc.h"
#include "zel8_pulse.h"
#include "zel8ts.h"

struct zel8Pwdef;
struct zel8ModeState;
struct zel8RxTrigger;

// Statuses of the RT-Ctrl thread.
constexpr tal_status RTC_BAD_REQUEST = 0xC0008;     // request code above 6
constexpr tal_status RTC_BAD_TIMER = 0xC0009;       // request code not allowed on that timer

// ---------------------------------------------------------------------------
// RT-Ctrl thread and the mode's real-time control.

// One of the primary Rx card's three timers as the hook sees it (32 bytes).
struct rtTimerEntry {
  uint32_t iValue;        // timer value at this wake-up
  uint32_t iMask;         // counter mask (width)
  int32_t iElapsed;       // counts since the previous wake-up (0 when not in use)
  int32_t iLate;          // elapsed - the delay asked
  uint32_t iDeadline;     // (previous value + delay) & mask
  uint8_t lFired;         // the deadline has passed
  uint8_t lEnabled;       // the timer was in use for the wait that just ended
  uint8_t pad0;
  uint8_t iRequest;       // hook: clock source code for the next wait (0 none)
  int32_t iDelay;         // hook: delay for the next wait, counts of that clock
  uint8_t lWait;          // hook: a bank switch waits for this timer
  uint8_t pad1[3];
};
static_assert(sizeof(rtTimerEntry) == 32);

struct rtCtrlRecord {
  int32_t lFirst;             // first call of the processing section
  rtTimerEntry timers[3];
  int32_t iBank;              // bank to select when a waited timer fires, -1 none
};
static_assert(sizeof(rtCtrlRecord) == 104 && offsetof(rtCtrlRecord, iBank) == 100);

// Request codes of rtTimerEntry::iRequest.
enum : uint8_t { RTC_REQ_NONE = 0, RTC_REQ_1MHZ = 1, RTC_REQ_1KHZ = 2, RTC_REQ_TRIG = 3, RTC_REQ_IOSHR0 = 4 };

void *rtCtrlThread(void *record);
// Driver-wait callback: args point at {bank, wait mask}.
void rtCtrlBankCallback(void *args);
void rtCtrlBankSwitch(int bank, int waitMask);
// Checks a request code for a timer: 1, RTC_BAD_REQUEST or RTC_BAD_TIMER;
// *source receives the clock source.
tal_status iRtcRequestSource(int timer, int code, int *source);

void startModeState(zel8ModeState *state, int batch, int batchSamples);
void stopModeState(zel8ModeState *state);
void modeRtControl(zel8ModeState *state, rtCtrlRecord *record);
int iSectorTriggerBank(uint32_t ms, bool low);
// Angle-synchronous operation (GPARM word 9 bit 5) and its elevation axis (bit 4).
bool lAngleSyncOn();
bool lAngleSyncElevation();

// ---------------------------------------------------------------------------
// Transmit phase codes and PRT sequences.

// One pulse of a trigger sequence (8 bytes).
struct pulseSeqEntry {
  float fPrtUSec;         // PRT after the pulse, microseconds
  uint16_t iTxPhase;      // 16-bit binary angle
  uint8_t iPolSwitch;     // 0x00 or 0xFF
  uint8_t iFlags;         // PSEQ_* bits
};
static_assert(sizeof(pulseSeqEntry) == 8);
constexpr uint8_t PSEQ_NORMAL = 0x01;       // every pulse but the even pulses of alternating polarization
constexpr uint8_t PSEQ_FIRST_DOPPLER = 0x02; // first Doppler pulse of a batch
constexpr int PSEQ_MAX = 1024;

// Internal PRT list (count, then up to 64 PRTs in microseconds).
struct prtList {
  int32_t nPrts;
  float fPrts[64];
};
static_assert(sizeof(prtList) == 260);

// Bit 0 set once a sector sequence has been produced (process-wide).
extern volatile int32_t sectorTrigWord;

int iMakePhaseSequence(uint16_t *phases, int type, uint16_t idle, int bits, int count);
void makeRandomPhases(uint16_t *phases, int bits, int count);
int iBuildPulseSequence(pulseSeqEntry *out, const prtList *prts, int count);
int defaultPrtSequence(pulseSeqEntry *out, float prfHz, const zel8Pwdef *pw);
int batchPrtSequence(pulseSeqEntry *out, float prfHz, const zel8Pwdef *pw);
int sectorTrigSequence(pulseSeqEntry *out, zel8RxTrigger *trigTemplate, int *bank, int step, const zel8Pwdef *pw);
int iSectorSequenceStep(pulseSeqEntry *out, zel8RxTrigger *trigTemplate, int *bank, int step, const zel8Pwdef *pw);
bool lPhaseCodeCheck(void *result, cpiDescriptor *cpi, zel8PulseHdr **hdrs);
// The host-loaded PRT sequence of zel8_global is emptied.
void clearPrtSequence();

// ---------------------------------------------------------------------------
// Wide-range channel merging and channel separation.
constexpr int CHANSEP_BATCH = 1200;        // ratio samples needed for an update
constexpr int CHANSEP_ROOM = 4273;         // 1,199 held plus one pulse's samples
void resetChanSepTarget();
int iBlendWideChannels(Ipp32fc *low, Ipp32fc *high, float saturation, float overlapDb, int count, int leading,
                       Ipp32fc *ratios);
// IQ-Data side: appends ratio samples (at most what fits) while fewer than
// 1,200 are held; returns how many were taken.
int iChanSepCollect(const Ipp32fc *ratios, int count);
// Room for more samples: fewer than 1,200 held.
bool lChanSepWanted();
void trackChanSeparation(const float *firPhase);
bool lChanSepDrift();
bool printChanSeparation(FILE *stream);
// arg(E) in radians, the phase built into the filters in receiver mode 4.
float fChanSepPhase();
// |E| of the current estimate.
float fChanSepMagnitude();
// The FIR phase reference, radians.
float fChanSepFirPhase();
// Ratio samples taken into the estimate since the last reset.
int iChanSepSamples();

// ---------------------------------------------------------------------------
// Simulated pulses from host words.
void simulatePulseFromHost(int prtBins, int kind, bool low, int pulseIndex);
constexpr int SIM_MAX_SAMPLES = 3072;
struct simPulseWords {
  int nSamples;            // 1..3,072
  uint16_t iPhase;         // Tx phase, 16-bit binary angle
  int16_t iAmpCentiDb;     // burst amplitude, 0.01 dB
  zel8tsIQ host[SIM_MAX_SAMPLES];
};
// Reads the words after a pulse command word (kind 1: four words a sample,
// kind 2: two packed floats) from next.
void readSimPulseWords(int kind, uint16_t (*next)(), simPulseWords *w);
// The burst sample and the range samples of one channel (hdr->iNumVecs of them).
void fillSimPulseChannel(const simPulseWords *w, zel8PulseHdr *hdr, zel8tsIQ *samples, int channel,
                         uint16_t prevPhase);
