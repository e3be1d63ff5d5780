// Ray records of the display queue built from a CPI, its pulse info and the
// global segment: kinds, header fields, times and angles, arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "rtq.h"
#include "tal/angle.h"
#include "taltest/tree.h"
#include "zel8_global.h"

namespace {

rtdisp_setup gSetup;
tal_status read_setup(rtdisp_setup *out) {
  *out = gSetup;
  return TAL_SUCCESS;
}

class RtqRay : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {RTQ_SEGMENT_NAME, "zel8_global"}; }
  void SetUp() override {
    TreeTest::SetUp();
    std::memset(&gSetup, 0, sizeof gSetup);
    gSetup.lEnabled = 2;
    rtqSetSetupReader(read_setup);
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    g = pZel8Global();
    zel8NV &nv = g->zel8NV;
    nv.ipwidth = 1;
    nv.fprf = 3000;   // above the pulse width's limit
    nv.pwdefs[1].fminprf = 250;
    nv.pwdefs[1].fmaxprf = 2000.4f;
    g->iRangeAvg = 2;
    g->iMaskBins = 9000;
    for (int i = 0; i < ZEL8_MAX_BINS; ++i) g->binRangeTable[i] = 0.1234567f + 0.125f * i;

    std::memset(&info, 0, sizeof info);
    info.iPolarization = 2;
    std::strcpy(info.sSiteName, "Hilltop");
    std::strcpy(info.taskID.sTaskName, "SURVEILLANCE_LONG");   // 17 characters, no room for NUL
    info.taskID.iScanType = 4;
    info.taskID.iSweep = 1;
    info.iUnfoldMode = 3;
    info.fWavelengthCM = 5.3456f;

    std::memset(&cpi, 0, sizeof cpi);
    cpi.firstHdr.iTimeUTC = 86400 * 365 + 3661;   // 1971-01-01 01:01:01
    cpi.firstHdr.iMSecUTC = 250;
    cpi.firstHdr.iAz = 100;
    cpi.firstHdr.iEl = 200;
    cpi.lastHdr.iAz = 300;
    cpi.lastHdr.iEl = 400;

    src = rtqRaySource{};
    src.cpi = &cpi;
    src.info = &info;
    std::memcpy(src.sSiteCode, "HTP", 4);
    src.iLatitude = iDegToBin32(45.0);
    src.iLongitude = iDegToBin32(-120.0);
    src.iAntStatusBits = 0x55;
    src.iAntStatusMask = 0xF0F0;
  }
  void TearDown() override {
    rtqCloseForRays();
    rtqSetSetupReader(nullptr);
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
  // The newest record of the queue.
  const rtqRayRecord *newest() {
    rtq_buffer *q = pRtqForRays();
    return reinterpret_cast<const rtqRayRecord *>(q->records[q->iNewest]);
  }
  zel8Global *g = nullptr;
  zel8PulseInfo info;
  cpiDescriptor cpi;
  rtqRaySource src;
};

