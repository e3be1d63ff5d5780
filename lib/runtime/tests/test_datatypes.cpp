// Moment data types: the documented edge cases, code -> value -> code round
// trips of every type over its whole code range, width conversion, packed
// floats and 12-bit counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "datatypes.h"

namespace {

// With these parameters the Nyquist velocity is wavelength times PRF over 4, that is 0.0532 m *
// 1000 / 4 = 13.3 m/s. The record is returned by value, so a test may change its flags without
// affecting another test.
dtype_conv radar() {
  dtype_conv c;
  setDtConvParams(&c, 1000, 1, 532, 0, 0);   // 5.32 cm, 1 kHz, 2:3 unfolding
  return c;
}

// Both ends are inclusive. A negative bound is turned into a code by a cast to uint16_t, so -32767
// stands for code 0x8001.
struct Range {
  int type;
  int lo, hi;   // code range of the encoder (signed types as int16)
};

// Every type 1..54 with the codes its encoder produces.
const std::vector<Range> &ranges() {
  // The table is built once, on the first call, and then shared read-only by the tests that loop
  // over it. Types with the same code range go in together through the lambda.
  static const std::vector<Range> r = [] {
    std::vector<Range> v;
    auto add = [&v](std::initializer_list<int> types, int lo, int hi) {
      for (int t : types) v.push_back({t, lo, hi});
    };
    add({1, 2, 7}, 0, 254);
    // These start at 1 because their encoders do not return 0. Type 3, for example, gives 1 for
    // the most negative velocity, and width conversion passes code 0 through as "no data".
    add({3, 4, 5, 14, 16, 50, 52, 17, 18, 19, 46, 48, 25, 27, 29, 38, 39, 35}, 1, 254);
    add({8, 9, 10, 12, 15, 21, 22, 26, 28}, 0, 65534);
    add({11, 20, 23, 47, 49, 24, 51, 53, 30, 54, 33, 45}, 1, 65534);
    add({13, 37}, 0, 0xFFFE);   // 0xFFFF is the count marker -1
    add({32}, 1, 253);
    // -32768 is left out because the encoder stops at -32767: the value -1e6 for type 36 is
    // expected to give that code.
    add({36, 40, 41, 42}, -32767, 32767);
    // The codes are tenths of a degree, so 3599 is 359.9 and the next step wraps to 0.
    add({43, 44}, 0, 3599);
    // A range of one code marks types whose encoder has a single result. They have no step, and
    // the step comparison skips them by testing lo == hi.
    add({6, 31, 34}, 1, 1);
    return v;
  }();
  return r;
}

// Guards the table the other tests depend on. A type added without a range would otherwise go
// untested, and a type listed twice would have two conflicting ranges. The counters are indexed by
// type number, hence the extra element for the unused 0.
TEST(DataTypes, EveryTypeHasARange) {
  std::vector<int> seen(DT_NUM_TYPES + 1, 0);
  for (auto &r : ranges()) ++seen[r.type];
  for (int t = 1; t <= DT_NUM_TYPES; ++t) EXPECT_EQ(seen[t], 1) << "type " << t;
}

// Decoding gives the value a code stands for, and encoding that value must land on the same code,
// so rounding in either direction may not drift into a neighbouring step. The loop is exhaustive,
// up to 65,535 codes a type.
TEST(DataTypes, CodeValueCodeRoundTripsForAllTypesAndCodes) {
  dtype_conv conv = radar();
  dtype_conv inches = conv;
  inches.iFlags = DT_FLAG_INCHES;
  for (auto &r : ranges()) {
    // Both unit settings run because the inches flag scales the rain types on the way out and must
    // be undone on the way back in.
    for (const dtype_conv *cv : {&conv, &inches}) {
      int bad = 0;
      for (int c = r.lo; c <= r.hi; ++c) {
        auto code = static_cast<uint16_t>(c);
        float v = fDtCodeToValue(code, r.type, cv);
        uint16_t back = iDtValueToCode(v, r.type, cv);
        // The counter moves only on a mismatch, and only the first three mismatches of each type
        // and unit setting are reported, so a broken 16-bit type does not print tens of thousands
        // of failures.
        if (back != code && bad++ < 3)
          ADD_FAILURE() << "type " << r.type << " code " << c << " value " << v << " back " << back;
      }
    }
  }
}

TEST(DataTypes, DocumentedEdgeCases) {
  // dBZ
  EXPECT_EQ(iDtValueToCode(-32, 2, nullptr), 0);
  // Steps are half a dB from -32, so 20.25 is 104.5 steps up and rounds to 105. Likewise 95.5
  // would be 255 and is held at 254, the top code.
  EXPECT_EQ(iDtValueToCode(20.25f, 2, nullptr), 105);
  EXPECT_EQ(iDtValueToCode(95.5f, 2, nullptr), 254);
  EXPECT_EQ(iDtValueToCode(500, 2, nullptr), 254);
  EXPECT_EQ(iDtValueToCode(-40, 2, nullptr), 0);
  // velocity with Vu = 16, and without parameters
  dtype_conv v16 = {16, 8, 5, 0};
  EXPECT_EQ(iDtValueToCode(16, 3, &v16), 254);
  EXPECT_EQ(iDtValueToCode(-16, 3, &v16), 1);
  // One step is Vu / 127, so 8 m/s is 63.5 steps above the zero code 128; 191.5 rounds to 192. The
  // full +16 would be 255 and is held at 254, while -16 comes to exactly 1.
  EXPECT_EQ(iDtValueToCode(8, 3, &v16), 192);
  // Without parameters there is no Nyquist velocity to scale by, so whatever the input is, the
  // result is the zero-velocity code.
  for (float v : {-20.0f, 0.0f, 7.0f}) EXPECT_EQ(iDtValueToCode(v, 3, nullptr), 128);
  // PhiDP
  EXPECT_EQ(iDtValueToCode(-10, 16, nullptr), 241);
  // Angles wrap at 180 degrees before scaling, so 180 counts as 0 and takes the lowest code, 1. In
  // the same way -10 becomes 170, and 170 * 254 / 180 + 1 = 240.9 rounds to 241.
  EXPECT_EQ(iDtValueToCode(180, 16, nullptr), 1);
  // direction
  EXPECT_EQ(iDtValueToCode(359.96f, 43, nullptr), 0);
  // 3599.4 tenths round down to 3599, whereas 359.96 rounds up to 3600 and must wrap to 0, as 3600
  // is not a valid code.
  EXPECT_EQ(iDtValueToCode(359.94f, 43, nullptr), 3599);
  // without a record
  EXPECT_EQ(fDtCodeToValue(200, 3, nullptr), 0.0f);
  EXPECT_EQ(fDtCodeToValue(200, 4, nullptr), 0.0f);
  EXPECT_EQ(fDtCodeToValue(200, 14, nullptr), 0.0f);
  // A null record gives each type its neutral code: 128, the middle, for type 14 and 1, the
  // lowest, for type 4.
  EXPECT_EQ(iDtValueToCode(3, 14, nullptr), 128);
  EXPECT_EQ(iDtValueToCode(3, 4, nullptr), 1);
  EXPECT_EQ(fDtResolution(3, nullptr), 1.0f);
  EXPECT_EQ(fDtResolution(4, nullptr), 1.0f);
  EXPECT_EQ(fDtLowestValue(3, nullptr), 1.0f);
  EXPECT_EQ(fDtLowestValue(14, nullptr), -150.0f);
  // Type numbers outside 1..54 are tolerated: encoding gives 1 and decoding gives 0, with no error
  // reported.
  EXPECT_EQ(iDtValueToCode(5, 0, nullptr), 1);
  EXPECT_EQ(iDtValueToCode(5, 55, nullptr), 1);
  EXPECT_EQ(fDtCodeToValue(9, 55, nullptr), 0.0f);
  // steps and lowest values agree with the code rules
  dtype_conv conv = radar();
  // Ties three functions together: the resolution must equal the distance between two adjacent
  // decoded codes, and the lowest value must equal the decoded lowest code. This holds only for
  // codes with an even step, so the others are skipped.
  for (auto &r : ranges()) {
    if (r.type == 13 || r.type == 37 || r.type == 14 || r.lo == r.hi || r.type == 18 || r.type == 19 ||
        r.type == 46 || r.type == 48 || r.type == 40)
      continue;   // logarithmic, square-law or floating codes, or a tabled stand-in value
    // the lowest code is 0, or -32768 for the signed types
    int lowest = r.lo < 0 ? -32768 : 0;
    // The first operand is widened to double so that the subtraction adds no further float
    // rounding.
    double step = double(fDtCodeToValue(static_cast<uint16_t>(r.lo + 1), r.type, &conv)) -
                  fDtCodeToValue(static_cast<uint16_t>(r.lo), r.type, &conv);
    // The absolute part of the tolerance is needed where a small step sits on a large value: near
    // -327.67 neighbouring floats are already about 3e-5 apart, against a step of 0.01.
    EXPECT_NEAR(fDtResolution(r.type, &conv), step, 1e-4 * std::fabs(step) + 5e-5) << "type " << r.type;
    EXPECT_NEAR(fDtLowestValue(r.type, &conv), fDtCodeToValue(static_cast<uint16_t>(lowest), r.type, &conv),
                1e-3)
        << "type " << r.type;
  }
}

TEST(DataTypes, ConversionParametersFollowPrfWavelengthAndMode) {
  dtype_conv c;
  // The wavelength goes in as hundredths of a centimetre: 500 is 5 cm, and 0.05 m * 1000 / 4 =
  // 12.5 m/s. Mode 0 leaves the unfolded velocity equal to the plain one.
  setDtConvParams(&c, 1000, 0, 500, 0, 0);
  EXPECT_FLOAT_EQ(c.fNyquist, 12.5f);
  EXPECT_FLOAT_EQ(c.fUnfoldedNyquist, 12.5f);
  EXPECT_FLOAT_EQ(c.fWavelengthCM, 5.0f);
  // With the same PRF and wavelength, these mode arguments halve the Nyquist velocity to 6.25, and
  // the unfolded one is four times that, 25. The flags are stored as given.
  setDtConvParams(&c, 1000, 3, 500, 2, DT_FLAG_INCHES);
  EXPECT_FLOAT_EQ(c.fNyquist, 6.25f);
  EXPECT_FLOAT_EQ(c.fUnfoldedNyquist, 25.0f);
  EXPECT_EQ(c.iFlags, DT_FLAG_INCHES);
}

TEST(DataTypes, RainInInchesIsTheMillimetreValueOver25_4) {
  dtype_conv mm = radar(), in = radar();
  in.iFlags = DT_FLAG_INCHES;
  // The first three codes are plain counts and the last two carry an exponent, so the scaling is
  // checked in both parts of the 12-bit float form. The tolerance follows the value because the
  // counts span many decades.
  for (uint16_t c : {2, 100, 4095, 0x3000, 0x9ABC}) {
    EXPECT_NEAR(fDtCodeToValue(c, 37, &in), fDtCodeToValue(c, 37, &mm) / 25.4, 1e-6 * fDtCodeToValue(c, 37, &mm));
    EXPECT_NEAR(fDtCodeToValue(c, 13, &in), fDtCodeToValue(c, 13, &mm) / 25.4, 1e-6 * fDtCodeToValue(c, 13, &mm));
  }
  // an enormous rate is "too large", never the -1 marker
  EXPECT_EQ(iDtValueToCode(1e12f, 13, &mm), 0xFFFE);
  // 0xFFFE is the highest code left for a real amount, since 0xFFFF decodes to the count -1.
  EXPECT_EQ(iDtValueToCode(1e12f, 37, &mm), 0xFFFE);
}

TEST(DataTypes, TablesOfTwinsGroupsAndMaskBits) {
  for (int t = 1; t <= DT_NUM_TYPES; ++t) {
    int tw = iDtWidthTwin(t);
    // A negative twin means the type has no counterpart in the other width, so there is nothing to
    // compare.
    if (tw < 0) continue;
    // Twins must point at each other, differ in width and share a scale group.
    EXPECT_EQ(iDtWidthTwin(tw), t) << t;
    EXPECT_NE(lDtIs16Bit(tw), lDtIs16Bit(t)) << t;
    EXPECT_EQ(iDtScaleGroup(tw), iDtScaleGroup(t)) << t;
  }
  for (int b = 0; b < 16; ++b) {
    // Each of the 16 mask bits names one 8-bit type and one 16-bit type, and the two tables must
    // agree with the twin table.
    EXPECT_EQ(iDtWidthTwin(iMaskBitDtype8(b)), iMaskBitDtype16(b)) << b;
    // Despite its name, lDtIs16Bit returns the width in bits, 8 or 16, not a yes or no. Used as a
    // condition it would be true for 8-bit types too.
    EXPECT_EQ(lDtIs16Bit(iMaskBitDtype8(b)), 8);
  }
  EXPECT_EQ(iMaskBitDtype8(16), -1);
  EXPECT_EQ(iMaskBitDtype16(-1), -1);
  // Each group has a representative type that must itself belong to that group. Group numbers run
  // from 0 to 17, and 18 gives 0.
  for (int g = 0; g < 18; ++g) EXPECT_EQ(iDtScaleGroup(iDtScaleGroupType(g)), g) << g;
  EXPECT_EQ(iDtScaleGroupType(18), 0);
  EXPECT_EQ(iDtListOrder(0), 2);
  EXPECT_EQ(iDtListOrder(17), 0);
  EXPECT_EQ(iDtListOrder(18), 38);
  // Valid positions are 0 to 18. The -1 past the end is distinct from 0, which is the entry at
  // position 17.
  EXPECT_EQ(iDtListOrder(19), -1);
  EXPECT_EQ(iDtValueClass(36), 2);
  EXPECT_EQ(iDtValueClass(29), 0);
  EXPECT_EQ(iDtValueClass(2), 3);
  // Type 2 is capped at 96, while type 44 lets even 1e6 through unchanged.
  EXPECT_EQ(fDtClampValue(2, 120), 96);
  EXPECT_EQ(fDtClampValue(44, 1e6f), 1e6f);
  // A span has a lower limit that depends on the type: 0.5 is raised to 1 for type 29, and 0.01 to
  // 0.1 for type 9.
  EXPECT_EQ(fDtClampSpan(29, 0.5f), 1);
  EXPECT_FLOAT_EQ(fDtClampSpan(9, 0.01f), 0.1f);
}

// The type table row by row: width, twin, scale group and value class.
TEST(DataTypes, TypeTableRowByRow) {
  // A twin of -1 means none. Rows are checked on their own code field, so their order does not
  // matter.
  struct Row {
    int code, width, twin, group, cls;
  };
  const Row rows[] = {
      {1, 8, 8, 0, 3},     {2, 8, 9, 0, 3},     {3, 8, 10, 2, 3},    {4, 8, 11, 3, 3},    {5, 8, 12, 8, 3},
      {6, 8, -1, 0, 0},    {7, 8, 21, 0, 3},    {8, 16, 1, 0, 3},    {9, 16, 2, 0, 3},    {10, 16, 3, 2, 3},
      {11, 16, 4, 3, 3},   {12, 16, 5, 8, 3},   {13, 16, -1, 1, 3},  {14, 8, 15, 9, 3},   {15, 16, 14, 9, 3},
      {16, 8, 24, 11, 3},  {17, 8, 22, 2, 3},   {18, 8, 23, 12, 3},  {19, 8, 20, 12, 3},  {20, 16, 19, 12, 3},
      {21, 16, 7, 0, 3},   {22, 16, 17, 2, 3},  {23, 16, 18, 12, 3}, {24, 16, 16, 11, 3}, {25, 8, 26, 14, 3},
      {26, 16, 25, 14, 3}, {27, 8, 28, 14, 3},  {28, 16, 27, 14, 3}, {29, 8, 30, 0, 0},   {30, 16, 29, 0, 0},
      {31, 8, -1, 0, 0},   {32, 8, -1, 5, 3},   {33, 16, -1, 4, 3},  {34, 8, -1, 0, 0},   {35, 8, -1, 7, 3},
      {36, 16, -1, 15, 2}, {37, 16, -1, 6, 3},  {38, 8, 54, 10, 3},  {39, 8, -1, 0, 0},   {40, 16, -1, 17, 2},
      {41, 16, -1, 16, 2}, {42, 16, -1, 0, 0},  {43, 16, -1, 0, 0},  {44, 16, -1, 0, 0},  {45, 16, -1, 13, 3},
      {46, 8, 47, 12, 3},  {47, 16, 46, 12, 3}, {48, 8, 49, 12, 3},  {49, 16, 48, 12, 3}, {50, 8, 51, 11, 3},
      {51, 16, 50, 11, 3}, {52, 8, 53, 11, 3},  {53, 16, 52, 11, 3}, {54, 16, 38, 10, 3},
  };
  // A type added to the library without a row here stops the test before the loop.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(DT_NUM_TYPES));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(lDtIs16Bit(r.code), r.width);
    EXPECT_EQ(iDtWidthTwin(r.code), r.twin);
    EXPECT_EQ(iDtScaleGroup(r.code), r.group);
    EXPECT_EQ(iDtValueClass(r.code), r.cls);
  }
  // Group 0 and class 0 are also the results of valid types, such as type 6, so they do not show
  // that a type is unknown; nor does a twin of -1.
  for (int t : {0, 55, -1}) {
    EXPECT_EQ(iDtWidthTwin(t), -1) << t;
    EXPECT_EQ(iDtScaleGroup(t), 0) << t;
    EXPECT_EQ(iDtValueClass(t), 0) << t;
  }
}

