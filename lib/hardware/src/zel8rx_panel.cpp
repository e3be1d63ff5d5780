// ZEL8/Rx front panel, interrupt channels and VevaViverev link register:
// thin wrappers over the vez driver's functions on the unit's records.
#include "vez/zel8rx.h"

// Passes each call on to a vez driver function together with the unit's own record: lcd for
// display and keypad, ints for the interrupt channels. Arguments are not checked here, and results
// come back unchanged. The LED and link setters all change one register, so they hand the driver
// that register and unitMutex.
tal_status Zel8RxLcdWrite(Zel8RxUnit *u, int line, bool wait, const char *text) {
  return VezLcdWrite(&u->lcd, line, wait, text);
}
int iZel8RxLcdFifoSpace(Zel8RxUnit *u) { return iVezLcdFifoSpace(&u->lcd); }
int iZel8RxKeypadRead(Zel8RxUnit *u) { return iVezLcdKey(&u->lcd); }

uint32_t iZel8RxReadInput(Zel8RxUnit *u, int index) { return VezIntChannelValue(&u->ints, index); }
uint32_t iZel8RxIntChannelMask(Zel8RxUnit *u, int index) { return VezIntChannelMask(&u->ints, index); }
void Zel8RxIntChannelMode(Zel8RxUnit *u, int index, int modeFlags) { VezIntChannelMode(&u->ints, index, modeFlags); }
int iZel8RxWaitOneInt(Zel8RxUnit *u, int index, uint32_t target) { return iVezWaitOneInt(&u->ints, index, target); }
// The callback and its argument go straight to the driver, so arg must stay valid for as long as
// the callback may run.
int iZel8RxWaitForInt(Zel8RxUnit *u, const vezIntRequest *rq, void (*callback)(void *), void *arg) {
  return WaitForInt(&u->ints, rq, callback, arg);
}
void Zel8RxIntChannelCancel(Zel8RxUnit *u, int index) { VezIntChannelCancel(&u->ints, index); }

void Zel8RxSetLedBits(Zel8RxUnit *u, bool flag0, bool flag1) {
  VezSetLedBits(&u->unitMutex, vezReg{u->pMap[0], ZEL8RX_REG_LINK}, flag0, flag1);
}
void Zel8RxSetLinkPosition(Zel8RxUnit *u, bool flag) {
  VezSetLinkPosition(&u->unitMutex, vezReg{u->pMap[0], ZEL8RX_REG_LINK}, flag);
}
void Zel8RxSetLinkData(Zel8RxUnit *u, bool flag) {
  VezSetLinkData(&u->unitMutex, vezReg{u->pMap[0], ZEL8RX_REG_LINK}, flag);
}
// One raw read of the whole register, made without taking unitMutex.
uint32_t iZel8RxLinkWord(Zel8RxUnit *u) { return zel8rxRd(u, ZEL8RX_REG_LINK); }
