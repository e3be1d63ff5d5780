// Polynomial algebra: sums, products, division, derivative, evaluation,
// composition, real roots and arc length, with their reported failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "tal/poly.h"
#include "taltest/tree.h"

namespace {

// Runs the polynomial operations on small coefficient records and compares the results with values
// worked out by hand. In a record coef[i] belongs to x^i and order is the index of the top
// coefficient, at most 11. The fixture installs a hook that appends every status it receives to
// this vector, so a test can check both what a refused call leaves in its output and what it
// reports. SetUp empties the vector, but within one test the statuses add up, so the checks on its
// size depend on the order of the calls.
std::vector<tal_status> g_reports;
int capture(tal_status st, uint32_t, const tal_arg *) {
  g_reports.push_back(st);
  return 0;
}

class Poly : public ::testing::Test {
protected:
  void SetUp() override {
    g_reports.clear();
    tal_set_report_hook(capture);
  }
  // Detaches capture, so that tests outside the fixture do not append to g_reports.
  void TearDown() override { tal_set_report_hook(nullptr); }
};

// Coefficients come lowest power first: P({1, 2, 3}) is 1 + 2x + 3x^2 with order 2. The copy has
// no bound check, so a list must not exceed the 12 coefficients of a record.
poly_coefs P(std::initializer_list<float> c) {
  poly_coefs p{static_cast<int32_t>(c.size()) - 1, {}};
  std::copy(c.begin(), c.end(), p.coef);
  return p;
}

// A record filled with garbage, to see what an operation overwrites.
poly_coefs junk() {
  // With order 9 and 77 in all twelve coefficients, a result that leaves its order or a low
  // coefficient unwritten fails the comparison.
  poly_coefs p{9, {}};
  std::fill(p.coef, p.coef + 12, 77.0f);
  return p;
}

void expect_poly(const poly_coefs &p, std::initializer_list<float> c, float tol = 1e-6f) {
  // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
  // check.
  ASSERT_EQ(p.order, static_cast<int>(c.size()) - 1);
  int i = 0;
  for (float v : c) {
    EXPECT_NEAR(p.coef[i], v, tol) << "coef " << i;
    ++i;
  }
}

// Cleared means the constant 0 of order 0, which differs from the empty polynomial of order -1
// that a division can leave as remainder.
void expect_cleared(const poly_coefs &p) {
  EXPECT_EQ(p.order, 0);
  EXPECT_EQ(p.coef[0], 0.0f);
}

TEST_F(Poly, AddAndSubtract) {
  poly_coefs out = junk();
  const poly_coefs a = P({1, 2, 3}), b = P({5, -2});
  PolyAdd(&a, &b, &out);
  expect_poly(out, {6, 0, 3});
  PolySub(&a, &b, &out);
  expect_poly(out, {-4, 4, 3});
  // The shorter operand counts as 0 where it has no coefficient, so the x^2 term is 0 - 3 = -3.
  PolySub(&b, &a, &out);
  expect_poly(out, {4, -4, -3});
  PolyClear(&out);
  expect_cleared(out);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(Poly, Multiply) {
  poly_coefs out = junk();
  const poly_coefs a = P({1, 1}), b = P({-1, 1});
  PolyMul(&a, &b, &out);
  expect_poly(out, {-1, 0, 1});
  // the output may be one of the inputs
  poly_coefs acc = P({2});
  // Eleven factors of 1 + x turn the constant 2 into 2 (1 + x)^11, which has the highest order a
  // record holds.
  for (int i = 0; i < 11; ++i) PolyMul(&acc, &a, &acc);
  ASSERT_EQ(acc.order, 11);
  EXPECT_FLOAT_EQ(acc.coef[0], 2);
  EXPECT_FLOAT_EQ(acc.coef[5], 2 * 462);    // 2 x C(11, 5)
  EXPECT_FLOAT_EQ(acc.coef[11], 2);
  EXPECT_TRUE(g_reports.empty());
  // order 12 would not fit: reported, out cleared
  PolyMul(&acc, &a, &acc);
  // Output and input are the same record here, so the refused product also wipes the operand.
  expect_cleared(acc);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], 0x730026);
}

