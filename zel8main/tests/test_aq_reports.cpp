// What the acquisition says about a card that is away or held up: an error
// that recurs on every pass is said once, with what it means, and counted
// when the card's pulses come again (and not said at all in a pass during
// which a range mask went in); a bus stall that cost pulses is named with
// its length in the one overrun line.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "aq_rig.h"
#include "taltest/bounds.h"
#include "zel8main/menus.h"
#include "zel8main/rtctrl.h"

namespace {

constexpr float kPrtUs = 500;  // 2 kHz

class AqReports : public AqRig {
protected:
  void start(const std::string &config, int bins) {
    ASSERT_TRUE(openCard(config));
    nvLive()->fprf = 1e6f / kPrtUs;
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

} // namespace
