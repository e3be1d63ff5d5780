// The directory, action and playback controls of tsvault against the real
// archive engine: Edit Directories and the Directory menu, a Mount refused
// while recording, Init with an empty Directory field and with today's date
// proposed, and the playback settings clamped, shown and saved.
#include <ctime>

#include "taltest/bounds.h"
#include "tsvault_fixture.h"

namespace {

using namespace tsvgui;

const char *kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string file_text(const std::string &path) { return taltest::file_text(path); }

TEST_F(TsVaultGui, DirectoriesMountRefusalAndInit) {
  std::string second = tree.root + "/second";
  ASSERT_EQ(mkdir(second.c_str(), 0775), 0);
  ASSERT_EQ(chmod(second.c_str(), 0775), 0);
  std::ofstream(second + "/" + TS_VAULT_TITLE_FILE) << "Second\n";
  start(&app);
  ASSERT_TRUE(wait_text(&app, "archDirTxtF_wgt", archive));
  ASSERT_TRUE(attach_peek());

  // Edit Directories: two entries, the others emptied; OK stores and saves.
  EXPECT_EQ(cmd(&app, "activate *archDirPopupPB_wgt"), "ok");
  EXPECT_EQ(dump_field(cmd(&app, "dump *archDirDiag"), "managed"), "1");
  EXPECT_EQ(cmd(&app, "text *archDir0TxtF_wgt " + second), "ok");
  EXPECT_EQ(cmd(&app, "text *archDir1TxtF_wgt " + archive), "ok");
  EXPECT_EQ(cmd(&app, "activate *archDirDiag.OK"), "ok");
  EXPECT_EQ(dump_field(cmd(&app, "dump *archDirDiag"), "managed"), "0");
  std::string conf = file_text(tree.config + TSV_SETUP_FILE);
  EXPECT_NE(conf.find("tsvaultlib_setup.sDirectoryList[0] = \"" + second + "\"\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("tsvaultlib_setup.sDirectoryList[1] = \"" + archive + "\"\n"), std::string::npos) << conf;
  EXPECT_TRUE(wait_until([&] { return label(&app, "archDir0PB_wgt") == second; }, taltest::kEventBoundMs));
  EXPECT_EQ(label(&app, "archDir1PB_wgt"), archive);
  EXPECT_EQ(managed(&app, "archDir1PB_wgt"), "1");
  for (int i = 2; i < 8; ++i) EXPECT_EQ(managed(&app, "archDir" + std::to_string(i) + "PB_wgt"), "0") << i;

  // Choosing a directory (once the Mount of the window's attach has ended):
  // at once an empty Directory field and "Changing directory, ".
  ASSERT_TRUE(wait_idle(&app));
  EXPECT_EQ(cmd(&app, "activate *archDir0PB_wgt"), "ok");
  std::string stat = text(&app, "archStatTxtF_wgt"), dir = text(&app, "archDirTxtF_wgt");
  if (peek.pMem->status.iAction == TSV_MOUNT) {   // the engine has not taken it up yet
    EXPECT_EQ(dir, "");
    EXPECT_EQ(stat, "Changing directory, ");
  }
  EXPECT_TRUE(wait_text(&app, "archDirTxtF_wgt", second));
  EXPECT_TRUE(wait_text(&app, "archStatTxtF_wgt", "OK "));
  EXPECT_TRUE(wait_text(&app, "titleTxtF_wgt", "Second"));

  // Mount while recording is refused with the library's message.
  ASSERT_TRUE(wait_idle(&app));
  start_writer();
  EXPECT_EQ(cmd(&app, "activate *recordPlaybackPB_wgt"), "ok");
  EXPECT_EQ(text(&app, "archActionTxtF_wgt"), "Record");
  ASSERT_TRUE(wait_until([&] { return text(&app, "archActionStatusTxtF_wgt").rfind("Record, ", 0) == 0; }, taltest::kEventBoundMs));
  EXPECT_EQ(cmd(&app, "activate *archDir1PB_wgt"), "ok");
  EXPECT_TRUE(wait_box(&app, "You must stop before mounting a new directory"));
  close_box(&app);
  EXPECT_EQ(text(&app, "archDirTxtF_wgt"), second);
  EXPECT_EQ(cmd(&app, "activate *stopPB_wgt"), "ok");
  EXPECT_EQ(text(&app, "archActionTxtF_wgt"), "Stop");
  ASSERT_TRUE(wait_text(&app, "archActionStatusTxtF_wgt", "Stop"));
  stop_writer();

  // A Mount that waits (engine held): the Directory field is empty and Init says so.
  stoppedPid = peek.pMem->iExecPid;
  ASSERT_EQ(kill(stoppedPid, SIGSTOP), 0);
  EXPECT_EQ(cmd(&app, "activate *archDir1PB_wgt"), "ok");
  EXPECT_EQ(text(&app, "archDirTxtF_wgt"), "");
  EXPECT_EQ(text(&app, "archStatTxtF_wgt"), "Changing directory, ");
  EXPECT_EQ(cmd(&app, "activate *pushButton"), "ok");
  EXPECT_TRUE(wait_box(&app, "Directory name not entered"));
  close_box(&app);
  ASSERT_EQ(kill(stoppedPid, SIGCONT), 0);
  stoppedPid = 0;
  ASSERT_TRUE(wait_text(&app, "archDirTxtF_wgt", archive));
  ASSERT_TRUE(wait_text(&app, "titleTxtF_wgt", "Uninitialized Dir"));
  // The title shows while the Mount still scans: Init once it has ended.
  ASSERT_TRUE(wait_idle(&app));

  // Init proposes today's UTC date; OK erases the directory and writes the title.
  make_file(archive + "/North.20240307.120000.250.PPI_A.3.H.150", 100);
  EXPECT_EQ(cmd(&app, "activate *pushButton"), "ok");
  EXPECT_EQ(dump_field(cmd(&app, "dump *initDirDiag"), "managed"), "1");
  EXPECT_EQ(label(&app, "initDirLab_wgt"), archive);
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char today[16];
  snprintf(today, sizeof today, "%2d %s %04d", utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900);
  EXPECT_EQ(text(&app, "initIDTxtF_wgt"), today);
  EXPECT_EQ(cmd(&app, "text *initIDTxtF_wgt Archive 7"), "ok");
  EXPECT_EQ(cmd(&app, "activate *initDirDiag.OK"), "ok");
  EXPECT_EQ(dump_field(cmd(&app, "dump *initDirDiag"), "managed"), "0");
  EXPECT_TRUE(wait_text(&app, "titleTxtF_wgt", "Archive 7", 10000));
  EXPECT_TRUE(files_of(archive).empty());
  EXPECT_EQ(file_text(archive + "/" + TS_VAULT_TITLE_FILE).substr(0, 9), "Archive 7");
}

TEST_F(TsVaultGui, PlaybackSettingsClampShowAndSave) {
  start(&app);
  ASSERT_TRUE(attach_peek());
  ASSERT_NE(stream(), nullptr);
  // The options are open only while the local archive is the selected source.
  ASSERT_TRUE(wait_text(&app, "tsSourceTxtF_wgt", "Local ZEL8"));
  EXPECT_EQ(dump_field(cmd(&app, "dump *playbackOptFrame_wgt"), "sensitive"), "0");
  TsVaultLibSetRepeat(&peek, 0);
  iTsSelectWriter(stream(), TS_WRITER_ARCHIVE);
  ASSERT_TRUE(wait_until([&] { return dump_field(cmd(&app, "dump *playbackOptFrame_wgt"), "sensitive") == "1"; },
                         taltest::kEventBoundMs));
  EXPECT_EQ(text(&app, "tsSourceTxtF_wgt"), "Local Archive");
  EXPECT_EQ(label(&app, "recordPlaybackPB_wgt"), "Playback");
  struct Case {
    const char *field, *typed, *shown, *scale;
    float stored;
  } cases[] = {
      {"paceTxtF_wgt", "0.05", " 0.10", "10", 0.1f},  {"paceTxtF_wgt", "3", " 2.00", "200", 2.f},
      {"paceTxtF_wgt", "1.5", " 1.50", "150", 1.5f},  {"delayTxtF_wgt", "-1", "  0.0", "0", 0.f},
      {"delayTxtF_wgt", "12", " 10.0", "100", 10.f},  {"delayTxtF_wgt", "2.5", "  2.5", "25", 2.5f},
      {"versionTxtF_wgt", "150", "   99", "", 99.f}, {"versionTxtF_wgt", "-3", "    0", "", 0.f},
      {"versionTxtF_wgt", "abc", "    0", "", 0.f},  {"versionTxtF_wgt", "7", "    7", "", 7.f},
  };
  for (const Case &c : cases) {
    std::string f = c.field;
    EXPECT_EQ(cmd(&app, "text *" + f + " " + c.typed), "ok");
    EXPECT_EQ(text(&app, f), c.shown) << f << " " << c.typed;
    if (f == "paceTxtF_wgt") {
      EXPECT_EQ(dump_field(cmd(&app, "dump *paceScl_wgt"), "value"), c.scale) << c.typed;
      EXPECT_FLOAT_EQ(TsVaultLibGetSpeed(&peek), c.stored) << c.typed;
    } else if (f == "delayTxtF_wgt") {
      EXPECT_EQ(dump_field(cmd(&app, "dump *delayScl_wgt"), "value"), c.scale) << c.typed;
      EXPECT_FLOAT_EQ(TsVaultLibGetPause(&peek), c.stored) << c.typed;
    } else {
      EXPECT_EQ(TsVaultLibGetPlayVersion(&peek), static_cast<int16_t>(c.stored)) << c.typed;
    }
  }
  EXPECT_EQ(cmd(&app, "toggle *repeatTgl_wgt 1"), "ok");
  EXPECT_EQ(TsVaultLibGetRepeat(&peek), 1);
  EXPECT_EQ(cmd(&app, "toggle *repeatTgl_wgt 0"), "ok");
  EXPECT_EQ(TsVaultLibGetRepeat(&peek), 0);
  // A value changed elsewhere is shown within a second.
  TsVaultLibSetSpeed(&peek, 0.5f);
  EXPECT_TRUE(wait_text(&app, "paceTxtF_wgt", " 0.50", taltest::kEventBoundMs));
  EXPECT_EQ(dump_field(cmd(&app, "dump *paceScl_wgt"), "value"), "50");
  // File/Save writes the settings to setup_tsvaultlib.conf.
  EXPECT_EQ(cmd(&app, "activate *savePB_wgt"), "ok");
  std::string conf = file_text(tree.config + TSV_SETUP_FILE);
  for (const char *line : {"tsvaultlib_setup.sVersion = \"8.09\"\n", "tsvaultlib_setup.lPlaybackRepeat = 0\n",
                           "tsvaultlib_setup.iPlaybackVersion = 7\n", "tsvaultlib_setup.fPlaybackSpeed = 0.5\n",
                           "tsvaultlib_setup.fPlaybackPause = 2.5\n"})
    EXPECT_NE(conf.find(line), std::string::npos) << line << conf;
  // File/Load does nothing.
  EXPECT_EQ(cmd(&app, "activate *loadPB_wgt"), "ok");
  EXPECT_EQ(file_text(tree.config + TSV_SETUP_FILE), conf);
}

} // namespace
