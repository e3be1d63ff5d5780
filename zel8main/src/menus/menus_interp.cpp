// The TTY set-up interpreter: the "ZEL8> " prompt with its command set, the
// consistency repairs and hardware refresh run before every prompt, the load
// and save dialogues of whole settings, the IF digitizer input swaps, print
// all, and the restart points that every menu's questions use.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "menus_private.h"
#include "tal/setup_file.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/acquire.h"
#include "zel8main/status.h"


// Input swaps of the IF digitizer (program lifetime, never saved).
static bool gBurstIfSwap = false;
// Toggled only for a dual IF digitizer; the other flag serves both kinds.
static bool gPriSecSwap = false;

// Position of each restart point of the current menu.
static int gLevelPos[TTY_MAX_LEVELS];

// A resume position of 0 lets each question of a fresh menu through.
void menuBegin(menuRun *m, const char *title, const char *command) {
  tty.iLevel = 0;
  m->iResume = 0;
  ttyMenuHeader(title, command);
}

// Prepares a second pass through a menu after a jump back to it. The stored position becomes the
// resume point, and the level drops by one because menuEnter pushes that question again. With
// positions 1, 2 and 3 on levels 1 to 3, resuming at level 2 skips question 1 and enters question
// 2 as level 2 once more.
void menuResumed(menuRun *m) {
  int level = tty.iLevel;
  // Going back past the first question restarts at the first one.
  if (level < 1) level = 1;
  m->iResume = gLevelPos[level];
  tty.iLevel = level - 1;
}

// Decides whether a question is asked and makes it a restart point. Positions must rise in the
// order of the questions, or a restart would skip or repeat the wrong ones.
bool menuEnter(menuRun *m, int pos) {
  if (pos < m->iResume) return false;
  // With the level table full the question is still asked, but going back leads to the last point
  // stored.
  if (tty.iLevel < TTY_MAX_LEVELS - 1) {
    tty.iLevel++;
    // The copied jump buffer is usable only while the menu function that owns m is still running.
    std::memcpy(tty.levels[tty.iLevel], m->jb, sizeof(jmp_buf));
    gLevelPos[tty.iLevel] = pos;
  }
  return true;
}

// Reads several values from one line: the first call asks, the others scan what is left. After the
// first missing value the rest are not read and stay marked as not given, while a refused value
// does not stop the scan. Only accepted values are written, so callers can store their copies back
// without checks.
bool menuReadValues(menuValue *vals, int count) {
  bool more = true;
  for (int i = 0; i < count; i++) {
    menuValue &v = vals[i];
    v.given = v.accepted = false;
    if (!more) continue;
    double r;
    if (i == 0) {
      if (v.yesNo) r = lTtyGetYesNoMenu(*v.value != 0) ? 1 : 0;
      else r = fTtyGetNumberMenu(*v.value, v.lo, v.hi);
    } else {
      if (v.yesNo) r = lTtyScanYesNoMenu(*v.value != 0) ? 1 : 0;
      else r = fTtyScanNumberMenu(*v.value, v.lo, v.hi);
    }
    v.given = menuGiven();
    v.accepted = menuAccepted();
    if (v.accepted) *v.value = r;
    more = v.given;
  }
  return vals[0].given;
}

// ---------------------------------------------------------------------------
// Command list.

static bool lIfdExtended() {
  // The receiver pointer is tested first, so a system without a receiver counts as not extended.
  return zm.rx[0] && pZel8RxIfdStatus(zm.rx[0])->lIfdExtended;
}

