// Ray output words: header groups, time-series samples, spectra, the test
// pattern, empty-ray sizes, special requests, the bin offset and the history.
#include <cmath>

#include "datatypes.h"
#include "test_rays_fixture.h"

namespace {

using Output = raystest::RayTree;

TEST_F(Output, TimeSeriesSamples8And16Bit) {
  zel8Mmproc *mm = pMmproc();
  setBins(2);
  nvLive()->opprm.isamp = 1;
  mm->nPulses = 1;
  mm->nChannels = 1;
  mm->results[0].lValid = 1;
  mm->results[1].lValid = 0;
  mm->iq[0] = {0.5f, -1.0f};
  zg()->iSpecialOutput = 1;
  // log10(1.25) / (-1000 x 0.1 / 65536) = -63.51 -> -64 + 3584 = 3520.
  outputTimeSeriesChannel(2, 0);
  wout_fflush();
  EXPECT_EQ(words(), (std::vector<uint16_t>{0x8040, 3520 >> 4, 0, 0}));

  zg()->iSpecialOutput = 2;
  nvLive()->lIQPackHiSNR = 1;
  outputTimeSeriesChannel(2, 0);
  wout_fflush();
  EXPECT_EQ(words(), (std::vector<uint16_t>{iPackFloat16One(0.5f, 1), iPackFloat16One(-1.0f, 1), 3520, 0, 0, 0}));

  // Limits: no power gives -20 (the largest code here), full clip of I and Q.
  zg()->iSpecialOutput = 1;
  mm->iq[0] = {0.0f, 0.0f};
  outputTimeSeriesChannel(1, 0);
  mm->iq[0] = {2.0f, -2.0f};
  outputTimeSeriesChannel(1, 0);
  wout_fflush();
  EXPECT_EQ(words(), (std::vector<uint16_t>{0x0000, 4095 >> 4, 0x807F, 2992 >> 4}));
}

TEST_F(Output, SplitTimeSeriesOfTwoReceivers) {
  installMajorMode(MODE_PPP);   // splits the series
  zg()->iRxMode = 1;
  zel8Mmproc *mm = pMmproc();
  setBins(3);
  nvLive()->opprm.isamp = 1;
  mm->nPulses = 1;
  mm->nChannels = 2;
  for (int b = 0; b < 3; ++b) {
    mm->results[b].lValid = 1;
    mm->iq[2 * b] = {0.25f, 0};     // channel 0
    mm->iq[2 * b + 1] = {0.5f, 0};  // channel 1
  }
  zg()->iSpecialOutput = 1;
  outputTimeSeries();
  std::vector<uint16_t> v = words();
  // 3 samples: 1 of channel 0, a zero sample, 1 of channel 1.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0], 0x20);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], 0x40);
  // Vertical polarization with cross-polar receivers: channel 1 first.
  nvLive()->opprm.iflags = 1 << 12;
  outputTimeSeries();
  v = words();
  EXPECT_EQ(v[0], 0x40);
  EXPECT_EQ(v[4], 0x20);
}

TEST_F(Output, SpectraOrderAndCodes) {
  installMajorMode(MODE_FFT);   // the compute processes deliver the spectra
  zel8Mmproc *mm = pMmproc();
  setBins(2);
  nvLive()->opprm.isamp = 48;   // 32 points
  mm->nPulses = 48;
  mm->nChannels = 1;
  mm->results[0].lValid = 1;
  mm->results[1].lValid = 0;
  for (int f = 0; f < 48; ++f) mm->work[f] = 2.0f;   // 1000 log10(1) = 0
  mm->work[16] = 20.0f;   // Doppler index 0 is point N/2
  mm->work[15] = 0.0f;    // index 1
  outputSpectra();
  std::vector<uint16_t> v = words();
  ASSERT_EQ(v.size(), 64u);
  EXPECT_EQ(v[0], 1000);
  EXPECT_EQ(v[1], 0);        // invalid bin
  EXPECT_EQ(v[2], 0x8000);   // no power
  EXPECT_EQ(v[4], 0);
  // Any size when both the setup and iflags bit 10 allow it.
  nvLive()->lAnySizeSpec = 1;
  nvLive()->opprm.iflags = 0x400;
  outputSpectra();
  EXPECT_EQ(words().size(), 96u);
}

TEST_F(Output, SpectraComputedHereForPulsePair) {
  installMajorMode(MODE_PPP);   // the compute processes deliver no spectra
  zel8Mmproc *mm = pMmproc();
  setBins(1);
  nvLive()->opprm.isamp = 16;
  mm->nPulses = 16;
  mm->nChannels = 1;
  mm->results[0].lValid = 1;
  for (int p = 0; p < 16; ++p) {
    double a = 2 * M_PI * 4 * p / 16;   // Doppler point 4
    mm->iq[p] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  outputSpectra();
  std::vector<uint16_t> v = words();
  ASSERT_EQ(v.size(), 16u);
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (static_cast<int16_t>(v[i]) > static_cast<int16_t>(v[best])) best = i;
  EXPECT_EQ(best, 4);   // (N/2 + N - i) mod N = 4: i = 4
}

TEST_F(Output, SpecialRequestWordAndEmptySizes) {
  nvLive()->opprm.iflags = 2 << 12;   // FFT refuses everything here: no wait
  installMajorMode(MODE_FFT);
  iRayHeaderConfig = 0;
  setBins(5);
  nvLive()->opprm.isamp = 48;
  processRay(6 | (3 << 5) | (1u << 14) | (3u << 10));
  EXPECT_EQ(zg()->iSpecialOutput, 0x34u);
  EXPECT_EQ(words().size(), 48u * 5);
  processRay(6 | (3 << 5) | (2u << 14));
  EXPECT_EQ(zg()->iSpecialOutput, 2u);
  EXPECT_EQ(words().size(), 3u * 48 * 5);
  processRay(6 | (3 << 5));
  EXPECT_EQ(zg()->iSpecialOutput, 1u);
  EXPECT_EQ(words().size(), 2u * 48 * 5);
  zg()->iOutputBins = 3;
  processRay(6 | (1u << 15) | (1u << 7) | (1u << 25) | (1u << 13));
  EXPECT_EQ(zg()->iSpecialOutput, 0u);
  EXPECT_EQ(words().size(), 2u * 3 + 3 * 3);
  // 45 entries: the index has gone round once after 46 rays.
  EXPECT_EQ(cpiHistory.iNewest, 4);
  for (int i = 0; i < 42; ++i) processRay(6);
  EXPECT_EQ(cpiHistory.iNewest, 1);
}

TEST_F(Output, HeaderGroups) {
  putInfo();
  putUniform(1);
  cpiDescriptor c{};
  c.firstHdr = *pTsPulseHdr(w, newest());
  c.firstHdr.iAz = 0x1235;
  c.firstHdr.iTgBank = 9;
  c.firstHdr.iMSecUTC = 765;
  c.firstHdr.iTimeUTC = 0x12345678;
  c.firstHdr.iSysTime = 0x9ABCDEF0;
  c.lastHdr = c.firstHdr;
  c.lastHdr.iAz = 0x2224;
  c.lastHdr.iPrevPRT = 36000;
  c.nPulses = 0x10020;
  c.iMismatch = 0x88;
  c.lLowPrf = 1;
  zg()->iUnfoldCode = 2;
  nvLive()->tblank = 0x10000;
  iRayHeaderConfig = 0x7EF;   // all but the GPARM block
  outputRayHeader(&c, false);
  std::vector<uint16_t> want = {0x1234, c.firstHdr.iEl, 0x2225, c.lastHdr.iEl, 1200, 0x20, 765,
                                0x15,   // low PRF, sector bank 1
                                765, 0x5678, 0x1234, 0x88, 0xDEF0, 0x9ABC, 0, 3, 0, 'S' | ('U' << 8),
                                'R' | ('V' << 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(words(), want);
  outputRayHeader(&c, true);
  std::vector<uint16_t> v = words();
  EXPECT_EQ(v[2], 0x2224);   // empty: bit 0 of the last azimuth clear
  EXPECT_EQ(v[7], 0x17);
  // No header at all with iflags bit 11.
  nvLive()->opprm.iflags = 0x800;
  outputRayHeader(&c, false);
  EXPECT_TRUE(words().empty());
}

TEST_F(Output, TestPatternOverwritesTheArrays) {
  zel8Mmproc *mm = pMmproc();
  setBins(7);
  zel8NV *nv = nvLive();
  nv->isr_inuse = 1;
  nv->isr_startbin = 1;
  nv->isr_width = 2;
  nv->isr_count = 2;
  nv->isr_datastart = 0xFE;
  nv->isr_rangeinc = 3;
  for (int b = 0; b < 7; ++b) mm->avgResults[b].lValid = 1;
  outputMomentWords(1u << 12);   // VEL
  EXPECT_EQ(words(), (std::vector<uint16_t>{0, 0xFE, 0xFE, 0x01, 0x01, 0, 0}));
  nv->opprm.iflags = 0x200;   // 16-bit values
  outputMomentWords(1u << 12);
  EXPECT_EQ(words(), (std::vector<uint16_t>{0, 0xFE, 0xFE, 0x101, 0x101, 0, 0}));
}

TEST_F(Output, BinOffsetOfTheAcquiredBins) {
  auto info = std::make_unique<zel8PulseInfo>();
  auto set = [](uint16_t *m, int b) { m[b >> 4] |= static_cast<uint16_t>(1u << (b & 15)); };
  zel8Global *g = zg();
  std::memset(g->rangeMaskBits, 0, sizeof g->rangeMaskBits);
  set(g->rangeMaskBits, 4);
  for (int b : {0, 2, 6}) set(info->iRangeMask, b);
  EXPECT_EQ(iCpiBinOffset(info.get()), 1);   // bins 2 and 6 equally near: the earlier
  set(info->iRangeMask, 5);
  EXPECT_EQ(iCpiBinOffset(info.get()), 2);   // bin 5
  std::memset(info->iRangeMask, 0, sizeof info->iRangeMask);
  for (int b : {0, 1}) set(info->iRangeMask, b);
  EXPECT_EQ(iCpiBinOffset(info.get()), 2);   // none at or after: bins up to it
}

} // namespace
