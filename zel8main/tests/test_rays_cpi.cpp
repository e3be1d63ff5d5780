// CPI finders on pulses of the live stream: uniform (hold-off, alternating
// polarization, angle-synchronous), dual PRF, by start pulse; the CPI check,
// the pulse groups, the ray-angle table and the clutter sectors.
#include "test_rays_fixture.h"

namespace {

using Cpi = raystest::RayTree;

constexpr uint32_t TS = 36000;   // 1,000 Hz at 36 MHz
constexpr uint32_t TL = 54000;   // 666.7 Hz: the 2:3 pair

cpiFinderCtx context(int n, int rule, cpiFinderFn finder, bool (*start)(const zel8PulseHdr *) = lUsableStartPulse) {
  cpiFinderCtx c{};
  c.n = n;
  c.rule = rule;
  c.recent = lCpiIsRecent;
  c.startTest = start;
  c.finder = finder;
  c.batchStop = 1;
  return c;
}

TEST_F(Cpi, RayAngleTable) {
  zel8Global *g = zg();
  g->rayAngleTable[0] = 100;
  g->rayAngleTable[1] = 200;
  g->rayAngleTable[2] = 300;
  g->nRayAngles = 3;
  EXPECT_EQ(iRayAngleIndex(50), 2);   // below the first entry
  EXPECT_EQ(iRayAngleIndex(100), 0);
  EXPECT_EQ(iRayAngleIndex(299), 1);
  EXPECT_EQ(iRayAngleIndex(60000), 2);
  EXPECT_EQ(iNearestRayIndex(150), 0);   // a tie goes to the lower
  EXPECT_EQ(iNearestRayIndex(260), 2);
  EXPECT_EQ(iNearestRayIndex(65500), 0);   // 300 is far; 100 is 136 away through 0
  EXPECT_EQ(iNextRayIndex(2), 0);
  EXPECT_EQ(iPrevRayIndex(0), 2);
  // Window of index 1: strictly between 100 and 300.
  EXPECT_FALSE(lLeftRayWindow(101, 1));
  EXPECT_FALSE(lLeftRayWindow(299, 1));
  EXPECT_TRUE(lLeftRayWindow(100, 1));
  EXPECT_TRUE(lLeftRayWindow(300, 1));
  EXPECT_TRUE(lLeftRayWindow(50, 1));
  EXPECT_FALSE(lLeftRayWindow(150, 7));   // a bad index counts as 0: window 300 .. 200 through 0
  EXPECT_TRUE(lLeftRayWindow(250, 7));
  g->nRayAngles = 1;   // both ends equal: every angle is outside
  EXPECT_TRUE(lLeftRayWindow(100, 0));
  EXPECT_TRUE(lLeftRayWindow(5000, 0));
}

TEST_F(Cpi, ClutterSectors) {
  zel8Global *g = zg();
  auto set = [g](int i, uint16_t a0, uint16_t a1, uint16_t e0, uint16_t e1) {
    clutterSector &c = g->clutterSectors[i];
    c.lInUse = 1;
    c.iAzLow = a0;
    c.iAzHigh = a1;
    c.iElLow = e0;
    c.iElHigh = e1;
  };
  set(5, 65000, 500, 0, 1000);   // through north
  set(7, 0, 100, 0, 1000);
  setClutterSectorBounds();
  EXPECT_EQ(g->iClutterSectorLow, 5);
  EXPECT_EQ(g->iClutterSectorHigh, 7);
  EXPECT_EQ(iFindClutterSector(50, 10), 7);   // the highest index first
  EXPECT_EQ(iFindClutterSector(100, 1000), 7);   // both ends included
  EXPECT_EQ(iFindClutterSector(65100, 10), 5);
  EXPECT_EQ(iFindClutterSector(300, 10), 5);
  EXPECT_EQ(iFindClutterSector(300, 1001), 1024);
  EXPECT_EQ(iFindClutterSector(30000, 10), 1024);
  clearClutterSectors();
  EXPECT_EQ(g->iClutterSectorHigh, 0);
  EXPECT_EQ(iFindClutterSector(50, 10), 1024);
}

TEST_F(Cpi, UniformHoldoffAndAlternatingPolarization) {
  putInfo();
  putUniform(40);
  uint32_t base = newest() - 39;
  cpiFinderCtx ctx = context(8, 1, lIntFindNextCPI_uniform);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  nvLive()->iMinRayHoldoff = 50;
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, false, true, base + 10, &ctx));
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 14);   // 10 + 8 x 50%
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 7);
  EXPECT_EQ(out.nPulses, 8);
  EXPECT_TRUE(out.lContiguous);
  EXPECT_FALSE(out.lFirstCpi);
  // Not contiguous: the CPI ends at the start pulse.
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, true, false, base + 10, &ctx));
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 10);
  EXPECT_TRUE(out.lFirstCpi);
  // Beyond the newest pulse there is nothing yet.
  EXPECT_FALSE(lIntFindNextCPI_uniform(list, &out, false, true, base + 36, &ctx));

  // Alternating polarization: the CPI begins on an H pulse (wave bit 0 clear)
  // and names no pulse after its last.
  nvLive()->opprm.iflags = 2 << 12;
  for (int i = 0; i < 20; ++i) ASSERT_NE(putPulse(TS, TS, 0, i), nullptr);
  uint32_t b2 = newest() - 19;
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, false, false, b2 + 12, &ctx));
  EXPECT_EQ(out.lastHdr.iSeqNum, b2 + 12);
  EXPECT_EQ(out.firstHdr.iSeqNum, b2 + 6);
  EXPECT_EQ(out.nPulses, 7);
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, false, false, b2 + 13, &ctx));
  EXPECT_EQ(out.firstHdr.iSeqNum, b2 + 6);
  EXPECT_EQ(out.nPulses, 8);
}

