// Polynomials of order up to 11 with float coefficients: sums, products, long
// division, derivative, evaluation, composition, real roots and arc length.
#pragma once

#include <cstdint>

#include "tal/status.h"

constexpr int POLY_MAX_ORDER = 11;

// Statuses of facility 115, the fit and polynomial functions.
constexpr tal_status TAL_POLY_BAD_ORDER = 0x730019;     // order outside 0..11, or above the fit's
constexpr tal_status TAL_POLY_NO_FIT = 0x73001A;        // no points, no weight, or singular
constexpr tal_status TAL_POLY_TOO_HIGH = 0x730026;      // a product or composition above order 11
constexpr tal_status TAL_POLY_ZERO_DIVISOR = 0x730027;  // divisor's highest coefficient is 0

// coef[i] multiplies x^i; only coef[0..order] count.  A cleared polynomial has
// order 0 and coef[0] = 0.  Order -1 is the empty (zero) polynomial that a
// division by a constant leaves as its remainder; every function here takes it.
struct poly_coefs {
  int32_t order;
  float coef[POLY_MAX_ORDER + 1];
};
static_assert(sizeof(poly_coefs) == 52);

// Outputs are records distinct from the inputs, except that PolyMul may write
// over one of its inputs.  A polynomial whose order lies outside -1..11 is
// refused: the operation reports 0x730019 and leaves cleared results.
void PolyClear(poly_coefs *p);
void PolyAdd(const poly_coefs *a, const poly_coefs *b, poly_coefs *out);
void PolySub(const poly_coefs *a, const poly_coefs *b, poly_coefs *out);
// Accumulated in double; above order 11 reports 0x730026 and clears out.
void PolyMul(const poly_coefs *a, const poly_coefs *b, poly_coefs *out);
// Long division.  A divisor whose highest coefficient is 0 reports 0x730027
// and clears both results.  The remainder has the divisor's order less one.
void PolyDiv(const poly_coefs *num, const poly_coefs *den, poly_coefs *quotient, poly_coefs *remainder);
void PolyDeriv(const poly_coefs *p, poly_coefs *out);
// Horner's rule in extended precision (NaN for a refused polynomial).
double fPolyEvalD(const poly_coefs *p, double x);
float fPolyFitEval(const poly_coefs *p, float x);
// p(q(x)); above order 11 reports 0x730026 and clears out.
void PolyCompose(const poly_coefs *p, const poly_coefs *q, poly_coefs *out);
// Real roots by Newton's method with deflation: at most p's order of them
// into roots (room for 11 is always enough).  A root that five tries (the
// start at 0 and four random restarts) do not find ends the search; the roots
// found before it stand.
void PolyRealRoots(const poly_coefs *p, int *count, float *roots);
// Length of the curve y = p(x) from range[0] to range[1] as 100 chords; 0
// for an empty or reversed range.
float fPolyArcLength(const poly_coefs *p, const float range[2]);
double fPolyArcLengthD(const poly_coefs *p, const double range[2]);
