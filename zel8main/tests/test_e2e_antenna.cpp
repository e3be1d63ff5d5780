// The whole radar as scripts/run sets it up: kor8main scans on its internal
// pedestal and talks UDP on the loopback interface, the antenna daemons that
// the antenna library starts carry its angles to zel8main, and a host client
// takes rays with their angles and flags word.  Each of ped_rcv, ped_xmt and
// kor8main is killed in turn (SIGKILL): a killed daemon is logged once and
// runs again within seconds without ped_stop, rays whose angles are held at
// the last sample say so in the flags word and the stretch is logged once,
// and the azimuth moves again.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ant_netrcv.h"
#include "antenna.h"
#include "host_link.h"
#include "tal/timerec.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/lineplan_conf.h"
#include "tal/zel8_setup.h"
#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "zel8main/host.h"
#include "zel8main/status.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BINS = 100;
constexpr uint16_t PROC_DBZ = OP_PROC | (1u << 14);
constexpr double SCAN_DEG_S = 10.0;
constexpr const char *kWithTarget = "target range=20 power=-40 extent=10 velocity=4 width=2\n";

struct Ray {
  double az = 0, el = 0;   // of the last pulse, degrees
  uint16_t flags = 0;
  Clock::time_point t;
};

// Count of the occurrences of a text.
int countOf(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// kor8main's angle records as the host link carries them (RCV02 on the
// multicast group), each dated by its 14-bit millisecond tag: the servo
// sample's own time, on the clock that the pulses are dated by.  These are
// the truth that the rays' angles are held against; nothing of the angle
// chain (ped_rcv, the filter, zel8main) is in between.
class AngleRecords {
public:
  struct Record {
    uint32_t ms;   // sample time
    double az;     // degrees
  };

  bool start(int port) {
    uint32_t own = 0;
    fd = OpenUdpReader(port, "224.0.0.3", "lo", &own, UDP_READ_JOIN);
    if (fd < 0) return false;
    reader = std::thread([this] { run(); });
    return true;
  }
  ~AngleRecords() {
    done = true;
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
  std::vector<Record> taken() {
    std::lock_guard<std::mutex> g(lock);
    return records;
  }
  // The newest record's time (0 before the first).
  uint32_t newestMs() {
    std::lock_guard<std::mutex> g(lock);
    return records.empty() ? 0 : records.back().ms;
  }

  // The antenna azimuth at time t (ms, fractional): the least-squares line
  // through the records of the 120 ms on either side (their 14-bit angles
  // are 0.022 deg apart); false without records on both sides.
  static bool azimuthAt(const std::vector<Record> &r, double t, double *az) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0, before = 0, after = 0;
    double base = -1;
    for (const Record &x : r) {
      const double dt = static_cast<int32_t>(x.ms - static_cast<uint32_t>(t)) - (t - std::floor(t));
      if (dt < -120 || dt > 120) continue;
      if (base < 0) base = x.az;
      const double y = std::remainder(x.az - base, 360.0);
      sx += dt, sy += y, sxx += dt * dt, sxy += dt * y;
      n++;
      before += dt <= 0;
      after += dt >= 0;
    }
    if (n < 3 || before == 0 || after == 0) return false;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double at0 = (sy - slope * sx) / n;
    *az = std::fmod(base + at0 + 360.0, 360.0);
    return true;
  }

private:
  void run() {
    pollfd p{fd, POLLIN, 0};
    while (!done) {
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t d[1472];
      const ssize_t n = recv(fd, d, sizeof d, 0);
      const uint32_t arrival = GetTimeMs();
      if (n != 16 + 16 || memcmp(d + 4, "RCV02", 5) != 0) continue;
      const uint8_t *q = d + 16;
      const uint32_t tag = q[13] | (static_cast<uint32_t>(q[14]) << 7);
      const uint32_t ms = arrival - ((arrival - tag) & 0x3FFF);
      const double az = (q[2] * 512 + q[1] * 4) * 360.0 / 65536.0;
      std::lock_guard<std::mutex> g(lock);
      records.push_back({ms, az});
    }
  }

  int fd = -1;
  std::atomic<bool> done{false};
  std::thread reader;
  std::mutex lock;
  std::vector<Record> records;
};

// When zel8main could first have had each angle sample: the antenna
// segment's newest sample time, watched every millisecond by a thread above
// every ordinary process.  A pulse is dated and given its angles when
// zel8main reads it, at or after the pulse's own time t; from the samples it
// then has, the four newest are extrapolated to t.  With the records' 14-bit
// angles the extrapolated slope is off by up to 0.44 mdeg/ms, so a pulse
// read while the link was held up (ped_rcv or kor8main starved on a loaded
// machine) may lie several hundredths of a degree ahead or behind, and
// rightly so.  newestBy(t) bounds that extrapolation: the samples zel8main
// had at t at the latest are those seen by then (a change seen late, the
// watch itself held up, only makes the bound larger).
class AngleFreshness {
public:
  bool start(const ant_status_shm *seg) {
    if (!seg) return false;
    segment = seg;
    watcher = std::thread([this] { run(); });
    return true;
  }
  ~AngleFreshness() {
    done = true;
    if (watcher.joinable()) watcher.join();
  }
  // The newest sample time seen at or before t (ms); false when none was.
  bool newestBy(uint32_t t, uint32_t *newest) {
    std::lock_guard<std::mutex> g(lock);
    bool found = false;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (static_cast<int32_t>(it->at - t) <= 0) {
        *newest = it->sample;
        found = true;
        break;
      }
    return found;
  }

private:
  void run() {
    sched_param p{};
    p.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);   // as root; else it only sees less
    uint32_t last = 0;
    while (!done) {
      const uint32_t sample = *reinterpret_cast<const volatile uint32_t *>(&segment->iAngleTimeMs);
      if (sample != last) {
        last = sample;
        std::lock_guard<std::mutex> g(lock);
        seen.push_back({GetTimeMs(), sample});
      }
      usleep(1000);
    }
  }

  struct Change {
    uint32_t at;       // when seen
    uint32_t sample;   // the newest sample's time then
  };
  const ant_status_shm *segment = nullptr;
  std::atomic<bool> done{false};
  std::thread watcher;
  std::mutex lock;
  std::vector<Change> seen;
};

