// KOR8 control-processor settings kor8_nv (kor8.conf), the records it
// nests, and the KOR8 descriptor family with its binder.  The record is a
// plain fixed image (19116 bytes) that the program copies whole between its
// live, edit, undo, minimum and maximum copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/setup.h"

// Setup of one antenna axis (azimuth or elevation).
struct kor8_aesetup {
  float fpedsim_accel;        // deg/s^2 of the internal antenna simulator
  uint8_t lpedsim;
  uint8_t inbits;             // significant bits of the angle input
  uint8_t lbcd_input;
  uint8_t iang_source;        // 0 parallel, 1 synchro, 2 A/B/index shaft encoder
  int32_t iShaftTicksPerIndex;
  int16_t iShaftIndxsPerRevol;
  uint8_t lShaftReverseDir;
  uint8_t lShaftSecKX44;
  int16_t iShaftProxAngle;    // 16-bit binary angle
  int16_t iSynchroFreqHZ;
  uint8_t lSynchroShdnCheck;
  uint8_t ltcal_shdn_check;
  uint8_t luant_shdn_check;
  uint8_t pad0;
  float fangle_offset;        // deg
  float fMaxDriveVoltage;     // V
  float fmotor_psustain;      // D-Units
  float fmotor_nsustain;
  float fdrive_pslope;        // D-Units per T-Unit
  float fdrive_nslope;
  float fmom_inertia;
  float fintverr_time;        // s
  float fintverr_maxd;        // D-Units
  uint8_t lintverr_inuse;
  uint8_t iaccelim_zreach;    // %
  uint8_t laccelim_on;
  uint8_t pad1;
  float faccelim_degss;       // deg/s^2
  float fvel_max;             // T-Units
  float fvel_deadzone;
  float fvel_slope;
  float fvel_shdn_margin;
  float fvel_shdn_time;       // s
  float ftcal_shdn_pcnt;      // %
  float ftcal_shdn_efix;      // deg/s
  float fuant_shdn_terr;      // T-Units
  float fuant_shdn_time;      // s
  float fTachFiltSecs;        // s
  int32_t iTachFiltOrder;
  float fdrive_slewtime;      // s
  float fpservo_hyst[2];      // deg
  float fpservo_pos[2];       // deg
  float fpservo_slope[3];     // T-Units per deg
  float fsoftlimits[2];       // deg
  float fshutlimits[2];       // deg
  uint8_t lsoftlimits_on;
  uint8_t lshutlimits_on;
  uint8_t ltach_positive;
  uint8_t ldrive_positive;
  float ftach_cal_level;      // T-Units
  float ftach_cal_speed;      // deg/s
  uint8_t lusetach;
  uint8_t pad2[3];
  float fvtach_fullspeed;     // deg/s
  float fvtach_time;          // s
  float fvtach_mintravel;     // deg per window
  float lvtach_model;         // a float holding 0 or 1
  float fdrive_offset;        // D-Units
  float ftach_offset;         // T-Units
  uint8_t lUseBalanceComp;
  uint8_t pad3[3];
  float fBalanceCompAngle;    // deg
  float fBalanceCompDrive;    // D-Units
  uint8_t lUseStepper;
  uint8_t pad4[3];
  float fStepperTicksPerDeg;
};
static_assert(sizeof(kor8_aesetup) == 220);
static_assert(offsetof(kor8_aesetup, fangle_offset) == 24 && offsetof(kor8_aesetup, fpservo_hyst) == 116);

// One INU axis: sign, offset and the simulator's motion.
struct kor8_inusetup {
  uint8_t lnegate;
  uint8_t pad0[3];
  float fangle_offset;   // deg
  float fsim_amplitude;  // deg
  float fsim_center;     // deg
  float fsim_period;     // s
};
static_assert(sizeof(kor8_inusetup) == 20);

// One trigger blanking sector.
struct kor8_sblnkdef {
  uint8_t linuse;
  uint8_t lped_angle;  // pedestal angles, else earth angles
  uint8_t pad0[2];
  float felx, fely;    // deg
  float fazx, fazy;    // deg
};
static_assert(sizeof(kor8_sblnkdef) == 20);

// One saved Boolean equation.
struct kor8_boolean_save {
  char comment[80];
  char equation[120];
};
static_assert(sizeof(kor8_boolean_save) == 200);

// One analog-input test variable.
struct kor8_adcvar {
  uint8_t linuse;
  uint8_t iSumChans[4];  // 0-9 add channel, 10-19 subtract channel code-10, 20 none
  char name[9];
  uint8_t pad0[2];
  float fCmpVolts;       // V
};
static_assert(sizeof(kor8_adcvar) == 20);