TEST_F(Cpi, UniformStopsAtATriggerBankChange) {
  putInfo();
  putUniform(5, TS, 0);
  putUniform(5, TS, 6);
  uint32_t base = newest() - 9;
  cpiFinderCtx ctx = context(8, 1, lIntFindNextCPI_uniform);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, false, false, base + 9, &ctx));
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 5);
  EXPECT_EQ(out.nPulses, 5);
}

TEST_F(Cpi, AngleSynchronousCpiEndsWhereTheRayWindowIsLeft) {
  zel8Global *g = zg();
  for (int i = 0; i < 300; ++i) g->rayAngleTable[i] = static_cast<uint16_t>(200 * i);
  g->nRayAngles = 300;
  g->gparmBlock[9] = 0x20;   // azimuth
  putInfo();
  putUniform(70);   // azimuths 0, 10, 20, ... 690
  uint32_t base = newest() - 69;
  cpiFinderCtx ctx = context(16, 1, lIntFindNextCPI_uniform);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, false, false, base + 21, &ctx));   // azimuth 210
  EXPECT_EQ(out.lastHdr.iAz, 400);    // left (0, 400) of index 1
  EXPECT_EQ(out.iRayIndex, 2);        // the index the next CPI goes on with
  EXPECT_EQ(out.nPulses, 16);
  // Contiguous: the previous index holds until its window is left.
  prev = out;
  prev.iRayIndex = 2;
  ASSERT_TRUE(lIntFindNextCPI_uniform(list, &out, false, true, base + 41, &ctx));
  EXPECT_EQ(out.lastHdr.iAz, 600);
  EXPECT_EQ(out.iRayIndex, 3);
  // The window is not left before the newest pulse: no CPI yet.
  EXPECT_FALSE(lIntFindNextCPI_uniform(list, &out, false, false, base + 55, &ctx));
}

class DualPrf : public Cpi {
protected:
  uint32_t base = 0;
  // 60 pulses; the interval after pulse j is TS for j / 12 even, else TL.
  void putPairs() {
    putInfo();
    uint32_t prev = TS;
    for (int j = 0; j < 60; ++j) {
      uint32_t next = (j / 12) % 2 ? TL : TS;
      ASSERT_NE(putPulse(prev, next), nullptr);
      prev = next;
    }
    base = newest() - 59;
  }
};

