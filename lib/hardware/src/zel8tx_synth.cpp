// ZEL8/Tx clock synthesizer: programming (serial PLL stream on the newer
// card, ratio register on the older one) and the lock status.
#include <algorithm>

#include "tal/timerec.h"
#include "vez/pll.h"
#include "vez/zel8tx.h"

// Older card: a ratio input as its register field (0 for inputs of 0 or less).
static uint32_t ratio_field(int v) { return static_cast<uint32_t>(std::clamp(v, 1, 512) - 1); }

tal_status iZel8TxProgramSynth(Zel8TxUnit *u, bool enable, int pllSource, int numerator, int denominator) {
  pthread_mutex_lock(&u->mutex);
  u->lSynthOn = enable ? 1 : 0;
  if (lZel8TxIsNewer(u)) {
    pllSequence seq;
    pllSequenceInit(&seq, numerator, denominator, ZEL8TX_PLL_TARGET, false);
    const uint32_t source = (static_cast<uint32_t>(pllSource) << 4) & 0x30;
    for (int v = pllSequenceNext(&seq); v >= 0; v = pllSequenceNext(&seq))
      zel8txWr(u, ZEL8TX_REG_SYNTH_NEW, source | (static_cast<uint32_t>(v) & 7));
  } else {
    uint32_t value = ratio_field(numerator) << 12 | ratio_field(denominator) | 0x4000000;
    if (pllSource & 1) value |= 0x1000000;
    if (pllSource & 2) value |= 0x2000000;
    zel8txWr(u, ZEL8TX_REG_SYNTH_OLD, enable ? value : 0);
  }
  pthread_mutex_unlock(&u->mutex);
  return TAL_SUCCESS;
}

bool lZel8TxSynthLocked(Zel8TxUnit *u) {
  pthread_mutex_lock(&u->mutex);
  bool locked = false;
  if (!u->lSynthOn) {
    locked = false;
  } else if (lZel8TxIsNewer(u)) {
    locked = (zel8txRd(u, ZEL8TX_REG_SYNTH_NEW) & 0x100) != 0;
  } else {
    uint32_t now = GetTimeMs();
    if (zel8txRd(u, ZEL8TX_REG_SYNTH_OLD) & (1u << 27)) {
      locked = true;
      u->iLockSeenMs = now;
    } else if (ElapsedMsClamp(now - u->iLockSeenMs) < ZEL8TX_LOCK_HOLD_MS) {
      locked = true;
    } else {
      u->iLockSeenMs = now - 0x80000000u;  // unlocked until the next pulse
    }
  }
  pthread_mutex_unlock(&u->mutex);
  return locked;
}

bool lZel8TxSynthUnlocked(Zel8TxUnit *u) { return u->lSynthOn && !lZel8TxSynthLocked(u); }
