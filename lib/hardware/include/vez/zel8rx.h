// ZEL8/Rx receiver card driver: the unit record, open and close, card kinds,
// receiver modes, clocks, board controls, pulse memory and DMA, the pulse
// queue with its log, and the pulse bank engine with the tag word.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "tal/status.h"
#include "vez/vez.h"

// Statuses of facility 110 raised by the receiver driver.
constexpr tal_status ZEL8RX_BAD_UNIT = 0x6E0001;        // "ZEL8/Rx Unit %d"
constexpr tal_status ZEL8RX_WRONG_INTERFACE = 0x6E0002; // device name
constexpr tal_status ZEL8RX_NO_MAPPING = 0x6E0003;      // node path
constexpr tal_status ZEL8RX_BANKS_NOT_IDLE = 0x6E0004;  // bank engine still busy 20 ms after a stop
constexpr tal_status ZEL8RX_NO_PULSES = 0x6E000A;       // test acquisition saw no new pulse
constexpr tal_status ZEL8RX_CLOCK_DRIFT = 0x6E000B;     // "SY=%.4fMHz, suggest %.4fMHz"
constexpr tal_status ZEL8RX_WRONG_FIRMWARE = 0x6E000F;
constexpr tal_status ZEL8RX_CLOCK_MOVED = 0x6E0016;     // "%.4f to %.4f"
constexpr tal_status ZEL8RX_BAD_RXMODE = 0x6E0017;
constexpr tal_status ZEL8RX_RXMODE_FALLBACK = 0x6E0018; // raised by the main program
// A bounded wait on a card status bit ran out; text "<device>: <what>".
constexpr tal_status ZEL8RX_WAIT_TIMEOUT = 0x6E0040;

// Every poll of a busy or pending bit gives up after this many milliseconds
// (a healthy card clears them within one pulse) and reports ZEL8RX_WAIT_TIMEOUT.
constexpr int ZEL8RX_POLL_LIMIT_MS = 1000;

// --- Records -----------------------------------------------------------------

// Clock calibration entry (7 x int32).
struct zel8RxCalEntry {
  uint32_t iCount;      // SY counter at the calibration (midpoint of two reads)
  uint32_t iMs;         // GetTimeMs at the same instant
  uint32_t iCorrected;  // slewed counter estimate that conversions use
  int32_t iSeconds;     // gettimeofday of the same instant
  int32_t iMicros;
  int32_t iPhase[2];    // IF phase of receiver 0 and 1 (sample index modulo period)
};
static_assert(sizeof(zel8RxCalEntry) == 28);

// Status of the IF digitizer (17 words; filled by the IFD status code).
struct zel8RxIfdStatus {
  uint8_t iReserved[2];
  uint8_t lDownlink, lIfdNormal, lNoPll, lUplink, lNoSync, lIfdExtended;
  float fDelayUs, fJitterUs;
  int32_t iSerial, iRevLetter, iRevNum, iCode, iSwitches;
  float fFullScaleDbm;
  int32_t iTempChassis, iTempFpga;
  int32_t iBitErrors;
  int32_t iLinkErrors[3];
  int32_t iErrorsSince;
};
static_assert(sizeof(zel8RxIfdStatus) == 17 * 4);

// One trigger entry of a 26-entry template (16 bytes).
struct zel8RxTrigger {
  float fStartUs;   // start relative to the pulse's time zero
  float fPrtScale;  // fraction of the PRT added to the start
  float fWidthUs;   // 0 disables a pulse line
  int32_t iFlags;   // bit 0 active high / level at start, bit 1 level line
};
static_assert(sizeof(zel8RxTrigger) == 16);
constexpr int ZEL8RX_TRIGGERS = 26;

// One pulse entry of a bank (8 bytes).
struct zel8RxPulse {
  float fPrtUs;         // PRT after this pulse
  uint8_t iSpare;       // not used by the driver
  uint8_t iTag;         // tag byte stored with the pulse's header slot
  uint8_t iLevelBits;   // bit i: level line 11 - i during this pulse
  uint8_t iPulseFlags;  // bit 0 mark, bit 1 loop start
};
static_assert(sizeof(zel8RxPulse) == 8);
constexpr int ZEL8RX_MAX_BANK_PULSES = 1024;
constexpr int ZEL8RX_BANKS = 64;

