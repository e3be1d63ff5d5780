// ZEL8/Tx self test: bus pattern mirror register and the 2 MB waveform memory.
#include "vez/zel8tx.h"

// Tests the bus and the waveform memory after a reset, running the second test even when the first
// fails. Results stay in the unit record, and iZel8TxRunDiags returns the failures as bits, 0
// meaning that both passed.
bool lZel8TxBusMirrorTest(Zel8TxUnit *u, uint32_t out[2]) {
  return lVezBusMirrorTest(vezReg{u->pRegs, ZEL8TX_REG_MIRROR}, out);
}

uint32_t iZel8TxMemoryTest(Zel8TxUnit *u) { return iVezMemoryTest(u->pMem, ZEL8TX_MEM_WORDS); }

void Zel8TxFillRamp(Zel8TxUnit *u, uint32_t start, uint32_t step) {
  VezFillRamp(u->pMem, start, step, ZEL8TX_MEM_WORDS);
}

static void say(FILE *report, const char *text) {
  if (!report) return;
  fputs(text, report);
  fflush(report);
}

int iZel8TxRunDiags(Zel8TxUnit *u, FILE *report) {
  u->iDiagFail = 0;
  Zel8TxReset(u);
  say(report, "  PCI bus pattern mirror...");
  // True means a mismatch. This sets bit 0 and a memory failure sets bit 1, so 3 reports both.
  if (lZel8TxBusMirrorTest(u, u->iDiagMirror)) {
    if (report) fprintf(report, " FAIL (0x%8.8X, 0x%8.8X)\n", u->iDiagMirror[0], u->iDiagMirror[1]);
    u->iDiagFail |= 1;
  } else {
    say(report, "\n");
  }
  say(report, "  Testing U10/U11 (2MB) RAM...");
  u->iDiagRam = iZel8TxMemoryTest(u);
  if (u->iDiagRam) {
    if (report) fprintf(report, " FAIL (0x%8.8X)\n", u->iDiagRam);
    u->iDiagFail |= 2;
  } else {
    say(report, "\n");
  }
  if (report) fflush(report);
  return u->iDiagFail;
}
