// ProcExport on loopback: the round trip of one request (STAT) and rays of
// 4 + 4 x 1000 words per second, compressed and not, each beside the same
// operation on the local word FIFO.  A stand-in processor thread answers
// every PROC word with one ray.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "procaccess/dsp_lib.h"
#include "tal/setup_file.h"
#include "tal/sockpkt.h"
#include "tal/tavo_desc.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vezio.h"

namespace {

// Main builds the runtime tree, picks a port, writes the server's setup, spawns the server and
// starts the processor thread. Each benchmark then writes its own setup or connects a plain
// socket, and times requests that this one thread answers. The port, the client directory and the
// stop flag are shared globals: the first two must be set before a benchmark runs, and the flag is
// what lets the thread be joined.
constexpr int kRayWords = 4 + 4 * 1000;
constexpr uint16_t kProc = 0x7806;
int g_port = 0;
std::string g_clientConfig;

// The stand-in processor: a ray for every PROC word; moments over a quiet
// background, as rays mostly are.
std::atomic<bool> g_stop{false};
// Runs until g_stop is set. Both loops test the flag, so a read that brings no word or a write
// that makes no progress leads back to the test. Words other than kProc are read and dropped.
void processor() {
  int fd = vez_open("/dev/vez/zel-proc", O_RDWR);
  vez_trylock(fd);   // held as the signal processor holds it: the server greets only then
  std::vector<uint16_t> ray(kRayWords, 0);
  // The first 4 words stay zero. Of the 4000 after them, those with i % 1000 from 701 to 999 are
  // set, 4 * 299 = 1196 words with values from 0x80 to 0xA4; the long runs of zeros between them
  // give compression something to work on.
  for (int i = 4; i < kRayWords; i++) ray[static_cast<size_t>(i)] = (i % 1000) > 700 ? static_cast<uint16_t>(0x80 + i % 37) : 0;
  while (!g_stop) {
    uint16_t w = 0;
    if (vez_read(fd, &w, 2) != 2) continue;
    if (w == kProc) {
      size_t done = 0;
      // A write may take only part of the ray, so done counts bytes up to 8008 and the next write
      // goes on from there. A failed write is simply tried again.
      while (done < ray.size() * 2 && !g_stop) {
        ssize_t k = vez_write(fd, reinterpret_cast<char *>(ray.data()) + done, ray.size() * 2 - done);
        if (k > 0) done += static_cast<size_t>(k);
      }
    }
  }
  vez_close(fd);
}

// Writes the processor setup and a default calibration into dir, and is true only if both writes
// succeed. The fields are assigned after the default-mode bind so that they override what it sets.
bool writeSetup(const std::string &dir, int kind) {
  dsp_manual_setup s{};
  lim_bind_tavo("dsp_manual_setup", &s, LIM_MODE_DEFAULT, nullptr);
  s.ldsp_available = 1;
  s.itype = 8;
  s.interface = static_cast<uint8_t>(kind);
  snprintf(s.sdevice, sizeof s.sdevice, "127.0.0.1");
  s.iPortNumber = static_cast<uint32_t>(g_port);
  for (int i = 0; i < 4; i++) s.iRangeMaskSpacing[i] = 12500;
  // Set before the writes, which are given no directory of their own. It replaces the earlier
  // value and stays in force after the return, so the dsp_open that follows in openKind runs under
  // the same setting.
  setenv("TAVO_CONFIG", dir.c_str(), 1);
  dsp_refl_cal cal{};
  lim_bind_tavo("dsp_refl_cal", &cal, LIM_MODE_DEFAULT, nullptr);
  return tal_ok(lim_write_dsp_manual_setup(nullptr, &s)) && tal_ok(dsp_write_refl_cal(&cal));
}

// Retries for up to 200 pauses of 20 ms, about 4 s, since the server may still be starting or the
// processor thread may not hold its lock yet. The caller closes the handle; nullptr means that the
// setup or every attempt failed.
DspHandle *openKind(int kind) {
  if (!writeSetup(g_clientConfig, kind)) return nullptr;
  tal_status st = 0;
  for (int i = 0; i < 200; i++) {
    if (DspHandle *h = dsp_open(&st)) return h;
    usleep(20000);
  }
  return nullptr;
}

void roundTrip(benchmark::State &state, int kind) {
  DspHandle *h = openKind(kind);
  if (!h) {
    state.SkipWithError("cannot open the processor");
    return;
  }
  for (auto _ : state) {
    uint16_t w = 0;
    if (!tal_ok(dspr_status(h, &w))) state.SkipWithError("status failed");
    benchmark::DoNotOptimize(w);
  }
  dsp_close(h);
}
void BM_StatusLocalFifo(benchmark::State &state) { roundTrip(state, DSP_KIND_FIFO); }
void BM_StatusThroughProcExport(benchmark::State &state) { roundTrip(state, DSP_KIND_REMOTE); }
BENCHMARK(BM_StatusLocalFifo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusThroughProcExport)->Unit(benchmark::kMicrosecond);

// One iteration is one ray: the PROC word has to go first, because the processor thread sends
// nothing without it. The handle stays the caller's to close.
void raysThrough(benchmark::State &state, DspHandle *h) {
  std::vector<uint16_t> ray(kRayWords);
  for (auto _ : state) {
    int got = 0;
    if (!tal_ok(dsp_write(h, &kProc, 1)) || !tal_ok(dsp_read(h, ray.data(), kRayWords, &got)))
      state.SkipWithError("ray failed");
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the 8008 bytes of the ray as delivered, so a compressed run reports ray data per second
  // and not bytes on the wire.
  state.SetBytesProcessed(state.iterations() * kRayWords * 2);
}

void BM_RaysLocalFifo(benchmark::State &state) {
  DspHandle *h = openKind(DSP_KIND_FIFO);
  if (!h) return state.SkipWithError("cannot open the processor");
  raysThrough(state, h);
  dsp_close(h);
}
// The access library's remote kind: compressed, since the server offers it.
void BM_RaysThroughProcExportLibrary(benchmark::State &state) {
  DspHandle *h = openKind(DSP_KIND_REMOTE);
  if (!h) return state.SkipWithError("cannot open the processor");
  raysThrough(state, h);
  dsp_close(h);
}
BENCHMARK(BM_RaysLocalFifo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RaysThroughProcExportLibrary)->Unit(benchmark::kMicrosecond);

// A plain protocol client that chooses compression: WRIT of the PROC word,
// then READ of the ray.
void BM_RaysThroughProcExportRaw(benchmark::State &state) {
  const bool compress = state.range(0) != 0;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // The requests are small and each waits for its answer; without this the kernel could hold one
  // back to join it with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(g_port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return state.SkipWithError("cannot connect");
  }
  std::vector<uint16_t> ray(kRayWords);
  tal_status st = 0;
  // The greeting must be taken off the socket first, or it would be read as the answer to INFO.
  ReadExportAck(fd, ray.data(), 200, &st);   // greeting
  std::string info = std::string("INFO|WillCompress=") + (compress ? "1" : "0");
  WriteSocketData1(fd, info.data(), static_cast<int>(info.size()), false);
  ReadSocketAck(fd, false, 6000);
  WriteSocketData1(fd, "OPEN|", 5, false);
  if (!tal_ok(ReadSocketAck(fd, false, 6000))) {
    close(fd);
    return state.SkipWithError("OPEN refused");
  }
  // The PROC word goes low byte first, 0x06 then 0x78. The array has no terminator, so its length
  // of 5 + 2 = 7 bytes is passed outright.
  const char writ[7] = {'W', 'R', 'I', 'T', '|', static_cast<char>(kProc & 0xFF), static_cast<char>(kProc >> 8)};
  char read[32];
  snprintf(read, sizeof read, "READ|%d|", 2 * kRayWords);
  for (auto _ : state) {
    WriteSocketData1(fd, writ, 7, false);
    if (!tal_ok(ReadSocketAck(fd, false, 6000))) state.SkipWithError("WRIT failed");
    WriteSocketData1(fd, read, static_cast<int>(strlen(read)), false);
    if (ReadExportAck(fd, ray.data(), 2 * kRayWords, &st) != 2 * kRayWords) state.SkipWithError("READ failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kRayWords * 2);
  close(fd);
}
BENCHMARK(BM_RaysThroughProcExportRaw)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMicrosecond);

} // namespace

// One private runtime tree with the simulated FIFO and a server on a free
// loopback port for the whole run.
int main(int argc, char **argv) {
  taltest::Tree tree;
  if (!taltest::tree_create(&tree, {"ProcExportMemory"})) return 1;
  int rc = 1;
  pid_t server = -1;
  std::thread proc;
  if (taltest::sim_init(&tree, "fifo size=65536 timeout=200\n")) {
    const std::string serverConfig = tree.root + "/server/", temp = tree.root + "/temp/";
    g_clientConfig = tree.root + "/client/";
    for (const std::string &d : {serverConfig, temp, g_clientConfig}) mkdir(d.c_str(), 0700);
    setenv("TAVO_TEMP", temp.c_str(), 1);
    // A free port below the ephemeral range.
    for (int port = 20000 + getpid() % 12000, n = 0; n < 200 && !g_port; n++, port = 20000 + (port - 20000 + 61) % 12000) {
      // Tries ports from 20000 to 31999 in steps of 61, wrapping round: 31990 is followed by
      // 20051. As 61 shares no factor with 12000, the 200 tries are all different. The socket only
      // probes the port and is closed to leave it to the server.
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) g_port = port;
      close(s);
    }
    // Done before the spawn, so TAVO_CONFIG names the server's directory when the server starts.
    // Later calls for the client change only this process's environment.
    writeSetup(serverConfig, DSP_KIND_FIFO);
    server = taltest::tree_spawn(&tree, {std::string(taltest::build_bin_dir()) + "ProcExport",
                                         "-port:" + std::to_string(g_port), "-log:none"});
    proc = std::thread(processor);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  }
  // Set outside the block above, so the thread ends before its device and tree go away; if it was
  // never started, joinable() is false.
  g_stop = true;
  if (proc.joinable()) proc.join();
  // The test matters: server is -1 if nothing was spawned, and kill with -1 would signal every
  // process this user may signal.
  if (server > 0) {
    kill(server, SIGTERM);
    taltest::wait_child(server, 5000, nullptr);
  }
  taltest::tree_destroy(&tree);
  return rc;
}
