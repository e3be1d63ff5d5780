// What the acquisition says about a card that is away or held up: an error
// that recurs on every pass is said once, with what it means, and counted
// when the card's pulses come again (and not said at all in a pass during
// which a range mask went in); a bus stall that cost pulses is named with
// its length in the one overrun line, whichever transfer it held and
// whatever else gave the group up.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "aq_rig.h"
#include "taltest/bounds.h"
#include "vezsim/vezsim.h"
#include "zel8main/menus.h"
#include "zel8main/rtctrl.h"

namespace {

constexpr float kPrtUs = 500;  // 2 kHz

// The card's (I,Q) data ring (words); header entries give a pulse's place
// in it and the count of rings modulo 16.
constexpr int64_t kRing = 0x70000;

// The next transfer of the card ends ms milliseconds late.
void injectStall(int ms, const char *node = "zel8rx-0") { ASSERT_TRUE(injectDmaStall(node, ms)) << node << " " << ms; }

// A line that names a transfer of at least `ms` milliseconds.
bool namesStall(const std::string &line, int ms) {
  std::smatch m;
  return std::regex_search(line, m, std::regex(R"(stalled for (\d+) ms)")) && std::stoi(m[1]) >= ms;
}

// The overrun line: the stall, the pulses dropped and the count of overruns.
const std::regex kOverrunLine(
    R"(\(I,Q\) data overrun on card 0: DMA stalled for (\d+) ms, (\d+) pulses dropped, acquisition restarted )"
    R"(\(overrun (\d+) since start\))");

class AqReports : public AqRig {
protected:
  void start(const std::string &config, int bins, float prtUs = kPrtUs) {
    ASSERT_TRUE(openCard(config));
    const float prf = 1e6f / prtUs;
    nvLive()->fprf = prf;
    pw()->fminprf = std::min(pw()->fminprf, prf);
    pw()->fmaxprf = 2000;
    pw()->fMaxInstPrf = 2000;
    setupTrigTiming();
    selectPulseBank(0);
    loadBins(bins);
    ASSERT_EQ(zg()->iAcquiredBins, bins);
    ASSERT_EQ(Zel8RxTestAcquire(zm.rx[0], 4, 1), TAL_SUCCESS);  // builds the simulator's tables
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  }
  // The same with the primary receiver chosen as zel8main chooses it: the
  // setup's unit, swapped by -rxSwap.
  void startChosen(const std::string &config, int setupUnit, bool swap, int bins, float prtUs) {
    ASSERT_TRUE(taltest::sim_init(&tree, config.c_str()));
    zel8NV *nv = nvLive();
    nv->iZel8RxCard = setupUnit;
    nv->iZel8TxCard = -1;
    nv->iKx44Card = -1;
    zel8Options &o = zg()->options;
    o.iTxCardOpt = o.iIoCardOpt = o.iRxModeOpt = INT_MIN;
    o.lRxSwap = swap;
    o.lForceVer = 1;
    openCards();
    ASSERT_NE(zm.rx[0], nullptr);
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(zm.rx[0], 72.0f, ifs, 1);
    nv->fSyClk = 72.0f;
    ASSERT_TRUE(openStream());
    const float prf = 1e6f / prtUs;
    nv->fprf = prf;
    pw()->fminprf = std::min(pw()->fminprf, prf);
    pw()->fmaxprf = std::max(pw()->fmaxprf, prf);
    pw()->fMaxInstPrf = std::max(pw()->fMaxInstPrf, prf);
    setupTrigTiming();
    selectPulseBank(0);
    loadBins(bins);
    ASSERT_EQ(zg()->iAcquiredBins, bins);
    ASSERT_EQ(Zel8RxTestAcquire(zm.rx[0], 4, 1), TAL_SUCCESS);
    Zel8RxAcquire(zm.rx[0], 1, 1);
    ASSERT_TRUE(waitPulses(iZel8RxNewestPulse(zm.rx[0]), 3));
  }
  size_t count(const std::string &part) {
    size_t n = 0;
    for (const std::string &r : taltest::reports()) n += r.find(part) != std::string::npos;
    return n;
  }
  std::string all() {
    std::string s;
    for (const std::string &r : taltest::reports()) s += r + "\n";
    return s;
  }
  // The card closed and the stream detached: the next start begins on a
  // card of its own.
  void stop() {
    Zel8RxAcquire(zm.rx[0], 0, 1);
    Zel8RxStopBanks(zm.rx[0]);
    Zel8RxClose(zm.rx[0]);
    zm.rx[0] = nullptr;
    zel8tsDetach(zm.ts0);
    zm.ts0 = zm.tsChan[0] = nullptr;
  }
  // Acquisition started afresh (as the IQ-Data thread starts it after a
  // pass gave its group up, or after a stop), then passes until one moves
  // pulses; a pass held off for the ring's time by a loaded machine starts
  // again.
  void acquireAfresh(rxAcqState *st) {
    aqStartCardState(zm.rx[0], st, 0);
    const uint32_t t0 = GetTimeMs();
    for (;;) {
      usleep(5000);
      const int words = iAcquireRxPulses(zm.rx[0], zm.ts0, st, true);
      if (words > 0) return;
      if (words < 0) aqStartCardState(zm.rx[0], st, 0);
      ASSERT_LT(ElapsedMsClamp(GetTimeMs() - t0), static_cast<uint32_t>(taltest::kEventBoundMs)) << all();
    }
  }
};

// A pulse longer than the stream takes, again and again (as a card taken
// over by its diagnostics delivers), then the card's own pulses again.
TEST_F(AqReports, RepeatedErrorIsSaidOnceAndCountedWhenPulsesComeAgain) {
  ASSERT_NO_FATAL_FAILURE(start("card zel8rx 0 rev=3\n", 50));
  static rxAcqState st;
  constexpr int kRepeats = 6;
  for (int i = 0; i < kRepeats; i++) {
    aqStartCardState(zm.rx[0], &st, 0);
    uint32_t tooLong[4] = {0, 0, 1000, 6146};  // 6,146 words: more samples than the 51 reserved
    EXPECT_TRUE(lUnpackPulseGroup(zm.rx[0], zm.ts0, tooLong, 1, 6146, &st));
  }
  EXPECT_EQ(count("No room to store unpacked (I,Q)"), 1u) << all();
  EXPECT_EQ(count("No room to store unpacked (I,Q) on card 0: a pulse has more samples than the stream holds"), 1u)
      << all();

  // The card's pulses are unpacked again: the count of the repeats follows.
  aqStartCardState(zm.rx[0], &st, 0);
  const uint32_t t0 = GetTimeMs();
  while (count("more time") == 0 && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
    if (iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true) < 0) aqStartCardState(zm.rx[0], &st, 0);
    usleep(20000);
  }
  const std::string want =
      "No room to store unpacked (I,Q) on card 0: " + std::to_string(kRepeats - 1) + " more times in ";
  EXPECT_EQ(count(want), 1u) << all();
  EXPECT_EQ(count("No room to store unpacked (I,Q)"), 2u) << all();
}

