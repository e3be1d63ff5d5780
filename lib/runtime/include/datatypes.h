// Moment data types (dtype 1..54): code <-> value conversions, width twins,
// classification for the set-up pages, output-mask bits, 12-bit floating
// counts and the two packed 16-bit float formats.
#pragma once

#include <cstdint>

// Conversion parameters of the types that depend on the radar (V, W, Kdp, rain).
struct dtype_conv {
  float fUnfoldedNyquist;   // m/s
  float fNyquist;           // m/s
  float fWavelengthCM;
  int32_t iFlags;           // DT_FLAG_INCHES: rain in inches instead of mm
};
static_assert(sizeof(dtype_conv) == 16);

constexpr int32_t DT_FLAG_INCHES = 0x1000;
constexpr int DT_NUM_TYPES = 54;

// prf in Hz, wavelength in 0.01 cm: the Nyquist and unfolded Nyquist
// velocities of the base library, the wavelength in cm and the flags.
void setDtConvParams(dtype_conv *out, int prf, int16_t dualPrfCode, int wavelength, int16_t polMode, int32_t flags);

float fDtCodeToValue(uint16_t code, int type, const dtype_conv *conv);
uint16_t iDtValueToCode(float value, int type, const dtype_conv *conv);
float fDtResolution(int type, const dtype_conv *conv);
float fDtLowestValue(int type, const dtype_conv *conv);
// 16 or 8.
int lDtIs16Bit(int type);
// The type of the other width, or -1.
int iDtWidthTwin(int type);

// Converts count codes of type (8-bit: bytes, 16-bit: uint16) into its twin's
// width.  Code 0 stays 0.  16 to 8 bits with an odd count writes one trailing
// zero byte.  A type without a twin writes zeros (no data).
void dtConvertWidth(int type, int count, const void *in, void *out, const dtype_conv *conv);

int iDtScaleGroup(int type);
int iDtScaleGroupType(int group);
int iDtValueClass(int type);
int iDtListOrder(int position);
float fDtClampValue(int type, float value);
float fDtClampSpan(int type, float span);
int iMaskBitDtype8(int bit);
int iMaskBitDtype16(int bit);

// 12-bit floating counts.
void iToFloat12Codes(const int32_t *counts, int n, uint16_t *codes);
uint16_t iToFloat12Code(int32_t count);
int32_t iFromFloat12Code(uint16_t code);

// Packed 16-bit floats for values in (-4, 4).  Format bit 0: 4-bit exponent
// and 11-bit mantissa (else 5 and 10); bit 1: bytes of each code swapped.
void packFloat16(uint16_t *codes, const float *values, int n, int format);
void unpackFloat16(float *values, const uint16_t *codes, int n, int format);
void unpackFloat16Table(float *values, const uint16_t *codes, int n, int format);
uint16_t iPackFloat16One(float value, int format);
float fUnpackFloat16One(uint16_t code, int format);
