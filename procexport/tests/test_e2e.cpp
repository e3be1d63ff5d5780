// End to end: zel8main on simulated cards answers rays through the host word
// FIFO; a client of the access library gets the same ray words locally (FIFO
// kind) and from another host's view (remote kind through ProcExport).
#include <cstdlib>

#include "pe_fixture.h"
#include "taltest/bounds.h"

namespace {

using namespace petest;

class RemoteRays : public ExportTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"ProcExportMemory", "zel8_global",    "zel8_mmproc",    "zel8_ctshare",   "zel8_global_cluster",
            "tavo_rtq_buffer",  "tavo_antenna",   "libs_antenna_cluster", "tavo_pedsim", "zel8ts_mutex",
            "zel8ts_ctrl-0",    "zel8ts_data-0",  "zel8ts_ctrl-1",  "zel8ts_data-1",  "zel8ts_ctrl-2",
            "zel8ts_data-2"};
  }
  void SetUp() override {
    // The processor's FIFO comes from the card configuration below, not the default one.
    taltest::TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree,
                                  "card zel8rx 0 rev=3\n"
                                  "card zel8tx 0\n"
                                  "scenario seed=11 lambda=0.053\n"
                                  "noise power=-110\n"
                                  "target range=12 extent=4 power=-30 velocity=7.5 width=0\n"));
    temp = tree.root + "/temp/";
    serverConfig = tree.root + "/server/";
    clientConfig = tree.root + "/client/";
    for (const std::string &d : {temp, serverConfig, clientConfig}) mkdir(d.c_str(), 0700);
    setenv("TAVO_TEMP", temp.c_str(), 1);
    ASSERT_TRUE(writeSetupIn(serverConfig, setup(8, DSP_KIND_FIFO)));
    port = freePort();
  }
  void TearDown() override {
    if (h) dsp_close(h);
    h = nullptr;
    stopServer();
    if (mainPid > 0) {
      kill(mainPid, SIGTERM);
      int status = 0;
      std::string rest;
      taltest::read_until(mainOut, "\x01never", taltest::kEventBoundMs, &rest);
      taltest::wait_child(mainPid, taltest::kEventBoundMs, &status);
    }
    if (mainOut >= 0) close(mainOut);
    setenv("TAVO_CONFIG", tree.config.c_str(), 1);
    ExportTest::TearDown();
  }
  void startMain() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bin = std::string(taltest::build_bin_dir()) + "zel8main";
    mainPid = fork_child([&]() {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      execl(bin.c_str(), bin.c_str(), "-procs", "2", static_cast<char *>(nullptr));
      _exit(127);
      return 127;
    });
    close(fds[1]);
    mainOut = fds[0];
    std::string log;
    ASSERT_TRUE(taltest::read_until(mainOut, "now operational", taltest::kStartBoundMs, &log)) << log;
  }
  // Opens the processor with a client setup of the given kind.
  void openAs(int kind) {
    dsp_manual_setup s = setup(8, kind);
    snprintf(s.sdevice, sizeof s.sdevice, "127.0.0.1");
    s.iPortNumber = static_cast<uint32_t>(port);
    ASSERT_TRUE(writeSetupIn(clientConfig, s));
    setenv("TAVO_CONFIG", clientConfig.c_str(), 1);
    // The server may still be starting: tries until it answers.
    tal_status st = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kStartBoundMs);
    while (!h && std::chrono::steady_clock::now() < end) {
      h = dsp_open(&st);
      if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("TAVO_CONFIG", tree.config.c_str(), 1);
    ASSERT_NE(h, nullptr) << std::hex << st;
  }
  // A ray as the processor answered it: its header's flags and time words,
  // then the DBZ, DBT, VEL and WID words of the 100 bins.
  struct Ray {
    uint16_t flags = 0;
    uint64_t timeMs = 0;   // of its first pulse: seconds * 1000 + milliseconds
    Words words;
  };
  // The ray header's groups (extended command 31, sub-opcode 2 in bits 5-11,
  // then the low and high word of the groups): the flags word (0x020) and
  // the first pulse's time (0x040: milliseconds, then the seconds in two
  // words), 4 words in all.
  static constexpr uint16_t kCfgHdr = 31 | 2 << 5, kHeaderGroups = 0x060;
  static constexpr uint16_t kRayEmpty = 2;   // flags: no data (an overrun, a late copy)
  // Range mask of 100 bins (every 4th mask unit from the 4th), then rays of
  // DBZ, DBT, VEL and WID until n of them carry data.  A ray answered empty
  // (a machine too busy for the copies to finish it, or the ring lapped
  // under them) holds no words to compare; it is counted and asked again.
  std::vector<Ray> rays(int n, int *emptyRays) {
    const uint16_t cfg[3] = {kCfgHdr, kHeaderGroups, 0};
    EXPECT_EQ(dsp_write(h, cfg, 3), TAL_SUCCESS);
    Words mask(513, 0);
    mask[0] = 0x0001;
    for (int b = 1; b <= 100; b++) mask[1 + (4 * b) / 16] |= static_cast<uint16_t>(1u << ((4 * b) % 16));
    EXPECT_EQ(dsp_write(h, mask.data(), 513), TAL_SUCCESS);
    std::vector<Ray> out;
    for (int asked = 0; static_cast<int>(out.size()) < n && asked < n + 20; asked++) {
      const uint16_t proc = 0x7806;
      EXPECT_EQ(dsp_write(h, &proc, 1), TAL_SUCCESS);
      Words words(404);
      int got = 0;
      EXPECT_EQ(dsp_read(h, words.data(), 404, &got), TAL_SUCCESS);
      EXPECT_EQ(got, 404);
      if (got != 404) break;
      Ray ray;
      ray.flags = words[0];
      ray.timeMs = (static_cast<uint64_t>(words[3]) << 16 | words[2]) * 1000u + words[1];
      ray.words.assign(words.begin() + 4, words.end());
      if (ray.flags & kRayEmpty) {
        ++*emptyRays;
        for (uint16_t w : ray.words) EXPECT_EQ(w, 0) << "a ray flagged empty carries no data";
        continue;
      }
      out.push_back(ray);
    }
    return out;
  }

  DspHandle *h = nullptr;
  pid_t mainPid = -1;
  int mainOut = -1;
  std::string clientConfig;
};

