// ZEL8/Rx FIR filter loading (chip banks of the older card, DSP blocks of
// the newer one) and the decimation and bin-spacing conversions.
#include <algorithm>
#include <cmath>
#include <vector>

#include "vez/zel8rx_fir.h"

// Light travels 149.89625 m (there and back) per microsecond of delay.
constexpr float kMetresPerMicrosecond = 149.89625f;

// Modes 1, 3 and 4 carry four words per bin. old_load takes half this count as its filter pairs,
// and new_load writes one run of order entries per word.
int iZel8RxWordsPerBinFor(int rxMode) { return rxMode == 1 || rxMode == 3 || rxMode == 4 ? 4 : 2; }

int iZel8RxClockFactorFor(bool newer, int rxMode) {
  if (!newer) return 1;
  return rxMode == 3 || rxMode == 4 ? 1 : 2;
}

// The older card only clamps to 2..16. The newer one needs a multiple of 2, or of 4 in mode 5:
// there 13 becomes 12, or 16 with roundUp.
int iZel8RxFitDecimationFor(bool newer, int rxMode, int a, bool roundUp) {
  if (!newer) return std::clamp(a, 2, 16);
  int m = rxMode == 5 ? 4 : 2;
  int f = iZel8RxClockFactorFor(newer, rxMode);
  int b = roundUp ? a + m - 1 : a;
  // Integer division truncates toward zero, so negatives take their own branch: -3 with m = 2
  // gives -4.
  b = b >= 0 ? b / m * m : -((-b + m - 1) / m) * m;  // down to a multiple of m
  // Both limits are multiples of m in every mode, so limiting cannot undo the rounding.
  return std::max(std::min(b, 30 * f), 4 * f);
}

// Rounds (perPhase + 3) / 32 up: a chip takes 32 taps per phase, and the last of four codes is
// delayed by 3 phases. Up to 29 per phase fit one chip, 30 need two.
int iZel8RxChipsFor(int taps, int n) {
  int perPhase = (taps + n - 1) / n;
  return (perPhase + 34) / 32;
}

// On the older card two chips need a decimation of at least 4 and more chips at least 6. For 100
// taps, d = 2 needs two chips and so yields 4. When no d fits, 16 is returned unproven, so the
// loader checks the chips again.
int iZel8RxMinDecimationFor(bool newer, int rxMode, int taps) {
  int n;
  if (newer) {
    n = (taps + ZEL8RX_NEW_TAPS_PER_DECIMATION - 1) / ZEL8RX_NEW_TAPS_PER_DECIMATION;
  } else {
    n = 16;
    for (int d = 2; d <= 15; d++) {
      int chips = iZel8RxChipsFor(taps, d);
      if (chips > ZEL8RX_OLD_MAX_CHIPS) continue;
      int candidate = chips <= 1 ? d : chips == 2 ? std::max(d, 4) : std::max(d, 6);
      n = std::min(n, candidate);
    }
  }
  return iZel8RxFitDecimationFor(newer, rxMode, n, true);
}

// Rounds down, so the spacing obtained is not coarser than asked unless the lower limit applies.
// 125 m at 35.9751 MHz with two words per bin gives 15, or 30 with clock factor 2.
int iZel8RxSpacingToDecimationFor(bool newer, int rxMode, float syMHz, float metres) {
  float x = syMHz * metres;
  x = x / kMetresPerMicrosecond;
  x = x / static_cast<float>(iZel8RxWordsPerBinFor(rxMode));
  x = x * static_cast<float>(iZel8RxClockFactorFor(newer, rxMode));
  // Keeps a quotient that should be whole, such as 15, from flooring to 14 after float rounding.
  x = x + 0.00001f;
  return iZel8RxFitDecimationFor(newer, rxMode, static_cast<int>(std::floor(x)), false);
}

float fZel8RxMinSpacingFor(bool newer, int rxMode, float syMHz, int taps) {
  int n = iZel8RxMinDecimationFor(newer, rxMode, taps);
  // The integer division is exact, because a clock factor of 2 comes only with even decimations.
  double s = static_cast<double>(n / iZel8RxClockFactorFor(newer, rxMode)) * iZel8RxWordsPerBinFor(rxMode) *
             149.89625 / syMHz;
  return static_cast<float>(s);
}

// --- Older card: two banks (X, Y) of three chips, each chip two halves ------

static void chip_write(vezWin *regs, uint32_t select, uint32_t address, const int32_t *data, int count) {
  vez_wr32(regs, ZEL8RX_REG_FIR_SELECT_OLD, select);
  vez_wr32(regs, ZEL8RX_REG_FIR_DATA_OLD, address);
  for (int i = 0; i < count; i++) vez_wr32(regs, ZEL8RX_REG_FIR_DATA_OLD, static_cast<uint32_t>(data[i]));
  vez_wr32(regs, ZEL8RX_REG_FIR_SELECT_OLD, 0);
}

