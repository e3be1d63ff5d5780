// Moment data types: the type table, code <-> value rules, steps and lowest
// values, width conversion, classification and display limits.
#include "datatypes.h"

#include <cmath>
#include <cstring>

#include "tal/velocity.h"

namespace {

// Converts radar moment samples between their stored 8- or 16-bit codes and physical values, and
// answers table questions about each type. A type code picks a row of kTypes for width, twin and
// grouping, and a Rule through rule_of. Decoding, encoding, step and lowest value each switch on
// that rule, so a changed scale has to be changed in all four. Velocity, width, KDP and rain rules
// also read a dtype_conv, which setDtConvParams fills. dtConvertWidth joins the parts: it runs
// each sample through widen or narrow, which mostly decode by one type and encode by its twin.
struct DtInfo {
  int8_t width;   // 8 or 16
  // Type code of the other width. Links run both ways (3 names 10, 10 names 3), so a new pair
  // needs both rows.
  int8_t twin;    // -1 none
  int8_t group;   // scale group 0..17
  int8_t cls;     // value class
};

// Index = type code; entry 0 is the extended header "Xhdr".
constexpr DtInfo kTypes[DT_NUM_TYPES + 1] = {
    {8, -1, 0, 0},                                                              // 0 Xhdr
    {8, 8, 0, 3},   {8, 9, 0, 3},    {8, 10, 2, 3},   {8, 11, 3, 3},   {8, 12, 8, 3},   // 1..5
    {8, -1, 0, 0},  {8, 21, 0, 3},   {16, 1, 0, 3},   {16, 2, 0, 3},   {16, 3, 2, 3},   // 6..10
    {16, 4, 3, 3},  {16, 5, 8, 3},   {16, -1, 1, 3},  {8, 15, 9, 3},   {16, 14, 9, 3},  // 11..15
    {8, 24, 11, 3}, {8, 22, 2, 3},   {8, 23, 12, 3},  {8, 20, 12, 3},  {16, 19, 12, 3}, // 16..20
    {16, 7, 0, 3},  {16, 17, 2, 3},  {16, 18, 12, 3}, {16, 16, 11, 3}, {8, 26, 14, 3},  // 21..25
    {16, 25, 14, 3}, {8, 28, 14, 3}, {16, 27, 14, 3}, {8, 30, 0, 0},   {16, 29, 0, 0},  // 26..30
    {8, -1, 0, 0},  {8, -1, 5, 3},   {16, -1, 4, 3},  {8, -1, 0, 0},   {8, -1, 7, 3},   // 31..35
    {16, -1, 15, 2}, {16, -1, 6, 3}, {8, 54, 10, 3},  {8, -1, 0, 0},   {16, -1, 17, 2}, // 36..40
    {16, -1, 16, 2}, {16, -1, 0, 0}, {16, -1, 0, 0},  {16, -1, 0, 0},  {16, -1, 13, 3}, // 41..45
    {8, 47, 12, 3}, {16, 46, 12, 3}, {8, 49, 12, 3},  {16, 48, 12, 3}, {8, 51, 11, 3},  // 46..50
    {16, 50, 11, 3}, {8, 53, 11, 3}, {16, 52, 11, 3}, {16, 38, 10, 3},                 // 51..54
};

// Conversion rules shared by groups of types.
enum Rule {
  // Twins have different rules, for example type 18 uses R_RHO8 and its twin 23 uses R_RHO16.
  R_NONE, R_DB, R_VEL8, R_WID8, R_ZDR8, R_S16, R_W16, R_RAINRATE, R_KDP8, R_PHI8, R_VC8, R_RHO8, R_RHO16,
  R_PHI16, R_LDR8, R_RAW8, R_RAW16, R_HEIGHT, R_VIL, R_SHEAR, R_MILLI, R_RAIN, R_CENTI, R_DEG10, R_TIME,
};

// Also serves as the range check for callers: types 0, 6, 31, 34 and anything outside the table
// get R_NONE, which decodes to 0.0 and encodes to 1.
Rule rule_of(int type) {
  switch (type) {
  case 1: case 2: case 7: return R_DB;
  case 3: return R_VEL8;
  case 4: return R_WID8;
  case 5: return R_ZDR8;
  case 8: case 9: case 10: case 12: case 15: case 21: case 22: case 26: case 28: return R_S16;
  case 11: return R_W16;
  case 13: return R_RAINRATE;
  case 14: return R_KDP8;
  case 16: case 50: case 52: return R_PHI8;
  case 17: return R_VC8;
  case 18: case 19: case 46: case 48: return R_RHO8;
  case 20: case 23: case 47: case 49: return R_RHO16;
  case 24: case 51: case 53: return R_PHI16;
  case 25: case 27: return R_LDR8;
  case 29: case 38: case 39: return R_RAW8;
  case 30: case 54: return R_RAW16;
  case 32: return R_HEIGHT;
  case 33: return R_VIL;
  case 35: return R_SHEAR;
  case 36: case 40: return R_MILLI;
  case 37: return R_RAIN;
  case 41: case 42: return R_CENTI;
  case 43: case 44: return R_DEG10;
  case 45: return R_TIME;
  default: return R_NONE;
  }
}

// floor(x + 0.5) after clamping x into lo..hi; not-a-number gives lo.
long long round_in(double x, double lo, double hi) {
  // The negated test is true for not-a-number as well; a plain x < lo would let it reach the
  // integer cast, which is undefined.
  if (!(x >= lo)) x = lo;
  if (x > hi) x = hi;
  return static_cast<long long>(std::floor(x + 0.5));
}

// Encoding multiplies by this factor and decoding divides by it, so stored rain counts stay metric
// whichever unit the caller uses.
double inch_factor(const dtype_conv *conv) { return conv && (conv->iFlags & DT_FLAG_INCHES) ? 25.4 : 1.0; }

// A rain value as the float at or just above the exact one: the 12-bit count
// encoding truncates, so a value a rounding step low would come back one
// code lower.
float rain_value(double exact) {
  float f = static_cast<float>(exact);
  if (static_cast<double>(f) < exact) f = std::nextafter(f, INFINITY);
  return f;
}

// These three accessors turn a null conv into 0.0, which the encoding rules test for before they
// divide or take a logarithm.
double vu(const dtype_conv *c) { return c ? c->fUnfoldedNyquist : 0.0; }
double vn(const dtype_conv *c) { return c ? c->fNyquist : 0.0; }
double lambda(const dtype_conv *c) { return c ? c->fWavelengthCM : 0.0; }

const double kLn600 = std::log(600.0);

// Degrees reduced into 0 <= v < period.
double wrap(double v, double period) {
  double r = std::fmod(v, period);
  // fmod keeps the sign of its argument: -10 with period 180 gives -10, then 170.
  if (r < 0) r += period;
  // A tiny negative remainder plus the period can round to the period itself, which must become 0
  // to stay inside the half-open range.
  if (r >= period) r = 0;
  return r;
}

} // namespace

