// Weighted least-squares polynomial fit and the principal-axis line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "tal/polyfit.h"

namespace {

// Checks a least-squares fit that works in two stages: points are added into an accumulator of
// weighted sums, and a solver later turns the sums into coefficients and an rms residual.
// Initialisation has to come first, since it sets the highest order and zeroes the sums. Because
// the sums do not depend on the order finally asked for, one accumulator can be solved for several
// orders up to its own, merged with another, or asked for means and a principal axis. Expected
// values are worked out by hand, or come from a known polynomial or a second accumulator fed with
// the same points.
constexpr double PI15 = 3.14159265358979;

// Each triple is x, y and weight. The status is checked with EXPECT because ASSERT cannot be used
// in a function that returns a value.
poly_fit_sums fit_of(int order, std::initializer_list<std::array<float, 3>> points) {
  poly_fit_sums f;
  EXPECT_EQ(iPolyFitInit(&f, order), TAL_SUCCESS);
  for (const auto &p : points) PolyFitAdd(&f, p[0], p[1], p[2]);
  return f;
}

TEST(PolyFit, InitAcceptsOrdersUpToEleven) {
  struct Case { int order; tal_status st; };
  const Case cases[] = {{0, TAL_SUCCESS}, {1, TAL_SUCCESS}, {11, TAL_SUCCESS}, {12, 0x730019}, {-1, 0x730019}};
  for (const Case &c : cases) {
    poly_fit_sums f;
    // A known byte pattern makes any write by a refused call visible in the memcmp below.
    memset(&f, 0x5A, sizeof f);
    poly_fit_sums before = f;
    EXPECT_EQ(iPolyFitInit(&f, c.order), c.st) << c.order;
    if (c.st == TAL_SUCCESS) {
      EXPECT_EQ(f.order, c.order);
      EXPECT_EQ(f.count, 0);
      EXPECT_EQ(f.sumW, 0.0);
      EXPECT_EQ(f.sumWYY, 0.0);
      // The normal equations multiply x^i by x^j with both up to the order, so the sums of powers
      // run to twice the order, while those with y stop at the order.
      for (int i = 0; i <= 2 * c.order; ++i) EXPECT_EQ(f.sumWX[i], 0.0);
      for (int i = 0; i <= c.order; ++i) EXPECT_EQ(f.sumWYX[i], 0.0);
    } else {
      EXPECT_EQ(memcmp(&f, &before, sizeof f), 0) << "accumulator must stay untouched";
    }
  }
}

TEST(PolyFit, ThreePointsOnALine) {
  poly_fit_sums f = fit_of(1, {{0, 1, 1}, {1, 3, 1}, {2, 5, 1}});
  EXPECT_EQ(f.count, 3);
  poly_coefs c;
  float rms = -1;
  ASSERT_EQ(iPolyFitSolve(&f, &c, &rms, 1), TAL_SUCCESS);
  EXPECT_EQ(c.order, 1);
  EXPECT_NEAR(c.coef[0], 1.0f, 1e-6);
  EXPECT_NEAR(c.coef[1], 2.0f, 1e-6);
  EXPECT_NEAR(rms, 0.0f, 1e-6);

  // an accumulator of higher order solved for order 2 is still regular
  for (int order = 2; order <= 4; ++order) {
    poly_fit_sums g = fit_of(order, {{0, 1, 1}, {1, 3, 1}, {2, 5, 1}});
    // Three distinct x values fix a parabola but nothing higher. Accumulators of order 3 and 4 can
    // still be solved here because the solve for order 2 needs just the lower sums.
    ASSERT_EQ(iPolyFitSolve(&g, &c, &rms, 2), TAL_SUCCESS) << order;
    EXPECT_EQ(c.order, 2);
    EXPECT_NEAR(c.coef[0], 1.0f, 1e-5);
    EXPECT_NEAR(c.coef[1], 2.0f, 1e-5);
    EXPECT_NEAR(c.coef[2], 0.0f, 1e-5);
    // and for order 1 it gives the line again
    ASSERT_EQ(iPolyFitSolve(&g, &c, nullptr, 1), TAL_SUCCESS);
    EXPECT_NEAR(c.coef[1], 2.0f, 1e-6);
  }
}

TEST(PolyFit, WeightedResidual) {
  // (0,0) (1,1) (2,0) (3,1): mean 0.5 with rms 0.5; the line 0.2 + 0.2 x leaves rms sqrt(0.2)
  poly_fit_sums f = fit_of(1, {{0, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}});
  poly_coefs c;
  float rms;
  // The last argument is the order to solve for; order 0 gives the weighted mean, 2 / 4 = 0.5.
  ASSERT_EQ(iPolyFitSolve(&f, &c, &rms, 0), TAL_SUCCESS);
  EXPECT_NEAR(c.coef[0], 0.5f, 1e-6);
  EXPECT_NEAR(rms, 0.5f, 1e-6);
  ASSERT_EQ(iPolyFitSolve(&f, &c, &rms, 1), TAL_SUCCESS);
  EXPECT_NEAR(c.coef[0], 0.2f, 1e-6);
  EXPECT_NEAR(c.coef[1], 0.2f, 1e-6);
  // The line gives 0.2, 0.4, 0.6, 0.8, so the squared residuals add up to 0.8. Dividing by the
  // weight sum 4 gives 0.2; the rms is not corrected for the two fitted coefficients.
  EXPECT_NEAR(rms, std::sqrt(0.2f), 1e-6);

  // a point of weight 0 changes nothing; doubling a weight counts the point twice
  PolyFitAdd(&f, 1.5f, 1000.0f, 0.0f);
  ASSERT_EQ(iPolyFitSolve(&f, &c, &rms, 1), TAL_SUCCESS);
  EXPECT_NEAR(c.coef[1], 0.2f, 1e-6);
  // Both accumulators hold the same weighted sums but have taken four and five points, so equal
  // coefficients also show that the point count does not enter them.
  poly_fit_sums twice = fit_of(1, {{0, 0, 2}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}});
  poly_fit_sums dup = fit_of(1, {{0, 0, 1}, {0, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}});
  poly_coefs a, b;
  ASSERT_EQ(iPolyFitSolve(&twice, &a, nullptr, 1), TAL_SUCCESS);
  ASSERT_EQ(iPolyFitSolve(&dup, &b, nullptr, 1), TAL_SUCCESS);
  EXPECT_NEAR(a.coef[0], b.coef[0], 1e-6);
  EXPECT_NEAR(a.coef[1], b.coef[1], 1e-6);
}

