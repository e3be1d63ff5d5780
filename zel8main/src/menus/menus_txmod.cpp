// The transmissions and modulations menu (Mz): pulse-to-pulse phase coding
// and, with a ZEL8/Tx card configured or in use, its clock, the ClkBNC
// connector, the two output channels and the chirp spectrum flattener.
#include <algorithm>

#include "menus_private.h"
#include "tal/angle.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx_wave.h"

// Rounds an angle to the nearest step of 360 / 2^bits degrees, working on a 16-bit binary angle.
// With 2 bits, 100 degrees is about 18204; adding half a step of 8192 and clearing the low 14 bits
// gives 16384, which is 90 degrees.
float fPhaseCodeQuantize(float degrees) {
  const uint32_t b = iDegToBin16(degrees);
  // The clamp keeps the shifts below in range whatever the setting holds. At 16 bits s is 0 and no
  // half step is added, as a shift by s - 1 would be negative.
  const int bits = std::clamp(static_cast<int>(nvLive()->iphcode_nbits), 1, 16);
  const int s = 16 - bits;
  // The 16-bit mask wraps the circle: with 2 bits, 350 degrees rounds up past the top and becomes
  // 0.
  uint32_t q = (b + (s > 0 ? 1u << (s - 1) : 0u)) & 0xFFFFu;
  q &= ~((1u << s) - 1u);
  return fBin16ToDeg(static_cast<uint16_t>(q));
}

// Asks for one output channel. The mode is read first and decides which group follows; mode 0 ends
// here. Changes go straight into the live record through ch.
static void askChannel(menuRun *m, int c) {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  zel8TxChanSetup &ch = nv->txChans[c];
  // Channel A uses positions from 100 and channel B from 120, so the two sets of offsets do not
  // meet.
  const int base = 100 + 20 * c;
  const char letter = c == 0 ? 'A' : 'B';
  menuAskNumber(m, base, [&] { fprintf(o, "Chan %c - 0:Unused, 1:FixedFreq, 2:TxWaveform : %d ", letter, ch.iMode); },
                ch.iMode);
  if (ch.iMode == 1) {
    if (menuEnter(m, base + 1))
      for (;;) {
        fprintf(o, "  FreeRunning fixed frequency : %.5f MHz ", double(ch.fFreqMHz));
        const double v = fTtyGetNumberMenu(ch.fFreqMHz, 0, 84);
        if (!menuGiven()) break;
        if (!menuAccepted()) continue;
        // The highest power at this frequency doubles as a test of whether the clock can produce
        // it: a result below -100 dBm refuses the frequency and asks again with the old one kept.
        const float p = fZel8TxMaxPowerDbm(static_cast<float>(v), nv->fTxClk);
        if (p < -100) {
          fprintf(o, "    Sorry, %.1f MHz can not be synthesized using the %.1f MHz TxClk\r\n", v, double(nv->fTxClk));
          continue;
        }
        ch.fFreqMHz = static_cast<float>(v);
        // The power limit depends on the frequency, so a power that was fine before may now be too
        // high and is lowered to the new limit.
        if (ch.fPowerdBm > p) {
          fprintf(o, "    WARNING: Output power changed to %.1f dBm.\r\n", double(p));
          ch.fPowerdBm = p;
        }
      }
    // The upper limit is worked out after the frequency question, so it belongs to the frequency
    // just set.
    menuAskNumber(m, base + 2, [&] { fprintf(o, "  Output CW power level : %.1f dBm ", double(ch.fPowerdBm)); },
                  ch.fPowerdBm, -20, fZel8TxMaxPowerDbm(ch.fFreqMHz, nv->fTxClk));
    if (nv->lphcode_inuse) {
      menuAskYesNo(m, base + 3,
                   [&] { fprintf(o, "  Apply pulse-to-pulse phase modulation: %s ", yesNo(ch.lPhaseMod)); },
                   ch.lPhaseMod);
      // Uses the answer just given: pulse-to-pulse modulation leads to the abrupt-change question,
      // otherwise a fixed offset is asked for.
      if (ch.lPhaseMod)
        menuAskYesNo(m, base + 4,
                     [&] { fprintf(o, "    Make abrupt phase changes (for debugging) : %s ", yesNo(ch.lAbruptPH)); },
                     ch.lAbruptPH);
      else
        menuAskNumber(m, base + 5,
                      [&] { fprintf(o, "    Fixed relative phase offset : %.3f Deg ", double(ch.fPhaseDeg)); },
                      ch.fPhaseDeg, -360, 360);
    }
  } else if (ch.iMode == 2) {
    if (menuEnter(m, base + 6))
      for (;;) {
        fprintf(o, "  Output power level: %.1f dBm,  Peak:%s ", double(ch.fPowerdBm), yesNo(ch.lPeakPower));
        double pwr = ch.fPowerdBm, peak = ch.lPeakPower ? 1 : 0;
        // In waveform mode the power limit is taken at the intermediate frequency from the
        // settings, not at the channel's own fixed frequency.
        menuValue vals[2] = {{&pwr, -20, fZel8TxMaxPowerDbm(nv->fifreq, nv->fTxClk), false, false, false},
                             {&peak, 0, 1, true, false, false}};
        if (!menuReadValues(vals, 2)) break;
        ch.fPowerdBm = static_cast<float>(pwr);
        ch.lPeakPower = peak != 0 ? 1 : 0;
      }
    if (nv->lphcode_inuse)
      menuAskYesNo(m, base + 7,
                   [&] { fprintf(o, "  Apply pulse-to-pulse phase modulation: %s ", yesNo(ch.lPhaseMod)); },
                   ch.lPhaseMod);
  }
}

