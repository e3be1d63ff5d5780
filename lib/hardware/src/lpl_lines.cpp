// Lineplan line images: the control table mapped onto each card's control
// registers (only the changed words after the first write), and the status
// registers a mask selects mapped into the status table.
//
// Control image words: 0..4 parallel words, 5/6 output words 22/23, 7 panel
// outputs, 8 nothing, 9/10 direct drive bytes a/b, 11 relays, 12 the
// board-to-board word.  Status image words: 0..4 parallel words, 5/6 input
// words 22/23, 7 panel jumpers, 8 direct inputs, 9 board-to-board bits.
#include "vez/kx44_panel.h"
#include "vez/lineplan_engine.h"

static bool bit_of(const uint8_t *set, int bit) { return (set[bit >> 3] >> (bit & 7)) & 1; }
static void put_bit(uint8_t *set, int bit, bool on) {
  uint8_t m = static_cast<uint8_t>(1u << (bit & 7));
  set[bit >> 3] = on ? set[bit >> 3] | m : set[bit >> 3] & static_cast<uint8_t>(~m);
}

void lplWriteControlLines(lplContext *ctx) {
  ctx->ctl[LPL_SIG_TRUE / 8] = 1;
  ctx->ctl[LPL_SIG_FALSE / 8] = 0;
  for (int slot = 0; slot < LPL_SLOTS; slot++) {
    lplCard *card = &ctx->card[slot];
    Kx44Unit *u = ctx->pKx[slot];
    if (card->nCtl == 0 || !u) continue;
    uint32_t image[LPL_CTL_WORDS] = {};
    for (int i = 0; i < card->nCtl; i++) {
      const lplRemap &r = card->pCtl[i];
      if (bit_of(ctx->ctl, r.iFrom) != (r.lInvert != 0)) image[r.iTo >> 5] |= 1u << (r.iTo & 31);
    }
    bool all = !card->lWritten;
    auto changed = [&](int w) { return all || image[w] != card->ctlImage[w]; };
    for (int w = 0; w < KX44_PARALLEL_WORDS; w++)
      if (changed(w)) Kx44SetParallelWord(u, w, image[w]);
    if (changed(5)) Kx44SetOutputWord(u, 0, image[5]);
    if (changed(6)) Kx44SetOutputWord(u, 1, image[6]);
    if (changed(7)) Kx44SetPanelOutputs(u, static_cast<int>(image[7]));
    if (changed(9) || changed(10)) Kx44SetDirectDrive(u, static_cast<int>(image[9]), static_cast<int>(image[10]));
    if (changed(11)) Kx44SetRelays(u, image[11]);
    if (changed(12)) Kx44SetAuxValue(u, image[12]);
    for (int w = 0; w < LPL_CTL_WORDS; w++) card->ctlImage[w] = image[w];
    card->lWritten = 1;
  }
}

static uint32_t read_status_word(Kx44Unit *u, int w) {
  if (w < KX44_PARALLEL_WORDS) return iKx44GetParallelWord(u, w);
  switch (w) {
    case 5: return iKx44GetInputWord(u, 0);
    case 6: return iKx44GetInputWord(u, 1);
    case 7: return static_cast<uint32_t>(iKx44GetPanelJumpers(u));
    case 8: return static_cast<uint32_t>(iKx44GetDirectInputs(u));
    default: return static_cast<uint32_t>(iKx44GetBoardToBoard(u));
  }
}

uint8_t *lplReadStatusLines(lplContext *ctx, const uint8_t *masks) {
  pthread_mutex_lock(&ctx->stsLock);
  for (int slot = 0; slot < LPL_SLOTS; slot++) {
    lplCard *card = &ctx->card[slot];
    Kx44Unit *u = ctx->pKx[slot];
    if (card->nSts == 0 || !u) continue;
    const uint8_t *mask = masks ? masks + slot * LPL_MASK_BYTES : card->stsMask;
    for (int w = 0; w < LPL_STS_WORDS; w++)
      if (mask[4 * w] | mask[4 * w + 1] | mask[4 * w + 2] | mask[4 * w + 3]) card->stsImage[w] = read_status_word(u, w);
    for (int i = 0; i < card->nSts; i++) {
      const lplRemap &r = card->pSts[i];
      bool v = (card->stsImage[r.iFrom >> 5] >> (r.iFrom & 31)) & 1;
      put_bit(ctx->sts, r.iTo, v != (r.lInvert != 0));
    }
  }
  pthread_mutex_unlock(&ctx->stsLock);
  return ctx->sts;
}
