// Inspection of the simulated receiver for the tool and for tests: the truth
// per range, a bank played on paper, and a stored pulse generated again.
#include <cstring>

#include "rxmodel.h"
#include "vezsim/zel8rx_diag_inspect.h"

// A missing card and a card of another kind both come back as null, so callers need a single check
// before they use the receiver model.
static vezsimCardState *rx_card(const char *node) {
  vezsimCardState *cs = vezsim_card_state(node);
  return cs && cs->iKind == VEZSIM_ZEL8RX ? cs : nullptr;
}

// Prints the truth of one receiver, or of every receiver when node is null. It returns 1 when
// there is no simulation or no receiver matched.
int vezsim_truth(const char *node, double prtUs, FILE *out, FILE *err) {
  vezsimGlobal g;
  if (!vezsim_read_global(&g)) {
    fprintf(err, "no simulation\n");
    return 1;
  }
  int shown = 0;
  for (int i = 0; i < g.iCards; i++) {
    if (node && strcmp(node, g.sNode[i]) != 0) continue;
    vezsimCardState *cs = rx_card(g.sNode[i]);
    if (!cs) continue;
    // The scenario and the newest PRT as they stand: reading them must not
    // run the card's models (see vezsim_status).
    vezsim_card_peek(cs);
    double prt = prtUs;
    const vezsimRxEngine &e = vezsim_rx_model(cs)->engine;
    // A prtUs of zero or less selects the newest pulse's PRT, converted from AQ clocks to
    // microseconds: 36000 clocks with 2 inputs at 72 MHz give 36000 * 2 / 72 = 1000.
    if (prt <= 0 && e.iLastPrtClocks) prt = e.iLastPrtClocks * vezsim_rx_inputs(cs) / (cs->fSyHz * 1e-6);
    vezsimCardState copy;
    // The printing works on a copy, so the card is already left while the output is written.
    memcpy(static_cast<void *>(&copy), cs, sizeof copy);
    vezsim_card_leave(cs);
    vezsim_rx_truth(&copy, prt, out);
    shown++;
  }
  if (!shown) {
    fprintf(err, "no ZEL8/Rx card%s%s\n", node ? " " : "", node ? node : "");
    return 1;
  }
  return 0;
}

// Follows the bank's chain of pulse words without touching the engine. It stops at max entries, at
// an empty pulse or at a word without the continue bit. A malformed list gives -1 even if entries
// were already written to out.
int vezsim_rx_play_bank(const char *node, int half, int bank, uint8_t firstTag, vezsimPlayedPulse *out, int max) {
  vezsimCardState *cs = rx_card(node);
  if (!cs || bank < 0 || bank > 63) return -1;
  uint32_t words = 0;
  const uint32_t *q = vezsim_rx_queue_half(cs, half, &words);
  if (!q) return -1;
  const uint32_t cont = vezsim_rx_queue_cont(cs);
  uint32_t pw = q[bank];
  uint8_t tag = firstTag;
  int n = 0;
  while (n < max) {
    vezsimRxQueuePulse p = vezsim_rx_decode_pulse(q, words, pw);
    if (p.lBad) return -1;
    if (p.iClocks == 0) break;
    // The decoded clocks leave out the card's 5 clocks of pulse overhead, so they are added here.
    out[n++] = vezsimPlayedPulse{p.iClocks + 5, tag, static_cast<uint8_t>((pw & 0x40000) ? 1 : 0), {0, 0}};
    if (!(pw & cont)) break;
    // A pulse word carries the tag of its successor in the top byte, which is why the first tag
    // must come from the caller.
    tag = static_cast<uint8_t>(pw >> 24);
    // The next pulse word follows the end word. The mask wraps it to the start of the half and
    // relies on words being a power of two.
    pw = q[(p.iEnd + 1) & (words - 1)];
  }
  return n;
}

