// Card-side services on simulated cards: the Rx clock and IF settings, the
// IF digitizer controls, and the Tx waveform download that skips unchanged
// channels.
#include <gtest/gtest.h>

#include <sched.h>

#include "taltest/bounds.h"
#include "rt_fixture.h"
#include "tal/timerec.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8tx.h"
#include "vezsim/zel8rx_ifd_inspect.h"
#include "vezsim/zel8tx_inspect.h"
#include "zel8main/menus.h"

namespace {

class RtCards : public RtTree {
protected:
  void TearDown() override {
    if (zm.tx) {
      Zel8TxClose(zm.tx);
      zm.tx = nullptr;
    }
    RtTree::TearDown();
  }
};

TEST_F(RtCards, RxSettingsOnBothCards) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\ncard zel8rx 1 rev=3 firmware=6\n", 0, 0), nullptr);
  ASSERT_NE(openRx(nullptr, 1, 1), nullptr);
  zel8NV *nv = nvLive();
  nv->fSyClk = 72;
  nv->fifreq = 30;
  nv->fifreq_drx = 31;
  nv->lifsign = 1;
  tal_status st = iApplyRxSettings();
  EXPECT_TRUE(st == TAL_SUCCESS || st == 0x6E0016) << std::hex << st;
  EXPECT_GT(fZel8RxClockMHz(zm.rx[0]), 0);
  EXPECT_FLOAT_EQ(fZel8RxClockMHz(zm.rx[0]), fZel8RxClockMHz(zm.rx[1]));
}

// The card takes the control list once its FIR engine runs again.
bool ifdSettles(int dither, int switches) {
  const uint32_t start = GetTimeMs();
  vezsimIfdView v;
  while (ElapsedMsClamp(GetTimeMs() - start) < uint32_t(taltest::kEventBoundMs)) {
    if (vezsim_rx_ifd_view("zel8rx-0", &v) && v.set.iDitherCode == dither && (v.set.iSwitchBits & 5) == switches)
      return true;
    sched_yield();
  }
  return false;
}

TEST_F(RtCards, IfdSwapsAndDither) {
  ASSERT_NE(openRx("card zel8rx 0 rev=3 firmware=6\n"), nullptr);
  const float ifs[2] = {30, 30};
  iZel8RxSetClocks(zm.rx[0], 71.95f, ifs, 1);
  Zel8RxFirEnable(zm.rx[0], 1);
  if (!pZel8RxIfdStatus(zm.rx[0])->lIfdExtended) GTEST_SKIP() << "simulated IFD without swap controls";
  nvLive()->fDitherPower = -40;   // snaps to -37 dBm, code 2
  setIfdInputSwap(true, false);
  EXPECT_TRUE(ifdSettles(2, 1));
  setIfdInputSwap(false, true);
  EXPECT_TRUE(ifdSettles(2, 4));
  EXPECT_EQ(zm.rx[0]->iIfdCtl[ZEL8RX_CTL_AFC_ON], 0);
  // With the engines stopped the card cannot take each list as it is sent
  // (reported); the settings still arrive when the engine starts again.
  for (tal_status s : rtReported()) EXPECT_EQ(s, 0x6E0005) << std::hex << s;
}

TEST_F(RtCards, TxReloadSkipsUnchangedChannels) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8tx 0\n"));
  tal_status st = 0;
  zm.tx = Zel8TxOpen(0, 0, &st);
  ASSERT_NE(zm.tx, nullptr) << std::hex << st;
  zel8NV *nv = nvLive();
  nv->fTxClk = 80.94375f;
  nv->fifreq = 30;
  nv->txChans[0] = zel8TxChanSetup{1, 30, 0, 0, 0, 0, 1};
  nv->txChans[1] = zel8TxChanSetup{2, 0, 0, 0, 0, 0, 1};
  nv->nPWidths = 1;
  nv->pwdefs[0].txSpecs.iWaveType = 1;
  nv->pwdefs[0].txSpecs.fPulseLenUSec = 1;
  nv->pwdefs[0].txSpecs.fBandWidthMHz = 1;
  txWaveForget();
  txWaveReload(true);
  vezsimTxView v;
  ASSERT_TRUE(vezsim_tx_view("zel8tx-0", &v));
  const uint32_t starts = v.iStarts;
  EXPECT_EQ(starts, 2u);
  EXPECT_NEAR(v.chan[0].fRatio * 80.94375, 30, 0.01);
  EXPECT_EQ(v.chan[1].lWaveOn, 1);
  txWaveReload(false);
  ASSERT_TRUE(vezsim_tx_view("zel8tx-0", &v));
  EXPECT_EQ(v.iStarts, starts);
  nv->txChans[0].fPowerdBm = -3;
  txWaveReload(false);
  ASSERT_TRUE(vezsim_tx_view("zel8tx-0", &v));
  EXPECT_EQ(v.iStarts, starts + 1);
  // A pulse-width change reaches both channels.
  nv->pwdefs[0].txSpecs.fPulseLenUSec = 2;
  txWaveReload(false);
  ASSERT_TRUE(vezsim_tx_view("zel8tx-0", &v));
  EXPECT_EQ(v.iStarts, starts + 3);
}

} // namespace
