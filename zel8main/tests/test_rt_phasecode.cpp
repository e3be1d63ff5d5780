// Phase codes and PRT sequences: the phase sequence types, their
// combination with PRT lists, batch and sector sequences, and the per-CPI
// phase-code check.
#include <gtest/gtest.h>

#include <cmath>

#include "rt_fixture.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"

namespace {

// Builds pulse sequences from settings in the live NV record and the global record and checks them
// entry by entry. iMakePhaseSequence gives the transmit phases, iBuildPulseSequence pairs them
// with a PRT list and the polarization, and sectorTrigSequence yields one trigger bank per call.
// CodedCpi feeds lPhaseCodeCheck with made-up burst phases. The fixture clears sectorTrigWord and
// the mode hooks before each test, since both outlive a test, and out is one static array that
// successive builds overwrite.
class RtSeq : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    sectorTrigWord = 0;
    modeHooks = modeHookTable{};
  }
  static pulseSeqEntry out[PSEQ_MAX];
};
pulseSeqEntry RtSeq::out[PSEQ_MAX];

TEST_F(RtSeq, SquareSumCodeAndBitMask) {
  uint16_t ph[PSEQ_MAX];
  // The squares of 0 to 31 add up to 10416, a multiple of 16, so the code repeats after 32 pulses
  // and a request for 64 returns one period.
  ASSERT_EQ(iMakePhaseSequence(ph, 3, 0, 8, 64), 32);
  const int want[8] = {0, 0, 1, 5, 14, 14, 7, 11};   // running sums of k^2 modulo 16
  for (int i = 0; i < 8; i++) EXPECT_EQ(ph[i], want[i] << 12) << i;
  ASSERT_EQ(iMakePhaseSequence(ph, 3, 0, 2, 64), 32);
  for (int i = 0; i < 8; i++) EXPECT_EQ(ph[i], (want[i] << 12) & 0xC000) << i;
}

TEST_F(RtSeq, IdleRandomAndHostTable) {
  uint16_t ph[PSEQ_MAX];
  ASSERT_EQ(iMakePhaseSequence(ph, 0, 0x1234, 8, 10), 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(ph[i], 0x1200);
  srand48(7);
  ASSERT_EQ(iMakePhaseSequence(ph, 1, 0, 4, 2000), PSEQ_MAX);
  int distinct = 0;
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(ph[i] & 0x0FFF, 0);
    distinct += ph[i] != ph[0];
  }
  EXPECT_GT(distinct, 0);
  EXPECT_EQ(iMakePhaseSequence(ph, 0, 0, 8, 0), 1);
  // A host table overrides the set-up and keeps its own count.
  zg()->nPhaseCodes = 3;
  zg()->phaseCodeTable[0] = 0xFFFF;
  zg()->phaseCodeTable[2] = 0x4321;
  ASSERT_EQ(iMakePhaseSequence(ph, 3, 0, 4, 64), 3);
  EXPECT_EQ(ph[0], 0xF000);
  EXPECT_EQ(ph[2], 0x4000);
}

TEST_F(RtSeq, AlternatingPolarizationMakesEvenCounts) {
  uint16_t ph[PSEQ_MAX];
  // The polarization choice sits in bits 12 and up; value 2 alternates per pulse, so 63 must grow
  // to 64 or the repeated sequence would put two equal polarizations side by side.
  nvLive()->opprm.iflags = 2 << 12;
  EXPECT_EQ(iMakePhaseSequence(ph, 0, 0, 8, 63), 64);
  prtList l{1, {1000}};
  ASSERT_EQ(iBuildPulseSequence(out, &l, 63), 64);
  EXPECT_EQ(out[0].iPolSwitch, 0x00);
  EXPECT_EQ(out[0].iFlags, 0);
  EXPECT_EQ(out[1].iPolSwitch, 0xFF);
  EXPECT_EQ(out[1].iFlags, PSEQ_NORMAL);
  nvLive()->opprm.iflags = 1 << 12;   // vertical
  ASSERT_EQ(iBuildPulseSequence(out, &l, 5), 5);
  EXPECT_EQ(out[0].iPolSwitch, 0xFF);
  EXPECT_EQ(out[0].iFlags, PSEQ_NORMAL);
}

