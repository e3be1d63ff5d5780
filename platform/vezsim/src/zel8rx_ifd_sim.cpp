// Simulated IF digitizer of a ZEL8/Rx: takes the control lists handed over
// in memory B, runs one-shot commands, drains the command FIFO (synthesizer
// steps, temperature requests, auxiliary clock) and answers the status,
// identity, temperature and link-error registers.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zel8rx_diag_sim.h"

// Models the digitizer as register hooks over one state block kept in the card's model area.
// Writes queue commands or change the control register; the advance step later runs queued
// commands and takes a handed-over list, so results appear only as simulated time passes. Reads
// build their values from that state, the fault settings and the configuration. Some reads change
// state: the older status word alternates its bytes, and the link register clears its counts.
// Settings decoded from lists and commands collect in the view, which the inspection call copies
// out under the card's lock.
enum : uint32_t {
  R_IFD = 6, R_CMD = 7, R_ID = 16, R_POLL = 17, R_LINK = 20, R_FIRCTL = 35,
  FIR_RUN = 1, FIR_BUSY = 2, FIR_HANDED = 4, FIR_TAKEN = 8, FIR_ONESHOT = 0x100, FIR_ONESHOT2 = 0x200,
};
constexpr int64_t kTakeNs = 2000;     // a handed-over list goes out within 2 us
constexpr int64_t kStopNs = 2000;     // the engine finishes its word after a stop
constexpr int64_t kOneShotNs = 5000;

static void ifd_defaults(vezsimRxIfdModel *m, bool newer) {
  // Zeroing comes first because it also wipes the magic, the FIFO and the view; the nonzero
  // defaults must follow it.
  memset(m, 0, sizeof *m);
  m->iMagic = VEZSIM_IFD_MAGIC;
  m->iSerial = 2001;
  m->iRevLetter = 6;
  m->iRevNum = 2;
  m->iCode = newer ? 4 : 5;
  m->iTempChassis = 38;
  m->iTempFpga = 52;
  m->fCmdPerSec = 500e3;
  m->view.lPllLocked = 1;
}

vezsimRxIfdModel *vezsim_rx_ifd_model(vezsimCardState *cs) {
  auto *m = reinterpret_cast<vezsimRxIfdModel *>(cs->model + sizeof cs->model - sizeof(vezsimRxIfdModel));
  // The magic marks a block that is already set up. On a mismatch the defaults are written once,
  // so any hook or the configuration may be the first to touch the model.
  if (m->iMagic != VEZSIM_IFD_MAGIC) ifd_defaults(m, vezsim_rx_newer(cs));
  return m;
}

// --- Control lists --------------------------------------------------------------

void vezsim_ifd_decode_list(const uint32_t *words, int max, vezsimIfdSettings *out) {
  *out = vezsimIfdSettings{};
  // Each word uses its low 24 bits, and bit 20 says that another word follows. Decoding ends at
  // the first word without it or after max words, so iWords counts the words consumed.
  for (int i = 0; i < max; i++) {
    uint32_t w = words[i] & 0xFFFFFF;
    out->iWords = i + 1;
    // Without this test a lone zero word would decode as a DAC setting of 0 and turn lDacOn on.
    if (i == 0 && w == 0) break;  // the empty list
    if ((w >> 16 & 15) == 0) {
      out->lDacOn = 1;
      out->iDacValue = w & 0xFFFF;
    } else if ((w >> 16 & 15) == 1) {
      uint32_t d = w & 0xFFF;
      switch (w >> 12 & 15) {
        case 1: {
          uint32_t x = d >> 6;
          out->lAfcOn = 1;
          // Rotates the six-bit field right by one, moving its lowest bit to the top: d = 0x0C0
          // gives x = 3, so the pin is 1 | 32 = 33.
          out->iFaultPin = static_cast<int32_t>((x >> 1) | ((x & 1) << 5));
          // The 25-bit AFC value arrives in three words: bit 24 here, bits 12 to 23 from case 2
          // and bits 0 to 11 from case 3. Each mask keeps the parts already loaded, so the words
          // may come in any order.
          out->iAfcValue = (out->iAfcValue & 0xFFFFFF) | ((d & 1) << 24);
          break;
        }
        case 2: out->iAfcValue = (out->iAfcValue & 0x1000FFF) | (d << 12); break;
        case 3: out->iAfcValue = (out->iAfcValue & 0x1FFF000) | d; break;
        case 4:
          out->lOptions = 1;
          out->iDitherCode = static_cast<int32_t>(d & 31);
          out->iSwitchBits = static_cast<int32_t>((d >> 5) & 7);
          out->lTwoInput = (d >> 8) & 1;
          out->lIfBand = (d >> 9) & 1;
          break;
        default: out->lBad = 1;
      }
    } else {
      out->lBad = 1;
    }
    if (!(w & 0x100000)) break;
  }
}

