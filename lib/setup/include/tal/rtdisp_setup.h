// Real-time display setup rtdisp_setup (setup_rtdisp.conf) with its sender
// channels.  The record is copied byte for byte into the head of the
// display queue segment, where senders outside the suite read it: the
// layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/setup.h"

// A sender program name that is not a plain file name below TAVO_BIN.
constexpr tal_status LIM_BAD_XMT_NAME = 0x670010;

// lEnabled: which writer sends display rays.
enum : uint8_t { RTDISP_NONE = 0, RTDISP_APPLICATION = 1, RTDISP_ZEL8 = 2 };

struct rtdisp_channel_setup {
  char sXmtName[20];           // sender program below TAVO_BIN; empty: none
  char sBroadcastAddress[20];  // dotted decimal IPv4
  uint32_t iPortNum;           // UDP
};
static_assert(sizeof(rtdisp_channel_setup) == 44);
static_assert(offsetof(rtdisp_channel_setup, sBroadcastAddress) == 20);
static_assert(offsetof(rtdisp_channel_setup, iPortNum) == 40);

struct rtdisp_setup {
  char sVersion[8];
  uint8_t lEnabled;      // RTDISP_*
  uint8_t pad0[3];
  int16_t irtd_max_bins;
  int16_t iPriority;     // of the sender programs
  uint8_t lrtd_send_refl;
  uint8_t lrtd_send_velocity;
  uint8_t lrtd_send_width;
  uint8_t pad1;
  rtdisp_channel_setup Channel[6];  // channels 1 to 6 of the sender names
};
static_assert(sizeof(rtdisp_setup) == 284);
static_assert(offsetof(rtdisp_setup, lEnabled) == 8);
static_assert(offsetof(rtdisp_setup, irtd_max_bins) == 12);
static_assert(offsetof(rtdisp_setup, iPriority) == 14);
static_assert(offsetof(rtdisp_setup, lrtd_send_refl) == 16);
static_assert(offsetof(rtdisp_setup, lrtd_send_velocity) == 17);
static_assert(offsetof(rtdisp_setup, lrtd_send_width) == 18);
static_assert(offsetof(rtdisp_setup, Channel) == 20);
static_assert(offsetof(rtdisp_setup, Channel[5].iPortNum) == 20 + 5 * 44 + 40);

// setup_rtdisp.conf below TAVO_CONFIG (host null or empty) or on another host.
tal_status lim_read_rtdisp_setup(const char *host, rtdisp_setup *setup);
tal_status lim_write_rtdisp_setup(const char *host, const rtdisp_setup *setup);

// Whether a channel's sXmtName (20 bytes, NUL-terminated or full) may be
// started as TAVO_BIN followed by the name: a plain file name of graphic
// characters without "/" and "..".  LIM_BAD_XMT_NAME with the name as text
// otherwise (an empty name, which means no sender, included); the code that
// starts the senders reports and skips such a channel.
tal_status lim_check_sXmtName(const char *sXmtName);
