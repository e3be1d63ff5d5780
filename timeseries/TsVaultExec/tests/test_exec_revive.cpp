// Starting a dead engine again, and what starts an action: a request made
// after the engine was found dead and before the new one has taken over is
// judged as if the old one still ran (a Mount is refused while a Record is
// requested); nothing is started again while Exit is requested; a front
// end's Mount, and the engine's own start, never start a playback while the
// archive is the stream's selected writer; choosing the archive does.
#include "taltest/bounds.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class ExecRevive : public VaultTest {
protected:
  // Kills both background programs (the watchdog first, so that it does not
  // start the engine again) and waits until they are gone.
  void kill_both() {
    for (int32_t pid : {vault.pMem->iWatchPid, vault.pMem->iExecPid}) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      int ws = 0;
      ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
    }
  }
  // The action word stays `want` for `ms` (a negative check: bounded).
  bool action_stays(int want, int ms) {
    return !wait_for([&] { return status().iAction != want; }, ms);
  }
};

TEST_F(ExecRevive, AMountBetweenTheReviveAndTheNewEngineIsRefusedWhileRecordIsRequested) {
  const std::string other = tree.root + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0775), 0);
  ASSERT_EQ(chmod(other.c_str(), 0775), 0);
  attach_gui();
  init_archive("Revive window");
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!"; }, taltest::kEventBoundMs))
      << messages();
  const int32_t engine = vault.pMem->iExecPid;
  kill_both();

  // The revive runs in a process of its own (the lock marks of the base
  // library are per process); the Mount comes as soon as the revive has
  // said that it starts the engine (before the new engine can have taken
  // over).  The process ends with 0 after a restart.
  const uint32_t seq = TsVaultLibLastMessageSeq(&vault);
  const pid_t reviver = fork_child([&] {
    tal_status st = TAL_SUCCESS;
    return iTsVaultLibReviveProgram(&vault, TSV_PROG_EXEC, &st) == 1 ? 0 : 1;
  });
  ASSERT_GT(reviver, 0);
  const bool said = wait_for([&] { return TsVaultLibLastMessageSeq(&vault) != seq; }, taltest::kEventBoundMs);
  // The new engine sets its message when it takes the Record up.
  const bool takenOver = vault.pStatus->sMessage[0] != 0;
  TsVaultLibMountDirectory(&vault, other.c_str());
  const int actionAfterMount = status().iAction;
  int ws = -1;
  ASSERT_TRUE(taltest::wait_child(reviver, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(said) << messages();
  if (takenOver) printf("note: the new engine had taken over before the Mount\n");
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  EXPECT_TRUE(has_message("TsVaultExec (pid " + std::to_string(engine) + ") has died, starting it again"))
      << messages();
  // Refused as with a running recording; the request stands.
  EXPECT_EQ(actionAfterMount, TSV_RECORD);
  EXPECT_TRUE(has_message("You must stop before mounting a new directory")) << messages();
  // The revive returned once the new engine records again; a Mount now is
  // refused too, and the mounted directory is the same.
  TsVaultStatus s = status();
  EXPECT_EQ(s.iAction, TSV_RECORD);
  EXPECT_EQ(s.iState, static_cast<uint32_t>(TSV_RECORD));
  EXPECT_STREQ(s.sMessage, "NO DATA!");
  const uint32_t before = TsVaultLibLastMessageSeq(&vault);
  TsVaultLibMountDirectory(&vault, other.c_str());
  EXPECT_EQ(status().iAction, TSV_RECORD);
  char *last = TsVaultLibGetMessage(&vault, TsVaultLibLastMessageSeq(&vault));
  EXPECT_EQ(TsVaultLibLastMessageSeq(&vault), before + 1);
  EXPECT_STREQ(last ? last : "", "You must stop before mounting a new directory");
  free(last);
  TsVaultDirInfo d;
  TsVaultLibGetDirInfo(&vault, &d);
  EXPECT_EQ(std::string(d.sDirectory), archive);
  TsVaultLibRequestAction(&vault, TSV_STOP);
  EXPECT_TRUE(wait_idle()) << messages();
}

TEST_F(ExecRevive, NothingIsStartedAgainWhileExitIsRequested) {
  attach_gui();
  const int32_t engine = vault.pMem->iExecPid, watchdog = vault.pMem->iWatchPid;
  kill_both();
  std::atomic_ref<int32_t>(vault.pStatus->iAction).store(TSV_EXIT);
  const uint32_t seq = TsVaultLibLastMessageSeq(&vault);
  for (int which : {TSV_PROG_EXEC, TSV_PROG_WATCH}) {
    tal_status st = TAL_SUCCESS;
    EXPECT_EQ(iTsVaultLibReviveProgram(&vault, which, &st), 0) << which;
    EXPECT_EQ(st, TAL_SUCCESS) << which;
  }
  // A front end that attaches now starts nothing either.
  TsVaultLibHandle gui;
  TsVaultLibHandleInit(&gui);
  ASSERT_EQ(TsVaultLibAttach(&gui, TSV_ATTACH_GUI), TAL_SUCCESS);
  TsVaultLibDetach(&gui);
  // The words still name the dead programs, nothing was posted, and the
  // action is still Exit.
  EXPECT_EQ(vault.pMem->iExecPid, engine);
  EXPECT_EQ(vault.pMem->iWatchPid, watchdog);
  EXPECT_EQ(TsVaultLibLastMessageSeq(&vault), seq) << messages();
  EXPECT_EQ(status().iAction, TSV_EXIT);
}

TEST_F(ExecRevive, NeitherTheEnginesStartNorAFrontEndsMountStartsAPlayback) {
  // The archive is the stream's selected writer before the archive starts.
  attach_writer();
  iTsSelectWriter(writer, TS_WRITER_ARCHIVE);
  ASSERT_FALSE(zel8tsSetWriterState(writer, false));
  attach_gui();
  // The engine takes the writer role, and starts no action.
  ASSERT_TRUE(wait_for([&] { return iTsActiveWriter(writer) == TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
  EXPECT_TRUE(action_stays(TSV_STOP, 3000)) << status().iAction << "\n" << messages();
  EXPECT_EQ(status().iState, static_cast<uint32_t>(TSV_STOP));

  // A second front end attaches (its Mount gives up the writer role and
  // takes it back): still no action.
  TsVaultLibHandle second;
  TsVaultLibHandleInit(&second);
  ASSERT_EQ(TsVaultLibAttachGui(&second), TAL_SUCCESS);
  TsVaultLibDetach(&second);
  ASSERT_TRUE(wait_mounted()) << messages();
  ASSERT_TRUE(wait_for([&] { return iTsActiveWriter(writer) == TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
  EXPECT_TRUE(action_stays(TSV_STOP, 3000)) << status().iAction << "\n" << messages();
  EXPECT_EQ(status().iState, static_cast<uint32_t>(TSV_STOP));

  // Choosing the archive again (after another writer) starts the playback.
  iTsSelectWriter(writer, TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(wait_for([&] { return iTsActiveWriter(writer) != TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
  iTsSelectWriter(writer, TS_WRITER_ARCHIVE);
  EXPECT_TRUE(wait_for([&] {
    TsVaultStatus s = status();
    return s.iAction == TSV_PLAYBACK && s.iState == TSV_PLAYBACK;
  }, taltest::kEventBoundMs)) << messages();
  TsVaultLibRequestAction(&vault, TSV_STOP);
  EXPECT_TRUE(wait_idle()) << messages();
}

} // namespace
