// The IQ-Data thread's passes: writer selection, the acquisition handshake,
// the pulse info at each start and after a task change.
#include <thread>

#include "taltest/bounds.h"
#include "aq_rig.h"
#include "zel8main/menus.h"

namespace {

class AqThread : public AqRig {
protected:
  void SetUp() override {
    AqRig::SetUp();
    ASSERT_TRUE(openCard("card zel8rx 0 rev=3\nnoise power=-60\n"));
    nvLive()->fprf = 2000;
    pw()->fmaxprf = 2000;
    pw()->fMaxInstPrf = 2000;
    setupTrigTiming();
    selectPulseBank(0);
    loadSpacedRangeMask(0, 125, 50);
    Zel8RxAcquire(zm.rx[0], 1, 1);
    zm.lActiveWriter = false;  // the thread decides from its first pass on
    record = rtThreadRecord{};
    pthread_mutex_init(&record.gate, nullptr);
    thread = std::thread([this] { iqDataThread(&record); });
    // The thread clears the handshake when it starts: wait for its first pass.
    ASSERT_TRUE(eventually([] { return zm.lActiveWriter; }));
  }
  void TearDown() override {
    zm.lThreadsExiting = true;
    if (thread.joinable()) thread.join();
    AqRig::TearDown();
  }
  // Waits (bounded) for a condition that the thread brings about.
  template <class F> bool eventually(F cond, int limitMs = taltest::kEventBoundMs) {
    const uint32_t t0 = GetTimeMs();
    while (!cond()) {
      if (ElapsedMsClamp(GetTimeMs() - t0) > static_cast<uint32_t>(limitMs)) return false;
      usleep(2000);
    }
    return true;
  }
  rtThreadRecord record;
  std::thread thread;
};

TEST_F(AqThread, AcquiresWhileRequestedAndStopsWhenCleared) {
  const uint8_t info0 = zm.ts0->pCtrl->iInfoSlot;
  zm.aqReq = 1;
  ASSERT_TRUE(eventually([] { return zm.aqAck == 1; })) << (taltest::reports().empty() ? "" : taltest::reports().front());
  EXPECT_TRUE(zm.lActiveWriter);
  EXPECT_EQ(static_cast<uint8_t>(zm.ts0->pCtrl->iInfoSlot - info0), 1);  // the start's pulse info
  ASSERT_TRUE(eventually([this] { return published().size() >= 50; }));
  const std::vector<zel8PulseHdr> h = published();
  for (size_t i = 1; i < h.size(); i++) EXPECT_EQ(h[i].iSysTime - h[i - 1].iSysTime, 36000u) << i;
  EXPECT_EQ(h.back().iNumVecs, 50);  // ranges 0 (the burst sample) to 49 x 125 m
  // A task change stores the pulse info with the new task.
  const uint8_t info1 = zm.ts0->pCtrl->iInfoSlot;
  strcpy(zm.taskId.sTaskName, "SURV");
  zm.lPulseInfoUpdate = true;
  ASSERT_TRUE(eventually([] { return !zm.lPulseInfoUpdate; }));
  EXPECT_EQ(static_cast<uint8_t>(zm.ts0->pCtrl->iInfoSlot - info1), 1);
  EXPECT_STREQ(zm.ts0->pCtrl->info[zm.ts0->pCtrl->iInfoSlot].taskID.sTaskName, "SURV");
  zm.aqReq = 0;
  ASSERT_TRUE(eventually([] { return zm.aqAck == 0; }));
  const size_t n = published().size();
  usleep(150000);
  EXPECT_EQ(published().size(), n);
  EXPECT_TRUE(taltest::reports().empty()) << taltest::reports().front();
}

TEST_F(AqThread, ArchiveAsWriterIsAcknowledgedAndNothingWritten) {
  iTsSelectWriter(zm.ts0, TS_WRITER_ARCHIVE);
  ASSERT_TRUE(eventually([] { return !zm.lActiveWriter; }));
  const uint32_t next = zm.ts0->pCtrl->iNextSeqNum;
  zm.aqReq = 1;
  ASSERT_TRUE(eventually([] { return zm.aqAck == 1; }));
  usleep(150000);
  EXPECT_EQ(zm.ts0->pCtrl->iNextSeqNum, next);
  EXPECT_FALSE(writerHold());  // another writer: no hold taken
  // ZEL8/Main selected again: the thread takes over and writes.
  iTsSelectWriter(zm.ts0, TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(eventually([] { return zm.lActiveWriter; }));
  ASSERT_TRUE(eventually([next] { return zm.ts0->pCtrl->iNextSeqNum > next + 5; }));
}

TEST_F(AqThread, AWriterHoldKeepsTheWriterState) {
  ASSERT_TRUE(writerHold());
  iTsSelectWriter(zm.ts0, TS_WRITER_ARCHIVE);
  usleep(150000);  // several passes of the thread
  EXPECT_TRUE(zm.lActiveWriter);
  EXPECT_TRUE(lZel8tsIsWriter(zm.ts0));
  writerRelease();
  EXPECT_TRUE(eventually([] { return !zm.lActiveWriter; }));
}

}  // namespace

namespace {

// The permanent user (I,Q) bits requested before the start are stamped on
// every pulse from the acquisition start on, even when their timed request
// was already dropped.
TEST_F(AqThread, AStartAppliesTheRequestedPermanentUserBits) {
  clearUiqBits();
  const uint32_t value[2] = {0x5A, 0x3}, mask[2] = {0xFF, 0xF}, once[2] = {0, 0};
  setUiqBitsWords(nullptr, value, mask, once);
  zel8PulseHdr old{};
  old.iBtimeAPI = 60000;  // the timed request is stale: dropped, nothing applied
  applyUiqBits(&old);
  ASSERT_EQ(old.uiqPerm[0], 0u);
  zm.aqReq = 1;
  ASSERT_TRUE(eventually([] { return zm.aqAck == 1; }));
  ASSERT_TRUE(eventually([this] { return published().size() >= 3; }));
  for (const zel8PulseHdr &h : published()) {
    EXPECT_EQ(h.uiqPerm[0], 0x5Au);
    EXPECT_EQ(h.uiqPerm[1], 0x3u);
  }
  zm.aqReq = 0;
  ASSERT_TRUE(eventually([] { return zm.aqAck == 0; }));
}

}  // namespace
