// The information-system setup set: seven members, each kept in a file of
// its own under its own structure name (descriptor family lim_desc_tavo of
// tal/tavo_desc.h).
#pragma once

#include "tal/setup.h"
#include "tal/setup_device.h"
#include "tal/setup_misc.h"
#include "tal/setup_site.h"
#include "tal/tavo_desc.h"

struct tavo_setup {
  link_setup link;        // setup_link.conf; its sVersion is the set's version
  misc_setup misc;        // setup_misc.conf
  protect_setup protect;  // setup_protect.conf, no version
  device_setup device;    // setup_device.conf
  site_setup Site;        // setup_site.conf
  input_setup Input;      // setup_input.conf
  web_setup Web;          // setup_web.conf
  uint8_t spare[100];     // room the set keeps for growth; in no file
};
static_assert(sizeof(tavo_setup) == 10132);

// Members of the set, in order.
enum tavo_member : int {
  TAVO_MEMBER_LINK,
  TAVO_MEMBER_MISC,
  TAVO_MEMBER_PROTECT,
  TAVO_MEMBER_DEVICE,
  TAVO_MEMBER_SITE,
  TAVO_MEMBER_INPUT,
  TAVO_MEMBER_WEB,
  TAVO_MEMBERS
};

// One member from or to its file below TAVO_CONFIG (host null or empty: the
// local file).  A read gives the member its defaults and then the file's
// values; a write writes a copy stamped "8.09" (protect: unstamped).
tal_status lim_read_tavo_member(const char *host, tavo_setup *set, int member);
tal_status lim_write_tavo_member(const char *host, const tavo_setup *set, int member);
// The whole set: zero bytes and defaults over the set, then every member from
// its file.  Every member is read (or written) even after a failure; the
// result is the last failure, with the path of its file, or success.
tal_status lim_read_tavo_setup(const char *host, tavo_setup *set);
tal_status lim_write_tavo_setup(const char *host, const tavo_setup *set);
