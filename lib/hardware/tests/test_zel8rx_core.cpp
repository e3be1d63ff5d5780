// ZEL8/Rx driver core against the simulated card: open and its failures,
// clock fitting, receiver modes, IF phase patterns, calibration.
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tal/angle.h"
#include "tal/timerec.h"
#include "taltest/reports.h"
#include "zel8rx_rig.h"

namespace {

class Zel8RxCore : public taltest::TreeTest {};

TEST_F(Zel8RxCore, OpenRefusesBadAndDoubleUnitsAndClosesOnAMissingNode) {
  ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\ncard zel8rx 1 rev=2 firmware=20\n"));
  tal_status st;
  EXPECT_EQ(Zel8RxOpen(2, 1, &st), nullptr);
  EXPECT_EQ(tal_status_code(st), ZEL8RX_BAD_UNIT);
  EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("ZEL8/Rx Unit 2"), std::string::npos);
  Zel8RxUnit *u = Zel8RxOpen(0, 1, &st);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(Zel8RxOpen(0, 1, &st), nullptr);
  EXPECT_EQ(tal_status_code(st), ZEL8RX_BAD_UNIT);
  EXPECT_TRUE(lZel8RxIsDualIfd(u));
  EXPECT_EQ(iZel8RxCheckFirmware(u), TAL_SUCCESS);
  EXPECT_EQ(u->iDmaWordMask, 15);
  Zel8RxClose(u);
  // Without the DMA buffer node the open fails with the mapping status.
  unlink((tree.sim + "/dev/zel8rx-1-6").c_str());
  EXPECT_EQ(Zel8RxOpen(1, 1, &st), nullptr);
  EXPECT_NE(st, TAL_SUCCESS);
  u = Zel8RxOpen(0, 0, &st);
  ASSERT_NE(u, nullptr);  // the failed unit left unit 0 alone
  Zel8RxClose(u);
}

TEST_F(Zel8RxCore, ClocksModesAndIfPhase) {
  ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\ncard zel8rx 1 rev=2 firmware=20\n"));
  tal_status st;
  Zel8RxUnit *newer = Zel8RxOpen(0, 1, &st), *older = Zel8RxOpen(1, 3, &st);
  ASSERT_TRUE(newer && older);
  const float ifs[2] = {30, 30};
  EXPECT_EQ(iZel8RxSetClocks(newer, 71.95f, ifs, 0), TAL_SUCCESS);
  EXPECT_FLOAT_EQ(fZel8RxClockMHz(newer), 71.95f);
  EXPECT_FLOAT_EQ(fZel8RxAqClkMHz(newer), 71.95f / 2);
  st = iZel8RxSetClocks(older, 71.95f, ifs, 0);
  EXPECT_EQ(tal_status_code(st), ZEL8RX_CLOCK_MOVED);
  EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("71.9500 to 35.9750"), std::string::npos);
  // 30 MHz at 71.95 MHz has no whole pattern within 128 samples: period 1.
  EXPECT_EQ(newer->ifPhase[0].period, 1);
  // A quarter of the clock repeats every 4 samples: after 1 turn with the
  // sign flag set, after 3 turns (the IF seen from the other side) without.
  const float quarter[2] = {71.95f / 4, 71.95f / 4};
  iZel8RxSetClocks(newer, 71.95f, quarter, 1);
  EXPECT_EQ(newer->ifPhase[0].period, 4);
  EXPECT_EQ(newer->ifPhase[0].cycles, 1);
  iZel8RxSetClocks(newer, 71.95f, quarter, 0);
  EXPECT_EQ(newer->ifPhase[1].period, 4);
  EXPECT_EQ(newer->ifPhase[1].cycles, 3);
  // No clock rate set (0), or none a clock runs at: nothing to fit, nothing
  // said, the rate taken as it is.
  for (float none : {0.0f, -5.0f, NAN}) {
    EXPECT_EQ(iZel8RxSetClocks(older, none, ifs, 0), TAL_SUCCESS) << none;
    EXPECT_TRUE(fZel8RxClockMHz(older) == none || (std::isnan(none) && std::isnan(fZel8RxClockMHz(older)))) << none;
  }
  EXPECT_EQ(tal_status_code(iZel8RxSetRxMode(older, 4)), ZEL8RX_BAD_RXMODE);
  EXPECT_EQ(iZel8RxGetRxMode(older), 0);
  EXPECT_EQ(iZel8RxSetRxMode(newer, 4), TAL_SUCCESS);
  EXPECT_EQ(iZel8RxNumChannels(newer), 2);
  EXPECT_STREQ(sZel8RxModeName(9), "???");
  Zel8RxCalibrateClock(newer, 1);
  int32_t c0 = static_cast<int32_t>(newer->cal[newer->iCalIndex].iCount);
  EXPECT_EQ(iZel8RxIfPhase(newer, c0 + 1, 5), iZel8RxIfPhase(newer, c0 + 1, 1));
  EXPECT_EQ(iZel8RxIfPhase(newer, c0 + 1, 0), iDegToBin16(-270));  // 3 turns x 1/4
  EXPECT_EQ(iZel8RxIfPhase(newer, c0 + 4, 0), 0);
  Zel8RxClose(newer);
  Zel8RxClose(older);
}

// The reports of the clock check, as their texts.
std::vector<std::string> clockReports() {
  std::vector<std::string> out;
  for (const std::string &t : taltest::reports())
    if (t.find("SY=") != std::string::npos) out.push_back(t);
  return out;
}

