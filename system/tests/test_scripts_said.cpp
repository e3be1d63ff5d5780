// What the scripts and the archive's command-line tool tell a user: the
// arguments of scripts/run in the order a user types them (client options
// right after the ray count), its help, and the one line that says what runs
// after scripts/radar start and tsvaultctl attach, also when kor8main's
// console is slow to come up.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "radar_fixture.h"
#include "taltest/bounds.h"

namespace fs = std::filesystem;

namespace {

using systest::read_file;
using systest::Shell;
using systest::source;

class RunArguments : public taltest::TreeTest {
protected:
  // Only arguments that scripts/run refuses (or its help): it ends before it
  // builds or starts anything.
  Shell run(const std::string &args) { return systest::shell(&tree, "'" + source("scripts/run") + "' " + args, taltest::kEventBoundMs); }
};

TEST_F(RunArguments, HelpPrintsTheUsageAndEndsWithZero) {
  for (const char *h : {"-h", "--help"}) {
    Shell s = run(h);
    ASSERT_TRUE(s.ended) << h;
    EXPECT_EQ(s.code, 0) << h << ":\n" << s.out;
    EXPECT_EQ(s.out.rfind("usage: scripts/run [rays [scenario.conf]] [zel8rays options...]\n", 0), 0u) << h << ":\n" << s.out;
    EXPECT_NE(s.out.find("\"\" keeps the built-in one"), std::string::npos) << s.out;
  }
}

// Client options right after the ray count are the client's, not a scenario
// file: each case ends on the client option's own check (the value refused),
// which shows the option was taken as one.
TEST_F(RunArguments, ClientOptionsMayFollowTheRayCount) {
  struct Case {
    const char *args, *says;
  } cases[] = {
      {"10 -cont -bins 0", "-bins takes a whole number from 1 to 3072 (the processor's limit), not \"0\""},
      {"10 -p dbz,rain", "-p takes products from dbz,dbt,vel,wid, not \"dbz,rain\""},
      {"-cont -avg x", "-avg takes a whole number from 1 to 16, not \"x\""},
      {"10 '' -nonoise -every 0", "-every takes a whole number from 1 to 100000, not \"0\""},
      // A third word that is no option: the order is told, and how to keep
      // the built-in scenario.
      {"10 /nonexistent/s.conf extra", "\"extra\" is not a client option: the ray count and the scenario file come first (pass \"\" for the built-in scenario)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    Shell s = run(c.args);
    ASSERT_TRUE(s.ended) << s.out;
    EXPECT_EQ(s.code, 2) << s.out;
    EXPECT_NE(s.out.find(std::string("scripts/run: ") + c.says), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("scenario file -"), std::string::npos) << "an option taken as the scenario:\n" << s.out;
  }
}

// scripts/radar -h: the usage and its verbs on standard output, status 0; a
// verb or option it does not know: named, then the usage, on standard error,
// status 2.
TEST_F(RunArguments, RadarHelpOnStdoutAndUnknownVerbsOnStderr) {
  const std::string radar = "'" + source("scripts/radar") + "'";
  const std::string usage = "usage: scripts/radar keys | check SCENARIO | make RUN [SCENARIO] | env RUN | start RUN | "
                            "stop RUN | console RUN\n";
  struct Case {
    const char *args;
    bool onStdout;
    int code;
    const char *named;  // the line before the usage
  } cases[] = {
      {"-h", true, 0, ""},
      {"--help", true, 0, ""},
      {"bogus", false, 2, "scripts/radar: unknown verb \"bogus\"\n"},
      {"-x", false, 2, "scripts/radar: unknown option \"-x\"\n"},
      {"", false, 2, ""},
      {"start", false, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    Shell out = systest::shell(&tree, radar + " " + c.args + " 2>/dev/null", taltest::kEventBoundMs);
    Shell err = systest::shell(&tree, radar + " " + c.args + " 2>&1 >/dev/null", taltest::kEventBoundMs);
    ASSERT_TRUE(out.ended && err.ended);
    EXPECT_EQ(out.code, c.code) << out.out;
    EXPECT_EQ(err.code, c.code) << err.out;
    const std::string &with = c.onStdout ? out.out : err.out;
    const std::string &without = c.onStdout ? err.out : out.out;
    EXPECT_EQ(with.rfind(c.named + usage, 0), 0u) << with;
    EXPECT_EQ(without, "");
    if (c.onStdout) {
      // Each verb explained on a line of its own.
      for (const char *verb : {"  keys ", "  check SCENARIO ", "  make RUN [SCENARIO] ", "  env RUN ", "  start RUN ",
                               "  stop RUN ", "  console RUN "}) {
        EXPECT_NE(with.find(std::string("\n") + verb), std::string::npos) << verb << "\n" << with;
      }
    }
  }
}

// The main job's tree made by scripts/radar, started by the test itself so
// that it sees what the start prints.
class RadarStartSays : public systest::MadeRadarTree {
protected:
  void TearDown() override {
    if (made_) {
      Shell stopped = systest::shell(&tree, radar("stop"), taltest::kEventBoundMs);
      EXPECT_EQ(stopped.code, 0) << stopped.out;
    }
    TreeTest::TearDown();
  }
  // A command in the tree's environment, as a user has it after
  // eval "$(scripts/radar env RUN)".
  std::string inTree(const std::string &command) { return "eval \"$(" + radar("env") + ")\" && " + command; }
};

// One line, and nothing else (no complaint of a log not yet there): which
// processors run under which process ids, where their logs are and how to
// stop them; then a line on how to reach kor8main's console.  Then
// tsvaultctl attach says that the archive runs and on which directory.
TEST_F(RadarStartSays, StartAndAttachSayWhatRuns) {
  Shell started = systest::shell(&tree, radar("start"), 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string kor8 = read_file(tree.root + "/pid/kor8main"), zel8 = read_file(tree.root + "/pid/zel8main");
  ASSERT_FALSE(kor8.empty());
  ASSERT_FALSE(zel8.empty());
  EXPECT_EQ(started.out, "kor8main (pid " + kor8.substr(0, kor8.find('\n')) + ") and zel8main (pid " +
                             zel8.substr(0, zel8.find('\n')) + ") are running; logs in " + tree.root +
                             "/log/, stop them with: scripts/radar stop " + tree.root + "\n" +
                             "kor8main's console (KOR>) on a terminal: scripts/radar console " + tree.root + "\n");

  Shell attached = systest::shell(&tree, inTree("'" + systest::bin("tsvaultctl") + "' attach"), taltest::kStartBoundMs);
  EXPECT_EQ(attached.code, 0) << attached.out;
  EXPECT_NE(attached.out.find("tsvaultctl: the archive runs (TsVaultExec and TsVaultWatch), directory " + tree.root +
                              "/archive\n"),
            std::string::npos)
      << attached.out;
}

// kor8main's console pair slow to come up (a talptypair held up before it
// runs, its ends file not yet written when the start first looks): the
// start waits for the pair's ends and says only what runs, kor8main runs on
// the pair's first end, and the FIFO that holds the pair open is no pid
// file (reading every pid file does not block).
TEST_F(RadarStartSays, AConsoleSlowToComeUpIsWaitedFor) {
  // The build's programs, talptypair behind a stand-in that waits first.
  const std::string real = taltest::build_bin_dir(), slow = tree.root + "/slowbin";
  ASSERT_TRUE(fs::create_directory(slow));
  for (const auto &e : fs::directory_iterator(real)) {
    if (e.path().filename() != "talptypair") fs::create_symlink(e.path(), slow + "/" + e.path().filename().string());
  }
  ASSERT_TRUE(systest::write_file(slow + "/talptypair",
                                  "#!/bin/sh\nsleep 2\nexec '" + systest::bin("talptypair") + "' \"$@\"\n", 0755));
  const std::string bitmaps = fs::path(real).lexically_normal().parent_path().parent_path().string() + "/bitmaps/";
  Shell started = systest::shell(&tree, "TAVO_BIN='" + slow + "/' TAVO_BITMAPS='" + bitmaps + "' " + radar("start"),
                                 2 * taltest::kStartBoundMs);
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string kor8 = read_file(tree.root + "/pid/kor8main"), zel8 = read_file(tree.root + "/pid/zel8main");
  EXPECT_EQ(started.out, "kor8main (pid " + kor8.substr(0, kor8.find('\n')) + ") and zel8main (pid " +
                             zel8.substr(0, zel8.find('\n')) + ") are running; logs in " + tree.root +
                             "/log/, stop them with: scripts/radar stop " + tree.root + "\n" +
                             "kor8main's console (KOR>) on a terminal: scripts/radar console " + tree.root + "\n");

  // The pair's ends, and kor8main's console on the first.
  std::smatch ends;
  const std::string pair = read_file(tree.root + "/pid/console");
  ASSERT_TRUE(std::regex_match(pair, ends, std::regex("(/dev/[^ ]+) (/dev/[^ ]+)\n"))) << pair;
  std::string cmdline = read_file("/proc/" + kor8.substr(0, kor8.find('\n')) + "/cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_NE(cmdline.find(" -console " + ends[1].str() + " "), std::string::npos) << cmdline;

  // Every pid file is a file; the FIFO is elsewhere in the tree.
  for (const auto &e : fs::directory_iterator(tree.root + "/pid")) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
  }
  struct stat st {};
  ASSERT_EQ(stat((tree.root + "/console.in").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
