// The velocity servo and position servo menus of one axis.
#include <algorithm>
#include <cstddef>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "menu_bounds.h"

namespace {

using ae = kor8_aesetup;

// Reads one axis block, not the whole record: vservoMenu moves all three cursors to azsetup or
// elsetup before the run, and the offsets in kVservoItems are counted from the start of that
// block.
const ae *rec(const menuCursors *c) { return reinterpret_cast<const ae *>(c->edit); }
bool integral(const menuCursors *c) { return rec(c)->lintverr_inuse != 0; }
bool stepper(const menuCursors *c) { return rec(c)->lUseStepper != 0; }
bool smoother(const menuCursors *c) { return rec(c)->fTachFiltSecs > 0; }

#define NUM(fmt, f, kind, cond) {fmt, offsetof(ae, f), kind, ME_NUMBER, 0, nullptr, nullptr, 0, 0, cond, nullptr}
#define YES(fmt, f, cond) {fmt, offsetof(ae, f), MF_BOOL8, ME_YESNO, 0, nullptr, nullptr, 0, 0, cond, nullptr}

const menuItem kVservoItems[] = {
    NUM("Motor positive sustaining drive:%7.2f D-Units    ", fmotor_psustain, MF_F32, nullptr),
    NUM("Motor negative sustaining drive:%7.2f D-Units    ", fmotor_nsustain, MF_F32, nullptr),
    NUM("Nominal positive drive slope:%8.3f D/T-Units    ", fdrive_pslope, MF_F32, nullptr),
    NUM("Nominal negative drive slope:%8.3f D/T-Units    ", fdrive_nslope, MF_F32, nullptr),
    NUM("Velocity feedback slope:  %8.3f D/dT-Units      ", fvel_slope, MF_F32, nullptr),
    NUM("Velocity feedback deadzone:   %7.2f T-Units      ", fvel_deadzone, MF_F32, nullptr),
    YES("Apply velocity error integral correction: %s      ", lintverr_inuse, nullptr),
    NUM("  Characteristic time of the integral: %5.2f sec   ", fintverr_time, MF_F32, integral),
    NUM("  Maximum resulting drive bias:  +/-%5.2f D-Units  ", fintverr_maxd, MF_F32, integral),
    YES("Generate stepper motor drive control signals: %s  ", lUseStepper, nullptr),
    NUM("  Stepping calibration:%7.1f clicks/degree       ", fStepperTicksPerDeg, MF_F32, stepper),
    NUM("Maximum absolute velocity:    %7.2f T-Units      ", fvel_max, MF_F32, nullptr),
    NUM("Velocity shutdown safe margin:%7.2f T-Units      ", fvel_shdn_margin, MF_F32, nullptr),
    NUM("Velocity shutdown check time: %5.2f sec            ", fvel_shdn_time, MF_F32, nullptr),
    NUM("Tach zero-delay-smoother window: %5.3f sec         ", fTachFiltSecs, MF_F32, nullptr),
    NUM("  Model order within the window:%2.0f                 ", iTachFiltOrder, MF_I32, smoother),
    NUM("Drive slew rate limit for Zero-->Max: %5.2f sec    ", fdrive_slewtime, MF_F32, nullptr),
};

#undef NUM
#undef YES

// The order matters: position 0 is azimuth and 1 is elevation in axisOffset and in the titles of
// both menus.
const char *const kAxisWords[] = {"Azimuth", "Elevation", nullptr};

// The axis of the word, or -1 after the choice message.
int axisOfWord(const char *word) {
  // A null or empty word skips the lookup; -2 sends it down the same path as an unknown word, with
  // the message and a result of -1.
  const int axis = word && word[0] ? iKeywordLookup(kAxisWords, word) : -2;
  if (axis < 0) fputs("Please choose 'Azimuth' or 'Elevation'.\a\r\n", ttyOut());
  return axis < 0 ? -1 : axis;
}

// Anything but 0 selects elevation, even -1, so callers must return on a negative axis first.
size_t axisOffset(int axis) { return axis == 0 ? offsetof(kor8_nv, azsetup) : offsetof(kor8_nv, elsetup); }

// ---- position servo ----------------------------------------------------------

const char *const kPservoFormats[7] = {
    "Hysteresis outer zone:     %6.3f deg       ", "Hysteresis inner zone:     %6.3f deg       ",
    "First position break point: %5.2f deg       ", "Second position break point:%5.2f deg       ",
    "First interval slope: %5.2f (T-Units)/deg   ", "Second interval slope:%5.2f (T-Units)/deg   ",
    "Third interval slope: %5.2f (T-Units)/deg   ",
};

// Maps an item number of the dialogue to its field. With the record type as a template parameter,
// one function gives a writable pointer into the edit record and a const one into the limits.
template <class A> auto pservoField(A *a, int item) -> decltype(&a->fpservo_hyst[0]) {
  switch (item) {
  // The outer zone is asked first but lives in element 1; the inner zone is element 0.
  case 0: return &a->fpservo_hyst[1];
  case 1: return &a->fpservo_hyst[0];
  case 2: return &a->fpservo_pos[0];
  case 3: return &a->fpservo_pos[1];
  default: return &a->fpservo_slope[item - 4];
  }
}

// Effective bounds of an item from the limits and its neighbours' current
// values, so that zones, break points and slopes stay ordered.
void pservoBounds(ae *e, const ae *mn, const ae *mx, int item, double *lo, double *hi) {
  *lo = *pservoField(mn, item);
  *hi = *pservoField(mx, item);
  // Item 4 has no case and keeps its fixed limits. Items 5 and 6 are capped by the slope before
  // them, so the slopes are steered to fall or stay level, while the break points are held in
  // rising order from the outer zone upward.
  switch (item) {
  case 0: *lo = std::max<double>(*lo, e->fpservo_hyst[0]); break;
  case 1: *hi = std::min<double>(*hi, e->fpservo_hyst[1]); break;
  case 2:
    *lo = std::max<double>(*lo, e->fpservo_hyst[1]);
    *hi = std::min<double>(*hi, e->fpservo_pos[1]);
    break;
  case 3: *lo = std::max<double>(*lo, e->fpservo_pos[0]); break;
  case 5: *hi = std::min<double>(*hi, e->fpservo_slope[0]); break;
  case 6: *hi = std::min<double>(*hi, e->fpservo_slope[1]); break;
  default: break;
  }
}

void pservoClamp(ae *e, const ae *mn, const ae *mx, int item, double *lo, double *hi) {
  pservoBounds(e, mn, mx, item, lo, hi);
  float *f = pservoField(e, item);
  // The upper test comes first so that the lower bound wins when the two cross. With an outer zone
  // of 3 and break points 1 and 2, item 2 gets lo 3 and hi 2, so 1 is lifted to 3; item 3 then
  // goes from 2 to 3, provided the fixed limits allow it.
  if (*f > *hi) *f = static_cast<float>(*hi);
  if (*f < *lo) *f = static_cast<float>(*lo);
}

} // namespace

