// The archive when things go wrong: a killed engine or watchdog is reported
// and started again (by the watchdog, or by the next front end's attach); a
// write that fails (full file system, file size limit) stops the recording
// with its reason, keeps what was written and leaves no empty file.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>

#include "taltest/bounds.h"
#include "archive_file.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class ExecFailures : public VaultTest {
protected:
  void TearDown() override {
    if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    VaultTest::TearDown();
  }

  // Stores one small pulse (one channel, 20 bins) with a rising tag.
  void put_one() {
    zel8PulseHdr *h = put_pulse(nextTag, 1700000000 + nextTag / 10, static_cast<uint16_t>(nextTag % 10 * 100), 1, 20);
    ASSERT_NE(h, nullptr);
    lastSeq = h->iSeqNum;
    ++nextTag;
  }
  // Keeps storing pulses (one per poll) until pred holds or ms passed.
  bool feed_until(const std::function<bool()> &pred, int ms) {
    return wait_for([&] {
      put_one();
      return pred();
    }, ms);
  }

  // The pulses of an archive file; *end is where the parse stopped.
  std::vector<zel8PulseHdr> pulses_of(const std::string &name, size_t *end, size_t *size) {
    std::vector<uint8_t> f = read_file(archive + "/" + name);
    *size = f.size();
    *end = 0;
    std::vector<zel8PulseHdr> out;
    zel8PulseInfo info{};
    int n = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(f.data()), f.size());
    if (n <= 0) return out;
    size_t pos = static_cast<size_t>(n);
    tsFilePulse p;
    while (iTsFileNextPulse(f.data(), f.size(), &pos, &p) == 1) out.push_back(p.hdr);
    *end = pos;
    return out;
  }

  // Archive files on disk, hidden names (the test's filler) left out.
  std::vector<std::string> recorded_files() {
    std::vector<std::string> out;
    for (const std::string &n : archive_files())
      if (n[0] != '.') out.push_back(n);
    return out;
  }

  // Every inventory entry is a file of that size, none is marked as being
  // recorded, and the size total is their sum.
  void check_inventory_matches_disk() {
    TsVaultInventoryHeader inv = inventory();
    std::vector<std::string> files = recorded_files();
    ASSERT_EQ(inv.nEntries, static_cast<int>(files.size()));
    int64_t total = 0;
    for (int p = 1; p <= inv.nEntries; ++p) {
      TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, p);
      struct stat st;
      std::string path = archive + "/" + e->sName;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(static_cast<int64_t>(e->iSize), static_cast<int64_t>(st.st_size)) << e->sName;
      EXPECT_EQ(e->iFlags & TSV_CURRENT, 0) << e->sName;
      total += e->iSize;
    }
    EXPECT_EQ(static_cast<int64_t>(inv.iKBytes) * 1024 + inv.iRemBytes, total);
  }

  void start_recording() {
    TsVaultLibRequestAction(&vault, TSV_RECORD);
    ASSERT_TRUE(wait_for([&] {
      TsVaultStatus s = status();
      return s.iState == TSV_RECORD && std::string(s.sMessage) == "NO DATA!";
    }, taltest::kEventBoundMs)) << messages();
  }

  uint32_t nextTag = 1;
  uint32_t lastSeq = 0;
  std::string mounted;
};

// ---- a killed engine or watchdog ----------------------------------------

bool runs(int32_t pid, const char *program) { return lTsVaultPidIsProgram(pid, program); }

