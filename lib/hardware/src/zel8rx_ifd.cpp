// ZEL8/Rx IF digitizer control: settings, the control list handed to the
// card through two buffers in memory B, FIR engine start and stop, one-shot
// commands, the register 35 selector and test switches.
#include <sched.h>

#include <cmath>
#include <cstdio>

#include "tal/timerec.h"
#include "vez/zel8rx_ifd.h"

int iZel8RxIfdBuildList(const int32_t ctl[9], bool newer, int rxMode, float if0MHz, float syMHz,
                        uint32_t out[ZEL8RX_IFD_BUF_WORDS]) {
  int n = 0;
  if (ctl[ZEL8RX_CTL_AFC_ON]) {
    uint32_t v = static_cast<uint32_t>(ctl[ZEL8RX_CTL_AFC_VALUE]);
    uint32_t pin = static_cast<uint32_t>(ctl[ZEL8RX_CTL_FAULT_PIN]);
    uint32_t f = ((((pin & 31) << 1) | ((pin >> 5) & 1)) << 6) | ((v >> 24) & 1);
    out[n++] = ZEL8RX_IFD_AFC1 + f;
    out[n++] = ZEL8RX_IFD_AFC2 + ((v >> 12) & 0xFFF);
    out[n++] = ZEL8RX_IFD_AFC3 + (v & 0xFFF);
  }
  if (ctl[ZEL8RX_CTL_DITHER_ON] || ctl[ZEL8RX_CTL_SWITCH_ON] || newer) {
    uint32_t g = 0;
    if (ctl[ZEL8RX_CTL_DITHER_ON]) g |= static_cast<uint32_t>(ctl[ZEL8RX_CTL_DITHER_CODE]) & 31;
    if (ctl[ZEL8RX_CTL_SWITCH_ON]) g |= (static_cast<uint32_t>(ctl[ZEL8RX_CTL_SWITCH_BITS]) & 7) << 5;
    if (rxMode >= 3 && rxMode <= 5) g |= 1u << 8;
    if (syMHz > 0 && ((static_cast<int>(std::floor(4.0f * if0MHz / syMHz)) + 1) & 2)) g |= 1u << 9;
    out[n++] = ZEL8RX_IFD_OPTIONS + g;
  }
  if (ctl[ZEL8RX_CTL_DAC_ON]) out[n++] = ZEL8RX_IFD_DAC + (static_cast<uint32_t>(ctl[ZEL8RX_CTL_DAC_VALUE]) & 0xFFFF);
  if (n == 0) out[n++] = 0;
  out[n - 1] &= ~ZEL8RX_IFD_MORE;
  return n;
}

static bool list_pending(Zel8RxUnit *u) {
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  return ((r >> 2) & 1) != ((r >> 3) & 1);
}

// A list is never written into a buffer the card has not taken yet: the
// card may be reading it.  The previous list gets a bounded time to be
// taken; after that the new one is refused (the settings stay in the unit
// record, and the next send or engine start delivers them).
tal_status Zel8RxSendIfdControl(Zel8RxUnit *u) {
  uint32_t r0 = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  if (list_pending(u) && !(r0 & ZEL8RX_FIR_RUN)) {
    // The engine is stopped, so nothing reads the list handed over last:
    // it is replaced in place by the newer one (every list carries all the
    // settings), and the engine's start delivers it.
    uint32_t pending = (r0 >> 2) & 1;
    uint32_t words[ZEL8RX_IFD_BUF_WORDS];
    int n = iZel8RxIfdBuildList(u->iIfdCtl, lZel8RxIsDualIfd(u), u->iRxMode, u->fIfFreqMHz[0], u->fSyClkMHz, words);
    uint32_t *dst = u->pMemB + (pending ? ZEL8RX_IFD_BUF1 : ZEL8RX_IFD_BUF0);
    for (int i = 0; i < n; i++) dst[i] = words[i];
    return TAL_SUCCESS;
  }
  if (list_pending(u)) {
    const uint32_t start = GetTimeMs();
    while (list_pending(u)) {
      if (ElapsedMsClamp(GetTimeMs() - start) > static_cast<uint32_t>(ZEL8RX_LIST_WAIT_MS)) {
        tal_report_status_short(ZEL8RX_LIST_NOT_TAKEN);
        return ZEL8RX_LIST_NOT_TAKEN;
      }
      sched_yield();
    }
  }
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  uint32_t buffer = ((r >> 3) & 1) ^ 1;
  uint32_t words[ZEL8RX_IFD_BUF_WORDS];
  int n = iZel8RxIfdBuildList(u->iIfdCtl, lZel8RxIsDualIfd(u), u->iRxMode, u->fIfFreqMHz[0], u->fSyClkMHz, words);
  uint32_t *dst = u->pMemB + (buffer ? ZEL8RX_IFD_BUF1 : ZEL8RX_IFD_BUF0);
  for (int i = 0; i < n; i++) dst[i] = words[i];
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, (r & ~ZEL8RX_FIR_HANDED) | (buffer << 2));
  return TAL_SUCCESS;
}

static bool fir_busy(Zel8RxUnit *u) { return (zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ZEL8RX_FIR_BUSY) != 0; }

