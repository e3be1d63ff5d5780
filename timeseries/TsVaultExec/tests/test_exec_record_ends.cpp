// The two ends of a recording lose no pulse: once the state says Record,
// every pulse stored after that is recorded, also when the engine is slow
// to begin its loop; and the pulses stored before a Stop that no batch had
// taken yet are written before the file is closed.
#include "archive_file.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

// Holds one lock of the archive's set; released when it goes out of scope,
// also after a failed assertion.
struct HeldLock {
  explicit HeldLock(uint32_t id) : id(id) { lock_sem(id); }
  ~HeldLock() { release(); }
  void release() {
    if (held) unlock_sem(id);
    held = false;
  }
  uint32_t id;
  bool held = true;
};

// A process held with SIGSTOP; let go (SIGCONT) when it goes out of scope,
// also after a failed assertion.
struct HeldEngine {
  explicit HeldEngine(pid_t pid) : pid(pid) { kill(pid, SIGSTOP); }
  ~HeldEngine() { kill(pid, SIGCONT); }
  pid_t pid;
};

// Whether the process is stopped (state T in /proc/<pid>/stat).
bool stopped(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
}

class ExecRecordEnds : public VaultTest {
protected:
  // Stores pulse k of the test: its own time, 20 ms after the one before.
  void put(int k) {
    const int ms = k * 20;
    zel8PulseHdr *h = put_pulse(static_cast<uint32_t>(k + 1), t0 + static_cast<uint32_t>(ms / 1000),
                                static_cast<uint16_t>(ms % 1000), 1, 16);
    ASSERT_NE(h, nullptr);
    sent.push_back((static_cast<uint64_t>(h->iTimeUTC) << 16) | h->iMSecUTC);
  }
  // Times of the pulses of the only archive file (empty while there is none).
  std::vector<uint64_t> recorded() {
    std::vector<std::string> files = archive_files();
    std::vector<uint64_t> out;
    if (files.size() != 1) return out;
    std::vector<uint8_t> f = read_file(archive + "/" + files[0]);
    zel8PulseInfo info{};
    int n = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(f.data()), f.size());
    if (n <= 0) return out;
    size_t pos = static_cast<size_t>(n);
    tsFilePulse p;
    while (iTsFileNextPulse(f.data(), f.size(), &pos, &p) == 1)
      out.push_back((static_cast<uint64_t>(p.hdr.iTimeUTC) << 16) | p.hdr.iMSecUTC);
    return out;
  }
  void prepare(const char *title) {
    attach_gui();
    init_archive(title);
    attach_writer();
    zel8PulseInfo info = casttest::known_info(6);
    iTsPutPulseInfo(writer, &info);
  }

  const uint32_t t0 = 1700007000;
  std::vector<uint64_t> sent;
};

// The engine is held up between taking the request and starting its loop
// (it waits for the inventory lock that the test holds): pulses stored
// while the state already says Record are recorded all the same.
TEST_F(ExecRecordEnds, PulsesStoredOnceTheStateSaysRecordAreRecorded) {
  prepare("Record start");
  constexpr int N = 30;
  {
    // The request is made as the library makes it, under the request lock;
    // the inventory lock is taken before the engine can look (lock order:
    // request, then inventory).
    HeldLock requestLock(TSV_SEM_REQUEST);
    HeldLock inventoryLock(TSV_SEM_INVENTORY);
    std::atomic_ref<int32_t>(vault.pStatus->iAction).store(TSV_RECORD);
    requestLock.release();
    ASSERT_TRUE(wait_state(TSV_RECORD));
    for (int k = 0; k < N; ++k) put(k);
  }
  // A last pulse once the engine's loop runs (it says "NO DATA!" then): once
  // it is in the file, every pulse before it must be there too.
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!" || !recorded().empty(); },
                       taltest::kEventBoundMs)) << messages();
  put(N);
  ASSERT_TRUE(wait_for([&] {
    std::vector<uint64_t> got = recorded();
    return !got.empty() && got.back() == sent.back();
  }, taltest::kEventBoundMs)) << messages();
  EXPECT_EQ(recorded(), sent) << recorded().size() << " of " << sent.size() << " pulses recorded";
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle()) << messages();
}

// A run too short for a batch of its own (fewer than 10 pulses, younger
// than 250 ms) followed at once by a Stop is written before the file closes.
TEST_F(ExecRecordEnds, PulsesStoredBeforeAStopAreRecorded) {
  prepare("Record stop");
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!"; }, taltest::kEventBoundMs))
      << messages();
  for (int k = 0; k < 20; ++k) put(k);
  ASSERT_TRUE(wait_for([&] { return recorded().size() == 20; }, taltest::kEventBoundMs)) << messages();
  for (int k = 20; k < 25; ++k) put(k);
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle()) << messages();
  EXPECT_EQ(recorded(), sent) << recorded().size() << " of " << sent.size() << " pulses recorded";
  // The inventory has the file's final size.
  struct stat st;
  ASSERT_EQ(stat((archive + "/" + archive_files().at(0)).c_str(), &st), 0);
  ASSERT_EQ(inventory().nEntries, 1);
  EXPECT_EQ(static_cast<off_t>(TsVaultLibInventoryEntry(&vault, 1)->iSize), st.st_size);
}

// The smallest tail: one pulse stored after the last batch, then a Stop.
// The engine is held (SIGSTOP) while the pulse is stored and the Stop asked
// for, so that its loop cannot take the pulse as a batch of its own first:
// it goes on to find the Stop with the pulse still waiting.
TEST_F(ExecRecordEnds, ASinglePulseStoredBeforeAStopIsRecorded) {
  prepare("Record one");
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!"; }, taltest::kEventBoundMs))
      << messages();
  for (int k = 0; k < 20; ++k) put(k);
  ASSERT_TRUE(wait_for([&] { return recorded().size() == 20; }, taltest::kEventBoundMs)) << messages();
  const pid_t engine = vault.pMem->iExecPid;
  {
    HeldEngine held(engine);
    ASSERT_TRUE(wait_for([&] { return stopped(engine); }, taltest::kEventBoundMs));
    put(20);
    TsVaultLibRequestAction(&vault, TSV_STOP);
    ASSERT_EQ(status().iAction, TSV_STOP);
  }
  ASSERT_TRUE(wait_idle()) << messages();
  EXPECT_EQ(recorded(), sent) << recorded().size() << " of " << sent.size() << " pulses recorded";
}

} // namespace
