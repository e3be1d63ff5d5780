// The antenna and site setup ant_manual_setup (setup_ant.conf): its tables,
// its file functions and the reading of the text that a peer sends.
#include <cstring>

#include "desc_float_limits.h"
#include "desc_tavo_site.h"
#include "tal/ant_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"

namespace {

// lenabled and linitial_high default to 0 and lhigh to 1, so a record of zero bytes is within the
// limits but is not the default one. Code that wants lhigh set must apply the defaults and not
// just clear memory.
constexpr lim_field bit_f[] = {
    LIM_N(kor_bit_def, lenabled, 0, 0, 1),
    LIM_N(kor_bit_def, lhigh, 1, 0, 1),
    LIM_N(kor_bit_def, linitial_high, 0, 0, 1),
};

// lCritical takes the place that linitial_high has in bit_f; the other two entries carry the same
// defaults and limits.
constexpr lim_field status_f[] = {
    LIM_N(kor_status_def, lenabled, 0, 0, 1),
    LIM_N(kor_status_def, lhigh, 1, 0, 1),
    LIM_N(kor_status_def, lCritical, 0, 0, 1),
};

#define N(m, def, min, max) LIM_N(ant_manual_setup, m, def, min, max)
// BIT and STS name tables whose definitions come after the unnamed namespace, so both need a
// declaration ahead of ant_f.
#define BIT(m) LIM_SUB(ant_manual_setup, m, lim_tbl_kor_bit_def)
#define STS(m) LIM_SUB(ant_manual_setup, m, lim_tbl_kor_status_def)

// Each N entry gives default, minimum and maximum in that order: fazvelmax starts at 36 and may
// run from 0 to 100. A member without an entry here is not visited by the table, so a new member
// of the structure needs one to reach setup_ant.conf.
constexpr lim_field ant_f[] = {
    LIM_STR(ant_manual_setup, sVersion, "8.09"),
    N(lAntAvailable, 1, 0, 1),
    N(iInterfaceType, 0, 0, 3),
    N(lControllingHost, 1, 0, 1),
    N(iPacketLogging, 0, 0, 4),
    N(iPedExportPortNum, 30745, 5001, 65535),
    LIM_STR(ant_manual_setup, sPedExportHost, "KOR8"),
    N(ielmin, -910, -7281, 7281),
    N(ielmax, 17294, 0, 40049),
    N(fazvelmax, 36, 0, 100),
    N(felvelmax, 18, 0, 48),
    N(ilat, 0, 0, LIM_U32_MAX),
    N(ilon, 0, 0, LIM_U32_MAX),
    N(ignd_hgt, 0, -100, 12000),
    N(irad_hgt, 0, 0, 1000),
    N(icontrol_format, 2, 0, 6),
    N(istatus_format, 2, 0, 6),
    N(itoggle_time, 300, 0, 86400),
    N(fRadiateTogglePeriod, 1, 0, 60),
    N(inu_height_offset, 0, -100000, 100000),
    N(iplatform_offset, 0, -100000, 100000),
    N(fnoise_toggle_time, 0, 0, 60),
    N(isiggen_max, 10, -100, 100),
    N(isiggen_min, -100, -200, 0),
    N(fsiggen_warmup, 10, 0, 60),
    N(fsiggen_settle, 3, 0, 60),
    N(iazmode_initial, 0, 0, 2),
    N(ielmode_initial, 0, 0, 2),
    N(iazpos_initial, 0, 0, 65535),
    N(ielpos_initial, 0, 0, 65535),
    N(fazv_initial, 0, -100, 100),
    N(felv_initial, 0, -100, 100),
    N(isiggen_value_initial, 0, -200, 100),
    N(ipri_pedrcv, -15, -20, 20),
    N(ipri_pedxmt, -15, -20, 20),
    N(icontrol2_format, 0, 0, 6),
    N(istatus2_format, 0, 0, 6),
    LIM_STR(ant_manual_setup, schannel1, ""),
    LIM_STR(ant_manual_setup, schannel2, ""),
    LIM_STR(ant_manual_setup, sNetInterface1, "eth0"),
    N(iBaudRate1, 9600, 75, 115200),
    N(iBaudRate2, 9600, 75, 115200),
    N(iParity1, 0, 0, 2),
    N(iParity2, 0, 0, 2),
    N(iNetDelayMs, 0, 0, 100),
    N(lStartSimulator, 0, 0, 1),
    N(lUseTimeStamp, 1, 0, 1),
    N(iAngleSource, 0, 0, 2),
    BIT(cont_servo_power),
    BIT(cont_tr_power),
    BIT(cont_radiate),
    BIT(cont_reset),
    BIT(cont_noise),
    BIT(cont_siggen),
    BIT(cont_sigcw),
    BIT(cont_pwbw),
    BIT(cont_pw_unset),
    BIT(cont_polar),
    BIT(cont_nst),
    STS(status_low_airflow),
    STS(status_low_wgp),
    STS(status_interlock_open),
    STS(status_standby),
    STS(status_radiate),
    STS(status_mag_current),
    STS(status_local),
    STS(status_trlocal),
    STS(status_shutdown),
    STS(status_tr_power),
    STS(status_servo_power),
    STS(status_siggen),
    STS(status_sigcw),
    STS(status_pwbw),
    STS(status_polar),
    STS(status_sigfault),
    STS(status_calib_az),
    STS(status_calib_el),
    LIM_STR(ant_manual_setup, sreport_mode, ""),
    LIM_STR(ant_manual_setup, sreport_sites, ""),
    N(freport_mode_delay, 1, 0, 20),
    N(iDeadModeReq, 0, 0, 7),
    N(lTimePacketUtc, 1, 0, 1),
};

#undef N
#undef BIT
#undef STS

} // namespace

