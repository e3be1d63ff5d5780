// The simulated ZEL8/Rx pulse engine: the bank engine (register 34) plays
// the pulse queue in AQ clocks, and while acquisition runs (registers 9, 10,
// 11, 44) every pulse gets its SY time stamp, its header slot and its
// packed (I,Q) words in the data ring of memory A.
//
// Behaviour chosen where the driver leaves the card open:
//  - a pulse lasts its run clocks plus 5 clocks of pulse-word overhead, so
//    the driver's closing run (Q + P S - total - 5) makes the PRT exact;
//  - a pulse is stored whole at its start (its header slot is complete once
//    register 11 has counted it); its time stamp is the SY count at the
//    start of its run list;
//  - a bank switch happens at the end of the pulse in play; command bits
//    21, 22, 23 make it wait until timer 0, 1, 2 has fired after the write;
//    bit 20 and the at-once bit 19 need nothing more;
//  - with the bank-overrun fault a switch written with bit 19 stops the
//    engine instead (read bit 19); the next programming write restarts it;
//  - a bank whose last pulse has no continue flag ends after it: the engine
//    halts (read bit 16) unless a switch is pending; an empty pulse (an empty
//    bank) or a malformed list halts it too;
//  - header word 1 bit 19 marks a blanked pulse: it is set while the tag
//    word (register 39) has its on bit 30;
//  - register 10 reads the data ring position of the next pulse;
//  - with an external trigger (bit 12) a pulse starts at the first trigger
//    edge not before the end of the previous pulse; without a trigger (rate
//    0 or the no-trigger fault) no pulse comes and bit 15 reads set;
//  - every pulse the engine plays is a trigger-out edge; with bits 12 to 14
//    all set (the secondary card of receiver mode 2) the external trigger is
//    the other ZEL8/Rx card's trigger out while that card plays pulses of its
//    own (its trigger output wired to this card's input), so both cards'
//    pulses start together; otherwise, and when there is no such card, the
//    configured trigger rate.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "zel8rx_diag_sim.h"

enum : uint32_t {
  B_RUN = 1, B_BUSY = 2, B_HALF_IN = 4, B_HALF_RUN = 8, B_EXT = 1u << 12, B_NOTRIG = 1u << 15,
  B_HALTED = 1u << 16, B_FORCE = 1u << 17, B_PENDING = 1u << 18, B_ONCE = 1u << 19,
};
constexpr uint32_t RING_WORDS = 0x70000;

uint32_t vezsim_rx_sy(const vezsimCardState *cs, int64_t now) {
  double c = cs->fSyBase + static_cast<double>(now - cs->tSyBaseNs) * cs->fSyHz * 1e-9;
  return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(std::floor(c), 4294967296.0)));
}

static double aq_hz(const vezsimCardState *cs) { return cs->fSyHz / vezsim_rx_inputs(cs); }

static int64_t clock_ns(const vezsimCardState *cs, const vezsimRxEngine *e, int64_t clock) {
  return e->tOriginNs + static_cast<int64_t>(std::ceil(static_cast<double>(clock) * 1e9 / aq_hz(cs)));
}

void vezsim_rx_defaults(vezsimCardState *cs) {
  vezsimRxModel *m = vezsim_rx_model(cs);
  memset(static_cast<void *>(m), 0, sizeof *m);
  vezsim_rx_scenario_defaults(&m->scen);
  // Default range bins: the burst sample at clock 0, then 1000 bins every
  // 60 SY clocks (125 m at 72 MHz).
  m->range.iCount = 1001;
  m->range.iWordsPerBin = 1;
  for (int j = 0; j < m->range.iCount; j++) m->range.iClock[j] = static_cast<uint32_t>(60 * j);
  m->range.iGeneration = 1;
}

