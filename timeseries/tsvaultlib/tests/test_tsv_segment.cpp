// The segment and its attach: sizes, the slot claims of the four attach
// types, a missing TAVO_BIN, and programs that never report.
#include <sys/wait.h>
#include <unistd.h>

#include "tal/shmem.h"
#include "tsv_fixture.h"

namespace {

using tsvtest::SegmentTest;

class TsvSegment : public SegmentTest {
protected:
  bool segment_exists() { return shmget(taltest::tree_key(tree, TSV_MEMORY_NAME), 0, 0) != -1; }
};

TEST_F(TsvSegment, SizeFollowsTheCapacity) {
  EXPECT_EQ(tsvSegmentBytes(100), 23088u);
  EXPECT_EQ(tsvSegmentBytes(100000), 13209888u);
  write_setup("tsvaultlib_setup.iInventorySize = 100\n");
  make_segment(100);
  EXPECT_EQ(h.pMem->iSegSize, 23088u);
  EXPECT_EQ(h.pMem->iEntryOffset, 10288u);
  EXPECT_EQ(h.pMem->inv.nCapacity, 100);
  EXPECT_EQ(reinterpret_cast<char *>(TsVaultLibEntryTable(&h)) - reinterpret_cast<char *>(h.pMem), 10288);
}

TEST_F(TsvSegment, OnlyTheFrontEndCreatesTheSegment) {
  for (int type : {TSV_ATTACH_EXEC, TSV_ATTACH_STOP, TSV_ATTACH_WATCH}) {
    TsVaultLibHandle other;
    TsVaultLibHandleInit(&other);
    EXPECT_EQ(TsVaultLibAttach(&other, type), TSV_NOT_RUNNING) << type;
    EXPECT_FALSE(other.lAttached);
    EXPECT_FALSE(segment_exists()) << "the attempt's segment stays behind, type " << type;
  }
}

TEST_F(TsvSegment, ClaimsOnARunningArchive) {
  write_setup("tsvaultlib_setup.iInventorySize = 100\n");
  make_segment();
  TsVaultLibHandle other;
  TsVaultLibHandleInit(&other);
  EXPECT_EQ(TsVaultLibAttach(&other, 7), TSV_BAD_ATTACH_TYPE);
  // A stop tool and any number of front ends join.
  ASSERT_EQ(TsVaultLibAttach(&other, TSV_ATTACH_STOP), TAL_SUCCESS);
  ASSERT_EQ(TsVaultLibAttach(&other, TSV_ATTACH_GUI), TAL_SUCCESS);   // already attached: 1 at once
  TsVaultLibDetach(&other);
  // The engine's word held by this process: a second claim is refused.
  h.pMem->iExecPid = getpid();
  EXPECT_EQ(TsVaultLibAttach(&other, TSV_ATTACH_EXEC), TSV_EXEC_ATTACHED);
  // Held by a process that is no archive engine (left by one that died and
  // whose pid was reused): taken over.
  pid_t child = fork_child([] { pause(); return 0; });
  h.pMem->iExecPid = child;
  ASSERT_EQ(TsVaultLibAttach(&other, TSV_ATTACH_EXEC), TAL_SUCCESS);
  EXPECT_EQ(h.pMem->iExecPid, getpid());
  ASSERT_EQ(TsVaultLibDetachExec(&other), TAL_SUCCESS);
  EXPECT_EQ(h.pMem->iExecPid, 0);
  EXPECT_EQ(h.pStatus->iState, static_cast<uint32_t>(TSV_EXIT));
  h.pMem->iWatchPid = getpid();
  EXPECT_EQ(TsVaultLibAttach(&other, TSV_ATTACH_WATCH), TSV_WATCH_ATTACHED);
  // A larger capacity than the running segment's cannot attach.
  write_setup("tsvaultlib_setup.iInventorySize = 200\n");
  EXPECT_NE(TsVaultLibAttach(&other, TSV_ATTACH_GUI), TAL_SUCCESS);
  write_setup("tsvaultlib_setup.iInventorySize = 100\n");
}

TEST_F(TsvSegment, MissingProgramDirectoryFailsTheFirstAttach) {
  unsetenv("TAVO_BIN");
  EXPECT_EQ(tal_status_code(TsVaultLibAttachGui(&h)), TAL_ENV_MISSING);
  EXPECT_FALSE(h.lAttached);
  EXPECT_FALSE(segment_exists());
}

TEST_F(TsvSegment, ProgramsThatNeverReportFailTheAttach) {
  std::string bin = tree.root + "/bin/";
  mkdir(bin.c_str(), 0755);
  setenv("TAVO_BIN", bin.c_str(), 1);   // no programs there
  EXPECT_EQ(tal_status_code(TsVaultLibAttachGui(&h)), TSV_PROGRAM_NOT_READY);
  EXPECT_FALSE(h.lAttached);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  EXPECT_FALSE(segment_exists());
}

} // namespace
