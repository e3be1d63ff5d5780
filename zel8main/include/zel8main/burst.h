// Signal work of the Burst/AFC thread: burst pulse analysis, the AFC servo
// and its output word, the burst pulse hunt and the timing tracking.  The
// results other threads read (lBurstSettled, iAfcValue, iAfcState, ...) are
// declared in menus.h; this header holds the operations and the state
// records for the code and the tests that drive them directly.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

struct Zel8RxUnit;
struct zel8Pwdef;

constexpr int BURST_MAX_TAPS = 3024;

// One narrow-band power meter of receiver mode 1 (two tones in the burst).
struct burstModel {
  float fInstPower;                 // I^2 + Q^2 of the last window
  float fPower;                     // smoothed with fAlphaHalf
  float fGain;                      // power gain at the centre frequency, x 2^30
  float fCoefs[BURST_MAX_TAPS];     // real coefficients, the first n in use
};

// Burst measurement state (one instance; the Burst/AFC thread writes it
// under the AFC mutex).
struct burstMeasState {
  bool lBurstValid;
  bool lBurstSettled;
  uint32_t iValidSinceMs;           // last cycle without a valid burst
  uint32_t iLastCycleMs;            // 0: no cycle yet
  float fCycleMs;                   // smoothed cycle period
  float fAlpha, fAlphaHalf;
  float fDcLevel;                   // raw units
  float fMeanPower;                 // raw units squared
  float fCentre, fCentreVar;        // samples from the window start, and its squared deviation
  double dLag0, dLag1;              // receiver mode 1
  double dQuadA, dQuadB;            // other modes
  float fNorm, fPhaseOffset;        // two-tone correction
  float fCentreIfMHz;
  burstModel modelA, modelB;
  uint32_t iCycles;                 // cycles run (burstTopLevel calls that reached a card)
};
extern burstMeasState burstMeas;

// Start values of the burst, AFC and hunt state (thread start).
void burstResetState();
// The burst run flag (set while a major mode runs) and the busy flag of the thread.
inline volatile uint8_t &burstRunFlag() { return zm.modeReq[HS_BURST]; }
inline volatile uint8_t &burstBusyFlag() { return zm.modeAck[HS_BURST]; }

void burstTopLevel();
void burstAnalyzePulse(const int16_t *samples, const zel8Pwdef *pw, const firPwEnv *env);
float fBurstCentroid(const float *v, const zel8Pwdef *pw, const firPwEnv *env);
float fBurstFreqEstimate();
void burstTwoToneCorrection();
void burstModelAccumulate(const zel8Pwdef *pw, burstModel *m, const float *v);
void burstModelDesign(burstModel *m, int n, float widthMHz, float freqMHz);
float fFirGainAt(const float *coefs, int n, float freqMHz);
int iIfNyquistZone();
void burstSimulate(int16_t *words, const zel8Pwdef *pw, int nChannels);
// Sample rate per receiver channel in MHz (primary Rx card, else fSyClk).
float fBurstSampleRateMHz();

bool lBurstValid();
float fBurstDcLevel();
float fBurstCentre();
float fBurstCentreVar();
int iBurstCenterSampleNow();

// ---------------------------------------------------------------------------
// AFC.
constexpr double AFC_COUNTS_PER_DUNIT = 21474836.47;   // one percent of the span
struct afcControlState {
  bool lAfcAuto, lAfcManual, lAfcInside;
  int32_t iAfcTestWord;
  int32_t iAfcTestFlags;            // 1 test on, 2 walking bit, 4 drive the pins directly
  int32_t iAfcLastWord;
  float fAfcExtraSlew;
  uint32_t iAfcExtraMs;
  float fAfcExtraFreq;
};
extern afcControlState afcCtl;

void afcLock();
void afcUnlock();
void afcRestartLockUnlocked();
bool lAfcWaitOver();
int iAfcStateNow();
void afcTestOff();
void afcTestWalk(bool pins);
void afcTestWord(bool pins, int32_t word);
void afcServoStep(uint32_t nowMs);
float fAfcMotorExtraSlew(uint32_t nowMs);
int32_t iAfcOutputWord();
int32_t iAfcPinMap(int32_t word);
int iAfcBcd(int32_t n);

// ---------------------------------------------------------------------------
// Burst pulse hunt and timing tracking.
struct bpHuntState {
  int iHuntState;                   // 0 idle, 1 start, 2 stepping, 3 apply
  uint32_t iStepMs;
  float fStepWait;                  // seconds
  int iStepIndex;
  int iAfcSum;
  float fPosSum;
  int iFound;
  int32_t iSavedAfc;
};
extern bpHuntState bpHunt;   // the hold flag lBptHold is declared in menus.h

void burstTimingTrack();
void bpHuntPulse(Zel8RxUnit *card, float *posUsec, float *pwrDbm, const zel8Pwdef *pw);
// Sets the burst pulse timing offset (the trigger set-up applies it).
void setBptOffsetUsec(float usec);