static void start_engine(vezsimCardState *cs, vezsimRxEngine *e, int64_t at) {
  e->tOriginNs = at;
  e->iSyOrigin = vezsim_rx_sy(cs, at);
  e->iClock = e->iPulseEndClock = 0;
  e->lRunning = 1;
  e->lHalted = e->lOverrun = e->lStopReq = e->lBankEnded = 0;
  e->iHalf = static_cast<int32_t>((e->iReg34 >> 2) & 1);
  e->iBank = static_cast<int32_t>((e->iReg34 >> 4) & 63);
  e->iNextWord = 0;
  e->iTag = e->iReg34 >> 24;
}

// Whether a pending switch may happen at time t: every timer it names has
// fired since it was written.
static bool switch_due(const vezsimCardState *cs, const vezsimRxEngine *e, int64_t t, int64_t *when) {
  uint32_t timers = (e->iPendCmd >> 21) & 7;
  int64_t at = e->tPendNs;
  for (int j = 0; j < 3; j++) {
    if (!(timers & (1u << j))) continue;
    int64_t f = cs->chan[j].tFiredNs;
    if (f < e->tPendNs || f > t) return false;
    if (f > at) at = f;
  }
  if (when) *when = at;
  return true;
}

// The other ZEL8/Rx cards of the simulation, looked up once per thread and
// card (reading the simulator's file and opening each card's node on every
// access cost two file opens per pulse): kept while no card mapping of this
// process has been retired since (a simulation built anew retires them).  A
// lookup that finds none is not kept (the simulation may still be in the
// making).
struct rxPeers {
  const vezsimCardState *cs;
  uint64_t iEpoch;
  int32_t nPeers;
  vezsimCardState *peer[VEZSIM_MAX_CARDS];
};

static const rxPeers *rx_peers(const vezsimCardState *cs) {
  constexpr int SLOTS = 4;
  static thread_local rxPeers cache[SLOTS];
  static thread_local int next;
  const uint64_t epoch = vezsim_card_epoch();
  for (const rxPeers &p : cache)
    if (p.cs == cs && p.iEpoch == epoch && p.nPeers > 0) return &p;
  static thread_local rxPeers found;
  found = rxPeers{cs, epoch, 0, {}};
  vezsimGlobal g{};
  if (!vezsim_read_global(&g)) return &found;
  for (int k = 0; k < std::min(g.iCards, VEZSIM_MAX_CARDS); k++) {
    char node[17];
    memcpy(node, g.sNode[k], 16);
    node[16] = 0;
    if (strncmp(node, "zel8rx-", 7) != 0 || strcmp(node, cs->sNode) == 0) continue;
    vezsimCardState *other = vezsim_card_state(node);
    if (other && other->iKind == VEZSIM_ZEL8RX) found.peer[found.nPeers++] = other;
  }
  // A mapping made during the lookup may have retired another: look again next time.
  if (found.nPeers > 0 && vezsim_card_epoch() == epoch) {
    cache[next] = found;
    next = (next + 1) % SLOTS;
  }
  return &found;
}

// The other ZEL8/Rx card whose trigger out drives this card's input: with
// bits 12 to 14 set, the first other receiver card that plays pulses on its
// own timing, brought up to time now first (as the real card runs on its
// own, its pulses up to now exist; the lock order is always this card, then
// the source, which never takes another card's trigger).  None otherwise.
static const vezsimRxEngine *trigger_source(const vezsimCardState *cs, const vezsimRxEngine *e, int64_t now) {
  constexpr uint32_t LINKED = 7u << 12;
  if ((e->iReg34 & LINKED) != LINKED) return nullptr;
  const rxPeers *peers = rx_peers(cs);
  for (int k = 0; k < peers->nPeers; k++) {
    vezsimCardState *other = peers->peer[k];
    const vezsimRxEngine *o = &vezsim_rx_model(other)->engine;
    const uint32_t reg = __atomic_load_n(&o->iReg34, __ATOMIC_RELAXED);
    if (!__atomic_load_n(&o->lRunning, __ATOMIC_RELAXED) || (reg & LINKED) == LINKED) continue;
    vezsim_lock(&other->mutex);
    vezsim_card_advance(other, now);
    pthread_mutex_unlock(&other->mutex);
    return o;
  }
  return nullptr;
}

