// State shared by the status sources (watchdog, front panel, angles) and
// their tests; not for other parts of the program.
#pragma once

#include <cstdint>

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