static void take_list(vezsimCardState *cs, vezsimRxIfdModel *m) {
  uint32_t buffer = (cs->regs[R_FIRCTL] >> 2) & 1;
  uint32_t *memB = vezsim_card_memory(cs, 2);
  // Buffer 0 starts at word 256 and buffer 1 at word 272, 16 words each. Without memory B the
  // hand-over still completes and the previous settings stay.
  if (memB) vezsim_ifd_decode_list(memB + (buffer ? 272 : 256), 16, &m->view.set);
  m->view.iListsTaken++;
  // Copying the handed bit (2) into the taken bit (3) makes them equal, which ends the pending
  // state until the host flips bit 2 again.
  cs->regs[R_FIRCTL] = (cs->regs[R_FIRCTL] & ~FIR_TAKEN) | (buffer << 3);
  m->tTakeNs = 0;
}

// --- Command FIFO ----------------------------------------------------------------

// Synthesizer step: bit 0 latch enable, bit 1 data, bit 2 clock.  Data is
// shifted in on a rising clock; a rising latch enable latches the word.
static void synth_step(vezsimRxIfdModel *m, uint32_t step) {
  int prev = m->iSynthPrev;
  // A clock edge counts only while latch enable is low. The shift register keeps the last 21 bits,
  // first bit sent highest.
  if ((step & 4) && !(prev & 4) && !(step & 1)) {
    m->iSynthShift = ((m->iSynthShift << 1) | ((step >> 1) & 1)) & 0x1FFFFF;
    m->iSynthBits++;
  }
  if ((step & 1) && !(prev & 1)) {
    // A latch after fewer than 21 bits changes no setting, but the shift state is cleared below
    // either way, so the next word starts clean.
    if (m->iSynthBits >= 21) {
      uint32_t w = m->iSynthShift;
      m->view.iSynthWords++;
      switch (w & 3) {
        case 3: m->view.iSynthFunction = w; break;
        case 0: m->view.iSynthN = (w & 0xFFFFF) >> 2; break;
        case 1:
          m->view.iSynthR = (w & 0xFFFFF) >> 7;
          // Lock is judged only when the R word is latched, so N must be loaded before it; a later
          // N word alone leaves the lock state as it was.
          m->view.lPllLocked = m->view.iSynthN > 0 && m->view.iSynthR > 0;
          break;
        default: break;
      }
    }
    m->iSynthShift = 0;
    m->iSynthBits = 0;
  }
  m->iSynthPrev = static_cast<int>(step & 7);
}

static void command(vezsimRxIfdModel *m, uint32_t entry) {
  // Tested before the other codes because the entry after 259 is plain data: a value such as 264
  // must be stored here, not run as a synthesizer step.
  if (m->lAuxExpect) {
    m->lAuxExpect = 0;
    m->view.lAuxSet = 1;
    m->view.iAuxWord = static_cast<int32_t>(entry);
  } else if ((entry & ~7u) == 0x108) {
    synth_step(m, entry & 7);
  } else if (entry == 259) {
    m->lAuxExpect = 1;
  } else if (entry == 260 || entry == 261) {
    m->iTempAnswer = static_cast<int32_t>(entry);
    m->view.iTempRequests++;
  } else {
    m->view.iCmdUnknown++;
  }
}