TEST_F(Poly, Divide) {
  poly_coefs q = junk(), r = junk();
  const poly_coefs x2m1 = P({-1, 0, 1}), xm1 = P({-1, 1});
  PolyDiv(&x2m1, &xm1, &q, &r);
  expect_poly(q, {1, 1});
  // The remainder keeps order den.order - 1 = 0 even though the division comes out exactly.
  expect_poly(r, {0});

  // x^3 + 2x + 5 = x (x^2 + 1) + (x + 5)
  const poly_coefs n3 = P({5, 2, 0, 1}), d2 = P({1, 0, 1});
  PolyDiv(&n3, &d2, &q, &r);
  expect_poly(q, {0, 1});
  expect_poly(r, {5, 1});

  // by a constant: the remainder is the empty polynomial of order -1
  const poly_coefs two = P({2});
  PolyDiv(&n3, &two, &q, &r);
  expect_poly(q, {2.5f, 1, 0, 0.5f});
  EXPECT_EQ(r.order, -1);
  EXPECT_EQ(fPolyEvalD(&r, 3.0), 0.0);

  // a numerator of lower order: quotient cleared, remainder the numerator
  q = junk();
  PolyDiv(&xm1, &d2, &q, &r);
  expect_cleared(q);
  expect_poly(r, {-1, 1});
  EXPECT_TRUE(g_reports.empty());

  // a divisor whose highest coefficient is 0
  q = junk();
  r = junk();
  // The order says 1 while the value is the constant 1. Such a divisor is refused, not reduced to
  // order 0, because each quotient term is a division by the top coefficient.
  poly_coefs bad = P({1, 0});
  PolyDiv(&n3, &bad, &q, &r);
  expect_cleared(q);
  expect_cleared(r);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], 0x730027);
}

TEST_F(Poly, DivisionReassembles) {
  // num = q den + r, evaluated at a few points
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-3, 3);
  for (int trial = 0; trial < 50; ++trial) {
    // Orders run from 0 to 11 for the numerator and 0 to 4 for the divisor, so some trials have
    // the divisor of higher order.
    poly_coefs num{static_cast<int32_t>(rng() % 12), {}}, den{static_cast<int32_t>(rng() % 5), {}};
    for (int i = 0; i <= num.order; ++i) num.coef[i] = u(rng);
    for (int i = 0; i <= den.order; ++i) den.coef[i] = u(rng);
    // A top coefficient of at least 1 rules out the zero divisor and keeps the quotient from
    // blowing up, which would swamp the tolerance below.
    den.coef[den.order] = 1.0f + std::fabs(den.coef[den.order]);
    poly_coefs q, r, qd, back;
    PolyDiv(&num, &den, &q, &r);
    // Order 7 by order 3 leaves order 2; order 2 by order 4 leaves the numerator itself, also
    // order 2.
    EXPECT_EQ(r.order, num.order < den.order ? num.order : den.order - 1);
    PolyMul(&q, &den, &qd);
    PolyAdd(&qd, &r, &back);
    for (double x : {-1.0, 0.0, 0.5, 1.0})
      EXPECT_NEAR(fPolyEvalD(&back, x), fPolyEvalD(&num, x), 1e-3 * (1 + std::fabs(fPolyEvalD(&num, x))))
          << trial << " " << x;
  }
}

TEST_F(Poly, DerivativeAndEvaluation) {
  poly_coefs out = junk();
  const poly_coefs p = P({1, 2, 3, 4});
  PolyDeriv(&p, &out);
  expect_poly(out, {2, 6, 12});
  const poly_coefs c = P({7});
  out = junk();
  PolyDeriv(&c, &out);
  // The derivative of a constant is the cleared record, not one of order -1.
  expect_cleared(out);

  struct Case { double x, y; };
  // At x = 2 the sum is 1 + 4 + 12 + 32 = 49.
  const Case cases[] = {{0, 1}, {1, 10}, {2, 49}, {-1, -2}, {0.5, 3.25}};
  for (const Case &k : cases) {
    EXPECT_DOUBLE_EQ(fPolyEvalD(&p, k.x), k.y) << k.x;
    EXPECT_FLOAT_EQ(fPolyFitEval(&p, static_cast<float>(k.x)), static_cast<float>(k.y)) << k.x;
  }
}

TEST_F(Poly, Compose) {
  poly_coefs out = junk();
  const poly_coefs p = P({1, 0, 1}), q = P({3, 2});   // x^2 + 1 of 2x + 3
  // The first argument is the outer polynomial: (2x + 3)^2 + 1 = 4x^2 + 12x + 10.
  PolyCompose(&p, &q, &out);
  expect_poly(out, {10, 12, 4});
  const poly_coefs k = P({5});
  PolyCompose(&k, &q, &out);
  expect_poly(out, {5});
  PolyCompose(&q, &p, &out);                          // 2 (x^2 + 1) + 3
  expect_poly(out, {5, 0, 2});
  EXPECT_TRUE(g_reports.empty());
  // order 4 of order 3 would be 12
  const poly_coefs p4 = P({0, 0, 0, 0, 1}), q3 = P({0, 0, 0, 1});
  out = junk();
  PolyCompose(&p4, &q3, &out);
  expect_cleared(out);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], 0x730026);
}

