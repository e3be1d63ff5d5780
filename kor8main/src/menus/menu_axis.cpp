// The axis setup menu: angle source, velocity sensing, travel limits,
// shutdown checks, antenna model and drive output of one axis.
#include <cstddef>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using ae = kor8_aesetup;

// The edit cursor points at raw bytes that axisCursors has already moved to one axis's setup, so
// this cast holds only for those cursors and not for whole-record ones. Every condition below
// reads through it, so each sees the edit copy with the answers given so far.
const ae *rec(const menuCursors *c) { return reinterpret_cast<const ae *>(c->edit); }

// menuRun calls these conditions afresh each time it reaches an item, so a changed answer shows or
// hides the questions after it within the same pass. A hidden question leaves its stored value as
// it was.
bool pedsim(const menuCursors *c) { return rec(c)->lpedsim != 0; }
bool synchro(const menuCursors *c) { return rec(c)->iang_source == 1; }
bool shaft(const menuCursors *c) { return rec(c)->iang_source == 2; }
// The source is tested as well because the index count keeps its value when another source is
// chosen. With A/B/Index, a count of 1 hides the sensor angle and 2 shows it.
bool shaftProx(const menuCursors *c) { return shaft(c) && rec(c)->iShaftIndxsPerRevol >= 2; }
// Anything other than 1 or 2 counts as parallel, so an out-of-range source, which the choice
// editor shows as "***", still gets the parallel questions.
bool parallel(const menuCursors *c) { return !synchro(c) && !shaft(c); }
bool tach(const menuCursors *c) { return rec(c)->lusetach != 0; }
// This and virtualTach cannot both hold, and one of them does whenever the tachometer is off. The
// two items that edit fvtach_fullspeed rely on that to ask for it once, under the fitting label.
bool synchroTach(const menuCursors *c) { return !tach(c) && synchro(c); }
bool virtualTach(const menuCursors *c) { return !tach(c) && !synchro(c); }
bool soft(const menuCursors *c) { return rec(c)->lsoftlimits_on != 0; }
bool shut(const menuCursors *c) { return rec(c)->lshutlimits_on != 0; }
// The check flag may stay set after the tachometer is turned off, so both are tested before its
// tolerances are asked.
bool tcal(const menuCursors *c) { return tach(c) && rec(c)->ltcal_shdn_check; }
bool uant(const menuCursors *c) { return rec(c)->luant_shdn_check != 0; }
bool accel(const menuCursors *c) { return rec(c)->laccelim_on != 0; }
bool balance(const menuCursors *c) { return rec(c)->lUseBalanceComp != 0; }

// The closing null is needed: menuEditChoice counts the choices up to it.
const char *const kSources[] = {"Parallel", "Synchro", "A/B/Index", nullptr};
// Entry i is the stored value for word i of kSources, so the two tables must keep the same order
// and length. The conditions synchro and shaft test for these values 1 and 2.
const int32_t kSourceValues[] = {0, 1, 2};
// Degrees per unit of a 16-bit binary angle. A typed 90 is divided by this and rounded to 16384,
// and a stored -16384 shows as -90.0.
constexpr double kBinAngle = 360.0 / 65536.0;

// Offsets count from the start of one axis's setup, not of the whole record, which lets one table
// serve both axes. The scale of 0 means 1, and an integer field then keeps only the whole part of
// what is typed: 12.7 becomes 12.
#define NUM(fmt, f, kind, cond) {fmt, offsetof(ae, f), kind, ME_NUMBER, 0, nullptr, nullptr, 0, 0, cond, nullptr}
// Addresses one element of a float array: at 0 is the minimum and at 1 the maximum, four bytes
// further on.
#define NUMAT(fmt, f, at, cond) \
  {fmt, static_cast<uint32_t>(offsetof(ae, f) + (at) * sizeof(float)), MF_F32, ME_NUMBER, 0, nullptr, nullptr, 0, 0, cond, nullptr}
