// The Motif programs against the main job's tree: a private Xvfb and HOME,
// programs started there and stopped by the pids this fixture started.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/gui.h"

namespace systest {

inline std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

class RadarGuiTest : public RadarTest {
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
  // program below build/bin/.
  bool start(taltest::GuiApp *app, const std::string &program, const std::vector<std::string> &args,
             const std::map<std::string, std::string> &env = {}) {
    bool ok = taltest::gui_app_start(&tree, xvfb, app, bin(program), args, env, taltest::kStartBoundMs);
    if (app->pid > 0) pids.push_back(app->pid);
    return ok;
  }

  taltest::Xvfb xvfb;
  std::string home;
  std::vector<pid_t> pids;
};

} // namespace systest
