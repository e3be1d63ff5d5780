// Simulated ZEL8/Rx self-test machinery: the capture engine (registers 36 to
// 38), the diagnostic captures of the downlink (local counter, the IFD's word
// and byte patterns), the FIR's answer to its test input, and the faults
// that only the self test sees (IFD diagnostic switch, link bit errors,
// RAM address fault).
//
// Behaviour chosen where the driver leaves the card open:
//  - a diagnostic capture (mode 3) completes at once; register 38 then reads
//    0xFFFF; its window holds a header and 16-bit values selected by
//    register 6 (0xE0000 local counter, 0x20000 IFD data) and the test
//    switches (2 word pattern, 1 byte pattern);
//  - any other capture takes the first pulse the bank engine starts after
//    it was armed; register 38 then holds the words written, register 37
//    reads 0 and interrupt bit 2 is latched;
//  - writing count 0 ends a capture and latches interrupt bit 2, so that the
//    driver's clearing wait never blocks.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zel8rx_diag_sim.h"

static_assert(VEZSIM_RX_MODEL_FREE + sizeof(vezsimRxDiagModel) + sizeof(vezsimRxIfdModel) <=
              sizeof(vezsimCardState::model));

enum : uint32_t { R_IFD = 6, R_FIR_NEW = 21, R_FIRCTL = 35, R_MODE = 36, R_COUNT = 37, R_START = 38,
                  R_CFG_OLD = 41, R_DATA_OLD = 42, R_SEL_OLD = 43 };
constexpr uint32_t WINDOW = 0x10000, CAPTURE_BIT = 4, HEADER = 0x3BF;

vezsimRxDiagModel *vezsim_rx_diag_model(vezsimCardState *cs) {
  auto *m = reinterpret_cast<vezsimRxDiagModel *>(cs->model + VEZSIM_RX_MODEL_FREE);
  if (m->iMagic != VEZSIM_DIAG_MAGIC) {
    memset(m, 0, sizeof *m);
    m->iMagic = VEZSIM_DIAG_MAGIC;
  }
  return m;
}

// A hash of every write of the FIR ports since the card's model was made:
// the same writes give the same FIR, so a cached answer (even one of an
// earlier simulation in this process) stays right while the hash matches.
static uint32_t fir_gen(uint32_t gen, uint32_t word, uint32_t value) {
  return static_cast<uint32_t>(vezsim_hash64(static_cast<uint64_t>(gen) << 32 ^ static_cast<uint64_t>(word) << 24 ^ value) >> 32);
}

// --- Diagnostic captures ------------------------------------------------------------

static void put(uint32_t *window, uint32_t index, uint32_t value) {
  uint32_t &w = window[index / 2];
  w = (index & 1) ? (w & 0xFFFF) | (value << 16) : (w & 0xFFFF0000u) | (value & 0xFFFF);
}

// Values from window word start to the window's end: header, then the data
// register 6 and the test switches select.
static void diag_capture(vezsimCardState *cs, vezsimRxDiagModel *m, uint32_t *window, uint32_t start) {
  const uint32_t n = 2 * (WINDOW - std::min(start, WINDOW));
  const uint32_t sel = cs->regs[R_IFD], sw = (cs->regs[R_FIRCTL] >> 4) & 3;
  uint32_t *w = window + start;
  const uint32_t seq = m->iCaptures++;
  for (uint32_t i = 0; i < n; i++) put(w, i, 0);
  if (n == 0) return;
  put(w, 0, HEADER | (seq & 63) << 10);
  if (sel & 0xC0000) {  // the card's own counter: +15 a value, bit 15 toggling
    const uint32_t c0 = seq * 7 & 0xFFF;
    for (uint32_t i = 1; i < n; i++) put(w, i, ((c0 + 15 * (i - 1)) & 0xFFF) | (i & 1) << 15);
    return;
  }
  if (!(sel & 0x20000) || cs->faults.lNoDownlink) return;
  uint32_t h = seq * 5 & 0xFF, c = seq * 11 & 0xFFF;
  for (uint32_t i = 1; i + 1 < n; i += 2) {
    if (sw == 2) {  // counter words, each followed by a marker
      put(w, i, c);
      put(w, i + 1, 0x8000);
      c = (c + 1) & 0xFFF;
    } else if (sw == 1) {  // bytes h, h+1, h+2 in two 12-bit halves
      uint32_t v = h | ((h + 1) & 0xFF) << 8 | ((h + 2) & 0xFF) << 16;
      put(w, i, v & 0xFFF);
      put(w, i + 1, v >> 12);
      h = (h + 3) & 0xFF;
    }
  }
}