// Values of the rules that are not a plain step from the lowest code:
// logarithmic Kdp, square-law SQI and Rho, floating rain counts, signed codes.
TEST(DataTypes, ValuesOfTheNonLinearAndSignedRules) {
  // The first three values are the unfolded Nyquist velocity of 16 m/s, the plain one of 8 m/s and
  // the wavelength of 5 cm. Type 14 values are divided by the wavelength, hence the divisions by 5
  // below.
  const dtype_conv conv = {16, 8, 5.0f, 0};
  dtype_conv inches = conv;
  inches.iFlags = DT_FLAG_INCHES;
  struct ToValue {
    int type;
    uint16_t code;
    const dtype_conv *cv;
    double value;
  };
  // Rain codes are 12-bit floats. Code 9096 is 0x2388: exponent 2 and mantissa 904, so the count
  // is (4096 + 904) * 2 = 10,000. Type 13 stores one more than the ten-thousandths, which gives
  // 0.9999 and makes code 0 read as -0.0001.
  const ToValue toValue[] = {
      {14, 128, &conv, 0.0},
      {14, 129, &conv, 0.25 / 5},
      {14, 254, &conv, 0.25 * std::pow(600.0, 125.0 / 126) / 5},
      {14, 1, &conv, -150.0 / 5},
      {19, 0, &conv, 0.0},
      {19, 1, &conv, 0.0},
      {19, 254, &conv, 1.0},
      {18, 64, &conv, std::sqrt(63.0 / 253)},
      {20, 65534, &conv, 1.0},
      {23, 0, &conv, 0.0},
      {13, 0, &conv, -0.0001},
      {13, 1, &conv, 0.0},
      {13, 9096, &conv, 0.9999},              // count 10,000
      {13, 9096, &inches, 0.9999 / 25.4},
      {37, 2500, &conv, 2.5},
      {37, 14542, &inches, 25400 / 1000.0 / 25.4},
      {36, 64036, &conv, -1.5},                // signed thousandths
      {41, 0x8001, &conv, -327.67},
      {45, 33368, &conv, 10.0},
      {33, 1, &conv, 0.0},
      {32, 1, &conv, 0.0},
  };
  for (const ToValue &c : toValue)
    EXPECT_NEAR(fDtCodeToValue(c.code, c.type, c.cv), c.value, 1e-5 * (1 + std::fabs(c.value)))
        << "type " << c.type << " code " << c.code;

  struct ToCode {
    int type;
    float value;
    const dtype_conv *cv;
    uint16_t code;
  };
  // Type 13 drops low bits: 1.0 is count 10,001, which needs exponent 2 and is cut to 10,000, code
  // 9096. That is the code which decodes to 0.9999. Type 19 squares its value, while its 16-bit
  // twin 20 is linear: 0.5 * 65533 rounds to 32767, plus 1 is 32768.
  const ToCode toCode[] = {
      {14, 0.0f, &conv, 128},
      {14, 0.04f, &conv, 128},                 // |v lambda| below 0.2438
      {14, 150.0f / 5, &conv, 254},
      {14, -150.0f / 5, &conv, 1},
      {14, 1e6f, &conv, 254},
      {19, 0.5f, &conv, 64},                   // floor(253 / 4 + 0.5) + 1
      {19, 1.2f, &conv, 254},
      {19, -0.5f, &conv, 64},                  // the square of the value
      {20, 0.5f, &conv, 32768},
      {13, 0.0f, &conv, 1},
      {13, 1.0f, &conv, 9096},                 // count 10,001
      {13, 1.0f / 25.4f, &inches, 9096},
      {37, 2.5f, &conv, 2500},
      {37, 1.0f, &inches, 14542},              // count 25,400
      {36, -1.5f, &conv, 64036},
      {36, 1e6f, &conv, 32767},
      {36, -1e6f, &conv, static_cast<uint16_t>(-32767)},
      {45, 10.0f, &conv, 33368},
      {33, 0.0f, &conv, 1},
      {32, 25.2f, &conv, 253},
      {17, 75.0f, &conv, 254},
      {17, -75.0f, &conv, 1},
      {24, -90.0f, &conv, 49152},              // taken as 270 degrees
      {4, 4.0f, &conv, 128},
      {4, 0.0f, &conv, 1},
  };
  for (const ToCode &c : toCode)
    EXPECT_EQ(iDtValueToCode(c.value, c.type, c.cv), c.code) << "type " << c.type << " value " << c.value;
}

