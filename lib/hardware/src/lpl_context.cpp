// Lineplan context: the configure run (configuration, ribbons, hookups,
// first control write), its error counter, the locks and the masks.
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tal/setup_file.h"
#include "vez/kx44_panel.h"
#include "vez/lineplan_engine.h"

// Serialises configure runs and their error counter.
static pthread_mutex_t gLineplanMutex = PTHREAD_MUTEX_INITIALIZER;
// lplErrors() and lplCountError() take no lock of their own, so the counter itself has to be
// atomic.
static std::atomic<int> gErrors{0};

void lplResetErrors() { gErrors = 0; }
int lplErrors() { return gErrors; }
void lplCountError() { gErrors++; }

// Anything printed here also counts as an error, even text worded as a warning such as the
// multiple-assignment one from checkMultipleSts().
void lplComplain(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  lplCountError();
}

void lplComplainStatus(tal_status st) {
  tal_report_status(st, 0);
  lplCountError();
}

// Bit 0 is the lowest bit of byte 0: position 226 sets bit 2 of byte 28. This is the order in
// which lplReadStatusLines() tests masks and lplWriteControlLines() reads the control table.
static void set_bit(uint8_t *set, int bit) { set[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7)); }

using hookup_fn = void (*)(Kx44Unit *, lplCard *, const lplKx44Instance *);
struct lplBackpanel {
  const char *sName;
  bool lNeedsPanel;  // the connector panel must answer first
  hookup_fn hookup;
};
static const lplBackpanel kBackpanels[] = {
    {"KX44CP", true, [](Kx44Unit *u, lplCard *c, const lplKx44Instance *k) { lplHookupCp(u, c, &k->Opt.Cp); }},
    {"Direct", false, [](Kx44Unit *u, lplCard *c, const lplKx44Instance *k) { lplHookupDirect(u, c, &k->Opt.Io); }},
    {"KOR88D", false, [](Kx44Unit *u, lplCard *c, const lplKx44Instance *k) { lplHookupKor88d(u, c, &k->Opt.Kor88d); }},
    {"ZEL88D", false, [](Kx44Unit *u, lplCard *c, const lplKx44Instance *k) { lplHookupZel88d(u, c, &k->Opt.Zel88d); }},
    {"TDWRV1", true, [](Kx44Unit *u, lplCard *c, const lplKx44Instance *k) { lplHookupTdwrV1(u, c, &k->Opt.TdwrV1); }},
};

// Unknown or unanswered backpanels return before any hookup, leaving the card without remaps; both
// the control write and the status read then skip it, while the other slots are still routed.
static void route_slot(lplContext *ctx, int slot) {
  Kx44Unit *u = ctx->pKx[slot];
  lplKx44Instance *inst = &ctx->config.Kx44[slot];
  lplCard *card = &ctx->card[slot];
  // One byte longer than the configured field and zero-filled, so a name that fills the whole
  // field still ends in a NUL.
  char kind[sizeof inst->sExtPanel + 1] = {};
  memcpy(kind, inst->sExtPanel, strnlen(inst->sExtPanel, sizeof inst->sExtPanel));
  const lplBackpanel *bp = nullptr;
  for (const lplBackpanel &b : kBackpanels)
    if (strcasecmp(kind, b.sName) == 0) bp = &b;
  if (!bp) {
    lplComplain("  Unknown backpanel '%s' for KX-44-%d\n", kind, slot);
    return;
  }
  if (bp->lNeedsPanel && iKx44DetectBackpanel(u) != TAL_SUCCESS) {
    lplComplain("  Missing backpanel for KX-44-%d\n", slot);
    return;
  }
  bp->hookup(u, card, inst);
  checkMultipleSts(card);
  // Built only after the hookup has added its remaps. For status remaps iFrom is the position in
  // the status image, so this mask decides which hardware words a default status read fetches.
  for (int i = 0; i < card->nSts; i++) set_bit(card->stsMask, card->pSts[i].iFrom);
  fprintf(stderr, "  KX-44-%d is '%s' with %d control and %d status lines (%d active pairs)\n", slot, bp->sName,
          card->iExtraCtl + card->nCtl, card->iExtraSts + card->nSts, iKx44ActivePairs(u));
}

