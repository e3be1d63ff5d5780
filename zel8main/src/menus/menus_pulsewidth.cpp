// The pulse-width parameters menu (Mt<n>): one pulse width's trigger table,
// PRF limits, pretrigger delay, range mask spacing, transmit waveform,
// receiver filter and burst estimator windows, output pattern, noise levels
// and the phase and polarization switch points.
#include <algorithm>
#include <cmath>

#include "menus_private.h"
#include "noise_levels.h"
#include "vez/zel8rx.h"
#include "zel8main/status.h"

// Up to three float values on one line (ranges per value); true when the first was given.
static bool readFloats(float *f, int n, const double *lo, const double *hi) {
  // Room for three values: n must not exceed 3, and lo and hi need n entries each. vals points
  // into v, so both arrays have to live until menuReadValues returns.
  double v[3];
  menuValue vals[3];
  for (int i = 0; i < n; i++) {
    v[i] = f[i];
    vals[i] = menuValue{&v[i], lo[i], hi[i], false, false, false};
  }
  if (!menuReadValues(vals, n)) return false;
  // All n values are written back, including those not typed, which still carry the current value
  // loaded above.
  for (int i = 0; i < n; i++) f[i] = static_cast<float>(v[i]);
  return true;
}

// Rounds to the nearest tap. At 36 MHz, 49 taps are 1.3611 usec and shown as 1.36; 1.36 x 36 =
// 48.96, which gives 49 again, whereas truncation would lose a tap.
static int taps(double usec, double rate) { return static_cast<int>(std::floor(usec * rate + 0.5)); }

// Tap counts are shown in microseconds rounded to 0.01: a range limit of
// taps / rate is widened by half of that, so that the value shown at either
// end of a range is taken (it still converts to a tap inside the range, at
// most 0.38 tap off at the fastest clock).
constexpr double kShownHalfUsec = 0.005;
// At 72 MHz, 6 taps are 0.0833 usec and shown as 0.08, below the exact limit. The widened limit
// 0.0783 takes it, and 0.08 x 72 = 5.76 rounds to 6.
static double usecLo(int taps, double rate) { return taps / rate - kShownHalfUsec; }
// At 36 MHz, 6 taps are 0.1667 usec and shown as 0.17, above the exact limit. The widened limit
// 0.1717 takes it, and 0.17 x 36 = 6.12 rounds to 6.
static double usecHi(int taps, double rate) { return taps / rate + kShownHalfUsec; }

