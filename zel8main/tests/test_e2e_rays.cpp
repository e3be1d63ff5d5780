// The whole signal processor on simulated cards: zel8main with its compute
// processes starts, a host client asks for rays through the word FIFO and
// gets moments of the simulated echoes, and a stop signal shuts it down in
// order.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main_on_cards.h"
#include "tal/zel8_setup.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

// One line of zel8rays: ray number, azimuth, elevation, valid bins, peak bin ...
struct RayLine {
  int ray = 0;
  float az = 0, el = 0;
  int valid = 0;
  int peak = -1;
  float dbz = 0, vel = 0, wid = 0;
};

std::vector<RayLine> parseRays(const std::string &out) {
  std::vector<RayLine> rays;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    RayLine r;
    if (sscanf(line.c_str(), "%d %f %f %d %d %f %f %f", &r.ray, &r.az, &r.el, &r.valid, &r.peak, &r.dbz, &r.vel,
               &r.wid) >= 4)
      rays.push_back(r);
  }
  return rays;
}

// The compute processes of a zel8main: slot number ("ZEL8_PROC-n") to
// process id, from the process table of the system (zombies left out).
std::map<int, pid_t> computeProcs(pid_t parent) {
  std::map<int, pid_t> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') continue;
    if (parent > 0 && ppid != parent) continue;
    std::ifstream cmd("/proc/" + std::string(e->d_name) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    size_t at = args.find("ZEL8_PROC-");
    if (at == std::string::npos || args.find("zel8proc") == std::string::npos) continue;
    found[atoi(args.c_str() + at + 10)] = pid;
  }
  closedir(d);
  return found;
}

// Running (not a zombie, not gone).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

int threadCount(pid_t pid) {
  int n = 0;
  if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

using Clock = std::chrono::steady_clock;
int msSince(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Ray lines of a running zel8rays, read as they come.
struct RayStream {
  int fd = -1;
  std::string text;
  size_t used = 0;   // bytes of text already taken as lines
  int lines = 0;     // ray lines read
  // Reads until a ray line with at least minValid valid bins has come, or
  // timeoutMs has passed; counts the ray lines seen on the way.  With a
  // total, it also stops (false) once that many ray lines have been read in
  // all: the client asked for no more.
  bool waitRay(int minValid, int timeoutMs, int *seen = nullptr, int total = 0) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl;
      while ((nl = text.find('\n', used)) != std::string::npos) {
        std::vector<RayLine> r = parseRays(text.substr(used, nl - used));
        used = nl + 1;
        if (r.empty()) continue;
        if (seen) ++*seen;
        ++lines;
        if (r[0].valid >= minValid) return true;
        if (total > 0 && lines >= total) return false;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) return false;   // zel8rays ended (it had no answer)
      text.append(buf, static_cast<size_t>(got));
    }
  }
};

// Reads what zel8main wrote so far (its pipe must not fill).
void drainLog(int fd, std::string *log) {
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, 0) > 0) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return;
    log->append(buf, static_cast<size_t>(got));
  }
}

const char kEcho[] = "card zel8rx 0 rev=3\n"
                     "card zel8tx 0\n"
                     "scenario seed=11 lambda=0.053\n"
                     "noise power=-70\n"
                     "target range=12 extent=4 power=-30 velocity=7.5 width=1\n";

// The host client's time-out for one answer (whole seconds): the bound of
// one answer of a running system on a loaded machine.
const std::string kClientTimeoutS = std::to_string(taltest::kEventBoundMs / 1000);

