// Data-type names: the Part's edge cases, the short names as their own
// reverse, the 8-bit forms against the width twins, field codes.
#include <gtest/gtest.h>

#include <string>

#include "datatypes.h"
#include "tal/dtnames.h"

namespace {

// Code 54 is the last one with names of its own; 55 and 0xFFFFFFFF show that larger codes get the
// fallback text instead of reading past a table.
TEST(DtNames, NamesAndFallbacks) {
  EXPECT_STREQ(sDtLongName(6), "ORainfall Rate");
  EXPECT_STREQ(sDtLongName(13), "Rainfall Rate");
  EXPECT_STREQ(sDtLongName(31), "Unknown data");
  EXPECT_STREQ(sDtLongName(55), "Unknown data");
  EXPECT_STREQ(sDtLongName(0xFFFFFFFFu), "Unknown data");
  EXPECT_STREQ(sDtLongName(16), "PhiDp Dif Phase");   // 15 characters fill the 16-byte buffer
  EXPECT_STREQ(sDtAbbrev(14), "Kdp");
  EXPECT_STREQ(sDtAbbrev(55), "XXX");
  EXPECT_STREQ(sDtShortName(24), "PhiDP2");
  EXPECT_STREQ(sDtShortName(55), "XXXXXX");
  EXPECT_STREQ(sDtShortName(13), "R");
  EXPECT_STREQ(sScanModeName(0), "None");
  EXPECT_STREQ(sScanModeName(6), "None");
  EXPECT_STREQ(sScanModeName(1), "PPI Sector");
  EXPECT_STREQ(sScanModeName(4), "PPI Full");
  EXPECT_STREQ(sScanModeName(5), "File");
  EXPECT_STREQ(sScanModeName(0x10002), "RHI");   // low 16 bits
}

// Each unit flag acts on one kind of quantity and is ignored by the others: inches change rainfall
// but leave heights in km, and kft does the reverse. The limits are converted too, as 25.3 km is
// about 83 kft.
TEST(DtNames, RangesAndUnits) {
  struct Case {
    uint32_t code;
    int32_t flags;
    const char *range, *units;
  } cases[] = {
      {13, 0, "0 to 10000", "mm/hr"},    {13, DT_UNITS_INCH, "0 to 400", "in/hr"},
      {13, DT_UNITS_KFT, "0 to 10000", "mm/hr"},
      {32, 0, "0 to 25.3", "km"},        {32, DT_UNITS_KFT, "0 to 83", "kft"},
      {32, DT_UNITS_INCH, "0 to 25.3", "km"},
      {37, 0, "0 to 100000", "mm"},      {37, DT_UNITS_INCH | DT_UNITS_KFT, "0 to 4000", "inches"},
      {0, 0, "???", "Xhdr"},             {6, 0, "0 to 25", "???"},
      {17, 0, "-75 to 75", "m/s"},       {22, 0, "???", "m/s"},
      {39, 0, "", "???"},                {18, 0, "0 to 1", ""},
      {54, 0, "1 to 65534", "N/A"},      {55, 0, "???", "???"},
      {0x10002, 0, "-32 to 96", "dBZ"},  // low 16 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.flags);
    EXPECT_STREQ(sDtRangeText(c.code, c.flags), c.range);
    EXPECT_STREQ(sDtUnitsText(c.code, c.flags), c.units);
  }
}

TEST(DtNames, ShortNamesReverseAndEightBitForms) {
  // The round trip needs all 55 short names to be distinct, since a shared name could lead back to
  // just one of its codes.
  for (int c = 0; c <= 54; c++) EXPECT_EQ(iDtFromShortName(sDtShortName(uint32_t(c))), c) << c;
  EXPECT_EQ(iDtFromShortName("dbz"), -1);
  EXPECT_EQ(iDtFromShortName("dBZ2"), 9);
  // The fallback name belongs to code 31, so an unknown code such as 55 comes back as 31, while a
  // text matching no name gives -1.
  EXPECT_EQ(iDtFromShortName("XXXXXX"), 31);
  EXPECT_EQ(iDtFromShortName(""), -1);
  EXPECT_STREQ(sDtShortName8(9), "dBZ");
  EXPECT_STREQ(sDtShortName8(20), "RhoHV");
  // Types 13 and 2 are 8-bit already and keep their own names.
  EXPECT_STREQ(sDtShortName8(13), "R");
  EXPECT_STREQ(sDtShortName8(2), "dBZ");
  // Every 16-bit type with a twin names its 8-bit twin; the 16-bit short
  // name is the 8-bit one with a final "2".
  for (int c = 1; c <= 54; c++) {
    const int twin = iDtWidthTwin(c);
    // Leaves 8-bit types and 16-bit types without a twin out of the comparison.
    if (lDtIs16Bit(c) != 16 || twin < 0) continue;
    EXPECT_EQ(std::string(sDtShortName8(uint32_t(c))), sDtShortName(uint32_t(twin))) << c;
    EXPECT_EQ(std::string(sDtShortName(uint32_t(c))), std::string(sDtShortName(uint32_t(twin))) + "2") << c;
  }
}

TEST(DtNames, FieldCodes) {
  // Two letters and a terminator. The Q fill makes a forgotten terminator visible.
  char out[3] = {'Q', 'Q', 'Q'};
  EXPECT_STREQ(sDtFieldCode(out, 21, nullptr), "CZ");
  EXPECT_STREQ(sDtFieldCode(out, 3, nullptr), "VR");
  EXPECT_STREQ(sDtFieldCode(out, 13, nullptr), "??");
  EXPECT_STREQ(sDtFieldCode(out, 54, nullptr), "??");
  EXPECT_STREQ(sDtFieldCode(out, 0x102, nullptr), "CZ");   // low 8 bits
  // The entry with zero letters ends the table. Its CZ entry names type 7, which overrides the
  // built-in 2 when codes are looked up below.
  const dtFieldCodeEntry table[] = {{{'Z', 'C'}, 0, 21, {}}, {{'C', 'Z'}, 0, 7, {}}, {{'\0', '\0'}, 0, 0, {}}};
  EXPECT_STREQ(sDtFieldCode(out, 21, table), "ZC");
  EXPECT_STREQ(sDtFieldCode(out, 2, table), "CZ");         // not in the table: built in
  // Type 34 is the answer for codes that are unknown or too short. "CZZ" still gives 2, so the
  // first two characters decide.
  struct Case {
    const char *code;
    int type;
  } cases[] = {{"CZ", 2}, {"DR", 5}, {"DZ", 1},  {"KD", 14}, {"LH", 25}, {"LV", 27}, {"PH", 16},
               {"RH", 19}, {"SW", 4}, {"VR", 3}, {"XX", 34}, {"C", 34},  {"", 34},   {"CZZ", 2}};
  for (const Case &c : cases) EXPECT_EQ(iDtFromFieldCode(c.code, nullptr), c.type) << c.code;
  EXPECT_EQ(iDtFromFieldCode("CZ", table), 7);
  EXPECT_EQ(iDtFromFieldCode("ZC", table), 21);
  EXPECT_EQ(iDtFromFieldCode("DR", table), 5);
  // Every built-in field code leads back to an 8-bit type with that code.
  for (int c = 1; c <= 53; c++) {
    // Several types may share a code, so the way back need not reach c: 21 gives CZ, CZ gives 2,
    // and 2 gives CZ again. The check therefore compares codes, not types.
    sDtFieldCode(out, uint32_t(c), nullptr);
    if (std::string(out) == "??") continue;
    const int back = iDtFromFieldCode(out, nullptr);
    char again[3];
    EXPECT_STREQ(sDtFieldCode(again, uint32_t(back), nullptr), out) << c;
    EXPECT_EQ(lDtIs16Bit(back), 8) << c;
  }
}

} // namespace
