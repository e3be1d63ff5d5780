// Card inventory on simulated cards: which unit is primary, which cards are
// used, and a missing secondary receiver.
#include <climits>
#include <cstring>

#include "taltest/reports.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/kx44.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"
#include "zel8main/zel8main.h"

namespace {

class Cards : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    zm = zel8MainState{};
    zel8Options &o = zg()->options;
    o.iTxCardOpt = o.iIoCardOpt = o.iRxModeOpt = INT_MIN;
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
  }
  void TearDown() override {
    for (Zel8RxUnit *rx : zm.rx)
      if (rx) Zel8RxClose(rx);
    if (zm.tx) Zel8TxClose(zm.tx);
    if (zm.kx44) Kx44Close(zm.kx44);
    tal_set_report_hook(nullptr);
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
};

TEST_F(Cards, ChoiceOfUnits) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8rx 0\ncard zel8rx 1\ncard zel8tx 0\ncard kx44 0\nlcd rate=1e9\n"));
  zel8NV &nv = zg()->zel8NV;
  nv.iZel8RxCard = 0;
  nv.iZel8TxCard = 0;
  nv.iKx44Card = 0;
  zg()->options.lRxSwap = 1;
  zg()->options.iTxCardOpt = -1;
  openCards();
  EXPECT_EQ(zm.iRxUnit[0], 1);   // -rxSwap with unit 0 in the setup
  EXPECT_EQ(zm.rx[1], nullptr);  // no secondary outside receiver mode 2
  EXPECT_EQ(zm.tx, nullptr);     // -txCard -1 wins over the setup
  EXPECT_EQ(zm.iTxUnitInUse, -1);
  ASSERT_NE(zm.kx44, nullptr);
  EXPECT_EQ(zm.iKx44UnitInUse, 0);
  EXPECT_FALSE(zm.lBackpanel);
}

TEST_F(Cards, DualReceiverModeWithOneCardRunsWithOne) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card zel8rx 0\nlcd rate=1e9\n"));
  zel8NV &nv = zg()->zel8NV;
  nv.iZel8TxCard = -1;
  nv.iKx44Card = -1;
  zg()->iRxMode = 2;
  openCards();
  ASSERT_NE(zm.rx[0], nullptr);
  EXPECT_EQ(zm.rx[1], nullptr);
  EXPECT_EQ(zm.iRxUnit[1], -1);
  EXPECT_FALSE(taltest::reports().empty());   // the secondary's open failure
}

} // namespace