// n indexes the live, minimum and maximum pulse-width records and the noise records, and is not
// checked here, so the caller must pass a valid one. Positions are spaced by group: triggers from
// 100, the main questions from 200, polarization from 300. Even if all were asked, 24 + 18 + 2 =
// 44 questions stay below the 50 restart points a menu can have.
void ttyMenuPulseWidth(int n) {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  zel8Pwdef &pw = nv->pwdefs[n];
  zel8TxWaveSpecs &tx = pw.txSpecs;
  // Converts between taps and microseconds throughout the menu. Without a receiver card the
  // configured clock stands in for the card's sample rate.
  const double rate = zm.rx[0] ? fZel8RxSampleRate(zm.rx[0]) : nv->fSyClk;
  const int rxMode = zg()->iRxMode;
  char title[48], command[16];
  snprintf(title, sizeof title, "Parameters for Pulsewidth #%d", n);
  snprintf(command, sizeof command, "Mt%d", n);
  menuRun m;
  MENU_START(m, title, command);

  // The limits of the first trigger serve for all triggers of this pulse width.
  const zel8Tgline &tMin = zg()->zel8NVMin.pwdefs[n].trigs[0], &tMax = zg()->zel8NVMax.pwdefs[n].trigs[0];
  // The clamp also protects the numbering: the twelfth trigger uses positions 122 and 123, well
  // short of 200.
  const int nTrigs = std::clamp(nv->nTrigs, 0, 12);
  for (int k = 0; k < nTrigs; k++) {
    zel8Tgline &t = pw.trigs[k];
    if (menuEnter(&m, 100 + 2 * k))
      for (;;) {
        fprintf(o, "Trigger #%d - Start:%8.2f usec ", k + 1, double(t.fStart));
        if (!nv->lextrig && t.fStartPRT != 0) fprintf(o, "+ (%.6f * PRT)", double(t.fStartPRT));
        const double v = fTtyGetNumberMenu(t.fStart, tMin.fStart, tMax.fStart);
        if (!menuGiven()) break;
        if (menuAccepted()) t.fStart = static_cast<float>(v);
        // The PRT fraction comes from the rest of the same line, and is neither shown nor read
        // with an external trigger. fStart has to be stored before this scan, because both answers
        // are judged through the one iTtyAnswerStatus.
        if (!nv->lextrig) {
          const double f = fTtyScanNumberMenu(t.fStartPRT, tMin.fStartPRT, tMax.fStartPRT);
          if (menuAccepted()) t.fStartPRT = static_cast<float>(f);
        }
      }
    if (menuEnter(&m, 101 + 2 * k))
      for (;;) {
        fprintf(o, "        #%d - Width:%8.2f usec     High:%s ", k + 1, double(t.fWidth), yesNo(t.tgtype));
        double w = t.fWidth, high = t.tgtype ? 1 : 0;
        menuValue vals[2] = {{&w, tMin.fWidth, tMax.fWidth, false, false, false}, {&high, 0, 1, true, false, false}};
        if (!menuReadValues(vals, 2)) break;
        t.fWidth = static_cast<float>(w);
        t.tgtype = high != 0 ? 1 : 0;
      }
  }
  if (menuEnter(&m, 200))
    for (;;) {
      fprintf(o, "Maximum number of Pulses/Sec:%8.1f ", double(pw.fmaxprf));
      const double v = fTtyGetNumberMenu(pw.fmaxprf, 50, 20000);
      if (!menuGiven()) break;
      if (menuAccepted()) pw.fmaxprf = static_cast<float>(v);
      // Raising the maximum PRF pulls the instantaneous limit up with it: 1200 against an old
      // limit of 1000 makes both 1200. Lowering it leaves the instantaneous limit alone.
      pw.fMaxInstPrf = std::max(pw.fMaxInstPrf, pw.fmaxprf);
    }
  menuAskNumber(&m, 201, [&] { fprintf(o, "Maximum instantaneous 'PRF' :%8.1f (/Sec) ", double(pw.fMaxInstPrf)); },
                pw.fMaxInstPrf, 50, 20000);
  if (nv->lextrig)
    menuAskNumber(&m, 202,
                  [&] { fprintf(o, "External pretrigger delay to range zero: %.2f usec ", double(pw.fextdelay)); },
                  pw.fextdelay, 1.5, 500);
  if (menuEnter(&m, 203))
    for (;;) {
      fprintf(o, "Range mask spacing: %.3f meters ", double(pw.fRangeMaskRes));
      const double v = fTtyGetNumberMenu(pw.fRangeMaskRes, fAqClocksToRange(&pw), 625);
      if (!menuGiven()) break;
      if (menuAccepted()) pw.fRangeMaskRes = static_cast<float>(v);
      // When the check reports true, the burst estimator window is put back to the whole impulse
      // response, since the old start and length referred to the previous one.
      if (lCheckImpulseLength(o, &pw)) {
        ttyNewline();
        pw.ibfestart = 0;
        pw.ibfelength = pw.implength;
      }
    }
  // One transmit channel in mode 2 is enough to bring up the waveform questions.
  const bool synth = nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2;
  if (synth) {
    menuAskNumber(&m, 204, [&] { fprintf(o, "Tx Waveform - 0:CWPulse, 1:LinFM, 2:NLFM : %d ", tx.iWaveType); },
                  tx.iWaveType, 0, 10);
    menuAskNumber(&m, 205, [&] { fprintf(o, "  Bandwidth of transmit pulse: %.2f MHz ", double(tx.fBandWidthMHz)); },
                  tx.fBandWidthMHz, 0.05, 10);
    menuAskNumber(&m, 206, [&] { fprintf(o, "  Pulselength of transmit pulse: %.2f usec ", double(tx.fPulseLenUSec)); },
                  tx.fPulseLenUSec, 0.2, 100);
    if (menuEnter(&m, 207))
      for (;;) {
        fprintf(o, "  Zero offset of Tx pulse - ChA: %.2f usec, ChB: %.2f usec ", double(pw.fTxZeroOffsUSec[0]),
                double(pw.fTxZeroOffsUSec[1]));
        const double lo[2] = {-100, -100}, hi[2] = {100, 100};
        if (!readFloats(pw.fTxZeroOffsUSec, 2, lo, hi)) break;
      }
    if (tx.iWaveType != 0 && tx.iWaveType != 1) {
      const double lo[3] = {-100, -100, -100}, hi[3] = {100, 100, 100};
      if (menuEnter(&m, 208))
        for (;;) {
          fprintf(o, "  TxWave MIN tuning params:  %.4f, %.4f, %.4f ", double(tx.fMinTunes[0]), double(tx.fMinTunes[1]),
                  double(tx.fMinTunes[2]));
          if (!readFloats(tx.fMinTunes, 3, lo, hi)) break;
        }
      if (menuEnter(&m, 209))
        for (;;) {
          fprintf(o, "  TxWave MAX tuning params:  %.4f, %.4f, %.4f ", double(tx.fMaxTunes[0]), double(tx.fMaxTunes[1]),
                  double(tx.fMaxTunes[2]));
          if (!readFloats(tx.fMaxTunes, 3, lo, hi)) break;
        }
      // The tuning limits of this pulse width, and the parameters within them.
      if (menuPassing(&m, 210))
        for (int i = 0; i < 3; i++) {
          zg()->zel8NVMin.pwdefs[n].txSpecs.fTunes[i] = tx.fMinTunes[i];
          zg()->zel8NVMax.pwdefs[n].txSpecs.fTunes[i] = tx.fMaxTunes[i];
          // With limits -1 and 2, a value of 5 becomes 2. The maximum is applied first, so the
          // minimum wins if the limits are crossed; std::clamp would be undefined in that case.
          tx.fTunes[i] = std::max(std::min(tx.fTunes[i], tx.fMaxTunes[i]), tx.fMinTunes[i]);
        }
      if (menuEnter(&m, 210))
        for (;;) {
          fprintf(o, "  TxWave tuning parameters:  %.4f, %.4f, %.4f ", double(tx.fTunes[0]), double(tx.fTunes[1]),
                  double(tx.fTunes[2]));
          const double tlo[3] = {tx.fMinTunes[0], tx.fMinTunes[1], tx.fMinTunes[2]};
          const double thi[3] = {tx.fMaxTunes[0], tx.fMaxTunes[1], tx.fMaxTunes[2]};
          if (!readFloats(tx.fTunes, 3, tlo, thi)) break;
        }
    }
  }
  // The filter questions are dropped when a synthesized waveform other than type 0 is in use. The
  // rate test guards the divisions by rate below.
  if (!(synth && tx.iWaveType != 0) && rate > 0) {
    if (menuEnter(&m, 211))
      for (;;) {
        fprintf(o, "FIR-Filter impulse response length: %.2f usec ", pw.implength / rate);
        const double v = fTtyGetNumberMenu(pw.implength / rate, usecLo(6, rate), usecHi(iMaxImpulseTaps(&pw), rate));
        if (!menuGiven()) break;
        if (menuAccepted()) pw.implength = taps(v, rate);
        if (lCheckRangeSpacing(o, &pw)) ttyNewline();
        // A new filter length resets the burst window to start at 0 and span the full response;
        // question 212 can then narrow it.
        pw.ibfestart = 0;
        pw.ibfelength = pw.implength;
      }
    if (menuEnter(&m, 212))
      for (;;) {
        fprintf(o, "Burst Freq Estimator - Length: %.2f usec, Start: %.2f usec ", pw.ibfelength / rate,
                pw.ibfestart / rate);
        double len = pw.ibfelength / rate, start = pw.ibfestart / rate;
        // The window is at least 6 taps long, so its start may go no further than implength - 6.
        menuValue vals[2] = {{&len, usecLo(6, rate), usecHi(pw.implength, rate), false, false, false},
                             {&start, 0, usecHi(pw.implength - 6, rate), false, false, false}};
        if (!menuReadValues(vals, 2)) break;
        if (vals[0].accepted) pw.ibfelength = taps(len, rate);
        if (vals[1].accepted) pw.ibfestart = taps(start, rate);
        // Each value is ranged by itself, but the pair may still overrun: with 60 taps, a length
        // of 60 and a start of 54 are both accepted. The window is therefore clamped after both
        // are stored.
        clampFirWindow(&pw);
      }
    menuAskNumber(&m, 213, [&] { fprintf(o, "FIR-Filter prototype passband width: %.2f MHz ", double(pw.firwidth)); },
                  pw.firwidth, 0.05, 10);
  }
  menuAskNumber(&m, 214, [&] { fprintf(o, "Output control 4-bit pattern: 0x%X ", pw.ipwcode); }, pw.ipwcode, 0, 15);
  noiseRecord *noise = zg()->noiseRecords[n];
  const float offset = fIfdDbmOffset;
  // Both branches reuse positions 215 and 216. Only one branch can run, as rxMode stays fixed for
  // the whole menu, so a jump back finds the same question.
  if (rxMode >= 1 && rxMode <= 3) {
    if (menuEnter(&m, 215))
      for (;;) {
        fprintf(o, "Current IFD noise levels - PriRx: %6.2f dBm,  SecRx: %6.2f dBm ", double(noise[0].fLevelDbm),
                double(noise[1].fLevelDbm));
        double pri = noise[0].fLevelDbm, sec = noise[1].fLevelDbm;
        menuValue vals[2] = {{&pri, -110, 10, false, false, false}, {&sec, -110, 10, false, false, false}};
        if (!menuReadValues(vals, 2)) break;
        // Levels are entered in dBm but passed on with the IFD offset taken off: with an offset of
        // 4, an entry of -70 is passed as -74.
        setNoiseLevels(noise, offset, static_cast<float>(pri - offset), static_cast<float>(sec - offset), 0);
      }
    if (menuEnter(&m, 216))
      for (;;) {
        fprintf(o, "Powerup IFD noise levels - PriRx: %6.2f dBm,  SecRx: %6.2f dBm ", double(pw.fPriNoiseDbm),
                double(pw.fSecNoiseDbm));
        // The two levels are separate fields while readFloats needs an array, hence the copy in
        // and out.
        float lv[2] = {pw.fPriNoiseDbm, pw.fSecNoiseDbm};
        const double lo[2] = {-110, -110}, hi[2] = {10, 10};
        if (!readFloats(lv, 2, lo, hi)) break;
        pw.fPriNoiseDbm = lv[0];
        pw.fSecNoiseDbm = lv[1];
      }
  } else {
    if (menuEnter(&m, 215))
      for (;;) {
        fprintf(o, "Current IFD noise level: %6.2f dBm ", double(noise[0].fLevelDbm));
        const double v = fTtyGetNumberMenu(noise[0].fLevelDbm, -110, 10);
        if (!menuGiven()) break;
        const float db = static_cast<float>(v) - offset;
        setNoiseLevels(noise, offset, db, db, 0);
      }
    if (menuEnter(&m, 216))
      for (;;) {
        fprintf(o, "Powerup IFD noise level: %6.2f dBm ", double(pw.fPriNoiseDbm));
        const double v = fTtyGetNumberMenu(pw.fPriNoiseDbm, -110, 10);
        if (!menuGiven()) break;
        if (menuAccepted()) pw.fPriNoiseDbm = static_cast<float>(v);
        // Outside modes 1 to 3 one level is asked, and the secondary level is kept equal to it.
        pw.fSecNoiseDbm = pw.fPriNoiseDbm;
      }
  }
  if (nv->lphcode_inuse)
    menuAskNumber(&m, 217, [&] { fprintf(o, "Transmitter phase switch point: %.2f usec ", double(pw.fphase_load)); },
                  pw.fphase_load, -5000, 5000);
  // The clamp keeps k to 0 and 1, that is positions 300 and 301 and the first two entries of
  // fpol_switch.
  for (int k = 0; k < std::clamp(nv->nPolars, 0, 2); k++)
    menuAskNumber(&m, 300 + k,
                  [&] { fprintf(o, "Polarization switch point for POLAR%d:%7.2f usec ", k + 1, double(pw.fpol_switch[k])); },
                  pw.fpol_switch[k], -5000, 5000);
}