void Zel8RxFirEnable(Zel8RxUnit *u, char on) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  if (!on) {
    zel8rxWr(u, ZEL8RX_REG_FIRCTL, r & ~ZEL8RX_FIR_RUN);
    lZel8RxPollWhile(u, "FIR engine busy after stop", fir_busy, 20);
  } else if (!(r & ZEL8RX_FIR_RUN)) {
    if (list_pending(u)) {
      // A list handed over before the last stop was never taken: let the
      // engine take it first, then hand over the current settings.
      zel8rxWr(u, ZEL8RX_REG_FIRCTL, r | ZEL8RX_FIR_RUN);
      Zel8RxSendIfdControl(u);
    } else {
      Zel8RxSendIfdControl(u);
      zel8rxWr(u, ZEL8RX_REG_FIRCTL, zel8rxRd(u, ZEL8RX_REG_FIRCTL) | ZEL8RX_FIR_RUN);
    }
  }
  pthread_mutex_unlock(&u->unitMutex);
}

static tal_status store_and_send(Zel8RxUnit *u, int first, int count, const int32_t *values) {
  pthread_mutex_lock(&u->unitMutex);
  for (int i = 0; i < count; i++) u->iIfdCtl[first + i] = values[i];
  tal_status st = Zel8RxSendIfdControl(u);
  pthread_mutex_unlock(&u->unitMutex);
  return st;
}

tal_status Zel8RxSetAfcOut(Zel8RxUnit *u, char on, uint32_t value, int32_t faultPin) {
  const int32_t v[3] = {on ? 1 : 0, static_cast<int32_t>(value & 0x1FFFFFF), faultPin};
  return store_and_send(u, ZEL8RX_CTL_AFC_ON, 3, v);
}

tal_status Zel8RxSetAfcDac(Zel8RxUnit *u, char on, uint32_t value) {
  const int32_t v[2] = {on ? 1 : 0, static_cast<int32_t>(value & 0xFFFF)};
  return store_and_send(u, ZEL8RX_CTL_DAC_ON, 2, v);
}

tal_status Zel8RxSetDither(Zel8RxUnit *u, char on, float levelDbm) {
  const int32_t v[2] = {on ? 1 : 0, iZel8RxDitherStep(&levelDbm)};
  return store_and_send(u, ZEL8RX_CTL_DITHER_ON, 2, v);
}

tal_status Zel8RxSetIfdSwitch(Zel8RxUnit *u, char on, char swapBurstIf, char swapPrimarySecondary) {
  const int32_t v[2] = {on ? 1 : 0, (swapBurstIf ? 1 : 0) | (swapPrimarySecondary ? 4 : 0)};
  return store_and_send(u, ZEL8RX_CTL_SWITCH_ON, 2, v);
}

tal_status Zel8RxClearIfdControl(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, r & ~(ZEL8RX_FIR_TESTSW | ZEL8RX_FIR_SELECT));
  u->iIfdCtl[ZEL8RX_CTL_AFC_ON] = u->iIfdCtl[ZEL8RX_CTL_DAC_ON] = 0;
  u->iIfdCtl[ZEL8RX_CTL_DITHER_ON] = u->iIfdCtl[ZEL8RX_CTL_SWITCH_ON] = 0;
  tal_status st = Zel8RxSendIfdControl(u);
  pthread_mutex_unlock(&u->unitMutex);
  return st;
}

int iZel8RxDitherStep(float *levelDbm) {
  static const struct {
    float fDbm;
    int iCode;
  } kSteps[6] = {{-57, 1}, {-37, 2}, {-32, 4}, {-27, 16}, {-22, 25}, {-19, 31}};
  float level = *levelDbm;
  if (level < kSteps[0].fDbm - 10) {
    *levelDbm = -120;
    return 0;
  }
  for (int i = 0; i < 5; i++)
    if (level < 0.5f * (kSteps[i].fDbm + kSteps[i + 1].fDbm)) {
      *levelDbm = kSteps[i].fDbm;
      return kSteps[i].iCode;
    }
  *levelDbm = kSteps[5].fDbm;
  return kSteps[5].iCode;
}

void Zel8RxIfdOneShot(Zel8RxUnit *u, uint32_t value, char flag, char secondFlag) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  const uint32_t taken = r & ZEL8RX_FIR_TAKEN;
  r &= ~(ZEL8RX_FIR_RUN | ZEL8RX_FIR_HANDED | ZEL8RX_FIR_ONESHOT);
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, r);
  if (lZel8RxPollWhile(u, "IFD busy before a one-shot command", fir_busy, 20)) {
    u->pMemB[ZEL8RX_IFD_BUF0] = (value & 0xFFFF) | (flag ? 0x10000u : 0);
    r |= ZEL8RX_FIR_ONESHOT | (secondFlag ? ZEL8RX_FIR_ONESHOT2 : 0);
    zel8rxWr(u, ZEL8RX_REG_FIRCTL, r);
    lZel8RxPollWhile(u, "IFD busy after a one-shot command", fir_busy, 20);
  }
  // Buffer 0 now holds the one-shot word, not a list: point the hand-over
  // bit back at the buffer taken last so that no list is left pending.
  r = zel8rxRd(u, ZEL8RX_REG_FIRCTL);
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, (r & ~ZEL8RX_FIR_HANDED) | (taken ? ZEL8RX_FIR_HANDED : 0));
  pthread_mutex_unlock(&u->unitMutex);
}

void Zel8RxSetIfdSelect(Zel8RxUnit *u, int selector) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ~ZEL8RX_FIR_SELECT;
  if (selector == 1) r |= 1u << 7;
  else if (selector == 2) r |= 1u << 6;
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, r);
  pthread_mutex_unlock(&u->unitMutex);
}

void Zel8RxSetTestSwitch(Zel8RxUnit *u, int bits) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ~ZEL8RX_FIR_TESTSW;
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, r | ((static_cast<uint32_t>(bits) & 3) << 4));
  pthread_mutex_unlock(&u->unitMutex);
}
