// Tables of the site descriptor family (lim_desc_tavo), shared between
// its source files.
#pragma once

#include "tal/setup_table.h"

extern const lim_struct lim_tbl_ant_manual_setup;
extern const lim_struct lim_tbl_kor_bit_def;
extern const lim_struct lim_tbl_kor_status_def;
extern const lim_struct lim_tbl_dsp_manual_setup;
extern const lim_struct lim_tbl_dsp_losses_setup;
extern const lim_struct lim_tbl_customTrig;
extern const lim_struct lim_tbl_dsp_agc_cal;
extern const lim_struct lim_tbl_dsp_gain_cal;
extern const lim_struct lim_tbl_dsp_refl_cal;
extern const lim_struct lim_tbl_dsp_cal;
extern const lim_struct lim_tbl_dsp_cal_polar;
extern const lim_struct lim_tbl_dsp_cal_pw;
extern const lim_struct lim_tbl_ymds_time;
extern const lim_struct lim_tbl_full_time_spec;
extern const lim_struct lim_tbl_rtdisp_setup;
extern const lim_struct lim_tbl_rtdisp_channel_setup;

// The site structures of lim_desc_tavo, in the order in which it compares
// their names (rtdisp_channel_setup is reached only as a member).
#define LIM_TAVO_SITE_TABLES                                                                       \
  &lim_tbl_ant_manual_setup, &lim_tbl_kor_bit_def, &lim_tbl_kor_status_def,                       \
      &lim_tbl_dsp_manual_setup, &lim_tbl_dsp_losses_setup, &lim_tbl_customTrig,                  \
      &lim_tbl_dsp_agc_cal, &lim_tbl_dsp_gain_cal, &lim_tbl_dsp_refl_cal, &lim_tbl_dsp_cal,        \
      &lim_tbl_dsp_cal_polar, &lim_tbl_dsp_cal_pw, &lim_tbl_full_time_spec, &lim_tbl_ymds_time,   \
      &lim_tbl_rtdisp_setup

// What lim_desc_tavo does after a table pass over a site structure: the
// maximum image of full_time_spec has all 32 bits of the signed tv_sec set
// (the table stores its maximum 4294967295 saturated to 2^31 - 1).
void lim_tavo_site_after(const char *structName, void *object, int mode);