class EndToEnd : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return mainKeyNames(); }

  // Starts zel8main with its standard output and error on *outFd and waits
  // for its "now operational"; *log holds what it wrote up to there.
  // Call as ASSERT_NO_FATAL_FAILURE(startMain(...)).
  void startMain(const std::vector<std::string> &args, pid_t *pid, int *outFd, std::string *log) {
    *pid = taltest::tool_start(&tree, "zel8main", args, outFd, true);
    ASSERT_GT(*pid, 0);
    log->clear();
    ASSERT_TRUE(taltest::read_until(*outFd, "now operational", taltest::kStartBoundMs, log)) << *log;
  }

  // zel8main with two compute processes on the cards of kEcho, and a host
  // client asking for rays of 100 bins until it is killed (it gives up
  // after kClientTimeoutS without an answer), once its first ray with every bin valid
  // has come.  Call as ASSERT_NO_FATAL_FAILURE(startWithClient(...)).
  void startWithClient(pid_t *pid, int *outFd, std::string *log, pid_t *client, RayStream *rays) {
    ASSERT_TRUE(taltest::sim_init(&tree, kEcho));
    ASSERT_NO_FATAL_FAILURE(startMain({"-procs", "2"}, pid, outFd, log));
    *client = taltest::tool_start(&tree, "zel8rays", {"-n", "100000", "-bins", "100", "-timeout", kClientTimeoutS, "-nonoise"},
                                  &rays->fd);
    ASSERT_GT(*client, 0);
    ASSERT_TRUE(rays->waitRay(100, taltest::kEventBoundMs)) << rays->text;
  }

  // SIGTERM to zel8main; what it writes until it ends is added to *log.
  // True when it ended within the bound, *status its wait status.
  bool stopMain(pid_t pid, int outFd, std::string *log, int *status) {
    kill(pid, SIGTERM);
    std::string rest;
    taltest::read_until(outFd, "\x01never", taltest::kEventBoundMs, &rest);
    *log += rest;
    return taltest::wait_child(pid, taltest::kEventBoundMs, status);
  }
};

TEST_F(EndToEnd, RaysOfASimulatedEchoAndAnOrderlyStop) {
  // One strong target from 10 to 14 km receding at 7.5 m/s over little noise.
  ASSERT_TRUE(taltest::sim_init(&tree,
                                "card zel8rx 0 rev=3\n"
                                "card zel8tx 0\n"
                                "scenario seed=11 lambda=0.053\n"
                                "noise power=-70\n"
                                "target range=12 extent=4 power=-30 velocity=7.5 width=1\n"));
  pid_t pid = -1;
  int outFd = -1;
  std::string log;
  ASSERT_NO_FATAL_FAILURE(startMain({"-procs", "2"}, &pid, &outFd, &log));

  // No noise sample: the noise records keep the set-up's nominal level, well
  // below the simulated noise, so that every bin passes the thresholds.
  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", {"-n", "3", "-bins", "100", "-nonoise"}, taltest::kEventBoundMs);
  EXPECT_EQ(run.code(), 0) << run.out << run.err;
  std::vector<RayLine> rays = parseRays(run.out);
  ASSERT_EQ(rays.size(), 3u) << run.out;

  // What the simulated receiver puts into the bins: the folded velocity
  // against the Nyquist velocity of the PRF in force.
  const taltest::simTruth truth = taltest::sim_truth();
  const double nyquist = truth.nyquist;
  double truthVel = 0;
  for (const auto &[sample, b] : truth.bins)
    if (b.km > 12.5 && b.km < 15.5) truthVel = b.velocity;
  ASSERT_GT(nyquist, 0);

  // Bins lie every 0.5 km from 0.5 km: the echo from 12 to 16 km peaks in
  // bins 23 to 31, far above the noise, with the target's velocity.  One
  // estimate from 25 pulses at 40 dB SNR and 1 m/s width spreads by about
  // 0.1 m/s; the bound leaves room for the choice of the peak bin.
  for (const RayLine &r : rays) {
    EXPECT_EQ(r.valid, 100) << run.out;
    EXPECT_GE(r.peak, 23) << run.out;
    EXPECT_LE(r.peak, 31) << run.out;
    EXPECT_NEAR(r.vel * nyquist, truthVel, 0.75) << run.out << " nyquist " << nyquist;
    EXPECT_LT(r.wid * nyquist, 2.5) << run.out;
  }

  int status = 0;
  ASSERT_TRUE(stopMain(pid, outFd, &log, &status)) << log;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  close(outFd);
}