// One antenna position or velocity test variable.
struct kor8_antvar {
  uint8_t lInuse;
  uint8_t lDesired;
  uint8_t lPedestal;
  uint8_t lVelocity;
  uint8_t lAzimuth;
  uint8_t lCompareGT;
  int16_t iTestValue;    // 16-bit binary angle (or angle per second)
};
static_assert(sizeof(kor8_antvar) == 8);

// Mode switch strategy of one unit of a dual/redundant pair.
struct kor8_dkorTavoModeStrategy {
  uint8_t iStrategy;     // 0 none, 1 fixed, 2 inherit, 3 resume
  uint8_t lAllowAutoSwitch;
  uint8_t iDefaultMode;  // 1..7
  uint8_t lValidModes[7];
};
static_assert(sizeof(kor8_dkorTavoModeStrategy) == 10);

constexpr int KOR8_NEQUATIONS = 80;

struct kor8_nv {
  char sVersion[8];
  uint8_t version;
  uint8_t minorev;
  int16_t iKx44Cards[2];
  uint8_t lKx44LineDiags;
  uint8_t lPCIResetOnShutdown;
  uint8_t lRpcTavoServer;
  uint8_t pad0;
  kor8_aesetup azsetup;
  kor8_aesetup elsetup;

  uint32_t inu_deadtime;       // ms
  uint8_t lstabilized;
  uint8_t lInuSimulate;
  uint8_t linu_inv_ignore;
  uint8_t linu_crcignore;
  float fInuMaxPedEL;          // deg
  char inu_device[80];
  int32_t inu_baudrate;
  char sInuSimDevice[80];
  int32_t iInuSimBaudRate;
  kor8_inusetup rollsetup;
  kor8_inusetup pitchsetup;
  kor8_inusetup headsetup;

  int32_t isio_devType;        // 0 none, 1 serial, 2 network
  char sio_device[80];
  char sio_ipAddr[80];
  char sio_ipIface[16];
  int32_t isio_ipPort;
  int32_t isio_baudrate;
  uint8_t lsio_chat_dflt;
  uint8_t isio_rcvfmt;
  uint8_t isio_xmtfmt;
  uint8_t lsio_sendtrec;
  uint8_t lsio_control_okay;
  uint8_t lsio_send_intbite;
  uint8_t isio_intbite_id;
  uint8_t lsio_send_adcbite;
  uint8_t isio_adcbite_id;
  uint8_t isio_auxstsbite_id;
  uint8_t isio_auxcntbite_id;
  uint8_t lsio_send_auxstsbite;
  uint8_t lsio_recv_auxcntbite;
  uint8_t pad1;
  int16_t isio_sgen_maxlev;    // dBm
  uint32_t isio_trecms;        // ms
  uint32_t isio_deadtime;      // ms
  float fsio_xmtrate;          // records/s

  uint8_t irad_option;         // 0 level, 1 pulse
  uint8_t pad2[3];
  float fRadPlength;           // s
  float fResetUnsafeSec;       // s
  uint8_t ltavomode0_sts;
  uint8_t ltavomode1_sts;
  uint8_t ltavomode2_sts;
  uint8_t lpwidth0_sts;
  uint8_t lpwidth1_sts;
  uint8_t lradiate_sts;
  uint8_t lservopwr_sts;
  uint8_t ltrlocal_sts;
  uint8_t ltrpower_sts;
  uint8_t llocal_sts;
  uint8_t lstandby_sts;
  uint8_t linterlock_sts;
  uint8_t lmagcurrent_sts;
  uint8_t lairflow_sts;
  uint8_t lwavegp_sts;
  uint8_t lelimlo_sts;
  uint8_t lelimhi_sts;
  uint8_t lreset_sts;
  uint8_t lnoisegen_on_sts;
  uint8_t lsiggen_on_sts;
  uint8_t lsiggen_cw_sts;
  uint8_t lsiggen_fault_sts;
  uint8_t lsiggen_level_sts;
  uint8_t lelimlo_shdn;
  uint8_t lelimhi_shdn;
  uint8_t pad3[3];

  uint32_t lstag_inuse;
  int32_t istag_baudrate;
  char stag_device[80];
  int32_t istag_format;
  uint32_t lsblnk_inuse;
  kor8_sblnkdef sblnkdefs[8];
  uint32_t lbool_enab;
  kor8_boolean_save boolist[KOR8_NEQUATIONS];
  int8_t itimer_var_modes[16];
  uint32_t itimer_var_sec100[16];   // 0.01 s
  uint32_t itimer_var_hitime[16];   // 0.01 s
  uint16_t iantstop_vel;            // binary angle units per second
  uint16_t iantstop_ms;
  kor8_adcvar adcvars[16];
  kor8_antvar antvars[16];

