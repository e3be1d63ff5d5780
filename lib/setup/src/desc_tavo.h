// Tables of the information-system and colour structures of the descriptor
// family lim_desc_tavo, shared between their source files.
#pragma once

#include "tal/setup_table.h"

// Declares the descriptor tables that several source files share, and gathers their addresses in
// one macro for use in a family list. The macro expands to bare addresses separated by commas,
// without one at the end, so it fits inside an array initializer. Each table declared here appears
// in it once; a new table needs both a declaration and a place in that order.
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

// A source file that defines one of these must include this header first, since the declaration
// gives the constexpr definition external linkage. They are declared const because a constexpr
// variable cannot be declared without its value.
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

// Other files may use the address of such a table in a constexpr list, but cannot read its
// contents at compile time, as the initializer is in the defining file.
extern const lim_struct lim_tbl_color_setup;
extern const lim_struct lim_tbl_colormap_setup;
extern const lim_struct lim_tbl_special_colors;
extern const lim_struct lim_tbl_color_def;
extern const lim_struct lim_tbl_colorset_setup;
extern const lim_struct lim_tbl_one_dtype_scales;
extern const lim_struct lim_tbl_setup_scale_def;

// The information-system structures of lim_desc_tavo, in the order in which
// it compares their names.
#define LIM_TAVO_INFO_TABLES                                                                       \
  &lim_tbl_tavo_setup, &lim_tbl_link_setup, &lim_tbl_special_link, &lim_tbl_misc_setup,           \
      &lim_tbl_protect_setup, &lim_tbl_one_protected_region, &lim_tbl_device_setup,               \
      &lim_tbl_device_def, &lim_tbl_printer_device, &lim_tbl_window_device,                       \
      &lim_tbl_archive_device, &lim_tbl_network_device, &lim_tbl_link_device,                     \
      &lim_tbl_tape_device, &lim_tbl_mo_device, &lim_tbl_lda_device, &lim_tbl_dvd_device,         \
      &lim_tbl_site_setup, &lim_tbl_site_list, &lim_tbl_input_setup, &lim_tbl_one_input_setup,    \
      &lim_tbl_web_setup, &lim_tbl_one_web_user, &lim_tbl_color_setup, &lim_tbl_colormap_setup,   \
      &lim_tbl_special_colors, &lim_tbl_color_def, &lim_tbl_colorset_setup,                       \
      &lim_tbl_one_dtype_scales, &lim_tbl_setup_scale_def
