// Page 1: the antenna and site setup ant_manual_setup (setup_ant.conf) as
// the KOR page: interface, advanced interface, site, antenna, timing,
// control bits, status bits, network status reports and mode mapping.
#include <cstring>

#include "setup.h"

namespace {

using setuprow::toggle8;

// Describes the antenna page as nine sections of rows on the antenna setup in the current image,
// plus the latitude and longitude, which live in the aux part. Conditions computed at the top
// decide which sections and groups are shown: an antenna, a serial or network interface and the
// controlling-host role build on one another. Control and status bits repeat a small row pattern,
// the first through a helper and the second through a table. Because those conditions are older
// than the value being stored, a change from a row ends with a second walk without one.
setupPageState state;

const setupOption kNoYes[] = {{"No", 0}, {"Yes", 1}};
const setupOption kParity[] = {{"None", 0}, {"Odd", 1}, {"Even", 2}};
const char *const kBaud[] = {" 1200", " 2400", " 4800", " 9600", "19200", "38400"};
const setupOption kInterface[] = {{"Serial", 0}, {"Network", 3}, {"PedExport", 2}, {"None", 1}};
const setupOption kAngleSource[] = {{"Normal KOR", 0}, {"Native ZEL8", 2}, {"Native KOR8", 1}};
const setupOption kRcv[] = {{"RCV01 (Original)", 3}, {"RCV02 (Enhanced)", 2}, {"RCV03 (Shipboard)", 1},
                            {"RCV05 (DualSys)", 6}, {"SA 3860", 5}};
const setupOption kXmt[] = {{"XMT01 (Original)", 3}, {"XMT02 (Enhanced)", 2}, {"XMT05 (DualSys)", 6}, {"SA 3860", 5}};
const setupOption kRcv2[] = {{"No Reception", 0},      {"RCV01 (Original)", 3}, {"RCV02 (Enhanced)", 2},
                             {"RCV03 (Shipboard)", 1}, {"RCV05 (DualSys)", 6},  {"SA 3860", 5}};
const setupOption kXmt2[] = {{"No Transmission ", 0}, {"XMT01 (Original)", 3}, {"XMT02 (Enhanced)", 2},
                             {"XMT05 (DualSys)", 6},  {"SA 3860", 5}};
const setupOption kLogging[] = {{"None", 0}, {"Position", 1}, {"INU", 2}, {"Pos & INU", 3}, {"Errors", 4}};
const setupOption kAxisMode[] = {{"Stopped", 0}, {"Position", 2}, {"Velocity", 1}};

// Counts per degree for 32-bit binary angles, about 11930465: 45 degrees is 536870912. In a signed
// field, western and southern positions come out negative.
constexpr double kLatScale = 4294967296.0 / 360.0;
constexpr double kAngScale = 65536.0 / 360.0;

// Control bit block: enable row, then its polarity and initial rows.
void controlBlock(setupWalk *w, bool c2, const char *label, const char *member, kor_bit_def *bit, bool ownGroup) {
  char p1[80], p2[80], p3[80];
  // Builds the path texts from the member name, so cont_radiate gives kor.cont_radiate.lhigh for
  // its polarity row. The name and the pointer are passed separately and have to denote the same
  // member.
  snprintf(p1, sizeof p1, "kor.%s.lenabled", member);
  snprintf(p2, sizeof p2, "kor.%s.lhigh", member);
  snprintf(p3, sizeof p3, "kor.%s.linitial_high", member);
  // A caller that passes false has already opened a fitting group, and the enable row joins it.
  if (ownGroup) setupWalkGroup(w, c2);
  toggle8(w, label, p1, &bit->lenabled, "Disabled", "Enabled");
  // Tested after the enable row, so enabling the bit opens its two detail rows in the same walk.
  // Their empty labels make them read as a continuation of the enable row. A disabled bit keeps
  // both rows in the walk, only hidden, and keeps both stored values.
  setupWalkGroup(w, c2 && bit->lenabled);
  toggle8(w, "", p2, &bit->lhigh, "Active LOW", "Active HIGH");
  toggle8(w, "", p3, &bit->linitial_high, "Initially Off", "Initially On");
}

// One status bit's fixed data: its texts, its place in ant_manual_setup as a byte offset, and
// whether it gets a severity row. An offset rather than a pointer lets the table be constant while
// the page applies it to the current image.
struct StatusBlock {
  const char *label, *member;
  size_t offset;
  const char *off, *on;
  bool critical;
};

// Takes the path name and the offset from the same token, so the two cannot drift apart when a
// member is renamed.
#define SB(label, m, off, on, crit) {label, #m, offsetof(ant_manual_setup, m), off, on, crit}
// The order here is the order on the page and so also fixes the row numbers. The loop over the
// table has its own literal 16, which has to change together with this size.
const StatusBlock kStatus[16] = {
    SB("Servo Power Status", status_servo_power, "ON: LOW", "ON: HIGH", false),
    SB("Transmit Radiate Status", status_radiate, "ON: LOW", "ON: HIGH", false),
    SB("T/R Power Status", status_tr_power, "ON: LOW", "ON: HIGH", false),
    SB("Signal Generator Status", status_siggen, "ON: LOW", "ON: HIGH", false),
    SB("Siggen Cont.Wave Status", status_sigcw, "ON: LOW", "ON: HIGH", false),
    SB("Siggen Fault Status", status_sigfault, "Fault: LOW", "Fault: HIGH", false),
    SB("KOR Shutdown Status", status_shutdown, "Fault: LOW", "Fault: HIGH", true),
    SB("Low Airflow Status", status_low_airflow, "Fault: LOW", "Fault: HIGH", true),
    SB("Low Waveguide Pressure Status", status_low_wgp, "Fault: LOW", "Fault: HIGH", true),
    SB("Antenna Local Mode Status", status_local, "Local: LOW", "Local: HIGH", false),
    SB("T/R Local Mode Status", status_trlocal, "Local: LOW", "Local: HIGH", false),
    SB("Safety Interlock Status", status_interlock_open, "Fault: LOW", "Fault: HIGH", true),
    SB("Standby Status", status_standby, "Standby: LOW", "Standby: HIGH", false),
    SB("Magnetron Current Status", status_mag_current, "Fault: LOW", "Fault: HIGH", true),
    SB("Azimuth Encoder Status", status_calib_az, "Cal: LOW", "Cal: HIGH", false),
    SB("Elevation Encoder Status", status_calib_el, "Cal: LOW", "Cal: HIGH", false),
};
#undef SB

} // namespace