TEST(PolyFit, RecoversPolynomialsOfEachOrder) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> coef(-2, 2);
  for (int order = 0; order <= 5; ++order) {
    double truth[6] = {};
    for (int i = 0; i <= order; ++i) truth[i] = coef(rng);
    poly_fit_sums f;
    // The accumulator has order 11 throughout, so each solve works on the lower part of a larger
    // set of sums.
    ASSERT_EQ(iPolyFitInit(&f, 11), TAL_SUCCESS);
    // The 41 points run from -1 to 1 in steps of 0.05; within that range high powers of x stay
    // bounded.
    for (int k = 0; k <= 40; ++k) {
      float x = -1.0f + k * 0.05f;
      double y = 0;
      // Horner's scheme from the highest coefficient down, in double, so y is rounded to float
      // just once when it is added.
      for (int i = order; i >= 0; --i) y = y * x + truth[i];
      PolyFitAdd(&f, x, static_cast<float>(y), 1.0f);
    }
    poly_coefs c;
    float rms;
    ASSERT_EQ(iPolyFitSolve(&f, &c, &rms, order), TAL_SUCCESS) << order;
    for (int i = 0; i <= order; ++i) EXPECT_NEAR(c.coef[i], truth[i], 2e-4) << order << " " << i;
    // The points lie on a polynomial of the solved order, so the residual is no more than
    // rounding.
    EXPECT_LT(rms, 1e-6) << order;
  }
}

TEST(PolyFit, Failures) {
  poly_coefs c;
  float rms;
  // Called before the solves whose outputs are checked, so that zeros left by an earlier failure
  // cannot pass for fresh ones.
  auto garbage = [&] {
    c.order = 7;
    for (float &v : c.coef) v = 99;
    rms = 99;
  };
  poly_fit_sums empty = fit_of(3, {});
  garbage();
  EXPECT_EQ(iPolyFitSolve(&empty, &c, &rms, 1), 0x73001A);
  EXPECT_EQ(c.order, 0);
  EXPECT_EQ(c.coef[0], 0.0f);
  EXPECT_EQ(rms, 0.0f);

  struct Case { poly_fit_sums fit; int k; tal_status st; };
  // In the last case the sums of w, wx and wx^2 are 3, 6 and 12, and the determinant 3 * 12 - 6 *
  // 6 is 0: a line through a single x has no defined slope.
  const Case cases[] = {
      {fit_of(2, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}), 3, 0x730019},      // above the accumulator's order
      {fit_of(2, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}), -1, 0x730019},
      {fit_of(2, {{0, 1, 0}, {1, 2, 0}}), 1, 0x73001A},                 // no weight
      {fit_of(2, {{0, 1, -1}, {1, 2, -1}}), 0, 0x73001A},               // negative weight sum
      {fit_of(1, {{2, 1, 1}, {2, 5, 1}, {2, 3, 1}}), 1, 0x73001A},      // one x only: singular
  };
  for (const Case &cs : cases) {
    garbage();
    EXPECT_EQ(iPolyFitSolve(&cs.fit, &c, &rms, cs.k), cs.st) << cs.k;
    EXPECT_EQ(c.order, 0);
    EXPECT_EQ(c.coef[0], 0.0f);
    EXPECT_EQ(rms, 0.0f);
    // The outputs are optional, and leaving them out does not change the status.
    EXPECT_EQ(iPolyFitSolve(&cs.fit, nullptr, nullptr, cs.k), cs.st);
  }
}

