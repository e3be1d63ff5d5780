// Lineplan: the VevaViverev link register of each card kind (KX-44 word 30
// under ctlMutex, ZEL8/Rx word 63 and ZEL8/Tx word 15 under their unit
// mutexes) and the list of the chain's cards in backplane order.
#include "vez/lineplan_engine.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"

static void rmw(pthread_mutex_t *m, vezWin *win, uint32_t word, uint32_t clear, uint32_t set) {
  pthread_mutex_lock(m);
  vez_wr32(win, word, (vez_rd32(win, word) & ~clear) | set);
  pthread_mutex_unlock(m);
}

static uint32_t kx_read(void *c) { return iKx44GetLinkWord(static_cast<Kx44Unit *>(c)); }
static void kx_update(void *c, uint32_t clear, uint32_t set) {
  auto *u = static_cast<Kx44Unit *>(c);
  rmw(&u->ctlMutex, u->pRegs, KX44_REG_LINK, clear, set);
}

static uint32_t rx_read(void *c) { return iZel8RxLinkWord(static_cast<Zel8RxUnit *>(c)); }
static void rx_update(void *c, uint32_t clear, uint32_t set) {
  auto *u = static_cast<Zel8RxUnit *>(c);
  rmw(&u->unitMutex, u->pMap[0], ZEL8RX_REG_LINK, clear, set);
}

static uint32_t tx_read(void *c) { return iZel8TxGetLinkWord(static_cast<Zel8TxUnit *>(c)); }
static void tx_update(void *c, uint32_t clear, uint32_t set) {
  auto *u = static_cast<Zel8TxUnit *>(c);
  rmw(&u->mutex, u->pRegs, ZEL8TX_REG_LINK, clear, set);
}

int lplListLinkEnds(Zel8RxUnit *const rx[2], Zel8TxUnit *const tx[2], Kx44Unit *const kx[LPL_SLOTS],
                    lplLinkEnd ends[LPL_LINK_ENDS]) {
  int n = 0;
  vezBoardInfo info{};
  // Rx with flag 1 (id 5), Rx with flag 0 (id 4).
  for (bool flag : {true, false}) {
    for (int i = 0; i < 2; i++) {
      Zel8RxUnit *u = rx ? rx[i] : nullptr;
      if (!u || lZel8RxIsSecondary(u) != flag) continue;
      Zel8RxGetBoardInfo(u, &info);
      ends[n++] = {"Rx", flag ? 5 : 4, static_cast<int32_t>(info.iSerial), u, rx_read, rx_update, flag};
      break;
    }
  }
  // Tx with flag 0 (id 6), Tx with flag 1 (id 7).
  for (bool flag : {false, true}) {
    for (int i = 0; i < 2; i++) {
      Zel8TxUnit *u = tx ? tx[i] : nullptr;
      if (!u || lZel8TxChainPosition(u) != flag) continue;
      Zel8TxGetBoardInfo(u, &info);
      ends[n++] = {"Tx", flag ? 7 : 6, static_cast<int32_t>(info.iSerial), u, tx_read, tx_update, flag};
      break;
    }
  }
  // KX-44 with flag 0 (id 8), KX-44 with flag 1 (id 9).
  for (bool flag : {false, true}) {
    for (int i = 0; i < LPL_SLOTS; i++) {
      Kx44Unit *u = kx ? kx[i] : nullptr;
      if (!u || lKx44ChainPosition(u) != flag) continue;
      Kx44GetBoardInfo(u, &info);
      ends[n++] = {"Io", flag ? 9 : 8, static_cast<int32_t>(info.iSerial), u, kx_read, kx_update, flag};
      break;
    }
  }
  return n;
}