TEST_F(DualPrf, SegmentsAlternateBetweenThePrfs) {
  zg()->iUnfoldCode = 1;
  pModeBlock()->iPulseLead = 1;
  putPairs();
  cpiFinderCtx ctx = context(8, 0, lIntFindNextCPI_dualPRF);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, false, base + 1, &ctx));
  EXPECT_TRUE(out.lLowPrf);
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 16);
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 23);
  EXPECT_EQ(out.nPulses, 8);
  prev = out;
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, true, prev.lastHdr.iSeqNum, &ctx));
  EXPECT_FALSE(out.lLowPrf);
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 29);
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 36);
  prev = out;
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, true, prev.lastHdr.iSeqNum, &ctx));
  EXPECT_TRUE(out.lLowPrf);
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 40);
  // Contiguous after a low CPI, a low segment is passed over.
  prev.lLowPrf = 1;
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, true, base + 1, &ctx));
  EXPECT_FALSE(out.lLowPrf);
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 29);
  // The segment after the newest switch is not closed yet.
  EXPECT_FALSE(lIntFindNextCPI_dualPRF(list, &out, false, false, base + 49, &ctx));
}

TEST_F(DualPrf, LeadCountSkipsTheFirstPulseOfASegment) {
  zg()->iUnfoldCode = 1;
  putPairs();
  cpiFinderCtx ctx = context(12, 0, lIntFindNextCPI_dualPRF);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  pModeBlock()->iPulseLead = 1;
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, false, base + 1, &ctx));
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 13);
  EXPECT_EQ(out.nPulses, 11);
  pModeBlock()->iPulseLead = 2;
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, false, base + 1, &ctx));
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 14);
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 23);
  EXPECT_EQ(out.nPulses, 10);
}

// Start test of the walk-back case: every usable pulse but the named ones.
uint32_t gRefused[2] = {0, 0};
bool refuseNamed(const zel8PulseHdr *h) {
  return lUsableStartPulse(h) && h->iSeqNum != gRefused[0] && h->iSeqNum != gRefused[1];
}

// The low segment runs from pulse 13 to 23; with n = 8 the search starts at
// 23 - 8 + 1 = 16.  A start pulse that fails the test moves the start back
// inside the segment, and the CPI keeps n pulses from there.
TEST_F(DualPrf, StartWalksBackAndTheLengthStaysN) {
  zg()->iUnfoldCode = 1;
  pModeBlock()->iPulseLead = 1;
  putPairs();
  cpiFinderCtx ctx = context(8, 0, lIntFindNextCPI_dualPRF, refuseNamed);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  struct Case {
    uint32_t refused[2];
    uint32_t first;
  };
  const Case cases[] = {
      {{0, 0}, 16},     // nothing refused: 16 .. 23
      {{16, 0}, 15},    // one step back
      {{16, 15}, 14},   // two steps back
  };
  for (const Case &c : cases) {
    gRefused[0] = c.refused[0] ? base + c.refused[0] : 0;
    gRefused[1] = c.refused[1] ? base + c.refused[1] : 0;
    ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, false, base + 1, &ctx)) << c.first;
    EXPECT_TRUE(out.lLowPrf);
    EXPECT_EQ(out.firstHdr.iSeqNum, base + c.first);
    EXPECT_EQ(out.nPulses, 8) << c.first;
    EXPECT_EQ(out.lastHdr.iSeqNum, base + c.first + 7) << c.first;
  }
  // With n = 12 the start 23 - 12 + 1 = 12 lies before the segment and is
  // raised to its first pulse 13; that one refused, the start walks forward:
  // 14 .. 23.
  ctx.n = 12;
  gRefused[0] = base + 13;
  gRefused[1] = 0;
  ASSERT_TRUE(lIntFindNextCPI_dualPRF(list, &out, false, false, base + 1, &ctx));
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 14);
  EXPECT_EQ(out.nPulses, 10);
  gRefused[0] = gRefused[1] = 0;
}

TEST_F(Cpi, BatchCpiIncludesTheNextStartPulse) {
  putInfo();
  for (int i = 0; i < 35; ++i) ASSERT_NE(putPulse(TS, TS, 0, i % 10), nullptr);
  uint32_t base = newest() - 34;
  cpiFinderCtx ctx = context(100, 2, lIntFindNextCPI_byStart, lBatchStartPulse);
  cpiDescriptor prev{}, out{};
  cpiDescriptor *list[1] = {&prev};
  ASSERT_TRUE(lIntFindNextCPI_byStart(list, &out, false, false, base + 1, &ctx));
  EXPECT_EQ(out.firstHdr.iSeqNum, base + 10);
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 20);
  EXPECT_EQ(out.nPulses, 11);
  ctx.n = 5;
  ASSERT_TRUE(lIntFindNextCPI_byStart(list, &out, false, false, base + 1, &ctx));
  EXPECT_EQ(out.lastHdr.iSeqNum, base + 14);
  EXPECT_EQ(out.nPulses, 5);
  // The batch after the newest start is not complete.
  ctx.n = 100;
  EXPECT_FALSE(lIntFindNextCPI_byStart(list, &out, false, false, base + 31, &ctx));
}