TEST(DataTypes, WidthConversionKeepsNoDataAndMapsThroughValues) {
  dtype_conv conv = radar();
  // 8-bit dBZ to dBZ2 and back
  std::vector<uint8_t> c8 = {0, 1, 64, 105, 254, 7};
  std::vector<uint16_t> c16(c8.size());
  // Code 105 is 20.5 dBZ, so the converter must give the same code as encoding that value directly
  // as type 9. Code 0 stays 0 and is not treated as -32 dBZ.
  dtConvertWidth(2, 6, c8.data(), c16.data(), &conv);
  EXPECT_EQ(c16[0], 0);
  EXPECT_EQ(c16[3], iDtValueToCode(20.5f, 9, &conv));
  // The buffer is one byte longer than the five codes converted and is filled with 0xAA, so the
  // zero found at the end must have been written by the call.
  std::vector<uint8_t> back(c8.size() + 1, 0xAA);
  dtConvertWidth(9, 5, c16.data(), back.data(), &conv);   // odd count: one trailing zero byte
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], c8[i]) << i;
  EXPECT_EQ(back[5], 0);
  // velocity: 8-bit steps of Vu/127 become hundredths, and back
  std::vector<uint8_t> v8 = {0, 1, 128, 200, 254};
  std::vector<uint16_t> v16(5);
  dtConvertWidth(3, 5, v8.data(), v16.data(), &conv);
  double step = conv.fUnfoldedNyquist / 127.0;
  EXPECT_EQ(v16[0], 0);
  EXPECT_EQ(v16[2], 32768);
  // Code 200 lies 72 steps above the zero code 128. Those steps become hundredths of m/s, rounded
  // and offset by 32768.
  EXPECT_EQ(v16[3], static_cast<uint16_t>(std::floor(100 * step * 72 + 0.5) + 32768));
  std::vector<uint8_t> v8b(6);
  dtConvertWidth(10, 5, v16.data(), v8b.data(), &conv);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v8b[i], v8[i]) << i;
  // a 16-bit velocity that lands on 8-bit code 0 is stored as 1
  uint16_t low = static_cast<uint16_t>(32768 - std::floor(128 * 100 * step + 0.5));
  uint8_t out[2];
  dtConvertWidth(10, 1, &low, out, &conv);
  EXPECT_EQ(out[0], 1);
  // width: 8-bit code c is c * Vn / 256 m/s
  uint8_t w8[2] = {0, 128};
  uint16_t w16[2];
  dtConvertWidth(4, 2, w8, w16, &conv);
  EXPECT_EQ(w16[0], 0);
  // Code 128 is half the Nyquist velocity, 13.3 / 2 = 6.65 m/s, stored as 665 hundredths.
  EXPECT_EQ(w16[1], static_cast<uint16_t>(std::floor(100 * conv.fNyquist / 2 + 0.5)));
  dtConvertWidth(11, 2, w16, w8, &conv);
  EXPECT_EQ(w8[1], 128);
}

