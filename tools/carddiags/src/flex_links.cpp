// The link-register operations of carddiags (see flex_links.h).  The KX-44
// keeps word 30 under its control mutex, the ZEL8/Rx word 63 and the
// ZEL8/Tx word 15 under their unit mutexes.
#include "flex_links.h"

#include "vez/vez.h"

namespace {

bool set(int flag) { return (flag & 0xFF) != 0; }

} // namespace

void Kx44SetFlexLinks(Kx44Unit *unit, int first, int second) {
  VezSetLedBits(&unit->ctlMutex, vezReg{unit->pRegs, KX44_REG_LINK}, set(first), set(second));
}
void Kx44SetFlexTestLine(Kx44Unit *unit, int flag) {
  VezSetLinkData(&unit->ctlMutex, vezReg{unit->pRegs, KX44_REG_LINK}, set(flag));
}
void Zel8RxSetFlexLinks(Zel8RxUnit *unit, int first, int second) {
  VezSetLedBits(&unit->unitMutex, vezReg{unit->pMap[0], ZEL8RX_REG_LINK}, set(first), set(second));
}
void Zel8RxSetFlexTestLine(Zel8RxUnit *unit, int flag) {
  VezSetLinkData(&unit->unitMutex, vezReg{unit->pMap[0], ZEL8RX_REG_LINK}, set(flag));
}
void Zel8TxSetFlexLinks(Zel8TxUnit *unit, int first, int second) {
  VezSetLedBits(&unit->mutex, vezReg{unit->pRegs, ZEL8TX_REG_LINK}, set(first), set(second));
}
void Zel8TxSetFlexTestLine(Zel8TxUnit *unit, int flag) {
  VezSetLinkData(&unit->mutex, vezReg{unit->pRegs, ZEL8TX_REG_LINK}, set(flag));
}
