// Receiver calibration structures: the AGC and digital IF gain tables, the
// reflectivity calibration record dsp_refl_cal of zcalib.conf with its
// calibration sets, and the setup-text form of the time records.
#pragma once

#include <cstdint>

#include "tal/setup.h"
#include "tal/timerec.h"

// AGC calibration table (kept by the setup editor in its own files).
struct dsp_agc_cal {
  uint16_t iagctable[256];
  float fsaturation;
  float fmargin;
  float fiagc_hi;    // I/Q hysteresis feedback: upper limit, target, lower limit
  float fiagc_goal;
  float fiagc_low;
};

// Digital IF gain calibration table, per attenuator code 0..63.
struct dsp_gain_cal {
  float fanalog_curve[101];
  float fdigital_nominal_gain[64];  // dB
  float fdigital_actual_gain[64];
  uint16_t idigital_flags[64];      // 1 enabled, 0 not in use
};

// Calibration of one pulse width.
struct dsp_cal_pw {
  float fZel6Slope;
  float fZel7Slope;
  float fZCal;
  float fstd_dev;
  float fZel6LogDc;
  float fNoiseLevel;
  float fZel6LinRms;
  float fi0;
  ymds_time time;
  uint32_t iflag;
  ymds_time SiggenTime;
  char sSiggenId[40];
};

// One polarization channel of a calibration set, per pulse-width code.
struct dsp_cal_polar {
  dsp_cal_pw PW[4];
};

struct dsp_cal {
  dsp_cal_polar Horiz;
  dsp_cal_polar Vert;
};

// Reflectivity calibration record (zcalib.conf, prefix "dsp_refl_cal").
struct dsp_refl_cal {
  char sVersion[8];
  ymds_time CurrentSiggenTime;
  char sCurrentSiggenId[40];
  dsp_cal Reference;
  dsp_cal Stored;
};
// Exchanged whole between the export server and its clients.
static_assert(sizeof(ymds_time) == 12 && sizeof(dsp_cal_pw) == 100 && sizeof(dsp_refl_cal) == 1660);

// Upper limit of the milliseconds word of a time record in setup text:
// 999 milliseconds with every flag bit of the record set.
constexpr uint16_t LIM_YMDS_MILLS_MAX = 999 | YMDS_FLG_LOCAL_DST | YMDS_FLG_UTC | YMDS_FLG_ZONE_DST;
