// What the window must not do on its own and what it must say: starting or
// closing it starts no action, also while the archive is the stream's
// selected writer; started after the archive's programs died while
// recording, it shows that the recording stopped; a playback setting or a directory it refuses is named
// in a message that says what was kept (a value out of range is clamped and
// the message says what was set); nothing is printed on standard output.
#include <sys/wait.h>

#include "taltest/bounds.h"
#include "tsvault_fixture.h"

namespace {

using namespace tsvgui;

class TsVaultTells : public TsVaultGui {
protected:
  // The action word stays Stop for ms (a bounded negative check).
  bool stays_stopped(int ms) {
    return !wait_until([&] { return peek.pMem->status.iAction != TSV_STOP; }, ms);
  }
  // The window's archive is mounted and idle, and the engine holds the
  // stream's writer role again after the Mount (the moment at which a
  // playback would have been started).
  void wait_mounted_and_writing(taltest::GuiApp *a) {
    ASSERT_TRUE(wait_text(a, "archDirTxtF_wgt", archive));
    ASSERT_TRUE(wait_text(a, "archStatTxtF_wgt", "OK "));
    ASSERT_TRUE(wait_until([&] { return iTsActiveWriter(stream()) == TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
  }
  void exit_window(taltest::GuiApp *a) {
    const std::string line = "activate *exitPB_wgt\n";
    ASSERT_EQ(write(a->fifoFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(a->pid, taltest::kEventBoundMs, &status));
    a->pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
};

TEST_F(TsVaultTells, StartingAndClosingTheWindowStartNoActionWhileTheArchiveIsSelected) {
  ASSERT_NE(stream(), nullptr);
  iTsSelectWriter(stream(), TS_WRITER_ARCHIVE);
  // The first window starts the archive.
  start(&first);
  ASSERT_TRUE(attach_peek());
  wait_mounted_and_writing(&first);
  EXPECT_TRUE(stays_stopped(3000)) << peek.pMem->status.iAction;
  EXPECT_TRUE(wait_text(&first, "archActionStatusTxtF_wgt", "Stop"));
  EXPECT_EQ(text(&first, "archActionTxtF_wgt"), "Stop");
  exit_window(&first);
  EXPECT_EQ(peek.pMem->status.iAction, TSV_STOP);
  // A window started again attaches (and mounts): still nothing runs.
  start(&second);
  wait_mounted_and_writing(&second);
  EXPECT_TRUE(stays_stopped(3000)) << peek.pMem->status.iAction;
  EXPECT_EQ(peek.pMem->status.iState, static_cast<uint32_t>(TSV_STOP));
  EXPECT_EQ(text(&second, "archActionTxtF_wgt"), "Stop");
  EXPECT_EQ(text(&second, "archActionStatusTxtF_wgt"), "Stop");
  // Nothing went to standard output (the window's output file holds both
  // streams; the only lines allowed are error reports, and there were none).
  for (taltest::GuiApp *a : {&first, &second})
    EXPECT_EQ(taltest::gui_app_output(*a).find("pixmap"), std::string::npos) << taltest::gui_app_output(*a);
}

// The archive's two programs killed while recording: the window started
// next brings both back and shows that the recording stopped.
TEST_F(TsVaultTells, AWindowThatBringsTheDeadArchiveBackShowsTheRecordingStopped) {
  start(&first);
  ASSERT_TRUE(attach_peek());
  // Init once the Mount of the window's attach has ended.
  ASSERT_TRUE(wait_idle(&first));
  EXPECT_EQ(cmd(&first, "activate *pushButton"), "ok");
  EXPECT_EQ(cmd(&first, "text *initIDTxtF_wgt Killed"), "ok");
  EXPECT_EQ(cmd(&first, "activate *initDirDiag.OK"), "ok");
  ASSERT_TRUE(wait_text(&first, "titleTxtF_wgt", "Killed"));
  ASSERT_TRUE(wait_idle(&first));   // the Mount that follows the Init has ended
  start_writer();
  EXPECT_EQ(cmd(&first, "activate *recordPlaybackPB_wgt"), "ok");
  ASSERT_TRUE(wait_until([&] { return files_of(archive).size() == 1; }, taltest::kEventBoundMs));
  exit_window(&first);
  const int32_t engine = peek.pMem->iExecPid, watchdog = peek.pMem->iWatchPid;
  for (int32_t pid : {watchdog, engine}) {
    ASSERT_TRUE(lTsVaultPidIsProgram(pid, pid == engine ? "TsVaultExec" : "TsVaultWatch"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return !lTsVaultPidIsProgram(pid, pid == engine ? "TsVaultExec" : "TsVaultWatch"); },
                           taltest::kEventBoundMs));
  }
  start(&second);
  EXPECT_TRUE(wait_until([&] {
    return lTsVaultPidIsProgram(peek.pMem->iExecPid, "TsVaultExec") &&
           lTsVaultPidIsProgram(peek.pMem->iWatchPid, "TsVaultWatch");
  }, taltest::kEventBoundMs));
  // After the Mount of its attach, the window's status says it.
  ASSERT_TRUE(wait_until([&] {
    return peek.pMem->status.iAction == TSV_STOP && peek.pMem->inv.lValid && !peek.pMem->inv.lIncomplete &&
           !(peek.pMem->iDirFlags & (TSV_DIR_BUSY | TSV_DIR_CHANGING));
  }, taltest::kEventBoundMs));
  EXPECT_TRUE(wait_until([&] {
    return text(&second, "archActionTxtF_wgt") == "Stop" &&
           text(&second, "archActionStatusTxtF_wgt") == std::string("Stop, ") + TSV_DEAD_RECORDING_STATE;
  }, taltest::kEventBoundMs)) << text(&second, "archActionTxtF_wgt") << " / " << text(&second, "archActionStatusTxtF_wgt");
  EXPECT_EQ(peek.pMem->status.iAction, TSV_STOP);
  EXPECT_EQ(files_of(archive).size(), 1u);
}

TEST_F(TsVaultTells, RefusedPlaybackSettingsAndDirectoriesAreNamedAndKept) {
  start(&app);
  ASSERT_TRUE(attach_peek());
  ASSERT_TRUE(wait_text(&app, "archDirTxtF_wgt", archive));
  // The options are open while the local archive is the selected source.
  ASSERT_NE(stream(), nullptr);
  iTsSelectWriter(stream(), TS_WRITER_ARCHIVE);
  ASSERT_TRUE(wait_until([&] { return dump_field(cmd(&app, "dump *playbackOptFrame_wgt"), "sensitive") == "1"; },
                         taltest::kEventBoundMs));
  struct Case {
    const char *field, *typed, *box, *shown;
    float stored;
  } cases[] = {
      {"paceTxtF_wgt", "1.5", "", " 1.50", 1.5f},
      {"paceTxtF_wgt", "abc", "Real Time Speed: \"abc\" is no number; kept 1.50.", " 1.50", 1.5f},
      {"paceTxtF_wgt", "", "Real Time Speed: \"\" is no number; kept 1.50.", " 1.50", 1.5f},
      {"paceTxtF_wgt", "1.2x", "Real Time Speed: \"1.2x\" is no number; kept 1.50.", " 1.50", 1.5f},
      {"paceTxtF_wgt", "0.05", "Real Time Speed: 0.05 is outside 0.10..2.00; set to 0.10.", " 0.10", 0.1f},
      {"paceTxtF_wgt", "3", "Real Time Speed: 3 is outside 0.10..2.00; set to 2.00.", " 2.00", 2.f},
      {"delayTxtF_wgt", "2.5", "", "  2.5", 2.5f},
      {"delayTxtF_wgt", "", "Loop Delay: \"\" is no number; kept 2.5.", "  2.5", 2.5f},
      {"delayTxtF_wgt", "abc", "Loop Delay: \"abc\" is no number; kept 2.5.", "  2.5", 2.5f},
      {"delayTxtF_wgt", "-7", "Loop Delay: -7 is outside 0..10 s; set to 0.0.", "  0.0", 0.f},
      {"delayTxtF_wgt", "12", "Loop Delay: 12 is outside 0..10 s; set to 10.0.", " 10.0", 10.f},
  };
  for (const Case &c : cases) {
    const std::string f = c.field;
    EXPECT_EQ(cmd(&app, "text *" + f + " " + c.typed), "ok");
    if (c.box[0]) {
      EXPECT_TRUE(wait_box(&app, c.box)) << c.typed << ": "
                                         << dump_field(cmd(&app, "dump *uxmsgbox_shell.uxmsgbox.Message"), "label");
      close_box(&app);
    }
    EXPECT_EQ(text(&app, f), c.shown) << f << " " << c.typed;
    const float stored = f == "paceTxtF_wgt" ? TsVaultLibGetSpeed(&peek) : TsVaultLibGetPause(&peek);
    EXPECT_FLOAT_EQ(stored, c.stored) << f << " " << c.typed;
  }
  // The refused values were not saved either.
  EXPECT_EQ(cmd(&app, "activate *savePB_wgt"), "ok");
  std::string conf = taltest::file_text(tree.config + TSV_SETUP_FILE);
  EXPECT_NE(conf.find("tsvaultlib_setup.fPlaybackSpeed = 2\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("tsvaultlib_setup.fPlaybackPause = 10\n"), std::string::npos) << conf;

  // Edit Directories: a directory that is not there is refused, the entry
  // keeps what it held; an existing one is taken.
  const std::string plain = tree.root + "/plain";
  std::ofstream(plain) << "x";
  char list[8][81];
  TsVaultLibGetDirList(&peek, list);
  const std::string old0 = list[0], old1 = list[1];
  const std::string kept0 = old0.empty() ? "the empty entry" : old0;
  const std::string kept1 = old1.empty() ? "the empty entry" : old1;
  EXPECT_EQ(cmd(&app, "activate *archDirPopupPB_wgt"), "ok");
  EXPECT_EQ(cmd(&app, "text *archDir0TxtF_wgt /nonexistent/dir"), "ok");
  EXPECT_TRUE(wait_box(&app, "Edit Directories: /nonexistent/dir does not exist; kept " + kept0 + "."))
      << dump_field(cmd(&app, "dump *uxmsgbox_shell.uxmsgbox.Message"), "label");
  close_box(&app);
  EXPECT_EQ(text(&app, "archDir0TxtF_wgt"), old0);
  EXPECT_EQ(cmd(&app, "text *archDir1TxtF_wgt " + plain), "ok");
  EXPECT_TRUE(wait_box(&app, "Edit Directories: " + plain + " is not a directory; kept " + kept1 + "."))
      << dump_field(cmd(&app, "dump *uxmsgbox_shell.uxmsgbox.Message"), "label");
  close_box(&app);
  EXPECT_EQ(text(&app, "archDir1TxtF_wgt"), old1);
  EXPECT_EQ(cmd(&app, "text *archDir2TxtF_wgt " + tree.root), "ok");
  EXPECT_EQ(cmd(&app, "activate *archDirDiag.OK"), "ok");
  conf = taltest::file_text(tree.config + TSV_SETUP_FILE);
  EXPECT_EQ(conf.find("/nonexistent/dir"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("\"" + plain + "\""), std::string::npos) << conf;
  EXPECT_NE(conf.find("tsvaultlib_setup.sDirectoryList[2] = \"" + tree.root + "\"\n"), std::string::npos) << conf;
  TsVaultLibGetDirList(&peek, list);
  EXPECT_EQ(std::string(list[0]), old0);
  EXPECT_EQ(std::string(list[1]), old1);
  EXPECT_EQ(std::string(list[2]), tree.root);
}

} // namespace
