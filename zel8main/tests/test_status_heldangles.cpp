// Held antenna angles as the signal processor sees them: the pulse stamping
// notes every time whose angles the antenna library holds at its last
// sample (no sample for more than a second), a ray asks whether its pulses
// (by their times) carry such angles, and the Angles thread's check logs the start and the
// end of a held stretch once each.
#include <sys/time.h>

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

std::vector<tal_status> gReports;
std::vector<long long> gFirstArgs;   // each report's first argument (0 without one)
int capture(tal_status status, uint32_t, const tal_arg *args) {
  gReports.push_back(tal_status_code(status));
  gFirstArgs.push_back(args && args[0].kind == tal_arg::INT ? args[0].i : 0);
  return 0;
}
// The first argument of the only report of a code; -1 when there is not exactly one.
long long argOfOnly(tal_status code) {
  long long arg = -1;
  int n = 0;
  for (size_t i = 0; i < gReports.size(); i++)
    if (gReports[i] == code) {
      n++;
      arg = gFirstArgs[i];
    }
  return n == 1 ? arg : -1;
}

// The wall clock of a test that sets the millisecond clock itself.
uint64_t gFakeMs = 0;
int fakeClock(struct timeval *now) {
  now->tv_sec = static_cast<time_t>(gFakeMs / 1000);
  now->tv_usec = static_cast<suseconds_t>(gFakeMs % 1000 * 1000);
  return 0;
}
int reportsOf(tal_status code) {
  int n = 0;
  for (tal_status s : gReports) n += s == code;
  return n;
}

class HeldAngles : public StatusTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global", "zel8_mmproc", "tavo_rtq_buffer", "tavo_antenna", "libs_antenna_cluster"};
  }
  void SetUp() override {
    StatusTest::SetUp();
    tal_set_report_hook(capture);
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
    gReports.clear();
    gFirstArgs.clear();
  }
  void TearDown() override {
    tal_set_wallclock(nullptr);
    iAntDetach();
    tal_set_report_hook(nullptr);
    StatusTest::TearDown();
  }
  // An azimuth sample at time t (deg).
  static void sample(uint32_t t, float az) {
    ASSERT_EQ(logAngles16(iDegToBin16(az), iDegToBin16(1.0f), iDegToBin16(az), iDegToBin16(1.0f), 0, 0, t, nullptr), 1);
  }
};

TEST_F(HeldAngles, HeldTimesAreNotedForTheRaysAndEachStretchIsLoggedOnce) {
  const uint32_t t0 = GetTimeMs() + 100000;   // later than anything noted before
  for (int i = 0; i <= 10; i++) sample(t0 + 100u * i, 10.0f + i);   // 10 deg/s
  const uint32_t last = t0 + 1000;
  uint16_t az = 0, el = 0;

  // Within a second of the last sample the angles move on (look-ahead).
  anglesAtTimeHook(&az, &el, last + 500);
  EXPECT_NEAR(fBin16ToDeg(az), 25.0, 0.5);
  EXPECT_FALSE(lAnglesHeldWithin(last, last + 500));
  anglesAntennaCheck(last + 500);
  EXPECT_TRUE(gReports.empty());

  // Past it they are held at the last sample; rays from then on say so.
  anglesAtTimeHook(&az, &el, last + 1500);
  EXPECT_NEAR(fBin16ToDeg(az), 20.0, 0.01);
  EXPECT_TRUE(lAnglesHeldWithin(last + 1500, last + 1500));
  EXPECT_TRUE(lAnglesHeldWithin(last + 600, last + 1500)) << "a CPI into the stretch";
  // Held from the look-ahead's end on, whatever times were asked: a time
  // past it that nobody asked yet gets the held angles too.
  EXPECT_TRUE(lAnglesHeldWithin(last + 1001, last + 1001));
  EXPECT_FALSE(lAnglesHeldWithin(last + 900, last + 1000));
  EXPECT_TRUE(lAnglesHeldWithin(last + 1501, last + 1600));
  // A ray goes out after its pulses were stamped: one whose pulses all lie
  // before the stretch is not held, however late it is asked.
  EXPECT_FALSE(lAnglesHeldWithin(last + 400, last + 500));
  anglesAntennaCheck(last + 1500);
  EXPECT_EQ(reportsOf(ZEL8_ANGLES_HELD), 1);
  anglesAtTimeHook(&az, &el, last + 4000);
  anglesAntennaCheck(last + 2600);
  anglesAntennaCheck(last + 4000);
  EXPECT_EQ(reportsOf(ZEL8_ANGLES_HELD), 1) << "once per stretch";
  EXPECT_EQ(reportsOf(ZEL8_ANGLES_MOVING), 0);

  // Samples again: the next times are not held, and the end is logged once.
  sample(last + 4500, 30.0f);
  sample(last + 4600, 31.0f);
  anglesAtTimeHook(&az, &el, last + 4700);
  EXPECT_FALSE(lAnglesHeldWithin(last + 4700, last + 4800));
  EXPECT_TRUE(lAnglesHeldWithin(last + 3000, last + 3100));
  EXPECT_TRUE(lAnglesHeldWithin(last + 3900, last + 4700)) << "a CPI out of the stretch";
  anglesAntennaCheck(last + 5100);
  EXPECT_EQ(reportsOf(ZEL8_ANGLES_MOVING), 1);
  EXPECT_EQ(reportsOf(ZEL8_ANGLES_HELD), 1);

  // Without the antenna nothing is noted or logged.
  zm.lAntAvailable = false;
  anglesAtTimeHook(&az, &el, last + 9000);
  anglesAntennaCheck(last + 9000);
  EXPECT_FALSE(lAnglesHeldWithin(last + 8000, last + 9000));
  EXPECT_EQ(reportsOf(ZEL8_ANGLES_HELD), 1);
}

