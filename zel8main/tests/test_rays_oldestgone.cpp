// A ray whose oldest pulse the writer takes back while the compute process
// makes the ray (its newest pulses still whole): the ray goes out empty,
// flagged, whatever the process left in the result words.  Samples go
// oldest first, so it is the oldest pulse that tells whether the ray's
// samples stayed whole.
#include <unistd.h>

#include "taltest/bounds.h"
#include "test_rays_fixture.h"

namespace {

constexpr uint32_t PROC = 6;
constexpr uint32_t REQ_DBZ = 1u << 14, REQ_VEL = 1u << 12;

class RayOldestGone : public raystest::RayTree {
protected:
  pid_t child = -1;

  // A compute process: a ray command marks every bin valid and fills the
  // arrays of the output mask; then the writer's ring moves on to one sample
  // past the start of the CPI's first pulse, a lap later: that pulse's
  // samples are written over, those of the later pulses not yet.  Each
  // command is cleared and the done flag raised; command 99 ends it.
  void startChild() {
    zel8Mmproc *mm = pMmproc();
    mm->slots[0].iPid = static_cast<int32_t>(getpid());
    child = fork_child([this, mm] {
      mm->slots[0].iPid = static_cast<int32_t>(getpid());
      for (;;) {
        const int cmd = mm->slots[0].procCommand;
        if (cmd == 99) return 0;
        if (cmd == PROC_CMD_RAY || cmd == PROC_CMD_RAY_TASKS) {
          for (int b = 0; b < zg()->iMaskBins; ++b) {
            mm->results[b].lValid = 1;
            mm->avgResults[b].lValid = 1;
            for (int k = 0; k < 16; ++k)
              if (zg()->iOutputMask & (1u << k)) mm->outArrays[k][b] = static_cast<uint16_t>(10 * k + b + 1);
          }
          const zel8PulseRx &first = mm->cpi.firstHdr.RX[0];
          w->pData[0]->iWriteOffset = first.iDataOffset + 1;
          w->pData[0]->iWrapCount = static_cast<uint8_t>(first.iDataWrap + 1);
        }
        if (cmd != 0) {
          mm->slots[0].procCommand = 0;
          tal_setef(ZEL8_EF_DONE);
        }
        usleep(200);
      }
    });
  }
  void TearDown() override {
    if (child > 0) {
      pMmproc()->slots[0].procCommand = 99;
      int status = -1;
      EXPECT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
      EXPECT_EQ(status, 0);
    }
    raystest::RayTree::TearDown();
  }
};

TEST_F(RayOldestGone, ARayWhoseOldestPulseIsWrittenOverIsEmptyAndFlagged) {
  installMajorMode(MODE_PPP);
  putInfo();
  putUniform(4);
  resetCpiFinding();
  putUniform(40);
  raystest::advanceMs(1000);
  startChild();
  iRayHeaderConfig = 0x20;   // the flags word
  processRay(PROC | REQ_DBZ | REQ_VEL);
  const cpiDescriptor &c = pMmproc()->cpi;
  ASSERT_GT(c.nPulses, 2);
  // As the writer left it: the oldest pulse gone, the newest whole.
  EXPECT_FALSE(lTsPulseValid(w, c.firstHdr.iSeqNum));
  EXPECT_TRUE(lTsPulseValid(w, c.lastHdr.iSeqNum));
  EXPECT_FALSE(c.lProcessed);
  EXPECT_TRUE(zg()->gparmBlock[8] & 0x8000);
  // Flags: empty (2); then DBZ and VEL of 4 bins, all 0.
  EXPECT_EQ(words(), (std::vector<uint16_t>{2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