// Asks the phase coding questions first, since they apply without a transmitter card, then the
// card's clock, connector and channels. The channels come after the clock because their power
// limits depend on fTxClk, and after phase coding because lphcode_inuse decides whether their
// phase questions appear.
void ttyMenuTxModulation() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  menuRun m;
  MENU_START(m, "Transmissions and Modulations", "Mz");

  menuAskYesNo(&m, 1,
               [&] { fprintf(o, "Provide phase modulation of transmitted pulses: %s ", yesNo(nv->lphcode_inuse)); },
               nv->lphcode_inuse);
  if (nv->lphcode_inuse) {
    if (menuEnter(&m, 2))
      for (;;) {
        fprintf(o, "  Number of binary angle phase bits to use : %d ", static_cast<int>(nv->iphcode_nbits));
        const double v = fTtyGetNumberMenu(nv->iphcode_nbits, 1, 8);
        if (!menuGiven()) break;
        if (menuAccepted()) nv->iphcode_nbits = static_cast<uint32_t>(v);
        // The idle phase must stay a multiple of the step, so it is rounded again when the number
        // of bits changes. Going from 3 bits to 2 moves 45 degrees to 90.
        nv->fphcode_idle = fPhaseCodeQuantize(nv->fphcode_idle);
      }
    if (menuEnter(&m, 3))
      for (;;) {
        const int shift = 16 - std::clamp(static_cast<int>(nv->iphcode_nbits), 1, 16);
        // The hex code is the top iphcode_nbits bits of the 16-bit angle: 90 degrees is 0x4000,
        // which with 4 bits shows as 0x4.
        fprintf(o, "  Phase angle to apply when idle: %.2f deg (0x%X)  ", double(nv->fphcode_idle),
                static_cast<unsigned>(iDegToBin16(nv->fphcode_idle)) >> shift);
        const double v = fTtyGetNumberMenu(nv->fphcode_idle, 0, 360);
        if (!menuGiven()) break;
        if (menuAccepted()) nv->fphcode_idle = static_cast<float>(v);
        // The prompt shows the rounded angle next time round, so the operator sees what is really
        // stored. An entry of 360 comes back as 0.
        nv->fphcode_idle = fPhaseCodeQuantize(nv->fphcode_idle);
      }
    menuAskNumber(&m, 4,
                  [&] { fprintf(o, "  Modulation - 0:None, 1:Random, 2:Custom, 3:SZ(8/64) : %d ", nv->iphcode_seq); },
                  nv->iphcode_seq);
  }
  // Everything below needs a transmitter card. A negative number in both places means none is
  // configured and none is in use.
  if (nv->iZel8TxCard < 0 && zm.iTxUnitInUse < 0) return;

  if (menuPassing(&m, 5))
    fputs("\nZEL8/Tx Digital Transmitter Configuration\r\n-----------------------------------------\r\n", o);
  menuAskNumber(&m, 5, [&] { fprintf(o, "Onboard synthesizer TxClk/VCXO: %8.5f MHz ", double(nv->fTxClk)); },
                nv->fTxClk);
  menuAskYesNo(&m, 6,
               [&] { fprintf(o, "Lock TxClk to an external reference source: %s ", yesNo(nv->lTxClkLock)); },
               nv->lTxClkLock);
  if (nv->lTxClkLock) {
    menuAskNumber(&m, 7, [&] { fprintf(o, "  Source - 0:ClkBNC, 1:RxClk : %d ", nv->iTxPllSource); },
                  nv->iTxPllSource);
    if (menuEnter(&m, 8))
      for (;;) {
        // The reference is the transmit clock times the ratio: 100 MHz with 1/10 expects 10.0000
        // MHz. A denominator of zero shows 0.0 instead of dividing.
        fprintf(o, "  PLL ratio of (%d/%d) ==> Reference at %.4f MHz ", nv->iTxNumer, nv->iTxDenom,
                nv->iTxDenom ? double(nv->fTxClk) * nv->iTxNumer / nv->iTxDenom : 0.0);
        double num = nv->iTxNumer, den = nv->iTxDenom;
        menuValue vals[2] = {{&num, 1, 512, false, false, false}, {&den, 2, 512, false, false, false}};
        if (!menuReadValues(vals, 2)) break;
        nv->iTxNumer = static_cast<int32_t>(num);
        nv->iTxDenom = static_cast<int32_t>(den);
      }
  }
  menuAskNumber(&m, 9,
                [&] {
                  fprintf(o, "ClkBNC - %d:In/HiZ, %d:In/50Z, %d:TxClk, %d:RxClk, %d:RefClk : %d ", 0, 1, 2, 3, 4,
                          nv->iTxModeBNC);
                },
                nv->iTxModeBNC);
  // Modes 0 and 1 make the connector an input, so a divisor is asked for only in the three output
  // modes.
  if (nv->iTxModeBNC >= 2 && nv->iTxModeBNC <= 4) {
    // The divisor works on half the transmit clock in mode 2, on the receiver's clock in mode 3
    // and on a fixed 20 MHz in mode 4. A 100 MHz transmit clock with divisor 5 thus shows 10.0000
    // MHz.
    const double source = nv->iTxModeBNC == 2   ? nv->fTxClk / 2.0
                          : nv->iTxModeBNC == 3 ? (zm.rx[0] ? fZel8RxAqClkMHz(zm.rx[0]) : nv->fSyClk)
                                                : 20.0;
    menuAskNumber(&m, 10,
                  [&] {
                    fprintf(o, "  Clock divisor of %d ==> Output frequency of %.4f MHz ", nv->iTxClkDivBNC,
                            nv->iTxClkDivBNC ? source / nv->iTxClkDivBNC : 0.0);
                  },
                  nv->iTxClkDivBNC);
  }
  askChannel(&m, 0);
  askChannel(&m, 1);
  // Comes after both channels, because the modes just entered decide whether a waveform is in use
  // at all.
  if (nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2)
    menuAskNumber(&m, 200,
                  [&] { fprintf(o, "FM Chirp manual spectrum flattener: %.2f %%-per-MHz ", double(nv->fTxOpAmpFix)); },
                  nv->fTxOpAmpFix);
}
