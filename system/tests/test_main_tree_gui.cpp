// The Motif programs against the main job's running radar (scripts/radar's
// tree and environment), under a private Xvfb: each comes up with its main
// window and says nothing about a missing key file or catalogue.
#include <pwd.h>

#include <map>

#include "radar_gui.h"

// X headers last: their macros clash with the test framework's names.

namespace {

using systest::Shell;
using systest::expect_clean_output;
using taltest::dump_field;

using systest::user_name;

class MainTreeGui : public systest::RadarGuiTest {
protected:
  bool start(taltest::GuiApp *app, const std::string &program, const std::vector<std::string> &args) {
    return RadarGuiTest::start(app, program, args, {{"TAVO_OPERATORS", "someone " + user_name()}});
  }
  std::string cmd(taltest::GuiApp *app, const std::string &c) { return taltest::gui_send(app, c, taltest::kEventBoundMs); }
};

struct GuiCase {
  const char *program;   // below build/bin/
  std::vector<std::string> args;
  const char *window;    // widget path of the main window
};

// Each program's main window comes up on the tree of the running radar.
TEST_F(MainTreeGui, EveryProgramComesUpAgainstTheRadar) {
  const GuiCase cases[] = {
      {"tsvault", {}, "applShell.tsvaultMainWinWgt"},
      {"vez/tsselect", {}, "applShell.tsselectMainWinWgt"},
      {"setup", {"-zel8"}, "setupmain"},
  };
  for (const GuiCase &c : cases) {
    SCOPED_TRACE(c.program);
    taltest::GuiApp app;
    ASSERT_TRUE(start(&app, c.program, c.args)) << taltest::gui_app_output(app);
    std::string reply = cmd(&app, std::string("dump ") + c.window);
    EXPECT_EQ(reply.substr(0, 2), "ok") << reply << "\n" << taltest::gui_app_output(app);
    EXPECT_TRUE(systest::alive(app.pid)) << taltest::gui_app_output(app);
    taltest::gui_app_stop(&app);
    expect_clean_output(c.program, taltest::gui_app_output(app));
  }
}

// bitemon on a fresh tree: the operator generates the layout (-upgrade
// -setup) and saves it; the next plain start shows the main panel.
TEST_F(MainTreeGui, BitemonLayoutIsMadeOnceThenUsed) {
  taltest::GuiApp setup;
  ASSERT_TRUE(start(&setup, "bitemon", {"-upgrade", "-setup"})) << taltest::gui_app_output(setup);
  EXPECT_EQ(dump_field(cmd(&setup, "dump paneldiag0.paneldiag"), "managed"), "1") << taltest::gui_app_output(setup);
  EXPECT_EQ(cmd(&setup, "activate paneldiag0.*savePB"), "ok");
  EXPECT_EQ(cmd(&setup, "activate uxmsgbox_shell.uxmsgbox.OK"), "ok");
  ASSERT_TRUE(systest::wait_for([&] { return !systest::read_file(tree.config + "bitemon_wgt.conf").empty(); }, taltest::kEventBoundMs));
  taltest::gui_app_stop(&setup);
  expect_clean_output("bitemon -upgrade -setup", taltest::gui_app_output(setup));

  taltest::GuiApp plain;
  ASSERT_TRUE(start(&plain, "bitemon", {})) << taltest::gui_app_output(plain);
  EXPECT_EQ(dump_field(cmd(&plain, "dump paneldiag0.paneldiag"), "managed"), "1") << taltest::gui_app_output(plain);
  EXPECT_TRUE(systest::alive(plain.pid));
  expect_clean_output("bitemon", taltest::gui_app_output(plain));
}

} // namespace
