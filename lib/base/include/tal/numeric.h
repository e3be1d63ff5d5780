// Integer bit and divisor helpers, the search for a small integer multiple,
// descending sort comparators and k-th element selection.
#pragma once

#include <cstdint>

// Index of the highest set bit; -1 for 0.
int iLog2Floor(uint32_t x);
// 1 << iLog2Floor(x taken unsigned); 0 for 0, 0x80000000 for a negative x.
int32_t iPow2Floor(int32_t x);
// Number of set bits.
int iBitCount(uint32_t x);
// Upper 32 bits of the 64-bit product; the lower ones go to low when given.
uint32_t iMul32Hi(uint32_t a, uint32_t b, uint32_t *low);
// Greatest common divisor; 0 when either is 0.
uint32_t iGcd(uint32_t a, uint32_t b);
// (a x b mod 2^32) / gcd: exact for products that fit in 32 bits; 0 when
// either is 0 (where the gcd is 0 and there is nothing to divide by).
uint32_t iLcm(uint32_t a, uint32_t b);

// The smallest i in 1..n that brings the fractional part of |x| times i
// within 0.005 / n of a whole number; when none does, minus the i that came
// nearest (the first on ties); 0 when n < 1.
int iFindIntegerMultiple(double x, int n);

// Comparators that sort from the largest down: -1 when *p > *q, +1 when
// *p < *q, else 0.  The const void * forms are the ones qsort takes.
int CompareFloatsDesc(const float *p, const float *q);
int CompareDoublesDesc(const double *p, const double *q);
int CompareCharsDesc(const int8_t *p, const int8_t *q);
int CompareUCharsDesc(const uint8_t *p, const uint8_t *q);
int CompareShortsDesc(const int16_t *p, const int16_t *q);
int CompareUShortsDesc(const uint16_t *p, const uint16_t *q);
int CompareIntsDesc(const int32_t *p, const int32_t *q);
int CompareUIntsDesc(const uint32_t *p, const uint32_t *q);
int CompareFloatsDesc(const void *p, const void *q);
int CompareDoublesDesc(const void *p, const void *q);
int CompareCharsDesc(const void *p, const void *q);
int CompareUCharsDesc(const void *p, const void *q);
int CompareShortsDesc(const void *p, const void *q);
int CompareUShortsDesc(const void *p, const void *q);
int CompareIntsDesc(const void *p, const void *q);
int CompareUIntsDesc(const void *p, const void *q);

// The k-th smallest of v[0..n-1] (k from 0, clamped to 0..n-1; n below 1
// counts as 1), by Hoare's selection; v is reordered in place.
float fSelectKth(float *v, int n, int k);
int32_t iSelectKth(int32_t *v, int n, int k);