void ttyCommandList() {
  static const char *const kLines[] = {
      "Command List:",
      "  F: Use Factory Defaults",
      "  S: Save Current Settings",
      "  R: Restore Saved Settings",
      "  M: Modify/View Current Settings",
      "      Mb - Burst Pulse and AFC",
      "      Mc - Overall Configuration",
      "      Mf - Clutter Filters",
      "      Mp - Processing Options",
      "      Mt<n> - Trigger/Timing <for PW n>",
      "      Mz - Transmissions and Modulations",
      "      M+ - Debug Options",
      "  P: Plot with Virtual Oscilloscope",
      "      Pa - Tx Pulse Ambiguity Diagram",
      "      Pb - Burst Pulse Timing",
      "      Ps - Burst Spectra and AFC",
      "      Pr - Receiver Waveforms",
      "      P+ - Visual Test Pattern",
      "  V: View Card and System Status",
      "      Vz - Like 'V', but resets internal states",
      "      Vp - Show Processing and Threshold values",
      "  ?: Print all Menu Commands (this list)",
      "      ?? - Print all Current Setup Settings",
      "  @: Display/Change the Current Major Mode",
  };
  FILE *o = menuOut();
  for (const char *l : kLines) fprintf(o, "%s\r\n", l);
  // The swap command is listed under the same condition on which swapInputs accepts it.
  if (lIfdExtended())
    fprintf(o, "  ~: Swap Burst/IF Inputs %s\r\n", lZel8RxIsDualIfd(zm.rx[0]) ? "(~i swaps Pri/Sec IF)" : "on IFD");
  fputs("  Q: Quit\r\n", o);
}

// ---------------------------------------------------------------------------
// The checks and the hardware refresh before each prompt.

static float fRxRateMHz() { return zm.rx[0] ? fZel8RxSampleRate(zm.rx[0]) : nvLive()->fSyClk; }

// Repairs the live settings first and refreshes the hardware last, so the hardware gets the
// repaired values. The repairs are not written to disk, but they show up as changes in the next
// save dialogue.
static void checkSettingsBeforePrompt() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();

  // 1. AFC with an externally locked clock and the uplink on uses the PinMap protocol.
  if ((nv->ifdconf & 7) == 7 && !(nv->ifdconf & 8)) {
    fputs("WARNING: PinMap uplink protocol has been forced ON\r\n", o);
    // For example 0x7 becomes 0xF, which the burst menu shows as PinMap.
    nv->ifdconf |= 8;
  }
  // 2. AFC mode.
  if (!(nv->ifdconf & 1)) afcSetMode(1, 0);
  else if (!lAfcAuto() && !lAfcManual()) afcSetMode(2, 0);
  // 3. Input swaps (and the IF digitizer settings with them).
  setIfdInputSwap(gBurstIfSwap, gPriSecSwap);
  // 4. The secondary IF stays in the Nyquist zone of the primary one.
  if (zg()->iRxMode == 1) {
    const float half = fRxRateMHz() / 2;
    if (half > 0) {
      const float low = std::floor(nv->fifreq / half) * half;
      if (nv->fifreq_drx < low || nv->fifreq_drx > low + half) {
        fputs("WARNING: Secondary IF has been modified\r\n", o);
        // Moves the secondary IF to the middle of the primary's zone. At a rate of 72 MHz with a
        // primary of 60, the zone is 36 to 72, so a secondary of 30 becomes 54.
        nv->fifreq_drx = low + half / 2;
        iApplyRxSettings();
      }
    }
  }
  // 5. ZEL8/Tx clock.
  if (nv->lTxClkLock) {
    if (nv->iTxPllSource == 0 && nv->iTxModeBNC != 0 && nv->iTxModeBNC != 1) {
      fputs("WARNING: ZEL8/Tx BNC has been converted to a Hi-Z input\r\n", o);
      nv->iTxModeBNC = 0;
    }
    const int g = std::gcd(nv->iTxNumer, nv->iTxDenom);
    // The divisor is 0 only when both terms are 0, and such a ratio is left alone.
    if (g > 0) {
      const int larger = std::max(nv->iTxNumer, nv->iTxDenom);
      // Scales the reduced ratio so that its larger term is the highest multiple not above 30. For
      // 2/3, m is 10 and the result 20/30; on the next pass g is already 10, so nothing changes. A
      // reduced ratio with a term above 30, such as 31/40, gives m = 0 and stays as it is.
      const int m = 30 / (larger / g);
      if (m >= 1 && m != g) {
        nv->iTxNumer = nv->iTxNumer / g * m;
        nv->iTxDenom = nv->iTxDenom / g * m;
        fprintf(o, "WARNING: ZEL8/Tx PLL ratio converted to (%d/%d)\r\n", nv->iTxNumer, nv->iTxDenom);
      }
    }
  }
  // 6. Phase modulation needs channels of one kind.
  if (nv->txChans[0].lPhaseMod && nv->txChans[1].lPhaseMod && nv->txChans[0].iMode && nv->txChans[1].iMode &&
      nv->txChans[0].iMode != nv->txChans[1].iMode) {
    fputs("WARNING: Can not phase modulate dissimilar Tx channels\r\n"
          "         Phase modulation has been disabled on Chan-B\r\n",
          o);
    nv->txChans[1].lPhaseMod = 0;
  }
  // 7. Pulse widths, then the PRT quantization.
  bool changed = lCheckAllPwSettings(o, nv->pwdefs);
  // Runs only if the pulse width check changed nothing; otherwise the PRT check waits for the next
  // prompt.
  if (!changed) changed = lCheckQuantizedPrt(o);
  if (changed) ttyNewline();
  // 8. No tracking, no timing offset.
  if (!nv->lEnableBPT) fBurstTimingOffsetUs = 0;
  // 9. Everything into the hardware.
  afcRestartLock();
  setupTrigTiming();
  setup_fir_environment();
  txWaveReload(true);
}

