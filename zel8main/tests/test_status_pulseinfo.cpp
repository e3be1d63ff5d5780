// Pulse info of the set-up in force, and the main program's side of the
// display queue's ray records.
#include <bitset>
#include <memory>

#include "rtq.h"
#include "status_fixture.h"

namespace {

using PulseInfoTest = StatusTest;

// Counts over the whole mask of 512 words, 8192 bits, so a stray bit anywhere changes the total.
// Checks of single bits with bitSet would miss it.
int bitsSet(const uint16_t *mask) {
  int n = 0;
  for (int i = 0; i < 512; ++i) n += std::bitset<16>(mask[i]).count();
  return n;
}
// There is no range check: t must lie in 0..8191. Bit 40, for example, is bit 8 of word 2.
bool bitSet(const uint16_t *mask, int t) { return (mask[t / 16] >> (t % 16)) & 1; }

TEST_F(PulseInfoTest, FieldsFromTheSetupAndState) {
  zel8NV &nv = g->zel8NV;
  g->iMajorMode = 2;
  g->iUnfoldCode = 1;
  g->fSaturationDBM = 4.5f;
  nv.opprm.iflags = 0x3000 | 0x0200;
  // In sixteenths of a dB: -360 / 16 is the -22.5 expected in fDBzCalib.
  nv.opprm.iz_calib = -360;
  nv.opprm.isamp = 48;
  nv.opprm.wavelength = 5330;
  nv.iphcode_seq = 2;
  nv.lphcode_inuse = 0;
  // The index 6 picks pwdefs[6] and noiseRecords[6], but the width in ipwidths is found under the
  // code 2. Its 200 hundredths come out as 2.0 usec.
  nv.ipwidth = 6;   // pulse-width code 2
  pDspManualSetup()->ipwidths[2] = 200;
  nv.pwdefs[6].fRangeMaskRes = 250;
  g->noiseRecords[6][0].fLevelDbm = -110;
  g->noiseRecords[6][1].fLevelDbm = -111;
  g->noiseRecords[6][1].fStdvDb = 0.3f;
  nv.fnoise_range = 140;
  nv.fnoise_prf = 300;
  zm.taskId.iSweep = 3;
  std::strcpy(zm.taskId.sTaskName, "VOL_A");
  zm.taskId.iScanType = 2;
  zm.taskId.reserved[1] = 9;   // copied as it comes
  // The padding blanks must not reach the record: the 13 letters of the name are followed by zeros
  // up to 16 bytes.
  siteIdentitySet("Mountain View   ", "MTV");
  g->gparmBlock[8] = 0x8001;
  g->gparmBlock[10] = 0x2000;

  auto p = std::make_unique<zel8PulseInfo>();
  // The fill makes a field that buildPulseInfo leaves unwritten show up as 0xEE, above all in the
  // reserved areas that must be zero.
  std::memset(p.get(), 0xEE, sizeof *p);
  buildPulseInfo(p.get());
  EXPECT_EQ(p->iVersion, 2);
  EXPECT_EQ(p->iMajorMode, 2);
  EXPECT_EQ(p->iPolarization, 3);
  EXPECT_EQ(p->iPhaseModSeq, 0);   // phase codes not in use
  EXPECT_EQ(p->taskID.iSweep, 3);
  EXPECT_STREQ(p->taskID.sTaskName, "VOL_A");
  EXPECT_EQ(p->taskID.iScanType, 2);
  EXPECT_EQ(p->taskID.reserved[1], 9);
  EXPECT_EQ(std::string(p->sSiteName, 16), std::string("Mountain View\0\0\0", 16));
  EXPECT_EQ(p->iAqMode, 0);
  EXPECT_EQ(p->iUnfoldMode, 1);
  EXPECT_EQ(p->iPWidthCode, 2);
  EXPECT_FLOAT_EQ(p->fPWidthUSec, 2.0f);
  EXPECT_FLOAT_EQ(p->fDBzCalib, -22.5f);
  EXPECT_EQ(p->iSampleSize, 48);
  EXPECT_EQ(p->iFlags, 0u);        // no angle-synchronous mode
  EXPECT_EQ(p->iMeanAngleSync, 0);
  EXPECT_FLOAT_EQ(p->fSyClkMHz, 71.9502f);   // no receiver: the setup's clock
  EXPECT_FLOAT_EQ(p->fWavelengthCM, 5.33f);
  EXPECT_FLOAT_EQ(p->fSaturationDBM, 4.5f);
  EXPECT_FLOAT_EQ(p->fRangeMaskRes, 250.0f);
  EXPECT_FLOAT_EQ(p->fNoiseDBm[0], -110.0f);
  EXPECT_FLOAT_EQ(p->fNoiseDBm[1], -111.0f);
  EXPECT_FLOAT_EQ(p->fNoiseStdvDB[1], 0.3f);
  EXPECT_FLOAT_EQ(p->fNoiseRangeKM, 140.0f);
  EXPECT_FLOAT_EQ(p->fNoisePRFHz, 300.0f);
  EXPECT_EQ(p->iGparmLatchSts[0], 0x8001);
  EXPECT_EQ(p->iGparmLatchSts[1], 0);
  // Compared with the block itself because the call rebuilds these words; this checks which word
  // lands in which slot, not its value.
  EXPECT_EQ(p->iGparmImmedSts[0], g->gparmBlock[9]);
  EXPECT_EQ(p->iGparmImmedSts[1], g->gparmBlock[17]);
  EXPECT_EQ(p->iGparmImmedSts[2], g->gparmBlock[54]);
  EXPECT_EQ(p->iGparmImmedSts[3], g->gparmBlock[58]);
  EXPECT_EQ(p->iGparmImmedSts[4], 0);
  EXPECT_EQ(p->iGparmDiagBits[0], 0x2000);
  EXPECT_EQ(g->gparmBlock[0], 0x9000);   // the block was refreshed
  EXPECT_EQ(std::string(p->sVersionString, 12), std::string("8.09.3\0\0\0\0\0\0", 12));
  EXPECT_EQ(p->iPlaybackVersion, 0);
  for (int i = 0; i < 1188; ++i) ASSERT_EQ(p->reserved3[i], 0) << i;
  for (int i = 0; i < 46; ++i) ASSERT_EQ(p->reserved2[i], 0) << i;

  nv.lphcode_inuse = 1;
  buildPulseInfo(p.get());
  EXPECT_EQ(p->iPhaseModSeq, 2);
}

// The mean step is last minus first, modulo 65536, over n - 1 steps. From 65000 to 100 that is 536
// + 100 = 636, not a negative number. With fewer than two entries there is no step to average.
TEST_F(PulseInfoTest, MeanAngleSync) {
  struct {
    uint16_t bits;
    int n;
    uint16_t a0, a1, a2;
    uint16_t mean;
    uint32_t flags;
  } cases[] = {
      {0x80, 3, 100, 400, 1000, 0, 0},         // sync mode bit 5 clear
      {0xA0, 3, 100, 400, 1001, 451, 1},       // 901 / 2 rounds up
      {0xA0, 2, 65000, 100, 0, 636, 1},        // the table crosses north
      {0xA0, 1, 500, 0, 0, 0, 1},              // one entry: no mean, flag still set
      {0xA0, 0, 0, 0, 0, 0, 1},
  };
  auto p = std::make_unique<zel8PulseInfo>();
  for (auto c : cases) {
    // Set again for each case; both bits used here are among those the rebuild of word 9 keeps, so
    // they survive the call below.
    g->gparmBlock[9] = c.bits;   // as LSYNC leaves them
    g->nRayAngles = c.n;
    g->rayAngleTable[0] = c.a0;
    g->rayAngleTable[1] = c.a1;
    g->rayAngleTable[2] = c.a2;
    buildPulseInfo(p.get());
    EXPECT_EQ(p->iMeanAngleSync, c.mean) << c.n << " " << c.a1;
    EXPECT_EQ(p->iFlags, c.flags) << c.n;
  }
}

TEST_F(PulseInfoTest, RangeMaskRounding) {
  zel8NV &nv = g->zel8NV;
  nv.ipwidth = 0;
  nv.pwdefs[0].fRangeMaskRes = 125;
  // Each range is turned into units of 125 m and rounded: 0.126 km is 1.008, unit 1, and 5 km is
  // unit 40. The eight entries give 0, 1, 1, -1, 0, 8191, 8192 and 40, of which four different
  // units fit the mask.
  const float km[] = {0.0624f, 0.0625f, 0.126f, -0.0626f, -0.06f, 1023.93f, 1024.0f, 5.0f};
  g->iMaskBins = 8;
  for (int i = 0; i < 8; ++i) g->binRangeTable[i] = km[i];
  // Would be unit 16, which is why bit 16 is checked to be clear.
  g->binRangeTable[8] = 2.0f;   // beyond the selected bins: not looked at
  auto p = std::make_unique<zel8PulseInfo>();
  buildPulseInfo(p.get());
  EXPECT_TRUE(bitSet(p->iRangeMask, 0));     // 0.4992 and -0.48 both round to 0
  EXPECT_TRUE(bitSet(p->iRangeMask, 1));     // 0.5 rounds up; 1.008 the same unit
  EXPECT_TRUE(bitSet(p->iRangeMask, 8191));  // 8191.44
  EXPECT_TRUE(bitSet(p->iRangeMask, 40));
  EXPECT_FALSE(bitSet(p->iRangeMask, 16));
  EXPECT_EQ(bitsSet(p->iRangeMask), 4);      // -0.5008 and 8192 leave it untouched
  // Bit n is word n / 16, bit n mod 16.
  EXPECT_EQ(p->iRangeMask[0], 0x3);
  // 8191 = 511 x 16 + 15, the top bit of the last word.
  EXPECT_EQ(p->iRangeMask[511], 0x8000);
  // No spacing: no mask rather than a division by zero.
  nv.pwdefs[0].fRangeMaskRes = 0;
  // The buffer still holds the four bits of the first build, so a count of 0 also shows that the
  // old mask is cleared.
  buildPulseInfo(p.get());
  EXPECT_EQ(bitsSet(p->iRangeMask), 0);
}

class RtqRayMain : public StatusTest {
protected:
  // The queue and the reader are set outside the fixture's own state, so they are undone here,
  // before the base teardown and even when an ASSERT ended the test early.
  void TearDown() override {
    rtqCloseForRays();
    rtqSetSetupReader(nullptr);
    StatusTest::TearDown();
  }
};

// Global because the reader is a plain function with no argument to carry the setup in; fill it
// before the queue is opened.
rtdisp_setup gRtd;
tal_status readRtd(rtdisp_setup *out) {
  *out = gRtd;
  return TAL_SUCCESS;
}

TEST_F(RtqRayMain, RayGoesToTheOpenQueueWithTheSiteCode) {
  const uint16_t *none[16] = {};
  cpiDescriptor cpi{};
  cpi.firstHdr.iAz = 77;
  rtqPutRay(&cpi, 10, none, false);   // no queue: nothing, no crash
  std::memset(&gRtd, 0, sizeof gRtd);
  gRtd.lEnabled = 2;
  rtqSetSetupReader(readRtd);
  rtqOpenForRays();
  rtq_buffer *q = pRtqForRays();
  ASSERT_NE(q, nullptr);
  siteIdentitySet("Anywhere", "ANY");
  g->iRangeAvg = 1;
  // The record's iOutputBins is expected to follow from these settings; the test does not set
  // g->iOutputBins.
  g->iMaskBins = 100;
  rtqPutRay(&cpi, 10, none, false);
  auto *r = reinterpret_cast<const rtqRayRecord *>(q->records[q->iNewest]);
  EXPECT_EQ(r->iSeq, 25u);
  EXPECT_EQ(std::string(r->sSiteCode, 3), "ANY");
  EXPECT_EQ(r->iAzFirst, 77);
  EXPECT_EQ(r->iOutputBins, 100);
  EXPECT_EQ(r->iAntStatusBits, 0u);   // no antenna library
}

} // namespace