// Returns nullptr only when the context can't be allocated. A failed read still returns a context,
// with the reason in *status, whereas hookup complaints leave *status alone and show up only in
// lplErrorCount().
lplContext *lplConfigure(Zel8RxUnit *rx[2], Zel8TxUnit *tx[2], Kx44Unit *kx[LPL_SLOTS], tal_status *status) {
  pthread_mutex_lock(&gLineplanMutex);
  lplResetErrors();
  auto *ctx = static_cast<lplContext *>(calloc(1, sizeof(lplContext)));
  if (!ctx) {
    *status = tal_errno_status_args(errno ? errno : ENOMEM, 1, "lplConfigure()");
    pthread_mutex_unlock(&gLineplanMutex);
    return nullptr;
  }
  // The locks and units come before the configuration, so that a context
  // returned after a failed read is still safe to lock and write.
  pthread_mutex_init(&ctx->ctlLock, nullptr);
  pthread_mutex_init(&ctx->stsLock, nullptr);
  for (int i = 0; i < 2; i++) {
    ctx->pRx[i] = rx ? rx[i] : nullptr;
    ctx->pTx[i] = tx ? tx[i] : nullptr;
  }
  for (int i = 0; i < LPL_SLOTS; i++) ctx->pKx[i] = kx ? kx[i] : nullptr;

  // A file not read whole routes nothing: a line named by a value its
  // field could not take would be routed from a default.
  *status = lim_failedIfNotWhole(lim_read_lplConfig(nullptr, &ctx->config));
  if (*status != TAL_SUCCESS) {
    lplCountError();
    ctx->iErrors = lplErrors();
    pthread_mutex_unlock(&gLineplanMutex);
    return ctx;
  }

  lplLinkEnd ends[LPL_LINK_ENDS];
  int n = lplListLinkEnds(ctx->pRx, ctx->pTx, ctx->pKx, ends);
  lplCheckRibbons(ends, n, stderr);

  for (int slot = 0; slot < LPL_SLOTS; slot++) {
    if (!ctx->pKx[slot] || !ctx->config.Kx44[slot].lInUse) {
      // An unused slot, or one without a unit, reads back as all zeros through lplGetConfig(),
      // whatever the file said about it.
      memset(&ctx->config.Kx44[slot], 0, sizeof ctx->config.Kx44[slot]);
      continue;
    }
    route_slot(ctx, slot);
  }

  // ctlLock is taken while gLineplanMutex is held, so code needing both must keep this order. The
  // calloc'd lWritten is still 0, so this first write sends the full image of each card that has
  // control remaps.
  pthread_mutex_lock(&ctx->ctlLock);
  lplWriteControlLines(ctx);
  pthread_mutex_unlock(&ctx->ctlLock);

  // A copy, so lplErrorCount() keeps this run's result after a later run resets the shared
  // counter.
  ctx->iErrors = lplErrors();
  pthread_mutex_unlock(&gLineplanMutex);
  return ctx;
}

lplConfig *lplGetConfig(lplContext *ctx) { return ctx ? &ctx->config : nullptr; }
int lplErrorCount(const lplContext *ctx) { return ctx ? ctx->iErrors : 0; }

// Returns with ctlLock held; the caller changes the table and then calls lplUnlock(). ctx must not
// be null here.
uint8_t *lplLock(lplContext *ctx) {
  pthread_mutex_lock(&ctx->ctlLock);
  return ctx->ctl;
}
void lplUnlock(lplContext *ctx) { pthread_mutex_unlock(&ctx->ctlLock); }

uint8_t *lplControlValues(lplContext *ctx) { return ctx->ctl; }
uint8_t *lplStatusValues(lplContext *ctx) { return ctx->sts; }

// Marks table bits that drive some output. A complementary pair has two remaps from one signal and
// so sets a single bit.
void lplGetControlMask(lplContext *ctx, uint8_t mask[LPL_CTL_BYTES]) {
  memset(mask, 0, LPL_CTL_BYTES);
  for (const lplCard &card : ctx->card)
    for (int i = 0; i < card.nCtl; i++) set_bit(mask, card.pCtl[i].iFrom);
}

// The caller frees the block. Masks lie slot after slot, as lplReadStatusLines() expects; passing
// it null instead selects the cards' own masks.
uint8_t *lplGetStatusMasks(lplContext *ctx) {
  auto *masks = static_cast<uint8_t *>(malloc(LPL_SLOTS * LPL_MASK_BYTES));
  if (!masks) return nullptr;
  for (int i = 0; i < LPL_SLOTS; i++) memcpy(masks + i * LPL_MASK_BYTES, ctx->card[i].stsMask, LPL_MASK_BYTES);
  return masks;
}
