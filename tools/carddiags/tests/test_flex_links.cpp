// The link-register operations on simulated cards of each kind: the bits
// they set and clear, the bits they keep, and the low-byte flag rule.
#include <gtest/gtest.h>

#include "flex_links.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"

namespace {

const char kCards[] = "card kx44 0 firmware=29\ncard zel8rx 0 firmware=6\ncard zel8tx 0 firmware=14\n";

class FlexLinks : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, kCards));
    tal_status st = 0;
    kx = Kx44Open(0, 1, &st);
    rx = Zel8RxOpen(0, 1, &st);
    tx = Zel8TxOpen(0, 1, &st);
    ASSERT_TRUE(kx && rx && tx);
  }
  void TearDown() override {
    if (kx) Kx44Close(kx);
    if (rx) Zel8RxClose(rx);
    if (tx) Zel8TxClose(tx);
    TreeTest::TearDown();
  }
  Kx44Unit *kx = nullptr;
  Zel8RxUnit *rx = nullptr;
  Zel8TxUnit *tx = nullptr;
};

// Each step: links (first, second), test line, and the low four bits of the
// register afterwards, with the link position (bit 2) set beforehand.
struct Step {
  int first, second, line;
  uint32_t low;
};
const Step kSteps[] = {
    {1, 0, 0, 0x5},       // bit 0, position kept
    {0, 1, 1, 0xE},       // bit 1, test line bit 3
    {0x100, 0x200, 1, 0xC},  // flags with a zero low byte count as clear
    {0xFF01, 2, 0, 0x7},
};

TEST_F(FlexLinks, EachCardKindSetsItsLinkBitsAndKeepsTheRest) {
  Kx44SetLinkPosition(kx, true);
  Zel8RxSetLinkPosition(rx, true);
  Zel8TxSetLinkPosition(tx, true);
  for (const Step &s : kSteps) {
    Kx44SetFlexLinks(kx, s.first, s.second);
    Kx44SetFlexTestLine(kx, s.line);
    Zel8RxSetFlexLinks(rx, s.first, s.second);
    Zel8RxSetFlexTestLine(rx, s.line);
    Zel8TxSetFlexLinks(tx, s.first, s.second);
    Zel8TxSetFlexTestLine(tx, s.line);
    EXPECT_EQ(iKx44GetLinkWord(kx) & 0xF, s.low) << s.first;
    EXPECT_EQ(iZel8RxLinkWord(rx) & 0xF, s.low) << s.first;
    EXPECT_EQ(iZel8TxGetLinkWord(tx) & 0xF, s.low) << s.first;
  }
}

} // namespace
