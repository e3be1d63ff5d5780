// Descriptor tables of the output devices (setup_device.conf): the device
// record's member chosen by the device type, the archive medium chosen by
// the medium type, and the field groups of a network device.
#include <cstring>

#include "desc_tavo.h"
#include "tal/setup_device.h"
#include "tal/setup_table.h"

namespace {

// ---- members -------------------------------------------------------------

// Height before width.
constexpr lim_field printer_f[] = {
    LIM_NUM(printer_device, iheight, 720, 0, 1100),
    LIM_NUM(printer_device, iwidth, 880, 0, 1500),
    LIM_NUM(printer_device, iPaperSize, 0, 0, 4),
    LIM_STR(printer_device, squeue, ""),
};

constexpr lim_field window_f[] = {
    LIM_NUM(window_device, iwidth, 640, 240, 1500),
    LIM_NUM(window_device, iheight, 480, 240, 1100),
    LIM_NUM(window_device, ixpos, 10, 0, 2048),
    LIM_NUM(window_device, iypos, 10, 0, 2048),
    LIM_NUM(window_device, imoviecnt, 10, 0, 300),
    LIM_NUM(window_device, iToolState, 1, 0, 1),
    LIM_STR(window_device, sdisplay, ""),
};

// Height before width.
constexpr lim_field link_f[] = {
    LIM_NUM(link_device, iheight, 160, 16, 320),
    LIM_NUM(link_device, iwidth, 128, 16, 256),
    LIM_NUM(link_device, isub_type, 1, 1, 2),
    LIM_STR(link_device, sdevice, ""),
};

constexpr lim_field tape_f[] = {LIM_STR(tape_device, sdevice, "")};

constexpr lim_field mo_f[] = {
    LIM_STR(mo_device, sMountPoint, ""),
    LIM_STR(mo_device, sdevice, ""),
    LIM_STR(mo_device, sdevice_raw, ""),
    LIM_NUM(mo_device, iFsType, 0, 0, 1),
};

constexpr lim_field lda_f[] = {LIM_STR(lda_device, sDirectory, "")};

constexpr lim_field dvd_f[] = {
    LIM_STR(dvd_device, sMountPoint, ""),
    LIM_STR(dvd_device, sdevice, ""),
    LIM_NUM(dvd_device, iBufSize, 200, 100, 1000),
};

// ---- a changed type starts its member from the member's defaults ---------

// The selector value that a record held on entry to its visit, noted by the
// first entry of its table (the visits of one thread nest, and a record's
// note is read before any other record of the same kind is visited).
struct EntryNote {
  const void *record;
  int64_t value;
};
thread_local EntryNote t_deviceType{nullptr, 0};
thread_local EntryNote t_medium{nullptr, 0};

bool decides_by_new_value(int mode) { return mode == LIM_MODE_REPAIR || mode >= LIM_MODE_READ; }

// The case for a selector value, or -1.
template <size_t N> int case_of(const lim_case (&cases)[N], int64_t value) {
  for (size_t c = 0; c < N; c++)
    if (cases[c].value == value) return static_cast<int>(c);
  return -1;
}

// The member chosen by the selector rule: the value just visited in repair
// and the reads, the value on entry in the other modes.  When the rule
// chooses another member than the entry value did, that member's storage
// (the whole union) is cleared and given the member's defaults before its
// fields are visited: no field shows the bytes of the member it replaced.
template <size_t N>
int choose_restarting(const lim_case (&cases)[N], const EntryNote &note, const void *record, int64_t now,
                      uint32_t unionOffset, uint32_t unionSize, int mode) {
  int64_t entry = note.record == record ? note.value : now;
  if (!decides_by_new_value(mode)) return case_of(cases, entry);
  int c = case_of(cases, now);
  if (c >= 0 && c != case_of(cases, entry)) {
    // The record is the caller's writable memory (the interpreter passes it
    // as const to its hooks only).
    auto *base = static_cast<uint8_t *>(const_cast<void *>(record));
    memset(base + unionOffset, 0, unionSize);
    // Twice: the second pass fills a nested member that the first chose.
    for (int pass = 0; pass < 2; pass++) lim_run_table(cases[c].sub, base + cases[c].offset, LIM_MODE_DEFAULT, "", nullptr);
  }
  return c;
}

} // namespace

