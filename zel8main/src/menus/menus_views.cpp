// The read-only pages of the set-up interpreter: configuration and internal
// status (V, Vz), the threshold settings of every output parameter (Vp), and
// the major-mode list with its change (@).
#include <cmath>
#include <ctime>

#include "major_mode_name.h"
#include "menus_private.h"
#include "tal/dsp_setup.h"
#include "tal/timerec.h"
#include "tcf_equation.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vez/synchro.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8tx.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"


// Revision letter of a revision index: 1..10 are A..J, anything else "?".
static char revLetter(int rev) {
  static const char kLetters[] = "?ABCDEFGHIJ?";
  // The table has a question mark at both ends, so limiting the index to 0..11 sends every bad
  // revision to one of them without a separate test.
  if (rev < 0) rev = 0;
  if (rev > 11) rev = 11;
  return kLetters[rev];
}

// Prints nothing for zero, so callers can pass word & mask for each bit in turn. The number
// printed is the single bit, not the whole word.
void ttyPrintDiagBit(uint32_t bit, const char *text) {
  if (bit) fprintf(menuOut(), "   0x%8.8X : %s\r\n", bit, text);
}

// The common line for the receiver, transmitter and KX-44 cards. The casts make the arguments
// match the int formats whatever width the board record uses.
static void printCardLine(const char *kind, const vezBoardInfo &info, const char *node) {
  fprintf(menuOut(), "  Found PCI Card %s - Rev.%c:%d  Serial:%-5d Code:%-2d (%s/%s)\r\n", kind,
          revLetter(static_cast<int>(info.iRevIndex)), static_cast<int>(info.iRevNumber),
          static_cast<int>(info.iSerial), static_cast<int>(info.iCodeVersion), "/dev/vez", node);
}

// The remote IFD gets a line of its own, indented under its card, only when the receiver reports a
// dual IFD.
static void printRxCard(Zel8RxUnit *rx) {
  printCardLine("ZEL8/Rx", rx->info, rx->sName);
  if (lZel8RxIsDualIfd(rx)) {
    const zel8RxIfdStatus *s = pZel8RxIfdStatus(rx);
    fprintf(menuOut(), "   \\--> Remote IFD Assy  - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n", revLetter(s->iRevLetter),
            s->iRevNum, s->iSerial, s->iCode);
  }
}

// Lists only the cards that have a unit in zm. Empty receiver slots and missing cards are passed
// over without a message.
static void printInventory() {
  FILE *o = menuOut();
  fputs("\r\nPhysical hardware inventory:\r\n", o);
  for (Zel8RxUnit *rx : zm.rx)
    if (rx) printRxCard(rx);
  if (zm.tx) printCardLine("ZEL8/Tx", zm.tx->info, zm.tx->sName);
  if (Kx44Unit *kx = zm.kx44) {
    printCardLine("KX-44 ", kx->info, kx->sName);
    if (zm.lBackpanel) {
      const int rev = iKx44GetPanelRevision(kx);
      fprintf(o, "   \\--> KX44CP Backpanel - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n", revLetter(rev),
              iKx44GetPanelRevNum(kx), static_cast<int>(iKx44GetPanelSerial(kx)), iKx44GetPanelCode(kx));
      // Index 2 is Rev.B, so Rev.A panels get no current line. The readings come as volts and are
      // shown as milliamps at one volt per amp: 0.25 prints as 250 mA.
      if (rev > 1)
        fprintf(o, "       ( Supply Currents - Panel: %d mA,  Relays: %d mA )\r\n",
                static_cast<int>(std::lround(fKx44PanelVolts(kx) * 1000)),
                static_cast<int>(std::lround(fKx44RelayVolts(kx) * 1000)));
    }
  }
}

