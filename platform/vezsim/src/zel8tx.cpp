// Register model of the ZEL8/Tx transmit-waveform card (64 words); the
// waveform channels come with their own model later.
#include "simstate.h"

enum : uint32_t {
  TX_RESET = 0, TX_MIRROR = 6, TX_CHAN0 = 8, TX_SYNTH_OLD = 13, TX_SYNTH_NEW = 14, TX_LINK = 15,
};

uint32_t vezsim_tx_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  switch (word) {
    case TX_MIRROR: return vezsim_mirror(cs, cs->regs[word]);
    case TX_CHAN0: case TX_CHAN0 + 1: case TX_CHAN0 + 2:
      return vezsim_chan_read(&cs->chan[word - TX_CHAN0], now);
    case TX_SYNTH_OLD:  // lock pulse (bit 27) while the synthesizer is on (bit 26)
      return (cs->regs[word] & 0x07FFFFFF) | ((cs->regs[word] & (1u << 26)) ? 1u << 27 : 0);
    case TX_SYNTH_NEW:  // always locked
      return (cs->regs[word] & 0xFF) | 0x100;
    default: return cs->regs[word];
  }
}

void vezsim_tx_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  switch (word) {
    case TX_RESET:
      if (value == 185) vezsim_card_reset(cs);
      return;
    case TX_CHAN0: case TX_CHAN0 + 1: case TX_CHAN0 + 2:
      vezsim_chan_write(cs, &cs->chan[word - TX_CHAN0], value, now);
      return;
    default: cs->regs[word] = value;
  }
}
