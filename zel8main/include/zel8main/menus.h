// What the main program uses of its set-up menus, burst analysis and AFC,
// receiver filter environment and transmit waveforms; and the TTY line
// editor with the chat thread.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "tal/zel8_setup.h"
#include "tal_dsp.h"
#include "zel8_pulse.h"

struct Zel8RxUnit;
struct zel8Pwdef;

// ---------------------------------------------------------------------------
// Set-up menus, burst and AFC.
void ttySetupMenus();
void ttyCommandList();
void ttyMenuBurstAfc();
void ttyMenuTopLevel();
void ttyMenuProcOptions();
void ttyMenuTrigTiming();
void ttyMenuPulseWidth(int n);
void ttyMenuTxModulation();
void ttyMenuDebug();
void ttyMenuClutter();
// Status views: option 'P' the threshold page, anything else the
// configuration page ('Z' then also restarts the IFD link error counts).
void ttyViewStatus(int option);
void ttyViewConfig();
void ttyViewThresholds();
struct thresholdRecord;
void ttyPrintThresholdLine(const thresholdRecord *r, const char *name);
void ttyPrintDiagBit(uint32_t bit, const char *text);
void ttyMajorModeMenu();
// Phase of the phase-code grid nearest to degrees, in [0, 360).
float fPhaseCodeQuantize(float degrees);
// Burst pulse timing tracking is held (the set-up menus that change timing).
extern volatile bool lBptHold;
// Virtual oscilloscope plots (P+, Pa, Pb, Pr, Ps).
void plot_test_pattern();
void plot_ambiguity();
void plot_burst_timing();
void plot_receive_data();
void plot_burst_spectra();
void *burstThread(void *record);
void afcSetMode(int command, int32_t value);
void afcRestartLock();
void afcUpdateBurstModel(const zel8Pwdef *pw);
void afcOutputRefresh();
bool lAfcConfigured();
bool lAfcAuto();       // automatic AFC running
bool lAfcManual();     // manual frequency control
bool lBurstTrackTiming();
bool lBpHuntEnabled();
bool bpHuntStep(Zel8RxUnit *card, bool doStep, bool start);   // true while a hunt runs
bool lBurstNoPulse();
extern volatile bool lBurstSettled;
extern volatile int32_t iAfcValue;
extern volatile int32_t iAfcState;            // 1 Disabled .. 6 Track
extern volatile int32_t iBurstCenterSample;
extern volatile bool lHuntFailed;
extern volatile float fBurstFreqMHz;
extern volatile float fBurstTrackUSec;        // burst pulse tracking value ("BPT")
float fBurstPowerDBm();
int printBurstFreq(FILE *stream, Zel8RxUnit *rx);
int printBurstPower(FILE *stream, Zel8RxUnit *rx);
int printAfcStatus(FILE *stream, Zel8RxUnit *rx);
int printIfdStatus(FILE *stream, Zel8RxUnit *rx);

// ---------------------------------------------------------------------------
// User (I,Q) bits.  The host's twelve UIQBITS words are three pairs of 32-bit
// words (value, mask, one-shot), each word low half first.
void setUiqBits(Zel8RxUnit *rx, const uint16_t *w0to3, const uint16_t *w4to7, const uint16_t *w8to11);
void setUiqBitsWords(Zel8RxUnit *rx, const uint32_t value[2], const uint32_t mask[2], const uint32_t once[2]);
void applyUiqBits(zel8PulseHdr *hdr);
// Processing reset: the request ring and both permanent word pairs cleared.
void clearUiqBits();
// Start of acquisition: the commanded permanent bits become the applied ones.
void startUiqBits();
// The permanent bits as four 16-bit words, low half of each 32-bit word first (RBACK 11).
void getUiqPermWords(uint16_t out[4]);

// ---------------------------------------------------------------------------
// Receive filter environment.
constexpr int FIR_MAX_TAPS = 3024;
constexpr int WDR_TABLE_SIZE = 100;
struct firChanEnv {
  float fGainNormal;       // filter output for its full-scale reference, card output units
  float fGainClipped;      // the same for the reference 5 dB overdriven and clipped
  float fMeasuredBwMHz;    // -3 dB width of the lowpass prototype, both sides
  int32_t lWdrInUse;
  float fWdrB;
  float fWdrKneeWide;
  float fWdrKneeFilt;
  float fWdrSlopeWide;
  float fWdrSlopeFilt;
  float fWdrTable[WDR_TABLE_SIZE];
  int32_t iSinTaps[FIR_MAX_TAPS];
  int32_t iCosTaps[FIR_MAX_TAPS];
};
struct firPwEnv {
  firChanEnv chan[2];
};
extern firPwEnv firEnv[16];

// Designs the filter sets of every pulse width (firEnv) and loads those of
// the current one into the receivers; the two halves on their own.
void setup_fir_environment();
void designFirEnvironment();
void loadFirEnvironment();
// Bandwidth (MHz) of the receive filter of the current pulse width (RBACK word 26).
extern volatile float fRxFilterBandwidthMHz;
int firQuantize(int32_t *tapsA, int32_t *tapsB, const float *srcA, const float *srcB, int n, int bits);
int firDesignAndQuantize(int32_t *sinTaps, int32_t *cosTaps, float *bwOutMHz, float widthMHz, int n, int bits,
                         float freqMHz, float phaseRad);
