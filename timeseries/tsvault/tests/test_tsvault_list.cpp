// The file list of tsvault: a directory of three archive files and one
// foreign file, the lines in their columns, the result line, the filter
// fields, the double click on a line (real input), Delete of a selection and
// Delete of everything that passes the filter.
#include "taltest/bounds.h"
#include "tsvault_fixture.h"

namespace {

using namespace tsvgui;

const char *kA = "North.20240307.120000.250.PPI_A.3.H.150";
const char *kB = "South.20240307.130510.000.RHI_B.12.V.75";
const char *kC = "North.20231225.235959.999.PPI_A.1.H.5";

std::string archive_line(bool del, bool play, const char *site, const char *time, const char *date, const char *task,
                         int sweep, int range, const char *polar, unsigned size) {
  char buf[32];
  Line l;
  l.add(del ? "D" : " ").add(play ? "P" : " ").pad(4).add(site).pad(22).add(time).pad(36).add(date).pad(49).add(task);
  snprintf(buf, sizeof buf, "%3d", sweep);
  l.pad(68).add(buf);
  snprintf(buf, sizeof buf, "%4d", range);
  l.pad(74).add(buf).pad(81).add(polar);
  snprintf(buf, sizeof buf, "%6dK", size / 1024);
  l.pad(85).add(buf);
  return l.s;
}

class TsVaultList : public TsVaultGui {
protected:
  void SetUp() override {
    TsVaultGui::SetUp();
    if (HasFatalFailure()) return;
    make_file(archive + "/" + kA, 3000);
    make_file(archive + "/" + kB, 2048);
    make_file(archive + "/" + kC, 10);
    make_file(archive + "/notes.txt", 5000);
    std::ofstream(archive + "/" + TS_VAULT_TITLE_FILE) << "Test archive\n";
  }
  std::string lineB(bool play = false, bool del = false) {
    return archive_line(del, play, "South", "13:05:10.000", " 7 MAR 2024", "RHI_B", 12, 75, "V", 2048);
  }
  std::string lineA(bool play = false, bool del = false) {
    return archive_line(del, play, "North", "12:00:00.250", " 7 MAR 2024", "PPI_A", 3, 150, "H", 3000);
  }
  std::string lineC() { return archive_line(false, false, "North", "23:59:59.999", "25 DEC 2023", "PPI_A", 1, 5, "H", 10); }
  std::string foreign() {
    Line l;
    return l.add("?").pad(4).add("notes.txt").pad(85).add("     4K").s;
  }
};

TEST_F(TsVaultList, FourFilesInTheirColumnsWithTheResultLineAndTitle) {
  start(&app);
  ASSERT_TRUE(wait_lines(&app, 4));
  std::vector<std::string> l = lines(&app);
  EXPECT_EQ(l[0], foreign());
  EXPECT_EQ(l[1], lineB());
  EXPECT_EQ(l[2], lineA());
  EXPECT_EQ(l[3], lineC());
  char result[128];
  snprintf(result, sizeof result, " %5d/%d Files %5dM/%dM   %s %s", 4, 4, 0, 0, "", "Bad Files");
  EXPECT_TRUE(wait_text(&app, "filterStatTxtF_wgt", result)) << text(&app, "filterStatTxtF_wgt");
  EXPECT_EQ(text(&app, "titleTxtF_wgt"), "Test archive");
  // Site and task choices from the inventory; unused entries hidden.
  EXPECT_EQ(label(&app, "site0PB_wgt"), "North");
  EXPECT_EQ(label(&app, "site1PB_wgt"), "South");
  EXPECT_EQ(managed(&app, "site2PB_wgt"), "0");
  EXPECT_EQ(label(&app, "task1PB_wgt"), "RHI_B");
  EXPECT_EQ(managed(&app, "task2PB_wgt"), "0");

  // The filter: March of any year lists the two March files and the foreign one.
  EXPECT_EQ(cmd(&app, "activate *pushButton17"), "ok");
  EXPECT_EQ(text(&app, "monthTxtF_wgt"), " 3");
  EXPECT_EQ(cmd(&app, "activate *filterApplyPB_wgt"), "ok");
  ASSERT_TRUE(wait_lines(&app, 3));
  EXPECT_EQ(lines(&app)[1], lineB());
  // Time "12 - 18" with site "N*": only the North file of 12:00:00.250.
  EXPECT_EQ(cmd(&app, "activate *pushButton66"), "ok");
  EXPECT_EQ(text(&app, "timeFromTxtF_wgt"), "12");
  EXPECT_EQ(text(&app, "timeToTxtF_wgt"), "18");
  EXPECT_EQ(cmd(&app, "text *siteTxtF_wgt N*"), "ok");
  EXPECT_EQ(cmd(&app, "activate *filterApplyPB_wgt"), "ok");
  ASSERT_TRUE(wait_lines(&app, 2));
  EXPECT_EQ(lines(&app)[1], lineA());
  // A field that holds no number, or one no file can have, is refused with a
  // word; the list keeps the filter last applied.
  struct Refused {
    const char *field, *typed, *message;
  } refused[] = {
      {"yearTxtF_wgt", "abcd", "Filter Year: \"abcd\" is no number; the list keeps its filter."},
      {"monthTxtF_wgt", "13", "Filter Mon: 13 is outside 1..12; the list keeps its filter."},
      {"dayTxtF_wgt", "32", "Filter Day: 32 is outside 1..31; the list keeps its filter."},
      {"timeToTxtF_wgt", "x", "Filter To: \"x\" is no number; the list keeps its filter."},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.typed);
    char before[64];
    snprintf(before, sizeof before, "%s", text(&app, r.field).c_str());
    EXPECT_EQ(cmd(&app, std::string("text *") + r.field + " " + r.typed), "ok");
    EXPECT_EQ(cmd(&app, "activate *filterApplyPB_wgt"), "ok");
    EXPECT_EQ(dump_field(cmd(&app, "dump *uxmsgbox"), "managed"), "1");
    EXPECT_EQ(dump_field(cmd(&app, "dump *uxmsgbox.Message"), "label"), r.message);
    EXPECT_EQ(cmd(&app, "activate *uxmsgbox.OK"), "ok");
    std::vector<std::string> l = lines(&app);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], lineA());
    EXPECT_EQ(cmd(&app, std::string("text *") + r.field + " " + before), "ok");
  }
  // A mistyped field stays in place while the inventory changes (here: play
  // tags set on every file): the list is rebuilt with the filter last applied.
  EXPECT_EQ(cmd(&app, "text *monthTxtF_wgt 13"), "ok");
  ASSERT_TRUE(wait_until([&] { return attach_peek(); }, taltest::kEventBoundMs));
  TsVaultFilter all;
  memset(&all, 0, sizeof all);
  snprintf(all.sSite, sizeof all.sSite, "*");
  snprintf(all.sTask, sizeof all.sTask, "*");
  all.iYear = all.iMonth = all.iDay = -1;
  all.iFirstSec = all.iLastSec = 0xFFFFFFFFu;
  all.nMax = 1000;
  TsVaultLibFilterTag(&peek, &all, TSV_TAGCMD_PLAY);
  ASSERT_TRUE(wait_until([&] { std::vector<std::string> l = lines(&app); return l.size() == 2 && l[1] == lineA(true); },
                         taltest::kEventBoundMs));
  TsVaultLibFilterTag(&peek, &all, TSV_TAGCMD_UNTAG);
  ASSERT_TRUE(wait_until([&] { std::vector<std::string> l = lines(&app); return l.size() == 2 && l[1] == lineA(); },
                         taltest::kEventBoundMs));
  EXPECT_EQ(cmd(&app, "text *monthTxtF_wgt 3"), "ok");
  // Show Files "1" lists one line; All Wild and Apply bring back all four.
  EXPECT_EQ(cmd(&app, "activate *filterAllWildPB_wgt"), "ok");
  EXPECT_EQ(cmd(&app, "text *showFilesTxtF_wgt 1"), "ok");
  EXPECT_EQ(cmd(&app, "activate *filterApplyPB_wgt"), "ok");
  ASSERT_TRUE(wait_lines(&app, 1));
  EXPECT_EQ(cmd(&app, "activate *pushButton1"), "ok");
  EXPECT_EQ(cmd(&app, "activate *filterApplyPB_wgt"), "ok");
  ASSERT_TRUE(wait_lines(&app, 4));

  // The foreign line cannot stay selected; Grab Selected takes the first archive line.
  EXPECT_EQ(cmd(&app, "select *archList_wgt 1"), "ok");
  EXPECT_EQ(selected(&app), "");
  click_lines(&app, {1, 3});
  EXPECT_EQ(selected(&app), "3");
  EXPECT_EQ(cmd(&app, "activate *filterGrabPB_wgt"), "ok");
  EXPECT_EQ(text(&app, "siteTxtF_wgt"), "North");
  EXPECT_EQ(text(&app, "yearTxtF_wgt"), "2024");
  EXPECT_EQ(text(&app, "monthTxtF_wgt"), " 3");
  EXPECT_EQ(text(&app, "dayTxtF_wgt"), " 7");
  EXPECT_EQ(text(&app, "taskTxtF_wgt"), "PPI_A");
  EXPECT_EQ(text(&app, "timeFromTxtF_wgt"), "*");
  EXPECT_EQ(text(&app, "showFilesTxtF_wgt"), "*");
}