static void drain(vezsimRxIfdModel *m, int64_t now) {
  if (m->iFifoCount == 0 || m->fCmdPerSec <= 0) {
    m->tFifoNs = now;
    return;
  }
  // At the default 500e3 commands per second this is 2000 ns. The floor of 1 ns keeps the loop
  // below moving forward at very high rates.
  int64_t per = std::max<int64_t>(1, static_cast<int64_t>(1e9 / m->fCmdPerSec));
  while (m->iFifoCount > 0 && now - m->tFifoNs >= per) {
    command(m, m->fifo[m->iFifoHead]);
    m->iFifoHead = (m->iFifoHead + 1) % VEZSIM_CMD_FIFO;
    m->iFifoCount--;
    // Advancing by whole periods keeps the remainder: with three entries waiting and 5000 ns
    // passed, two run and 1000 ns count towards the third.
    m->tFifoNs += per;
  }
  // An empty FIFO earns no time, otherwise a burst after an idle spell would run at once.
  if (m->iFifoCount == 0) m->tFifoNs = now;
}

void vezsim_rx_ifd_advance(vezsimCardState *cs, int64_t now) {
  vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  drain(m, now);
  uint32_t r = cs->regs[R_FIRCTL];
  // A list waits while the handed and taken bits differ. The first advance that sees this sets the
  // due time and a later one takes the list, so a hand-over needs at least two calls; stopping the
  // engine or flipping the bit back cancels the wait.
  bool pending = ((r >> 2) & 1) != ((r >> 3) & 1);
  if (!(r & FIR_RUN) || !pending || m->lStuckBusy) {
    m->tTakeNs = 0;
  } else if (m->tTakeNs == 0) {
    m->tTakeNs = now + kTakeNs;
  } else if (now >= m->tTakeNs) {
    take_list(cs, m);
  }
}

// --- Registers ---------------------------------------------------------------------

static uint32_t status_word(vezsimCardState *cs, vezsimRxIfdModel *m) {
  if (cs->faults.lNoDownlink) return 0;
  uint32_t testSw = (cs->regs[R_FIRCTL] >> 4) & 3;
  uint32_t normal = vezsim_rx_ifd_diag_switch(cs) ? 0 : 1;
  uint32_t noPll = m->view.lPllLocked ? 0 : 1;
  const uint32_t uplink = m->lUplinkDown ? 0u : 1u << 23;
  if (vezsim_rx_newer(cs)) return 1u << 16 | uplink | testSw | normal << 2 | noPll << 3;
  // The older IFD alternates a PLL byte (bit 7 set) and a status byte; its
  // oldest versions (code 3 or less) send one byte twice.
  uint32_t code = m->iCode & 15;
  uint32_t b0, b1;
  if (code <= 3) {
    b0 = b1 = normal << 7 | (testSw & 1) << 5 | (testSw >> 1) << 6 | code;
  } else {
    uint32_t p = 0x80 | noPll << 6;
    uint32_t s = normal << 6 | testSw << 4 | code;
    // Each read swaps the byte order. With defaults, test bits 0 and the switch normal, p is 0x80
    // and s is 0x45, so reads give 0x814580, then 0x818045.
    m->iOlderToggle ^= 1;
    b0 = m->iOlderToggle ? p : s;
    b1 = m->iOlderToggle ? s : p;
  }
  return 1u << 16 | uplink | b1 << 8 | b0;
}

static uint32_t take_byte(uint32_t *count) {
  // Counts above 255 saturate and the excess is dropped, not carried to the next read.
  uint32_t b = std::min<uint32_t>(*count, 255);
  *count = 0;
  return b;
}

