// ZEL8/Rx diagnostics of the pulse machinery: the test banks, the range
// mask and (I,Q) data logger, the FIR filter tests of both card kinds and
// the floating (I,Q) normalization.
#include <algorithm>
#include <cmath>
#include <vector>

#include "vez/zel8rx_diag.h"
#include "vez/zel8rx_diag_steps.h"
#include "vez/zel8rx_fir.h"
#include "vez/zel8rx_rangemask.h"

// Test input on: newer card register 21 bit 1; older card register 41 with
// its layout bits 0xF72 replaced.
static void test_input(Zel8RxUnit *u, uint32_t bits) {
  // Either branch reads the register and writes it back, so the pair runs under unitMutex; a
  // change made by another thread between the two would be lost.
  pthread_mutex_lock(&u->unitMutex);
  if (lZel8RxIsDualIfd(u)) zel8rxWr(u, ZEL8RX_REG_FIR_CONFIG_NEW, zel8rxRd(u, ZEL8RX_REG_FIR_CONFIG_NEW) | bits);
  else zel8rxWr(u, ZEL8RX_REG_FIR_CONFIG_OLD, (zel8rxRd(u, ZEL8RX_REG_FIR_CONFIG_OLD) & ~0xF72u) | bits);
  pthread_mutex_unlock(&u->unitMutex);
}

// Programs bank 0 with a single repeating pulse, lays out bins samplesPerBin samples apart
// (converted to km through the sample rate) and returns with the bank running and the range mask
// on. The caller has to end with Zel8RxStopBanks, and switch the mask off when no later test needs
// it.
void Zel8RxDiagBank(Zel8RxUnit *u, float prtUs, int samplesPerBin, int bins, int gateSpacing) {
  const float s = static_cast<float>(samplesPerBin) * ZEL8RX_KM_PER_MICROSECOND / fZel8RxSampleRate(u);
  zel8RxPulseDesc desc{};
  desc.iPrtQuantMpy = 1;
  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  Zel8RxClearTriggers(tmpl);
  zel8RxPulse pulse{prtUs, 0, 0, 0, 2};  // loops: the bank repeats its pulse
  int32_t flags = 0;
  Zel8RxStartPulseQueue(u, &desc);
  iZel8RxSetupPulses(u, 0, 1, &pulse, tmpl, nullptr, &flags);
  Zel8RxSetupBanks(u);
  Zel8RxRangeMaskInit(u, gateSpacing);
  for (int b = 0; b < bins; b++) Zel8RxAddRangeBin(u, static_cast<float>(b) * s);
  Zel8RxLoadRangeMask(u, nullptr);
  Zel8RxSetPulseBank(u, 0, 8);
  // Zel8RxSetPulseBank returns with acqMutex still held; this call records the bank as current and
  // releases it. Without it, the next user of acqMutex would block.
  Zel8RxUnlockBank(u);
  Zel8RxRangeMaskEnable(u, true);
}

// Each bin takes c samples. The pulse period must hold the filter length plus all the bins, and 50
// microseconds are added on top: 2 taps, decimation 16, offset 5 and 120 bins give c = 37 and 2 +
// 120 * 37 = 4442 samples.
void Zel8RxDiagFirBank(Zel8RxUnit *u, int taps, int decimation, int bins, int offset) {
  const int c = offset + 2 * decimation;
  const float prt = static_cast<float>(taps + bins * c) / fZel8RxSampleRate(u) + 50;
  Zel8RxDiagBank(u, prt, c, bins, decimation);
}

static bool logger_reset(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  zel8rxWr(u, ZEL8RX_REG_ACQ, 12);
  bool zero = zel8rxRd(u, ZEL8RX_REG_ACQ10) == 0 && (zel8rxRd(u, ZEL8RX_REG_PULSES) & 0xFFFF) == 0;
  pthread_mutex_unlock(&u->unitMutex);
  return zero;
}