// ---------------------------------------------------------------------------
// Load and save of whole settings.

static const char kDiffFormat[] = "  %s : %s ==> %s\r\n";

// "Continue? (d) " until the answer is yes, no or empty (the default).
static bool lAskContinue(bool dflt) {
  for (;;) {
    fputs(dflt ? "Continue? (Y) " : "Continue? (N) ", menuOut());
    bool v = lTtyGetYesNo(dflt);
    if (iTtyAnswerStatus != 2) return v;
  }
}

// Shared by the load and save dialogues, which both refill it before use, so nothing carries over
// between them.
static zel8NV gScratch;

// which is 0 for factory defaults, 1 for those with TAVO and 2 for the saved settings. The new set
// is built in gScratch, so a cancel leaves the live settings untouched.
static void loadDialogue(int which) {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  if (which == 2) {
    fputs("Restoring Saved Settings...", o);
    nvRestoreSetup(&gScratch);
  } else {
    fputs(which == 1 ? "Restoring Factory+TAVO Defaults..." : "Restoring Factory Defaults...", o);
    nvFactoryDefaults(&gScratch, which == 1);
  }
  if (std::memcmp(&gScratch, nv, sizeof gScratch) == 0) {
    fputs("\r\n  No changes need to be loaded", o);
    return;
  }
  fputs("\r\nThe following changes will be loaded:\r\n", o);
  // The live settings come first, so the arrow points from the present value to the one to be
  // loaded. The save dialogue swaps the two.
  lim_diffStructs(nv, &gScratch, "zel8NV", lim_bind_zel8, kDiffFormat, o);
  if (lAskContinue(true)) {
    fputs("  New settings have been loaded", o);
    *nv = gScratch;
    zg()->zel8NVLoaded = *nv;
    iApplyRxSettings();
  } else {
    fputs("  CANCEL - No changes have been loaded", o);
  }
}

