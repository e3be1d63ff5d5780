// The secondary receiver card of receiver mode 2 takes its pulses from the
// primary card's trigger out.  The cards a process looks the primary up
// among are kept between accesses; a simulation built anew in the same
// process must be followed: its secondary pairs with its own primary, not
// with the stopped primary of the simulation before.
#include <unistd.h>

#include <chrono>

#include "../../../lib/hardware/tests/zel8rx_rig.h"
#include "taltest/bounds.h"

namespace {

class RxTrigger : public taltest::TreeTest {};

TEST_F(RxTrigger, SecondaryFollowsThePrimaryOfASimulationBuiltAnew) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // The configured trigger (2900/s) differs from the pulses' own rate
    // (3000/s): a secondary left without its primary runs on the former.
    ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\ncard zel8rx 1 rev=3\ntrigger prf=2900\nrangemask bins=100\n"));
    tal_status st;
    Zel8RxUnit *rx[2] = {Zel8RxOpen(0, 1, &st), Zel8RxOpen(1, 3, &st)};
    ASSERT_NE(rx[0], nullptr);
    ASSERT_NE(rx[1], nullptr);
    const float ifs[2] = {30, 30};
    for (Zel8RxUnit *c : rx) {
      iZel8RxSetClocks(c, 71.95f, ifs, 1);
      iZel8RxSetRxMode(c, 2);
    }
    rig_load(rx[1], 0, rig_pulses({333.3f}, 0), rig_desc());
    usleep(3700);
    rig_load(rx[0], 0, rig_pulses({333.3f}, 0), rig_desc());
    for (Zel8RxUnit *c : rx) Zel8RxAcquire(c, 1, 1);
    const int first = iZel8RxNewestPulse(rx[1]);
    // 300 pulses of the secondary (a tenth of a second at 3,000/s).
    bool came = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
         !came && std::chrono::steady_clock::now() < end; usleep(5000))
      came = ((iZel8RxNewestPulse(rx[1]) - first) & 0xFFFF) >= 300;
    EXPECT_TRUE(came) << "the secondary plays no pulses";
    EXPECT_EQ(rig_paired_pulses(rx[0], rx[1]), 40);
    for (Zel8RxUnit *c : rx) {
      Zel8RxAcquire(c, 0, 1);
      Zel8RxStopBanks(c);
      Zel8RxClose(c);
    }
  }
}

}  // namespace
