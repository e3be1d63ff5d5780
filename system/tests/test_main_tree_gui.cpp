// The Motif programs against the main job's running radar (scripts/radar's
// tree and environment), under a private Xvfb: each comes up with its main
// window and says nothing about a missing key file or catalogue.
#include <pwd.h>

#include <map>

#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/gui.h"

// X headers last: their macros clash with the test framework's names.

namespace {

using systest::Shell;
using systest::expect_clean_output;
using taltest::dump_field;

std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

class MainTreeGui : public systest::RadarTest {
protected:
  void SetUp() override {
    RadarTest::SetUp();
    if (HasFatalFailure()) return;
    home = tree.root + "/home";
    mkdir(home.c_str(), 0755);
    setenv("HOME", home.c_str(), 1);
    std::string err;
    ASSERT_TRUE(taltest::xvfb_start(&xvfb, 24, &err)) << err;
    setenv("DISPLAY", xvfb.name().c_str(), 1);
  }
  void TearDown() override {
    // By the pids started here: the tests' GuiApp records may be gone.
    for (pid_t pid : pids) {
      taltest::GuiApp left;
      left.pid = pid;
      taltest::gui_app_stop(&left);
    }
    pids.clear();
    taltest::xvfb_stop(&xvfb);
    RadarTest::TearDown();
  }
  bool start(taltest::GuiApp *app, const std::string &program, const std::vector<std::string> &args) {
    bool ok = taltest::gui_app_start(&tree, xvfb, app, systest::bin(program), args,
                                     {{"TAVO_OPERATORS", "someone " + user_name()}}, taltest::kStartBoundMs);
    if (app->pid > 0) pids.push_back(app->pid);
    return ok;
  }
  std::string cmd(taltest::GuiApp *app, const std::string &c) { return taltest::gui_send(app, c, taltest::kEventBoundMs); }

  taltest::Xvfb xvfb;
  std::string home;
  std::vector<pid_t> pids;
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
