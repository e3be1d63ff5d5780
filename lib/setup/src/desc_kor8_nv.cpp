// The KOR8 settings kor8_nv (kor8.conf) and its member records: their
// tables, the KOR8 family descriptor and binder, and the file functions.
#include <cstddef>

#include "desc_float_limits.h"
#include "tal/kor8_setup.h"
#include "tal/setup_file.h"
#include "tal/setup_table.h"

namespace {

// Describes kor8_nv and its member records as tables of defaults, ranges and texts, and reads and
// writes the settings through them. The tables are gathered into one family; kor8SetupDescriptors
// ties that family to the general table code, and lim_bind_kor8 wraps it in the form the file
// functions accept. Reading and writing thus go through the same descriptors. After a read, the
// tables are walked once more, directly this time, to make sure that the texts end.
#define A(m, def, min, max) LIM_N(kor8_aesetup, m, def, min, max)
// For arrays whose elements need different limits: the index picks the element, and every element
// then needs a line of its own.
#define AE(m, i, def, min, max) LIM_N_ELEM(kor8_aesetup, m, i, def, min, max)

// Serves both azsetup and elsetup, so a default or range cannot be changed for one axis alone
// here. A single A line also covers a member that is an array, while the fpservo members are
// listed by element: fpservo_pos starts at 1 for element 0 and at 5 for element 1, with separate
// ranges.
constexpr lim_field aesetup_f[] = {
    A(fpedsim_accel, 18, 0.1, 60),
    A(lpedsim, 0, 0, 1),
    A(inbits, 16, 1, 16),
    A(lbcd_input, 0, 0, 1),
    A(iang_source, 0, 0, 2),
    A(iShaftTicksPerIndex, 4096, 1, 20480),
    A(iShaftIndxsPerRevol, 1, 1, 24),
    A(lShaftReverseDir, 0, 0, 1),
    A(lShaftSecKX44, 0, 0, 1),
    A(iShaftProxAngle, 0, -32768, 32767),
    A(iSynchroFreqHZ, 60, 20, 80),
    A(lSynchroShdnCheck, 0, 0, 1),
    A(ltcal_shdn_check, 1, 0, 1),
    A(luant_shdn_check, 1, 0, 1),
    A(fangle_offset, 0, -180, 180),
    A(fMaxDriveVoltage, 10, 0, 10),
    A(fmotor_psustain, 5, 0, 60),
    A(fmotor_nsustain, -5, -60, 0),
    A(fdrive_pslope, 0.8, 0, 5),
    A(fdrive_nslope, 0.8, 0, 5),
    A(fmom_inertia, 2, 0.3, 100),
    A(fintverr_time, 2, 0.2, 10),
    A(fintverr_maxd, 25, 0, 80),
    A(lintverr_inuse, 0, 0, 1),
    A(iaccelim_zreach, 50, 0, 100),
    A(laccelim_on, 0, 0, 1),
    A(faccelim_degss, 6, 2, 72),
    A(fvel_max, 95, 0, 100),
    A(fvel_deadzone, 0.1, 0, 2.5),
    A(fvel_slope, 25, 0, 500),
    A(fvel_shdn_margin, 4, 0.5, 50),
    A(fvel_shdn_time, 1, 0.1, 5),
    A(ftcal_shdn_pcnt, 10, 0, 50),
    A(ftcal_shdn_efix, 1.5, 0, 10),
    A(fuant_shdn_terr, 15, 0.5, 200),
    A(fuant_shdn_time, 3, 0.25, 15),
    A(fTachFiltSecs, 0.15, 0, 1.5),
    A(iTachFiltOrder, 3, 1, 4),
    A(fdrive_slewtime, 0.1, 0, 15),
    AE(fpservo_hyst, 0, 0.05, 0.005, 1),
    AE(fpservo_hyst, 1, 0.08, 0.01, 2),
    AE(fpservo_pos, 0, 1, 0.05, 10),
    AE(fpservo_pos, 1, 5, 0.5, 90),
    AE(fpservo_slope, 0, 10, 0.5, 100),
    AE(fpservo_slope, 1, 2, 0.1, 50),
    AE(fpservo_slope, 2, 1, 0, 20),
    A(fsoftlimits, 0, -360, 360),
    A(fshutlimits, 0, -360, 360),
    A(lsoftlimits_on, 0, 0, 1),
    A(lshutlimits_on, 0, 0, 1),
    A(ltach_positive, 1, 0, 1),
    A(ldrive_positive, 1, 0, 1),
    A(ftach_cal_level, 50, 5, 100),
    A(ftach_cal_speed, 20, 1, 120),
    A(lusetach, 1, 0, 1),
    A(fvtach_fullspeed, 24, 1, 120),
    A(fvtach_time, 0.5, 0.01, 1.2),
    A(fvtach_mintravel, 0.05, 0, 2),
    A(lvtach_model, 1, 0, 1),
    A(fdrive_offset, 0, -40, 40),
    A(ftach_offset, 0, -5, 5),
    A(lUseBalanceComp, 0, 0, 1),
    A(fBalanceCompAngle, 0, -360, 360),
    A(fBalanceCompDrive, 0, -100, 100),
    A(lUseStepper, 0, 0, 1),
    A(fStepperTicksPerDeg, 100, 0, 1000),
};
#undef A
#undef AE

// Shared by rollsetup, pitchsetup and headsetup, so all three start with the same values and
// accept the same ranges.
constexpr lim_field inusetup_f[] = {
    LIM_N(kor8_inusetup, lnegate, 0, 0, 1),
    LIM_N(kor8_inusetup, fangle_offset, 0, -180, 180),
    LIM_N(kor8_inusetup, fsim_amplitude, 15, 0, 180),
    LIM_N(kor8_inusetup, fsim_center, 0, -180, 180),
    LIM_N(kor8_inusetup, fsim_period, 30, 0, 120),
};

// The two pairs of limits differ in sign: felx and fely run from -90 to 90, but fazx and fazy from
// 0 to 360, so -10 is in range for felx and out of range for fazx. By default an entry is not in
// use, though lped_angle is already 1.
constexpr lim_field sblnkdef_f[] = {
    LIM_N(kor8_sblnkdef, linuse, 0, 0, 1),
    LIM_N(kor8_sblnkdef, lped_angle, 1, 0, 1),
    LIM_N(kor8_sblnkdef, felx, 0, -90, 90),
    LIM_N(kor8_sblnkdef, fely, 0, -90, 90),
    LIM_N(kor8_sblnkdef, fazx, 0, 0, 360),
    LIM_N(kor8_sblnkdef, fazy, 0, 0, 360),
};

// A free slot (no equation) writes nothing, its comment included; an
// equation without a comment writes only the equation line.
constexpr lim_field boolean_save_f[] = {
    lim_guard(LIM_IF_SET, LIM_REF(kor8_boolean_save, equation), LIM_REST),
    lim_guard(LIM_IF_SET, LIM_REF(kor8_boolean_save, comment), 1),
    LIM_STR(kor8_boolean_save, comment, ""),
    LIM_STR(kor8_boolean_save, equation, ""),
};

// Unlike antvar_f and boolean_save_f, this table has no guard, so linuse does not hold back the
// other lines of an entry when it is 0.
constexpr lim_field adcvar_f[] = {
    LIM_N(kor8_adcvar, linuse, 0, 0, 1),
    LIM_N(kor8_adcvar, iSumChans, 20, 0, 20),
    LIM_STR(kor8_adcvar, name, ""),
    LIM_N(kor8_adcvar, fCmpVolts, 0, -20, 20),
};

// An entry not in use writes only its lInuse line.
constexpr lim_field antvar_f[] = {
    LIM_N(kor8_antvar, lInuse, 0, 0, 1),
    lim_guard(LIM_IF_SET, LIM_REF(kor8_antvar, lInuse), LIM_REST),
    LIM_N(kor8_antvar, lDesired, 0, 0, 1),
    LIM_N(kor8_antvar, lPedestal, 0, 0, 1),
    LIM_N(kor8_antvar, lVelocity, 0, 0, 1),
    LIM_N(kor8_antvar, lAzimuth, 0, 0, 1),
    LIM_N(kor8_antvar, lCompareGT, 0, 0, 1),
    LIM_N(kor8_antvar, iTestValue, 0, -32768, 32767),
};

// Used for both dkor_stratInactive and dkor_stratActive, which therefore start out identical.
// iStrategy may be 0, but iDefaultMode must be at least 1.
constexpr lim_field strategy_f[] = {
    LIM_N(kor8_dkorTavoModeStrategy, iStrategy, 1, 0, 3),
    LIM_N(kor8_dkorTavoModeStrategy, lAllowAutoSwitch, 0, 0, 1),
    LIM_N(kor8_dkorTavoModeStrategy, iDefaultMode, 1, 1, 7),
    LIM_N(kor8_dkorTavoModeStrategy, lValidModes, 0, 0, 1),
};

} // namespace