static bool trigger_present(const vezsimCardState *cs, const vezsimRxEngine *e, const vezsimRxEngine *source) {
  if (cs->faults.lNoTrigger) return false;
  if (source) return true;
  return !(e->iReg34 & B_EXT) || cs->fTriggerHz > 0;
}

// A pulse start as a trigger-out edge.
static void trigger_out(vezsimRxEngine *e, int64_t startNs) {
  const uint64_t n = e->iTrigOutCount;
  __atomic_store_n(&e->tTrigOutNs[n % VEZSIM_RX_TRIGGER_OUT], startNs, __ATOMIC_RELAXED);
  __atomic_store_n(&e->iTrigOutCount, n + 1, __ATOMIC_RELEASE);
}

// The first trigger-out edge of the source at or after time t (ns), as far
// as the source has played; false when it has none yet.  Edges older than
// the source's table are gone (this card then starts at the oldest kept).
static bool next_source_edge(vezsimRxEngine *e, const vezsimRxEngine *src, int64_t t, int64_t *edge) {
  const uint64_t count = __atomic_load_n(&src->iTrigOutCount, __ATOMIC_ACQUIRE);
  // Slots that the source may be rewriting while we read are left out.
  const uint64_t keep = VEZSIM_RX_TRIGGER_OUT - 16;
  uint64_t j = count > keep ? std::max(e->iTrigInNext, count - keep) : e->iTrigInNext;
  if (j > count) j = count > keep ? count - keep : 0;   // the source started again
  for (; j < count; j++) {
    const int64_t at = __atomic_load_n(&src->tTrigOutNs[j % VEZSIM_RX_TRIGGER_OUT], __ATOMIC_RELAXED);
    if (at >= t) {
      e->iTrigInNext = j;   // played, the pulse's end moves the next search past it
      *edge = at;
      return true;
    }
  }
  e->iTrigInNext = count;
  return false;
}

// Stores one pulse: header slot, data words, counters.
static void store_pulse(vezsimCardState *cs, vezsimRxEngine *e, uint64_t number, int64_t clock,
                        uint32_t tag, bool withData, bool withHeader) {
  const vezsimRxModel *m = vezsim_rx_model(cs);
  uint32_t *memA = vezsim_card_memory(cs, 1);
  const uint32_t words = static_cast<uint32_t>(m->range.iCount * m->range.iWordsPerBin);
  const uint32_t pos = e->iRingPos;
  if (memA && withHeader) {
    uint32_t stamp = e->iSyOrigin + static_cast<uint32_t>(clock) * static_cast<uint32_t>(vezsim_rx_inputs(cs));
    uint32_t *slot = memA + RING_WORDS + 2 * (e->iCounter & 0x1FFF);
    slot[0] = stamp;
    slot[1] = pos | ((e->iReg39 & 0x40000000u) ? 1u << 19 : 0) | ((e->iRingWraps & 15) << 20) | (tag << 24);
  }
  if (memA && withData && words) {
    static thread_local uint32_t buf[VEZSIM_RX_MAX_BINS * 4];
    double t = static_cast<double>(e->tOriginNs) * 1e-9 + static_cast<double>(clock) / aq_hz(cs);
    vezsim_rx_generate(cs, number, t, buf);
    vezsim_rx_diag_pulse(cs, buf);
    uint32_t first = std::min(words, RING_WORDS - pos);
    memcpy(memA + pos, buf, first * 4);
    if (first < words) memcpy(memA, buf + first, (words - first) * 4);
  }
  e->iRingPos = pos + words;
  if (e->iRingPos >= RING_WORDS) {
    e->iRingPos -= RING_WORDS;
    e->iRingWraps++;
  }
  e->iLastStoredNumber = number;
  e->iLastStoredIndex = e->iCounter;
  e->iCounter = (e->iCounter + 1) & 0xFFFF;
}

