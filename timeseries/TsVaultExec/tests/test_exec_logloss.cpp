// TsVaultExec with its log (its standard error, TsVaultExec.log) at the file
// size limit: the loss is told once in the archive's message ring, with the
// reason, and once the file can grow again the log says how many lines were
// lost, on a line of its own, before the next line.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "vault_fixture.h"

namespace {

using vaulttest::wait_for;

constexpr int kFiles = 140;      // in the archive directory
constexpr int kCapacity = 100;   // the inventory's (the fixture's setup)
constexpr int kRefused = kFiles - kCapacity;   // report lines per Mount

std::string slurp(const std::string &path) {
  std::vector<uint8_t> b = vaulttest::read_file(path);
  return std::string(b.begin(), b.end());
}

std::vector<std::string> lines_of(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class ExecLog : public vaulttest::VaultTest {
protected:
  // The size a program's files may grow to (RLIM_INFINITY: up to its hard limit).
  static void fileSizeLimit(pid_t pid, rlim_t bytes) {
    rlimit lim{};
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, nullptr, &lim), 0) << strerror(errno);
    lim.rlim_cur = bytes == RLIM_INFINITY ? lim.rlim_max : bytes;
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);
  }

  // A Mount of the archive directory, to its end.
  void mount() {
    TsVaultLibMountDirectory(&vault, archive.c_str());
    ASSERT_TRUE(wait_mounted()) << messages();
    ASSERT_TRUE(lTsVaultPidIsProgram(vault.pMem->iExecPid, "TsVaultExec")) << "the engine ended";
  }
};

TEST_F(ExecLog, ALogAtItsSizeLimitIsToldOnceInTheMessagesAndItsLossCounted) {
  // More files than the inventory holds: each Mount reports every file it
  // cannot take, one line each, in the engine's log.
  for (int k = 0; k < kFiles; ++k) {
    char name[32];
    snprintf(name, sizeof name, "junk-%03d", k);
    std::ofstream(archive + "/" + name) << "x";
  }
  attach_gui();
  const std::string logPath = tree.log + "TsVaultExec.log";
  const std::string first = slurp(logPath);
  ASSERT_EQ(lines_of(first).size(), static_cast<size_t>(kRefused)) << first;

  // The file may grow by 10 bytes more: the next line is cut, the others refused.
  const pid_t engine = vault.pMem->iExecPid;
  ASSERT_NO_FATAL_FAILURE(fileSizeLimit(engine, first.size() + 10));
  ASSERT_NO_FATAL_FAILURE(mount());
  ASSERT_NO_FATAL_FAILURE(mount());
  const std::string told = "TsVaultExec cannot write its log (File too large): lines are lost";
  EXPECT_EQ(count(messages(), told + "\n"), 1u) << messages();
  EXPECT_EQ(slurp(logPath).size(), first.size() + 10);

  // Room again: the count of the lines lost, then the lines of this Mount.
  ASSERT_NO_FATAL_FAILURE(fileSizeLimit(engine, RLIM_INFINITY));
  ASSERT_NO_FATAL_FAILURE(mount());
  const std::string text = slurp(logPath);
  const std::vector<std::string> lines = lines_of(text);
  const std::string lost = "TsVaultExec: " + std::to_string(2 * kRefused) + " log lines lost (File too large)";
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRefused + 2 + kRefused)) << text;
  EXPECT_EQ(text.substr(0, first.size()), first);
  // The part of the line the limit cut, ended before the count.
  EXPECT_EQ(lines[kRefused], text.substr(first.size(), 10));
  EXPECT_EQ(lines[kRefused + 1], lost) << text;
  // The lines after it are those of the first Mount again.
  const std::vector<std::string> before = lines_of(first);
  for (int k = 0; k < kRefused; ++k) EXPECT_EQ(lines[kRefused + 2 + k], before[k]) << k;
  EXPECT_EQ(count(messages(), "cannot write its log"), 1u) << messages();
}

} // namespace

namespace {

// The watchdog's log the same way: each tagged file that is no longer on
// the disk is reported when its entry is removed, one line each.
TEST_F(ExecLog, TheWatchdogsLogAtItsSizeLimitIsToldOnceInTheMessagesAndItsLossCounted) {
  constexpr int kBefore = 5, kLost = 6, kAfter = 3, kAll = kBefore + kLost + kAfter;
  std::vector<std::string> names;
  for (int k = 0; k < kAll; ++k) {
    char name[64];
    snprintf(name, sizeof name, "Site.20240101.0001%02d.000.T.1.H.10", k);
    names.push_back(name);
    std::ofstream(archive + "/" + name) << "x";
  }
  attach_gui();
  ASSERT_EQ(inventory().nEntries, kAll) << messages();
  for (const std::string &n : names) ASSERT_EQ(unlink((archive + "/" + n).c_str()), 0);
  const std::string logPath = tree.log + "TsVaultWatch.log";
  // Tags names [from, to) for deletion and waits until the watchdog is done.
  auto remove = [&](int from, int to) {
    std::vector<TsVaultInventoryEntry> keys(static_cast<size_t>(to - from));
    for (int k = from; k < to; ++k) iInventoryEntryFromName(&keys[static_cast<size_t>(k - from)], names[k].c_str());
    TsVaultLibTagFiles(&vault, keys.data(), TSV_TAGCMD_DELETE, to - from);
    ASSERT_TRUE(wait_for([&] { return inventory().nEntries == kAll - to && !inventory().lDeletePending; },
                         taltest::kEventBoundMs))
        << messages();
    ASSERT_TRUE(lTsVaultPidIsProgram(vault.pMem->iWatchPid, "TsVaultWatch")) << "the watchdog ended";
  };
  ASSERT_NO_FATAL_FAILURE(remove(0, kBefore));
  const std::string first = slurp(logPath);
  ASSERT_EQ(lines_of(first).size(), static_cast<size_t>(kBefore)) << first;

  const pid_t watchdog = vault.pMem->iWatchPid;
  ASSERT_NO_FATAL_FAILURE(fileSizeLimit(watchdog, first.size() + 10));
  ASSERT_NO_FATAL_FAILURE(remove(kBefore, kBefore + kLost));
  EXPECT_EQ(count(messages(), "TsVaultWatch cannot write its log (File too large): lines are lost\n"), 1u)
      << messages();
  EXPECT_EQ(slurp(logPath).size(), first.size() + 10);

  ASSERT_NO_FATAL_FAILURE(fileSizeLimit(watchdog, RLIM_INFINITY));
  ASSERT_NO_FATAL_FAILURE(remove(kBefore + kLost, kAll));
  const std::string text = slurp(logPath);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kBefore + 2 + kAfter)) << text;
  EXPECT_EQ(lines[kBefore], text.substr(first.size(), 10));
  EXPECT_EQ(lines[kBefore + 1], "TsVaultWatch: " + std::to_string(kLost) + " log lines lost (File too large)");
  // After it, one line for each file of the last removal (in the order of removal).
  std::string after;
  for (int k = kBefore + 2; k < kBefore + 2 + kAfter; ++k) after += lines[k] + "\n";
  for (int k = kBefore + kLost; k < kAll; ++k) EXPECT_EQ(count(after, names[k] + ">"), 1u) << after;
  EXPECT_EQ(count(messages(), "cannot write its log"), 1u) << messages();
}

} // namespace