bool vezsim_rx_ifd_read(vezsimCardState *cs, uint32_t word, int64_t now, uint32_t *value) {
  vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  bool newer = vezsim_rx_newer(cs);
  switch (word) {
    case R_IFD: *value = status_word(cs, m); return true;
    case R_CMD: *value = m->iFifoCount; return true;
    case R_ID:
      *value = !newer || cs->faults.lNoDownlink ? 0
               : (m->iSerial & 0x3FFF) | (m->iRevNum & 7) << 14 | (m->iRevLetter & 15) << 20 | (m->iCode & 0xFF) << 24;
      return true;
    case R_POLL: {
      // The answer follows the last temperature request drained from the FIFO; -128, read as 0x80,
      // stands for no reading. A chassis value of 38 reads 0x26.
      int32_t t = m->iTempAnswer == 261 ? m->iTempChassis : m->iTempAnswer == 260 ? m->iTempFpga : -128;
      if (!newer || cs->faults.lNoDownlink) t = -128;
      *value = static_cast<uint32_t>(t) & 0xFF;
      return true;
    }
    case R_LINK: {
      if (!newer) {
        *value = 0;
        return true;
      }
      // A link-errors fault keeps adding its count to each counter per read.
      uint32_t extra = static_cast<uint32_t>(std::max(cs->faults.iLinkErrors, 0));
      uint32_t v = 0;
      for (int i = 0; i < 3; i++) {
        // The sum is a local copy, so take_byte clears only that; the pending count needs its own
        // reset below. Counters 0 to 2 fill bytes 0 to 2, and bit errors fill byte 3.
        uint32_t c = m->iLinkPending[i] + extra;
        v |= take_byte(&c) << (8 * i);
        m->iLinkPending[i] = 0;
      }
      uint32_t bits = m->iBitPending + vezsim_rx_bit_errors(cs);
      v |= take_byte(&bits) << 24;
      m->iBitPending = 0;
      *value = v;
      return true;
    }
    case R_FIRCTL: {
      // Busy is worked out at read time and never kept in the stored register, so it ends by
      // itself once the time has passed.
      uint32_t busy = m->lStuckBusy || now < m->tFirBusyNs ? static_cast<uint32_t>(FIR_BUSY) : 0u;
      *value = (cs->regs[R_FIRCTL] & ~FIR_BUSY) | busy;
      return true;
    }
  }
  return false;
}

bool vezsim_rx_ifd_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  switch (word) {
    case R_CMD:
      if (m->iFifoCount >= VEZSIM_CMD_FIFO) {
        m->view.iCmdLost++;
      } else {
        // Restarts the drain clock on the first entry, so it runs one full period after this
        // write.
        if (m->iFifoCount == 0) m->tFifoNs = now;
        m->fifo[(m->iFifoHead + m->iFifoCount) % VEZSIM_CMD_FIFO] = static_cast<uint16_t>(value & 0xFFFF);
        m->iFifoCount++;
      }
      return true;
    case R_FIRCTL: {
      uint32_t old = cs->regs[R_FIRCTL];
      // Busy and the taken buffer are the card's own bits.
      uint32_t v = (value & ~(FIR_BUSY | FIR_TAKEN)) | (old & FIR_TAKEN);
      // Only a change from running to stopped starts the busy time; writing a stopped engine again
      // does not extend it.
      if ((old & FIR_RUN) && !(v & FIR_RUN)) m->tFirBusyNs = now + kStopNs;
      // Fires on the rising edge only, so the host must write the bit as 0 before another
      // one-shot. It reads the first word of buffer 0 whichever buffer is handed over, and its 5
      // us replace a stop time set just above.
      if (!(old & FIR_ONESHOT) && (v & FIR_ONESHOT)) {
        uint32_t *memB = vezsim_card_memory(cs, 2);
        m->view.iOneShots++;
        m->view.iOneShotWord = memB ? memB[256] : 0;
        m->view.iOneShotFlags = (v & FIR_ONESHOT2) ? 1 : 0;
        m->tFirBusyNs = now + kOneShotNs;
      }
      cs->regs[R_FIRCTL] = v;
      return true;
    }
  }
  return false;
}

