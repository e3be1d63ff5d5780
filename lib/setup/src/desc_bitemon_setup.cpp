// Descriptor tables of the BITE setup (lim_desc_bitemon) and the read and
// write functions of bitemon.conf and bitemon_wgt.conf.
#include <cerrno>
#include <cstring>
#include <new>

#include "tal/bitemon_setup.h"
#include "tal/setup_file.h"
#include "tal/setup_table.h"

namespace {

// lcontrol_unit and lQBite matter beyond the unit itself: lim_write_bitemon_setup copies them into
// the selector bytes of the fields that belong to the unit.
constexpr lim_field unit_f[] = {
    LIM_NUM(bitemon_unit_info, lcontrol_unit, 0, 0, 1),
    // The default lies below the minimum: a repair of the defaults reports
    // "changed from 0 to 0".
    LIM_NUM(bitemon_unit_info, iunit_length, 0, 3, 128),
    LIM_NUM(bitemon_unit_info, iunit_id, 0, 0, 255),
    LIM_NUM(bitemon_unit_info, lQBite, 0, 0, 1),
    LIM_STR(bitemon_unit_info, sName, ""),
};
constexpr lim_struct unit_t = LIM_TABLE(bitemon_unit_info, unit_f);

// Both state members run from 1 to 3, so a record of zero bytes is out of range until it has been
// given its defaults.
constexpr lim_field status_f[] = {
    LIM_STR(bitemon_status_info, low_text, ""),
    LIM_STR(bitemon_status_info, high_text, ""),
    LIM_NUM(bitemon_status_info, flag_state, 3, 1, 3),
    LIM_NUM(bitemon_status_info, iFlags, 0, 0, 255),
    LIM_NUM(bitemon_status_info, disable_state, 3, 1, 3),
    LIM_NUM(bitemon_status_info, disable_field, 0, 0, 255),
};
constexpr lim_struct status_t = LIM_TABLE(bitemon_status_info, status_f);

// The last numbers of a guard count entries after it: how many it covers and, for LIM_IF_NEXT_SET,
// how many it tests. A field added to a guarded group needs both raised. The default fcolor_state
// of 3 counts as set, so a default record still has its first colour group visited. ltavo_flag is
// guarded by itself and so appears in the trimmed modes only when it is 1.
constexpr lim_field control_f[] = {
    LIM_STR(bitemon_control_info, out_text, ""),
    LIM_STR(bitemon_control_info, in_text, ""),
    LIM_NUM(bitemon_control_info, lbutton_in_high, 0, 0, 1),
    LIM_NUM(bitemon_control_info, button_flags, 0, 0, 255),
    // Colour field group: visited in the trimmed modes only when one is set.
    lim_guard(LIM_IF_NEXT_SET, {}, 3, 3),
    LIM_NUM(bitemon_control_info, fcolor_fieldnum, 0, 0, 255),
    LIM_NUM(bitemon_control_info, fcolor_state, 3, 1, 3),
    LIM_NUM(bitemon_control_info, fcolor_color, 0, 0, 3),
    lim_guard(LIM_IF_NEXT_SET, {}, 2, 2),
    LIM_NUM(bitemon_control_info, button_in_color, 0, 0, 3),
    LIM_NUM(bitemon_control_info, button_out_color, 0, 0, 3),
    lim_guard(LIM_IF_SET, LIM_REF(bitemon_control_info, ltavo_flag), 1),
    LIM_NUM(bitemon_control_info, ltavo_flag, 0, 0, 1),
};
constexpr lim_struct control_t = LIM_TABLE(bitemon_control_info, control_f);

// A cleared record differs from a default one in fCalSlope, iFormatLeft and disable_state; the
// last two would then lie below their minimum of 1.
constexpr lim_field qbite_f[] = {
    LIM_STR(qbite_status_info, sUnitsText, ""),
    LIM_NUM(qbite_status_info, fCalSlope, 1, -1000, 1000),
    LIM_NUM(qbite_status_info, fCalOffset, 0, -1000, 1000),
    LIM_NUM(qbite_status_info, fFaultThreshold, 0, -1000, 1000),
    LIM_NUM(qbite_status_info, fCriticalThreshold, 0, -1000, 1000),
    LIM_NUM(qbite_status_info, iFormatLeft, 1, 1, 9),
    LIM_NUM(qbite_status_info, iFormatRight, 0, 0, 9),
    LIM_NUM(qbite_status_info, lSigned, 0, 0, 1),
    LIM_NUM(qbite_status_info, iFaultMask, 0, 0, 7),
    LIM_NUM(qbite_status_info, disable_state, 3, 1, 3),
    LIM_NUM(qbite_status_info, disable_field, 0, 0, 255),
};
constexpr lim_struct qbite_t = LIM_TABLE(qbite_status_info, qbite_f);

// The member of cs follows the record's own selector bytes in every mode,
// QBITE before control.
int choose_cs(const void *record, int) {
  // The result is a position in cs_c, not a selector value. With both bytes set the first test
  // wins and gives 2, which is cs.Q_Sts; with neither set the result is 0, cs.sts.
  auto *f = static_cast<const bitemon_field_def *>(record);
  if (f->__lQBite) return 2;
  if (f->__lcontrol_unit) return 1;
  return 0;
}
// The order must agree with the numbers that choose_cs returns; LIM_ANY leaves the choice to that
// function.
constexpr lim_case cs_c[] = {
    {LIM_ANY, nullptr, "cs.sts", offsetof(bitemon_field_def, cs.sts), &status_t},
    {LIM_ANY, nullptr, "cs.cnt", offsetof(bitemon_field_def, cs.cnt), &control_t},
    {LIM_ANY, nullptr, "cs.Q_Sts", offsetof(bitemon_field_def, cs.Q_Sts), &qbite_t},
};

// The selector bytes come before the select entry, so that a read has stored the file's values by
// the time choose_cs looks at them.
constexpr lim_field field_f[] = {
    LIM_NUM(bitemon_field_def, ldisabled, 1, 0, 1),
    LIM_NUM(bitemon_field_def, iunit, 0, 0, 7),
    LIM_NUM(bitemon_field_def, ibyte, 0, 0, 127),
    LIM_NUM(bitemon_field_def, ibit, 0, 0, 6),
    LIM_STR(bitemon_field_def, name_text, ""),
    LIM_NUM(bitemon_field_def, __lcontrol_unit, 0, 0, 1),
    LIM_NUM(bitemon_field_def, __lQBite, 0, 0, 1),
    lim_select(LIM_REF(bitemon_field_def, __lQBite), LIM_SEL_LIVE, cs_c, choose_cs),
};
constexpr lim_struct field_t = LIM_TABLE(bitemon_field_def, field_f);

// Each count precedes the array it governs, so a read knows the file's count before it reaches the
// elements. At least one unit is required, while ifield_cnt may be 0.
constexpr lim_field setup_f[] = {
    LIM_NUM(bitemon_setup, iunit_cnt, 1, 1, BITEMON_UNITS),
    LIM_NUM(bitemon_setup, ifield_cnt, 1, 0, BITEMON_FIELDS),
    LIM_NUM(bitemon_setup, lDisplayIO, 1, 0, 1),
    lim_counted(LIM_SUB(bitemon_setup, units, unit_t), LIM_REF(bitemon_setup, iunit_cnt)),
    lim_counted(LIM_SUB(bitemon_setup, fields, field_t), LIM_REF(bitemon_setup, ifield_cnt)),
};
constexpr lim_struct setup_t = LIM_TABLE(bitemon_setup, setup_f);

// An element of three zeros is skipped whole in the trimmed modes.
constexpr lim_field statcont_f[] = {
    lim_guard(LIM_IF_NEXT_SET, {}, LIM_REST, 3),
    LIM_NUM(bitemonWgt_StatContDef, iPanelNum, 0, 0, BITEMON_PANELS),
    LIM_NUM(bitemonWgt_StatContDef, iX, 0, 0, 10000),
    LIM_NUM(bitemonWgt_StatContDef, iY, 0, 0, 10000),
};
constexpr lim_struct statcont_t = LIM_TABLE(bitemonWgt_StatContDef, statcont_f);

// A link not in use is its lAlloced key alone in the trimmed modes.
constexpr lim_field panel_f[] = {
    LIM_NUM(bitemonWgt_Panel, lAlloced, 0, 0, 1),
    lim_guard(LIM_IF_SET, LIM_REF(bitemonWgt_Panel, lAlloced), LIM_REST),
    LIM_NUM(bitemonWgt_Panel, iPanelNum, 0, 0, BITEMON_PANELS),
    LIM_NUM(bitemonWgt_Panel, iX, 0, 0, 10000),
    LIM_NUM(bitemonWgt_Panel, iY, 0, 0, 10000),
    LIM_NUM(bitemonWgt_Panel, iNewPanelNum, 0, 0, BITEMON_PANELS),
    LIM_NUM(bitemonWgt_Panel, iNewPanelX, 0, 0, 10000),
    LIM_NUM(bitemonWgt_Panel, iNewPanelY, 0, 0, 10000),
    LIM_NUM(bitemonWgt_Panel, iNewPanelWidth, 250, 0, 10000),
    LIM_NUM(bitemonWgt_Panel, iNewPanelHeight, 250, 0, 10000),
    LIM_STR(bitemonWgt_Panel, sNewPanelTitle, ""),
    LIM_STR(bitemonWgt_Panel, sNewPanelGIFFile, ""),
};
constexpr lim_struct panel_t = LIM_TABLE(bitemonWgt_Panel, panel_f);

// Neither array has a count. The guards in the element tables trim unused elements instead.
constexpr lim_field wgt_f[] = {
    LIM_SUB(bitemonWgt_setup, statCont, statcont_t),
    LIM_SUB(bitemonWgt_setup, panels, panel_t),
};
constexpr lim_struct wgt_t = LIM_TABLE(bitemonWgt_setup, wgt_f);

// Lookup by structure name goes through this list, so a new table has to be added here before it
// can be asked for by its own name. Nested tables are listed too.
constexpr const lim_struct *family_s[] = {
    &setup_t, &unit_t, &field_t, &status_t, &control_t, &qbite_t, &wgt_t, &statcont_t, &panel_t,
};
// The length is derived from the array, so adding a pointer above is enough.
constexpr lim_family family{family_s, sizeof family_s / sizeof family_s[0]};

} // namespace

