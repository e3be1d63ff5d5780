// Names of the radar data types (moment codes 0..54) and of the scan modes
// for labels and listings: long name, abbreviation, short name and its
// reverse, range and units texts, the two-letter field codes.
//
// Every text function answers a static buffer of its own that its next call
// overwrites; not reentrant.
#pragma once

#include <cstdint>

// Unit flags of the range and units texts.
constexpr int32_t DT_UNITS_INCH = 0x1000;   // rainfall in inches
constexpr int32_t DT_UNITS_KFT = 0x2000;    // height in thousands of feet

// One entry of a caller's field-code table (12 bytes): the two characters,
// the data type in byte 3.  A table ends at an entry whose first byte is 0.
struct dtFieldCodeEntry {
  char sCode[2];
  uint8_t iSpare;
  uint8_t iDataType;
  uint8_t iOther[8];
};
static_assert(sizeof(dtFieldCodeEntry) == 12);

const char *sDtLongName(uint32_t code);    // "Unknown data" above 54
const char *sDtAbbrev(uint32_t code);      // "XXX" above 54
const char *sDtShortName(uint32_t code);   // "XXXXXX" above 54
int iDtFromShortName(const char *text);    // -1 when no short name equals it
const char *sDtShortName8(uint32_t code);  // the short name of the 8-bit form
const char *sDtRangeText(uint32_t code, int32_t unitFlags);
const char *sDtUnitsText(uint32_t code, int32_t unitFlags);
const char *sScanModeName(uint32_t mode);
// Two code characters and a zero into out (3 bytes); answers out.
char *sDtFieldCode(char *out, uint32_t code, const dtFieldCodeEntry *table);
int iDtFromFieldCode(const char *code, const dtFieldCodeEntry *table);
