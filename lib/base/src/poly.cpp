// Polynomial algebra on poly_coefs: sums, products, long division,
// derivative, evaluation, composition, Newton root finding and arc length.
#include "tal/poly.h"

#include <algorithm>
#include <cmath>

#include "tal/shmem.h"   // tal_rand15

namespace {

// Works on polynomials whose coef[i] belongs to the i-th power, with order -1 standing for the
// empty polynomial. The algebra routines pass their operands through check, report a bad order and
// then give the constant 0. They build results in locals and store them at the end, so an operand
// may also be the output. PolyCompose repeats PolyMul, and PolyRealRoots alternates newton_root
// with PolyDiv to strip one root at a time.
bool valid(const poly_coefs *p) { return p->order >= -1 && p->order <= POLY_MAX_ORDER; }

// Coefficient i, 0 beyond the order (and everywhere for the empty polynomial).
float coef_at(const poly_coefs *p, int i) { return i <= p->order ? p->coef[i] : 0.0f; }

poly_coefs cleared() { return poly_coefs{0, {}}; }

// Refuses polynomials whose order would index outside coef[].
bool check(const poly_coefs *a, const poly_coefs *b = nullptr) {
  if (valid(a) && (!b || valid(b))) return true;
  tal_report_status_short(TAL_POLY_BAD_ORDER);
  return false;
}

void add_sub(const poly_coefs *a, const poly_coefs *b, poly_coefs *out, float sign) {
  if (!check(a, b)) {
    *out = cleared();
    return;
  }
  // The order is not lowered when leading terms cancel: x minus x keeps order 1 with a zero lead,
  // which PolyDiv refuses as a divisor.
  poly_coefs r{std::max(a->order, b->order), {}};
  for (int i = 0; i <= r.order; ++i) r.coef[i] = coef_at(a, i) + sign * coef_at(b, i);
  *out = r;
}

} // namespace

void PolyClear(poly_coefs *p) { *p = cleared(); }

void PolyAdd(const poly_coefs *a, const poly_coefs *b, poly_coefs *out) { add_sub(a, b, out, 1.0f); }

void PolySub(const poly_coefs *a, const poly_coefs *b, poly_coefs *out) { add_sub(a, b, out, -1.0f); }

void PolyMul(const poly_coefs *a, const poly_coefs *b, poly_coefs *out) {
  if (!check(a, b)) {
    *out = cleared();
    return;
  }
  if (a->order + b->order > POLY_MAX_ORDER) {
    tal_report_status_short(TAL_POLY_TOO_HIGH);
    *out = cleared();
    return;
  }
  poly_coefs r{-1, {}};   // a product with the empty polynomial is empty
  if (a->order >= 0 && b->order >= 0) {
    // Sums are kept in double and rounded to float once, at the end.
    double acc[2 * POLY_MAX_ORDER + 1] = {};
    for (int i = 0; i <= a->order; ++i)
      for (int j = 0; j <= b->order; ++j) acc[i + j] += static_cast<double>(a->coef[i]) * b->coef[j];
    r.order = a->order + b->order;
    for (int i = 0; i <= r.order; ++i) r.coef[i] = static_cast<float>(acc[i]);
  }
  *out = r;   // written last: out may be a or b
}

void PolyDiv(const poly_coefs *num, const poly_coefs *den, poly_coefs *quotient, poly_coefs *remainder) {
  if (!check(num, den)) {
    *quotient = *remainder = cleared();
    return;
  }
  if (den->order < 0 || den->coef[den->order] == 0) {
    tal_report_status_short(TAL_POLY_ZERO_DIVISOR);
    *quotient = *remainder = cleared();
    return;
  }
  // A numerator of lower order skips the loop, leaving quotient 0 and the numerator as remainder.
  poly_coefs q = cleared();
  poly_coefs r = *num;
  if (num->order >= den->order) {
    const float lead = den->coef[den->order];
    q.order = num->order - den->order;
    // Dividing x^2 - 3x + 2 by x - 1 gives q[1] = 1, turns r[1] into -2, gives q[0] = -2 and
    // leaves remainder 0.
    for (int i = q.order; i >= 0; --i) {
      q.coef[i] = r.coef[i + den->order] / lead;
      // The leading term is left out because it cancels by the choice of q.coef[i]; lowering
      // r.order drops it.
      for (int j = 0; j < den->order; ++j)
        r.coef[i + j] = static_cast<float>(r.coef[i + j] - static_cast<double>(den->coef[j]) * q.coef[i]);
      --r.order;
    }
    // the eliminated terms are zero; leave nothing behind the remainder's order
    std::fill(r.coef + std::max(r.order + 1, 0), r.coef + POLY_MAX_ORDER + 1, 0.0f);
  }
  *quotient = q;
  *remainder = r;
}

void PolyDeriv(const poly_coefs *p, poly_coefs *out) {
  if (!check(p) || p->order <= 0) {
    *out = cleared();
    return;
  }
  poly_coefs d{p->order - 1, {}};
  for (int i = 0; i <= d.order; ++i) d.coef[i] = static_cast<float>(i + 1) * p->coef[i + 1];
  *out = d;
}

