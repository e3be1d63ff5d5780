// Typed rounding stores of the setup readers.
#include "tal/setup_round.h"

#include <cmath>
#include <cstring>

#include "setup_internal.h"

namespace {

// floor(value + 0.5) as an integer of [lo, hi], the store's intermediate:
// saturating beyond it, NaN giving 0.
int64_t rounded(double value, int64_t lo, int64_t hi) {
  // Halves go up rather than away from zero: 2.5 gives 3 and -2.5 gives -2.
  return lim_detail::whole_in(std::floor(value + 0.5), lo, hi);
}

} // namespace

int64_t setup_round_uint32(void *field, double value) {
  // The 64-bit range lets negatives wrap in the field: -1 stores 4294967295 while the caller gets
  // -1.
  const int64_t v = rounded(value, INT64_MIN, INT64_MAX);
  const auto x = static_cast<uint32_t>(v);
  memcpy(field, &x, 4);
  return v;
}

int32_t setup_round_uint16(void *field, double value) {
  // The return value keeps what the field loses: 70000 comes back whole but is stored as 4464.
  const auto v = static_cast<int32_t>(rounded(value, INT32_MIN, INT32_MAX));
  const auto x = static_cast<uint16_t>(v);
  memcpy(field, &x, 2);
  return v;
}

// Saturation at int16 comes before the cut to 8 bits, so 300 stores 44 while 40000 becomes 32767
// and stores 255.
void setup_round_uint8(void *field, double value) {
  *static_cast<uint8_t *>(field) = static_cast<uint8_t>(rounded(value, INT16_MIN, INT16_MAX));
}

void setup_round_int32(void *field, double value) {
  const auto v = static_cast<int32_t>(rounded(value, INT32_MIN, INT32_MAX));
  memcpy(field, &v, 4);
}

void setup_round_int16(void *field, double value) {
  const auto v = static_cast<int16_t>(rounded(value, INT16_MIN, INT16_MAX));
  memcpy(field, &v, 2);
}

double setup_store_double(void *field, double value) {
  memcpy(field, &value, 8);
  return value;
}

void setup_store_float(void *field, double value) {
  const float f = lim_detail::nearest_float(value);
  memcpy(field, &f, 4);
}