bool vezsim_rx_ifd_view(const char *node, vezsimIfdView *out) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_ZEL8RX) return false;
  // The lock is held across the copy so that the caller gets one consistent view.
  vezsim_card_enter(cs);
  *out = vezsim_rx_ifd_model(cs)->view;
  vezsim_card_leave(cs);
  return true;
}

// --- Configuration ----------------------------------------------------------------

static bool parse_int(const char *s, long *out) {
  char *end;
  errno = 0;
  long v = strtol(s, &end, 0);
  // Rejects overflow, an empty value and trailing text. Base 0 also accepts hex and octal, so 010
  // is 8.
  if (errno || end == s || *end) return false;
  *out = v;
  return true;
}

bool vezsim_rx_ifd_config(vezsimCardState *cs, char **w, int n, FILE *err) {
  if (cs->iKind != VEZSIM_ZEL8RX) {
    fprintf(err, "ifd: %s is not a receiver card\n", cs->sNode);
    return false;
  }
  vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  // Settings are applied one by one from the left; an error ends the loop and leaves the earlier
  // ones in force.
  for (int i = 0; i < n; i++) {
    char word[128];
    snprintf(word, sizeof word, "%s", w[i]);
    char *eq = strchr(word, '=');
    if (!eq) {
      fprintf(err, "ifd: expected key=value \"%s\"\n", w[i]);
      return false;
    }
    *eq = '\0';
    const char *key = word, *value = eq + 1;
    long v = 0;
    bool ok = true;
    if (strcmp(key, "link") == 0) {
      long c[3];
      char *end;
      c[0] = strtol(value, &end, 0);
      ok = *end == ',';
      if (ok) c[1] = strtol(end + 1, &end, 0), ok = *end == ',';
      if (ok) c[2] = strtol(end + 1, &end, 0), ok = *end == '\0';
      for (int k = 0; ok && k < 3; k++) {
        ok = c[k] >= 0 && c[k] <= 255;
        if (ok) m->iLinkPending[k] = static_cast<uint32_t>(c[k]);
      }
    } else if (strcmp(key, "uplink") == 0) {
      ok = strcmp(value, "up") == 0 || strcmp(value, "down") == 0;
      m->lUplinkDown = strcmp(value, "down") == 0;
    } else if (strcmp(key, "pll") == 0) {
      ok = strcmp(value, "locked") == 0 || strcmp(value, "unlocked") == 0;
      m->view.lPllLocked = strcmp(value, "locked") == 0;
    } else if (!parse_int(value, &v)) {
      ok = false;
    } else if (strcmp(key, "serial") == 0) {
      m->iSerial = static_cast<uint32_t>(v);
    } else if (strcmp(key, "rev") == 0) {
      m->iRevLetter = static_cast<uint32_t>(v);
    } else if (strcmp(key, "revnum") == 0) {
      m->iRevNum = static_cast<uint32_t>(v);
    } else if (strcmp(key, "code") == 0) {
      m->iCode = static_cast<uint32_t>(v);
    } else if (strcmp(key, "chassis") == 0 || strcmp(key, "fpga") == 0) {
      // -128 is refused because the poll register uses it for no reading.
      ok = v > -128 && v < 128;
      (key[0] == 'c' ? m->iTempChassis : m->iTempFpga) = static_cast<int32_t>(v);
    } else if (strcmp(key, "biterrors") == 0) {
      ok = v >= 0 && v <= 255;
      m->iBitPending = static_cast<uint32_t>(v);
    } else if (strcmp(key, "stuck-busy") == 0) {
      m->lStuckBusy = v != 0;
    } else if (strcmp(key, "cmdrate") == 0) {
      ok = v > 0;
      m->fCmdPerSec = static_cast<double>(v);
    } else {
      fprintf(err, "ifd: unknown setting \"%s\"\n", key);
      return false;
    }
    if (!ok) {
      fprintf(err, "ifd: bad value \"%s\"\n", w[i]);
      return false;
    }
  }
  return true;
}
