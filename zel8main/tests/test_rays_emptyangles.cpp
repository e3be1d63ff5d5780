// The angles of the empty ray that a CPI wait gives when it times out: the
// newest pulse's while that pulse is fresh, the antenna's at the time of the
// ray when the stream has stopped (its newest pulse belongs to the past).
#include "test_rays_fixture.h"

namespace {

using EmptyRayAngles = raystest::RayTree;

// What the angle source says, and the time it was asked for.
uint32_t g_askedMs = 0;
int g_asked = 0;
void anglesNow(uint16_t *az, uint16_t *el, uint32_t ms) {
  *az = 0x4000;   // 90 degrees
  *el = 0x0100;
  g_askedMs = ms;
  g_asked++;
}

TEST_F(EmptyRayAngles, TimedOutWaitShowsWhereTheAntennaIsNow) {
  zg()->options.lShowCPIs = 0;
  struct Case {
    const char *name;
    int pulseAgeMs;   // age of the newest pulse when the wait times out
    bool now;         // the antenna's angles now, else the newest pulse's
  } cases[] = {
      {"stream stopped 2 s ago", 2000, true},
      {"stream stopped 0.5 s ago", 500, true},
      {"newest pulse fresh", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    modeHooks.onAnglesAtTime = anglesNow;
    g_asked = 0;
    putInfo();
    putUniform(2);   // too few for a CPI of 8: the wait times out
    const zel8PulseHdr newestPulse = *pTsPulseHdr(w, newest());
    ASSERT_NE(newestPulse.iAz, 0x4000);
    resetCpiFinding();
    raystest::advanceMs(c.pulseAgeMs);
    cpiDescriptor d{};
    waitForNextCPI(&d, true);
    ASSERT_EQ(d.nPulses, 0);
    // Always the newest pulse's header otherwise (its time, its number).
    EXPECT_EQ(d.lastHdr.iSeqNum, newestPulse.iSeqNum);
    EXPECT_EQ(d.firstHdr.iSysTime, newestPulse.iSysTime);
    if (c.now) {
      EXPECT_EQ(g_asked, 1);
      EXPECT_EQ(g_askedMs, GetTimeMs());
      EXPECT_EQ(d.firstHdr.iAz, 0x4000);
      EXPECT_EQ(d.lastHdr.iAz, 0x4000);
      EXPECT_EQ(d.firstHdr.iEl, 0x0100);
      EXPECT_EQ(d.lastHdr.iEl, 0x0100);
    } else {
      EXPECT_EQ(d.firstHdr.iAz, newestPulse.iAz);
      EXPECT_EQ(d.lastHdr.iAz, newestPulse.iAz);
      EXPECT_EQ(d.lastHdr.iEl, newestPulse.iEl);
    }
    modeHooks.onAnglesAtTime = nullptr;
  }
}

// Without an angle source the newest pulse's angles stay.
TEST_F(EmptyRayAngles, WithoutAnAngleSourceTheNewestPulseStays) {
  zg()->options.lShowCPIs = 0;
  modeHooks.onAnglesAtTime = nullptr;
  putInfo();
  putUniform(2);
  const zel8PulseHdr newestPulse = *pTsPulseHdr(w, newest());
  resetCpiFinding();
  raystest::advanceMs(2000);
  cpiDescriptor d{};
  waitForNextCPI(&d, true);
  ASSERT_EQ(d.nPulses, 0);
  EXPECT_EQ(d.firstHdr.iAz, newestPulse.iAz);
  EXPECT_EQ(d.lastHdr.iEl, newestPulse.iEl);
}

} // namespace