// The field arrays are private to this file and are reached through these lim_struct objects: nv_f
// embeds the seven member tables, and kor8_s lists them beside the main one.
constexpr lim_struct lim_tbl_kor8_aesetup = LIM_TABLE(kor8_aesetup, aesetup_f);
constexpr lim_struct lim_tbl_kor8_inusetup = LIM_TABLE(kor8_inusetup, inusetup_f);
constexpr lim_struct lim_tbl_kor8_sblnkdef = LIM_TABLE(kor8_sblnkdef, sblnkdef_f);
constexpr lim_struct lim_tbl_kor8_boolean_save = LIM_TABLE(kor8_boolean_save, boolean_save_f);
constexpr lim_struct lim_tbl_kor8_adcvar = LIM_TABLE(kor8_adcvar, adcvar_f);
constexpr lim_struct lim_tbl_kor8_antvar = LIM_TABLE(kor8_antvar, antvar_f);
constexpr lim_struct lim_tbl_kor8_dkorTavoModeStrategy = LIM_TABLE(kor8_dkorTavoModeStrategy, strategy_f);

namespace {

// The same short names as in the member tables are used again, now bound to kor8_nv; hence the
// #undef lines after each group, without which a later group could pick up the wrong record.
#define N(m, def, min, max) LIM_N(kor8_nv, m, def, min, max)
#define NE(m, i, def, min, max) LIM_N_ELEM(kor8_nv, m, i, def, min, max)
// A text has a default but no range; its length is bounded by the size of its field.
#define S(m, def) LIM_STR(kor8_nv, m, def)

// A member needs an entry here to take part in reading and writing, and terminateTexts finds only
// the texts listed here or in an embedded table. Order matters where two entries feed the same
// member, as with iKx44Cards and its older key: the later one wins. One N line covers a whole
// array; NE is for elements that differ, such as ifpd_template, with 3 for the first and 14 for
// the second.
constexpr lim_field nv_f[] = {
    S(sVersion, "8.09"),
    N(version, 0, 0, 99),
    N(minorev, 0, 0, 99),
    N(iKx44Cards, -1, -1, 3),
    // Older single-card key: read only, after both elements, so it wins.
    lim_alias<int16_t>("iKx44Card", offsetof(kor8_nv, iKx44Cards), -1, 3),
    N(lKx44LineDiags, 1, 0, 1),
    N(lPCIResetOnShutdown, 1, 0, 1),
    N(lRpcTavoServer, 0, 0, 1),
    LIM_SUB(kor8_nv, azsetup, lim_tbl_kor8_aesetup),
    LIM_SUB(kor8_nv, elsetup, lim_tbl_kor8_aesetup),

    N(inu_deadtime, 5000, 1000, 120000),
    N(lstabilized, 0, 0, 1),
    N(lInuSimulate, 0, 0, 1),
    N(linu_inv_ignore, 0, 0, 1),
    N(linu_crcignore, 0, 0, 1),
    N(fInuMaxPedEL, 75, 0, 90),
    S(inu_device, ""),
    N(inu_baudrate, 38400, 1200, 76800),
    S(sInuSimDevice, ""),
    N(iInuSimBaudRate, 38400, 1200, 76800),
    LIM_SUB(kor8_nv, rollsetup, lim_tbl_kor8_inusetup),
    LIM_SUB(kor8_nv, pitchsetup, lim_tbl_kor8_inusetup),
    LIM_SUB(kor8_nv, headsetup, lim_tbl_kor8_inusetup),

    N(isio_devType, 2, 0, 2),
    S(sio_device, ""),
    S(sio_ipAddr, "224.0.0.3"),
    S(sio_ipIface, "eth0"),
    N(isio_baudrate, 9600, 300, 38400),
    N(isio_ipPort, 30785, 5001, 65535),
    N(lsio_chat_dflt, 0, 0, 1),
    N(isio_rcvfmt, 2, 0, 6),
    N(isio_xmtfmt, 2, 0, 6),
    N(lsio_sendtrec, 1, 0, 1),
    N(lsio_control_okay, 1, 0, 1),
    N(lsio_send_intbite, 1, 0, 1),
    N(isio_intbite_id, 1, 0, 127),
    N(lsio_send_adcbite, 0, 0, 1),
    N(isio_adcbite_id, 15, 0, 127),
    N(isio_auxstsbite_id, 2, 0, 127),
    N(isio_auxcntbite_id, 3, 0, 127),
    N(lsio_send_auxstsbite, 0, 0, 1),
    N(lsio_recv_auxcntbite, 0, 0, 1),
    N(isio_sgen_maxlev, 0, -100, 100),
    N(isio_trecms, 30000, 5000, 3600000),
    N(isio_deadtime, 5000, 1000, 120000),
    N(fsio_xmtrate, 10, 0.5, 50),

    N(irad_option, 1, 0, 1),
    N(fRadPlength, 0.75, 0.1, 3),
    N(fResetUnsafeSec, 1, 0.1, 10),
    N(ltavomode0_sts, 0, 0, 1),
    N(ltavomode1_sts, 0, 0, 1),
    N(ltavomode2_sts, 0, 0, 1),
    N(lpwidth0_sts, 0, 0, 1),
    N(lpwidth1_sts, 0, 0, 1),
    N(lradiate_sts, 0, 0, 1),
    N(lservopwr_sts, 0, 0, 1),
    N(ltrlocal_sts, 0, 0, 1),
    N(ltrpower_sts, 0, 0, 1),
    N(llocal_sts, 0, 0, 1),
    N(lstandby_sts, 0, 0, 1),
    N(linterlock_sts, 0, 0, 1),
    N(lmagcurrent_sts, 0, 0, 1),
    N(lairflow_sts, 0, 0, 1),
    N(lwavegp_sts, 0, 0, 1),
    N(lelimlo_sts, 0, 0, 1),
    N(lelimhi_sts, 0, 0, 1),
    N(lreset_sts, 0, 0, 1),
    N(lnoisegen_on_sts, 0, 0, 1),
    N(lsiggen_on_sts, 0, 0, 1),
    N(lsiggen_cw_sts, 0, 0, 1),
    N(lsiggen_fault_sts, 0, 0, 1),
    N(lsiggen_level_sts, 0, 0, 1),
    N(lelimlo_shdn, 1, 0, 1),
    N(lelimhi_shdn, 1, 0, 1),

    N(lstag_inuse, 0, 0, 1),
    N(istag_baudrate, 9600, 300, 38400),
    S(stag_device, ""),
    N(istag_format, 3, 0, 6),
    N(lsblnk_inuse, 0, 0, 1),
    LIM_SUB(kor8_nv, sblnkdefs, lim_tbl_kor8_sblnkdef),
    N(lbool_enab, 0, 0, 1),
    LIM_SUB(kor8_nv, boolist, lim_tbl_kor8_boolean_save),
    N(itimer_var_modes, -1, -1, 7),
    N(itimer_var_sec100, 100, 1, 360000),
    N(itimer_var_hitime, 50, 1, 360000),
    N(iantstop_vel, 91, 0, 910),
    N(iantstop_ms, 2000, 0, 60000),
    LIM_SUB(kor8_nv, adcvars, lim_tbl_kor8_adcvar),
    LIM_SUB(kor8_nv, antvars, lim_tbl_kor8_antvar),

    N(lhpib_inuse, 0, 0, 1),
    N(ihpib_sys_id, 1, 0, 30),
    N(lhpib_sgen_inuse, 0, 0, 1),
    N(ihpib_sgen_id, 19, 0, 30),
    N(lhpib_sgen_haspulm, 0, 0, 1),
    LIM_SUB(kor8_nv, dkor_stratInactive, lim_tbl_kor8_dkorTavoModeStrategy),
    LIM_SUB(kor8_nv, dkor_stratActive, lim_tbl_kor8_dkorTavoModeStrategy),
    N(idkor_pwrMode, 3, 0, 3),
    N(cdkor_nameCh, 65, 32, 122),
    N(fdkor_moreTime, 3, 1, 120),
    N(fdkor_coolTime, 3, 1, 30),
    N(ldkor_inuse, 0, 0, 1),
    N(ldkor_unit_a, 1, 0, 1),
    N(ldkor_preferred, 0, 0, 1),
    N(ldkor_reset, 0, 0, 1),
    N(idkor_resetTime, 300, 1, 3600),
    NE(idkor_MntFixedMode, 0, 1, 0, 7),
    NE(idkor_MntFixedMode, 1, 0, 0, 7),
    NE(ldkor_MntAutoSw, 0, 1, 0, 1),
    NE(ldkor_MntAutoSw, 1, 1, 0, 1),
    N(ldkor_allowFlip, 0, 0, 1),
    N(ldkor_wsnst_okay, 0, 0, 1),

    S(userShutdownText, ""),
    NE(ifpd_template, 0, 3, 0, 18),
    NE(ifpd_template, 1, 14, 0, 18),
    N(ifpd_redrawms, 200, 50, 2500),
    N(lfpd_azp100, 0, 0, 1),
    N(lfpd_elp100, 1, 0, 1),
    N(lfpd_azv100, 0, 0, 1),
    N(lfpd_elv100, 0, 0, 1),

    N(ldcu_inuse, 0, 0, 1),
    N(idcu_biteid, 4, 0, 127),
    N(idcu_biteid_st, 5, 0, 127),
    N(idcu_baudrate, 19200, 300, 38400),
    N(idcu_parity, 1, 0, 2),
    N(fdcu_azposmpy, 1, -10, 10),
    N(fdcu_elposmpy, 1, -10, 10),
    N(fdcu_azvelmpy, 0.04, 0, 2),
    N(fdcu_elvelmpy, 0.04, 0, 2),
    N(fdcu_angleLagMS, 4, 0, 50),
    S(dcu_device, ""),
    S(dcu_deviceSim, ""),
    N(ldau_inuse, 0, 0, 1),
    N(idau_biteid, 7, 0, 127),
    N(idau_Qbiteid, 8, 0, 127),
    N(idau_baudrate, 19200, 300, 38400),
    N(idau_parity, 1, 0, 2),
    S(dau_device, ""),
    S(dau_deviceSim, ""),
    N(lkavtcu_inuse, 0, 0, 1),
    N(ikavtcu_biteid, 9, 0, 127),
    N(ikavtcu_Qbiteid, 10, 0, 127),
    S(kavtcu_device, ""),
    S(kavtcu_deviceSim, ""),
    N(landrew_inuse, 0, 0, 1),
    N(landrew_useposvel, 0, 0, 1),
    N(iandrew_biteid, 11, 0, 127),
    N(landrew_mapstatus, 0, 0, 1),
    N(landrew_useoffsets, 0, 0, 1),
    N(landrew_suboffsets, 0, 0, 1),
    S(andrew_device, ""),
    S(andrew_deviceSim, ""),
    N(lappsys_inuse, 0, 0, 1),
    N(iappsys_biteid, 12, 0, 127),
    N(iappsys_Qbiteid, 13, 0, 127),
    N(iappsys_mapSts, 64, 0, 291),
    N(iappsys_mapCnt, 64, 0, 75),
    S(appsys_device, ""),
    S(appsys_deviceSim, ""),
    N(lorbit_inuse, 0, 0, 1),
    N(iorbit_biteid, 14, 0, 127),
    N(iorbit_mapSts, 64, 0, 287),
    N(forbit_angleLagMS, 1, 0, 50),
    S(orbit_device, ""),

    N(lAuxAnt_inuse, 0, 0, 1),
    N(fAuxAnt_offsetAZ, 0, -2, 2),
    N(fAuxAnt_offsetEL, 0, -180, 180),
    N(iAuxAnt_tavoMode, 4, 0, 8),
    N(lAuxAnt_axisRev, 0, 0, 1),
    N(lErrorsToChat, 1, 0, 1),
    N(lShaftEncoderSimulator, 0, 0, 1),
    N(lShaftAutoCal, 0, 0, 1),
};

#undef N
#undef NE
#undef S

} // namespace

