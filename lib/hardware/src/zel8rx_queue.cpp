// ZEL8/Rx pulse queue: opening a set-up on the free queue half, turning a
// bank of pulse entries and a trigger template into queue words (pulse,
// group, state, hold and end words), and handing the half to the card.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vez/zel8rx.h"

// Builds the word lists that play banks of pulses, in the half of queue memory chosen at set-up.
// The order is Zel8RxStartPulseQueue, then iZel8RxSetupPulses for each bank, then
// Zel8RxSetupBanks; the first takes acqMutex and logMutex and the last releases them. The half
// starts with 64 directory words, one per bank, each leading to a chain of pulse words and their
// run words. Event times become runs of constant line state, which Zel8RxAppendRun packs into
// groups and holds.
static int half_words(const Zel8RxUnit *u) { return iZel8RxQueueWords(u) / 2; }

static uint32_t *half_base(Zel8RxUnit *u, int half) {
  uint32_t first = lZel8RxIsDualIfd(u) ? 0x80000 : 0x40000;
  return u->pMemB + first + static_cast<uint32_t>(half) * static_cast<uint32_t>(half_words(u));
}

static bool switch_pending(Zel8RxUnit *u) { return (zel8rxRd(u, ZEL8RX_REG_BANKS) & 0x40002) == 0x40002; }

// Appends one word; the half never overflows (the set-up's limit keeps 260
// words of room, this guard keeps a pathological pulse inside it too).
static bool put(Zel8RxUnit *u, uint32_t word) {
  // A word that does not fit is dropped. Most callers ignore the result, and iZel8RxSetupPulses
  // checks the length after each pulse instead.
  if (u->iQueueLen >= half_words(u)) return false;
  u->pQueue[u->iQueueLen++] = word;
  return true;
}

// Returns with acqMutex and logMutex held, so each call must be followed by Zel8RxSetupBanks on
// the same thread. Freeing the log here ends the life of pointers that pZel8RxBankPulse gave out.
void Zel8RxStartPulseQueue(Zel8RxUnit *u, const zel8RxPulseDesc *desc) {
  pthread_mutex_lock(&u->acqMutex);
  pthread_mutex_lock(&u->logMutex);
  lZel8RxPollWhile(u, "bank switch pending before a queue set-up", switch_pending);
  u->iQueueHalf = (zel8rxRd(u, ZEL8RX_REG_BANKS) & 8) ? 0 : 1;
  u->pQueue = half_base(u, u->iQueueHalf);
  // Word 64 is the end word that empty banks point to: the lists start after it.
  u->iQueueLen = 65;
  u->iRepeatIdx = 0;
  u->iRepeatCount = 0;
  u->desc = *desc;
  const uint32_t cont = iZel8RxQueueCont(u);
  for (int b = 0; b < 64; b++) u->pQueue[b] = 64 | cont;
  u->pQueue[64] = 0;
  free(u->pLog);
  u->pLog = nullptr;
  u->iLogLen = 0;
  u->iLogFirstBank = -1;
  memset(u->bank, 0, sizeof u->bank);
}