void zel8rxDiagLogger(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  Range Mask and (I,Q) data logger...");
  Zel8RxDiagBank(u, 500, 32, 200, 16);
  // Microseconds times MHz gives counts, so a 36 MHz sample rate would make 18000 per pulse
  // period.
  const int64_t clocks = static_cast<int64_t>(std::floor(500 * fZel8RxSampleRate(u) + 0.5));
  uint32_t bits = 0;
  bool stopped = false;
  // The stop question comes last in the condition, so it is not asked once a pass has failed, and
  // a failure is never reported as a stop.
  for (int pass = 0; pass < 10 && !bits && !(stopped = zel8rxDiagStopAsked()); pass++) {
    if (!logger_reset(u)) bits |= ZEL8RX_DIAG_LOGGER_RESET;
    iZel8RxLoadFir(u, nullptr, nullptr, 1, 16);
    Zel8RxTestAcquire(u, 50, 0);
    int got = static_cast<int>(zel8rxRd(u, ZEL8RX_REG_PULSES) & 0xFFFF);
    // Headers 0 to 49 are read below, so fewer than 50 pulses would leave some of those slots
    // unwritten by this pass.
    if (got <= 49) {
      bits |= ZEL8RX_DIAG_LOGGER_PULSES;
      continue;
    }
    uint32_t prev[2], cur[2];
    Zel8RxReadHeaderSlot(u, prev, 0);
    for (int i = 1; i < 50; i++, prev[0] = cur[0], prev[1] = cur[1]) {
      Zel8RxReadHeaderSlot(u, cur, i);
      // The subtraction is done unsigned and then read as signed, so a counter that wraps between
      // two pulses still gives the right distance: 0x10 after 0xFFFFFFF0 gives 32.
      int64_t d = static_cast<int32_t>(cur[0] - prev[0]);
      // The count may be off by one either way. The second header word must advance by exactly
      // 400, two words for each of the 200 bins, compared in its low 19 bits so that a wrap there
      // passes.
      if (std::llabs(d - clocks) > 1 || ((cur[1] - prev[1]) & 0x7FFFF) != 400) bits |= ZEL8RX_DIAG_LOGGER_SPACING;
    }
  }
  Zel8RxStopBanks(u);
  Zel8RxRangeMaskEnable(u, false);
  u->iDiagFail |= bits;
  zel8rxDiagSay(out, bits ? " FAIL\n" : stopped ? " Stopped\n" : "\n");
}

// Expects the bank from Zel8RxDiagFirBank to be running with the same taps, decimation, bins and
// offset. Returns true for a wrong output, and also when the filter cannot be loaded or the
// acquisition fails.
bool lZel8RxFirTestFails(Zel8RxUnit *u, int taps, int decimation, int bins, int offset, int32_t value,
                         uint32_t configBits, int64_t expected) {
  // w is the number of bins the filter length reaches across, plus one: 272 taps with c = 37 give
  // 309 / 37 = 8.
  const int h = taps / 2, c = offset + 2 * decimation, w = (taps + c) / c;
  std::vector<int32_t> a(static_cast<size_t>(taps), 0), b(static_cast<size_t>(taps), 0);
  // The first half of the taps gets one sign and the second half the other, with b the negative of
  // a. With an odd tap count the last tap stays zero.
  for (int k = 0; k < 2 * h; k++) {
    a[static_cast<size_t>(k)] = k < h ? -value : value;
    b[static_cast<size_t>(k)] = k < h ? value : -value;
  }
  const int32_t *first[2] = {a.data(), a.data()}, *second[2] = {b.data(), b.data()};
  if (iZel8RxLoadFir(u, first, second, taps, decimation) != TAL_SUCCESS) return true;
  test_input(u, configBits);
  if (Zel8RxTestAcquire(u, 2, 0) != TAL_SUCCESS) return true;
  // Words compare modulo 2^32, as the card's accumulators wrap.
  const uint32_t wantI = static_cast<uint32_t>(-expected), wantQ = static_cast<uint32_t>(expected);
  // Two pulses were acquired and each fills 2 * bins words, so the comparison reads the second
  // one.
  const volatile uint32_t *d = u->pMemA + 2 * bins;
  bool matched = false;
  int good = 0, window = -1;
  for (int bin = lZel8RxIsDualIfd(u) ? w : 0; bin < bins; bin++) {
    if (d[2 * bin] == wantI && d[2 * bin + 1] == wantQ) {
      matched = true;
      // Only misses use up the window; one or two matches among them neither shorten nor close it.
      if (++good >= 3) window = -1;
      continue;
    }
    good = 0;
    // The first bin examined has to match; misses are tolerated only after that.
    if (!matched) return true;
    // After a match, up to w bins may miss until three in a row match again.
    if (window < 0) window = w;
    else if (--window < 0) return true;
  }
  return false;
}