// --- Capture engine -------------------------------------------------------------------

bool vezsim_rx_capture_read(vezsimCardState *cs, uint32_t word, uint32_t *value) {
  if (word != R_START) return false;
  *value = vezsim_rx_diag_model(cs)->lDiagDone ? 0xFFFF : cs->regs[R_START];
  return true;
}

static void end_capture(vezsimCardState *cs, vezsimRxDiagModel *m) {
  m->lArmed = 0;
  cs->regs[R_COUNT] = 0;
  cs->iPending |= CAPTURE_BIT;
  vezsim_wake(&cs->cond);
}

bool vezsim_rx_capture_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t) {
  if (word != R_COUNT && word != R_START && word != R_MODE) return false;
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  cs->regs[word] = value;
  if (word == R_START) m->lDiagDone = 0;
  if (word != R_COUNT) return true;
  if (value == 0) {
    end_capture(cs, m);
    return true;
  }
  // A capture armed by a program that does not hold the card disturbs the
  // holder's (diagnostics that took the card over, say): counted for tests.
  if (vezsim_card_held_by_other(cs)) m->iForeignArms++;
  uint32_t *memB = vezsim_card_memory(cs, 2);
  if ((cs->regs[R_MODE] & 0xF) == 3) {
    if (memB) diag_capture(cs, m, memB + WINDOW, cs->regs[R_START] & 0xFFFF);
    m->lDiagDone = 1;
    m->lArmed = 0;
    return true;
  }
  m->lArmed = 1;
  m->lCapKnown = 0;
  m->iTargetPulse = vezsim_rx_model(cs)->engine.iPulseNumber;
  return true;
}

bool vezsim_rx_foreign_arms(const char *node, uint32_t *count) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_ZEL8RX) return false;
  vezsim_card_peek(cs);
  *count = vezsim_rx_diag_model(cs)->iForeignArms;
  vezsim_card_leave(cs);
  return true;
}

void vezsim_rx_capture_note(vezsimCardState *cs, uint64_t number, int half, uint32_t word) {
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  if (!m->lArmed || number != m->iTargetPulse) return;
  m->lCapKnown = 1;
  m->iCapHalf = half;
  m->iCapWord = word;
}

void vezsim_rx_capture_advance(vezsimCardState *cs, int64_t) {
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  if (!m->lArmed || vezsim_rx_model(cs)->engine.iPulseNumber <= m->iTargetPulse) return;
  uint32_t *memB = vezsim_card_memory(cs, 2);
  cs->regs[R_START] = memB ? vezsim_rx_burst_fill(cs, m->iTargetPulse, memB + WINDOW) : 0;
  end_capture(cs, m);
}

void vezsim_rx_capture_reset(vezsimCardState *cs) {
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  m->lArmed = m->lDiagDone = 0;
  m->iLastFirPort = m->iLoadCfgOld = m->iTestBitsOld = 0;
  m->iFirGen = fir_gen(m->iFirGen, 0, 185);  // a reset may clear the FIR: the cached answer goes
}

int64_t vezsim_rx_capture_due(vezsimCardState *cs, uint32_t bits) {
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  const vezsimRxEngine &e = vezsim_rx_model(cs)->engine;
  if (!(bits & CAPTURE_BIT) || !m->lArmed || !e.lRunning) return LLONG_MAX;
  // The next pulse start (an external trigger may put it later; the waiter looks again).
  const double aq = cs->fSyHz / vezsim_rx_inputs(cs);
  return e.tOriginNs + static_cast<int64_t>(std::ceil(static_cast<double>(e.iClock) * 1e9 / aq));
}

// --- FIR test input -------------------------------------------------------------------

// The older card's loader writes 0 to register 41, the chips (42, 43), then
// the configuration; a write of 41 right after another one is the test
// input set over the configuration.
void vezsim_rx_diag_fir_write(vezsimCardState *cs, uint32_t word, uint32_t value) {
  const bool newer = word == R_FIR_NEW || word == R_FIR_NEW + 1;
  if (!newer && word != R_CFG_OLD && word != R_DATA_OLD && word != R_SEL_OLD) return;
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  m->iFirGen = fir_gen(m->iFirGen, word, value);
  if (newer) return;
  if (word == R_CFG_OLD) {
    if (m->iLastFirPort == R_CFG_OLD && value != 0) {
      m->iTestBitsOld = value & 0xF72;
    } else {
      m->iLoadCfgOld = value;
      m->iTestBitsOld = 0;
    }
  }
  m->iLastFirPort = word;
}

