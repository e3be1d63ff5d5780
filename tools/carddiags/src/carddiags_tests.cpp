// carddiags: the test of one card, one KX44CP panel, and the ORDA panel
// with its pass and fail counts on the front-panel display of unit 0.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "carddiags.h"
#include "tal/status.h"
#include "vez/kx44_panel.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_diag.h"
#include "vez/zel8tx.h"

char cdRevLetter(int index) {
  static const char kLetters[] = "?ABCDEFGHIJ?";
  if (index < 0) index = 0;
  if (index > 11) index = 11;
  return kLetters[index];
}

static void print_banner(const char *format, int unit, const vezBoardInfo &bi) {
  printf(format, unit, cdRevLetter(static_cast<int32_t>(bi.iRevIndex)), static_cast<int>(bi.iRevNumber),
         static_cast<int>(bi.iSerial), static_cast<int>(bi.iCodeVersion));
  fflush(stdout);
}

// Firmware check result after -force.
static tal_status checked(tal_status st) {
  if (st != TAL_SUCCESS) {
    tal_report_status_short(st);
    if (gOpt.force) st = TAL_SUCCESS;
  }
  return st;
}

int cdOpenOptions(const char *node, bool drives) {
  if (!drives) return 0;
  if (!gOpt.takeover) return VEZ_OPEN_EXCLUSIVE;
  char path[64], program[32];
  int pid = 0;
  snprintf(path, sizeof path, "%s/%s", VEZ_DEV_DIR, node);
  if (vez_holder(path, &pid, program, sizeof program) && pid != static_cast<int>(getpid()))
    fprintf(stderr, "%s: taken over from %s (pid %d)\n", node, program, pid);
  return VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER;
}

static int card_options(const char *kind, int unit, bool drives) {
  char node[32];
  snprintf(node, sizeof node, "%s-%d", kind, unit);
  return cdOpenOptions(node, drives);
}

static uint32_t with_status(uint32_t result, tal_status st) {
  return st == TAL_SUCCESS ? result : result | CD_NOT_TESTED;
}

int gCdHeld = 0;
int gCdTestsRun = 0;

// A card another running program holds was left alone: that is no fault of
// the card, so it is not counted as one; the operator is told who holds it
// and how to test it anyway.
static bool held_by_other(const char *kind, int unit, tal_status st) {
  if (!tal_is(st, VEZ_CARD_IN_USE)) return false;
  char path[64], program[32] = "another program";
  int pid = 0;
  snprintf(path, sizeof path, "%s/%s-%d", VEZ_DEV_DIR, kind, unit);
  if (vez_holder(path, &pid, program, sizeof program))
    fprintf(stderr, "%s-%d not tested: it is held by %s (pid %d); -takeover takes it over for the test\n", kind, unit,
            program, pid);
  else
    fprintf(stderr, "%s-%d not tested: it is held by another program; -takeover takes it over for the test\n", kind,
            unit);
  gCdHeld++;
  return true;
}

// Result of a unit that did not open: the status is reported; a card held
// by another program is not tested, any other refusal is bit 31.
static uint32_t not_opened(const char *kind, int unit, tal_status st) {
  tal_report_status_short(st);
  if (held_by_other(kind, unit, st)) return 0;
  return with_status(0, st);
}

uint32_t iTestZel8Rx(int unit) {
  tal_status st = 0;
  Zel8RxUnit *u = Zel8RxOpen(static_cast<uint32_t>(unit), 1 | card_options("zel8rx", unit, !gOpt.noDiags || gOpt.display), &st);
  if (!u) return not_opened("zel8rx", unit, st);
  vezBoardInfo bi{};
  Zel8RxGetBoardInfo(u, &bi);
  uint32_t result = 0;
  if (!gOpt.noDiags) {
    print_banner("======== Testing  zel8rx-%d   Rev.%c:%d   SN:%-5d  Code:%d ========\n", unit, bi);
    st = checked(iZel8RxCheckFirmware(u));
    if (st == TAL_SUCCESS) {
      // A stop ends the test under way at its next pass and begins no
      // further one; the card is left in its receiver mode, engines stopped.
      result = Zel8RxRunDiagsUntil(u, stdout, 0, cdStopAsked);
      gCdTestsRun++;
    }
  }
  if (gOpt.display && !cdStopAsked()) Zel8RxLcdWrite(u, -1, true, gOpt.display);
  Zel8RxClose(u);
  return with_status(result, st);
}

uint32_t iTestZel8Tx(int unit) {
  tal_status st = 0;
  Zel8TxUnit *u = Zel8TxOpen(unit, 1 | card_options("zel8tx", unit, !gOpt.noDiags), &st);
  if (!u) return not_opened("zel8tx", unit, st);
  vezBoardInfo bi{};
  Zel8TxGetBoardInfo(u, &bi);
  uint32_t result = 0;
  if (!gOpt.noDiags) {
    print_banner("======== Testing  zel8tx-%d   Rev.%c:%d   SN:%-5d  Code:%d ========\n", unit, bi);
    st = checked(iZel8TxCheckFirmware(u));
    if (st == TAL_SUCCESS && cdAtOnceBegin()) {
      result = static_cast<uint32_t>(iZel8TxRunDiags(u, stdout));
      cdAtOnceEnd();
      gCdTestsRun++;
    }
  }
  Zel8TxClose(u);
  return with_status(result, st);
}

