// The burst pulse and AFC menu (Mb): intermediate frequencies, phase lock and
// burst analysis, the IF digitizer clock's external lock, the AFC with its
// servo, output word and uplink pin map, burst tracking and hunt, and the
// burst simulation.
#include <algorithm>
#include <cmath>

#include "menus_private.h"
#include "vez/zel8rx.h"

// Uplink protocol of ifdconf bits 2 and 3: 0 off, 1 Normal, 2 PinMap (bit 3 alone reads as off).
static int uplinkProtocol(uint32_t ifdconf) {
  switch (ifdconf & 0xC) {
    case 0x4: return 1;
    case 0xC: return 2;
    default: return 0;
  }
}

// A yes/no question on one bit of a word.
template <class P>
static void askBit(menuRun *m, int pos, P prompt, uint32_t &word, uint32_t bit) {
  // The question comes back with its new value after each answer, refused ones included, and ends
  // when nothing is given.
  if (!menuEnter(m, pos)) return;
  for (;;) {
    prompt();
    const bool v = lTtyGetYesNoMenu((word & bit) != 0);
    if (!menuGiven()) return;
    if (menuAccepted()) word = v ? (word | bit) : (word & ~bit);
  }
}

// Two or three numbers on one line into fields; true when the first was given.
template <class A, class B>
static bool readPair(A &a, double aLo, double aHi, B &b, double bLo, double bHi) {
  // menuReadValues works on doubles, so the fields pass through copies. A value that is refused or
  // left out keeps its copy unchanged, and storing it back changes nothing.
  double va = static_cast<double>(a), vb = static_cast<double>(b);
  menuValue vals[2] = {{&va, aLo, aHi, false, false, false}, {&vb, bLo, bHi, false, false, false}};
  if (!menuReadValues(vals, 2)) return false;
  menuStore(a, va);
  menuStore(b, vb);
  return true;
}

// Asks for 25 pins in five lines of five, at positions 300 to 304, then for the fault pin at 305.
// Row r starts at index 5 * r, so row 2 shows Pin11 to Pin15 from pinmap[10] to pinmap[14].
static void askPinMap(menuRun *m) {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  if (menuPassing(m, 300))
    fputs("    PinMap Table (Use '31' for GND, '30' for +5)\r\n"
          "    --------------------------------------------\r\n",
          o);
  for (int r = 0; r < 5; r++) {
    if (!menuEnter(m, 300 + r)) continue;
    for (;;) {
      fputs("   ", o);
      for (int p = 5 * r; p < 5 * r + 5; p++) {
        fprintf(o, " Pin%2.2d:", p + 1);
        if (nv->pinmap[p] == 31) fputs("GND ", o);
        else if (nv->pinmap[p] == 30) fputs("+5  ", o);
        else fprintf(o, "%2.2d  ", nv->pinmap[p]);
      }
      double v = fTtyGetNumberMenu(nv->pinmap[5 * r], 0, 31);
      // Only a missing first value leaves the row. A missing later value just ends the line, and
      // the row is shown again with what was stored.
      if (!menuGiven()) break;
      if (menuAccepted()) nv->pinmap[5 * r] = static_cast<int32_t>(v);
      for (int p = 5 * r + 1; p < 5 * r + 5; p++) {
        // The remaining pins are scanned from the line that the first read took in.
        v = fTtyScanNumberMenu(nv->pinmap[p], 0, 31);
        if (!menuGiven()) break;
        if (menuAccepted()) nv->pinmap[p] = static_cast<int32_t>(v);
      }
    }
  }
  if (menuEnter(m, 305))
    for (;;) {
      fprintf(o, "    FAULT status pin (0:None): %d,  ActLow: %s ", nv->faultpin & 31, yesNo(nv->faultpin & 32));
      double pin = nv->faultpin & 31, low = (nv->faultpin & 32) ? 1 : 0;
      menuValue vals[2] = {{&pin, 0, 25, false, false, false}, {&low, 0, 1, true, false, false}};
      if (!menuReadValues(vals, 2)) break;
      // Bits 0-4 hold the pin and bit 5 the active-low flag, so pin 12 with ActLow is stored as
      // 44.
      nv->faultpin = static_cast<int32_t>(pin) + (low != 0 ? 32 : 0);
    }
}