// The kind decides how many bytes menuAsk reads and writes, so it has to match the width of the
// field.
#define YES(fmt, f, kind, cond) {fmt, offsetof(ae, f), kind, ME_YESNO, 0, nullptr, nullptr, 0, 0, cond, nullptr}

// Order matters: each conditional question comes after the one that its condition reads, so a new
// answer takes effect on the way down. Integer fields can use %f formats because the editor passes
// a double unless the conversion is d or x.
const menuItem kAxisItems[] = {
    YES("Use internal antenna simulator: %s                ", lpedsim, MF_BOOL8, nullptr),
    NUM("  Max simulated acceleration: %4.1f deg/sec/sec     ", fpedsim_accel, MF_F32, pedsim),
    {"Angle input signal source: %s               ", offsetof(ae, iang_source), MF_CHOICE8, ME_CHOICE, 0, kSources,
     kSourceValues, 0, 0, nullptr, nullptr},
    NUM("  Synchro reference frequency:%3.0f Hz               ", iSynchroFreqHZ, MF_I16, synchro),
    YES("  Shutdown for invalid synchro voltages: %s       ", lSynchroShdnCheck, MF_BOOL8, synchro),
    NUM("  Number of A/B ticks per Index pulse: %5.0f       ", iShaftTicksPerIndex, MF_I32, shaft),
    NUM("  Number of Index pulses per revolution: %3.0f       ", iShaftIndxsPerRevol, MF_I16, shaft),
    {"    Proximity sensor approximate angle:%6.1f deg  ", offsetof(ae, iShaftProxAngle), MF_I16, ME_NUMBER, kBinAngle,
     nullptr, nullptr, 0, 0, shaftProx, nullptr},
    YES("  Reverse direction of A/B quadrature lines: %s   ", lShaftReverseDir, MF_BOOL8, shaft),
    YES("  Sample lines from secondary KX-44: %s          ", lShaftSecKX44, MF_BOOL8, shaft),
    YES("  Angle  input format is BCD: %s                  ", lbcd_input, MF_BOOL8, parallel),
    NUM("  Number of bits for angle input: %2.0f               ", inbits, MF_U8, parallel),
    NUM("Angle offset from true orientation:%7.2f deg     ", fangle_offset, MF_F32, nullptr),
    YES("Use tachometer voltage to estimate velocity: %s   ", lusetach, MF_BOOL8, nullptr),
    NUM("  Tachometer calibration -- Level:%7.2f T-Units  ", ftach_cal_level, MF_F32, tach),
    NUM("  Tachometer calibration -- Speed:%7.2f deg/sec  ", ftach_cal_speed, MF_F32, tach),
    NUM("  Synchro Tach -- Full scale speed:%7.2f deg/sec ", fvtach_fullspeed, MF_F32, synchroTach),
    NUM("  Virtual Tach -- Full scale speed:%7.2f deg/sec ", fvtach_fullspeed, MF_F32, virtualTach),
    NUM("  Virtual Tach -- Differentiation window:%5.2f sec ", fvtach_time, MF_F32, virtualTach),
    NUM("  Virtual Tach -- Minimum travel:%5.2f deg/window  ", fvtach_mintravel, MF_F32, virtualTach),
    YES("  Virtual Tach -- Use antenna model predictor: %s ", lvtach_model, MF_F32, virtualTach),
    YES("Enforce soft limits of position travel: %s        ", lsoftlimits_on, MF_BOOL8, nullptr),
    NUMAT("  Minimum soft limit of travel:%7.2f deg         ", fsoftlimits, 0, soft),
    NUMAT("  Maximum soft limit of travel:%7.2f deg         ", fsoftlimits, 1, soft),
    YES("Enforce shutdown limits of position travel: %s    ", lshutlimits_on, MF_BOOL8, nullptr),
    NUMAT("  Minimum shutdown limit of travel:%7.2f deg     ", fshutlimits, 0, shut),
    NUMAT("  Maximum shutdown limit of travel:%7.2f deg     ", fshutlimits, 1, shut),
    YES("Force shutdown if tach/pos are inconsistent: %s   ", ltcal_shdn_check, MF_BOOL8, tach),
    NUM("  Permissible fixed error:    %5.2f deg/sec        ", ftcal_shdn_efix, MF_F32, tcal),
    NUM("  Permissible relative error: %5.2f %%              ", ftcal_shdn_pcnt, MF_F32, tcal),
    YES("Force shutdown for unresponsive antenna: %s       ", luant_shdn_check, MF_BOOL8, nullptr),
    NUM("  Permissible tach prediction error:%5.1f T-Units  ", fuant_shdn_terr, MF_F32, uant),
    NUM("  Maximum duration of such error:%5.1f sec         ", fuant_shdn_time, MF_F32, uant),
    NUM("Moment of Inertia:%6.2f (D-Units / T-Units/sec)   ", fmom_inertia, MF_F32, nullptr),
    YES("Enforce model-based acceleration limits: %s       ", laccelim_on, MF_BOOL8, nullptr),
    NUM("  Maximum acceleration: %5.1f deg/sec/sec          ", faccelim_degss, MF_F32, accel),
    NUM("  Extension of bound toward zero drive: %3.0f%%       ", iaccelim_zreach, MF_U8, accel),
    YES("Use drive compensation for unbalanced antenna: %s ", lUseBalanceComp, MF_BOOL8, nullptr),
    NUM("  Neutral droop position of antenna:%6.1f deg     ", fBalanceCompAngle, MF_F32, balance),
    NUM("  Drive required 90-deg off neutral:%6.1f D-Units ", fBalanceCompDrive, MF_F32, balance),
    NUM("Maximum output drive voltage:  +/- %5.2f Volts     ", fMaxDriveVoltage, MF_F32, nullptr),
    YES("Drive voltage is positive for positive motion: %s ", ldrive_positive, MF_BOOL8, nullptr),
    YES("Tach voltage is positive for positive motion: %s  ", ltach_positive, MF_BOOL8, tach),
    NUM("Drive output offset:    %7.2f D-Units            ", fdrive_offset, MF_F32, nullptr),
    NUM("Tachometer input offset:%7.2f T-Units            ", ftach_offset, MF_F32, tach),
};

