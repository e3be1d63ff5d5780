// Acquisition across the changes a host makes between rays: a noise sample
// (its own range mask of 256 bins, then the host's again) followed at once
// by rays, and a receiver taken over and set up again.  Neither may end in
// an error line ("No room to store unpacked (I,Q)", or any restart of the
// acquisition), and from the first pulse of the host's mask on the stream
// holds every pulse the card made: consecutive card time tags one PRT apart.
#include <cmath>

#include "takeover_rig.h"
#include "zel8main/menus.h"
#include "zel8ts_reader.h"

namespace {

constexpr float kPrf = 1000;      // Hz
constexpr float kSyMHz = 72;      // the rig's SY clock
constexpr int kBins = 50;         // the host's mask: bins 1..50 and the burst sample
constexpr int kNoiseVecs = 257;   // the noise sample's 256 bins and the burst sample
constexpr int kWider = 80;        // the mask a host loads while acquisition runs: bins 1..80

class AqRestarts : public TakeoverRig {
protected:
  // The receiver held by this program, set up for the radar with the
  // host's mask, and the IQ-Data thread acquiring.
  void start() {
    ASSERT_NO_FATAL_FAILURE(setUpCard("card zel8rx 0 rev=3\nnoise power=-60\n", kPrf, kBins));
    zg()->iMaskBins = kBins;
    memcpy(zg()->rangeMaskBits, mask, sizeof mask);
    ASSERT_NO_FATAL_FAILURE(runThread());
    aqRequestStart();
    ASSERT_EQ(zm.aqAck, 1) << allSaid();
  }

  // The pulses published from sequence number `from` on, once `want` have
  // come: each of the host's mask, consecutive in the stream and on the
  // card (time tags one PRT apart; a pulse lost between shows as two or
  // more), the first no later than the card's pulse `firstDue`.
  void hostPulsesWhole(uint32_t from, int firstDue, int want) {
    ASSERT_TRUE(waitPulses(firstDue - 1, 1)) << allSaid();
    uint32_t due[2] = {0, 0};
    Zel8RxReadHeaderSlot(zm.rx[0], due, firstDue & 0xFFFF);
    const uint32_t prt = static_cast<uint32_t>(std::lround(kSyMHz * 1e6 / kPrf));
    std::vector<zel8PulseHdr> after;
    ASSERT_TRUE(eventually([&] {
      after = published(from);
      return after.size() >= static_cast<size_t>(want);
    })) << "too few pulses\n" << allSaid();
    const int32_t late = static_cast<int32_t>(after[0].iSysTime - due[0]);
    EXPECT_LE(late, static_cast<int32_t>(prt / 2))
        << "the first pulse published came " << late / double(prt) << " PRTs after the first one due\n" << allSaid();
    for (size_t j = 0; j < after.size(); j++) {
      const zel8PulseHdr &b = after[j];
      ASSERT_EQ(b.iNumVecs, kBins + 1) << "pulse " << b.iSeqNum << "\n" << allSaid();
      if (j == 0) continue;
      const zel8PulseHdr &a = after[j - 1];
      ASSERT_EQ(b.iSeqNum, a.iSeqNum + 1);
      const uint32_t dt = b.iSysTime - a.iSysTime;
      ASSERT_NEAR(static_cast<double>(dt), prt, prt * 0.01)
          << "pulses " << a.iSeqNum << " and " << b.iSeqNum << ": " << dt / double(prt) << " PRTs apart";
    }
  }

  // The host's mask widened to kWider bins, loaded as the host loads it.
  void loadWiderMask(uint16_t (&wider)[512]) {
    memset(wider, 0, sizeof wider);
    for (int i = 1; i <= kWider; i++) wider[i >> 4] |= static_cast<uint16_t>(1u << (i & 15));
    zg()->iMaskBins = kWider;
    loadRangeMaskBits(wider);
  }

