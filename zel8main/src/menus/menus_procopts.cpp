// The processing options menu (Mp): spectral window and sizes, optional
// algorithms, time-series packing, ray hold-off, headroom, amplitude
// correction, dither, the wide dynamic range mode, TAG angle inputs, the
// interference filter, the legacy BATCH mode and the polarimetric options.
#include <cmath>

#include "menus_private.h"
#include "tal/angle.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/rtctrl.h"

// Two values on one line into two float fields; true when the first was given.
static bool readTwo(float &a, double aLo, double aHi, float &b, double bLo, double bHi) {
  // menuValue holds pointers to double, so the float fields are read through copies. The float to
  // double to float round trip is exact, so a value that comes back unchanged is stored unchanged.
  double va = a, vb = b;
  menuValue vals[2] = {{&va, aLo, aHi, false, false, false}, {&vb, bLo, bHi, false, false, false}};
  // An empty first answer returns here with neither field written, and the false result is what
  // ends the caller's question loop.
  if (!menuReadValues(vals, 2)) return false;
  a = static_cast<float>(va);
  b = static_cast<float>(vb);
  return true;
}

// Two yes/no answers into two bits; both bits are stored when the first was given.
static bool readTwoBits(uint32_t &word, uint32_t first, uint32_t second, bool noNoGivesFirst) {
  // Each bit becomes 0 or 1 because the yes/no entries of menuReadValues work on doubles. first
  // and second must be single, different bits of word.
  double a = (word & first) ? 1 : 0, b = (word & second) ? 1 : 0;
  menuValue vals[2] = {{&a, 0, 1, true, false, false}, {&b, 0, 1, true, false, false}};
  if (!menuReadValues(vals, 2)) return false;
  // For pairs where at least one source has to stay selected: answering No to both turns the first
  // one back on. With noNoGivesFirst false, both bits may end up clear.
  if (noNoGivesFirst && a == 0 && b == 0) a = 1;
  // Clears just the two bits, then sets them from the answers, so the other flags sharing the word
  // survive. With word 0x23, bits 1 and 2, noNoGivesFirst set and the answers No and No, a is
  // forced to 1 and the result is 0x20 | 1 = 0x21.
  word = (word & ~(first | second)) | (a != 0 ? first : 0) | (b != 0 ? second : 0);
  return true;
}