// Reached only while bit 0 of ifdconf is set. Positions run from 200 to 209, through the pin map
// at 300 to 305, to 310; they must rise in the order asked, because menuEnter skips whatever lies
// below the resume position.
static void askAfcBlock(menuRun *m) {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  menuAskNumber(m, 200,
                [&] { fprintf(o, "  AFC Servo - 0:DC Coupled, 1:Motor/Integrator : %d ", nv->iAfcServoType); },
                nv->iAfcServoType, 0, 1);
  menuAskNumber(m, 201, [&] { fprintf(o, "  Wait time before applying AFC: %.1f sec ", double(nv->fafc_warmup)); },
                nv->fafc_warmup);
  if (menuEnter(m, 202))
    for (;;) {
      fprintf(o, "  AFC hysteresis - Inner: %.1f KHz,  Outer: %.1f KHz ", double(nv->fafc_hist0),
              double(nv->fafc_hist1));
      double inner = fTtyGetNumberMenu(nv->fafc_hist0, 0, 1000);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->fafc_hist0 = static_cast<float>(inner);
      double outer = fTtyScanNumberMenu(nv->fafc_hist1, nv->fafc_hist0, 4000);
      if (menuAccepted()) nv->fafc_hist1 = static_cast<float>(outer);
      // Keeps inner <= outer <= the tolerance during data processing, also when only the inner
      // value was typed. From 10, 20 and 25, an inner value of 30 alone lifts the other two to 30.
      nv->fafc_hist1 = std::max(nv->fafc_hist1, nv->fafc_hist0);
      nv->fafc_fwide = std::max(nv->fafc_fwide, nv->fafc_hist1);
    }
  // The lower limit is the outer hysteresis, which preserves the order set up by the question
  // before.
  menuAskNumber(m, 203,
                [&] { fprintf(o, "  AFC outer tolerance during data processing: %.1f KHz ", double(nv->fafc_fwide)); },
                nv->fafc_fwide, nv->fafc_hist1, 4000);
  // Both servo types share the three fields and positions 204 to 206, but with different units and
  // ranges. A value entered for one type stays in the field when the type changes, and is then
  // read in the other unit.
  if (nv->iAfcServoType == 1) {
    menuAskNumber(m, 204, [&] { fprintf(o, "  AFC feedback slope:       %8.4f D-Units / KHz ", double(nv->fafc_slope)); },
                  nv->fafc_slope, 0, 20);
    menuAskNumber(m, 205, [&] { fprintf(o, "  AFC minimum slew request: %8.4f D-Units ", double(nv->fafc_minslew)); },
                  nv->fafc_minslew, 0, 100);
    menuAskNumber(m, 206, [&] { fprintf(o, "  AFC maximum slew request: %8.4f D-Units ", double(nv->fafc_maxslew)); },
                  nv->fafc_maxslew, 0, 100);
  } else {
    menuAskNumber(m, 204,
                  [&] { fprintf(o, "  AFC feedback slope:   %8.4f D-Units/sec / KHz ", double(nv->fafc_slope)); },
                  nv->fafc_slope, 0, 1);
    menuAskNumber(m, 205, [&] { fprintf(o, "  AFC minimum slew rate:%8.4f D-Units/sec ", double(nv->fafc_minslew)); },
                  nv->fafc_minslew, 0.01, 40);
    menuAskNumber(m, 206, [&] { fprintf(o, "  AFC maximum slew rate:%8.4f D-Units/sec ", double(nv->fafc_maxslew)); },
                  nv->fafc_maxslew, 0.01, 40);
  }
  if (menuEnter(m, 207))
    for (;;) {
      fprintf(o, "  AFC span - [-100%%,+100%%] maps into [ %d , %d ] ", nv->iafc_lolimit, nv->iafc_hilimit);
      // The limits come from the field's own nvMinOf and nvMaxOf, not from numbers kept here.
      if (!readPair(nv->iafc_lolimit, nvMinOf(nv->iafc_lolimit), nvMaxOf(nv->iafc_lolimit), nv->iafc_hilimit,
                    nvMinOf(nv->iafc_hilimit), nvMaxOf(nv->iafc_hilimit)))
        break;
    }
  if (menuEnter(m, 208))
    for (;;) {
      fprintf(o, "  AFC format - 0:Bin, 1:BCD, 2:8B4D: %d,  ActLow: %s ", nv->iafc_format & 15,
              yesNo(nv->iafc_format & 16));
      double fmt = nv->iafc_format & 15, low = (nv->iafc_format & 16) ? 1 : 0;
      menuValue vals[2] = {{&fmt, 0, 2, false, false, false}, {&low, 0, 1, true, false, false}};
      if (!menuReadValues(vals, 2)) break;
      // Bits 0-3 hold the format and bit 4 the active-low flag: BCD with ActLow is 17.
      nv->iafc_format = static_cast<uint32_t>(fmt) + (low != 0 ? 16 : 0);
    }
  if (menuEnter(m, 209))
    for (;;) {
      const int proto = uplinkProtocol(nv->ifdconf);
      fprintf(o, "  AFC uplink protocol - 0:Off, 1:Normal, 2:PinMap : %d ", proto);
      const double v = fTtyGetNumberMenu(proto, 0, 2);
      if (!menuGiven()) break;
      // A refused number repeats the question with the protocol bits untouched.
      if (!menuAccepted()) continue;
      // Both bits are cleared first, so a lower choice also removes bit 3. Choice 1 then gives 0x4
      // and choice 2 gives 0xC, the values uplinkProtocol decodes.
      nv->ifdconf &= ~0xCu;
      if (v >= 1) nv->ifdconf |= 0x4;
      if (v >= 2) nv->ifdconf |= 0x8;
    }
  // Tested after the protocol question, so choosing PinMap opens the table in the same pass.
  if ((nv->ifdconf & 0xC) == 0xC) askPinMap(m);
  menuAskYesNo(m, 310,
               [&] { fprintf(o, "  Burst frequency increases with increasing AFC voltage: %s ", yesNo(nv->lafc_freqinc)); },
               nv->lafc_freqinc);
}