  // The pulses published from sequence number `from` on, once 100 of the
  // wider mask have come.
  bool widerPulsesCame(uint32_t from, std::vector<zel8PulseHdr> *after) {
    return eventually([&] {
      *after = published(from);
      int n = 0;
      for (const zel8PulseHdr &h : *after) n += h.iNumVecs == kWider + 1;
      return n >= 100;
    });
  }
};

// What zel8rays does before its first rays: a noise sample (SNOISE stops
// processing first), then a PROC at once, which starts processing again;
// first right after the start, then after the card was taken over, given
// back and set up again by the HostCmds thread (which stops processing
// around it, as between two rays of a continuous request).
TEST_F(AqRestarts, RaysRightAfterANoiseSampleLoseNoPulse) {
  ASSERT_NO_FATAL_FAILURE(start());
  const bool takenOver[] = {false, false, true, false, true};
  for (size_t round = 0; round < std::size(takenOver); round++) {
    SCOPED_TRACE("round " + std::to_string(round) + (takenOver[round] ? ", after a takeover" : ""));
    const size_t from = saidSoFar();
    if (takenOver[round]) {
      ASSERT_NO_FATAL_FAILURE(takeOver());
      ASSERT_TRUE(eventually([] { return !lRxSetUpForRadar() && lAqCardRestartWanted(); })) << allSaid(from);
      ASSERT_NO_FATAL_FAILURE(letGo());
      ASSERT_TRUE(aqReclaimCards()) << allSaid(from);
      aqRequestStop();
      ASSERT_TRUE(aqServiceCardRestart());
      ASSERT_TRUE(lRxSetUpForRadar()) << allSaid(from);
      EXPECT_EQ(linesWith("set up again", from), 1u) << allSaid(from);
    }
    aqRequestStop();
    noiseSample();
    ASSERT_EQ(zg()->gparmBlock[8] & 0x83, 0) << allSaid(from);
    const uint32_t seq = zm.ts0->pCtrl->iNextSeqNum;
    aqRequestStart();
    ASSERT_EQ(zm.aqAck, 1);
    // The acquisition starts from the card's newest pulse (which only
    // delimits the next): every later pulse reaches the stream.
    const int newest = iZel8RxNewestPulse(zm.rx[0]);
    ASSERT_NO_FATAL_FAILURE(hostPulsesWhole(seq, newest + 1, 150));
    EXPECT_EQ(linesWith("No room to store unpacked", from), 0u) << allSaid(from);
    EXPECT_EQ(linesWith("acquisition restarted", from), 0u) << allSaid(from);
    EXPECT_EQ(linesWith("Bad pulse length", from), 0u) << allSaid(from);
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

// A host mask loaded while acquisition runs (no host stops processing for
// it here): acquisition starts anew without an error line, and the pulses
// of the new mask are published under a pulse info that names that mask.
TEST_F(AqRestarts, AMaskLoadedWhileAcquiringRestartsQuietly) {
  ASSERT_NO_FATAL_FAILURE(start());
  const size_t from = saidSoFar();
  uint16_t wider[512];
  loadWiderMask(wider);
  const uint32_t seq = zm.ts0->pCtrl->iNextSeqNum;
  std::vector<zel8PulseHdr> after;
  ASSERT_TRUE(widerPulsesCame(seq, &after)) << allSaid(from);
  for (const zel8PulseHdr &h : after) {
    if (h.iNumVecs != kWider + 1) continue;
    const zel8PulseInfo *info = pTsPulseInfoOf(zm.ts0, &h);
    ASSERT_NE(info, nullptr);
    int bits = 0;
    for (uint16_t w : info->iRangeMask) bits += __builtin_popcount(w);
    EXPECT_EQ(memcmp(info->iRangeMask, wider, sizeof wider), 0)
        << "pulse " << h.iSeqNum << " of " << h.iNumVecs << " samples under a pulse info of " << bits << " bins";
    if (HasFailure()) break;
  }
  EXPECT_EQ(linesWith("No room to store unpacked", from), 0u) << allSaid(from);
  EXPECT_EQ(linesWith("acquisition restarted", from), 0u) << allSaid(from);
}


// The samples of a pulse taken with the bins of a pulse info's mask: one
// a bin and the burst sample.
int maskVecs(const uint16_t *mask) {
  int bits = 0;
  for (int w = 0; w < 512; w++) bits += __builtin_popcount(mask[w]);
  return bits + 1;
}

// A host mask loaded while a pass is inside a transfer (the bus holds the
// transfer 2 s, well inside the driver's 5 s and the 4 s the card's ring
// takes to fill): no line is said but the stall's own, acquisition starts
// anew with the new mask, and every pulse published, before the load and
// after it, holds the samples of the mask its pulse info names.
TEST_F(AqRestarts, AMaskLoadedWhileAPassIsInsideItsTransferRestartsQuietly) {
  ASSERT_NO_FATAL_FAILURE(start());
  const uint32_t seq = zm.ts0->pCtrl->iNextSeqNum;
  ASSERT_TRUE(eventually([&] { return published(seq).size() >= 20; })) << allSaid();
  const size_t from = saidSoFar();
  char node[] = "zel8rx-0", fault[] = "dma-stall=2000";
  char *argv[] = {node, fault};
  ASSERT_EQ(vezsim_inject(2, argv, stderr), 0);
  // The stalled transfer: one in flight for a tenth of its stall already.
  Zel8RxUnit *card = zm.rx[0];
  ASSERT_TRUE(eventually([card] {
    return iZel8RxBusyNowDMA(card) != 0 && ElapsedMsClamp(GetTimeMs() - card->iDmaStartMs) >= 200;
  })) << allSaid(from);
  const uint32_t transfer = card->iDmaStartMs;
  uint16_t wider[512];
  loadWiderMask(wider);
  ASSERT_TRUE(iZel8RxBusyNowDMA(card) != 0 && card->iDmaStartMs == transfer)
      << "the transfer ended before the mask went in\n" << allSaid(from);

  std::vector<zel8PulseHdr> after;
  ASSERT_TRUE(widerPulsesCame(seq, &after)) << allSaid(from);
  int before = 0;
  for (const zel8PulseHdr &h : after) {
    const zel8PulseInfo *info = pTsPulseInfoOf(zm.ts0, &h);
    ASSERT_NE(info, nullptr) << "pulse " << h.iSeqNum;
    ASSERT_EQ(h.iNumVecs, maskVecs(info->iRangeMask)) << "pulse " << h.iSeqNum << "\n" << allSaid(from);
    before += h.iNumVecs == kBins + 1;
  }
  EXPECT_GE(before, 20);
  for (const SaidLine &line : saidLines("", from))
    EXPECT_NE(line.second.find("stalled for"), std::string::npos) << line.second;
}

}  // namespace