#undef NUM
#undef NUMAT
#undef YES

// The position of a word is the axis number that axisMenu and axisCursors use, 0 for azimuth and 1
// for elevation.
const char *const kAxisWords[] = {"Azimuth", "Elevation", nullptr};

} // namespace

// Cursors on one axis setup (0 azimuth, 1 elevation) of the three records.
static menuCursors axisCursors(int axis) {
  const size_t off = axis == 0 ? offsetof(kor8_nv, azsetup) : offsetof(kor8_nv, elsetup);
  // All three pointers move by the same offset, so an item's offset finds a value and its own
  // minimum and maximum. Only the edit copy is writable.
  return {reinterpret_cast<uint8_t *>(&kor8Edit) + off, reinterpret_cast<const uint8_t *>(&kor8Min) + off,
          reinterpret_cast<const uint8_t *>(&kor8Max) + off};
}

void axisMenu(const char *word) {
  // A null or empty word skips the lookup and gets -2, which ends in the same message as a word
  // that is not found. There is no default axis.
  const int axis = word && word[0] ? iKeywordLookup(kAxisWords, word) : -2;
  if (axis < 0) {
    fputs("Please choose 'Azimuth' or 'Elevation'.\a\r\n", ttyOut());
    return;
  }
  if (axis == 0) menuTitle("AZIMUTH Axis Parameters", "Axis AZ");
  else menuTitle("Elevation Axis Parameters", "Axis EL");
  const menuCursors c = axisCursors(axis);
  // Each answer is written to kor8Edit as soon as its question is left, so quitting halfway keeps
  // the changes made up to then. The count comes from the table, so added rows need no other
  // change.
  menuRun(kAxisItems, static_cast<int>(sizeof kAxisItems / sizeof kAxisItems[0]), &c);
}