TEST_F(Cpi, RejectCpi) {
  putInfo();
  putUniform(6);
  uint32_t base = newest() - 5;
  cpiDescriptor c{};
  c.nPulses = 6;
  zel8PulseHdr *hdrs[6];
  iTsPulseHdrs(w, hdrs, base, 6);
  EXPECT_FALSE(lRejectCpi(&c, hdrs));
  c.nPulses = 0;
  EXPECT_TRUE(lRejectCpi(&c, hdrs));
  c.nPulses = 6;
  zel8PulseHdr copy[6];
  zel8PulseHdr *p[6];
  for (int i = 0; i < 6; ++i) {
    copy[i] = *hdrs[i];
    p[i] = &copy[i];
  }
  copy[5].iTgBank = 1;   // the last may differ
  EXPECT_FALSE(lRejectCpi(&c, p));
  copy[3].iTgBank = 1;
  EXPECT_TRUE(lRejectCpi(&c, p));
  copy[3].iTgBank = 0;
  for (auto &h : copy) h.iTgBank = 1;   // triggers off: no valid bank
  EXPECT_TRUE(lRejectCpi(&c, p));
  for (auto &h : copy) h.iTgBank = 0;
  copy[5].iAqMode = static_cast<uint8_t>(copy[0].iAqMode + 1);
  EXPECT_TRUE(lRejectCpi(&c, p));
  copy[5].iAqMode = copy[0].iAqMode;
  putInfo();   // a newer set-up
  EXPECT_TRUE(lRejectCpi(&c, p));
}

TEST_F(Cpi, PulseGroups) {
  zel8PulseHdr h[9]{};
  zel8PulseHdr *p[9];
  for (int i = 0; i < 9; ++i) {
    h[i].iNextPRT = i < 3 ? TL + 50 * (i & 1) : TS;
    h[i].iNumVecs = static_cast<int16_t>(i == 0 ? 6 : 5);
    p[i] = &h[i];
  }
  cpiDescriptor c{};
  c.nPulses = 9;
  ASSERT_FALSE(groupPulsesBatch(&c, p));
  EXPECT_EQ(c.part[1].lValid, 1);
  EXPECT_EQ(c.part[1].iStart, 0);
  EXPECT_EQ(c.part[1].nPulses, 3);
  EXPECT_NEAR(c.part[1].fSamplePRF, 666.667f, 0.01f);
  EXPECT_EQ(c.part[1].fNominalPRF, 0.0f);
  EXPECT_EQ(c.part[1].iMinAqBins, 4);
  EXPECT_EQ(c.part[1].iMaxAqBins, 5);
  EXPECT_NEAR(c.part[1].fMeanAqBins, 4.3333f, 1e-4f);
  EXPECT_EQ(c.part[1].iTripBins, 4);
  EXPECT_EQ(c.part[0].iStart, 3);
  EXPECT_EQ(c.part[0].nPulses, 6);
  EXPECT_FLOAT_EQ(c.part[0].fSamplePRF, 1000.0f);
  EXPECT_FLOAT_EQ(c.part[0].fNominalPRF, 1000.0f);
  // Too few Doppler pulses, or a single long pulse: empty.
  c.nPulses = 6;
  EXPECT_TRUE(groupPulsesBatch(&c, p));
  h[1].iNextPRT = TS;
  c.nPulses = 9;
  EXPECT_TRUE(groupPulsesBatch(&c, p));

  // Default group of a low-PRF CPI: velocities scaled to the high PRF.
  zg()->iUnfoldCode = 1;
  cpiDescriptor d{};
  d.nPulses = 2;
  d.lLowPrf = 1;
  h[0].iNextPRT = TL;
  EXPECT_FALSE(groupPulsesDefault(&d, p));
  EXPECT_NEAR(d.part[0].fSamplePRF, 666.667f, 0.01f);
  EXPECT_NEAR(d.part[0].fNominalPRF, 1000.0f, 0.01f);
  EXPECT_EQ(d.part[0].nPulses, 2);
}

