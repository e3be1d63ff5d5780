// bitemon's panels against the main job's tree: the tree names the directory
// of the panels' background pictures, so that loading a panel puts up no
// error box about a missing variable, and the picture list of Panel Options
// looks in the tree rather than in the program's working directory.
#include <pwd.h>
#include <sys/stat.h>

#include "radar_fixture.h"
#include "taltest/gui.h"

// X headers last: their macros clash with the test framework's names.

namespace {

using taltest::dump_field;

std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

class MainTreePictures : public systest::RadarTest {
protected:
  void SetUp() override {
    RadarTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string home = tree.root + "/home";
    mkdir(home.c_str(), 0755);
    setenv("HOME", home.c_str(), 1);
    std::string err;
    ASSERT_TRUE(taltest::xvfb_start(&xvfb, 24, &err)) << err;
    setenv("DISPLAY", xvfb.name().c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : pids) {
      taltest::GuiApp left;
      left.pid = pid;
      taltest::gui_app_stop(&left);
    }
    pids.clear();
    taltest::xvfb_stop(&xvfb);
    RadarTest::TearDown();
  }

  taltest::Xvfb xvfb;
  std::vector<pid_t> pids;
};

TEST_F(MainTreePictures, PanelsLoadWithoutAMissingVariable) {
  const char *images = getenv("TAVO_IMAGES");
  ASSERT_NE(images, nullptr) << "the tree's environment has no picture directory";
  struct stat st;
  EXPECT_TRUE(stat(images, &st) == 0 && S_ISDIR(st.st_mode)) << images;
  EXPECT_EQ(std::string(images).rfind(tree.root, 0), 0u) << images;

  taltest::GuiApp app;
  bool up = taltest::gui_app_start(&tree, xvfb, &app, systest::bin("bitemon"), {"-upgrade", "-setup"},
                                   {{"TAVO_OPERATORS", user_name()}}, 30000);
  if (app.pid > 0) pids.push_back(app.pid);
  ASSERT_TRUE(up) << taltest::gui_app_output(app);
  // The main panel is up, its picture loaded (or found absent) by then.
  EXPECT_EQ(dump_field(taltest::gui_send(&app, "dump paneldiag0.paneldiag", 20000), "managed"), "1");
  const std::string box = taltest::gui_send(&app, "dump uxmsgbox_shell.uxmsgbox.Message", 20000);
  EXPECT_EQ(box.find("Missing Environment Variable"), std::string::npos) << box;
}

} // namespace
