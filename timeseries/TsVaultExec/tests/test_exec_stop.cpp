// TsVaultStop and TsVaultWatch: no archive, deletion rounds, a killed
// engine started again, a stop that leaves no IPC object, and one that says
// "Done." only once the programs have ended; an engine that does not
// answer is killed once the stop's 8 s are over.
#include <poll.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "taltest/bounds.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class ExecStop : public VaultTest {};

TEST_F(ExecStop, StopWithoutArchiveExitsOne) {
  taltest::ToolRun r = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  // The watchdog and the engine are refused the same way.
  for (const char *p : {"vez/TsVaultWatch", "vez/TsVaultExec"}) {
    taltest::ToolRun w = taltest::tool_run(&tree, p, {}, taltest::kEventBoundMs);
    ASSERT_TRUE(w.ended) << p;
    EXPECT_EQ(w.code(), 1) << p;
  }
}

TEST_F(ExecStop, WatchdogRemovesThirtyTaggedFiles) {
  for (int i = 0; i < 30; ++i) {
    char name[64];
    snprintf(name, sizeof name, "Site.20240101.0001%02d.000.T.1.H.10", i);
    std::ofstream(archive + "/" + name) << std::string(1000 + i, 'x');
  }
  std::ofstream(archive + "/" + TS_VAULT_TITLE_FILE) << "T";
  attach_gui();
  ASSERT_EQ(inventory().nEntries, 30);
  EXPECT_EQ(inventory().iKBytes * 1024 + inventory().iRemBytes, 30 * 1000 + 29 * 30 / 2);
  TsVaultFilter all{};
  strcpy(all.sSite, "*");
  strcpy(all.sTask, "*");
  all.iYear = all.iMonth = all.iDay = -1;
  all.iFirstSec = 0xFFFFFFFFu;
  all.nMax = 100;
  TsVaultLibFilterTag(&vault, &all, TSV_TAGCMD_DELETE);
  EXPECT_EQ(inventory().lDeletePending, 1);
  ASSERT_TRUE(wait_for([&] { return inventory().nEntries == 0 && inventory().lDeletePending == 0; }, taltest::kEventBoundMs));
  EXPECT_TRUE(archive_files().empty());
  EXPECT_EQ(inventory().iKBytes, 0);
  EXPECT_EQ(inventory().iRemBytes, 0);
  EXPECT_TRUE(std::filesystem::exists(archive + "/" + TS_VAULT_TITLE_FILE));
}

TEST_F(ExecStop, KilledEngineStartsAgainAndStopLeavesNothing) {
  attach_gui();
  const pid_t first = vault.pMem->iExecPid;
  // A second engine is refused while the first runs.
  taltest::ToolRun second = taltest::tool_run(&tree, "vez/TsVaultExec", {}, taltest::kEventBoundMs);
  EXPECT_EQ(second.code(), 1);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  int st = 0;
  ASSERT_TRUE(taltest::wait_child(first, taltest::kEventBoundMs, &st));
  std::string path = std::string(taltest::build_bin_dir()) + "vez/TsVaultExec";
  pid_t again = taltest::tree_spawn(&tree, {path, "TSVAULTEXEC"});
  // The new engine takes the dead one's word, unless the watchdog, which
  // restarts a dead engine itself, was quicker (then this one is refused).
  ASSERT_TRUE(wait_for([&] {
    const int32_t now = vault.pMem->iExecPid;
    return now == again || (now != 0 && now != first && lTsVaultPidIsProgram(now, "TsVaultExec"));
  }, taltest::kEventBoundMs));
  if (vault.pMem->iExecPid != again) {
    // Refused as a second engine: it ends by itself, with status 1.
    int refused = 0;
    ASSERT_TRUE(taltest::wait_child(again, taltest::kEventBoundMs, &refused));
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1);
  }
  // The new engine works: a Mount goes through.
  TsVaultLibMountDirectory(&vault, archive.c_str());   // the request is pending until the scan is done
  ASSERT_TRUE(wait_mounted()) << messages();
  TsVaultLibDetach(&vault);
  taltest::ToolRun stop = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(stop.ended);
  EXPECT_EQ(stop.code(), 0);
  EXPECT_EQ(stop.out, "Stopping Executive... Done.\nStopping Watchdog... Done.\n");
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace

