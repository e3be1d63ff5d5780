// Typed stores of the setup readers: a value read from a setup file is
// rounded half up (floor(x + 0.5)) to an intermediate integer and narrowed
// to its field, keeping the intermediate's low-order bits (300 stored in 8
// bits gives 44).  A value beyond the intermediate saturates at its ends and
// NaN gives 0; a float field takes the nearest float (infinite beyond).  No
// range is checked here.
#pragma once

#include <cstdint>

int64_t setup_round_uint32(void *field, double value);
int32_t setup_round_uint16(void *field, double value);
void setup_round_uint8(void *field, double value);
void setup_round_int32(void *field, double value);
void setup_round_int16(void *field, double value);
double setup_store_double(void *field, double value);
void setup_store_float(void *field, double value);
