// PCI card inventory and card start-up of zel8main: opening the receiver,
// transmitter and digital I/O cards with their inventory lines, the firmware
// and pairing checks, the diagnostics, resets and board control registers,
// and the lineplan signal routing.
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/numeric.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vez/lineplan.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_diag.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8tx.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

constexpr tal_status ZEL8_IFD_CODE_MISMATCH = 0xC0006;
constexpr tal_status ZEL8_RX_KIND_MISMATCH = 0xC0007;
constexpr tal_status HW_RX_MODE_FALLBACK = 0x6E0018;
constexpr tal_status HW_NO_PANEL = 0x6E000E;

char revLetter(int index) {
  static const char kLetters[] = "?ABCDEFGHIJ?";
  if (index < 0) index = 0;
  if (index > 11) index = 11;
  return kLetters[index];
}

void printCardLine(const char *kind, const vezBoardInfo &info) {
  fprintf(stderr, "  Found PCI Card %s - Rev.%c:%d  Serial:%-5d Code:%-2d (%s/%s)\r\n", kind,
          revLetter(static_cast<int>(info.iRevIndex)), static_cast<int>(info.iRevNumber),
          static_cast<int>(info.iSerial), static_cast<int>(info.iCodeVersion), "/dev/vez", info.sName);
}

void printRxLines(Zel8RxUnit *rx) {
  printCardLine("ZEL8/Rx", rx->info);
  if (lZel8RxIsDualIfd(rx)) {
    zel8RxIfdStatus *ifd = pZel8RxIfdStatus(rx);
    if (ifd)
      fprintf(stderr, "   \\--> Remote IFD Assy  - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n", revLetter(ifd->iRevLetter),
              ifd->iRevNum, ifd->iSerial, ifd->iCode);
  }
}

// A card that is simply not there (no node, no device) is tolerated.
bool lMissingCard(tal_status st) { return tal_is(st, 0x6B0065) || tal_is(st, 0x6B0076); }

// The receivers' set-up as this program last loaded it.
struct rxSetupWatch {
  std::atomic<bool> lLost{false};       // a receiver no longer holds it
  std::atomic<uint32_t> iCount{0};      // set-ups since start
  std::atomic<uint32_t> iTakeovers[2];  // the driver's takeover counts the set-up was loaded after
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  int iCard = 0;                        // the card the set-up was lost on, and why
  char sWhy[160] = "";
};
rxSetupWatch gRxSetup;

void noteTakeoverCounts() {
  for (int c = 0; c < 2; c++) gRxSetup.iTakeovers[c].store(zm.rx[c] ? iZel8RxTakeovers(zm.rx[c]) : 0);
}

// The program that holds a receiver when it is not this one: its name and
// process id into who (empty when this program holds it or nobody does).
void otherHolder(Zel8RxUnit *rx, char *who, size_t size) {
  who[0] = '\0';
  char path[96], program[32] = "";
  int pid = 0;
  snprintf(path, sizeof path, "%s/%s", VEZ_DEV_DIR, rx->sName);
  if (vez_holder(path, &pid, program, sizeof program) && pid != static_cast<int>(getpid()))
    snprintf(who, size, "%s (pid %d)", program, pid);
}

[[noreturn]] void failStartup(tal_status st) {
  tal_report_status(st, TAL_REPORT_FATAL);
  exit(1);
}

int chosen(int32_t option, int32_t setting) { return option == INT32_MIN ? setting : option; }

// The card tests' progress lines ("  FIR filter (12 DSP blocks)...") stay
// open while a test runs: they go to standard error through this stream,
// which notes whether the last line is still open, so that a report made
// meanwhile ends it first.
std::atomic<bool> gProgressOpen{false};

ssize_t progressWrite(void *, const char *buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(2, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > 0) gProgressOpen.store(buf[done - 1] != '\n');
  return static_cast<ssize_t>(done);
}

FILE *progressStream() {
  static FILE *stream = [] {
    FILE *f = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, progressWrite, nullptr, nullptr});
    if (f) setvbuf(f, nullptr, _IONBF, 0);
    return f ? f : stderr;
  }();
  return stream;
}

} // namespace

