// Simulated range-mask engine of a ZEL8/Rx: when it starts it reads the mask
// from memory B (one bit per SY clock) and gives the pulse engine the clocks
// of its range bins, so that the pulse length in words follows the mask.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zel8rx_ifd_sim.h"

enum : uint32_t { R_MASK = 40, MASK_RUN = 1, MASK_BUSY = 2 };
constexpr uint32_t kMaskFirst = 0x4000;
constexpr int kMaskWords = 16384;
constexpr int64_t kStopNs = 2000;

int vezsim_mask_clocks(const uint32_t *mask, uint32_t *clocks, int max) {
  int n = 0;
  for (int i = 0; i < kMaskWords; i++)
    for (uint32_t bits = mask[i]; bits; bits &= bits - 1) {
      if (n < max) clocks[n] = static_cast<uint32_t>(i) * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
      n++;
    }
  return n;
}

// The words of one bin follow each other in clock order (bins never
// interleave: a bin's words span no more than the bin spacing), so every
// group of k consecutive words is one bin, its first word giving its clock.
// The older card ends its pulse at a mark one bin after the last bin: a
// mask whose bit count is not a whole number of bins has that mark as its
// last bit, and the card takes no word there.
static void mask_bins(vezsimCardState *cs, vezsimMaskView *v) {
  uint32_t *memB = vezsim_card_memory(cs, 2);
  v->iWords = 0;
  v->iBins = 0;
  v->iWordsPerBin = vezsim_rx_fir_words_per_bin(cs);
  if (!memB) return;
  const int maxBins = static_cast<int>(sizeof v->iBinClock / sizeof v->iBinClock[0]);
  const int k = v->iWordsPerBin;
  int bits = 0;
  for (int i = 0; i < kMaskWords; i++) bits += __builtin_popcount(memB[kMaskFirst + i]);
  const int words = !vezsim_rx_newer(cs) && bits % k != 0 ? bits - 1 : bits;
  int word = 0;
  for (int i = 0; i < kMaskWords && word < words; i++)
    for (uint32_t b = memB[kMaskFirst + i]; b && word < words; b &= b - 1, word++)
      if (word % k == 0 && v->iBins < maxBins)
        v->iBinClock[v->iBins++] = static_cast<uint32_t>(i) * 32 + static_cast<uint32_t>(__builtin_ctz(b));
  v->iWords = words;
}

// Engine start: the pulse engine's range list takes the bins of the mask
// with its words per bin, so a pulse has as many words as the mask takes.
static void start_mask(vezsimCardState *cs, vezsimRxIfdModel *m) {
  auto *v = static_cast<vezsimMaskView *>(malloc(sizeof(vezsimMaskView)));
  if (!v) return;
  mask_bins(cs, v);
  m->iMaskWords = v->iWords;
  m->iMaskWordsPerBin = v->iWordsPerBin;
  vezsimRxRangeList &r = vezsim_rx_model(cs)->range;
  r.iCount = std::min(v->iBins, VEZSIM_RX_MAX_BINS);
  r.iWordsPerBin = v->iWordsPerBin;
  for (int j = 0; j < r.iCount; j++) r.iClock[j] = v->iBinClock[j];
  r.iGeneration++;
  free(v);
}

bool vezsim_rx_mask_read(vezsimCardState *cs, uint32_t word, int64_t now, uint32_t *value) {
  if (word != R_MASK) return false;
  vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  uint32_t busy = m->lStuckBusy || now < m->tMaskBusyNs ? static_cast<uint32_t>(MASK_BUSY) : 0u;
  *value = (cs->regs[R_MASK] & ~MASK_BUSY) | busy;
  return true;
}

bool vezsim_rx_mask_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  if (word != R_MASK) return false;
  vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  uint32_t old = cs->regs[R_MASK];
  if (!(old & MASK_RUN) && (value & MASK_RUN)) {
    start_mask(cs, m);
    m->lMaskRun = 1;
  } else if ((old & MASK_RUN) && !(value & MASK_RUN)) {
    m->tMaskBusyNs = now + kStopNs;
    m->lMaskRun = 0;
  }
  cs->regs[R_MASK] = value & ~MASK_BUSY;
  return true;
}

bool vezsim_rx_mask_view(const char *node, vezsimMaskView *out) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_ZEL8RX) return false;
  vezsim_card_enter(cs);
  const vezsimRxIfdModel *m = vezsim_rx_ifd_model(cs);
  mask_bins(cs, out);  // the bins as the mask in memory B has them now
  out->lRun = m->lMaskRun;
  if (m->lMaskRun) {
    out->iWords = m->iMaskWords;
    out->iWordsPerBin = m->iMaskWordsPerBin;
  }
  vezsim_card_leave(cs);
  return true;
}
