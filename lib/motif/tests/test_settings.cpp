// Print settings file, accessors, page tiles and the queue list, without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "taltest/gui.h"
#include "taltest/tree.h"
#include "tal/motif.h"

namespace {

// The print settings run against a HOME inside the test's own tree, so the user's real setup file
// stays untouched. The library keeps two copies: setters change the working one and getters read
// the saved one. hardcopyWriteSetup copies the first over the second and stores it, and
// hardcopyReadSetup loads the saved settings from the file. That state belongs to the process and
// not to a test, so tests of the settings read the setup before they check or change anything.
class PrintSettings : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    home = tree.root + "/home";
    mkdir(home.c_str(), 0755);
    setenv("HOME", home.c_str(), 1);
    file = home + "/.tavo_print_setup";
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next read.
  void put(const std::string &bytes) { std::ofstream(file, std::ios::binary) << bytes; }
  void expect_defaults() {
    EXPECT_STREQ(hardcopyGetQueue(), " ");
    EXPECT_EQ(hardcopyGetFormat(), 5);
    EXPECT_EQ(hardcopyGetOrientation(), 0);
    EXPECT_EQ(hardcopyGetPaperSize(), 0);
    EXPECT_EQ(hardcopyGetColor(), 1);
    EXPECT_EQ(hardcopyGetPosition(), 0);
    EXPECT_EQ(hardcopyGetImageSize(), 0);
    EXPECT_FALSE(hardcopyQueueValid());
  }
  std::string home, file;
};

TEST_F(PrintSettings, DefaultsWithoutAFileOrWithoutTheTag) {
  hardcopyReadSetup();
  expect_defaults();
  // The length 64 keeps the embedded NUL: 26 characters, the NUL, the 36-character tag and its
  // terminator. The tag lies behind the first NUL and must not count.
  put(std::string("another program's settings\0tavo_print_setup_file_format_2_13_98", 64) + std::string(100, 'x'));
  hardcopyReadSetup();
  expect_defaults();
  put("");
  hardcopyReadSetup();
  expect_defaults();
}

TEST_F(PrintSettings, WriteThenReadBack) {
  hardcopyReadSetup();
  hardcopySetQueue("laser_on_floor_2_and_more");  // cut to 19 characters
  hardcopySetFormat(3);
  hardcopySetOrientation(1);
  hardcopySetPaperSize(4);
  hardcopySetColor(0);
  hardcopySetPosition(1);
  hardcopySetImageSize(1);
  EXPECT_EQ(hardcopyGetFormat(), 5);  // getters read the saved settings until the save
  ASSERT_TRUE(hardcopyWriteSetup());
  std::string f = taltest::file_text(file);
  // 100 bytes of tag, 20 of queue name (19 characters and a NUL), then six 32-bit values from
  // offset 120 to 143; the last 16 bytes are not checked.
  ASSERT_EQ(f.size(), 160u);
  EXPECT_EQ(std::string(f.c_str()), "tavo_print_setup_file_format_2_13_98");
  EXPECT_EQ(std::string(f.c_str() + 100), "laser_on_floor_2_an");
  int32_t v[6];
  memcpy(v, f.data() + 120, sizeof v);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 4);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], 1);
  EXPECT_EQ(v[5], 1);
  hardcopySetFormat(2);  // working copy only
  hardcopyReadSetup();
  EXPECT_EQ(hardcopyGetFormat(), 3);
  EXPECT_STREQ(hardcopyGetQueue(), "laser_on_floor_2_an");
  EXPECT_TRUE(hardcopyQueueValid());
}

TEST_F(PrintSettings, TagBeforeTheFirstNulAndShortFiles) {
  // Tag found after other text; a short file gives zeros for the rest, and a
  // saved format outside 2, 3, 5 reads as 5.
  put("xxtavo_print_setup_file_format_2_13_98");
  // The file ends after 38 bytes, before the queue field at 100. Colour and queue therefore read
  // as zero and empty, not as the defaults 1 and a blank.
  hardcopyReadSetup();
  EXPECT_EQ(hardcopyGetFormat(), 5);
  EXPECT_EQ(hardcopyGetColor(), 0);
  EXPECT_STREQ(hardcopyGetQueue(), "");
  // The correction to 5 is made in the saved record itself, not just in the getter's answer.
  EXPECT_EQ(hardcopySavedSetup()->iFormat, 5);
}

