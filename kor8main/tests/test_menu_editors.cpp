// The value editors and the item frame of the setup menus, driven through
// the chat console: the transcripts are the texts the operator sees.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// Drives the menu editors by queueing keystrokes with type(), calling an editor on a plain
// variable, and comparing its result bits, the stored value and the text from chat(), which hands
// over only what was printed since the previous call. The later tests run tables of menuItem
// through menuRun() and menuAsk(), where one offset finds a field in the edited record and in both
// bound records. An accepted answer is asked again with the new value shown, so a script needs a
// further Return, u or q after it.
class MenuEditors : public Kor8State {
protected:
  // The list-all switch is a global; left on, it would make editors called later print their line
  // and return without reading the queued keys.
  void TearDown() override {
    listallFlag = 0;
    Kor8State::TearDown();
  }
};

const char kAccel[] = "  Max simulated acceleration: %4.1f deg/sec/sec     ";
// The caller pads the number as %4.1f does: ' 5.0' but '10.0'. The format ends in five blanks and
// the editor adds one before its prompt, hence six here.
std::string accel(const char *shown) {
  return std::string("  Max simulated acceleration: ") + shown + " deg/sec/sec      New Value: ";
}

// Both bounds belong to the range. A refusal keeps the value and asks again, and it does not take
// back the changed bit: 5 becomes 1, then 10, and 10.01 is refused, yet the result is
// MENU_CHANGED.
TEST_F(MenuEditors, NumberBelowRangeRingsAndBothBoundsAreAccepted) {
  double v = 5.0;
  type("0.5\r1\r10\r10.01\r\r");
  EXPECT_EQ(menuEditNumber(&v, kAccel, 1.0, 10.0), MENU_CHANGED);
  EXPECT_DOUBLE_EQ(v, 10.0);
  EXPECT_EQ(chat(), accel(" 5.0") + "0.5\r\nValue must be between 1 and 10\a\r\n" +
                        accel(" 5.0") + "1\r\n" + accel(" 1.0") + "10\r\n" + accel("10.0") +
                        "10.01\r\nValue must be between 1 and 10\a\r\n" + accel("10.0") + "\r\n");
}

TEST_F(MenuEditors, NumberAnswers) {
  struct Case {
    const char *typed;
    int result;
    double value;
    const char *tail;  // what follows the first prompt
  };
  // Up and quit end the editor without a second prompt. After an accepted 2 the q adds its bit to
  // MENU_CHANGED.
  const Case cases[] = {
      {"u\r", MENU_UP, 5.0, "u\r\n"},
      {"U\r", MENU_UP, 5.0, "U\r\n"},
      {"q\r", MENU_QUIT, 5.0, "q\r\n"},
      {"2\rq\r", MENU_CHANGED | MENU_QUIT, 2.0, "2\r\n  Max simulated acceleration:  2.0 deg/sec/sec      New Value: q\r\n"},
      {"what\r\r", 0, 5.0,
       "what\r\nUnknown response.\a\r\n  Max simulated acceleration:  5.0 deg/sec/sec      New Value: \r\n"},
  };
  for (const Case &c : cases) {
    double v = 5.0;
    type(c.typed);
    EXPECT_EQ(menuEditNumber(&v, kAccel, 1.0, 10.0), c.result) << c.typed;
    EXPECT_DOUBLE_EQ(v, c.value) << c.typed;
    EXPECT_EQ(chat(), accel(" 5.0") + c.tail) << c.typed;
  }
}

TEST_F(MenuEditors, IntegerDisplayTruncatesAndConversionApplies) {
  double v = -7.9;
  type("\r");
  // The format decides what is shown: %4d gets -7.9 cut toward zero to -7, while the variable
  // stays -7.9, as the next call's %5.2f prompt shows.
  EXPECT_EQ(menuEditNumber(&v, "  Bits %%: %4d   ", -100, 100), 0);
  EXPECT_EQ(chat(), "  Bits %:   -7    New Value: \r\n");
  type("3\r\r");
  EXPECT_EQ(menuEditNumber(&v, "  Step: %5.2f ", 0, 10, [](double x) { return x * 2; }), MENU_CHANGED);
  EXPECT_DOUBLE_EQ(v, 6.0);
  EXPECT_EQ(chat(), "  Step: -7.90  New Value: 3\r\n  Step:  6.00  New Value: \r\n");
}

