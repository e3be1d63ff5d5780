// Lineplan: routes named control and status signals to and from the lines of
// up to four KX-44 cards (context, configure run, remap lists, line images).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "tal/lineplan_conf.h"
#include "tal/status.h"
#include "vez/kx44.h"

struct Zel8RxUnit;
struct Zel8TxUnit;

constexpr int LPL_CTL_BYTES = 40;   // control signals 0..319
// Status signals 0..575: "sAux[319:0]" based at 232 reaches 551, so the
// table is longer than the 40 bytes of the control table.
constexpr int LPL_STS_BYTES = 72;
constexpr int LPL_MASK_BYTES = 40;  // status positions 0..319 of one card
constexpr int LPL_NAME_SIZE = 24;   // a remap name, NUL-terminated
constexpr int LPL_CTL_WORDS = 13;   // control positions 0..415
constexpr int LPL_STS_WORDS = 10;   // status positions 0..319

// Control signals that always read 1 and 0.
constexpr int LPL_SIG_TRUE = 288;
constexpr int LPL_SIG_FALSE = 296;

// One route.  Control: from = signal, to = the card's control position.
// Status: from = the card's status position, to = signal.
struct lplRemap {
  uint16_t iFrom;
  uint16_t iTo;
  uint16_t iName;    // index into the card's name list
  uint8_t lInvert;   // 0xFF when the name began with '~'
  uint8_t iZero;
};
static_assert(sizeof(lplRemap) == 8);

// One KX-44 slot.
struct lplCard {
  int32_t lWritten;            // every register has been written once
  int32_t nCtl;
  lplRemap *pCtl;
  int32_t nSts;
  lplRemap *pSts;
  int32_t iExtraCtl, iExtraSts;  // lines of special functions (summary only)
  int32_t nNames;
  char (*pNames)[LPL_NAME_SIZE];
  uint32_t ctlImage[LPL_CTL_WORDS];  // the last image written
  uint32_t stsImage[LPL_STS_WORDS];  // the last values read
  uint8_t stsMask[LPL_MASK_BYTES];   // status positions in use
};

struct lplContext {
  Zel8RxUnit *pRx[2];
  Zel8TxUnit *pTx[2];
  Kx44Unit *pKx[LPL_SLOTS];
  lplCard card[LPL_SLOTS];
  pthread_mutex_t ctlLock;  // the control table, held by callers across a write
  pthread_mutex_t stsLock;  // status reads
  uint8_t ctl[LPL_CTL_BYTES];
  uint8_t sts[LPL_STS_BYTES];
  lplConfig config;
  int32_t iErrors;
};

// Reads lineplan.conf and routes every KX-44 unit in use; absent units are
// null.  Null only when the context cannot be allocated; *status is 1 or the
// status of reading the configuration (no card is routed then).
lplContext *lplConfigure(Zel8RxUnit *rx[2], Zel8TxUnit *tx[2], Kx44Unit *kx[LPL_SLOTS], tal_status *status);
lplConfig *lplGetConfig(lplContext *ctx);
int lplErrorCount(const lplContext *ctx);

// Control: lplLock, set bits of the table it returns, lplWriteControlLines,
// lplUnlock.
uint8_t *lplLock(lplContext *ctx);
void lplUnlock(lplContext *ctx);
void lplWriteControlLines(lplContext *ctx);
// Status: reads the registers that masks selects (160 bytes, 40 per card;
// null = each card's own mask) and returns the status table.
uint8_t *lplReadStatusLines(lplContext *ctx, const uint8_t *masks);

// The signals any card drives (40 bytes).
void lplGetControlMask(lplContext *ctx, uint8_t mask[LPL_CTL_BYTES]);
// 160 bytes (malloc, the caller frees): per card the status positions it
// reads.  Null when out of memory.
uint8_t *lplGetStatusMasks(lplContext *ctx);
uint8_t *lplControlValues(lplContext *ctx);
uint8_t *lplStatusValues(lplContext *ctx);

// Appends a remap and its name to a card's lists; the remap's name index and
// invert byte come from the name.  On allocation failure the lists stay as
// they were and the errno status is reported and returned.
tal_status lplAddRemap(lplCard *card, lplRemap remap, const char *name, bool control);
// Warns once per status signal assigned more than once on the card.
void checkMultipleSts(lplCard *card);
