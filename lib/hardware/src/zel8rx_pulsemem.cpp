// ZEL8/Rx pulse memory: the pulse counter, start and stop of acquisition,
// the header slots of memory A and the bounded test acquisition.
#include <sched.h>

#include <cstring>

#include "tal/timerec.h"
#include "vez/zel8rx.h"

// Starts and stops acquisition, follows the card's 16-bit pulse counter and reads the two-word
// header slots in memory A. The counter is widened to a running total in software, and its low 13
// bits choose one of 8192 slots, so slots are reused as it advances. Card registers are accessed
// under unitMutex, while slot reads take no lock and block transfers use the DMA lock.
int iZel8RxMaxBins() { return 521024; }
int iZel8RxPulseSlots() { return static_cast<int>(ZEL8RX_PULSE_SLOTS); }
int iZel8RxPulseIndexSpan() { return static_cast<int>(ZEL8RX_INDEX_SPAN); }
int iZel8RxPulseBase() { return static_cast<int>(ZEL8RX_PULSE_BASE); }
int iZel8RxRingWraps() { return static_cast<int>(ZEL8RX_RING_WRAPS); }

int32_t iZel8RxPulseCount(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  int32_t v = static_cast<int32_t>(zel8rxRd(u, ZEL8RX_REG_PULSES) & 0xFFFF);
  // The masked difference survives the counter's wrap: from 65530 to 4 it adds 10. This holds as
  // long as fewer than 65536 pulses pass between two calls.
  u->iPulseTotal += (v - u->iPulseCount16) & 0xFFFF;
  u->iPulseCount16 = v;
  int32_t total = u->iPulseTotal;
  pthread_mutex_unlock(&u->unitMutex);
  return total;
}

static bool acq_busy(Zel8RxUnit *u) { return (zel8rxRd(u, ZEL8RX_REG_ACQ) & 4) != 0; }

void Zel8RxAcquire(Zel8RxUnit *u, char on, char modeFlag) {
  pthread_mutex_lock(&u->unitMutex);
  if (on) {
    zel8rxWr(u, ZEL8RX_REG_ACQMODE, modeFlag ? 1 : 3);
    zel8rxWr(u, ZEL8RX_REG_ACQ, 0);
    zel8rxWr(u, ZEL8RX_REG_ACQ, 12);
    zel8rxWr(u, ZEL8RX_REG_ACQ, 1);
    // The next count is taken from zero again, while iPulseTotal keeps running across starts.
    u->iPulseCount16 = 0;
  } else {
    zel8rxWr(u, ZEL8RX_REG_ACQ, 0);
    zel8rxWr(u, ZEL8RX_REG_ACQMODE, 0);
    // The wait is made with unitMutex held. A timeout is reported by the poll itself and not
    // passed to the caller.
    lZel8RxPollWhile(u, "acquisition busy after stop", acq_busy);
  }
  pthread_mutex_unlock(&u->unitMutex);
}

// Two successive equal reads of the counter; a counter that never settles
// (it cannot on a healthy card) is taken at its last reading after a bound.
static uint32_t settled_count(Zel8RxUnit *u) {
  uint32_t a = zel8rxRd(u, ZEL8RX_REG_PULSES) & 0xFFFF;
  for (int tries = 0; tries < 1000; tries++) {
    uint32_t b = zel8rxRd(u, ZEL8RX_REG_PULSES) & 0xFFFF;
    if (a == b) return a;
    a = b;
  }
  tal_report_status(tal_status_args(ZEL8RX_WAIT_TIMEOUT, 3, "%s: %s", u->sName, "pulse counter never settled"), 0);
  return a;
}

int iZel8RxNewestPulse(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  uint32_t v = settled_count(u);
  pthread_mutex_unlock(&u->unitMutex);
  // The newest pulse is one behind the counter; the mask turns a count of 0 into 65535.
  return static_cast<int>((v - 1) & 0xFFFF);
}

void Zel8RxReadHeaderSlot(Zel8RxUnit *u, uint32_t out[2], int index) {
  const volatile uint32_t *slot = u->pMemA + ZEL8RX_PULSE_BASE + 2 * (static_cast<uint32_t>(index) & 0x1FFF);
  out[0] = slot[0];
  out[1] = slot[1];
}

