// Typed rounding stores of the setup readers.
#include <gtest/gtest.h>

#include <cstdint>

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

} // namespace