void firDesignBandpass(float *sinOut, float *cosOut, float *bwOutRad, float bwRad, int n, float freqRad,
                       float centreOffset);
void firSinc(float *c, int n, float scale, float offset);
void firApplyWindow(float *c, int n, float offset);
void firModulate(float *c, int n, float w, float offset, bool cosine);
float fWdrCurve(float x, bool filtered, const firChanEnv *chan);

// ---------------------------------------------------------------------------
// Transmit waveforms.
int iOddTapCount(const zel8TxWaveSpecs *specs, float rateMHz, int maxTaps);
inline int iOddTapCount(const zel8Pwdef *pw, float rateMHz, int maxTaps) {
  return iOddTapCount(&pw->txSpecs, rateMHz, maxTaps);
}
int txWaveSynthesize(const zel8TxWaveSpecs *specs, float fsMHz, int maxN, Ipp32fc *tx, Ipp32fc *rx);
extern int (*pTxWaveSynthesize)(const zel8TxWaveSpecs *specs, float fsMHz, int maxN, Ipp32fc *tx, Ipp32fc *rx);
int iTxTaperLength(int n, float bwMHz, float fsMHz);
void txWaveTaper(Ipp32fc *tx, int n, int taper);
void txWaveShift(Ipp32fc *w, int n, float cyclesPerSample, float amplitude);
void txWaveNormalize(Ipp32fc *w, int n);
float fTxDotPower(const Ipp32fc *a, const Ipp32fc *b, int n);
void txWaveMagAmbiguity(float *out, const Ipp32fc *tx, const Ipp32fc *rx, int n);
void txWavePslIsl(const float *p, int n, float *psl, float *isl);
void txWaveReload(bool synthesize);
void txClockSetup();
tal_status txWaveDownloadChan(const zel8TxChanSetup *setup, int channel);
// Forgets what was downloaded, so that the next reload loads both channels.
void txWaveForget();

// IF digitizer settings.
void setIfdInputSwap(bool burstSwap, bool ifSwap);
// The IF digitizer control of the last setIfdInputSwap sent again (the
// input swaps as they were, the dither, the AFC output).
void reloadIfdControl();
tal_status iApplyRxSettings();
extern volatile float fIfdDbmOffset;

// ---------------------------------------------------------------------------
// Plots and the receive-data window (trigger entry 25): the Pr plot asks
// for a start and span (both 0: none); the trigger set-up places it and
// publishes the start it could give and the words per pulse (IF inputs x
// samples, at most 15000; 0 without a window).
extern volatile bool lPlotOutputOn;
extern volatile bool lPlotRefresh;
extern volatile float fPlotDataStartUSec;
extern volatile float fPlotDataSpanUSec;
extern volatile float fPlotDataActualUSec;
extern volatile int32_t iPlotDataWords;
void clearPlotState();

// ---------------------------------------------------------------------------
// TTY line editor and the chat thread.
void *chatThread(void *record);
// The menus count as left: the reset that leaving brings is asked for and
// host set-up commands are taken again.  Done before the menus say they are
// left.
void ttyLeaveMenus();
// Called once "Exiting Setups..." is out, the chat thread's gate still
// held, and once the thread has let go of it, before it waits for the
// reset (null: nothing).  Tests hold the thread there.
extern void (*pTtyMenusLeftHook)();
extern void (*pTtyMenusUnlockedHook)();
void ttyChatByte(int c);   // TTYOP 0: a character into the chat pipe
int iTtyReadChar();
bool lTtyCharReady(int ms);
const char *sTtyReadLine();
int iTtyNextChar();
int iTtyNextNonBlank();
int iTtyPeekNonBlank();
double fTtyScanNumber(double dflt, double min, double max);
double fTtyScanNumberMenu(double dflt, double min, double max);
double fTtyGetNumber(double dflt, double min, double max);
double fTtyGetNumberMenu(double dflt, double min, double max);
bool lTtyScanYesNo(bool dflt);
bool lTtyScanYesNoMenu(bool dflt);
bool lTtyGetYesNo(bool dflt);
bool lTtyGetYesNoMenu(bool dflt);
bool lTtyScanText(char *buffer, int size);
bool lTtyScanTextMenu(char *buffer, int size);
bool lTtyGetText(char *buffer, int size);
bool lTtyGetTextMenu(char *buffer, int size);
void ttyMenuEscapeCheck();
[[noreturn]] void ttyMenuRestart();
void ttyNewline();
void ttyMenuHeader(const char *title, const char *prefix);
const char *sYesNo(bool flag);
void ttyPadColumn(int column);

// TTY state: the menus use the jump buffers (setjmp on entering a level).
constexpr int TTY_MAX_LEVELS = 50;
struct ttyState {
  int iInputFd;                 // read end of the chat pipe (-1 none)
  int iChatWriteFd;             // write end, used by the HostCmds thread
  FILE *out;                    // TTY output stream (the program's byte device)
  char sLine[80];
  int iCursor;
  volatile bool lPrompting;
  int iLevel;                   // current menu level, at least 1
  jmp_buf levels[TTY_MAX_LEVELS];
  jmp_buf exitMenus;
  int iColumn;                  // remembered by ttyPadColumn
};
extern ttyState tty;
// The answer status every getter sets: 0 nothing given (empty answer or no
// number), 1 accepted, 2 refused.
extern int iTtyAnswerStatus;
