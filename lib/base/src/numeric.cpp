// Integer helpers, integer-multiple search, descending comparators and
// k-th element selection.
#include "tal/numeric.h"

#include <bit>
#include <cmath>
#include <utility>

// Collects small numeric routines that keep no state between calls. Several rest on one another:
// iPow2Floor shifts by iLog2Floor, and iLcm relies on iGcd returning 0 for a zero argument. The
// comparators share one descending template, with void-pointer forms that fit qsort, and the
// selectors share one partitioning loop that reorders the caller's array.
int iLog2Floor(uint32_t x) { return x == 0 ? -1 : 31 - std::countl_zero(x); }

int32_t iPow2Floor(int32_t x) {
  // iLog2Floor gives -1 for 0, which is no valid shift count; 100 gives 6 and so 64.
  if (x == 0) return 0;
  return static_cast<int32_t>(1u << iLog2Floor(static_cast<uint32_t>(x)));
}

int iBitCount(uint32_t x) { return std::popcount(x); }

uint32_t iMul32Hi(uint32_t a, uint32_t b, uint32_t *low) {
  uint64_t p = static_cast<uint64_t>(a) * b;
  if (low) *low = static_cast<uint32_t>(p);
  return static_cast<uint32_t>(p >> 32);
}

uint32_t iGcd(uint32_t a, uint32_t b) {
  // Zero operands give 0 rather than the other number, and iLcm uses that to avoid dividing by
  // zero.
  if (a == 0 || b == 0) return 0;
  while (b != 0) {
    uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint32_t iLcm(uint32_t a, uint32_t b) {
  uint32_t g = iGcd(a, b);
  if (g == 0) return 0;
  return (a * b) / g;
}

int iFindIntegerMultiple(double x, int n) {
  if (n < 1) return 0;
  double tolerance = 0.005 / n;
  double ax = std::fabs(x);
  double f = ax - std::floor(ax);
  double best = 1.0;
  int result = 0;
  for (int i = 1; i <= n; ++i) {
    double t = f * i + 0.5;
    double e = std::fabs((t - std::floor(t)) - 0.5);   // distance of f i from a whole number
    // For x = 2.25 the fraction is 0.25, and i = 4 makes t 1.5 and e 0, so 4 is returned.
    if (e < tolerance) return i;
    if (e < best) {
      best = e;
      // A negative result marks the closest miss: x = 0.3 with n = 3 has distances 0.3, 0.4 and
      // 0.1, giving -3.
      result = -i;
    }
  }
  return result;
}

namespace {

template <typename T> int desc(const T *p, const T *q) {
  if (*p > *q) return -1;
  if (*p < *q) return 1;
  return 0;
}

template <typename T> int desc_void(const void *p, const void *q) {
  return desc(static_cast<const T *>(p), static_cast<const T *>(q));
}

// Hoare's selection in Wirth's form.  The scans stop at the pivot value at
// the latest, so they never leave lo..hi even for values that do not order
// (NaN).
template <typename T> T select_kth(T *v, int n, int k) {
  // An n below 1 is treated as 1, so v must hold at least one element.
  int hi = (n < 1 ? 1 : n) - 1;
  if (k > hi) k = hi;
  if (k < 0) k = 0;
  int lo = 0;
  while (lo < hi) {
    T pivot = v[k];
    int i = lo;
    int j = hi;
    do {
      while (v[i] < pivot) ++i;
      while (pivot < v[j]) --j;
      if (i <= j) {
        std::swap(v[i], v[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the side holding k is searched again; when k lies between j and i, both bounds move and
    // the loop ends. For {5, 1, 4} and k = 1 the first pass gives {1, 5, 4}, the second {1, 4, 5},
    // and the result is 4.
    if (j < k) lo = i;
    if (k < i) hi = j;
  }
  return v[k];
}

} // namespace

int CompareFloatsDesc(const float *p, const float *q) { return desc(p, q); }
int CompareDoublesDesc(const double *p, const double *q) { return desc(p, q); }
int CompareCharsDesc(const int8_t *p, const int8_t *q) { return desc(p, q); }
int CompareUCharsDesc(const uint8_t *p, const uint8_t *q) { return desc(p, q); }
int CompareShortsDesc(const int16_t *p, const int16_t *q) { return desc(p, q); }
int CompareUShortsDesc(const uint16_t *p, const uint16_t *q) { return desc(p, q); }
int CompareIntsDesc(const int32_t *p, const int32_t *q) { return desc(p, q); }
int CompareUIntsDesc(const uint32_t *p, const uint32_t *q) { return desc(p, q); }
int CompareFloatsDesc(const void *p, const void *q) { return desc_void<float>(p, q); }
int CompareDoublesDesc(const void *p, const void *q) { return desc_void<double>(p, q); }
int CompareCharsDesc(const void *p, const void *q) { return desc_void<int8_t>(p, q); }
int CompareUCharsDesc(const void *p, const void *q) { return desc_void<uint8_t>(p, q); }
int CompareShortsDesc(const void *p, const void *q) { return desc_void<int16_t>(p, q); }
int CompareUShortsDesc(const void *p, const void *q) { return desc_void<uint16_t>(p, q); }
int CompareIntsDesc(const void *p, const void *q) { return desc_void<int32_t>(p, q); }
int CompareUIntsDesc(const void *p, const void *q) { return desc_void<uint32_t>(p, q); }

float fSelectKth(float *v, int n, int k) { return select_kth(v, n, k); }
int32_t iSelectKth(int32_t *v, int n, int k) { return select_kth(v, n, k); }
