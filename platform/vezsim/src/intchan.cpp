// Interrupt channels: compare counters on selectable clock sources, and the
// driver's wait for latched interrupt bits.
//
// A channel register reads as bit 31 (set while not armed) | counter & mask.
// Writes: 0x04000000 | target loads the target, 0x08000000 (+0x10000000,
// +0x20000000) selects the clock source, 0x40000000 arms, 0x80000000
// disarms.  Arming computes when the counter will next equal the target;
// the model fires the channel (bit 31 set, its interrupt bit latched, every
// waiter woken) when that time has come.  Disarming an armed channel fires
// it too, so that a waiter blocked on it wakes.
#include <cerrno>
#include <climits>
#include <cmath>

#include <algorithm>

#include "zel8rx_diag_sim.h"

static double chan_counts(const vezsimChannel *ch, int64_t now) {
  return ch->fBase + static_cast<double>(now - ch->tBaseNs) * ch->fRateHz[ch->iSource] * 1e-9;
}

uint32_t vezsim_chan_count(const vezsimChannel *ch, int64_t now) {
  double c = std::floor(chan_counts(ch, now));
  return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(c, 4294967296.0))) & ch->iMask;
}

uint32_t vezsim_chan_read(const vezsimChannel *ch, int64_t now) {
  return (ch->lArmed ? 0u : VEZ_INT_DISARM) | vezsim_chan_count(ch, now);
}

static void chan_rebase(vezsimChannel *ch, int64_t now) {
  ch->fBase = chan_counts(ch, now);
  ch->tBaseNs = now;
}

// Time at which the counter next equals the target (now when it equals it).
static void chan_schedule(vezsimChannel *ch, int64_t now) {
  double rate = ch->fRateHz[ch->iSource];
  if (rate <= 0) {
    ch->tDueNs = LLONG_MAX;
    return;
  }
  double c = chan_counts(ch, now);
  double whole = std::floor(c);
  uint32_t cur = vezsim_chan_count(ch, now);
  uint32_t dist = (ch->iTarget - cur) & ch->iMask;
  if (dist == 0) {
    ch->tDueNs = now;
    return;
  }
  double wait = (static_cast<double>(dist) - (c - whole)) / rate * 1e9;
  ch->tDueNs = now + static_cast<int64_t>(std::ceil(wait));
}

static void chan_fire(vezsimCardState *cs, vezsimChannel *ch, int64_t at) {
  ch->tFiredNs = at;
  ch->lArmed = 0;
  ch->tDueNs = LLONG_MAX;
  cs->iPending |= 1u << ch->iBit;
  vezsim_wake(&cs->cond);
}

void vezsim_chan_disarm(vezsimCardState *cs, vezsimChannel *ch, int64_t now) {
  if (ch->lArmed) chan_fire(cs, ch, now);
}

void vezsim_chan_write(vezsimCardState *cs, vezsimChannel *ch, uint32_t value, int64_t now) {
  if (value & VEZ_INT_DISARM) {
    vezsim_chan_disarm(cs, ch, now);
    return;
  }
  if (value & VEZ_INT_LOAD) ch->iTarget = value & ch->iMask;
  if (value & VEZ_INT_MODE) {
    chan_rebase(ch, now);
    ch->iSource = ((value & VEZ_INT_MODE0) ? 1u : 0u) | ((value & VEZ_INT_MODE1) ? 2u : 0u);
  }
  if (value & VEZ_INT_ARM) ch->lArmed = 1;
  if (ch->lArmed && (value & (VEZ_INT_LOAD | VEZ_INT_MODE | VEZ_INT_ARM))) chan_schedule(ch, now);
}

void vezsim_chan_advance(vezsimCardState *cs, int64_t now) {
  for (vezsimChannel &ch : cs->chan)
    if (ch.lArmed && ch.tDueNs <= now) chan_fire(cs, &ch, ch.tDueNs);
}

int64_t vezsim_next_due(const vezsimCardState *cs, uint32_t bits) {
  int64_t next = LLONG_MAX;
  for (const vezsimChannel &ch : cs->chan)
    if (ch.lArmed && (bits & (1u << ch.iBit)) && ch.tDueNs < next) next = ch.tDueNs;
  if (cs->lDmaBusy && (bits & 1u) && cs->tDmaDoneNs < next) next = cs->tDmaDoneNs;
  if (cs->iKind == VEZSIM_ZEL8RX) next = std::min(next, vezsim_rx_capture_due(const_cast<vezsimCardState *>(cs), bits));
  return next;
}

// RDAIOC_WAITINT (card mutex held): returns at once, clearing them, when
// requested bits are latched; otherwise sleeps until the next due event of
// the set or a wake-up.  After the bound it returns 0 when an event of the
// set is still scheduled (the caller looks again) and ETIMEDOUT when none is.
int vezsim_wait_int(vezsimCardState *cs, uint32_t bits) {
  int64_t now = vezsim_now_ns();
  const int64_t deadline = now + VEZSIM_WAIT_BOUND_NS;
  for (;;) {
    vezsim_card_advance(cs, now);
    if (cs->iPending & bits) {
      cs->iPending &= ~bits;
      return 0;
    }
    int64_t next = vezsim_next_due(cs, bits);
    if (now >= deadline) {
      if (next != LLONG_MAX) return 0;
      errno = ETIMEDOUT;
      return -1;
    }
    vezsim_wait_until(&cs->cond, &cs->mutex, next < deadline ? next : deadline);
    now = vezsim_now_ns();
  }
}
