// The setup editor's Help entries and buttons when no manual can be shown
// (the tree of scripts/radar has no PDF viewer): each says so in the message
// box, naming what is missing, instead of doing nothing; and File > Exit is a
// normal end with status 0.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "setup_gui_fixture.h"
#include "taltest/bounds.h"

namespace {

using taltest::dump_field;
using taltest::wait_until;
using namespace setuptest;

class SetupHelpExit : public SetupGuiTest {
protected:
  void start(std::map<std::string, std::string> env = {}) {
    env["TAVO_OPERATORS"] = "somebody " + user();
    env["TAVO_LISTINGS"] = listings;
    ASSERT_TRUE(start_app(&app, program(), {"-zel8"}, env)) << taltest::gui_app_output(app);
    ASSERT_TRUE(
        wait_until([&]() { return dump_field(cmd("dump *loaddiag"), "managed") == "0"; }, taltest::kEventBoundMs));
  }
  // The message box's text once it is up, then closed with OK; "" when it
  // did not come.
  std::string told() {
    if (!wait_until([&]() { return dump_field(cmd("dump *uxmsgbox"), "managed") == "1"; }, taltest::kEventBoundMs))
      return "";
    std::string text = dump_field(cmd("dump *uxmsgbox.Message"), "label");
    cmd("activate *uxmsgbox.OK");
    wait_until([&]() { return dump_field(cmd("dump *uxmsgbox"), "managed") == "0"; }, taltest::kEventBoundMs);
    return text;
  }
};

TEST_F(SetupHelpExit, HelpWithoutAManualSaysWhy) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string says;
  } cases[] = {
      {{}, "Help Not Installed: no PDF viewer (TAVO_BIN_ACROBAT is not set)"},
      {{{"TAVO_BIN_ACROBAT", "/nonexistent/viewer/"}, {"TAVO_MANUALS_UTIL", "/man/"}},
       "Help Not Installed: no PDF viewer /nonexistent/viewer/acroread"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.says);
    start(c.env);
    if (HasFatalFailure()) return;
    // The main Help menu, a page's Help > "On this page" and a section's
    // Help button.
    EXPECT_EQ(cmd("activate setupmain*setuphelppdw.button_0"), "ok");
    EXPECT_EQ(told(), c.says);
    ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
    EXPECT_EQ(cmd("activate *mainmenushelppdw.button_0"), "ok");
    EXPECT_EQ(told(), c.says);
    EXPECT_EQ(cmd("activate " + rowPath(1, 2, 11, 1, "t")), "ok");
    EXPECT_EQ(told(), c.says);
    gui_app_stop(&app);
    app = taltest::GuiApp();
  }
  // A viewer but no manual directory.
  ASSERT_TRUE(taltest::fake_install(binDir, "acroread"));
  start({{"TAVO_BIN_ACROBAT", binDir}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(cmd("activate setupmain*setuphelppdw.button_1"), "ok");
  EXPECT_EQ(told(), "Help Not Installed: no manual directory (TAVO_MANUALS_UTIL is not set)");
  EXPECT_EQ(taltest::fake_log(binDir, "acroread"), "");
}

TEST_F(SetupHelpExit, ExitIsANormalEnd) {
  start();
  if (HasFatalFailure()) return;
  taltest::gui_send(&app, "activate setupmain*setupexitpdw.button_2", 300);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(app.pid, taltest::kEventBoundMs, &status));
  app.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