TEST_F(Cpi, FarBehindTheSearchJumpsToTheYoungerPart) {
  setBins(23);   // 24 samples a pulse
  putInfo();
  putUniform(3600);   // 86,400 samples: 86% of the sample ring
  uint32_t base = newest() - 3599;
  cpiFinderCtx ctx = context(8, 1, lIntFindNextCPI_uniform);
  cpiDescriptor prev{}, out{};
  prev.nPulses = 8;
  prev.firstHdr = *pTsPulseHdr(w, base);
  prev.lastHdr = *pTsPulseHdr(w, base + 7);
  cpiDescriptor *list[1] = {&prev};
  // All pulses are recent (the clock stands still): no catch-up.
  ASSERT_TRUE(lIntFindNextCPI_kernel(list, &out, false, true, &ctx));
  EXPECT_FALSE(out.lContiguous);
  EXPECT_EQ(out.lastHdr.iSeqNum, iTsSeqAtAge(w, 0.4f));
  EXPECT_LT(out.fStartAge, 0.41f);
  // Close behind, the search goes on after the previous CPI.
  prev.firstHdr = *pTsPulseHdr(w, newest() - 30);
  prev.lastHdr = *pTsPulseHdr(w, newest() - 23);
  ASSERT_TRUE(lIntFindNextCPI_kernel(list, &out, false, true, &ctx));
  EXPECT_TRUE(out.lContiguous);
  EXPECT_EQ(out.lastHdr.iSeqNum, newest() - 22 + 8);
}

// Fallen behind (every pulse 3 s old): the kernel steps ahead to the last
// CPI that still has n (single) or 4 n (continuous) pulses after it.
TEST_F(Cpi, BehindTheSearchCatchesUp) {
  putInfo();
  putUniform(100);
  uint32_t base = newest() - 99;
  raystest::advanceMs(3000);
  cpiFinderCtx ctx = context(8, 1, lIntFindNextCPI_uniform);
  cpiDescriptor prev{}, out{};
  prev.nPulses = 8;
  prev.firstHdr = *pTsPulseHdr(w, base);
  prev.lastHdr = *pTsPulseHdr(w, base + 7);
  cpiDescriptor *list[1] = {&prev};
  struct Case {
    bool notContinuous;
    uint32_t follow;   // pulses after the CPI's last
  };
  for (Case k : {Case{true, 8}, Case{false, 32}}) {
    ASSERT_TRUE(lIntFindNextCPI_kernel(list, &out, false, k.notContinuous, &ctx));
    EXPECT_EQ(out.lastHdr.iSeqNum, newest() - k.follow) << k.notContinuous;
    EXPECT_EQ(out.firstHdr.iSeqNum, newest() - k.follow - 7);
    EXPECT_EQ(out.nPulses, 8);
    EXPECT_FALSE(out.lContiguous);
  }
  // Young pulses: the contiguous CPI is taken as it is.
  putUniform(20);
  prev.firstHdr = *pTsPulseHdr(w, newest() - 30);
  prev.lastHdr = *pTsPulseHdr(w, newest() - 23);
  ASSERT_TRUE(lIntFindNextCPI_kernel(list, &out, false, true, &ctx));
  EXPECT_TRUE(out.lContiguous);
  EXPECT_EQ(out.lastHdr.iSeqNum, newest() - 22 + 8);
}

// Where the kernel begins the search: after a first or empty previous CPI at
// the oldest pulse of the newest pulse-info run, else by the start rule.
namespace startrec {
uint32_t start;
bool contiguous;
int calls;
bool finder(cpiDescriptor *const *, cpiDescriptor *, bool, bool c, uint32_t s, const cpiFinderCtx *) {
  start = s;
  contiguous = c;
  ++calls;
  return false;
}
} // namespace startrec

