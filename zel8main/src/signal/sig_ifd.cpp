// IF digitizer settings of both Rx cards (clock and IFs, PLL word, dither,
// input swaps) and the host's user (I,Q) bits stamped into pulse headers.
#include <pthread.h>

#include <cstring>

#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

tal_status iApplyRxSettings() {
  const zel8NV *nv = nvLive();
  const float ifs[2] = {nv->fifreq, nv->fifreq_drx};
  tal_status first = TAL_SUCCESS, second = TAL_SUCCESS;
  if (zm.rx[0]) first = iZel8RxSetClocks(zm.rx[0], nv->fSyClk, ifs, char(nv->lifsign != 0));
  if (zm.rx[1]) second = iZel8RxSetClocks(zm.rx[1], nv->fSyClk, ifs, char(nv->lifsign != 0));
  return first != TAL_SUCCESS ? first : second;
}

// PLL ratio of an older single-IFD card, carried over its AFC DAC channel.
static uint32_t iPllDacWord(const zel8NV *nv) {
  uint32_t w = (uint32_t(nv->iPllNumer - 1) & 0x7F) << 7 | (uint32_t(nv->iPllDenom - 1) & 0x7F);
  if (!nv->lPllPosFreqDev) w += 0x4000;
  return w;
}

// The input swaps last sent to the IF digitizers.
static bool gBurstSwap = false, gIfSwap = false;

void reloadIfdControl() { setIfdInputSwap(gBurstSwap, gIfSwap); }

void setIfdInputSwap(bool burstSwap, bool ifSwap) {
  gBurstSwap = burstSwap;
  gIfSwap = ifSwap;
  if (!zm.rx[0]) return;
  const zel8NV *nv = nvLive();
  Zel8RxUnit *cards[2] = {zm.rx[0], zm.rx[1]};
  for (Zel8RxUnit *u : cards)
    if (u) Zel8RxFirEnable(u, 0);
  for (Zel8RxUnit *u : cards)
    if (u) Zel8RxClearIfdControl(u);
  if ((nv->ifdconf & 2) && !lZel8RxIsDualIfd(zm.rx[0]))
    for (Zel8RxUnit *u : cards)
      if (u) Zel8RxSetAfcDac(u, 1, iPllDacWord(nv));
  if (pZel8RxIfdStatus(zm.rx[0])->lIfdExtended) {
    for (Zel8RxUnit *u : cards)
      if (u) Zel8RxSetDither(u, 1, nv->fDitherPower);
    for (Zel8RxUnit *u : cards)
      if (u) Zel8RxSetIfdSwitch(u, 1, char(burstSwap), char(ifSwap));
  }
  afcOutputRefresh();
  for (Zel8RxUnit *u : cards)
    if (u) Zel8RxFirEnable(u, 1);
}

// ---------------------------------------------------------------------------
// User (I,Q) bits: a ring of requests timed to the receiver's clock counter.

namespace {
constexpr int UIQ_RING = 40;
struct uiqRequest {
  uint32_t iCount;      // sample-clock count at the request
  uint32_t iTime;       // the same in ms
  uint32_t iPerm[2];
  uint32_t iOnce[2];
};
static_assert(sizeof(uiqRequest) * UIQ_RING == 960);

pthread_mutex_t uiqMutex = PTHREAD_MUTEX_INITIALIZER;
uint32_t iUiqPerm[2], iUiqPermApplied[2];
uiqRequest uiqRing[UIQ_RING];
int uiqHead, uiqTail;
} // namespace

void clearUiqBits() {
  pthread_mutex_lock(&uiqMutex);
  uiqHead = uiqTail = 0;
  std::memset(uiqRing, 0, sizeof uiqRing);
  iUiqPerm[0] = iUiqPerm[1] = iUiqPermApplied[0] = iUiqPermApplied[1] = 0;
  pthread_mutex_unlock(&uiqMutex);
}

void startUiqBits() {
  pthread_mutex_lock(&uiqMutex);
  iUiqPermApplied[0] = iUiqPerm[0];
  iUiqPermApplied[1] = iUiqPerm[1];
  pthread_mutex_unlock(&uiqMutex);
}

void getUiqPermWords(uint16_t out[4]) {
  pthread_mutex_lock(&uiqMutex);
  for (int k = 0; k < 2; k++) {
    out[2 * k] = uint16_t(iUiqPerm[k] & 0xFFFF);
    out[2 * k + 1] = uint16_t(iUiqPerm[k] >> 16);
  }
  pthread_mutex_unlock(&uiqMutex);
}

void setUiqBitsWords(Zel8RxUnit *rx, const uint32_t value[2], const uint32_t mask[2], const uint32_t once[2]) {
  // Read the card before taking our mutex: the card's own mutex may wait.
  uint32_t count = rx ? iZel8RxClockCount(rx) : 0;
  uint32_t ms = rx ? uint32_t(iZel8RxCountToMs(rx, int32_t(count))) : 0;
  pthread_mutex_lock(&uiqMutex);
  for (int k = 0; k < 2; k++) iUiqPerm[k] = (iUiqPerm[k] & ~mask[k]) | value[k];
  uiqRequest &e = uiqRing[uiqHead];
  int next = (uiqHead + 1) % UIQ_RING;
  e.iCount = count;
  e.iTime = ms;
  e.iPerm[0] = iUiqPerm[0];
  e.iPerm[1] = iUiqPerm[1];
  e.iOnce[0] |= once[0];
  e.iOnce[1] |= once[1];
  // A full ring rewrites the head entry in place; it becomes pending with
  // everything accumulated at the first later request that finds room.
  if (next != uiqTail) uiqHead = next;
  pthread_mutex_unlock(&uiqMutex);
}

static void pack(const uint16_t *w, uint32_t out[2]) {
  for (int k = 0; k < 2; k++) out[k] = w ? uint32_t(w[2 * k]) | uint32_t(w[2 * k + 1]) << 16 : 0;
}

void setUiqBits(Zel8RxUnit *rx, const uint16_t *w0to3, const uint16_t *w4to7, const uint16_t *w8to11) {
  uint32_t value[2], mask[2], once[2];
  pack(w0to3, value);
  pack(w4to7, mask);
  pack(w8to11, once);
  setUiqBitsWords(rx, value, mask, once);
}

void applyUiqBits(zel8PulseHdr *hdr) {
  pthread_mutex_lock(&uiqMutex);
  // Requests more than 20 s older than the pulse are dropped.
  while (uiqTail != uiqHead && int32_t(hdr->iBtimeAPI - uiqRing[uiqTail].iTime) > 20000) {
    uiqRing[uiqTail] = uiqRequest{};
    uiqTail = (uiqTail + 1) % UIQ_RING;
  }
  if (uiqTail != uiqHead && int32_t(hdr->iSysTime - uiqRing[uiqTail].iCount) >= 0) {
    uiqRequest &e = uiqRing[uiqTail];
    iUiqPermApplied[0] = e.iPerm[0];
    iUiqPermApplied[1] = e.iPerm[1];
    hdr->uiqOnce[0] = e.iOnce[0];
    hdr->uiqOnce[1] = e.iOnce[1];
    e = uiqRequest{};
    uiqTail = (uiqTail + 1) % UIQ_RING;
  }
  hdr->uiqPerm[0] = iUiqPermApplied[0];
  hdr->uiqPerm[1] = iUiqPermApplied[1];
  pthread_mutex_unlock(&uiqMutex);
}