TEST_F(ExecFailures, KilledEngineIsReportedAndStartedAgainByTheWatchdog) {
  attach_gui();
  init_archive("Killed engine");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(2);
  iTsPutPulseInfo(writer, &info);
  start_recording();
  ASSERT_TRUE(feed_until([&] {
    TsVaultInventoryHeader inv = inventory();
    return inv.nEntries == 1 && (TsVaultLibInventoryEntry(&vault, 1)->iFlags & TSV_CURRENT) &&
           TsVaultLibInventoryEntry(&vault, 1)->iSize > 0;
  }, taltest::kEventBoundMs)) << messages();

  const int32_t first = vault.pMem->iExecPid;
  ASSERT_EQ(kill(first, SIGKILL), 0);
  int ws = 0;
  ASSERT_TRUE(taltest::wait_child(first, taltest::kEventBoundMs, &ws));
  // The watchdog notices within its round, says so, and a new engine runs.
  ASSERT_TRUE(wait_for([&] {
    int32_t now = vault.pMem->iExecPid;
    return now != 0 && now != first && runs(now, "TsVaultExec");
  }, taltest::kEventBoundMs)) << messages();
  EXPECT_TRUE(has_message("TsVaultExec (pid " + std::to_string(first) + ") has died, starting it again"))
      << messages();
  // The dead engine's file is no longer marked as being recorded, and it
  // counts in the totals with the size it reached.
  ASSERT_TRUE(wait_for([&] { return inventory().nEntries == 1; }, taltest::kEventBoundMs));
  check_inventory_matches_disk();
  // The request stands: the new engine records again, truthfully.
  ASSERT_TRUE(wait_for([&] {
    TsVaultStatus s = status();
    return s.iAction == TSV_RECORD && s.iState == TSV_RECORD && std::string(s.sMessage) == "NO DATA!";
  }, taltest::kEventBoundMs)) << status().iState << " " << status().sMessage;
  // A new pulse information makes the new engine open a second file.
  zel8PulseInfo other = info;
  other.taskID.iSweep = 7;
  iTsPutPulseInfo(writer, &other);
  ASSERT_TRUE(feed_until([&] { return inventory().nEntries == 2; }, taltest::kEventBoundMs)) << messages();
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle()) << messages();

  TsVaultLibDetach(&vault);
  zel8tsDetach(writer);
  writer = nullptr;
  taltest::ToolRun stop = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
  EXPECT_EQ(stop.code(), 0);
  EXPECT_EQ(stop.out, "Stopping Executive... Done.\nStopping Watchdog... Done.\n");
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(ExecFailures, KilledEngineAndWatchdogAreStartedAgainByTheNextAttach) {
  attach_gui();
  init_archive("Killed both");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(3);
  iTsPutPulseInfo(writer, &info);
  start_recording();
  // A file is being written when both die.
  ASSERT_TRUE(feed_until([&] {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, 1);
    return inventory().nEntries == 1 && e && (e->iFlags & TSV_CURRENT) && e->iSize > 0;
  }, taltest::kEventBoundMs)) << messages();
  const int32_t engine = vault.pMem->iExecPid, watchdog = vault.pMem->iWatchPid;
  for (int32_t pid : {watchdog, engine}) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int ws = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  }
  // Nobody records now, and the status does not claim it.
  EXPECT_EQ(status().iState, static_cast<uint32_t>(TSV_STOP));
  EXPECT_STREQ(status().sMessage, "TsVaultExec not running");
  const std::string recorded = recorded_files().at(0);
  size_t end0 = 0, size0 = 0;
  const size_t pulses = pulses_of(recorded, &end0, &size0).size();
  ASSERT_GT(pulses, 0u);

  // The request client attaches as another front end: both come back, and
  // it says that the recording stopped.
  taltest::ToolRun attach = taltest::tool_run(&tree, "tsvaultctl", {"attach"}, taltest::kStartBoundMs);
  ASSERT_TRUE(attach.ended);
  EXPECT_EQ(attach.code(), 0) << attach.err;
  EXPECT_NE(attach.err.find(std::string("tsvaultctl: ") + TSV_DEAD_RECORDING_MESSAGE + "\n"), std::string::npos)
      << attach.err;
  // The new engine may be the one that brings the watchdog back, a moment
  // after the request client has ended.
  int32_t e = 0, w = 0;
  EXPECT_TRUE(wait_for([&] {
    e = vault.pMem->iExecPid;
    w = vault.pMem->iWatchPid;
    return e != engine && runs(e, "TsVaultExec") && w != watchdog && runs(w, "TsVaultWatch");
  }, taltest::kStartBoundMs)) << e << " " << w;
  EXPECT_TRUE(has_message("TsVaultExec (pid " + std::to_string(engine) + ") has died, starting it again"))
      << messages();
  EXPECT_TRUE(has_message("TsVaultWatch (pid " + std::to_string(watchdog) + ") has died, starting it again"))
      << messages();
  EXPECT_TRUE(has_message(TSV_DEAD_RECORDING_MESSAGE)) << messages();
  // The recording is not resumed after a gap nobody watched: the status says
  // it stopped, also after the Mount of the attach, and pulses that come now
  // are not recorded.
  ASSERT_TRUE(wait_mounted()) << messages();
  TsVaultStatus s = status();
  EXPECT_EQ(s.iAction, TSV_STOP);
  EXPECT_EQ(s.iState, static_cast<uint32_t>(TSV_STOP));
  EXPECT_STREQ(s.sMessage, TSV_DEAD_RECORDING_STATE);
  taltest::ToolRun st = taltest::tool_run(&tree, "tsvaultctl", {"status"}, taltest::kEventBoundMs);
  EXPECT_NE(st.out.find(std::string("action=0 (Stop)\nstate=0 (idle)\nmessage=") + TSV_DEAD_RECORDING_STATE + "\n"),
            std::string::npos) << st.out;
  // The file written before is intact: whole pulses, and the inventory agrees.
  ASSERT_EQ(recorded_files(), std::vector<std::string>{recorded});
  size_t end = 0, size = 0;
  EXPECT_EQ(pulses_of(recorded, &end, &size).size(), pulses);
  EXPECT_EQ(end, size);
  check_inventory_matches_disk();
  for (int k = 0; k < 20; ++k) put_one();
  EXPECT_EQ(status().iAction, TSV_STOP);
  EXPECT_EQ(recorded_files(), std::vector<std::string>{recorded});
  // And it takes new requests: recording again clears the word of the stop.
  taltest::ToolRun rec = taltest::tool_run(&tree, "tsvaultctl", {"record"}, taltest::kEventBoundMs);
  EXPECT_EQ(rec.code(), 0) << rec.err;
  EXPECT_EQ(status().iState, static_cast<uint32_t>(TSV_RECORD));
  EXPECT_STRNE(status().sMessage, TSV_DEAD_RECORDING_STATE);
  taltest::ToolRun stop = taltest::tool_run(&tree, "tsvaultctl", {"stop"}, taltest::kEventBoundMs);
  EXPECT_EQ(stop.code(), 0) << stop.err;
}

