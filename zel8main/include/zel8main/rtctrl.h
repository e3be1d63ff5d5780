// The RT-Ctrl thread and the real-time control of modes, transmit phase
// codes and PRT sequences, wide-range channel merging and channel separation,
// and simulated pulses from host words.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zel8_pulse.h"
#include "zel8ts.h"

struct zel8Pwdef;
struct zel8ModeState;
struct rtCtrlRecord;
struct pulseSeqEntry;

// Wide-range channel merging and channel separation.
void resetChanSepTarget();
void trackChanSeparation(const float *firPhase);
bool lChanSepDrift();
bool printChanSeparation(FILE *stream);

// Simulated pulses from host words.
void simulatePulseFromHost(int prtBins, int kind, bool low, int pulseIndex);

// RT-Ctrl thread and the mode's real-time control.
void *rtCtrlThread(void *record);
void rtCtrlBankCallback(int bank, int waitMask);
void startModeState(zel8ModeState *state, int batch, int batchSamples);
void stopModeState(zel8ModeState *state);
void modeRtControl(zel8ModeState *state, rtCtrlRecord *record);
int iSectorTriggerBank(uint32_t ms, bool low);

// Transmit phase codes and PRT sequences.
void clearPrtSequence();