TEST_F(Cpi, KernelStartRules) {
  putInfo();
  putUniform(5);
  putInfo();   // a new pulse info: a new run
  putUniform(20);
  uint32_t run = newest() - 19;
  cpiDescriptor prev{}, out{};
  prev.nPulses = 4;
  prev.firstHdr = *pTsPulseHdr(w, run + 3);
  prev.lastHdr = *pTsPulseHdr(w, run + 6);
  cpiDescriptor empty{};
  struct Case {
    bool first;
    const cpiDescriptor *prev;
    int rule;
    uint32_t start;
    bool contiguous;
  };
  const Case cases[] = {
      {true, &prev, 1, run, false},    {false, &empty, 1, run, false},  {false, &prev, 0, run + 6, true},
      {false, &prev, 1, run + 7, true}, {false, &prev, 2, run + 4, true},
  };
  for (const Case &k : cases) {
    cpiFinderCtx ctx = context(8, k.rule, startrec::finder);
    cpiDescriptor *list[1] = {const_cast<cpiDescriptor *>(k.prev)};
    startrec::calls = 0;
    EXPECT_FALSE(lIntFindNextCPI_kernel(list, &out, k.first, true, &ctx));
    ASSERT_EQ(startrec::calls, 1) << k.rule;
    EXPECT_EQ(startrec::start, k.start) << k.first << " rule " << k.rule;
    EXPECT_EQ(startrec::contiguous, k.contiguous) << k.first << " rule " << k.rule;
  }
  // The rule names a pulse that has not arrived: no search.
  prev.lastHdr = *pTsPulseHdr(w, newest());
  cpiFinderCtx ctx = context(8, 1, startrec::finder);
  cpiDescriptor *list[1] = {&prev};
  startrec::calls = 0;
  EXPECT_FALSE(lIntFindNextCPI_kernel(list, &out, false, true, &ctx));
  EXPECT_EQ(startrec::calls, 0);
}

TEST_F(Cpi, WaitTimeoutFollowsThePrf) {
  // isamp 1,024 at 100 Hz would be 12.3 s: limited to 5.5 s.  Here only the
  // lower limit is waited for: 8 pulses at 1,000 Hz give 1 s (25 polls).
  putInfo();
  putUniform(2);
  resetCpiFinding();
  cpiDescriptor c{};
  zg()->options.lShowCPIs = 0;
  waitForNextCPI(&c, true);
  EXPECT_EQ(c.nPulses, 0);
  EXPECT_TRUE(c.lFirstCpi);
  EXPECT_EQ(c.iCpiNumber, 0);
  EXPECT_EQ(iCpiCount, 1);
}

// Processing (re)started (PROC after a set-up command): the first CPI is
// the next whole CPI after the newest pulse at the start, found as soon as
// its pulses are there, and the CPIs after it follow on.
TEST_F(Cpi, RestartedProcessingFindsTheNextWholeCpi) {
  zg()->options.lShowCPIs = 0;
  putInfo();
  putUniform(100);
  resetCpiFinding();
  const uint32_t start = newest();
  putUniform(30);
  cpiDescriptor c{};
  waitForNextCPI(&c, false);
  ASSERT_EQ(c.nPulses, 8);
  EXPECT_GT(static_cast<int32_t>(c.firstHdr.iSeqNum - start), 0);
  EXPECT_LE(static_cast<int32_t>(c.firstHdr.iSeqNum - start), 8);
  EXPECT_EQ(c.lastHdr.iSeqNum, c.firstHdr.iSeqNum + 7);
  EXPECT_TRUE(c.lFirstCpi);
  // The ray path puts it into the history.
  cpiHistory.iNewest = (cpiHistory.iNewest + 1) % CPI_HISTORY;
  cpiHistory.entry[cpiHistory.iNewest] = c;
  // The next one follows the first: hold-off 100 %, one CPI further on.
  cpiDescriptor d{};
  waitForNextCPI(&d, false);
  ASSERT_EQ(d.nPulses, 8);
  EXPECT_EQ(d.lastHdr.iSeqNum, c.lastHdr.iSeqNum + 9);
  EXPECT_FALSE(d.lFirstCpi);
}

// A new set-up arrives just after the start: the CPI that spans both pulse
// infos is passed over and the first CPI lies wholly in the new one.
TEST_F(Cpi, RestartedProcessingSkipsTheSetupChange) {
  zg()->options.lShowCPIs = 0;
  putInfo();
  putUniform(100);
  resetCpiFinding();
  const uint32_t start = newest();
  putUniform(3);
  putInfo();
  const uint32_t firstNew = newest() + 1;
  putUniform(30);
  cpiDescriptor c{};
  waitForNextCPI(&c, false);
  ASSERT_EQ(c.nPulses, 8);
  EXPECT_GE(static_cast<int32_t>(c.firstHdr.iSeqNum - firstNew), 0);
  EXPECT_GT(static_cast<int32_t>(c.firstHdr.iSeqNum - start), 0);
  EXPECT_TRUE(c.lFirstCpi);
}

} // namespace
