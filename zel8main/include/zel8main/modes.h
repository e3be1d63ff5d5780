// Major modes and the table of mode hooks that the running mode fills.
#pragma once

#include <cstdint>

#include "zel8_mmproc.h"
#include "zel8_pulse.h"
#include "zel8ts.h"

struct zel8Pwdef;
struct rtCtrlRecord;
struct pulseSeqEntry;
struct zel8RxTrigger;

enum : int32_t {
  MODE_NONE = -1, MODE_PPP = 0, MODE_FFT = 1, MODE_RPHASE = 2, MODE_DRAV = 3, MODE_DPRT1 = 4,
  MODE_DPRT2 = 5, MODE_BATCH = 6, MODE_USER1 = 12, MODE_USER4 = 15,
};

// Mode flag word bits.
constexpr int32_t MODEF_PROC_RESTART = 0x1;     // PROC restart condition
constexpr int32_t MODEF_TRIG_AT_PROC = 0x2;     // trigger set-ups wait for the next PROC
constexpr int32_t MODEF_NO_EXT_TRIG = 0x4;      // external triggering is not used

// Private state of a running mode (28 bytes).
struct zel8ModeState {
  int32_t iState;          // 0 idle, 1 angle-synchronous control, 2 timed control
  int32_t lLowPrf;
  int32_t iRayIndex;
  int32_t lBatch;
  int32_t iBatchSamples;
  int32_t iTimeStamp;
  int32_t iLookAhead;
};
static_assert(sizeof(zel8ModeState) == 28);

// Mode attributes: the four words after the major-mode word of zel8_global.
struct zel8ModeBlock {
  int32_t iMajorMode;
  int32_t lChildrenDeliverSpectra;
  int32_t iPulseLead;
  int32_t lSplitTimeSeries;
  int32_t modeFlagsWord;
};
static_assert(sizeof(zel8ModeBlock) == 20);
inline zel8ModeBlock *pModeBlock() { return reinterpret_cast<zel8ModeBlock *>(&pZel8Global()->iMajorMode); }

// The 22 hook slots, in table order.  A caller calls a hook only when filled.
struct modeHookTable {
  zel8ModeState *pModeState;                                                      // 0
  void (*onFree)();                                                               // 1
  void (*onStart)();                                                              // 2
  void (*onStop)();                                                               // 3
  void (*onRtCtrl)(rtCtrlRecord *record);                                         // 4
  int (*onPrtSequence)(pulseSeqEntry *entries, float prfHz, const zel8Pwdef *pw);  // 5
  int (*onTrigSequence)(pulseSeqEntry *entries, zel8RxTrigger *trigTemplate, int *bank, int step,
                        const zel8Pwdef *pw);                                     // 6
  int (*onHostCommand)(uint16_t command, const uint16_t *args, int count, uint16_t *reply);  // 7
  void *onFilterDesign;                                                           // 8
  void *onTxWaveSynth;                                                            // 9
  void (*onPulseCorrect)(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel);   // 10
  void (*onPulseSimulate)(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel);  // 11
  bool (*onRefuse)(int requestLowByte);                                           // 12
  bool (*onFindNextCpi)(cpiDescriptor *const *list, cpiDescriptor *out, bool first, bool notContinuous);  // 13
  bool (*onCheckCpi)(cpiDescriptor *cpi, zel8PulseHdr **hdrs);                    // 14
  bool (*onPulseGroup)(cpiDescriptor *cpi, zel8PulseHdr **hdrs);                  // 15
  void (*onTask)(int32_t (*args)[2], const cpiDescriptor *cpi, zel8PulseHdr **hdrs, int task);  // 16
  bool (*onDft)(void *result, cpiDescriptor *cpi, zel8PulseHdr **hdrs);           // 17
  void (*onAnglesAtTime)(uint16_t *az, uint16_t *el, uint32_t ms);                // 18
  bool (*onReadAngleInput)(uint16_t *az, uint16_t *el);                           // 19
  void (*onAngleInputSeen)(uint16_t az, uint16_t el, uint32_t ms);                // 20
  int (*onStatusLine)(char *buffer, int line);                                    // 21
};

extern modeHookTable modeHooks;

// Empties all 22 slots and clears the 20-byte mode block (the number too).
void clearModeHooks();
void mtInitMajorMode_ppp();
void mtInitMajorMode_fft();
void mtInitMajorMode_rph();
void mtInitMajorMode_batch();
// The user modes 12..15 install nothing (userModeInit(n) runs userModeInitn).
void userModeInit(int n);
void userModeInit1();
void userModeInit2();
void userModeInit3();
void userModeInit4();
// Clears the table and the block, stores the number (1 for a number that runs
// as FFT) and runs the mode's init function.
void installMajorMode(int mode);
// The per-mode hooks of slots 1-4.
void freeModeState();
void startModeHook();
void stopModeHook();
void rtCtrlModeHook(rtCtrlRecord *record);
bool lRefuseOutputs_ppp(int requestLowByte);
bool lRefuseOutputs_other(int requestLowByte);
int iBatchSamples();
float fBatchLowPrf(float prf);
// Opcode 31 sub-opcode 124 (command & 0xFFF == 0xF9F): bit 13 decodes the
// argument words into the batch setup, bit 12 answers the setup in 11 words
// placed at reply and returns their count; else 0.
int batchHostCommand(uint16_t command, const uint16_t *args, int count, uint16_t *reply);
