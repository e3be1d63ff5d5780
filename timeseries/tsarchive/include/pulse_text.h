// Readable text blocks of zel8PulseInfo and zel8PulseHdr, as archive files
// carry them: building (always an even length), parsing back, file writers.
#pragma once
#include <cstddef>
#include <cstdint>
#include "zel8_pulse.h"

// Newly allocated, NUL-terminated text (free() it); null and *length 0 when out of memory.
char *sPulseInfoToAscii(const zel8PulseInfo *info, int *length);
char *sPulseHdrToAscii(const zel8PulseHdr *hdr, int *length);

// Parses a block at the start of text (not NUL-terminated, may go on with
// other data) into a zeroed record; returns the bytes up to and including
// the end line, 0 when the text is not a valid block.
int iPulseInfoFromAscii(zel8PulseInfo *info, const char *text, size_t length);
int iPulseHdrFromAscii(zel8PulseHdr *hdr, const char *text, size_t length);

// Writes the text block to the open descriptor in one write; returns its length, 0 on failure.
int AsciiFromPulseInfo(const zel8PulseInfo *info, int fd);
int AsciiFromPulseHdr(const zel8PulseHdr *hdr, int fd);