// The size totals of the result line follow a file while it is recorded
// (the library counts it in the directory total only when it ends).
TEST_F(TsVaultList, ResultLineTotalsGrowWithTheFileBeingRecorded) {
  start(&app);
  ASSERT_TRUE(wait_lines(&app, 4));
  ASSERT_TRUE(wait_until([&] { return attach_peek(); }, taltest::kEventBoundMs));
  TsVaultInventoryEntry e;
  memset(&e, 0, sizeof e);
  snprintf(e.sSite, sizeof e.sSite, "North");
  snprintf(e.sTask, sizeof e.sTask, "PPI_A");
  snprintf(e.sPolar, sizeof e.sPolar, "H");
  e.StartTime = {43200, 0, 2024, 3, 8};
  snprintf(e.sName, sizeof e.sName, "North.20240308.120000.000.PPI_A.1.H.150");
  e.iSweep = 1;
  e.iRangeKm = 150;
  ASSERT_EQ(TsVaultLibAddRecording(&peek, &e), TAL_SUCCESS);
  ASSERT_TRUE(wait_lines(&app, 5));
  // Bytes of the four files: 3000 + 2048 + 10 + 5000 = 10058.
  struct Case {
    uint32_t size;
    const char *sizes;
  } cases[] = {
      {5000000u, "    4M/4M"},           // (10058 + 5000000) / 1024 = 4892K
      {2000000000u, " 1953M/1953M"},     // (10058 + 2e9) / 1024 = 1953134K
      {4000000000u, " 3906M/3906M"},     // (10058 + 4e9) / 1024 = 3906259K
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    TsVaultLibSetCurrentSize(&peek, c.size);
    char result[128];
    snprintf(result, sizeof result, " %5d/%d Files %s   %s %s", 5, 5, c.sizes, "", "Bad Files");
    EXPECT_TRUE(wait_text(&app, "filterStatTxtF_wgt", result)) << text(&app, "filterStatTxtF_wgt");
  }
  // Ended: the library's own total holds the file, counted once.
  TsVaultLibEndRecording(&peek);
  char result[128];
  snprintf(result, sizeof result, " %5d/%d Files %s   %s %s", 5, 5, " 3906M/3906M", "", "Bad Files");
  ASSERT_TRUE(wait_until([&] { return lines(&app).size() == 5 && lines(&app)[0].find('*') == std::string::npos &&
                                      lines(&app)[1].find('*') == std::string::npos; }, taltest::kEventBoundMs));
  EXPECT_TRUE(wait_text(&app, "filterStatTxtF_wgt", result)) << text(&app, "filterStatTxtF_wgt");
}