// Runs the page for one operation. A change that comes with a row makes two passes: the first
// stores the value, the second shows or hides by it. Row calls depend on fixed tables and
// arguments, not on editable data, so each pass gives a row the same number.
int setupPageKor(int op, setupFieldRow *row, void *arg) {
  state.iPage = 1;
  state.sHelpFile = "83kor.pdf";
  state.fieldCallback = setupPageKorField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  ant_manual_setup &k = setupImageCur.kor;
  auxset &a = setupImageCur.aux;

  // Fixed for this pass before any row is walked. If the first row turns the antenna off, ant
  // still holds true here and the groups below are judged by it until the second pass.
  const bool ant = k.lAntAvailable != 0;
  // Values 0 and 3 are serial and network. With PedExport or None, c1 and c2 are false and every
  // section after the first is hidden.
  const bool serialNet = k.iInterfaceType == 0 || k.iInterfaceType == 3;
  const bool c1 = ant && serialNet;
  const bool c2 = c1 && k.lControllingHost != 0;

  // Section 1, "Interface to KOR".
  setupWalkSection(w, "Interface to KOR", true);
  setupWalkGroup(w, true);
  toggle8(w, "System has an antenna", "kor.lAntAvailable", &k.lAntAvailable);
  setupWalkGroup(w, ant);
  setupWalkOption(w, "Main Interface to KOR", "kor.iInterfaceType", SETUP_U8, &k.iInterfaceType, kInterface,
                  setupCount(kInterface));
  setupWalkGroup(w, ant && k.iInterfaceType == 2);
  {
    const char *h1[] = {"192.168.1.1"}, *h2[] = {"30745"};
    setupWalkString(w, "PedExport hostname/IP-Address", k.sPedExportHost, sizeof k.sPedExportHost,
                    SETUP_STR_TERMINATED, h1, 1);
    setupWalkNumber(w, "PedExport Port Number", "kor.iPedExportPortNum", SETUP_U32, &k.iPedExportPortNum, 1, "%.0f",
                    h2, 1);
  }
  setupWalkGroup(w, ant);
  setupWalkOption(w, "Antenna angle insertion source", "kor.iAngleSource", SETUP_U8, &k.iAngleSource, kAngleSource,
                  setupCount(kAngleSource));
  setupWalkGroup(w, c1);
  toggle8(w, "Is this the 1 controlling host", "kor.lControllingHost", &k.lControllingHost);
  // Network and serial operation share schannel1 and iBaudRate1: here they hold the multicast
  // address and port, further down the device name and baud rate. The interface type keeps the
  // groups apart, so only one reading is on show, but a stored text or number carries over when
  // the type is switched.
  setupWalkGroup(w, ant && k.iInterfaceType == 3);
  {
    const char *h1[] = {"224.0.0.3", "239.255.0.1"}, *h2[] = {"30785"}, *h3[] = {"eth0"};
    setupWalkString(w, "Network Multicast Address", k.schannel1, sizeof k.schannel1, SETUP_STR_TERMINATED, h1, 2);
    setupWalkNumber(w, "Network Port Number", "kor.iBaudRate1", SETUP_I32, &k.iBaudRate1, 1, "%.0f", h2, 1);
    setupWalkString(w, "Network Interface", k.sNetInterface1, sizeof k.sNetInterface1, SETUP_STR_TERMINATED, h3, 1);
  }
  setupWalkGroup(w, ant && k.iInterfaceType == 0);
  {
    const char *h1[] = {"/dev/ttyS1"};
    setupWalkString(w, "Main serial device name", k.schannel1, sizeof k.schannel1, SETUP_STR_TERMINATED, h1, 1);
  }
  setupWalkGroup(w, ant && k.iInterfaceType == 0 && k.schannel1[0]);
  setupWalkNumber(w, "running at", "kor.iBaudRate1", SETUP_I32, &k.iBaudRate1, 1, "%.0f baud", kBaud, 6);
  setupWalkOption(w, "with parity", "kor.iParity1", SETUP_U8, &k.iParity1, kParity, setupCount(kParity));
  setupWalkGroup(w, ant && (k.iInterfaceType == 2 || k.iInterfaceType == 3));
  setupWalkNumber(w, "Average network delay", "kor.iNetDelayMs", SETUP_U16, &k.iNetDelayMs, 1, "%.0f ms");
  setupWalkGroup(w, c1);
  setupWalkOption(w, "Receive format from KOR", "kor.istatus_format", SETUP_U16, &k.istatus_format, kRcv,
                  setupCount(kRcv));
  setupWalkGroup(w, c2);
  setupWalkOption(w, "Transmit format to KOR", "kor.icontrol_format", SETUP_U16, &k.icontrol_format, kXmt,
                  setupCount(kXmt));

  // Section 2, "Advanced Interface Features".
  setupWalkSection(w, "Advanced Interface Features", c1);
  setupWalkGroup(w, c1);
  setupWalkOption(w, "Auxiliary receive format", "kor.istatus2_format", SETUP_U16, &k.istatus2_format, kRcv2,
                  setupCount(kRcv2));
  // Any host that meets c1 can choose an auxiliary receive format, but the transmit format and the
  // device name are offered only to the controlling host, and only once a receive format is
  // chosen.
  setupWalkGroup(w, c1 && k.lControllingHost && k.istatus2_format != 0);
  setupWalkOption(w, "Auxiliary transmit format", "kor.icontrol2_format", SETUP_U16, &k.icontrol2_format, kXmt2,
                  setupCount(kXmt2));
  setupWalkString(w, "Auxiliary serial device name", k.schannel2, sizeof k.schannel2, SETUP_STR_TERMINATED);
  setupWalkGroup(w, c1 && k.istatus2_format != 0 && k.schannel2[0]);
  setupWalkNumber(w, "running at", "kor.iBaudRate2", SETUP_I32, &k.iBaudRate2, 1, "%.0f baud", kBaud, 6);
  setupWalkOption(w, "with parity", "kor.iParity2", SETUP_U8, &k.iParity2, kParity, setupCount(kParity));
  setupWalkGroup(w, c1);
  {
    const char *h[] = {"-15"};
    toggle8(w, "Start KOR Simulator", "kor.lStartSimulator", &k.lStartSimulator);
    setupWalkNumber(w, "Transmit subprocess priority", "kor.ipri_pedxmt", SETUP_I16, &k.ipri_pedxmt, 1, "%.0f", h, 1);
    setupWalkNumber(w, "Receive subprocess priority", "kor.ipri_pedrcv", SETUP_I16, &k.ipri_pedrcv, 1, "%.0f", h, 1);
    toggle8(w, "Timezone of time packets", "kor.lTimePacketUtc", &k.lTimePacketUtc, "Local Time", "UTC");
  }
  // Values 2, 1 and 6 are RCV02, RCV03 and RCV05; RCV01 and SA 3860 get neither the timestamp row
  // nor the logging row, which shares this group.
  setupWalkGroup(w, c1 && (k.istatus_format == 2 || k.istatus_format == 1 || k.istatus_format == 6));
  toggle8(w, "Trust timestamps in RCVxx", "kor.lUseTimeStamp", &k.lUseTimeStamp);
  setupWalkOption(w, "Packet Logging", "kor.iPacketLogging", SETUP_U8, &k.iPacketLogging, kLogging,
                  setupCount(kLogging));

  // Section 3, "Radar Site and Antenna Placement".
  setupWalkSection(w, "Radar Site and Antenna Placement", c1);
  setupWalkGroup(w, c1);
  setupWalkNumber(w, "Ground height above sea level", "kor.ignd_hgt", SETUP_I16, &k.ignd_hgt, 1, "%.1f meters");
  setupWalkNumber(w, "Antenna height above the ground", "kor.irad_hgt", SETUP_I16, &k.irad_hgt, 1, "%.1f meters");
  setupWalkNumber(w, "Default Latitude of antenna", "auxset.kor_ilat", SETUP_I32, &a.kor_ilat, kLatScale,
                  "%.5f deg North");
  setupWalkNumber(w, "Default Longitude of antenna", "auxset.kor_ilon", SETUP_I32, &a.kor_ilon, kLatScale,
                  "%.5f deg East");
  // Stored as hundredths of a meter, so 1.5 meters is 150. Indexes 0, 1 and 2 are forward, port
  // and up, and a negative number means the opposite direction.
  setupWalkNumber(w, "Antenna position forward of INU", "kor.iplatform_offset[0]", SETUP_I32, &k.iplatform_offset[0],
                  100, "%.1f meters");
  setupWalkNumber(w, "Antenna position to port of INU", "kor.iplatform_offset[1]", SETUP_I32, &k.iplatform_offset[1],
                  100, "%.1f meters");
  setupWalkNumber(w, "Antenna position above INU", "kor.iplatform_offset[2]", SETUP_I32, &k.iplatform_offset[2], 100,
                  "%.1f meters");
  setupWalkNumber(w, "INU Height Offset", "kor.inu_height_offset", SETUP_I32, &k.inu_height_offset, 100,
                  "%.1f meters");

  // Section 4, "Antenna Characteristics".
  setupWalkSection(w, "Antenna Characteristics", c2);
  setupWalkGroup(w, c2);
  setupWalkNumber(w, "Minimum elevation angle", "kor.ielmin", SETUP_I16, &k.ielmin, kAngScale, "%.2f deg");
  setupWalkNumber(w, "Maximum elevation angle", "kor.ielmax", SETUP_U16, &k.ielmax, kAngScale, "%.2f deg");
  setupWalkNumber(w, "Maximum azimuth velocity", "kor.fazvelmax", SETUP_F32, &k.fazvelmax, 1, "%.2f deg/sec");
  setupWalkNumber(w, "Maximum elevation velocity", "kor.felvelmax", SETUP_F32, &k.felvelmax, 1, "%.2f deg/sec");
  setupWalkOption(w, "Initial mode for Azimuth axis", "kor.iazmode_initial", SETUP_U32, &k.iazmode_initial, kAxisMode,
                  setupCount(kAxisMode));
  // Position and velocity exclude each other: mode 2 opens the first, mode 1 the second, and 0,
  // Stopped, opens neither. The elevation axis below follows the same pattern.
  setupWalkGroup(w, c2 && k.iazmode_initial == 2);
  setupWalkNumber(w, "Initial Azimuth position", "kor.iazpos_initial", SETUP_U16, &k.iazpos_initial, kAngScale,
                  "%.2f deg");
  setupWalkGroup(w, c2 && k.iazmode_initial == 1);
  setupWalkNumber(w, "Initial Azimuth velocity", "kor.fazv_initial", SETUP_F32, &k.fazv_initial, 1, "%.2f deg/sec");
  setupWalkGroup(w, c2);
  setupWalkOption(w, "Initial mode for Elevation axis", "kor.ielmode_initial", SETUP_U32, &k.ielmode_initial,
                  kAxisMode, setupCount(kAxisMode));
  setupWalkGroup(w, c2 && k.ielmode_initial == 2);
  setupWalkNumber(w, "Initial Elevation position", "kor.ielpos_initial", SETUP_U16, &k.ielpos_initial, kAngScale,
                  "%.2f deg");
  setupWalkGroup(w, c2 && k.ielmode_initial == 1);
  setupWalkNumber(w, "Initial Elevation velocity", "kor.felv_initial", SETUP_F32, &k.felv_initial, 1, "%.2f deg/sec");

  // Section 5, "Timing Features".
  setupWalkSection(w, "Timing Features", c2);
  setupWalkGroup(w, c2);
  {
    const char *h1[] = {"1.00 sec"}, *h2[] = {"5 min"}, *h3[] = {"0.00 sec"}, *h4[] = {"1.0 sec"};
    setupWalkNumber(w, "Radiate toggle period", "kor.fRadiateTogglePeriod", SETUP_F32, &k.fRadiateTogglePeriod, 1,
                    "%.2f sec", h1, 1);
    setupWalkNumber(w, "Stop radiate toggle after", "kor.itoggle_time", SETUP_U32, &k.itoggle_time, 60, "%.0f min",
                    h2, 1);
    setupWalkNumber(w, "Noise toggle period", "kor.fnoise_toggle_time", SETUP_F32, &k.fnoise_toggle_time, 1,
                    "%.2f sec", h3, 1);
    setupWalkNumber(w, "Signal generator minimum value", "kor.isiggen_min", SETUP_I32, &k.isiggen_min, 1, "%.0f dBm");
    setupWalkNumber(w, "Signal generator maximum value", "kor.isiggen_max", SETUP_I32, &k.isiggen_max, 1, "%.0f dBm");
    setupWalkNumber(w, "Signal generator warmup time", "kor.fsiggen_warmup", SETUP_F32, &k.fsiggen_warmup, 1,
                    "%.1f sec", h4, 1);
    setupWalkNumber(w, "Signal generator settle time", "kor.fsiggen_settle", SETUP_F32, &k.fsiggen_settle, 1,
                    "%.1f sec", h4, 1);
    setupWalkNumber(w, "Initial signal generator level", "kor.isiggen_value_initial", SETUP_I32,
                    &k.isiggen_value_initial, 1, "%.0f dBm");
  }

  // Section 6, "Control Bit Definitions".
  setupWalkSection(w, "Control Bit Definitions", c2);
  setupWalkGroup(w, c2);
  toggle8(w, "Pulse Width Control", "kor.cont_pwbw.lenabled", &k.cont_pwbw.lenabled, "Disabled", "Enabled");
  toggle8(w, "Pulse Width Unchanged Control", "kor.cont_pw_unset.lenabled", &k.cont_pw_unset.lenabled, "Disabled",
          "Enabled");
  // Opposite to the other control bits: a forced level is offered only while the control is
  // disabled. The enable flag has been walked just before, so the switch takes effect at once.
  setupWalkGroup(w, c2 && !k.cont_pw_unset.lenabled);
  toggle8(w, "", "kor.cont_pw_unset.linitial_high", &k.cont_pw_unset.linitial_high, "Force Low", "Force High");
  setupWalkGroup(w, c2);
  toggle8(w, "Polarization Control", "kor.cont_polar.lenabled", &k.cont_polar.lenabled, "Disabled", "Enabled");
  // Passes false because the group opened for the polarization row is still current and has the
  // same condition; the blocks after it open their own, since each leaves its detail group behind.
  controlBlock(w, c2, "Servo Power Control", "cont_servo_power", &k.cont_servo_power, false);
  controlBlock(w, c2, "Tranmit Radiate Control", "cont_radiate", &k.cont_radiate, true);
  controlBlock(w, c2, "T/R Power Control", "cont_tr_power", &k.cont_tr_power, true);
  controlBlock(w, c2, "Signal Generator Control", "cont_siggen", &k.cont_siggen, true);
  controlBlock(w, c2, "Siggen Cont.Wave Control", "cont_sigcw", &k.cont_sigcw, true);
  controlBlock(w, c2, "Master Reset Control", "cont_reset", &k.cont_reset, true);
  controlBlock(w, c2, "Noise Generator Control", "cont_noise", &k.cont_noise, true);

  // Section 7, "Status Bit Definitions".
  setupWalkSection(w, "Status Bit Definitions", c1);
  setupWalkGroup(w, c1);
  toggle8(w, "Pulse Width Status", "kor.status_pwbw.lenabled", &k.status_pwbw.lenabled, "Disabled", "Enabled");
  toggle8(w, "Polarization Status", "kor.status_polar.lenabled", &k.status_polar.lenabled, "Disabled", "Enabled");
  for (int b = 0; b < 16; ++b) {
    const StatusBlock &s = kStatus[b];
    // Turns the table offset into a pointer to the live entry, so the rows edit the current image.
    // The compiler does not check this cast, so a table line may only name members of type
    // kor_status_def.
    auto *def = reinterpret_cast<kor_status_def *>(reinterpret_cast<char *>(&k) + s.offset);
    char p1[80], p2[80], p3[80];
    snprintf(p1, sizeof p1, "kor.%s.lenabled", s.member);
    snprintf(p2, sizeof p2, "kor.%s.lhigh", s.member);
    snprintf(p3, sizeof p3, "kor.%s.lCritical", s.member);
    // The first block stays in the group of the width and polarization rows; later ones have to
    // reopen a group on c1, or they would vanish with the detail group of a disabled bit before
    // them.
    if (b > 0) setupWalkGroup(w, c1);
    toggle8(w, s.label, p1, &def->lenabled, "Disabled", "Enabled");
    setupWalkGroup(w, c1 && def->lenabled);
    toggle8(w, "", p2, &def->lhigh, s.off, s.on);
    if (s.critical) toggle8(w, "", p3, &def->lCritical, "Type: Normal", "Type: Critical");
  }

  // Section 8, "Network Status Reports to the KOR".
  setupWalkSection(w, "Network Status Reports to the KOR", c2);
  setupWalkGroup(w, c2);
  toggle8(w, "Reporting", "kor.cont_nst.lenabled", &k.cont_nst.lenabled, "Disabled", "Enabled");
  setupWalkGroup(w, c2 && k.cont_nst.lenabled);
  toggle8(w, "Status fault polarity", "kor.cont_nst.lhigh", &k.cont_nst.lhigh, "Active LOW", "Active HIGH");
  toggle8(w, "Initial state of sites", "kor.cont_nst.linitial_high", &k.cont_nst.linitial_high, "All Okay",
          "All Faulted");
  // The array runs opposite to the page: index 3 is the first of these rows and 0 the last.
  setupWalkString(w, "Radar Workstation 'A' site code", k.sreport_sites[3], 4, SETUP_STR_TERMINATED);
  setupWalkString(w, "Radar Workstation 'B' site code", k.sreport_sites[2], 4, SETUP_STR_TERMINATED);
  setupWalkString(w, "Data Processor 'A' site code", k.sreport_sites[1], 4, SETUP_STR_TERMINATED);
  setupWalkString(w, "Data Processor 'B' site code", k.sreport_sites[0], 4, SETUP_STR_TERMINATED);

  // Section 9, "RST Mode to Number Mapping".
  setupWalkSection(w, "RST Mode to Number Mapping", c2);
  setupWalkGroup(w, c2);
  // Mode 0 gets no row: the names for 1 to 7 sit at their own index, and this page leaves entry 0
  // of the array untouched.
  for (int n = 1; n <= 7; ++n) {
    char label[40];
    snprintf(label, sizeof label, "Radar Status name for MODE #%d", n);
    setupWalkString(w, label, k.sreport_mode[n], 16, SETUP_STR_TERMINATED);
  }
  setupWalkNumber(w, "Mode to use when KOR is dead", "kor.iDeadModeReq", SETUP_U16, &k.iDeadModeReq, 1, "%.0f");
  {
    const char *h[] = {"1.0 sec"};
    setupWalkNumber(w, "Mode reporting delay", "kor.freport_mode_delay", SETUP_F32, &k.freport_mode_delay, 1,
                    "%.1f sec", h, 1);
  }
  // The walk has to be closed before the second pass opens its own on the same page state. That
  // pass gets a null row, so it fails the test below and the recursion ends after one step.
  setupWalkEnd(w);
  // The conditions above were taken before the change was stored: a second
  // pass without a row shows and hides the sections and groups by the new value.
  if (op == SETUP_OP_CHANGE && row) return setupPageKor(SETUP_OP_CHANGE, nullptr, nullptr);
  return 0;
}

void setupPageKorField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageKor); }