TEST_F(RtSeq, LeastCommonMultipleOfPhasesAndPrts) {
  zel8NV *nv = nvLive();
  nv->lphcode_inuse = 1;
  nv->iphcode_seq = 3;
  nv->iphcode_nbits = 8;
  prtList three{3, {1000, 1100, 1200}};
  // 32 phases and 3 PRTs line up again after 96 pulses, so the request for 40 is raised. Pulse 95
  // has PRT 95 % 3 = 2, and pulse 34 has phase 34 % 32 = 2.
  ASSERT_EQ(iBuildPulseSequence(out, &three, 40), 96);
  EXPECT_FLOAT_EQ(out[95].fPrtUSec, 1200);
  EXPECT_EQ(out[33].iTxPhase, 0);     // phase 1 of the code
  EXPECT_EQ(out[34].iTxPhase, 1 << 12);
  nv->iphcode_seq = 1;
  prtList five{5, {1, 2, 3, 4, 5}};
  EXPECT_EQ(iBuildPulseSequence(out, &five, 256), PSEQ_MAX);
}

TEST_F(RtSeq, DefaultUsesHostPrtListElseThePrf) {
  nvLive()->opprm.isamp = 4;
  ASSERT_EQ(defaultPrtSequence(out, 1000, nullptr), 4);
  EXPECT_FLOAT_EQ(out[3].fPrtUSec, 1000);
  zg()->nPrtList = 2;
  zg()->fPrtList[0] = 500;
  zg()->fPrtList[1] = 700;
  ASSERT_EQ(defaultPrtSequence(out, 1000, nullptr), 4);
  EXPECT_FLOAT_EQ(out[1].fPrtUSec, 700);
  clearPrtSequence();
  EXPECT_EQ(zg()->nPrtList, 0);
}

TEST_F(RtSeq, SectorSequenceYieldsTwoBanksPerSector) {
  zel8Global *g = zg();
  g->prfSectors[0] = zel8PrfSector{0, 100, 0, 100, 800, 1, {}};
  // Only sectors 0 and 3 hold a PRF; the calls skip the empty ones. Banks are 6 + 2 * sector plus
  // 0 or 1, so sector 3 gets 12 and 13. The second bank runs at 3/4 of the first PRF, 600 for 800,
  // and 3000 is first cut to 2000, which gives 1500.
  g->prfSectors[3] = zel8PrfSector{0, 100, 0, 100, 3000, 1, {}};
  g->iUnfoldCode = 2;
  nvLive()->opprm.isamp = 1;
  zel8Pwdef pw{};
  pw.fmaxprf = 2000;
  iTrigWarnFlags = 0;
  int bank = 99;
  const int wantBank[4] = {6, 7, 12, 13};
  const float wantPrt[4] = {1e6f / 800, 1e6f / 600, 1e6f / 2000, 1e6f / 1500};
  for (int k = 0; k < 4; k++) {
    ASSERT_EQ(sectorTrigSequence(out, nullptr, &bank, k, &pw), 1) << k;
    EXPECT_EQ(bank, wantBank[k]);
    EXPECT_NEAR(out[0].fPrtUSec, wantPrt[k], 0.01) << k;
  }
  EXPECT_EQ(sectorTrigSequence(out, nullptr, &bank, 4, &pw), 0);
  EXPECT_EQ(bank, -1);
  EXPECT_EQ(sectorTrigWord & 1, 1);
  EXPECT_EQ(iTrigWarnFlags & 2, 2);   // sector 3 clipped to the pulse width's limit
  // A new trigger set-up starts over.
  ASSERT_EQ(sectorTrigSequence(out, nullptr, &bank, 0, &pw), 1);
  EXPECT_EQ(bank, 6);
}

