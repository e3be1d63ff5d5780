// KX-44 incremental encoders (word 48 EL, word 49 AZ): a 6-bit up/down
// count, bit 13 index seen, bit 14 error.  The caller's record holds the
// position in counts over a turn of (counts per cycle x cycles per turn).
#include <cstdint>

#include "tal/angle.h"
#include "vez/kx44_panel.h"

static int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int iKx44ReadEncoder(Kx44Unit *u, bool az, kx44Encoder *enc, const uint16_t *coarse) {
  uint32_t w = kx44Rd(u, az ? KX44_REG_ENC_AZ : KX44_REG_ENC_EL);
  int32_t delta = static_cast<int32_t>((w - static_cast<uint32_t>(enc->iLastRaw)) & KX44_ENC_COUNT);
  if (delta >= 32) delta -= 64;
  int64_t c = clampi(enc->iCountsPerCycle, 1, 20480);
  int64_t d = clampi(enc->iCyclesPerTurn, 1, 24);
  int64_t p = clampi(enc->iPosition, 0, 0x77FFF);
  int64_t f = c * d;
  int result = 0;
  int64_t pos = p;
  if (w & KX44_ENC_INDEX) {
    pos = c * (((p + c / 2) / c) % d);
    enc->lSynced = 1;
    result |= 1;
  } else if (w & KX44_ENC_ERROR) {
    enc->lSynced = 0;
    result |= 2;
  } else {
    pos = p + (enc->lReverse ? -delta : delta);
    pos = ((pos % f) + f) % f;
  }
  // Several cycles a turn: move by whole cycles to the one nearest the
  // coarse angle.
  if (coarse && d > 1) {
    int64_t q = (f * (*coarse >> 4)) >> 12;
    int64_t k = ((((q - pos + f) % f + f) % f) + c / 2) / c;
    pos = (pos + c * k) % f;
  }
  enc->iPosition = static_cast<int32_t>(pos);
  enc->iLastRaw = static_cast<int32_t>(w);
  enc->iAngle = iDegToBin16(static_cast<float>(static_cast<double>(pos) * 360.0 / static_cast<double>(f)));
  return result;
}