constexpr lim_struct lim_tbl_printer_device = LIM_TABLE(printer_device, printer_f);
constexpr lim_struct lim_tbl_window_device = LIM_TABLE(window_device, window_f);
constexpr lim_struct lim_tbl_link_device = LIM_TABLE(link_device, link_f);
constexpr lim_struct lim_tbl_tape_device = LIM_TABLE(tape_device, tape_f);
constexpr lim_struct lim_tbl_mo_device = LIM_TABLE(mo_device, mo_f);
constexpr lim_struct lim_tbl_lda_device = LIM_TABLE(lda_device, lda_f);
constexpr lim_struct lim_tbl_dvd_device = LIM_TABLE(dvd_device, dvd_f);

namespace {

// ---- archive -------------------------------------------------------------

constexpr lim_case asi_c[] = {
    {1, nullptr, "asi.Tape", offsetof(archive_device, asi.Tape), &lim_tbl_tape_device},
    {2, nullptr, "asi.Mo", offsetof(archive_device, asi.Mo), &lim_tbl_mo_device},
    {3, nullptr, "asi.Lda", offsetof(archive_device, asi.Lda), &lim_tbl_lda_device},
    {4, nullptr, "asi.Dvd", offsetof(archive_device, asi.Dvd), &lim_tbl_dvd_device},
};

int note_medium(const void *record, int) {
  t_medium = {record, static_cast<const archive_device *>(record)->isub_type};
  return -1;
}

int choose_asi(const void *record, int mode) {
  auto *a = static_cast<const archive_device *>(record);
  return choose_restarting(asi_c, t_medium, record, a->isub_type, offsetof(archive_device, asi),
                           sizeof a->asi, mode);
}

constexpr lim_case note_c[] = {{LIM_ANY, nullptr, nullptr, 0, nullptr}};

constexpr lim_field archive_f[] = {
    lim_select(LIM_REF(archive_device, isub_type), LIM_SEL_LIVE, note_c, note_medium),
    LIM_NUM(archive_device, isub_type, 1, 1, 4),
    lim_select(LIM_REF(archive_device, isub_type), LIM_SEL_LIVE, asi_c, choose_asi),
};

// ---- network -------------------------------------------------------------

// Size groups by file format: the limits depend on the format.
constexpr lim_field net_image_f[] = {
    LIM_NUM(network_device, iheight, 480, 240, 1100),
    LIM_NUM(network_device, iwidth, 640, 240, 1500),
};
constexpr lim_struct net_image_t = lim_table("network_device/image", sizeof(network_device), net_image_f);
constexpr lim_field net_linkfmt_f[] = {
    LIM_NUM(network_device, iheight, 160, 16, 320),
    LIM_NUM(network_device, iwidth, 128, 16, 256),
};
constexpr lim_struct net_linkfmt_t = lim_table("network_device/link", sizeof(network_device), net_linkfmt_f);
constexpr lim_field net_pipe_f[] = {
    LIM_NUM(network_device, iheight, 480, 16, 1100),
    LIM_NUM(network_device, iwidth, 640, 16, 1500),
    LIM_NUM(network_device, iCommandLineSyntax, 0, 0, 1),
    LIM_STR(network_device, sPipeName, ""),
};
constexpr lim_struct net_pipe_t = lim_table("network_device/pipe", sizeof(network_device), net_pipe_f);
constexpr lim_case net_size_c[] = {
    {3, nullptr, nullptr, 0, &net_image_t},  {7, nullptr, nullptr, 0, &net_image_t},
    {8, nullptr, nullptr, 0, &net_image_t},  {9, nullptr, nullptr, 0, &net_image_t},
    {10, nullptr, nullptr, 0, &net_image_t}, {4, nullptr, nullptr, 0, &net_linkfmt_t},
    {11, nullptr, nullptr, 0, &net_pipe_t},
};

constexpr lim_field net_port_f[] = {LIM_NUM(network_device, itcpip_port, 30725, 5001, 65535)};
constexpr lim_struct net_port_t = lim_table("network_device/port", sizeof(network_device), net_port_f);
constexpr lim_case net_port_c[] = {
    {4, nullptr, nullptr, 0, &net_port_t},
    {6, nullptr, nullptr, 0, &net_port_t},
};

// Login groups by copy scheme; the user name's default depends on the scheme.
constexpr lim_field net_script_f[] = {
    LIM_STR(network_device, sUserName, ""),
    LIM_STR(network_device, sPassword, "", LIM_FLAG_SCRAMBLED | LIM_FLAG_SECRET),
    LIM_STR(network_device, sScriptName, "ftp"),
};
constexpr lim_struct net_script_t = lim_table("network_device/script", sizeof(network_device), net_script_f);
constexpr lim_field net_remote_f[] = {LIM_STR(network_device, sUserName, "operator")};
constexpr lim_struct net_remote_t = lim_table("network_device/remote", sizeof(network_device), net_remote_f);
constexpr lim_case net_login_c[] = {
    {3, nullptr, nullptr, 0, &net_script_t},
    {2, nullptr, nullptr, 0, &net_remote_t},
    {4, nullptr, nullptr, 0, &net_remote_t},
};

constexpr lim_field network_f[] = {
    LIM_NUM(network_device, ifile_format, 1, 1, 11),
    LIM_NUM(network_device, iname_format, 1, 1, 6),
    LIM_NUM(network_device, iCompress, 2, 0, 3),
    LIM_NUM(network_device, inotify_scheme, 2, 2, 6),
    LIM_NUM(network_device, icopy_scheme, 0, 0, 4),
    LIM_STR(network_device, sdirectory, ""),
    LIM_STR(network_device, snode_name, ""),
    lim_select(LIM_REF(network_device, ifile_format), LIM_SEL_ENTRY, net_size_c),
    lim_select(LIM_REF(network_device, inotify_scheme), LIM_SEL_ENTRY, net_port_c),
    lim_select(LIM_REF(network_device, icopy_scheme), LIM_SEL_ENTRY, net_login_c),
};

// ---- device record -------------------------------------------------------

} // namespace

