// Held angles stamped out of order: the pulse stamping of several threads
// asks for times that come late and interleave.  Without a sample within a
// day a held stretch begins at the time asked; an earlier held time asked
// later moves its start back, and a moving time asked late (one before the
// stretch began) does not end it.
#include <string>
#include <vector>

#include "ant_intake.h"
#include "antenna.h"
#include "status_fixture.h"
#include "tal/angle.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/timerec.h"
#include "zel8main/rays.h"

namespace {

class HeldOutOfOrder : public StatusTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global", "zel8_mmproc", "tavo_rtq_buffer", "tavo_antenna", "libs_antenna_cluster"};
  }
  void SetUp() override {
    StatusTest::SetUp();
    static ant_manual_setup ant;
    lim_read_ant_manual_setup(nullptr, &ant);
    ant.lAntAvailable = 1;
    ant.iInterfaceType = ANT_IF_NONE;
    ant.iAngleSource = 2;   // the signal processor feeds the filter: this test does
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &ant), TAL_SUCCESS);
    static bitemon_setup bite;
    lim_read_bitemon_setup(nullptr, &bite);
    ASSERT_EQ(lim_write_bitemon_setup(nullptr, &bite), TAL_SUCCESS);
    ASSERT_EQ(iAntInitialize(ANT_PROG_ZEL8, 0), TAL_SUCCESS);
    zm.lAntAvailable = true;
  }
  void TearDown() override {
    iAntDetach();
    StatusTest::TearDown();
  }
  static void sample(uint32_t t, float az) {
    ASSERT_EQ(logAngles16(iDegToBin16(az), iDegToBin16(1.0f), iDegToBin16(az), iDegToBin16(1.0f), 0, 0, t, nullptr), 1);
  }
  static void stamp(uint32_t t) {
    uint16_t az = 0, el = 0;
    anglesAtTimeHook(&az, &el, t);
  }
};

TEST_F(HeldOutOfOrder, AnEarlierHeldTimeMovesTheStartBackAndALateMovingTimeDoesNotEndIt) {
  const uint32_t day = 86400000u;
  // Days ahead of every time another test of this program noted (well
  // within the half turn of the millisecond clock that orders times).
  const uint32_t t0 = GetTimeMs() + 4 * day;
  for (int i = 0; i <= 10; i++) ASSERT_NO_FATAL_FAILURE(sample(t0 + 100u * i, 10.0f + i));
  const uint32_t last = t0 + 1000;
  ASSERT_FALSE(lAntAnglesHeld(last));
  stamp(last);   // moving: ends any stretch an earlier test left open

  // Two days without a sample: no sample the stretch could start from.
  const uint32_t d = last + 2 * day;
  ASSERT_TRUE(lAntAnglesHeld(d + 500));
  stamp(d + 500);
  EXPECT_TRUE(lAnglesHeldWithin(d + 500, d + 500));
  EXPECT_FALSE(lAnglesHeldWithin(d + 300, d + 400)) << "held from the time asked on";
  // A held time of another thread, asked later but earlier in time.
  stamp(d + 200);
  EXPECT_TRUE(lAnglesHeldWithin(d + 200, d + 200)) << "the earlier held time moves the start back";
  EXPECT_TRUE(lAnglesHeldWithin(d + 250, d + 300));
  EXPECT_FALSE(lAnglesHeldWithin(d + 100, d + 199));

  // Samples again; a time before the stretch, moving, is asked late.
  ASSERT_NO_FATAL_FAILURE(sample(d + 1000, 30.0f));
  ASSERT_NO_FATAL_FAILURE(sample(d + 1100, 31.0f));
  ASSERT_FALSE(lAntAnglesHeld(d + 150)) << "a time before the new samples moves";
  stamp(d + 150);
  EXPECT_TRUE(lAnglesHeldWithin(d + 200, d + 400)) << "a late moving time before the stretch does not end it";
  EXPECT_TRUE(lAnglesHeldWithin(d + 600, d + 700));
  // The first moving time after the start ends it there.
  stamp(d + 1150);
  EXPECT_TRUE(lAnglesHeldWithin(d + 900, d + 1149));
  EXPECT_FALSE(lAnglesHeldWithin(d + 1150, d + 1200));
}

} // namespace
