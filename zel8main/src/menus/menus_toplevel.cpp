// The top-level configuration menu (Mc): IF digitizer clock, live angle
// source, the PCI cards to use, front panel digits, the dual IF digitizer's
// auxiliary clock, two host commands and the fundamental receiver mode.
#include <algorithm>
#include <cmath>

#include "menus_private.h"
#include "vez/zel8rx.h"

// The auxiliary (J4) clock output of a dual IF digitizer: asked as a
// frequency, stored as a whole divider of the card's clock.
static void askAuxClock(menuRun *m, int pos) {
  if (!menuEnter(m, pos)) return;
  zel8NV *nv = nvLive();
  // Needs zm.rx[0] to be present; the caller tests that before calling.
  const double clock = fZel8RxClockMHz(zm.rx[0]);
  for (;;) {
    // Shows 0 when the output is off, and also when the divider is 0, which avoids dividing by it.
    const double shown = nv->iIFDAuxMode == 1 && nv->iIFDAuxClkDiv ? clock / nv->iIFDAuxClkDiv : 0.0;
    fprintf(menuOut(), "IFD auxiliary (J4) output clock: %.5f MHz %s", shown, nv->iIFDAuxClkDiv & 1 ? "(odd) " : "");
    // The smallest divider is 2, so half the card's clock is the highest frequency offered.
    const double v = fTtyGetNumberMenu(shown, 0.0, clock / 2);
    if (!menuGiven()) return;
    if (!menuAccepted()) continue;
    // An entry of about zero switches the output off and keeps the old divider. It also keeps zero
    // out of the division below.
    if (v < 0.001) {
      nv->iIFDAuxMode = 0;
    } else {
      // The nearest whole divider is stored, so the next prompt shows the frequency really
      // obtained: with a 36 MHz clock, 10 MHz gives 3.6, divider 4 and 9 MHz. An entry of 0.1 MHz
      // gives 360, limited to 128. The limits are long because lround returns long.
      nv->iIFDAuxClkDiv = static_cast<int32_t>(std::clamp(std::lround(clock / v), 2L, 128L));
      nv->iIFDAuxMode = 1;
    }
  }
}

static void printRxModeTable() {
  struct modeRow {
    const char *bw, *dynr, *filt;
    int pol, freq, ifd;
  };
  // The row index is the mode number: it is printed as such, picks the name from sZel8RxModeName
  // and matches the 0 to 5 range of the mode question. Rows must not be reordered.
  static const modeRow kRows[6] = {{"Full", "Norm", "Norm", 1, 1, 1}, {"Full", "Norm", "Norm", 2, 2, 1},
                                   {"Full", "Norm", "Norm", 2, 1, 2}, {"Half", "Norm", "Norm", 2, 1, 1},
                                   {"Half", "Wide", "Norm", 1, 1, 1}, {"Half", "Norm", "Long", 1, 1, 1}};
  FILE *o = menuOut();
  fputs("\r\n  #   BW   DynR  Filt  Pol  Freq  IFD       Description\r\n"
        "  -  ----  ----  ----  ---  ----  ---  ----------------------\r\n",
        o);
  for (int i = 0; i < 6; i++) {
    const modeRow &r = kRows[i];
    fprintf(o, "  %d  %-4s  %-4s  %-4s   %d    %d     %d   %s\r\n", i, r.bw, r.dynr, r.filt, r.pol, r.freq, r.ifd,
            sZel8RxModeName(i));
  }
  fputs("\n", o);
}

