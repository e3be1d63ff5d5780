// Simulated ZEL8/Tx waveform memory: plays a channel's step words on paper.
// A step word: bit 15 coarse magnitude (units of 8), bits 9-14 signed
// magnitude step, bits 0-8 signed phase step in units of 16 of a 16-bit
// binary angle.  The word 0x00000100 closes a waveform.
#include "vezsim/zel8tx_inspect.h"

constexpr uint32_t kClosingWord = 0x00000100;

static int32_t signed_field(uint32_t v, int bits) {
  uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

int vezsim_tx_decode_wave(const uint32_t *words, int maxWords, vezsimTxSample *out, int max) {
  int32_t mag = 0;
  uint32_t phase = 0;
  int n = 0;
  for (int i = 0; i < maxWords; i++) {
    if (words[i] == kClosingWord) return n;
    for (int half = 0; half < 2; half++) {
      uint32_t s = words[i] >> (16 * half) & 0xFFFF;
      int32_t dm = signed_field(s >> 9 & 0x3F, 6);
      mag += (s & 0x8000) ? dm * 8 : dm;
      phase += static_cast<uint32_t>(signed_field(s & 0x1FF, 9) * 16);
      if (n < max) out[n] = vezsimTxSample{static_cast<int16_t>(mag), static_cast<uint16_t>(phase)};
      n++;
    }
  }
  return -1;
}
