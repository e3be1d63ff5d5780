// The setup editor under a private X server, driven through the test hook:
// usage and modes, the main panel, the page dialogs, load and save of the
// setup files, the remote version check through a stand-in talrfopen, the
// operator check, and the KOR and ZEL pages' values as saved.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "setup_gui_fixture.h"
#include "small_screen.h"

namespace {

using taltest::dump_field;
using taltest::file_text;
using taltest::wait_until;
using namespace setuptest;

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs the program without a display; stdout and the exit status.
std::string run_plain(const std::vector<std::string> &args, int *status) {
  std::string cmd = "env -u DISPLAY '" + program() + "'";
  for (const auto &a : args) cmd += " '" + a + "'";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The stand-in for talrfopen: logs its arguments, serves and takes files of
// the "remote" configuration directory, answers a command with hostident.out.
const char *kStandIn = R"SH(#!/bin/sh
d="$(dirname "$0")"
for a in "$@"; do printf '<%s>' "$a" >> "$d/rf.log"; done
echo >> "$d/rf.log"
case "$3" in
  r) f="${2#\$\{TAVO_CONFIG\}}"; cat "$d/remote/$f" 2>/dev/null || exit 1 ;;
  w) f="${2#\$\{TAVO_CONFIG\}}"; cat > "$d/remote/$f" ;;
esac
if [ "$2" = "-c" ]; then cat "$d/hostident.out" 2>/dev/null; fi
exit 0
)SH";

class SetupGui : public SetupGuiTest {
protected:
  void SetUp() override {
    SetupGuiTest::SetUp();
    if (HasFatalFailure()) return;
    mkdir((binDir + "remote").c_str(), 0755);
    spit(binDir + "talrfopen", kStandIn);
    chmod((binDir + "talrfopen").c_str(), 0755);
  }
  void TearDown() override {
    SetupGuiTest::TearDown();
    taltest::xvfb_stop(&small);
  }
  void start(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) {
    if (!env.count("TAVO_OPERATORS")) env["TAVO_OPERATORS"] = "somebody " + user();
    env["TAVO_LISTINGS"] = listings;
    ASSERT_TRUE(start_app(&app, program(), args, env)) << taltest::gui_app_output(app);
  }
  // The same on a private screen of the operator's size, 1400 x 1000.
  void startSmall(const std::vector<std::string> &args) {
    ASSERT_TRUE(smallscreen::start(&small, 1400, 1000));
    std::map<std::string, std::string> env = {{"TAVO_OPERATORS", "somebody " + user()}, {"TAVO_LISTINGS", listings}};
    ASSERT_TRUE(start_app_on(small, &app, program(), args, env)) << taltest::gui_app_output(app);
  }
  taltest::Xvfb small;
  // A command after which the program ends: no reply comes.
  void last(const std::string &c) { taltest::gui_send(&app, c, 300); }
  // Waits until the loading dialog has come and gone.
  bool loaded() {
    return wait_until([&]() { return dump_field(cmd("dump *loaddiag"), "managed") == "0"; }, taltest::kEventBoundMs);
  }
  bool warned(const std::string &text) {
    return wait_until([&]() { return dump_field(cmd("dump *warndiag"), "managed") == "1"; }, taltest::kEventBoundMs) &&
           dump_field(cmd("dump *warndiag.Message"), "label") == text;
  }
  void shot(const std::string &path, const std::string &name) {
    EXPECT_EQ(cmd("shot " + path + " " + artefacts + name + ".png"), "ok") << name;
  }
};

TEST(SetupUsage, UsageErrorsPrintTheUsageWithoutADisplay) {
  const std::vector<std::vector<std::string>> cases = {
      {"-host"}, {"word"}, {"-bogus"}, {"-disp"}, {"-tavo", "-display"}, {"-host", std::string(64, 'h')}};
  for (const auto &args : cases) {
    int status = 0;
    EXPECT_EQ(run_plain(args, &status), "Usage: setup [-host hostname] [-tavo] [-zel8]\n") << args[0];
    EXPECT_EQ(status, 1) << args[0];
  }
}

