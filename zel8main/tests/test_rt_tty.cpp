// TTY line editor, answer parsing, questions with the U and Q escapes, and
// the output helpers.
#include <gtest/gtest.h>

#include <string>

#include "tty_pipe.h"
#include "zel8main/menus.h"

namespace {

// Types answers into the terminal pipe and checks the returned value, the echo and
// iTtyAnswerStatus. sTtyReadLine edits and stores one line, and the cursor functions and answer
// parsers read on from there. A status of 1 means an accepted answer, 0 none and 2 a refused one;
// in the last two cases the default stays. The Menu variants also act on U and Q by jumping to
// buffers in tty, so each setjmp must stand in a function that is still running.
class RtTty : public TtyOnPipe {};

TEST_F(RtTty, LineEditing) {
  type("ab\bc\r");
  EXPECT_STREQ(sTtyReadLine(), "ac");
  EXPECT_EQ(echoed(), "ab\b \bc\r\n");
  type("xyz\x15q\n");   // Ctrl-U erases the line
  EXPECT_STREQ(sTtyReadLine(), "q");
  EXPECT_NE(echoed().find("xyz\b \b\b \b\b \bq"), std::string::npos);
  type(std::string(85, 'k') + "\x01\r");   // the rest beyond 79 is dropped, controls ignored
  EXPECT_EQ(std::string(sTtyReadLine()), std::string(79, 'k'));
  tty.lPrompting = false;   // no interaction: an empty line at once
  EXPECT_STREQ(sTtyReadLine(), "");
}

TEST_F(RtTty, CursorFunctions) {
  type("  ab c\r");
  sTtyReadLine();
  EXPECT_EQ(iTtyPeekNonBlank(), 'a');
  // The blank shows that the peek before did not move the cursor.
  EXPECT_EQ(iTtyNextChar(), ' ');
  EXPECT_EQ(iTtyNextNonBlank(), 'a');
  EXPECT_EQ(iTtyNextChar(), 'b');
  EXPECT_EQ(iTtyNextNonBlank(), 'c');
  EXPECT_EQ(iTtyNextNonBlank(), 0);
  EXPECT_EQ(iTtyNextChar(), 0);
}

TEST_F(RtTty, NumberLimitsAreWidenedSlightly) {
  // The tolerance lets 100.0005 pass a limit of 100 and returns it unclipped, while 100.01 is
  // refused.
  struct Case {
    const char *line;
    double min, max, want;
    int status;
  } cases[] = {{"100.0005", 0, 100, 100.0005, 1}, {"100.01", 0, 100, 5, 2}, {"", 0, 100, 5, 0},
               {"x", 0, 100, 5, 0},             {"0x10", 0, 100, 16, 1},   {"-10.00005", -10, -1, -10.00005, 1},
               {"-0.99", -10, -1, 5, 2}};
  for (const Case &c : cases) {
    type(std::string(c.line) + "\r");
    EXPECT_DOUBLE_EQ(fTtyGetNumber(5, c.min, c.max), c.want) << c.line;
    EXPECT_EQ(iTtyAnswerStatus, c.status) << c.line;
  }
  EXPECT_NE(echoed().find("\aSorry - Value (100.01) must be between 0 and 100\r\n"), std::string::npos);
}

TEST_F(RtTty, YesNoAnswers) {
  struct Case {
    const char *line;
    bool want;
    int status;
  } cases[] = {{"yes", true, 1}, {"YE", true, 1}, {"y", true, 1}, {" Y", true, 1},
               {"no", false, 1}, {"", true, 0},   {"maybe", true, 2}};
  // An empty line and "maybe" both return the default; only the status, 0 or 2, tells them apart.
  for (const Case &c : cases) {
    type(std::string(c.line) + "\r");
    EXPECT_EQ(lTtyGetYesNo(true), c.want) << c.line;
    EXPECT_EQ(iTtyAnswerStatus, c.status) << c.line;
  }
  EXPECT_NE(echoed().find("\aPlease answer Y or N\r\n"), std::string::npos);
}

TEST_F(RtTty, TextAnswers) {
  char b[6] = "keep";
  type("\r");
  EXPECT_FALSE(lTtyGetText(b, 6));
  EXPECT_STREQ(b, "keep");
  type("   hello world\r");
  EXPECT_TRUE(lTtyGetText(b, 6));
  EXPECT_STREQ(b, "hello");
  EXPECT_FALSE(lTtyScanText(b, 0));
}

TEST_F(RtTty, UpAndQuitEscapes) {
  // Level 1 restarted by "U", "Q" leaves from level 3.
  volatile int entries1 = 0, exits = 0;
  if (setjmp(tty.exitMenus)) {
    exits = exits + 1;
  } else {
    tty.iLevel = 1;
    // Gives 0 at first; typing U jumps back here with a nonzero value, so entries1 becomes 1 and
    // the second pass takes the Q branch. The counters are volatile because locals changed after
    // setjmp are otherwise indeterminate after the jump.
    if (setjmp(tty.levels[1])) {
      entries1 = entries1 + 1;
    }
    if (entries1 == 0) {
      type("u\r");
      lTtyGetYesNoMenu(true);   // U at level 1: back to level 1
    } else if (entries1 == 1) {
      tty.iLevel = 3;
      if (setjmp(tty.levels[2])) FAIL() << "Q went to a level";
      type("  q\r");
      sTtyReadLine();
      tty.iCursor = 2;   // not at the start of the line: no escape
      ttyMenuEscapeCheck();
      type("Q\r");
      fTtyGetNumberMenu(1, 0, 2);
      FAIL() << "Q did not leave";
    }
  }
  EXPECT_EQ(entries1, 1);
  EXPECT_EQ(exits, 1);
}

TEST_F(RtTty, UpGoesOneLevelBack) {
  volatile int at2 = 0;
  if (setjmp(tty.levels[2])) {
    at2 = at2 + 1;
  }
  if (at2 == 0) {
    tty.iLevel = 3;
    type("U\r");
    // The jump happens before an answer is stored, so no buffer is needed.
    lTtyGetTextMenu(nullptr, 0);
    FAIL() << "U did not jump";
  }
  EXPECT_EQ(tty.iLevel, 2);
}

TEST_F(RtTty, OutputHelpers) {
  // Going from 15 down to 10 writes six blanks, one more than the difference, and a return;
  // growing to 15 or from 10 to 12 writes only the return.
  ttyPadColumn(15);
  ttyPadColumn(10);
  ttyPadColumn(12);
  EXPECT_EQ(echoed(), "\r" + std::string(6, ' ') + "\r" + "\r");
  ttyPadColumn(-1);
  EXPECT_EQ(tty.iColumn, 0);
  EXPECT_STREQ(sYesNo(true), "YES");
  EXPECT_STREQ(sYesNo(false), "NO ");
  fflush(out);
  size_t before = len;
  tty.lPrompting = false;
  ttyMenuHeader("Title", "T");
  EXPECT_EQ(echoed().substr(before), "T - Title\r\n---------\r\n");
}

} // namespace
