// The reset of the processing state: what a full reset leaves in zel8_global.
#include <cmath>
#include <cstring>

#include "taltest/tree.h"
#include "zel8main/zel8main.h"

namespace {

class Reset : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    zm = zel8MainState{};
  }
  void TearDown() override {
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
};

TEST_F(Reset, FullResetState) {
  zel8Global *g = zg();
  g->zel8NV.iampc_expulses = 8;
  g->gparmBlock[9] = 0xFFFF;
  g->iOutputMask = 0x1234;
  g->iUnfoldCode = 2;
  g->lNoiseSim = 1;
  g->iRxMode = 5;
  g->zel8NV.lplt_secondary_if = 1;
  g->fFullScaleDbm = 4.46f;   // no card: the level already there is used
  resetProcessingState(1);

  EXPECT_DOUBLE_EQ(g->fAmpcDecay, std::exp(-1.0 / 8));
  EXPECT_EQ(g->lFullScaleNot45, 0);
  EXPECT_EQ(g->fSaturationDBM, 4.46f);
  EXPECT_EQ(g->gparmBlock[9], 0xFF87);
  EXPECT_EQ(g->iOutputMask, 0u);
  EXPECT_EQ(g->iUnfoldCode, 0);
  EXPECT_EQ(g->lNoiseSim, 0);
  EXPECT_EQ(g->zel8NV.lplt_secondary_if, 0u);
  EXPECT_EQ(g->iRangeAvg, 1);
  EXPECT_EQ(g->iOutputBins, 100);
  // Mask bits 0, 4, ... 396: 0x1111 in words 0..24, nothing after.
  for (int w = 0; w < 25; w++) EXPECT_EQ(g->rangeMaskBits[w], 0x1111) << w;
  EXPECT_EQ(g->rangeMaskBits[25], 0);
  ASSERT_EQ(g->nRayAngles, 360);
  EXPECT_EQ(g->rayAngleTable[0], 91);        // 0.5 degrees
  EXPECT_EQ(g->rayAngleTable[359], 65445);   // 359.5 degrees
  EXPECT_STREQ(zm.taskId.sTaskName, "TaskVoid");

  // A reset cycle (not full) keeps the ray-angle table and GPARM word 9.
  g->nRayAngles = 720;
  g->gparmBlock[9] = 0;
  g->fFullScaleDbm = 7.0f;
  resetProcessingState(0);
  EXPECT_EQ(g->nRayAngles, 720);
  EXPECT_EQ(g->gparmBlock[9], 0);
  EXPECT_EQ(g->lFullScaleNot45, 1);
}

} // namespace
