// Names of the radar data types and scan modes for labels and listings.
#include <cstring>

#include "datatypes.h"
#include "tal/dtnames.h"

namespace {

// Turns radar data type codes and scan mode numbers into fixed texts for labels, and turns short
// names and two-letter field codes back into type codes. The type code is the row number in one
// constant table, so a lookup is a range check followed by an index. Most answers are copied
// through one helper into a static buffer, which the next lookup of the same kind overwrites.
// Field codes go another way: a table from the caller is tried first, then the built-in codes, and
// the text goes into the caller's buffer.
struct dtNames {
  // The static buffers below leave room for 15 characters of sLong, 3 of sAbbrev and 6 of sShort;
  // longer text in a new row would be cut.
  const char *sLong, *sAbbrev, *sShort;
  const char *sRange, *sRangeAlt;   // alt: with the type's unit flag (null: none)
  const char *sUnits, *sUnitsAlt;
  // sDtFieldCode copies two characters from here without checking the length, so a row needs both.
  const char *sField;
  int32_t iUnitFlag;                // DT_UNITS_INCH, DT_UNITS_KFT or 0
};

// Must equal the number of rows: with fewer rows the remaining entries would hold null pointers,
// which the lookups would then read.
constexpr int kTypes = 55;
// The position of a row is its type code, so rows cannot be reordered or inserted in the middle:
// Reflectivity is row 2, and kFieldCodes and the answer 34 (Not Applicable) rely on such
// positions.
constexpr dtNames kNames[kTypes] = {
    {"Extended Header", "XH", "Xhdr", "???", nullptr, "Xhdr", nullptr, "??", 0},
    {"Total Power", "T", "dBT", "-32 to 96", nullptr, "dBZ", nullptr, "DZ", 0},
    {"Reflectivity", "Z", "dBZ", "-32 to 96", nullptr, "dBZ", nullptr, "CZ", 0},
    {"Mean Velocity", "V", "V", "+- Vu", nullptr, "m/s", nullptr, "VR", 0},
    {"Spectrum Width", "W", "W", "0 to Vu", nullptr, "m/s", nullptr, "SW", 0},
    {"Diff Refl", "ZDR", "ZDR", "-8 to +8", nullptr, "dB", nullptr, "DR", 0},
    {"ORainfall Rate", "OR", "ORain", "0 to 25", nullptr, "???", nullptr, "??", 0},
    {"dBZc", "Zc", "dBZc", "-32 to 96", nullptr, "dBZ", nullptr, "CZ", 0},
    {"Total Power", "T", "dBT2", "-32 to 96", nullptr, "dBZ", nullptr, "DZ", 0},
    {"Reflectivity", "Z", "dBZ2", "-32 to 96", nullptr, "dBZ", nullptr, "CZ", 0},
    {"Mean Velocity", "V", "V2", "+- Vu", nullptr, "m/s", nullptr, "VR", 0},
    {"Spectrum Width", "W", "W2", "0 to Vu", nullptr, "m/s", nullptr, "SW", 0},
    {"Diff Refl", "ZDR", "ZDR2", "-8 to +8", nullptr, "dB", nullptr, "DR", 0},
    {"Rainfall Rate", "R", "R", "0 to 10000", "0 to 400", "mm/hr", "in/hr", "??", DT_UNITS_INCH},
    {"Kdp Diff Phase", "Kdp", "Kdp", "-50 to +50", nullptr, "deg/km", nullptr, "KD", 0},
    {"Kdp Diff Phase", "Kdp", "Kdp2", "-50 to +50", nullptr, "deg/km", nullptr, "KD", 0},
    {"PhiDp Dif Phase", "PDP", "PhiDP", "0 to 180", nullptr, "deg", nullptr, "PH", 0},
    {"Corr Velocity", "Vc", "Vc", "-75 to 75", nullptr, "m/s", nullptr, "VR", 0},
    {"SQI", "SQI", "SQI", "0 to 1", nullptr, "", nullptr, "??", 0},
    {"RhoHV CorelCoef", "RHV", "RhoHV", "0 to 1", nullptr, "", nullptr, "RH", 0},
    {"RhoHV CorelCoef", "RHV", "RhoHV2", "0 to 1", nullptr, "", nullptr, "RH", 0},
    {"dBZc", "Zc", "dBZc2", "-32 to 96", nullptr, "dBZ", nullptr, "CZ", 0},
    {"Corr Velocity", "Vc", "Vc2", "???", nullptr, "m/s", nullptr, "VR", 0},
    {"SQI", "SQI", "SQI2", "0 to 1", nullptr, "", nullptr, "??", 0},
    {"PhiDp Dif Phase", "PDP", "PhiDP2", "0 to 180", nullptr, "deg", nullptr, "PH", 0},
    {"LDR Horizontal", "LDH", "LDRH", "-45 to +5", nullptr, "dB", nullptr, "LH", 0},
    {"LDR Horizontal", "LDH", "LDRH2", "-45 to +5", nullptr, "dB", nullptr, "LH", 0},
    {"LDR Vertical", "LDV", "LDRV", "-45 to +5", nullptr, "dB", nullptr, "LV", 0},
    {"LDR Vertical", "LDV", "LDRV2", "-45 to +5", nullptr, "dB", nullptr, "LV", 0},
    {"Bin Flags", "FLG", "Flags", "0 to 255", nullptr, "Bit", nullptr, "??", 0},
    {"Bin Flags", "FLG", "Flags2", "0 to 65535", nullptr, "Bit", nullptr, "??", 0},
    {"Unknown data", "XXX", "XXXXXX", "???", nullptr, "???", nullptr, "??", 0},
    {"Height", "Ht", "Height", "0 to 25.3", "0 to 83", "km", "kft", "??", DT_UNITS_KFT},
    {"VIL", "Vil", "VIL", "0 to 65", nullptr, "mm", nullptr, "??", 0},
    {"Not Applicable", "NA", "Null", "???", nullptr, "???", nullptr, "??", 0},
    {"Wind Shear", "Sh", "Shear", "+- 25", nullptr, "m/s/km", nullptr, "??", 0},
    {"Divergence", "Div", "Diverg", "-32 to 32", nullptr, "10**-4", nullptr, "??", 0},
    {"Rain Accum", "Lq", "Rain", "0 to 100000", "0 to 4000", "mm", "inches", "??", DT_UNITS_INCH},
    {"User Data", "Us", "User", "1 to 254", nullptr, "N/A", nullptr, "??", 0},
    {"Other Data", "Ot", "Other", "", nullptr, "???", nullptr, "??", 0},
    {"Deformation", "Def", "Deform", "0 to 32", nullptr, "10**-4", nullptr, "??", 0},
    {"Vert Velocity", "VV", "Vert_V", "-327 to 327", nullptr, "m/s", nullptr, "??", 0},
    {"Wind Speed", "Spd", "Speed", "???", nullptr, "m/s", nullptr, "??", 0},
    {"Wind Direction", "Dir", "Direct", "???", nullptr, "deg", nullptr, "??", 0},
    {"Axis of Dill", "Ax", "Axis", "???", nullptr, "deg", nullptr, "??", 0},
    {"Time", "Tm", "Time", "0 to 720", nullptr, "min", nullptr, "??", 0},
    {"Rho Horizontal", "RhH", "RhoH", "0 to 1", nullptr, "", nullptr, "??", 0},
    {"Rho Horizontal", "RhH", "RhoH2", "0 to 1", nullptr, "", nullptr, "??", 0},
    {"Rho Vertical", "RhV", "RhoV", "0 to 1", nullptr, "", nullptr, "??", 0},
    {"Rho Vertical", "RhV", "RhoV2", "0 to 1", nullptr, "", nullptr, "??", 0},
    {"Phi Horizontal", "PhH", "PhiH", "0 to 180", nullptr, "deg", nullptr, "??", 0},
    {"Phi Horizontal", "PhH", "PhiH2", "0 to 180", nullptr, "deg", nullptr, "??", 0},
    {"Phi Vertical", "PhV", "PhiV", "0 to 180", nullptr, "deg", nullptr, "??", 0},
    {"Phi Vertical", "PhV", "PhiV2", "0 to 180", nullptr, "deg", nullptr, "??", 0},
    {"User Data", "Us", "User2", "1 to 65534", nullptr, "N/A", nullptr, "??", 0},
};

// The built-in reverse field codes, in the order they are tried.
struct fieldCode {
  const char *sCode;
  int iType;
};
// Several types share a field code, and this list settles which one it reads back as: CZ stands in
// rows 2, 7, 9 and 21 of kNames but gives 2.
constexpr fieldCode kFieldCodes[] = {{"CZ", 2},  {"DR", 5},  {"DZ", 1},  {"KD", 14}, {"LH", 25},
                                     {"LV", 27}, {"PH", 16}, {"RH", 19}, {"SW", 4},  {"VR", 3}};

// Copies text with zero fill to the whole buffer.
template <size_t N>
const char *fill(char (&buffer)[N], const char *text) {
  strncpy(buffer, text, N);
  // strncpy writes no terminator when the text has N or more characters, so the last byte is set
  // here and the text is cut to N - 1.
  buffer[N - 1] = '\0';
  return buffer;
}

}  // namespace

