// The information-system setup set: its table and the read and write
// functions of its member files.
#include <cerrno>
#include <cstring>
#include <new>

#include "desc_tavo.h"
#include "tal/setup_file.h"
#include "tal/setup_table.h"
#include "tal/tavo_setup.h"

namespace {

// Binding the name "tavo_setup" walks all seven members through these nested tables in one pass,
// which is how lim_read_tavo_setup sets its defaults. The files go another way: each is bound
// under its own member's structure name, taken from MEMBERS.
constexpr lim_field set_f[] = {
    LIM_SUB(tavo_setup, link, lim_tbl_link_setup),
    LIM_SUB(tavo_setup, misc, lim_tbl_misc_setup),
    LIM_SUB(tavo_setup, protect, lim_tbl_protect_setup),
    LIM_SUB(tavo_setup, device, lim_tbl_device_setup),
    LIM_SUB(tavo_setup, Site, lim_tbl_site_setup),
    LIM_SUB(tavo_setup, Input, lim_tbl_input_setup),
    LIM_SUB(tavo_setup, Web, lim_tbl_web_setup),
};

} // namespace

constexpr lim_struct lim_tbl_tavo_setup = LIM_TABLE(tavo_setup, set_f);

namespace {

struct Member {
  const char *file;
  const char *structName;
  size_t offset;
  size_t size;
  bool stamped;  // has an sVersion
};

// A member number is a position in this list, so reordering the rows changes what callers' numbers
// mean. The array length is fixed by TAVO_MEMBERS: a surplus row does not compile, but a lacking
// one leaves a zeroed row with null names.
constexpr Member MEMBERS[TAVO_MEMBERS] = {
    {"setup_link.conf", "link_setup", offsetof(tavo_setup, link), sizeof(link_setup), true},
    {"setup_misc.conf", "misc_setup", offsetof(tavo_setup, misc), sizeof(misc_setup), true},
    {"setup_protect.conf", "protect_setup", offsetof(tavo_setup, protect), sizeof(protect_setup), false},
    {"setup_device.conf", "device_setup", offsetof(tavo_setup, device), sizeof(device_setup), true},
    {"setup_site.conf", "site_setup", offsetof(tavo_setup, Site), sizeof(site_setup), true},
    {"setup_input.conf", "input_setup", offsetof(tavo_setup, Input), sizeof(input_setup), true},
    {"setup_web.conf", "web_setup", offsetof(tavo_setup, Web), sizeof(web_setup), true},
};

} // namespace

// This sets no defaults itself; lim_read_tavo_setup does that before it calls here. A number such
// as -1 gets an EINVAL status before MEMBERS is indexed.
tal_status lim_read_tavo_member(const char *host, tavo_setup *set, int member) {
  if (member < 0 || member >= TAVO_MEMBERS) return tal_errno_status_args(EINVAL, 2, "tavo_setup member %d", member);
  const Member &m = MEMBERS[member];
  return lim_readFile(host, m.file, m.structName, reinterpret_cast<char *>(set) + m.offset, lim_bind_tavo);
}

tal_status lim_write_tavo_member(const char *host, const tavo_setup *set, int member) {
  if (member < 0 || member >= TAVO_MEMBERS) return tal_errno_status_args(EINVAL, 2, "tavo_setup member %d", member);
  const Member &m = MEMBERS[member];
  const void *object = reinterpret_cast<const char *>(set) + m.offset;
  if (m.stamped) return lim_writeStamped(host, m.file, m.structName, object, m.size, lim_bind_tavo);
  // No version field: written as it is, from a copy (the writer takes a
  // writable record).
  auto *copy = new (std::nothrow) char[m.size];
  // The nothrow form of new turns lack of memory into a status, so lim_write_tavo_setup can still
  // go on to the next member.
  if (!copy) return tal_errno_status_args(ENOMEM, 1, m.file);
  memcpy(copy, object, m.size);
  tal_status st = lim_writeFile(host, m.file, m.structName, copy, lim_bind_tavo);
  delete[] copy;
  return st;
}

tal_status lim_read_tavo_setup(const char *host, tavo_setup *set) {
  // Bytes that no table row covers, padding among them, start as zero; the default pass then fills
  // the fields that have rows.
  memset(set, 0, sizeof *set);
  tal_status st = lim_bind_tavo("tavo_setup", set, LIM_MODE_DEFAULT, nullptr);
  if (!tal_ok(st)) return st;
  for (int m = 0; m < TAVO_MEMBERS; m++) {
    tal_status s = lim_read_tavo_member(host, set, m);
    // A failed file does not stop the others, and the last failure wins: if members 1 and 4 fail,
    // the rest are still read and the status of 4 is returned.
    if (!tal_ok(s)) st = s;
  }
  return st;
}

tal_status lim_write_tavo_setup(const char *host, const tavo_setup *set) {
  tal_status st = TAL_SUCCESS;
  for (int m = 0; m < TAVO_MEMBERS; m++) {
    // Files are written one by one without rollback, so those already written stay when a later
    // one fails.
    tal_status s = lim_write_tavo_member(host, set, m);
    if (!tal_ok(s)) st = s;
  }
  return st;
}
