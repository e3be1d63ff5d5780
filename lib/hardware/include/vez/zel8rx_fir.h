// ZEL8/Rx FIR filter: coefficient loading for both card kinds, the fit of
// taps to the decimation, and conversions between bin spacing in metres,
// decimation in SY clocks and the longest filter that fits.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "vez/vezio.h"
#include "vez/zel8rx.h"

constexpr tal_status ZEL8RX_FIR_TOO_LONG = 0x6E0008;       // taps do not fit the card
constexpr tal_status ZEL8RX_FIR_DECIMATION = 0x6E0009;     // decimation below the taps' minimum

// Older card (two banks of three FIR chips) and newer card (12 DSP blocks).
constexpr int ZEL8RX_OLD_MAX_TAPS = 3024;
constexpr int ZEL8RX_OLD_MAX_CHIPS = 6;
constexpr int ZEL8RX_NEW_MAX_TAPS = 2700;
constexpr int ZEL8RX_NEW_TAPS_PER_DECIMATION = 45;
constexpr int ZEL8RX_OLD_TAPS_PER_DECIMATION = 189;

// Registers.
constexpr uint32_t ZEL8RX_REG_FIR_CONFIG_NEW = 21;  // 0 while loading
constexpr uint32_t ZEL8RX_REG_FIR_PORT_NEW = 22;    // (op << 24) | (index << 16) | data
constexpr uint32_t ZEL8RX_REG_FIR_CONFIG_OLD = 41;
constexpr uint32_t ZEL8RX_REG_FIR_DATA_OLD = 42;    // address word, then data words
constexpr uint32_t ZEL8RX_REG_FIR_SELECT_OLD = 43;  // chip select, 0 deselects

// Load-port operations of the newer card (a row number below these writes a coefficient).
constexpr uint32_t ZEL8RX_FIR_OP_CLEAR = 0xFF;
constexpr uint32_t ZEL8RX_FIR_OP_SEQUENCER = 0xFE;
constexpr uint32_t ZEL8RX_FIR_OP_ORDER = 0xFD;

// Chip select bits of the older card.
constexpr uint32_t ZEL8RX_SEL_X_FIRST = 1, ZEL8RX_SEL_X_SECOND = 2;
constexpr uint32_t ZEL8RX_SEL_Y_FIRST = 4, ZEL8RX_SEL_Y_SECOND = 8;
constexpr uint32_t ZEL8RX_SEL_CHIP0 = 0x10;  // chip c: 0x10 << c
constexpr uint32_t ZEL8RX_SEL_ALL = 0x7F;
// Configuration word layout bits of the older card.
constexpr uint32_t ZEL8RX_FIR_CASCADE = 0x811;
constexpr uint32_t ZEL8RX_FIR_GANGED = 0x113;

// A coefficient set: one coefficient array per channel pair (either may be null).
using zel8RxFirSet = const int32_t *const *;

// --- Figures of a card kind and receiver mode (the unit forms below use these) ---
int iZel8RxWordsPerBinFor(int rxMode);
int iZel8RxClockFactorFor(bool newer, int rxMode);
int iZel8RxFitDecimationFor(bool newer, int rxMode, int decimation, bool roundUp);
int iZel8RxMinDecimationFor(bool newer, int rxMode, int taps);
int iZel8RxSpacingToDecimationFor(bool newer, int rxMode, float syMHz, float metres);
float fZel8RxMinSpacingFor(bool newer, int rxMode, float syMHz, int taps);
// Older card: chips needed for taps at decimation n.
int iZel8RxChipsFor(int taps, int n);

// Loads on a register window (the caller holds the unit mutex and has
// stopped the FIR engine).  Statuses as iZel8RxLoadFir.
tal_status iZel8RxLoadFirRegs(vezWin *regs, bool newer, int rxMode, zel8RxFirSet first, zel8RxFirSet second,
                              int taps, int decimation);
// One older-card coefficient block into one chip (see the loader).
void Zel8RxWriteChipTaps(vezWin *regs, int bank, int chip, bool forward, int n, const int32_t *block, int code);

// --- Unit forms ---
tal_status iZel8RxLoadFir(Zel8RxUnit *unit, zel8RxFirSet first, zel8RxFirSet second, int taps, int decimation);
int iZel8RxMinDecimation(Zel8RxUnit *unit, int taps);
int iZel8RxFitDecimation(Zel8RxUnit *unit, int decimation, bool roundUp);
int iZel8RxSpacingToDecimation(Zel8RxUnit *unit, float metres);
float fZel8RxMinSpacing(Zel8RxUnit *unit, int taps);
int iZel8RxMaxTaps(Zel8RxUnit *unit, float metres);
int iZel8RxWordsPerBin(Zel8RxUnit *unit);
int iZel8RxClockFactor(Zel8RxUnit *unit);
int iZel8RxSampleBits(Zel8RxUnit *unit);
