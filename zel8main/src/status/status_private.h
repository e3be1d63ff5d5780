// State shared by the status sources (watchdog, front panel, angles) and
// their tests; not for other parts of the program.
#pragma once

#include <cstdint>
#include <cstdio>

// Temporary LCD message: text of up to 20 characters shown on line 2 for
// iUpdates front-panel updates.
struct lcdTempMessage {
  char sText[24];
  volatile int iUpdates;
};
extern lcdTempMessage gLcdTemp;

// Site identity (name: 17 bytes, NUL-terminated, blanks kept; code: 4 bytes),
// read from setup_site.conf on first use; siteIdentitySet replaces it.
void siteIdentity(char name[17], char code[4]);
void siteIdentitySet(const char *name, const char *code);

// Front panel: the 40 characters of both lines (advances the temporary
// message and the start-up error counters), the update the watchdog runs,
// the RTM line's items and the RTM port.
void frontPanelText(char out[41]);
void updateFrontPanel();
void writeRtmItems(FILE *stream);
void sendRtmStatusLine();
bool lRtmPortOpen();

// Mode handshake of the status threads: answers 0 while handshake hs is not
// requested, polling every 40 ms; then answers 1 and returns true, or false
// once the threads are exiting.
bool lAwaitModeRequest(int hs);

// Watchdog: one cycle of its work, the ZEL88D lines, the synthesizer check.
void watchdogCycle();
void watchdogResetState();
void updateZel88dLines();
void watchdogPllCheck();
// Counts a card's unlocked cycles; true when its synthesizer is due (the
// setup's PLL values changed, or unlocked for more than 40 cycles).
bool lPllReprogramDue(int *unlockedCycles, bool unlocked, bool changed);

// Angles: the angle sources, the corrections (value XOR invert, scaled,
// plus offset, modulo one turn), one pass of the thread, the demodulators.
bool lSimulatedAngles(uint16_t *az, uint16_t *el);
bool lStatusLineAngles(uint16_t *az, uint16_t *el);
bool lSynchroAngles(uint16_t *az, uint16_t *el);
uint16_t iAngleCorrect(uint16_t value, uint32_t invert, float scale, uint32_t offset);
void anglesCycle(bool controlLines);

// Status line: the PRF text of line 1 ("---", "MIN", "MAX" or the value).
const char *sPrfStatusText(char *out);