// The number that follows key in text (NAN when key is not there).
double numberAfter(const std::string &text, const char *key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : atof(text.c_str() + at + strlen(key));
}

TEST_F(Zel8RxCore, CalibrationFollowsACounterThatRunsFast) {
  // The card's counter runs 2 % fast against the clock the driver was told.
  ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\nclock zel8rx-0 sy hz=71.95e6 drift=20000\n"));
  taltest::reports().clear();
  tal_set_report_hook(taltest::report_hook);
  tal_status st;
  Zel8RxUnit *u = Zel8RxOpen(0, 1, &st);
  ASSERT_NE(u, nullptr);
  const float ifs[2] = {30, 30};
  iZel8RxSetClocks(u, 71.95f, ifs, 1);
  const uint32_t t0 = GetTimeMs();
  Zel8RxCalibrateClock(u, 1);
  zel8RxCalEntry first = u->cal[u->iCalIndex];
  Zel8RxCalibrateClock(u, 0);  // within 500 ms: nothing changes
  if (ElapsedMsClamp(GetTimeMs() - t0) < 450) {
    EXPECT_EQ(u->cal[u->iCalIndex].iCount, first.iCount);
  } else {
    printf("the second calibration came %u ms after the first: not checked\n", ElapsedMsClamp(GetTimeMs() - t0));
  }
  usleep(600000);
  Zel8RxCalibrateClock(u, 0);
  const zel8RxCalEntry &e = u->cal[u->iCalIndex];
  EXPECT_NE(e.iCount, first.iCount);
  EXPECT_EQ(e.iCorrected, e.iCount);  // off by more than 1 %: the counter is followed
  int32_t ms = iZel8RxCountToMs(u, static_cast<int32_t>(e.iCorrected));
  EXPECT_EQ(static_cast<uint32_t>(ms), e.iMs);
  // The report gives the figures it judged by: the set clock, the clock
  // measured (71.95 MHz + 2 %) and this interval's 2 % (the times are whole
  // milliseconds of an interval of at least 500: 0.2 % either way).
  tal_set_report_hook(nullptr);
  const std::vector<std::string> said = clockReports();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("SY=71.9500MHz, suggest "), std::string::npos) << said[0];
  EXPECT_NEAR(numberAfter(said[0], "suggest "), 71.95 * 1.02, 71.95 * 1.02 * 0.002) << said[0];
  EXPECT_NEAR(numberAfter(said[0], "counter off by "), 2.0, 0.2 * 1.02) << said[0];
  Zel8RxClose(u);
}

// The process held between its read of the counter and its read of system
// time (stopped by a signal, held off by the scheduler, or its first read
// of the card waiting while the simulated card catches up): the time is then
// paired with a count up to half the hold away from it.
int gHolds[4];
int gHoldNext = 0;
int heldWallclock(timeval *now) {
  if (gHoldNext < 4 && gHolds[gHoldNext] > 0)
    usleep(static_cast<useconds_t>(gHolds[gHoldNext]) * 1000);   // the hold itself, not a wait for an event
  gHoldNext++;
  return gettimeofday(now, nullptr);
}

TEST_F(Zel8RxCore, AProcessHeldWhileItReadsTheClockIsNoClockFault) {
  // The counter runs exactly at the clock the driver was told.
  ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\nclock zel8rx-0 sy hz=71.95e6\n"));
  tal_status st;
  Zel8RxUnit *u = Zel8RxOpen(0, 1, &st);
  ASSERT_NE(u, nullptr);
  const float ifs[2] = {30, 30};
  iZel8RxSetClocks(u, 71.95f, ifs, 1);
  struct Case {
    const char *what;
    int holds[4];        // ms before each reading of system time
    bool countPaired;    // the entry's count lies at its time
  } const cases[] = {
      // Held once for longer than the 500 ms after which a calibration judges.
      {"one reading held", {700, 0, 0, 0}, true},
      {"every reading held", {700, 150, 150, 150}, false},
  };
  const double perMs = 71.95e3;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Zel8RxCalibrateClock(u, 1);
    const zel8RxCalEntry first = u->cal[u->iCalIndex];
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    memcpy(gHolds, c.holds, sizeof gHolds);
    gHoldNext = 0;
    tal_set_wallclock(heldWallclock);
    Zel8RxCalibrateClock(u, 0);
    tal_set_wallclock(nullptr);
    tal_set_report_hook(nullptr);
    const std::vector<std::string> said = clockReports();
    EXPECT_TRUE(said.empty()) << said[0];
    const zel8RxCalEntry &e = u->cal[u->iCalIndex];
    ASSERT_NE(e.iMs, first.iMs);
    // The entry's corrected count is what 71.95 MHz predicts from the first
    // entry, within the 0.07 % a calibration may correct by and the 1 ms
    // steps of the time.
    const double expected = perMs * static_cast<double>(ElapsedMsClamp(e.iMs - first.iMs));
    EXPECT_NEAR(static_cast<double>(static_cast<int32_t>(e.iCorrected - first.iCorrected)), expected,
                0.0007 * expected + 2 * perMs);
    if (c.countPaired) {
      EXPECT_NEAR(static_cast<double>(e.iCount - first.iCount), expected, 2 * perMs);
    }
  }
  Zel8RxClose(u);
}

}  // namespace