void setDtConvParams(dtype_conv *out, int prf, int16_t dualPrfCode, int wavelength, int16_t polMode, int32_t flags) {
  out->fUnfoldedNyquist = fUnambiguousVelocity(prf, static_cast<uint16_t>(dualPrfCode), wavelength, polMode);
  out->fNyquist = fNyquistVelocity(prf, wavelength, polMode);
  // The wavelength arrives in hundredths of a centimetre: 532 gives 5.32.
  out->fWavelengthCM = static_cast<float>(wavelength / 100.0);
  out->iFlags = flags;
}

float fDtCodeToValue(uint16_t code, int type, const dtype_conv *conv) {
  const double c = code;
  // The R_MILLI and R_CENTI rules store two's complement instead of an offset, so they read the
  // code as signed: 0xFFFF is -1, or -0.001 under R_MILLI.
  const auto sc = static_cast<int16_t>(code);
  switch (rule_of(type)) {
  case R_DB: return static_cast<float>(c / 2 - 32);
  case R_VEL8: return static_cast<float>((c - 128) * vu(conv) / 127);
  case R_WID8: return static_cast<float>(c * vn(conv) / 256);
  case R_ZDR8: return static_cast<float>((c - 128) / 16);
  case R_S16: return static_cast<float>((c - 32768) / 100);
  case R_W16: return static_cast<float>(c / 100);
  // The encoder adds 1 to the count, so a rate of zero is count 1; the subtraction here undoes
  // that.
  case R_RAINRATE: return rain_value((iFromFloat12Code(code) - 1.0) / 10000.0 / inch_factor(conv));
  case R_KDP8: {
    double l = lambda(conv);
    if (l == 0 || code == 128) return 0.0f;
    // Logarithmic scale on both sides of code 128, with the value multiplied by the wavelength
    // running from 0.25 at code 129 up by a factor of 600 over 126 codes. At 5 cm, code 129 gives
    // 0.05 and code 127 gives -0.05.
    if (code > 128) return static_cast<float>(0.25 * std::pow(600.0, (c - 129) / 126) / l);
    return static_cast<float>(-0.25 * std::pow(600.0, (127 - c) / 126) / l);
  }
  case R_PHI8: return static_cast<float>((c - 1) * 180 / 254);
  case R_VC8: return static_cast<float>((c - 128) * 75 / 127);
  // Codes are linear in the square of the value, which makes steps finest near 1: code 254 is 1.0
  // and 253 is about 0.998. Code 0 is taken out first because its root would be of a negative
  // number.
  case R_RHO8: return code == 0 ? 0.0f : static_cast<float>(std::sqrt((c - 1) / 253));
  case R_RHO16: return code == 0 ? 0.0f : static_cast<float>((c - 1) / 65533);
  case R_PHI16: return static_cast<float>((c - 1) * 360 / 65534);
  case R_LDR8: return static_cast<float>(c / 5 - 45.2);
  case R_RAW8: case R_RAW16: return static_cast<float>(c);
  case R_HEIGHT: return static_cast<float>(c / 10 - 0.1);
  case R_VIL: return static_cast<float>((c - 1) / 1000);
  case R_SHEAR: return static_cast<float>(c / 5 - 25.6);
  case R_MILLI: return static_cast<float>(sc / 1000.0);
  case R_RAIN: return rain_value(iFromFloat12Code(code) / 1000.0 / inch_factor(conv));
  case R_CENTI: return static_cast<float>(sc / 100.0);
  case R_DEG10: return static_cast<float>(c / 10);
  case R_TIME: return static_cast<float>((c - 32768) / 60);
  case R_NONE: break;
  }
  return 0.0f;
}

