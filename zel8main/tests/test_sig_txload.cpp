// Tx waveform download counted on the simulated ZEL8/Tx card's registers:
// the clock set-up only when asked, nothing at all for unchanged settings,
// and a changed channel frequency reaching only that channel.
#include <gtest/gtest.h>

#include "rt_fixture.h"
#include "vez/zel8tx.h"
#include "vezsim/zel8tx_inspect.h"
#include "zel8main/menus.h"

namespace {

class SigTxLoad : public RtTree {
protected:
  void TearDown() override {
    if (zm.tx) {
      Zel8TxClose(zm.tx);
      zm.tx = nullptr;
    }
    RtTree::TearDown();
  }
  static vezsimTxView view() {
    vezsimTxView v{};
    EXPECT_TRUE(vezsim_tx_view("zel8tx-0", &v));
    return v;
  }
  // Writes to the words [from, to] between two views.
  static uint32_t writes(const vezsimTxView &a, const vezsimTxView &b, int from, int to) {
    uint32_t n = 0;
    for (int k = from; k <= to; k++) n += b.iRegWrites[k] - a.iRegWrites[k];
    return n;
  }
};

TEST_F(SigTxLoad, ReloadTouchesOnlyWhatChanged) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8tx 0\n"));
  tal_status st = 0;
  zm.tx = Zel8TxOpen(0, 0, &st);
  ASSERT_NE(zm.tx, nullptr) << std::hex << st;
  zel8NV *nv = nvLive();
  nv->fTxClk = 80.94375f;
  nv->iTxNumer = 12;
  nv->iTxDenom = 27;
  nv->iTxClkDivBNC = 1;
  nv->fifreq = 30;
  nv->txChans[0] = zel8TxChanSetup{1, 30, 0, 0, 0, 0, 1};   // fixed frequency
  nv->txChans[1] = zel8TxChanSetup{2, 0, 0, 0, 0, 0, 1};    // synthesized pulse
  nv->nPWidths = 1;
  nv->pwdefs[0].txSpecs.iWaveType = 1;
  nv->pwdefs[0].txSpecs.fPulseLenUSec = 1;
  nv->pwdefs[0].txSpecs.fBandWidthMHz = 1;
  txWaveForget();

  const vezsimTxView v0 = view();
  txWaveReload(true);
  const vezsimTxView v1 = view();
  EXPECT_GT(writes(v0, v1, 12, 12), 0u);                 // clock output
  EXPECT_GT(writes(v0, v1, 13, 14), 0u);                 // synthesizer
  EXPECT_GT(writes(v0, v1, 16, 19), 0u);                 // channel 0
  EXPECT_GT(writes(v0, v1, 24, 27), 0u);                 // channel 1
  EXPECT_EQ(v1.iStarts - v0.iStarts, 2u);

  // Unchanged settings: not one register write.
  txWaveReload(false);
  const vezsimTxView v2 = view();
  EXPECT_EQ(writes(v1, v2, 0, VEZSIM_TX_COUNTED_REGS - 1), 0u);

  // A new frequency on channel 0 reloads channel 0 only.
  nv->txChans[0].fFreqMHz = 31;
  txWaveReload(false);
  const vezsimTxView v3 = view();
  EXPECT_GT(writes(v2, v3, 16, 19), 0u);
  EXPECT_EQ(writes(v2, v3, 24, 27), 0u);
  EXPECT_EQ(writes(v2, v3, 12, 14), 0u);
  EXPECT_EQ(v3.iStarts - v2.iStarts, 1u);
  EXPECT_NEAR(v3.chan[0].fRatio * 80.94375, 31, 0.01);

  // The clock set-up alone when asked for with nothing else changed.
  txWaveReload(true);
  const vezsimTxView v4 = view();
  EXPECT_GT(writes(v3, v4, 12, 14), 0u);
  EXPECT_EQ(writes(v3, v4, 16, 31), 0u);
  EXPECT_EQ(v4.iStarts, v3.iStarts);

  // The IF reaches the synthesized channel (and the cache of both).
  nv->fifreq = 29;
  txWaveReload(false);
  const vezsimTxView v5 = view();
  EXPECT_GT(writes(v4, v5, 24, 27), 0u);
  EXPECT_NEAR(v5.chan[1].fRatio * 80.94375, 29, 0.01);
}

} // namespace
