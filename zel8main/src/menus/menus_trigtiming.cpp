// The triggers and timing menu (Mt): PRF, pulse width in use and count,
// external pretrigger, user triggers and polarization lines, waveguide,
// PRT quantization, trigger blanking with its sectors, receiver-fixed lines
// and trigger merging.
#include <algorithm>

#include "menus_private.h"
#include "tal/bitarray.h"
#include "vez/zel8rx.h"

// Y/N flags from the rest of the answer line into flags[0..count-1]: each
// read only while the one before was given; flags without an answer keep
// their state.  The first is read with a new line; true when it was given.
static bool readFlagList(bool *flags, int count) {
  // Only a missing first answer returns false, which the callers take as leaving the question.
  // When a later answer is missing the result is true and the flags already read count: "Y N" for
  // twelve flags sets flags[0] and flags[1] and leaves the other ten as the caller filled them.
  for (int i = 0; i < count; i++) {
    const bool v = i == 0 ? lTtyGetYesNoMenu(flags[0]) : lTtyScanYesNoMenu(flags[i]);
    if (!menuGiven()) return i > 0;
    // An answer that was given but not accepted changes nothing, and the scan goes on with the
    // next flag.
    if (menuAccepted()) flags[i] = v;
  }
  return true;
}

// Asks for one sector blanking record: pos is the menu position that selects the question, k the
// index of the record. The line is printed again with the new values after each answer, until an
// empty answer ends it.
static void askSector(menuRun *m, int pos, int k) {
  if (!menuEnter(m, pos)) return;
  FILE *o = menuOut();
  // A reference into the live settings, so each store below takes effect at once and there is
  // nothing to undo when the operator leaves.
  zel8SectorBlank &s = nvLive()->sectorBlanks[k];
  for (;;) {
    fprintf(o, "  Sector #%d - InUse:%s   AZ:%5.1f,%-5.1f   EL:%5.1f,%-5.1f   Ped:%s ", k + 1, yesNo(s.lInUse),
            double(s.fAzLo), double(s.fAzHi), double(s.fElLo), double(s.fElHi), yesNo(s.lPedAngles));
    const bool inUse = lTtyGetYesNoMenu(s.lInUse != 0);
    if (!menuGiven()) return;
    if (!menuAccepted()) continue;
    s.lInUse = inUse ? 1 : 0;
    // menuValue points at doubles while the record holds other types, so the values are edited in
    // copies and converted back afterwards.
    double azLo = s.fAzLo, azHi = s.fAzHi, elLo = s.fElLo, elHi = s.fElHi, ped = s.lPedAngles;
    menuValue vals[5] = {{&azLo, 0, 360, false, false, false},  {&azHi, 0, 360, false, false, false},
                         {&elLo, -90, 270, false, false, false}, {&elHi, -90, 270, false, false, false},
                         {&ped, 0, 1, true, false, false}};
    // The rest of the same line, each value while the one before was given.
    for (int i = 0; i < 5; i++) {
      // The Ped entry is read as yes or no and turned into 1 or 0, so that it fits the same array
      // as the four angles.
      const double r = vals[i].yesNo ? (lTtyScanYesNoMenu(*vals[i].value != 0) ? 1 : 0)
                                     : fTtyScanNumberMenu(*vals[i].value, vals[i].lo, vals[i].hi);
      // This leaves only the inner loop; the stores below still run. "Y 10 50" therefore sets
      // fAzLo to 10 and fAzHi to 50 and writes the elevations and Ped back unchanged.
      if (!menuGiven()) break;
      if (menuAccepted()) *vals[i].value = r;
    }
    s.fAzLo = static_cast<float>(azLo);
    s.fAzHi = static_cast<float>(azHi);
    s.fElLo = static_cast<float>(elLo);
    s.fElHi = static_cast<float>(elHi);
    s.lPedAngles = ped != 0 ? 1 : 0;
  }
}