// These definitions stand outside the unnamed namespace because they must be the same objects that
// ant_f already refers to by name.
constexpr lim_struct lim_tbl_kor_bit_def = LIM_TABLE(kor_bit_def, bit_f);
constexpr lim_struct lim_tbl_kor_status_def = LIM_TABLE(kor_status_def, status_f);
constexpr lim_struct lim_tbl_ant_manual_setup = LIM_TABLE(ant_manual_setup, ant_f);

// The structure name passed along has to match the table's name, since the binder receives the
// record as an untyped pointer and finds its layout by that name.
tal_status lim_read_ant_manual_setup(const char *host, ant_manual_setup *setup) {
  return lim_readCleared(host, "setup_ant.conf", "ant_manual_setup", setup, sizeof *setup, lim_bind_tavo);
}

tal_status lim_write_ant_manual_setup(const char *host, const ant_manual_setup *setup) {
  return lim_writeStamped(host, "setup_ant.conf", "ant_manual_setup", setup, sizeof *setup, lim_bind_tavo);
}

// Builds the result in a local record and assigns it to inForce only at the end, so a failed parse
// leaves the setup in force as it was. Five members stay local: if the peer sends iAngleSource 2
// while 0 is in force, the result holds 0.
tal_status lim_readPeer_ant_manual_setup(const char *text, int32_t length, ant_manual_setup *inForce,
                                         FILE *report) {
  ant_manual_setup peer;
  // Keeps bytes that the reader does not fill, padding included, from reaching inForce with
  // indeterminate contents.
  memset(&peer, 0, sizeof peer);
  lim_memStream mem{text, length};
  tal_status st = lim_readStream(&mem, "ant_manual_setup", &peer, lim_bind_tavo);
  if (!tal_ok(st)) return st;
  // Mode 11 stores what it reads without a range check.
  lim_bind_tavo("ant_manual_setup", &peer, LIM_MODE_REPAIR, report);
  // The local values go in after the repair, so the repair cannot alter them, and before the
  // assignment, while inForce still holds them.
  peer.iInterfaceType = inForce->iInterfaceType;
  peer.iPedExportPortNum = inForce->iPedExportPortNum;
  memcpy(peer.sPedExportHost, inForce->sPedExportHost, sizeof peer.sPedExportHost);
  peer.iNetDelayMs = inForce->iNetDelayMs;
  peer.iAngleSource = inForce->iAngleSource;
  *inForce = peer;
  // Success means that the text was parsed; values changed by the repair do not alter the result.
  return TAL_SUCCESS;
}