// Prints nothing unless there is a KX-44 card with its backpanel and the default angle source is
// 3.
static void printSynchroLevels() {
  FILE *o = menuOut();
  if (!zm.kx44 || !zm.lBackpanel || nvLive()->iDfltAngSrc != 3) return;
  fputs("\r\nSynchro Voltages:\r\n", o);
  static const char *const kAxes[2] = {"AZ", "EL"};
  for (int a = 0; a < 2; a++) {
    fprintf(o, "   %s", kAxes[a]);
    synchroState *demod = pSynchroDemod(a);
    // An axis without a demodulator is marked and skipped, so the other axis still gets its levels
    // on the same line.
    if (!demod) {
      fputs(" (IntError)", o);
      continue;
    }
    float ref = 0, sig = 0;
    const int fault = iSynchroGetState(demod, &ref, &sig, nullptr);
    // The levels are fractions of full scale: 0.95 shows as 95%.
    fprintf(o, " Ref:%d%% Syn:%d%%", static_cast<int>(std::lround(ref * 100)),
            static_cast<int>(std::lround(sig * 100)));
    if (fault) fputs(" (FAULT)", o);
  }
  ttyNewline();
}

// Decodes the diagnostic word. Bit b belongs to kBits[b], so the order of the texts must follow
// the bit numbers: 0x0041 prints the lines for the first receiver card and for loading the setup
// files.
static void printDiagnostics() {
  FILE *o = menuOut();
  static const char *const kBits[14] = {
      "Error in first ZEL8/Rx card",       "Error in second ZEL8/Rx card",
      "Error in first ZEL8/Tx card",       "Error in second ZEL8/Tx card",
      "Error in first KX-44 card",         "Error in second KX-44 card",
      "Error loading setup files",         "Could not start TAVO antenna library",
      "Problem creating ZEL8Proc threads", "Error(s) in lineplan configuration",
      "Messages signaled during startup",  "ZEL8 running without 'root' privileges",
      "Problem creating daemon process",   "Inconsistent setup values detected"};
  // Read once, so the FAIL line and the list of bits describe the same moment.
  const uint32_t word = zg()->gparmBlock[10];
  fputs("\r\nDiagnostics:", o);
  if (zm.lDiagsSkipped) fputs(" (Cards skipped)", o);
  if (word) fprintf(o, " FAIL (%8.8X)", word);
  else fputs(" PASS", o);
  ttyNewline();
  // Only the 14 bits with a text are listed. A higher bit still shows as FAIL with its hex value
  // above.
  for (int b = 0; b < 14; b++) ttyPrintDiagBit(word & (1u << b), kBits[b]);
}

// Draws the two display lines in a frame. The text comes from the hook of the running major mode,
// which may be absent.
static void printFrontPanel() {
  FILE *o = menuOut();
  fputs("\r\nFront panel display:", o);
  if (!modeHooks.onStatusLine) {
    fputs(" None Defined\r\n", o);
  } else {
    fputs("\r\n  +----------------------+\r\n", o);
    for (int line = 0; line < 2; line++) {
      // Cleared before each call, so a hook that writes nothing gives an empty line rather than
      // the previous text.
      char text[64] = {};
      modeHooks.onStatusLine(text, line);
      char shown[21];
      int n = 0;
      // Cut or padded to exactly 20 characters, which with a space on each side fills the 22
      // dashes of the frame.
      for (; n < 20 && text[n]; n++) shown[n] = text[n];
      for (; n < 20; n++) shown[n] = ' ';
      shown[20] = 0;
      lcdFixChars(shown, 20);
      fprintf(o, "  | %s |\r\n", shown);
    }
    fputs("  +----------------------+\r\n", o);
  }
  ttyNewline();
}

