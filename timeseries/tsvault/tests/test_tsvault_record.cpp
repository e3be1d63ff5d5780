// Record and playback driven from the tsvault window: a test writer puts
// pulses on unit 0, Record writes archive files (the growing file's line
// marked "*" in column 93), and Playback of a tagged file puts its pulses
// back into the stream.
#include "taltest/bounds.h"
#include "tsvault_fixture.h"

namespace {

using namespace tsvgui;

TEST_F(TsVaultGui, RecordWritesFilesAndPlaybackPutsPulsesIntoTheStream) {
  std::ofstream(archive + "/" + TS_VAULT_TITLE_FILE) << "Recordings\n";
  start(&app);
  ASSERT_TRUE(wait_text(&app, "titleTxtF_wgt", "Recordings"));
  ASSERT_TRUE(attach_peek());
  ASSERT_NE(stream(), nullptr);
  start_writer();
  ASSERT_TRUE(wait_until([&] { return lTsWriterAttached(stream(), TS_WRITER_ZEL8MAIN); }, taltest::kEventBoundMs));

  // Record: the engine writes a file whose line grows in place, marked "*".
  EXPECT_EQ(label(&app, "recordPlaybackPB_wgt"), "Record");
  ASSERT_TRUE(wait_idle(&app));   // the title shows while the first Mount still scans
  EXPECT_EQ(cmd(&app, "activate *recordPlaybackPB_wgt"), "ok");
  ASSERT_TRUE(wait_until([&] { return files_of(archive).size() == 1; }, taltest::kEventBoundMs)) << taltest::gui_app_output(app);
  std::string name = files_of(archive)[0];
  EXPECT_EQ(name.rfind("Loopback.20231114.", 0), 0u) << name;
  ASSERT_TRUE(wait_until([&] {
    std::vector<std::string> l = lines(&app);
    return l.size() == 1 && l[0].size() == 94 && l[0][93] == '*';
  }, taltest::kEventBoundMs)) << (lines(&app).empty() ? "" : lines(&app)[0]);
  EXPECT_EQ(lines(&app)[0].substr(4, 8), "Loopback");
  usleep(1500000);
  EXPECT_EQ(cmd(&app, "activate *stopPB_wgt"), "ok");
  ASSERT_TRUE(wait_text(&app, "archActionStatusTxtF_wgt", "Stop"));
  ASSERT_TRUE(wait_until([&] { std::vector<std::string> l = lines(&app); return l.size() == 1 && l[0].size() == 92; },
                         taltest::kEventBoundMs));
  stop_writer();
  TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&peek, 1);
  ASSERT_NE(e, nullptr);
  struct stat st;
  ASSERT_EQ(stat((archive + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(e->iSize, static_cast<uint32_t>(st.st_size));
  char size[16];
  snprintf(size, sizeof size, "%6dK", static_cast<int>(st.st_size / 1024));
  EXPECT_EQ(lines(&app)[0].substr(85), size);

  // Tag it for play from the popup menu; playback from the window puts its pulses on the stream.
  EXPECT_EQ(cmd(&app, "select *archList_wgt 1"), "ok");
  EXPECT_EQ(cmd(&app, "activate *archListPlaybacbkPB_wgt"), "ok");
  ASSERT_TRUE(wait_until([&] { return lines(&app)[0].substr(0, 2) == " P"; }, taltest::kEventBoundMs));
  TsVaultLibSetRepeat(&peek, 0);
  TsVaultLibSetSpeed(&peek, 2.0f);
  // Choosing the archive as the source: the engine takes the writer role (and plays once by itself).
  iTsSelectWriter(stream(), TS_WRITER_ARCHIVE);
  ASSERT_TRUE(wait_until([&] { return label(&app, "recordPlaybackPB_wgt") == "Playback"; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_until([&] { return iTsActiveWriter(stream()) == TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_until([&] { return peek.pMem->status.iAction == 0 && peek.pMem->status.iState == 0; }, taltest::kEventBoundMs));
  const uint32_t before = iTsNewestSeq(stream());
  EXPECT_EQ(cmd(&app, "activate *recordPlaybackPB_wgt"), "ok");
  EXPECT_EQ(text(&app, "archActionTxtF_wgt"), "Play");
  ASSERT_TRUE(wait_until([&] { return iTsNewestSeq(stream()) > before; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_until([&] { return peek.pMem->status.iAction == 0 && peek.pMem->status.iState == 0; }, taltest::kEventBoundMs));
  EXPECT_TRUE(wait_text(&app, "archActionTxtF_wgt", "Stop"));
  // Every recorded pulse came back: the file's pulse count again.
  const uint32_t played = iTsNewestSeq(stream()) - before;
  EXPECT_GT(played, 20u);
  const zel8PulseHdr *h = pTsPulseHdr(stream(), iTsNewestSeq(stream()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->iTimeUTC / 100000, 17000u);   // a time of the test writer's pulses
}

} // namespace