void ttyMenuTopLevel() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  menuRun m;
  MENU_START(m, "Top-Level Configuration", "Mc");

  if (menuEnter(&m, 1))
    for (;;) {
      fprintf(o, "IFD system clock: %.5f MHz ", double(nv->fSyClk));
      // The card's own clock is mentioned when it is more than 5 MHz away from the setting: 72
      // against 36 shows it, 36.5 against 36 does not.
      if (zm.rx[0] && std::fabs(fZel8RxClockMHz(zm.rx[0]) - nv->fSyClk) > 5.0)
        fprintf(o, "(Presently using %.5f MHz) ", double(fZel8RxClockMHz(zm.rx[0])));
      const double v = fTtyGetNumberMenu(nv->fSyClk, nvMinOf(nv->fSyClk), nvMaxOf(nv->fSyClk));
      if (!menuGiven()) break;
      if (menuAccepted()) nv->fSyClk = static_cast<float>(v);
      // Applied before the question comes round again, so the comparison in the next prompt reads
      // the card's clock after the change.
      iApplyRxSettings();
    }
  menuAskNumber(&m, 2, [&] { fprintf(o, "Live angle input - 0:None, 1:Sim, 2:TAGs, 3:S/D : %d ", nv->iDfltAngSrc); },
                nv->iDfltAngSrc, 0, 3);
  // Follows the answer to question 2 just stored, so choosing 3 brings up the reference frequency
  // at once.
  if (nv->iDfltAngSrc == 3)
    menuAskNumber(&m, 3, [&] { fprintf(o, "  Synchro reference frequency: %d Hz ", nv->iSynchroFreqHZ); },
                  nv->iSynchroFreqHZ, 20, 80);
  menuAskNumber(&m, 4, [&] { fprintf(o, "Primary ZEL8/Rx PCI card (-1:None) : %d ", nv->iZel8RxCard); },
                nv->iZel8RxCard, -1, 1);
  menuAskNumber(&m, 5, [&] { fprintf(o, "Primary ZEL8/Tx PCI card (-1:None) : %d ", nv->iZel8TxCard); },
                nv->iZel8TxCard, -1, 1);
  menuAskNumber(&m, 6, [&] { fprintf(o, "Primary KX-44  PCI card (-1:None) : %d ", nv->iKx44Card); }, nv->iKx44Card,
                -1, 3);
  // Card -1 means none, and then the line test question is passed over.
  if (nv->iKx44Card >= 0)
    menuAskYesNo(&m, 7, [&] { fprintf(o, "  Run KX-44 external line powerup tests: %s ", yesNo(nv->lKx44LineDiags)); },
                 nv->lKx44LineDiags);
  menuAskYesNo(&m, 8, [&] { fprintf(o, "Reset all PCI cards on ZEL8 shutdown: %s ", yesNo(nv->lPCIResetOnShutdown)); },
               nv->lPCIResetOnShutdown);
  menuAskYesNo(&m, 9, [&] { fprintf(o, "Provide TAVO RPC network status server: %s ", yesNo(nv->lRpcTavoServer)); },
               nv->lRpcTavoServer);
  if (menuEnter(&m, 10))
    for (;;) {
      fprintf(o, "Front panel display decimal digits - AZ:%d  EL:%d ", nv->iFPDDeciDigitsAZ, nv->iFPDDeciDigitsEL);
      double az = nv->iFPDDeciDigitsAZ, el = nv->iFPDDeciDigitsEL;
      menuValue vals[2] = {{&az, 0, 2, false, false, false}, {&el, 0, 2, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      nv->iFPDDeciDigitsAZ = static_cast<int32_t>(az);
      nv->iFPDDeciDigitsEL = static_cast<int32_t>(el);
    }
  // This is the mode presently running; nv->__iRxMode is the configured one that question 16
  // changes. The two are kept apart so that the last prompt can show both when they differ.
  const int rxMode = zg()->iRxMode;
  if (rxMode >= 1 && rxMode <= 3)
    menuAskYesNo(&m, 11,
                 [&] { fprintf(o, "Co-Polarized signal is always on the primary Rx: %s ", yesNo(nv->lCoPolOnPriRx)); },
                 nv->lCoPolOnPriRx);
  // The card pointer is tested first, as the dual IFD check and askAuxClock both work on that
  // card.
  if (zm.rx[0] && lZel8RxIsDualIfd(zm.rx[0])) askAuxClock(&m, 12);
  menuAskYesNo(&m, 13, [&] { fprintf(o, "PWINFO command enabled: %s ", yesNo(nv->pwinfo_ok)); }, nv->pwinfo_ok);
  menuAskYesNo(&m, 14, [&] { fprintf(o, "TRIGWF command enabled: %s ", yesNo(nv->trigwf_ok)); }, nv->trigwf_ok);
  // The table is printed once ahead of the question, and again when the menu resumes at 16 or
  // before, but not each time the question repeats. Position 15 is unused, which is fine because
  // only the order of positions matters.
  if (menuPassing(&m, 16)) printRxModeTable();
  menuAskNumber(&m, 16,
                [&] {
                  fprintf(o, "Fundamental ZEL8 Operating Mode: %d ", nv->__iRxMode);
                  if (nv->__iRxMode != rxMode) fprintf(o, "(Presently using %d) ", rxMode);
                },
                nv->__iRxMode, 0, 5);
}
