// tsvault start-up: the first window starts the archive engine and watchdog,
// a second starts none; title, sizes, directory fields and year buttons;
// File/Exit leaves the archive running; the TS Source "Select" button starts
// tsselect once and raises it after.
#include <ctime>

#include "taltest/bounds.h"
#include "tsvault_fixture.h"

namespace {

using namespace tsvgui;

// Children of a process whose command name is comm.
int children_named(pid_t parent, const std::string &comm) {
  int n = 0;
  DIR *d = opendir("/proc");
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(f, line);
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
    if (ppid == parent && name == comm && state != 'Z') ++n;
  }
  closedir(d);
  return n;
}

TEST_F(TsVaultGui, FirstStartLaunchesTheArchiveOnceAndExitLeavesItRunning) {
  EXPECT_FALSE(ltal_shmem_exists(TSV_MEMORY_NAME, false));
  start(&first);
  ASSERT_TRUE(attach_peek());
  const int32_t exec = peek.pMem->iExecPid, watch = peek.pMem->iWatchPid;
  EXPECT_TRUE(lTsVaultPidIsProgram(exec, "TsVaultExec"));
  EXPECT_TRUE(lTsVaultPidIsProgram(watch, "TsVaultWatch"));
  EXPECT_EQ(children_named(first.pid, "TsVaultExec"), 1);
  EXPECT_EQ(children_named(first.pid, "TsVaultWatch"), 1);

  // Title, window size, the directory strip once the first Mount has scanned.
  char host[65] = {};
  gethostname(host, 64);
  if (char *dot = strchr(host, '.')) *dot = '\0';
  EXPECT_EQ(run_text("DISPLAY=" + xvfb.name() + " xdotool search --name 'TS Vault: " + std::string(host) + "$' | wc -l"),
            "1\n");
  std::string main = cmd(&first, "dump applShell.tsvaultMainWinWgt");
  EXPECT_EQ(dump_field(main, "width"), "894") << main;
  EXPECT_EQ(dump_field(main, "height"), "742") << main;
  EXPECT_TRUE(wait_text(&first, "archDirTxtF_wgt", archive));
  EXPECT_TRUE(wait_text(&first, "archStatTxtF_wgt", "OK "));
  EXPECT_TRUE(wait_text(&first, "titleTxtF_wgt", "Uninitialized Dir"));
  std::string use = text(&first, "archUseTxtF_wgt");
  EXPECT_TRUE(use.find("M/") == 5 || use.find("G/") == 5) << use;
  EXPECT_TRUE(wait_text(&first, "archActionStatusTxtF_wgt", "Stop"));
  EXPECT_EQ(text(&first, "archActionTxtF_wgt"), "Stop");
  EXPECT_EQ(text(&first, "tsSourceTxtF_wgt"), "Local ZEL8");
  EXPECT_EQ(label(&first, "recordPlaybackPB_wgt"), "Record");
  EXPECT_EQ(dump_field(cmd(&first, "dump *playbackOptFrame_wgt"), "sensitive"), "0");
  // Filter fields all "*" and the heading by columns.
  for (const char *f : {"yearTxtF_wgt", "monthTxtF_wgt", "dayTxtF_wgt", "timeFromTxtF_wgt", "timeToTxtF_wgt",
                        "siteTxtF_wgt", "taskTxtF_wgt", "showFilesTxtF_wgt"})
    EXPECT_EQ(text(&first, f), "*") << f;
  Line head;
  head.add("Tag").pad(4).add("Site").pad(23).add("Time UTC").pad(39).add("Date").pad(49).add("TASK/VCP").pad(67);
  head.add("Sweep").pad(73).add("Range").pad(79).add("Polar").pad(86).add("Size");
  EXPECT_EQ(label(&first, "archListLab_wgt"), head.s);
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(label(&first, "year" + std::to_string(i) + "PB_wgt"), std::to_string(utc.tm_year + 1900 - i));
  // A screenshot of the main window for a person to look at.
  std::string art = TAL_ARTEFACT_DIR;
  mkdir(art.c_str(), 0755);
  EXPECT_EQ(cmd(&first, "shot applShell " + art + "tsvault_main.png"), "ok");

  // A second window attaches to the same archive and starts nothing.
  start(&second);
  EXPECT_TRUE(wait_text(&second, "archDirTxtF_wgt", archive));
  EXPECT_EQ(children_named(second.pid, "TsVaultExec"), 0);
  EXPECT_EQ(children_named(second.pid, "TsVaultWatch"), 0);
  EXPECT_EQ(peek.pMem->iExecPid, exec);
  EXPECT_EQ(peek.pMem->iWatchPid, watch);

  // Recording started from the first window...
  // (after the Mount that the second window's attach asked for)
  ASSERT_TRUE(wait_until([&] { return peek.pMem->status.iAction == 0 && peek.pMem->status.iState == 0; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_text(&first, "archDirTxtF_wgt", archive));
  ASSERT_TRUE(wait_text(&first, "archStatTxtF_wgt", "OK "));
  EXPECT_EQ(cmd(&first, "activate *pushButton"), "ok");
  EXPECT_EQ(dump_field(cmd(&first, "dump *initDirDiag"), "managed"), "1");
  EXPECT_EQ(cmd(&first, "text *initIDTxtF_wgt Exit test"), "ok");
  EXPECT_EQ(cmd(&first, "activate *initDirDiag.OK"), "ok");
  ASSERT_TRUE(wait_text(&first, "titleTxtF_wgt", "Exit test", taltest::kEventBoundMs));
  ASSERT_TRUE(wait_idle(&first));   // the Mount that follows the Init has ended
  start_writer();
  EXPECT_EQ(cmd(&first, "activate *recordPlaybackPB_wgt"), "ok");
  ASSERT_TRUE(wait_until([&] { return files_of(archive).size() == 1; }, taltest::kEventBoundMs));
  // ...goes on after File/Exit has ended it with code 0.
  std::string line = "activate *exitPB_wgt\n";
  ASSERT_EQ(write(first.fifoFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(first.pid, taltest::kEventBoundMs, &status));
  first.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(lTsVaultPidIsProgram(exec, "TsVaultExec"));
  EXPECT_TRUE(lTsVaultPidIsProgram(watch, "TsVaultWatch"));
  EXPECT_EQ(peek.pMem->iExecPid, exec);
  EXPECT_EQ(peek.pMem->status.iState, static_cast<uint32_t>(TSV_RECORD));
  EXPECT_EQ(text(&second, "archActionTxtF_wgt"), "Record");
  const uint32_t size = TsVaultLibInventoryEntry(&peek, 1)->iSize;
  EXPECT_TRUE(wait_until([&] { return TsVaultLibInventoryEntry(&peek, 1)->iSize > size; }, taltest::kEventBoundMs));
  EXPECT_EQ(cmd(&second, "activate *stopPB_wgt"), "ok");
  EXPECT_TRUE(wait_text(&second, "archActionStatusTxtF_wgt", "Stop"));
}

// The window and its dialogs on the operator's 1400 x 1000 screen: every
// control shows its text whole, nothing reaches past its parent, every
// window lies on the screen.
TEST_F(TsVaultGui, EveryWindowShowsItsTextsAndLiesOnTheScreen) {
  start_small(&app);
  ASSERT_TRUE(wait_text(&app, "titleTxtF_wgt", "Uninitialized Dir"));
  // The first refresh (100 ms after the start, late on a busy machine) has
  // shown the directory's status and given the source lamp its picture, and
  // the directory the window mounted is no longer changing (Init of a
  // changing directory gives a warning instead of its dialog).
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string stat = text(&app, "archStatTxtF_wgt");
        return !stat.empty() && stat.find("Changing") == std::string::npos;
      },
      taltest::kEventBoundMs))
      << text(&app, "archStatTxtF_wgt");
  std::string lampPixmap;
  ASSERT_TRUE(wait_until(
      [&] {
        // Neither none (0) nor the toolkit's "unspecified" (2) of a label not yet set.
        lampPixmap = dump_field(cmd(&app, "dump *tsSourcePmLab_wgt"), "pixmap");
        return !lampPixmap.empty() && lampPixmap != "0" && lampPixmap != "2";
      },
      taltest::kEventBoundMs))
      << lampPixmap;
  std::string artefacts = std::string(taltest::build_bin_dir()) + "../test-artefacts/";
  mkdir(artefacts.c_str(), 0755);
  auto audit = [&](const std::string &path, const std::string &name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(wait_until([&] { return dump_field(cmd(&app, "dump " + path), "mapped") == "1"; }, taltest::kEventBoundMs)) << path;
    EXPECT_EQ(cmd(&app, "audit " + path + " 1400 1000"), "ok");
    EXPECT_EQ(cmd(&app, "shot " + path + " " + artefacts + "tsvault-" + name + ".png"), "ok");
  };
  EXPECT_EQ(label(&app, "tsSourcePB_wgt"), "...");
  audit("applShell", "main");
  EXPECT_EQ(cmd(&app, "activate *archDirPopupPB_wgt"), "ok");
  audit("*archDirDiag", "directories");
  EXPECT_EQ(cmd(&app, "activate *archDirDiag.Cancel"), "ok");
  EXPECT_EQ(cmd(&app, "activate *pushButton"), "ok");
  audit("*initDirDiag", "init");
  EXPECT_EQ(cmd(&app, "activate *initDirDiag.Cancel"), "ok");
  EXPECT_EQ(cmd(&app, "text *monthTxtF_wgt 13"), "ok");
  EXPECT_EQ(cmd(&app, "activate *filterApplyPB_wgt"), "ok");
  audit("*uxmsgbox", "message");
}