// Loads 16 x n words of block as n phases of 16 taps, each picked with stride n: for n = 4, phase
// 1 takes words 1, 5, ... 61. The two chip halves get eight taps each.
void Zel8RxWriteChipTaps(vezWin *regs, int bank, int chip, bool forward, int n, const int32_t *block, int code) {
  uint32_t chipBit = ZEL8RX_SEL_CHIP0 << chip;
  uint32_t selA = (bank ? ZEL8RX_SEL_Y_FIRST : ZEL8RX_SEL_X_FIRST) | chipBit;
  uint32_t selB = (bank ? ZEL8RX_SEL_Y_SECOND : ZEL8RX_SEL_X_SECOND) | chipBit;
  // Code from bit 5 up, phase in bits 1 to 4, direction in bit 0. With n = 4, code 1 and backward
  // this runs 39, 37, 35, 33. An n above 16 would run into the code.
  int e = (code << 5) | (2 * n - 2) | (forward ? 0 : 1);
  for (int p = 0; p < n; p++, e -= 2) {
    int32_t taps[16];
    bool any = false;
    for (int j = 0; j < 16; j++) {
      taps[forward ? j : 15 - j] = block[p + j * n];
      any = any || block[p + j * n] != 0;
    }
    // Skipping is right only because old_load has zeroed these addresses beforehand.
    if (!any) continue;
    chip_write(regs, selA, static_cast<uint32_t>(e), taps, 8);
    chip_write(regs, selB, static_cast<uint32_t>(e), taps + 8, 8);
  }
}

static uint32_t old_figures(int n, int chips, int pairs) {
  return (static_cast<uint32_t>(std::max(n - 2, 0) & 15) << 12) | (static_cast<uint32_t>(chips & 3) << 16) |
         (static_cast<uint32_t>(std::max(pairs - 1, 0) & 3) << 18);
}

static void old_init_chip(vezWin *regs, int bank, int chip, bool last, int n) {
  uint32_t sel = (bank ? ZEL8RX_SEL_Y_FIRST : ZEL8RX_SEL_X_FIRST) | (ZEL8RX_SEL_CHIP0 << chip);
  const int32_t zeros[4] = {0, 0, 0, 0};
  int32_t v = last ? 0 : 1;
  chip_write(regs, sel, 0x205, &v, 1);
  v = (2 * n - 2) | 0x40;
  chip_write(regs, sel, 0x201, &v, 1);
  chip_write(regs, sel, 0x206, zeros, 1);
  chip_write(regs, sel, 0x204, zeros, 1);
  for (uint32_t t = 0; t < 16; t++) chip_write(regs, sel, 0x800 + t, zeros, 4);
  for (uint32_t t = 0; t < 16; t++) {
    v = t & 1 ? 16 : 0;
    chip_write(regs, sel, 0x400 + t, &v, 1);
  }
}