TEST_F(RtqRay, HeaderTimesAndAngles) {
  rtqOpenForRays();
  ASSERT_NE(pRtqForRays(), nullptr);
  uint16_t data[4000];
  for (int i = 0; i < 4000; ++i) data[i] = static_cast<uint16_t>(i);
  const uint16_t *arrays[16] = {};
  arrays[2] = data;
  rtqPutRayFrom(&src, 4000, arrays, true);
  const rtqRayRecord *r = newest();
  EXPECT_EQ(r->iSeq, 25u);
  EXPECT_EQ(r->iKind, 3);   // first ray after the open
  EXPECT_EQ(r->iPolarization, 2);
  EXPECT_STREQ(r->sSiteName, "Hilltop");
  EXPECT_EQ(std::string(r->sSiteCode, 3), "HTP");
  EXPECT_EQ(r->reserved1, 0);
  EXPECT_EQ(r->iLatitude, iDegToBin32(45.0));
  EXPECT_EQ(r->iLongitude, iDegToBin32(-120.0));
  EXPECT_EQ(r->iAntStatusBits, 0x55u);
  EXPECT_EQ(r->iAntStatusMask, 0xF0F0u);
  EXPECT_EQ(r->startTime.iyear, 1971);
  EXPECT_EQ(r->startTime.isec, 3661u);
  EXPECT_EQ(r->startTime.imills & 0x3FF, 250);
  EXPECT_EQ(r->iFirstBinCm, 12346);          // 0.1234567 km
  EXPECT_EQ(r->iBinSpacingCm, 25000);        // 125 m x range averaging 2
  EXPECT_EQ(r->iOutputBins, 3072);           // 9,000 / 2 cut to 3,072
  EXPECT_EQ(r->iScanType, 4);
  EXPECT_EQ(r->iPrf, 2000);                  // within the pulse width's limits
  EXPECT_EQ(r->iDualPrfCode, 3);
  EXPECT_EQ(r->iWavelength, 535);
  EXPECT_EQ(std::string(r->sTaskName, 15), "SURVEILLANCE_LO");
  EXPECT_EQ(r->reserved3, 0);
  EXPECT_EQ(r->rayTime.isec, 3661u);
  EXPECT_EQ(r->iAzFirst, 100);
  EXPECT_EQ(r->iAzLast, 300);
  EXPECT_EQ(r->iElFirst, 200);
  EXPECT_EQ(r->iElLast, 400);
  EXPECT_EQ(r->iBins, 3072);
  EXPECT_EQ(r->nArrays, 1);
  uint16_t last;
  std::memcpy(&last, r->data[0] + 2 * 3071, 2);
  EXPECT_EQ(last, 3071);
  EXPECT_EQ(r->data[1][0], 0);
}

TEST_F(RtqRay, KindsFollowTheTaskIdentity) {
  rtqOpenForRays();
  const uint16_t *none[16] = {};
  struct Step {
    const char *name;
    uint16_t sweep;
    uint32_t second;
    int kind;
    uint32_t start;
  } steps[] = {
      {"PPI", 1, 10, 3, 10},   // first ray after the open
      {"PPI", 1, 11, 0, 10},   // same task and sweep
      {"PPI", 2, 12, 2, 12},   // the sweep changed
      {"PPI", 2, 13, 0, 12},
      {"RHI", 2, 14, 3, 14},   // the task name changed
  };
  for (const Step &s : steps) {
    std::memset(info.taskID.sTaskName, 0, 17);
    std::strcpy(info.taskID.sTaskName, s.name);
    info.taskID.iSweep = s.sweep;
    cpi.firstHdr.iTimeUTC = s.second;
    rtqPutRayFrom(&src, 10, none, false);
    EXPECT_EQ(newest()->iKind, s.kind) << s.name << s.second;
    EXPECT_EQ(newest()->startTime.isec, s.start) << s.second;
    EXPECT_EQ(newest()->rayTime.isec, s.second);
  }
  // An end record re-arms the new-task marker.
  rtqPutEndRecord();
  EXPECT_EQ(newest()->iKind, 4);
  cpi.firstHdr.iTimeUTC = 20;
  rtqPutRayFrom(&src, 10, none, false);
  EXPECT_EQ(newest()->iKind, 3);
  EXPECT_EQ(newest()->startTime.isec, 20u);
  // Without a pulse info the ray still goes out, with its fields 0.
  src.info = nullptr;
  rtqPutRayFrom(&src, 10, none, false);
  EXPECT_EQ(newest()->iKind, 3);   // the (empty) task name differs
  EXPECT_EQ(newest()->sSiteName[0], 0);
}

TEST_F(RtqRay, NothingWithoutAnOpenQueue) {
  gSetup.lEnabled = 1;   // not the signal processor's queue
  rtqOpenForRays();
  EXPECT_EQ(pRtqForRays(), nullptr);
  const uint16_t *none[16] = {};
  rtqPutRayFrom(&src, 10, none, false);   // goes nowhere
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 1);   // only zel8_global
}

} // namespace