// Many rules clamp to 1 at the low end, so that no value produces code 0, which the width
// conversion passes through untouched. Offset and unsigned linear rules stop at or below 254 or
// 65534.
uint16_t iDtValueToCode(float value, int type, const dtype_conv *conv) {
  const double v = value;
  switch (rule_of(type)) {
  case R_DB: return static_cast<uint16_t>(round_in(2 * (v + 32), 0, 254));
  case R_VEL8: {
    double u = vu(conv);
    if (u == 0) return 128;
    // With an unfolded Nyquist velocity of 16, a value of 4 gives 31.75 + 128, stored as 160,
    // which decodes to about 4.03.
    return static_cast<uint16_t>(round_in(127 * v / u + 128, 1, 254));
  }
  case R_WID8: {
    double n = vn(conv);
    if (n == 0) return 1;
    return static_cast<uint16_t>(round_in(256 * v / n, 1, 254));
  }
  case R_ZDR8: return static_cast<uint16_t>(round_in(16 * v + 128, 1, 254));
  case R_S16: return static_cast<uint16_t>(round_in(100 * v + 32768, 0, 65534));
  case R_W16: return static_cast<uint16_t>(round_in(100 * v, 1, 65534));
  case R_RAINRATE:
    // The argument stops short of 0xFFFFFFFF, which would encode the -1 marker.
    return iToFloat12Code(static_cast<int32_t>(
        static_cast<uint32_t>(round_in(10000 * v * inch_factor(conv) + 1, 0, 4294967294.0))));
  case R_KDP8: {
    double a = v * lambda(conv);
    if (lambda(conv) == 0) return 128;
    // 0.2438 is about where the rounded logarithm reaches code 129, so smaller magnitudes fall to
    // 128 and the logarithm never sees zero or a negative number. For value 1 at 5 cm, a is 5 and
    // the code is 188.
    if (a > 0.2438) return static_cast<uint16_t>(round_in(126 * std::log(4 * a) / kLn600 + 129, 128, 254));
    if (a < -0.2438) return static_cast<uint16_t>(round_in(127 - 126 * std::log(-4 * a) / kLn600, 1, 128));
    return 128;
  }
  // The angle is reduced first, so 190 encodes like 10, as code 15. An angle just below the
  // period, such as 179.9, would round to 255 and is held at 254.
  case R_PHI8: return static_cast<uint16_t>(round_in(254 * wrap(v, 180) / 180 + 1, 1, 254));
  case R_VC8: return static_cast<uint16_t>(round_in(1.6933333 * v + 128, 1, 254));
  case R_RHO8: {
    // The 0.5 for rounding is added before the limit, so capping at 253.5 still yields 254 at
    // most. Squaring drops the sign. A value of 0.9 gives 205.43, hence code 206.
    double x = 253 * v * v + 0.5;
    // A square cannot be negative, so this catches only not-a-number.
    if (!(x >= 0)) x = 0;
    return static_cast<uint16_t>(std::floor(x < 253.5 ? x : 253.5) + 1);
  }
  case R_RHO16: return static_cast<uint16_t>(round_in(65533 * v + 1, 1, 65534));
  case R_PHI16: return static_cast<uint16_t>(round_in(65534 * wrap(v, 360) / 360 + 1, 1, 65534));
  case R_LDR8: return static_cast<uint16_t>(round_in(5 * (v + 45.2), 1, 254));
  case R_RAW8: return static_cast<uint16_t>(round_in(v, 1, 254));
  case R_RAW16: return static_cast<uint16_t>(round_in(v, 1, 65534));
  case R_HEIGHT: return static_cast<uint16_t>(round_in(10 * (v + 0.1), 1, 253));
  case R_VIL: return static_cast<uint16_t>(round_in(1000 * (v + 0.001), 1, 65534));
  case R_SHEAR: return static_cast<uint16_t>(round_in(5 * (v + 25.6), 1, 254));
  // The cast keeps the low 16 bits of a negative count: -1.5 becomes -1500, stored as 64036. The
  // limit of -32767 keeps 0x8000 from being produced.
  case R_MILLI: return static_cast<uint16_t>(round_in(1000 * v, -32767, 32767));
  case R_RAIN:
    return iToFloat12Code(static_cast<int32_t>(
        static_cast<uint32_t>(round_in(1000 * v * inch_factor(conv), 0, 4294967294.0))));
  case R_CENTI: return static_cast<uint16_t>(round_in(100 * v, -32767, 32767));
  case R_DEG10: {
    long long c = round_in(10 * v, 0, 3600);
    // A full circle shares code 0 with north-like zero: 360 rounds to 3600 and is stored as 0.
    // Inputs outside 0 to 360 are clamped, not wrapped.
    return static_cast<uint16_t>(c == 3600 ? 0 : c);
  }
  case R_TIME: return static_cast<uint16_t>(round_in(60 * v + 32768, 1, 65534));
  case R_NONE: break;
  }
  return 1;
}

