// Tables of the information-system structures of the tavo descriptor family,
// shared between their source files.
#pragma once

#include "tal/setup_table.h"

extern const lim_struct lim_tbl_device_setup;
extern const lim_struct lim_tbl_device_def;
extern const lim_struct lim_tbl_printer_device;
extern const lim_struct lim_tbl_window_device;
extern const lim_struct lim_tbl_archive_device;
extern const lim_struct lim_tbl_network_device;
extern const lim_struct lim_tbl_link_device;
extern const lim_struct lim_tbl_tape_device;
extern const lim_struct lim_tbl_mo_device;
extern const lim_struct lim_tbl_lda_device;
extern const lim_struct lim_tbl_dvd_device;

extern const lim_struct lim_tbl_site_setup;
extern const lim_struct lim_tbl_site_list;
extern const lim_struct lim_tbl_input_setup;
extern const lim_struct lim_tbl_one_input_setup;
extern const lim_struct lim_tbl_link_setup;
extern const lim_struct lim_tbl_special_link;
extern const lim_struct lim_tbl_protect_setup;
extern const lim_struct lim_tbl_one_protected_region;
extern const lim_struct lim_tbl_web_setup;
extern const lim_struct lim_tbl_one_web_user;

extern const lim_struct lim_tbl_misc_setup;
extern const lim_struct lim_tbl_tavo_setup;

extern const lim_struct lim_tbl_color_setup;
extern const lim_struct lim_tbl_colormap_setup;
extern const lim_struct lim_tbl_special_colors;
extern const lim_struct lim_tbl_color_def;
extern const lim_struct lim_tbl_colorset_setup;
extern const lim_struct lim_tbl_one_dtype_scales;
extern const lim_struct lim_tbl_setup_scale_def;