class WholeRadar : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global",   "zel8_mmproc",   "kor8_global",   "zel8_ctshare",  "zel8_global_cluster",
            "tavo_rtq_buffer", "tavo_antenna", "libs_antenna_cluster", "tavo_pedsim", "zel8ts_mutex",
            "zel8ts_ctrl-0", "zel8ts_data-0", "zel8ts_ctrl-1", "zel8ts_data-1", "zel8ts_ctrl-2",
            "zel8ts_data-2"};
  }

  void TearDown() override {
    link.close();
    stop(&zel8, &zel8Fd, SIGTERM);
    stop(&kor8, &kor8Fd, SIGTERM);
    // The antenna daemons that the library started for this tree.
    for (pid_t p : daemonPids(true)) {
      kill(p, SIGTERM);
      if (!waitGone(p, 3000)) {  // cleanup only: killed when slow, and waited for
        kill(p, SIGKILL);
        waitGone(p, taltest::kEventBoundMs);
      }
    }
    // Whatever the daemons of this tree left (a failed test's).
    for (const char *program : {"ped_rcv", "ped_xmt"})
      for (pid_t p : treeProcesses(program)) {
        ADD_FAILURE() << program << " " << p << " left running";
        kill(p, SIGKILL);
      }
    TreeTest::TearDown();
  }

  void stop(pid_t *pid, int *fd, int sig) {
    if (*pid > 0) {
      kill(*pid, sig);
      if (!taltest::wait_child(*pid, taltest::kEventBoundMs, nullptr)) {
        kill(*pid, SIGKILL);
        taltest::wait_child(*pid, taltest::kEventBoundMs, nullptr);
      }
      *pid = -1;
    }
    pump();
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  // Gone, or a zombie that nobody reaps (a daemon is no child of ours).
  static bool gone(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    char path[64], state = 0;
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return true;
    bool zombie = fscanf(f, "%*d (%*[^)]) %c", &state) == 1 && (state == 'Z' || state == 'X');
    fclose(f);
    return zombie;
  }
  static bool waitGone(pid_t pid, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!gone(pid)) {
      if (Clock::now() > end) return false;
      usleep(5000);
    }
    return true;
  }

  // Whether pid is a live process of this tree (TAVO_KEYS in its
  // environment) that runs the program.
  bool isTreeProcess(pid_t pid, const char *program) {
    if (pid <= 1 || gone(pid)) return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmd(dir + "/cmdline"), env(dir + "/environ");
    std::string argv0, var;
    if (!std::getline(cmd, argv0, '\0')) return false;
    const size_t slash = argv0.rfind('/');
    if (argv0.substr(slash == std::string::npos ? 0 : slash + 1) != program) return false;
    const std::string mark = "TAVO_KEYS=" + tree.keys;
    while (std::getline(env, var, '\0'))
      if (var == mark) return true;
    return false;
  }

  // Live processes of this tree that run the program.
  std::vector<pid_t> treeProcesses(const char *program) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
      const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (isTreeProcess(pid, program)) found.push_back(pid);
    }
    closedir(d);
    return found;
  }

  // A pidfd of pid when it is a live process of this tree that runs the
  // program (-1 otherwise): signals sent through it reach that process and
  // never one that took its number later.
  int openTreeProcess(pid_t pid, const char *program) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return -1;
    // Still running after the look at /proc: the look was at this process.
    pollfd p{fd, POLLIN, 0};
    if (!isTreeProcess(pid, program) || poll(&p, 1, 0) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static int signalPidfd(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

  // Channel 1's pid words (receiver, transmitter), read without attaching.
  std::vector<pid_t> daemonPids(bool liveOnly = false) {
    std::vector<pid_t> pids;
    int id = shmget(taltest::tree_key(tree, ANT_SEGMENT_NAME), 0, 0);
    if (id < 0) return pids;
    void *a = shmat(id, nullptr, SHM_RDONLY);
    if (a == reinterpret_cast<void *>(-1)) return pids;
    const auto *seg = static_cast<const ant_status_shm *>(a);
    for (int32_t p : {seg->Channel[0].iRcvPid, seg->Channel[0].iXmtPid})
      if (!liveOnly || (p > 1 && !gone(p))) pids.push_back(p);
    shmdt(a);
    return pids;
  }

  // Takes what the programs printed so far (the pipes must not fill up).
  void pump() {
    char buf[4096];
    for (auto [fd, text] : {std::pair{zel8Fd, &zel8Log}, std::pair{kor8Fd, &kor8Log}}) {
      if (fd < 0) continue;
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
    }
  }
  // Pumps until the zel8main log holds want `count` times (bounded).
  bool waitLog(const std::string &want, int count, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pump();
      if (countOf(zel8Log, want) >= count) return true;
      if (Clock::now() > end) return false;
      usleep(20000);
    }
  }

  // Pumps until the kor8main log holds want `count` times (bounded).
  bool waitKor8Log(const std::string &want, int count, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pump();
      if (countOf(kor8Log, want) >= count) return true;
      if (Clock::now() > end) return false;
      usleep(20000);
    }
  }

  // Starts the program into *pid (kept even when it does not become ready,
  // so that the tear-down stops it) and waits for its "now operational".
  bool startProgram(const char *program, const std::vector<std::string> &args, pid_t *pid, int *fd,
                    std::string *log) {
    *pid = taltest::tool_start(&tree, program, args, fd, true);
    if (*pid <= 0) return false;
    std::string text;
    bool up = taltest::read_until(*fd, "now operational", taltest::kStartBoundMs, &text);
    log->append(text);
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
    return up;
  }

  void writeSetups(int port) {
    tal_set_report_hook([](tal_status, uint32_t, const tal_arg *) { return 0; });
    static ant_manual_setup ant;
    lim_read_ant_manual_setup(nullptr, &ant);
    tal_set_report_hook(nullptr);
    ant.lAntAvailable = 1;
    ant.iInterfaceType = ANT_IF_NETWORK;
    ant.lControllingHost = 1;
    memset(ant.schannel1, 0, sizeof ant.schannel1);
    snprintf(ant.schannel1, sizeof ant.schannel1, "224.0.0.3");
    memset(ant.sNetInterface1, 0, sizeof ant.sNetInterface1);
    snprintf(ant.sNetInterface1, sizeof ant.sNetInterface1, "lo");
    ant.iBaudRate1 = port;
    ant.icontrol_format = 2;
    ant.istatus_format = 2;
    ant.iAngleSource = 0;
    ant.iazmode_initial = 1;
    ant.fazv_initial = static_cast<float>(SCAN_DEG_S);
    ant.ielmode_initial = 2;
    ant.ielpos_initial = 91;   // 0.5 deg
    ant.cont_reset.linitial_high = 1;
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &ant), TAL_SUCCESS);
    // The BITE set-up that the antenna library's first attach reads (the
    // engine's defaults).
    static bitemon_setup bite;
    tal_set_report_hook([](tal_status, uint32_t, const tal_arg *) { return 0; });
    lim_read_bitemon_setup(nullptr, &bite);
    tal_set_report_hook(nullptr);
    ASSERT_EQ(lim_write_bitemon_setup(nullptr, &bite), TAL_SUCCESS);
    // And the lineplan, so that kor8main starts without a warning that would
    // hold its axes.
    static lplConfig lpl;
    tal_set_report_hook([](tal_status, uint32_t, const tal_arg *) { return 0; });
    lim_read_lplConfig(nullptr, &lpl);
    tal_set_report_hook(nullptr);
    ASSERT_EQ(lim_write_lplConfig(nullptr, &lpl), TAL_SUCCESS);
    std::ofstream k(tree.config + "kor8.conf");
    k << "kor8_nv.isio_devType = 2\n"
      << "kor8_nv.sio_ipAddr = \"224.0.0.3\"\n"
      << "kor8_nv.sio_ipIface = \"lo\"\n"
      << "kor8_nv.isio_ipPort = " << port << "\n"
      << "kor8_nv.lsio_control_okay = 1\n"
      << "kor8_nv.isio_rcvfmt = 2\n"
      << "kor8_nv.isio_xmtfmt = 2\n"
      << "kor8_nv.fsio_xmtrate = 50\n"
      << "kor8_nv.azsetup.lpedsim = 1\n"
      << "kor8_nv.elsetup.lpedsim = 1\n";
  }

  // The cards, kor8main and zel8main with one compute process; the host
  // asks for the angles and the flags word of 100-bin rays, and the
  // azimuth moves.  scenario: lines after the cards' noise.
  void startRadar(const char *scenario) {
    const std::string cards = std::string("card zel8rx 0 rev=3\n"
                                          "card zel8tx 0\n"
                                          "scenario seed=7 lambda=0.053\n"
                                          "noise power=-70\n") + scenario;
    ASSERT_TRUE(taltest::sim_init(&tree, cards.c_str()));
    const int port = taltest::free_udp_port();
    ASSERT_GT(port, 0);
    linkPort = port;
    ASSERT_NO_FATAL_FAILURE(writeSetups(port));
    ASSERT_TRUE(startKor8()) << kor8Log;
    ASSERT_TRUE(startProgram("zel8main", {"-procs", "1"}, &zel8, &zel8Fd, &zel8Log)) << zel8Log;
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}));   // angles and the flags word
    ASSERT_TRUE(link.send(hostlink::rangeMaskWords(4, BINS, 4)));
    ASSERT_TRUE(azimuthMoves(taltest::kEventBoundMs)) << zel8Log << kor8Log;
  }

  bool startKor8() {
    return startProgram("kor8main", {"-ioCard", "-1", "-noDiags", "-console", "none"}, &kor8, &kor8Fd, &kor8Log);
  }

  // One ray of DBZ with the angles and the flags word.
  bool ray(Ray *r) {
    pump();
    uint16_t w[5 + BINS];
    if (!link.send({PROC_DBZ}) || !link.read(w, 5 + BINS, taltest::kEventBoundMs)) return false;
    r->az = w[2] * 360.0 / 65536.0;
    r->el = w[3] * 360.0 / 65536.0;
    r->flags = w[4];
    r->t = Clock::now();
    return true;
  }

  // Rays until the azimuth of rays whose angles are not held has advanced
  // by at least a third of the scan rate over a second or more (bounded).
  bool azimuthMoves(int ms, std::vector<Ray> *seen = nullptr) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    Ray first;
    bool haveFirst = false;
    while (Clock::now() < end) {
      Ray r;
      if (!ray(&r)) return false;
      if (seen) seen->push_back(r);
      if (r.flags & RAY_FLAG_ANGLES_HELD) {
        haveFirst = false;
        continue;
      }
      if (!haveFirst) {
        first = r;
        haveFirst = true;
        continue;
      }
      const double dt = std::chrono::duration<double>(r.t - first.t).count();
      if (dt < 1.0) continue;
      const double moved = std::remainder(r.az - first.az, 360.0);
      if (moved > SCAN_DEG_S * dt / 3) return true;
      first = r;
    }
    return false;
  }

  // Kills one daemon; rays go on until its word names a new live daemon and
  // the azimuth moves again.  Returns the rays taken meanwhile.
  std::vector<Ray> killDaemon(int which, const char *program) {
    std::vector<Ray> rays;
    const pid_t old = daemonPids()[static_cast<size_t>(which)];
    EXPECT_GT(old, 1) << program;
    if (old <= 1) return rays;
    const size_t logBefore = zel8Log.size();
    EXPECT_EQ(kill(old, SIGKILL), 0);
    auto t0 = Clock::now();
    bool back = false;
    while (!back && Clock::now() - t0 < std::chrono::milliseconds(taltest::kEventBoundMs)) {
      Ray r;
      if (!ray(&r)) break;
      rays.push_back(r);
      const pid_t now = daemonPids()[static_cast<size_t>(which)];
      back = now > 1 && now != old && !gone(now);
    }
    EXPECT_TRUE(back) << program << " not running again\n" << zel8Log.substr(logBefore);
    EXPECT_TRUE(azimuthMoves(taltest::kEventBoundMs, &rays)) << program;
    printf("%s: running again and azimuth moving %.1f s after the kill; %zu rays, %d with held angles\n", program,
           std::chrono::duration<double>(Clock::now() - t0).count(), rays.size(), heldRays(rays));
    // Logged once: gone, then running again.
    const std::string gonePid = std::string("Antenna daemon ") + program + " (pid " + std::to_string(old) + ")";
    EXPECT_TRUE(waitLog(std::string("Antenna daemon ") + program + " runs again", 1, taltest::kEventBoundMs)) << zel8Log;
    const std::string since = zel8Log.substr(logBefore);
    EXPECT_EQ(countOf(since, gonePid), 1) << since;
    EXPECT_EQ(countOf(since, std::string("Antenna daemon ") + program + " runs again"), 1) << since;
    return rays;
  }

  static int heldRays(const std::vector<Ray> &rays) {
    int n = 0;
    for (const Ray &r : rays) n += (r.flags & RAY_FLAG_ANGLES_HELD) != 0;
    return n;
  }

  // A held stretch is logged once when it begins and once when the angles
  // move again; rays with held angles mean one was logged.
  void checkHeldLog(const std::vector<Ray> &rays, size_t logBefore, const char *what) {
    pump();
    if (heldRays(rays) > 0 || countOf(zel8Log.substr(logBefore), "Antenna angles held") > 0) {
      EXPECT_TRUE(waitLog("Antenna angles move again", 1, taltest::kEventBoundMs));
    }
    const std::string since = zel8Log.substr(logBefore);
    const int held = countOf(since, "Antenna angles held");
    EXPECT_LE(held, 1) << what << "\n" << since;
    EXPECT_EQ(countOf(since, "Antenna angles move again"), held) << what << "\n" << since;
    if (heldRays(rays) > 0) {
      EXPECT_EQ(held, 1) << what << "\n" << since;
    }
  }

  pid_t zel8 = -1, kor8 = -1;
  int zel8Fd = -1, kor8Fd = -1;
  int linkPort = 0;
  std::string zel8Log, kor8Log;
  hostlink::HostLink link;
};