void vezsim_rx_engine_reset(vezsimCardState *cs) {
  vezsimRxEngine *e = &vezsim_rx_model(cs)->engine;
  e->lRunning = e->lPending = e->lStopReq = e->lAcq = 0;
  e->lHalted = e->lOverrun = e->lNoTrigger = 0;
  e->iReg34 = e->iReg9 = e->iReg39 = e->iReg44 = 0;
}

void vezsim_rx_engine_advance(vezsimCardState *cs, int64_t now) {
  vezsimRxModel *m = vezsim_rx_model(cs);
  vezsimRxEngine *e = &m->engine;
  int64_t when;
  if (!e->lRunning && e->lPending && switch_due(cs, e, now, &when)) {
    e->lPending = 0;
    start_engine(cs, e, when);
  }
  uint32_t halfWords = 0;
  const double aq = aq_hz(cs);
  const uint32_t pulseWords = static_cast<uint32_t>(m->range.iCount * m->range.iWordsPerBin);
  const vezsimRxEngine *source = e->lRunning ? trigger_source(cs, e, now) : nullptr;
  for (int guard = 0; e->lRunning && guard < 10000000; guard++) {
    if (!trigger_present(cs, e, source)) {
      // Time passes without pulses; they resume from the present.
      e->lNoTrigger = 1;
      int64_t c = static_cast<int64_t>(static_cast<double>(now - e->tOriginNs) * 1e-9 * aq);
      if (c > e->iClock) e->iClock = c;
      return;
    }
    e->lNoTrigger = 0;
    int64_t clock = e->iClock;
    if (source) {
      // The source's next pulse start, as this card's AQ clock (rounded up).
      int64_t edgeNs = 0;
      if (!next_source_edge(e, source, clock_ns(cs, e, clock), &edgeNs)) return;
      const double c = std::ceil(static_cast<double>(edgeNs - e->tOriginNs) * 1e-9 * aq - 1e-6);
      const int64_t edge = static_cast<int64_t>(c);
      clock = edge < clock ? clock : edge;
    } else if (e->iReg34 & B_EXT) {
      double period = aq / cs->fTriggerHz;
      double k = std::ceil(static_cast<double>(clock) / period - 1e-9);
      int64_t edge = static_cast<int64_t>(std::llround(k * period));
      clock = edge < clock ? clock : edge;
    }
    int64_t tp = clock_ns(cs, e, clock);
    if (tp > now) return;
    // Pulse boundary: stop, switch or end of a bank.
    if (e->lStopReq) {
      e->lRunning = e->lStopReq = 0;
      return;
    }
    if (e->lPending && switch_due(cs, e, tp, nullptr)) {
      e->lPending = 0;
      if (cs->faults.lBankOverrun && (e->iPendCmd & B_ONCE)) {
        e->lOverrun = 1;
        e->lRunning = 0;
        return;
      }
      e->iHalf = e->iPendHalf;
      e->iBank = e->iPendBank;
      e->iNextWord = 0;
      e->iTag = e->iReg34 >> 24;
      e->lBankEnded = 0;
    } else if (e->lBankEnded) {
      e->lHalted = 1;
      e->lRunning = 0;
      return;
    }
    const uint32_t *half = vezsim_rx_queue_half(cs, e->iHalf, &halfWords);
    if (!half) {
      e->lHalted = 1;
      e->lRunning = 0;
      return;
    }
    uint32_t pw = e->iNextWord == 0 ? half[e->iBank & 63] : half[e->iNextWord & (halfWords - 1)];
    vezsimRxQueuePulse q = vezsim_rx_decode_pulse(half, halfWords, pw);
    if (q.lBad || q.iClocks == 0) {
      e->lHalted = 1;
      e->lRunning = 0;
      return;
    }
    const uint64_t number = e->iPulseNumber++;
    vezsim_rx_capture_note(cs, number, e->iHalf, pw);
    trigger_out(e, tp);
    // Known before the pulse's samples are made: a range mask longer than
    // the PRT takes the next pulse's echoes too (scenario.cpp).
    e->iLastPrtClocks = static_cast<uint32_t>(q.iClocks + 5);
    if (e->lAcq) {
      // Pulses that later pulses of this catch-up overwrite anyway are only counted.
      double behindSec = static_cast<double>(now - tp) * 1e-9;
      double prtSec = (q.iClocks + 5) / aq;
      double pulsesBehind = behindSec / prtSec;
      bool header = pulsesBehind < 3.0 * 8192;
      bool data = pulseWords == 0 || pulsesBehind < 3.0 * RING_WORDS / pulseWords;
      store_pulse(cs, e, number, clock, e->iTag & 0xFF, data, header);
    }
    e->iPulseEndClock = clock + q.iClocks + 5;
    e->iClock = e->iPulseEndClock;
    if (pw & vezsim_rx_queue_cont(cs)) {
      e->iNextWord = q.iEnd + 1;
      e->iTag = pw >> 24;
    } else {
      e->lBankEnded = 1;
    }
  }
}

