// Speed of the archive engine in a private runtime tree, with TsVaultExec
// and TsVaultWatch started by the archive library as in operation:
//  - BM_Record: a writer stores 2,000 pulses/s of 1,000 bins x 2 channels for
//    8 s while the engine records; counters give the pulses/s and MB/s that
//    reached the files, the engine's CPU share and the gap flags after the
//    first stored pulse (each lost stretch of pulses sets one).
//  - BM_FileWrite: the same bytes written to a file with plain write() calls
//    of one batch each (the disk's own rate, the baseline).
//  - BM_Playback: a recording of 20 s of pulse time played at speed 2; the
//    counter "played_s" is the wall time from the first to the last pulse
//    put into the stream (10 s expected).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "pulse_text.h"
#include "tal/sem.h"
#include "taltest/tree.h"
#include "tsvaultlib.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

// Shared by the benchmarks and set by main before any of them runs: the private tree, the archive
// directory below its root, the vault handle and the single stream writer. The benchmarks run one
// after another on this state, so each has to leave the engine idle and the writer usable for the
// next.
taltest::Tree g_tree;
std::string g_archive;
TsVaultLibHandle g_vault;
zel8tsStream *g_writer = nullptr;

// Polls pred every 20 ms and checks it once more after the deadline, so a condition met during the
// last sleep still counts. The benchmarks ignore the result and carry on after a timeout; only
// main acts on it.
bool wait_for(bool (*pred)(), int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

// Idle alone is not enough before a recording: the inventory must also be valid and completely
// read, since count_files later walks it.
bool idle_and_mounted() {
  TsVaultInventoryHeader i;
  TsVaultLibGetInventoryInfo(&g_vault, &i);
  return g_vault.pStatus->iAction == 0 && g_vault.pStatus->iState == 0 && i.lValid && !i.lIncomplete;
}
bool is_idle() { return g_vault.pStatus->iAction == 0 && g_vault.pStatus->iState == 0; }
bool is_recording() { return g_vault.pStatus->iState == TSV_RECORD; }
bool is_playing() { return g_vault.pStatus->iState == TSV_PLAYBACK; }

double cpu_seconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or brackets, so fields are split only
  // after the last ')'. An unreadable stat file gives an empty string and ends here with 0.
  size_t p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::vector<std::string> w;
  size_t i = p + 2;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    w.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  if (w.size() < 13) return 0;
  // w[0] is field 3 of the stat line (the state), so w[11] and w[12] are fields 14 and 15, user
  // and system time in clock ticks.
  return (std::stod(w[11]) + std::stod(w[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Stores one pulse in the order allocate, samples per channel, header. Each channel gets the same
// x, which must hold at least bins samples; k goes into iSysTime as a running number.
void put_pulse(uint32_t k, uint32_t t, uint16_t ms, int channels, int bins, const std::vector<zel8tsIQ> &x) {
  zel8PulseHdr h{};
  h.iTimeUTC = t;
  h.iMSecUTC = ms;
  h.iSysTime = k;
  iTsAllocPulseIQ(g_writer, &h, channels, bins);
  h.iNumVecs = static_cast<int16_t>(bins);
  for (int c = 0; c < channels; ++c) iTsPutPulseIQ(g_writer, &h, c, x.data(), bins);
  iTsPutPulseHdr(g_writer, &h);
}

void fresh_archive() {
  TsVaultLibInitDirectory(&g_vault, g_archive.c_str(), "bench");
  // The old inventory may still satisfy idle_and_mounted just after the request, so the engine
  // gets time to take it up before the polling starts.
  usleep(1500000);
  wait_for(idle_and_mounted, 10000);
}

// Pulses and gap flags of every archive file of the directory.
void count_files(long *pulses, long *gaps, long long *bytes) {
  *pulses = *gaps = 0;
  *bytes = 0;
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(&g_vault, &inv);
  // Inventory positions count from 1, not 0.
  for (int p = 1; p <= inv.nEntries; ++p) {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&g_vault, p);
    std::ifstream f(g_archive + "/" + e->sName, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    *bytes += static_cast<long long>(d.size());
    zel8PulseInfo info;
    // The return value is the length of the leading text header and so the offset of the first
    // pulse. A file without a readable header still counts in bytes but adds no pulses.
    int n = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(d.data()), d.size());
    if (n <= 0) continue;
    size_t pos = static_cast<size_t>(n);
    tsFilePulse fp;
    while (iTsFileNextPulse(d.data(), d.size(), &pos, &fp) == 1) {
      // The very first pulse is exempt, as nothing was stored before it. *pulses runs on across
      // files, so a flag on the first pulse of a later file does count.
      if ((fp.hdr.iFlags & 2) && *pulses > 0) ++*gaps;
      ++*pulses;
    }
  }
}

// Together 16,000 pulses per recording. The millisecond formula in BM_Record (k % RATE / 2) fits
// only RATE = 2000.
constexpr int RATE = 2000, BINS = 1000, CHANNELS = 2, SECONDS = 8;

void BM_Record(benchmark::State &state) {
  std::vector<zel8tsIQ> x(BINS, zel8tsIQ{0.25f, -0.125f});
  for (auto _ : state) {
    fresh_archive();
    TsVaultLibRequestAction(&g_vault, TSV_RECORD);
    wait_for(is_recording, 5000);
    usleep(300000);
    const int pid = g_vault.pMem->iExecPid;
    const double cpu0 = cpu_seconds(pid);
    auto start = std::chrono::steady_clock::now();
    const uint32_t t0 = static_cast<uint32_t>(time(nullptr));
    // Due times are computed from the common start, so a late pulse does not delay those after it.
    // The 200 us sleep stays below the 500 us pulse spacing.
    for (int k = 0; k < RATE * SECONDS; ++k) {
      // Paced to the live rate: pulse k is due k / RATE seconds after the start.
      auto due = start + std::chrono::microseconds(static_cast<long long>(k) * 1000000 / RATE);
      while (std::chrono::steady_clock::now() < due) usleep(200);
      // Two pulses share each millisecond: k = 4501 gives second t0 + 2 and 501 / 2 = 250 ms.
      put_pulse(static_cast<uint32_t>(k), t0 + static_cast<uint32_t>(k / RATE),
                static_cast<uint16_t>(k % RATE / 2), CHANNELS, BINS, x);
    }
    // Taken before the pause below, so the rates refer to the sending time, while cpu1 is read
    // after it and includes the engine's work on the last batches.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usleep(1000000);   // the last batches
    const double cpu1 = cpu_seconds(pid);
    TsVaultLibRequestAction(&g_vault, TSV_STOP);
    // The engine must have left the recording state before count_files reads the files.
    wait_for(is_idle, 5000);
    long pulses = 0, gaps = 0;
    long long bytes = 0;
    count_files(&pulses, &gaps, &bytes);
    state.counters["pulses_sent"] = RATE * SECONDS;
    state.counters["pulses_stored"] = static_cast<double>(pulses);
    state.counters["pulses_per_s"] = static_cast<double>(pulses) / wall;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / wall / 1e6;
    state.counters["engine_cpu_pct"] = 100.0 * (cpu1 - cpu0) / wall;
    state.counters["gaps_after_first"] = static_cast<double>(gaps);
  }
}

void BM_FileWrite(benchmark::State &state) {
  // One batch of 500 pulses as the recorder writes it: header text and codes.
  std::vector<uint8_t> batch(500 * (400 + 4 * BINS * CHANNELS), 0x5A);
  const std::string path = g_archive + "/baseline.bin";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
    long long bytes = 0;
    auto start = std::chrono::steady_clock::now();
    // 8 * 2000 / 500 = 32 batches, as many pulses as BM_Record sends.
    for (int s = 0; s < SECONDS * RATE / 500; ++s) bytes += write(fd, batch.data(), batch.size());
    close(fd);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["MB_per_s"] = static_cast<double>(bytes) / wall / 1e6;
    // The file lies in the engine's archive directory and must not stay there for the next
    // benchmark.
    unlink(path.c_str());
  }
}

void BM_Playback(benchmark::State &state) {
  constexpr int PRATE = 200, PSECONDS = 20, PBINS = 100;
  std::vector<zel8tsIQ> x(PBINS, zel8tsIQ{0.25f, -0.125f});
  for (auto _ : state) {
    fresh_archive();
    // The end of an iteration leaves this state false, so it is set again before pulses are put.
    zel8tsSetWriterState(g_writer, true);
    TsVaultLibRequestAction(&g_vault, TSV_RECORD);
    wait_for(is_recording, 5000);
    usleep(300000);
    const uint32_t t0 = 1700000000;
    for (int k = 0; k < PRATE * PSECONDS; ++k) {
      int ms = k * 1000 / PRATE;
      // Pulse times advance 5 ms per pulse whatever the real sending speed: k = 250 gives 1250 ms,
      // so t0 + 1 and 250 ms.
      put_pulse(static_cast<uint32_t>(k), t0 + static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000), 1,
                PBINS, x);
      // Sending is much faster than pulse time; a 20 ms pause after every 50 pulses (80 pauses for
      // 4,000 pulses) keeps it from being one single burst.
      if (k % 50 == 49) usleep(20000);
    }
    usleep(1500000);
    TsVaultLibRequestAction(&g_vault, TSV_STOP);
    wait_for(is_idle, 5000);
    // Wildcards and all-ones values leave site, task and time open, so that the recording just
    // made is tagged for playing.
    TsVaultFilter all{};
    strcpy(all.sSite, "*");
    strcpy(all.sTask, "*");
    all.iYear = all.iMonth = all.iDay = -1;
    all.iFirstSec = 0xFFFFFFFFu;
    all.nMax = 100;
    TsVaultLibFilterTag(&g_vault, &all, TSV_TAGCMD_PLAY);
    TsVaultLibSetRepeat(&g_vault, 0);
    TsVaultLibSetSpeed(&g_vault, 2.0f);
    // Read before the stream is handed to the archive, so before + 1 is the first played pulse and
    // last - before their number.
    const uint32_t before = iTsNewestSeq(g_writer);
    zel8tsSetWriterState(g_writer, false);
    iTsSelectWriter(g_writer, TS_WRITER_ARCHIVE);
    wait_for(is_playing, 5000);
    wait_for(is_idle, 60000);
    const uint32_t last = iTsNewestSeq(g_writer);
    const zel8PulseHdr *a = pTsPulseHdr(g_writer, before + 1), *b = pTsPulseHdr(g_writer, last);
    state.counters["pulses_played"] = static_cast<double>(last - before);
    // iBtimeAPI is in milliseconds. With all 4,000 pulses played the span is 3,999 gaps of 5 ms at
    // double speed, about 9.998 s. A header no longer available gives -1.
    state.counters["played_s"] = a && b ? (b->iBtimeAPI - a->iBtimeAPI) * 0.001 : -1;
    // Hands the stream back to the main writer for a following run.
    iTsSelectWriter(g_writer, TS_WRITER_ZEL8MAIN);
    usleep(1500000);
  }
}

// One iteration is a complete timed run, and the counters are assigned, not summed. Real time is
// used because the benchmark thread mostly sleeps.
BENCHMARK(BM_Record)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FileWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Playback)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> keys = {"zel8ts_mutex", TSV_MEMORY_NAME, TSV_CLUSTER_NAME};
  for (int u = 0; u < ZEL8TS_UNITS; ++u) {
    keys.push_back("zel8ts_ctrl-" + std::to_string(u));
    keys.push_back("zel8ts_data-" + std::to_string(u));
  }
  if (!taltest::tree_create(&g_tree, keys)) return 1;
  g_archive = g_tree.root + "/archive";
  mkdir(g_archive.c_str(), 0775);
  chmod(g_archive.c_str(), 0775);
  // Both configuration files must be complete before the attach below starts the engine; each
  // temporary stream closes its file at the end of its statement.
  std::ofstream(g_tree.config + "zel8ts.conf")
      << "zel8tsConfig.sVersion = \"8.09\"\nzel8tsConfig.iDesWrMainUnit = 1\nzel8tsConfig.nIQDVecs = 8000000\n";
  std::ofstream(g_tree.config + TSV_SETUP_FILE)
      << "tsvaultlib_setup.iInventorySize = 1000\ntsvaultlib_setup.sDirectory = \"" << g_archive << "\"\n";
  TsVaultLibHandleInit(&g_vault);
  int rc = 1;
  tal_status st = 0;
  if (tal_ok(TsVaultLibAttachGui(&g_vault)) && wait_for(idle_and_mounted, 10000)) {
    // The process ids are known only once the library has started both programs.
    for (int pid : {g_vault.pMem->iExecPid, g_vault.pMem->iWatchPid}) g_tree.children.push_back(pid);
    g_writer = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    if (g_writer && zel8tsSetWriterState(g_writer, true)) {
      benchmark::RunSpecifiedBenchmarks();
      rc = 0;
    }
  }
  if (g_writer) zel8tsDetach(g_writer);
  if (g_vault.lAttached) {
    // The request goes through the attached status memory, so it has to come before the detach,
    // with a pause for the engine to act on it.
    g_vault.pStatus->iAction = TSV_EXIT;
    usleep(1500000);
    TsVaultLibDetach(&g_vault);
  }
  if (lClusterExists(TSV_SEM_SETUP)) kill_sem_set(TSV_SEM_SETUP);
  taltest::tree_destroy(&g_tree);
  benchmark::Shutdown();
  return rc;
}