const char *sDtLongName(uint32_t code) {
  static char out[16];
  return fill(out, code < kTypes ? kNames[code].sLong : "Unknown data");
}

const char *sDtAbbrev(uint32_t code) {
  static char out[4];
  return fill(out, code < kTypes ? kNames[code].sAbbrev : "XXX");
}

const char *sDtShortName(uint32_t code) {
  static char out[7];
  return fill(out, code < kTypes ? kNames[code].sShort : "XXXXXX");
}

int iDtFromShortName(const char *text) {
  if (!text) return -1;
  // The match is exact and respects case: dBZ gives 2 and dBZ2 gives 9. The placeholder XXXXXX is
  // a row too and gives 31, not -1.
  for (int c = 0; c < kTypes; c++)
    if (strcmp(text, kNames[c].sShort) == 0) return c;
  return -1;
}

const char *sDtShortName8(uint32_t code) {
  uint32_t c = code;
  // The range check comes first, so that the two width helpers are asked about table codes alone;
  // an unknown code falls through to XXXXXX.
  if (c < kTypes && lDtIs16Bit(static_cast<int>(c)) != 8) {
    const int twin = iDtWidthTwin(static_cast<int>(c));
    if (twin != -1) c = static_cast<uint32_t>(twin);
  }
  // The answer lies in the buffer of sDtShortName, so a call to either function overwrites the
  // text of the other.
  return sDtShortName(c);
}