// This is the root of the nested tables, and the one iReadKor8NV hands to terminateTexts.
constexpr lim_struct lim_tbl_kor8_nv = LIM_TABLE(kor8_nv, nv_f);

namespace {

// Holds pointers, so the tables are not copied. All eight tables of this file are listed; a table
// added for a new member record belongs here too, as the descriptors are asked for by structure
// name.
constexpr const lim_struct *kor8_s[] = {
    &lim_tbl_kor8_nv,          &lim_tbl_kor8_aesetup, &lim_tbl_kor8_inusetup,
    &lim_tbl_kor8_sblnkdef,    &lim_tbl_kor8_boolean_save, &lim_tbl_kor8_adcvar,
    &lim_tbl_kor8_antvar,      &lim_tbl_kor8_dkorTavoModeStrategy,
};
// The count follows from the array's size: eight pointers of 8 bytes give 64 / 8 = 8, so a new
// entry above needs no second change.
constexpr lim_family kor8_family{kor8_s, sizeof kor8_s / sizeof kor8_s[0]};

} // namespace

// Supplies the KOR8 family and passes everything else through unchanged, the returned status
// included. Its parameters are those lim_runDescriptor expects of a descriptor function, so they
// must change together.
tal_status kor8SetupDescriptors(const char *structName, void *object, int mode, const char *prefix,
                                void *io) {
  return lim_desc_table(&kor8_family, structName, object, mode, prefix, io);
}