TEST_F(WholeRadar, KilledDaemonsComeBackAndHeldAnglesAreFlaggedAndLoggedOnce) {
  ASSERT_NO_FATAL_FAILURE(startRadar(kWithTarget));

  // ped_rcv: the angles stop until it runs again.
  size_t logBefore = zel8Log.size();
  std::vector<Ray> rays = killDaemon(0, "ped_rcv");
  checkHeldLog(rays, logBefore, "ped_rcv");
  // The killed daemon's network child went with it: the new daemon and its
  // child are all.
  auto t1 = Clock::now();
  while (treeProcesses("ped_rcv").size() > 2 && Clock::now() - t1 < std::chrono::milliseconds(taltest::kEventBoundMs)) usleep(20000);
  EXPECT_EQ(treeProcesses("ped_rcv").size(), 2u);

  // ped_xmt: kor8main hears no command until it runs again.
  logBefore = zel8Log.size();
  rays = killDaemon(1, "ped_xmt");
  checkHeldLog(rays, logBefore, "ped_xmt");

  // kor8main: no angle arrives; rays carry the last angles and say so.
  const std::vector<pid_t> daemons = daemonPids();
  logBefore = zel8Log.size();
  ASSERT_EQ(kill(kor8, SIGKILL), 0);
  ASSERT_TRUE(taltest::wait_child(kor8, taltest::kEventBoundMs, nullptr));
  kor8 = -1;
  close(kor8Fd);
  kor8Fd = -1;
  rays.clear();
  auto t0 = Clock::now();
  Ray r;
  while (Clock::now() - t0 < std::chrono::milliseconds(taltest::kEventBoundMs) && heldRays(rays) < 5) {
    ASSERT_TRUE(ray(&r));
    rays.push_back(r);
  }
  ASSERT_GE(heldRays(rays), 5) << zel8Log.substr(logBefore);
  // The held rays show the last sample's angles; only the first one or two
  // may still show the filter's look-ahead (at most a second past the last
  // sample) that the held stretch ends.
  double heldAz = rays.back().az;
  int ahead = 0;
  for (const Ray &h : rays)
    if ((h.flags & RAY_FLAG_ANGLES_HELD) && std::fabs(std::remainder(h.az - heldAz, 360.0)) > 0.01) ahead++;
  EXPECT_LE(ahead, 2) << "held angles stay";
  EXPECT_NE(rays.back().flags & RAY_FLAG_ANGLES_HELD, 0);
  EXPECT_TRUE(waitLog("Antenna angles held", 1, taltest::kEventBoundMs)) << zel8Log.substr(logBefore);
  // Once, however long it lasts.
  for (int i = 0; i < 20; i++) ASSERT_TRUE(ray(&r));
  pump();
  EXPECT_EQ(countOf(zel8Log.substr(logBefore), "Antenna angles held"), 1) << zel8Log.substr(logBefore);
  EXPECT_EQ(daemonPids(), daemons) << "the daemons keep running";

  // kor8main back: the daemons carry its angles again.
  const size_t kor8Before = zel8Log.size();
  ASSERT_TRUE(startKor8()) << kor8Log;
  rays.clear();
  EXPECT_TRUE(azimuthMoves(taltest::kEventBoundMs, &rays)) << zel8Log.substr(logBefore) << kor8Log;
  EXPECT_TRUE(waitLog("Antenna angles move again", 1, taltest::kEventBoundMs)) << zel8Log.substr(logBefore);
  Ray last;
  ASSERT_TRUE(ray(&last));
  EXPECT_EQ(last.flags & RAY_FLAG_ANGLES_HELD, 0);
  EXPECT_EQ(daemonPids(), daemons);
  pump();
  EXPECT_EQ(countOf(zel8Log.substr(kor8Before), "is not running"), 0) << zel8Log.substr(kor8Before);
}