// Prints the state of one receiver's IFD and its link. An empty slot prints nothing, so the caller
// can ask for both without testing.
static void printIfdLines(int index) {
  FILE *o = menuOut();
  Zel8RxUnit *rx = zm.rx[index];
  if (!rx) return;
  const zel8RxIfdStatus *s = pZel8RxIfdStatus(rx);
  printIfdStatus(o, rx);
  fputs("   Link: ", o);
  if (s->lNoSync) fputs("ERROR (No sync found)", o);
  else fprintf(o, "Delay = %.3f usec, Jitter = %.3f usec", double(s->fDelayUs), double(s->fJitterUs));
  ttyNewline();
  // Temperatures and error counts are shown only for a dual IFD.
  if (!lZel8RxIsDualIfd(rx)) return;
  // Temperatures are printed only while the downlink is up. The scaled value is rounded before 32
  // is added: 41 C gives 73.8, then 74, then 106 F.
  if (s->lDownlink)
    fprintf(o, "  Temperature - Chassis: %dC (%dF),  FPGA: %dC (%dF) )\r\n", s->iTempChassis,
            static_cast<int>(std::lround(s->iTempChassis * 1.8)) + 32, s->iTempFpga,
            static_cast<int>(std::lround(s->iTempFpga * 1.8)) + 32);
  // Zero in iErrorsSince means no start time was recorded, and the elapsed time is shown as 0
  // rather than counted from the epoch.
  const int since = s->iErrorsSince ? static_cast<int>(time(nullptr) - s->iErrorsSince) : 0;
  fprintf(o, "  Link Errors - Ch.C/B/A : %d/%d/%d,  Up:%d,  Time:%d sec\r\n", s->iLinkErrors[2], s->iLinkErrors[1],
          s->iLinkErrors[0], s->iBitErrors, since);
}

// Builds the whole status page from top to bottom, changing no settings. The parts that depend on
// hardware make their own checks, so the page also works on a system with few or no cards.
void ttyViewConfig() {
  FILE *o = menuOut();
  const zel8NV *nv = nvLive();
  ttyMenuHeader("Configuration and Internal Status", "V");
  fprintf(o, "ZEL8 Digital IF Signal Processor V%d", 9);
  fprintf(o, ".%d", 3);
  fprintf(o, " TAVO-%s%s\r\n", "8.09", ".3");
  fprintf(o, "  Settings were last saved using V%d", nv->version);
  if (nv->minorev) fprintf(o, ".%d", nv->minorev);
  ttyNewline();
  // Shared by both time lines; each is printed before the next call fills it again.
  char when[40];
  fprintf(o, "  ZEL8 started at: %s\r\n", sFormatYmdsHms(&zm.startTime.Ymds, when));
  full_time_spec now;
  GetFullTimeSpec(&now, 0);
  fprintf(o, "  Current time is: %s\r\n\r\n", sFormatYmdsHms(&now.Ymds, when));
  printCpuIppInfo(o);
  printInventory();
  printSynchroLevels();
  printDiagnostics();
  fputs("\r\nProcesses and Threads:\r\n", o);
  printProcPriorities(o);
  printThreadPriorities(o);
  ttyNewline();
  printLibBuildDates(o);
  printFrontPanel();
  const int mode = zg()->iRxMode;
  fprintf(o, "Receiver mode: %d  (%s)\r\n", mode, sZel8RxModeName(mode));
  if (mode == 4) {
    fputs("  ", o);
    printChanSeparation(o);
    fputs("\n", o);
  }
  ttyNewline();
  if (zm.tx) {
    fputs("Tx/Clk:", o);
    // The synthesizer is asked about its lock only when locking is switched on; a free-running
    // clock always shows Okay.
    fputs(nv->lTxClkLock && lZel8TxSynthUnlocked(zm.tx) ? "NoPLL  " : "Okay   ", o);
    // Without a primary receiver there is no pulse queue to report.
    if (zm.rx[0])
      fprintf(o, "TrigRAM is %.1f%% free,  TrigCount:%d", double(fZel8RxFifoFree(zm.rx[0])) * 100.0,
              static_cast<int>(iZel8RxPulseCount(zm.rx[0])));
    ttyNewline();
  }
  if (iTrigWarnFlags) fputs("\r\nWARNING: Trigger timing violations have been detected\r\n\n", o);
  printAfcStatus(o, zm.rx[0]);
  fputs("   Burst ", o);
  printBurstPower(o, zm.rx[0]);
  fputs(", ", o);
  printBurstFreq(o, zm.rx[0]);
  ttyNewline();
  printIfdLines(0);
  printIfdLines(1);
}