// Pulse descriptor of a queue set-up.  Word 9 is a pointer, so on x86_64
// the record is 56 bytes (4 bytes of padding before it, 4 after the tag bits).
struct zel8RxPulseDesc {
  int32_t lExtTrig;
  int32_t lExtTrigRising;
  int32_t lExtTrigSynch;
  float fExtLeadUs;
  int32_t iPrtQuantMpy;
  int32_t iPrtQuantOff;
  int32_t iLevelLineMask;
  int32_t nLevelLines;
  int32_t iAlignFlags;
  const int32_t *pTrigMerges;  // 12 masks or null
  int32_t iTagBits;
};
static_assert(sizeof(zel8RxPulseDesc) == 56 && offsetof(zel8RxPulseDesc, pTrigMerges) == 40);

// Bank table entry: first log entry, count, loop start.
struct zel8RxBankEntry {
  int32_t iFirst, iCount, iLoop;
};

enum { ZEL8RX_MAP_REGS = 0, ZEL8RX_MAP_MEMA, ZEL8RX_MAP_MEMB, ZEL8RX_MAP_DMA };

// One receiver unit (private to the process; two exist).
struct Zel8RxUnit {
  uint32_t iMapBytes[4];
  int32_t iMapFd[4];       // [0] is the card descriptor
  vezWin *pMap[4];         // registers, memory A, memory B, DMA buffer
  uint32_t *pMemA, *pMemB, *pDmaBuf;  // word pointers of the memory windows
  char sName[40];
  int32_t iDmaBytes;
  int32_t iDmaWordMask;
  int32_t lOpen;
  int32_t lSecondary;
  vezBoardInfo info;
  uint32_t iDiagFail;
  uint32_t iDiagMirror[2];
  uint32_t iDiagRamA, iDiagRamB;
  int32_t iRxMode;
  float fSyClkMHz;
  float fSampleRateMHz;
  float fAqClkMHz;
  int32_t lIfSign;
  float fIfFreqMHz[2];
  struct {
    int32_t period, cycles;
  } ifPhase[2];
  pthread_mutex_t unitMutex, acqMutex, burstMutex, dmaMutex;
  zel8RxCalEntry cal[2];
  volatile int32_t iCalIndex;
  vezIntChannels ints;
  vezLcdPanel lcd;
  pthread_mutex_t lcdMutex;
  zel8RxIfdStatus ifd;
  int32_t iIfdCtl[9];
  zel8RxPulseDesc desc;
  int32_t iBankSel, iBankCur;
  int32_t lTagOn;
  uint32_t iTagChangeMs;
  // Pulse queue set-up state.
  int32_t iQueueHalf;
  uint32_t *pQueue;
  int32_t iQueueLen;
  int32_t iRepeatIdx;
  int32_t iRepeatCount;
  int32_t iPulseCount16, iPulseTotal;
  int32_t lDmaInFlight;  // a started transfer not yet waited for
  pthread_mutex_t logMutex;
  zel8RxPulse *pLog;
  int32_t iLogLen;
  int32_t iLogFirstBank;
  zel8RxBankEntry bank[ZEL8RX_BANKS];
  int32_t *pRangeMask;
  // Failures of the calls of the acquisition path, counted while they repeat.
  vezRepeatedError dmaStartErr, dmaWaitErr, captureErr;
  uint32_t iDmaStartMs;   // start of the transfer in flight
  uint32_t iDmaTookMs;    // time the last transfer took from start to end
  uint32_t iDmaLongestMs; // longest transfer since the user last took it (0)
  int32_t iReclaimFd1;    // descriptor + 1 of the exclusive open of iZel8RxReclaim, 0 none
};

// --- Registers ---------------------------------------------------------------