TEST(PolyFit, MergeEqualsFeedingEveryPoint) {
  poly_fit_sums all, a, b;
  iPolyFitInit(&all, 3);
  iPolyFitInit(&a, 3);
  iPolyFitInit(&b, 3);
  for (int k = 0; k < 20; ++k) {
    float x = k * 0.25f, y = std::sin(x), w = 1.0f + (k % 3);
    PolyFitAdd(&all, x, y, w);
    // The first 7 points go to a and the other 13 to b, with weights cycling through 1, 2 and 3.
    PolyFitAdd(k < 7 ? &a : &b, x, y, w);
  }
  // The second accumulator is added into the first, and the return value is the combined point
  // count.
  EXPECT_EQ(PolyFitMerge(&a, &b), 20);
  EXPECT_EQ(a.count, all.count);
  EXPECT_NEAR(a.sumW, all.sumW, 1e-9);
  EXPECT_NEAR(a.sumWYY, all.sumWYY, 1e-9);
  // The tolerance is relative because the sums grow fast: 4.75^6 alone is about 11,486. The sums
  // with y below can cancel, as the sine changes sign, hence the added 1 there.
  for (int i = 0; i <= 6; ++i) EXPECT_NEAR(a.sumWX[i], all.sumWX[i], 1e-9 * std::fabs(all.sumWX[i]));
  for (int i = 0; i <= 3; ++i) EXPECT_NEAR(a.sumWYX[i], all.sumWYX[i], 1e-9 * (1 + std::fabs(all.sumWYX[i])));
}

TEST(PolyFit, Means) {
  float xm = -1, ym = -1;
  poly_fit_sums none = fit_of(1, {});
  EXPECT_EQ(PolyFitMeans(&none, &xm, &ym), 0);
  // Without points there is no weight to divide by, so both means are set to 0.
  EXPECT_EQ(xm, 0.0f);
  EXPECT_EQ(ym, 0.0f);
  // weighted means, also from an accumulator of order 0
  for (int order : {0, 1, 3}) {
    poly_fit_sums f = fit_of(order, {{1, 10, 1}, {4, 40, 3}});
    EXPECT_EQ(PolyFitMeans(&f, &xm, &ym), 2) << order;
    // (1 * 1 + 3 * 4) / 4 = 3.25. The sum of wx is needed even at order 0, where the fit itself
    // would not use it.
    EXPECT_FLOAT_EQ(xm, 3.25f) << order;
    EXPECT_FLOAT_EQ(ym, 32.5f) << order;
    EXPECT_EQ(PolyFitMeans(&f, nullptr, nullptr), 2);
  }
}

TEST(PolyFit, PrincipalAxis) {
  const double c30 = std::cos(PI15 / 6), s30 = std::sin(PI15 / 6);
  // The expected offset is x sin(angle) - y cos(angle) for a point on the axis: y = 2 at angle 0
  // gives -2. Turning the angle by pi flips the sign of the offset, so the two must be read
  // together. Across and along are rms distances from the mean, at right angles to the axis and
  // along it.
  struct Case {
    poly_fit_sums fit;
    double angle, offset, across, along;
  };
  const Case cases[] = {
      // y = x: pi/4, no spread across, offset 0
      {fit_of(1, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}), PI15 / 4, 0, 0, std::sqrt(4.0 / 3)},
      // y = -x + 1: -pi/4 at distance 1/sqrt(2)
      {fit_of(1, {{0, 1, 1}, {1, 0, 1}}), -PI15 / 4, -std::sqrt(0.5), 0, std::sqrt(0.5)},
      // horizontal y = 2: angle 0, offset -2
      {fit_of(1, {{0, 2, 1}, {2, 2, 1}, {4, 2, 1}}), 0, -2, 0, std::sqrt(8.0 / 3)},
      // vertical x = 3: half of atan2 gives pi/2, brought down to about -pi/2
      {fit_of(1, {{3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}}), -PI15 / 2, -3, 0, std::sqrt(1.25)},
      // a centred cloud along 30 degrees: spread 1/sqrt(2) along, sqrt(1/8) across
      {fit_of(2, {{static_cast<float>(c30), static_cast<float>(s30), 1},
                  {static_cast<float>(-c30), static_cast<float>(-s30), 1},
                  {static_cast<float>(-0.5 * s30), static_cast<float>(0.5 * c30), 1},
                  {static_cast<float>(0.5 * s30), static_cast<float>(-0.5 * c30), 1}}),
       PI15 / 6, 0, std::sqrt(0.125), std::sqrt(0.5)},
      // fewer than two points: angle 0 and offset -sumWYX[0]
      {fit_of(1, {{1, 5, 2}}), 0, -10, 0, 0},
      {fit_of(1, {}), 0, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // None of the cases expects 9, so an output that is not written fails.
    float angle = 9, offset = 9, across = 9, along = 9;
    PolyFitAxis(&c.fit, &angle, &offset, &across, &along);
    EXPECT_NEAR(angle, c.angle, 1e-6) << i;
    EXPECT_NEAR(offset, c.offset, 1e-5) << i;
    EXPECT_NEAR(across, c.across, 1e-4) << i;
    EXPECT_NEAR(along, c.along, 1e-5) << i;
    // Every output may be null, also for the accumulators with fewer than two points.
    PolyFitAxis(&c.fit, nullptr, nullptr, nullptr, nullptr);
  }
}

} // namespace