uint32_t iTestKx44(int unit) {
  tal_status st = 0;
  Kx44Unit *u = Kx44Open(unit, 1 | card_options("kx44", unit, !gOpt.noDiags || gOpt.display), &st);
  if (!u) return not_opened("kx44", unit, st);
  vezBoardInfo bi{};
  Kx44GetBoardInfo(u, &bi);
  uint32_t result = 0;
  if (!gOpt.noDiags) {
    print_banner("======== Testing  kx44-%d   Rev.%c:%d   SN:%-5d  Code:%d ========\n", unit, bi);
    st = checked(iKx44CheckFirmware(u));
    if (st == TAL_SUCCESS && cdAtOnceBegin()) {
      result = static_cast<uint32_t>(iKx44RunDiags(u, stdout, true));
      cdAtOnceEnd();
      gCdTestsRun++;
    }
  }
  if (gOpt.display && !cdStopAsked()) Kx44LcdWrite(u, -1, true, gOpt.display);
  Kx44Close(u);
  return with_status(result, st);
}

uint32_t iTestKx44Panel(int unit) {
  tal_status st = 0;
  Kx44Unit *u = Kx44Open(unit, 1 | card_options("kx44", unit, true), &st);
  if (!u) return not_opened("kx44", unit, st);
  vezBoardInfo bi{};
  Kx44GetBoardInfo(u, &bi);
  st = iKx44DetectBackpanel(u);
  if (st != TAL_SUCCESS) {
    tal_report_status_short(st);
    Kx44Close(u);
    return CD_NOT_TESTED;
  }
  printf("======== Testing  kx44cp-%d   Rev.%c:%d   SN:%-5d  Code:%d ========\n", unit,
         cdRevLetter(iKx44GetPanelRevision(u)), iKx44GetPanelRevNum(u), static_cast<int>(iKx44GetPanelSerial(u)),
         iKx44GetPanelCode(u));
  print_banner("    ==( Driven from kx44-%d   Rev.%c:%d   SN:%-5d  Code:%d )==\n\n", unit, bi);
  st = checked(iKx44CheckPanelFirmware(u));
  uint32_t result = 0;
  if (st == TAL_SUCCESS) {
    // The live displays run until a stopping signal; the panel is then
    // powered down and the card closed below, before the process ends.
    if (gOpt.synchro) Kx44SynchroTest(u);
    else if (gOpt.analog) Kx44AnalogMonitor(u);
    else result = iKx44CpLoopback(u, stdout, STDIN_FILENO);
    gCdTestsRun++;
  }
  Kx44PowerDown(u);
  Kx44Close(u);
  if (gOpt.synchro || gOpt.analog) {
    if (st == TAL_SUCCESS) {
      signal(gStopSignal ? gStopSignal : SIGTERM, SIG_DFL);
      raise(gStopSignal ? gStopSignal : SIGTERM);
    }
  }
  return with_status(result, st);
}

// ORDA counts live as long as the process; key N on unit 0 resets them.
static int gOrdaPass = 0, gOrdaFail = 0;

static void lcd_row(Kx44Unit *u, int row, const char *text) {
  char line[21];
  snprintf(line, sizeof line, "%-20.20s", text);
  Kx44LcdWrite(u, row, true, line);
}

// Counts an ORDA outcome after a counter reset asked on the keypad of unit
// 0 (true when one was) and shows the counts and the failed connectors on
// its display.
static bool orda_count_and_show(Kx44Unit *u0, uint32_t result, float volts) {
  bool reset = false;
  if (iKx44LcdKey(u0) == 78) {
    reset = true;
    gOrdaPass = gOrdaFail = 0;
  }
  if (result) gOrdaFail++;
  else gOrdaPass++;
  char text[64];
  snprintf(text, sizeof text, "P:%-4d F:%-4d %.1fV", gOrdaPass, gOrdaFail, static_cast<double>(volts));
  lcd_row(u0, 1, text);
  snprintf(text, sizeof text, "ORDA Panel: All Pass");
  if (result) {
    size_t len = 0;
    text[len++] = 'J';
    text[len] = '\0';
    for (int b = 1; b <= 27; b++)
      if (result & (1u << b)) len += static_cast<size_t>(snprintf(text + len, sizeof text - len, "%d/", b));
    text[len - 1] = '\0';
  }
  lcd_row(u0, 2, text);
  return reset;
}

uint32_t iTestOrdaPanel(bool *resetRequested) {
  Kx44Unit *units[4] = {};
  tal_status st = 0;
  bool held = false;
  for (int n = 0; n < 4; n++) {
    units[n] = Kx44Open(n, 1 | card_options("kx44", n, true), &st);
    if (!units[n]) {
      tal_report_status_short(st);
      held = held_by_other("kx44", n, st);
      break;
    }
    st = iKx44CheckFirmware(units[n]);
    if (st != TAL_SUCCESS) {
      tal_report_status_short(st);
      if (!gOpt.force) break;
      st = TAL_SUCCESS;
    }
  }
  bool reset = false;
  uint32_t result = held ? 0 : CD_NOT_TESTED;
  if (st == TAL_SUCCESS) {
    float volts = 0.0f;
    result = 0;
    if (!gOpt.noDiags) {
      result = iOrdaPanelLoopback(units, (gOrdaPass == 0 && gOrdaFail == 0) ? stdout : nullptr, &volts);
      gCdTestsRun++;
    }
    // A sweep ended by a stop is no outcome: the counts and the display
    // keep the last one.
    if (!cdStopAsked()) reset = orda_count_and_show(units[0], result, volts);
  }
  for (Kx44Unit *u : units)
    if (u) Kx44Close(u);
  if (resetRequested) *resetRequested = reset;
  return result;
}