  uint8_t lhpib_inuse;
  uint8_t ihpib_sys_id;
  uint8_t lhpib_sgen_inuse;
  uint8_t ihpib_sgen_id;
  uint8_t lhpib_sgen_haspulm;
  kor8_dkorTavoModeStrategy dkor_stratInactive;
  kor8_dkorTavoModeStrategy dkor_stratActive;
  uint8_t idkor_pwrMode;
  int8_t cdkor_nameCh;
  float fdkor_moreTime;             // s
  float fdkor_coolTime;             // s
  uint8_t ldkor_inuse;
  uint8_t ldkor_unit_a;
  uint8_t ldkor_preferred;
  uint8_t ldkor_reset;
  uint16_t idkor_resetTime;         // s
  uint8_t idkor_MntFixedMode[2];
  uint8_t ldkor_MntAutoSw[2];
  uint8_t ldkor_allowFlip;
  uint8_t ldkor_wsnst_okay;

  char userShutdownText[2][21];
  uint16_t ifpd_template[2];
  uint32_t ifpd_redrawms;           // ms
  uint8_t lfpd_azp100;
  uint8_t lfpd_elp100;
  uint8_t lfpd_azv100;
  uint8_t lfpd_elv100;

  uint32_t ldcu_inuse;
  int32_t idcu_biteid;
  int32_t idcu_biteid_st[2];
  int32_t idcu_baudrate;
  int32_t idcu_parity;
  float fdcu_azposmpy;
  float fdcu_elposmpy;
  float fdcu_azvelmpy;
  float fdcu_elvelmpy;
  float fdcu_angleLagMS;
  char dcu_device[80];
  char dcu_deviceSim[80];
  uint32_t ldau_inuse;
  int32_t idau_biteid;
  int32_t idau_Qbiteid;
  int32_t idau_baudrate;
  int32_t idau_parity;
  char dau_device[80];
  char dau_deviceSim[80];
  uint32_t lkavtcu_inuse;
  int32_t ikavtcu_biteid;
  int32_t ikavtcu_Qbiteid;
  char kavtcu_device[80];
  char kavtcu_deviceSim[80];
  uint32_t landrew_inuse;
  uint32_t landrew_useposvel;
  uint32_t iandrew_biteid;
  uint32_t landrew_mapstatus;
  uint32_t landrew_useoffsets;
  uint32_t landrew_suboffsets;
  char andrew_device[80];
  char andrew_deviceSim[80];
  uint32_t lappsys_inuse;
  int32_t iappsys_biteid;
  int32_t iappsys_Qbiteid;
  int32_t iappsys_mapSts;
  int32_t iappsys_mapCnt;
  char appsys_device[80];
  char appsys_deviceSim[80];
  uint32_t lorbit_inuse;
  int32_t iorbit_biteid;
  int32_t iorbit_mapSts;
  float forbit_angleLagMS;
  char orbit_device[80];

  uint32_t lAuxAnt_inuse;
  float fAuxAnt_offsetAZ;           // deg
  float fAuxAnt_offsetEL;           // deg
  int32_t iAuxAnt_tavoMode;
  uint8_t lAuxAnt_axisRev;
  uint8_t lErrorsToChat;
  uint8_t lShaftEncoderSimulator;
  uint8_t lShaftAutoCal;
  uint8_t spare[164];               // reserved: keeps the image at its 19116 bytes
};
static_assert(sizeof(kor8_nv) == 19116);
static_assert(offsetof(kor8_nv, azsetup) == 20 && offsetof(kor8_nv, boolist) == 1216 &&
              offsetof(kor8_nv, adcvars) == 17364 && offsetof(kor8_nv, lAuxAnt_inuse) == 18932);

// The KOR8 family descriptor (answers the eight structure names of the
// family) and its binder through the engine.
tal_status kor8SetupDescriptors(const char *structName, void *object, int mode, const char *prefix,
                                void *io);
tal_status lim_bind_kor8(const char *structName, void *object, int mode, void *io);

// kor8.conf below TAVO_CONFIG (host null or empty: this host).  The read
// clears the record and applies the defaults first; the write stamps "8.09"
// into a copy and leaves the caller's record alone.
tal_status iReadKor8NV(const char *host, kor8_nv *record);
tal_status iWriteKor8NV(const char *host, const kor8_nv *record);
