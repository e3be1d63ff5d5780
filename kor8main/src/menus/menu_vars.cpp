// The control menu's logic variable sub-menus: timers and the antenna
// stopped thresholds, and the antenna position/velocity tests.
#include <cstddef>
#include <cstdio>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using nv = kor8_nv;

// Asks the operator about the settings of sixteen timers, sixteen antenna tests and sixteen analog
// sums. Whichever of the three menus runs first has buildTables fill the static item tables for
// all of them, and menuRun then walks one table. An item names its field by byte offset into
// kor8_nv, and its condition reads the record being edited through the cursor, so an answer given
// earlier in a menu decides which later questions appear. The format buffers must stay static
// because the items hold pointers into them.
const nv *rec(const menuCursors *c) { return reinterpret_cast<const nv *>(c->edit); }

// A condition receives only the cursor, so the variable number has to be a template argument. The
// value -1 is the one stored for "Unused".
template <int N> bool timerUsed(const menuCursors *c) { return rec(c)->itimer_var_modes[N] != -1; }
// The stored value 5 stands for "Clock", which is position 6 in kTimerModes because the stored
// values begin at -1.
template <int N> bool timerClock(const menuCursors *c) { return rec(c)->itimer_var_modes[N] == 5; }
template <int N> bool antUsed(const menuCursors *c) { return rec(c)->antvars[N].lInuse != 0; }
template <int N> bool adcUsed(const menuCursors *c) { return rec(c)->adcvars[N].linuse != 0; }

// The test line of an analog variable shows the sum as the terms stand
// when the menu reaches it, so its format is made by its condition, which
// the frame tests just before it asks.
char adcTestFormats[16][160];
template <int N> bool adcTest(const menuCursors *c) {
  const kor8_adcvar *a = &rec(c)->adcvars[N];
  if (!a->linuse) return false;
  // The doubled percent sign leaves %6.2f in the finished text for the menu to fill with the
  // threshold. snprintf returns the full length wanted, which may exceed the buffer, so the lines
  // below check n before they index with it.
  int n = snprintf(adcTestFormats[N], sizeof adcTestFormats[N], "  Test for ( %s  > %%6.2f Volts ) :", sAdcSumText(a));
  while (n >= 0 && n < 46 && static_cast<size_t>(n) < sizeof adcTestFormats[N] - 1) adcTestFormats[N][n++] = ' ';
  // Padding to 46 characters overwrites the terminator, so it is written again here. When the text
  // was cut short n is too large, and the terminator from snprintf stands.
  if (n >= 0 && static_cast<size_t>(n) < sizeof adcTestFormats[N]) adcTestFormats[N][n] = 0;
  return true;
}

// Spells out the sixteen instantiations so that a loop can pick a condition with a run-time index.
#define SIXTEEN(f) {f<0>, f<1>, f<2>, f<3>, f<4>, f<5>, f<6>, f<7>, f<8>, f<9>, f<10>, f<11>, f<12>, f<13>, f<14>, f<15>}
const menuCondition kTimerUsed[16] = SIXTEEN(timerUsed);
const menuCondition kTimerClock[16] = SIXTEEN(timerClock);
const menuCondition kAntUsed[16] = SIXTEEN(antUsed);
const menuCondition kAdcUsed[16] = SIXTEEN(adcUsed);
const menuCondition kAdcTest[16] = SIXTEEN(adcTest);
#undef SIXTEEN

// Runs parallel to kTimerModeValues, so a new mode needs an entry at the same position in both.
const char *const kTimerModes[] = {"Unused", "Retrig", "Single", "Filter", "Retard",
                                   "Extend", "Clock",  "Change", "Fickle", nullptr};
