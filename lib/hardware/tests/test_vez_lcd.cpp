// Front-panel LCD on a simulated KX-44: text shown by `vezsim lcd`, keys,
// the time-out that disables a display that never drains, character fixes.
#include <cstring>

#include "simcards.h"

namespace {

// Each test gets a fresh simulated tree with card 0 open, writes through the driver's `card.lcd`
// and checks the outcome from the other side with `sim_tool`.
class VezLcd : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree, "card kx44 0\ncard zel8rx 0\n"));
    ASSERT_TRUE(card.open(0));
  }
  Kx44Card card;
};

TEST_F(VezLcd, TextWrittenIsShownByTheTool) {
  ASSERT_EQ(VezLcdWrite(&card.lcd, -1, true, "ZEL8 READY"), TAL_SUCCESS);
  ASSERT_EQ(VezLcdWrite(&card.lcd, 3, true, "PRF 1000 Hz"), TAL_SUCCESS);
  // Row 0 continues where the last text ended, so " OK" lands behind "PRF 1000 Hz" on the third of
  // four lines.
  ASSERT_EQ(VezLcdWrite(&card.lcd, 0, true, " OK"), TAL_SUCCESS);
  EXPECT_EQ(card.lcd.lNeedInit, 0);
  EXPECT_EQ(sim_tool("lcd kx44-0"), "ZEL8 READY\n\nPRF 1000 Hz OK\n\n");
  // Row -1 replaces the whole display: the earlier rows are gone afterwards.
  ASSERT_EQ(VezLcdWrite(&card.lcd, -1, true, "A\007B"), TAL_SUCCESS);  // 7: the backslash glyph
  EXPECT_EQ(sim_tool("lcd kx44-0"), "A\\B\n\n\n\n");
}

TEST_F(VezLcd, KeysFromTheToolAreRead) {
  EXPECT_EQ(iVezLcdKey(&card.lcd), 0);
  sim_tool("key kx44-0 E");
  EXPECT_EQ(iVezLcdKey(&card.lcd), 'E');
  EXPECT_EQ(iVezLcdKey(&card.lcd), 0);  // taken
  sim_tool("key kx44-0 Z");
  EXPECT_EQ(iVezLcdKey(&card.lcd), 0);  // not a panel key
}

TEST_F(VezLcd, StuckDisplayIsDisabledAfterTheTimeOut) {
  sim_tool("inject kx44-0 lcd-stuck");
  // 62 characters cannot fit in 60 bytes, so the write has to wait for a drain that never comes.
  tal_status st = VezLcdWrite(&card.lcd, -1, true, "This text is longer than the sixty bytes that the FIFO holds..");
  EXPECT_TRUE(tal_is(st, VEZ_LCD_TIMEOUT));
  EXPECT_EQ(card.lcd.lDisabled, 1);
  EXPECT_EQ(iVezLcdFifoUsed(&card.lcd), 0);
  EXPECT_EQ(iVezLcdFifoSpace(&card.lcd), 60);
  EXPECT_FALSE(lVezLcdBusy(&card.lcd));
  sim_tool("inject kx44-0 clear");
  EXPECT_EQ(VezLcdWrite(&card.lcd, -1, true, "later"), TAL_SUCCESS);  // returns at once
  // Removing the fault does not re-enable the display; success here does not mean the text was
  // shown.
  EXPECT_EQ(sim_tool("lcd kx44-0").find("later"), std::string::npos);
}

TEST(VezLcdChars, FixChars) {
  // No terminating zero, hence the explicit lengths below; 200 and 0x7F become blanks, '~' stays.
  char buf[] = {7, static_cast<char>(223), static_cast<char>(226), '\t', 'a', static_cast<char>(200), 0x7F, '~'};
  lcdFixChars(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("\\`B a  ~"));
}

}  // namespace
