// lineplan's card listing: every ZEL8/Rx, ZEL8/Tx and KX-44 unit that the
// driver offers is opened, listed with its board information and checked;
// a KX-44 with a KX44CP connector panel lists and checks the panel too.
#include <cstdio>

#include "lineplan.h"
#include "vez/kx44_panel.h"
#include "vez/vez.h"
#include "vez/zel8rx_ifd.h"

// Open failures that mean "no such card": the base library's statuses for
// ENOENT and ENODEV.
constexpr tal_status kNoSuchFile = 0x6B0065;
constexpr tal_status kNoSuchDevice = 0x6B0076;

char cRevisionLetter(int32_t index) {
  static const char kLetters[] = "?ABCDEFGHIJ?";
  if (index < 0) index = 0;
  if (index > 11) index = 11;
  return kLetters[index];
}

// Reports a failed open unless the card is simply not installed.
static void open_failed(tal_status st) {
  tal_status code = tal_status_code(st);
  if (code != kNoSuchFile && code != kNoSuchDevice) tal_report_status_short(st);
}

// One "Found PCI Card" line; kind is the padded card name.
static void list_card(const char *kind, const vezBoardInfo &info) {
  fprintf(stderr, "  Found PCI Card %s - Rev.%c:%d  Serial:%-5d Code:%-2d (%s/%.*s)\r\n", kind,
          cRevisionLetter(static_cast<int32_t>(info.iRevIndex)), static_cast<int>(info.iRevNumber),
          static_cast<int>(info.iSerial), static_cast<int>(info.iCodeVersion), VEZ_DEV_DIR,
          static_cast<int>(sizeof info.sName), info.sName);
}

// A check's status: true when it passed or -Force lets the run go on.
static bool check(tal_status st, const lplToolOptions *opt) {
  if (st == TAL_SUCCESS) return true;
  tal_report_status_short(st);
  return opt->lForce;
}

// Board information of an opened card; a failure is reported and the line
// shows the zeroed record.
static void list_info(const char *kind, tal_status st, const vezBoardInfo &info) {
  if (st != TAL_SUCCESS) tal_report_status_short(st);
  list_card(kind, info);
}

static bool attach_rx(const lplToolOptions *opt, lplToolUnits *units) {
  for (int unit = 0; unit < 2; unit++) {
    tal_status st = 0;
    Zel8RxUnit *u = Zel8RxOpen(static_cast<uint32_t>(unit), 1, &st);
    if (!u) {
      open_failed(st);
      continue;
    }
    units->rx[unit] = u;
    vezBoardInfo info{};
    list_info("ZEL8/Rx", Zel8RxGetBoardInfo(u, &info), info);
    if (!check(iZel8RxCheckFirmware(u), opt)) return false;
    char badIfd = 0;
    if (!check(iZel8RxCheckIfdPatch(u, &badIfd), opt)) return false;
  }
  return true;
}

static bool attach_tx(const lplToolOptions *opt, lplToolUnits *units) {
  for (int unit = 0; unit < 2; unit++) {
    tal_status st = 0;
    Zel8TxUnit *u = Zel8TxOpen(unit, 1, &st);
    if (!u) {
      open_failed(st);
      continue;
    }
    units->tx[unit] = u;
    vezBoardInfo info{};
    list_info("ZEL8/Tx", Zel8TxGetBoardInfo(u, &info), info);
    if (!check(iZel8TxCheckFirmware(u), opt)) return false;
  }
  return true;
}

// Lists and checks the KX44CP panel of a card, if it has one, and switches
// its link off again: the configuration probes the panel anew.
static bool attach_panel(const lplToolOptions *opt, Kx44Unit *u) {
  if (iKx44DetectBackpanel(u) != TAL_SUCCESS) return true;  // no panel
  fprintf(stderr, "   \\--> KX44CP Backpanel - Rev.%c:%d  Serial:%-5d Code:%-2d\r\n",
          cRevisionLetter(iKx44GetPanelRevision(u)), iKx44GetPanelRevNum(u),
          static_cast<int>(iKx44GetPanelSerial(u)), iKx44GetPanelCode(u));
  if (!check(iKx44CheckPanelFirmware(u), opt)) return false;
  Kx44PowerDown(u);
  return true;
}

static bool attach_kx(const lplToolOptions *opt, lplToolUnits *units) {
  for (int unit = 0; unit < LPL_SLOTS; unit++) {
    tal_status st = 0;
    Kx44Unit *u = Kx44Open(unit, 1, &st);
    if (!u) {
      open_failed(st);
      continue;
    }
    units->kx[unit] = u;
    vezBoardInfo info{};
    list_info("KX-44 ", Kx44GetBoardInfo(u, &info), info);
    if (!check(iKx44CheckFirmware(u), opt)) return false;
    if (!attach_panel(opt, u)) return false;
  }
  return true;
}

bool lAttachCards(const lplToolOptions *opt, lplToolUnits *units) {
  fputs("Attaching to TALVOR PCI hardware...\n", stderr);
  return attach_rx(opt, units) && attach_tx(opt, units) && attach_kx(opt, units);
}