// Asks its questions at rising positions: 1 to 11 for the receiver and burst, 200 to 310 for the
// AFC block, 400 to 407 for tracking, hunt and simulation. Answers go straight into the live
// settings, so a later condition sees what was just entered. Saving is a separate command.
void ttyMenuBurstAfc() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  // Without a receiver both rates fall back to the configured fSyClk, so the menu still works.
  const double clock = zm.rx[0] ? fZel8RxClockMHz(zm.rx[0]) : nv->fSyClk;
  const double rate = zm.rx[0] ? fZel8RxSampleRate(zm.rx[0]) : nv->fSyClk;
  const int rxMode = zg()->iRxMode;
  menuRun m;
  MENU_START(m, "Burst Pulse and AFC", "Mb");

  if (menuEnter(&m, 1))
    for (;;) {
      fprintf(o, "%sReceiver Intermediate Frequency:   %.4f MHz ", rxMode == 1 ? "Primary " : "", double(nv->fifreq));
      const double v = fTtyGetNumberMenu(nv->fifreq, 6, 90);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->fifreq = static_cast<float>(v);
      // Runs after each given answer, refused ones included, before the question is shown again.
      iApplyRxSettings();
    }
  // The mode is tested before menuEnter, so a question that is not asked leaves no restart point
  // behind.
  if (rxMode == 1 && menuEnter(&m, 2)) {
    const double half = rate / 2;
    // The secondary frequency must share the primary's Nyquist zone, a band half the sample rate
    // wide. At a rate of 72 MHz and a primary of 60 MHz, floor(60 / 36) is 1, so the range is 36
    // to 72 MHz. checkSettingsBeforePrompt applies the same rule when the primary is moved later.
    const double low = std::floor(nv->fifreq / half) * half;
    for (;;) {
      fprintf(o, "Secondary Receiver Intermediate Frequency: %.4f MHz ", double(nv->fifreq_drx));
      const double v = fTtyGetNumberMenu(nv->fifreq_drx, low, low + half);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->fifreq_drx = static_cast<float>(v);
      iApplyRxSettings();
    }
  }
  if (menuEnter(&m, 3))
    for (;;) {
      fprintf(o, "IF increases for an approaching target: %s ", yesNo(nv->lifsign));
      const bool v = lTtyGetYesNoMenu(nv->lifsign != 0);
      if (!menuGiven()) break;
      if (menuAccepted()) nv->lifsign = v ? 1 : 0;
      iApplyRxSettings();
    }
  menuAskNumber(&m, 4, [&] { fprintf(o, "PhaseLock to the burst pulse - 0:No, 1:Yes, 2:Auto: %d ", nv->iPhLock); },
                nv->iPhLock, 0, 2);
  menuAskNumber(&m, 5, [&] { fprintf(o, "Minimum power for valid burst pulse: %.1f dBm ", double(nv->fburst_minpwr)); },
                nv->fburst_minpwr);
  menuAskNumber(&m, 6,
                [&] { fprintf(o, "Design/Analysis Window - 0:Rect, 1:Hamming, 2:Blackman : %d ", nv->iburst_window); },
                nv->iburst_window);
  menuAskNumber(&m, 7,
                [&] {
                  fprintf(o, "Settling time (to 1%%) of burst frequency estimator: %.1f sec ", double(nv->fburst_settle));
                },
                nv->fburst_settle);
  askBit(&m, 8, [&] { fprintf(o, "Lock IFD sampling clock to external reference: %s ", yesNo(nv->ifdconf & 2)); },
         nv->ifdconf, 2);
  // The PLL questions matter only with the external reference on, which the answer just above may
  // have changed.
  if (nv->ifdconf & 2) {
    if (menuEnter(&m, 9))
      for (;;) {
        // The reference is half the clock times the ratio: a 36 MHz clock with 2/3 shows 12 MHz. A
        // zero denominator shows 0 instead of dividing.
        fprintf(o, "  PLL ratio of (%d/%d) ==> Input reference at %.4f MHz ", nv->iPllNumer, nv->iPllDenom,
                nv->iPllDenom ? clock * 0.5 * nv->iPllNumer / nv->iPllDenom : 0.0);
        if (!readPair(nv->iPllNumer, 1, 128, nv->iPllDenom, 1, 128)) break;
      }
    menuAskYesNo(&m, 10,
                 [&] { fprintf(o, "  VCXO has positive frequency deviation: %s ", yesNo(nv->lPllPosFreqDev)); },
                 nv->lPllPosFreqDev);
  }
  askBit(&m, 11, [&] { fprintf(o, "Enable AFC and MFC functions: %s ", yesNo(nv->ifdconf & 1)); }, nv->ifdconf, 1);
  if (nv->ifdconf & 1) askAfcBlock(&m);

  // Worked out after the AFC block because that block can change the servo type. Type 1,
  // Motor/Integrator, does not count here.
  const bool afcConfigured = (nv->ifdconf & 1) && nv->iAfcServoType != 1;
  menuAskYesNo(&m, 400, [&] { fprintf(o, "Enable Burst Pulse Tracking: %s ", yesNo(nv->lEnableBPT)); },
               nv->lEnableBPT);
  // The hunt is offered when either the AFC of the other servo type or burst tracking is on.
  if (((nv->ifdconf & 1) && nv->iAfcServoType != 1) || nv->lEnableBPT) {
    menuAskYesNo(&m, 401,
                 [&] { fprintf(o, "Enable Time/Freq hunt for missing burst: %s ", yesNo(nv->lBpHuntEnable)); },
                 nv->lBpHuntEnable);
    // The frequency search and the automatic hunt need that AFC; with tracking alone, only the
    // enable question above is asked.
    if (nv->lBpHuntEnable && afcConfigured) {
      menuAskNumber(&m, 402,
                    [&] { fprintf(o, "  Number of frequency intervals to search: %d ", nv->iBpHuntFreqs); },
                    nv->iBpHuntFreqs);
      // With zero intervals there are no hops, so no settling time is asked.
      if (nv->iBpHuntFreqs != 0)
        menuAskNumber(&m, 403,
                      [&] { fprintf(o, "  Settling time for each frequency hop: %.2f sec ", double(nv->fBpHuntSettle)); },
                      nv->fBpHuntSettle);
      menuAskYesNo(&m, 404,
                   [&] {
                     fprintf(o, "  Automatically hunt immediately after being reset: %s ", yesNo(nv->lBpHuntAutoEnable));
                   },
                   nv->lBpHuntAutoEnable);
      if (nv->lBpHuntAutoEnable)
        menuAskNumber(&m, 405,
                      [&] { fprintf(o, "    Repeat auto-hunt every: %.2f sec ", double(nv->fBpHuntAutoPeriod)); },
                      nv->fBpHuntAutoPeriod);
    }
  }
  menuAskYesNo(&m, 406, [&] { fprintf(o, "Simulate burst pulse samples: %s ", yesNo(nv->lsimburst)); }, nv->lsimburst);
  // Position 407 is registered only while simulation is on, as the flag is tested first.
  if (nv->lsimburst && menuEnter(&m, 407))
    for (;;) {
      fprintf(o, "  Frequency span of simulated burst: %.2f MHz to %.2f MHz ", double(nv->fafc_simlo),
              double(nv->fafc_simhi));
      if (!readPair(nv->fafc_simlo, 10, 70, nv->fafc_simhi, 10, 70)) break;
    }
}
