// Front-panel LCD and keypad model: a 60-byte output FIFO that drains at the
// display's rate into a 4 x 20 screen with line wrap, and one waiting key.
//
// Status register: bits 0-5 bytes waiting, bit 8 a key is waiting, bit 10
// busy (bytes still waiting).  Data register: write one display byte; read
// the key code (bits 0-6), which takes the key.  Display commands start with
// FE: 58 clear, 47 col row cursor (1-based), 4E n b0..b7 defines character n.
#include <cstring>

#include "simstate.h"

void vezsim_lcd_reset(vezsimLcd *lcd) {
  lcd->iHead = lcd->iCount = 0;
  lcd->iCmdLen = 0;
  memset(lcd->screen, ' ', sizeof lcd->screen);
  lcd->iRow = lcd->iCol = 0;
  lcd->iKey = 0;
}

static int command_args(uint8_t c) {
  switch (c) {
    case 0x47: return 2;  // cursor
    case 0x4E: return 9;  // define character
    default: return 0;    // clear screen and anything unknown
  }
}

static void run_command(vezsimLcd *lcd) {
  const uint8_t *c = lcd->cmd;
  if (c[0] == 0x58) {
    memset(lcd->screen, ' ', sizeof lcd->screen);
    lcd->iRow = lcd->iCol = 0;
  } else if (c[0] == 0x47) {
    lcd->iCol = c[1] > 0 ? c[1] - 1 : 0;
    lcd->iRow = c[2] > 0 ? c[2] - 1 : 0;
  } else if (c[0] == 0x4E && c[1] < 8) {
    memcpy(lcd->glyph[c[1]], c + 2, 8);
  }
}

static void display_byte(vezsimLcd *lcd, uint8_t b) {
  if (lcd->iCmdLen > 0) {
    lcd->cmd[lcd->iCmdLen - 1] = b;
    lcd->iCmdLen++;
    if (lcd->iCmdLen - 1 > command_args(lcd->cmd[0])) {
      run_command(lcd);
      lcd->iCmdLen = 0;
    }
    return;
  }
  if (b == 0xFE) {
    lcd->iCmdLen = 1;
    return;
  }
  if (lcd->iRow >= 0 && lcd->iRow < VEZSIM_LCD_ROWS && lcd->iCol >= 0 && lcd->iCol < VEZSIM_LCD_COLS)
    lcd->screen[lcd->iRow][lcd->iCol] = static_cast<char>(b);
  // The display wraps its lines: text past the last column goes on at the
  // start of the next line, past the last line at the first.
  if (++lcd->iCol >= VEZSIM_LCD_COLS) {
    lcd->iCol = 0;
    lcd->iRow = (lcd->iRow + 1) % VEZSIM_LCD_ROWS;
  }
}

void vezsim_lcd_advance(vezsimCardState *cs, int64_t now) {
  vezsimLcd *lcd = &cs->lcd;
  if (lcd->iCount == 0 || cs->faults.lLcdStuck || lcd->fBytesPerSec <= 0) {
    lcd->tLastNs = now;
    return;
  }
  double ns = 1e9 / lcd->fBytesPerSec;
  int64_t n = static_cast<int64_t>(static_cast<double>(now - lcd->tLastNs) / ns);
  if (n <= 0) return;
  while (n > 0 && lcd->iCount > 0) {
    display_byte(lcd, lcd->fifo[lcd->iHead]);
    lcd->iHead = (lcd->iHead + 1) % VEZSIM_LCD_FIFO;
    lcd->iCount--;
    n--;
    lcd->tLastNs += static_cast<int64_t>(ns);
  }
  if (lcd->iCount == 0) lcd->tLastNs = now;
}

uint32_t vezsim_lcd_status(const vezsimCardState *cs) {
  const vezsimLcd *lcd = &cs->lcd;
  return (lcd->iCount & 0x3F) | (lcd->iKey ? 0x100u : 0u) | (lcd->iCount ? 0x400u : 0u);
}

void vezsim_lcd_data(vezsimCardState *cs, uint32_t value) {
  vezsimLcd *lcd = &cs->lcd;
  if (lcd->iCount >= VEZSIM_LCD_FIFO) {
    lcd->iOverflow++;
    return;
  }
  if (lcd->iCount == 0) lcd->tLastNs = cs->tNowNs;
  lcd->fifo[(lcd->iHead + lcd->iCount) % VEZSIM_LCD_FIFO] = static_cast<uint8_t>(value);
  lcd->iCount++;
}

uint32_t vezsim_lcd_key(vezsimCardState *cs) {
  uint32_t k = static_cast<uint32_t>(cs->lcd.iKey) & 0x7F;
  cs->lcd.iKey = 0;
  return k;
}