TEST_F(TsVaultList, DoubleClickTogglesThePlayTag) {
  start(&app);
  ASSERT_TRUE(wait_lines(&app, 4));
  std::string d = cmd(&app, "dump *archList_wgt");
  unsigned long win = std::stoul(dump_field(d, "window"));
  // Real input: line 2 of a list in the 6 x 13 font, 15 pixels a line.
  std::string click = "DISPLAY=" + xvfb.name() + " xdotool mousemove --window " + std::to_string(win) +
                      " 60 24 click --repeat 2 --delay 120 1";
  ASSERT_EQ(system(click.c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return lines(&app)[1] == lineB(true); }, taltest::kEventBoundMs)) << lines(&app)[1];
  EXPECT_EQ(selected(&app), "2");
  usleep(700000);   // past the double-click window
  ASSERT_EQ(system(click.c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return lines(&app)[1] == lineB(false); }, taltest::kEventBoundMs)) << lines(&app)[1];
}

TEST_F(TsVaultList, DeleteRemovesExactlyTheSelectionThenAllArchiveFiles) {
  start(&app);
  ASSERT_TRUE(wait_lines(&app, 4));
  // Playback and Remove Tags of the popup menu act on the selected lines.
  click_lines(&app, {2, 3});
  EXPECT_EQ(selected(&app), "2,3");
  EXPECT_EQ(cmd(&app, "activate *archListPlaybacbkPB_wgt"), "ok");
  ASSERT_TRUE(wait_until([&] { return lines(&app)[1] == lineB(true) && lines(&app)[2] == lineA(true); }, taltest::kEventBoundMs))
      << lines(&app)[1] << "\n" << lines(&app)[2];
  EXPECT_EQ(cmd(&app, "activate *archListUntagPB_wgt"), "ok");
  ASSERT_TRUE(wait_until([&] { return lines(&app)[1] == lineB() && lines(&app)[2] == lineA(); }, taltest::kEventBoundMs));

  click_lines(&app, {2, 4});
  EXPECT_EQ(selected(&app), "2,4");
  EXPECT_EQ(cmd(&app, "activate *archListDeletePB_wgt"), "ok");
  ASSERT_TRUE(wait_box(&app, "Delete Selected Files?"));
  // The question acts on the lines selected when it was asked.
  EXPECT_EQ(cmd(&app, "select *archList_wgt 3"), "ok");
  close_box(&app);
  ASSERT_TRUE(wait_until([&] { return files_of(archive) == std::vector<std::string>{kA, "notes.txt"}; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_lines(&app, 2));
  EXPECT_EQ(lines(&app)[1], lineA());

  // Commands/Delete... tags every archive file passing the filter, never the foreign one.
  EXPECT_EQ(cmd(&app, "activate *cmdsDeletePB_wgt"), "ok");
  ASSERT_TRUE(wait_box(&app, "Deleting all file"));
  close_box(&app);
  ASSERT_TRUE(wait_until([&] { return files_of(archive) == std::vector<std::string>{"notes.txt"}; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_lines(&app, 1));
  EXPECT_EQ(lines(&app)[0], foreign());
  sleep(2);   // another watchdog pass
  EXPECT_EQ(files_of(archive), std::vector<std::string>{"notes.txt"});
}

TEST_F(TsVaultList, ViewerByArgumentVectorAndNamesWithOtherCharactersRefused) {
  const char *bad = "x$y.20240101.000000.000.T.1.H.10";
  make_file(archive + "/" + bad, 100);
  start(&app);
  ASSERT_TRUE(wait_lines(&app, 5));
  // Newest first: B, A, then the 2024-01-01 file, then C.
  EXPECT_EQ(cmd(&app, "select *archList_wgt 4"), "ok");
  EXPECT_EQ(cmd(&app, "activate *archListPopupTspeekPB_wgt"), "ok");
  EXPECT_TRUE(wait_box(&app, std::string("Invalid file name: ") + bad));
  close_box(&app);
  usleep(300000);
  EXPECT_EQ(taltest::fake_log(binDir, "talterm"), "");
  // With two lines selected only the first is opened.
  click_lines(&app, {2, 3});
  EXPECT_EQ(cmd(&app, "activate *archListPopupTspeekPB_wgt"), "ok");
  std::string want = "[talterm] [-display] [" + xvfb.name() +
                     "] [-font] [s] [-geom] [104x40] [-e] [tspeek] [-length:104] [-count:1] [-v] [-data] [" +
                     archive + "/" + kB + "]\n";
  EXPECT_TRUE(wait_until([&] { return taltest::fake_log(binDir, "talterm") == want; }, taltest::kEventBoundMs))
      << taltest::fake_log(binDir, "talterm");
}

// A tag changes selected lines in place: they stay selected, and replacing
// them loses nothing (the sanitizer build's leak check at File/Exit sees the
// toolkit's copies of selected items that a replacement dropped).
TEST_F(TsVaultList, TaggedLinesStaySelectedAndExitIsClean) {
  start(&app);
  ASSERT_TRUE(wait_lines(&app, 4));
  click_lines(&app, {2, 3});
  ASSERT_EQ(selected(&app), "2,3");
  for (bool play : {true, false}) {
    SCOPED_TRACE(play);
    EXPECT_EQ(cmd(&app, play ? "activate *archListPlaybacbkPB_wgt" : "activate *archListUntagPB_wgt"), "ok");
    ASSERT_TRUE(wait_until([&] { return lines(&app)[1] == lineB(play) && lines(&app)[2] == lineA(play); },
                           taltest::kEventBoundMs))
        << lines(&app)[1] << "\n" << lines(&app)[2];
    EXPECT_EQ(selected(&app), "2,3");
  }
  const std::string line = "activate *exitPB_wgt\n";
  ASSERT_EQ(write(app.fifoFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(app.pid, taltest::kEventBoundMs, &status));
  app.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << taltest::gui_app_output(app);
}

} // namespace
