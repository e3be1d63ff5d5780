// lineplan -Buzz: counting patterns on the routed control lines and the
// routed status lines printed whenever they change, for ever.
#include <cstdio>
#include <cstring>

#include "lineplan.h"
#include "tal/timerec.h"

// Byte offsets of the signal groups in the control and status tables
// (signal n is bit n mod 8 of byte n div 8).
constexpr int CTL_PED_AZ = 0;     // cPedAZ[15:0], signals 0..15
constexpr int CTL_PED_EL = 2;     // cPedEL[15:0], 16..31
constexpr int CTL_EARTH_AZ = 4;   // cEarthAZ[15:0], 32..47
constexpr int CTL_EARTH_EL = 6;   // cEarthEL[15:0], 48..63
constexpr int CTL_PWIDTH = 11;    // cPWidth[3:0], 88..91 (92..95 unnamed)
constexpr int STS_PED_AZ = 0;     // sPedAZ[15:0], 0..15
constexpr int STS_PED_EL = 2;     // sPedEL[15:0], 16..31
constexpr int STS_PWIDTH = 13;    // the byte of sPWidth[3:0], 104..111
constexpr int STS_AUX = 29;       // sAux[31:0], 232..263
static_assert(STS_AUX + 4 <= LPL_STS_BYTES && CTL_PWIDTH < LPL_CTL_BYTES);

// The values that are printed; a line is printed when any of them changes.
struct buzzShown {
  uint16_t iAz, iEl;
  uint8_t iPw;
  uint8_t aux[4];  // sAux bits 0..7 first
};

static uint16_t get16(const uint8_t *t, int at) { return static_cast<uint16_t>(t[at] | t[at + 1] << 8); }
static void step16(uint8_t *t, int at, int by) {
  uint16_t v = static_cast<uint16_t>(get16(t, at) + by);
  t[at] = static_cast<uint8_t>(v);
  t[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Four 2 s square waves, each 500 ms behind the one before.
static uint8_t pulse_width_bits(uint32_t t) {
  uint8_t bits = 0;
  for (uint32_t k = 0; k < 4; k++)
    if ((t + 250 * k) % 2000 < 1000) bits = static_cast<uint8_t>(bits | 1u << k);
  return bits;
}

static void show_status(const uint8_t *sts, buzzShown *last) {
  buzzShown now{};
  now.iAz = get16(sts, STS_PED_AZ);
  now.iEl = get16(sts, STS_PED_EL);
  now.iPw = sts[STS_PWIDTH];
  memcpy(now.aux, sts + STS_AUX, sizeof now.aux);
  if (now.iAz == last->iAz && now.iEl == last->iEl && now.iPw == last->iPw &&
      memcmp(now.aux, last->aux, sizeof now.aux) == 0)
    return;
  fprintf(stderr, "  AZ:%4.4X   EL:%4.4X   PW:%X   Aux: %2.2X %2.2X %2.2X %2.2X\n", now.iAz, now.iEl, now.iPw,
          now.aux[3], now.aux[2], now.aux[1], now.aux[0]);
  *last = now;
}

void BuzzLoop(lplContext *ctx, const lplToolUnits *units) {
  fputs("Running perpetual control/status loop...\n", stderr);
  buzzShown last{};
  for (uint32_t pass = 0;; pass++) {
    uint8_t *ctl = lplLock(ctx);
    step16(ctl, CTL_PED_AZ, 1);
    step16(ctl, CTL_PED_EL, -1);
    step16(ctl, CTL_EARTH_AZ, 1);
    step16(ctl, CTL_EARTH_EL, -1);
    if ((pass & 0xFF) == 0) {
      uint32_t t = GetTimeMs();
      const uint8_t *sts = lplReadStatusLines(ctx, nullptr);
      ctl[CTL_PWIDTH] = pulse_width_bits(t);
      int k = static_cast<int>(t % 90 / 10);
      for (Kx44Unit *u : units->kx)
        if (u) Kx44SetPhaseMode(u, true, (1 << k) - 1);
      show_status(sts, &last);
    }
    lplWriteControlLines(ctx);
    lplUnlock(ctx);
  }
}