static void old_load(vezWin *regs, int rxMode, zel8RxFirSet sets[2], int taps, int n) {
  const int pairs = iZel8RxWordsPerBinFor(rxMode) / 2;
  const int chips = iZel8RxChipsFor(taps, n);
  vez_wr32(regs, ZEL8RX_REG_FIR_SELECT_OLD, 0);
  vez_wr32(regs, ZEL8RX_REG_FIR_CONFIG_OLD, 0);
  // Work table: per channel code q = k + 2i a block of 3072 words; code q is
  // delayed by q x n so that the codes come out of the chips in turn.
  std::vector<int32_t> table(2 * 3 * 2 * 1024, 0);
  for (int i = 0; i < pairs; i++)
    for (int k = 0; k < 2; k++) {
      // A missing set or filter leaves its block zero; a given one must hold at least taps values.
      const int32_t *coef = sets[k] ? sets[k][i] : nullptr;
      if (!coef) continue;
      int32_t *dst = table.data() + (k + 2 * i) * (3072 + n);
      std::copy(coef, coef + taps, dst);
    }
  // The last code starts 2 x pairs - 1 delays of n late, so the steps must run that much past the
  // taps.
  const int span = taps + n * (2 * pairs - 1);
  const int32_t zeros[8] = {};
  for (uint32_t a = 0; a < 256; a++) chip_write(regs, ZEL8RX_SEL_ALL, a, zeros, 8);

  const bool cascade = chips > 3;
  const int used = cascade ? 3 : chips;
  for (int bank = 0; bank < 2; bank++)
    for (int c = 0; c < used; c++) old_init_chip(regs, bank, c, c == used - 1, n);

  // Chip steps in order: forward over the chips, then backward; the cascade
  // runs bank X and then bank Y, the ganged layout feeds both banks alike.
  int pos = 0;
  // At most 2 banks x 6 steps x 16 x n words are read per code, which at n = 16 is exactly the
  // 3072 of a block.
  for (int bank = 0; bank < (cascade ? 2 : 1) && pos < span; bank++)
    for (int step = 0; step < 2 * used && pos < span; step++) {
      bool forward = step < used;
      // With three chips the order is 0, 1, 2, 2, 1, 0.
      int chip = forward ? step : 2 * used - 1 - step;
      for (int i = 0; i < pairs; i++)
        for (int k = 0; k < 2; k++) {
          const int32_t *block = table.data() + pos + 6144 * i + 3072 * k;
          if (cascade) {
            Zel8RxWriteChipTaps(regs, bank, chip, forward, n, block, k + 2 * i);
          } else {
            Zel8RxWriteChipTaps(regs, 0, chip, forward, n, block, k + 2 * i);
            Zel8RxWriteChipTaps(regs, 1, chip, forward, n, block, k + 2 * i);
          }
        }
      pos += 16 * n;
    }
  uint32_t config = cascade ? old_figures(n, 3, pairs) | ZEL8RX_FIR_CASCADE
                            : old_figures(n, chips, pairs) | ZEL8RX_FIR_GANGED;
  // Written last, so the configuration stays zero while the chips are being filled.
  vez_wr32(regs, ZEL8RX_REG_FIR_CONFIG_OLD, config);
}

// --- Newer card: DSP blocks behind one load port ----------------------------

static void port(vezWin *regs, uint32_t op, int index, int data) {
  vez_wr32(regs, ZEL8RX_REG_FIR_PORT_NEW,
           (op << 24) | ((static_cast<uint32_t>(index) & 0xFF) << 16) | (static_cast<uint32_t>(data) & 0xFFFF));
}

static void new_load(vezWin *regs, int rxMode, zel8RxFirSet sets[2], int taps, int n) {
  const int W = iZel8RxWordsPerBinFor(rxMode);
  // Same multiple as in iZel8RxFitDecimationFor, so n / k below has no remainder.
  const int k = rxMode == 5 ? 4 : 2;
  const bool twoInput = rxMode == 3 || rxMode == 4;
  vez_wr32(regs, ZEL8RX_REG_FIR_CONFIG_NEW, 0);
  for (int j = 0; j < 256; j++) port(regs, ZEL8RX_FIR_OP_CLEAR, j, 0);

  for (int j = 0; j < 256; j++) {
    int h, g;
    bool flag;
    if (rxMode == 5) {
      h = j / 4;
      flag = (j & 3) == 0;
      const int add[4] = {2 * (n / 4), 3 * (n / 4), 1, n / 4 + 1};
      g = h - n + add[j & 3];
    } else if (twoInput) {
      h = j / 2;
      flag = (j & 1) == 0;
      g = h - 2 * n + 1 + (j & 1 ? n : 0);
    } else {
      h = j / 2;
      flag = (j & 1) == 0;
      g = h - n + 1 + (j & 1 ? n / 2 : 0);
    }
    // g starts negative and wraps modulo 64: in mode 1 with n = 8, entry 0 has g = -7, stored as
    // 57, and entry 1 has -3, stored as 61.
    port(regs, ZEL8RX_FIR_OP_SEQUENCER, j, (flag ? 0x8000 : 0) | ((h & 63) << 8) | (g & 63));
  }

  int index = 0;
  for (int w = 0; w < W; w++) {
    const int steps = twoInput ? 2 * n : n;
    for (int m = 0; m < steps; m++) {
      int e = steps - 1 - m, value;
      // In two-input modes half the slots get the filler 63, which no real column reaches as n is
      // at most 30. Otherwise the k parts interleave: n = 8, k = 2 gives 7, 3, 6, 2, 5, 1, 4, 0
      // for word 0.
      if (twoInput) value = ((w ^ m) & 2) ? 63 : 64 * w + e / 4 + (e & 1) * (n / 2);
      else value = e / k + 64 * w + (e % k) * (n / k);
      if (m == 1) value |= 0x4000;
      if (e == 3) value |= 0x2000;
      if (e == 2 && w == W - 1) value |= 0x8000;
      port(regs, ZEL8RX_FIR_OP_ORDER, index++, value);
    }
  }

  int highestRow = 0;
  for (int c = 0; c < 2; c++)
    for (int s = 0; s < 2; s++) {
      // Only modes 1 and 4 have a separate second filter; the others load filter 0 twice.
      const int32_t *coef = sets[s] ? sets[s][rxMode == 1 || rxMode == 4 ? c : 0] : nullptr;
      if (!coef) continue;
      const int base = s + 2 * c;
      for (int t = 0; t < taps; t++) {
        if (coef[t] == 0) continue;
        // Each base is delayed by n / k. With n = 8, k = 2, base 1 and tap 10, pos is 14: row 1,
        // column 6, index 70. The row itself serves as the port operation.
        int pos = base * (n / k) + t;
        int row = pos / n;
        highestRow = std::max(highestRow, row);
        port(regs, static_cast<uint32_t>(row), pos % n + 64 * base, coef[t]);
      }
    }
  // Enables the filter last, with the rows counted in groups of four: highest row 5 gives 2
  // groups.
  vez_wr32(regs, ZEL8RX_REG_FIR_CONFIG_NEW, 1u | ((static_cast<uint32_t>(highestRow / 4 + 1) & 15) << 8));
}

