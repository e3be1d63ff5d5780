// The real-time display setup rtdisp_setup (setup_rtdisp.conf): its tables
// with the older keys of single-sender files, its file functions and the
// check of a sender program name.
#include <cctype>
#include <cstddef>
#include <cstring>

#include "desc_float_limits.h"
#include "desc_tavo_site.h"
#include "tal/rtdisp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"

namespace {

// Describes the real-time display setup as a table of general values and a table per sender
// channel, and adds alias rows that lead older single-sender keys to places inside the channels.
// The read and write functions go through lim_bind_tavo, whose family lists rtdisp_setup; the
// channel table is reached from there as a member. The name check stands apart and works on a bare
// string.
constexpr lim_field channel_f[] = {
    LIM_STR(rtdisp_channel_setup, sXmtName, "dispfeed"),
    LIM_STR(rtdisp_channel_setup, sBroadcastAddress, "192.168.0.255"),
    LIM_N(rtdisp_channel_setup, iPortNum, 30730, 5001, 65535),
};

// Byte offset of channel i from the start of rtdisp_setup. The alias rows add a member offset to
// it: channel(2) plus that of sBroadcastAddress is where "sBroadcastAddress3" lands, since the old
// keys count from 1. The port alias starts at channel(0) and takes 6 steps of one channel size, so
// one irtd_port sets six ports. Neither i nor that 6 is checked against the array.
constexpr uint32_t channel(int i) { return static_cast<uint32_t>(offsetof(rtdisp_setup, Channel) + i * sizeof(rtdisp_channel_setup)); }
using Name = decltype(rtdisp_channel_setup::sXmtName);
using Address = decltype(rtdisp_channel_setup::sBroadcastAddress);

// The older keys follow the channels, so they win over the channel keys.
constexpr lim_field rtdisp_f[] = {
    LIM_STR(rtdisp_setup, sVersion, "8.09"),
    LIM_N(rtdisp_setup, lEnabled, 1, 0, 2),
    LIM_N(rtdisp_setup, irtd_max_bins, 500, 2, 3072),
    LIM_N(rtdisp_setup, iPriority, -4, -20, 20),
    LIM_N(rtdisp_setup, lrtd_send_refl, 1, 0, 1),
    LIM_N(rtdisp_setup, lrtd_send_velocity, 1, 0, 1),
    LIM_N(rtdisp_setup, lrtd_send_width, 0, 0, 1),
    LIM_SUB(rtdisp_setup, Channel, lim_tbl_rtdisp_channel_setup),
    lim_alias_str<Name>("sXmtName", channel(0) + offsetof(rtdisp_channel_setup, sXmtName)),
    lim_alias<uint32_t>("irtd_port", channel(0) + offsetof(rtdisp_channel_setup, iPortNum), 5001, 65535, 6,
                        sizeof(rtdisp_channel_setup)),
    lim_alias_str<Address>("sBroadcastAddress1", channel(0) + offsetof(rtdisp_channel_setup, sBroadcastAddress)),
    lim_alias_str<Address>("sBroadcastAddress2", channel(1) + offsetof(rtdisp_channel_setup, sBroadcastAddress)),
    lim_alias_str<Address>("sBroadcastAddress3", channel(2) + offsetof(rtdisp_channel_setup, sBroadcastAddress)),
};

} // namespace

constexpr lim_struct lim_tbl_rtdisp_channel_setup = LIM_TABLE(rtdisp_channel_setup, channel_f);
constexpr lim_struct lim_tbl_rtdisp_setup = LIM_TABLE(rtdisp_setup, rtdisp_f);

tal_status lim_read_rtdisp_setup(const char *host, rtdisp_setup *setup) {
  return lim_readCleared(host, "setup_rtdisp.conf", "rtdisp_setup", setup, sizeof *setup, lim_bind_tavo);
}

tal_status lim_write_rtdisp_setup(const char *host, const rtdisp_setup *setup) {
  return lim_writeStamped(host, "setup_rtdisp.conf", "rtdisp_setup", setup, sizeof *setup, lim_bind_tavo);
}

tal_status lim_check_sXmtName(const char *sXmtName) {
  // Takes the size from the member itself. At most that many characters are read, so a full field
  // without a terminating zero is accepted; the extra byte of name holds the zero.
  constexpr size_t size = sizeof(Name);
  char name[size + 1];
  size_t n = 0;
  while (n < size && sXmtName[n]) n++;
  memcpy(name, sXmtName, n);
  name[n] = 0;
  // Refuses an empty name, ".", any "/" and ".." at any place, so "a..b" fails as well as "..".
  bool plain = n > 0 && strcmp(name, ".") != 0 && !strchr(name, '/') && !strstr(name, "..");
  // isgraph also refuses blanks: "dispfeed" passes, "my feed" does not. The cast is needed because
  // a negative char is not a valid argument.
  for (size_t k = 0; plain && k < n; k++) plain = isgraph(static_cast<unsigned char>(name[k])) != 0;
  if (plain) return TAL_SUCCESS;
  // The name as text, its control characters shown as '?'.
  for (size_t k = 0; k < n; k++)
    if (!isprint(static_cast<unsigned char>(name[k]))) name[k] = '?';
  return tal_status_args(LIM_BAD_XMT_NAME, 1, name);
}