// A pass during which a range mask went in may meet pulses of either mask
// (here one of the new mask's 81 samples, more than the 51 the start
// reserved): the group is refused and acquisition starts anew, but that
// says nothing about the card, so nothing is said, nor counted as said.
// The same pulse in a pass after a start with the narrower mask in force is
// said in full.
TEST_F(AqReports, AnErrorOfAPassDuringWhichAMaskWentInIsNotSaid) {
  ASSERT_NO_FATAL_FAILURE(start("card zel8rx 0 rev=3\n", 50));
  static rxAcqState st;
  const std::string line = "No room to store unpacked (I,Q) on card 0: a pulse has more samples than the stream holds";
  struct Case {
    const char *what;
    int maskDuringThePass;   // bins of a mask loaded after the start, 0: none
    size_t said;
  } const cases[] = {{"a mask went in during the pass", 80, 0}, {"no mask went in", 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    loadBins(50);
    aqStartCardState(zm.rx[0], &st, 0);
    if (c.maskDuringThePass) loadBins(c.maskDuringThePass);
    taltest::reports().clear();
    uint32_t wider[4] = {0, 0, 1000, 162};   // 81 samples of 2 words
    EXPECT_TRUE(lUnpackPulseGroup(zm.rx[0], zm.ts0, wider, 1, 162, &st));
    EXPECT_EQ(count(line), c.said) << all();
    EXPECT_EQ(taltest::reports().size(), c.said) << all();
  }
}

// At 2 kHz with 2,000 bins of 2 words the card's (I,Q) ring of 458,752
// words holds some 57 ms of pulses: a transfer held off for 150 ms comes
// back to a ring the card has overwritten.  The one line of the overrun
// names the stall.
TEST_F(AqReports, ShortStallThatCostPulsesIsNamedInTheOverrunLine) {
  ASSERT_NO_FATAL_FAILURE(start("card zel8rx 0 rev=3\n", 2000));
  static rxAcqState st;
  aqStartCardState(zm.rx[0], &st, 0);
  for (int i = 0; i < 3; i++) {
    if (iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true) < 0) aqStartCardState(zm.rx[0], &st, 0);
    usleep(5000);
  }
  constexpr unsigned kStallMs = 150;
  taltest::reports().clear();
  taltest::sim_tool("inject zel8rx-0 dma-stall=" + std::to_string(kStallMs));
  // Passes until the stalled transfer's overrun is said (a loaded machine
  // may add overruns of its own; each is one line too).
  bool named = false;
  const uint32_t t0 = GetTimeMs();
  while (!named && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) {
    if (iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true) < 0) aqStartCardState(zm.rx[0], &st, 0);
    for (const std::string &r : taltest::reports()) {
      const size_t at = r.find("(I,Q) data overrun on card 0: DMA stalled for ");
      if (at == std::string::npos || r.find("pulses dropped") == std::string::npos) continue;
      const unsigned ms = static_cast<unsigned>(atoi(r.c_str() + at + 46));
      named |= ms >= kStallMs;
    }
    usleep(5000);
  }
  EXPECT_TRUE(named) << all();
}

