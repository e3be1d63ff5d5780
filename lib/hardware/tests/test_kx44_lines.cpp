// KX-44 line pairs: valid modes, the group register encoding and its
// conflicts, runs of pairs that are refused whole, release.
#include "test_kx44_rig.h"

using kx44test::Kx44Test;
using kx44test::status_text;

namespace {

// Checks the bookkeeping of line pairs at two levels. The plain tests pass modes to the validity
// check and the group encoder without a card. The fixture tests claim and release runs of pairs on
// an opened unit and read the outcome from the group registers, the mode table and the active pair
// count. Claims stay in force until released, so later expectations in a test depend on its
// earlier calls.
constexpr kx44LineMode mode(uint8_t kind, uint8_t option = 0, uint8_t flags = 0) { return {kind, option, flags, 0}; }

TEST(Kx44LineMode, ValidOptionsPerKind) {
  struct Case {
    uint8_t kind, option;
    bool valid;
  } cases[] = {
      {0, 0, true}, {0, 1, false}, {1, 0, true}, {1, 1, false}, {1, 2, true}, {1, 3, true}, {1, 4, false},
      {2, 0, true}, {2, 1, true}, {2, 2, false}, {3, 1, true}, {3, 2, false}, {3, 4, true}, {4, 0, true},
      {4, 3, false}, {4, 4, true}, {5, 0, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lKx44LineModeValid(mode(c.kind, c.option)), c.valid) << int(c.kind) << "," << int(c.option);
}

// In the values, bit i marks an RS-422 driver on pair i, bit 4+i an RS-422 pair of either
// direction and bit 8+i flag 1; the top four bits depend on the mix. The panel link has drivers on
// 0..2 and a receiver on 3, which gives 7, F and F below the 6.
TEST(Kx44LineMode, GroupEncoding) {
  struct Case {
    const char *what;
    kx44LineMode p[4];
    bool ok;
    uint32_t value;
  } cases[] = {
      {"empty", {}, true, 0},
      {"panel link", {mode(4, 0, 1), mode(4, 0, 1), mode(4, 0, 1), mode(3, 4, 1)}, true, 0x6FF7},
      {"TTL drivers", {mode(2), mode(2, 1), mode(0), mode(2)}, true, 0x1000},
      {"TTL driver + RS-422 receiver", {mode(2), mode(3)}, false, 0},
      {"RS-422 receiver + TTL driver", {mode(3), mode(2)}, false, 0},
      {"TTL receiver + RS-422 driver", {mode(1), mode(4)}, true, 0x3022},
      {"RS-422 driver + TTL receiver", {mode(4), mode(0), mode(1)}, true, 0x3011},
      {"TTL receiver pull option", {mode(1, 2), mode(1, 3)}, true, 0xB000},
      {"option 1 alone", {mode(4, 1), mode(4, 4)}, false, 0},
      {"option 1 after others", {mode(3, 4), mode(4, 1)}, false, 0},
      {"termination with a whole TTL receiver", {mode(3, 4), mode(1)}, false, 0},
      {"termination with a half TTL receiver", {mode(3, 4), mode(1, 0, 2)}, true, 0x7010},
      {"option on an empty group", {mode(0, 1)}, false, 0},
  };
  for (const Case &c : cases) {
    // The seed shows that the encoder writes its result even when it refuses a group: the value
    // must then be 0.
    uint32_t v = 0xDEAD;
    EXPECT_EQ(lKx44EncodeGroup(c.p, &v), c.ok) << c.what;
    EXPECT_EQ(v, c.value) << c.what;
  }
}

class Kx44Lines : public Kx44Test {
protected:
  // One register holds four pairs, so pair p is in group p / 4.
  uint32_t group(int g) { return kx44Rd(u, KX44_REG_GROUP0 + static_cast<uint32_t>(g)); }
};

TEST_F(Kx44Lines, RunsAreCheckedWhole) {
  // Pair 19 is the last one: three pairs from 18 overrun the table, two just fit.
  tal_status st = iKx44SetLineMode(u, mode(4), 18, 3);
  EXPECT_TRUE(tal_is(st, KX44_LINES_BUSY));
  EXPECT_NE(status_text(st).find("18,3"), std::string::npos);
  EXPECT_NE(status_text(st).find("KX-44 line pairs"), std::string::npos);  // the catalogue text
  EXPECT_EQ(iKx44SetLineMode(u, mode(4), 18, 2), TAL_SUCCESS);
  EXPECT_EQ(group(4), 0x20CCu);
  EXPECT_TRUE(tal_is(iKx44SetLineMode(u, mode(3), -1, 1), KX44_LINES_BUSY));
  EXPECT_TRUE(tal_is(iKx44SetLineMode(u, mode(3), 0, 0), KX44_LINES_BUSY));
  st = iKx44SetLineMode(u, mode(2, 2), 0, 1);
  EXPECT_TRUE(tal_is(st, KX44_BAD_LINE_MODE));
  EXPECT_NE(status_text(st).find("0,1"), std::string::npos);
  EXPECT_EQ(iKx44SetLineMode(u, mode(2, 1), 0, 1), TAL_SUCCESS);
  EXPECT_EQ(iKx44ActivePairs(u), 3);
}

TEST_F(Kx44Lines, RefusedRunChangesNothing) {
  ASSERT_EQ(iKx44SetLineMode(u, mode(2), 4, 1), TAL_SUCCESS);  // group 1: TTL drivers
  ASSERT_EQ(iKx44SetLineMode(u, mode(4), 2, 1), TAL_SUCCESS);
  uint32_t before[5];
  for (int g = 0; g < 5; g++) before[g] = group(g);
  // Pairs 0..5: group 0 would take RS-422 receivers (fine), group 1 cannot.
  EXPECT_TRUE(tal_is(iKx44SetLineMode(u, mode(3), 0, 2), TAL_SUCCESS));
  // Pairs 5 and 6 are both free; the TTL driver on pair 4 shares their group and rules out RS-422
  // receivers there.
  EXPECT_TRUE(tal_is(iKx44SetLineMode(u, mode(3), 5, 2), KX44_LINES_BUSY));
  EXPECT_TRUE(tal_is(iKx44SetLineMode(u, mode(3), 2, 1), KX44_LINES_BUSY));  // pair 2 in use
  EXPECT_EQ(u->lineModes[5].iKind, 0);
  EXPECT_EQ(u->lineModes[6].iKind, 0);
  // Group 0 is not compared, because the accepted run on pairs 0 and 1 has changed it since the
  // snapshot.
  EXPECT_EQ(group(1), before[1]);
  EXPECT_EQ(iKx44ActivePairs(u), 4);
}

TEST_F(Kx44Lines, ReleaseRewritesTheGroups) {
  ASSERT_EQ(iKx44SetLineMode(u, mode(4, 4, 1), 0, 3), TAL_SUCCESS);
  ASSERT_EQ(iKx44SetLineMode(u, mode(3, 4, 1), 3, 1), TAL_SUCCESS);
  EXPECT_EQ(group(0), 0x6FF7u);
  Kx44ReleaseLines(u, 0, 2);
  // Pair 2 leaves bits 2, 6 and 10, pair 3 as a receiver only bits 7 and 11: 0x004 + 0x0C0 + 0xC00
  // below the unchanged 6.
  EXPECT_EQ(group(0), 0x6CC4u);
  Kx44ReleaseLines(u, 19, 2);  // past the last pair: nothing
  EXPECT_EQ(iKx44ActivePairs(u), 2);
  Kx44ReleaseLines(u, 0, 20);
  EXPECT_EQ(group(0), 0u);
  EXPECT_EQ(iKx44ActivePairs(u), 0);
}

TEST_F(Kx44Lines, ResetKeepsTheLineTable) {
  ASSERT_EQ(iKx44SetLineMode(u, mode(2), 8, 4), TAL_SUCCESS);
  ASSERT_EQ(iKx44SetOutputMask(u, 3, 0), 3);
  Kx44Reset(u, false);
  EXPECT_EQ(iKx44ActivePairs(u), 4);
  EXPECT_EQ(u->iParOutMask, 3);
}

// The simulated card loops the lines back: what TTL drivers put out reads
// back on the input words.
TEST_F(Kx44Lines, OutputWordsReadBackOnTtlDrivers) {
  ASSERT_EQ(iKx44SetLineMode(u, mode(2), 0, 20), TAL_SUCCESS);
  // Only the low 20 bits have lines, one per pair, so 0xFFABCDE1 comes back as 0xBCDE1.
  Kx44SetOutputWord(u, 0, 0xFFABCDE1);
  Kx44SetOutputWord(u, 1, 0x54321);
  EXPECT_EQ(iKx44GetInputWord(u, 0), 0xBCDE1u);
  EXPECT_EQ(iKx44GetInputWord(u, 1), 0x54321u);
}

}  // namespace