// Square-root, logarithmic and 12-bit count rules have no constant step, so one representative
// figure stands for them; that of R_RHO8 is the step between codes 128 and 129.
float fDtResolution(int type, const dtype_conv *conv) {
  switch (rule_of(type)) {
  case R_DB: return 0.5f;
  // A null conv gives 1.0, but a conv with zero Nyquist gives 0, which narrow has to test before
  // dividing.
  case R_VEL8: return conv ? static_cast<float>(conv->fUnfoldedNyquist / 127.0) : 1.0f;
  case R_WID8: return conv ? static_cast<float>(conv->fNyquist / 256.0) : 1.0f;
  case R_ZDR8: return 0.0625f;
  case R_S16: case R_W16: case R_CENTI: return 0.01f;
  case R_RAINRATE: case R_RAIN: return 1.0f / 4096;
  case R_KDP8: return 0.072812f;
  case R_PHI8: return 0.70866144f;
  case R_VC8: return 0.5905512f;
  case R_RHO8: return 0.00278391f;
  case R_RHO16: return 0.000015259488f;
  case R_PHI16: return 0.0054933317f;
  case R_LDR8: case R_SHEAR: return 0.2f;
  case R_HEIGHT: case R_DEG10: return 0.1f;
  case R_VIL: case R_MILLI: return 0.001f;
  case R_TIME: return 0.016666668f;
  case R_RAW8: case R_RAW16: case R_NONE: break;
  }
  return 1.0f;
}