enum : uint32_t {
  ZEL8RX_REG_RESET = 0, ZEL8RX_REG_CTL3 = 3, ZEL8RX_REG_CTL4 = 4, ZEL8RX_REG_CTL5 = 5,
  ZEL8RX_REG_IFD = 6, ZEL8RX_REG_SY = 8, ZEL8RX_REG_ACQ = 9, ZEL8RX_REG_ACQ10 = 10,
  ZEL8RX_REG_PULSES = 11, ZEL8RX_REG_DMA_START = 12, ZEL8RX_REG_DMA_SRC = 13,
  ZEL8RX_REG_DSP = 21, ZEL8RX_REG_LCD_STATUS = 32, ZEL8RX_REG_LCD_DATA = 33,
  ZEL8RX_REG_BANKS = 34, ZEL8RX_REG_FIRCTL = 35, ZEL8RX_REG_TAGS = 39, ZEL8RX_REG_RANGEMASK = 40,
  ZEL8RX_REG_ACQMODE = 44, ZEL8RX_REG_CHAN0 = 45, ZEL8RX_REG_MIRROR = 62, ZEL8RX_REG_LINK = 63,
};

inline uint32_t zel8rxRd(const Zel8RxUnit *u, uint32_t word) { return vez_rd32(u->pMap[0], word); }
inline void zel8rxWr(Zel8RxUnit *u, uint32_t word, uint32_t value) { vez_wr32(u->pMap[0], word, value); }

// Polls (sched_yield) while busy() holds, at most ZEL8RX_POLL_LIMIT_MS (or
// limitMs); when the bound is reached reports ZEL8RX_WAIT_TIMEOUT with
// "<device>: <what>" and returns false.
bool lZel8RxPollWhile(Zel8RxUnit *u, const char *what, bool (*busy)(Zel8RxUnit *), int limitMs = 0);

// --- Card driver core --------------------------------------------------------

Zel8RxUnit *Zel8RxOpen(uint32_t unit, int flags, tal_status *status);
// Holds the card for this program again after another program took it over
// and let it go: success when this program holds it (now or already),
// VEZ_CARD_IN_USE naming the holder while another running program has it.
tal_status iZel8RxReclaim(Zel8RxUnit *u);
// How many times another program has taken the card over (the driver's
// count, which only grows): a program that finds it changed holds a card
// that was driven by another program meanwhile.  0 where the driver keeps
// no count.
uint32_t iZel8RxTakeovers(Zel8RxUnit *u);
void Zel8RxClose(Zel8RxUnit *u);
bool lZel8RxIsDualIfd(const Zel8RxUnit *u);
tal_status iZel8RxSetClocks(Zel8RxUnit *u, float syClkMHz, const float ifFreqMHz[2], char ifSign);
tal_status iZel8RxSetRxMode(Zel8RxUnit *u, int mode);
int iZel8RxGetRxMode(const Zel8RxUnit *u);
const char *sZel8RxModeName(int mode);
tal_status iZel8RxCheckFirmware(Zel8RxUnit *u);
int iZel8RxMemAWords(const Zel8RxUnit *u);
int iZel8RxMemBWords(const Zel8RxUnit *u);
int iZel8RxNumIfd(const Zel8RxUnit *u);
int iZel8RxIfdPerChannel(const Zel8RxUnit *u);
int iZel8RxNumChannels(const Zel8RxUnit *u);
float fZel8RxClockMHz(const Zel8RxUnit *u);
float fZel8RxSampleRate(const Zel8RxUnit *u);
float fZel8RxAqClkMHz(const Zel8RxUnit *u);
void Zel8RxSetCtl3(Zel8RxUnit *u, int state);
void Zel8RxSetCtl4(Zel8RxUnit *u, int state);
void Zel8RxSetCtl5(Zel8RxUnit *u, int state);
void Zel8RxReset(Zel8RxUnit *u, char stayInReset);
tal_status Zel8RxGetBoardInfo(Zel8RxUnit *u, void *buffer56);
tal_status Zel8RxLcdWrite(Zel8RxUnit *u, int line, bool wait, const char *text);
int iZel8RxLcdFifoSpace(Zel8RxUnit *u);
int iZel8RxKeypadRead(Zel8RxUnit *u);
uint32_t iZel8RxReadInput(Zel8RxUnit *u, int index);
uint32_t iZel8RxIntChannelMask(Zel8RxUnit *u, int index);
void Zel8RxIntChannelMode(Zel8RxUnit *u, int index, int modeFlags);
int iZel8RxWaitOneInt(Zel8RxUnit *u, int index, uint32_t target);
int iZel8RxWaitForInt(Zel8RxUnit *u, const vezIntRequest *rq, void (*callback)(void *), void *arg);
void Zel8RxIntChannelCancel(Zel8RxUnit *u, int index);
void Zel8RxSetLedBits(Zel8RxUnit *u, bool flag0, bool flag1);
void Zel8RxSetLinkPosition(Zel8RxUnit *u, bool flag);
void Zel8RxSetLinkData(Zel8RxUnit *u, bool flag);
uint32_t iZel8RxLinkWord(Zel8RxUnit *u);
bool lZel8RxIsSecondary(const Zel8RxUnit *u);