// Returns the lowest usable decimation from 2 to 16 for this many chips, or 17 if none fits. Two
// chips need at least 4 and more need at least 6: if 2 takes two chips it counts as 4, and if 3
// then takes one chip the result is 3.
int iZel8RxChipDecimation(int taps, int chips) {
  int best = 17;
  for (int n = 2; n <= 16; n++) {
    const int used = iZel8RxChipsFor(taps, n);
    if (used > chips) continue;
    best = std::min(best, used <= 1 ? n : used == 2 ? std::max(n, 4) : std::max(n, 6));
  }
  return best;
}

// The FIR tests of one tap count; a stop asked ends them before the next
// bank (*stopped set, no failure).
static bool fir_chip_test(Zel8RxUnit *u, int taps, int chips, bool ganged, uint32_t configBits, bool *stopped) {
  static const int32_t kPlain[3] = {-845, 23, 767}, kGanged[3] = {-2032, 480, 2000};
  const int32_t *values = ganged ? kGanged : kPlain;
  // Ganged outputs are expected at a sixteenth of the plain size. The ganged values are multiples
  // of 16, so the division is exact: 480 becomes 30, then is multiplied by h * h.
  const int64_t scale = ganged ? 16 : 1, h = taps / 2;
  // Decimations the loader refuses (below its minimum) are never tried.
  for (int n = iZel8RxChipDecimation(taps, chips); n <= 16; n += 2)
    for (int offset : {0, 5}) {
      if ((*stopped = zel8rxDiagStopAsked())) return false;
      // One bank serves all three values, since only the filter coefficients change between them.
      Zel8RxDiagFirBank(u, taps, n, 120, offset);
      for (int k = 0; k < 3; k++)
        if (lZel8RxFirTestFails(u, taps, n, 120, offset, values[k], configBits, values[k] / scale * h * h))
          return true;
    }
  return false;
}

// The stop flag is dropped here, so false means that no failure was found before any stop, not
// that the whole sweep ran.
bool lZel8RxFirChipTest(Zel8RxUnit *u, int taps, int chips, bool ganged, uint32_t configBits) {
  bool stopped = false;
  return fir_chip_test(u, taps, chips, ganged, configBits, &stopped);
}

static bool fir_dsp_test(Zel8RxUnit *u, int taps, uint32_t configBits, bool *stopped) {
  static const int32_t kValues[3] = {-17186, 2391, 31056};
  // h is 64 bits wide to keep the expected product from overflowing: 2432 taps give 1216 * 1216 *
  // 31056, about 4.6e10. lZel8RxFirTestFails then cuts it to 32 bits.
  const int64_t h = taps / 2;
  for (int n = iZel8RxMinDecimation(u, taps); n <= 60; n += 6)
    for (int offset : {0, 5}) {
      if ((*stopped = zel8rxDiagStopAsked())) return false;
      Zel8RxDiagFirBank(u, taps, n, 120, offset);
      for (int32_t v : kValues)
        if (lZel8RxFirTestFails(u, taps, n, 120, offset, v, configBits, h * h * v)) return true;
    }
  return false;
}

bool lZel8RxFirDspTest(Zel8RxUnit *u, int taps, uint32_t configBits) {
  bool stopped = false;
  return fir_dsp_test(u, taps, configBits, &stopped);
}

// Shared ending of the FIR tests. A failure takes precedence over a stop in the output, and the
// range mask stays on for the test that follows.
static void fir_done(Zel8RxUnit *u, FILE *out, uint32_t bit, bool failed, bool stopped) {
  Zel8RxStopBanks(u);
  if (failed) u->iDiagFail |= bit;
  zel8rxDiagSay(out, failed ? " FAIL\n" : stopped ? " Stopped\n" : "\n");
}