TEST_F(SetupGui, ModesMapTheirShellsAndSizes) {
  struct Case {
    std::vector<std::string> args;
    const char *binFiles;  // made in TAVO_BIN
    const char *width;
    const char *zelX;
    bool tavoFrame;
  } cases[] = {
      {{"-zel8"}, "", "240", "20", false},
      {{"-tavo", "-zel8"}, "", "240", "20", false},
      {{"-zel8", "-tavo"}, "", "620", "35", true},
      {{}, "vez", "240", "20", false},
      {{}, "vez stavo", "620", "35", true},
      {{}, "", "620", "35", true},
  };
  int n = 0;
  for (const Case &c : cases) {
    unlink((binDir + "vez").c_str());
    unlink((binDir + "stavo").c_str());
    std::istringstream files(c.binFiles);
    std::string f;
    while (files >> f) spit(binDir + f, "");
    start(c.args);
    ASSERT_TRUE(loaded());
    std::string main = cmd("dump setupmain");
    EXPECT_EQ(dump_field(main, "width"), c.width) << n;
    EXPECT_EQ(dump_field(main, "height"), "215") << n;
    std::string zel = cmd("dump setupmain*radarzelpb");
    EXPECT_EQ(dump_field(zel, "x"), c.zelX) << n;
    EXPECT_EQ(dump_field(zel, "label").substr(0, 3), "ZEL") << n;
    EXPECT_EQ(cmd("dump setupmain*tavogeneralpb").rfind("ok", 0) == 0, c.tavoFrame) << n;
    // The missing setup files are listed in the error status dialog; it
    // goes before the picture.
    EXPECT_EQ(dump_field(cmd("dump *errstatdiag"), "managed"), "1") << n;
    cmd("activate *errstatdiag.Cancel");
    // The hook's reply to the shot comes once the panel it uncovered is drawn again.
    EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump *errstatdiag"), "mapped") == "0"; }, taltest::kEventBoundMs));
    if (n == 0) shot("setupmain", "main_panel_processor");
    if (n == 4) shot("setupmain", "main_panel_tavo");
    gui_app_stop(&app);
    app = taltest::GuiApp();
    ++n;
  }
}

// The ZEL page's File > Cancel closes the page, as Close and the window's
// close do; the edit made on it stays for Exit's save prompt.
TEST_F(SetupGui, PageFileCancelClosesThePage) {
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarzelpb"), "ok");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *mainmenusform"), "mapped") == "1"; }, taltest::kEventBoundMs));
  EXPECT_EQ(dump_field(cmd("dump *mainmenusfilepdw.button_3"), "label"), "Cancel");
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_3"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *mainmenusform"), "managed"), "0");
  // Opened again, it comes back.
  ASSERT_EQ(cmd("activate setupmain*radarzelpb"), "ok");
  EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump *mainmenusform"), "managed") == "1"; }, taltest::kEventBoundMs));
}