TEST_F(MenuEditors, YesNo) {
  int32_t v = 0;
  type("yes\rnope\rmaybe\r\r");
  // The changed bit says that an answer was stored, not that the final value differs: yes and nope
  // take it from 0 to 1 and back to 0.
  EXPECT_EQ(menuEditYesNo(&v, "  Use tach: %s  "), MENU_CHANGED);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(chat(), "  Use tach: NO    New Value: yes\r\n"
                    "  Use tach: YES   New Value: nope\r\n"
                    "  Use tach: NO    New Value: maybe\r\nUnknown response.\a\r\n"
                    "  Use tach: NO    New Value: \r\n");
}

// The null pointer ends the list. Without a value table the position of a keyword is the stored
// value: 0 Synchro, 1 Serial, 2 None.
const char *const kSources[] = {"Synchro", "Serial", "None", nullptr};

// A typed prefix must fit one keyword only: s fits Synchro and Serial, while syn stores 0. The
// list takes over the leading blanks of the format, and the shown keyword is padded to the longest
// one.
TEST_F(MenuEditors, ChoiceSharedPrefixRingsAndListsAgain) {
  int32_t v = 2;
  type("s\rsyn\r\r");
  EXPECT_EQ(menuEditChoice(&v, "   Angle source: %s", kSources), MENU_CHANGED);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(chat(), "   Choose: Synchro Serial None\r\n"
                    "   Angle source: None    New Value: s\r\n"
                    "\a   Choose: Synchro Serial None\r\n"
                    "   Angle source: None    New Value: syn\r\n"
                    "   Angle source: Synchro New Value: \r\n");
}

TEST_F(MenuEditors, ChoiceWithValueTable) {
  const int32_t values[] = {10, 20, 30};
  int32_t v = 99;
  type("NONE\rq\r");
  // 99 is not in the table and shows as ***. NONE matches in spite of its case, and its position 2
  // selects values[2], which is 30.
  EXPECT_EQ(menuEditChoice(&v, "Src: %s", kSources, values), MENU_CHANGED | MENU_QUIT);
  EXPECT_EQ(v, 30);
  EXPECT_EQ(chat(), "Choose: Synchro Serial None\r\nSrc: ***     New Value: NONE\r\nSrc: None    New Value: q\r\n");
}

TEST_F(MenuEditors, TextModes) {
  char field[9] = "abc";
  type("  a long line here\r\r");
  // Mode 0 keeps leading blanks and cuts the line to the limit of 8 characters; the ninth byte is
  // for the terminator. This editor returns 0 although the text was changed.
  EXPECT_EQ(menuEditText(field, " Name: %s", 8, 0), 0);
  EXPECT_STREQ(field, "  a long");
  EXPECT_EQ(chat(), " Name: abc New Value:   a long line here\r\n Name:   a long New Value: \r\n");

  strcpy(field, "abc");
  type("Word rest\r   \r=x\ru\r");
  EXPECT_EQ(menuEditText(field, "%s", 8, 1), MENU_UP);
  EXPECT_STREQ(field, "");  // the blank line emptied it; '=x' left it
  chat();

  char c[2] = "x";
  // Mode 2 edits a single character. A leading quote makes the next one plain data: the quote
  // alone stores a blank, and 'q stores the q that would otherwise leave the editor.
  type("'\r'q\rqx\rq\r");
  EXPECT_EQ(menuEditText(c, "[%c]", 1, 2), MENU_QUIT);
  EXPECT_EQ(chat(), "[x] New Value: '\r\n[ ] New Value: 'q\r\n[q] New Value: qx\r\n[q] New Value: q\r\n");
}

