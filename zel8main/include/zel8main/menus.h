// What the main program uses of its set-up menus, burst analysis and AFC,
// receiver filter environment and transmit waveforms; and the TTY line
// editor with the chat thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "zel8_pulse.h"

struct Zel8RxUnit;
struct zel8Pwdef;

// Set-up menus, burst and AFC.
void ttySetupMenus();
void *burstThread(void *record);
void afcSetMode(int command, int32_t value);
void afcRestartLock();
void afcUpdateBurstModel(const zel8Pwdef *pw);
bool lAfcConfigured();
bool lBurstTrackTiming();
bool lBpHuntEnabled();
bool bpHuntStep(Zel8RxUnit *rx, bool start, bool start2);
bool lBurstNoPulse();
extern volatile bool lBurstSettled;
extern volatile int32_t iAfcValue;
extern volatile int32_t iAfcState;
extern volatile int32_t iBurstCenterSample;
extern volatile bool lHuntFailed;
extern volatile float fBurstFreqMHz;
float fBurstPowerDBm();
void setUiqBits(Zel8RxUnit *rx, const uint16_t *w0to3, const uint16_t *w4to7, const uint16_t *w8to11);
void applyUiqBits(zel8PulseHdr *hdr);
void clearUiqBits();
void setup_fir_environment();
extern volatile float fRxFilterBandwidthMHz;
int iOddTapCount(const zel8Pwdef *pw, float rateMHz, int maxTaps);
void setIfdInputSwap(bool burstSwap, bool ifSwap);
tal_status iApplyRxSettings();
void txWaveReload(bool synthesize);
extern volatile float fIfdDbmOffset;
extern volatile bool lPlotOutputOn;
extern volatile bool lPlotRefresh;
extern volatile float fPlotDataStartUSec;
extern volatile float fPlotDataSpanUSec;
extern volatile float fAuxSampleLenUSec;
extern volatile float fAuxSampleStartUSec;
void clearPlotState();

// TTY line editor and the chat thread.
void *chatThread(void *record);
void ttyChatByte(int c);   // TTYOP 0: a character into the chat pipe
int iTtyReadChar();
bool lTtyCharReady(int ms);
const char *sTtyReadLine();