TEST_F(SetupGui, ExitWithoutEditsTouchesNoFile) {
  spit(tree.config + "setup_ant.conf", "ant_manual_setup.lAntAvailable = 1\n");
  struct stat before;
  ASSERT_EQ(stat((tree.config + "setup_ant.conf").c_str(), &before), 0);
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  last("activate setupmain*setupexitpdw.button_2");
  EXPECT_EQ(exited(), 0);  // a normal end
  struct stat after;
  ASSERT_EQ(stat((tree.config + "setup_ant.conf").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(cfg("setup_ant.conf"), "ant_manual_setup.lAntAvailable = 1\n");
  EXPECT_FALSE(exists(tree.config + "setup_dsp.conf"));
  EXPECT_FALSE(exists(tree.config + "setup_rtdisp.conf"));
}

TEST_F(SetupGui, KorPageRowsStoreClampAndSaveTheirEncodings) {
  ASSERT_TRUE(taltest::fake_install(binDir, "acroread"));
  start({"-zel8"}, {{"TAVO_BIN_ACROBAT", binDir}, {"TAVO_MANUALS_UTIL", "/man/"}});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  std::string dlg = cmd("dump *mainmenusform");
  EXPECT_EQ(dump_field(dlg, "managed"), "1") << dlg;
  // Sections with their Help buttons; the first field is 1 << 24 | 1 << 12.
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 0, 0, "t")), "label"), "Help");
  // A section keeps the low bits of the row before it: section 9 follows
  // group 74's six rows, section 4 group 17's eight.
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 9, 74, 6, "t")), "label"), "Help");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 1, 0, "l")), "label"), "System has an antenna");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 1, 0)), "label"), "Yes");
  shot("*mainmenusform", "page_kor");
  // Section Help and the page's Help menu open the page's manual; the main
  // Help menu the program's.
  EXPECT_EQ(cmd("activate " + rowPath(1, 2, 11, 1, "t")), "ok");
  EXPECT_EQ(cmd("activate *mainmenushelppdw.button_0"), "ok");
  EXPECT_EQ(cmd("activate setupmain*setuphelppdw.button_0"), "ok");
  auto runs = [&](const std::string &line) {
    std::string log = taltest::fake_log(binDir, "acroread");
    int n = 0;
    for (size_t i = log.find(line); i != std::string::npos; i = log.find(line, i + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(wait_until([&]() { return runs("[acroread] [/man/83kor.pdf]\n") == 2; }, taltest::kEventBoundMs));
  EXPECT_TRUE(wait_until([&]() { return runs("[acroread] [/man/8setup.pdf]\n") == 1; }, taltest::kEventBoundMs));
  // The title clock writes the page's title with host, time and zone.
  std::string win = dump_field(cmd("dump *mainmenusform_popup"), "window");
  ASSERT_FALSE(win.empty());
  std::string title;
  EXPECT_TRUE(wait_until(
      [&]() {
        title = run_text("DISPLAY=" + xvfb.name() + " xprop -id " + win + " WM_NAME");
        return title.find("Radar Control Processor Setups, " + localHost() + "     ") != std::string::npos;
      },
      taltest::kEventBoundMs))
      << title;
  EXPECT_TRUE(std::regex_search(title, std::regex("Setups, [^ ]+     [0-9]{2}:[0-9]{2}:[0-9]{2} [ 0-9][0-9] "
                                                  "[A-Z]{3} [0-9]{4} [A-Za-z+0-9-]+\"")))
      << title;
  // Latitude and longitude: clamped to just under +-90 and to -180 degrees.
  const std::string lat = rowPath(1, 3, 17, 2), lon = rowPath(1, 3, 17, 3);
  EXPECT_EQ(cmd("text " + lat + " 95"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + lat), "text"), "90.00000 deg North");
  EXPECT_EQ(cmd("text " + lon + " -200"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + lon), "text"), "-180.00000 deg East");
  // Elevation: -45 is held at the minimum -7281, shown -40.00.
  const std::string elmin = rowPath(1, 4, 18, 0);
  EXPECT_EQ(cmd("text " + elmin + " -45"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + elmin), "text"), "-40.00 deg");
  // A text that is no number puts the stored value back.
  EXPECT_EQ(cmd("text " + elmin + " abc"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + elmin), "text"), "-40.00 deg");
  // Hint "5 min" stores 300 seconds; 2000 minutes is held at 1440.
  const std::string toggleTime = rowPath(1, 5, 24, 1);
  EXPECT_EQ(cmd("text " + toggleTime + " 2000"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + toggleTime), "text"), "1440 min");
  EXPECT_EQ(cmd("activate " + rowPath(1, 5, 24, 1, "h0")), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + toggleTime), "text"), "5 min");
  // Mode to use when KOR is dead: 2.5 stores 3.
  const std::string dead = rowPath(1, 9, 75, 7);
  EXPECT_EQ(cmd("text " + dead + " 2.5"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + dead), "text"), "3");
  // Interface "Network": the network group shows, the serial group hides.
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 7, 0)), "mapped"), "1");
  EXPECT_EQ(cmd("option " + rowPath(1, 1, 2, 0) + " 1"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 6, 0)), "mapped"), "1");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 7, 0)), "mapped"), "0");
  // Controlling host "No" hides sections 4 and 5 at once.
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 4, 17, 8, "f")), "managed"), "1");
  EXPECT_EQ(cmd("toggle " + rowPath(1, 1, 5, 0) + " 0"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 4, 17, 8, "f")), "managed"), "0");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 1, 5, 0)), "label"), "No");
  EXPECT_EQ(cmd("toggle " + rowPath(1, 1, 5, 0) + " 1"), "ok");
  // Reopening only raises; the edits stay.
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_2"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *mainmenusform"), "managed"), "0");
  EXPECT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + elmin), "text"), "-40.00 deg");
  // Save: only the changed structure is written, stamped with the version.
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "ok");
  EXPECT_TRUE(warned("Setup files successfully saved"));
  std::string ant = cfg("setup_ant.conf");
  EXPECT_NE(ant.find("ant_manual_setup.sVersion = \"8.09\""), std::string::npos) << ant;
  EXPECT_NE(ant.find("ant_manual_setup.ilat = 1073741823\n"), std::string::npos) << ant;
  EXPECT_NE(ant.find("ant_manual_setup.ilon = 2147483648\n"), std::string::npos) << ant;
  EXPECT_NE(ant.find("ant_manual_setup.ielmin = -7281\n"), std::string::npos) << ant;
  EXPECT_NE(ant.find("ant_manual_setup.itoggle_time = 300\n"), std::string::npos) << ant;
  EXPECT_NE(ant.find("ant_manual_setup.iDeadModeReq = 3\n"), std::string::npos) << ant;
  EXPECT_NE(ant.find("ant_manual_setup.iInterfaceType = 3\n"), std::string::npos) << ant;
  EXPECT_FALSE(exists(tree.config + "setup_dsp.conf"));
  EXPECT_FALSE(exists(tree.config + "setup_rtdisp.conf"));
  // After the save nothing is changed: Exit quits at once.
  last("activate setupmain*setupexitpdw.button_2");
  EXPECT_EQ(exited(), 0);  // a normal end
}

