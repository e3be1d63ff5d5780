// A bus stall during which a range mask goes in or another program takes
// the card over: acquisition starts anew after the pass for that reason,
// and the stall is said with the pulses that costs and why, never as a
// stall that dropped none; a stall the ring absorbs as it absorbs a loaded
// machine's is not said at all.
#include <atomic>
#include <regex>
#include <thread>

#include "takeover_rig.h"

namespace {

enum class During { MaskLoad, Takeover };
enum class Held { HeaderTransfer, GroupTransfer };

struct StallCase {
  const char *what;
  During during;
  Held held;
  int bins;       // 2 (bins + 1) words a pulse
  int groupMin;   // pulses waiting before the pass
  int groupMax;
  int stallMs;
  const char *why;  // the reason the line gives; null: no line (a stall too short to say)
};

constexpr float kPrf = 500;  // Hz: a PRT of 2,000 us

class AqStallRestarts : public TakeoverRig {
protected:
  // One pass with the stall on the transfer the case names, the mask or
  // the takeover while that transfer is held; false when the transfer
  // ended before (a loaded machine: the case is tried again).
  bool stallOnePass(const StallCase &c) {
    static rxAcqState st;
    const int waiting = awaitWholeGroup(&st, c.groupMin, c.groupMax);
    if (waiting < 0) {
      ADD_FAILURE() << "no group of " << c.groupMin << " to " << c.groupMax << " pulses";
      return true;
    }
    const int first = st.iLast;
    const uint32_t seq0 = zm.ts0->pCtrl->iNextSeqNum;
    const size_t from = saidSoFar();
    if (c.held == Held::HeaderTransfer) {
      EXPECT_TRUE(injectDmaStall("zel8rx-0", c.stallMs));
    } else {
      armStallInGroup("zel8rx-0", c.stallMs, 1);  // the third transfer of the group
    }
    std::atomic<int> words{0};
    std::atomic<bool> ended{false};
    std::thread pass([&] {
      words = iAcquireRxPulses(zm.rx[0], zm.ts0, &st, true);
      ended = true;
    });
    // The stalled transfer: one in flight for 100 ms already (any other
    // ends within a millisecond of the card's time).
    Zel8RxUnit *card = zm.rx[0];
    const bool held = eventually([&] {
      return ended || (iZel8RxBusyNowDMA(card) != 0 && ElapsedMsClamp(GetTimeMs() - card->iDmaStartMs) >= 100);
    }) && !ended;
    const uint32_t transfer = card->iDmaStartMs;
    if (held) {
      if (c.during == During::MaskLoad) loadBins(c.bins + 20);
      else takeOver();
    }
    const bool landed = held && iZel8RxBusyNowDMA(card) != 0 && card->iDmaStartMs == transfer && !ended;
    pass.join();
    disarmStallInGroup();
    const int ranTo = (iZel8RxNewestPulse(card) - first) & 0xFFFF;
    const int published = static_cast<int>(zm.ts0->pCtrl->iNextSeqNum - seq0);
    if (c.during == During::Takeover && held) letGo();
    if (!landed) {
      printf("%d pulses waiting, the transfer ended before the %s (a loaded machine): again\n%s", waiting,
             c.during == During::MaskLoad ? "mask went in" : "takeover", allSaid(from).c_str());
      return false;  // the next attempt starts on a card of its own
    }

    // The pass has ended: whatever it says of its stall is said by now.
    const std::vector<SaidLine> naming = saidLines("stalled for", from);
    if (!c.why) {
      // A loaded machine may hold the pass past the length that is said:
      // that line is right, and the case is tried again.
      std::smatch m;
      for (const SaidLine &l : naming)
        if (std::regex_search(l.second, m, std::regex(R"(stalled for (\d+) ms)")) && std::stoi(m[1]) >= 250) {
          printf("the stall was held %s ms (a loaded machine): again\n%s", m[1].str().c_str(), allSaid(from).c_str());
          return false;
        }
      EXPECT_TRUE(naming.empty()) << allSaid(from);
      EXPECT_EQ(linesWith("meanwhile", from), 0u) << allSaid(from);
      EXPECT_EQ(linesWith("overrun", from), 0u) << allSaid(from);
      return true;
    }
    // One line names the stall: the pulses dropped and why.
    EXPECT_EQ(naming.size(), 1u) << allSaid(from);
    EXPECT_EQ(linesWith("no pulses dropped", from), 0u) << allSaid(from);
    EXPECT_EQ(linesWith("overrun", from), 0u) << allSaid(from);
    if (naming.empty()) return true;
    const std::string &line = naming[0].second;
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(^DMA of card 0 stalled for (\d+) ms, (\d+) pulses dropped: (.+)$)"))) {
      ADD_FAILURE() << line;
      return true;
    }
    EXPECT_GE(std::stoi(m[1]), c.stallMs) << line;
    EXPECT_NE(m[3].str().find(c.why), std::string::npos) << line;
    // Dropped: at least the pulses the card made while the transfer was
    // held, at most those it made past the group's first by the end of the
    // pass less the group's pulses that reached the stream.
    const int dropped = std::stoi(m[2]);
    EXPECT_GE(dropped, static_cast<int>(c.stallMs * kPrf / 1000) - 1) << line;
    EXPECT_LE(dropped, ranTo - published) << line << "\n" << published << " pulses published";
    if (c.held == Held::HeaderTransfer) {
      EXPECT_EQ(words.load(), -1);
    }
    return true;
  }
};

