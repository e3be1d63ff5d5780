// The simulated pedestal's step on a segment record in memory, with the
// clock passed in: at a commanded 10 deg/s an axis turns at that rate
// within 0.5 %, by the angle it reports over the steps' time and by its
// reported rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "../src/pedsim_xmt.h"
#include "tal/angle.h"

namespace {

constexpr uint32_t T0 = 2000000;
constexpr uint32_t STEP_MS = 50;   // pedsim_xmt's period

struct Sim {
  std::unique_ptr<ped_sim_shm> seg = std::make_unique<ped_sim_shm>();
  pedsim_state state = {};
  ped_sim_shm *p = seg.get();
  uint32_t now = T0;
  Sim() {
    memset(p, 0, sizeof *p);
    p->Setup.istatus_format = 2;
    p->Setup.fazvelmax = 20;
    p->Setup.felvelmax = 20;
    p->Setup.ielmin = static_cast<int16_t>(iDegToBin16(-2));
    p->Setup.ielmax = static_cast<int16_t>(iDegToBin16(90));
    p->iPolarCmd = 7;
    p->iPwbwCmd = 4;
    p->iStepTimeMs = p->iBiteStepTimeMs = p->iTimePacketMs = T0;
  }
  void step() {
    now += STEP_MS;
    pedSimStep(p, &state, now);
  }
};

// Rate commands of +10 and -10 deg/s in azimuth and +10 in elevation (from
// 0 deg up, far from the 90 deg limit for the whole run).  The model turns
// at the nearest 16-bit rate, 1820 bin/s = 9.99756 deg/s; 0.5 % of it is
// 0.05 deg/s.  One second to reach the rate (20 deg/s^2), then four
// seconds of steps measured.
TEST(PedSimRate, TenDegreesPerSecondWithinHalfAPercent) {
  struct Case {
    const char *name;
    bool elevation;
    float degPerSec;
  } const cases[] = {
      {"azimuth +10", false, 10.0f},
      {"azimuth -10", false, -10.0f},
      {"elevation +10", true, 10.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sim s;
    (c.elevation ? s.p->iElModeCmd : s.p->iAzModeCmd) = 1;
    (c.elevation ? s.p->fElRateCmd : s.p->fAzRateCmd) = c.degPerSec;
    const double want = (c.degPerSec > 0 ? 1820 : -1820) * 360.0 / 65536.0;
    auto angle = [&] { return c.elevation ? s.p->iElPos : s.p->iAzPos; };
    auto rate = [&] { return c.elevation ? s.p->fElRate : s.p->fAzRate; };
    for (int i = 0; i < 20; i++) s.step();
    const uint32_t t0 = s.p->iStepTimeMs;
    uint16_t last = angle();
    int64_t travel = 0;   // 16-bit binary angle, unwrapped
    double rateSum = 0;
    const int steps = 80;
    for (int i = 0; i < steps; i++) {
      s.step();
      travel += static_cast<int16_t>(static_cast<uint16_t>(angle() - last));
      last = angle();
      rateSum += rate();
    }
    const double seconds = (s.p->iStepTimeMs - t0) / 1000.0;
    ASSERT_NEAR(seconds, 4.0, 1e-9);
    const double byAngle = travel * 360.0 / 65536.0 / seconds;
    EXPECT_NEAR(byAngle, want, 0.005 * std::fabs(want)) << "by the reported angle";
    EXPECT_NEAR(rateSum / steps, want, 0.005 * std::fabs(want)) << "by the reported rate";
    // The other axis stays where it is.
    EXPECT_EQ(c.elevation ? s.p->iAzPos : s.p->iElPos, 0);
  }
}

} // namespace
