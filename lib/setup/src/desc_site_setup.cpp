// Descriptor tables of the sites, input devices, link colour conversion,
// protected regions and web users of the information-system setup set.
#include "desc_tavo.h"
#include "tal/setup_site.h"
#include "tal/setup_table.h"

namespace {

// Describes the sites, input devices, link colours, protected regions and web users as constant
// tables. The tables of single elements come first, and the setups that contain them follow and
// refer to them with LIM_SUB. How many elements take part is settled in different ways: inputs and
// users by a count in the same setup, regions by a guard on their own name, sites and links by
// their member alone.
constexpr lim_field site_list_f[] = {
    LIM_STR(site_list, site_name16, ""),
    LIM_STR(site_list, site_name3, ""),
    LIM_NUM(site_list, lChecked, 0, 0, 1),
};

// iNotifyScheme runs from 2 to 4, so a zeroed record is out of range until its defaults are set.
// The same holds for iSocketPort, whose upper limit 65535 is the highest port number.
constexpr lim_field one_input_f[] = {
    LIM_STR(one_input_setup, sName, ""),
    LIM_STR(one_input_setup, sDirectory, ""),
    LIM_STR(one_input_setup, sPipeName, ""),
    LIM_NUM(one_input_setup, iCommandLineSyntax, 1, 0, 1),
    LIM_NUM(one_input_setup, iNotifyScheme, 2, 2, 4),
    LIM_NUM(one_input_setup, iSocketPort, 30750, 5001, 65535),
};

constexpr lim_field special_link_f[] = {
    LIM_NUM(special_link, background, 0, 0, 16),
    LIM_NUM(special_link, overlay1, 0, 0, 16),
    LIM_NUM(special_link, underlay1, 0, 0, 16),
    LIM_NUM(special_link, underlay2, 0, 0, 16),
    LIM_NUM(special_link, legend, 0, 0, 16),
    LIM_NUM(special_link, centroid, 0, 0, 16),
};

// The name first; a region whose name begins with a blank is not in use and
// is its name alone in check, repair and write.
constexpr lim_field region_f[] = {
    LIM_STR(one_protected_region, sname, ""),
    lim_guard(LIM_IF_NOT_BLANK, LIM_REF(one_protected_region, sname), LIM_REST),
    LIM_NUM(one_protected_region, ixcenter, 0, -50000000, 50000000),
    LIM_NUM(one_protected_region, iycenter, 0, -50000000, 50000000),
    LIM_NUM(one_protected_region, ixsize, 100000, 0, 50000000),
    LIM_NUM(one_protected_region, iysize, 100000, 0, 50000000),
    LIM_NUM(one_protected_region, iangle, 0, 0, 65535),
};

// The password is plain text in the file; it is kept out of every report.
constexpr lim_field web_user_f[] = {
    LIM_STR(one_web_user, sHost, "*"),
    LIM_STR(one_web_user, sName, ""),
    LIM_STR(one_web_user, sPassword, "", LIM_FLAG_SECRET),
};

} // namespace

// These definitions stand outside the unnamed namespace and after the extern declarations of
// desc_tavo.h. Without such a declaration in view, a constexpr object would have internal linkage
// and other source files could not link to it.
constexpr lim_struct lim_tbl_site_list = LIM_TABLE(site_list, site_list_f);
constexpr lim_struct lim_tbl_one_input_setup = LIM_TABLE(one_input_setup, one_input_f);
constexpr lim_struct lim_tbl_special_link = LIM_TABLE(special_link, special_link_f);
// The name row must stay first and the guard second, because LIM_REST applies to the rows behind
// the guard. A new row placed above the guard would also be handled for regions not in use.
constexpr lim_struct lim_tbl_one_protected_region = LIM_TABLE(one_protected_region, region_f);
constexpr lim_struct lim_tbl_one_web_user = LIM_TABLE(one_web_user, web_user_f);

namespace {

constexpr lim_field site_f[] = {
    LIM_STR(site_setup, sVersion, "8.09"),
    LIM_NUM(site_setup, lmmap_okay, 1, 0, 1),
    LIM_NUM(site_setup, isite_number, 0, -100000, 100000),
    LIM_NUM(site_setup, imax_clients, 3, 1, 30),
    LIM_SUB(site_setup, sites, lim_tbl_site_list),
};

// iInputCount comes before Def because it says how many elements count: with 2, Def[0] and Def[1]
// take part, and with the default 0 none do. Its upper limit INPUT_COUNT bounds that number.
constexpr lim_field input_f[] = {
    LIM_STR(input_setup, sVersion, "8.09"),
    LIM_NUM(input_setup, iInputCount, 0, 0, INPUT_COUNT),
    lim_counted(LIM_SUB(input_setup, Def, lim_tbl_one_input_setup), LIM_REF(input_setup, iInputCount)),
};

constexpr lim_field link_f[] = {
    LIM_STR(link_setup, sVersion, "8.09"),
    LIM_NUM(link_setup, ilink_map, 0, 0, 16),
    LIM_SUB(link_setup, link, lim_tbl_special_link),
};

// Has neither a version row nor a count; each region decides by its name whether its values
// follow.
constexpr lim_field protect_f[] = {
    LIM_SUB(protect_setup, protected_regions, lim_tbl_one_protected_region),
};

// User follows iUserCount, not iClientCount, which is a separate value with its own range of 1 to
// 100.
constexpr lim_field web_f[] = {
    LIM_STR(web_setup, sVersion, "8.09"),
    LIM_NUM(web_setup, iClientCount, 10, 1, 100),
    LIM_NUM(web_setup, iUserCount, 0, 0, WEB_USERS),
    LIM_NUM(web_setup, lUserLoginRequired, 0, 0, 1),
    lim_counted(LIM_SUB(web_setup, User, lim_tbl_one_web_user), LIM_REF(web_setup, iUserCount)),
};

} // namespace

constexpr lim_struct lim_tbl_site_setup = LIM_TABLE(site_setup, site_f);
constexpr lim_struct lim_tbl_input_setup = LIM_TABLE(input_setup, input_f);
constexpr lim_struct lim_tbl_link_setup = LIM_TABLE(link_setup, link_f);
constexpr lim_struct lim_tbl_protect_setup = LIM_TABLE(protect_setup, protect_f);
constexpr lim_struct lim_tbl_web_setup = LIM_TABLE(web_setup, web_f);