// The daemons that zel8main's watch starts again after a SIGKILL run with
// no signal blocked, as those started at first do, so that ped_stop ends
// them all once the processors are stopped (as scripts/radar stop does).
TEST_F(WholeRadar, RestartedDaemonsEndOnPedStop) {
  ASSERT_NO_FATAL_FAILURE(startRadar(""));
  killDaemon(0, "ped_rcv");
  killDaemon(1, "ped_xmt");
  // What the new daemons block and ignore.
  for (pid_t p : daemonPids(true)) {
    std::ifstream status("/proc/" + std::to_string(p) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) {
        EXPECT_EQ(line, "SigBlk:\t0000000000000000") << p;
      }
    }
  }

  link.close();
  stop(&zel8, &zel8Fd, SIGTERM);
  stop(&kor8, &kor8Fd, SIGTERM);
  const std::vector<pid_t> daemons = daemonPids(true);
  EXPECT_EQ(daemons.size(), 2u);
  taltest::ToolRun r = taltest::tool_run(&tree, "ped_stop", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out.find("did not end"), std::string::npos) << r.out;
  for (pid_t p : daemons) EXPECT_TRUE(waitGone(p, taltest::kEventBoundMs)) << p << "\n" << r.out;
  for (const char *program : {"ped_rcv", "ped_xmt"}) {
    auto t0 = Clock::now();
    while (!treeProcesses(program).empty() && Clock::now() - t0 < std::chrono::milliseconds(taltest::kEventBoundMs))
      usleep(20000);
    EXPECT_TRUE(treeProcesses(program).empty()) << program << " still running after ped_stop\n" << r.out;
  }
}

// A ped_xmt held up at its start: each one that the watch starts after a
// kill is stopped (SIGSTOP) right after it became ready, for longer than the
// watch's idle limit of 1.5 s, and then let go.  A daemon just started has
// its start-up time before it is judged hung, so at most one is replaced, the
// one let go works on, and the azimuth moves.
TEST_F(WholeRadar, TransmitterHeldAtItsStartIsReplacedAtMostOnce) {
  ASSERT_NO_FATAL_FAILURE(startRadar(""));
  const int id = shmget(taltest::tree_key(tree, ANT_SEGMENT_NAME), 0, 0);
  ASSERT_GE(id, 0);
  const auto *seg = static_cast<const ant_status_shm *>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(seg, reinterpret_cast<const ant_status_shm *>(-1));
  const std::unique_ptr<const void, int (*)(const void *)> attached(seg, shmdt);
  const volatile ant_channel &ch = seg->Channel[0];
  auto work = [&] { return static_cast<uint32_t>(ch.iBytesOut) + static_cast<uint32_t>(ch.iBadOut); };
  // Polls cond every 20 ms (taking the programs' output) until it holds or
  // ms have passed.
  auto waitFor = [&](const std::function<bool()> &cond, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pump();
      if (cond()) return true;
      if (Clock::now() > end) return false;
      usleep(20000);
    }
  };
  // A process held stopped is let go however the test ends.
  struct Held {
    int fd = -1;
    void release() {
      if (fd >= 0) {
        signalPidfd(fd, SIGCONT);
        close(fd);
      }
      fd = -1;
    }
    ~Held() { release(); }
  } held;

  constexpr int kHolds = 3;       // old successors held in turn, while they are replaced
  constexpr int kHoldMs = 4500;   // past the idle limit, counted from the watch's second look after the ready word
  const pid_t first = ch.iXmtPid;
  ASSERT_TRUE(isTreeProcess(first, "ped_xmt")) << first;
  const size_t logBefore = zel8Log.size();
  ASSERT_EQ(kill(first, SIGKILL), 0);
  std::vector<pid_t> fresh;   // the ped_xmt processes started after the kill
  pid_t last = first;
  for (int holds = 0;; holds++) {
    // The next ped_xmt of this tree, once it is ready.
    pid_t p = 0;
    const bool started = waitFor([&] {
      p = ch.iXmtPid;
      if (p <= 1 || p == last || ch.iXmtReady != 1) return false;
      held.fd = openTreeProcess(p, "ped_xmt");
      return held.fd >= 0;
    }, taltest::kEventBoundMs);
    ASSERT_TRUE(started) << "no ped_xmt started after " << last << "\n" << zel8Log.substr(logBefore);
    fresh.push_back(p);
    last = p;
    if (holds == kHolds) {   // this one is let be
      close(held.fd);
      held.fd = -1;
      break;
    }
    ASSERT_EQ(signalPidfd(held.fd, SIGSTOP), 0);
    const bool replaced = waitFor([&] { return ch.iXmtPid != p; }, kHoldMs);
    held.release();
    if (replaced) continue;
    // Let go: it works (its count moves while its word names it), or it
    // is replaced after all.
    const uint32_t before = work();
    ASSERT_TRUE(waitFor([&] { return ch.iXmtPid != p || work() != before; }, taltest::kEventBoundMs))
        << "ped_xmt " << p << " neither works nor was replaced";
    if (ch.iXmtPid == p) break;
  }
  EXPECT_LE(fresh.size(), 2u) << "ped_xmt replaced " << fresh.size() - 1 << " times after it was started again\n"
                              << zel8Log.substr(logBefore);
  std::vector<Ray> rays;
  EXPECT_TRUE(azimuthMoves(taltest::kEventBoundMs, &rays)) << zel8Log.substr(logBefore) << kor8Log;
  pump();
  EXPECT_EQ(ch.iXmtPid, fresh.back()) << "replaced once more\n" << zel8Log.substr(logBefore);
  EXPECT_TRUE(isTreeProcess(fresh.back(), "ped_xmt"));
}