TEST_F(PrintSettings, FailedSaveIsReported) {
  setenv("HOME", (tree.root + "/no/such/dir").c_str(), 1);
  hardcopyReadSetup();
  hardcopySetQueue("q");
  // Capture starts after the read, so only the save's own message is compared.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hardcopyWriteSetup());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't Save Printer Params\n");
  EXPECT_STREQ(hardcopyGetQueue(), "q");  // copied over the saved settings all the same
}

TEST_F(PrintSettings, PagesAndTiles) {
  hardcopyReadSetup();
  EXPECT_EQ(hardcopyGetPages(), 1);
  hardcopySetPages(3);
  hardcopyToggleTile(4);
  EXPECT_TRUE(hardcopyTileSelected(4));
  hardcopyToggleTile(4);
  EXPECT_FALSE(hardcopyTileSelected(4));
  hardcopyToggleTile(35);
  // Tile 35 was toggled on under 3 pages; changing the page count has to clear it.
  hardcopySetPages(4);
  EXPECT_FALSE(hardcopyTileSelected(35));
  EXPECT_FALSE(hardcopyTileSelected(36));
}

TEST_F(PrintSettings, QueueListFromTheLister) {
  std::string bin = tree.root + "/bin/";
  mkdir(bin.c_str(), 0755);
  setenv("TAVO_BIN", bin.c_str(), 1);
  ASSERT_TRUE(taltest::fake_install(bin, "tal_lpstat", "one\ntwo\na_very_long_queue_name_indeed\nfour\nfive\n"));
  hardcopyLoadQueues();
  EXPECT_EQ(taltest::fake_log(bin, "tal_lpstat"), "[tal_lpstat] [-listall]\n");
  // The lister prints five names but four are kept, so index 4 gives null. The third name is cut
  // to 19 characters.
  ASSERT_EQ(hardcopyGetQueueCount(), 4);
  EXPECT_STREQ(hardcopyGetQueueName(0), "one");
  EXPECT_STREQ(hardcopyGetQueueName(2), "a_very_long_queue_n");
  EXPECT_STREQ(hardcopyGetQueueName(3), "four");
  EXPECT_EQ(hardcopyGetQueueName(4), nullptr);
  unsetenv("TAVO_BIN");
  testing::internal::CaptureStdout();
  // Without TAVO_BIN the load fails, and it must also drop the four names of the earlier load.
  hardcopyLoadQueues();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't Load Avaiable Queues\n");
  EXPECT_EQ(hardcopyGetQueueCount(), 0);
}

TEST(HardcopyNames, FileNameAndEndings) {
  time_t now = time(nullptr);
  std::string name = hardcopySetFileName("BITE");
  struct tm t;
  localtime_r(&now, &t);
  char want[32];
  snprintf(want, sizeof want, "BITE%02d%02d%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour);
  // Month, day and hour are compared: 14 December, 10 o'clock gives BITE121410. The last two
  // characters are only counted.
  EXPECT_EQ(name.substr(0, 10), want);
  EXPECT_EQ(name.size(), 12u);
  EXPECT_STREQ(hardcopyGetFileName(), name.c_str());
  EXPECT_STREQ(hardcopyFormatEnding(HC_GIF), ".gif");
  EXPECT_STREQ(hardcopyFormatEnding(HC_JPEG), ".jpg");
  EXPECT_STREQ(hardcopyFormatEnding(HC_EPS), ".ps");
  EXPECT_STREQ(hardcopyFormatEnding(HC_TIFF), "");
  EXPECT_STREQ(hardcopyFormatEnding(HC_BMP), "");
}

}  // namespace
