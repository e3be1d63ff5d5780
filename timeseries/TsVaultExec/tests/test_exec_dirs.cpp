// Init and Mount: the title file, erasing, refusals with their messages,
// and requests made in the wrong state.
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

// The tests place files directly in the archive directory, outside the engine's requests. Files
// touched before attach_gui() are already there for the first inventory.
class ExecDirs : public VaultTest {
protected:
  // The stream closes on return, so the text is in the file before the caller makes its next
  // request. An existing file of that name is replaced.
  void touch(const std::string &name, const std::string &text = "x") {
    std::ofstream f(archive + "/" + name);
    f << text;
  }
};

// Three files are placed but two entries are expected: the title file supplies sTitle and is not
// counted.
TEST_F(ExecDirs, InitErasesAndWritesTheTitleFile) {
  touch("Site.20240101.000001.000.T.1.H.10");
  touch("Site.20240101.000002.000.T.1.H.10");
  touch(TS_VAULT_TITLE_FILE, "Old\n");
  attach_gui();
  EXPECT_EQ(inventory().nEntries, 2);
  EXPECT_STREQ(inventory().sTitle, "Old");
  init_archive("New title of 20 ch");
  EXPECT_TRUE(archive_files().empty());
  EXPECT_EQ(inventory().nEntries, 0);
  struct stat st;
  std::string title = archive + "/" + TS_VAULT_TITLE_FILE;
  ASSERT_EQ(stat(title.c_str(), &st), 0);
  // The mask 07777 drops the file type bits. The group's write bit must be there: 0660 cut by a
  // creation mask of 022 would be 0640.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  std::vector<uint8_t> text = read_file(title);
  EXPECT_EQ(std::string(text.begin(), text.end()), "New title of 20 ch");   // no line feed
  // The engine's creation mask was never left at 0.
  std::ifstream proc("/proc/" + std::to_string(vault.pMem->iExecPid) + "/status");
  std::string line;
  bool seen = false;
  while (std::getline(proc, line))
    if (line.rfind("Umask:", 0) == 0) {
      seen = true;
      // The search starts after the six characters of "Umask:" and skips blanks and zeros. "0022"
      // stops at its first 2, while "0000" finds nothing and fails.
      EXPECT_NE(line.find_first_not_of("0\t ", 6), std::string::npos) << line;
    }
  // Without this, a status file with no Umask line would pass unchecked.
  EXPECT_TRUE(seen);
}

// lForeign is 1 with two files present, so the title file is not foreign. Each refusal is followed
// by wait_idle() so that the next request meets an idle engine.
TEST_F(ExecDirs, HiddenFileIsForeignAndRefusesInitAndRecord) {
  touch(".hidden");
  touch(TS_VAULT_TITLE_FILE, "T");
  attach_gui();
  EXPECT_EQ(inventory().lForeign, 1);
  TsVaultLibInitDirectory(&vault, archive.c_str(), "X");
  ASSERT_TRUE(wait_message("Inventory contains non-TS files, cannot init")) << messages();
  ASSERT_TRUE(wait_idle());
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_message("Inventory contains foreign files, cannot record")) << messages();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(std::filesystem::exists(archive + "/.hidden"));
  EXPECT_STREQ(inventory().sTitle, "T");
}

// The steps build on each other: each mount sets the directory and flags that the following init
// is judged by.
TEST_F(ExecDirs, RefusalsByDirectoryAndState) {
  attach_gui();
  // Not initialised: no title.
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_message("Cannot record to an uninitialized directory")) << messages();
  ASSERT_TRUE(wait_idle());
  // Init of another directory than the mounted one.
  TsVaultLibInitDirectory(&vault, (archive + "x").c_str(), "T");
  // Checked without waiting, so the message must be there when the call returns.
  EXPECT_TRUE(has_message("Sorry, INIT directory has changed"));
  // A plain file as the directory.
  touch("plain");
  std::string plain = archive + "/plain";
  TsVaultLibMountDirectory(&vault, plain.c_str());
  ASSERT_TRUE(wait_message("Path is not a directory")) << messages();
  ASSERT_TRUE(wait_idle());
  // A path that is a plain file counts as missing, which the next init is refused for.
  EXPECT_NE(vault.pMem->iDirFlags & TSV_DIR_MISSING, 0u);
  TsVaultLibInitDirectory(&vault, plain.c_str(), "T");
  ASSERT_TRUE(wait_message("Cannot init a missing directory")) << messages();
  TsVaultLibMountDirectory(&vault, (archive + "/none").c_str());
  ASSERT_TRUE(wait_message("Directory does not exist!")) << messages();
  ASSERT_TRUE(wait_idle());
  // A directory without group write is read-only.
  ASSERT_EQ(chmod(archive.c_str(), 0755), 0);
  TsVaultLibMountDirectory(&vault, archive.c_str());   // the request is pending until the scan is done
  ASSERT_TRUE(wait_mounted());
  EXPECT_NE(vault.pMem->iDirFlags & TSV_DIR_READONLY, 0u);
  TsVaultLibInitDirectory(&vault, archive.c_str(), "T");
  ASSERT_TRUE(wait_message("Directory is read-only, cannot init")) << messages();
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(std::filesystem::exists(archive + "/" + TS_VAULT_TITLE_FILE));
}

TEST_F(ExecDirs, RequestsWhileRecordingAreRefused) {
  attach_gui();
  init_archive("Busy");
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_state(TSV_RECORD));
  TsVaultLibMountDirectory(&vault, "/tmp");
  TsVaultLibInitDirectory(&vault, archive.c_str(), "T");
  TsVaultLibRequestAction(&vault, TSV_MOUNT);
  EXPECT_TRUE(has_message("You must stop before mounting a new directory"));
  EXPECT_TRUE(has_message("You must stop before INITING a new directory"));
  EXPECT_TRUE(has_message("Invalid action requested"));
  // The refused mount must not have stored "/tmp" as the directory.
  EXPECT_STREQ(vault.pMem->setup.sDirectory, archive.c_str());
  EXPECT_EQ(status().iAction, TSV_RECORD);
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle());
}

} // namespace
