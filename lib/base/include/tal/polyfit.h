// Weighted least-squares polynomial fit fed point by point (order up to 11),
// and a straight line along the principal axis of the same sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/poly.h"
#include "tal/status.h"

// The accumulator.  sumWX[i] holds the sum of w x^i (i = 0..2 x order) and
// sumWYX[i] the sum of w y x^i (i = 0..order).  The sums that the means and
// the axis need (x^1, x^2, y x) are kept even for order 0.
struct poly_fit_sums {
  int32_t count;
  int32_t order;
  double sumW;
  double sumWX[2 * POLY_MAX_ORDER + 1];
  double sumWYX[POLY_MAX_ORDER + 1];
  double sumWYY;
};
static_assert(sizeof(poly_fit_sums) == 304);
static_assert(offsetof(poly_fit_sums, sumWX) == 16 && offsetof(poly_fit_sums, sumWYX) == 200);

// Clears the accumulator for fits up to order (0..11); 0x730019 otherwise,
// the accumulator left alone.
tal_status iPolyFitInit(poly_fit_sums *fit, int order);
// Adds one weighted point; returns the new point count.
int32_t PolyFitAdd(poly_fit_sums *fit, float x, float y, float w);
// Adds the points of other (up to fit's order); returns the new point count.
int32_t PolyFitMerge(poly_fit_sums *fit, const poly_fit_sums *other);
// Weighted means of x and y (0 and 0 without weight); either output may be
// absent.  Returns the point count.
int32_t PolyFitMeans(const poly_fit_sums *fit, float *xMean, float *yMean);
// Solves for the polynomial of order k (0..the accumulator's order) and the
// weighted rms residual; out and rms may be absent.  0x730019 for a bad k,
// 0x73001A without points or weight or for singular equations; on failure
// out is cleared and rms is 0.
tal_status iPolyFitSolve(const poly_fit_sums *fit, poly_coefs *out, float *rms, int k);
// The line along the axis of largest spread: its angle (radians, in
// [-pi/2, pi/2]), its signed offset from the origin, and the rms spreads
// across and along it.  Each output may be absent.
void PolyFitAxis(const poly_fit_sums *fit, float *angle, float *offset, float *across, float *along);
