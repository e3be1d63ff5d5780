// Product type table: names, alphabetical positions, ranks, classes and the
// sets of types that the information system's product code asks about.
#include <cstring>
#include <initializer_list>

#include "tal/prodtype.h"

namespace {

// The iPos values must stay a permutation of 0 to 33, because iProdTypeAtAlphaPos uses them as
// array indices. iRank numbers twenty of the types 1 to 20, and 0 marks a type without a rank.
struct prodTypeRow {
  const char *sName;
  const char *sCode3;
  const char *sLong;
  int iPos, iRank, iClass;
};

// Index: product type code - 1.
constexpr prodTypeRow kTypes[PROD_TYPE_COUNT] = {
    {"PPI", "PPI", "PPI", 12, 8, 1},
    {"RHI", "RHI", "RHI", 16, 0, 2},
    {"CAPPI", "CAP", "CAPPI", 2, 2, 5},
    {"XSECT", "XSE", "Cross Section", 30, 0, 4},
    {"TOPS", "TOP", "Echo Tops", 24, 15, 3},
    {"TRACK", "TRA", "Tracking", 25, 16, 3},
    {"RAIN1", "RN1", "Hourly Rainfall", 13, 9, 3},
    {"RAINN", "RNN", "N Hours Rainfall", 14, 10, 3},
    {"VVP", "VVP", "Vol. Vel. Proc.", 27, 0, 6},
    {"VIL", "VIL", "Vert.Int. Liquid", 26, 18, 3},
    {"SHEAR", "SHE", "Wind Shear", 18, 11, 3},
    {"WARN", "WRN", "Warning", 28, 19, 3},
    {"CATCH", "CAT", "CATCH", 3, 3, 3},
    {"RTI", "RTI", "Range-Time Disp.", 17, 0, 8},
    {"RAW", "RAW", "Raw Data", 15, 0, 6},
    {"MAX", "MAX", "Max with panels", 10, 0, 3},
    {"USER", "USE", "User Map", 31, 17, 3},
    {"VUSER", "VUS", "User Section", 32, 0, 4},
    {"OTHER", "OTH", "User Other", 33, 0, 6},
    {"STAT", "STA", "Status", 21, 0, 6},
    {"SLINE", "SLI", "Shear Line", 19, 12, 3},
    {"WIND", "WND", "Horizontal Wind", 29, 20, 3},
    {"BEAM", "BEA", "Beam Pattern", 1, 0, 7},
    {"TEXT", "TXT", "Text", 23, 0, 6},
    {"FCAST", "FCA", "Forecast", 6, 4, 3},
    {"NDOP", "NDP", "Multi-Doppler", 11, 7, 5},
    {"IMAGE", "IMG", "Image", 9, 0, 6},
    {"COMP", "COM", "Composite", 4, 0, 6},
    {"TDWR", "TDW", "TDWR", 22, 14, 3},
    {"GAGE", "GAG", "GAGE", 7, 5, 3},
    {"DWELL", "DWE", "DWELL", 5, 0, 6},
    {"SRI", "SRI", "Surface Rainfall", 20, 13, 5},
    {"BASE", "BAS", "Echo Base", 0, 1, 3},
    {"HMAX", "HMX", "Height of Max Z", 8, 6, 3},
};
// Position 0 is also BASE's position and class 6 is shared with real types such as RAW, so neither
// value tells a caller that the code was unknown.
constexpr prodTypeRow kUnknown = {"?????", "XXX", "UNKNOWN PRODUCT", 0, 0, 6};

// The names look at the low 16 bits; everything else at the whole code.
const prodTypeRow &rowLow16(uint32_t code) {
  // Code 65537 is masked to 1 and gets the name PPI, while row() treats the same code as unknown.
  // The test for c >= 1 must come before c - 1 is used as an index.
  const uint32_t c = code & 0xFFFF;
  return c >= 1 && c <= PROD_TYPE_COUNT ? kTypes[c - 1] : kUnknown;
}
const prodTypeRow &row(uint32_t code) {
  return code >= 1 && code <= PROD_TYPE_COUNT ? kTypes[code - 1] : kUnknown;
}

// A set of codes 1..34 as a bit mask (bit c for code c).
constexpr uint64_t bits(std::initializer_list<int> codes) {
  // The 64-bit one matters: codes 32 to 34 lie beyond the width of a 32-bit int.
  uint64_t m = 0;
  for (int c : codes) m |= uint64_t{1} << c;
  return m;
}
constexpr uint64_t range(int a, int b) {
  uint64_t m = 0;
  for (int c = a; c <= b; c++) m |= uint64_t{1} << c;
  return m;
}
// The bound is tested first because shifting a 64-bit value by 64 or more is undefined. Code 0
// gives 0, as no set has bit 0.
int member(uint64_t set, uint32_t code) { return code <= 63 && ((set >> code) & 1) ? 1 : 0; }

// Leaves out USER, VUSER, OTHER, STAT, TEXT, IMAGE, TDWR and GAGE.
constexpr uint64_t kPriority = range(1, 16) | bits({21, 22, 23, 25, 26, 28}) | range(31, 34);
constexpr uint64_t kSet8 = bits({1, 3, 5, 10, 11, 32, 33, 34});
constexpr uint64_t kSet17 = range(1, 5) | bits({9, 10, 11, 14, 15, 16, 21, 22, 23, 32, 33, 34});
constexpr uint64_t kTrackWarn = bits({1, 3, 5, 7, 8, 9, 10, 11, 13, 16, 17, 32, 33, 34});
constexpr uint64_t kRain1 = bits({3, 32});
// kSet8 plus USER (17); a change to one of the two sets may need the same change in the other.
constexpr uint64_t kFcast = bits({1, 3, 5, 10, 11, 17, 32, 33, 34});
constexpr uint64_t kCompDwell = bits({1, 3, 5, 7, 10, 11, 12, 17, 32, 33, 34});

}  // namespace