bool lTakeOpenProgressLine() { return gProgressOpen.exchange(false); }

void openCards() {
  zel8Global *g = zg();
  zel8NV *nv = &g->zel8NV;
  tal_status st = TAL_SUCCESS;
  zm.rx[0] = zm.rx[1] = nullptr;
  zm.tx = nullptr;
  zm.kx44 = nullptr;
  zm.iRxUnit[0] = zm.iRxUnit[1] = -1;
  zm.iTxUnitInUse = -1;
  zm.iKx44UnitInUse = -1;

  // 1. Primary receiver.
  int primary = (g->options.lRxSwap != 0) != (nv->iZel8RxCard != 0) ? 1 : 0;
  zm.rx[0] = Zel8RxOpen(static_cast<uint32_t>(primary), 1 | VEZ_OPEN_EXCLUSIVE, &st);
  if (!zm.rx[0]) failStartup(st);
  zm.iRxUnit[0] = primary;
  printRxLines(zm.rx[0]);

  // 2. Secondary receiver, only in the dual-receiver mode.
  if (g->iRxMode == 2) {
    zm.rx[1] = Zel8RxOpen(static_cast<uint32_t>(1 - primary), 3 | VEZ_OPEN_EXCLUSIVE, &st);
    if (zm.rx[1]) {
      zm.iRxUnit[1] = 1 - primary;
      printRxLines(zm.rx[1]);
    } else {
      if (!lMissingCard(st)) failStartup(st);
      tal_report_status_short(st);
    }
  }

  // 3. Receiver mode on every receiver; mode 0 when a card refuses it.
  int failures = 0;
  for (Zel8RxUnit *rx : zm.rx) {
    if (!rx) continue;
    st = iZel8RxSetRxMode(rx, g->iRxMode);
    if (!tal_ok(st)) {
      tal_report_status_short(st);
      failures++;
    }
  }
  if (failures) {
    g->iRxMode = 0;
    tal_report_status_short(HW_RX_MODE_FALLBACK);
    for (Zel8RxUnit *rx : zm.rx)
      if (rx) iZel8RxSetRxMode(rx, 0);
  }

  // 4.
  st = iApplyRxSettings();
  if (!tal_ok(st)) tal_report_status_short(st);

  // 5. Transmitter.
  int txUnit = chosen(g->options.iTxCardOpt, nv->iZel8TxCard);
  if (txUnit >= 0) {
    zm.tx = Zel8TxOpen(txUnit, 1 | VEZ_OPEN_EXCLUSIVE, &st);
    if (zm.tx) {
      zm.iTxUnitInUse = txUnit;
      printCardLine("ZEL8/Tx", zm.tx->info);
      st = Zel8TxSetClock(zm.tx, nv->fTxClk, nv->fTxOpAmpFix);
      if (!tal_ok(st)) tal_report_status_short(st);
    } else {
      if (!lMissingCard(st)) failStartup(st);
      tal_report_status_short(st);
    }
  }

  // 6. Digital I/O card and its connector panel.
  zm.lBackpanel = false;
  int kxUnit = chosen(g->options.iIoCardOpt, nv->iKx44Card);
  if (kxUnit >= 0) {
    zm.kx44 = Kx44Open(kxUnit, 1 | VEZ_OPEN_EXCLUSIVE, &st);
    if (zm.kx44) {
      zm.iKx44UnitInUse = kxUnit;
      printCardLine("KX-44 ", zm.kx44->info);
      st = iKx44DetectBackpanel(zm.kx44);
      if (tal_ok(tal_status_code(st))) {
        fprintf(stderr, "   \\--> KX44CP Backpanel - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n",
                revLetter(iKx44GetPanelRevision(zm.kx44)), iKx44GetPanelRevNum(zm.kx44),
                static_cast<int>(iKx44GetPanelSerial(zm.kx44)), iKx44GetPanelCode(zm.kx44));
        zm.lBackpanel = true;
      } else if (!tal_is(st, HW_NO_PANEL)) {
        failStartup(st);
      }
    } else {
      if (!lMissingCard(st)) failStartup(st);
      tal_report_status_short(st);
    }
  }

  // 7. Firmware and pairing checks.
  bool failed = false;
  auto check = [&failed](tal_status s) {
    if (!tal_ok(s)) {
      tal_report_status_short(s);
      failed = true;
    }
  };
  for (Zel8RxUnit *rx : zm.rx) {
    if (!rx) continue;
    check(iZel8RxCheckFirmware(rx));
    char patchFail = 0;
    check(iZel8RxCheckIfdPatch(rx, &patchFail));
    if (patchFail) failed = true;
  }
  if (zm.rx[0] && zm.rx[1]) {
    if (lZel8RxIsDualIfd(zm.rx[0]) != lZel8RxIsDualIfd(zm.rx[1])) {
      check(ZEL8_RX_KIND_MISMATCH);
    } else {
      zel8RxIfdStatus *a = pZel8RxIfdStatus(zm.rx[0]);
      zel8RxIfdStatus *b = pZel8RxIfdStatus(zm.rx[1]);
      if (a && b && a->iCode != b->iCode)
        check(tal_status_args(ZEL8_IFD_CODE_MISMATCH, 3, "%d/%d", a->iCode, b->iCode));
    }
  }
  if (zm.tx) check(iZel8TxCheckFirmware(zm.tx));
  if (zm.kx44) {
    check(iKx44CheckFirmware(zm.kx44));
    if (zm.lBackpanel) check(iKx44CheckPanelFirmware(zm.kx44));
  }
  if (failed && !g->options.lForceVer) exit(1);
  // Takeovers from here on are this program's cards taken from it.
  noteTakeoverCounts();
}