// As above, but nobody holds the segment when both die (the request client
// that asked for the recording has ended): the segment stays behind with
// nothing attached, and the next attach makes it anew.  What it said is
// not lost: the status and the ring tell that the recording stopped.
TEST_F(ExecFailures, KilledEngineAndWatchdogWithNothingAttachedAreToldByTheNextAttach) {
  attach_gui();
  init_archive("Killed alone");
  start_recording();
  const int32_t engine = vault.pMem->iExecPid, watchdog = vault.pMem->iWatchPid;
  ASSERT_EQ(TsVaultLibDetach(&vault), TAL_SUCCESS);
  for (int32_t pid : {watchdog, engine}) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int ws = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  }
  // Left behind, held by nobody.
  TsVaultLeftSegment left;
  TsVaultLibLookLeft(&left);
  ASSERT_TRUE(left.lExists);
  ASSERT_FALSE(left.lHeld);

  // A request other than attach says that nothing runs, and why, and
  // leaves the segment for the attach.
  taltest::ToolRun st0 = taltest::tool_run(&tree, "tsvaultctl", {"status"}, taltest::kEventBoundMs);
  EXPECT_EQ(st0.code(), 1);
  EXPECT_EQ(st0.err, std::string("tsvaultctl: the archive is not running (") + TSV_DEAD_RECORDING_STATE +
                         "; tsvaultctl attach starts it)\n");
  // So does the stop tool's attach (it finds no archive running).
  taltest::ToolRun stop0 = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
  EXPECT_EQ(stop0.code(), 1);

  taltest::ToolRun attach = taltest::tool_run(&tree, "tsvaultctl", {"attach"}, taltest::kStartBoundMs);
  ASSERT_TRUE(attach.ended);
  EXPECT_EQ(attach.code(), 0) << attach.err;
  EXPECT_NE(attach.err.find(std::string("tsvaultctl: ") + TSV_DEAD_RECORDING_MESSAGE + "\n"), std::string::npos)
      << attach.err;
  ASSERT_EQ(TsVaultLibAttach(&vault, TSV_ATTACH_GUI), TAL_SUCCESS);
  ASSERT_TRUE(wait_mounted()) << messages();
  EXPECT_TRUE(has_message(TSV_DEAD_RECORDING_MESSAGE)) << messages();
  EXPECT_TRUE(has_message("TsVaultExec (pid " + std::to_string(engine) + ") has died, starting it again"))
      << messages();
  EXPECT_TRUE(has_message("TsVaultWatch (pid " + std::to_string(watchdog) + ") has died, starting it again"))
      << messages();
  TsVaultStatus s = status();
  EXPECT_EQ(s.iAction, TSV_STOP);
  EXPECT_EQ(s.iState, static_cast<uint32_t>(TSV_STOP));
  EXPECT_STREQ(s.sMessage, TSV_DEAD_RECORDING_STATE);
  taltest::ToolRun st = taltest::tool_run(&tree, "tsvaultctl", {"status"}, taltest::kEventBoundMs);
  EXPECT_NE(st.out.find(std::string("action=0 (Stop)\nstate=0 (idle)\nmessage=") + TSV_DEAD_RECORDING_STATE + "\n"),
            std::string::npos) << st.out;
  // Both run again, and recording again clears the stop's word.
  EXPECT_TRUE(runs(vault.pMem->iExecPid, "TsVaultExec"));
  EXPECT_TRUE(runs(vault.pMem->iWatchPid, "TsVaultWatch"));
  taltest::ToolRun rec = taltest::tool_run(&tree, "tsvaultctl", {"record"}, taltest::kEventBoundMs);
  EXPECT_EQ(rec.code(), 0) << rec.err;
  EXPECT_STRNE(status().sMessage, TSV_DEAD_RECORDING_STATE);
  taltest::ToolRun stop = taltest::tool_run(&tree, "tsvaultctl", {"stop"}, taltest::kEventBoundMs);
  EXPECT_EQ(stop.code(), 0) << stop.err;
}