tal_status lim_desc_bitemon(const char *structName, void *object, int mode, const char *prefix, void *io) {
  return lim_desc_table(&family, structName, object, mode, prefix, io);
}

// Has no prefix parameter, which gives it the form that the read and write helpers take as their
// binder.
tal_status lim_bind_bitemon(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, lim_desc_bitemon);
}

tal_status lim_read_bitemon_setup(const char *host, bitemon_setup *setup) {
  return lim_readCleared(host, "bitemon.conf", "bitemon_setup", setup, sizeof *setup, lim_bind_bitemon);
}

// Writes from a private copy, because the selector bytes must be set and the caller's record is
// const. For a field with iunit 2 where units[2].lQBite is 1, __lQBite becomes 1, choose_cs
// returns 2 and cs.Q_Sts is what gets written.
tal_status lim_write_bitemon_setup(const char *host, const bitemon_setup *setup) {
  // The copy names in every field the member that matches its unit; a field
  // whose unit index lies outside the table keeps its selector bytes.
  auto *copy = new (std::nothrow) bitemon_setup;
  // The nothrow form of new returns null when memory runs out, and that becomes a status instead
  // of an exception.
  if (!copy) return tal_errno_status_args(ENOMEM, 1, "bitemon.conf");
  memcpy(copy, setup, sizeof *copy);
  // Limits the loop to the array even if the caller's count is larger, as the record has not been
  // range checked at this point.
  int n = copy->ifield_cnt < BITEMON_FIELDS ? copy->ifield_cnt : BITEMON_FIELDS;
  for (int i = 0; i < n; i++) {
    bitemon_field_def &f = copy->fields[i];
    // Compares with the size of the table and not with iunit_cnt, so a unit past the count still
    // supplies its two flags.
    if (f.iunit >= BITEMON_UNITS) continue;
    f.__lcontrol_unit = copy->units[f.iunit].lcontrol_unit;
    f.__lQBite = copy->units[f.iunit].lQBite;
  }
  // The status is held until the copy is freed, so success and failure both release it.
  tal_status st = lim_writeStamped(host, "bitemon.conf", "bitemon_setup", copy, sizeof *copy, lim_bind_bitemon);
  delete copy;
  return st;
}

tal_status lim_read_bitemonWgt_setup(const char *host, bitemonWgt_setup *setup) {
  return lim_readCleared(host, "bitemon_wgt.conf", "bitemonWgt_setup", setup, sizeof *setup, lim_bind_bitemon);
}

// Needs no copy of its own, unlike the writer of bitemon_setup: these records hold no selector
// bytes to derive.
tal_status lim_write_bitemonWgt_setup(const char *host, const bitemonWgt_setup *setup) {
  return lim_writeStamped(host, "bitemon_wgt.conf", "bitemonWgt_setup", setup, sizeof *setup, lim_bind_bitemon);
}