// A number entry that is no number, or outside the field's limits, is told
// in the warning dialog (titled, not named by its widget) with what the
// field holds now.
TEST_F(SetupGui, NumberEntriesTellWhatTheyRefusedOrChanged) {
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  const std::string elmin = rowPath(1, 4, 18, 0), lat = rowPath(1, 3, 17, 2);
  const std::string elLabel = dump_field(cmd("dump " + rowPath(1, 4, 18, 0, "l")), "label");
  const std::string latLabel = dump_field(cmd("dump " + rowPath(1, 3, 17, 2, "l")), "label");
  ASSERT_FALSE(elLabel.empty());
  const std::string before = dump_field(cmd("dump " + elmin), "text");
  EXPECT_EQ(cmd("text " + elmin + " abc"), "ok");
  EXPECT_TRUE(warned(elLabel + ": \"abc\" is not a number; it stays " + before + "."))
      << cmd("dump *warndiag.Message");
  EXPECT_EQ(dump_field(cmd("dump *warndiag.OK"), "label"), "OK");
  EXPECT_EQ(dump_field(cmd("dump *warndiag.Cancel"), "managed"), "0");
  std::string win = dump_field(cmd("dump *warndiag_popup"), "window");
  EXPECT_NE(run_text("DISPLAY=" + xvfb.name() + " xprop -id " + win + " WM_NAME").find("\"SETUP: Warning\""),
            std::string::npos);
  EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + elmin), "text"), before);
  // Elevation -45 is held at the minimum, -40.00 degrees.
  EXPECT_EQ(cmd("text " + elmin + " -45"), "ok");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *warndiag"), "managed") == "1"; }, taltest::kEventBoundMs));
  std::string note = dump_field(cmd("dump *warndiag.Message"), "label");
  EXPECT_EQ(note.rfind(elLabel + ": -45 is outside -40.00 deg .. ", 0), 0u) << note;
  EXPECT_NE(note.find("; it becomes -40.00 deg."), std::string::npos) << note;
  EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
  // Latitude 95 becomes 90 degrees North.
  EXPECT_EQ(cmd("text " + lat + " 95"), "ok");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *warndiag"), "managed") == "1"; }, taltest::kEventBoundMs));
  note = dump_field(cmd("dump *warndiag.Message"), "label");
  EXPECT_EQ(note.rfind(latLabel + ": 95 is outside ", 0), 0u) << note;
  EXPECT_NE(note.find("; it becomes 90.00000 deg North."), std::string::npos) << note;
  EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
  // A value inside the limits goes in without a word, as does the field's
  // own text read back when it loses the focus.
  EXPECT_EQ(cmd("text " + lat + " 45"), "ok");
  EXPECT_EQ(cmd("text " + elmin + " " + before.substr(0, before.find(' '))), "ok");
  EXPECT_EQ(dump_field(cmd("dump *warndiag"), "managed"), "0");
}

// The main panel, the pages and the dialogs on the operator's 1400 x 1000
// screen: every control shows its text whole, nothing reaches past its
// parent, every window lies on the screen.
TEST_F(SetupGui, EveryWindowShowsItsTextsAndLiesOnTheScreen) {
  startSmall({"-zel8", "-tavo"});
  ASSERT_TRUE(loaded());
  auto audit = [&](const std::string &path, const std::string &name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump " + path), "mapped") == "1"; }, taltest::kEventBoundMs)) << path;
    EXPECT_EQ(cmd("audit " + path + " 1400 1000"), "ok");
    shot(path, "audit_" + name);
  };
  audit("*errstatdiag", "error_status");
  cmd("activate *errstatdiag.Cancel");
  audit("setupmain", "main_panel");
  ASSERT_EQ(cmd("activate setupmain*radarzelpb"), "ok");
  audit("*mainmenusform", "zel_page");
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_2"), "ok");
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  audit(rowPath(1, 1, 0, 0, "t"), "kor_page");   // the page's window, found by a row
  EXPECT_EQ(cmd("text " + rowPath(1, 3, 17, 2) + " 95"), "ok");
  audit("*warndiag", "entry_note");
  EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_2"), "ok");
  ASSERT_TRUE(warned("Save SETUP data for the following?"));
  audit("*warndiag", "exit_question");
  std::string win = dump_field(cmd("dump *warndiag_popup"), "window");
  EXPECT_NE(run_text("DISPLAY=" + small.name() + " xprop -id " + win + " WM_NAME").find("\"SETUP: Warning\""),
            std::string::npos);
}

