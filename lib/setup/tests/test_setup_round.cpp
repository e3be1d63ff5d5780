// Typed rounding stores of the setup readers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tal/setup_round.h"

namespace {

TEST(SetupRound, HalfUpAndNarrowing) {
  struct Case {
    double v;
    int32_t want;
  };
  for (const Case &c : {Case{2.5, 3}, Case{-0.5, 0}, Case{-0.51, -1}, Case{12.49, 12}, Case{-2.5, -2}}) {
    int32_t f = 99;
    setup_round_int32(&f, c.v);
    EXPECT_EQ(f, c.want) << c.v;
  }
  uint16_t u16 = 0;
  EXPECT_EQ(setup_round_uint16(&u16, 70000), 70000);
  EXPECT_EQ(u16, 4464);
  uint8_t u8 = 0;
  setup_round_uint8(&u8, 300);
  EXPECT_EQ(u8, 44);
  int16_t i16 = 0;
  setup_round_int16(&i16, 12.5);
  EXPECT_EQ(i16, 13);
  uint32_t u32 = 0;
  EXPECT_EQ(setup_round_uint32(&u32, 4294967296.0 + 5), 4294967301LL);
  EXPECT_EQ(u32, 5u);
  double d = 0;
  EXPECT_EQ(setup_store_double(&d, 0.1), 0.1);
  EXPECT_EQ(d, 0.1);
  float fl = 0;
  setup_store_float(&fl, 0.1);
  EXPECT_EQ(fl, 0.1f);
}

// Every value has a defined result: one that fits the intermediate integer
// wraps into the field (its low bits), one beyond it saturates at the
// intermediate's ends before the narrowing, NaN gives 0, and a float field
// takes the nearest float, infinite beyond the largest.
TEST(SetupRound, ValuesBeyondTheIntermediateSaturateAndNanGivesZero) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct IntCase {
    double v;
    int64_t field;        // what the field holds afterwards
    int64_t returned;     // the intermediate (uint32 and uint16 return it)
  };
  for (const IntCase &c : {IntCase{4294967301.0, 5, 4294967301LL}, IntCase{-1, 0xFFFFFFFF, -1},
                           IntCase{1e20, 0xFFFFFFFF, INT64_MAX}, IntCase{-1e20, 0, INT64_MIN},
                           IntCase{inf, 0xFFFFFFFF, INT64_MAX}, IntCase{-inf, 0, INT64_MIN}, IntCase{nan, 0, 0},
                           // 2^63 is the first double beyond the intermediate: it saturates; the
                           // double below it (2^63 - 1024) and -2^63 fit and wrap.
                           IntCase{9223372036854775808.0, 0xFFFFFFFF, INT64_MAX},
                           IntCase{9223372036854774784.0, 0xFFFFFC00, 9223372036854774784LL},
                           IntCase{-9223372036854775808.0, 0, INT64_MIN},
                           IntCase{-9223372036854777856.0, 0, INT64_MIN}}) {
    uint32_t f = 7;
    EXPECT_EQ(setup_round_uint32(&f, c.v), c.returned) << "uint32 " << c.v;
    EXPECT_EQ(f, c.field) << "uint32 " << c.v;
  }
  for (const IntCase &c : {IntCase{70000, 4464, 70000}, IntCase{-1, 0xFFFF, -1}, IntCase{1e10, 0xFFFF, INT32_MAX},
                           IntCase{-1e10, 0, INT32_MIN}, IntCase{inf, 0xFFFF, INT32_MAX}, IntCase{nan, 0, 0}}) {
    uint16_t f = 7;
    EXPECT_EQ(setup_round_uint16(&f, c.v), c.returned) << "uint16 " << c.v;
    EXPECT_EQ(f, c.field) << "uint16 " << c.v;
  }
  for (const IntCase &c : {IntCase{300, 44, 0}, IntCase{256, 0, 0}, IntCase{-1, 255, 0}, IntCase{40000, 255, 0},
                           IntCase{-40000, 0, 0}, IntCase{inf, 255, 0}, IntCase{nan, 0, 0}}) {
    uint8_t f = 7;
    setup_round_uint8(&f, c.v);
    EXPECT_EQ(f, c.field) << "uint8 " << c.v;
  }
  for (const IntCase &c : {IntCase{-2147483648.0, INT32_MIN, 0}, IntCase{2147483647.4, INT32_MAX, 0},
                           IntCase{4294977296.0, INT32_MAX, 0}, IntCase{1e20, INT32_MAX, 0},
                           IntCase{-1e20, INT32_MIN, 0}, IntCase{-inf, INT32_MIN, 0}, IntCase{nan, 0, 0}}) {
    int32_t f = 7;
    setup_round_int32(&f, c.v);
    EXPECT_EQ(f, c.field) << "int32 " << c.v;
  }
  for (const IntCase &c : {IntCase{-32768, INT16_MIN, 0}, IntCase{32767, INT16_MAX, 0}, IntCase{40000, INT16_MAX, 0},
                           IntCase{65541, INT16_MAX, 0}, IntCase{-40000, INT16_MIN, 0}, IntCase{inf, INT16_MAX, 0},
                           IntCase{nan, 0, 0}}) {
    int16_t f = 7;
    setup_round_int16(&f, c.v);
    EXPECT_EQ(f, c.field) << "int16 " << c.v;
  }
  struct FloatCase {
    double v;
    float want;
  };
  for (const FloatCase &c : {FloatCase{1e300, INFINITY}, FloatCase{-1e300, -INFINITY}, FloatCase{3.4028235e38, FLT_MAX},
                             FloatCase{-3.4028235e38, -FLT_MAX}, FloatCase{inf, INFINITY}, FloatCase{1e-300, 0.0f}}) {
    float f = 7;
    setup_store_float(&f, c.v);
    EXPECT_EQ(f, c.want) << "float " << c.v;
  }
  float f = 7;
  setup_store_float(&f, nan);
  EXPECT_TRUE(std::isnan(f));
}

} // namespace