TEST(Float12, DocumentedCodesAndRoundTrips) {
  EXPECT_EQ(iToFloat12Code(4095), 0x0FFF);
  EXPECT_EQ(iToFloat12Code(4096), 0x1000);
  EXPECT_EQ(iToFloat12Code(8192), 0x2000);
  // Counts from 4096 up keep 13 significant bits, the leading one implied. 12345 halved is 6172,
  // less 4096 leaves 0x81C, and exponent 2 gives 0x281C. The dropped bit is why it decodes to
  // 12344.
  EXPECT_EQ(iToFloat12Code(12345), 0x281C);
  EXPECT_EQ(iFromFloat12Code(0x281C), 12344);
  EXPECT_EQ(iToFloat12Code(-1), 0xFFFF);
  EXPECT_EQ(iFromFloat12Code(0xFFFF), -1);
  EXPECT_EQ(iToFloat12Code(0x8000000), 0xFFFE);
  EXPECT_EQ(iToFloat12Code(0x7FF8000), 0xFFFE);   // would otherwise collide with the markers
  // Shifted right by 14, this count leaves mantissa 0xFFF with exponent 15, the bit pattern
  // 0xFFFF. It is capped so that a huge count does not read back as -1.
  EXPECT_EQ(iToFloat12Code(0x7FFFFFF), 0xFFFE);
  // Each code decodes to the lowest count of its step, so cutting low bits on the way back must
  // return the same code. The loop stops before 0xFFFF, the marker checked above.
  for (int c = 0; c < 0xFFFF; ++c) ASSERT_EQ(iToFloat12Code(iFromFloat12Code(c)), c) << c;
  int32_t counts[3] = {1, 5000, 70000};
  uint16_t codes[3];
  iToFloat12Codes(counts, 3, codes);
  EXPECT_EQ(codes[1], 0x1000 | (5000 & 0xFFF));
  // Encoding cuts and does not round, so the decoded count may not exceed the original. At 70000
  // the step is 16, well inside the 32 allowed.
  EXPECT_LE(iFromFloat12Code(codes[2]), 70000);
  EXPECT_GT(iFromFloat12Code(codes[2]) + 32, 70000);
}