void Zel8RxAppendRun(Zel8RxUnit *u, uint32_t state, uint32_t invert, int clocks) {
  if (clocks <= 0) return;
  // The word keeps state bits 0 to 24; bit 25 has no place of its own and is ORed onto bit 19.
  uint32_t c = (state & 0x1FFFFFF) | (((state >> 25) & 1) << 19);
  if (u->desc.pTrigMerges) {
    // Merges are tested against the state before merging, so a line switched on by one merge does
    // not bring in its own.
    const uint32_t orig = c;
    for (int i = 0; i <= 11 - u->desc.nLevelLines; i++)
      if (orig & (1u << i)) c |= static_cast<uint32_t>(u->desc.pTrigMerges[i]);
  }
  const uint32_t word = c ^ invert;
  // Opens a group by reserving its header word; the count is filled in when a long run or the end
  // of the pulse closes the group.
  if (!u->iRepeatIdx) {
    u->iRepeatIdx = u->iQueueLen;
    u->iRepeatCount = 0;
    put(u, 0x30000);
  }
  if (clocks <= 4) {
    for (int i = 0; i < clocks; i++) put(u, word);
    u->iRepeatCount += clocks;
    return;
  }
  put(u, word);
  // The header counts the single-clock words before this one. A run of 2 and then one of 10 give
  // 0x30002, two state words, the long run's state word and the hold 0x20005.
  u->pQueue[u->iRepeatIdx] = 0x30000 + static_cast<uint32_t>(u->iRepeatCount);
  u->iRepeatIdx = 0;
  int n = clocks - 2;
  while (n > 0) {
    int d = n - 1;
    // A hold with value d uses d + 1 clocks. A run of 70000 leaves n = 69998, which splits into
    // 65497 and 4501. Cutting to 65496 rather than 65516 leaves at least 21 clocks for the next
    // hold.
    if (d > 65516) d = 65496;
    put(u, 0x1FFFE + static_cast<uint32_t>(d));
    n -= d + 1;
  }
}

// One event of a pulse's line walk.
struct lineEvent {
  int32_t clock;
  int8_t line;
  int8_t kind;  // 0 toggle, 1 set, 2 clear
};

// Builds one pulse's run words; returns its warning bits.
static int build_pulse(Zel8RxUnit *u, zel8RxTrigger *tr, const zel8RxPulse &cur, const zel8RxPulse &prev, float t,
                       float prt, int *totalOut) {
  const float aq = u->fAqClkMHz;
  int flags = 0;
  uint32_t state = 0, invert = 0;
  for (int i = 0; i < u->desc.nLevelLines && i < 12; i++) {
    int line = 11 - i;
    tr[line].iFlags = (cur.iLevelBits & (1 << i)) ? 3 : 2;
    if (prev.iLevelBits & (1 << i)) state |= 1u << line;
    if (!(u->desc.iLevelLineMask & (1 << i))) invert |= 1u << line;
  }
  for (int i = 0; i <= 24; i++)
    if (!(tr[i].iFlags & 3)) invert |= 1u << i;

  // A trigger gives at most two events, so the array cannot overflow.
  lineEvent ev[2 * ZEL8RX_TRIGGERS];
  int nev = 0;
  for (int i = 0; i < ZEL8RX_TRIGGERS; i++) {
    float s = tr[i].fStartUs, w = tr[i].fWidthUs;
    if (!u->desc.lExtTrig) s += tr[i].fPrtScale * prt;
    if (i <= 11 && s + w > t + prt) {
      s = w = 0;
      flags |= ZEL8RX_WARN_PATTERN;
    }
    // The floor rounds negative starts correctly too: -2.7 clocks becomes -3, where a plain cast
    // after adding 0.5 would give -2.
    int32_t start = static_cast<int32_t>(std::floor(s * aq + 0.5f));
    int32_t width = std::max(0, static_cast<int32_t>(std::floor(w * aq + 0.5f)));
    if (tr[i].iFlags & 2) {
      ev[nev++] = lineEvent{start, static_cast<int8_t>(i), static_cast<int8_t>((tr[i].iFlags & 1) ? 1 : 2)};
    } else if (width > 0) {
      ev[nev++] = lineEvent{start, static_cast<int8_t>(i), 0};
      ev[nev++] = lineEvent{start + width, static_cast<int8_t>(i), 0};
    }
  }
  std::stable_sort(ev, ev + nev, [](const lineEvent &a, const lineEvent &b) { return a.clock < b.clock; });
  int32_t now = static_cast<int32_t>(std::floor(t * aq + 0.5f));
  int total = 0;
  for (int k = 0; k < nev;) {
    int32_t at = ev[k].clock;
    // Events at or before the pulse's start change the state without adding a run; events on the
    // same clock are merged into one change.
    if (at > now) {
      Zel8RxAppendRun(u, state, invert, at - now);
      total += at - now;
      now = at;
    }
    for (; k < nev && ev[k].clock == at; k++) {
      uint32_t bit = 1u << ev[k].line;
      state = ev[k].kind == 0 ? state ^ bit : ev[k].kind == 1 ? state | bit : state & ~bit;
    }
  }
  const int P = std::max(1, u->desc.iPrtQuantMpy);
  const int Q = u->desc.iPrtQuantOff;
  double R = (static_cast<double>(prt) * aq - Q) / P;
  int S = static_cast<int>(std::floor(R + 0.5));
  // The period is rounded to Q plus a whole number of P steps, and n is what remains after the
  // runs so far, less 5 clocks. With 72003 clocks, P = 10 and Q = 0 the period becomes 72000.
  int n = Q + P * S - total - 5;
  if (n <= 23) {
    // Adds whole P steps, so the period stays on its grid while n rises above 23: with P = 10, n =
    // 7 becomes 27.
    n += P * ((P - n + 23) / P);
    flags |= ZEL8RX_WARN_PERIOD;
  }
  if (u->iRxMode == 2 && u->lSecondary) n -= 2;
  if (n > 0) {
    Zel8RxAppendRun(u, state, invert, n);
    total += n;
  }
  *totalOut = total;
  return flags;
}