// All checks precede the first register write, so a refused load leaves the running filter
// untouched.
tal_status iZel8RxLoadFirRegs(vezWin *regs, bool newer, int rxMode, zel8RxFirSet first, zel8RxFirSet second,
                              int taps, int n) {
  if (taps < 0 || taps > (newer ? ZEL8RX_NEW_MAX_TAPS : ZEL8RX_OLD_MAX_TAPS)) return ZEL8RX_FIR_TOO_LONG;
  // A decimation the card cannot run would spill into neighbouring fields
  // of the chip addresses or layouts; it is refused like one that is too short.
  if (n < iZel8RxMinDecimationFor(newer, rxMode, taps) || iZel8RxFitDecimationFor(newer, rxMode, n, false) != n)
    return ZEL8RX_FIR_DECIMATION;
  if (!newer && iZel8RxChipsFor(taps, n) > ZEL8RX_OLD_MAX_CHIPS) return ZEL8RX_FIR_TOO_LONG;
  zel8RxFirSet sets[2] = {first, second};
  if (newer) new_load(regs, rxMode, sets, taps, n);
  else old_load(regs, rxMode, sets, taps, n);
  return TAL_SUCCESS;
}

// --- Unit forms ---------------------------------------------------------------

int iZel8RxWordsPerBin(Zel8RxUnit *u) { return iZel8RxWordsPerBinFor(u->iRxMode); }
int iZel8RxClockFactor(Zel8RxUnit *u) { return iZel8RxClockFactorFor(lZel8RxIsDualIfd(u), u->iRxMode); }
int iZel8RxSampleBits(Zel8RxUnit *u) { return lZel8RxIsDualIfd(u) ? 16 : 12; }

int iZel8RxFitDecimation(Zel8RxUnit *u, int decimation, bool roundUp) {
  return iZel8RxFitDecimationFor(lZel8RxIsDualIfd(u), u->iRxMode, decimation, roundUp);
}

int iZel8RxMinDecimation(Zel8RxUnit *u, int taps) {
  return iZel8RxMinDecimationFor(lZel8RxIsDualIfd(u), u->iRxMode, taps);
}

int iZel8RxSpacingToDecimation(Zel8RxUnit *u, float metres) {
  return iZel8RxSpacingToDecimationFor(lZel8RxIsDualIfd(u), u->iRxMode, u->fSyClkMHz, metres);
}

float fZel8RxMinSpacing(Zel8RxUnit *u, int taps) {
  return fZel8RxMinSpacingFor(lZel8RxIsDualIfd(u), u->iRxMode, u->fSyClkMHz, taps);
}

// Uses the decimation after rounding and limits, so it matches what the card will run; the
// absolute tap limit is tested at load time.
int iZel8RxMaxTaps(Zel8RxUnit *u, float metres) {
  int perDecimation = lZel8RxIsDualIfd(u) ? ZEL8RX_NEW_TAPS_PER_DECIMATION : ZEL8RX_OLD_TAPS_PER_DECIMATION;
  return perDecimation * iZel8RxSpacingToDecimation(u, metres);
}

// The mutex keeps the select, address and data writes of one load together, and the decimation is
// checked against the mode in force at that moment.
tal_status iZel8RxLoadFir(Zel8RxUnit *u, zel8RxFirSet first, zel8RxFirSet second, int taps, int decimation) {
  pthread_mutex_lock(&u->unitMutex);
  tal_status st = iZel8RxLoadFirRegs(u->pMap[ZEL8RX_MAP_REGS], lZel8RxIsDualIfd(u), u->iRxMode, first, second,
                                     taps, decimation);
  pthread_mutex_unlock(&u->unitMutex);
  return st;
}