void vservoMenu(const char *word) {
  menuState.step = 0;
  const int axis = axisOfWord(word);
  if (axis < 0) return;
  if (axis == 0) menuTitle("AZIMUTH Velocity Servo parameters", "Vservo AZ");
  else menuTitle("Elevation Velocity Servo parameters", "Vservo EL");
  const size_t off = axisOffset(axis);
  // The edit, minimum and maximum cursors move by the same offset, so one field offset finds the
  // value and both its limits.
  const menuCursors c = {reinterpret_cast<uint8_t *>(&kor8Edit) + off, reinterpret_cast<const uint8_t *>(&kor8Min) + off,
                         reinterpret_cast<const uint8_t *>(&kor8Max) + off};
  menuRun(kVservoItems, static_cast<int>(sizeof kVservoItems / sizeof kVservoItems[0]), &c);
}

void pservoMenu(const char *word) {
  menuState.step = 0;
  const int axis = axisOfWord(word);
  if (axis < 0) return;
  if (axis == 0) menuTitle("AZIMUTH Position Servo parameters", "Pservo AZ");
  else menuTitle("Elevation Position Servo parameters", "Pservo EL");
  const size_t off = axisOffset(axis);
  ae *e = reinterpret_cast<ae *>(reinterpret_cast<uint8_t *>(&kor8Edit) + off);
  const ae *mn = reinterpret_cast<const ae *>(reinterpret_cast<const uint8_t *>(&kor8Min) + off);
  const ae *mx = reinterpret_cast<const ae *>(reinterpret_cast<const uint8_t *>(&kor8Max) + off);
  // Asking pass.
  int item = 0;
  while (item < 7) {
    // Noted before the question, so that going up can find which item this step asked.
    menuState.stepItem[menuState.step] = static_cast<int16_t>(item);
    double lo, hi;
    // Clamping on entry brings the field into the range left by earlier answers before its value
    // is shown.
    pservoClamp(e, mn, mx, item, &lo, &hi);
    float *f = pservoField(e, item);
    menuState.number = *f;
    // Bounds and field are floats: a bound is typed as the float shows.
    const int answer = menuEditBounded(&menuState.number, kPservoFormats[item], lo, hi, menuBoundForm{true, 1.0});
    menuState.answer = answer;
    // Stored before the quit and up tests, so a change that arrives together with either flag is
    // kept.
    if (answer & MENU_CHANGED) *f = static_cast<float>(menuState.number);
    if (answer & MENU_QUIT) break;
    if (answer & MENU_UP) {
      if (menuState.step > 0) menuState.step--;
      item = menuState.stepItem[menuState.step];
      continue;
    }
    // The cap keeps step at MENU_MAX_STEPS - 1 at most; item still advances, so the loop ends.
    if (menuState.step < MENU_MAX_STEPS - 1) menuState.step++;
    item++;
  }
  // Closing pass: bounds and clamps only, so the whole set ends ordered.
  for (int i = 0; i < 7; i++) {
    double lo, hi;
    // Ascending order matters, because a raised outer zone has to lift the first break point
    // before the second is checked against it. The pass also settles items that an early quit left
    // unvisited.
    pservoClamp(e, mn, mx, i, &lo, &hi);
  }
  fputs("\r\n", ttyOut());
}
