// The Motif programs' pictures against the main job's tree: the tree names
// the directory of bitemon's panel backgrounds, so that loading a panel puts
// up no error box about a missing variable; the build ships the archive
// window's icon and the writer lamps of tsvault and tsselect into the
// tree's TAVO_BITMAPS.
#include <pwd.h>
#include <sys/stat.h>

#include "radar_gui.h"

// X headers last: their macros clash with the test framework's names.

namespace {

using taltest::dump_field;

using MainTreePictures = systest::RadarGuiTest;
using systest::user_name;

TEST_F(MainTreePictures, PanelsLoadWithoutAMissingVariable) {
  const char *images = getenv("TAVO_IMAGES");
  ASSERT_NE(images, nullptr) << "the tree's environment has no picture directory";
  struct stat st;
  EXPECT_TRUE(stat(images, &st) == 0 && S_ISDIR(st.st_mode)) << images;
  EXPECT_EQ(std::string(images).rfind(tree.root, 0), 0u) << images;

  taltest::GuiApp app;
  ASSERT_TRUE(start(&app, "bitemon", {"-upgrade", "-setup"}, {{"TAVO_OPERATORS", user_name()}})) << taltest::gui_app_output(app);
  // The main panel is up, its picture loaded (or found absent) by then.
  EXPECT_EQ(dump_field(taltest::gui_send(&app, "dump paneldiag0.paneldiag", taltest::kEventBoundMs), "managed"), "1");
  const std::string box = taltest::gui_send(&app, "dump uxmsgbox_shell.uxmsgbox.Message", taltest::kEventBoundMs);
  EXPECT_EQ(box.find("Missing Environment Variable"), std::string::npos) << box;
}

TEST_F(MainTreePictures, ArchiveWindowsHaveTheirIconAndLamps) {
  taltest::GuiApp vault;
  ASSERT_TRUE(start(&vault, "tsvault", {})) << taltest::gui_app_output(vault);
  // The window's icon pixmap, as its window manager hints carry it (the hook
  // answers once the window is set up): none when the picture was missing.
  const std::string win = dump_field(taltest::gui_send(&vault, "dump applShell", taltest::kEventBoundMs), "window");
  ASSERT_FALSE(win.empty() || win == "0") << taltest::gui_app_output(vault);
  const std::string hints =
      taltest::run_text("xprop -display " + xvfb.name() + " -id " + win + " WM_HINTS 2>&1");
  const size_t at = hints.find("bitmap id # to use for icon: ");
  ASSERT_NE(at, std::string::npos) << hints;
  EXPECT_NE(strtoul(hints.c_str() + at + 29, nullptr, 16), 0UL) << hints;

  taltest::GuiApp select;
  ASSERT_TRUE(start(&select, "vez/tsselect", {})) << taltest::gui_app_output(select);
  // Each lamp gets a picture once the writers are first shown: neither none
  // (0) nor the toolkit's "unspecified" (2) of a label not yet set.
  for (const char *lamp : {"tsRealTimePmLab_wgt", "tsFromNetworkPmLab_wgt", "tsFromArchivePmLab_wgt"}) {
    std::string d;
    const bool drawn = systest::wait_for([&] {
      d = taltest::gui_send(&select, std::string("dump *") + lamp, taltest::kEventBoundMs);
      const std::string p = dump_field(d, "pixmap");
      return !p.empty() && p != "0" && p != "2";
    }, taltest::kEventBoundMs);
    EXPECT_TRUE(drawn) << lamp << ": " << d;
  }
}

} // namespace
