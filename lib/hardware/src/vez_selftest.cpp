// Self-test patterns of the cards: the bus mirror register test, the memory
// window test and the ramp fill.
#include <cstdlib>

#include "tal/timerec.h"
#include "vez/vez.h"

// Writes patterns and reads them back, gathering faulty bits by OR. The mirror test keeps two
// masks, bits read as 1 when written 0 and the reverse, and returns true on a fault; the memory
// test returns one mask, 0 meaning no difference.
static void mirror_step(vezReg reg, uint32_t written, uint32_t *high, uint32_t *low) {
  vez_wr(reg, written);
  uint32_t read = vez_rd(reg);
  *high |= read & ~written;
  *low |= ~read & written;
}

bool lVezBusMirrorTest(vezReg reg, uint32_t out[2]) {
  uint32_t high = 0, low = 0;
  for (int pass = 0; pass < 500 && high != 0xFFFFFFFF && low != 0xFFFFFFFF; pass++) {
    for (int k = 0; k <= 32; k++) {
      // The modulo brings k = 32 back to bit 0, since shifting by 32 is undefined.
      uint32_t pattern = 1u << (k % 32);
      mirror_step(reg, pattern, &high, &low);
      mirror_step(reg, ~pattern, &high, &low);
    }
    uint32_t a = 0;
    for (int i = 0; i < 500 && high != 0xFFFFFFFF && low != 0xFFFFFFFF; i++) {
      a = a * 7 + static_cast<uint32_t>(rand());
      mirror_step(reg, a, &high, &low);
    }
  }
  out[0] = high;
  out[1] = low;
  return high != 0 || low != 0;
}

uint32_t iVezMemoryTest(uint32_t *window, int count) {
  uint32_t seed = GetTimeMs() * 0x100401u;
  volatile uint32_t *w = window;
  uint32_t bad = 0;
  for (uint32_t v : {seed, ~seed}) {
    // The odd multiplier gives each index a different value, and the window is filled before it is
    // read, so words sharing an address show up. The old contents are lost.
    for (int i = 0; i < count; i++) w[i] = v ^ (static_cast<uint32_t>(i) * 0x7976C755u);
    for (int i = 0; i < count; i++) bad |= v ^ (static_cast<uint32_t>(i) * 0x7976C755u) ^ w[i];
  }
  return bad;
}

void VezFillRamp(uint32_t *window, uint32_t start, uint32_t step, int count) {
  for (int i = 0; i < count; i++) window[i] = start + static_cast<uint32_t>(i) * step;
}