static void saveDialogue() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  // Compares the file times on disk with the remembered ones, so that another program's edits are
  // not overwritten unnoticed. The default answer here is no, unlike for the other questions.
  if (lim_fileTime("setup_dsp.conf") != zm.iDspFileTime || lim_fileTime("zel8.conf") != zm.iNvFileTime) {
    fputs("WARNING: Configuration files have changed on disk\r\n"
          "         since the last time they were referenced.\r\n",
          o);
    if (!lAskContinue(false)) {
      fputs("  CANCEL - No changes have been saved", o);
      return;
    }
  }
  // Reads the saved settings again, so the list shows what will change on disk and not what
  // changed since loading.
  nvRestoreSetup(&gScratch);
  if (std::memcmp(&gScratch, nv, sizeof gScratch) == 0) {
    fputs("No changes need to be saved", o);
    return;
  }
  fputs("The following changes will be saved:\r\n", o);
  lim_diffStructs(&gScratch, nv, "zel8NV", lim_bind_zel8, kDiffFormat, o);
  if (!lAskContinue(true)) {
    fputs("  CANCEL - No changes have been saved", o);
    return;
  }
  fputs("  Saving Current Settings...", o);
  // Puts the message on the terminal before the save begins.
  fflush(o);
  nvSaveSetup(nv);
  zg()->zel8NVLoaded = *nv;
  fputs(" DONE", o);
}

// ---------------------------------------------------------------------------
// Commands.

static void swapInputs(bool priSec) {
  FILE *o = menuOut();
  if (!lIfdExtended()) {
    fputs("Sorry - Your IFD does not support this command", o);
    return;
  }
  const bool dual = lZel8RxIsDualIfd(zm.rx[0]);
  // Asking for the Pri/Sec swap on a digitizer that is not dual swaps Burst/IF instead. Only the
  // flag changes here; the hardware follows in checkSettingsBeforePrompt before the next prompt.
  if (priSec && dual) gPriSecSwap = !gPriSecSwap;
  else gBurstIfSwap = !gBurstIfSwap;
  fprintf(o, "IFD Burst/IF Inputs are: %s", gBurstIfSwap ? "SWAPPED" : "NORMAL");
  if (dual) fprintf(o, ", Pri/Sec IFs are: %s", gPriSecSwap ? "SWAPPED" : "NORMAL");
}

// Keys typed during a plot do not reach the next prompt.
static void dropWaitingKeys() {
  while (lTtyCharReady(0)) iTtyReadChar();
}

static void runPlot(void (*plot)()) {
  dropWaitingKeys();
  plot();
  dropWaitingKeys();
}

// Lists the settings by running the menu functions themselves with prompting off, so a question
// added to a menu also appears here. Prompting must be on again before the next command; after a
// jump out of the menus, ttySetupMenus turns it on.
static void printAll() {
  FILE *o = menuOut();
  tty.lPrompting = false;
  ttyNewline();
  ttyViewStatus(0);
  ttyNewline();
  ttyMenuBurstAfc();
  ttyNewline();
  ttyMenuTopLevel();
  ttyNewline();
  ttyMenuClutter();
  ttyNewline();
  ttyMenuProcOptions();
  ttyNewline();
  ttyMenuTrigTiming();
  ttyNewline();
  // Stops at 16 pulse widths even if the settings claim more.
  for (int n = 0; n < nvLive()->nPWidths && n < 16; n++) {
    ttyMenuPulseWidth(n);
    ttyNewline();
  }
  ttyMenuTxModulation();
  ttyNewline();
  ttyMenuDebug();
  ttyNewline();
  tty.lPrompting = true;
  fflush(o);
}

