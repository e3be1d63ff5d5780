// The request client tsvaultctl drives a running archive: attach (which
// starts the engine and the watchdog), init, record, refusals, playback
// settings, save and status; TsVaultStop ends it all.
#include "taltest/bounds.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class ExecClient : public VaultTest {
protected:
  taltest::ToolRun ctl(const std::vector<std::string> &args) { return taltest::tool_run(&tree, "tsvaultctl", args); }
  bool wait_status(const std::string &line, int ms = taltest::kEventBoundMs) {
    return wait_for([&] { return ("\n" + ctl({"status"}).out).find("\n" + line + "\n") != std::string::npos; }, ms);
  }
};

TEST_F(ExecClient, VerbsReachTheEngine) {
  EXPECT_EQ(ctl({"status"}).code(), 1);   // no archive yet
  ASSERT_EQ(ctl({"attach"}).code(), 0);
  ASSERT_TRUE(wait_status("directory=" + archive));
  ASSERT_TRUE(wait_status("valid=1"));
  ASSERT_TRUE(wait_status("incomplete=0"));
  ASSERT_EQ(ctl({"init", archive, "Client title"}).code(), 0);
  ASSERT_TRUE(wait_status("title=Client title")) << ctl({"status"}).out;
  ASSERT_TRUE(wait_status("action=0 (Stop)"));
  ASSERT_EQ(ctl({"record"}).code(), 0);
  ASSERT_TRUE(wait_status("state=1 (recording)"));
  // A refused request fails, with the reason on stderr.
  taltest::ToolRun refused = ctl({"mount", "/tmp"});
  EXPECT_EQ(refused.code(), 1);
  EXPECT_EQ(refused.err, "tsvaultctl: You must stop before mounting a new directory\n");
  EXPECT_NE(ctl({"messages"}).out.find(" You must stop before mounting a new directory\n"), std::string::npos);
  ASSERT_EQ(ctl({"stop"}).code(), 0);
  ASSERT_TRUE(wait_status("state=0 (idle)"));
  // The settings are stored; with nothing tagged nothing plays, which is said.
  taltest::ToolRun play = ctl({"playback", "speed=1.5", "repeat=0", "pause=2", "version=3"});
  EXPECT_EQ(play.code(), 1);
  EXPECT_NE(play.err.find("No files tagged for Play"), std::string::npos) << play.err;
  std::string st = ctl({"status"}).out;
  EXPECT_NE(st.find("speed=1.5\nrepeat=0\npause=2\nversion=3\n"), std::string::npos) << st;
  ASSERT_TRUE(wait_status("action=0 (Stop)"));   // nothing tagged and the stream's writer is not the archive
  ASSERT_EQ(ctl({"save"}).code(), 0);
  std::ifstream f(tree.config + TSV_SETUP_FILE);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("tsvaultlib_setup.fPlaybackSpeed = 1.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tsvaultlib_setup.sDirectory = \"" + archive + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(ctl({"tag", "bogus", "all"}).code(), 1);
  taltest::ToolRun stop = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
  EXPECT_EQ(stop.code(), 0);
  EXPECT_EQ(stop.out, "Stopping Executive... Done.\nStopping Watchdog... Done.\n");
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace
