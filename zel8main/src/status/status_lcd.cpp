// Front-panel LCD: the text writer for the receiver's and the KX-44's panel,
// and the temporary message that replaces line 2 for a while.
#include <cmath>
#include <cstring>

#include "status_private.h"
#include "vez/kx44.h"
#include "vez/zel8rx.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

lcdTempMessage gLcdTemp;

int lcdWriteAll(int line, int wait, const char *text) {
  tal_status st = TAL_SUCCESS;
  if (zm.rx[0]) st = Zel8RxLcdWrite(zm.rx[0], line, wait != 0, text);
  if (zm.kx44) st = Kx44LcdWrite(zm.kx44, line, wait != 0, text);
  return st;
}

void lcdMessage(const char *text, float seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 5) seconds = 5;
  // Written by the host thread, read by the watchdog: the text first, then the count.
  gLcdTemp.iUpdates = 0;
  std::memset(gLcdTemp.sText, 0, sizeof gLcdTemp.sText);
  std::strncpy(gLcdTemp.sText, text ? text : "", 20);
  gLcdTemp.iUpdates = static_cast<int>(std::floor(seconds * 1000.0f / 200.0f + 0.5f));
}
