// GPARM status block: words built from the state, latched word 8, the
// trigger period word, the 1.2 MHz conversion and the PRT-spread check.
#include <cmath>
#include <vector>

#include "datatypes.h"
#include "status_fixture.h"
#include "taltest/simtool.h"
#include "vez/kx44.h"
#include "vez/zel8rx.h"

namespace {

using GparmTest = StatusTest;

TEST_F(GparmTest, WordsKeptByOthersSurviveTheRebuild) {
  uint16_t *w = g->gparmBlock;
  w[8] = 0x0209;    // latched bits: cleared only by the GPARM command
  w[9] = 0xFFFF;    // LSYNC's bits 1 and 3-7 stay, the rest is rebuilt
  w[54] = 0xFFFF;   // CFGPHZ's bit 6 stays
  w[10] = 0x2001;
  w[15] = 77;
  w[28] = 5;
  buildGparmBlock();
  EXPECT_EQ(w[8], 0x0209);
  EXPECT_EQ(w[9] & 0xFA, 0xFA);
  EXPECT_EQ(w[9] & 0x8100, 0);   // bits 8 and 15 always 0
  EXPECT_EQ(w[54], 0x40);
  EXPECT_EQ(w[10], 0x2001);
  EXPECT_EQ(w[15], 77);
  EXPECT_EQ(w[28], 5);
  w[9] = 0x80;
  w[54] = 0;
  buildGparmBlock();
  EXPECT_EQ(w[9] & 0xFA, 0x80);
  EXPECT_EQ(w[54], 0);
}

TEST_F(GparmTest, FixedWordsAndConfigurationEchoes) {
  zel8NV &nv = g->zel8NV;
  g->gparmBlock[9] = 0x80;      // as the processing reset leaves it
  g->iOutputBins = 512;
  g->iRangeAvg = 2;
  g->iMajorMode = 1;
  g->options.iNumProcs = 7;     // limited to 4 processes
  g->iUnfoldCode = 2;
  nv.ipwidth = 1;
  nv.opprm.isamp = 64;
  nv.opprm.filter = 0x0E00;     // bits 9-11 = 7
  nv.fprf = 1000;
  nv.fnoise_prf = 300;
  nv.fnoise_range = 149.6f;
  nv.pwdefs[0].fmaxprf = 2400;
  nv.pwdefs[1].ipwcode = 5;
  nv.pwdefs[3].ipwcode = 0xA;
  nv.pwdefs[1].fRangeMaskRes = 125.004f;
  nv.iPolFlags = 0x12345;
  nv.iphcode_seq = 3;
  nv.iIntFlt = 2;
  nv.fIntFltP1 = -0.5f;
  nv.pwinfo_ok = 0;
  buildGparmBlock();
  const uint16_t *w = g->gparmBlock;
  EXPECT_EQ(w[0], 0x9000);
  EXPECT_EQ(w[1], 512);
  EXPECT_EQ(w[2], 0xFFFF);   // no receiver: no measured period
  EXPECT_EQ(w[3], 0);        // no angle hook
  EXPECT_EQ(w[9], 0x4200 | 0x80 | 0x4 | (2 << 10) | (3 << 12));
  EXPECT_EQ(w[12], 64);
  EXPECT_EQ(w[17] & 0x3, 0x3);
  EXPECT_EQ(w[18], 150);
  EXPECT_EQ(w[19], 20000);
  EXPECT_EQ(w[20], 2500);
  EXPECT_EQ(w[21], 0);       // no maximum PRF: no PRT
  EXPECT_EQ(w[24], 0xA050);
  EXPECT_EQ(w[25], (7 << 8) | (1 << 4) | 1);
  EXPECT_EQ(w[27], 6000);
  EXPECT_EQ(w[39], 1);
  EXPECT_EQ(w[42], 1);       // ray-header configuration after a reset
  EXPECT_EQ(w[51], (3 << 12) | 0x30 | 2);
  EXPECT_EQ(static_cast<int16_t>(w[52]), -50);
  EXPECT_EQ(w[56], 0x2345);
  EXPECT_EQ(w[57], 12500);
  EXPECT_EQ(w[58] & 0x240, 0x240);   // always bit 9; not the active writer without a stream
}

TEST_F(GparmTest, NoiseWords) {
  zel8NV &nv = g->zel8NV;
  g->fSaturationDBM = 4.5f;
  nv.ipwidth = 2;
  noiseRecord *n = g->noiseRecords[2];
  n[0].fLevelDbm = 4.5f - 20.0f;   // 20 dB below full scale
  n[0].fPowerI = 0.25f;
  n[0].fPowerQ = 0.75f;
  n[0].fStdvDb = 5.56f;
  n[1].fPowerI = 0.025f;
  n[1].fPowerQ = 0.075f;
  n[1].fStdvDb = -0.84f;
  n[0].fMeanI = 0.001f;
  n[0].fMeanQ = -0.002f;
  struct {
    int rxMode;
    uint16_t w49;
  } cases[] = {{0, 0}, {1, 1000}, {2, 1000}, {3, 1000}, {4, 0}, {5, 0}};
  for (auto c : cases) {
    g->iRxMode = c.rxMode;
    buildGparmBlock();
    EXPECT_EQ(g->gparmBlock[49], c.w49) << c.rxMode;
  }
  const uint16_t *w = g->gparmBlock;
  EXPECT_EQ(w[5], (224 - 20) * 64);   // slope 1 dB per unit
  EXPECT_EQ(w[47], w[5]);
  // Mean I and Q as packed floats of format 1 (word 58 bit 9 says so).
  EXPECT_EQ(w[58] & 0x200, 0x200);
  EXPECT_NEAR(fUnpackFloat16One(w[6], 1), 0.001f, 1e-5);
  EXPECT_NEAR(fUnpackFloat16One(w[7], 1), -0.002f, 2e-5);
  EXPECT_EQ(w[43], 0);
  EXPECT_EQ(w[44], 0x4000);           // 0.25 x 2^32
  EXPECT_EQ(w[46], 0xC000);
  EXPECT_EQ(w[48], 0xF800 | 56);      // -8 and 56 as bytes
  // Far below the receiver's range the level word stops at 0, far above at 0x3FFF.
  n[0].fLevelDbm = -500;
  n[1].fStdvDb = -20;                 // below -128 tenths: 0x80
  buildGparmBlock();
  EXPECT_EQ(w[5], 0);
  EXPECT_EQ(w[48] >> 8, 0x80);
  n[0].fLevelDbm = 500;
  buildGparmBlock();
  EXPECT_EQ(w[5], 0x3FFF);
  // An empty second channel gives the limit, not a NaN.
  g->iRxMode = 1;
  n[1].fPowerI = n[1].fPowerQ = 0;
  buildGparmBlock();
  EXPECT_EQ(w[49], 0x7FFF);
}

TEST_F(GparmTest, ThresholdWordsFollowRecord2) {
  opprm &op = g->zel8NV.opprm;
  op.izns_thr = 8;
  op.iccr_thr = -400;
  op.isqi_thr = 128;
  op.isig_thr = 160;
  buildThresholdRecords(&op);
  buildGparmBlock();
  EXPECT_EQ(g->gparmBlock[32], 8);
  EXPECT_EQ(static_cast<int16_t>(g->gparmBlock[33]), -400);
  EXPECT_EQ(g->gparmBlock[34], 128);
  EXPECT_EQ(g->gparmBlock[35], 160);
}

TEST_F(GparmTest, BurstAndOptionBits) {
  zel8NV &nv = g->zel8NV;
  nv.ipwidth = 0;
  nv.pwdefs[0].ibfestart = 10;
  nv.pwdefs[0].ibfelength = 20;
  nv.tblank = 0x20000;
  nv.lAnySizeSpec = 1;
  nv.opprm.iflags = 0x400;
  nv.lIQPackHiSNR = 1;
  nv.batch.lAvailable = 1;
  nv.lextrig = 1;
  g->modeFlagsWord = MODEF_NO_EXT_TRIG;
  iTrigWarnFlags = 5;
  iAfcState = 5;
  lBurstSettled = true;
  std::strcpy(pDspManualSetup()->sUserPModeNames[1], "TEST");
  lBurstHuntDone = true;
  g->gparmBlock[54] = 0x40;   // CFGPHZ refused its table
  struct {
    int center;
    bool outside;
  } cases[] = {{9, true}, {10, false}, {29, false}, {30, true}};
  for (auto c : cases) {
    iBurstCenterSample = c.center;
    buildGparmBlock();
    EXPECT_EQ((g->gparmBlock[17] & 0x8000) != 0, c.outside) << c.center;
  }
  const uint16_t *w = g->gparmBlock;
  EXPECT_EQ(w[17] & 0x1F00, 0x1500);   // AFC state 5, blanking set up
  EXPECT_EQ(w[54], 0x10 | 0x40 | 0x200);
  EXPECT_EQ(w[58], 0x1 | 0x2 | 0x4 | 0x20 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200);
  lBurstSettled = false;
  iTrigWarnFlags = 0;
  iAfcState = 1;
  lBurstHuntDone = false;
}

void hookAngles(uint16_t *az, uint16_t *el, uint32_t) {
  *az = 0x1234;
  *el = 0x0567;
}

TEST_F(GparmTest, AnglesFromTheModeHook) {
  modeHooks.onAnglesAtTime = hookAngles;
  buildGparmBlock();
  EXPECT_EQ(g->gparmBlock[3], 0x1234);
  EXPECT_EQ(g->gparmBlock[4], 0x0567);
}

TEST_F(GparmTest, ClockConversion) {
  // Without a receiver the setup's clock: 71.9502 MHz counts to 1.2 MHz counts.
  EXPECT_EQ(iClocksTo1200kHz(0), 0);
  EXPECT_EQ(iClocksTo1200kHz(71950), 1200);
  EXPECT_EQ(iClocksTo1200kHz(30), 1);   // 0.5003 rounds up
  EXPECT_EQ(iClocksTo1200kHz(29), 0);
  EXPECT_EQ(iClocksTo1200kHz(4000000), 0xFFFF);
  EXPECT_FLOAT_EQ(fFirstRxSyClkMHz(), 71.9502f);
}

TEST_F(GparmTest, TriggerPeriodWhileSimulating) {
  zg()->lNoiseSim = 1;
  fTrigPrfHz = 1000;
  EXPECT_EQ(iTriggerPeriodWord(), 1200);
  fTrigPrfHz = 10;   // 120,000 counts: limited
  EXPECT_EQ(iTriggerPeriodWord(), 0xFFFF);
  zg()->lNoiseSim = 0;
}

TEST_F(GparmTest, ReceiverClockAndBothPanels) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\ncard zel8rx 0 rev=3\n"));
  tal_status st = 0;
  Zel8RxUnit *u = Zel8RxOpen(0, 0, &st);
  ASSERT_NE(u, nullptr);
  zm.rx[0] = u;
  EXPECT_FLOAT_EQ(fFirstRxSyClkMHz(), u->fSyClkMHz);
  EXPECT_EQ(iClocksTo1200kHz(static_cast<uint32_t>(u->fSyClkMHz * 1000)), 1200);
  // The receiver's panel alone, then both with the KX-44's.
  EXPECT_EQ(lcdWriteAll(-1, 1, "ZEL8 READY"), TAL_SUCCESS);
  EXPECT_EQ(taltest::sim_tool("lcd zel8rx-0").substr(0, 11), "ZEL8 READY\n");
  Kx44Unit *k = Kx44Open(0, 0, &st);
  ASSERT_NE(k, nullptr);
  zm.kx44 = k;
  EXPECT_EQ(lcdWriteAll(2, 1, "line two"), TAL_SUCCESS);
  EXPECT_NE(taltest::sim_tool("lcd kx44-0").find("line two"), std::string::npos);
  EXPECT_NE(taltest::sim_tool("lcd zel8rx-0").find("line two"), std::string::npos);
  zm.kx44 = nullptr;
  zm.rx[0] = nullptr;
  Kx44Close(k);
  Zel8RxClose(u);
}

TEST_F(GparmTest, PrtSpread) {
  // Clock 71.9502 MHz: 10 us = 719.5 counts.
  std::vector<zel8PulseHdr> h(4);
  for (auto &x : h) x.iNextPRT = x.iPrevPRT = 72000;
  std::vector<zel8PulseHdr *> p = {&h[0], &h[1], &h[2], &h[3]};
  // The first header's previous PRT and the last one's next PRT are not part of the CPI.
  h[0].iPrevPRT = 1;
  h[3].iNextPRT = 999999;
  checkPrtSpread(p.data(), 4);
  EXPECT_EQ(g->gparmBlock[8] & 0x8, 0);
  h[1].iPrevPRT = 72000 - 719;   // 9.99 us
  checkPrtSpread(p.data(), 4);
  EXPECT_EQ(g->gparmBlock[8] & 0x8, 0);
  h[2].iNextPRT = 72000 + 1;     // 10.01 us
  checkPrtSpread(p.data(), 4);
  EXPECT_EQ(g->gparmBlock[8] & 0x8, 0x8);
  g->gparmBlock[8] = 0;
  checkPrtSpread(p.data(), 1);   // one header: nothing to compare
  EXPECT_EQ(g->gparmBlock[8], 0);
}

} // namespace