// A stall of a pass's header transfer while the card runs on.  The card's
// data positions repeat every 16 rings: a card about 16 rings past the
// group's first pulse stands where it stood, and only its pulse count, at
// the pulses' length, tells how far it ran (there the group already spans
// more than the ring, so the pass gives it up whatever the stall did).
// However far it ran, the stall is named once, by the pass: with the
// pulses it dropped in the overrun line (counted with the overruns since
// start) when it cost any, else as a stall that dropped none; and the
// acquisition started afresh after it names it no more.  A pass that
// leaves its few pulses for a later one says its stall too.
struct HeaderStall {
  const char *what;
  float prtUs;
  int bins;          // 2 (bins + 1) words a pulse (bins 0..bins, a sample each)
  double waitRings;  // pulses waiting before the pass, in rings of them
  int stallMs;       // 0: aimed to leave the card about 16 rings past the group's first pulse
  bool forced;       // the pass moves a small group at once (else it leaves it)
  bool costs;        // the stall drops pulses
};

class AqHeaderStall : public AqReports {
protected:
  // One pass with the stall on its header transfer, then acquisition
  // afresh; false when the card did not stand where an aimed case wants it
  // (a loaded machine held the pass off: the case is tried again).
  bool stallOnePass(const HeaderStall &c, int attempt) {
    const int64_t pulseWords = 2 * (c.bins + 1);
    // Past the group's first pulse by 16 rings at least, and short of 17
    // rings by the card's newest pulse and the one it writes (6,146 words
    // at most each): where the card's positions alone say "close behind".
    const int lo = static_cast<int>((16 * kRing + pulseWords - 1) / pulseWords);
    const int hi = static_cast<int>((17 * kRing - 2 * 6146) / pulseWords);
    static rxAcqState st;
    aqStartCardState(zm.rx[0], &st, 0);
    const int first = st.iLast;
    EXPECT_TRUE(waitPulses(first, static_cast<int>(std::ceil(c.waitRings * kRing / pulseWords))));
    const int before = (iZel8RxNewestPulse(zm.rx[0]) - first) & 0xFFFF;
    const int stallMs = c.stallMs ? c.stallMs : static_cast<int>(std::ceil((lo + 8 - before) * c.prtUs / 1000));
    EXPECT_TRUE(stallMs > 0 && stallMs <= 4000) << stallMs;
    taltest::reports().clear();
    injectStall(stallMs);
    const int words = iAcquireRxPulses(zm.rx[0], zm.ts0, &st, c.forced);
    const int ranTo = (iZel8RxNewestPulse(zm.rx[0]) - first) & 0xFFFF;
    const size_t ofPass = taltest::reports().size();
    EXPECT_EQ(words < 0, c.costs) << words;
    acquireAfresh(&st);
    countOverruns();

    // One line names the stall (a transfer of at least its length), said
    // by the pass itself; the passes after it may name transfers a loaded
    // machine held off for a moment.
    std::vector<size_t> naming;
    std::smatch m;
    const std::vector<std::string> &said = taltest::reports();
    for (size_t i = 0; i < said.size(); i++)
      if (std::regex_search(said[i], m, std::regex(R"(stalled for (\d+) ms)")) && std::stoi(m[1]) >= stallMs)
        naming.push_back(i);
    EXPECT_EQ(naming.size(), 1u) << all();
    if (naming.empty() || naming[0] >= ofPass) {
      ADD_FAILURE() << "the pass named no stall\n" << all();
      return true;
    }
    const std::string &line = said[naming[0]];
    if (!c.costs) {
      EXPECT_TRUE(std::regex_search(line, std::regex(R"(^DMA of card 0 stalled for \d+ ms, no pulses dropped$)"))) << line;
      EXPECT_EQ(count("overrun"), 0u) << all();
      return true;
    }
    if (!std::regex_search(line, m, kOverrunLine)) {
      ADD_FAILURE() << line;
      return true;
    }
    EXPECT_EQ(ofPass, 1u) << all();  // the one report of the pass
    // Dropped: every pulse the card stored past the group's first by the
    // check, at least those it made while the transfer stalled.
    const int dropped = std::stoi(m[2]);
    EXPECT_GE(dropped, before + static_cast<int>(stallMs * 1000 / c.prtUs) - 1) << line;
    EXPECT_LE(dropped, ranTo) << line;
    if (c.stallMs || (dropped >= lo && dropped <= hi)) return true;
    printf("attempt %d: the card ran %d pulses on, not %d to %d (a loaded machine): again\n", attempt, dropped, lo, hi);
    return false;
  }
  // Every overrun line said is counted: one more than the one before.
  void countOverruns() {
    std::smatch m;
    for (const std::string &r : taltest::reports()) {
      if (!std::regex_search(r, m, kOverrunLine)) continue;
      if (lastCount >= 0) {
        EXPECT_EQ(std::stoi(m[3]), lastCount + 1) << r;
      }
      lastCount = std::stoi(m[3]);
    }
  }
  int lastCount = -1;  // the count of the previous overrun line said
};

