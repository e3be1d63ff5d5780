// GPARM status block, threshold records, pulse-width record checks, the
// watchdog with the front panel, and the angles thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8_pulse.h"

struct zel8Pwdef;
struct opprm;

// GPARM.
void buildGparmBlock();
void sendGparmBlock();
int iTriggerPeriodWord();
int iClocksTo1200kHz(uint32_t count);
int lcdWriteAll(int line, int wait, const char *text);
void checkPrtSpread(zel8PulseHdr *const *hdrs, int count);
// Synthesizer clock of the first receiver in MHz (the setup's fSyClk without one).
float fFirstRxSyClkMHz();

// Threshold records (16, one per output parameter, in zel8_global).
// Words (taken as signed 16-bit): LOG, CSR, SIG in dB x 16, SQI x 256;
// flag word (low 16 bits) = truth table.
void makeThresholdRecord(thresholdRecord *rec, int logWord, int csrWord, int sigWord, int sqiWord, int flagWord);
// The SOPRM defaults from the operating parameters into zel8_global's records.
void buildThresholdRecords(const opprm *op);

// Pulse-width record checks.
int iMaxImpulseTaps(const zel8Pwdef *pw);
int iRangeToAqClocks(const zel8Pwdef *pw);
float fAqClocksToRange(const zel8Pwdef *pw);
void clampFirWindow(zel8Pwdef *pw);
bool lFirWindowFull(const zel8Pwdef *pw);
bool lCheckImpulseLength(FILE *stream, zel8Pwdef *pw);
bool lCheckRangeSpacing(FILE *stream, zel8Pwdef *pw);
bool lCheckAllPwSettings(FILE *stream, zel8Pwdef *pwdefs);
bool lCheckQuantizedPrt(FILE *stream);
char *printTrigWarnings(int flags, char *buffer);

// Watchdog and front panel.
void *watchdogThread(void *record);
void lcdMessage(const char *text, float seconds);
void printPrfText(FILE *stream);
void resetRtmPort(bool full);
// The IF digitizers' synthesizer: whether this program programs it, and
// programming one card's with the setup's PLL values.
struct Zel8RxUnit;
bool lIfdSynthInUse();
void programIfdSynth(Zel8RxUnit *rx);

// Angles thread.
void *anglesThread(void *record);
void anglesAtTimeHook(uint16_t *az, uint16_t *el, uint32_t ms);
bool lReadAngleInputHook(uint16_t *az, uint16_t *el);
void angleInputSeenHook(uint16_t az, uint16_t el, uint32_t ms);
// Front-panel line 0 or 1 into buffer (at least 32 bytes); returns its length.
int statusLineHook(char *buffer, int line);
bool lInBlankedSector(uint16_t az, uint16_t el, uint32_t ms);
// Stale antenna angles: anglesAtTimeHook notes the stretch of times for
// which the antenna library gave angles held at its last sample (no sample
// for more than a second: the library's prediction stops there).  True when
// a time of the stretch lies within fromMs..toMs: a ray whose pulses span
// that carries held angles (flags word bit 3).
bool lAnglesHeldWithin(uint32_t fromMs, uint32_t toMs);
constexpr uint16_t RAY_FLAG_ANGLES_HELD = 0x8;   // ray header flags word
// The antenna check of the Angles thread, at most once a second: the start
// and end of a stretch of held angles are logged once each, and the antenna
// daemons that should run are watched (antWatchDaemons).
void anglesAntennaCheck(uint32_t now);
constexpr tal_status ZEL8_ANGLES_HELD = 0xC0029;    // argument: age of the last angle sample, ms
constexpr tal_status ZEL8_ANGLES_MOVING = 0xC002A;  // argument: how long they were held, ms
// Frees the synchro demodulators; the next synchro reading makes new ones
// (lineplan configuration calls it).
void clearSynchroDemods();
// The synchro demodulator of an axis (0 AZ, 1 EL), null when none was made.
struct synchroState;
synchroState *pSynchroDemod(int axis);

// Pulse info of the set-up in force.
void buildPulseInfo(zel8PulseInfo *out);

// Display queue: one record per ray when the queue is open (antenna status
// and platform position taken under the antenna mutex).  arrays[k]: the
// output array of mask bit k, null when not requested; wide: 16-bit codes.
void rtqPutRay(const cpiDescriptor *cpi, int bins, const uint16_t *const arrays[16], bool wide);