// kor8main stopped (SIGSTOP for 10 s) and then killed: the azimuth freezes
// at the last sample, and every ray any of whose pulses took the frozen
// angles says so, however late the ray goes out after its pulses (the host
// asks at a varying pace, with pauses).  A ray took held angles when its
// first or last azimuth is the frozen one and it began more than the
// antenna library's look-ahead (one second) after the last sample.  The
// set-up's own rays (about 35 a second) take about a minute for the 2,000
// rays with held angles that make a miss of a few per cent show.
TEST_F(WholeRadar, EveryRayWithFrozenAnglesIsFlagged) {
  ASSERT_NO_FATAL_FAILURE(startRadar(kWithTarget));
  const int id = shmget(taltest::tree_key(tree, ANT_SEGMENT_NAME), 0, 0);
  ASSERT_GE(id, 0);
  const auto *seg = static_cast<const ant_status_shm *>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(seg, reinterpret_cast<const ant_status_shm *>(-1));

  // Rays with the first pulse's time (ms of the day's clock, as the
  // antenna's sample times) and a pace: every 7th request waits up to 60 ms.
  struct TimedRay {
    uint32_t firstMs;
    uint16_t az0, az1, flags;
  };
  int paceStep = 0;
  auto timedRay = [&](TimedRay *r) {
    uint16_t w[8 + BINS];
    if (!link.send({PROC_DBZ}) || !link.read(w, 8 + BINS, taltest::kEventBoundMs)) return false;
    const uint32_t sec = w[6] | (static_cast<uint32_t>(w[7]) << 16);
    *r = {sec * 1000u + w[5], w[0], w[2], w[4]};
    if (++paceStep % 7 == 0) usleep(static_cast<useconds_t>((paceStep * 7919) % 60) * 1000);
    pump();
    return true;
  };
  int held = 0, unflagged = 0;
  std::string misses;
  // Counts one stretch.  The frozen azimuth is the one most rays show that
  // began more than one and a half seconds after the last sample (a ray left
  // empty on a loaded machine may carry no angles at all).
  auto count = [&](const std::vector<TimedRay> &rays, uint32_t lastSampleMs, const char *what) {
    std::map<uint16_t, int> late;
    for (const TimedRay &r : rays)
      if (static_cast<int32_t>(r.firstMs - lastSampleMs) > 1500) late[r.az1]++;
    ASSERT_FALSE(late.empty()) << what;
    uint16_t frozen = late.begin()->first;
    for (const auto &[az, n] : late)
      if (n > late[frozen]) frozen = az;
    int n = 0;
    for (const TimedRay &r : rays) {
      if (static_cast<int32_t>(r.firstMs - lastSampleMs) <= 1000) continue;
      if (r.az0 != frozen && r.az1 != frozen) continue;
      n++;
      if (r.flags & RAY_FLAG_ANGLES_HELD) continue;
      if (++unflagged <= 10)
        misses += std::string(what) + ": ray " + std::to_string(r.firstMs - lastSampleMs) + " ms after the last sample, az " +
                  std::to_string(r.az0) + ".." + std::to_string(r.az1) + " (frozen " + std::to_string(frozen) + "), flags " + std::to_string(r.flags) + "\n";
    }
    printf("%s: %zu rays, %d with the frozen azimuth\n", what, rays.size(), n);
    held += n;
  };

  // Stopped for 10 s.
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x61, 0}));   // and the first pulse's time
  std::vector<TimedRay> rays;
  ASSERT_EQ(kill(kor8, SIGSTOP), 0);
  auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    TimedRay r;
    ASSERT_TRUE(timedRay(&r));
    rays.push_back(r);
  }
  uint32_t lastSample = seg->iAngleTimeMs;
  ASSERT_EQ(kill(kor8, SIGCONT), 0);
  count(rays, lastSample, "stopped");
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}));
  EXPECT_TRUE(azimuthMoves(taltest::kEventBoundMs)) << zel8Log;

  // Killed: until 2,000 rays in all took frozen angles (bounded).
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x61, 0}));
  ASSERT_EQ(kill(kor8, SIGKILL), 0);
  ASSERT_TRUE(taltest::wait_child(kor8, taltest::kEventBoundMs, nullptr));
  kor8 = -1;
  close(kor8Fd);
  kor8Fd = -1;
  rays.clear();
  t0 = Clock::now();
  const int need = 2000 - held;
  int frozenSeen = 0;
  while (Clock::now() - t0 < std::chrono::milliseconds(taltest::kEventBoundMs) && (frozenSeen < need || frozenSeen < 300)) {
    TimedRay r;
    ASSERT_TRUE(timedRay(&r));
    rays.push_back(r);
    if (static_cast<int32_t>(r.firstMs - seg->iAngleTimeMs) > 1500) frozenSeen++;
  }
  lastSample = seg->iAngleTimeMs;
  count(rays, lastSample, "killed");
  shmdt(seg);
  EXPECT_GE(held, 2000);
  EXPECT_EQ(unflagged, 0) << misses;
}