uint32_t vezsim_rx_engine_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  vezsimRxEngine *e = &vezsim_rx_model(cs)->engine;
  switch (word) {
    case 9: {
      bool busy = e->lAcq || now < e->tAcqBusyUntilNs;
      return (e->iReg9 & ~4u) | (busy ? 4u : 0u);
    }
    case 10: return e->iRingPos;
    case 11: return e->iCounter & 0xFFFF;
    case 34: {
      uint32_t r = e->iReg34 & (B_RUN | B_HALF_IN | (63u << 4) | (7u << 12) | 0xFF000000u);
      if (e->lRunning) r |= B_BUSY;
      if (e->iHalf) r |= B_HALF_RUN;
      if (e->lNoTrigger) r |= B_NOTRIG;
      if (e->lHalted) r |= B_HALTED;
      if (e->lPending) r |= B_PENDING;
      if (e->lOverrun) r |= B_ONCE;
      return r;
    }
    case 39: return e->iReg39;
    case 44: return e->iReg44;
  }
  return 0;
}

void vezsim_rx_engine_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  vezsimRxModel *m = vezsim_rx_model(cs);
  vezsimRxEngine *e = &m->engine;
  switch (word) {
    case 9:
      if (value == 0) {
        // Storing the pulse in play finishes before busy clears.
        if (e->lAcq) e->tAcqBusyUntilNs = e->lRunning ? clock_ns(cs, e, e->iPulseEndClock) : now;
        e->lAcq = 0;
      } else if (value == 12) {
        e->iCounter = e->iCounterStart & 0xFFFF;
        e->iRingPos = e->iRingStart % RING_WORDS;
        e->iRingWraps = 0;
      } else if (value & 1) {
        e->lAcq = 1;
      }
      e->iReg9 = value;
      return;
    case 34:
      if (!(value & B_RUN)) {
        if (value & B_FORCE) {
          e->lRunning = e->lPending = e->lStopReq = 0;
        } else {
          if (e->lRunning) e->lStopReq = 1;
          e->lPending = 0;
        }
        e->iReg34 = value & ~(B_FORCE | (0x1Fu << 19));
        return;
      }
      e->iReg34 = value & ~(B_FORCE | (0x1Fu << 19));
      if (e->lRunning) {
        e->lPending = 1;
        e->iPendBank = static_cast<int32_t>((value >> 4) & 63);
        e->iPendHalf = static_cast<int32_t>((value >> 2) & 1);
        e->iPendCmd = value & (0x1Fu << 19);
        e->tPendNs = now;
        e->lStopReq = 0;
      } else {
        e->lOverrun = e->lHalted = 0;
        e->iPendCmd = value & (0x1Fu << 19);
        e->tPendNs = now;
        if ((value >> 21) & 7) e->lPending = 1;
        else start_engine(cs, e, now);
      }
      return;
    case 39: e->iReg39 = value; return;
    case 44: e->iReg44 = value; return;
  }
}
