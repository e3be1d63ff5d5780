// The request client tsvaultctl: a request that is refused or fails ends
// with status 1 and its reason on stderr; Init of a directory that is not
// the mounted one says to mount it first; the archive's background programs
// keep none of the client's streams (a pipe from it reaches its end).
#include "ctl_fixture.h"
#include "taltest/bounds.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class CtlRequests : public CtlTest {};

TEST_F(CtlRequests, AttachThroughAPipeLeavesThePipeToTheCaller) {
  int fd = -1;
  pid_t pid = taltest::tool_start(&tree, "tsvaultctl", {"attach"}, &fd, true);
  ASSERT_GT(pid, 0);
  // Everything that holds the pipe's write end has let go of it within the
  // time: the end of the stream, while the archive keeps running.
  std::string text;
  bool atEnd = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kStartBoundMs);
  while (!atEnd && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) atEnd = true;
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_TRUE(atEnd) << "the pipe stayed open; read so far: " << text;
  int st = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
  TsVaultLibHandle peek;
  TsVaultLibHandleInit(&peek);
  ASSERT_EQ(TsVaultLibAttach(&peek, TSV_ATTACH_STOP), TAL_SUCCESS);
  EXPECT_TRUE(lTsVaultPidIsProgram(peek.pMem->iExecPid, "TsVaultExec"));
  EXPECT_TRUE(lTsVaultPidIsProgram(peek.pMem->iWatchPid, "TsVaultWatch"));
  TsVaultLibDetach(&peek);
  // Their output has a place of its own.
  EXPECT_TRUE(std::filesystem::exists(tree.log + "TsVaultExec.log"));
  EXPECT_TRUE(std::filesystem::exists(tree.log + "TsVaultWatch.log"));
}

TEST_F(CtlRequests, RefusedRequestsFailWithTheirReason) {
  const std::string other = tree.root + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0775), 0);
  ASSERT_EQ(chmod(other.c_str(), 0775), 0);
  ASSERT_EQ(ctl({"attach"}).code(), 0);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;   // a line of stderr (empty: stderr empty)
  };
  const std::string missing = tree.root + "/missing";
  const Case cases[] = {
      // Init works on the mounted directory; another one is mounted first.
      {{"init", other, "Other"}, 1, other + " is not the mounted directory (" + archive + "): mount it first with"},
      {{"mount", other}, 0, ""},
      {{"record"}, 1, "tsvaultctl: Cannot record to an uninitialized directory"},
      {{"init", other, "Other"}, 0, ""},
      {{"record"}, 0, ""},
      {{"mount", archive}, 1, "tsvaultctl: You must stop before mounting a new directory"},
      {{"stop"}, 0, ""},
      // The mounted directory however it is spelled; a path that is no
      // directory is said to be none.
      {{"init", other + "/", "Other"}, 0, ""},
      {{"init", archive + "/../other", "Other"}, 0, ""},
      {{"init", missing, "Other"}, 1, "tsvaultctl: Directory does not exist! (" + missing + ")"},
      {{"init", archive, "Other"}, 1, archive + " is not the mounted directory (" + other + "): mount it first with"},
      // A title of two lines is its first line; one whose first line is
      // empty is refused before anything is erased (the title stays).
      {{"init", other, "Two lines\nsecond line"}, 0, ""},
      {{"init", other, "\nX"}, 1, "tsvaultctl: <title>: the title must not be empty (its first line is the title)"},
      {{"tag", "play", "Nowhere.20240101.000000.000.T.1.H.10"}, 1, "tsvaultctl: Inventory tag file not found"},
      {{"mount", missing}, 1, "tsvaultctl: Directory does not exist!"},
  };
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    taltest::ToolRun r = ctl(c.args);
    ASSERT_TRUE(r.ended) << what;
    EXPECT_EQ(r.code(), c.code) << what << "\n" << r.err;
    if (c.err.empty()) EXPECT_EQ(r.err, "") << what;
    else EXPECT_NE(("\n" + r.err).find(c.err), std::string::npos) << what << "\n" << r.err;
  }
  // The refusal of Init says what to type.
  taltest::ToolRun again = ctl({"init", archive, "T"});
  EXPECT_EQ(again.code(), 1);
  EXPECT_NE(again.err.find("  tsvaultctl mount " + archive + "\n"), std::string::npos) << again.err;
  // The refused Mount left the mounted archive as it was.
  std::string st = ctl({"status"}).out;
  for (const std::string &line : {"directory=" + other, std::string("title=Two lines"), std::string("valid=1"),
                                  std::string("incomplete=0"), std::string("flags=0x0 (none)")})
    EXPECT_NE(("\n" + st).find("\n" + line + "\n"), std::string::npos) << line << "\n" << st;
}

// A title with characters that are not printable is shown with full stops
// in their place; the init that wrote it succeeded, and says so.
TEST_F(CtlRequests, InitWithATitleNotAllPrintableSucceeds) {
  ASSERT_EQ(ctl({"attach"}).code(), 0);
  struct Case { std::string title, shown; };
  const Case cases[] = {
      {"tab\there", "tab.here"},
      {"M\xC3\xA9t\xC3\xA9o 1", "M..t..o 1"},
      {"del\x7F bell\x07", "del. bell."},
      {"Plain", "Plain"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    taltest::ToolRun r = ctl({"init", archive, c.title});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string st = ctl({"status"}).out;
    EXPECT_NE(("\n" + st).find("\ntitle=" + c.shown + "\n"), std::string::npos) << st;
    // The title file holds the title as given.
    std::vector<uint8_t> file = read_file(archive + "/" + TS_VAULT_TITLE_FILE);
    EXPECT_EQ(std::string(file.begin(), file.end()), c.title);
  }
}

// Init deletes every recording of the directory (the tsvault window asks
// first): the usage and the guide say so.
TEST_F(CtlRequests, TheUsageAndTheGuideSayThatInitDeletesTheRecordings) {
  taltest::ToolRun help = ctl({"-help"});
  EXPECT_EQ(help.code(), 0);
  EXPECT_NE(help.out.find("init DIR TITLE deletes every recording of DIR"), std::string::npos) << help.out;
  std::vector<uint8_t> g = read_file(std::string(VAULT_SOURCE_ROOT) + "docs/guide.md");
  std::string guide(g.begin(), g.end());
  for (char &c : guide)
    if (c == '\n') c = ' ';
  EXPECT_NE(guide.find("`init DIR TITLE` deletes every recording of DIR"), std::string::npos);
  EXPECT_NE(guide.find("tsvaultctl init \"$PWD/build/run/archive\" Rain   # deletes every recording there"),
            std::string::npos);
}

TEST_F(CtlRequests, TheGuideNamesTheBuiltProgram) {
  std::vector<uint8_t> g = read_file(std::string(VAULT_SOURCE_ROOT) + "docs/guide.md");
  std::string guide(g.begin(), g.end());
  ASSERT_FALSE(guide.empty());
  EXPECT_EQ(guide.find("`tools/tsvaultctl "), std::string::npos) << "tools/tsvaultctl is a source folder";
  EXPECT_NE(guide.find("`build/bin/tsvaultctl attach`"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(std::string(taltest::build_bin_dir()) + "tsvaultctl"));
  EXPECT_EQ(std::string(taltest::build_bin_dir()).substr(std::string(taltest::build_bin_dir()).size() - 4), "bin/");
}

} // namespace