TEST(PackedFloat, DocumentedCodesAndValues) {
  EXPECT_EQ(iPackFloat16One(1.0f, 0), 0xF000);
  EXPECT_EQ(iPackFloat16One(-1.0f, 0), 0xEC00);
  EXPECT_EQ(iPackFloat16One(0.25f, 0), 0xE000);
  EXPECT_EQ(iPackFloat16One(1.0f, 1), 0xE000);
  EXPECT_EQ(iPackFloat16One(-1.0f, 1), 0xD800);
  EXPECT_EQ(iPackFloat16One(0.0001f, 1), 0x068E);
  EXPECT_EQ(iPackFloat16One(0.0f, 0), 0);
  // Values beyond the range are held at the largest code of their sign and do not wrap around.
  EXPECT_EQ(iPackFloat16One(5.0f, 0), 0xFBFF);
  EXPECT_EQ(iPackFloat16One(-5.0f, 0), 0xFC00);
  EXPECT_EQ(iPackFloat16One(4.0f, 1), 0xF7FF);
  EXPECT_EQ(iPackFloat16One(-4.0f, 1), 0xF800);
  // Bit 0 of the format selects the number layout and bit 1 swaps the two bytes, so format 2 is
  // 0xF000 with its bytes exchanged.
  EXPECT_EQ(iPackFloat16One(1.0f, 2), 0x00F0);   // bytes swapped
  EXPECT_FLOAT_EQ(fUnpackFloat16One(0xF000, 0), 0.99999966f);
  EXPECT_FLOAT_EQ(fUnpackFloat16One(0xE000, 1), 1.00000006f);
  EXPECT_FLOAT_EQ(fUnpackFloat16One(0x00E0, 3), 1.00000006f);
  EXPECT_EQ(fUnpackFloat16One(0, 0), 0.0f);
}

