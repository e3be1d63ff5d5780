// The secondary receiver card of receiver mode 2 takes its pulses from the
// primary card's trigger out.  The cards a process looks the primary up
// among are kept between accesses; a simulation built anew in the same
// process must be followed: its secondary pairs with its own primary, not
// with the stopped primary of the simulation before.
#include <unistd.h>

#include "../../../lib/hardware/tests/zel8rx_rig.h"

namespace {

class RxTrigger : public taltest::TreeTest {};

// Pulses of the secondary with a primary pulse of the same time beside
// them (time tags within the merge tolerance once the clock offset is out),
// among the newest 40.
int pairedPulses(Zel8RxUnit *primary, Zel8RxUnit *secondary) {
  uint32_t h0[2 * 100], h1[2 * 40];
  iZel8RxReadNewestHeaders(secondary, h1, 40);
  iZel8RxReadNewestHeaders(primary, h0, 100);
  const int32_t skew = iZel8RxClockSkew(primary, secondary);
  int paired = 0;
  for (int i = 0; i < 40; i++) {
    bool found = false;
    for (int j = 0; j < 100 && !found; j++) {
      const int32_t d = static_cast<int32_t>(h1[2 * i] - (h0[2 * j] + static_cast<uint32_t>(skew)));
      found = d >= -359 && d <= 359;
    }
    paired += found;
  }
  return paired;
}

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
    usleep(100000);
    EXPECT_EQ(pairedPulses(rx[0], rx[1]), 40);
    for (Zel8RxUnit *c : rx) {
      Zel8RxAcquire(c, 0, 1);
      Zel8RxStopBanks(c);
      Zel8RxClose(c);
    }
  }
}

}  // namespace