// Walks through the questions in order of their position numbers. Each loop prints the current
// value, reads an answer, stores it straight into the live settings and asks again until no answer
// is given. Later questions test values set by earlier ones, so the order of the blocks matters.
void ttyMenuTrigTiming() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  // Used only to show the tick length in question 12. Without a first receiver card the clock from
  // the settings stands in.
  const double aqClock = zm.rx[0] ? fZel8RxAqClkMHz(zm.rx[0]) : nv->fSyClk;
  menuRun m;
  MENU_START(m, "Triggers and Timing", "Mt");

  if (menuEnter(&m, 1))
    for (;;) {
      fprintf(o, "Pulse Repetition Frequency: %.2f Hz ", double(nv->fprf));
      const double v = fTtyGetNumberMenu(nv->fprf, nvMinOf(nv->fprf), nvMaxOf(nv->fprf));
      if (!menuGiven()) break;
      if (menuAccepted()) nv->fprf = static_cast<float>(v);
      zg()->nPrtList = 0;   // a PRT list loaded by the host is dropped
    }
  if (menuEnter(&m, 2))
    for (;;) {
      fprintf(o, "Transmit pulsewidth index [0-%d]: %d ", nv->nPWidths - 1, nv->ipwidth);
      // The upper limit comes from the count as it is before this line is answered: with 4 pulse
      // widths the index can be at most 3, even if a larger count follows on the same line.
      const double idx = fTtyGetNumberMenu(nv->ipwidth, 0, nv->nPWidths - 1);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->ipwidth = static_cast<int32_t>(idx);
      const double count = fTtyScanNumberMenu(nv->nPWidths, 1, 16);
      if (menuAccepted()) {
        nv->nPWidths = static_cast<int32_t>(count);
        fprintf(o, "  NOTE: Number of pulsewidths has been set to %d\a\r\n", nv->nPWidths);
        // Keeps the index below the count. Going from 6 widths to 3 with index 5 in use moves the
        // index to 2.
        nv->ipwidth = std::min(nv->ipwidth, nv->nPWidths - 1);
      }
    }
  menuAskYesNo(&m, 3, [&] { fprintf(o, "Use external pretrigger: %s ", yesNo(nv->lextrig)); }, nv->lextrig);
  // Tested after question 3, so a yes given there opens questions 4 to 6 in the same pass.
  if (nv->lextrig) {
    menuAskYesNo(&m, 4, [&] { fprintf(o, "  PreTrigger active on rising edge: %s ", yesNo(nv->lextrig_rising)); },
                 nv->lextrig_rising);
    menuAskYesNo(&m, 5,
                 [&] { fprintf(o, "  PreTrigger is synchronous with IFD AQ clock: %s ", yesNo(nv->lextrig_synch)); },
                 nv->lextrig_synch);
    menuAskYesNo(&m, 6,
                 [&] { fprintf(o, "  PreTrigger fires the transmitter directly: %s ", yesNo(nv->lextrig_xmits)); },
                 nv->lextrig_xmits);
  }
  if (menuEnter(&m, 7))
    for (;;) {
      fprintf(o, "Number of user-defined output triggers: %d ", nv->nTrigs);
      const double v = fTtyGetNumberMenu(nv->nTrigs, 1, 12);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->nTrigs = static_cast<int32_t>(v);
      // User triggers and polarization lines share 12 outputs, and the count just entered wins.
      // With 2 polarization lines, asking for 11 triggers makes 13, so the lines drop to 1.
      if (nv->nTrigs + nv->nPolars > 12) {
        nv->nPolars = 12 - nv->nTrigs;
        fprintf(o, "  WARNING: Number of polarization lines changed to %d\r\n", nv->nPolars);
      }
    }
  if (menuEnter(&m, 8))
    for (;;) {
      fprintf(o, "Number of polarization output controls: %d ", nv->nPolars);
      const double v = fTtyGetNumberMenu(nv->nPolars, 0, 2);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->nPolars = static_cast<int32_t>(v);
      // The same limit seen from the other side: here the triggers give way. With 12 triggers,
      // asking for 2 polarization lines leaves 10 triggers.
      if (nv->nTrigs + nv->nPolars > 12) {
        nv->nTrigs = 12 - nv->nPolars;
        fprintf(o, "  WARNING: Number of user triggers changed to %d\r\n", nv->nTrigs);
      }
    }
  menuAskNumber(&m, 9, [&] { fprintf(o, "2-way (Tx+Rx) total waveguide length: %d meters ", nv->iwaveguide_length); },
                nv->iwaveguide_length, 0, 1000);
  // The second bound holds the loop to positions 10 and 11 whatever count is stored; position 12
  // belongs to the next question.
  for (int k = 0; k < nv->nPolars && k < 2; k++)
    menuAskYesNo(&m, 10 + k,
                 [&] { fprintf(o, "POLAR%d is high for vertical polarization: %s ", k + 1, yesNo(nv->lpol_vhigh[k])); },
                 nv->lpol_vhigh[k]);
  if (menuEnter(&m, 12))
    for (;;) {
      // One tick is 1000 / clock in MHz nanoseconds, so 40 MHz shows 25.0 ns. A clock of zero
      // shows 0.0 instead of dividing.
      fprintf(o, "Quantize trigger PRT to ((%d x AQ) + %d) %.1f ns ticks ", nv->iPrtQuantMpy, nv->iPrtQuantOff,
              aqClock > 0 ? 1000.0 / aqClock : 0.0);
      double mpy = nv->iPrtQuantMpy, off = nv->iPrtQuantOff;
      menuValue vals[2] = {{&mpy, 1, 10000, false, false, false}, {&off, 0, 10000, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      nv->iPrtQuantMpy = static_cast<int32_t>(mpy);
      nv->iPrtQuantOff = static_cast<int32_t>(off);
    }
  if (menuEnter(&m, 13))
    for (;;) {
      // tblank packs several things: bits 0 to 11 select the triggers to blank, bit 16 enables
      // blanking by lineplan, bit 17 by sector and bit 18 during noise measurement. Each question
      // must change only its own bits.
      fprintf(o, "Blank output triggers within AZ and EL sectors: %s ", yesNo(nv->tblank & (1u << 17)));
      const bool v = lTtyGetYesNoMenu((nv->tblank & (1u << 17)) != 0);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->tblank = v ? nv->tblank | (1u << 17) : nv->tblank & ~(1u << 17);
    }
  // The eight sectors take positions 20 to 27. Switching sector blanking off only skips these
  // questions; the stored sectors stay as they are.
  if (nv->tblank & (1u << 17))
    for (int k = 0; k < 8; k++) askSector(&m, 20 + k, k);
  for (int q = 0; q < 2; q++) {
    const uint32_t bit = q == 0 ? 1u << 16 : 1u << 18;
    if (menuEnter(&m, 30 + q))
      for (;;) {
        fprintf(o, q == 0 ? "Blank output triggers via lineplan sTrigBlank: %s "
                          : "Blank output triggers during noise measurement: %s ",
                yesNo(nv->tblank & bit));
        const bool v = lTtyGetYesNoMenu((nv->tblank & bit) != 0);
        if (!menuGiven()) break;
        if (menuAccepted()) nv->tblank = v ? nv->tblank | bit : nv->tblank & ~bit;
      }
  }
  // Taken after questions 7 and 8, which can change the count, and clamped because the flag arrays
  // below hold 12 entries.
  const int nTrigs = std::clamp(nv->nTrigs, 0, 12);
  // 0x70000 covers bits 16 to 18, so the trigger selection is asked only when at least one kind of
  // blanking is on.
  if ((nv->tblank & 0x70000) && menuEnter(&m, 32))
    for (;;) {
      fputs("  Blank triggers : ", o);
      bool flags[12];
      for (int i = 0; i < nTrigs; i++) {
        flags[i] = lTestBit32(&nv->tblank, i) != 0;
        fprintf(o, "#%d:%s ", i + 1, flags[i] ? "Y" : "N");
      }
      if (!readFlagList(flags, nTrigs)) break;
      // All twelve selection bits are cleared before the chosen ones are set, so bits of triggers
      // beyond the current count go too, while the enable bits above stay. Triggers 1 and 3 give
      // 0x005.
      nv->tblank &= ~0xFFFu;
      for (int i = 0; i < nTrigs; i++)
        if (flags[i]) lSetBit32(&nv->tblank, i);
    }
  if (menuEnter(&m, 33))
    for (;;) {
      fputs("Rx-Fixed Triggers: ", o);
      // Sized for the largest case: 12 triggers, 2 polarization lines and the Z line.
      bool flags[15];
      int bits[15], n = 0;
      for (int i = 0; i < nTrigs; i++) bits[n++] = i;
      // bits[] maps the place in the answer to the bit in iRxTrigs. Polarization lines sit at bits
      // 12 and 13 and Z at 14 however many triggers there are. With 6 triggers and 1 polarization
      // line the seventh answer is P1, bit 12, and the eighth is Z.
      for (int p = 0; p < std::clamp(nv->nPolars, 0, 2); p++) bits[n++] = 12 + p;
      bits[n++] = 14;
      for (int i = 0; i < n; i++) {
        flags[i] = (nv->iRxTrigs >> bits[i]) & 1;
        if (bits[i] < 12) fprintf(o, "#%d:%s", bits[i] + 1, flags[i] ? "Y " : "N ");
        else if (bits[i] < 14) fprintf(o, "P%d:%s", bits[i] - 11, flags[i] ? "Y " : "N ");
        else fprintf(o, "Z:%s", flags[i] ? "Y " : "N ");
      }
      if (!readFlagList(flags, n)) break;
      // Built from zero, so a line that is no longer listed loses its bit.
      uint32_t w = 0;
      for (int i = 0; i < n; i++)
        if (flags[i]) w |= 1u << bits[i];
      nv->iRxTrigs = w;
    }
  menuAskYesNo(&m, 34, [&] { fprintf(o, "Merge triggers to create composite waveforms: %s ", yesNo(nv->lTrigMerge)); },
               nv->lTrigMerge);
  if (nv->lTrigMerge)
    for (int k = 0; k < nTrigs; k++) {
      if (!menuEnter(&m, 40 + k)) continue;
      for (;;) {
        fprintf(o, "  Merge Trigger #%-2d into : ", k + 1);
        bool flags[12];
        for (int j = 0; j < nTrigs; j++) {
          flags[j] = (nv->iTrigMerges[k] >> j) & 1;
          // The trigger's own place shows a dash but still takes one answer, so the answers stay
          // in step with the trigger numbers.
          fprintf(o, "#%d:%s", j + 1, j == k ? "- " : flags[j] ? "Y " : "N ");
        }
        if (!readFlagList(flags, nTrigs)) break;
        uint32_t w = 0;
        // A trigger is not merged into itself, whatever was typed at its own place. With 4
        // triggers, "Y Y N Y" for trigger 2 stores 0x9.
        for (int j = 0; j < nTrigs; j++)
          if (flags[j] && j != k) w |= 1u << j;
        nv->iTrigMerges[k] = w;
      }
    }
}