TEST_F(AqHeaderStall, IsNamedOnceWithThePulsesItCost) {
  const HeaderStall cases[] = {
      {"about 16 rings on, at 2,000 us", 2000, 2000, 1.5, 0, true, true},
      {"about 16 rings on, at 500 us", 500, 500, 1.5, 0, true, true},
      {"3,000 ms at 2,000 us: about 15 rings on", 2000, 2000, 1.5, 3000, true, true},
      {"600 ms at 500 us: about 4 rings on", 500, 500, 1.5, 600, true, true},
      {"150 ms at 500 us: about 4 rings on", 500, 500, 3.35, 150, true, true},
      {"300 ms at 2,000 us inside the ring", 2000, 50, 0.005, 300, true, false},
      {"300 ms at 2,000 us inside the ring, pulses left for later", 2000, 50, 0.005, 300, false, false},
  };
  constexpr int kAttempts = 5;
  for (const HeaderStall &c : cases) {
    SCOPED_TRACE(c.what);
    bool landed = false;
    for (int attempt = 1; attempt <= kAttempts && !landed; attempt++) {
      ASSERT_NO_FATAL_FAILURE(start("card zel8rx 0 rev=3\n", c.bins, c.prtUs));
      landed = stallOnePass(c, attempt);
      stop();
    }
    EXPECT_TRUE(landed) << "the card never stood about 16 rings on in " << kAttempts << " attempts";
  }
}

