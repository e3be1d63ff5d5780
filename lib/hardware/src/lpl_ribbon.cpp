// Lineplan check of the VevaViverev ribbons between the PCI cards: the
// backplane order, each neighbour link, then every data pattern over the
// whole chain.
//
// Link register bits: 0 link towards the previous card, 1 towards the next,
// 2 chain-position flag, 3 this card's data bit, 4..9 the data bits seen
// from the cards whose link id is 4..9.
#include "tal/timer.h"
#include "vez/lineplan_engine.h"

constexpr uint32_t LINK_PREV = 1, LINK_NEXT = 2, LINK_FLAG = 4, LINK_DATA = 8;

static void set_data(lplLinkEnd *e, bool on) { e->update(e->pCard, LINK_DATA, on ? LINK_DATA : 0); }
static bool sees(lplLinkEnd *e, int id) { return (e->read(e->pCard) >> id) & 1; }

// The four patterns of data bits over one neighbour pair.
static bool pair_works(lplLinkEnd *a, lplLinkEnd *b) {
  a->update(a->pCard, LINK_PREV | LINK_NEXT, LINK_NEXT);
  b->update(b->pCard, LINK_PREV | LINK_NEXT, LINK_PREV);
  bool ok = true;
  for (int i = 0; i < 4; i++) {
    bool da = i & 1, db = (i >> 1) & 1;
    set_data(a, da);
    set_data(b, db);
    tal_microSleep(10);
    if (sees(b, a->iId) != da || sees(a, b->iId) != db) ok = false;
  }
  return ok;
}

void lplCheckRibbons(lplLinkEnd *ends, int n, FILE *out) {
  for (int k = 0; k < n; k++) ends[k].update(ends[k].pCard, LINK_FLAG, ends[k].lFlag ? LINK_FLAG : 0);
  for (int k = 0; k < n; k++) ends[k].update(ends[k].pCard, LINK_PREV | LINK_NEXT, 0);
  if (n < 2) return;

  fprintf(out, "  Assuming PCI backplane order:");
  for (int k = 0; k < n; k++) fprintf(out, "  %d:%s-%d", k + 1, ends[k].sKind, ends[k].iSerial);
  fprintf(out, "\n");

  bool works[LPL_LINK_ENDS] = {};  // works[k]: the link between k and k + 1
  bool anyFailed = false;
  for (int k = 0; k + 1 < n; k++) {
    works[k] = pair_works(&ends[k], &ends[k + 1]);
    anyFailed = anyFailed || !works[k];
  }
  if (anyFailed) {
    fprintf(out, "  WARNING: VevaViverev failure between cards");
    for (int k = 0; k + 1 < n; k++) {
      if (works[k]) continue;
      fprintf(out, " (%d-%d)", k + 1, k + 2);
      lplCountError();
    }
    fprintf(out, "\n");
  }
  for (int k = 0; k < n; k++) {
    uint32_t bits = (k > 0 && works[k - 1] ? LINK_PREV : 0) | (k + 1 < n && works[k] ? LINK_NEXT : 0);
    ends[k].update(ends[k].pCard, LINK_PREV | LINK_NEXT, bits);
  }
  if (anyFailed) return;

  uint32_t expectMask = 0;
  for (int k = 0; k < n; k++) expectMask |= 1u << ends[k].iId;
  int repeats = 250000 / ((n + 10) << n);
  bool overall = true;
  for (int r = 0; r < repeats && overall; r++) {
    for (uint32_t j = 0; j < (1u << n) && overall; j++) {
      uint32_t expect = 0;
      for (int k = 0; k < n; k++) {
        bool on = (j >> k) & 1;
        set_data(&ends[k], on);
        if (on) expect |= 1u << ends[k].iId;
      }
      tal_microSleep(10);
      for (int k = 0; k < n; k++)
        if ((ends[k].read(ends[k].pCard) & expectMask) != expect) overall = false;
    }
  }
  if (!overall) {
    fprintf(out, "  WARNING: VevaViverev overall communication failure detected\n");
    lplCountError();
    return;
  }
  fprintf(out, "  VevaViverev ribbons between PCI cards are all working properly\n");
}
