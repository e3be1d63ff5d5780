// Typed rounding stores of the setup readers.
#include "tal/setup_round.h"

#include <cmath>
#include <cstring>

int64_t setup_round_uint32(void *field, double value) {
  int64_t v = static_cast<int64_t>(std::floor(value + 0.5));
  uint32_t x = static_cast<uint32_t>(v);
  memcpy(field, &x, 4);
  return v;
}

int32_t setup_round_uint16(void *field, double value) {
  int32_t v = static_cast<int32_t>(std::floor(value + 0.5));
  uint16_t x = static_cast<uint16_t>(v);
  memcpy(field, &x, 2);
  return v;
}

void setup_round_uint8(void *field, double value) {
  int16_t v = static_cast<int16_t>(std::floor(value + 0.5));
  *static_cast<uint8_t *>(field) = static_cast<uint8_t>(v);
}

void setup_round_int32(void *field, double value) {
  int32_t v = static_cast<int32_t>(std::floor(value + 0.5));
  memcpy(field, &v, 4);
}

void setup_round_int16(void *field, double value) {
  int16_t v = static_cast<int16_t>(static_cast<int32_t>(std::floor(value + 0.5)));
  memcpy(field, &v, 2);
}

double setup_store_double(void *field, double value) {
  memcpy(field, &value, 8);
  return value;
}

void setup_store_float(void *field, double value) {
  float f = static_cast<float>(value);
  memcpy(field, &f, 4);
}