// A pass that gives its group up for what the card's entries hold, after
// the group's transfer stalled: the restart drops every pulse the card
// stored past the group's first but those unpacked before, and the stall
// is named with them in the one overrun line, never as a stall that
// dropped none; a short stall (from 10 ms on) as much as a long one.  The
// pulses dropped lie between those the card made while the transfer
// stalled, less the group's, and those it made past the group's first by
// the end of the pass, less the pulses unpacked (as the group's entries
// place the bad one).
TEST_F(AqReports, AGroupGivenUpAfterItsTransferStalledNamesTheStallWithThePulsesDropped) {
  ASSERT_NO_FATAL_FAILURE(start("card zel8rx 0 rev=3\n", 50));
  // 300 pulses of the card's 102 words, then one longer than any pulse.
  std::vector<int64_t> longGroup;
  for (int k = 0; k <= 300; k++) longGroup.push_back(102 * k);
  longGroup.push_back(longGroup.back() + 6147);
  struct Case {
    std::vector<int64_t> starts;  // of the group's pulses, in words past its first; one pulse less
    int words;
    const char *text;
    int stallMs;   // 600 pulses of 102 words at 300 ms: well inside the ring
    int unpacked;  // pulses before the one that gives the group up
  } const cases[] = {
      {{0, 6147, 6157}, 6157, "Bad pulse length encountered", 300, 0},
      {{0, 102, 204}, 250, "Data count mismatch within pulse group", 300, 2},
      {{0, 6147, 6157}, 6157, "Bad pulse length encountered", 100, 0},
      {longGroup, static_cast<int>(longGroup.back()), "Bad pulse length encountered", 300, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + ", " + std::to_string(c.stallMs) + " ms, " + std::to_string(c.unpacked) +
                 " unpacked");
    // Each case a run of its own: its error is said, not counted with the last.
    memset(static_cast<void *>(zm.aqRepeat), 0, sizeof zm.aqRepeat);
    static rxAcqState st;
    aqStartCardState(zm.rx[0], &st, 0);
    // The group from the card's own newest pulse on, so that the card is
    // no more than the stall's pulses past its words.
    const int64_t at = kRing * ((st.lastEntry[1] >> 20) & 0xF) + (st.lastEntry[1] & 0x7FFFF);
    std::vector<uint32_t> entries;
    for (int64_t k = 0; k < static_cast<int64_t>(c.starts.size()); k++) {
      const int64_t linear = (at + c.starts[k]) % (16 * kRing);
      entries.push_back(st.lastEntry[0] + static_cast<uint32_t>(k) * 36000);
      entries.push_back(static_cast<uint32_t>((linear / kRing) << 20 | (linear % kRing)));
    }
    const int pulses = static_cast<int>(c.starts.size()) - 1;
    const int first = st.iLast;
    taltest::reports().clear();
    ASSERT_NO_FATAL_FAILURE(injectStall(c.stallMs));
    EXPECT_TRUE(lUnpackPulseGroup(zm.rx[0], zm.ts0, entries.data(), pulses, c.words, &st));
    const int ranTo = (iZel8RxNewestPulse(zm.rx[0]) - first) & 0xFFFF;
    EXPECT_EQ(count(c.text), 1u) << all();
    EXPECT_EQ(count("no pulses dropped"), 0u) << all();
    EXPECT_EQ(count("stalled for"), 1u) << all();
    std::smatch m;
    std::string line;
    for (const std::string &r : taltest::reports())
      if (std::regex_search(r, m, kOverrunLine)) line = r;
    ASSERT_TRUE(std::regex_search(line, m, kOverrunLine)) << all();
    EXPECT_GE(std::stoi(m[1]), c.stallMs) << line;
    const int dropped = std::stoi(m[2]);
    EXPECT_GE(dropped, static_cast<int>(c.stallMs * 1000 / kPrtUs) - pulses - 1) << line;
    EXPECT_GE(dropped, static_cast<int>(c.stallMs * 1000 / kPrtUs) - 1 - c.unpacked) << line;
    EXPECT_LE(dropped, ranTo - c.unpacked) << line;
    EXPECT_EQ(zm.rx[0]->iDmaLongestMs, 0u);  // not carried into the next pass
  }
}