// The test input is a ramp (R - k at tap k); each set answers sum c[k] (R - k),
// the ganged layout scaled down by 16.  Integer acquisition (register 44 = 3)
// stores I and Q words, floating acquisition packed words.
void vezsim_rx_diag_pulse(vezsimCardState *cs, uint32_t *words) {
  const bool newer = vezsim_rx_newer(cs);
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  if (newer ? !(cs->regs[R_FIR_NEW] & 2) : m->iTestBitsOld == 0) return;
  // The answer only changes with the FIR ports: it is worked out once per
  // load, not per pulse (decoding the older card's chips takes a copy of
  // their whole memory).
  static thread_local struct {
    const vezsimCardState *cs;
    uint32_t iGen, iCfg, iTest;
    bool lValid;
    int64_t out[2];
  } cache{};
  int64_t *out = cache.out;
  if (!cache.lValid || cache.cs != cs || cache.iGen != m->iFirGen || cache.iCfg != m->iLoadCfgOld ||
      cache.iTest != m->iTestBitsOld) {
    static thread_local vezsimFirView v;
    cache.lValid = false;
    if (!vezsim_rx_fir_decode(cs, m->iLoadCfgOld, &v)) return;
    constexpr int64_t R = 4096;
    out[0] = out[1] = 0;
    for (int s = 0; s < 2; s++)
      for (int k = 0; k < v.iTaps[s]; k++) out[s] += static_cast<int64_t>(v.coef[s][k]) * (R - k);
    if (!newer && m->iTestBitsOld == 0x222)
      for (int s = 0; s < 2; s++) out[s] /= 16;
    cache = {cs, m->iFirGen, m->iLoadCfgOld, m->iTestBitsOld, true, {out[0], out[1]}};
  }
  const vezsimRxRangeList &r = vezsim_rx_model(cs)->range;
  const int W = std::clamp(r.iWordsPerBin, 1, 2), n = r.iCount * W;
  const bool packed = vezsim_rx_model(cs)->engine.iReg44 == 1;
  const uint32_t p = vezsim_rx_pack(static_cast<double>(out[0]), static_cast<double>(out[1]));
  for (int i = 0; i < n; i++)
    words[i] = packed ? p : static_cast<uint32_t>(static_cast<uint64_t>(out[(i % W) & 1]));
}

// --- Faults -------------------------------------------------------------------------------

int vezsim_rx_diag_fault(vezsimCardState *cs, const char *name, const char *value, FILE *err) {
  if (cs->iKind != VEZSIM_ZEL8RX) return 0;
  vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  if (strcmp(name, "clear") == 0) {
    m->lIfdDiagSwitch = 0;
    m->iBitErrors = 0;
    return 0;
  }
  if (strcmp(name, "ifd-diag-switch") != 0 && strcmp(name, "bit-errors") != 0) return 0;
  long v = 1;
  if (value) {
    char *end;
    v = strtol(value, &end, 0);
    if (*end || v < 0 || v > 255) {
      fprintf(err, "fault %s: bad value \"%s\"\n", name, value);
      return -1;
    }
  }
  if (strcmp(name, "ifd-diag-switch") == 0) m->lIfdDiagSwitch = v != 0;
  else if (strcmp(name, "bit-errors") == 0) m->iBitErrors = static_cast<uint32_t>(v);
  else return 0;
  return 1;
}

bool vezsim_rx_ifd_diag_switch(vezsimCardState *cs) { return vezsim_rx_diag_model(cs)->lIfdDiagSwitch != 0; }
uint32_t vezsim_rx_bit_errors(vezsimCardState *cs) { return vezsim_rx_diag_model(cs)->iBitErrors; }

void vezsim_rx_ram_fault(vezsimCardState *cs, int fd, void *address, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (!cs || cs->iKind != VEZSIM_ZEL8RX || cs->faults.iRamBits == 0 || bytes < 2 * page || bytes % page) return;
  char *top = static_cast<char *>(address) + bytes - page;
  mmap(top, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(bytes - 2 * page));
}