void startupCards() {
  zel8Global *g = zg();
  zel8NV *nv = &g->zel8NV;
  uint16_t &flags = g->gparmBlock[10];

  // 1-2.
  if (zm.kx44 && zm.lBackpanel) Kx44PowerDown(zm.kx44);
  char text[40];
  snprintf(text, sizeof text, " ZEL8 V%d.%d", 9, 3);
  lcdWriteAll(-1, 0, text);
  lcdWriteAll(0, 0, " Startup");

  // 3. Diagnostics.
  zm.iDiagFailRx[0] = zm.iDiagFailRx[1] = zm.iDiagFailTx = zm.iDiagFailKx = 0;
  zm.lDiagsSkipped = g->options.lNoDiags != 0;
  if (zm.lDiagsSkipped) {
    lcdWriteAll(2, 0, "Diagnostics: Skipped");
    fprintf(stderr, "\nSkipping diagnostics...\n");
  } else {
    lcdWriteAll(2, 0, "Running Diagnostics ");
    char skip = static_cast<char>((nv->ifdconf >> 1) & 1);
    fprintf(stderr, "\nRunning %sZEL8/Rx diagnostics...\n", zm.rx[1] ? "(Primary) " : "");
    // A stop signal ends the start-up between two tests (none holds a card's
    // lock then).
    zm.iDiagFailRx[0] = Zel8RxRunDiagsUntil(zm.rx[0], progressStream(), skip, lStartupStopAsked);
    endStartupIfStopped();
    if (zm.iDiagFailRx[0]) flags |= SF_RX0_DIAGS;
    if (zm.rx[1]) {
      fprintf(stderr, "\nRunning (Secondary) ZEL8/Rx diagnostics...\n");
      zm.iDiagFailRx[1] = Zel8RxRunDiagsUntil(zm.rx[1], progressStream(), skip, lStartupStopAsked);
      endStartupIfStopped();
      if (zm.iDiagFailRx[1]) flags |= SF_RX1_DIAGS;
    }
    if (zm.tx) {
      fprintf(stderr, "\nRunning ZEL8/Tx diagnostics...\n");
      zm.iDiagFailTx = static_cast<uint32_t>(iZel8TxRunDiags(zm.tx, progressStream()));
      endStartupIfStopped();
      if (zm.iDiagFailTx) flags |= SF_TX_DIAGS;
    }
    if (zm.kx44) {
      fprintf(stderr, "\nRunning KX-44 diagnostics...\n");
      zm.iDiagFailKx = static_cast<uint32_t>(iKx44RunDiags(zm.kx44, progressStream(), nv->lKx44LineDiags != 0));
      endStartupIfStopped();
      if (zm.iDiagFailKx) flags |= SF_KX44_DIAGS;
    }
    int nFail = iBitCount(zm.iDiagFailRx[0]) + iBitCount(zm.iDiagFailRx[1]) + iBitCount(zm.iDiagFailTx) +
                iBitCount(zm.iDiagFailKx);
    if (nFail)
      snprintf(text, sizeof text, "Diagnostics: %2d FAIL", nFail);
    else
      snprintf(text, sizeof text, "Diagnostics: Passed ");
    lcdWriteAll(2, 0, text);
  }

  // 4. Resets and board control registers: 1 after failed diagnostics, else 2.
  resetRxBoards();
  if (zm.tx) {
    Zel8TxReset(zm.tx);
    Zel8TxSetCtl3(zm.tx, 1);
    Zel8TxSetCtl4(zm.tx, zm.iDiagFailTx ? 1 : 2);
    Zel8TxSetCtl5(zm.tx, zm.iDiagFailTx ? 1 : 2);
  }
  if (zm.kx44) {
    Kx44Reset(zm.kx44, false);
    Kx44SetCtl3(zm.kx44, 1);
    Kx44SetCtl4(zm.kx44, zm.iDiagFailKx ? 1 : 2);
    Kx44SetCtl5(zm.kx44, zm.iDiagFailKx ? 1 : 2);
  }

  // 5-6. Lineplan.
  fprintf(stderr, "\nConfiguring Lineplan...\n");
  Zel8RxUnit *rxByUnit[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; i++)
    if (zm.rx[i] && zm.iRxUnit[i] >= 0 && zm.iRxUnit[i] < 2) rxByUnit[zm.iRxUnit[i]] = zm.rx[i];
  Zel8TxUnit *txByUnit[2] = {nullptr, nullptr};
  if (zm.tx && zm.iTxUnitInUse >= 0 && zm.iTxUnitInUse < 2) txByUnit[zm.iTxUnitInUse] = zm.tx;
  Kx44Unit *kxByUnit[LPL_SLOTS] = {};
  if (zm.kx44 && zm.iKx44UnitInUse >= 0 && zm.iKx44UnitInUse < LPL_SLOTS) kxByUnit[zm.iKx44UnitInUse] = zm.kx44;
  tal_status st = TAL_SUCCESS;
  zm.lpl = lplConfigure(rxByUnit, txByUnit, kxByUnit, &st);
  if (!tal_ok(st)) tal_report_status_short(st);
  zm.lZel88dHookup = false;
  clearSynchroDemods();
  if (zm.lpl) {
    if (lplErrorCount(zm.lpl) != 0) flags |= SF_LINEPLAN;
    lplGetControlMask(zm.lpl, zm.lplControlMask);
    fprintf(stderr, "\n");
    if (zm.kx44 && zm.iKx44UnitInUse < LPL_SLOTS &&
        strncasecmp(zm.lpl->config.Kx44[zm.iKx44UnitInUse].sExtPanel, "ZEL88D", 12) == 0)
      zm.lZel88dHookup = true;
  }

  // 7-8. Synchro inputs.
  if (zm.kx44 && zm.lBackpanel) {
    Kx44SelectMonitorChannel(zm.kx44, false, 0);
    Kx44SynchroReset(zm.kx44);
    Kx44SetSynchroEnable(zm.kx44, true, 7);
  }
  if (zm.kx44 && zm.lZel88dHookup) {
    Kx44SetSynchroEnable(zm.kx44, true, 7);
    lKx44SetField5(zm.kx44, 3);
    Kx44SetAuxEnable(zm.kx44, true);
  }
}

