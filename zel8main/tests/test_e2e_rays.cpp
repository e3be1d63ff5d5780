// The whole signal processor on simulated cards: zel8main with its compute
// processes starts, a host client asks for rays through the word FIFO and
// gets moments of the simulated echoes, and a stop signal shuts it down in
// order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

class EndToEnd : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {"zel8_global",    "zel8_mmproc",    "zel8_ctshare",   "zel8_global_cluster", "tavo_rtq_buffer",
            "tavo_antenna",   "libs_antenna_cluster", "tavo_pedsim", "zel8ts_mutex",     "zel8ts_ctrl-0",
            "zel8ts_data-0",  "zel8ts_ctrl-1",  "zel8ts_data-1",  "zel8ts_ctrl-2",       "zel8ts_data-2"};
  }

  // Starts zel8main with its standard output and error on a pipe.
  pid_t startMain(const std::vector<std::string> &args, int *outFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<std::string> argv = {std::string(taltest::build_bin_dir()) + "zel8main"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork_child([&]() {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> v;
      for (auto &a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
      return 127;
    });
    close(fds[1]);
    *outFd = fds[0];
    return pid;
  }
};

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

TEST_F(EndToEnd, RaysOfASimulatedEchoAndAnOrderlyStop) {
  // One strong target from 10 to 14 km receding at 7.5 m/s over little noise.
  ASSERT_TRUE(taltest::sim_init(&tree,
                                "card zel8rx 0 rev=3\n"
                                "card zel8tx 0\n"
                                "scenario seed=11 lambda=0.053\n"
                                "noise power=-70\n"
                                "target range=12 extent=4 power=-30 velocity=7.5 width=1\n"));
  int outFd = -1;
  pid_t pid = startMain({"-procs", "2"}, &outFd);
  ASSERT_GT(pid, 0);
  std::string log;
  ASSERT_TRUE(taltest::read_until(outFd, "now operational", 30000, &log)) << log;

  taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", {"-n", "3", "-bins", "100", "-nonoise"}, 60000);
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

  kill(pid, SIGTERM);
  int status = 0;
  std::string rest;
  taltest::read_until(outFd, "\x01never", 10000, &rest);
  ASSERT_TRUE(taltest::wait_child(pid, 15000, &status)) << log << rest;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log << rest;
  close(outFd);
}

} // namespace