const char *sProdTypeLongName(uint32_t code) { return rowLow16(code).sLong; }
const char *sProdTypeName(uint32_t code) { return rowLow16(code).sName; }
const char *sProdTypeCode3(uint32_t code) { return rowLow16(code).sCode3; }

// The text need only start with a table name, so "PPI_X" gives 1, but "PP" gives 0. Case counts,
// and null or unmatched text gives 0, which is no product type.
uint32_t iProdTypeFromName(const char *text) {
  if (!text) return 0;
  for (uint32_t c = 1; c <= PROD_TYPE_COUNT; c++) {
    const char *n = kTypes[c - 1].sName;
    if (strncmp(text, n, strlen(n)) == 0) return c;
  }
  return 0;
}

int iProdTypeAlphaPos(uint32_t code) { return row(code).iPos; }

uint32_t iProdTypeAtAlphaPos(uint32_t position) {
  // Filled on the first call by turning iPos around: BASE has code 33 and position 0, so
  // inverse[0] becomes 33.
  static uint32_t inverse[PROD_TYPE_COUNT];
  static bool built = false;
  if (!built) {
    for (uint32_t c = 1; c <= PROD_TYPE_COUNT; c++) inverse[kTypes[c - 1].iPos] = c;
    built = true;
  }
  // A position past the end falls back to PPI, not to 0.
  return position < PROD_TYPE_COUNT ? inverse[position] : 1;
}

int iProdTypeRank20(uint32_t code) { return row(code).iRank; }
int iProdTypeClass(uint32_t code) { return row(code).iClass; }

// True for everything but VVP and WIND, including 0 and codes outside the table.
int lProdTypeNotVvpWind(uint32_t code) { return code != 9 && code != 22; }
int lProdTypeSet8(uint32_t code) { return member(kSet8, code); }
int lProdTypeHasPriority(uint32_t code) { return member(kPriority, code); }
// Shares its mask with lProdTypeHasPriority, so an edit to kPriority changes both answers.
int lProdTypeSet26(uint32_t code) { return member(kPriority, code); }
int lProdTypeSet17(uint32_t code) { return member(kSet17, code); }
int lProdTypeSet17NoRaw(uint32_t code) { return code != 15 && member(kSet17, code); }
int lProdTypeNotRawStat(uint32_t code) { return code != 15 && code != 20; }

// The owner picks the set and the code is looked up in it: RAIN1 (7) accepts CAPPI and SRI, while
// TRACK (6) and WARN (12) share a wider set. An owner not listed accepts nothing, and neither
// argument is masked to 16 bits.
int lProdTypeAcceptedBy(uint32_t code, uint32_t owner) {
  switch (owner) {
    case 6:
    case 12: return member(kTrackWarn, code);
    case 7: return member(kRain1, code);
    case 25: return member(kFcast, code);
    case 28:
    case 31: return member(kCompDwell, code);
    default: return 0;
  }
}
