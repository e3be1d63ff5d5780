// Front-panel LCD and keypad: writing text through the display's 60-byte
// FIFO, its fill level, the busy bit and the keys.
#include <sched.h>

#include <cctype>
#include <cstring>
#include "tal/timerec.h"
#include "vez/vez.h"

// Sends text to the panel byte by byte, with the status register giving the fill level, the busy
// bit and whether a key is waiting. VezLcdWrite holds the panel's mutex throughout and, when asked
// to wait, shares one time limit among all its waits. A timeout sets lDisabled, after which writes
// return success without touching the card.
constexpr int LCD_FIFO_BYTES = 60;
constexpr uint32_t LCD_TIMEOUT_MS = 500;

int iVezLcdFifoUsed(const vezLcdPanel *lcd) {
  return lcd->lDisabled ? 0 : static_cast<int>(vez_rd(lcd->status) & 0x3F);
}

int iVezLcdFifoSpace(const vezLcdPanel *lcd) {
  int space = LCD_FIFO_BYTES - iVezLcdFifoUsed(lcd);
  // The six-bit level can read up to 63, more than the FIFO holds, hence the clamp.
  return space < 0 ? 0 : space;
}

int iVezLcdKey(const vezLcdPanel *lcd) {
  if (!(vez_rd(lcd->status) & 0x100)) return 0;
  int k = static_cast<int>(vez_rd(lcd->data) & 0x7F);
  // strchr also finds the terminating zero, so k itself must be tested to reject 0.
  return strchr("EHIJMNO", k) && k ? k : 0;
}

bool lVezLcdBusy(const vezLcdPanel *lcd) { return !lcd->lDisabled && (vez_rd(lcd->status) & 0x400); }

// Works in place on exactly length bytes and does not stop at a zero, which becomes a space like
// other unprintable codes.
void lcdFixChars(char *buf, int length) {
  for (int i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c == 7) c = '\\';
    else if (c == 223) c = '`';
    else if (c == 226) c = 'B';
    if (!isprint(c)) c = ' ';
    buf[i] = static_cast<char>(c);
  }
}

// Polls (sched_yield) until ready() holds; false once 500 ms have passed
// since the write began.
template <typename Ready>
static bool lcd_wait(uint32_t startMs, Ready ready) {
  // The condition is tested before the clock, so a panel that is ready late still counts as ready.
  while (!ready()) {
    if (ElapsedMsClamp(GetTimeMs() - startMs) > LCD_TIMEOUT_MS) return false;
    sched_yield();
  }
  return true;
}

// Without wait, bytes are written with no check for FIFO space, and no timeout can occur.
tal_status VezLcdWrite(vezLcdPanel *lcd, int line, bool wait, const char *text) {
  pthread_mutex_lock(lcd->pMutex);
  if (lcd->lDisabled) {
    pthread_mutex_unlock(lcd->pMutex);
    return TAL_SUCCESS;
  }
  const uint32_t start = wait ? GetTimeMs() : 0;
  auto space = [lcd](int n) { return [lcd, n] { return iVezLcdFifoSpace(lcd) >= n; }; };
  bool ok = true;

  if (lcd->lNeedInit) {
    // Character 7 becomes a backslash (the display's own code 0x5C is a yen sign).
    static const uint8_t kInit[] = {0xFE, 0x4E, 0x07, 0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00};
    for (uint8_t b : kInit) vez_wr(lcd->data, b);
    lcd->lNeedInit = 0;
  }
  if (line != 0) {
    // Room for the longest command, four bytes, is awaited at once so that it is not split by a
    // timeout.
    ok = !wait || lcd_wait(start, space(4));
    if (ok && line < 0) {
      vez_wr(lcd->data, 0xFE);
      vez_wr(lcd->data, 0x58);
    } else if (ok) {
      vez_wr(lcd->data, 0xFE);
      vez_wr(lcd->data, 0x47);
      vez_wr(lcd->data, 0x01);
      vez_wr(lcd->data, static_cast<uint32_t>(line) & 0xFF);
    }
  }
  for (const char *p = text; ok && p && *p; p++) {
    ok = !wait || lcd_wait(start, space(1));
    if (ok) vez_wr(lcd->data, static_cast<unsigned char>(*p));
  }
  if (ok && wait) ok = lcd_wait(start, [lcd] { return !lVezLcdBusy(lcd); });

  tal_status st = TAL_SUCCESS;
  if (!ok) {
    st = tal_status_args(VEZ_LCD_TIMEOUT, 1, lcd->pName);
    tal_report_status(st, 0);
    lcd->lDisabled = 1;
  }
  pthread_mutex_unlock(lcd->pMutex);
  return st;
}
