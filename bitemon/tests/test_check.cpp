// Consistency check of the BITE setup: control bits set by several fields,
// unit and byte numbers outside the units, and the 480-byte text limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitemon/bitemon.h"

namespace {

// Builds small setups in memory and compares the whole text that biteSetupCheck returns with the
// expected one. Every field starts disabled, so a case sees only the fields it switches on through
// field(). The table runs each case on a fresh BiteSetup, while the last test fills the text up to
// its limit.
struct BiteSetup {
  bitemonWorkingHeader h{};
  std::vector<bitemon_field_def> f = std::vector<bitemon_field_def>(BM_FIELDS);
  BiteSetup() {
    for (bitemon_field_def &d : f) {
      memset(&d, 0, sizeof d);
      d.ldisabled = 1;
    }
    // Unit 0 is a control unit of 16 bytes, unit 1 a status unit of 20; the expected ranges 1-2
    // and 3-20 follow from these.
    h.iunit_cnt = 2;
    h.units[0].lcontrol_unit = 1;
    h.units[0].iunit_length = 16;
    h.units[1].iunit_length = 20;
  }
  // Arguments count from 0, while the texts count fields, units and bytes from 1 and leave the bit
  // as it is: field(4, 0, 2, 3) is reported as field 5, Unit:1 Byte:3 Bit:3.
  void field(int i, int unit, int byte, int bit) {
    f[i].ldisabled = 0;
    f[i].iunit = static_cast<uint8_t>(unit);
    f[i].ibyte = static_cast<uint8_t>(byte);
    f[i].ibit = static_cast<uint8_t>(bit);
  }
  std::string check() { return biteSetupCheck(&h, f.data()); }
};

struct Case {
  const char *name;
  void (*build)(BiteSetup &);
  const char *text;
};

const Case kCases[] = {
    {"nothing", [](BiteSetup &) {}, ""},
    {"twoFieldsOneControlBit",
     [](BiteSetup &s) {
       s.field(4, 0, 2, 3);
       s.field(9, 0, 2, 3);
     },
     "Unit:1 Byte:3 Bit:3 is multiply set by fields 5, 10"},
    {"sevenFieldsOneBit",
     [](BiteSetup &s) {
       // Seven fields share the bit, but the text names five and ends in dots.
       for (int i = 0; i < 7; i++) s.field(i, 0, 5, 0);
     },
     "Unit:1 Byte:6 Bit:0 is multiply set by fields 1, 2, 3, 4, 5..."},
    {"statusUnitsMayShareBits",
     [](BiteSetup &s) {
       s.field(4, 1, 2, 3);
       s.field(9, 1, 2, 3);
     },
     ""},
    {"disabledFieldsNeverCount",
     [](BiteSetup &s) {
       s.field(4, 0, 2, 3);
       s.field(9, 0, 2, 3);
       // Has to follow field(), which enables the field again.
       s.f[9].ldisabled = 1;
       s.field(10, 5, 2, 3);
       s.f[10].ldisabled = 1;
     },
     ""},
    {"unitOutsideTheCount", [](BiteSetup &s) { s.field(7, 2, 3, 0); }, "Unit number 3 in field 8 is not in the range 1-2"},
    {"lastByteOfThePacket", [](BiteSetup &s) { s.field(3, 1, 19, 0); }, "Byte number 20 in field 4 is not in the range 3-20"},
    {"firstBytesPassThisCheck",
     [](BiteSetup &s) {
       // Bytes 0 and 1 are numbers 1 and 2, below the 3 that the range text names, yet no line is
       // expected.
       s.field(3, 1, 0, 0);
       s.field(4, 1, 1, 0);
     },
     ""},
    {"linesInFieldOrderWithoutTrailingNewline",
     [](BiteSetup &s) {
       s.field(1, 0, 2, 1);
       s.field(2, 0, 2, 1);
       s.field(3, 3, 2, 1);
     },
     "Unit:1 Byte:3 Bit:1 is multiply set by fields 2, 3\nUnit number 4 in field 4 is not in the range 1-2"},
};

TEST(BiteCheck, TableOfSetups) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    BiteSetup s;
    c.build(s);
    EXPECT_EQ(s.check(), c.text);
  }
}

TEST(BiteCheck, LinesThatDoNotFitAreDroppedAndShorterOnesStillCome) {
  BiteSetup s;
  s.h.iunit_cnt = 1;
  // 20 range lines of 50 or 51 characters: only whole lines that fit 480 bytes.
  for (int i = 0; i < 20; i++) s.field(100 + i, 3, 2, 0);
  std::string t = s.check();
  EXPECT_LT(t.size(), 480u);
  EXPECT_EQ(t.back(), '1');   // no newline at the end; a whole line
  size_t lines = 1;
  for (char c : t) lines += c == '\n';
  std::string one = "Unit number 4 in field 101 is not in the range 1-1";
  // A line has 50 characters plus a newline, so 479 / 51 = 9 lines fit, for fields 101 to 109.
  EXPECT_EQ(lines, 479 / (one.size() + 1));
  EXPECT_EQ(t.substr(0, one.size()), one);
}

}  // namespace