double fPolyEvalD(const poly_coefs *p, double x) {
  // A bad order gives NaN without a report, unlike the algebra routines.
  if (!valid(p)) return NAN;
  long double acc = 0;
  // Horner's scheme from the highest coefficient down; the empty polynomial skips the loop and
  // gives 0.
  for (int i = p->order; i >= 0; --i) acc = acc * x + p->coef[i];
  return static_cast<double>(acc);
}

float fPolyFitEval(const poly_coefs *p, float x) { return static_cast<float>(fPolyEvalD(p, x)); }

void PolyCompose(const poly_coefs *p, const poly_coefs *q, poly_coefs *out) {
  if (!check(p, q)) {
    *out = cleared();
    return;
  }
  if (p->order * q->order > POLY_MAX_ORDER) {
    tal_report_status_short(TAL_POLY_TOO_HIGH);
    *out = cleared();
    return;
  }
  poly_coefs inner = q->order < 0 ? cleared() : *q;   // the empty polynomial as the constant 0
  poly_coefs acc = cleared();
  if (p->order >= 0) acc.coef[0] = p->coef[p->order];
  // Horner's scheme with polynomials: for p = x^2 + 1 and q = x + 2, acc goes from 1 to x + 2 to
  // x^2 + 4x + 5.
  for (int i = p->order - 1; i >= 0; --i) {
    PolyMul(&acc, &inner, &acc);
    acc.coef[0] += p->coef[i];
  }
  *out = acc;
}

namespace {

enum class Search { FOUND, GAVE_UP };

// Newton's method on w from x = 0, with up to four random restarts.
Search newton_root(const poly_coefs *w, float *root) {
  constexpr int TRIES = 5;
  constexpr int STEPS = 200;
  poly_coefs d;
  PolyDeriv(w, &d);
  float x = 0.0f;
  // Must differ from the starting x, or the x == prev test would end the search on the first pass.
  float prev = 1.0f;
  float fPrev = 0.0f;
  int restarts = 0;
  int steps = 0;
  for (;;) {
    float f = fPolyFitEval(w, x);
    float g = fPolyFitEval(&d, x);
    if (f > -1e-10 && f < 1e-10) break;
    // The last step was too small to change a float, so further steps would repeat this point.
    if (x == prev) break;
    if (steps > 10 && (f > 0) != (fPrev > 0)) {
      // converged to within a relative 1e-6 across a sign change
      float lo = static_cast<float>(prev * 0.999999);
      float hi = static_cast<float>(prev * 1.000001);
      // For a negative prev the scaled bounds come out in reverse order.
      if (lo > hi) std::swap(lo, hi);
      if (x >= lo && x <= hi) {
        // Of the two points around the sign change, the one with the smaller value is kept.
        if (std::fabs(fPrev) < std::fabs(f)) x = prev;
        break;
      }
    }
    // A zero slope would divide by zero below, and 200 steps count as no convergence.
    if (g == 0 || steps >= STEPS) {
      if (++restarts >= TRIES) return Search::GAVE_UP;
      x = static_cast<float>(x + (tal_rand15() - 16384) / 100.0);
      // Keeps prev away from the new x, for the same reason as at the start.
      prev = static_cast<float>(x + 1.0);
      steps = 0;
      continue;
    }
    fPrev = f;
    prev = x;
    x = x - f / g;
    ++steps;
  }
  *root = x;
  return Search::FOUND;
}

} // namespace

// The caller's array needs room for as many values as the order of p; a repeated root is stored
// once for each time it is found.
void PolyRealRoots(const poly_coefs *p, int *count, float *roots) {
  *count = 0;
  if (!check(p)) return;
  poly_coefs w = *p;
  while (w.order > 0) {
    float root;
    // Roots found so far stay valid: x^2 + 1 has no real root, so it ends here with a count of 0.
    if (newton_root(&w, &root) == Search::GAVE_UP) return;
    roots[(*count)++] = root;
    const poly_coefs factor{1, {-root, 1.0f}};   // t - root
    poly_coefs rest;
    // Each division lowers the order of w by one, which ends the loop; the remainder is dropped.
    PolyDiv(&w, &factor, &w, &rest);
  }
}

double fPolyArcLengthD(const poly_coefs *p, const double range[2]) {
  double d = range[1] - range[0];
  // Written as a negated test so that a NaN width returns 0 along with empty and reversed ranges.
  if (!(d > 0)) return 0;
  double h = d / 100;
  double sum = 0;
  double yPrev = fPolyEvalD(p, range[0]);
  for (int i = 1; i <= 100; ++i) {
    double y = fPolyEvalD(p, range[0] + i * h);
    // Adds the chord over one of 100 equal steps; for y = x on 0 to 1 each is about 0.0141421,
    // summing to 1.41421.
    sum += std::sqrt((y - yPrev) * (y - yPrev) + h * h);
    yPrev = y;
  }
  return sum;
}

float fPolyArcLength(const poly_coefs *p, const float range[2]) {
  const double r[2] = {range[0], range[1]};
  return static_cast<float>(fPolyArcLengthD(p, r));
}