TEST_F(TsVaultGui, SelectStartsTsselectOnceAndRaisesItAfter) {
  start(&app);
  EXPECT_EQ(cmd(&app, "activate *tsSourcePB_wgt"), "ok");
  EXPECT_TRUE(wait_until([&] { return children_named(app.pid, "tsselect") == 1; }, taltest::kEventBoundMs));
  // The running one is raised (SIGUSR1), not started again.
  EXPECT_TRUE(wait_until([&] {
    return run_text("DISPLAY=" + xvfb.name() + " xdotool search --name '^TS Select: ' | wc -l") == "1\n";
  }, taltest::kEventBoundMs));
  EXPECT_EQ(cmd(&app, "activate *tsSourcePB_wgt"), "ok");
  usleep(300000);
  EXPECT_EQ(children_named(app.pid, "tsselect"), 1);
  EXPECT_EQ(run_text("DISPLAY=" + xvfb.name() + " xdotool search --name '^TS Select: ' | wc -l"), "1\n");
}

// Help without its manual directory says "Help Not Installed" and which
// variable is missing, instead of doing nothing.
TEST_F(TsVaultGui, HelpWithoutTheManualDirectorySaysWhatIsMissing) {
  unsetenv("TAVO_MANUALS_ZEL8");
  ASSERT_TRUE(taltest::fake_install(binDir, "acroread"));
  std::map<std::string, std::string> e = env();
  e["TAVO_BIN_ACROBAT"] = binDir;
  ASSERT_TRUE(start_app(&app, std::string(taltest::build_bin_dir()) + "tsvault", {}, e))
      << taltest::gui_app_output(app);
  started.push_back(&app);
  EXPECT_EQ(cmd(&app, "activate *helpPB_wgt"), "ok");
  EXPECT_EQ(taltest::gui_message_told(&app), "Help Not Installed: no manual directory (TAVO_MANUALS_ZEL8 is not set)");
  EXPECT_EQ(taltest::fake_log(binDir, "acroread"), "");
}

