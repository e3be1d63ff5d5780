// ZEL8/Rx sample capture: arming a capture of raw samples (the burst pulse,
// or a test pattern of the diagnostics) into the capture window of memory B,
// waiting for it and copying the window out.
#pragma once

#include <cstdint>

#include "vez/zel8rx.h"

// Registers: capture mode, count (cleared by the card when a capture ends)
// and start word (moved by the card while it captures).
constexpr uint32_t ZEL8RX_REG_CAPMODE = 36, ZEL8RX_REG_CAPCOUNT = 37, ZEL8RX_REG_CAPSTART = 38;
// Capture window: memory B words 0x10000 to 0x1FFFF, two 16-bit values a word, low half first.
constexpr uint32_t ZEL8RX_CAPTURE_MEMB = 0x10000;
constexpr uint32_t ZEL8RX_CAPTURE_WORDS = 0x10000;
constexpr int ZEL8RX_CAPTURE_MAX_COUNT = 255;
// Interrupt bit 2 (argument 4 of the wait ioctl) signals a finished capture.
constexpr uint32_t ZEL8RX_INT_CAPTURE = 4;
// Mode word of a capture tied to bank b: 4 | (b << 4).
constexpr uint32_t ZEL8RX_CAPMODE_BANK = 4;
// Header mark of a valid capture (low 10 bits of its first value).
constexpr uint32_t ZEL8RX_CAPTURE_MARK = 0x3BF;

// Captures the next pulse (tied to bank 0..63 for this capture, or as the
// card is set up for any other bank value) and copies wanted values from the
// start of the window.  Returns twice register 38 after the capture.
int iZel8RxCaptureBurst(Zel8RxUnit *u, int count, uint32_t bank, uint16_t *out, int wanted);
// Arms a capture without taking a lock (start clamped to 0..0x10000, count to 0..255).
void Zel8RxArmCapture(Zel8RxUnit *u, int start, int count, int bank);
// Copies wanted values from window word start on; with nothing copied
// (wanted 0 or less, or more than there are) returns the values available.
int iZel8RxReadCapture(Zel8RxUnit *u, uint32_t start, uint16_t *out, int wanted);
bool lZel8RxBurstValid(uint32_t first);
int iZel8RxBurstHeaderCode(uint32_t first);
