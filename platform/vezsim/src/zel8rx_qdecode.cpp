// How the simulated ZEL8/Rx reads its pulse queue: a pulse word points at
// the pulse's run list; the list is groups of single-clock state words and
// long runs (a state word and hold words), closed by the end word.
#include "rxmodel.h"

uint32_t vezsim_rx_queue_cont(const vezsimCardState *cs) { return vezsim_rx_newer(cs) ? 0x80000 : 0x20000; }

uint32_t *vezsim_rx_queue_half(vezsimCardState *cs, int half, uint32_t *words) {
  uint32_t *memB = vezsim_card_memory(cs, 2);
  const uint32_t halfWords = vezsim_rx_newer(cs) ? 0x40000 : 0x20000;
  *words = halfWords;
  if (!memB) return nullptr;
  return memB + 2 * halfWords + static_cast<uint32_t>(half & 1) * halfWords;
}

static bool is_hold(uint32_t w) { return w >= 0x1FFFE && w <= 0x1FFFE + 65496; }

// Card behaviour chosen here (the encoding leaves it open):
//  - a group word 0x30000 + k is followed by k state words of one clock each;
//  - after them either the end word 0 stands, or a state word followed by
//    one or more hold words: the state word counts 2 clocks, a hold word
//    0x1FFFE + d counts d + 1;
//  - a zero word where a long run's state word may stand is that state word
//    when a hold word follows it, otherwise the end word;
//  - anything else, or a list running past the half, is a malformed queue
//    and the engine halts.
vezsimRxQueuePulse vezsim_rx_decode_pulse(const uint32_t *half, uint32_t words, uint32_t pulseWord) {
  vezsimRxQueuePulse p{pulseWord, 0, 0, 0};
  uint32_t i = pulseWord & (words - 1);
  int64_t clocks = 0;
  auto bad = [&p]() {
    p.lBad = 1;
    return p;
  };
  while (i < words) {
    uint32_t w = half[i];
    if ((w & 0xFFFF0000u) == 0x30000) {  // group of single-clock state words
      uint32_t k = w & 0xFFFF;
      if (i + 1 + k >= words) return bad();
      clocks += k;
      i += 1 + k;
      w = half[i];
      if (w == 0 && !(i + 1 < words && is_hold(half[i + 1]))) {
        p.iEnd = i;
        p.iClocks = static_cast<int32_t>(clocks);
        return p;
      }
      // A long run: its state word, then hold words.
      if (i + 1 >= words || !is_hold(half[i + 1])) return bad();
      clocks += 2;
      i++;
      while (i < words && is_hold(half[i])) clocks += half[i++] - 0x1FFFE + 1;
      if (clocks > 0x7FFFFFFF) return bad();
      continue;
    }
    if (w == 0) {
      p.iEnd = i;
      p.iClocks = static_cast<int32_t>(clocks);
      return p;
    }
    return bad();
  }
  return bad();
}

// The same walk as vezsim_rx_decode_pulse, keeping each run's state word;
// neighbouring runs of one state are joined.
int vezsim_rx_pulse_runs(const uint32_t *half, uint32_t words, uint32_t pulseWord, vezsimRxRun *runs, int max) {
  uint32_t i = pulseWord & (words - 1);
  int n = 0;
  auto add = [&](uint32_t state, int64_t clocks) {
    if (clocks <= 0) return;
    if (n > 0 && runs[n - 1].iState == state && runs[n - 1].iClocks + clocks <= 0x7FFFFFFF) {
      runs[n - 1].iClocks += static_cast<int32_t>(clocks);
      return;
    }
    if (n < max) runs[n++] = vezsimRxRun{state, static_cast<int32_t>(clocks)};
  };
  while (i < words) {
    uint32_t w = half[i];
    if ((w & 0xFFFF0000u) == 0x30000) {
      const uint32_t k = w & 0xFFFF;
      if (i + 1 + k >= words) return -1;
      for (uint32_t j = 1; j <= k; j++) add(half[i + j], 1);
      i += 1 + k;
      w = half[i];
      if (w == 0 && !(i + 1 < words && is_hold(half[i + 1]))) return n;
      if (i + 1 >= words || !is_hold(half[i + 1])) return -1;
      int64_t clocks = 2;
      const uint32_t state = w;
      i++;
      while (i < words && is_hold(half[i])) clocks += half[i++] - 0x1FFFE + 1;
      if (clocks > 0x7FFFFFFF) return -1;
      add(state, clocks);
      continue;
    }
    if (w == 0) return n;
    return -1;
  }
  return -1;
}
