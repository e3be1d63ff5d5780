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

// Maximum image of full_time_spec: tv_sec with all 32 bits set.
void lim_full_time_spec_max_image(void *object);
