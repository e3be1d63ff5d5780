// Binary angles: 16-bit (65536 per turn) and 32-bit (2^32 per turn) fractions
// of a turn, their conversions to degrees, radians and BCD encoder words, and
// wrap-around midpoints and arc tests on 16-bit angles.
#pragma once

#include <cstdint>

// Degrees.  The 16-bit forms are rounded to float; 180/270 variants fold the
// upper part of the turn below zero: (-180, 180] and (-90, 270].
float fBin16ToDeg(uint16_t angle);
double fBin32ToDeg(uint32_t angle);
float fBin16ToDeg180(uint16_t angle);
double fBin32ToDeg180(uint32_t angle);
float fBin16ToDeg270(uint16_t angle);
double fBin32ToDeg270(uint32_t angle);

// Radians of the signed reading, [-pi, pi).
float fBin16ToRad(int16_t angle);
double fBin32ToRad(int32_t angle);

// To binary angles, rounded to nearest.  The 16-bit forms keep the low 16 bits
// of the rounded count, so negative angles and whole turns fall into place.
// The 32-bit forms wrap into one turn and round at half resolution (low bit 0).
uint16_t iDegToBin16(float degrees);
uint32_t iDegToBin32(double degrees);
uint16_t iRadToBin16(float radians);
uint32_t iRadToBin32(double radians);

// BCD encoder word: bits 12-13 hundreds, 8-11 tens, 4-7 units, 0-3 tenths of
// a degree; bits 14-15 ignored, digits above 9 taken at face value.
uint16_t iBcdToBin16(uint16_t bcd);

// Midpoint of a and b along the shorter way round (opposite angles give the
// point a quarter turn backward from a).
uint16_t iBin16Mid(uint16_t a, uint16_t b);
// Midpoint of the forward arc from a to b.
uint16_t iBin16MidFwd(uint16_t a, uint16_t b);
// 1 unless c lies in the forward arc from a up to, not including, b.
int lBin16NotWithin(uint16_t a, uint16_t b, uint16_t c);
// 0 when angle lies in the forward arc start..end (ends included), else +1
// when it lies nearer past the end than short of the start, else -1.
int iBin16ArcSide(uint16_t start, uint16_t angle, uint16_t end);
// The same on the open arc: both ends, and every angle of an empty arc, are outside.
int iBin16ArcSideW(uint16_t start, uint16_t angle, uint16_t end);
