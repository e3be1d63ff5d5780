// The INU menu: platform stabilisation, the INU's serial line, angle signs
// and offsets, and the serial INU simulator's motion.
#include <cstddef>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using nv = kor8_nv;

// The condition functions reach the record through the edit cursor. inuMenu passes whole-record
// cursors, so c->edit points at the start of a kor8_nv; cursors shifted into a sub-structure would
// make this cast read the wrong fields.
const nv *rec(const menuCursors *c) { return reinterpret_cast<const nv *>(c->edit); }
bool stab(const menuCursors *c) { return rec(c)->lstabilized != 0; }
// Separate from stab: either switch may be on without the other, so the simulator rows depend on
// lInuSimulate alone.
bool sim(const menuCursors *c) { return rec(c)->lInuSimulate != 0; }

// Adds the place of an axis block in the record to the place of a field in that block, so the
// roll, pitch and heading rows share the field names of kor8_inusetup.
#define AT(member, f) static_cast<uint32_t>(offsetof(nv, member) + offsetof(kor8_inusetup, f))
#define NUM(fmt, off, kind, cond) {fmt, off, kind, ME_NUMBER, 0, nullptr, nullptr, 0, 0, cond, nullptr}
#define YES(fmt, off, cond) {fmt, off, MF_BOOL8, ME_YESNO, 0, nullptr, nullptr, 0, 0, cond, nullptr}
// Text rows carry a length of 79 and a text mode of 1; the two macros above leave both at 0.
#define WORD(fmt, off, cond) {fmt, off, MF_TEXT, ME_TEXT, 0, nullptr, nullptr, 79, 1, cond, nullptr}

// Each switch stands ahead of the rows that depend on it and has a null condition itself, so it
// does not depend on its own value. The dead time is an integer with a scale of 0.001, shown in
// seconds: a stored 2500 reads as 2.5 sec.
const menuItem kInuItems[] = {
    YES("Use platform stabilization algorithms: %s          ", offsetof(nv, lstabilized), nullptr),
    WORD("  Serial port: %-37s", offsetof(nv, inu_device), stab),
    NUM("  Baud rate for INU: %5.0f                          ", offsetof(nv, inu_baudrate), MF_I32, stab),
    YES("  Negate sign of Roll angles:    %s                ", AT(rollsetup, lnegate), stab),
    YES("  Negate sign of Pitch angles:   %s                ", AT(pitchsetup, lnegate), stab),
    YES("  Negate sign of Heading angles: %s                ", AT(headsetup, lnegate), stab),
    NUM("  Roll offset from true orientation:   %7.2f deg  ", AT(rollsetup, fangle_offset), MF_F32, stab),
    NUM("  Pitch offset from true orientation:  %7.2f deg  ", AT(pitchsetup, fangle_offset), MF_F32, stab),
    NUM("  Heading offset from true orientation:%7.2f deg  ", AT(headsetup, fangle_offset), MF_F32, stab),
    NUM("  Upper pedestal angle auto-soft-limit:%7.2f deg  ", offsetof(nv, fInuMaxPedEL), MF_F32, stab),
    {"  Dead INU detection time: %4.1f sec                 ", offsetof(nv, inu_deadtime), MF_U32, ME_NUMBER, 0.001,
     nullptr, nullptr, 0, 0, stab, nullptr},
    YES("  Enable stabilization for invalid data: %s        ", offsetof(nv, linu_inv_ignore), stab),
    YES("  Ignore CRC errors in INU data stream: %s         ", offsetof(nv, linu_crcignore), stab),
    YES("Serial INU Simulation: %s                          ", offsetof(nv, lInuSimulate), nullptr),
    WORD("  Simulator port: %-34s", offsetof(nv, sInuSimDevice), sim),
    NUM("  Simulator Baud rate: %6.0f                       ", offsetof(nv, iInuSimBaudRate), MF_I32, sim),
    NUM("  Amplitude of motion for Roll axis:   %7.2f deg  ", AT(rollsetup, fsim_amplitude), MF_F32, sim),
    NUM("  Amplitude of motion for Pitch axis:  %7.2f deg  ", AT(pitchsetup, fsim_amplitude), MF_F32, sim),
    NUM("  Amplitude of motion for Heading axis:%7.2f deg  ", AT(headsetup, fsim_amplitude), MF_F32, sim),
    NUM("  Center of motion for Roll axis:      %7.2f deg  ", AT(rollsetup, fsim_center), MF_F32, sim),
    NUM("  Center of motion for Pitch axis:     %7.2f deg  ", AT(pitchsetup, fsim_center), MF_F32, sim),
    NUM("  Center of motion for Heading axis:   %7.2f deg  ", AT(headsetup, fsim_center), MF_F32, sim),
    NUM("  Period of motion for Roll axis:   %6.1f sec      ", AT(rollsetup, fsim_period), MF_F32, sim),
    NUM("  Period of motion for Pitch axis:  %6.1f sec      ", AT(pitchsetup, fsim_period), MF_F32, sim),
    NUM("  Period of motion for Heading axis:%6.1f sec      ", AT(headsetup, fsim_period), MF_F32, sim),
};

#undef AT
#undef NUM
#undef YES
#undef WORD

} // namespace

void inuMenu() {
  menuTitle("Inertial Navigation Unit (INU) Setups", "INU");
  const menuCursors c = menuWholeRecord();
  // The count comes from the array size, so a new row needs no other change here.
  menuRun(kInuItems, static_cast<int>(sizeof kInuItems / sizeof kInuItems[0]), &c);
}