// Runs questions 1 to 34 in position order and writes answers straight into the live settings, so
// a later condition sees what was just entered. o, nv and rxMode are set before MENU_START and not
// changed after it: a jump back re-enters there, and a plain local changed since setjmp could hold
// an indeterminate value. Keep locals with destructors out of the questions, because a jump that
// skips a destructor is undefined behaviour.
void ttyMenuProcOptions() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  const int rxMode = zg()->iRxMode;
  menuRun m;
  MENU_START(m, "Processing Options", "Mp");

  menuAskNumber(&m, 1,
                [&] { fprintf(o, "Spectral Window - 0:User, 1:Rect, 2:Hamming, 3:Blackman : %d ", nv->force_window); },
                nv->force_window);
  menuAskYesNo(&m, 2, [&] { fprintf(o, "Allow continuous sizes for power spectra: %s ", yesNo(nv->lAnySizeSpec)); },
               nv->lAnySizeSpec);
  // The field is a pointer to member, so the static table names a field without being tied to one
  // settings record; the loop below applies it to nv. Each text must contain exactly one %d, since
  // it is used as the format string.
  struct forceQuestion {
    const char *text;
    uint32_t zel8NV::*field;
  };
  static const forceQuestion kForce[5] = {
      {"R2 Processing Algorithms -  0:Never, 1:User, 2:Always : %d ", &zel8NV::force_r2},
      {"Clutter MicroSuppression -  0:Never, 1:User, 2:Always : %d ", &zel8NV::force_avgcth},
      {"2D Final Speckle/Unfold  -  0:Never, 1:User, 2:Always : %d ", &zel8NV::force_2Dpass},
      {"Unfold Velocity (Vh-Vl)  -  0:Never, 1:User, 2:Always : %d ", &zel8NV::force_unfdiff},
      {"Process w/ custom trigs  -  0:Never, 1:User, 2:Always : %d ", &zel8NV::force_ctrigok}};
  // Positions run from 3 + 0 to 3 + 4 = 7, directly before question 8. Another row in the table
  // would collide with 8 unless the later positions move up.
  for (int i = 0; i < 5; i++) {
    // This must be a reference: the prompt and the store then work on the same live field, and the
    // question is printed again with the new value after an accepted answer.
    uint32_t &f = nv->*(kForce[i].field);
    menuAskNumber(&m, 3 + i, [&] { fprintf(o, kForce[i].text, static_cast<int>(f)); }, f, 0, 2);
  }
  menuAskYesNo(&m, 8,
               [&] { fprintf(o, "Use High-SNR 16-bit packed timeseries format: %s ", yesNo(nv->lIQPackHiSNR)); },
               nv->lIQPackHiSNR);
  menuAskNumber(&m, 9, [&] { fprintf(o, "Minimum freerunning ray holdoff: %d%% of dwell ", nv->iMinRayHoldoff); },
                nv->iMinRayHoldoff);
  menuAskNumber(&m, 10, [&] { fprintf(o, "Linearized saturation headroom: %.1f dB ", double(nv->fdbhead)); },
                nv->fdbhead);
  // Both amplitude correction questions depend on iPhLock. The second also depends on the flag as
  // it stands after question 11, so answering Yes there brings up the time constant in the same
  // pass.
  if (nv->iPhLock != 0) {
    menuAskYesNo(&m, 11,
                 [&] { fprintf(o, "Apply amplitude correction based on Burst/COHO: %s ", yesNo(nv->lampc_inuse)); },
                 nv->lampc_inuse);
    if (nv->lampc_inuse)
      menuAskNumber(&m, 12,
                    [&] {
                      fprintf(o, "  Time constant of mean amplitude estimator: %d pulses ",
                              static_cast<int>(nv->iampc_expulses));
                    },
                    nv->iampc_expulses);
  }
  // The test of zm.rx[0] has to come first, because the status pointer is fetched for that card
  // and dereferenced at once.
  if (zm.rx[0] && pZel8RxIfdStatus(zm.rx[0])->lIfdExtended)
    menuAskNumber(&m, 13,
                  [&] {
                    // The level goes to iZel8RxDitherStep by address, so a copy is passed: the
                    // prompt prints whatever the call leaves in it, while the stored setting
                    // changes only through an answer. Step 0 is shown as off.
                    float level = nv->fDitherPower;
                    const int step = iZel8RxDitherStep(&level);
                    fprintf(o, "IFD built-in noise dither source: %.1f dBm %s", double(level), step == 0 ? "(Off) " : "");
                  },
                  nv->fDitherPower);
  // Asked when mode 4 is either configured or presently running, so the parameters can be prepared
  // before the mode takes effect. The two values can differ.
  if (nv->__iRxMode == 4 || rxMode == 4) {
    // The heading belongs to position 14. It is printed again when the menu resumes at 14 or
    // earlier, but not when it resumes at 15, as 14 >= 15 is false.
    if (menuPassing(&m, 14)) fputs("IFD Wide Dynamic Range Parameters\r\n", o);
    if (menuEnter(&m, 14))
      for (;;) {
        fprintf(o, "  Channel separation: %5.2f dB,%6.1f deg ", double(nv->fWideChanSepDB), double(nv->fWideChanSepDeg));
        if (!readTwo(nv->fWideChanSepDB, 0, 40, nv->fWideChanSepDeg, -180, 180)) break;
        // Runs after each line that was given, here and for the deviation below, since both pairs
        // of values bear on the channel separation target.
        resetChanSepTarget();
      }
    if (menuEnter(&m, 15))
      for (;;) {
        fprintf(o, "  Maximum deviation : %5.2f dB,%6.1f deg ", double(nv->fWideChanErrDB), double(nv->fWideChanErrDeg));
        if (!readTwo(nv->fWideChanErrDB, 0, 5, nv->fWideChanErrDeg, 0, 90)) break;
        resetChanSepTarget();
      }
    menuAskNumber(&m, 16, [&] { fprintf(o, "  Overlap/Interpolate interval: %.2f dB ", double(nv->fWideOverlapDB)); },
                  nv->fWideOverlapDB);
  }
  if (menuEnter(&m, 17))
    for (;;) {
      fprintf(o, "TAG Bits to invert     AZ: 0x%4.4X  EL: 0x%4.4X   ", nv->tinvert0, nv->tinvert1);
      // The masks travel through doubles, which hold integers up to 65535 exactly, so the casts
      // back to uint32_t lose no bits.
      double az = nv->tinvert0, el = nv->tinvert1;
      menuValue vals[2] = {{&az, 0, 65535, false, false, false}, {&el, 0, 65535, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      nv->tinvert0 = static_cast<uint32_t>(az);
      nv->tinvert1 = static_cast<uint32_t>(el);
    }
  if (menuEnter(&m, 18))
    for (;;) {
      fprintf(o, "TAG scale factors      AZ:%7.4f  EL:%7.4f ", double(nv->fMpyAng0), double(nv->fMpyAng1));
      if (!readTwo(nv->fMpyAng0, -128, 128, nv->fMpyAng1, -128, 128)) break;
    }
  if (menuEnter(&m, 19))
    for (;;) {
      // The offsets are stored as 16-bit binary angles but shown and entered in degrees, so they
      // are converted afresh on each pass and the prompt shows what was really stored, rounding
      // included.
      const float az0 = fBin16ToDeg180(static_cast<uint16_t>(nv->toffang0));
      const float el0 = fBin16ToDeg180(static_cast<uint16_t>(nv->toffang1));
      fprintf(o, "TAG offsets (degrees)  AZ:%7.2f  EL:%7.2f ", double(az0), double(el0));
      float az = az0, el = el0;
      if (!readTwo(az, -180, 180, el, -180, 180)) break;
      nv->toffang0 = iDegToBin16(az);
      if (el != el0) nv->toffang1 = iDegToBin16(el);
    }
  menuAskNumber(&m, 20, [&] { fprintf(o, "Interference Filter - 0:None, Alg.1, Alg.2, Alg.3: %d ", nv->iIntFlt); },
                nv->iIntFlt);
  // The two thresholds are asked for algorithms 1 to 3 and skipped for 0. The test reads the
  // answer to question 20 just stored.
  if (nv->iIntFlt >= 1 && nv->iIntFlt <= 3) {
    menuAskNumber(&m, 21, [&] { fprintf(o, "  Threshold parameter C1: %5.2f dB ", double(nv->fIntFltP1)); },
                  nv->fIntFltP1);
    menuAskNumber(&m, 22, [&] { fprintf(o, "  Threshold parameter C2: %5.2f dB ", double(nv->fIntFltP2)); },
                  nv->fIntFltP2);
  }
  zel8BatchSetup &b = nv->batch;
  menuAskYesNo(&m, 23, [&] { fprintf(o, "Provide WSR88D legacy BATCH major mode: %s ", yesNo(b.lAvailable)); },
               b.lAvailable);
  // Questions 24 to 29 follow the answer to question 23. With No they are passed over and their
  // stored values stay as they are.
  if (b.lAvailable) {
    menuAskNumber(&m, 24, [&] { fprintf(o, "  Maximum range to unfold: %6.1f km ", double(b.fMaxUnfoldKM)); },
                  b.fMaxUnfoldKM);
    menuAskNumber(&m, 25, [&] { fprintf(o, "  Low-PRF bins range averaged on each side: %d ", b.iLoPrfAvgSide); },
                  b.iLoPrfAvgSide);
    menuAskNumber(&m, 26,
                  [&] { fprintf(o, "  Low-PRF increased noise threshold margin: %.2f dB ", double(b.fdBAddNseThr)); },
                  b.fdBAddNseThr);
    if (menuEnter(&m, 27))
      for (;;) {
        fprintf(o, "  Overlay power - Refl:%.1f dB  Vel:%.1f dB  Width:%.1f db ", double(b.fdBOverRefl),
                double(b.fdBOverVel), double(b.fdBOverWid));
        double r = b.fdBOverRefl, v = b.fdBOverVel, w = b.fdBOverWid;
        // nvMinOf and nvMaxOf find the limit from the field's byte offset within the live
        // settings, so they must be given the fields of b. Given the local copies r, v or w, they
        // would compute a meaningless offset.
        menuValue vals[3] = {{&r, nvMinOf(b.fdBOverRefl), nvMaxOf(b.fdBOverRefl), false, false, false},
                             {&v, nvMinOf(b.fdBOverVel), nvMaxOf(b.fdBOverVel), false, false, false},
                             {&w, nvMinOf(b.fdBOverWid), nvMaxOf(b.fdBOverWid), false, false, false}};
        if (!menuReadValues(vals, 3)) break;
        b.fdBOverRefl = static_cast<float>(r);
        b.fdBOverVel = static_cast<float>(v);
        b.fdBOverWid = static_cast<float>(w);
      }
    if (menuEnter(&m, 28))
      for (;;) {
        // The pair defines a straight line from high-PRF to low-PRF samples: with a scale of 0.125
        // and an offset of 6, 64 high samples give 0.125 x 64 + 6 = 14. The PRF question below has
        // the same form.
        fprintf(o, "  LowSamps = (%8.5f x HiSamps ) + %6.2f : ", double(b.fSampsScl), double(b.fSampsOff));
        if (!readTwo(b.fSampsScl, nvMinOf(b.fSampsScl), nvMaxOf(b.fSampsScl), b.fSampsOff, nvMinOf(b.fSampsOff),
                     nvMaxOf(b.fSampsOff)))
          break;
      }
    if (menuEnter(&m, 29))
      for (;;) {
        fprintf(o, "    LowPRF = (%8.5f x HiPRF   ) + %6.2f : ", double(b.fLoPrfScl), double(b.fLoPrfOff));
        if (!readTwo(b.fLoPrfScl, nvMinOf(b.fLoPrfScl), nvMaxOf(b.fLoPrfScl), b.fLoPrfOff, nvMinOf(b.fLoPrfOff),
                     nvMaxOf(b.fLoPrfOff)))
          break;
      }
  }
  if (menuEnter(&m, 30))
    for (;;) {
      fprintf(o, "Polarization Params - Filtered:%s  NoiseCorrected:%s ", yesNo(nv->iPolFlags & 0x20),
              yesNo(nv->iPolFlags & 0x10));
      // The bits are passed in the order of the prompt, 0x20 before 0x10. Both may be off here,
      // hence the false.
      if (!readTwoBits(nv->iPolFlags, 0x20, 0x10, false)) break;
    }
  if (menuEnter(&m, 31))
    for (;;) {
      fprintf(o, "PhiDP - Negate: %s,  Offset:%.1f deg ", yesNo(nv->iPolFlags & 0x40), double(nv->fphidp_offset));
      double neg = (nv->iPolFlags & 0x40) ? 1 : 0, off = nv->fphidp_offset;
      menuValue vals[2] = {{&neg, 0, 1, true, false, false}, {&off, -180, 180, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      // Bit 0x40 shares its word with the flags of questions 30, 33 and 34, so it alone is cleared
      // and set again.
      nv->iPolFlags = (nv->iPolFlags & ~0x40u) | (neg != 0 ? 0x40u : 0u);
      nv->fphidp_offset = static_cast<float>(off);
    }
  menuAskNumber(&m, 32, [&] { fprintf(o, "KDP   - Length: %.2f km ", double(nv->fkdp_length)); }, nv->fkdp_length);
  if (menuEnter(&m, 33))
    for (;;) {
      fprintf(o, "T/Z/V/W computed from:   H-Xmt:%s   V-Xmt:%s ", yesNo(nv->iPolFlags & 1), yesNo(nv->iPolFlags & 2));
      // At least one transmit polarization stays selected: No to both gives H-Xmt, bit 1.
      if (!readTwoBits(nv->iPolFlags, 1, 2, true)) break;
    }
  // The mode test precedes menuEnter, so in other modes the question gets no restart point. No to
  // both receive channels gives Co-Rcv, bit 4.
  if (rxMode >= 1 && rxMode <= 3 && menuEnter(&m, 34))
    for (;;) {
      fprintf(o, "T/Z/V/W computed from:  Co-Rcv:%s  Cx-Rcv:%s ", yesNo(nv->iPolFlags & 4), yesNo(nv->iPolFlags & 8));
      if (!readTwoBits(nv->iPolFlags, 4, 8, true)) break;
    }
}