// Returns the number of words written, or -1 with out untouched when max is too small or no pulse
// has been played.
int vezsim_rx_regenerate(const char *node, int index, uint32_t *out, int max) {
  vezsimCardState *cs = rx_card(node);
  if (!cs) return -1;
  vezsim_card_enter(cs);
  const vezsimRxModel *m = vezsim_rx_model(cs);
  const vezsimRxEngine &e = m->engine;
  const int words = m->range.iCount * m->range.iWordsPerBin;
  uint32_t *memA = vezsim_card_memory(cs, 1);
  int result = -1;
  if (memA && words <= max && e.iPulseNumber > 0) {
    // The 16-bit difference survives a counter wrap: newest index 3 and index 65534 give 5 pulses
    // back.
    uint32_t back = (e.iLastStoredIndex - static_cast<uint32_t>(index)) & 0xFFFF;
    uint64_t number = e.iLastStoredNumber - back;
    uint32_t stamp = memA[0x70000 + 2 * (static_cast<uint32_t>(index) & 0x1FFF)];
    // The stamp holds the SY count modulo 2^32: the pulse's SY clocks from
    // the origin are the latest value congruent to it that is not after the
    // engine's present (the count wraps every minute at 72 MHz).
    const int64_t inputs = vezsim_rx_inputs(cs);
    const int64_t nowSy = e.iClock * inputs, mod = int64_t{1} << 32;
    int64_t sy = static_cast<int64_t>(stamp - e.iSyOrigin);
    // With nowSy 10000000000 and sy 1000000000, two whole wraps fit, giving 9589934592.
    if (nowSy > sy) sy += (nowSy - sy) / mod * mod;
    const int64_t clock = sy / inputs;
    double aq = cs->fSyHz / vezsim_rx_inputs(cs);
    double t = static_cast<double>(e.tOriginNs) * 1e-9 + static_cast<double>(clock) / aq;
    vezsim_rx_generate(cs, number, t, out);
    result = words;
  }
  vezsim_card_leave(cs);
  return result;
}

int vezsim_rx_lines(const char *node, FILE *out, FILE *err) {
  vezsimCardState *cs = node ? rx_card(node) : nullptr;
  if (!cs) {
    fprintf(err, "no ZEL8/Rx card %s\n", node ? node : "");
    return 1;
  }
  static vezsimRxRun runs[4096];
  vezsim_card_enter(cs);
  const vezsimRxEngine &e = vezsim_rx_model(cs)->engine;
  // A stopped engine shows what register 34 selects: 0x54 means half 1, bank 5.
  const int half = e.lRunning ? e.iHalf : static_cast<int>((e.iReg34 >> 2) & 1);
  const int bank = e.lRunning ? e.iBank : static_cast<int>((e.iReg34 >> 4) & 63);
  uint32_t words = 0;
  const uint32_t *q = vezsim_rx_queue_half(cs, half, &words);
  const int n = q ? vezsim_rx_pulse_runs(q, words, q[bank], runs, 4096) : -1;
  const double aq = cs->fSyHz / vezsim_rx_inputs(cs) * 1e-6;
  vezsim_card_leave(cs);
  if (n < 0) {
    fprintf(err, "%s: bad pulse queue\n", node);
    return 1;
  }
  int64_t total = 0;
  for (int i = 0; i < n; i++) total += runs[i].iClocks;
  fprintf(out, "%s half %d bank %d aq %.6f MHz clocks %lld\n", node, half, bank, aq, static_cast<long long>(total));
  // Adjacent runs with the bit set merge into one interval: runs of 10 clocks off, 5 on, 3 on and
  // 4 off print as 10-18. Lines that stay low print nothing.
  for (int bit = 0; bit < 25; bit++) {
    bool any = false, on = false;
    int64_t pos = 0;
    for (int i = 0; i < n; i++) {
      const bool v = (runs[i].iState >> bit) & 1;
      if (v && !on) {
        if (!any) fprintf(out, "line %d:", bit);
        any = true;
        fprintf(out, " %lld-", static_cast<long long>(pos));
      } else if (!v && on) {
        fprintf(out, "%lld", static_cast<long long>(pos));
      }
      on = v;
      pos += runs[i].iClocks;
    }
    // A line still high after the last run is closed at the total length.
    if (on) fprintf(out, "%lld", static_cast<long long>(pos));
    if (any) fputs("\n", out);
  }
  return 0;
}