TEST_F(RtSeq, NoSectorsNoBanks) {
  int bank = 5;
  EXPECT_EQ(sectorTrigSequence(out, nullptr, &bank, 0, nullptr), 0);
  EXPECT_EQ(bank, -1);
  EXPECT_EQ(sectorTrigWord, 0);
}

// Burst phase differences of pulses that carry the square-sum code.
struct CodedCpi {
  zel8PulseHdr hdr[64];
  zel8PulseHdr *list[64];
  cpiDescriptor cpi{};
  explicit CodedCpi(int n, bool scramble) {
    uint16_t prev = 0;
    uint32_t s = 0;
    for (int i = 0; i < 64; i++) {
      uint16_t ph = uint16_t((s & 0xF) << 12);
      s += uint32_t((i % 32) * (i % 32));
      if (i % 32 == 31) s = 0;
      hdr[i] = zel8PulseHdr{};
      // The burst argument is the previous phase minus this one, wrapping in 16 bits: pulse 3
      // gives 0x1000 - 0x5000 = 0xC000.
      hdr[i].RX[0].iBurstArg = scramble ? uint16_t(i * i * 977 + 12345) : uint16_t(prev - ph);
      prev = ph;
      // The pointers lead into this object's own hdr, so a copied CodedCpi would still refer to
      // the original.
      list[i] = &hdr[i];
    }
    cpi.nPulses = n;
  }
};

TEST_F(RtSeq, PhaseCodeCheck) {
  nvLive()->iphcode_seq = 3;
  phaseCodeResult r{};
  CodedCpi good(37, false);   // tested over 32 pulses
  EXPECT_FALSE(lPhaseCodeCheck(&r, &good.cpi, good.list));
  EXPECT_EQ(r.lError, 0);
  uint32_t seen = 0;
  for (int o = 0; o < 8; o++) seen |= 1u << r.step[0].iCodes[o];
  // Eight entries that fill the eight odd bits of 0xAAAA mean that the odd codes 1 to 15 occur
  // once each, in whatever order.
  EXPECT_EQ(seen, 0xAAAAu);
  for (int o = 0; o < 8; o++)
    EXPECT_NEAR(std::hypot(r.step[1].fPhasors[o][0], r.step[1].fPhasors[o][1]), 1.0, 1e-4);
  CodedCpi bad(32, true);
  EXPECT_TRUE(lPhaseCodeCheck(&r, &bad.cpi, bad.list));
  EXPECT_EQ(r.lError, 1);
  nvLive()->iphcode_seq = 1;   // other codes are not tested
  EXPECT_FALSE(lPhaseCodeCheck(&r, &bad.cpi, bad.list));
  EXPECT_EQ(r.lError, 0);
}

// Without a record the result goes to zel8_global, where the compute
// processes read it.
TEST_F(RtSeq, PhaseCodeCheckDefaultsToTheGlobalRecord) {
  nvLive()->iphcode_seq = 3;
  CodedCpi bad(32, true);
  // Cleared beforehand, so the 1 found below must come from this check.
  zg()->phaseCode.lError = 0;
  EXPECT_TRUE(lPhaseCodeCheck(nullptr, &bad.cpi, bad.list));
  EXPECT_EQ(zg()->phaseCode.lError, 1);
  CodedCpi good(32, false);
  EXPECT_FALSE(lPhaseCodeCheck(nullptr, &good.cpi, good.list));
  EXPECT_EQ(zg()->phaseCode.lError, 0);
  uint32_t seen = 0;
  for (int o = 0; o < 8; o++) seen |= 1u << zg()->phaseCode.step[0].iCodes[o];
  EXPECT_EQ(seen, 0xAAAAu);
}

} // namespace