// Takes no prefix, which is what lets it be handed to lim_readCleared and lim_writeStamped as
// their binder. Both file functions below use it, so a record is read and written by the same
// tables.
tal_status lim_bind_kor8(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, kor8SetupDescriptors);
}

namespace {

// A text in the file as long as its field or longer fills the whole field;
// every text is cut to its field size less one, so it always ends.
void terminateTexts(const lim_struct *table, uint8_t *base) {
  // base must point to an object laid out as the table describes, since all addresses are worked
  // out from its offsets. Embedded records are handled by recursion, which goes just one level
  // below kor8_nv because none of its member tables embeds another.
  for (uint16_t k = 0; k < table->nfields; k++) {
    const lim_field &f = table->fields[k];
    // Numbers need no terminator; only texts, and records that may contain texts, are followed.
    if (f.kind != LIM_K_STR && f.kind != LIM_K_SUB) continue;
    // Visits each element of an array, used or not, so free slots in boolist are terminated as
    // well.
    for (uint32_t i = 0; i < f.count; i++) {
      // A plain member lies at its offset, and the stride counts only for arrays: with offset 100
      // and stride 40, element 2 starts at 100 + 2 * 40 = 180.
      uint8_t *element = base + f.offset + (f.ndims ? i * f.stride : 0);
      // The size includes the terminator: in a field of 40 bytes, byte 39 is cleared and at most
      // 39 characters remain. A shorter text is unchanged, as its own NUL comes earlier. The size
      // must be at least 1, or the index would fall outside the field.
      if (f.kind == LIM_K_STR) element[f.size - 1] = 0;
      else terminateTexts(f.sub, element);
    }
  }
}

} // namespace

// The record must be a whole, writable kor8_nv, because its full size is passed on and its texts
// are changed in place afterwards.
tal_status iReadKor8NV(const char *host, kor8_nv *record) {
  tal_status st = lim_readCleared(host, "kor8.conf", "kor8_nv", record, sizeof *record, lim_bind_kor8);
  // Runs whatever the status, so that after a failed read, too, the caller gets texts that end. It
  // must follow the read, which could otherwise fill a field to its last byte again. The status
  // returned is still that of the read.
  terminateTexts(&lim_tbl_kor8_nv, reinterpret_cast<uint8_t *>(record));
  return st;
}

// The record is const, so terminateTexts is not applied here and the texts go out as the caller
// left them. The file and structure names must stay the same as in iReadKor8NV, or what is written
// here would not be found again.
tal_status iWriteKor8NV(const char *host, const kor8_nv *record) {
  return lim_writeStamped(host, "kor8.conf", "kor8_nv", record, sizeof *record, lim_bind_kor8);
}
