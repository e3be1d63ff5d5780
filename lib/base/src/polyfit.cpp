// Weighted least-squares polynomial fit: the accumulator of power sums, the
// normal-equation solve and the principal-axis line.
#include "tal/polyfit.h"

#include <algorithm>
#include <cmath>

#include "tal/matrix.h"

namespace {

// Reduces weighted samples to running sums of w x^i, w y x^i and w y^2, so that a fit needs no
// stored points and partial accumulations can be added together. iPolyFitInit comes first, since
// its order fixes how many sums the later calls touch. The readers leave the sums unchanged: they
// give the means, solve the normal equations for a chosen degree, or take the major axis of the
// scatter.
constexpr double HALF_PI = 1.570796326794895;
constexpr double PI15 = 3.14159265358979;

bool order_ok(int order) { return order >= 0 && order <= POLY_MAX_ORDER; }

// Number of x-power sums and y-x sums kept: those of the order, and never
// fewer than the means and the principal axis read (x^0..x^2, y x^0..y x^1).
int wx_terms(int order) { return std::max(2 * order, 2) + 1; }
int wyx_terms(int order) { return std::max(order, 1) + 1; }

} // namespace

tal_status iPolyFitInit(poly_fit_sums *fit, int order) {
  if (!order_ok(order)) return TAL_POLY_BAD_ORDER;
  *fit = poly_fit_sums{};
  fit->order = order;
  return TAL_SUCCESS;
}

int32_t PolyFitAdd(poly_fit_sums *fit, float x, float y, float w) {
  if (!order_ok(fit->order)) return fit->count;   // never initialised: nothing to index safely
  // Order 2 gives nx = 5 and ny = 3; order 0 still gives 3 and 2.
  const int nx = wx_terms(fit->order);
  const int ny = wyx_terms(fit->order);
  const long double wy = static_cast<long double>(w) * y;
  long double p = 1;
  for (int i = 0; i < nx; ++i) {
    fit->sumWX[i] = static_cast<double>(fit->sumWX[i] + w * p);
    if (i < ny) fit->sumWYX[i] = static_cast<double>(fit->sumWYX[i] + wy * p);
    p *= x;
  }
  fit->sumW = static_cast<double>(fit->sumW + static_cast<long double>(w));
  fit->sumWYY = static_cast<double>(fit->sumWYY + y * wy);
  return ++fit->count;
}

// other needs at least fit's order: sums it never accumulated would add nothing while its count
// and weight still go in.
int32_t PolyFitMerge(poly_fit_sums *fit, const poly_fit_sums *other) {
  if (!order_ok(fit->order)) return fit->count;
  fit->count += other->count;
  fit->sumW += other->sumW;
  for (int i = 0; i < wx_terms(fit->order); ++i) fit->sumWX[i] += other->sumWX[i];
  for (int i = 0; i < wyx_terms(fit->order); ++i) fit->sumWYX[i] += other->sumWYX[i];
  fit->sumWYY += other->sumWYY;
  return fit->count;
}

int32_t PolyFitMeans(const poly_fit_sums *fit, float *xMean, float *yMean) {
  bool weighted = fit->sumW > 0;
  if (xMean) *xMean = weighted ? static_cast<float>(fit->sumWX[1] / fit->sumW) : 0.0f;
  if (yMean) *yMean = weighted ? static_cast<float>(fit->sumWYX[0] / fit->sumW) : 0.0f;
  return fit->count;
}

namespace {

tal_status solve(const poly_fit_sums *fit, int k, double coef[], double *rms) {
  // k may be below the accumulated order, since the matrix reads no power above x^(2k).
  if (k < 0 || k > fit->order || !order_ok(fit->order)) return TAL_POLY_BAD_ORDER;
  if (fit->count == 0 || !(fit->sumW > 0)) return TAL_POLY_NO_FIT;
  const int n = k + 1;
  double m[(POLY_MAX_ORDER + 1) * (POLY_MAX_ORDER + 1)];
  double inv[(POLY_MAX_ORDER + 1) * (POLY_MAX_ORDER + 1)];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[i * n + j] = fit->sumWX[i + j];
  // Too few distinct x values make the matrix singular: for k = 1 with every x equal, its
  // determinant is zero.
  if (!iMatInvert(m, inv, n)) return TAL_POLY_NO_FIT;
  for (int i = 0; i < n; ++i) coef[i] = fDotProduct(inv + i * n, fit->sumWYX, n);
  // At the least-squares solution the weighted squared residuals reduce to this difference.
  // Rounding can take a near-perfect fit slightly below zero, hence the clamp before the root.
  double r = fit->sumWYY - fDotProduct(coef, fit->sumWYX, n);
  *rms = std::sqrt(std::max(r, 0.0) / fit->sumW);
  return TAL_SUCCESS;
}

} // namespace

tal_status iPolyFitSolve(const poly_fit_sums *fit, poly_coefs *out, float *rms, int k) {
  double coef[POLY_MAX_ORDER + 1];
  double r = 0;
  tal_status st = solve(fit, k, coef, &r);
  if (out) {
    PolyClear(out);
    if (st == TAL_SUCCESS) {
      out->order = k;
      for (int i = 0; i <= k; ++i) out->coef[i] = static_cast<float>(coef[i]);
    }
  }
  if (rms) *rms = st == TAL_SUCCESS ? static_cast<float>(r) : 0.0f;
  return st;
}

void PolyFitAxis(const poly_fit_sums *fit, float *angle, float *offset, float *across, float *along) {
  double a = 0;
  double varAcross = 0;
  double varAlong = 0;
  double divisor = 1;
  if (fit->count >= 2 && fit->sumW > 0) {
    const double sw = fit->sumW;
    const double sxx = fit->sumWX[2] - fit->sumWX[1] * fit->sumWX[1] / sw;
    const double syy = fit->sumWYY - fit->sumWYX[0] * fit->sumWYX[0] / sw;
    const double p = 2 * (fit->sumWYX[1] - fit->sumWYX[0] * fit->sumWX[1] / sw);
    // p is twice the co-moment, so half the atan2 angle is the major axis. Unit-weight points
    // (0,0), (1,1), (2,2) give sxx = syy = 2 and p = 4, so a is pi/4, varAlong 4 and varAcross 0
    // before division by the weight.
    a = (p == 0 && sxx - syy == 0) ? 0 : 0.5 * std::atan2(p, sxx - syy);
    const double s = std::sin(a);
    const double c = std::cos(a);
    varAlong = sxx * c * c + syy * s * s + p * s * c;
    varAcross = sxx * s * s + syy * c * c - p * s * c;
    // The half angle already picks the larger spread, so only rounding on a nearly round scatter
    // can reverse the two.
    if (varAcross > varAlong) {
      std::swap(varAcross, varAlong);
      a += HALF_PI;
    }
    if (a > HALF_PI) a -= PI15;
    else if (a < -HALF_PI) a += PI15;
    divisor = sw;
    varAcross /= sw;
    varAlong /= sw;
  }
  if (angle) *angle = static_cast<float>(a);
  // The axis passes through the weighted means and satisfies x sin(a) - y cos(a) = offset.
  if (offset) *offset = static_cast<float>((std::sin(a) * fit->sumWX[1] - std::cos(a) * fit->sumWYX[0]) / divisor);
  if (across) *across = varAcross > 0 ? static_cast<float>(std::sqrt(varAcross)) : 0.0f;
  if (along) *along = varAlong > 0 ? static_cast<float>(std::sqrt(varAlong)) : 0.0f;
}
