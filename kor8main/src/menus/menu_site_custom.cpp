// The site menu's customer-specific sub-menu: the optional device
// interfaces, the HP-IB bus, the dual/redundant units, trigger sector
// blanking and the shaft encoder options.
//
// The two loops of the sub-menu (the seven mode flags of a mode switch
// strategy and the eight blanking sectors) are written out as one item per
// mode or sector, so the frame's step index alone brings 'u' back to the
// right mode or sector.
#include <cstddef>
#include <cstdio>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using nv = kor8_nv;

// siteCustomMenu passes whole-record cursors, so c->edit points at the start of a kor8_nv, from
// which the offsets in customItems are counted too.
const nv *rec(const menuCursors *c) { return reinterpret_cast<const nv *>(c->edit); }

// One function per device, since a condition receives only the cursors and cannot be told which
// flag to test. Each reads the edit record at the moment of the call and keeps no copy.
bool stagOn(const menuCursors *c) { return rec(c)->lstag_inuse != 0; }
bool dcuOn(const menuCursors *c) { return rec(c)->ldcu_inuse != 0; }
bool dauOn(const menuCursors *c) { return rec(c)->ldau_inuse != 0; }
bool tcuOn(const menuCursors *c) { return rec(c)->lkavtcu_inuse != 0; }
bool andrewOn(const menuCursors *c) { return rec(c)->landrew_inuse != 0; }
// Needs the interface and its offsets both switched on, because landrew_useoffsets can stay set in
// the record while the interface itself is off. sgenOn joins two flags for the same reason.
bool andrewSubtract(const menuCursors *c) { return andrewOn(c) && rec(c)->landrew_useoffsets != 0; }
bool appsysOn(const menuCursors *c) { return rec(c)->lappsys_inuse != 0; }
bool orbitOn(const menuCursors *c) { return rec(c)->lorbit_inuse != 0; }
bool hpibOn(const menuCursors *c) { return rec(c)->lhpib_inuse != 0; }
bool sgenOn(const menuCursors *c) { return hpibOn(c) && rec(c)->lhpib_sgen_inuse != 0; }
bool dkorOn(const menuCursors *c) { return rec(c)->ldkor_inuse != 0; }

// Strategy of the active (A = 1) or inactive (A = 0) unit.
template <int A> const kor8_dkorTavoModeStrategy *strategy(const menuCursors *c) {
  // The two strategies are separate members and not an array, so A selects between them by name;
  // strategyItems chooses its base offset by the same rule.
  return A ? &rec(c)->dkor_stratActive : &rec(c)->dkor_stratInactive;
}
// 1 is the position of Fixed in kStrategies, and the 2 and 3 tested below are Inherit and Resume.
// Reordering that list would break these tests.
template <int A> bool stratFixed(const menuCursors *c) { return dkorOn(c) && strategy<A>(c)->iStrategy == 1; }
template <int A> bool stratModes(const menuCursors *c) {
  const int s = strategy<A>(c)->iStrategy;
  return dkorOn(c) && (s == 2 || s == 3);
}
// Holds for Fixed, Inherit and Resume alike; the question about changes from within TAVO is the
// one follow-up row they share.
template <int A> bool stratAny(const menuCursors *c) { return dkorOn(c) && strategy<A>(c)->iStrategy != 0; }
template <int A> bool maintenanceMode(const menuCursors *c) {
  // Element 1 belongs to the active state and element 0 to the inactive one, so A serves directly
  // as the index. A mode of 0 makes the condition false for the follow-up row.
  return dkorOn(c) && rec(c)->idkor_MntFixedMode[A] != 0;
}

bool blankingOn(const menuCursors *c) { return rec(c)->lsblnk_inuse != 0; }
// The sector number is a template parameter because a menuCondition is a plain function pointer
// with no room for an index. The sector's own flag counts only while blanking as a whole is on.
template <int K> bool sectorOn(const menuCursors *c) { return blankingOn(c) && rec(c)->sblnkdefs[K].linuse != 0; }
// Lets the run-time loop in buildCustomItems pick a condition made at compile time: entry k must
// be sectorOn<k>, or a sector's rows would follow another sector's switch.
const menuCondition kSectorOn[8] = {sectorOn<0>, sectorOn<1>, sectorOn<2>, sectorOn<3>,
                                    sectorOn<4>, sectorOn<5>, sectorOn<6>, sectorOn<7>};

