// Acquisition of pulses into the live stream, the trigger and timing set-up,
// range masks and the per-pulse phase correction with the target simulator.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zel8_pulse.h"
#include "zel8ts.h"

struct Zel8RxUnit;
struct zel8Pwdef;
struct zel8ModeState;
struct rtCtrlRecord;

// IQ-Data thread.
void *iqDataThread(void *record);
// Writer hold around another writer of stream unit 0 in this program: true
// when this program is the active writer (then release with writerRelease).
bool writerHold();
void writerRelease();

// Trigger and timing set-up.
void setupTrigTiming();
float fTrigBurstOffset(int trigger);
bool lBptOnTriggers();
bool lExtTrigActive();
bool lBurstPulsePresent();
void selectPulseBank(int bank);
void releasePulseBanks();
void waitTwoPulses(int n);
float fPrfInUse();
extern volatile float fTrigPrfHz;
extern volatile int32_t iTrigWarnFlags;

// Range mask and bin phase tables.
void loadRangeMaskBits(const uint16_t *mask512);
void loadSpacedRangeMask(float startKm, float spacingM, int count);
void buildBinPhaseTables();
int iRangeBinAtCount(int32_t count);
int iBinAfterImpulse();

// Per-pulse phase correction and the physical target simulator.
void burstPhaseCorrect(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel);
bool lTargetSimActive();
void simulateTargets(zel8PulseHdr **history, zel8tsIQ *samples, int tableIndex, int channel);
int32_t iDopplerToPhaseRate(float dopplerHz);
