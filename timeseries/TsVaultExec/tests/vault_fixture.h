// Test support of the archive programs: a tree with the stream's and the
// archive's key names, an archive directory, this process as the archive's
// front end (which starts TsVaultExec and TsVaultWatch), a writer of known
// pulses on unit 0, and bounded waits on the segment.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "taltest/bounds.h"
#include "../../tscast/tests/cast_fixture.h"
#include "archive_file.h"
#include "pulse_text.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "tal/timer.h"
#include "tsvaultlib.h"

namespace vaulttest {

inline std::vector<std::string> vault_keys() {
  std::vector<std::string> k = casttest::stream_keys();
  k.push_back(TSV_MEMORY_NAME);
  k.push_back(TSV_CLUSTER_NAME);
  return k;
}

// Polls pred every 20 ms for at most ms of real time; true once it holds.
inline bool wait_for(const std::function<bool()> &pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

class VaultTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return vault_keys(); }

  void SetUp() override {
    TreeTest::SetUp();
    casttest::write_config(TS_WRITER_ZEL8MAIN);
    archive = tree.root + "/archive";
    ASSERT_EQ(mkdir(archive.c_str(), 0775), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0775), 0);   // group-writable whatever the mask
    std::ofstream conf(tree.config + "setup_tsvaultlib.conf");
    conf << "tsvaultlib_setup.iInventorySize = 100\n";
    conf << "tsvaultlib_setup.sDirectory = \"" << archive << "\"\n";
    TsVaultLibHandleInit(&vault);
  }

  void TearDown() override {
    if (writer) zel8tsDetach(writer);
    writer = nullptr;
    // Programs started by another process (the request client) are no
    // children of this one: they are ended here by their checked ids.
    killOrphans();
    if (vault.lAttached) {
      for (int32_t pid : {vault.pMem->iExecPid, vault.pMem->iWatchPid})
        if (pid > 0 && std::find(tree.children.begin(), tree.children.end(), pid) == tree.children.end())
          tree.children.push_back(pid);
      TsVaultLibDetach(&vault);
    }
    if (lClusterExists(TSV_SEM_SETUP)) kill_sem_set(TSV_SEM_SETUP);
    TreeTest::TearDown();
  }

  void killOrphans() {
    TsVaultLibHandle peek;
    TsVaultLibHandleInit(&peek);
    if (!ltal_shmem_exists(TSV_MEMORY_NAME, false) || !tal_ok(TsVaultLibAttach(&peek, TSV_ATTACH_STOP))) return;
    // Being stopped: neither program starts the other again once it is
    // killed (a watchdog that outlived its engine by a moment restarted it,
    // and the new engine made a stream in a tree being removed).
    std::atomic_ref<int32_t>(peek.pStatus->iAction).store(TSV_EXIT);
    const int32_t pids[2] = {peek.pMem->iExecPid, peek.pMem->iWatchPid};
    const char *names[2] = {"TsVaultExec", "TsVaultWatch"};
    for (int i = 0; i < 2; ++i)
      if (lTsVaultPidIsProgram(pids[i], names[i]) &&
          std::find(tree.children.begin(), tree.children.end(), pids[i]) == tree.children.end())
        kill(pids[i], SIGKILL);
    TsVaultLibDetach(&peek);
  }

  // Attaches as the front end: the segment, both programs, the first Mount.
  void attach_gui() {
    ASSERT_EQ(TsVaultLibAttachGui(&vault), TAL_SUCCESS);
    for (int32_t pid : {vault.pMem->iExecPid, vault.pMem->iWatchPid}) tree.children.push_back(pid);
    ASSERT_TRUE(wait_mounted()) << messages();
  }

  TsVaultStatus status() {
    TsVaultStatus s;
    TsVaultLibGetStatus(&vault, &s);
    return s;
  }
  TsVaultInventoryHeader inventory() {
    TsVaultInventoryHeader h;
    TsVaultLibGetInventoryInfo(&vault, &h);
    return h;
  }
  // Idle with a complete scan of the current directory.
  bool wait_mounted(int ms = taltest::kEventBoundMs) {
    return wait_for([&] {
      TsVaultStatus s = status();
      TsVaultInventoryHeader i = inventory();
      return s.iAction == 0 && s.iState == 0 && i.lValid && !i.lIncomplete && !(vault.pMem->iDirFlags & TSV_DIR_BUSY);
    }, ms);
  }
  bool wait_state(uint32_t state, int ms = taltest::kEventBoundMs) {
    return wait_for([&] { return status().iState == state; }, ms);
  }
  bool wait_idle(int ms = taltest::kEventBoundMs) {
    return wait_for([&] { TsVaultStatus s = status(); return s.iAction == 0 && s.iState == 0; }, ms);
  }
  // All messages of the ring, one a line.
  std::string messages() {
    std::string all;
    for (uint32_t s = 1, last = TsVaultLibLastMessageSeq(&vault); s <= last; ++s) {
      char *t = TsVaultLibGetMessage(&vault, s);
      if (t) all += std::string(t) + "\n";
      free(t);
    }
    return all;
  }
  bool has_message(const std::string &text) { return messages().find(text + "\n") != std::string::npos; }
  bool wait_message(const std::string &text, int ms = taltest::kEventBoundMs) {
    return wait_for([&] { return has_message(text); }, ms);
  }

  void init_archive(const char *title) {
    TsVaultLibInitDirectory(&vault, archive.c_str(), title);
    ASSERT_TRUE(wait_for([&] { return std::string(inventory().sTitle) == title; }, taltest::kEventBoundMs)) << messages();
    ASSERT_TRUE(wait_mounted()) << messages();
  }

  // This process as writer 1 of unit 0.
  void attach_writer() {
    tal_status st = 0;
    writer = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(zel8tsSetWriterState(writer, true));
  }

  // Stores a pulse with the given time; its samples are known_sample(tag, ...).
  zel8PulseHdr *put_pulse(uint32_t tag, uint32_t timeUtc, uint16_t ms, int channels, int bins) {
    zel8PulseHdr h = casttest::known_hdr(tag);
    h.iTimeUTC = timeUtc;
    h.iMSecUTC = ms;
    if (!tal_ok(iTsAllocPulseIQ(writer, &h, channels, bins))) return nullptr;
    h.iNumVecs = static_cast<int16_t>(bins);
    std::vector<zel8tsIQ> x(static_cast<size_t>(bins));
    for (int ch = 0; ch < channels; ++ch) {
      for (int j = 0; j < bins; ++j) x[static_cast<size_t>(j)] = casttest::known_sample(tag, ch, j);
      if (!tal_ok(iTsPutPulseIQ(writer, &h, ch, x.data(), bins))) return nullptr;
    }
    return iTsPutPulseHdr(writer, &h);
  }

  // Names of the directory's files, title file excluded.
  std::vector<std::string> archive_files() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(archive)) {
      std::string n = e.path().filename().string();
      if (n != TS_VAULT_TITLE_FILE) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string archive;
  TsVaultLibHandle vault{};
  zel8tsStream *writer = nullptr;
};

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Number of pulses an archive file holds now (0 while it has no complete info block).
inline size_t pulses_in_file(const std::string &path) {
  std::vector<uint8_t> f = read_file(path);
  zel8PulseInfo info{};
  int n = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(f.data()), f.size());
  if (n <= 0) return 0;
  size_t pos = static_cast<size_t>(n), count = 0;
  tsFilePulse p;
  while (iTsFileNextPulse(f.data(), f.size(), &pos, &p) == 1) count++;
  return count;
}

} // namespace vaulttest
