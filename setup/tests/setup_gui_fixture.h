// The base of the setup editor's tests under a private X server: the
// directory for screenshots, the listing directory, the running program and
// the test hook's commands.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "setup_test_util.h"
#include "taltest/gui.h"

namespace setuptest {

class SetupGuiTest : public taltest::GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    artefacts = SETUP_ARTEFACT_DIR;
    mkdir(artefacts.substr(0, artefacts.size() - 1 - strlen("setup")).c_str(), 0755);
    mkdir(artefacts.c_str(), 0755);
    listings = tree.root + "/listings";
    mkdir(listings.c_str(), 0755);
  }
  std::string cmd(const std::string &c) { return send(&app, c); }
  std::string cfg(const std::string &name) { return taltest::file_text(tree.config + name); }
  // Waits for the program's end; its exit status, -1 when it did not end.
  int exited() {
    int status = 0;
    if (!taltest::wait_child(app.pid, taltest::kEventBoundMs, &status)) return -1;
    app.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The newest listing file.
  std::string listing() {
    std::string newest;
    FILE *p = popen(("ls -t '" + listings + "' | head -1").c_str(), "r");
    char buf[256] = "";
    if (p && fgets(buf, sizeof buf, p)) newest = buf;
    if (p) pclose(p);
    if (!newest.empty() && newest.back() == '\n') newest.pop_back();
    return newest.empty() ? "" : taltest::file_text(listings + "/" + newest);
  }
  taltest::GuiApp app;
  std::string artefacts, listings;
};

}  // namespace setuptest