TEST_F(TsVaultGui, SelectWithoutTavoBinReportsAndStartsNothing) {
  std::map<std::string, std::string> e = env();
  ASSERT_TRUE(start_app(&app, std::string(taltest::build_bin_dir()) + "tsvault", {}, e));
  // The archive runs; the window loses TAVO_BIN only for its own Select.
  unsetenv("TAVO_BIN");
  ASSERT_TRUE(start_app(&other, std::string(taltest::build_bin_dir()) + "tsvault", {}, e));
  setenv("TAVO_BIN", binDir.c_str(), 1);
  EXPECT_EQ(cmd(&other, "activate *tsSourcePB_wgt"), "ok");
  EXPECT_TRUE(wait_until([&] { return taltest::gui_app_output(other).find("TAVO_BIN") != std::string::npos; },
                         taltest::kEventBoundMs))
      << taltest::gui_app_output(other);
  EXPECT_EQ(children_named(other.pid, "tsselect"), 0);
  EXPECT_EQ(cmd(&other, "dump *stopPB_wgt").substr(0, 2), "ok");
}

} // namespace

namespace {

using namespace tsvgui;

// Colour of the source lamp's middle pixel, "RRGGBB", as drawn.
std::string lamp(TsVaultGui *, taltest::GuiApp *app, const std::string &png) {
  return taltest::shot_pixel(app, "*tsSourcePmLab_wgt", png, 15, 19);
}

TEST_F(TsVaultGui, SourceViewFollowsTheSelectedWriter) {
  start(&app);
  ASSERT_NE(stream(), nullptr);
  std::string png = tree.root + "/lamp.png";
  struct Case {
    int writer;
    const char *name, *button, *buttonSensitive, *options;
  } cases[] = {{TS_WRITER_VOID, "Unknown", "N/A", "0", "0"},
               {TS_WRITER_TSCATCH, "Network", "Record", "1", "0"},
               {TS_WRITER_APP0, "Unknown", "N/A", "0", "0"},
               {TS_WRITER_ZEL8MAIN, "Local ZEL8", "Record", "1", "0"}};
  for (const Case &c : cases) {
    iTsSelectWriter(stream(), c.writer);
    EXPECT_TRUE(wait_text(&app, "tsSourceTxtF_wgt", c.name, taltest::kEventBoundMs)) << c.writer;
    EXPECT_EQ(label(&app, "recordPlaybackPB_wgt"), c.button) << c.writer;
    EXPECT_EQ(dump_field(cmd(&app, "dump *recordPlaybackPB_wgt"), "sensitive"), c.buttonSensitive) << c.writer;
    EXPECT_EQ(dump_field(cmd(&app, "dump *playbackOptFrame_wgt"), "sensitive"), c.options) << c.writer;
    // None of these writers is attached: the lamp is red.
    EXPECT_TRUE(wait_until([&] { return lamp(this, &app, png) == "FF0000"; }, taltest::kEventBoundMs)) << c.writer;
  }
  // Writer 1 attached and active: green.
  start_writer();
  EXPECT_TRUE(wait_until([&] { return lamp(this, &app, png) == "00FF00"; }, taltest::kEventBoundMs)) << lamp(this, &app, png);
  // The archive selected: the engine is attached as writer 2; green once it
  // is the active writer, yellow while writer 1 still is.
  ASSERT_TRUE(attach_peek());
  TsVaultLibSetRepeat(&peek, 0);
  iTsSelectWriter(stream(), TS_WRITER_ARCHIVE);
  EXPECT_TRUE(wait_text(&app, "tsSourceTxtF_wgt", "Local Archive", taltest::kEventBoundMs));
  EXPECT_EQ(label(&app, "recordPlaybackPB_wgt"), "Playback");
  EXPECT_EQ(dump_field(cmd(&app, "dump *playbackOptFrame_wgt"), "sensitive"), "1");
  EXPECT_TRUE(wait_until([&] {
    std::string l = lamp(this, &app, png);
    return l == (iTsActiveWriter(stream()) == TS_WRITER_ARCHIVE ? "00FF00" : "FFFF00");
  }, taltest::kEventBoundMs));
}

} // namespace