// For most offset rules this is what code 0 decodes to, one step below the lowest code the encoder
// gives; for R_KDP8 it is the value of code 1.
float fDtLowestValue(int type, const dtype_conv *conv) {
  switch (rule_of(type)) {
  case R_DB: return -32.0f;
  case R_VEL8: return conv ? static_cast<float>(-1.0078740157 * conv->fUnfoldedNyquist) : 1.0f;
  case R_ZDR8: return -8.0f;
  case R_S16: case R_CENTI: return -327.68f;
  case R_RAINRATE: return -0.0001f;
  case R_KDP8: return lambda(conv) != 0 ? static_cast<float>(-150.0 / lambda(conv)) : -150.0f;
  case R_PHI8: return -0.70866144f;
  case R_VC8: return -75.59055f;
  case R_RHO16: return -0.000015259488f;
  case R_PHI16: return -0.0054933317f;
  case R_LDR8: return -45.2f;
  case R_HEIGHT: return -0.1f;
  case R_VIL: return -0.001f;
  case R_SHEAR: return -25.6f;
  // Types 36 and 40 share a rule but not a lower end.
  case R_MILLI: return type == 36 ? -32.768f : 0.0f;
  case R_TIME: return -546.13336f;
  default: return 0.0f;
  }
}

// Returns the width, 8 or 16, not a truth value: both are nonzero, so callers must compare.
// Unknown types count as 8.
int lDtIs16Bit(int type) { return type >= 0 && type <= DT_NUM_TYPES ? kTypes[type].width : 8; }

int iDtWidthTwin(int type) { return type >= 1 && type <= DT_NUM_TYPES ? kTypes[type].twin : -1; }

int iDtScaleGroup(int type) { return type >= 1 && type <= DT_NUM_TYPES ? kTypes[type].group : 0; }

int iDtValueClass(int type) { return type >= 1 && type <= DT_NUM_TYPES ? kTypes[type].cls : 0; }

// Inverse of iDtScaleGroup: each type listed here belongs to the group of its index, so the table
// must follow any regrouping in kTypes.
int iDtScaleGroupType(int group) {
  static constexpr int types[18] = {9, 13, 10, 11, 33, 32, 37, 35, 12, 15, 54, 24, 20, 45, 26, 36, 41, 40};
  return group >= 0 && group < 18 ? types[group] : 0;
}

// Entry 17 is type 0, a real entry; only -1 marks a position outside the list.
int iDtListOrder(int position) {
  static constexpr int order[19] = {2, 7, 1, 3, 17, 4, 5, 14, 16, 19, 18, 25, 46, 50, 27, 48, 52, 0, 38};
  return position >= 0 && position < 19 ? order[position] : -1;
}

int iMaskBitDtype8(int bit) {
  static constexpr int t[16] = {2, 1, 3, 4, 5, 14, 16, 19, 18, 25, 46, 50, 27, 48, 52, 29};
  return bit >= 0 && bit < 16 ? t[bit] : -1;
}

// Entry by entry the twin of the iMaskBitDtype8 table, so one bit number means the same pair in
// both; they must be extended together.
int iMaskBitDtype16(int bit) {
  static constexpr int t[16] = {9, 8, 10, 11, 12, 15, 24, 20, 23, 26, 47, 51, 28, 49, 53, 30};
  return bit >= 0 && bit < 16 ? t[bit] : -1;
}

