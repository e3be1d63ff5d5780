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
  bool (*onFindNextCpi)(cpiDescriptor *previous, cpiDescriptor *out, bool first, bool notContinuous);  // 13
  bool (*onCheckCpi)(cpiDescriptor *cpi, zel8PulseHdr **hdrs);                    // 14
  bool (*onPulseGroup)(cpiDescriptor *cpi, zel8PulseHdr **hdrs);                  // 15
  void (*onTask)(cpiDescriptor *cpi);                                             // 16
  bool (*onDft)(void *result, cpiDescriptor *cpi, zel8PulseHdr **hdrs);           // 17
  void (*onAnglesAtTime)(uint16_t *az, uint16_t *el, uint32_t ms);                // 18
  bool (*onReadAngleInput)(uint16_t *az, uint16_t *el);                           // 19
  void (*onAngleInputSeen)(uint16_t az, uint16_t el, uint32_t ms);                // 20
  int (*onStatusLine)(char *buffer, int line);                                    // 21
};

extern modeHookTable modeHooks;

void clearModeHooks();
void mtInitMajorMode_ppp();
void mtInitMajorMode_fft();
void mtInitMajorMode_rph();
void mtInitMajorMode_batch();
void userModeInit(int n);
bool lRefuseOutputs_ppp(int requestLowByte);
bool lRefuseOutputs_other(int requestLowByte);
int iBatchSamples();
float fBatchLowPrf(float prf);
int batchHostCommand(uint16_t command, const uint16_t *args, int count, uint16_t *reply);
