// ESC at a question of a setup menu: echoed "Quit" and taken as the way out
// of the menu, like 'q', by every kind of editor; a value changed before it
// stays changed.  A word "quit" typed out is still an answer like any other.
#include <cstring>
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

class MenuEscape : public Kor8State {};

const char *const kSources[] = {"Synchro", "Serial", "None", nullptr};

TEST_F(MenuEscape, EscLeavesEveryEditor) {
  double d = 5.0;
  type("\x1b");
  EXPECT_EQ(menuEditNumber(&d, "  Accel: %4.1f ", 1.0, 10.0), MENU_QUIT);
  EXPECT_EQ(chat(), "  Accel:  5.0  New Value: Quit\r\n");

  type("2\r\x1b");
  EXPECT_EQ(menuEditNumber(&d, "  Accel: %4.1f ", 1.0, 10.0), MENU_CHANGED | MENU_QUIT);
  EXPECT_DOUBLE_EQ(d, 2.0);
  chat();

  int32_t yes = 0;
  type("ab\x1b");   // what was typed is erased first
  EXPECT_EQ(menuEditYesNo(&yes, "  Tach: %s "), MENU_QUIT);
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(chat(), "  Tach: NO   New Value: ab\b \b\b \bQuit\r\n");

  int32_t choice = 0;
  type("\x1b");
  EXPECT_EQ(menuEditChoice(&choice, "Src: %s", kSources, nullptr), MENU_QUIT);
  EXPECT_EQ(choice, 0);
  chat();

  char field[9] = "abc";
  type("\x1b");
  EXPECT_EQ(menuEditText(field, " Name: %s", 8, 0), MENU_QUIT);
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(chat(), " Name: abc New Value: Quit\r\n");
}

TEST_F(MenuEscape, TypedQuitIsAnAnswer) {
  int32_t yes = 1;
  type("quit\r\r");
  EXPECT_EQ(menuEditYesNo(&yes, "  Tach: %s "), 0);
  EXPECT_NE(chat().find("Unknown response."), std::string::npos);
  char field[9] = "abc";
  type("Quit\r\r");
  EXPECT_EQ(menuEditText(field, " Name: %s", 8, 0), 0);
  EXPECT_STREQ(field, "Quit");
}

} // namespace