namespace {

using namespace vaulttest;

TEST_F(ExecStop, UnresponsiveEngineIsKilledAfterEightSeconds) {
  attach_gui();
  const pid_t engine = vault.pMem->iExecPid;
  ASSERT_EQ(kill(engine, SIGSTOP), 0);   // alive, but never looks at the request
  TsVaultLibDetach(&vault);
  // The engine's end is watched while the stop runs (a pidfd sees it though
  // the engine is this process's child, not yet collected): the stop gives
  // it its 8 s before the kill, and no more than a loaded machine's delay.
  const int engineFd = static_cast<int>(syscall(SYS_pidfd_open, engine, 0));
  ASSERT_GE(engineFd, 0) << strerror(errno);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point run = Clock::now();
  Clock::time_point stopEnded = run;
  taltest::ToolRun stop;
  std::thread stopper([&] {
    stop = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
    stopEnded = Clock::now();
  });
  pollfd f{engineFd, POLLIN, 0};
  const Clock::time_point bound = run + std::chrono::milliseconds(taltest::kEventBoundMs);
  int n = 0;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now()).count();
    n = poll(&f, 1, static_cast<int>(left > 0 ? left : 0));
  } while (n < 0 && errno == EINTR);
  const Clock::time_point engineEnded = Clock::now();
  stopper.join();
  close(engineFd);
  ASSERT_EQ(n, 1) << "the engine did not end";
  auto ms = [&](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - run).count();
  };
  // Not killed before the 8 s are over (the stop began after run, and a
  // step of its wait counts whole milliseconds: a little under 8 s).
  EXPECT_GE(ms(engineEnded), 7800);
  // Ended well before a wait that ran past its 8 s would end: room for a
  // loaded machine (the stop's start, late wake-ups of its wait, one look
  // a second for the segment to go).
  ASSERT_TRUE(stop.ended);
  EXPECT_LE(ms(stopEnded), 8000 + 6000) << "engine ended after " << ms(engineEnded) << " ms";
  EXPECT_EQ(stop.code(), 0);
  EXPECT_EQ(stop.out, "Stopping Executive... Failed.\nStopping Watchdog... Done.\nKilling Executive, PID=" +
                          std::to_string(engine) + ".\n");
  int st = 0;
  ASSERT_TRUE(taltest::wait_child(engine, taltest::kEventBoundMs, &st));
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  // The archive's segment and lock set are gone; the stream's segments that
  // the killed engine held are the stream's to recycle at its next attach.
  EXPECT_EQ(shmget(taltest::tree_key(tree, TSV_MEMORY_NAME), 0, 0), -1);
  EXPECT_EQ(semget(taltest::tree_key(tree, TSV_CLUSTER_NAME), 0, 0), -1);
  tal_status ts = 0;
  zel8tsStream *again = zel8tsAttach(&ts, 0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(again, nullptr) << std::hex << ts;
  zel8tsDetach(again);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace

namespace {

using namespace vaulttest;

// The engine's end held for 1.5 s after it has cleared its word and left the
// archive's segment, before it leaves the stream (the engine's test hook).
class ExecSlowExit : public VaultTest {
protected:
  void SetUp() override {
    const char *was = getenv("TSV_TEST_SLOW_EXIT");
    hadSlow = was != nullptr;
    if (was) wasSlow = was;
    setenv("TSV_TEST_SLOW_EXIT", "1", 1);
    VaultTest::SetUp();
  }
  void TearDown() override {
    VaultTest::TearDown();
    if (hadSlow) setenv("TSV_TEST_SLOW_EXIT", wasSlow.c_str(), 1);
    else unsetenv("TSV_TEST_SLOW_EXIT");
  }
  // A child of this process has ended (it may wait to be collected: a
  // zombie holds nothing); it is not collected here.
  static bool has_ended(pid_t pid) {
    siginfo_t si{};
    return waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
  }
  bool hadSlow = false;
  std::string wasSlow;
};

TEST_F(ExecSlowExit, NothingOfTheArchiveIsLeftWhenStopSaysDone) {
  // The second round starts the archive again right after the stop, as a
  // script would: the new engine must find the stream free.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    attach_gui();
    // Both programs are children of this process, which does not collect
    // them during the stop: the stop cannot wait for them to be reaped.
    const pid_t engine = vault.pMem->iExecPid, watchdog = vault.pMem->iWatchPid;
    TsVaultLibDetach(&vault);
    taltest::ToolRun stop = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
    ASSERT_TRUE(stop.ended);
    EXPECT_EQ(stop.code(), 0);
    EXPECT_EQ(stop.out, "Stopping Executive... Done.\nStopping Watchdog... Done.\n");
    EXPECT_TRUE(has_ended(engine)) << "TsVaultExec " << engine << " still runs";
    EXPECT_TRUE(has_ended(watchdog)) << "TsVaultWatch " << watchdog << " still runs";
    EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  }
}

} // namespace