namespace {

// Unlike round_in, this passes not-a-number through, since both comparisons are false.
float clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

float fDtClampValue(int type, float v) {
  switch (type) {
  case 1: case 2: case 8: case 9: return clamp(v, -32, 96);
  case 3: case 10: case 41: return clamp(v, -327, 327);
  case 4: case 11: return clamp(v, 0, 100);
  case 5: case 12: return clamp(v, -8, 8);
  case 13: return clamp(v, 0, 500);
  case 18: case 23: return clamp(v, 0, 1);
  case 29: case 38: return clamp(v, 0, 255);
  case 30: case 54: return clamp(v, 0, 65535);
  case 32: return clamp(v, 0, 25);
  case 33: return clamp(v, 0, 65);
  case 35: return clamp(v, -25, 25);
  case 36: return clamp(v, -32, 32);
  case 37: return clamp(v, 0, 10000);
  case 40: return clamp(v, 0, 32);
  case 45: return clamp(v, 0, 60);
  default: return v;
  }
}

// The lower limit keeps a span above zero for the listed types, except 3 and 10, which may be 0.
// Types not listed pass unchanged.
float fDtClampSpan(int type, float s) {
  switch (type) {
  case 1: case 2: case 8: case 9: return clamp(s, 0.1f, 50);
  case 3: case 10: return clamp(s, 0, 20);
  case 4: case 11: case 41: return clamp(s, 0.1f, 20);
  case 5: case 12: return clamp(s, 0.1f, 8);
  case 13: return clamp(s, 0.1f, 100);
  case 18: case 23: return clamp(s, 0.1f, 1);
  case 29: case 30: case 38: case 54: return clamp(s, 1, 128);
  case 32: return clamp(s, 0.1f, 10);
  case 33: return clamp(s, 0.1f, 65);
  case 35: return clamp(s, 0.1f, 25);
  case 36: case 40: return clamp(s, 0.1f, 32);
  case 37: return clamp(s, 0.1f, 10000);
  case 45: return clamp(s, 0.1f, 60);
  default: return s;
  }
}

namespace {

uint16_t widen(int type, int twin, uint8_t c, const dtype_conv *conv) {
  if (c == 0) return 0;
  // Velocity goes straight from code steps to hundredths: at a Nyquist of 16, code 160 is 32 steps
  // of 0.126, giving 403 + 32768 = 33171. The mask wraps an oversized result instead of clamping
  // it.
  if (type == 3 || type == 17) {
    double step = fDtResolution(type, conv);
    long long g = static_cast<long long>(std::floor(100 * step * (c - 128) + 0.5)) + 32768;
    return static_cast<uint16_t>(g & 0xFFFF);
  }
  if (type == 4) {
    double f = conv ? 100.0 * conv->fNyquist / 256 : 0.0;
    return static_cast<uint16_t>(round_in(f * c, 0, 65534));
  }
  return iDtValueToCode(fDtCodeToValue(c, type, conv), twin, conv);
}

uint8_t narrow(int type, int twin, uint16_t c, const dtype_conv *conv) {
  if (c == 0) return 0;
  if (type == 10 || type == 22) {
    // The step is that of the 8-bit twin, so this reverses widen: 33171 gives 403 / 12.598,
    // rounded to 32, and code 160 again.
    double step = fDtResolution(twin, conv);
    if (!(step > 0)) return 128;   // no velocity scale: the 8-bit zero
    long long g = static_cast<long long>(std::floor((c - 32768.0) / (100 * step) + 0.5));
    auto c8 = static_cast<uint8_t>((g + 128) & 0xFF);
    // Wrapping to 8 bits can land on 0, which is reserved for input code 0, so the neighbouring
    // code is used.
    return c8 == 0 ? 1 : c8;
  }
  if (type == 11) {
    double n = conv ? conv->fNyquist : 0.0;
    double x = n > 0 ? std::floor(256.0 * c / (100 * n) + 0.5) : 0.0;
    if (x < 1) return 1;
    // Code 255 is allowed here, while the general encoder stops widths at 254.
    return x > 255 ? 255 : static_cast<uint8_t>(x);
  }
  return static_cast<uint8_t>(iDtValueToCode(fDtCodeToValue(c, type, conv), twin, conv));
}

} // namespace

// The direction follows from the width of type itself: in holds that width and out the other.
// Widening must not run in place, because each 16-bit write would cover 8-bit codes not yet read.
// A type without a twin fills out with zeros.
void dtConvertWidth(int type, int count, const void *in, void *out, const dtype_conv *conv) {
  if (count <= 0) return;
  int twin = iDtWidthTwin(type);
  if (lDtIs16Bit(type) == 8) {
    auto *src = static_cast<const uint8_t *>(in);
    auto *dst = static_cast<uint16_t *>(out);
    for (int i = 0; i < count; ++i) dst[i] = twin < 0 ? 0 : widen(type, twin, src[i], conv);
  } else {
    auto *src = static_cast<const uint16_t *>(in);
    auto *dst = static_cast<uint8_t *>(out);
    for (int i = 0; i < count; ++i) dst[i] = twin < 0 ? 0 : narrow(type, twin, src[i], conv);
    // Pads narrowed output to an even number of bytes, so out needs room for one more than an odd
    // count: 5 samples write 6 bytes.
    if (count & 1) dst[count] = 0;
  }
}
