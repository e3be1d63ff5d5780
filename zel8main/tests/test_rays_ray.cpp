// The ray path from a request to output words: CPI in the live stream, the
// compute-process commands through the process table, the header groups,
// the moment arrays by request bit, refusals and empty rays.
#include <sched.h>
#include <unistd.h>

#include "taltest/bounds.h"
#include "test_rays_fixture.h"
#include "zel8main/acquire.h"

namespace {

constexpr uint32_t PROC = 6;
constexpr uint32_t REQ_DBZ = 1u << 14, REQ_VEL = 1u << 12, REQ_ZDR = 1u << 10, REQ_PAIRED = 1u << 15;

class Ray : public raystest::RayTree {
protected:
  pid_t child = -1;
  bool lapDuringRay = false;   // the child's command 5 ends with the writer two laps on

  // A compute process: command 5 marks every bin valid and fills array k
  // of the output mask with 10 k + bin; command 6 counts in the barrier word;
  // command 7 does command 5 and then command 6 for every task of the mask.
  // Each command is cleared and flag 0x70000 raised.  Command 99 ends it.
  void startChild() {
    zel8Mmproc *mm = pMmproc();
    mm->slots[0].iPid = static_cast<int32_t>(getpid());   // taken until the child writes its own
    child = fork_child([this, mm] {
      mm->slots[0].iPid = static_cast<int32_t>(getpid());
      for (;;) {
        int cmd = mm->slots[0].procCommand;
        if (cmd == 99) return 0;
        if (cmd == PROC_CMD_RAY || cmd == PROC_CMD_RAY_TASKS) {
          int bins = zg()->iMaskBins;
          for (int b = 0; b < bins; ++b) {
            mm->results[b].lValid = 1;
            mm->avgResults[b].lValid = b != 1;   // output bin 1 invalid
            for (int k = 0; k < 16; ++k)
              if (zg()->iOutputMask & (1u << k)) mm->outArrays[k][b] = static_cast<uint16_t>(10 * k + b);
          }
          mm->slots[0].iBarrier = mm->nPulses;
          if (lapDuringRay) w->pData[0]->iWrapCount = static_cast<uint8_t>(w->pData[0]->iWrapCount + 2);
        } else if (cmd == PROC_CMD_TASK) {
          mm->slots[0].iBarrier = mm->slots[0].iBarrier + 1000 * (mm->iTaskIndex + 1);
        }
        if (cmd == PROC_CMD_RAY_TASKS)
          for (int k = 0; k < 12; ++k)
            if (mm->iTaskMask & (1 << k)) mm->slots[0].iBarrier = mm->slots[0].iBarrier + 1000 * (k + 1);
        if (cmd != 0) {
          mm->slots[0].procCommand = 0;
          tal_setef(ZEL8_EF_DONE);
        }
        usleep(200);
      }
    });
  }
  // PPP on the live stream: 4 pulses before the CPI finding starts again,
  // 40 after it, and a second gone by.
  void pppStreamOf40() {
    installMajorMode(MODE_PPP);
    putInfo();
    putUniform(4);
    resetCpiFinding();
    putUniform(40);
    raystest::advanceMs(1000);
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

TEST_F(Ray, ComputedRayFromTheLiveStream) {
  pppStreamOf40();
  pMmproc()->iTaskMask = 0x5;   // tasks 0 and 2
  startChild();
  iRayHeaderConfig = 0x1 | 0x4 | 0x20;
  uint32_t newest = iTsNewestSeq(w);

  processRay(PROC | REQ_DBZ | REQ_VEL);

  zel8Mmproc *mm = pMmproc();
  const cpiDescriptor c = mm->cpi;   // a copy: the next ray overwrites it
  // Fallen behind: the CPI is the last one with isamp pulses after it.
  EXPECT_EQ(c.nPulses, 8);
  EXPECT_EQ(c.lastHdr.iSeqNum, newest - 8);
  EXPECT_EQ(c.firstHdr.iSeqNum, newest - 15);
  EXPECT_EQ(c.iMismatch, 0);
  EXPECT_TRUE(c.lProcessed);
  EXPECT_EQ(c.iClutterMap, 1024);
  EXPECT_EQ(c.part[0].lValid, 1);
  EXPECT_EQ(c.part[0].nPulses, 8);
  EXPECT_FLOAT_EQ(c.part[0].fSamplePRF, 1000.0f);
  EXPECT_FLOAT_EQ(c.part[0].fNominalPRF, 1000.0f);
  EXPECT_EQ(c.part[0].iMinAqBins, 4);
  EXPECT_EQ(c.part[0].iTripBins, 4);
  EXPECT_EQ(mm->nPulses, 8);
  EXPECT_EQ(mm->nChannels, 1);
  // Command 5, then tasks 0 and 2 with the bins of the one process.
  EXPECT_EQ(mm->slots[0].iBarrier, 8 + 1000 + 3000);
  EXPECT_EQ(mm->iTaskIndex, 2);
  EXPECT_EQ(mm->iTaskArgs[0][0], 0);
  EXPECT_EQ(mm->iTaskArgs[0][1], 4);
  EXPECT_EQ(zg()->iOutputMask, 0x5u);
  EXPECT_EQ(zg()->gparmBlock[15], 4);
  EXPECT_EQ(zg()->gparmBlock[28], 1200);   // 1 ms in 1.2 MHz counts

  std::vector<uint16_t> v = words();
  std::vector<uint16_t> want = {
      c.firstHdr.iAz, c.firstHdr.iEl, c.lastHdr.iAz, c.lastHdr.iEl,   // group 0
      8,                                                              // group 2
      0,                                                              // group 5
      0, 0, 2, 3,                                                     // DBZ, bin 1 invalid
      20, 0, 22, 23};                                              // VEL
  EXPECT_EQ(v, want);
  const cpiDescriptor *h = pNewestCpi();
  EXPECT_EQ(h->firstHdr.iSeqNum, c.firstHdr.iSeqNum);
  EXPECT_TRUE(h->lProcessed);
  // Its last pulse was stored 1 s ago: processing is active within 1.5 s.
  EXPECT_TRUE(lRecentCpi(1500));
  EXPECT_FALSE(lRecentCpi(1000));

  // The next (contiguous) CPI ends a whole holdoff after the last + 1.
  putUniform(4);
  processRay(PROC | REQ_PAIRED);
  EXPECT_TRUE(mm->cpi.lContiguous);
  EXPECT_EQ(mm->cpi.lastHdr.iSeqNum, c.lastHdr.iSeqNum + 1 + 8);
  v = words();
  // Paired words: (VEL << 8) + DBZ, (WID << 8) + DBT.
  std::vector<uint16_t> paired(v.begin() + 6, v.end());
  EXPECT_EQ(paired, (std::vector<uint16_t>{(20 << 8) + 0, (30 << 8) + 10, 0, 0, (22 << 8) + 2, (32 << 8) + 12,
                                          (23 << 8) + 3, (33 << 8) + 13}));
}

// A writer that laps the ring while the copies make the ray: whatever they
// left in the result words, the ray goes out empty, its flags saying so.
TEST_F(Ray, RayWhoseSamplesAreWrittenOverMeanwhileIsEmpty) {
  pppStreamOf40();
  lapDuringRay = true;
  startChild();
  iRayHeaderConfig = 0x20;
  processRay(PROC | REQ_DBZ | REQ_VEL);
  EXPECT_EQ(pMmproc()->slots[0].iBarrier, 8);   // the copy made the ray
  EXPECT_FALSE(pMmproc()->cpi.lProcessed);
  EXPECT_TRUE(zg()->gparmBlock[8] & 0x8000);
  // Flags: empty (2); then DBZ and VEL of 4 bins, all 0.
  EXPECT_EQ(words(), (std::vector<uint16_t>{2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Ray, RefusedParameterIsZeroAndFlagged) {
  installMajorMode(MODE_PPP);   // one receiver, horizontal polarization
  putInfo();
  resetCpiFinding();
  putUniform(30);
  raystest::advanceMs(1000);
  startChild();
  iRayHeaderConfig = 0;
  for (int b = 0; b < 4; ++b) pMmproc()->outArrays[4][b] = 0x77;   // left from an earlier ray
  processRay(PROC | REQ_DBZ | REQ_ZDR);
  EXPECT_EQ(zg()->iOutputMask, 0x1u);
  EXPECT_TRUE(zg()->gparmBlock[8] & 0x8000);
  EXPECT_TRUE(pMmproc()->cpi.lProcessed);
  std::vector<uint16_t> v = words();
  // DBZ from the process; the refused ZDR array was zeroed before the ray,
  // and the process (like the real ones) leaves it alone.
  EXPECT_EQ(v, (std::vector<uint16_t>{0, 0, 2, 3, 0, 0, 0, 0}));
}

TEST_F(Ray, AlternatingPolarizationInFftIsEmpty) {
  nvLive()->opprm.iflags = 2 << 12;
  installMajorMode(MODE_FFT);
  putInfo();
  putUniform(30);
  iRayHeaderConfig = 0x20;
  processRay(PROC | REQ_DBZ | REQ_VEL);
  EXPECT_EQ(zg()->iOutputMask, 0u);
  EXPECT_EQ(pMmproc()->cpi.nPulses, 0);   // no wait at all
  EXPECT_FALSE(pMmproc()->cpi.lProcessed);
  std::vector<uint16_t> v = words();
  EXPECT_EQ(v, (std::vector<uint16_t>{2, 0, 0, 0, 0, 0, 0, 0, 0}));   // flags: empty
}

TEST_F(Ray, NoCpiWithinTheTimeoutGivesTheNewestAngles) {
  putInfo();
  putUniform(3);
  resetCpiFinding();
  iRayHeaderConfig = 1;
  zel8PulseHdr *last = pTsPulseHdr(w, newest());
  ASSERT_NE(last, nullptr);
  processRay(PROC | REQ_DBZ);
  EXPECT_EQ(pMmproc()->cpi.nPulses, 0);
  EXPECT_EQ(pMmproc()->cpi.firstHdr.iSeqNum, newest());
  EXPECT_EQ(iLastCpiStart, newest());
  EXPECT_FALSE(zg()->gparmBlock[8] & 0x8000);   // not refused, only empty
  std::vector<uint16_t> v = words();
  EXPECT_EQ(v, (std::vector<uint16_t>{last->iAz, last->iEl, last->iAz, last->iEl, 0, 0, 0, 0}));
  EXPECT_EQ(pNewestCpi()->firstHdr.iSeqNum, newest());   // entered the history anyway
}

TEST_F(Ray, MismatchNotIgnoredMakesTheRayEmpty) {
  putInfo();
  putUniform(4);
  resetCpiFinding();
  putUniform(30);
  raystest::advanceMs(1000);
  nvLive()->ipwidth = 1;   // pulse width changed since
  nvLive()->pwdefs[1].fRangeMaskRes = 125.0f;
  iRayHeaderConfig = 0x80;
  processRay(PROC | REQ_DBZ);
  EXPECT_EQ(pMmproc()->cpi.iMismatch, 0x08);
  EXPECT_FALSE(pMmproc()->cpi.lProcessed);
  EXPECT_EQ(words(), (std::vector<uint16_t>{0x08, 0, 0, 0, 0}));

  nvLive()->opprm.iMismatchTSIgnore = 0x08;
  putUniform(10);
  raystest::advanceMs(1000);
  startChild();
  processRay(PROC | REQ_DBZ);
  EXPECT_TRUE(pMmproc()->cpi.lProcessed);
}

TEST_F(Ray, BatchCpiSplitsIntoLongAndDopplerParts) {
  zel8NV *nv = nvLive();
  nv->batch.lAvailable = 1;
  nv->batch.fSampsScl = 0;
  nv->batch.fSampsOff = 4;   // 4 long-PRT pulses, then isamp (8) Doppler pulses
  installMajorMode(MODE_BATCH);
  putInfo();
  resetCpiFinding();
  constexpr uint32_t TL = 54000, TS = 36000;
  uint32_t prev = TS;
  for (int i = 0; i < 60; ++i) {
    int wave = i % 12;
    uint32_t next = wave < 3 || wave == 11 ? TL : TS;
    ASSERT_NE(putPulse(prev, next, 0, wave), nullptr);
    prev = next;
  }
  raystest::advanceMs(1000);
  startChild();
  iRayHeaderConfig = 0;
  processRay(PROC | REQ_DBZ);
  const cpiDescriptor &c = pMmproc()->cpi;
  EXPECT_TRUE(c.lProcessed);
  EXPECT_EQ(c.nPulses, 13);   // with the next batch's start pulse
  EXPECT_EQ(c.firstHdr.iTgWave, 0);
  EXPECT_EQ(c.lastHdr.iTgWave, 0);
  EXPECT_EQ(c.part[1].nPulses, 3);
  EXPECT_NEAR(c.part[1].fSamplePRF, 666.667f, 0.01f);
  EXPECT_EQ(c.part[0].iStart, 3);
  EXPECT_EQ(c.part[0].nPulses, 10);
  EXPECT_FLOAT_EQ(c.part[0].fNominalPRF, 1000.0f);
  EXPECT_EQ(words().size(), 4u);
}

TEST_F(Ray, ShowCpisLine) {
  zg()->options.lShowCPIs = 1;
  putInfo();
  putUniform(4);
  resetCpiFinding();
  putUniform(30);
  raystest::advanceMs(1000);
  startChild();
  iRayHeaderConfig = 0;
  testing::internal::CaptureStderr();
  processRay(PROC | REQ_DBZ);
  std::string err = testing::internal::GetCapturedStderr();
  const cpiDescriptor &c = pMmproc()->cpi;
  char want[200];
  std::snprintf(want, sizeof want, "CPI   0:   8-Pulses  (%6.2f,%6.2f) to (%6.2f,%6.2f)  7.00-ms TS:%4.4X-%4.4X,",
                c.firstHdr.iAz * 360.0 / 65536, 100 * 360.0 / 65536, c.lastHdr.iAz * 360.0 / 65536,
                100 * 360.0 / 65536, c.firstHdr.iSeqNum & 0xFFFF, c.lastHdr.iSeqNum & 0xFFFF);
  EXPECT_NE(err.find(want), std::string::npos) << err << "\n" << want;
}

} // namespace

// Each mismatch flag against one change of the set-up (or of the CPI) since
// the pulse was taken; a single range bin turns off the mask and size tests.
TEST_F(Ray, MismatchFlagsOneByOne) {
  putInfo();
  ASSERT_NE(putPulse(36000, 36000), nullptr);
  cpiDescriptor base{};
  base.nPulses = 1;
  base.firstHdr = *pTsPulseHdr(w, newest());
  base.lastHdr = base.firstHdr;
  base.part[0].fNominalPRF = 1000.0f;
  fTrigPrfHz = 0;   // the current PRF is the set-up's 1,000 Hz
  auto saved = std::make_unique<zel8Global>(*zg());   // 3 MB: not on the stack
  struct Case {
    const char *what;
    void (*change)(cpiDescriptor *c);
    uint16_t want;
  };
  const Case cases[] = {
      {"nothing", [](cpiDescriptor *) {}, 0},
      {"no pulses", [](cpiDescriptor *c) { c->nPulses = 0; zg()->iMajorMode = MODE_PPP; }, 0},
      {"range mask", [](cpiDescriptor *) { zg()->rangeMaskBits[300] = 1; }, 0x80},
      {"range mask, one bin",
       [](cpiDescriptor *c) {
         zg()->rangeMaskBits[300] = 1;
         zg()->iMaskBins = 1;
         c->firstHdr.iMaxVecs = 2;
       },
       0},
      {"vector count", [](cpiDescriptor *c) { c->firstHdr.iMaxVecs = 4; }, 0x02},
      {"vector count, one bin", [](cpiDescriptor *) { zg()->iMaskBins = 1; }, 0},
      {"mask resolution +0.03", [](cpiDescriptor *) { nvLive()->pwdefs[0].fRangeMaskRes = 125.03f; }, 0x100},
      {"mask resolution +0.02", [](cpiDescriptor *) { nvLive()->pwdefs[0].fRangeMaskRes = 125.02f; }, 0},
      {"major mode", [](cpiDescriptor *) { zg()->iMajorMode = MODE_PPP; }, 0x01},
      {"unfolding", [](cpiDescriptor *) { zg()->iUnfoldCode = 1; }, 0x04},
      {"pulse width",
       [](cpiDescriptor *) {
         nvLive()->ipwidth = 1;
         nvLive()->pwdefs[1].fRangeMaskRes = 125.0f;
       },
       0x08},
      {"phase code in use",
       [](cpiDescriptor *) {
         nvLive()->lphcode_inuse = 1;
         nvLive()->iphcode_seq = 1;
       },
       0x10},
      {"phase code in use, same", [](cpiDescriptor *) { nvLive()->lphcode_inuse = 1; }, 0},
      {"polarization", [](cpiDescriptor *) { nvLive()->opprm.iflags = 1 << 12; }, 0x20},
      {"PRF off by 1.1%", [](cpiDescriptor *c) { c->part[0].fNominalPRF = 1011.0f; }, 0x40},
      {"PRF off by 0.9%", [](cpiDescriptor *c) { c->part[0].fNominalPRF = 991.0f; }, 0},
      {"PRF off, bank 2",
       [](cpiDescriptor *c) {
         c->part[0].fNominalPRF = 1011.0f;
         c->firstHdr.iTgBank = 2;
       },
       0x40},
      {"PRF off, bank 1",
       [](cpiDescriptor *c) {
         c->part[0].fNominalPRF = 1011.0f;
         c->firstHdr.iTgBank = 1;
       },
       0},
      {"PRF off, external trigger",
       [](cpiDescriptor *c) {
         c->part[0].fNominalPRF = 1011.0f;
         nvLive()->lextrig = 1;
       },
       0},
  };
  for (const Case &k : cases) {
    *zg() = *saved;
    cpiDescriptor c = base;
    k.change(&c);
    EXPECT_EQ(iCpiMismatchFlags(&c), k.want) << k.what;
  }
}

// The default task hook: blocks of about B / n bins, each end raised to the
// next multiple of the range averaging, capped at B.
TEST_F(Ray, DefaultTaskSplit) {
  struct Case {
    int procs, bins, avg;
    std::vector<int32_t> want;   // first, count per process
  };
  const Case cases[] = {
      {1, 10, 1, {0, 10}},
      {3, 10, 1, {0, 3, 3, 4, 7, 3}},
      {3, 10, 2, {0, 4, 4, 4, 8, 2}},
      {2, 10, 4, {0, 8, 8, 2}},
      {4, 6, 1, {0, 2, 2, 1, 3, 2, 5, 1}},
      {3, 48, 3, {0, 18, 18, 15, 33, 15}},   // ends 16 and 32 are no multiples of 3
      {4, 50, 3, {0, 15, 15, 12, 27, 12, 39, 11}},
  };
  for (const Case &k : cases) {
    zg()->options.iNumProcs = k.procs;
    setBins(k.bins);
    zg()->iRangeAvg = k.avg;
    int32_t args[ZEL8_MAX_PROCS][2] = {};
    splitBinsForTasks(args, nullptr, nullptr, 5);
    std::vector<int32_t> got;
    for (int i = 0; i < k.procs; ++i) {
      got.push_back(args[i][0]);
      got.push_back(args[i][1]);
    }
    EXPECT_EQ(got, k.want) << k.procs << " procs, " << k.bins << " bins, avg " << k.avg;
  }
}

// Every output bin (F input bins from F * j) lies wholly inside exactly one
// share, for any count of copies, bins and averaging.
TEST_F(Ray, DefaultTaskSplitGivesEachOutputBinToOneCopy) {
  for (int procs = 1; procs <= ZEL8_MAX_PROCS; ++procs)
    for (int avg = 1; avg <= 16; ++avg)
      for (int bins : {0, 1, 2, 5, 16, 47, 48, 100, 997, 3072}) {
        zg()->options.iNumProcs = procs;
        setBins(bins);
        zg()->iRangeAvg = avg;
        int32_t args[ZEL8_MAX_PROCS][2] = {};
        splitBinsForTasks(args, nullptr, nullptr, 0);
        std::vector<int> owners(static_cast<size_t>(bins / avg), 0);
        int next = 0;
        for (int i = 0; i < procs; ++i) {
          ASSERT_EQ(args[i][0], next);
          ASSERT_GE(args[i][1], 0);
          next += args[i][1];
          for (int j = 0; j < bins / avg; ++j)
            if (j * avg >= args[i][0] && j * avg + avg <= args[i][0] + args[i][1]) ++owners[static_cast<size_t>(j)];
        }
        ASSERT_EQ(next, bins) << procs << " procs, " << bins << " bins, avg " << avg;
        for (int j = 0; j < bins / avg; ++j)
          ASSERT_EQ(owners[static_cast<size_t>(j)], 1) << j << ": " << procs << " procs, " << bins << " bins, avg " << avg;
      }
}
