// Serial lines: open a terminal device raw at a speed and parity, under an
// exclusive lock, as standard I/O streams, and restore it on close.  A name
// ending in "-x" or "-y" names a pair of named FIFOs opened crosswise.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tal/status.h"

constexpr tal_status TAL_TTY_LOCKED = 0x6B000D;      // device locked by another process
constexpr tal_status TAL_TTY_NOT_FIFO = 0x6B0038;    // a FIFO name that is not a FIFO
constexpr tal_status TAL_TTY_NOT_TTY = 0x6B0039;     // a device that is not a terminal

// The line a caller asks for (172 bytes; other programs' records hold it).
struct tty_device {
  char sName[160];         // device path; "...-x" / "...-y" names a FIFO pair
  int32_t iBaud;           // bits per second; 0 sets no speed
  uint8_t iParity;         // 0 none, 1 odd, 2 even
  uint8_t cInterrupt;      // when not 0, this character raises SIGINT
  uint8_t lLock;           // take an exclusive lock on the device
  uint8_t lKeepSettings;   // leave the line settings untouched
  uint8_t lReadOnly;       // open only the read stream
  uint8_t lWriteOnly;      // open only the write stream (wins over read only)
  uint8_t cPad[2];         // to the 4-byte boundary; keep zero
};
static_assert(sizeof(tty_device) == 172);
static_assert(offsetof(tty_device, iBaud) == 160 && offsetof(tty_device, iParity) == 164 &&
              offsetof(tty_device, lWriteOnly) == 169);

// An open line, owned by the caller.
struct tty_handle {
  uint8_t lOpen;
  uint8_t lTty;            // 1 terminal device, 0 FIFO pair
  tty_device device;       // the caller's record as opened
  FILE *pWrite;
  FILE *pRead;
  int32_t iFd;             // terminal devices only
  termios saved;           // line settings found at opening
};

tal_status iTtyOpen(tty_handle *h, const tty_device *d);
tal_status iTtyClose(tty_handle *h);
// Waits until everything written so far has left the line.
void TtyDrain(tty_handle *h);
// Discards input that is waiting.
void TtyFlushInput(tty_handle *h);

// Steps of iTtyOpen.
tal_status iTtyOpenDevice(tty_handle *h);
tal_status iTtyOpenFifoPair(tty_handle *h);
tal_status iOpenFifoStream(FILE **stream, const char *path, const char *mode);
