// Gauss-Jordan inversion and the dot product.
#include <gtest/gtest.h>

#include <vector>

#include "tal/matrix.h"

namespace {

// Multiplies a by inv, both n by n and stored row by row, and compares each element with the
// identity matrix. The sum runs in double for float input too, so the check adds little rounding
// of its own.
template <typename T> void expect_identity_product(const std::vector<T> &a, const std::vector<T> &inv, int n,
                                                   double tol) {
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += static_cast<double>(a[r * n + k]) * inv[k * n + c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, tol) << r << " " << c;
    }
}

TEST(Matrix, InvertsRegularMatrices) {
  const std::vector<std::vector<double>> cases = {
      {4},
      {0, 1, 1, 0},                       // needs a row swap
      {2, 1, 1, 1, 3, 2, 1, 0, 0},
      {1e-3, 2, 3, 4, 5, 6, 7, 8, 10},    // small first pivot
      {1, 2, 3, 4, 2, 5, 6, 7, 3, 6, 8, 9, 4, 7, 9, 11},
  };
  for (const auto &a : cases) {
    // Finds the side from the element count: 9 values stop the loop at n = 3. Each case must hold
    // a full square, or the products would read past its end.
    int n = 1;
    while (n * n < static_cast<int>(a.size())) ++n;
    // The inversion works on the copy m, because a must still hold the input for the product
    // check.
    std::vector<double> m = a, inv(a.size());
    ASSERT_EQ(iMatInvert(m.data(), inv.data(), n), 1) << n;
    expect_identity_product(a, inv, n, 1e-12);
    std::vector<float> af(a.begin(), a.end()), mf = af, invf(a.size());
    ASSERT_EQ(iMatInvertF(mf.data(), invf.data(), n), 1) << n;
    // Single precision needs the far wider tolerance, above all for the case with the 1e-3 pivot.
    expect_identity_product(af, invf, n, 1e-3);
  }
}

TEST(Matrix, SingularMatrixGivesZero) {
  // Each case has dependent rows or a zero row, such as 2*8 - 4*4 = 0.
  const std::vector<std::vector<double>> cases = {
      {0},
      {2, 4, 4, 8},
      {1, 2, 3, 2, 4, 6, 0, 0, 1},
      {1, 1, 0, 0},
  };
  for (const auto &a : cases) {
    int n = 1;
    while (n * n < static_cast<int>(a.size())) ++n;
    std::vector<double> m = a, inv(a.size());
    EXPECT_EQ(iMatInvert(m.data(), inv.data(), n), 0) << n;
    std::vector<float> mf(a.begin(), a.end()), invf(a.size());
    EXPECT_EQ(iMatInvertF(mf.data(), invf.data(), n), 0) << n;
  }
}

TEST(Matrix, DotProduct) {
  const double a[] = {1, 2, 3}, b[] = {4, -5, 6};
  // 1*4 - 2*5 + 3*6 = 12; a count of zero or less gives an empty sum.
  EXPECT_EQ(fDotProduct(a, b, 3), 12.0);
  EXPECT_EQ(fDotProduct(a, b, 1), 4.0);
  EXPECT_EQ(fDotProduct(a, b, 0), 0.0);
  EXPECT_EQ(fDotProduct(a, b, -2), 0.0);
}

} // namespace