const char *const kTagFormats[] = {"None", "RCV01", "RCV02", "RCV03", "RCV05", nullptr};
// Codes by position in kTagFormats, the same pairs as the host menu's kXmtCodes: RCV01 is 3, RCV02
// is 2, RCV03 is 1 and RCV05 is 6.
const int32_t kTagCodes[] = {0, 3, 2, 1, 6};
const char *const kParities[] = {"None", "Odd", "Even", nullptr};
const char *const kPowerModes[] = {"None", "A", "B", "Auto", nullptr};
// Used without a code table, so a strategy is stored as its position, None 0 to Resume 3. The
// stratFixed, stratModes and stratAny conditions rely on those numbers.
const char *const kStrategies[] = {"None", "Fixed", "Inherit", "Resume", nullptr};

menuItem item(const char *format, size_t offset, menuFieldKind kind, menuEditorKind editor, menuCondition condition,
              const char *const *choices = nullptr, const int32_t *values = nullptr) {
  // The cast is needed because the offset is known only at run time, and braces refuse to narrow a
  // size_t without one. Scale and text length start at 0 and text mode at 1; a row that needs
  // other values changes them afterwards.
  return {format, static_cast<uint32_t>(offset), kind, editor, 0, choices, values, 0, 1, condition, nullptr};
}
menuItem number(const char *format, size_t offset, menuFieldKind kind, menuCondition condition) {
  return item(format, offset, kind, ME_NUMBER, condition);
}
menuItem yesNo(const char *format, size_t offset, menuFieldKind kind, menuCondition condition) {
  return item(format, offset, kind, ME_YESNO, condition);
}
menuItem port(const char *format, size_t offset, menuCondition condition) {
  menuItem i = item(format, offset, MF_TEXT, ME_TEXT, condition);
  // item leaves the length at 0, which would not describe a text field, so it is set here for the
  // serial and simulator port rows.
  i.textLength = 79;
  return i;
}

// The sum follows the groups of buildCustomItems: 54 device and HP-IB rows, 9 dual/redundant rows,
// 11 for each of two strategies, 4 maintenance rows, the blanking switch, 6 for each of 8 sectors
// and 2 encoder rows, 140 in all. A row added there must be added here too, since the writes
// through n have no bounds check.
constexpr int kCustomItems = 54 + 9 + 2 * 11 + 4 + 1 + 8 * 6 + 2;
menuItem customItems[kCustomItems];
// Stays 0 until the table is built; siteCustomMenu takes 0 to mean that building is still to be
// done.
int customCount;
// Formats that carry a mode or sector number, made once.
char modeFormats[2][7][64];
// Static storage is required, because the items keep pointers to these texts long after
// buildCustomItems has returned.
char sectorFormats[8][6][64];

#define OFF(f) offsetof(nv, f)

// The mode switch strategy items of one unit state (A = 1 active).
template <int A> void strategyItems(int *n) {
  // Offset of the chosen strategy in the record; the rows below add the place of a field inside
  // kor8_dkorTavoModeStrategy to it.
  const size_t base = A ? OFF(dkor_stratActive) : OFF(dkor_stratInactive);
  using st = kor8_dkorTavoModeStrategy;
  customItems[(*n)++] = item(A ? "  Mode switch strategy when ACTIVE: %s       "
                               : "  Mode switch strategy when INACTIVE: %s     ",
                             base + offsetof(st, iStrategy), MF_CHOICE8, ME_CHOICE, dkorOn, kStrategies);
  // This row and the default mode row further down edit the same field, iDefaultMode. Their
  // conditions exclude each other, so one strategy value brings up one wording or the other.
  customItems[(*n)++] = number("    Fixed TAVO mode to request: %1g                 ", base + offsetof(st, iDefaultMode),
                               MF_U8, stratFixed<A>);
  for (int k = 0; k < 7; k++) {
    // The text is formatted twice: here %d takes the mode number and %%s shrinks to %s, which
    // remains for the yes/no answer. For k = 0 the result reads "TAVO mode #1 is valid to request:
    // %s". Indexing by A keeps the two strategies from overwriting each other's formats.
    snprintf(modeFormats[A][k], sizeof modeFormats[A][k], "    TAVO mode #%d is valid to request: %%s         ", k + 1);
    // The flags are one byte each, so adding k reaches element k: mode #3 is lValidModes + 2.
    customItems[(*n)++] =
        yesNo(modeFormats[A][k], base + offsetof(st, lValidModes) + static_cast<size_t>(k), MF_BOOL8, stratModes<A>);
  }
  customItems[(*n)++] = number("    Default mode to resolve illegal requests: %1g   ",
                               base + offsetof(st, iDefaultMode), MF_U8, stratModes<A>);
  customItems[(*n)++] = yesNo("    Allow mode changes from within TAVO: %s      ", base + offsetof(st, lAllowAutoSwitch),
                              MF_BOOL8, stratAny<A>);
}

