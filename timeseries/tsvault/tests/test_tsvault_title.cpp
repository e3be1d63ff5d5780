// The title and the scan's end reach the window however its looks fall: the
// engine is held (by a preload) between a Mount's clearing of the inventory
// and its reading of the title file, while the window looks; once let go,
// the window shows the new title and a complete inventory without any
// further change of the inventory.
#include <fcntl.h>

#include "taltest/bounds.h"
#include "tsvault_fixture.h"

namespace {

using namespace tsvgui;

class TsVaultTitle : public TsVaultGui {
protected:
  std::map<std::string, std::string> held_env() {
    std::map<std::string, std::string> e = env();
    e["LD_PRELOAD"] = TSV_HOLD_TITLE_PRELOAD;
    e["TSV_TEST_TITLE_HOLD"] = gate;
    return e;
  }
  // Lets a held engine go on (and every later read of a title file).
  void let_go() {
    int fd = open((gate + "/go").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  void TearDown() override {
    if (!gate.empty()) let_go();   // never leaves an engine waiting
    TsVaultGui::TearDown();
  }
  std::string gate;
};

TEST_F(TsVaultTitle, TheTitleShowsWhenTheWindowLookedBeforeTheEngineReadIt) {
  gate = tree.root + "/hold";
  ASSERT_EQ(mkdir(gate.c_str(), 0755), 0);
  ASSERT_TRUE(start_app(&app, std::string(taltest::build_bin_dir()) + "tsvault", {}, held_env()))
      << taltest::gui_app_output(app);
  started.push_back(&app);
  // A fresh directory: no title file, nothing held yet.
  ASSERT_TRUE(wait_idle(&app));
  ASSERT_TRUE(wait_text(&app, "titleTxtF_wgt", "Uninitialized Dir"));

  EXPECT_EQ(cmd(&app, "activate *pushButton"), "ok");
  EXPECT_EQ(cmd(&app, "text *initIDTxtF_wgt Held at the title"), "ok");
  EXPECT_EQ(cmd(&app, "activate *initDirDiag.OK"), "ok");
  // The engine has erased, written the title file and cleared the
  // inventory for its Mount; it waits before it reads the title.
  ASSERT_TRUE(wait_until([&] { return access((gate + "/held").c_str(), F_OK) == 0; }, taltest::kEventBoundMs));
  // The window has looked at the scan in progress.
  ASSERT_TRUE(wait_until([&] {
    return text(&app, "filterStatTxtF_wgt").find("Incomplete Inventory,") != std::string::npos;
  }, taltest::kEventBoundMs)) << text(&app, "filterStatTxtF_wgt");
  EXPECT_EQ(text(&app, "titleTxtF_wgt"), "Uninitialized Dir");

  let_go();
  // Nothing else changes the inventory from here on: the title and the
  // scan's end must reach the window by themselves.
  EXPECT_TRUE(wait_text(&app, "titleTxtF_wgt", "Held at the title")) << text(&app, "titleTxtF_wgt");
  EXPECT_TRUE(wait_until([&] {
    return text(&app, "filterStatTxtF_wgt").find("Incomplete") == std::string::npos;
  }, taltest::kEventBoundMs)) << text(&app, "filterStatTxtF_wgt");
  EXPECT_TRUE(wait_idle(&app));
}

} // namespace
