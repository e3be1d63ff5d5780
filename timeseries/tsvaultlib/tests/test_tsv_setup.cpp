// setup_tsvaultlib.conf: defaults from an empty file, the rounding stores,
// the repair of a 0..1 field, array rows, the lines a save writes, and a
// file that the attach cannot read.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tal/setup.h"
#include "taltest/reports.h"
#include "tsv_fixture.h"

namespace {

using tsvtest::SegmentTest;

class TsvSetup : public SegmentTest {
protected:
  void TearDown() override {
    tal_set_report_hook(nullptr);
    SegmentTest::TearDown();
  }
  // The report lines of a check or a repair of s.
  static std::string lines(tsvaultlib_setup *s, int mode) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out) return "<no stream>";
    tsvaultlib_setup_bind(TSV_SETUP_STRUCT, s, mode, out);
    fclose(out);
    std::string got(text ? text : "");
    free(text);
    return got;
  }
};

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

// The repair that each attach runs, field by field: a number outside its
// limits takes its default (a 0..1 field any non-zero value 1), NaN counts as
// outside, a text ends at its first unprintable character; each says so in
// the setup engine's words, and the repaired setup passes the check.  The
// limits themselves are kept without a word.
TEST_F(TsvSetup, RepairSaysEveryFieldItChanges) {
  struct Row {
    const char *line;
    std::string said;   // empty: kept as it is
  };
  const std::string k = "tsvaultlib_setup.";
  const Row rows[] = {
      {"iInventorySize = 99", k + "iInventorySize changed from 99 to 10000"},
      {"iInventorySize = 100001", k + "iInventorySize changed from 100001 to 10000"},
      {"iInventorySize = 100", ""},
      {"iInventorySize = 100000", ""},
      {"lPlaybackRepeat = 2", k + "lPlaybackRepeat changed from 2 to 1"},
      {"lPlaybackRepeat = 0", ""},
      {"iPlaybackVersion = -1", k + "iPlaybackVersion changed from -1 to 0"},
      {"iPlaybackVersion = 100", k + "iPlaybackVersion changed from 100 to 0"},
      {"iPlaybackVersion = 99", ""},
      {"fPlaybackSpeed = 0.09", k + "fPlaybackSpeed changed from 0.09 to 1"},
      {"fPlaybackSpeed = 2.5", k + "fPlaybackSpeed changed from 2.5 to 1"},
      {"fPlaybackSpeed = nan", k + "fPlaybackSpeed changed from NAN to 1"},
      {"fPlaybackSpeed = inf", k + "fPlaybackSpeed changed from INF to 1"},
      {"fPlaybackSpeed = 0.1", ""},
      {"fPlaybackSpeed = 2", ""},
      {"fPlaybackPause = -0.5", k + "fPlaybackPause changed from -0.5 to 1"},
      {"fPlaybackPause = 10.5", k + "fPlaybackPause changed from 10.5 to 1"},
      {"fPlaybackPause = nan", k + "fPlaybackPause changed from NAN to 1"},
      {"fPlaybackPause = 0", ""},
      {"fPlaybackPause = 10", ""},
      {"sVersion = \"8\\011\"", k + "sVersion = '8'..."},
      {"sDirectory = \"/data/a\\001b\"", k + "sDirectory = '/data/a'..."},
      {"sDirectoryList[5] = \"x\\177y\"", k + "sDirectoryList[5] = 'x'..."},
      {"sDirectory = \"/data/a b\"", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    tsvaultlib_setup s{};
    ASSERT_EQ(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &s, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    const std::string text = k + r.line + "\n";
    lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
    ASSERT_EQ(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &s, LIM_MODE_MEMORY, &m), TAL_SUCCESS);
    EXPECT_EQ(lines(&s, LIM_MODE_CHECK).empty(), r.said.empty());
    EXPECT_EQ(lines(&s, LIM_MODE_REPAIR), r.said.empty() ? "" : r.said + "\n");
    EXPECT_EQ(lines(&s, LIM_MODE_CHECK), "");
  }
}

// The attach's read repairs each value as the file holds it, before it is
// stored: a number beyond what its field holds would otherwise wrap or
// saturate into it unseen (256 in a byte is 0, in range).  Each is said once,
// with the file's value, and the field takes the repaired one.  Without the
// repair, the plain read keeps the stores' own results: the low bits of what
// fits the intermediate, saturation beyond it.
TEST_F(TsvSetup, TheAttachsReadRepairsEachValueAsTheFileHoldsIt) {
  struct Row {
    const char *line;
    std::string said;         // empty: taken as it is
    double repaired, plain;   // the field after the attach's read, after the plain read
  };
  const std::string k = "tsvaultlib_setup.";
  const Row rows[] = {
      {"lPlaybackRepeat = 256", k + "lPlaybackRepeat changed from 256 to 1", 1, 0},
      {"lPlaybackRepeat = 300", k + "lPlaybackRepeat changed from 300 to 1", 1, 44},
      {"lPlaybackRepeat = nan", k + "lPlaybackRepeat changed from NAN to 1", 1, 0},
      {"lPlaybackRepeat = -1", k + "lPlaybackRepeat changed from -1 to 1", 1, 255},
      {"lPlaybackRepeat = 0", "", 0, 0},
      {"lPlaybackRepeat = 1.4", "", 1, 1},
      {"lPlaybackRepeat = -0.6", k + "lPlaybackRepeat changed from -0.6 to 1", 1, 255},
      {"lPlaybackRepeat = -0.5", "", 0, 0},   // half up: -0.5 is 0, in range
      {"lPlaybackRepeat = 1.49", "", 1, 1},
      {"lPlaybackRepeat = 1.5", k + "lPlaybackRepeat changed from 1.5 to 1", 1, 2},
      {"iPlaybackVersion = 65541", k + "iPlaybackVersion changed from 65541 to 0", 0, 32767},
      {"iPlaybackVersion = 40000", k + "iPlaybackVersion changed from 40000 to 0", 0, 32767},
      {"iPlaybackVersion = -40000", k + "iPlaybackVersion changed from -40000 to 0", 0, -32768},
      {"iPlaybackVersion = 99.4", "", 99, 99},
      {"iPlaybackVersion = 99.5", k + "iPlaybackVersion changed from 99.5 to 0", 0, 100},
      {"iPlaybackVersion = -0.5", "", 0, 0},
      {"iPlaybackVersion = -0.51", k + "iPlaybackVersion changed from -0.51 to 0", 0, -1},
      {"iInventorySize = nan", k + "iInventorySize changed from NAN to 10000", 10000, 0},
      {"iInventorySize = 1e20", k + "iInventorySize changed from 1E+20 to 10000", 10000, 2147483647},
      {"iInventorySize = 4294977296", k + "iInventorySize changed from 4.29498E+09 to 10000", 10000, 2147483647},
      {"iInventorySize = -inf", k + "iInventorySize changed from -INF to 10000", 10000, -2147483648.0},
      {"iInventorySize = 99.5", "", 100, 100},
      {"fPlaybackSpeed = 1e300", k + "fPlaybackSpeed changed from 1E+300 to 1", 1, INFINITY},
      {"fPlaybackPause = -nan", k + "fPlaybackPause changed from -NAN to 1", 1, NAN},
  };
  const tsvaultlib_setup defaults = [] {
    tsvaultlib_setup d{};
    tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &d, LIM_MODE_DEFAULT, nullptr);
    return d;
  }();
  // The one field a row names, as a double; the others must keep their
  // defaults.
  auto field = [](const tsvaultlib_setup &s, const std::string &line) -> double {
    if (line.rfind("lPlaybackRepeat", 0) == 0) return s.lPlaybackRepeat;
    if (line.rfind("iPlaybackVersion", 0) == 0) return s.iPlaybackVersion;
    if (line.rfind("iInventorySize", 0) == 0) return s.iInventorySize;
    if (line.rfind("fPlaybackSpeed", 0) == 0) return s.fPlaybackSpeed;
    return s.fPlaybackPause;
  };
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    write_setup(k + r.line + "\n");
    tsvaultlib_setup s;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(TsVaultLibReadSetupRepaired(nullptr, &s, out), TAL_SUCCESS);
    fclose(out);
    const std::string said(text ? text : "");
    free(text);
    EXPECT_EQ(said, r.said.empty() ? "" : r.said + "\n");
    EXPECT_TRUE(same(field(s, r.line), r.repaired)) << field(s, r.line);
    EXPECT_EQ(lines(&s, LIM_MODE_CHECK), "");
    // Every other field keeps its default.
    tsvaultlib_setup want = defaults;
    memcpy(reinterpret_cast<char *>(&want) + 8, reinterpret_cast<const char *>(&s) + 8, 16);
    for (const char *other :
         {"lPlaybackRepeat", "iPlaybackVersion", "iInventorySize", "fPlaybackSpeed", "fPlaybackPause"}) {
      if (std::string(r.line).rfind(other, 0) == 0) continue;
      EXPECT_TRUE(same(field(s, other), field(defaults, other))) << other;
    }
    EXPECT_EQ(memcmp(&want, &s, sizeof s), 0);

    // Repaired without a word when there is no stream for the lines.
    ASSERT_EQ(TsVaultLibReadSetupRepaired(nullptr, &s, nullptr), TAL_SUCCESS);
    EXPECT_TRUE(same(field(s, r.line), r.repaired)) << field(s, r.line);

    ASSERT_EQ(TsVaultLibReadSetup(&h, nullptr, &s), TAL_SUCCESS);
    EXPECT_TRUE(same(field(s, r.line), r.plain)) << field(s, r.line);
  }
}