// A constant scan at 10 deg/s: the rays' azimuths follow it.  No ray's
// azimuth (of its first pulse, of its last, or the middle of the two) lies
// behind the one before it, and the azimuth at the middle of a ray's first
// and last pulse is within 0.05 deg of where kor8main's pedestal was at that
// time, by kor8main's own angle records, for 1,000 rays whose pulses were
// read with a sample at most 50 ms old (two and a half record periods; a
// ray from angles extrapolated further, the link held up on a loaded
// machine, is printed but not held to it: see AngleFreshness).
TEST_F(WholeRadar, RayAzimuthsFollowAConstantScan) {
  ASSERT_NO_FATAL_FAILURE(startRadar(""));
  AngleRecords truth;
  ASSERT_TRUE(truth.start(linkPort));
  const int segId = shmget(taltest::tree_key(tree, ANT_SEGMENT_NAME), 0, 0);
  ASSERT_GE(segId, 0);
  const auto *seg = static_cast<const ant_status_shm *>(shmat(segId, nullptr, SHM_RDONLY));
  ASSERT_NE(seg, reinterpret_cast<const ant_status_shm *>(-1));
  std::unique_ptr<const ant_status_shm, void (*)(const ant_status_shm *)> detach(seg, [](const ant_status_shm *p) { shmdt(p); });
  AngleFreshness fresh;
  ASSERT_TRUE(fresh.start(seg));
  constexpr double kFreshMs = 50;
  // Angles, the last pulse's milliseconds, the flags word and the first
  // pulse's time.
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x69, 0}));
  struct TimedRay {
    double az[3];         // first pulse, last pulse, their middle (degrees)
    double ms[3];         // their times
    uint16_t flags;
    double ageMs;         // how old the newest sample could have been when a pulse was read
  };
  auto timedRay = [&](TimedRay *r) {
    uint16_t w[9 + BINS];
    if (!link.send({PROC_DBZ}) || !link.read(w, 9 + BINS, taltest::kEventBoundMs)) return false;
    const uint32_t first = (w[7] | (static_cast<uint32_t>(w[8]) << 16)) * 1000u + w[6];
    const uint32_t span = (w[4] + 1000u - w[6]) % 1000u;
    const double az0 = w[0] * 360.0 / 65536.0, az1 = w[2] * 360.0 / 65536.0;
    const double mid = std::fmod(az0 + std::remainder(az1 - az0, 360.0) / 2 + 360.0, 360.0);
    *r = {{az0, az1, mid}, {static_cast<double>(first), static_cast<double>(first) + span, first + span / 2.0}, w[5], 0};
    for (uint32_t t : {first, first + span}) {
      uint32_t newest = 0;
      r->ageMs = std::max(r->ageMs, fresh.newestBy(t, &newest) ? static_cast<int32_t>(t - newest) : 1e9);
    }
    pump();
    return true;
  };
  // Past the start of the scan: two seconds of records at the scan rate.
  auto t0 = Clock::now();
  TimedRay r;
  for (;;) {
    ASSERT_TRUE(timedRay(&r));
    const std::vector<AngleRecords::Record> rec = truth.taken();
    if (rec.size() > 100) {
      const AngleRecords::Record &a = rec[rec.size() - 100], &b = rec.back();
      const double dt = static_cast<int32_t>(b.ms - a.ms) * 0.001;
      if (dt > 1.5 && std::fabs(std::remainder(b.az - a.az, 360.0) / dt - SCAN_DEG_S) < 0.2) break;
    }
    ASSERT_LT(Clock::now() - t0, std::chrono::milliseconds(taltest::kEventBoundMs)) << "no constant scan";
  }
  std::vector<TimedRay> rays;
  size_t judged = 0;
  t0 = Clock::now();
  while (judged < 1000) {
    ASSERT_TRUE(timedRay(&r));
    rays.push_back(r);
    judged += !(r.flags & 2) && r.ageMs <= kFreshMs;
    ASSERT_LT(Clock::now() - t0, std::chrono::milliseconds(taltest::kEventBoundMs))
        << rays.size() << " rays, " << judged << " from fresh angles";
  }
  // Records past the last ray's last pulse.
  const uint32_t lastMs = static_cast<uint32_t>(rays.back().ms[1]);
  auto t1 = Clock::now();
  while (static_cast<int32_t>(truth.newestMs() - lastMs) < 200 &&
         Clock::now() - t1 < std::chrono::milliseconds(taltest::kEventBoundMs))
    usleep(20000);
  const std::vector<AngleRecords::Record> rec = truth.taken();

  int backward = 0, off = 0, staleOff = 0, empty = 0, unknown = 0;
  double worst = 0, minStep = 360, maxStep = -360, sum = 0, sumSq = 0;
  int n = 0;
  std::string detail;
  const TimedRay *previous = nullptr, *worstRay = nullptr;
  double worstMid = 0;
  static const char *const kWhich[3] = {"first", "last", "middle"};
  for (const TimedRay &x : rays) {
    EXPECT_EQ(x.flags & RAY_FLAG_ANGLES_HELD, 0);
    if (x.flags & 2) {   // a ray without pulses carries no angles of its own
      empty++;
      continue;
    }
    for (int k = 0; k < 3; k++) {
      if (previous) {
        const double step = std::remainder(x.az[k] - previous->az[k], 360.0);
        if (k == 0) {
          minStep = std::min(minStep, step);
          maxStep = std::max(maxStep, step);
        }
        if (step < 0 && ++backward <= 5)
          detail += std::string(kWhich[k]) + " pulse's azimuth steps back by " + std::to_string(-step) + " deg\n";
      }
      double want = 0;
      if (!AngleRecords::azimuthAt(rec, x.ms[k], &want)) {
        unknown++;
        continue;
      }
      const double err = std::remainder(x.az[k] - want, 360.0);
      if (x.ageMs > kFreshMs) {
        staleOff += k == 2 && std::fabs(err) > 0.05;
        continue;
      }
      if (k == 2 && std::fabs(err) > worstMid) {
        worstMid = std::fabs(err);
        worstRay = &x;
      }
      worst = std::max(worst, std::fabs(err));
      sum += err;
      sumSq += err * err;
      n++;
      // The middle is what a ray stands for; its ends are printed only (the
      // records' 14-bit angles and the filter's look-ahead leave them a few
      // hundredths of a degree less sure on a loaded machine).
      if (k == 2 && std::fabs(err) > 0.05 && ++off <= 5)
        detail += std::string(kWhich[k]) + " pulse at " + std::to_string(x.az[k]) + " deg, the antenna at " +
                  std::to_string(want) + " deg\n";
    }
    previous = &x;
  }
  // Off rays: the records and the rays around the farthest one, to tell a
  // change of the scan rate from angles dated wrong.
  if (off > 0 && worstRay) {
    const TimedRay &x = *worstRay;
    char line[160];
    for (const AngleRecords::Record &q : rec) {
      const int32_t dt = static_cast<int32_t>(q.ms - static_cast<uint32_t>(x.ms[2]));
      if (dt < -300 || dt > 300) continue;
      snprintf(line, sizeof line, "record %+5d ms: %.4f deg\n", static_cast<int>(dt), q.az);
      detail += line;
    }
    for (const TimedRay &y : rays) {
      const double dt = y.ms[2] - x.ms[2];
      double want = 0;
      if (dt < -300 || dt > 300 || !AngleRecords::azimuthAt(rec, y.ms[2], &want)) continue;
      snprintf(line, sizeof line,
               "ray %+6.1f ms (pulses %+.0f..%+.0f): %.4f .. %.4f, middle %.4f, antenna %.4f, sample %.0f ms old\n", dt,
               y.ms[0] - x.ms[2], y.ms[1] - x.ms[2], y.az[0], y.az[1], y.az[2], want, y.ageMs);
      detail += line;
    }
  }
  const double mean = n ? sum / n : 0, rms = n ? std::sqrt(std::max(0.0, sumSq / n - mean * mean)) : 0;
  printf("%zu rays (%d empty): steps %.3f .. %.3f deg; from fresh angles %zu, their distance to the antenna: mean %.4f, "
         "spread %.4f, largest %.3f deg; %d rays from older angles more than 0.05 deg off\n",
         rays.size(), empty, minStep, maxStep, judged, mean, rms, worst, staleOff);
  EXPECT_EQ(backward, 0) << detail;
  EXPECT_LT(empty, static_cast<int>(rays.size() / 20));
  EXPECT_LT(unknown, static_cast<int>(rays.size() / 30));
  if (taltest::kSanitizerBuild) {
    printf("sanitizer build: the distance to the antenna is not asserted (%d azimuths more than 0.05 deg off)\n", off);
  } else {
    EXPECT_EQ(off, 0) << detail;
  }
}

