// ZEL8/Rx card diagnostics: the self test of a receiver card and its IF
// digitizer (bus, memories, DMA, downlink, IFD patterns, round trip, pulse
// and range-mask machinery, FIR filter, number format, link errors).
#pragma once

#include <cstdint>
#include <cstdio>

#include "vez/zel8rx.h"

// Failure bits of Zel8RxRunDiags (also left in iDiagFail).
enum : uint32_t {
  ZEL8RX_DIAG_MIRROR = 0x1,
  ZEL8RX_DIAG_RAM_A = 0x2,
  ZEL8RX_DIAG_RAM_B = 0x4,
  ZEL8RX_DIAG_DMA = 0x8,
  ZEL8RX_DIAG_COUNTER_INCOMPLETE = 0x10,
  ZEL8RX_DIAG_COUNTER_HEADER = 0x20,
  ZEL8RX_DIAG_COUNTER_STEP = 0x40,
  ZEL8RX_DIAG_COUNTER_BIT15 = 0x80,
  ZEL8RX_DIAG_SIGNAL_DETECT = 0x100,
  ZEL8RX_DIAG_MONOTONIC = 0x200,
  ZEL8RX_DIAG_IFD_NORMAL = 0x400,
  ZEL8RX_DIAG_SWITCHES = 0x800,
  ZEL8RX_DIAG_WORD_COUNTER = 0x1000,
  ZEL8RX_DIAG_WORD_MARKER = 0x2000,
  ZEL8RX_DIAG_BYTE_PATTERN = 0x4000,
  ZEL8RX_DIAG_NO_SYNC = 0x8000,
  ZEL8RX_DIAG_JITTER = 0x10000,
  ZEL8RX_DIAG_LOGGER_RESET = 0x20000,
  ZEL8RX_DIAG_LOGGER_PULSES = 0x40000,
  ZEL8RX_DIAG_LOGGER_SPACING = 0x80000,
  ZEL8RX_DIAG_FIR_X = 0x100000,       // newer card: the DSP blocks
  ZEL8RX_DIAG_FIR_Y = 0x200000,
  ZEL8RX_DIAG_FIR_CASCADE = 0x400000,  // newer card: link bit errors
  ZEL8RX_DIAG_FIR_GANGED = 0x800000,   // newer card: other link errors
  ZEL8RX_DIAG_NORMALIZE = 0x1000000,
};
constexpr uint32_t ZEL8RX_DIAG_LINK_BITS = ZEL8RX_DIAG_FIR_CASCADE;
constexpr uint32_t ZEL8RX_DIAG_LINK_OTHER = ZEL8RX_DIAG_FIR_GANGED;

// Skip flag bit 0: the IFD clock is locked to an external reference (an old
// IFD then cannot run the round trip test).
constexpr int ZEL8RX_DIAG_SKIP_ROUNDTRIP = 1;

// Runs every test; out null runs them silently.  Returns the failure bits.
uint32_t Zel8RxRunDiags(Zel8RxUnit *u, FILE *out, char skip);
// The same, asking stopAsked (when not null) before each test and at each
// pass of a test that loops: once it says true the test under way ends at
// its next pass (its line ended with " Stopped" unless it found failures),
// no further test runs (those count as passed), and the card is left in the
// receiver mode it had, its pulse, FIR and range-mask engines stopped.
uint32_t Zel8RxRunDiagsUntil(Zel8RxUnit *u, FILE *out, char skip, bool (*stopAsked)());

// Bank 0 with one pulse of prtUs and a range mask of bins spaced by
// samplesPerBin samples; the bank and the mask engine are started.
void Zel8RxDiagBank(Zel8RxUnit *u, float prtUs, int samplesPerBin, int bins, int gateSpacing);
void Zel8RxDiagFirBank(Zel8RxUnit *u, int taps, int decimation, int bins, int offset);
// One diagnostic capture from word start to the window's end (10 ms limit);
// true when it completed.
bool Zel8RxDiagCapture(Zel8RxUnit *u, uint32_t start);
// Loads the two step filters of value v and checks that the second test
// pulse's bins read (-expected, +expected).  True on a wrong output.
bool lZel8RxFirTestFails(Zel8RxUnit *u, int taps, int decimation, int bins, int offset, int32_t value,
                         uint32_t configBits, int64_t expected);
bool lZel8RxFirChipTest(Zel8RxUnit *u, int taps, int chips, bool ganged, uint32_t configBits);
// Smallest older-card decimation (2..16) that runs the taps on at most the
// chips, by the loader's rule (two chips need 4 or more, three or more 6 or
// more); 17 when none does.
int iZel8RxChipDecimation(int taps, int chips);
bool lZel8RxFirDspTest(Zel8RxUnit *u, int taps, uint32_t configBits);
void Zel8RxDiagFirChips(Zel8RxUnit *u, FILE *out);
void Zel8RxDiagFirDsp(Zel8RxUnit *u, FILE *out);

// Memory choice: 0 memory A, 1 memory B.
bool lZel8RxMirrorTest(Zel8RxUnit *u);
uint32_t iZel8RxRamTest(Zel8RxUnit *u, int memory);
void Zel8RxRamFill(Zel8RxUnit *u, int memory, uint32_t start, uint32_t step);