TEST_F(Poly, RealRoots) {
  // Fixes the sequence of rand(), so that whatever is drawn from it repeats from run to run.
  srand(1);
  struct Case { std::vector<float> coefs; std::vector<float> roots; };
  const Case cases[] = {
      {{-1, 0, 1}, {-1, 1}},               // the start at 0 has a zero derivative
      {{1, 0, 1}, {}},                     // x^2 + 1: none
      {{-5, 1}, {5}},
      {{6, -7, 0, 1}, {-3, 1, 2}},         // (x - 1)(x - 2)(x + 3)
      {{0, -4, 0, 1}, {-2, 0, 2}},
      {{3}, {}},                           // a constant has no roots to look for
      {{-24, 50, -35, 10, -1}, {1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    poly_coefs p{static_cast<int32_t>(c.coefs.size()) - 1, {}};
    std::copy(c.coefs.begin(), c.coefs.end(), p.coef);
    float roots[POLY_MAX_ORDER];
    int count = -1;
    PolyRealRoots(&p, &count, roots);
    // Must stop the test on a mismatch, since count then bounds the reads from both roots and
    // c.roots.
    ASSERT_EQ(count, static_cast<int>(c.roots.size())) << c.coefs.size();
    std::vector<float> got(roots, roots + count);
    // The roots are compared in ascending order, so the test does not depend on the order in which
    // they are found.
    std::sort(got.begin(), got.end());
    for (int i = 0; i < count; ++i) EXPECT_NEAR(got[i], c.roots[i], 1e-4) << i;
  }
  // x^2 + 1 times (x - 2): one real root, then the search gives up on the rest
  poly_coefs p = P({-2, 1}), sq = P({1, 0, 1});
  // Gives x^3 - 2x^2 + x - 2, written over the factor p.
  PolyMul(&p, &sq, &p);
  float roots[POLY_MAX_ORDER];
  int count = -1;
  PolyRealRoots(&p, &count, roots);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR(roots[0], 2.0f, 1e-5);
}

TEST_F(Poly, ArcLength) {
  struct Case { poly_coefs p; double a, b, length; };
  const Case cases[] = {
      {P({1, 2}), 0, 1, std::sqrt(5.0)},
      {P({7}), 2, 5, 3},
      {P({0, -1}), -1, 1, 2 * std::sqrt(2.0)},
      {P({0, 0, 1}), 0, 1, 1.4789428575445975},   // the parabola: (2 sqrt 5 + asinh 2) / 4
      {P({1, 2}), 1, 1, 0},                       // empty range
      {P({1, 2}), 1, 0, 0},                       // reversed range
  };
  for (const Case &c : cases) {
    const double r[2] = {c.a, c.b};
    const float rf[2] = {static_cast<float>(c.a), static_cast<float>(c.b)};
    double tol = c.p.order >= 2 ? 1e-4 : 1e-9;   // chords of a curve fall short by O(h^2)
    EXPECT_NEAR(fPolyArcLengthD(&c.p, r), c.length, tol) << c.a << " " << c.b;
    // The float version gets a tolerance of at least 1e-6, as 1e-9 is finer than float can resolve
    // at these lengths.
    EXPECT_NEAR(fPolyArcLength(&c.p, rf), c.length, std::max(tol, 1e-6)) << c.a << " " << c.b;
  }
}

TEST_F(Poly, OrdersOutsideTheRecordAreRefused) {
  poly_coefs bad = P({1, 2});
  // Set by hand after P, as the record ends at coef[11]; an operation that trusted this order
  // would read past it.
  bad.order = 12;
  const poly_coefs ok = P({1, 1});
  poly_coefs out = junk(), r = junk();
  PolyAdd(&bad, &ok, &out);
  expect_cleared(out);
  out = junk();
  PolyMul(&ok, &bad, &out);
  expect_cleared(out);
  out = junk();
  PolyDiv(&bad, &ok, &out, &r);
  expect_cleared(out);
  expect_cleared(r);
  // The low side needs a value below -1, because -1 is the valid empty polynomial, which evaluates
  // to 0 in the Divide test.
  bad.order = -7;
  out = junk();
  PolyDeriv(&bad, &out);
  expect_cleared(out);
  EXPECT_TRUE(std::isnan(fPolyEvalD(&bad, 1.0)));
  int count = -1;
  float roots[POLY_MAX_ORDER];
  PolyRealRoots(&bad, &count, roots);
  EXPECT_EQ(count, 0);
  // Six calls are refused but five reports are expected: the evaluation shows its refusal by
  // returning NaN.
  EXPECT_EQ(g_reports.size(), 5u);
  for (tal_status st : g_reports) EXPECT_EQ(st, 0x730019);
}

TEST(PolyCatalogue, EveryStatusHasAText) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  for (tal_status st : {TAL_POLY_BAD_ORDER, TAL_POLY_NO_FIT, TAL_POLY_TOO_HIGH, TAL_POLY_ZERO_DIVISOR}) {
    const tal_arg none[4] = {};
    char text[TAL_STATUS_TEXT_SIZE];
    tal_status_text(st, 0, none, text);
    // "Message #" begins the numeric text that stands in when the catalogue has no entry for a
    // status, so finding it means a text is absent.
    EXPECT_EQ(std::string(text).find("Message #"), std::string::npos) << text;
  }
}

} // namespace