// Whether the process is stopped by a signal (state T in its stat line).
bool is_stopped(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
}

// Killed while it was stopping (the stop tool had asked for Exit and
// kills what does not end in time): that is no death to report.  The
// programs are held (SIGSTOP) in the middle of a recording, Exit is asked
// for, and they are killed before they could act on it; the segment is left
// with nobody holding it.  The next requests neither say that the engine
// died nor that a recording was stopped by it, and the new archive starts
// clean.
TEST_F(ExecFailures, AnArchiveKilledWhileStoppingIsNotToldAsDied) {
  attach_gui();
  init_archive("Killed stopping");
  start_recording();
  const int32_t engine = vault.pMem->iExecPid, watchdog = vault.pMem->iWatchPid;
  for (int32_t pid : {watchdog, engine}) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_for([&] { return is_stopped(pid); }, taltest::kEventBoundMs)) << pid;
  }
  std::atomic_ref<int32_t>(vault.pStatus->iAction).store(TSV_EXIT);   // as the stop tool asks
  ASSERT_EQ(status().iState, static_cast<uint32_t>(TSV_RECORD));
  ASSERT_EQ(TsVaultLibDetach(&vault), TAL_SUCCESS);
  for (int32_t pid : {watchdog, engine}) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int ws = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  }
  TsVaultLeftSegment left;
  TsVaultLibLookLeft(&left);
  ASSERT_TRUE(left.lExists);
  ASSERT_FALSE(left.lHeld);
  EXPECT_FALSE(left.lDeadRecording);

  taltest::ToolRun st0 = taltest::tool_run(&tree, "tsvaultctl", {"status"}, taltest::kEventBoundMs);
  EXPECT_EQ(st0.code(), 1);
  EXPECT_EQ(st0.err, "tsvaultctl: the archive is not running\n");

  taltest::ToolRun attach = taltest::tool_run(&tree, "tsvaultctl", {"attach"}, taltest::kStartBoundMs);
  ASSERT_TRUE(attach.ended);
  EXPECT_EQ(attach.code(), 0) << attach.err;
  EXPECT_EQ(attach.err.find("has died"), std::string::npos) << attach.err;
  EXPECT_EQ(attach.err.find(TSV_DEAD_RECORDING_MESSAGE), std::string::npos) << attach.err;
  ASSERT_EQ(TsVaultLibAttach(&vault, TSV_ATTACH_GUI), TAL_SUCCESS);
  ASSERT_TRUE(wait_mounted()) << messages();
  const std::string ring = messages();
  EXPECT_EQ(ring.find("has died"), std::string::npos) << ring;
  EXPECT_EQ(ring.find(TSV_DEAD_RECORDING_MESSAGE), std::string::npos) << ring;
  TsVaultStatus s = status();
  EXPECT_EQ(s.iAction, TSV_STOP);
  EXPECT_EQ(s.iState, static_cast<uint32_t>(TSV_STOP));
  EXPECT_STREQ(s.sMessage, "");
  EXPECT_NE(vault.pMem->iExecPid, engine);
  EXPECT_TRUE(runs(vault.pMem->iExecPid, "TsVaultExec"));
  EXPECT_TRUE(runs(vault.pMem->iWatchPid, "TsVaultWatch"));
}

