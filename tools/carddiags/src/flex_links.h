// Register operations on the VevaViverev link register of each card kind
// that carddiags carries beside its tests: the two link enables (bits 0
// and 1) and the test line (bit 3).  Each is a read-modify-write under the
// unit's mutex that guards that register; a flag counts as set when its
// low byte is non-zero.
#pragma once

#include "vez/kx44.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"

void Kx44SetFlexLinks(Kx44Unit *unit, int first, int second);
void Kx44SetFlexTestLine(Kx44Unit *unit, int flag);
void Zel8RxSetFlexLinks(Zel8RxUnit *unit, int first, int second);
void Zel8RxSetFlexTestLine(Zel8RxUnit *unit, int flag);
void Zel8TxSetFlexLinks(Zel8TxUnit *unit, int first, int second);
void Zel8TxSetFlexTestLine(Zel8TxUnit *unit, int flag);
