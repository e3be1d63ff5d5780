// Test fixture of the status sources: a private tree with zel8_global
// mapped and cleared, the program state reset, no cards.
#pragma once

#include <cstring>

#include "../src/status/status_private.h"
#include "taltest/tree.h"
#include "tal/dsp_setup.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

class StatusTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc", "tavo_rtq_buffer"}; }
  void SetUp() override {
    TreeTest::SetUp();
    // On failure the assert leaves SetUp here with g still null; gtest then skips the test body
    // but still runs TearDown.
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    g = zg();
    zel8NV &nv = g->zel8NV;
    nv.fSyClk = 71.9502f;
    nv.opprm.iz_slope = 4096;
    g->iRangeAvg = 1;
    g->iMajorMode = -1;
    std::memset(&zm, 0, sizeof zm);
    // Must follow the memset of zm, which overwrites the mutex along with everything else in it.
    pthread_mutex_init(&zm.antMutex, nullptr);
    // Hooks are process-wide, so one left by an earlier test would otherwise still be called in
    // this one.
    std::memset(&modeHooks, 0, sizeof modeHooks);
    std::memset(pDspManualSetup(), 0, sizeof(dsp_manual_setup));
    zg()->lNoiseSim = 0;
    fTrigPrfHz = 0;
    siteIdentitySet("", "");
  }
  void TearDown() override {
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
  // Borrowed from the mapping, not owned: set in SetUp, not to be used once TearDown has unmapped
  // the segment.
  zel8Global *g = nullptr;
};