TEST_F(SetupGui, OptionOutsideItsTableShowsQuestionMarksAndRepairs) {
  spit(tree.config + "setup_ant.conf", "ant_manual_setup.istatus_format = 0\nant_manual_setup.lAntAvailable = 1\n");
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  // The check after loading found the value: the bounds dialog is up.
  EXPECT_EQ(dump_field(cmd("dump *boundsdiag"), "managed"), "1");
  shot("*boundsdiag", "bounds_errors");
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  const std::string rcv = rowPath(1, 1, 10, 0, "o");
  EXPECT_EQ(dump_field(cmd("dump " + rcv), "label"), "?????");
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_0"), "ok");
  EXPECT_NE(listing().find("  Receive format from KOR         : ?????\n"), std::string::npos) << listing();
  // Repair sets the first option and leaves only Cancel.
  EXPECT_EQ(cmd("activate *boundsdiag.OK"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *boundsdiag.OK"), "managed"), "0");
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_0"), "ok");
  EXPECT_NE(listing().find("  Receive format from KOR         : RCV01 (Original)\n"), std::string::npos);
  // Choosing an option stores its value.
  EXPECT_EQ(cmd("option " + rowPath(1, 1, 10, 0) + " 4"), "ok");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_2"), "ok");
  // (the hook shows the first line of the prompt; its names are checked without a display)
  EXPECT_TRUE(warned("Save SETUP data for the following?")) << cmd("dump *warndiag.Message");
  EXPECT_EQ(dump_field(cmd("dump *warndiag.OK"), "label"), "Save");
  EXPECT_EQ(dump_field(cmd("dump *warndiag.Cancel"), "label"), "Cancel");
  last("activate *warndiag.OK");
  EXPECT_EQ(exited(), 0);
  EXPECT_NE(cfg("setup_ant.conf").find("ant_manual_setup.istatus_format = 5\n"), std::string::npos);
}

// A value that its field cannot take is not loaded: the field shows its
// default, and the error status dialog names the key, the value as the
// file holds it and the file.
TEST_F(SetupGui, AValueItsFieldCannotTakeIsNamedInTheErrorStatus) {
  spit(tree.config + "setup_ant.conf",
       "ant_manual_setup.lAntAvailable = 1\nant_manual_setup.ielpos_initial = 65536\n"
       "ant_manual_setup.fazv_initial = nan\n");
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  EXPECT_EQ(dump_field(cmd("dump *errstatdiag"), "managed"), "1");
  const std::string items = cmd("items *errstatlist");
  for (const char *said : {"ant_manual_setup.ielpos_initial = 65536 is no number for its field (line 2); its field keeps 0",
                           "ant_manual_setup.fazv_initial = nan is no number for its field (line 3); its field keeps 0"}) {
    EXPECT_NE(items.find(said), std::string::npos) << items;
  }
  EXPECT_NE(items.find(tree.config + "setup_ant.conf"), std::string::npos) << items;
  // Nothing out of bounds was loaded.
  EXPECT_NE(dump_field(cmd("dump *boundsdiag"), "managed"), "1");
}

TEST_F(SetupGui, KorResetToDefaultsRebuildsThePage) {
  spit(tree.config + "setup_ant.conf", "ant_manual_setup.iDeadModeReq = 6\n");
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(1, 9, 75, 7)), "text"), "6");
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_1"), "ok");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump " + rowPath(1, 9, 75, 7)), "text") == "0"; }, taltest::kEventBoundMs));
}

TEST_F(SetupGui, ZelPageTypePrfAndEncodings) {
  spit(tree.config + "setup_dsp.conf", "dsp_manual_setup.idspprf = 5000\ndsp_manual_setup.iwidcnt = 2\n");
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarzelpb"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(0, 1, 5, 0, "o")), "label"), "  ZEL8  ");
  shot("*mainmenusform", "page_zel");
  // ZEL6+AUX: the PRF is lowered to 3000 and its row range is 160 to 3000.
  EXPECT_EQ(cmd("option " + rowPath(0, 1, 5, 0) + " 1"), "ok");
  const std::string prf = rowPath(0, 3, 18, 0);
  EXPECT_EQ(cmd("text " + prf + " 100"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + prf), "text"), "160 Hertz");
  EXPECT_EQ(cmd("text " + prf + " 2500"), "ok");
  // Polarization on: the ZDR offset row shows; 1.23 dB stores 20 (1.25 dB).
  const std::string zdr = rowPath(0, 2, 8, 0);
  EXPECT_EQ(dump_field(cmd("dump " + zdr), "mapped"), "0");
  EXPECT_EQ(cmd("toggle " + rowPath(0, 2, 6, 0) + " 1"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + zdr), "mapped"), "1");
  EXPECT_EQ(cmd("text " + zdr + " 1.23"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + zdr), "text"), "1.25 dB");
  // Sync fuzz 0.15 degrees stores 27; the acquisition clock 14.39 MHz.
  const std::string fuzz = rowPath(0, 5, 31, 6), clock = rowPath(0, 5, 30, 0);
  EXPECT_EQ(cmd("text " + fuzz + " 0.15"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + fuzz), "text"), "0.15 deg");
  EXPECT_EQ(cmd("text " + clock + " 14.39"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + clock), "text"), "14.3900 Mhz");
  // Number of pulse widths 1 hides the second block.
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(0, 8, 35, 6, "f")), "managed"), "1");
  EXPECT_EQ(cmd("text " + rowPath(0, 3, 20, 0) + " 1"), "ok");
  EXPECT_EQ(dump_field(cmd("dump " + rowPath(0, 8, 35, 6, "f")), "managed"), "0");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "ok");
  EXPECT_TRUE(warned("Setup files successfully saved"));
  std::string dsp = cfg("setup_dsp.conf");
  EXPECT_NE(dsp.find("dsp_manual_setup.itype = 6\n"), std::string::npos) << dsp;
  EXPECT_NE(dsp.find("dsp_manual_setup.idspprf = 2500\n"), std::string::npos) << dsp;
  EXPECT_NE(dsp.find("dsp_manual_setup.izdr_bias = 20\n"), std::string::npos) << dsp;
  EXPECT_NE(dsp.find("dsp_manual_setup.isync_fuzz = 27\n"), std::string::npos) << dsp;
  EXPECT_NE(dsp.find("dsp_manual_setup.iaqclock = 14390000\n"), std::string::npos) << dsp;
  EXPECT_NE(dsp.find("dsp_manual_setup.iwidcnt = 1\n"), std::string::npos) << dsp;
  EXPECT_FALSE(exists(tree.config + "setup_ant.conf"));
}

