// Descriptor tables of the colour setup.  In check, repair and write a black
// colour and a set or scale without a name are left out.
#include "desc_tavo.h"
#include "tal/colour_setup.h"
#include "tal/setup_table.h"

namespace {

// A colour of three zeros is skipped whole in the trimmed modes.
constexpr lim_field color_f[] = {
    lim_guard(LIM_IF_NEXT_SET, {}, LIM_REST, 3),
    LIM_NUM(color_def, ired, 0, 0, 255),
    LIM_NUM(color_def, igreen, 0, 0, 255),
    LIM_NUM(color_def, iblue, 0, 0, 255),
};

} // namespace

// The unnamed namespace is closed for each group of tables and opened again, because a table must
// be defined before the field arrays that nest it.
constexpr lim_struct lim_tbl_color_def = LIM_TABLE(color_def, color_f);

namespace {

// All special colours share one table, so the rule that drops three zeros applies to each of them.
#define COLOR(m) LIM_SUB(special_colors, m, lim_tbl_color_def)
// Written order, not memory order.
constexpr lim_field special_f[] = {
    COLOR(background), COLOR(legend), COLOR(overlay1), COLOR(underlay1), COLOR(underlay2),
    COLOR(underlay3), COLOR(drop_shadow), COLOR(overlay2), COLOR(overlay3), COLOR(overlay_txt_back),
    COLOR(centroid), COLOR(track), COLOR(track_highlight), COLOR(Shearline), COLOR(WindBarbs),
    COLOR(RangeRings),
};
#undef COLOR

// LIM_REST extends the guard to the end of the table, so an entry added after icolors also depends
// on sname.
constexpr lim_field set_f[] = {
    LIM_STR(colorset_setup, sname, ""),
    lim_guard(LIM_IF_SET, LIM_REF(colorset_setup, sname), LIM_REST),
    LIM_NUM(colorset_setup, icolors, 10, 1, 32),
};

// The limits of iflags span all 32-bit unsigned values, so no bit pattern is out of range.
// iset_number counts from 1, and zero bytes are therefore not a valid scale.
constexpr lim_field scale_f[] = {
    LIM_STR(setup_scale_def, sname, ""),
    lim_guard(LIM_IF_SET, LIM_REF(setup_scale_def, sname), LIM_REST),
    LIM_NUM(setup_scale_def, ilevel_seams, 0, 0, 65535),
    LIM_NUM(setup_scale_def, iflags, 0, 0, 4294967295.0),
    LIM_NUM(setup_scale_def, iset_number, 1, 1, 8),
    LIM_NUM(setup_scale_def, inum_levels, 10, 2, 16),
};

} // namespace

constexpr lim_struct lim_tbl_special_colors = LIM_TABLE(special_colors, special_f);
constexpr lim_struct lim_tbl_colorset_setup = LIM_TABLE(colorset_setup, set_f);
constexpr lim_struct lim_tbl_setup_scale_def = LIM_TABLE(setup_scale_def, scale_f);

namespace {

// These nested tables carry guards of their own, so trimming happens per colour and per set, not
// for the colormap as a whole.
constexpr lim_field colormap_f[] = {
    LIM_SUB(colormap_setup, special, lim_tbl_special_colors),
    LIM_SUB(colormap_setup, colormap, lim_tbl_color_def),
    LIM_SUB(colormap_setup, set, lim_tbl_colorset_setup),
};

constexpr lim_field dtype_f[] = {
    LIM_SUB(one_dtype_scales, scales, lim_tbl_setup_scale_def),
};

} // namespace

constexpr lim_struct lim_tbl_colormap_setup = LIM_TABLE(colormap_setup, colormap_f);
constexpr lim_struct lim_tbl_one_dtype_scales = LIM_TABLE(one_dtype_scales, dtype_f);

namespace {

// The version comes first, and a record given its defaults already carries "8.09".
constexpr lim_field setup_f[] = {
    LIM_STR(color_setup, sVersion, "8.09"),
    LIM_SUB(color_setup, colormap, lim_tbl_colormap_setup),
    LIM_SUB(color_setup, dtype, lim_tbl_one_dtype_scales),
};

} // namespace

constexpr lim_struct lim_tbl_color_setup = LIM_TABLE(color_setup, setup_f);
