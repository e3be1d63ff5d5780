// A menu question's answer that is no number at all: refused with a message
// that names it and the value kept, like a number out of range, instead of
// being taken for an empty answer.
#include <gtest/gtest.h>

#include <string>

#include "tty_pipe.h"
#include "zel8main/menus.h"

namespace {

class TtyNotANumber : public TtyOnPipe {};

TEST_F(TtyNotANumber, MenuAnswersThatAreNoNumberAreRefused) {
  struct Case {
    const char *line;
    double want;
    int status;
    const char *says;   // after the echo of the line; "" for nothing
  } cases[] = {
      {"abc", 2, 2, "\aSorry - \"abc\" is not a number, the value stays 2\r\n"},
      {"  x1", 2, 2, "\aSorry - \"x1\" is not a number, the value stays 2\r\n"},
      {"9", 2, 2, "\aSorry - Value (9) must be between 0 and 3\r\n"},
      {"", 2, 0, ""},
      {"1", 1, 1, ""},
      {"3 abc", 3, 1, ""},   // words after a number are left to the caller
  };
  for (const Case &c : cases) {
    clearEchoed();
    type(std::string(c.line) + "\r");
    EXPECT_DOUBLE_EQ(fTtyGetNumberMenu(2, 0, 3), c.want) << c.line;
    EXPECT_EQ(iTtyAnswerStatus, c.status) << c.line;
    EXPECT_EQ(echoed(), std::string(c.line) + "\r\n" + c.says) << c.line;
  }
}

// The refused answer is used up: a second value scanned from the same line
// finds nothing and says nothing more.
TEST_F(TtyNotANumber, ARefusedAnswerIsNotScannedTwice) {
  type("abc\r");
  fTtyGetNumberMenu(5, 0, 10);
  EXPECT_EQ(iTtyAnswerStatus, 2);
  EXPECT_DOUBLE_EQ(fTtyScanNumberMenu(6, 0, 10), 6);
  EXPECT_EQ(iTtyAnswerStatus, 0);
  EXPECT_EQ(echoed(), "abc\r\n\aSorry - \"abc\" is not a number, the value stays 5\r\n");
}

} // namespace