TEST_F(SetupGui, OlderInformationSystemSetupIsConvertedAndRewritten) {
  spit(tree.config + "setup_link.conf", "link_setup.sVersion = \"8.08\"\n");
  start({"-tavo"});
  ASSERT_TRUE(warned("Setup file converted from 8.08 to 8.09"));
  EXPECT_EQ(dump_field(cmd("dump *warndiag.OK"), "label"), "Ack");
  EXPECT_EQ(dump_field(cmd("dump *warndiag.Cancel"), "managed"), "0");
  EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
  ASSERT_TRUE(loaded());
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "ok");
  EXPECT_NE(cfg("setup_link.conf").find("link_setup.sVersion = \"8.09\""), std::string::npos) << cfg("setup_link.conf");
  for (const char *f : {"setup_misc.conf", "setup_protect.conf", "setup_device.conf", "setup_site.conf",
                        "setup_input.conf", "setup_web.conf"})
    EXPECT_TRUE(exists(tree.config + f)) << f;
  EXPECT_FALSE(exists(tree.config + "setup_ant.conf"));
  EXPECT_FALSE(exists(tree.config + "AGC1.DAT"));
  for (int page = 2; page < 8; ++page) {
    const char *buttons[] = {"", "", "tavogeneralpb", "tavoingestpb", "tavoproductpb", "tavooutputpb", "tavoinputpb",
                             "tavowebpb"};
    EXPECT_EQ(cmd(std::string("dump setupmain*") + buttons[page]).rfind("ok", 0), 0u);
  }
}

TEST_F(SetupGui, CalibrationTablesRoundTripThroughLoadAndSave) {
  // AGC1.DAT as the Part writes it; the page edits the AGC low limit.
  std::string agc;
  char line[128];
  for (int k = 0; k < 32; ++k) {
    snprintf(line, sizeof line, "%7d%7d%7d%7d%7d%7d%7d%7d%7d\n", 8 * k, k, k + 1, k + 2, k + 3, k + 4, k + 5, k + 6,
             k + 7);
    agc += line;
  }
  agc += "   1.500   2.250\n   1.000   3.000   5.000\n";
  spit(tree.config + "AGC1.DAT", agc);
  spit(tree.config + "setup_dsp.conf", "dsp_manual_setup.itype = 5\ndsp_manual_setup.ldigital_gain = 1\n");
  start({"-tavo"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarzelpb"), "ok");
  // Section 11's first group follows the four pulse-width sections' groups.
  std::string low = "";
  for (int g = 30; g < 60 && low.empty(); ++g) {
    std::string p = rowPath(0, 11, g, 0, "l");
    if (dump_field(cmd("dump " + p), "label") == "IQ Hysteresis feedback lower limit") low = rowPath(0, 11, g, 0);
  }
  ASSERT_FALSE(low.empty());
  EXPECT_EQ(cmd("text " + low + " 2"), "ok");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "ok");
  ASSERT_TRUE(warned("Setup files successfully saved"));
  std::string want = agc;
  want.replace(want.size() - 25, 8, "   2.000");
  EXPECT_EQ(cfg("AGC1.DAT"), want);
  EXPECT_FALSE(exists(tree.config + "COGAIN1.DAT"));  // unchanged (not loaded): not written
}

TEST_F(SetupGui, RemoteMatchingVersionLoadsThroughTalrfopen) {
  spit(binDir + "hostident.out", "hostident: Version 8.09.1\n");
  spit(binDir + "remote/setup_ant.conf", "ant_manual_setup.lAntAvailable = 0\n");
  start({"-zel8", "-host", "radarhost"});
  ASSERT_TRUE(loaded());
  std::string log = file_text(binDir + "rf.log");
  EXPECT_NE(log.find("<radarhost><-c><${TAVO_BIN}hostident -version>"), std::string::npos) << log;
  EXPECT_NE(log.find("<radarhost><${TAVO_CONFIG}setup_ant.conf><r>"), std::string::npos) << log;
  EXPECT_NE(log.find("<radarhost><${TAVO_CONFIG}setup_dsp.conf><r>"), std::string::npos) << log;
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_1"), "ok");
  std::string l = listing();
  EXPECT_NE(l.find("Radar Control Processor Setups, radarhost\n"), std::string::npos) << l;
  EXPECT_NE(l.find("  System has an antenna"), std::string::npos);
  EXPECT_NE(l.find(": No\n"), std::string::npos);
  EXPECT_EQ(dump_field(cmd("dump setupmain*setupexitpdw.button_0"), "sensitive"), "1");
  // An edit saved goes back through talrfopen.
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  EXPECT_EQ(cmd("toggle " + rowPath(1, 1, 1, 0) + " 1"), "ok");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "ok");
  EXPECT_TRUE(warned("Setup files successfully saved"));
  EXPECT_NE(file_text(binDir + "remote/setup_ant.conf").find("ant_manual_setup.lAntAvailable = 1"), std::string::npos);
  EXPECT_NE(file_text(binDir + "rf.log").find("<radarhost><${TAVO_CONFIG}setup_ant.conf><w>"), std::string::npos);
}