TEST_F(ExecFailures, KilledWatchdogIsStartedAgainByTheEngineAndDeletes) {
  const std::string name = "Site.20240101.000100.000.T.1.H.10";
  std::ofstream(archive + "/" + name) << std::string(1000, 'x');
  std::ofstream(archive + "/" + TS_VAULT_TITLE_FILE) << "T";
  attach_gui();
  ASSERT_EQ(inventory().nEntries, 1);
  const int32_t watchdog = vault.pMem->iWatchPid;
  ASSERT_EQ(kill(watchdog, SIGKILL), 0);
  int ws = 0;
  ASSERT_TRUE(taltest::wait_child(watchdog, taltest::kEventBoundMs, &ws));
  ASSERT_TRUE(wait_for([&] {
    int32_t now = vault.pMem->iWatchPid;
    return now != 0 && now != watchdog && runs(now, "TsVaultWatch");
  }, taltest::kEventBoundMs)) << messages();
  EXPECT_TRUE(has_message("TsVaultWatch (pid " + std::to_string(watchdog) + ") has died, starting it again"))
      << messages();
  // The new watchdog does the deleting.
  TsVaultInventoryEntry key{};
  iInventoryEntryFromName(&key, name.c_str());
  TsVaultLibTagFiles(&vault, &key, TSV_TAGCMD_DELETE, 1);
  ASSERT_TRUE(wait_for([&] { return inventory().nEntries == 0 && inventory().lDeletePending == 0; }, taltest::kEventBoundMs));
  EXPECT_FALSE(std::filesystem::exists(archive + "/" + name));
}

// ---- a failing write ------------------------------------------------------

enum class Fill { FULL_TMPFS, FILE_SIZE_LIMIT };

