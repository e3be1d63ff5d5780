// The transmitter's phase per pulse: a fixed phase, a random phase per
// pulse (kept to its top bits, as a phase shifter of that many bits would),
// or a list of codes played in turn.  A pure function of the pulse number,
// so any pulse's phase can be found again (second-trip echoes use the phase
// of the pulse before).
#include "rxmodel.h"

uint16_t vezsim_rx_tx_phase(const vezsimRxScenario *s, uint64_t n) {
  switch (s->iTxModel) {
    case VEZSIM_TX_RANDOM: {
      int bits = s->iTxBits < 1 ? 1 : s->iTxBits > 16 ? 16 : s->iTxBits;
      uint16_t mask = static_cast<uint16_t>(0xFFFF << (16 - bits));
      return static_cast<uint16_t>(vezsim_hash64(n ^ (static_cast<uint64_t>(s->iSeed) << 40) ^ 0x7478ull) >> 48) & mask;
    }
    case VEZSIM_TX_CODES:
      return s->nTxCodes ? s->iTxCode[n % s->nTxCodes] : s->iTxFixed;
    default:
      return s->iTxFixed;
  }
}
