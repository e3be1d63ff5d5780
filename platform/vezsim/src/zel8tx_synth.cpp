// Simulated ZEL8/Tx clock synthesizer: the older card's ratio register with
// its lock pulse (word 13), the newer card's three-wire serial port (word 14)
// that shifts in and latches the function, N and R words, and its lock bit.
#include "zel8tx_sim.h"

// Older card: locks while its on bit is set.
static bool old_locked(const vezsimCardState *cs, const vezsimTxModel *m) {
  return m->lLockable && (cs->regs[TX_SYNTH_OLD] & (1u << 26));
}

bool vezsim_tx_locked(vezsimCardState *cs) {
  vezsimTxModel *m = vezsim_tx_model(cs);
  if (!vezsim_tx_newer(cs)) return old_locked(cs, m);
  return m->lLockable && m->iFunction != 0 && m->iN > 0 && m->iR > 0;
}

// Step bits: 0 latch enable, 1 data, 2 clock.  Data shifts in on a rising
// clock while latch enable is low; a rising latch enable latches the word
// when 21 bits came in, and starts the next word in any case.
static void serial_step(vezsimTxModel *m, uint32_t step) {
  int prev = m->iPrev;
  if ((step & 4) && !(prev & 4) && !(step & 1)) {
    m->iShift = ((m->iShift << 1) | (step >> 1 & 1)) & 0x1FFFFF;
    m->iBits++;
  }
  if ((step & 1) && !(prev & 1)) {
    if (m->iBits >= 21) {
      uint32_t w = m->iShift;
      m->iWords++;
      switch (w & 3) {
        case 3: m->iFunction = w; break;
        case 0: m->iN = (w & 0xFFFFF) >> 2; break;
        case 1: m->iR = (w & 0xFFFFF) >> 7; break;
        default: break;
      }
    }
    m->iShift = 0;
    m->iBits = 0;
  }
  m->iPrev = static_cast<int32_t>(step & 7);
}

uint32_t vezsim_tx_synth_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  vezsimTxModel *m = vezsim_tx_model(cs);
  if (word == TX_SYNTH_NEW) return (cs->regs[word] & 0xFF) | (vezsim_tx_locked(cs) ? 0x100u : 0);
  // Older card: a pulse of the lock detector stays latched until read.
  uint32_t v = cs->regs[word] & 0x07FFFFFF;
  if (old_locked(cs, m) && now >= m->tNextPulseNs) {
    m->lPulse = 1;
    m->tNextPulseNs = now + VEZSIM_TX_LOCK_PULSE_NS;
  }
  if (m->lPulse) v |= 1u << 27;
  m->lPulse = 0;
  return v;
}

void vezsim_tx_synth_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  vezsimTxModel *m = vezsim_tx_model(cs);
  if (word == TX_SYNTH_NEW) {
    serial_step(m, value & 7);
    m->iSource = static_cast<int32_t>(value >> 4 & 3);
    cs->regs[word] = value;
    return;
  }
  uint32_t before = cs->regs[word];
  cs->regs[word] = value;
  // A loop switched on or given a new ratio locks at once and pulses.
  if ((value & (1u << 26)) && value != before) m->tNextPulseNs = now;
  if (!(value & (1u << 26))) m->lPulse = 0;
}