void resetRxBoards() {
  for (Zel8RxUnit *rx : zm.rx)
    if (rx) Zel8RxReset(rx, 0);
  for (int i = 0; i < 2; i++) {
    if (!zm.rx[i]) continue;
    Zel8RxSetCtl3(zm.rx[i], 0);
    Zel8RxSetCtl5(zm.rx[i], 0);
    Zel8RxSetCtl4(zm.rx[i], zm.iDiagFailRx[i] ? 1 : 2);
  }
}

// ---------------------------------------------------------------------------
// The receivers set up for the radar.

void setupRxForRadar(rxSetupKind kind, int bank, const uint16_t *mask512) {
  // Counts taken before loading: a takeover while the set-up goes in is
  // seen at the next look.
  noteTakeoverCounts();
  // A reset cycle that finds a card back from another program but not yet
  // set up again does what the restart would have done.
  if (kind == RX_SETUP_RESET && gRxSetup.lLost.load()) kind = RX_SETUP_AGAIN;
  if (kind == RX_SETUP_AGAIN) {
    // What another program left in the cards goes, as after the start-up's
    // diagnostics; the clock is calibrated anew (a processing reset does it
    // before the rest).
    resetRxBoards();
    for (Zel8RxUnit *rx : zm.rx)
      if (rx) Zel8RxCalibrateClock(rx, 1);
  }
  loadFirEnvironment();
  setupTrigTiming();
  selectPulseBank(bank);
  releasePulseBanks();
  loadRangeMaskBits(mask512);
  for (Zel8RxUnit *rx : zm.rx)
    if (rx) Zel8RxAcquire(rx, 1, 1);
  // The IF digitizers' control words: straight inputs at start-up, the
  // swaps in force afterwards (a reset cycle keeps them as they are).
  if (kind == RX_SETUP_START) setIfdInputSwap(false, false);
  if (kind == RX_SETUP_AGAIN) {
    reloadIfdControl();
    if (lIfdSynthInUse())
      for (Zel8RxUnit *rx : zm.rx)
        if (rx) programIfdSynth(rx);
  }

  // Set up, unless another program holds a card now (a reset cycle while
  // it is taken over loads the taker's card: it is set up again once back).
  for (int c = 0; c < 2; c++) {
    char who[64] = "";
    if (zm.rx[c]) otherHolder(zm.rx[c], who, sizeof who);
    if (!who[0]) continue;
    char why[96];
    snprintf(why, sizeof why, "taken over by %s", who);
    rxNotSetUp(c, why);
    return;
  }
  gRxSetup.iCount.fetch_add(1);
  pthread_mutex_lock(&gRxSetup.mutex);
  const bool wasLost = gRxSetup.lLost.exchange(false);
  char line[240] = "";
  if (wasLost && gRxSetup.sWhy[0])
    snprintf(line, sizeof line, "ZEL8/Rx card %d set up again for the radar (%s)", zm.iRxUnit[gRxSetup.iCard],
             gRxSetup.sWhy);
  gRxSetup.sWhy[0] = '\0';
  pthread_mutex_unlock(&gRxSetup.mutex);
  if (line[0]) tal_report_status(ZEL8_AQ_ERROR, 1, line);
}

bool lRxSetUpForRadar() {
  for (int c = 0; c < 2; c++) {
    Zel8RxUnit *rx = zm.rx[c];
    if (!rx || iZel8RxTakeovers(rx) == gRxSetup.iTakeovers[c].load()) continue;
    if (!gRxSetup.lLost.load()) {
      char who[64], why[96];
      otherHolder(rx, who, sizeof who);
      snprintf(why, sizeof why, "taken over by %s", who[0] ? who : "another program");
      rxNotSetUp(c, why);
    }
    return false;
  }
  return !gRxSetup.lLost.load();
}

void rxNotSetUp(int card, const char *why) {
  pthread_mutex_lock(&gRxSetup.mutex);
  if (!gRxSetup.lLost.load()) {
    gRxSetup.iCard = card == 1 ? 1 : 0;
    snprintf(gRxSetup.sWhy, sizeof gRxSetup.sWhy, "%s", why);
    gRxSetup.lLost.store(true);
  }
  pthread_mutex_unlock(&gRxSetup.mutex);
  aqAskCardRestart();
}

uint32_t iRxSetupCount() { return gRxSetup.iCount.load(); }