// At a PRT of 2,000 us the ring holds 114 pulses of 2,000 bins (229 ms):
// the card overruns it while the header transfer is held 600 ms, which
// the mask's restart drops all the same.  It holds 1,141 pulses of 200
// bins (2.3 s): a transfer of the group held 600 ms leaves its words in
// the ring, and the group is moved before the restart; held 200 ms, under
// the 250 ms from which a stall is said, it gives no line at all.
TEST_F(AqStallRestarts, AStallIsSaidWithThePulsesTheRestartDropsAndWhy) {
  const StallCase cases[] = {
      {"a mask goes in while the header transfer is held 600 ms (past the ring)", During::MaskLoad,
       Held::HeaderTransfer, 2000, 10, 60, 600, "a range mask went in"},
      {"a mask goes in while a transfer of the group's words is held 600 ms", During::MaskLoad, Held::GroupTransfer,
       200, 100, 200, 600, "a range mask went in"},
      {"the card is taken over while the header transfer is held 3 s", During::Takeover, Held::HeaderTransfer, 2000,
       10, 60, 3000, "taken over"},
      {"the card is taken over while a transfer of the group's words is held 3 s", During::Takeover,
       Held::GroupTransfer, 2000, 20, 60, 3000, "taken over"},
      {"a mask goes in while a transfer of the group's words is held 200 ms (inside the ring, too short to say)",
       During::MaskLoad, Held::GroupTransfer, 200, 100, 200, 200, nullptr},
  };
  constexpr int kAttempts = 5;
  for (const StallCase &c : cases) {
    SCOPED_TRACE(c.what);
    bool landed = false;
    for (int attempt = 1; attempt <= kAttempts && !landed; attempt++) {
      ASSERT_NO_FATAL_FAILURE(startCard("card zel8rx 0 rev=3\n", kPrf, c.bins));
      landed = stallOnePass(c);
      // The next attempt or case starts on a card of its own.
      Zel8RxAcquire(zm.rx[0], 0, 1);
      Zel8RxStopBanks(zm.rx[0]);
      Zel8RxClose(zm.rx[0]);
      zm.rx[0] = nullptr;
      zel8tsDetach(zm.ts0);
      zm.ts0 = zm.tsChan[0] = nullptr;
      memset(mask, 0, sizeof mask);
    }
    EXPECT_TRUE(landed) << "the stalled transfer always ended before the event in " << kAttempts << " attempts";
  }
}

}  // namespace