TEST_F(SetupGui, RemoteVersionMismatchAndMissingVersion) {
  struct Case {
    const char *out;
    const char *message;
    bool ok;
  } cases[] = {
      {"Version 8.10.2\n", "TAVO Versions don't match. Saving not allowed", true},
      {"bash: hostident: not found\n", "Problem with TAVO on Remote Machine", false},
  };
  for (const Case &c : cases) {
    spit(binDir + "hostident.out", c.out);
    start({"-zel8", "-host", "radarhost"});
    ASSERT_TRUE(warned(c.message)) << c.out;
    EXPECT_EQ(dump_field(cmd("dump *warndiag.OK"), "managed"), c.ok ? "1" : "0");
    EXPECT_EQ(dump_field(cmd("dump *warndiag.Cancel"), "label"), "Exit Setup");
    if (c.ok) {
      EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
      ASSERT_TRUE(loaded());
      EXPECT_EQ(dump_field(cmd("dump setupmain*setupexitpdw.button_0"), "sensitive"), "0");
      // Edits are possible, but Exit quits at once without a prompt.
      ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
      EXPECT_EQ(cmd("toggle " + rowPath(1, 1, 1, 0) + " 0"), "ok");
      last("activate setupmain*setupexitpdw.button_2");
    } else {
      last("activate *warndiag.Cancel");
    }
    EXPECT_EQ(exited(), c.ok ? 0 : 1) << c.out;  // File > Exit, or "Exit Setup"
    if (!c.ok) {  // status 1 with the reason said
      EXPECT_NE(taltest::gui_app_output(app).find(std::string("setup: \"Exit Setup\" at the warning \"") + c.message +
                                                  "\": nothing was loaded or saved\n"),
                std::string::npos)
          << taltest::gui_app_output(app);
    }
    app = taltest::GuiApp();
  }
  EXPECT_EQ(file_text(binDir + "remote/setup_ant.conf"), "");
}

TEST_F(SetupGui, NonOperatorIsWarnedAndCannotSave) {
  start({"-zel8"}, {{"TAVO_OPERATORS", "somebody else"}});
  ASSERT_TRUE(warned("You must be an operator to save"));
  EXPECT_EQ(dump_field(cmd("dump *warndiag.OK"), "label"), "OK");
  EXPECT_EQ(cmd("activate *warndiag.OK"), "ok");
  ASSERT_TRUE(loaded());
  EXPECT_EQ(dump_field(cmd("dump setupmain*setupexitpdw.button_0"), "sensitive"), "0");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "error insensitive setupmain*setupexitpdw.button_0");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_1"), "ok");
  EXPECT_NE(listing().find("Radar Video Processor Setups"), std::string::npos);
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  EXPECT_EQ(cmd("toggle " + rowPath(1, 1, 1, 0) + " 0"), "ok");
  last("activate setupmain*setupexitpdw.button_2");
  EXPECT_EQ(exited(), 0);  // a normal end
  EXPECT_FALSE(exists(tree.config + "setup_ant.conf"));
}

} // namespace

