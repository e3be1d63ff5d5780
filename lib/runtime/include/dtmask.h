// Data-type sets (dsp_data_mask): the 160-bit sets in which processors
// report what they deliver, and the names of polarization and phase codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Members 0..31 in word 0, 32..159 in words 2..5; word 1 is not part of the
// set (kept as found, cleared only with the whole record).
struct dsp_data_mask {
  uint32_t iWords[6];
};
static_assert(sizeof(dsp_data_mask) == 24);

bool lDtMaskTest(const dsp_data_mask *set, int n);
void dtMaskSet(dsp_data_mask *set, int n);
void dtMaskClear(dsp_data_mask *set, int n);
void dtMaskRemove(dsp_data_mask *set, const dsp_data_mask *other);
void dtMaskIntersect(dsp_data_mask *set, const dsp_data_mask *other);
dsp_data_mask *dtMaskUnion(dsp_data_mask *set, const dsp_data_mask *other);
bool lDtMaskEmpty(const dsp_data_mask *set);
bool lDtMaskEqual(const dsp_data_mask *a, const dsp_data_mask *b);
// The 8-bit (16-bit) data types of the 16 output-mask bits.
void dtMaskAll8Bit(dsp_data_mask *out);
void dtMaskAll16Bit(dsp_data_mask *out);

// "H", "V", "Alt", "H+V", else "XXX"; out holds 4 bytes.
char *sPolarizationName(char *out, int code);
// "Fixed", "Random", "Custom", "SZ8/64", else "XXXXXX"; out holds 8 bytes.
char *sPhaseSeqName(char *out, int code);