// Clock counter and its calibration against system time.
uint32_t iZel8RxClockCount(Zel8RxUnit *u);
void Zel8RxCalibrateClock(Zel8RxUnit *u, char force);
int32_t iZel8RxCountToMs(Zel8RxUnit *u, int32_t count);
int32_t iZel8RxMsToCount(Zel8RxUnit *u, int32_t ms);
long double fZel8RxMsToSeconds(Zel8RxUnit *u, int32_t ms);
uint16_t iZel8RxIfPhase(Zel8RxUnit *u, int32_t count, int receiver);
int32_t iZel8RxClockSkew(Zel8RxUnit *first, Zel8RxUnit *second);

// --- Pulse memory and DMA ----------------------------------------------------

constexpr uint32_t ZEL8RX_PULSE_BASE = 0x70000;   // data ring words; header slots follow
constexpr uint32_t ZEL8RX_PULSE_SLOTS = 8192;
constexpr uint32_t ZEL8RX_INDEX_SPAN = 0x10000;
constexpr uint32_t ZEL8RX_RING_WRAPS = 16;
constexpr uint32_t ZEL8RX_DMA_WORDS = 0x8000;

// Saturation correction record of Zel8RxUnpackIQ.
struct zel8RxSatCorrection {
  const float *pTable;  // 100 factors
  float fRefAmplitude;
};

int iZel8RxMaxBins();
int32_t iZel8RxPulseCount(Zel8RxUnit *u);
void Zel8RxAcquire(Zel8RxUnit *u, char on, char modeFlag);
int iZel8RxNewestPulse(Zel8RxUnit *u);
int iZel8RxReadNewestHeaders(Zel8RxUnit *u, uint32_t *out, int count);
void Zel8RxReadHeaderSlot(Zel8RxUnit *u, uint32_t out[2], int index);
tal_status Zel8RxReadHeaderSlotsDMA(Zel8RxUnit *u, uint32_t *out, int first, int count);
int iZel8RxPulseSlots();
int iZel8RxPulseIndexSpan();
int iZel8RxPulseBase();
int iZel8RxRingWraps();
tal_status Zel8RxTestAcquire(Zel8RxUnit *u, int pulses, char modeFlag);
void Zel8RxUnpackIQ(const uint32_t *src, int srcStep, float *dst, int dstStep, float gain, uint16_t phase,
                    const zel8RxSatCorrection *corr, int count);
// Null when the start failed (reported); such a transfer must not be waited for.
uint32_t *iZel8RxStartDMA(Zel8RxUnit *u, int bufOffset, uint32_t memAOffset, int length);
tal_status Zel8RxWaitForDMA(Zel8RxUnit *u);
void Zel8RxLockDMA(Zel8RxUnit *u);
void Zel8RxUnlockDMA(Zel8RxUnit *u);
int iZel8RxBusyNowDMA(Zel8RxUnit *u);

