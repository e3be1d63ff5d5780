// Mode real-time control: the choice of control state, the sector trigger
// bank of a moment, the timed (pulse count) and angle-synchronous sections.
#include <gtest/gtest.h>

#include "rt_fixture.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"

namespace {

uint16_t gAz, gEl;
void anglesAt(uint16_t *az, uint16_t *el, uint32_t) {
  *az = gAz;
  *el = gEl;
}

class RtModeCtl : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    modeHooks = modeHookTable{};
    sectorTrigWord = 0;
    gAz = gEl = 0;
  }
};

TEST_F(RtModeCtl, ControlStateChoice) {
  zel8ModeState st;
  startModeState(&st, 0, 0);
  EXPECT_EQ(st.iState, 0);   // no angle hook
  modeHooks.onAnglesAtTime = anglesAt;
  startModeState(&st, 0, 0);
  EXPECT_EQ(st.iState, 0);   // nothing asks for control
  zg()->iUnfoldCode = 1;
  startModeState(&st, 1, 7);
  EXPECT_EQ(st.iState, 2);
  EXPECT_EQ(st.lBatch, 1);
  EXPECT_EQ(st.iBatchSamples, 7);
  zg()->gparmBlock[9] = 0x20;   // angle-synchronous
  startModeState(&st, 0, 0);
  EXPECT_EQ(st.iState, 1);
  zg()->iUnfoldCode = 0;
  startModeState(&st, 1, 0);
  EXPECT_EQ(st.iState, 1);      // batch alone suffices with angle sync
  zg()->gparmBlock[9] = 0;
  startModeState(&st, 1, 0);
  EXPECT_EQ(st.iState, 0);
  sectorTrigWord = 1;
  startModeState(&st, 0, 0);
  EXPECT_EQ(st.iState, 2);
  zg()->nPrtList = 3;            // a host PRT sequence disables control
  startModeState(&st, 0, 0);
  EXPECT_EQ(st.iState, 0);
}

TEST_F(RtModeCtl, SectorBankOnlyWithSectorSequence) {
  modeHooks.onAnglesAtTime = anglesAt;
  zel8Global *g = zg();
  g->prfSectors[3] = zel8PrfSector{0xF000, 0x1000, 0x0000, 0x2000, 900, 1, {}};   // wraps through north
  gAz = 0xF800;
  gEl = 0x1000;
  EXPECT_EQ(iSectorTriggerBank(0, true), 2);
  sectorTrigWord = 1;
  EXPECT_EQ(iSectorTriggerBank(0, true), 13);
  EXPECT_EQ(iSectorTriggerBank(0, false), 12);
  gAz = 0x1001;   // outside the arc
  EXPECT_EQ(iSectorTriggerBank(0, false), 0);
  gAz = 0x1000;   // ends included
  EXPECT_EQ(iSectorTriggerBank(0, false), 12);
}

TEST_F(RtModeCtl, TimedSectionsAlternateWithUnfolding) {
  nvLive()->opprm.isamp = 32;
  zg()->iUnfoldCode = 1;   // 2:3
  pModeBlock()->iPulseLead = 1;
  zel8ModeState st{};
  st.iState = 2;
  rtCtrlRecord rec{};
  rec.iBank = -1;
  modeRtControl(&st, &rec);   // high PRF next: one pulse less
  EXPECT_EQ(rec.timers[0].iRequest, RTC_REQ_TRIG);
  EXPECT_EQ(rec.timers[0].iDelay, 31);
  EXPECT_EQ(st.lLowPrf, 1);
  EXPECT_EQ(rec.iBank, 2);      // the low bank differs from the current one
  EXPECT_EQ(rec.timers[0].lWait, 1);
  rtCtrlRecord rec2{};
  rec2.iBank = -1;
  rec2.timers[0].iLate = 2;     // two pulses of the section already passed
  modeRtControl(&st, &rec2);    // low PRF: 32 x 2/3, rounded up
  EXPECT_EQ(rec2.timers[0].iDelay, 22 - 2);
  EXPECT_EQ(st.lLowPrf, 0);
  EXPECT_EQ(rec2.iBank, -1);    // bank 0 is current
}

TEST_F(RtModeCtl, AngleSyncAtRestLastsSeventyFiveMs) {
  modeHooks.onAnglesAtTime = anglesAt;
  zel8Global *g = zg();
  g->nRayAngles = 360;
  for (int i = 0; i < 360; i++) g->rayAngleTable[i] = uint16_t(i * 65536 / 360);
  gAz = uint16_t(100 * 65536 / 360 + 30);
  zel8ModeState st{};
  st.iState = 1;
  rtCtrlRecord rec{};
  rec.lFirst = 1;
  rec.iBank = -1;
  modeRtControl(&st, &rec);
  EXPECT_EQ(rec.timers[0].iRequest, RTC_REQ_1MHZ);
  EXPECT_EQ(rec.timers[0].iDelay, 75000);
  EXPECT_EQ(st.iLookAhead, 5);
  EXPECT_EQ(rec.iBank, -1);
}

} // namespace
