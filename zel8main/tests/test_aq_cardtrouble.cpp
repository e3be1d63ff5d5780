// The acquisition when its receiver gives trouble: a card whose count goes
// back during a group transfer never gives a negative count of lost pulses;
// a bus stall that costs no pulse is said once; a silent card is restarted
// as soon as its silence is said; a restart put off because another program
// took the card is said once per takeover; and every pulse's seconds and
// milliseconds give back the millisecond its angles were stamped at.
#include <regex>

#include "takeover_rig.h"
#include "vezsim/vezsim.h"
#include "zel8main/menus.h"

namespace {

// Lines that say a restart was put off, not counting the line that counts
// its repeats.
size_t putOffSaid(size_t from) {
  size_t n = 0;
  for (const auto &line : saidLines("Restart of", from))
    if (line.second.find(" more time") == std::string::npos) n++;
  return n;
}

void injectFault(const char *fault) {
  char node[] = "zel8rx-0";
  char name[32];
  snprintf(name, sizeof name, "%s", fault);
  char *argv[] = {node, name};
  ASSERT_EQ(vezsim_inject(2, argv, stderr), 0) << fault;
}

// The card at a given PRF with bins 0..bins loaded, acquiring afresh.
class AqTrouble : public TakeoverRig {
protected:
  void startCard(float prf, int bins) {
    ASSERT_TRUE(openCard("card zel8rx 0 rev=3\nnoise power=-60\n"));
    nvLive()->fprf = prf;
    pw()->fminprf = std::min(pw()->fminprf, prf);
    pw()->fmaxprf = std::max(pw()->fmaxprf, prf);
    pw()->fMaxInstPrf = std::max(pw()->fMaxInstPrf, prf);
    setupTrigTiming();
    selectPulseBank(0);
    loadBins(bins);
    ASSERT_EQ(zg()->iAcquiredBins, bins);
    ASSERT_EQ(Zel8RxTestAcquire(zm.rx[0], 4, 1), TAL_SUCCESS);  // builds the simulator's tables
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(firstPulse());
  }
  // After a clear the newest count is no pulse yet (the start count less 1):
  // waits (bounded) for the first pulse.
  bool firstPulse() {
    return eventually([] { return iZel8RxNewestPulse(zm.rx[0]) != 0xFFFF; });
  }
};

// A card whose pulse count goes back while a group of pulses is being
// moved (here: its acquisition cleared and started again, as after a
// reset) can make the acquisition find its ring overrun with the card's
// count fewer pulses past the group's first than the pulses it already
// unpacked.  The overrun is said once with a count of lost pulses that is
// never below 0.
TEST_F(AqTrouble, ACountThatGoesBackDuringAGroupNeverGivesANegativeLoss) {
  // 200 Hz, 51 samples a pulse: a DMA half (0x4000 words) holds hundreds
  // of pulses, so the card needs seconds to pass the group's first half.
  ASSERT_NO_FATAL_FAILURE(startCard(200, 50));
  constexpr int kGroup = 400;
  constexpr int kDmaHalfWords = 0x4000;
  bool shown = false;
  for (int round = 0; round < 5 && !shown; round++) {
    SCOPED_TRACE(round);
    rxAcqState st{};
    static uint32_t entries[2 * (kGroup + 1)];
    int64_t words = 0;
    ASSERT_NO_FATAL_FAILURE(readGroup(&st, entries, kGroup, &words));
    const int first = st.iLast;
    ASSERT_GT(words, kDmaHalfWords) << "a group of one transfer";
    ASSERT_LT(words, 4 * kDmaHalfWords);
    // The pulses unpacked from the first transfer.
    int inFirst = 0;
    while (inFirst < kGroup && linear(&entries[2 * (inFirst + 1)]) - linear(entries) <= kDmaHalfWords) inFirst++;
    ASSERT_GT(inFirst, 10);
    // The card starts counting again and has just passed the group's first pulse.
    Zel8RxAcquire(zm.rx[0], 0, 1);
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(eventually([first] {
      const int n = iZel8RxNewestPulse(zm.rx[0]);
      return n != 0xFFFF && n >= first;
    }));
    const size_t from = saidSoFar();
    EXPECT_TRUE(lUnpackPulseGroup(zm.rx[0], zm.ts0, entries, kGroup, static_cast<int>(words), &st));
    // Shown only when the card was still short of the pulses of the first
    // transfer when the second was checked (a loaded machine may hold this
    // thread off for longer: then the round is run again).
    const int after = (iZel8RxNewestPulse(zm.rx[0]) - first) & 0xFFFF;
    const auto lines = saidLines("(I,Q) data overrun", from);
    ASSERT_EQ(lines.size(), 1u) << allSaid(from);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0].second, m, std::regex(R"((-?\d+) pulses dropped)"))) << lines[0].second;
    EXPECT_GE(std::stoi(m[1]), 0) << lines[0].second;
    shown = after < inFirst;
    if (!shown) printf("the card ran %d pulses past the group's first before the check (%d): again\n", after, inFirst);
    Zel8RxAcquire(zm.rx[0], 0, 1);
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(firstPulse());
  }
  EXPECT_TRUE(shown) << "the card was never caught short of the first transfer's pulses";
}