// Fills the table in the order of the dialogue, with each switch ahead of the rows that depend on
// it. The items hold offsets and not values, so one build serves later runs even when the record
// has changed.
void buildCustomItems() {
  int n = 0;
  menuItem *it = customItems;
  // Serial TAG output.
  it[n++] = yesNo("Output serial TAG lines: %s                      ", OFF(lstag_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(stag_device), stagOn);
  it[n++] = number("  Baud rate for serial TAGs: %5.0f                ", OFF(istag_baudrate), MF_I32, stagOn);
  it[n++] = item("  Serial TAG data format: %s                   ", OFF(istag_format), MF_CHOICE32, ME_CHOICE, stagOn,
                 kTagFormats, kTagCodes);
  // DCU.
  it[n++] = yesNo("Use WSR-88D DCU Interface (Antenna/Pedestal): %s ", OFF(ldcu_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(dcu_device), dcuOn);
  it[n++] = number("  Baud rate for DCU: %5.0f                        ", OFF(idcu_baudrate), MF_I32, dcuOn);
  it[n++] = item("  DCU data parity: %s                           ", OFF(idcu_parity), MF_CHOICE32, ME_CHOICE, dcuOn,
                 kParities);
  it[n++] = number("  ID of DCU BITE status packets:      0x%2.2X        ", OFF(idcu_biteid), MF_I32, dcuOn);
  it[n++] = number("  ID of DCU Self-Test-1 BITE packets: 0x%2.2X        ", OFF(idcu_biteid_st), MF_I32, dcuOn);
  // The second Self-Test ID is the next int32_t of the same array, hence sizeof(int32_t) and not
  // 1.
  it[n++] = number("  ID of DCU Self-Test-2 BITE packets: 0x%2.2X        ", OFF(idcu_biteid_st) + sizeof(int32_t),
                   MF_I32, dcuOn);
  it[n++] = number("  Fixed time lag of DCU angles : %4.1f ms          ", OFF(fdcu_angleLagMS), MF_F32, dcuOn);
  it[n++] = number("  Spare adjustment for Azimuth  : %7.5f         ", OFF(fdcu_azposmpy), MF_F32, dcuOn);
  it[n++] = number("  Spare adjustment for Elevation: %7.5f         ", OFF(fdcu_elposmpy), MF_F32, dcuOn);
  // Despite the field names, this row and the next are worded and shown as times in seconds,
  // whereas the angle lag above is in milliseconds. Neither uses a scale, so each number is held
  // in the unit it is shown in.
  it[n++] = number("  Time lag for Azimuth  : %6.3f sec              ", OFF(fdcu_azvelmpy), MF_F32, dcuOn);
  it[n++] = number("  Time lag for Elevation: %6.3f sec              ", OFF(fdcu_elvelmpy), MF_F32, dcuOn);
  it[n++] = port("  Simulator port: %-32s", OFF(dcu_deviceSim), dcuOn);
  // DAU.
  it[n++] = yesNo("Use WSR-88D DAU Interface (BITE/Status): %s      ", OFF(ldau_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(dau_device), dauOn);
  it[n++] = number("  Baud rate for DAU: %5.0f                        ", OFF(idau_baudrate), MF_I32, dauOn);
  it[n++] = item("  DAU data parity: %s                           ", OFF(idau_parity), MF_CHOICE32, ME_CHOICE, dauOn,
                 kParities);
  it[n++] = number("  ID of DAU standard BITE packets: 0x%2.2X           ", OFF(idau_biteid), MF_I32, dauOn);
  it[n++] = number("  ID of Quantitative BITE packets: 0x%2.2X           ", OFF(idau_Qbiteid), MF_I32, dauOn);
  it[n++] = port("  Simulator port: %-32s", OFF(dau_deviceSim), dauOn);
  // Kavouras TCU.
  it[n++] = yesNo("Use Kavouras TCU Interface (Radiate/BITE): %s    ", OFF(lkavtcu_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(kavtcu_device), tcuOn);
  it[n++] = number("  ID of TCU standard BITE packets: 0x%2.2X           ", OFF(ikavtcu_biteid), MF_I32, tcuOn);
  it[n++] = number("  ID of Quantitative BITE packets: 0x%2.2X           ", OFF(ikavtcu_Qbiteid), MF_I32, tcuOn);
  it[n++] = port("  Simulator port: %-32s", OFF(kavtcu_deviceSim), tcuOn);
  // Andrew-Canada pedestal.
  it[n++] = yesNo("Use Andrew-Canada serial pedestal interface: %s  ", OFF(landrew_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(andrew_device), andrewOn);
  it[n++] = yesNo("  Get Pos/Vel from serial status packets: %s     ", OFF(landrew_useposvel), MF_BOOL32, andrewOn);
  // Asked in decimal, unlike the other packet IDs in this table: an ID of 31 shows as 31 here and
  // as 0x1F in those rows.
  it[n++] = number("  ID of Andrew BITE status packets: %3g(decimal)  ", OFF(iandrew_biteid), MF_U32, andrewOn);
  it[n++] = yesNo("  Map Andrew status into S[29:63] variables: %s  ", OFF(landrew_mapstatus), MF_BOOL32, andrewOn);
  it[n++] = yesNo("  Apply boresite offsets to position angles: %s  ", OFF(landrew_useoffsets), MF_BOOL32, andrewOn);
  it[n++] = yesNo("    Offsets are subtracted from angles: %s       ", OFF(landrew_suboffsets), MF_BOOL32,
                  andrewSubtract);
  it[n++] = port("  Simulator port: %-32s", OFF(andrew_deviceSim), andrewOn);
  // Applied Systems transmitter.
  it[n++] = yesNo("Use Applied Systems TWT Transmitter: %s          ", OFF(lappsys_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(appsys_device), appsysOn);
  it[n++] = number("  offset of 29 mapped status bits:%3g             ", OFF(iappsys_mapSts), MF_I32, appsysOn);
  it[n++] = number("  offset of 5 mapped control bits:%3g             ", OFF(iappsys_mapCnt), MF_I32, appsysOn);
  it[n++] = number("  ID of Standard STS BITE packets: 0x%2.2X           ", OFF(iappsys_biteid), MF_I32, appsysOn);
  it[n++] = number("  ID of Quantitative BITE packets: 0x%2.2X           ", OFF(iappsys_Qbiteid), MF_I32, appsysOn);
  it[n++] = port("  Simulator port: %-32s", OFF(appsys_deviceSim), appsysOn);
  // Orbit pedestal controller (no simulator port).
  it[n++] = yesNo("Use Orbit serial pedestal controller: %s         ", OFF(lorbit_inuse), MF_BOOL32, nullptr);
  it[n++] = port("  Serial port: %-35s", OFF(orbit_device), orbitOn);
  it[n++] = number("  offset of 33 mapped status bits:%3g             ", OFF(iorbit_mapSts), MF_I32, orbitOn);
  it[n++] = number("  ID of Standard STS BITE packets: 0x%2.2X           ", OFF(iorbit_biteid), MF_I32, orbitOn);
  it[n++] = number("  Fixed time lag of Orbit angles : %4.1f ms        ", OFF(forbit_angleLagMS), MF_F32, orbitOn);
  // HP-IB bus.
  it[n++] = yesNo("HPIB bus interface hardware is installed: %s     ", OFF(lhpib_inuse), MF_BOOL8, nullptr);
  it[n++] = number("  HPIB Address of KOR8 (system controller): %2.0f    ", OFF(ihpib_sys_id), MF_U8, hpibOn);
  it[n++] = yesNo("  RF/IF Signal generator is on the bus : %s      ", OFF(lhpib_sgen_inuse), MF_BOOL8, hpibOn);
  it[n++] = number("    HPIB Address of the signal generator: %2.0f      ", OFF(ihpib_sgen_id), MF_U8, sgenOn);
  it[n++] = yesNo("    Signal generator has pulse modulation : %s   ", OFF(lhpib_sgen_haspulm), MF_BOOL8, sgenOn);
  // Dual/redundant units.
  it[n++] = yesNo("Use Dual/Redundant system configuration: %s      ", OFF(ldkor_inuse), MF_BOOL8, nullptr);
  it[n++] = yesNo("  This KOR8 is the 'A' unit: %s                  ", OFF(ldkor_unit_a), MF_BOOL8, dkorOn);
  it[n++] = item("  Identifying letter for this unit: '%c'           ", OFF(cdkor_nameCh), MF_CHAR, ME_TEXT, dkorOn);
  // item has set text mode 1, which the port rows keep; the single-character MF_CHAR row needs 2.
  // Because n has already moved on, the row just written is n - 1, so this line must stay directly
  // behind it.
  it[n - 1].textMode = 2;
  it[n++] = item("  Default powerup operating mode: %s            ", OFF(idkor_pwrMode), MF_CHOICE8, ME_CHOICE, dkorOn,
                 kPowerModes);
  it[n++] = yesNo("  This KOR8 is the 'Preferred' unit: %s          ", OFF(ldkor_preferred), MF_BOOL8, dkorOn);
  it[n++] = yesNo("  Include Data Processor NST faults: %s          ", OFF(ldkor_wsnst_okay), MF_BOOL8, dkorOn);
  it[n++] = number("  Cooldown time after becoming inactive:%5.1f sec ", OFF(fdkor_coolTime), MF_F32, dkorOn);
  it[n++] = number("  Additional warmup time when switching:%5.1f sec ", OFF(fdkor_moreTime), MF_F32, dkorOn);
  it[n++] = yesNo("  Allow voluntary flipping between units: %s     ", OFF(ldkor_allowFlip), MF_BOOL8, dkorOn);
  // Active rows come before inactive ones. Both calls advance the same n, so the rows that follow
  // continue without a gap.
  strategyItems<1>(&n);
  strategyItems<0>(&n);
  // Active is element 1 of these one-byte arrays, so + 1 is both the index and the byte distance;
  // the inactive rows below use the bare offset of element 0. This matches the index in
  // maintenanceMode.
  it[n++] = number("  Mode to request during Maintenance ACTIVE: %1g    ", OFF(idkor_MntFixedMode) + 1, MF_U8, dkorOn);
  it[n++] = yesNo("    Allow mode changes from within TAVO: %s      ", OFF(ldkor_MntAutoSw) + 1, MF_BOOL8,
                  maintenanceMode<1>);
  it[n++] = number("  Mode to request during Maintenance INACTIVE: %1g  ", OFF(idkor_MntFixedMode), MF_U8, dkorOn);
  it[n++] = yesNo("    Allow mode changes from within TAVO: %s      ", OFF(ldkor_MntAutoSw), MF_BOOL8,
                  maintenanceMode<0>);
  // Trigger sector blanking: azimuths are asked before elevations.
  it[n++] = yesNo("Generate trigger sector blanking output: %s      ", OFF(lsblnk_inuse), MF_BOOL32, nullptr);
  static const char *const kSectorTemplates[6] = {
      "  Include sector #%d in overall test: %%s          ", "    Sector #%d uses pedestal angles: %%s           ",
      "    Sector #%d lower azimuth:   %%3g deg            ", "    Sector #%d upper azimuth:   %%3g deg            ",
      "    Sector #%d lower elevation: %%3g deg            ", "    Sector #%d upper elevation: %%3g deg            "};
  for (int k = 0; k < 8; k++) {
    // Labels count from 1 and the record from 0: sector #1 is sblnkdefs[0]. As with the mode
    // formats, %%s and %%3g come out as %s and %3g for the later printing of the value.
    for (int j = 0; j < 6; j++) snprintf(sectorFormats[k][j], sizeof sectorFormats[k][j], kSectorTemplates[j], k + 1);
    const size_t base = OFF(sblnkdefs) + static_cast<size_t>(k) * sizeof(kor8_sblnkdef);
    // The sector's own switch depends on blankingOn only. With kSectorOn[k] as its condition, a
    // sector that is off would hide the row that turns it on.
    it[n++] = yesNo(sectorFormats[k][0], base + offsetof(kor8_sblnkdef, linuse), MF_BOOL8, blankingOn);
    it[n++] = yesNo(sectorFormats[k][1], base + offsetof(kor8_sblnkdef, lped_angle), MF_BOOL8, kSectorOn[k]);
    it[n++] = number(sectorFormats[k][2], base + offsetof(kor8_sblnkdef, fazx), MF_F32, kSectorOn[k]);
    it[n++] = number(sectorFormats[k][3], base + offsetof(kor8_sblnkdef, fazy), MF_F32, kSectorOn[k]);
    it[n++] = number(sectorFormats[k][4], base + offsetof(kor8_sblnkdef, felx), MF_F32, kSectorOn[k]);
    it[n++] = number(sectorFormats[k][5], base + offsetof(kor8_sblnkdef, fely), MF_F32, kSectorOn[k]);
  }
  // Shaft encoder.
  it[n++] = yesNo("Enable Shaft Encoder Simulator: %s               ", OFF(lShaftEncoderSimulator), MF_BOOL8, nullptr);
  it[n++] = yesNo("Automatically calibrate Shaft Encoder: %s        ", OFF(lShaftAutoCal), MF_BOOL8, nullptr);
  // Set last, from the rows really written, so the menu runs over exactly those.
  customCount = n;
}

#undef OFF

} // namespace

void siteCustomMenu() {
  // Builds on the first call only. Later calls reuse the rows and format texts as they are.
  if (customCount == 0) buildCustomItems();
  menuTitle("Customer-specific Setups", "Site Custom");
  const menuCursors c = menuWholeRecord();
  menuRun(customItems, customCount, &c);
}