TEST_F(HeldAngles, ANewStretchLeavesTheTimesBetweenMoving) {
  const uint32_t t0 = GetTimeMs() + 200000;
  for (int i = 0; i <= 10; i++) sample(t0 + 100u * i, 10.0f + i);
  uint16_t az = 0, el = 0;
  anglesAtTimeHook(&az, &el, t0 + 2500);   // held: the last sample was at t0 + 1000
  EXPECT_TRUE(lAnglesHeldWithin(t0 + 2500, t0 + 2500));
  sample(t0 + 3000, 30.0f);
  sample(t0 + 3100, 31.0f);
  anglesAtTimeHook(&az, &el, t0 + 3200);   // moving again
  anglesAtTimeHook(&az, &el, t0 + 5000);   // held again: a stretch of its own
  EXPECT_TRUE(lAnglesHeldWithin(t0 + 5000, t0 + 5000));
  // The new stretch begins a look-ahead after the sample at t0 + 3100.
  EXPECT_FALSE(lAnglesHeldWithin(t0 + 3200, t0 + 4100)) << "moving between the stretches";
  EXPECT_TRUE(lAnglesHeldWithin(t0 + 3200, t0 + 4101));
  // A ray that goes out late still finds the first stretch.
  EXPECT_TRUE(lAnglesHeldWithin(t0 + 2100, t0 + 2200));
  EXPECT_FALSE(lAnglesHeldWithin(t0 + 1900, t0 + 2000));
  // A held time of another thread, stamped late but inside the stretch, widens it.
  anglesAtTimeHook(&az, &el, t0 + 4800);
  EXPECT_TRUE(lAnglesHeldWithin(t0 + 4700, t0 + 4850));
}

