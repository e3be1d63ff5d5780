// Antenna and site setup ant_manual_setup (setup_ant.conf) with its KOR8
// control-bit and status-bit members.  The antenna segment holds two whole
// copies that every program compares byte for byte: the layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tal/setup.h"

// Main link to the KOR8 (iInterfaceType).
enum : uint8_t { ANT_IF_SERIAL = 0, ANT_IF_NONE = 1, ANT_IF_PEDEXPORT = 2, ANT_IF_NETWORK = 3 };

// One KOR8 control bit.
struct kor_bit_def {
  uint8_t lenabled;       // the bit is used
  uint8_t lhigh;          // active high
  uint8_t linitial_high;  // starts in its active state
  uint8_t pad0;
};
static_assert(sizeof(kor_bit_def) == 4);

// One KOR8 status bit.
struct kor_status_def {
  uint8_t lenabled;   // the bit is used
  uint8_t lhigh;      // reads high when its condition holds
  uint8_t lCritical;  // the condition is a critical fault
  uint8_t pad0;
};
static_assert(sizeof(kor_status_def) == 4);

struct ant_manual_setup {
  char sVersion[8];
  uint8_t lAntAvailable;
  uint8_t iInterfaceType;      // ANT_IF_*
  uint8_t lControllingHost;
  uint8_t iPacketLogging;      // 0 none, 1 position, 2 INU, 3 both, 4 errors
  uint32_t iPedExportPortNum;
  char sPedExportHost[40];
  int16_t ielmin;              // 16-bit binary angles
  uint16_t ielmax;
  float fazvelmax;             // deg/s
  float felvelmax;
  uint32_t ilat;               // 32-bit binary angles, north and east positive
  uint32_t ilon;
  int16_t ignd_hgt;            // m above sea level
  int16_t irad_hgt;            // m above ground
  uint16_t icontrol_format;    // packet formats: 1 RCV03, 2 XMT02/RCV02, 3 XMT01/RCV01,
  uint16_t istatus_format;     // 5 SA 3860, 6 XMT05/RCV05
  uint32_t itoggle_time;       // s
  float fRadiateTogglePeriod;  // s
  int32_t inu_height_offset;   // cm
  int32_t iplatform_offset[3]; // cm: forward, to port, above
  float fnoise_toggle_time;    // s
  int32_t isiggen_max;         // dBm
  int32_t isiggen_min;
  float fsiggen_warmup;        // s
  float fsiggen_settle;
  uint32_t iazmode_initial;    // 0 stopped, 1 velocity, 2 position
  uint32_t ielmode_initial;
  uint16_t iazpos_initial;     // 16-bit binary angles
  uint16_t ielpos_initial;
  float fazv_initial;          // deg/s
  float felv_initial;
  int32_t isiggen_value_initial;
  int16_t ipri_pedrcv;
  int16_t ipri_pedxmt;
  uint16_t icontrol2_format;   // 0: no auxiliary transmission
  uint16_t istatus2_format;    // 0: no auxiliary reception
  char schannel1[160];         // serial device; multicast address with interface 3
  char schannel2[160];
  char sNetInterface1[16];
  int32_t iBaudRate1;          // UDP port with interface 3
  int32_t iBaudRate2;
  uint8_t iParity1;            // 0 none, 1 odd, 2 even
  uint8_t iParity2;
  uint16_t iNetDelayMs;
  uint8_t lStartSimulator;
  uint8_t lUseTimeStamp;
  uint8_t iAngleSource;        // 0 receive daemons, 1 kor8main, 2 zel8main
  uint8_t pad0;
  kor_bit_def cont_servo_power;
  kor_bit_def cont_tr_power;
  kor_bit_def cont_radiate;
  kor_bit_def cont_reset;
  kor_bit_def cont_noise;
  kor_bit_def cont_siggen;
  kor_bit_def cont_sigcw;
  kor_bit_def cont_pwbw;
  kor_bit_def cont_pw_unset;
  kor_bit_def cont_polar;
  kor_bit_def cont_nst;
  kor_status_def status_low_airflow;
  kor_status_def status_low_wgp;
  kor_status_def status_interlock_open;
  kor_status_def status_standby;
  kor_status_def status_radiate;
  kor_status_def status_mag_current;
  kor_status_def status_local;
  kor_status_def status_trlocal;
  kor_status_def status_shutdown;
  kor_status_def status_tr_power;
  kor_status_def status_servo_power;
  kor_status_def status_siggen;
  kor_status_def status_sigcw;
  kor_status_def status_pwbw;
  kor_status_def status_polar;
  kor_status_def status_sigfault;
  kor_status_def status_calib_az;
  kor_status_def status_calib_el;
  char sreport_mode[8][16];    // text of radar mode i (1..7)
  char sreport_sites[4][4];
  float freport_mode_delay;    // s
  uint16_t iDeadModeReq;
  uint8_t lTimePacketUtc;
  uint8_t pad1;
};
static_assert(sizeof(ant_manual_setup) == 780);
static_assert(offsetof(ant_manual_setup, iPedExportPortNum) == 12);
static_assert(offsetof(ant_manual_setup, ielmin) == 56);
static_assert(offsetof(ant_manual_setup, iplatform_offset) == 96);
static_assert(offsetof(ant_manual_setup, schannel1) == 160);
static_assert(offsetof(ant_manual_setup, sNetInterface1) == 480);
static_assert(offsetof(ant_manual_setup, iBaudRate1) == 496);
static_assert(offsetof(ant_manual_setup, iAngleSource) == 510);
static_assert(offsetof(ant_manual_setup, cont_servo_power) == 512);
static_assert(offsetof(ant_manual_setup, status_low_airflow) == 556);
static_assert(offsetof(ant_manual_setup, sreport_mode) == 628);
static_assert(offsetof(ant_manual_setup, sreport_sites) == 756);
static_assert(offsetof(ant_manual_setup, freport_mode_delay) == 772);
static_assert(offsetof(ant_manual_setup, lTimePacketUtc) == 778);

// setup_ant.conf below TAVO_CONFIG (host null or empty) or on another host.
tal_status lim_read_ant_manual_setup(const char *host, ant_manual_setup *setup);
tal_status lim_write_ant_manual_setup(const char *host, const ant_manual_setup *setup);

// The setup that a peer (the PedExport server) sends as setup-file text:
// read from memory into a fresh record, repaired with its report lines on
// report (may be null), and, keeping this host's iInterfaceType,
// iPedExportPortNum, sPedExportHost, iNetDelayMs and iAngleSource from
// *inForce, stored into *inForce.  A text that cannot be read leaves
// *inForce unchanged and returns the read's status.
tal_status lim_readPeer_ant_manual_setup(const char *text, int32_t length, ant_manual_setup *inForce,
                                         FILE *report);
