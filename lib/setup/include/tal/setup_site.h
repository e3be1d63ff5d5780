// Members of the information-system setup set kept in setup_site.conf,
// setup_input.conf, setup_link.conf, setup_protect.conf and setup_web.conf:
// radar sites, input devices, link colour conversion, protected regions and
// web users.
#pragma once

#include <cstdint>

#include "tal/setup.h"

// One radar site; element 0 is the unknown site.
struct site_list {
  char site_name16[20];
  char site_name3[4];   // code, up to three characters
  uint8_t lChecked;     // fault check of the site
};

constexpr int SITE_COUNT = 31;

// Top level of setup_site.conf; member Site of tavo_setup.
struct site_setup {
  char sVersion[8];
  uint8_t lmmap_okay;   // memory-mapped I/O available
  int32_t isite_number;
  int32_t imax_clients;
  site_list sites[SITE_COUNT];
};

// One input device through which data files arrive.
struct one_input_setup {
  char sName[16];
  char sDirectory[48];
  char sPipeName[16];
  uint8_t iCommandLineSyntax;  // 0 pipe, 1 path names
  uint8_t iNotifyScheme;       // 2 polling, 4 TCP/IP socket
  uint16_t iSocketPort;
};

constexpr int INPUT_COUNT = 16;

// Top level of setup_input.conf; member Input of tavo_setup.
struct input_setup {
  char sVersion[8];
  uint32_t iInputCount;  // devices in use
  one_input_setup Def[INPUT_COUNT];
};

// Levels to which link output converts the special colours.
struct special_link {
  uint8_t background;
  uint8_t overlay1;
  uint8_t underlay1;
  uint8_t underlay2;    // underlays 2 and 3
  uint8_t legend;
  uint8_t centroid;
};

// Top level of setup_link.conf; member link of tavo_setup.
struct link_setup {
  char sVersion[8];
  uint8_t ilink_map[16];  // level that each of the 16 colour levels becomes
  special_link link;
};

// A protected region: a rectangle around a point relative to the radar.
// A name beginning with a blank marks the region as not in use.
struct one_protected_region {
  int32_t ixcenter;     // centimetres east
  int32_t iycenter;     // centimetres north
  int32_t ixsize;       // centimetres
  int32_t iysize;
  uint16_t iangle;      // 16-bit binary angle
  char sname[12];
};

constexpr int PROTECTED_REGIONS = 32;

// Top level of setup_protect.conf; member protect of tavo_setup; no version.
struct protect_setup {
  one_protected_region protected_regions[PROTECTED_REGIONS];
};

// One web user; the password is kept and written as plain text.
struct one_web_user {
  char sHost[16];
  char sName[16];
  char sPassword[16];
};

constexpr int WEB_USERS = 20;

// Top level of setup_web.conf; member Web of tavo_setup.
struct web_setup {
  char sVersion[8];
  uint32_t iClientCount;
  uint32_t iUserCount;   // users in use
  uint8_t lUserLoginRequired;
  one_web_user User[WEB_USERS];
};