// Every pulse's seconds x 1000 + milliseconds is the millisecond time its
// angles were asked for (modulo 2^32, the millisecond clock's range).  The
// angles given back carry that time (azimuth its low, elevation its high
// 16 bits), so each published header says what it was stamped with.
void anglesOfTime(uint16_t *az, uint16_t *el, uint32_t ms) {
  *az = static_cast<uint16_t>(ms & 0xFFFF);
  *el = static_cast<uint16_t>(ms >> 16);
}

TEST_F(AqTrouble, PulseSecondsAndMillisecondsAreTheTimeTheAnglesWereStampedAt) {
  modeHooks.onAnglesAtTime = anglesOfTime;
  ASSERT_NO_FATAL_FAILURE(startCard(2000, 100));
  rxAcqState st{};
  aqStartCardState(zm.rx[0], &st, 0);
  uint32_t runFrom = zm.ts0->pCtrl->iNextSeqNum;
  constexpr uint32_t kPulses = 3000;   // 1.5 s of pulses: some 1,500 distinct milliseconds
  ASSERT_TRUE(eventually([&] {
    if (iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true) < 0) {
      // Held off for the ring's time by a loaded machine: start again.
      aqStartCardState(zm.rx[0], &st, 0);
      runFrom = zm.ts0->pCtrl->iNextSeqNum;
    }
    usleep(20000);
    return zm.ts0->pCtrl->iNextSeqNum - runFrom >= kPulses;
  }));
  const std::vector<zel8PulseHdr> h = published(runFrom);
  ASSERT_GE(h.size(), static_cast<size_t>(kPulses));
  size_t wrong = 0;
  std::string firstWrong;
  for (const zel8PulseHdr &p : h) {
    const uint32_t stamped = p.iAz | (static_cast<uint32_t>(p.iEl) << 16);
    const uint32_t pulseMs = p.iTimeUTC * 1000u + p.iMSecUTC;
    EXPECT_LT(p.iMSecUTC, 1000);
    if (pulseMs != stamped) {
      if (!wrong++)
        firstWrong = std::to_string(p.iTimeUTC) + " s " + std::to_string(p.iMSecUTC) + " ms against " +
                     std::to_string(stamped);
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << h.size() << ", first: " << firstWrong;
}

// The IQ-Data thread on the card, as zel8main runs it; the test plays the
// HostCmds thread's part in a card restart.
class AqTroubleThread : public AqTrouble {
protected:
  void SetUp() override {
    AqTrouble::SetUp();
    ASSERT_NO_FATAL_FAILURE(startCard(1000, 50));
    ASSERT_NO_FATAL_FAILURE(startThread());
  }
  // What the HostCmds thread does before a ray.
  bool restartIfWanted() {
    if (!lAqCardRestartWanted() || !aqReclaimCards()) return false;
    return aqServiceCardRestart();
  }
};

// A card that stops delivering is said once ("delivered no pulse") and a
// restart asked for at once: the HostCmds thread sees the request within
// the thread's next passes, not seconds later.  The gap is taken on one
// clock: the time the line was made, and the time the request was seen
// by a loop that looks every millisecond; a restart first asked for 5 s
// after the line would leave a gap of at least 5 s.
TEST_F(AqTroubleThread, ASilentCardIsRestartedAsSoonAsItsSilenceIsSaid) {
  ASSERT_FALSE(lAqCardRestartWanted());
  const size_t from = saidSoFar();
  ASSERT_NO_FATAL_FAILURE(injectFault("stop"));
  ASSERT_TRUE(eventually([] { return lAqCardRestartWanted(); })) << allSaid(from);
  const uint32_t seen = GetTimeMs();
  const auto silent = saidLines("delivered no pulse", from);
  ASSERT_EQ(silent.size(), 1u) << allSaid(from);
  const int32_t gapMs = static_cast<int32_t>(seen - silent[0].first);
  printf("restart asked for %d ms after the silence was said\n", gapMs);
  EXPECT_GE(gapMs, 0);
  EXPECT_LT(gapMs, 2500) << allSaid(from);
  // Restarted: pulses come again.
  ASSERT_TRUE(aqReclaimCards());
  ASSERT_TRUE(aqServiceCardRestart());
  EXPECT_TRUE(eventually([from] { return !saidLines("delivers pulses again", from).empty(); })) << allSaid(from);
  EXPECT_EQ(saidLines("delivered no pulse", from).size(), 1u) << allSaid(from);
}

// While another program holds the card, each restart the IQ-Data thread
// asks for is put off; that is said at most once per takeover, however often
// the restart is asked for again (the repeats are counted in one line of
// their own, "... N more times in M s", once the card is free).  Once the card is let go, the restart
// goes through and pulses come again; a second takeover is said afresh.
TEST_F(AqTroubleThread, ARestartPutOffByATakeoverIsSaidOncePerTakeover) {
  ASSERT_EQ(iZel8RxReclaim(zm.rx[0]), TAL_SUCCESS);  // this program holds its card, as zel8main does
  for (int takeover = 0; takeover < 2; takeover++) {
    SCOPED_TRACE(takeover);
    const size_t from = saidSoFar();
    ASSERT_NO_FATAL_FAILURE(takeOver());
    // The taker's work stops the card.
    ASSERT_NO_FATAL_FAILURE(injectFault("stop"));
    // Two requests put off: the first at the silence, the next when it is
    // asked for again while the card stays away.
    int putOff = 0;
    while (putOff < 2) {
      ASSERT_TRUE(eventually([] { return lAqCardRestartWanted(); })) << allSaid(from);
      EXPECT_FALSE(restartIfWanted());
      putOff++;
    }
    EXPECT_LE(putOffSaid(from), 1u) << allSaid(from);
    // The line that says it is whole, however long the card's reason.
    for (const auto &line : saidLines("Restart of", from)) {
      if (line.second.find(" more time") != std::string::npos) continue;
      EXPECT_TRUE(line.second.size() >= 33 &&
                  line.second.compare(line.second.size() - 33, 33, "asked again while it stays silent") == 0)
          << line.second;
    }
    // Let go: the next request restarts the card.
    ASSERT_NO_FATAL_FAILURE(letGo());
    ASSERT_TRUE(eventually([this] { return restartIfWanted(); })) << allSaid(from);
    // The card, set up again, stores pulses (none were stored from it while
    // it was away, so no silence was said of it either).
    const uint32_t at = zm.ts0->pCtrl->iNextSeqNum;
    ASSERT_TRUE(eventually([at] { return zm.ts0->pCtrl->iNextSeqNum - at >= 100; })) << allSaid(from);
    EXPECT_LE(putOffSaid(from), 1u) << allSaid(from);
  }
}

// A bus stall of 300 ms, too short for the card to overrun its ring (1 kHz
// of 51 samples fill it in seconds), is said exactly once, with no pulse
// dropped, however many passes follow.
TEST_F(AqTroubleThread, AStallThatDropsNoPulseIsSaidOnce) {
  const size_t from = saidSoFar();
  char node[] = "zel8rx-0", fault[] = "dma-stall=300";
  char *argv[] = {node, fault};
  ASSERT_EQ(vezsim_inject(2, argv, stderr), 0);
  ASSERT_TRUE(eventually([from] { return !saidLines("stalled", from).empty(); })) << allSaid(from);
  // Many passes later (2,000 pulses: two seconds of the card's time).
  const size_t seen = published().size();
  const uint32_t at = zm.ts0->pCtrl->iNextSeqNum;
  ASSERT_TRUE(eventually([at] { return zm.ts0->pCtrl->iNextSeqNum - at >= 2000; })) << allSaid(from) << seen;
  const auto stalls = saidLines("stalled", from);
  ASSERT_EQ(stalls.size(), 1u) << allSaid(from);
  EXPECT_NE(stalls[0].second.find("no pulses dropped"), std::string::npos) << stalls[0].second;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stalls[0].second, m, std::regex(R"(stalled for (\d+) ms)"))) << stalls[0].second;
  EXPECT_GE(std::stoi(m[1]), 300);
  EXPECT_TRUE(saidLines("overrun", from).empty()) << allSaid(from);
}

} // namespace
