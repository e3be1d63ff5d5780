// setup_tsvaultlib.conf: defaults from an empty file, the rounding stores,
// the repair of a 0..1 field, array rows, and the lines a save writes.
#include <fstream>
#include <sstream>

#include "tal/setup.h"
#include "tsv_fixture.h"

namespace {

using tsvtest::SegmentTest;

class TsvSetup : public SegmentTest {};

TEST_F(TsvSetup, EmptyFileGivesTheDefaults) {
  write_setup("");
  tsvaultlib_setup s;
  memset(&s, 0x5A, sizeof s);
  ASSERT_EQ(TsVaultLibReadSetup(&h, nullptr, &s), TAL_SUCCESS);
  EXPECT_EQ(s.iInventorySize, 10000);
  EXPECT_EQ(s.lPlaybackRepeat, 1);
  EXPECT_EQ(s.iPlaybackVersion, 0);
  EXPECT_EQ(s.fPlaybackSpeed, 1.0f);
  EXPECT_EQ(s.fPlaybackPause, 1.0f);
  EXPECT_STREQ(s.sDirectory, "/usr/tavo_data/tsvault/");
  EXPECT_STREQ(s.sVersion, "");
  for (auto &row : s.sDirectoryList) EXPECT_STREQ(row, "");
}

TEST_F(TsvSetup, ValuesAreRoundedHalfUpAndRowsFilledAlone) {
  write_setup("tsvaultlib_setup.iPlaybackVersion = 12.5\n"
              "tsvaultlib_setup.lPlaybackRepeat = 7\n"
              "tsvaultlib_setup.iInventorySize = 149.49\n"
              "tsvaultlib_setup.fPlaybackSpeed = 0.25\n"
              "tsvaultlib_setup.sDirectoryList[3] = \"/data/four\"\n");
  tsvaultlib_setup s;
  ASSERT_EQ(TsVaultLibReadSetup(&h, nullptr, &s), TAL_SUCCESS);
  EXPECT_EQ(s.iPlaybackVersion, 13);
  EXPECT_EQ(s.lPlaybackRepeat, 7);
  EXPECT_EQ(s.iInventorySize, 149);
  EXPECT_EQ(s.fPlaybackSpeed, 0.25f);
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(s.sDirectoryList[i], i == 3 ? "/data/four" : "") << i;
  write_setup("tsvaultlib_setup.iPlaybackVersion = 12.49\n");
  ASSERT_EQ(TsVaultLibReadSetup(&h, nullptr, &s), TAL_SUCCESS);
  EXPECT_EQ(s.iPlaybackVersion, 12);

  // Repair: a 0..1 field becomes 1, other numbers their default.
  s.lPlaybackRepeat = 7;
  s.iInventorySize = 50;
  ASSERT_EQ(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &s, LIM_MODE_REPAIR, nullptr), TAL_SUCCESS);
  EXPECT_EQ(s.lPlaybackRepeat, 1);
  EXPECT_EQ(s.iInventorySize, 10000);
  EXPECT_EQ(tal_status_code(tsvaultlib_setup_bind("other", &s, LIM_MODE_DEFAULT, nullptr)), LIM_BAD_STRUCT);
}

TEST_F(TsvSetup, SaveWritesTheLinesInOrderWithTheVersion) {
  write_setup("");
  make_segment();
  TsVaultLibSetDirectory(&h, "/data/archive");
  char list[8][81] = {};
  strcpy(list[1], "/data/two");
  TsVaultLibSetDirList(&h, list);
  TsVaultLibSetPlayVersion(&h, 150);
  ASSERT_EQ(TsVaultLibGetPlayVersion(&h), 99);
  TsVaultLibSetPlayVersion(&h, -3);
  ASSERT_EQ(TsVaultLibGetPlayVersion(&h), 0);
  TsVaultLibSetPlayVersion(&h, 5);
  TsVaultLibSetRepeat(&h, 0);
  TsVaultLibSetSpeed(&h, 2.0f);
  TsVaultLibSetPause(&h, 0.5f);
  ASSERT_EQ(TsVaultLibSaveSetup(&h), TAL_SUCCESS);
  std::ifstream f(tree.config + TSV_SETUP_FILE);
  std::stringstream got;
  got << f.rdbuf();
  std::string want =
      "tsvaultlib_setup.sVersion = \"8.09\"\n"
      "tsvaultlib_setup.iInventorySize = 100\n"
      "tsvaultlib_setup.lPlaybackRepeat = 0\n"
      "tsvaultlib_setup.iPlaybackVersion = 5\n"
      "tsvaultlib_setup.fPlaybackSpeed = 2\n"
      "tsvaultlib_setup.fPlaybackPause = 0.5\n"
      "tsvaultlib_setup.sDirectory = \"/data/archive\"\n"
      "tsvaultlib_setup.sDirectoryList[0] = \"\"\n"
      "tsvaultlib_setup.sDirectoryList[1] = \"/data/two\"\n";
  for (int i = 2; i < 8; ++i) want += "tsvaultlib_setup.sDirectoryList[" + std::to_string(i) + "] = \"\"\n";
  EXPECT_EQ(got.str(), want);
  // The segment's copy keeps its own version text.
  EXPECT_STREQ(h.pMem->setup.sVersion, "");
}

} // namespace