void Zel8RxDiagFirDsp(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  FIR filter (%d DSP blocks)...", 12);
  bool failed = false, stopped = false;
  // Runs tap counts 2, 272, 542 and so on up to 2432.
  for (int t = 2; t < 2700 && !failed && !stopped; t += 270) failed = fir_dsp_test(u, t, 6, &stopped);
  fir_done(u, out, ZEL8RX_DIAG_FIR_X, failed, stopped);
}

void Zel8RxDiagFirChips(Zel8RxUnit *u, FILE *out) {
  struct {
    const char *label;
    int first, end, step, chips;
    bool ganged;
    uint32_t bits, fail;
  } const kTests[4] = {
      {"  FIR Filter X-Bank (%d chips)...", 2, 1488, 230, 3, false, 0x48, ZEL8RX_DIAG_FIR_X},
      {"  FIR Filter Y-Bank (%d chips)...", 2, 1488, 232, 3, false, 0x404, ZEL8RX_DIAG_FIR_Y},
      {"  FIR Filter X=>Y cascade...", 1536, 3024, 234, 6, false, 0x840, ZEL8RX_DIAG_FIR_CASCADE},
      {"  FIR Filter X<>Y ganged...", 2, 1488, 226, 3, true, 0x222, ZEL8RX_DIAG_FIR_GANGED},
  };
  for (const auto &t : kTests) {
    // A stop asked after one of the four ends the run before the next one
    // is begun, as between the run's other tests.
    if (zel8rxDiagStopAsked()) break;
    zel8rxDiagSay(out, t.label, 3);
    bool failed = false, stopped = false;
    // A failure ends only this row's sweep; the next row still runs and sets its own fail bit.
    for (int taps = t.first; taps < t.end && !failed && !stopped; taps += t.step)
      failed = fir_chip_test(u, taps, t.chips, t.ganged, t.bits, &stopped);
    fir_done(u, out, t.fail, failed, stopped);
    if (stopped) break;  // the FIR tests after it are not begun
  }
}

// One-tap filters (K, L) over a grid: every output must point the way of (K, L).
void zel8rxDiagNormalize(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  (I,Q) floating normalization...");
  // Half the span of a signed sample: 12 bits would give 2048, with grid steps of 176 for k and
  // 208 for l.
  const int32_t m = 1 << (iZel8RxSampleBits(u) - 1);
  Zel8RxDiagFirBank(u, 1, 8, 100, 0);
  // Holds an (I,Q) pair for each of the 100 bins set up above, so the two sizes must change
  // together.
  static float iq[200];
  bool failed = false, stopped = false;
  for (int32_t k = -m; k < m && !failed && !stopped; k += 11 * m / 128) {
    for (int32_t l = -m; l < m && !failed; l += 13 * m / 128) {
      // This leaves only the inner loop; the outer condition then sees the flag and ends the grid.
      if ((stopped = zel8rxDiagStopAsked())) break;
      const int32_t kk = k, ll = l;
      const int32_t *first[2] = {&kk, &kk}, *second[2] = {&ll, &ll};
      iZel8RxLoadFir(u, first, second, 1, 8);
      test_input(u, lZel8RxIsDualIfd(u) ? 2 : 0x222);
      Zel8RxTestAcquire(u, 1, 1);
      Zel8RxUnpackIQ(u->pMemA, 1, iq, 2, 1.0f, 0, nullptr, 100);
      const double norm = std::sqrt(static_cast<double>(k) * k + static_cast<double>(l) * l);
      for (int j = 0; j < 100; j++) {
        const double x = iq[2 * j], y = iq[2 * j + 1], r = std::sqrt(x * x + y * y);
        // This is the cosine of the angle between the output and (K, L), with its sign dropped, so
        // an exactly opposite output passes too. The limit allows about 0.04 degrees. Outputs of
        // length 1 or less are not judged.
        if (r > 1 && std::fabs(x * k + y * l) / (r * norm) < 0.9999997616) {
          failed = true;
          break;
        }
      }
      if (k == 0 && l == 0) break;
    }
  }
  Zel8RxStopBanks(u);
  Zel8RxRangeMaskEnable(u, false);
  if (failed) u->iDiagFail |= ZEL8RX_DIAG_NORMALIZE;
  zel8rxDiagSay(out, failed ? " FAIL\n" : stopped ? " Stopped\n" : "\n");
}