class WriteFailure : public ExecFailures, public ::testing::WithParamInterface<Fill> {
protected:
  // Mounts a small file system of its own on the archive directory, in a
  // mount namespace of this test process (the archive's programs, started
  // from here, share it).  Needs root; false when it cannot be had.
  bool mount_tmpfs() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("tsvault-test", archive.c_str(), "tmpfs", 0, "size=1m,mode=0775") != 0) return false;
    mounted = archive;
    return true;
  }
  // Makes the next write of the engine fail.
  void make_writes_fail(const std::string &recording, bool again) {
    if (GetParam() == Fill::FULL_TMPFS) {
      if (again) return;   // still full
      // A hidden filler takes every free block (the inventory was made
      // before, so it is not counted as a foreign file).
      int fd = open((archive + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      std::vector<char> block(4096, 'f');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      while (write(fd, block.data(), 1) > 0) {
      }
      EXPECT_EQ(errno, ENOSPC);
      close(fd);
      // The recording keeps the room its file has already: tmpfs gives a
      // file whole pages, and the rest of its last page still takes the
      // engine's next writes.
      struct stat st;
      ASSERT_EQ(stat((archive + "/" + recording).c_str(), &st), 0);
      room = static_cast<size_t>(st.st_blocks) * 512;
      return;
    }
    // The engine may not make a file larger than the one it is writing has
    // now (the next write fails with EFBIG); then not larger than one byte.
    struct stat st;
    ASSERT_EQ(stat((archive + "/" + recording).c_str(), &st), 0);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = again ? 1 : static_cast<rlim_t>(st.st_size);
    ASSERT_EQ(prlimit(vault.pMem->iExecPid, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);
  }
  int expected_errno() const { return GetParam() == Fill::FULL_TMPFS ? ENOSPC : EFBIG; }
  size_t room = 0;   // bytes the recording's file could still hold on the full tmpfs
};

TEST_P(WriteFailure, StopsTheRecordingWithItsReasonAndLeavesNoEmptyFile) {
  if (GetParam() == Fill::FULL_TMPFS && !mount_tmpfs()) GTEST_SKIP() << "no private tmpfs (needs root)";
  attach_gui();
  init_archive("Full disk");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(4);
  iTsPutPulseInfo(writer, &info);
  start_recording();
  // Some pulses are recorded, and all of them written.
  ASSERT_TRUE(feed_until([&] {
    std::vector<std::string> f = recorded_files();
    size_t end = 0, size = 0;
    return f.size() == 1 && pulses_of(f[0], &end, &size).size() >= 10;
  }, taltest::kEventBoundMs)) << messages();
  const std::string name = recorded_files()[0];
  ASSERT_TRUE(wait_for([&] {
    size_t end = 0, size = 0;
    std::vector<zel8PulseHdr> p = pulses_of(name, &end, &size);
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, 1);
    return !p.empty() && p.back().iSeqNum == lastSeq && e && e->iSize == size;
  }, taltest::kEventBoundMs));
  size_t end = 0, size = 0;
  const std::vector<zel8PulseHdr> before = pulses_of(name, &end, &size);
  const size_t kept = before.size();

  make_writes_fail(name, false);
  const std::string reason = strerror(expected_errno());
  // The next batch fails: the recording stops by itself, with its reason.
  ASSERT_TRUE(feed_until([&] { return status().iAction == TSV_STOP; }, taltest::kEventBoundMs)) << messages();
  ASSERT_TRUE(wait_idle()) << messages();
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == reason; }, taltest::kEventBoundMs)) << status().sMessage;
  EXPECT_NE(messages().find("Recording stopped: " + reason), std::string::npos) << messages();
  // What was written stays, whole pulses only, and the inventory agrees.
  ASSERT_EQ(recorded_files(), std::vector<std::string>{name});
  std::vector<zel8PulseHdr> after = pulses_of(name, &end, &size);
  if (GetParam() == Fill::FILE_SIZE_LIMIT) {
    EXPECT_EQ(after.size(), kept);
  } else {
    // Pulses that fitted into the file's last page were written after the
    // file system was full; nothing beyond it.
    EXPECT_GE(after.size(), kept);
    EXPECT_LE(size, room);
  }
  for (size_t i = 0; i < after.size(); i++)
    EXPECT_EQ(after[i].iSeqNum, before[0].iSeqNum + i) << i;   // the same pulses, none left out
  EXPECT_EQ(end, size) << "bytes after the last whole pulse";
  check_inventory_matches_disk();
  // The engine's report went to its log, not to this program's streams.
  std::vector<uint8_t> log = read_file(tree.log + "TsVaultExec.log");
  EXPECT_NE(std::string(log.begin(), log.end()).find(reason), std::string::npos);

  // Recording again while writes still fail: stopped again, and the file
  // that could not take a pulse does not stay.
  make_writes_fail(name, true);
  const uint32_t seqBefore = TsVaultLibLastMessageSeq(&vault);
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(feed_until([&] { return TsVaultLibLastMessageSeq(&vault) > seqBefore && status().iAction == TSV_STOP; },
                         taltest::kEventBoundMs))
      << messages();
  ASSERT_TRUE(wait_idle()) << messages();
  EXPECT_EQ(recorded_files(), std::vector<std::string>{name});
  check_inventory_matches_disk();
  char *last = TsVaultLibGetMessage(&vault, TsVaultLibLastMessageSeq(&vault));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(last).rfind("Recording stopped: " + reason, 0), 0u) << last;
  free(last);

  TsVaultLibDetach(&vault);
  taltest::ToolRun stop = taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
  EXPECT_EQ(stop.code(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, WriteFailure, ::testing::Values(Fill::FULL_TMPFS, Fill::FILE_SIZE_LIMIT),
                         [](const ::testing::TestParamInfo<Fill> &i) {
                           return i.param == Fill::FULL_TMPFS ? std::string("FullFileSystem")
                                                              : std::string("FileSizeLimit");
                         });

} // namespace
