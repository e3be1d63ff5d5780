// Trigger and timing set-up on a simulated receiver: the PRF within the
// pulse width's limits, the fixed banks, the mode's banks, burst timing
// offsets, the template's windows, bank kinds and selection.
#include <cmath>

#include "aq_rig.h"
#include "vez/zel8rx_burst.h"
#include "zel8main/menus.h"
#include "zel8main/rtctrl.h"

namespace {


class AqTrig : public AqRig {
protected:
  void SetUp() override {
    AqRig::SetUp();
    ASSERT_TRUE(openCard("card zel8rx 0 rev=3\n"));
  }
  float bankPrt(int bank, int index = 0) { return pZel8RxBankPulse(zm.rx[0], bank, index)->fPrtUs; }
};

TEST_F(AqTrig, PrfLimitsAndTheFixedBanks) {
  struct Case {
    float prf, minPrf, maxPrf, noisePrf;
    int unfold;
    float prfInUse, secondPrf, noiseBankPrf;
    bool period;
  } cases[] = {
      {2000, 50, 1200, 250, 0, 1200, 1200, 250, true},
      {20, 50, 1200, 250, 0, 50, 50, 250, true},
      {1000, 50, 1200, 250, 2, 1000, 750, 250, false},
      {1000, 50, 1500, 2000, 1, 1000, 1000 * 2.0f / 3, 1250, false},
      {1000, 50, 1000, 2000, 3, 1000, 800, 1000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prf);
    taltest::reports().clear();
    nvLive()->fprf = c.prf;
    nvLive()->fnoise_prf = c.noisePrf;
    pw()->fminprf = c.minPrf;
    pw()->fmaxprf = c.maxPrf;
    pw()->fMaxInstPrf = 5000;
    zg()->iUnfoldCode = c.unfold;
    setupTrigTiming();
    EXPECT_FLOAT_EQ(fTrigPrfHz, c.prfInUse);
    EXPECT_FLOAT_EQ(bankPrt(0), 1e6f / c.prfInUse);
    EXPECT_NEAR(bankPrt(2), 1e6 / c.secondPrf, 1e-3);
    EXPECT_NEAR(bankPrt(4), 1e6 / c.noiseBankPrf, 1e-3);
    EXPECT_FLOAT_EQ(bankPrt(1), 5000);
    EXPECT_EQ((iTrigWarnFlags & TRIG_WARN_PERIOD) != 0, c.period);
    EXPECT_EQ(reported("Period"), c.period);
    float prf = 0;
    EXPECT_EQ(iBankKind(0, &prf), 1);
    EXPECT_FLOAT_EQ(prf, c.prfInUse);
    EXPECT_EQ(iBankKind(2, &prf), 3);
    EXPECT_EQ(iBankKind(4, &prf), 0);
  }
}

TEST_F(AqTrig, InstantaneousLimitRaisesShortPrts) {
  nvLive()->fprf = 500;
  pw()->fmaxprf = 1000;
  pw()->fMaxInstPrf = 1000;
  modeHooks.onPrtSequence = [](pulseSeqEntry *out, float, const zel8Pwdef *) {
    pulseSeqEntry *e = out;
    e[0] = pulseSeqEntry{400, 0x4000, 0, 1};
    e[1] = pulseSeqEntry{1600, 0x8000, 0, 1};
    return 2;
  };
  setupTrigTiming();
  EXPECT_FLOAT_EQ(bankPrt(0, 0), 1000);  // 400 us raised to 1 / 1000 Hz
  EXPECT_FLOAT_EQ(bankPrt(0, 1), 1600);
  EXPECT_FLOAT_EQ(bankPrt(0, 2), 1000);  // the bank loops
  EXPECT_TRUE(iTrigWarnFlags & TRIG_WARN_PERIOD);
  EXPECT_TRUE(reported("Period"));
  EXPECT_EQ(iBankTxPhase(0, 0), 0x4000);
  EXPECT_EQ(iBankTxPhase(0, 3), 0x8000);
}

TEST_F(AqTrig, ModeBanksFromTheTriggerSequenceHook) {
  nvLive()->fprf = 500;
  pw()->fMaxInstPrf = 5000;
  modeHooks.onTrigSequence = [](pulseSeqEntry *out, zel8RxTrigger *tmpl, int *bank, int step, const zel8Pwdef *) {
    static const int banks[] = {3, 4, 7};
    if (step >= 3) return 0;
    *bank = banks[step];
    tmpl[0].fWidthUs = 0;  // the hook's own template change for its bank
    out[0] = pulseSeqEntry{1234.0f + static_cast<float>(step), 0, 0, 1};
    return 1;
  };
  setupTrigTiming();
  EXPECT_FLOAT_EQ(bankPrt(3), 1234);
  EXPECT_FLOAT_EQ(bankPrt(4), 1e6f / 250);  // the noise bank stays: 4 is one of the fixed banks
  EXPECT_FLOAT_EQ(bankPrt(7), 1236);
  // The mode's template copy does not change the template of the fixed banks.
  zel8RxTrigger t[ZEL8RX_TRIGGERS];
  getTrigTemplate(t);
  EXPECT_EQ(t[0].fWidthUs, pw()->trigs[0].fWidth);
}

TEST_F(AqTrig, BurstTimingOffsets) {
  nvLive()->iRxTrigs = 0x2;  // trigger 1 belongs to the receiver
  fBurstTimingOffsetUs = 1.5f;
  // Transmitter on the triggers: triggers without their receiver bit move later.
  EXPECT_TRUE(lBptOnTriggers());
  EXPECT_FLOAT_EQ(fTrigBurstOffset(0), 1.5f);
  EXPECT_FLOAT_EQ(fTrigBurstOffset(1), 0);
  EXPECT_FLOAT_EQ(fTrigBurstOffset(-1), 0);
  setupTrigTiming();
  zel8RxTrigger t[ZEL8RX_TRIGGERS];
  getTrigTemplate(t);
  const float tau = fZel8RxTimeOffset(zm.rx[0]);
  EXPECT_FLOAT_EQ(t[0].fStartUs, pw()->trigs[0].fStart + 1.5f - tau);
  EXPECT_FLOAT_EQ(t[1].fStartUs, pw()->trigs[1].fStart - tau);
  // The transmitter fires on the external trigger: the receiver moves earlier.
  nvLive()->lsimburst = 0;
  nvLive()->lextrig = 1;
  nvLive()->lextrig_xmits = 1;
  EXPECT_TRUE(lExtTrigActive());
  EXPECT_FALSE(lBptOnTriggers());
  EXPECT_FLOAT_EQ(fTrigBurstOffset(-1), -1.5f);
  EXPECT_FLOAT_EQ(fTrigBurstOffset(0), 0);
  EXPECT_FLOAT_EQ(fTrigBurstOffset(1), -1.5f);
  // A mode that does not use external triggering turns it off.
  zg()->modeFlagsWord = MODEF_NO_EXT_TRIG;
  EXPECT_FALSE(lExtTrigActive());
  EXPECT_TRUE(lBptOnTriggers());
}

TEST_F(AqTrig, ExternalTriggerGivesReferencePrts) {
  nvLive()->fprf = 500;
  nvLive()->lextrig = 1;
  pw()->fmaxprf = 800;
  setupTrigTiming();
  EXPECT_FLOAT_EQ(bankPrt(0), 1e6f / 800);
  EXPECT_FLOAT_EQ(bankPrt(4), 1e6f / 800);
  EXPECT_FLOAT_EQ(bankPrt(1), 5000);
}

// The receive-data window of the Pr plot (entry 25): whole samples per IF
// input, at most 15000 words, never before the burst filter window ends nor
// after 667.1281 us; the card then captures it after the burst window.
TEST_F(AqTrig, ReceiveDataWindow) {
  const double aq = zm.rx[0]->fAqClkMHz, T = 1.0 / aq;
  const int n = iZel8RxNumIfd(zm.rx[0]);
  const int G = iZel8RxIfdPerChannel(zm.rx[0]);
  const int L = (pw()->implength + G - 1) / G;
  const double earliest = L * T - (L / 2) * T;
  struct Case {
    float start, span;
  } cases[] = {{10, 5}, {0, 5}, {0.2f, 5}, {0, 1000}, {700, 5}, {10, 0.01f}, {0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.span);
    fPlotDataStartUSec = c.start;
    fPlotDataSpanUSec = c.span;
    setupTrigTiming();
    int words = n * static_cast<int>(std::floor(c.span * aq + 0.5));
    if (words < n) words = 0;
    words = std::min(words, 15000);
    double start = 0;
    if (words / n) start = std::min(std::max(std::floor(c.start * aq + 0.5) * T, earliest), 667.1281);
    EXPECT_EQ(iPlotDataWords, words);
    EXPECT_NEAR(fPlotDataActualUSec, start, 1e-4);
    zel8RxTrigger t[ZEL8RX_TRIGGERS];
    getTrigTemplate(t);
    EXPECT_NEAR(t[25].fStartUs, start, 1e-4);
    EXPECT_NEAR(t[25].fWidthUs, (words / n) * T, 1e-4);
    EXPECT_EQ(t[25].iFlags, 0);
  }
  // On the card: the capture holds the burst filter window's samples and the window's.
  fPlotDataStartUSec = 20;
  fPlotDataSpanUSec = 10;
  setupTrigTiming();
  selectPulseBank(0);
  const int N = iZel8RxNumChannels(zm.rx[0]);
  const int want = 1 + L * G * N + iPlotDataWords;
  std::vector<uint16_t> v(static_cast<size_t>(want + 2));
  int got = 0;
  for (int i = 0; i < 3; i++) got = iZel8RxCaptureBurst(zm.rx[0], 1, 0xFFFFFFFFu, v.data(), want);
  EXPECT_EQ(got, (want + 1) / 2 * 2);
  fPlotDataStartUSec = 0;
  fPlotDataSpanUSec = 0;
}

TEST_F(AqTrig, BurstWindowsAndBankSelection) {
  setupTrigTiming();
  zel8RxTrigger t[ZEL8RX_TRIGGERS];
  getTrigTemplate(t);
  const double T = 1.0 / zm.rx[0]->fAqClkMHz;
  const int perChannel = iZel8RxIfdPerChannel(zm.rx[0]);
  const int L = (pw()->implength + perChannel - 1) / perChannel;
  const double W = L * T, H = (L / 2) * T;
  EXPECT_NEAR(t[19].fStartUs, -H, 1e-5);
  EXPECT_NEAR(t[19].fWidthUs, W, 1e-5);
  EXPECT_NEAR(t[18].fStartUs, -(zm.rx[0]->ifd.fDelayUs + H + 0.4), 1e-5);
  EXPECT_NEAR(t[18].fWidthUs, W + 0.8, 1e-5);
  EXPECT_EQ(t[25].fWidthUs, 0);  // no receive-data window
  selectPulseBank(4);
  EXPECT_EQ(iZel8RxCurrentBank(zm.rx[0]), 4);
  selectPulseBank(0);
  EXPECT_EQ(iZel8RxCurrentBank(zm.rx[0]), 0);
  EXPECT_FLOAT_EQ(fPrfInUse(), fTrigPrfHz);
  // Sector banks while acquiring: the sector's PRF, or none when not in use.
  zg()->prfSectors[1] = zel8PrfSector{0, 0, 0, 0, 900, 1, {}};
  zm.aqAck = 1;
  float prf = 0;
  EXPECT_EQ(iBankKind(8, &prf), 1);
  EXPECT_FLOAT_EQ(prf, 900);
  EXPECT_EQ(iBankKind(9, &prf), 3);
  EXPECT_EQ(iBankKind(10, &prf), 0);
  zm.aqAck = 0;
  EXPECT_EQ(iBankKind(10, &prf), 1);
  EXPECT_FLOAT_EQ(prf, fTrigPrfHz);
}

TEST_F(AqTrig, PrfAlignmentAndBurstPresence) {
  zel8Pwdef p = *pw();
  for (zel8Tgline &t : p.trigs) t = zel8Tgline{0, 0, 1, 1};
  p.fminprf = 250;
  p.fmaxprf = 1000;
  bool A = true, B = true;
  checkPrfAlignment(&p, &A, &B);
  EXPECT_FALSE(A);
  EXPECT_FALSE(B);
  p.trigs[1] = zel8Tgline{-5, -0.5f, 2, 1};  // moves with the PRT: the earliest time changes
  checkPrfAlignment(&p, &A, &B);
  EXPECT_TRUE(A);
  EXPECT_FALSE(B);
  p.trigs[1] = zel8Tgline{5, 0.5f, 2, 1};  // now the latest
  checkPrfAlignment(&p, &A, &B);
  EXPECT_FALSE(A);
  EXPECT_TRUE(B);
  // No burst pulse while simulating, while another program writes the
  // stream, or while the tag word changed less than a second ago.
  setupTrigTiming();
  selectPulseBank(0);
  uint32_t age = 0;
  iZel8RxTagAge(zm.rx[0], &age);
  if (age <= 999) {
    EXPECT_FALSE(lBurstPulsePresent());
  }
  zel8tsSetWriterState(zm.ts0, false);
  EXPECT_FALSE(lBurstPulsePresent());
  // Two pulses pass.
  Zel8RxAcquire(zm.rx[0], 1, 1);
  const int32_t before = iZel8RxPulseCount(zm.rx[0]);
  waitTwoPulses(1);
  EXPECT_GE(iZel8RxPulseCount(zm.rx[0]) - before, 2);
}

}  // namespace