TEST_F(RemoteRays, ARemoteClientGetsTheRayWordsOfALocalOne) {
  ASSERT_NO_FATAL_FAILURE(startMain());
  ASSERT_NO_FATAL_FAILURE(openAs(DSP_KIND_FIFO));
  int emptyRays = 0;
  std::vector<Ray> localRays = rays(3, &emptyRays);
  ASSERT_EQ(dsp_close(h), TAL_SUCCESS);
  h = nullptr;

  ASSERT_NO_FATAL_FAILURE(startServer({"-log:both"}));
  ASSERT_NO_FATAL_FAILURE(openAs(DSP_KIND_REMOTE));
  std::vector<Ray> remoteRays = rays(3, &emptyRays);

  // The echo is constant and the noise far below it: the words of the echo
  // bins, and the velocity and width words everywhere, repeat from ray to
  // ray; the remote rays must carry exactly those words.  (The reflectivity
  // of the noise bins varies from ray to ray by nature.)
  ASSERT_EQ(localRays.size(), 3u) << emptyRays << " rays answered empty";
  ASSERT_EQ(remoteRays.size(), 3u) << emptyRays << " rays answered empty";
  // Six rays of six CPIs, in the order asked: each begins after the one before.
  std::string times;
  for (const Ray &r : localRays) times += " " + std::to_string(r.timeMs);
  times += " |";
  for (const Ray &r : remoteRays) times += " " + std::to_string(r.timeMs);
  SCOPED_TRACE("first pulse times (ms), local | remote:" + times + "; rays answered empty: " +
               std::to_string(emptyRays));
  for (int r = 1; r < 3; r++) {
    EXPECT_GT(localRays[static_cast<size_t>(r)].timeMs, localRays[static_cast<size_t>(r - 1)].timeMs);
    EXPECT_GT(remoteRays[static_cast<size_t>(r)].timeMs, remoteRays[static_cast<size_t>(r - 1)].timeMs);
  }
  EXPECT_GT(remoteRays[0].timeMs, localRays[2].timeMs);
  std::vector<Words> local, remote;
  for (const Ray &r : localRays) local.push_back(r.words);
  for (const Ray &r : remoteRays) remote.push_back(r.words);
  // What the processor said meanwhile (an acquisition restart under load,
  // say), for a failure's message.
  std::string mainLog;
  taltest::read_until(mainOut, "\x01never", 50, &mainLog);
  SCOPED_TRACE("zel8main:\n" + mainLog);
  // A code that sits on a quantisation boundary may still move by one from
  // ray to ray however steady the echo: such words may differ by one code,
  // all others must be equal.
  // In a noise bin the velocity and width words are "no data" but for the
  // rare noise sample that passes the threshold by chance (a false alarm,
  // which may come in any ray): there a remote word may differ from the
  // local rays', in a few bins at most.
  int stable = 0, echoBins = 0, equal = 0, noiseWords = 0, falseAlarms = 0;
  for (size_t i = 0; i < 400; i++) {
    // Reflectivity words (0..199) count only in the echo bins; the noise bins vary.
    const size_t bin = i % 100;
    const bool echo = (local[0][bin] & 0xFF) > 0x80;
    if (i < 200 && !echo) continue;
    if (local[1][i] != local[0][i] || local[2][i] != local[0][i]) continue;
    stable++;
    if (i < 100) echoBins++;
    for (int r = 0; r < 3; r++) {
      const int got = remote[static_cast<size_t>(r)][i], want = local[0][i];
      equal += got == want;
      if (!echo) {
        noiseWords++;
        falseAlarms += got != want;
        continue;
      }
      EXPECT_LE(std::abs(got - want), 1) << "ray " << r << " word " << i << ", bin " << bin << " (local "
                                         << std::hex << local[0][bin] << " " << local[0][100 + bin] << " "
                                         << local[0][200 + bin] << " " << local[0][300 + bin] << ", remote "
                                         << remote[static_cast<size_t>(r)][bin] << " "
                                         << remote[static_cast<size_t>(r)][100 + bin] << " "
                                         << remote[static_cast<size_t>(r)][200 + bin] << " "
                                         << remote[static_cast<size_t>(r)][300 + bin] << std::dec << ")";
    }
  }
  EXPECT_GE(echoBins, 6) << "the echo from 12 to 16 km shows in the reflectivity words";
  // Velocity and width repeat in the noise bins (no data) and mostly in the
  // echo bins, where an estimate can still move by a code between rays.
  EXPECT_GE(stable, 200 + echoBins) << "velocity and width repeat in nearly every bin";
  EXPECT_GE(equal, 3 * stable * 95 / 100) << "nearly every steady word comes through unchanged";
  EXPECT_LE(falseAlarms, noiseWords / 50) << "noise words that differ: more than false alarms give";
}

} // namespace