// ped_xmt stopped (SIGSTOP): zel8main's watch says so within a few seconds,
// kills it and starts another before kor8main, whose host then falls
// silent, stops the axes; the azimuth keeps moving and the stopped process
// is gone.
TEST_F(WholeRadar, StoppedTransmitterIsReplacedBeforeTheAxesStop) {
  ASSERT_NO_FATAL_FAILURE(startRadar(""));
  const pid_t old = daemonPids()[1];
  ASSERT_GT(old, 1);
  const size_t logBefore = zel8Log.size(), kor8Before = kor8Log.size();
  ASSERT_EQ(kill(old, SIGSTOP), 0);
  auto t0 = Clock::now();
  std::vector<Ray> rays;
  bool back = false;
  while (!back && Clock::now() - t0 < std::chrono::milliseconds(taltest::kEventBoundMs)) {
    Ray r;
    ASSERT_TRUE(ray(&r));
    rays.push_back(r);
    const pid_t now = daemonPids()[1];
    back = now > 1 && now != old && !gone(now);
  }
  if (!back) kill(old, SIGCONT);
  ASSERT_TRUE(back) << "ped_xmt not replaced\n" << zel8Log.substr(logBefore);
  const double replacedS = std::chrono::duration<double>(Clock::now() - t0).count();
  // The azimuth kept moving: in every 2 s of rays it advanced by at least a
  // third of the scan.
  EXPECT_TRUE(azimuthMoves(taltest::kEventBoundMs, &rays));
  int stood = 0;
  for (size_t i = 0, j = 0; i < rays.size(); i++) {
    while (j < rays.size() && rays[j].t - rays[i].t < std::chrono::seconds(2)) j++;
    if (j == rays.size()) break;
    const double dt = std::chrono::duration<double>(rays[j].t - rays[i].t).count();
    if (std::remainder(rays[j].az - rays[i].az, 360.0) < SCAN_DEG_S * dt / 3) stood++;
  }
  printf("ped_xmt replaced %.1f s after the stop; %zu rays\n", replacedS, rays.size());
  EXPECT_EQ(stood, 0) << "the azimuth stood";
  pump();
  EXPECT_EQ(countOf(kor8Log.substr(kor8Before), "The host sent no antenna command"), 0) << kor8Log.substr(kor8Before);
  // Said once, and once that it runs again.
  EXPECT_TRUE(waitLog("Antenna daemon ped_xmt runs again", 1, taltest::kEventBoundMs)) << zel8Log.substr(logBefore);
  const std::string since = zel8Log.substr(logBefore);
  EXPECT_EQ(countOf(since, "Antenna daemon ped_xmt (pid " + std::to_string(old) + ") runs but has stopped working"), 1)
      << since;
  EXPECT_EQ(countOf(since, "Antenna daemon ped_xmt runs again"), 1) << since;
  // Killed, and collected by its parent (it is no child of zel8main).
  auto t1 = Clock::now();
  while (kill(old, 0) == 0 && Clock::now() - t1 < std::chrono::milliseconds(taltest::kEventBoundMs)) usleep(20000);
  EXPECT_NE(kill(old, 0), 0) << "the stopped ped_xmt " << old << " is still there";
  EXPECT_EQ(treeProcesses("ped_xmt").size(), 1u);
}

// The host silent (ped_xmt killed while zel8main, whose watch would start
// it again, is stopped): kor8main stops the axes and says why, once; when
// the host speaks again it says so, and the azimuth moves again.
TEST_F(WholeRadar, Kor8mainSaysWhenTheHostFallsSilentAndSpeaksAgain) {
  ASSERT_NO_FATAL_FAILURE(startRadar(""));
  const pid_t xmt = daemonPids()[1];
  ASSERT_GT(xmt, 1);
  const size_t kor8Before = kor8Log.size();
  ASSERT_EQ(kill(zel8, SIGSTOP), 0);
  ASSERT_EQ(kill(xmt, SIGKILL), 0);
  const bool silent = waitKor8Log("The host sent no antenna command for", 1, taltest::kEventBoundMs);
  ASSERT_EQ(kill(zel8, SIGCONT), 0);
  EXPECT_TRUE(silent) << kor8Log.substr(kor8Before);
  EXPECT_TRUE(waitKor8Log("The host sends antenna commands again", 1, taltest::kEventBoundMs))
      << kor8Log.substr(kor8Before);
  EXPECT_TRUE(azimuthMoves(taltest::kEventBoundMs)) << zel8Log;
  pump();
  const std::string since = kor8Log.substr(kor8Before);
  EXPECT_EQ(countOf(since, "The host sent no antenna command for"), 1) << since;
  EXPECT_EQ(countOf(since, "The host sends antenna commands again"), 1) << since;
}

// The antenna path held up for seconds, as a starved machine holds a
// process: kor8main stopped (SIGSTOP), ped_rcv or ped_xmt stopped, or
// ped_rcv's network child stopped while the antenna lock it takes is held
// (by the test, a live process, so that the watch leaves it be; ped_xmt and
// kor8main's network thread then wait for it).  Once the azimuth moves
// again it scans on at the commanded rate for good: over the next 20 s
// kor8main's own angle records (the truth) and the rays' angles advance by
// the scan rate's 200 degrees, with no stretch that stands, the rays
// unflagged, and kor8main's log holds no shutdown and says nothing of axes
// that follow commands unless they do.
struct Stall {
  const char *what;   // kor8main, ped_rcv, ped_xmt or netchild
  int seconds;
};
void PrintTo(const Stall &s, std::ostream *os) { *os << s.what << " held " << s.seconds << " s"; }

