// Typed stores of the setup readers: a value read from a setup file is
// rounded half up (floor(x + 0.5)) and narrowed to its field, keeping the
// low-order bits of the intermediate integer.
#pragma once

#include <cstdint>

int64_t setup_round_uint32(void *field, double value);
int32_t setup_round_uint16(void *field, double value);
void setup_round_uint8(void *field, double value);
void setup_round_int32(void *field, double value);
void setup_round_int16(void *field, double value);
double setup_store_double(void *field, double value);
void setup_store_float(void *field, double value);
