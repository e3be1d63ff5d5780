// KX-44 encoders: the 6-bit count steps, reverse, index alignment, errors,
// wrap of the position, the coarse angle, and a simulated axis turning
// through several index pulses.
#include <cstdlib>
#include <string>

#include "tal/angle.h"
#include "test_kx44_rig.h"

using kx44test::Kx44Test;
using kx44test::panel_set;

namespace {

class Kx44Enc : public Kx44Test {};

TEST_F(Kx44Enc, StepsIndexErrorsAndCoarseAngle) {
  struct Step {
    const char *what;
    int32_t setPos;  // -1: keep
    uint8_t reverse;
    uint32_t raw;
    int32_t coarse;  // -1: none
    int result, pos, synced;
  } steps[] = {
      {"63 -> 0 is +1", 100, 0, 0, -1, 0, 101, 0},
      {"0 -> 63 is -1", -1, 0, 63, -1, 0, 100, 0},
      {"reverse", -1, 1, 60, -1, 0, 103, 0},
      {"index above half a cycle", 4600, 0, 61 | KX44_ENC_INDEX, -1, 1, 5000, 1},
      {"index below half a cycle", 4400, 0, 62 | KX44_ENC_INDEX, -1, 1, 4000, 1},
      {"error", -1, 0, 63 | KX44_ENC_ERROR, -1, 2, 4000, 0},
      {"wrap below 0", 0, 0, 62, -1, 0, 9999, 0},
      {"wrap past the turn", -1, 0, 63, -1, 0, 0, 0},
      {"index at the last cycle wraps to 0", 9700, 0, 63 | KX44_ENC_INDEX, -1, 1, 0, 1},
      {"coarse angle picks the cycle", 250, 0, 63, 0x8000, 0, 5250, 1},
      {"coarse angle just below a cycle", 250, 0, 63, 0x7000, 0, 4250, 1},
  };
  kx44Encoder enc{1000, 10, 0, 0, 0, 0, 63};
  for (const Step &s : steps) {
    ASSERT_TRUE(panel_set("kx44-0", "raw49=" + std::to_string(s.raw)));
    if (s.setPos >= 0) enc.iPosition = s.setPos;
    enc.lReverse = s.reverse;
    uint16_t coarse = static_cast<uint16_t>(s.coarse);
    EXPECT_EQ(iKx44ReadEncoder(u, true, &enc, s.coarse >= 0 ? &coarse : nullptr), s.result) << s.what;
    EXPECT_EQ(enc.iPosition, s.pos) << s.what;
    EXPECT_EQ(enc.lSynced, s.synced) << s.what;
    EXPECT_EQ(enc.iLastRaw, static_cast<int32_t>(s.raw)) << s.what;
    EXPECT_EQ(enc.iAngle, iDegToBin16(static_cast<float>(s.pos * 360.0 / 10000))) << s.what;
  }
}

TEST_F(Kx44Enc, OutOfRangeSettingsAreClamped) {
  ASSERT_TRUE(panel_set("kx44-0", "raw48=1"));  // EL
  kx44Encoder enc{0, 99, 0x7FFFFFFF, 0, 0, 0, 0};
  // Counts per cycle 1, cycles 24: a turn of 24 counts; the position clamps
  // to 0x77FFF and wraps into the turn.
  EXPECT_EQ(iKx44ReadEncoder(u, false, &enc, nullptr), 0);
  EXPECT_EQ(enc.iPosition, (0x77FFF + 1) % 24);
}

// A simulated AZ axis with 1000 counts a cycle and 4 cycles a turn, turned
// in steps of 2 degrees: the driver's position follows the encoder to
// within one step (counts past an index are dropped until the next index).
TEST_F(Kx44Enc, FollowsATurningAxis) {
  ASSERT_TRUE(panel_set("kx44-0", "az-counts=1000 az-cycles=4 az=0.01"));
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  kx44Encoder enc{1000, 4, 0, 0, 0, 0, 0};
  iKx44ReadEncoder(u, true, &enc, nullptr);
  int indexes = 0;
  for (int step = 1; step <= 400; step++) {
    double deg = 0.01 + 2.0 * step;
    ASSERT_TRUE(panel_set("kx44-0", "az=" + std::to_string(deg)));
    indexes += iKx44ReadEncoder(u, true, &enc, nullptr) & 1;
    int want = static_cast<int>(deg / 360.0 * 4000) % 4000;
    int diff = std::abs(enc.iPosition - want);
    diff = diff > 2000 ? 4000 - diff : diff;
    ASSERT_LE(diff, 23) << "step " << step;
  }
  EXPECT_EQ(indexes, 8);  // 800 degrees: eight cycle boundaries
  EXPECT_EQ(enc.lSynced, 1);
  ASSERT_TRUE(panel_set("kx44-0", "az-enc-error=1"));
  EXPECT_EQ(iKx44ReadEncoder(u, true, &enc, nullptr), 2);
  EXPECT_EQ(enc.lSynced, 0);
}

}  // namespace