// Packed (I,Q) word: I mantissa bits 18-31, Q mantissa bits 4-17 (signed 14
// bits each), exponent bits 0-3; each value is mantissa x 2^(18 - 2e).
inline int32_t iZel8RxWordI(uint32_t w) {
  return static_cast<int32_t>(w & 0xFFFC0000u) >> (2 * (w & 15));
}
inline int32_t iZel8RxWordQ(uint32_t w) {
  return static_cast<int32_t>((w << 14) & 0xFFFC0000u) >> (2 * (w & 15));
}

// --- Pulse timing and the pulse queue ----------------------------------------

constexpr uint32_t ZEL8RX_QUEUE_MARK = 0x40000;
inline uint32_t iZel8RxQueueCont(const Zel8RxUnit *u) { return lZel8RxIsDualIfd(u) ? 0x80000 : 0x20000; }

// Out flags of iZel8RxSetupPulses.
constexpr int32_t ZEL8RX_WARN_PATTERN = 1;  // a trigger line dropped or not fitting the PRT
constexpr int32_t ZEL8RX_WARN_PERIOD = 2;   // a PRT lengthened or quantised
constexpr int32_t ZEL8RX_WARN_MEMORY = 4;   // queue half full, bank left empty

void Zel8RxStartPulseQueue(Zel8RxUnit *u, const zel8RxPulseDesc *desc);
// The template (26 entries) is the one this bank is built from; it is
// copied, never changed.  Returns the warning bits of this bank, or -1 when
// the bank was refused (count outside 1..1024, bank outside 0..63, or a bank
// already set up) without any change.
int iZel8RxSetupPulses(Zel8RxUnit *u, int bank, int count, const zel8RxPulse *pulses, const zel8RxTrigger *tmpl,
                       const float *prtOverride, int32_t *outFlags);
void Zel8RxSetupBanks(Zel8RxUnit *u);
void logBankOfPulses(Zel8RxUnit *u, int bank, int count, const zel8RxPulse *pulses, const float *prtOverride);
const zel8RxPulse *pZel8RxBankPulse(Zel8RxUnit *u, int bank, int index);
// A copy, taken under the log mutex: a pointer would not outlive the next set-up.
zel8RxPulse pZel8RxGetPulse(Zel8RxUnit *u, int bank, int index);
float fZel8RxSumPrt(Zel8RxUnit *u, int bank, int first, int end);
void Zel8RxTimingRange(float out[2], const zel8RxTrigger *tmpl, float prtUs, uint32_t entryBits);
float fZel8RxPulseLead(Zel8RxUnit *u, const zel8RxTrigger *tmpl, const zel8RxPulse *pulse, int *flag);
void Zel8RxAppendRun(Zel8RxUnit *u, uint32_t state, uint32_t invert, int clocks);
zel8RxTrigger *pZel8RxTrigger(zel8RxTrigger *tmpl, int index);
void Zel8RxClearTrigger(zel8RxTrigger *t);
void Zel8RxClearTriggers(zel8RxTrigger *tmpl);
float fZel8RxTimeOffset(const Zel8RxUnit *u);
int iZel8RxQueueWords(const Zel8RxUnit *u);
float fZel8RxFifoFree(const Zel8RxUnit *u);

// --- Pulse banks and tags ----------------------------------------------------

int iZel8RxProgramBank(Zel8RxUnit *u, int bank, int commandBits);
// The same programming write composed on base instead of a fresh read of
// register 34 (the queue hand-over sets its own bits first; unit mutex held).
int zel8rxProgramFrom(Zel8RxUnit *u, uint32_t base, int bank, int commandBits);
void Zel8RxSetPulseBank(Zel8RxUnit *u, int bank, char commandBits);
void Zel8RxUnlockBank(Zel8RxUnit *u);
bool lZel8RxBankRestart(Zel8RxUnit *u);
bool lZel8RxBusy(Zel8RxUnit *u);
int iZel8RxCurrentBank(const Zel8RxUnit *u);
void Zel8RxStopBanks(Zel8RxUnit *u);
bool lZel8RxNoTrigger(Zel8RxUnit *u);
bool lZel8RxEngineHalted(Zel8RxUnit *u);
void Zel8RxSetTagBits(Zel8RxUnit *u, uint8_t on);
int iZel8RxTagAge(Zel8RxUnit *u, uint32_t *ageMs);