// A stall of a transfer of the group's own words (the third, or one well
// into the group) that lets the card overrun its ring: the pass names it
// once, in the one overrun line, which counts one overrun more than the
// line before it.  The pulses dropped lie between those the card made
// while the transfer stalled and those it made past the group's first by
// the end of the pass less the pulses published from the group.
struct GroupStall {
  const char *what;
  float prtUs;
  int bins;       // 2 (bins + 1) words a pulse
  int groupMin;   // pulses in the group
  int groupMax;   //   (fewer than the ring holds)
  int atPulse;    // the stall is injected when the group finishes this pulse
  int stallMs;    // longer than the ring takes to fill
};

TEST_F(AqReports, AStallOfAGroupsOwnTransferIsNamedOnceWithThePulsesItCost) {
  const GroupStall cases[] = {
      {"150 ms, 2,000 bins at 500 us: the ring holds 57 ms", 500, 2000, 20, 100, 1, 150},
      {"1,500 ms after some 350 pulses moved, 200 bins at 1,000 us", 1000, 200, 450, 800, 350, 1500},
      {"150 ms again: one overrun more", 500, 2000, 20, 100, 1, 150},
  };
  // Every overrun line said is counted, one more than the one before; the
  // lines are then done with.
  int lastCount = -1;  // the count of the previous overrun line said
  auto countOverruns = [&] {
    std::smatch m;
    for (const std::string &r : taltest::reports()) {
      if (!std::regex_search(r, m, kOverrunLine)) continue;
      if (lastCount >= 0) {
        EXPECT_EQ(std::stoi(m[3]), lastCount + 1) << r;
      }
      lastCount = std::stoi(m[3]);
    }
    taltest::reports().clear();
  };
  constexpr int kAttempts = 5;
  for (const GroupStall &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(start("card zel8rx 0 rev=3\n", c.bins, c.prtUs));
    bool landed = false;
    for (int attempt = 1; attempt <= kAttempts && !landed; attempt++) {
      static rxAcqState st;
      const int waiting = awaitWholeGroup(&st, c.groupMin, c.groupMax);
      ASSERT_GE(waiting, 0) << "no group of " << c.groupMin << " to " << c.groupMax << " pulses";
      const int first = st.iLast;
      const uint32_t seq0 = zm.ts0->pCtrl->iNextSeqNum;
      countOverruns();
      armStallInGroup("zel8rx-0", c.stallMs, c.atPulse);
      const int words = iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true);
      disarmStallInGroup();
      const int ranTo = (iZel8RxNewestPulse(zm.rx[0]) - first) & 0xFFFF;
      const int published = static_cast<int>(zm.ts0->pCtrl->iNextSeqNum - seq0);
      std::vector<std::string> naming;
      for (const std::string &r : taltest::reports())
        if (namesStall(r, c.stallMs)) naming.push_back(r);
      if (naming.empty()) {
        // A loaded machine ended the group before the stall held it: a
        // stall still due is made harmless, and the case tried again.
        printf("attempt %d: %d pulses waiting, the stall %s (a loaded machine): again\n%s", attempt, waiting,
               gStallInGroup.injected ? "held no transfer of the group" : "was not injected", all().c_str());
        if (gStallInGroup.injected) injectStall(1);
        continue;
      }
      landed = true;
      EXPECT_LT(words, 0);
      ASSERT_EQ(naming.size(), 1u) << all();
      std::smatch m;
      ASSERT_TRUE(std::regex_search(naming[0], m, kOverrunLine)) << naming[0];
      EXPECT_EQ(count("overrun"), 1u) << all();
      const int dropped = std::stoi(m[2]);
      EXPECT_GE(dropped, static_cast<int>(c.stallMs * 1000 / c.prtUs) - 1) << naming[0];
      EXPECT_LE(dropped, ranTo - published) << naming[0] << "\n" << published << " pulses published";
      EXPECT_GT(published, c.atPulse - 2);
      EXPECT_EQ(zm.rx[0]->iDmaLongestMs, 0u);  // not carried into the next pass
    }
    countOverruns();
    EXPECT_TRUE(landed) << "the stall never held a transfer of the group in " << kAttempts << " attempts";
    stop();
  }
}