TEST_F(MenuEditors, ListallPrintsWithoutAsking) {
  // No keys are queued because with this flag each editor prints one line and returns 0; the
  // choice editor also drops its keyword list. menuTitle() shows its second text only in this
  // mode.
  listallFlag = 1;
  double v = 2;
  int32_t y = 1, ch = 1;
  char t[5] = "ab";
  menuTitle("Axis Setup", "Axis AZ");
  EXPECT_EQ(menuEditNumber(&v, "  N: %3.1f", 0, 5), 0);
  EXPECT_EQ(menuEditYesNo(&y, "  Y: %s"), 0);
  EXPECT_EQ(menuEditChoice(&ch, "  C: %s", kSources), 0);
  EXPECT_EQ(menuEditText(t, "  T: %s", 4, 0), 0);
  EXPECT_EQ(chat(), "(Axis AZ) - Axis Setup\r\n----------------------\r\n"
                    "  N: 2.0\r\n  Y: YES\r\n  C: Serial\r\n  T: ab\r\n");
  listallFlag = 0;
  menuTitle("Axis Setup", "Axis AZ");
  EXPECT_EQ(chat(), "Axis Setup\r\n----------\r\n");
}

// ---- item frame ---------------------------------------------------------------

struct Rec {
  float gain;
  int16_t scaled;      // tenths
  uint8_t useTach;
  uint8_t source;
  int32_t count;
};

// Looks at the record being edited, so an answer to T decides on S within the same run.
bool tachOn(const menuCursors *c) { return reinterpret_cast<const Rec *>(c->edit)->useTach != 0; }