// One line of the threshold page: the parameter's name and its record.
void ttyPrintThresholdLine(const thresholdRecord *r, const char *name) {
  // iFlags appears twice, as the raw hex value and as the equation it stands for. The widths must
  // match the heading printed by ttyViewThresholds.
  fprintf(menuOut(), "%7s: %5.2fdB  %5.1fdB  %5.1fdB   %5.3f   0x%4.4X ( %s )\r\n", name, double(r->fLog),
          double(r->fCsr), double(r->fSig), double(r->fSqi), r->iFlags, sTcfEquationText(r->iFlags));
}

void ttyViewThresholds() {
  static const char *const kNames[16] = {"DBZ",  "DBT",  "VEL",  "WID",  "ZDR",  "KDP",  "PHIDP", "RHOHV",
                                         "SQI",  "LDRH", "RHOH", "PHIH", "LDRV", "RHOV", "PHIV",  "FLAGS"};
  FILE *o = menuOut();
  fputs("Threshold Settings for All Data Parameters\r\n"
        "           LOG      CSR      WSP      SQI      TCF (Equation)\r\n"
        "         -------  -------  -------  -------  ------------------\r\n",
        o);
  // Names and records share one index, so kNames must keep the order of thresholdRecords. The loop
  // stops before the last name, FLAGS, which gets no line.
  for (int i = 0; i < 15; i++) ttyPrintThresholdLine(&zg()->thresholdRecords[i], kNames[i]);
}

// P shows the threshold page alone; any other option shows the configuration page.
void ttyViewStatus(int option) {
  if (option == 'P') {
    ttyViewThresholds();
    return;
  }
  ttyViewConfig();
  // The link error counts are reset after the page has been printed, so the operator still sees
  // the old counts once.
  if (option == 'Z')
    for (Zel8RxUnit *rx : zm.rx)
      if (rx) Zel8RxResetLinkErrors(rx);
}

// Lists the modes that have a name, asks for a number and, if it differs, swaps the running mode
// and records the result in the settings.
void ttyMajorModeMenu() {
  FILE *o = menuOut();
  const char(*users)[16] = pDspManualSetup()->sUserPModeNames;
  char name[16];
  fputs("Major Mode definition list for ZEL8/TAVO:\r\n", o);
  for (int m = 0; m < 16; m++) {
    sMajorModeName(name, static_cast<int16_t>(m), users);
    // A name starting with a question mark means the number has no mode behind it, so it is left
    // out of the list.
    if (name[0] != '?') fprintf(o, "  %2d : %s\r\n", m, name);
  }
  const int current = zg()->iMajorMode;
  sMajorModeName(name, static_cast<int16_t>(current), users);
  fprintf(o, "\r\nCurrent Major Mode is %2d:%s    ", current, name);
  // No restart point of its own: U, like Q, returns to the prompt.
  tty.iLevel = 1;
  // jmp_buf is an array type and cannot be assigned, hence the copy. It is valid only while the
  // function that set tty.exitMenus is still running.
  std::memcpy(tty.levels[1], tty.exitMenus, sizeof(jmp_buf));
  const double v = fTtyGetNumberMenu(current, 0, 15);
  if (iTtyAnswerStatus != 1) return;
  const int requested = static_cast<int>(v);
  // Choosing the current mode does nothing, so processing is not interrupted by a stop and start.
  if (requested == current) return;
  stopMajorMode();
  startMajorMode(requested);
  // Read back rather than taken from the answer, as the start may end in another mode than the one
  // asked for. What is stored and reported below is the mode really running.
  const int running = zg()->iMajorMode;
  zel8NV *nv = nvLive();
  // The mode number is kept in bits 8 to 11 of flg_agc and the other bits are preserved: mode 6
  // sets the field to 0x0600.
  nv->opprm.flg_agc = static_cast<uint16_t>((nv->opprm.flg_agc & ~0x0F00u) | ((running & 15u) << 8));
  sMajorModeName(name, static_cast<int16_t>(running), users);
  fprintf(o, "Major Mode changed to %2d:%s", running, name);
  if (running != requested) fprintf(o, "\r\n  (Requested mode %d is not supported)", requested);
  ttyNewline();
}
