// Output devices of the information system (setup_device.conf): device
// records with a member chosen by the device type, archive media chosen by
// the medium type, and network delivery settings.
#pragma once

#include <cstdint>

#include "tal/setup.h"

struct printer_device {
  int16_t iwidth;       // pixels
  int16_t iheight;      // pixels
  uint8_t iPaperSize;   // 0 letter, 1 legal, 2 11 x 17 in, 3 A4, 4 A3
  char squeue[24];      // print queue
};

struct window_device {
  int16_t iwidth;       // initial image size and offset, pixels
  int16_t iheight;
  int16_t ixpos;
  int16_t iypos;
  int16_t imoviecnt;    // frames
  uint8_t iToolState;   // slide show: 1 disabled at start-up
  char sdisplay[24];
};

struct link_device {
  int16_t iwidth;
  int16_t iheight;
  uint8_t isub_type;    // link format 1 or 2
  char sdevice[24];
};

struct tape_device {
  char sdevice[24];
};

struct mo_device {
  char sMountPoint[24];
  char sdevice[24];
  char sdevice_raw[24];
  uint8_t iFsType;      // 0 HFS, 1 VXFS
};

struct lda_device {
  char sDirectory[81];
};

struct dvd_device {
  char sMountPoint[24];
  char sdevice[24];
  uint32_t iBufSize;    // megabytes
};

// Archive medium: 1 tape, 2 magneto-optical disk, 3 directory, 4 DVD.
struct archive_device {
  uint8_t isub_type;
  union {
    tape_device Tape;
    mo_device Mo;
    lda_device Lda;
    dvd_device Dvd;
  } asi;
};

// Products written as files and delivered to another host.
struct network_device {
  int16_t iwidth;            // pixels (file formats 3, 4, 7 to 11)
  int16_t iheight;
  uint8_t ifile_format;      // 1 own format ... 11 pipe
  uint8_t iname_format;
  uint8_t iCompress;         // 0 none, 1 compress, 2 gzip, 3 TIFF PackBits
  uint8_t inotify_scheme;    // 2 none, 3 NORDRAD1, 4 TCP/IP, 5 rename, 6 UNIX
  uint32_t itcpip_port;      // notification schemes 4 and 6
  char snode_name[48];
  uint8_t icopy_scheme;      // 0 none, 1 copy, 2 remote copy, 3 script, 4 secure copy
  char sdirectory[81];
  uint8_t iCommandLineSyntax;  // file format 11: 0 pipe, 1 path names
  char sPipeName[16];        // file format 11
  char sScriptName[16];      // copy scheme 3
  char sUserName[16];        // copy schemes 2, 3, 4
  char sPassword[16];        // copy scheme 3; written scrambled
};

// Device types (idev_type).
enum : uint8_t {
  DEV_PRINTER = 2,
  DEV_WINDOW = 3,
  DEV_PLACEHOLDER = 4,
  DEV_ARCHIVE = 6,
  DEV_NETWORK = 7,
  DEV_LINK = 9,
};

struct device_def {
  uint8_t idev_type;
  int8_t iunit_num;
  uint16_t iskip_time;  // seconds between outputs
  char salias[16];
  union {
    printer_device printer;
    window_device window;
    archive_device archive;
    network_device network;
    link_device link;
  } dsi;
};

constexpr int DEVICE_COUNT = 24;

// Top level of setup_device.conf; member device of tavo_setup.
struct device_setup {
  char sVersion[8];
  int32_t idevcount;    // devices in use
  device_def def[DEVICE_COUNT];
};

static_assert(sizeof(network_device) == 208 && sizeof(archive_device) == 88);
static_assert(sizeof(device_def) == 228 && sizeof(device_setup) == 12 + DEVICE_COUNT * 228);