constexpr lim_struct lim_tbl_archive_device = LIM_TABLE(archive_device, archive_f);
constexpr lim_struct lim_tbl_network_device = LIM_TABLE(network_device, network_f);

namespace {

// Types 4, 5 and 8 (and any other code) have no member.
constexpr lim_case dsi_c[] = {
    {DEV_PRINTER, nullptr, "dsi.printer", offsetof(device_def, dsi.printer), &lim_tbl_printer_device},
    {DEV_WINDOW, nullptr, "dsi.window", offsetof(device_def, dsi.window), &lim_tbl_window_device},
    {DEV_ARCHIVE, nullptr, "dsi.archive", offsetof(device_def, dsi.archive), &lim_tbl_archive_device},
    {DEV_NETWORK, nullptr, "dsi.network", offsetof(device_def, dsi.network), &lim_tbl_network_device},
    {DEV_LINK, nullptr, "dsi.link", offsetof(device_def, dsi.link), &lim_tbl_link_device},
};

int note_device_type(const void *record, int) {
  t_deviceType = {record, static_cast<const device_def *>(record)->idev_type};
  return -1;
}

int choose_dsi(const void *record, int mode) {
  auto *d = static_cast<const device_def *>(record);
  return choose_restarting(dsi_c, t_deviceType, record, d->idev_type, offsetof(device_def, dsi), sizeof d->dsi,
                           mode);
}

constexpr lim_field def_f[] = {
    lim_select(LIM_REF(device_def, idev_type), LIM_SEL_LIVE, note_c, note_device_type),
    LIM_NUM(device_def, idev_type, DEV_WINDOW, 2, 9),
    LIM_NUM(device_def, iunit_num, 1, 1, 24),
    LIM_NUM(device_def, iskip_time, 0, 0, 3600),
    LIM_STR(device_def, salias, ""),
    lim_select(LIM_REF(device_def, idev_type), LIM_SEL_LIVE, dsi_c, choose_dsi),
};

} // namespace

constexpr lim_struct lim_tbl_device_def = LIM_TABLE(device_def, def_f);

namespace {
constexpr lim_field setup_f[] = {
    LIM_STR(device_setup, sVersion, "8.09"),
    LIM_NUM(device_setup, idevcount, 0, 0, DEVICE_COUNT),
    lim_counted(LIM_SUB(device_setup, def, lim_tbl_device_def), LIM_REF(device_setup, idevcount)),
};
} // namespace

constexpr lim_struct lim_tbl_device_setup = LIM_TABLE(device_setup, setup_f);