class StalledPath : public WholeRadar, public ::testing::WithParamInterface<Stall> {
protected:
  // The live network child of ped_rcv pid (-1 when none).
  pid_t networkChild(pid_t parent) {
    for (pid_t p : treeProcesses("ped_rcv")) {
      char path[64];
      snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p));
      FILE *f = fopen(path, "r");
      if (!f) continue;
      int ppid = 0;
      const bool read = fscanf(f, "%*d (%*[^)]) %*c %d", &ppid) == 1;
      fclose(f);
      if (read && ppid == parent) return p;
    }
    return -1;
  }

  // Holds ped_rcv's network child stopped with the remote-client lock of
  // the antenna cluster taken for the given time: the child is stopped
  // outside the lock (let go and stopped again while it is inside), then
  // the test takes the lock.
  void holdNetworkChild(int seconds) {
    const pid_t rcv = daemonPids()[0];
    ASSERT_GT(rcv, 1);
    const pid_t child = networkChild(rcv);
    ASSERT_GT(child, 1) << "no network child of ped_rcv " << rcv;
    const int fd = openTreeProcess(child, "ped_rcv");
    ASSERT_GE(fd, 0);
    const int sem = semget(taltest::tree_key(tree, ANT_CLUSTER_NAME), 0, 0);
    ASSERT_GE(sem, 0);
    const unsigned short lock = ANT_LOCK_REMOTE_CLIENTS & 0xFFFF;
    bool held = false;
    for (int attempt = 0; attempt < 1000 && !held; attempt++) {
      ASSERT_EQ(signalPidfd(fd, SIGSTOP), 0);
      sembuf take{lock, -1, IPC_NOWAIT};
      held = semop(sem, &take, 1) == 0;
      if (!held) {
        signalPidfd(fd, SIGCONT);
        usleep(1000);
      }
    }
    if (held) sleep(static_cast<unsigned>(seconds));
    signalPidfd(fd, SIGCONT);
    close(fd);
    if (held) {
      sembuf give{lock, 1, 0};
      ASSERT_EQ(semop(sem, &give, 1), 0);
    }
    ASSERT_TRUE(held) << "the lock was not taken";
  }

  // Stops a daemon of channel 1 (0 ped_rcv, 1 ped_xmt) for the time; the
  // watch may replace it meanwhile.
  void stopDaemon(int which, const char *program, int seconds) {
    const pid_t pid = daemonPids()[static_cast<size_t>(which)];
    ASSERT_GT(pid, 1);
    const int fd = openTreeProcess(pid, program);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(signalPidfd(fd, SIGSTOP), 0);
    sleep(static_cast<unsigned>(seconds));
    signalPidfd(fd, SIGCONT);
    close(fd);
  }
};

TEST_P(StalledPath, TheScanGoesOnAtItsRate) {
  const Stall stall = GetParam();
  ASSERT_NO_FATAL_FAILURE(startRadar(""));
  AngleRecords truth;
  ASSERT_TRUE(truth.start(linkPort));
  pump();
  const size_t kor8Before = kor8Log.size(), zel8Before = zel8Log.size();
  const std::string what = stall.what;
  if (what == "kor8main") {
    ASSERT_EQ(kill(kor8, SIGSTOP), 0);
    sleep(static_cast<unsigned>(stall.seconds));
    ASSERT_EQ(kill(kor8, SIGCONT), 0);
  } else if (what == "netchild") {
    ASSERT_NO_FATAL_FAILURE(holdNetworkChild(stall.seconds));
  } else {
    ASSERT_NO_FATAL_FAILURE(stopDaemon(what == "ped_rcv" ? 0 : 1, what.c_str(), stall.seconds));
  }
  const auto resumed = Clock::now();
  ASSERT_TRUE(azimuthMoves(taltest::kEventBoundMs)) << zel8Log.substr(zel8Before) << kor8Log.substr(kor8Before);
  const double movingS = std::chrono::duration<double>(Clock::now() - resumed).count();

  // 20 s of rays, each with its first pulse's time (ms of the day's clock):
  // on a loaded machine rays reach the host late and in bunches, so the
  // rays' travel is held to the time of their own pulses.
  ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x61, 0}));
  struct TimedRay {
    uint32_t ms;
    double az;
    uint16_t flags;
  };
  std::vector<TimedRay> rays;
  const uint32_t t0 = GetTimeMs();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(20)) {
    uint16_t w[8 + BINS];
    ASSERT_TRUE(link.send({PROC_DBZ}) && link.read(w, 8 + BINS, taltest::kEventBoundMs));
    const uint32_t sec = w[6] | (static_cast<uint32_t>(w[7]) << 16);
    rays.push_back({sec * 1000u + w[5], w[2] * 360.0 / 65536.0, w[4]});
    pump();
  }
  const uint32_t t1 = GetTimeMs();
  ASSERT_GE(rays.size(), 100u);
  // The truth: kor8main's records of the window, unwrapped.
  double truthTravel = 0;
  {
    const std::vector<AngleRecords::Record> records = truth.taken();
    const AngleRecords::Record *last = nullptr;
    for (const AngleRecords::Record &r : records) {
      if (static_cast<int32_t>(r.ms - t0) < 0 || static_cast<int32_t>(r.ms - t1) > 0) continue;
      if (last) truthTravel += std::remainder(r.az - last->az, 360.0);
      last = &r;
    }
  }
  const double windowS = (t1 - t0) / 1000.0;
  int flagged = 0, stood = 0;
  double travel = 0;
  for (size_t i = 1; i < rays.size(); i++) {
    flagged += (rays[i].flags & RAY_FLAG_ANGLES_HELD) != 0;
    travel += std::remainder(rays[i].az - rays[i - 1].az, 360.0);
  }
  for (size_t i = 0, j = 0; i < rays.size(); i++) {
    while (j < rays.size() && static_cast<int32_t>(rays[j].ms - rays[i].ms) < 4000) j++;
    if (j == rays.size()) break;
    const double dt = static_cast<int32_t>(rays[j].ms - rays[i].ms) / 1000.0;
    if (std::remainder(rays[j].az - rays[i].az, 360.0) < SCAN_DEG_S * dt / 2) stood++;
  }
  const double raysS = static_cast<int32_t>(rays.back().ms - rays.front().ms) / 1000.0;
  printf("%s held %d s: moving %.1f s after; over %.1f s the records made %.1f deg, %zu rays %.1f deg in %.1f s, "
         "%d flagged\n",
         stall.what, stall.seconds, movingS, windowS, truthTravel, rays.size(), travel, raysS, flagged);
  EXPECT_NEAR(truthTravel, SCAN_DEG_S * windowS, 0.1 * SCAN_DEG_S * windowS) << "kor8main's records";
  EXPECT_NEAR(travel, SCAN_DEG_S * raysS, 0.1 * SCAN_DEG_S * raysS) << "the rays' azimuth";
  EXPECT_EQ(stood, 0) << "a 4 s stretch of rays stood";
  EXPECT_EQ(flagged, 0) << "rays with held angles";
  pump();
  const std::string since = kor8Log.substr(kor8Before);
  EXPECT_EQ(countOf(since, "Shutdown:"), 0) << since;
  EXPECT_EQ(countOf(since, "The host sent no antenna command for"),
            countOf(since, "The host sends antenna commands again: the axes follow them"))
      << since;
}

INSTANTIATE_TEST_SUITE_P(WholeRadar, StalledPath,
                         ::testing::Values(Stall{"kor8main", 3}, Stall{"kor8main", 5}, Stall{"kor8main", 10},
                                           Stall{"kor8main", 30}, Stall{"netchild", 4}, Stall{"netchild", 12},
                                           Stall{"ped_rcv", 10}, Stall{"ped_xmt", 10}),
                         [](const ::testing::TestParamInfo<Stall> &info) {
                           return std::string(info.param.what == std::string("netchild") ? "NetworkChildInItsLock"
                                              : info.param.what == std::string("ped_rcv") ? "PedRcv"
                                              : info.param.what == std::string("ped_xmt") ? "PedXmt"
                                                                                          : "Kor8main") +
                                  "For" + std::to_string(info.param.seconds) + "s";
                         });

} // namespace