const int32_t kTimerModeValues[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
// Degrees per count when a full turn is 65536 counts: 16384 counts are 90 degrees.
constexpr double kBinAngle = 360.0 / 65536.0;

// Formats that carry the variable number, made once.
char timerFormats[16][3][64];
char antFormats[16][7][64];
// Three questions and a blank line for each timer, then the two 'antstop' lines, 66 items in all.
menuItem miscItems[16 * 4 + 2];
menuItem antItems[16 * 7];
// Six formats serve seven items per variable, as the seventh takes its format from adcTestFormats.
char adcFormats[16][6][64];
menuItem adcItems[16 * 7];
const char *const kSumTerms[] = {"A0",  "A1",  "A2",  "A3",  "A4",  "A5",  "A6",  "A7",  "A8",  "A9",  "-A0",
                                 "-A1", "-A2", "-A3", "-A4", "-A5", "-A6", "-A7", "-A8", "-A9", "Zero", nullptr};

// Fills what the items have in common; choices, values, text length and text mode stay null or
// zero until the caller sets them.
menuItem item(const char *format, size_t offset, menuFieldKind kind, menuEditorKind editor, double scale,
              menuCondition condition) {
  return {format, static_cast<uint32_t>(offset), kind, editor, scale, nullptr, nullptr, 0, 0, condition, nullptr};
}

void buildTables() {
  static bool built = false;
  if (built) return;
  built = true;
  int k = 0;
  for (int n = 0; n < 16; n++) {
    snprintf(timerFormats[n][0], 64, "Timer #%-2d trigger mode: %%s                 ", n);
    snprintf(timerFormats[n][1], 64, "Timer #%-2d period/delay:%%7.2f sec             ", n);
    snprintf(timerFormats[n][2], 64, "Timer #%-2d TRUE period :%%7.2f sec             ", n);
    // The mode question has no condition, so an unused timer can still be switched on. Modes are
    // one byte each, hence the plain + n.
    menuItem mode = item(timerFormats[n][0], offsetof(nv, itimer_var_modes) + n, MF_I8, ME_CHOICE, 0, nullptr);
    mode.choices = kTimerModes;
    mode.values = kTimerModeValues;
    miscItems[k++] = mode;
    // Periods are 32-bit entries, hence the step of 4 bytes. They count hundredths of a second:
    // 250 stands for 2.50 sec.
    miscItems[k++] = item(timerFormats[n][1], offsetof(nv, itimer_var_sec100) + 4 * n, MF_U32, ME_NUMBER, 0.01,
                          kTimerUsed[n]);
    miscItems[k++] = item(timerFormats[n][2], offsetof(nv, itimer_var_hitime) + 4 * n, MF_U32, ME_NUMBER, 0.01,
                          kTimerClock[n]);
    // Has no field behind it. It shares the condition of the period so that unused timers do not
    // leave blank lines.
    miscItems[k++] = item("", 0, MF_U8, ME_NEWLINE, 0, kTimerUsed[n]);
  }
  miscItems[k++] = item("Minimum velocity for 'antstop': %5.2f deg/sec  ", offsetof(nv, iantstop_vel), MF_U16,
                        ME_NUMBER, kBinAngle, nullptr);
  miscItems[k++] = item("Minimum time for 'antstop': %5.2f sec          ", offsetof(nv, iantstop_ms), MF_U16,
                        ME_NUMBER, 0.001, nullptr);

  static const char *const antTemplates[7] = {
      "Antenna Logic Variable #%-2d is defined: %%s     ", "  Apply test on AZIMUTH (else ELEVATION): %%s  ",
      "  Apply test to VELOCITY (else POSITION): %%s  ",    "  Test the DESIRED value (else MEASURED): %%s  ",
      "  Use PEDESTAL coordinates (else EARTH) : %%s  ",    "  Test for GREATER-THAN (else LESS-THAN): %%s  ",
      "  Comparison test value:%%7.2f  deg,deg/sec   ",
  };
  // Same order as antTemplates, since one index j selects both the text and the field it edits.
  static const size_t antFields[7] = {offsetof(kor8_antvar, lInuse),    offsetof(kor8_antvar, lAzimuth),
                                      offsetof(kor8_antvar, lVelocity), offsetof(kor8_antvar, lDesired),
                                      offsetof(kor8_antvar, lPedestal), offsetof(kor8_antvar, lCompareGT),
                                      offsetof(kor8_antvar, iTestValue)};
  k = 0;
  for (int n = 0; n < 16; n++) {
    const size_t base = offsetof(nv, adcvars) + n * sizeof(kor8_adcvar);
    snprintf(adcFormats[n][0], 64, "A/D Logic Variable #%-2d is defined: %%s         ", n);
    snprintf(adcFormats[n][1], 64, "  Description of adc%2.2d variable: '%%-8s'    ", n);
    adcItems[k++] = item(adcFormats[n][0], base + offsetof(kor8_adcvar, linuse), MF_BOOL8, ME_YESNO, 0, nullptr);
    menuItem name = item(adcFormats[n][1], base + offsetof(kor8_adcvar, name), MF_TEXT, ME_TEXT, 0, kAdcUsed[n]);
    name.textLength = 8;
    name.textMode = 1;
    adcItems[k++] = name;
    // The four terms are consecutive bytes of iSumChans, numbered 1 to 4 on the screen.
    for (int t = 0; t < 4; t++) {
      snprintf(adcFormats[n][2 + t], 64, "  Input summation term #%d: %%s                ", t + 1);
      menuItem term = item(adcFormats[n][2 + t], base + offsetof(kor8_adcvar, iSumChans) + t, MF_CHOICE8, ME_CHOICE, 0,
                           kAdcUsed[n]);
      term.choices = kSumTerms;
      adcItems[k++] = term;
    }
    // The buffer is still empty at this point; adcTest writes it each time the menu tests the
    // condition, so the item only needs its address.
    adcItems[k++] = item(adcTestFormats[n], base + offsetof(kor8_adcvar, fCmpVolts), MF_F32, ME_NUMBER, 0, kAdcTest[n]);
  }
  k = 0;
  for (int n = 0; n < 16; n++) {
    for (int j = 0; j < 7; j++) {
      // Only the first template prints n. printf ignores surplus arguments, so the other six can
      // share the call.
      snprintf(antFormats[n][j], 64, antTemplates[j], n);
      const size_t off = offsetof(nv, antvars) + n * sizeof(kor8_antvar) + antFields[j];
      // The first six fields are yes/no flags and the last is the numeric threshold. Only the "is
      // defined" question is asked unconditionally; the rest follow from its answer.
      antItems[k++] = j < 6 ? item(antFormats[n][j], off, MF_BOOL8, ME_YESNO, 0, j == 0 ? nullptr : kAntUsed[n])
                            : item(antFormats[n][j], off, MF_I16, ME_NUMBER, kBinAngle, kAntUsed[n]);
    }
  }
}

} // namespace

void varMiscMenu() {
  buildTables();
  menuTitle("Miscellaneous Boolean Variables", "Control VarMisc");
  const menuCursors c = menuWholeRecord();
  menuRun(miscItems, static_cast<int>(sizeof miscItems / sizeof miscItems[0]), &c);
}

void varAntMenu() {
  buildTables();
  menuTitle("Antenna Pos/Vel Test Variable Definitions", "Control VarAnt");
  const menuCursors c = menuWholeRecord();
  menuRun(antItems, static_cast<int>(sizeof antItems / sizeof antItems[0]), &c);
}

void varAdcMenu() {
  buildTables();
  menuTitle("Analog Input Test Variable Definitions", "Control VarADC");
  const menuCursors c = menuWholeRecord();
  menuRun(adcItems, static_cast<int>(sizeof adcItems / sizeof adcItems[0]), &c);
}
