// The request client checks the values of a request's words before it
// looks for the archive: a bad one is refused with status 1, naming the
// word and the rule it breaks, and nothing is asked of the archive (its
// playback settings stay as they were).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "ctl_fixture.h"
#include "tal/setup.h"

namespace {

using namespace vaulttest;

struct ValueCase {
  std::vector<std::string> args;
  std::string err;   // the whole of stderr
};

void PrintTo(const ValueCase &c, std::ostream *os) {
  *os << "tsvaultctl";
  for (const std::string &a : c.args) *os << " " << a;
}

const std::string kSpeed = "speed must be a number from 0.1 to 2";
const std::string kRepeat = "repeat must be 0 or 1";
const std::string kPause = "pause must be a number of seconds from 0 to 10";
const std::string kVersion = "version must be a whole number from 0 to 99";
const std::string kSeq = "the first sequence must be a whole number from 1 to 4294967295";

std::vector<ValueCase> value_cases() {
  const std::string dir81(81, 'd'), title64(64, 't'), name68(68, 'n');
  std::vector<ValueCase> c = {
      {{"playback", "speed=abc"}, "tsvaultctl: speed=abc: " + kSpeed + "\n"},
      {{"playback", "speed=0"}, "tsvaultctl: speed=0: " + kSpeed + "\n"},
      {{"playback", "speed=-5"}, "tsvaultctl: speed=-5: " + kSpeed + "\n"},
      {{"playback", "speed=0.09"}, "tsvaultctl: speed=0.09: " + kSpeed + "\n"},
      {{"playback", "speed=2.01"}, "tsvaultctl: speed=2.01: " + kSpeed + "\n"},
      {{"playback", "speed=10"}, "tsvaultctl: speed=10: " + kSpeed + "\n"},
      {{"playback", "speed="}, "tsvaultctl: speed=: " + kSpeed + "\n"},
      {{"playback", "speed=1x"}, "tsvaultctl: speed=1x: " + kSpeed + "\n"},
      {{"playback", "speed=nan"}, "tsvaultctl: speed=nan: " + kSpeed + "\n"},
      {{"playback", "repeat=7"}, "tsvaultctl: repeat=7: " + kRepeat + "\n"},
      {{"playback", "repeat="}, "tsvaultctl: repeat=: " + kRepeat + "\n"},
      {{"playback", "repeat=yes"}, "tsvaultctl: repeat=yes: " + kRepeat + "\n"},
      {{"playback", "pause=-1"}, "tsvaultctl: pause=-1: " + kPause + "\n"},
      {{"playback", "pause=10.5"}, "tsvaultctl: pause=10.5: " + kPause + "\n"},
      {{"playback", "pause=x"}, "tsvaultctl: pause=x: " + kPause + "\n"},
      {{"playback", "version=100"}, "tsvaultctl: version=100: " + kVersion + "\n"},
      {{"playback", "version=-1"}, "tsvaultctl: version=-1: " + kVersion + "\n"},
      {{"playback", "version=1.5"}, "tsvaultctl: version=1.5: " + kVersion + "\n"},
      // The first bad word is the one named, wherever it stands.
      {{"playback", "speed=1", "repeat=1", "pause=2", "version=abc"}, "tsvaultctl: version=abc: " + kVersion + "\n"},
      {{"messages", "abc"}, "tsvaultctl: abc: " + kSeq + "\n"},
      {{"messages", "0"}, "tsvaultctl: 0: " + kSeq + "\n"},
      {{"messages", "-2"}, "tsvaultctl: -2: " + kSeq + "\n"},
      {{"mount", ""}, "tsvaultctl: <dir>: the directory must not be empty\n"},
      {{"mount", dir81}, "tsvaultctl: " + dir81 + ": the directory path must have at most 80 characters\n"},
      {{"init", dir81, "T"}, "tsvaultctl: " + dir81 + ": the directory path must have at most 80 characters\n"},
      {{"init", "/tmp", ""}, "tsvaultctl: <title>: the title must not be empty\n"},
      // Only the first line is kept: empty, it would leave the directory
      // erased and untitled.
      {{"init", "/tmp", "\nX"}, "tsvaultctl: <title>: the title must not be empty (its first line is the title)\n"},
      {{"init", "/tmp", title64}, "tsvaultctl: " + title64 + ": the title must have at most 63 characters\n"},
      {{"tag", "play", name68}, "tsvaultctl: " + name68 + ": a file name has at most 67 characters\n"},
  };
  return c;
}

class CtlValues : public CtlTest {};

// No archive runs: the value is judged first, and nothing is created.
TEST_F(CtlValues, BadValuesAreRefusedBeforeTheArchiveIsLookedFor) {
  for (const ValueCase &c : value_cases()) {
    SCOPED_TRACE(::testing::PrintToString(c));
    taltest::ToolRun r = ctl(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ltal_shmem_exists(TSV_MEMORY_NAME, false));
  }
}

// A word the request does not take is named with what it would take there,
// before the usage (status 1), and nothing is asked of the archive.
struct WordCase {
  std::vector<std::string> args;
  std::string line;   // the first line of stderr
};

void PrintTo(const WordCase &c, std::ostream *os) {
  *os << "tsvaultctl";
  for (const std::string &a : c.args) *os << " " << a;
}

TEST_F(CtlValues, AWordTheRequestDoesNotTakeIsNamed) {
  const std::string kSetting = "a playback setting is speed=, repeat=, pause= or version= with its value";
  const std::string kTag = "the tag must be play, delete or untag";
  const WordCase cases[] = {
      {{"playback", "bogus=1"}, "tsvaultctl: bogus=1: " + kSetting},
      {{"playback", "speed"}, "tsvaultctl: speed: " + kSetting},
      {{"playback", "Speed=2"}, "tsvaultctl: Speed=2: " + kSetting},
      // The first word not taken is named, wherever it stands.
      {{"playback", "speed=2", "repeat=1", "fast"}, "tsvaultctl: fast: " + kSetting},
      {{"tag", "foo", "all"}, "tsvaultctl: foo: " + kTag},
      {{"tag", "keep", "x.ts", "y.ts"}, "tsvaultctl: keep: " + kTag},
      {{"tag", "play", "x.ts", "y.ts"}, "tsvaultctl: y.ts: tag takes one file name or all"},
      {{"recrod"}, "tsvaultctl: recrod: not a request (attach, mount, init, record, stop, playback, tag, status, list, "
                   "messages, save)"},
      {{"status", "extra"}, "tsvaultctl: extra: status takes no further word"},
      {{"mount", "/tmp", "/var"}, "tsvaultctl: /var: mount takes one directory"},
      {{"init", "/tmp", "Title", "words"},
       "tsvaultctl: words: init takes a directory and one title (quote a title with blanks)"},
      {{"messages", "1", "2"}, "tsvaultctl: 2: messages takes at most one first sequence"},
      // Words missing: what init takes.
      {{"init"}, "tsvaultctl: init takes the mounted directory and a title: tsvaultctl init DIR TITLE"},
      {{"init", "/tmp"}, "tsvaultctl: init takes the mounted directory and a title: tsvaultctl init DIR TITLE"},
  };
  for (const WordCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    taltest::ToolRun r = ctl(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_EQ(r.err.find("usage: tsvaultctl attach"), c.line.size() + 1) << r.err;
    EXPECT_NE(r.err.find(" init DIR TITLE "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ltal_shmem_exists(TSV_MEMORY_NAME, false));
  }
}

// A running archive: a refused playback changes no setting and starts
// nothing; the values at the ends of each range are taken.
TEST_F(CtlValues, ARefusedPlaybackLeavesTheSettings) {
  attach_gui();
  TsVaultLibSetSpeed(&vault, 1.5f);
  TsVaultLibSetRepeat(&vault, 1);
  TsVaultLibSetPause(&vault, 3.0f);
  TsVaultLibSetPlayVersion(&vault, 12);
  for (const ValueCase &c : value_cases()) {
    if (c.args[0] != "playback") continue;
    SCOPED_TRACE(::testing::PrintToString(c));
    taltest::ToolRun r = ctl(c.args);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(TsVaultLibGetSpeed(&vault), 1.5f);
    EXPECT_EQ(TsVaultLibGetRepeat(&vault), 1);
    EXPECT_EQ(TsVaultLibGetPause(&vault), 3.0f);
    EXPECT_EQ(TsVaultLibGetPlayVersion(&vault), 12);
    EXPECT_EQ(status().iAction, TSV_STOP);
  }
  // Good values at the ends of the ranges are stored, then the request
  // goes on (and is refused here for want of tagged files).
  struct Good {
    std::vector<std::string> args;
    float speed, pause;
    int repeat, version;
  } good[] = {
      {{"playback", "speed=0.1", "repeat=0", "pause=0", "version=0"}, 0.1f, 0.0f, 0, 0},
      {{"playback", "speed=2", "repeat=1", "pause=10", "version=99"}, 2.0f, 10.0f, 1, 99},
  };
  for (const Good &g : good) {
    SCOPED_TRACE(g.args[1]);
    taltest::ToolRun r = ctl(g.args);
    EXPECT_EQ(r.code(), 1);
    EXPECT_NE(r.err.find("No files tagged for Play"), std::string::npos) << r.err;
    EXPECT_EQ(TsVaultLibGetSpeed(&vault), g.speed);
    EXPECT_EQ(TsVaultLibGetPause(&vault), g.pause);
    EXPECT_EQ(TsVaultLibGetRepeat(&vault), g.repeat);
    EXPECT_EQ(TsVaultLibGetPlayVersion(&vault), g.version);
  }
}

// The speed's range is the archive setup's: the setup file takes exactly
// the speeds the client takes, and the client's usage names that range.
TEST_F(CtlValues, TheSpeedRangeIsTheSetupFilesRange) {
  tsvaultlib_setup lo{}, hi{};
  ASSERT_EQ(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &lo, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
  ASSERT_EQ(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &hi, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  EXPECT_EQ(lo.fPlaybackSpeed, 0.1f);
  EXPECT_EQ(hi.fPlaybackSpeed, 2.0f);
  struct Edge { const char *speed; bool taken; };
  const Edge edges[] = {{"0.09", false}, {"0.1", true}, {"2", true}, {"2.01", false}};
  for (const Edge &e : edges) {
    SCOPED_TRACE(e.speed);
    taltest::ToolRun r = ctl({"playback", std::string("speed=") + e.speed});
    EXPECT_EQ(r.code(), 1);
    // Taken: the value passes and the request goes on to find no archive.
    EXPECT_EQ(r.err.find(kSpeed) == std::string::npos, e.taken) << r.err;
    // The setup file, checked strictly, takes the same values.
    tsvaultlib_setup s{};
    ASSERT_EQ(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &s, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    const std::string line = std::string("tsvaultlib_setup.fPlaybackSpeed = ") + e.speed + "\n";
    lim_memStream m{line.data(), static_cast<int32_t>(line.size())};
    const tal_status st = tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &s, LIM_MODE_MEMORY, &m);
    ASSERT_TRUE(tal_ok(st));
    EXPECT_EQ(tal_ok(tsvaultlib_setup_bind(TSV_SETUP_STRUCT, &s, LIM_MODE_CHECK, nullptr)), e.taken);
  }
  taltest::ToolRun help = ctl({"-help"});
  EXPECT_NE(help.out.find("[speed=<0.1..2>]"), std::string::npos) << help.out;
}

// Values of the archive's setup file outside their limits are not taken
// silently: the archive runs with each repaired as the processors repair
// theirs (a number outside its range, beyond what its field holds or NaN
// takes its default, a 0..1 field 1, a text ends at its first unprintable
// character), and the repair's lines, with the values as the file holds
// them, are in the messages (shown by the attach that starts the archive;
// a message holds 79 characters, a longer line is cut with "...") and in
// the background programs' logs.  A row for each field of the file, and
// for the numbers that do not fit their field; one file for each value of
// a field.
TEST_F(CtlValues, SetupValuesOutsideTheirLimitsAreRepairedAndSaid) {
  struct Row {
    std::string line;     // in setup_tsvaultlib.conf
    std::string status;   // a line of tsvaultctl status (empty: none shows it)
    std::string said;     // the repair's line
  };
  const std::string k = "tsvaultlib_setup.";
  // Texts whose repair lines are 79 and 80 characters long.
  const std::string fits(37, 'a'), over(38, 'b');
  const std::vector<Row> files[] = {
      {
          {k + "fPlaybackSpeed = 2.5", "speed=1", k + "fPlaybackSpeed changed from 2.5 to 1"},
          {k + "fPlaybackPause = nan", "pause=1", k + "fPlaybackPause changed from NAN to 1"},
          {k + "iPlaybackVersion = 100", "version=0", k + "iPlaybackVersion changed from 100 to 0"},
          {k + "lPlaybackRepeat = 7", "repeat=1", k + "lPlaybackRepeat changed from 7 to 1"},
          {k + "iInventorySize = 99", "capacity=10000", k + "iInventorySize changed from 99 to 10000"},
          {k + "sDirectory = \"" + archive + "\\011old\"", "directory=" + archive,
           k + "sDirectory = '" + archive + "'..."},
          {k + "sDirectoryList[0] = \"" + fits + "\\001x\"", "", k + "sDirectoryList[0] = '" + fits + "'..."},
          {k + "sDirectoryList[1] = \"" + over + "\\001x\"", "", k + "sDirectoryList[1] = '" + over + "'..."},
      },
      {
          {k + "lPlaybackRepeat = 256", "repeat=1", k + "lPlaybackRepeat changed from 256 to 1"},
          {k + "iPlaybackVersion = 65541", "version=0", k + "iPlaybackVersion changed from 65541 to 0"},
          {k + "iInventorySize = nan", "capacity=10000", k + "iInventorySize changed from NAN to 10000"},
          {k + "fPlaybackSpeed = 1e300", "speed=1", k + "fPlaybackSpeed changed from 1E+300 to 1"},
      },
      {
          {k + "lPlaybackRepeat = nan", "repeat=1", k + "lPlaybackRepeat changed from NAN to 1"},
          {k + "iPlaybackVersion = 40000", "version=0", k + "iPlaybackVersion changed from 40000 to 0"},
          {k + "iInventorySize = 1e20", "capacity=10000", k + "iInventorySize changed from 1E+20 to 10000"},
      },
      {
          {k + "lPlaybackRepeat = -1", "repeat=1", k + "lPlaybackRepeat changed from -1 to 1"},
          {k + "iInventorySize = 4294977296", "capacity=10000",
           k + "iInventorySize changed from 4.29498E+09 to 10000"},
      },
  };
  ASSERT_EQ(files[0][6].said.size(), 79u);
  ASSERT_EQ(files[0][7].said.size(), 80u);
  auto logOf = [&](const char *program) {
    std::ifstream f(tree.log + program + ".log");
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
  };
  auto count = [](const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
  };
  int filesDone = 0;
  for (const std::vector<Row> &rows : files) {
    SCOPED_TRACE(rows[0].line);
    {
      std::ofstream conf(tree.config + TSV_SETUP_FILE);
      conf << k << "sDirectory = \"" << archive << "\"\n";
      for (const Row &r : rows) conf << r.line << "\n";
    }
    taltest::ToolRun attach = ctl({"attach"});
    ASSERT_TRUE(attach.ended);
    EXPECT_EQ(attach.code(), 0) << attach.err;
    const std::string status = ctl({"status"}).out;
    const std::string messages = ctl({"messages"}).out;
    EXPECT_EQ(count(attach.err, std::string("tsvaultctl: ") + TSV_SETUP_REPAIRED + "\n"), 1) << attach.err;
    // The background programs have logged this attach's repair: its
    // heading and a line for each row after it.
    auto logged = [&](const char *program) {
      const std::string log = logOf(program);
      if (count(log, TSV_SETUP_REPAIRED) != filesDone + 1) return false;
      const std::string after = log.substr(log.rfind(TSV_SETUP_REPAIRED));
      return std::count(after.begin(), after.end(), '\n') > static_cast<long>(rows.size());
    };
    for (const char *program : {"TsVaultExec", "TsVaultWatch"})
      EXPECT_TRUE(wait_for([&] { return logged(program); }, taltest::kEventBoundMs)) << program << ":\n" << logOf(program);
    filesDone++;
    for (const Row &r : rows) {
      SCOPED_TRACE(r.line);
      const std::string message = r.said.size() <= 79 ? r.said : r.said.substr(0, 76) + "...";
      EXPECT_EQ(count("\n" + attach.err, "\ntsvaultctl: " + message + "\n"), 1) << attach.err;
      if (!r.status.empty()) {
        EXPECT_NE(("\n" + status).find("\n" + r.status + "\n"), std::string::npos) << status;
      }
      EXPECT_EQ(count(messages, " " + message + "\n"), 1) << messages;
      // Each background program logs the line once, whole (no two files
      // of the table have a line in common).
      for (const char *program : {"TsVaultExec", "TsVaultWatch"})
        EXPECT_EQ(count("\n" + logOf(program), "\n" + r.said + "\n"), 1) << program;
    }
    taltest::ToolRun stopped = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
    ASSERT_TRUE(stopped.ended);
    ASSERT_TRUE(wait_for([] { return !ltal_shmem_exists(TSV_MEMORY_NAME, false); }, taltest::kEventBoundMs));
  }
}

} // namespace
