// Code download to a ZEL7 from an Intel HEX file, and the Intel HEX reader
// and writer it uses.
#pragma once

#include <cstdint>
#include <cstdio>

#include "procaccess/dsp_lib.h"

// Record kinds of DspReadHexRecord.
enum : int { HEX_RECORD = 0, HEX_END = 1, HEX_JUNK = 2, HEX_CHECKSUM = 3 };

// Parses one record line (beginning ":"): data records give their bytes,
// length and address (record address + *base); extended address records
// change *base and give length 0.
int DspReadHexRecord(const char *line, uint8_t data[32], int *length, uint32_t *address, uint32_t *base);
// The next count hex digits of the line being parsed; -1 for a character
// that is no hex digit.  Adds the value and its high byte to the checksum.
int DspReadHexDigits(int count);

// Writes bytes as data records of at most 32 bytes, cut at 64 KB
// boundaries, with an extended linear address record whenever the upper
// 16 address bits change (*upper remembers them between calls).
void DspWriteHexRecords(const uint8_t *bytes, int length, uint32_t address, uint32_t *upper, FILE *out);
void DspWriteHexDigits(unsigned value, int count, FILE *out);

// Loads the code of the file into a ZEL7 (firmware 17.3 or newer).  A
// successful load ends with the informational status DSP_CODE_LOADED.
tal_status dsp_load_zel7_code(DspHandle *h, const char *path, bool skipIfSame, bool quiet);