namespace {

// Real input: a click on the KOR button and typing into a field go through
// the X server's event path, not the hook.
TEST_F(SetupGui, RealClicksAndKeysReachThePage) {
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  // The error status dialog (no setup files) stands over the panel: away with it.
  cmd("activate *errstatdiag.Cancel");
  wait_until([&]() { return dump_field(cmd("dump *errstatdiag"), "mapped") == "0"; }, taltest::kEventBoundMs);
  std::string env = "DISPLAY=" + xvfb.name() + " ";
  std::string kor = dump_field(cmd("dump setupmain*radarkorpb"), "window");
  ASSERT_FALSE(kor.empty());
  run_text(env + "xdotool mousemove --window " + kor + " 20 20 click 1");
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *mainmenusform"), "mapped") == "1"; }, taltest::kEventBoundMs));
  const std::string prio = rowPath(1, 2, 15, 1);
  std::string field = dump_field(cmd("dump " + prio), "window");
  ASSERT_FALSE(field.empty());
  std::string shell = dump_field(cmd("dump *mainmenusform_popup"), "window");
  run_text(env + "xdotool windowfocus " + shell);
  run_text(env + "xdotool mousemove --window " + field + " 200 10 click 1");
  run_text(env + "xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace type -- -30");
  run_text(env + "xdotool key Return");
  EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump " + prio), "text") == "-20"; }, taltest::kEventBoundMs))
      << cmd("dump " + prio);
}

} // namespace

namespace {

TEST_F(SetupGui, ExitPromptCancelLeavesWithoutSaving) {
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarzelpb"), "ok");
  EXPECT_EQ(cmd("text " + rowPath(0, 3, 18, 0) + " 1000"), "ok");
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_2"), "ok");
  ASSERT_TRUE(warned("Save SETUP data for the following?"));
  last("activate *warndiag.Cancel");
  EXPECT_EQ(exited(), 0);
  EXPECT_FALSE(exists(tree.config + "setup_dsp.conf"));
}

TEST_F(SetupGui, InformationSystemPagesAndListingFailures) {
  start({"-tavo"});
  ASSERT_TRUE(loaded());
  // The information-system pages open with their titles; their reset is not offered.
  ASSERT_EQ(cmd("activate setupmain*tavogeneralpb"), "ok");
  EXPECT_EQ(dump_field(cmd("dump *mainmenusform"), "managed"), "1");
  shot("*mainmenusform", "page_general");
  EXPECT_EQ(cmd("activate *mainmenusfilepdw.button_1"), "ok");
  EXPECT_TRUE(wait_until([&]() { return taltest::gui_app_output(app).find("Not implemented yet!\n") != std::string::npos; },
                         taltest::kEventBoundMs));
  EXPECT_EQ(dump_field(cmd("dump *mainmenusform"), "managed"), "1");
  // The whole listing: the processor pages first, the information-system banners after them.
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_1"), "ok");
  std::string l = listing();
  size_t zel = l.find("Radar Video Processor Setups"), kor = l.find("Radar Control Processor Setups"),
         input = l.find("TAVO Input Device Setups"), web = l.find("TAVO Web Setups");
  EXPECT_LT(zel, kor);
  EXPECT_LT(kor, input);
  EXPECT_LT(input, web);
  EXPECT_NE(web, std::string::npos);
  // A listing directory that cannot be written: the reason, then OPEN LIST ERROR.
  ASSERT_EQ(system(("rm -r '" + listings + "'").c_str()), 0);
  EXPECT_EQ(cmd("activate setupmain*setupexitpdw.button_1"), "ok");
  EXPECT_TRUE(wait_until([&]() { return taltest::gui_app_output(app).find("OPEN LIST ERROR\n") != std::string::npos; },
                         taltest::kEventBoundMs))
      << taltest::gui_app_output(app);
}

} // namespace

// X headers last: their macros clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The window manager's close (WM_DELETE_WINDOW) sent to a window.
void wmClose(const std::string &display, unsigned long window) {
  Display *d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

TEST_F(SetupGui, WindowManagerCloseActsAsCancel) {
  start({"-zel8"});
  ASSERT_TRUE(loaded());
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  unsigned long win = std::stoul(dump_field(cmd("dump *mainmenusform_popup"), "window"));
  wmClose(xvfb.name(), win);
  ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *mainmenusform"), "managed") == "0"; }, taltest::kEventBoundMs));
  // Open again: the page comes back.
  ASSERT_EQ(cmd("activate setupmain*radarkorpb"), "ok");
  EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump *mainmenusform"), "mapped") == "1"; }, taltest::kEventBoundMs));
  // The error status dialog (missing files) closes the same way.
  unsigned long err = std::stoul(dump_field(cmd("dump *errstatdiag_popup"), "window"));
  wmClose(xvfb.name(), err);
  EXPECT_TRUE(wait_until([&]() { return dump_field(cmd("dump *errstatdiag"), "managed") == "0"; }, taltest::kEventBoundMs));
}

} // namespace