// Sets lBptHold before the burst, processing, transmission and trigger menus, but not before the
// others. It is not cleared here: ttySetupMenus does that before the next prompt, also after a
// jump out of a menu.
static void commandM() {
  FILE *o = menuOut();
  const int opt = std::toupper(iTtyNextNonBlank());
  switch (opt) {
    case '+': ttyMenuDebug(); return;
    case 'B': lBptHold = true; ttyMenuBurstAfc(); return;
    case 'C': ttyMenuTopLevel(); return;
    case 'F': ttyMenuClutter(); return;
    case 'P': lBptHold = true; ttyMenuProcOptions(); return;
    case 'Z': lBptHold = true; ttyMenuTxModulation(); return;
    case 'T': break;
    default: fputs("** Unknown 'M' option **", o); return;
  }
  // Mt: the pulse width from the next two non-blank characters.
  int c1 = iTtyNextNonBlank();
  if (c1 == 0) {
    lBptHold = true;
    ttyMenuTrigTiming();
    return;
  }
  int c2 = iTtyNextNonBlank();
  char digits[3] = {char(c1), char(c2), 0};
  // A minus sign before a digit is let through so that "Mt-1" gets the range message and not the
  // unknown option one. "Mt5" leaves the second character 0 and gives 5, and "Mt12" gives 12.
  if (!std::isdigit(c1) && !(c1 == '-' && std::isdigit(c2))) {
    fputs("** Unknown 'Mt' option **", o);
    return;
  }
  const int n = static_cast<int>(std::strtol(digits, nullptr, 10));
  const int count = nvLive()->nPWidths;
  if (n < 0 || n >= count) {
    fprintf(o, "** Pulsewidth #%d is not available, must be [0-%d] **", n, count - 1);
    return;
  }
  lBptHold = true;
  ttyMenuPulseWidth(n);
}

static void commandP() {
  switch (std::toupper(iTtyNextNonBlank())) {
    case '+': runPlot(plot_test_pattern); return;
    case 'A': runPlot(plot_ambiguity); return;
    case 'B': runPlot(plot_burst_timing); return;
    case 'R': runPlot(plot_receive_data); return;
    case 'S': runPlot(plot_burst_spectra); return;
    default: fputs("** Unknown 'P' option **", menuOut()); return;
  }
}

// Runs one command line; false for Q.
static bool runCommand(int c) {
  FILE *o = menuOut();
  switch (c) {
    case 'F':
      // Peeks at the next character: "FP" selects the defaults with TAVO, anything else the plain
      // ones.
      loadDialogue(std::toupper(iTtyPeekNonBlank()) == 'P' ? 1 : 0);
      break;
    case 'R': loadDialogue(2); break;
    case 'S': saveDialogue(); break;
    case 'M': commandM(); break;
    case 'P': commandP(); break;
    case 'V': ttyViewStatus(std::toupper(iTtyNextNonBlank())); break;
    case '?':
    case 'H':
      if (iTtyNextNonBlank() == '?') printAll();
      else ttyCommandList();
      break;
    case '@': ttyMajorModeMenu(); break;
    case '~': swapInputs(std::toupper(iTtyNextNonBlank()) == 'I'); break;
    case 'Q':
      ttyLeaveMenus();   // before the words that say so
      // The swaps outlive the menus but are not saved, hence the bell.
      if (gBurstIfSwap || gPriSecSwap) fputs("WARNING: Exiting with IFD inputs swapped!\a\r\n", o);
      fputs("Exiting Setups...\r\n", o);
      fflush(o);
      if (pTtyMenusLeftHook) pTtyMenusLeftHook();
      return false;
    default: fputs("** Unknown Command **", o); break;
  }
  return true;
}

// Loops over check, prompt, read and run until Q. The function must stay active while menus run,
// because tty.exitMenus jumps back into it.
void ttySetupMenus() {
  FILE *o = menuOut();
  tty.lPrompting = true;
  ttyNewline();
  printBanner(o);
  // Top-level restart point: Q in a menu comes back here.
  if (setjmp(tty.exitMenus)) tty.lPrompting = true;
  ttyNewline();
  for (;;) {
    checkSettingsBeforePrompt();
    // Cleared after the checks, so a hold set by the last menu still applies while they refresh
    // the hardware.
    lBptHold = false;
    fputs("ZEL8> ", o);
    sTtyReadLine();
    const int c = std::toupper(iTtyNextNonBlank());
    // An empty line runs the checks again and prompts anew.
    if (c == 0) continue;
    if (!runCommand(c)) return;
    ttyNewline();
  }
}