// A ray asks of its pulses' own times (their pulse time, the time their
// angles were stamped at), not of when the stream stored them: the stream
// stores pulses in batches, tens of milliseconds after their times.
TEST_F(HeldAngles, ARayAsksOfItsPulsesTimesNotOfWhenTheyWereStored) {
  const uint32_t t0 = GetTimeMs() + 300000;
  for (int i = 0; i <= 10; i++) sample(t0 + 100u * i, 10.0f + i);
  const uint32_t last = t0 + 1000;
  uint16_t az = 0, el = 0;
  // A moving time first: it ends a stretch an earlier test in this process left open.
  anglesAtTimeHook(&az, &el, last);
  anglesAtTimeHook(&az, &el, last + 1500);   // held from last + 1001 on
  sample(last + 2000, 30.0f);
  sample(last + 2050, 31.0f);
  anglesAtTimeHook(&az, &el, last + 2100);   // moving again from here
  // A CPI with pulse times first..first + spanMs, stored at storedMs.
  auto cpi = [](uint32_t first, uint32_t spanMs, uint32_t storedMs) {
    cpiDescriptor c{};
    for (zel8PulseHdr *h : {&c.firstHdr, &c.lastHdr}) {
      const uint32_t ms = h == &c.firstHdr ? first : first + spanMs;
      const uint64_t wall = static_cast<uint64_t>(time(nullptr)) * 1000;   // any day: only ms modulo 2^32 counts
      const uint64_t total = wall - (static_cast<uint32_t>(wall) - ms);
      h->iTimeUTC = static_cast<uint32_t>(total / 1000);
      h->iMSecUTC = static_cast<uint16_t>(total % 1000);
      h->iBtimeAPI = storedMs;
      h->iFlags = ZEL8_PHDR_VALID;
    }
    return c;
  };
  struct Row {
    const char *what;
    uint32_t first, span, stored;
    bool held;
  } rows[] = {
      {"pulses in the stretch, stored after it ended", last + 1500, 8, last + 2200, true},
      {"pulses before the stretch, stored within it", last + 900, 8, last + 1080, false},
      {"the last pulse the first held one", last + 993, 8, last + 1080, true},
      {"the last pulse the last one before it", last + 992, 8, last + 1080, false},
      {"pulses after the stretch, stored later", last + 2100, 8, last + 2300, false},
  };
  for (const Row &r : rows) {
    const cpiDescriptor c = cpi(r.first, r.span, r.stored);
    EXPECT_EQ(lCpiAnglesHeld(&c), r.held) << r.what;
  }
}

// The reports' arguments, on a clock the test sets: 12:41 gives the age of
// the last angle sample when the angles are found held; 12:42 how long they
// were held, from the last sample before the stretch to the sample that
// ended it.  Two stretches of different lengths.
TEST_F(HeldAngles, ReportsGiveTheSampleAgeAndTheHeldTime) {
  struct timeval real;
  gettimeofday(&real, nullptr);
  gFakeMs = static_cast<uint64_t>(real.tv_sec) * 1000 + 600000;   // ahead of every time noted before
  tal_set_wallclock(fakeClock);
  auto at = [](uint32_t ms) {
    gFakeMs += static_cast<uint32_t>(ms - GetTimeMs());   // forward only
    ASSERT_EQ(GetTimeMs(), ms);
  };
  struct Stretch {
    uint32_t heldAt;    // ms after the last sample: the check that finds the angles held
    uint32_t backAt;    // ms after it: the next sample
    uint32_t movingAt;  // ms after it: the check that finds them moving again
  } stretches[] = {{1500, 4500, 5100}, {2300, 7000, 7200}};
  for (const Stretch &st : stretches) {
    SCOPED_TRACE(st.heldAt);
    const uint32_t t0 = GetTimeMs() + 2000;
    for (int i = 0; i <= 10; i++) sample(t0 + 100u * i, 10.0f + i);
    const uint32_t last = t0 + 1000;
    // Moving: whatever an earlier stretch left, the log state is "moving" now.
    ASSERT_NO_FATAL_FAILURE(at(last + 200));
    anglesAntennaCheck(last + 200);
    gReports.clear();
    gFirstArgs.clear();
    ASSERT_NO_FATAL_FAILURE(at(last + st.heldAt));
    anglesAntennaCheck(last + st.heldAt);
    EXPECT_EQ(argOfOnly(ZEL8_ANGLES_HELD), st.heldAt);
    sample(last + st.backAt, 30.0f);
    ASSERT_NO_FATAL_FAILURE(at(last + st.movingAt));
    anglesAntennaCheck(last + st.movingAt);
    EXPECT_EQ(argOfOnly(ZEL8_ANGLES_MOVING), st.backAt);
    EXPECT_EQ(argOfOnly(ZEL8_ANGLES_HELD), st.heldAt) << "once";
  }
}

} // namespace