// A host client asks for rays all the time; each of the two compute processes
// in turn is killed with SIGKILL.  Every request is answered (zel8rays gives
// up after kClientTimeoutS without an answer), a new copy runs in the slot and rays with
// every bin valid come again, and nothing is left behind: no IPC object and
// no thread more than before, the deaths reported, and an orderly stop at
// the end.  How long a round took (about 2 s at most on a quiet machine) is
// printed; a loaded machine may take far longer.
TEST_F(EndToEnd, KilledComputeProcessIsReplacedAndRaysFlowAgain) {
  pid_t pid = -1, client = -1;
  int outFd = -1;
  std::string log;
  RayStream rays;
  ASSERT_NO_FATAL_FAILURE(startWithClient(&pid, &outFd, &log, &client, &rays));
  const int objects = taltest::tree_ipc_objects(tree);
  const int threads = threadCount(pid);
  ASSERT_EQ(computeProcs(pid).size(), 2u);

  const int kRounds = 20;
  int slowestMs = 0, newCopyMs = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int slot = round % 2;
    std::map<int, pid_t> before = computeProcs(pid);
    ASSERT_EQ(before.size(), 2u) << "round " << round;
    auto t0 = Clock::now();
    ASSERT_EQ(kill(before[slot], SIGKILL), 0);
    // The request in flight is answered; then a new copy and full rays.
    // One look at the process table decides: the killed copy may be there
    // in one look and gone (not yet replaced) in the next.
    int seen = 0;
    for (;;) {
      std::map<int, pid_t> now = computeProcs(pid);
      if (now.count(slot) && now[slot] != before[slot]) break;
      ASSERT_LT(msSince(t0), taltest::kEventBoundMs) << "round " << round << ": no new copy in slot " << slot;
      rays.waitRay(1000, 20, &seen);   // keeps the client's output flowing
    }
    newCopyMs = std::max(newCopyMs, msSince(t0));
    ASSERT_TRUE(rays.waitRay(100, taltest::kEventBoundMs, &seen))
        << "round " << round << ": no full ray\n" << rays.text.substr(rays.text.size() > 2000 ? rays.text.size() - 2000 : 0);
    slowestMs = std::max(slowestMs, msSince(t0));
    drainLog(outFd, &log);
    ASSERT_TRUE(running(before[1 - slot])) << "round " << round << ": the other copy was disturbed\n" << log;
  }
  printf("%d rounds: a new copy within %d ms, full rays again within %d ms at the most\n", kRounds, newCopyMs,
         slowestMs);
  // A few more full rays, then the count of what exists.
  ASSERT_TRUE(rays.waitRay(100, taltest::kEventBoundMs));
  ASSERT_TRUE(rays.waitRay(100, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::tree_ipc_objects(tree), objects);
  EXPECT_EQ(threadCount(pid), threads);
  EXPECT_TRUE(running(client)) << "the client lost an answer";

  // Stopped while the client still asks for rays: the commands thread ends
  // before the cluster goes ("Invalid argument" otherwise).
  int status = 0;
  ASSERT_TRUE(stopMain(pid, outFd, &log, &status)) << log;
  kill(client, SIGKILL);
  close(rays.fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_EQ(occurrences(log, "Unexpected ZEL8/Proc termination"), static_cast<size_t>(kRounds)) << log;
  EXPECT_EQ(log.find("No such process"), std::string::npos) << log;
  EXPECT_EQ(log.find("Invalid argument"), std::string::npos) << log;
  EXPECT_EQ(log.find("while running"), std::string::npos) << log;
  close(outFd);
}

// A host client asks for rays all the time and one compute process is
// stopped (SIGSTOP): it misses the ray's deadline, is reported once (and not
// again as an unexpected end), ended and replaced, and full rays come again
// while the client waits for every answer (zel8rays gives up after
// kClientTimeoutS without one).  How long the replacement took is printed.
TEST_F(EndToEnd, StoppedComputeProcessIsReportedOnceEndedAndReplaced) {
  pid_t pid = -1, client = -1;
  int outFd = -1;
  std::string log;
  RayStream rays;
  ASSERT_NO_FATAL_FAILURE(startWithClient(&pid, &outFd, &log, &client, &rays));
  std::map<int, pid_t> before = computeProcs(pid);
  ASSERT_EQ(before.size(), 2u);
  const pid_t stopped = before[1];
  auto t0 = Clock::now();
  ASSERT_EQ(kill(stopped, SIGSTOP), 0);
  int seen = 0;
  bool replaced = false;
  while (!replaced && msSince(t0) < taltest::kEventBoundMs) {
    rays.waitRay(1000, 20, &seen);   // keeps the client's output flowing
    drainLog(outFd, &log);
    std::map<int, pid_t> now = computeProcs(pid);
    replaced = now.count(1) && now[1] != stopped && !running(stopped);
  }
  const int replacedMs = msSince(t0);
  if (running(stopped)) kill(stopped, SIGCONT);
  ASSERT_TRUE(replaced) << "the stopped copy was not replaced\n" << log;
  EXPECT_TRUE(rays.waitRay(100, taltest::kEventBoundMs, &seen)) << "no full ray after the replacement\n" << log;
  EXPECT_TRUE(rays.waitRay(100, taltest::kEventBoundMs, &seen));
  printf("the stopped copy was replaced after %d ms; %d rays meanwhile\n", replacedMs, seen);
  EXPECT_TRUE(running(client)) << "the client lost an answer";
  EXPECT_TRUE(running(before[0])) << "the other copy was disturbed";

  int status = 0;
  ASSERT_TRUE(stopMain(pid, outFd, &log, &status)) << log;
  kill(client, SIGKILL);
  close(rays.fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  const std::string hung = "ZEL8/Proc-1 (PID " + std::to_string(stopped) + ") has not finished command";
  EXPECT_EQ(occurrences(log, hung), 1u) << log;
  EXPECT_EQ(occurrences(log, "has not finished command"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Unexpected ZEL8/Proc termination"), 0u) << log;
  EXPECT_EQ(log.find("while running"), std::string::npos) << log;
  close(outFd);
}

// SIGKILL of zel8main while a host asks for rays: its compute processes end
// (they do not keep the segments; within 1 s on a quiet machine, the time is
// printed), and the next zel8main in the
// same tree gets its segments, becomes operational, answers a new host
// client with full rays and stops in order.  The killed processes (zel8main
// and the client) may have died waiting in the word FIFO: that must not
// stall it for the next ones.
TEST_F(EndToEnd, KilledMainTakesItsComputeProcessesAlongAndTheNextStartWorks) {
  pid_t pid = -1, client = -1;
  int outFd = -1;
  std::string log;
  RayStream rays;
  ASSERT_NO_FATAL_FAILURE(startWithClient(&pid, &outFd, &log, &client, &rays));
  std::map<int, pid_t> copies = computeProcs(pid);
  ASSERT_EQ(copies.size(), 2u);

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  auto t0 = Clock::now();
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  for (const auto &[slot, copy] : copies) {
    while (running(copy)) {
      if (msSince(t0) >= taltest::kEventBoundMs) {
        // Not left behind: the copies of this test's zel8main, still by
        // that name (the orphans' parent is no longer zel8main).
        for (const auto &[s, c] : computeProcs(0))
          if (copies.count(s) && copies.at(s) == c) kill(c, SIGKILL);
        FAIL() << "copy " << slot << " outlived zel8main";
      }
      usleep(10000);
    }
  }
  printf("the compute processes ended %d ms after zel8main's kill\n", msSince(t0));
  kill(client, SIGKILL);
  close(rays.fd);
  close(outFd);

  ASSERT_NO_FATAL_FAILURE(startMain({"-procs", "2"}, &pid, &outFd, &log));
  EXPECT_EQ(log.find("already in use"), std::string::npos) << log;
  EXPECT_EQ(computeProcs(pid).size(), 2u);

  RayStream again;
  client = taltest::tool_start(&tree, "zel8rays", {"-n", "5", "-bins", "100", "-timeout", kClientTimeoutS, "-nonoise"}, &again.fd);
  ASSERT_GT(client, 0);
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(again.waitRay(100, taltest::kEventBoundMs)) << "ray " << k << "\n" << again.text;
  ASSERT_TRUE(taltest::wait_child(client, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << again.text;
  close(again.fd);

  ASSERT_TRUE(stopMain(pid, outFd, &log, &status)) << "no orderly stop\n" << log;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  close(outFd);
}

// CPU time (user + system) of a process in seconds, 0 when it is gone.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && in >> field; ++k) {
    if (k == 14) utime = std::stoull(field);
    if (k == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The pulses of the CPIs that zel8main took (its -showCPIs lines "CPI %3d:
// %3d-Pulses ... TS:first-last,age%"): the low 16 bits of each CPI's last
// pulse, in order, CPIs without pulses left out.
std::vector<int> cpiLastPulses(const std::string &log) {
  std::vector<int> last;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("CPI ");
    if (at == std::string::npos) continue;
    int number = 0, pulses = 0;
    if (sscanf(line.c_str() + at, "CPI %d: %d-Pulse", &number, &pulses) != 2 || pulses <= 0) continue;
    size_t ts = line.find("TS:", at);
    unsigned first = 0, end = 0;
    if (ts == std::string::npos || sscanf(line.c_str() + ts, "TS:%x-%x", &first, &end) != 2) continue;
    last.push_back(static_cast<int>(end & 0xFFFF));
  }
  return last;
}

// 3 kHz with 3,072 range bins of 2 words: the card's (I,Q) ring fills in
// about 25 ms, less than the ordinary 40 ms idle sleep of the IQ-Data
// thread.  One receiver card, and two cards in receiver mode 2 (the
// secondary card triggered by the primary, their pulses merged by time
// tag).  Rays of 25 pulses with a full hold-off: each CPI begins after the
// previous one (the CPI rule skips one pulse between them), so a processor
// that keeps up delivers PRF / 26 rays a second, asked for as one continuous
// request.  Most rays have all their bins valid, wrap-arounds stay few and
// the two receivers' pulses always align (a merge fails only after a card
// lost pulses to a wrap-around).  The ray rate is measured twice: rays
// counted over the wall-clock window, and PRF / the mean distance between
// the CPIs' last pulses (zel8main's own CPI lines over the same window); the
// two agree unless rays were delivered from a backlog of old pulses faster
// than pulses come (or pulses were left over), however slow the machine.
// How many rays are full, the wrap-arounds, the rates, the share of CPIs
// that follow the previous one directly and the compute processes' share of
// one core depend on the machine and its load: they are printed for the
// record (on a quiet machine every ray is full, no ring wraps and the rate
// is PRF / 26), while what holds however loaded the machine is asserted.
// The simulated bus master moves 400 MB/s (a card alone produces 74 MB/s here)
// and the trigger runs at the PRF.
struct ThreeKilohertzCase {
  const char *name;
  bool dual;
};
void PrintTo(const ThreeKilohertzCase &c, std::ostream *os) { *os << c.name; }

class ThreeKilohertz : public EndToEnd, public ::testing::WithParamInterface<ThreeKilohertzCase> {};

TEST_P(ThreeKilohertz, RaysOf3072Bins) {
  if (taltest::kSanitizerBuild) {
    GTEST_SKIP() << "3 kHz with 3,072 bins is a test of the full-speed build: the sanitizer build's simulated cards, "
                    "acquisition and compute processes fall behind the card's 25 ms ring by themselves (a ring "
                    "wrap-around every pass, hardly a ray)";
  }
  const bool dual = GetParam().dual;
  // The host link waits for a client held off by a loaded machine instead
  // of dropping ray words after the default second.
  const std::string cards = std::string("card zel8rx 0 rev=3\n") + (dual ? "card zel8rx 1 rev=3\n" : "") +
                            "card zel8tx 0\n"
                            "dma rate=400000000\n"
                            "fifo timeout=60000\n"
                            "trigger prf=3000\n"
                            "scenario seed=11 lambda=0.053\n"
                            "noise power=-70\n"
                            "target range=12 extent=4 power=-30 velocity=7.5 width=1\n";
  ASSERT_TRUE(taltest::sim_init(&tree, cards.c_str()));
  constexpr double kPrf = 3000;
  constexpr int kPulses = 25;
  auto nv = std::make_unique<zel8NV>();
  ASSERT_EQ(lim_bind_zel8("zel8NV", nv.get(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  nv->fprf = static_cast<float>(kPrf);
  for (zel8Pwdef &pw : nv->pwdefs) pw.fmaxprf = pw.fMaxInstPrf = static_cast<float>(kPrf);
  nv->opprm.isamp = kPulses;
  nv->iMinRayHoldoff = 100;
  if (dual) nv->__iRxMode = 2;
  ASSERT_EQ(lim_write_zel8NV(nullptr, nv.get()), TAL_SUCCESS);
  const int spacing = kPulses + 1;   // last pulse of one CPI to the last of the next

  std::vector<std::string> args = {"-procs", "2", "-showCPIs"};
  if (dual) args.insert(args.end(), {"-rxMode", "2"});
  pid_t pid = -1;
  int outFd = -1;
  std::string log;
  ASSERT_NO_FATAL_FAILURE(startMain(args, &pid, &outFd, &log));
  std::map<int, pid_t> copies = computeProcs(pid);
  ASSERT_EQ(copies.size(), 2u);

  // The window reads kRays rays (about 3.5 s); the client asks for far more
  // (about 15 minutes of them), so that it still runs when the window ends
  // however late the test looks, and is ended by a signal.
  constexpr int kBins = 3072, kRays = 400, kAsked = 100000;
  RayStream rays;
  pid_t client = taltest::tool_start(&tree, "zel8rays",
                                     {"-n", std::to_string(kAsked), "-bins", std::to_string(kBins), "-step", "1",
                                      "-timeout", kClientTimeoutS, "-nonoise", "-cont"},
                                     &rays.fd);
  ASSERT_GT(client, 0);
  const bool first = rays.waitRay(kBins, taltest::kEventBoundMs);  // the first full ray: the set-up has settled
  drainLog(outFd, &log);
  ASSERT_TRUE(first) << rays.text << log.substr(log.find("now operational"));
  double cpu0 = 0;
  for (const auto &[slot, copy] : copies) cpu0 += cpuSeconds(copy);
  const auto t0 = Clock::now();
  const size_t logFrom = log.size();
  // Whether every ray keeps up depends on the machine and on what else runs
  // on it (the simulated cards, the processor and its copies need about a
  // core and a half for one card).  Rays are counted over at most 30 s.
  // The count includes the rays before the first full one (under load the
  // first few can be empty): the window ends after the kRays-th ray.
  // The rule check below needs 50 CPIs at least: a machine too loaded to
  // give them in 30 s gets more time (bounded).  Rays are read in slices of
  // a second, so that the window's end is looked at while rays are not full.
  int full = 1, total = 1;
  auto windowMs = [&]() { return cpiLastPulses(log.substr(logFrom)).size() < 50 ? taltest::kEventBoundMs : 30000; };
  while (rays.lines < kRays && msSince(t0) < windowMs()) {
    int seen = 0;
    const bool got = rays.waitRay(kBins, std::max(1, std::min(1000, windowMs() - msSince(t0))), &seen, kRays);
    total += seen;
    drainLog(outFd, &log);
    if (got) full++;
    else if (rays.lines >= kRays || !running(client)) break;
  }
  const double wall = msSince(t0) / 1000.0;
  double cpu = -cpu0;
  for (const auto &[slot, copy] : copies) cpu += cpuSeconds(copy);
  drainLog(outFd, &log);
  const std::vector<int> last = cpiLastPulses(log.substr(logFrom));
  int followed = 0;
  long pulses = 0;
  for (size_t k = 1; k < last.size(); ++k) {
    const int d = (last[k] - last[k - 1]) & 0xFFFF;
    pulses += d;
    followed += d == spacing;
  }
  const double wallRate = (total - 1) / wall;
  const double pulseRate = pulses > 0 ? kPrf * static_cast<double>(last.size() - 1) / static_cast<double>(pulses) : 0;
  printf("3 kHz x %d bins x 2 words, %s: %d of %d rays full, %.1f rays/s (PRF / %d = %.1f; by the CPIs' pulses "
         "%.1f, %d of %zu CPIs right after the previous one), compute processes %.1f%% of one core\n",
         kBins, GetParam().name, full, total, wallRate, spacing, kPrf / spacing, pulseRate, followed,
         last.empty() ? size_t{0} : last.size() - 1, 100.0 * cpu / wall);
  // The request goes on: the client is still there and asks for more.
  EXPECT_TRUE(running(client)) << rays.text;
  // No ray takes fewer pulses than the CPI rule gives.
  ASSERT_GE(last.size(), 50u) << log.substr(logFrom);
  EXPECT_LE(pulseRate, kPrf / spacing * 1.001);
  // It ends by the signal, not on its own: its output is read to its end
  // meanwhile, so that it never waits for room to print a ray.
  kill(client, SIGTERM);
  std::string rest;
  taltest::read_until(rays.fd, "\x01never", taltest::kEventBoundMs, &rest);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(client, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << "the client ended with status 0x" << std::hex << status << std::dec << "\n" << rest.substr(rest.size() > 2000 ? rest.size() - 2000 : 0);
  close(rays.fd);
  ASSERT_TRUE(stopMain(pid, outFd, &log, &status)) << log;
  // A machine busy with other work can hold the thread off for the ring's
  // 25 ms now and then; a sleep past the fill time makes every pass wrap
  // (dozens a second, and no full ray at all).  The wrap-arounds are only
  // printed, but a merge never fails without a card having lost pulses to
  // one.
  const size_t wraps = occurrences(log, "(I,Q) data table wrap-around");
  const size_t unaligned = occurrences(log, "The two receivers' pulses cannot be aligned");
  printf("(I,Q) ring wrap-arounds: %zu, merges that failed: %zu\n", wraps, unaligned);
  EXPECT_LE(unaligned, wraps) << log;
  // Counted rays and the pulses they took tell the same rate (no backlog),
  // as long as the stream's pulse numbers count every pulse of the PRF: a
  // wrap-around drops pulses unnumbered.  A ray or two at the ends of the
  // window weigh little only over a hundred rays or more.
  if (wraps == 0 && total >= 100) {
    EXPECT_NEAR(wallRate, pulseRate, 0.15 * pulseRate);
  }
  close(outFd);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ThreeKilohertz,
                         ::testing::Values(ThreeKilohertzCase{"one receiver", false},
                                           ThreeKilohertzCase{"two receivers", true}),
                         [](const ::testing::TestParamInfo<ThreeKilohertzCase> &info) {
                           return info.param.dual ? std::string("TwoReceivers") : std::string("OneReceiver");
                         });

} // namespace