int iZel8RxSetupPulses(Zel8RxUnit *u, int bank, int count, const zel8RxPulse *pulses, const zel8RxTrigger *tmpl,
                       const float *prtOverride, int32_t *outFlags) {
  if (count < 1 || count > ZEL8RX_MAX_BANK_PULSES || bank < 0 || bank >= ZEL8RX_BANKS || u->bank[bank].iCount > 0)
    return -1;
  const float T = 1.0f / u->fAqClkMHz;
  const bool newer = lZel8RxIsDualIfd(u);
  const uint32_t cont = iZel8RxQueueCont(u);
  const int limit = half_words(u) - 260;
  zel8RxTrigger tr[ZEL8RX_TRIGGERS];
  memcpy(tr, tmpl, sizeof tr);
  // The log comes first because the loop below reads the pulses back from it, with the PRT
  // override applied and extra loop marks removed.
  logBankOfPulses(u, bank, count, pulses, prtOverride);
  for (int i = 0; i < u->desc.nLevelLines && i < 12; i++) tr[11 - i].fPrtScale = tr[11 - i].fWidthUs = 0;
  tr[20] = zel8RxTrigger{tr[19].fStartUs + tr[19].fWidthUs - T * (newer ? 2 : 3), tr[20].fPrtScale, T, 1};
  tr[21] = tr[20];
  tr[21].fStartUs = std::min(tr[20].fStartUs - 24 * T, tr[18].fStartUs);
  tr[22] = tr[20];
  tr[22].fStartUs = tr[20].fStartUs - 6 * T;

  int flags = 0;
  const uint32_t firstIndex = static_cast<uint32_t>(u->iQueueLen);
  int placeholder = -1;  // where the next pulse word goes (-1: the directory)
  bool haveLoop = false;
  uint32_t loopWord = 0;
  for (int k = 0; k < count; k++) {
    if (u->iQueueLen > limit) {
      // The directory word goes back to the end word, so a bank cut short is not played in part.
      u->pQueue[bank] = 64 | cont;
      flags |= ZEL8RX_WARN_MEMORY;
      break;
    }
    const zel8RxPulse cur = *pZel8RxBankPulse(u, bank, k);
    // Index -1 gives the bank's last pulse, so the first pulse starts from the levels the last one
    // left. Index k + 1 past the end wraps to the loop start.
    const zel8RxPulse prev = *pZel8RxBankPulse(u, bank, k == 0 ? -1 : k - 1);
    const zel8RxPulse next = *pZel8RxBankPulse(u, bank, k + 1);
    const bool last = k == count - 1;
    int leadFlag = 0;
    float t = fZel8RxPulseLead(u, tr, &cur, &leadFlag);
    if (leadFlag) flags |= ZEL8RX_WARN_PATTERN;
    float prt = cur.fPrtUs;
    tr[23] = zel8RxTrigger{0, 0, 0, 1};
    if (!u->lSecondary) tr[23] = zel8RxTrigger{t + 1, 0, 1, 1};
    tr[24] = zel8RxTrigger{t + prt - 10, 0, T, 1};
    float c = tr[24].fStartUs - (tr[22].fStartUs + 1);
    if (c < 0) {
      // Trigger 24 must come at least 1 us after trigger 22. If it is 3 us short, both the trigger
      // and the period move out by 3 us.
      tr[24].fStartUs -= c;
      prt -= c;
      flags |= ZEL8RX_WARN_PERIOD;
    }
    const bool loopStart = (cur.iPulseFlags & 2) != 0;
    // A pulse word carries the tag of the following pulse and the queue position where this
    // pulse's run words begin.
    uint32_t word = (static_cast<uint32_t>(next.iTag) << 24) | static_cast<uint32_t>(u->iQueueLen);
    if (!last || haveLoop || loopStart) word |= cont;
    if (last || (cur.iPulseFlags & 1)) word |= ZEL8RX_QUEUE_MARK;
    if (placeholder < 0) u->pQueue[bank] = word;
    else u->pQueue[placeholder] = word;
    if (loopStart) {
      haveLoop = true;
      loopWord = word;
    }
    int total = 0;
    flags |= build_pulse(u, tr, cur, prev, t, prt, &total);
    // A group left open would take in words of the next pulse, so it is closed before the end
    // word.
    if (u->iRepeatIdx) {
      u->pQueue[u->iRepeatIdx] = 0x30000 + static_cast<uint32_t>(u->iRepeatCount);
      u->iRepeatIdx = 0;
    }
    put(u, 0);
    if (last) {
      // Repeating the loop pulse's word here leads the list back to that pulse.
      if (haveLoop) put(u, loopWord);
    } else {
      // The next pulse's word needs its tag and position, known in the next pass, so its place is
      // held by a provisional word.
      placeholder = u->iQueueLen;
      if (!put(u, firstIndex | ZEL8RX_QUEUE_MARK)) placeholder = -2;
    }
    if (placeholder == -2 || u->iQueueLen >= half_words(u)) {
      // The half is full to its last word: the bank cannot be played.
      u->pQueue[bank] = 64 | cont;
      flags |= ZEL8RX_WARN_MEMORY;
      break;
    }
  }
  if (outFlags) *outFlags |= flags;
  return flags;
}

void Zel8RxSetupBanks(Zel8RxUnit *u) {
  // Banks without pulses take over the first logged bank's entry, so reading their log gives that
  // bank's pulses. Their directory words in the queue are not changed.
  if (u->iLogFirstBank >= 0)
    for (zel8RxBankEntry &b : u->bank)
      if (b.iCount == 0) b = u->bank[u->iLogFirstBank];
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_BANKS);
  if (u->iRxMode == 2 && u->lSecondary) {
    r |= 7u << 12;
  } else {
    r &= ~(7u << 12);
    if (u->desc.lExtTrig) r |= 1u << 12;
    if (u->desc.lExtTrigRising) r |= 1u << 14;
    // Bit 14 has the opposite sense on the older IFD.
    if (!lZel8RxIsDualIfd(u)) r ^= 1u << 14;
    if (u->desc.lExtTrigSynch) r |= 1u << 13;
  }
  r = (r & ~4u) | (u->iQueueHalf ? 4u : 0u);
  zel8rxProgramFrom(u, r, u->iBankCur, 8);
  pthread_mutex_unlock(&u->unitMutex);
  pthread_mutex_unlock(&u->logMutex);
  pthread_mutex_unlock(&u->acqMutex);
}