// A setup file that the attach cannot read is reported once, with its path
// and the reason, and the attach goes on.
TEST_F(TsvSetup, AnUnreadableFileIsReportedAtAttach) {
  write_setup("");
  make_segment(10000);   // the capacity the defaults give
  const std::string path = tree.config + TSV_SETUP_FILE;
  ASSERT_EQ(unlink(path.c_str()), 0);
  struct Row {
    const char *form;
    int reason;
  };
  const Row rows[] = {{"missing", ENOENT}, {"dangling link", ENOENT}, {"directory", EISDIR}};
  tal_set_report_hook(taltest::report_hook);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.form);
    const std::string form = r.form;
    if (form == "dangling link") {
      ASSERT_EQ(symlink((tree.root + "/nowhere").c_str(), path.c_str()), 0);
    }
    if (form == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    taltest::reports().clear();
    TsVaultLibHandle other;
    TsVaultLibHandleInit(&other);
    const tal_status st = TsVaultLibAttach(&other, TSV_ATTACH_STOP);
    const std::vector<std::string> said = taltest::reports();
    EXPECT_EQ(st, TAL_SUCCESS);
    EXPECT_TRUE(other.lAttached);
    TsVaultLibDetach(&other);
    ASSERT_EQ(said.size(), 1u) << (said.empty() ? "nothing reported" : said.back());
    EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(strerror(r.reason)), std::string::npos) << said[0];
    if (form == "dangling link") unlink(path.c_str());
    if (form == "directory") rmdir(path.c_str());
  }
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