TEST(PackedFloat, PackThenUnpackIsWithinHalfAMantissaStep) {
  for (int fmt = 0; fmt < 4; ++fmt) {
    // The odd formats are held to half the relative error of the even ones.
    double rel = (fmt & 1) ? 1.0 / 2048 : 1.0 / 1024;
    for (double v = -3.999; v < 4; v += 0.0137) {
      float got = fUnpackFloat16One(iPackFloat16One(float(v), fmt), fmt);
      // Close to zero the odd formats are held to an absolute error, because a relative bound
      // shrinks with the value while the code step does not.
      double tol = (fmt & 1) && std::fabs(v) < 0.000123 ? 1e-7 : std::fabs(v) * rel + 1e-6;
      if (!(fmt & 1) && std::fabs(v) < 1e-9) continue;
      ASSERT_NEAR(got, v, tol) << "format " << fmt;
    }
  }
}

// The table version must be a drop-in replacement for the direct one, so the full code space is
// compared in each format.
TEST(PackedFloat, TableUnpackEqualsDirectUnpackForEveryCode) {
  std::vector<uint16_t> codes(65536);
  for (int c = 0; c < 65536; ++c) codes[c] = static_cast<uint16_t>(c);
  std::vector<float> a(65536), b(65536);
  for (int fmt = 0; fmt < 4; ++fmt) {
    unpackFloat16Table(a.data(), codes.data(), 65536, fmt);
    unpackFloat16(b.data(), codes.data(), 65536, fmt);
    // Comparing bytes and not values also tells apart +0 and -0, which == would accept as equal.
    for (int c = 0; c < 65536; ++c) ASSERT_EQ(std::memcmp(&a[c], &b[c], 4), 0) << fmt << " " << c;
  }
  std::vector<float> vals = {0.5f, -0.75f, 0.001f};
  std::vector<uint16_t> packed(3);
  packFloat16(packed.data(), vals.data(), 3, 1);
  // The array packer must agree with the single-value packer.
  EXPECT_EQ(packed[0], iPackFloat16One(0.5f, 1));
}

} // namespace