// A scale of 0 shows the field as it is, while 0.1 shows the stored tenths in units. Only S
// carries a condition; the tests count on the order A, T, S, C, N.
const menuItem kItems[] = {
    {"A %4.1f ", offsetof(Rec, gain), MF_F32, ME_NUMBER, 0, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"T %s ", offsetof(Rec, useTach), MF_BOOL8, ME_YESNO, 0, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"S %4.1f ", offsetof(Rec, scaled), MF_I16, ME_NUMBER, 0.1, nullptr, nullptr, 0, 0, tachOn, nullptr},
    {"C %s ", offsetof(Rec, source), MF_CHOICE8, ME_CHOICE, 0, kSources, nullptr, 0, 0, nullptr, nullptr},
    {"N %4d ", offsetof(Rec, count), MF_I32, ME_NUMBER, 0, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

class MenuFrame : public MenuEditors {
protected:
  // Bounds are kept in the field's own units: for scaled, -100 and 100 tenths mean -10.0 and 10.0.
  Rec edit{1.5f, 20, 0, 0, 3}, lo{0, -100, 0, 0, 0}, hi{10, 100, 1, 2, 50};
  menuCursors cur{reinterpret_cast<uint8_t *>(&edit), reinterpret_cast<const uint8_t *>(&lo),
                  reinterpret_cast<const uint8_t *>(&hi)};
};

TEST_F(MenuFrame, UpSkipsItemsWhoseConditionFailedAndQuitKeepsAnswers) {
  // A: 2.5; T: (NO, so S is skipped); C: u -> back to T, not S; T: yes;
  // S: 3.46 tenths rounds to 35; C: u -> S; S: Return; C: Serial; N: 7.9 -> 7, q.
  type("2.5\r\r\ru\ryes\r\r3.46\r\ru\r\rser\r\r7.9\rq\r");
  EXPECT_EQ(menuRun(kItems, 5, &cur), MENU_CHANGED | MENU_QUIT);
  EXPECT_FLOAT_EQ(edit.gain, 2.5f);
  EXPECT_EQ(edit.useTach, 1);
  // 3.46 / 0.1 = 34.6 is rounded to 35, whereas the unscaled count below is cut from 7.9 to 7.
  EXPECT_EQ(edit.scaled, 35);
  EXPECT_EQ(edit.source, 1);
  EXPECT_EQ(edit.count, 7);
  const std::string out = chat();
  // S is first asked after the yes, with its stored tenths shown in units.
  EXPECT_EQ(out.find("\nS "), out.find("\nS  2.0 "));
  EXPECT_GT(out.find("\nS "), out.find("yes"));
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  EXPECT_NE(out.find("S  3.5 "), std::string::npos) << out;
}

TEST_F(MenuFrame, UpAtTheFirstQuestionAsksItAgainAndBoundsComeFromTheRecords) {
  type("U\r-1\r\r\r\r\r\r");
  // Neither the u with nothing before it nor the refused -1 counts as a change.
  EXPECT_EQ(menuRun(kItems, 5, &cur), 0);
  EXPECT_EQ(chat(), "A  1.5  New Value: U\r\nA  1.5  New Value: -1\r\nValue must be between 0 and 10\a\r\n"
                    "A  1.5  New Value: \r\nT NO   New Value: \r\nChoose: Synchro Serial None\r\n"
                    "C Synchro  New Value: \r\nN    3  New Value: \r\n\r\n");
}

// A number typed as the bound is shown is taken, at both ends and for every
// kind of field, however the field holds the bound: a float's 0.1 is
// 0.100000001490116, 9 ms shown in seconds is 9 x 0.001 = 0.009000000000000001.
// A number beyond a bound is refused and the field keeps its value.
struct Kinds {   // no padding: records compare whole
  double f64;
  float f32;
  int32_t i32;
  uint32_t u32;
  uint32_t ms;       // shown in seconds
  int16_t i16;
  uint16_t u16;
  int16_t tenths;    // shown in units
  int8_t i8;
  uint8_t u8;
};
// The test compares records with memcmp, so a padding byte could make equal records differ: 8 + 4
// x 4 + 3 x 2 + 2 = 32.
static_assert(sizeof(Kinds) == 32);

#define KIND(field, kind, scale) \
  {"V %g ", offsetof(Kinds, field), kind, ME_NUMBER, scale, nullptr, nullptr, 0, 0, nullptr, nullptr}

TEST_F(MenuEditors, ABoundTypedAsShownIsAcceptedAtBothEndsForEveryKind) {
  // Case.item is a position in this table, whose order differs from that of the struct.
  const menuItem items[] = {KIND(f32, MF_F32, 0),   KIND(f64, MF_F64, 0), KIND(i32, MF_I32, 0),
                            KIND(u32, MF_U32, 0),   KIND(i16, MF_I16, 0), KIND(u16, MF_U16, 0),
                            KIND(i8, MF_I8, 0),     KIND(u8, MF_U8, 0),   KIND(ms, MF_U32, 0.001),
                            KIND(tenths, MF_I16, 0.1)};
  //              f64  f32   i32      u32          ms    i16     u16    tenths i8    u8
  const Kinds lo{0.1, 0.1f, -100000, 1,           9,    -32768, 0,     -7,    -128, 0};
  const Kinds hi{0.7, 0.7f, 100000,  4000000000u, 2500, 32767,  65535, -3,    127,  255};
  // Each start value lies strictly between its bounds, so an accepted bound changes the field.
  const Kinds start{0.5, 0.5f, 5, 5, 500, 5, 5, -5, 5, 5};
  struct Case {
    int item;
    const char *typed;
    double stored;   // the field afterwards, as a double; NaN: refused, unchanged
    // As the refusal prints them, with few digits: 4000000000 appears as 4e+09, yet 4000000001 is
    // refused, so the check does not use the printed number.
    const char *bounds;
  };
  // NaN marks a refusal because zero and negative numbers are real results here.
  const double no = std::nan("");
  // At the upper end 0.7f is 0.699999988079071, so the typed 0.7 lies above the stored bound and
  // still has to be taken.
  const Case cases[] = {
      {0, "0.1", 0.1f, "0.1 and 0.7"},
      {0, "0.7", 0.7f, "0.1 and 0.7"},
      {0, "0.0999999", no, "0.1 and 0.7"},
      {0, "0.7000001", no, "0.1 and 0.7"},
      {1, "0.1", 0.1, "0.1 and 0.7"},
      {1, "0.7", 0.7, "0.1 and 0.7"},
      {1, "0.7000000000000001", 0.7, "0.1 and 0.7"},   // a rounding step beyond: the bound itself
      {1, "0.0999999999", no, "0.1 and 0.7"},
      {1, "0.7000000001", no, "0.1 and 0.7"},
      {2, "-100000", -100000, "-100000 and 100000"},
      {2, "100000", 100000, "-100000 and 100000"},
      {2, "-100001", no, "-100000 and 100000"},
      {2, "100000.5", no, "-100000 and 100000"},
      {3, "1", 1, "1 and 4e+09"},
      {3, "4000000000", 4000000000.0, "1 and 4e+09"},
      {3, "0.5", no, "1 and 4e+09"},
      {3, "4000000001", no, "1 and 4e+09"},
      {4, "-32768", -32768, "-32768 and 32767"},
      {4, "32767", 32767, "-32768 and 32767"},
      {4, "-32769", no, "-32768 and 32767"},
      {4, "32768", no, "-32768 and 32767"},
      {5, "0", 0, "0 and 65535"},
      {5, "65535", 65535, "0 and 65535"},
      {5, "-1", no, "0 and 65535"},
      {5, "65536", no, "0 and 65535"},
      {6, "-128", -128, "-128 and 127"},
      {6, "127", 127, "-128 and 127"},
      {6, "-129", no, "-128 and 127"},
      {6, "128", no, "-128 and 127"},
      {7, "0", 0, "0 and 255"},
      {7, "255", 255, "0 and 255"},
      {7, "-0.5", no, "0 and 255"},
      {7, "256", no, "0 and 255"},
      {8, "0.009", 9, "0.009 and 2.5"},
      {8, "2.5", 2500, "0.009 and 2.5"},
      {8, "0.0089", no, "0.009 and 2.5"},
      {8, "2.5001", no, "0.009 and 2.5"},
      {9, "-0.7", -7, "-0.7 and -0.3"},
      {9, "-0.3", -3, "-0.7 and -0.3"},
      {9, "-0.71", no, "-0.7 and -0.3"},
      {9, "-0.29", no, "-0.7 and -0.3"},
  };
  for (const Case &c : cases) {
    const menuItem &item = items[c.item];
    SCOPED_TRACE(std::to_string(c.item) + " " + c.typed);
    Kinds edit = start;
    menuCursors cur{reinterpret_cast<uint8_t *>(&edit), reinterpret_cast<const uint8_t *>(&lo),
                    reinterpret_cast<const uint8_t *>(&hi)};
    // The second Return ends the question that is asked again after both an accepted and a refused
    // number.
    type(std::string(c.typed) + "\r\r");
    const bool taken = !std::isnan(c.stored);
    EXPECT_EQ(menuAsk(&item, &cur), taken ? MENU_CHANGED : 0);
    const std::string out = chat();
    const std::string refusal = std::string("Value must be between ") + c.bounds + "\a\r\n";
    if (!taken) {
      EXPECT_NE(out.find(refusal), std::string::npos) << out;
      EXPECT_EQ(memcmp(&edit, &start, sizeof edit), 0);
      continue;
    }
    EXPECT_EQ(out.find("Value must be"), std::string::npos) << out;
    // The field holds the value, and nothing else of the record moved.
    Kinds expected = start;
    uint8_t *field = reinterpret_cast<uint8_t *>(&expected) + item.offset;
    switch (item.field) {
    case MF_F32: { float v = static_cast<float>(c.stored); memcpy(field, &v, 4); break; }
    case MF_F64: memcpy(field, &c.stored, 8); break;
    case MF_I32: { int32_t v = static_cast<int32_t>(c.stored); memcpy(field, &v, 4); break; }
    case MF_U32: { uint32_t v = static_cast<uint32_t>(c.stored); memcpy(field, &v, 4); break; }
    case MF_I16: { int16_t v = static_cast<int16_t>(c.stored); memcpy(field, &v, 2); break; }
    case MF_U16: { uint16_t v = static_cast<uint16_t>(c.stored); memcpy(field, &v, 2); break; }
    // The step through int8_t keeps -128 defined; converting a negative double straight to an
    // unsigned type is undefined.
    case MF_I8: *field = static_cast<uint8_t>(static_cast<int8_t>(c.stored)); break;
    default: *field = static_cast<uint8_t>(c.stored); break;
    }
    EXPECT_EQ(memcmp(&edit, &expected, sizeof edit), 0);
  }
}

#undef KIND

TEST_F(MenuFrame, StepCounterStopsAt119) {
  static menuItem many[130];
  static double dummy[130];
  (void)dummy;
  for (int i = 0; i < 130; i++) many[i] = kItems[4];
  std::string typed;
  for (int i = 0; i < 125; i++) typed += "\r";
  typed += "u\rq\r";
  type(typed);
  EXPECT_EQ(menuRun(many, 130, &cur), MENU_QUIT);
  // The counter rises to 119 at the 120th question and stays there up to the 126th, so u leads to
  // 118, where q leaves.
  EXPECT_EQ(menuState.step, 118);
  chat();
}

} // namespace