const char *sDtRangeText(uint32_t code, int32_t unitFlags) {
  static char out[13];
  // The upper 16 bits are dropped here, unlike in the name lookups: 0x10002 gives the range of
  // type 2, but sDtLongName calls it unknown.
  const uint32_t c = code & 0xFFFF;
  if (c == 0 || c >= kTypes) return fill(out, "???");
  const dtNames &n = kNames[c];
  // The second text needs both an entry in the row and its flag in unitFlags: type 13 gives "0 to
  // 400" with DT_UNITS_INCH and "0 to 10000" without it, while type 2 ignores the flags.
  return fill(out, n.sRangeAlt && (unitFlags & n.iUnitFlag) ? n.sRangeAlt : n.sRange);
}

const char *sDtUnitsText(uint32_t code, int32_t unitFlags) {
  static char out[7];
  const uint32_t c = code & 0xFFFF;
  if (c >= kTypes) return fill(out, "???");
  const dtNames &n = kNames[c];
  return fill(out, n.sUnitsAlt && (unitFlags & n.iUnitFlag) ? n.sUnitsAlt : n.sUnits);
}

const char *sScanModeName(uint32_t mode) {
  static char out[11];
  static const char *const kModes[] = {"None", "PPI Sector", "RHI", "Manual", "PPI Full", "File"};
  const uint32_t m = mode & 0xFFFF;
  return fill(out, m >= 1 && m <= 5 ? kModes[m] : "None");
}

char *sDtFieldCode(char *out, uint32_t code, const dtFieldCodeEntry *table) {
  const uint32_t c = code & 0xFF;
  // The caller's table ends at an entry with an empty code and may be null. Its entries win over
  // the built-in ones, and the first match counts.
  for (const dtFieldCodeEntry *e = table; e && e->sCode[0] != '\0'; e++)
    if (e->iDataType == c) {
      out[0] = e->sCode[0];
      out[1] = e->sCode[1];
      out[2] = '\0';
      return out;
    }
  const char *f = c <= 53 ? kNames[c].sField : "??";
  out[0] = f[0];
  out[1] = f[1];
  out[2] = '\0';
  return out;
}

int iDtFromFieldCode(const char *code, const dtFieldCodeEntry *table) {
  // The answer 34 is the Not Applicable row. It also covers codes found in neither table, so a
  // caller cannot tell a null text from an unknown code.
  if (!code) return 34;
  for (const dtFieldCodeEntry *e = table; e && e->sCode[0] != '\0'; e++)
    if (strncmp(e->sCode, code, 2) == 0) return e->iDataType;
  for (const fieldCode &f : kFieldCodes)
    if (strncmp(f.sCode, code, 2) == 0) return f.iType;
  return 34;
}