// With the primary receiver on unit 1 (the setup's card 1, or card 0 and
// -rxSwap), the only card in use, a stall of it is named with its unit, as
// every other line of the acquisition names the card: whether the stall
// dropped no pulse (2 kHz of 51 samples: the ring holds 2.25 s) or let the
// card overrun its ring.
TEST_F(AqReports, AStallIsNamedWithTheUnitOfItsCard) {
  const char *const kNoDrop = R"(^DMA of card 1 stalled for \d+ ms, no pulses dropped$)";
  const char *const kOverrun =
      R"(^\(I,Q\) data overrun on card 1: DMA stalled for \d+ ms, \d+ pulses dropped, acquisition restarted )"
      R"(\(overrun \d+ since start\)$)";
  struct Case {
    const char *what;
    int setupUnit;
    bool swap;
    int bins;
    int stallMs;
    const char *line;  // the line that names the stall
  } const cases[] = {
      {"the setup's unit 1, 1 s inside the ring", 1, false, 50, 1000, kNoDrop},
      {"the setup's unit 1, 3 s past the ring", 1, false, 50, 3000, kOverrun},
      {"-rxSwap, 150 ms past a ring of 57 ms", 0, true, 2000, 150, kOverrun},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(startChosen("card zel8rx 1 rev=3\n", c.setupUnit, c.swap, c.bins, kPrtUs));
    ASSERT_EQ(zm.iRxUnit[0], 1);
    static rxAcqState st;
    ASSERT_NO_FATAL_FAILURE(acquireAfresh(&st));
    taltest::reports().clear();
    ASSERT_NO_FATAL_FAILURE(injectStall(c.stallMs, "zel8rx-1"));
    // Passes until the stall is named.
    std::string line;
    const uint32_t t0 = GetTimeMs();
    while (line.empty()) {
      if (iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true) < 0) aqStartCardState(zm.rx[0], &st, 0);
      for (const std::string &r : taltest::reports())
        if (namesStall(r, c.stallMs)) line = r;
      ASSERT_LT(ElapsedMsClamp(GetTimeMs() - t0), static_cast<uint32_t>(taltest::kEventBoundMs)) << all();
      usleep(5000);
    }
    EXPECT_TRUE(std::regex_search(line, std::regex(c.line))) << line;
    EXPECT_EQ(count("card 0"), 0u) << all();
    stop();
  }
}

} // namespace