int iZel8RxReadNewestHeaders(Zel8RxUnit *u, uint32_t *out, int count) {
  int newest = iZel8RxNewestPulse(u);
  // Pairs go out newest first, so out needs room for 2 * count words. The mask carries the walk
  // from pulse 0 back to 65535.
  for (int i = 0; i < count; i++) Zel8RxReadHeaderSlot(u, out + 2 * i, (newest - i) & 0xFFFF);
  return newest;
}

tal_status Zel8RxReadHeaderSlotsDMA(Zel8RxUnit *u, uint32_t *out, int first, int count) {
  uint32_t slot = static_cast<uint32_t>(first) & 0x1FFF;
  // The slots end at 8191: a run past it would read whatever follows them.
  if (count <= 0 || slot + static_cast<uint32_t>(count) > ZEL8RX_PULSE_SLOTS)
    return tal_errno_status_args(EINVAL, 1, "Zel8RxReadHeaderSlotsDMA()");
  Zel8RxLockDMA(u);
  const uint32_t *buf = iZel8RxStartDMA(u, 0, ZEL8RX_PULSE_BASE + 2 * slot, 2 * count);
  tal_status st = buf ? Zel8RxWaitForDMA(u) : tal_errno_status_args(EIO, 1, "Zel8RxReadHeaderSlotsDMA()");
  // The copy is made before the unlock, while the DMA buffer still belongs to this transfer.
  if (buf && st == TAL_SUCCESS) memcpy(out, buf, 8u * static_cast<uint32_t>(count));
  Zel8RxUnlockDMA(u);
  return st;
}

tal_status Zel8RxTestAcquire(Zel8RxUnit *u, int pulses, char modeFlag) {
  if (pulses <= 0) return TAL_SUCCESS;
  // The cap keeps the clearing below inside the slots, at 8 bytes each.
  if (pulses > static_cast<int>(ZEL8RX_PULSE_SLOTS)) pulses = ZEL8RX_PULSE_SLOTS;
  pthread_mutex_lock(&u->unitMutex);
  zel8rxWr(u, ZEL8RX_REG_ACQ, 0);
  lZel8RxPollWhile(u, "acquisition busy before a test acquisition", acq_busy);
  memset(u->pMemA + ZEL8RX_PULSE_BASE, 0, 8u * static_cast<uint32_t>(pulses));
  zel8rxWr(u, ZEL8RX_REG_ACQMODE, modeFlag ? 1 : 3);
  zel8rxWr(u, ZEL8RX_REG_ACQ, 0);
  zel8rxWr(u, ZEL8RX_REG_ACQ, 12);
  zel8rxWr(u, ZEL8RX_REG_ACQ, 17);
  u->iPulseCount16 = 0;
  // No 16-bit count can equal this value, so the first pass always counts as movement and sets the
  // timer.
  uint32_t lastValue = 0xFFFFFFFF;
  uint32_t lastMoved = GetTimeMs();
  tal_status st = TAL_SUCCESS;
  for (;;) {
    uint32_t now = GetTimeMs();
    uint32_t v = zel8rxRd(u, ZEL8RX_REG_PULSES) & 0xFFFF;
    if (v != lastValue) {
      lastValue = v;
      lastMoved = now;
      // The counter has to go past the request: for 100 pulses the loop ends at 101 or later.
      if (v > static_cast<uint32_t>(pulses)) break;
    } else if ((zel8rxRd(u, ZEL8RX_REG_BANKS) & 0x8000) || ElapsedMsClamp(now - lastMoved) > 25) {
      // Reached when the count stood still and either bit 15 of the bank register is set or more
      // than 25 ms have passed without movement.
      st = ZEL8RX_NO_PULSES;
      break;
    }
    // The mutex is let go between polls so that other threads can reach the card during the test.
    pthread_mutex_unlock(&u->unitMutex);
    sched_yield();
    pthread_mutex_lock(&u->unitMutex);
  }
  zel8rxWr(u, ZEL8RX_REG_ACQ, 0);
  zel8rxWr(u, ZEL8RX_REG_ACQMODE, 0);
  pthread_mutex_unlock(&u->unitMutex);
  return st;
}
