// Rays whose bins stay in step with their pulses while the card's (I,Q)
// ring is overrun: at 3 kHz with 3,072 bins of 2 words the ring holds 25 ms
// of pulses, so a bus master held off the bus for half a second (the
// simulator's dma-stall fault) comes back to a ring the card has filled
// many times over.  The processor must notice it, say so once, and start
// its acquisition again; no ray may carry words of later pulses in place of
// its own (every bin would move by the ring's remainder).  The simulator's
// observer verbs (truth, status) run meanwhile, as the guide suggests.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tal/zel8_setup.h"
#include "main_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

using Clock = std::chrono::steady_clock;
int msSince(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class Overrun : public MainOnCards {
protected:
  pid_t client = -1;
  int clientFd = -1;

  void TearDown() override {
    if (client > 0) {
      kill(client, SIGTERM);
      if (!taltest::wait_child(client, taltest::kEventBoundMs, nullptr)) {
        kill(client, SIGKILL);
        taltest::wait_child(client, taltest::kEventBoundMs, nullptr);
      }
    }
    if (clientFd >= 0) close(clientFd);
    MainOnCards::TearDown();
  }
};

// Waits (bounded) until text appears in what fd gives, draining the other pipe.
bool waitFor(int fd, std::string *log, const std::string &text, int otherFd, std::string *other, int timeoutMs) {
  const auto t0 = Clock::now();
  while (log->find(text) == std::string::npos) {
    if (msSince(t0) > timeoutMs) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {otherFd, POLLIN, 0}};
    poll(p, 2, 100);
    drain(fd, log);
    drain(otherFd, other);
  }
  return true;
}

// One ray of zel8rays -p dbz -every 1: its dBZ per output bin (NaN: no data).
struct Ray {
  int number = 0;
  std::vector<double> dbz;
};

std::vector<Ray> parseRays(const std::string &out) {
  std::vector<Ray> rays;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || !isdigit(static_cast<unsigned char>(first[0]))) continue;
    Ray r;
    r.number = std::stoi(first);
    std::string skip;
    for (int i = 0; i < 7; i++) words >> skip;   // az el valid, then the peak's four fields
    std::string t;
    while (words >> t) r.dbz.push_back(t == "." ? NAN : std::stod(t));
    rays.push_back(r);
  }
  return rays;
}

TEST_F(Overrun, StalledBusMasterAndObserversNeverShiftTheBins) {
  // Two targets of different extent, so that a shift of any size moves an
  // edge: 12-16 km and 30-31 km, 40 and 35 dB over the noise.
  ASSERT_TRUE(taltest::sim_init(&tree,
                                "card zel8rx 0 rev=3\n"
                                "card zel8tx 0\n"
                                "trigger prf=3000\n"
                                // The host link waits for a client held off by a
                                // loaded machine (this test's own reading among
                                // them) instead of dropping ray words after the
                                // default second.
                                "fifo timeout=60000\n"
                                "scenario seed=11 lambda=0.053\n"
                                "noise power=-70\n"
                                "target range=12 extent=4 power=-30 velocity=7.5 width=1\n"
                                "target range=30 extent=1 power=-35 velocity=-5 width=1\n"));
  constexpr double kPrf = 3000;
  auto nv = std::make_unique<zel8NV>();
  ASSERT_EQ(lim_bind_zel8("zel8NV", nv.get(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  nv->fprf = static_cast<float>(kPrf);
  for (zel8Pwdef &pw : nv->pwdefs) pw.fmaxprf = pw.fMaxInstPrf = static_cast<float>(kPrf);
  nv->opprm.isamp = 25;
  ASSERT_EQ(lim_write_zel8NV(nullptr, nv.get()), TAL_SUCCESS);

  ASSERT_NO_FATAL_FAILURE(runMain({"-procs", "2"}));
  const size_t logFrom = log.size();

  // 3,072 bins a ray, one bin per mask unit, as one continuous request;
  // the noise records are left at the set-up's level so that every bin has data.
  constexpr int kBins = 3072;
  client = taltest::tool_start(&tree, "zel8rays",
                               {"-n", "100000", "-bins", std::to_string(kBins), "-step", "1", "-timeout", std::to_string(taltest::kEventBoundMs / 1000),
                                "-nonoise", "-cont", "-p", "dbz", "-every", "1"},
                               &clientFd);
  ASSERT_GT(client, 0);
  std::string out;
  // Rays so far, counted on from where the last count stopped (a ray line
  // of 3,072 bins is some 20 kB: parsing all of them again at every wake
  // costs more CPU than a loaded machine gives the test).
  size_t counted = 0, countedTo = 0;
  auto rayCount = [&]() {
    for (size_t nl; (nl = out.find('\n', countedTo)) != std::string::npos; countedTo = nl + 1) {
      const size_t at = out.find_first_not_of(" \t", countedTo);
      if (at < nl && isdigit(static_cast<unsigned char>(out[at]))) counted++;
    }
    return counted;
  };
  auto waitRays = [&](size_t n, int timeoutMs) {
    const auto t0 = Clock::now();
    while (rayCount() < n && msSince(t0) < timeoutMs) {
      pollfd p[2] = {{clientFd, POLLIN, 0}, {outFd, POLLIN, 0}};
      poll(p, 2, 100);
      drain(clientFd, &out);
      drain(outFd, &log);
    }
    return rayCount() >= n;
  };
  ASSERT_TRUE(waitRays(5, taltest::kEventBoundMs)) << out << log.substr(logFrom);

  // The observers, several times over while rays come.
  for (int i = 0; i < 3; i++) {
    taltest::ToolRun truth = taltest::tool_run(&tree, "vezsim", {"truth"});
    EXPECT_EQ(truth.code(), 0) << truth.err;
    taltest::ToolRun status = taltest::tool_run(&tree, "vezsim", {"status"});
    EXPECT_EQ(status.code(), 0) << status.err;
    drain(clientFd, &out);
    drain(outFd, &log);
  }
  const size_t beforeStall = rayCount();
  ASSERT_TRUE(waitRays(beforeStall + 40, taltest::kEventBoundMs)) << log.substr(logFrom);
  // Up to here the bus master has its default rate, which must carry the
  // card's 74 MB/s: wrap-arounds and overruns stay rare (a loaded machine
  // may hold the acquisition thread off for the ring's 25 ms now and then;
  // a bus too slow for the card gives dozens a second).  Only at full speed:
  // the sanitizer build's acquisition thread falls behind the card's ring
  // by itself, so there the figure is only printed.
  drain(outFd, &log);
  const std::string early = log.substr(logFrom);
  const size_t earlyLosses =
      occurrences(early, "(I,Q) data table wrap-around") + occurrences(early, "(I,Q) data overrun");
  const size_t earlyRays = rayCount();
  printf("before the stall: %zu rays, %zu wrap-arounds or overruns%s\n", earlyRays, earlyLosses,
         taltest::kSanitizerBuild ? " (not checked in the sanitizer build: a figure of the full-speed build)" : "");
  if (!taltest::kSanitizerBuild) {
    EXPECT_LE(earlyLosses, earlyRays / 10) << early;
  }

  // The stall: the next transfer of the card ends half a second late.
  taltest::ToolRun inject = taltest::tool_run(&tree, "vezsim", {"inject", "zel8rx-0", "dma-stall=500"});
  ASSERT_EQ(inject.code(), 0) << inject.err;
  EXPECT_TRUE(waitFor(outFd, &log, "(I,Q) data overrun", clientFd, &out, taltest::kEventBoundMs)) << log.substr(logFrom);
  // Rays go on after the restart.
  const size_t afterStall = rayCount();
  ASSERT_TRUE(waitRays(afterStall + 30, taltest::kEventBoundMs)) << log.substr(logFrom);

  kill(client, SIGTERM);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(client, taltest::kEventBoundMs, &status));
  client = -1;
  drain(clientFd, &out);
  drain(outFd, &log);

  // Where the echoes are, from the simulator (output bin k is sample k + 1).
  const taltest::simTruth truth = taltest::sim_truth();
  std::set<int> echo;
  for (const auto &[sample, b] : truth.bins) echo.insert(sample - 1);
  ASSERT_GT(echo.size(), 30u);
  const std::vector<Ray> rays = parseRays(out);
  ASSERT_GE(rays.size(), afterStall + 30);

  // Per ray: the level of the noise-only bins (their dBZ less 20 log10 of
  // the range, which the calibration adds); a bin inside an echo (its edges
  // aside) below 10 dB over it, or one away from the echoes more than 20 dB
  // over it, is out of place.  An echo 1 m/s wide gives a 25-pulse ray only
  // one or two independent samples, so a bin inside fades below 10 dB (of
  // its 35-40 dB) now and then (about 0.1 % of bins); a ray whose samples
  // belong to other pulses moves every bin by the ring's remainder (about
  // 2,000 bins here) and puts dozens out of place.  More than 4 in a ray
  // count as a shift.
  constexpr int kMaxStray = 4;
  int shifted = 0, checked = 0;
  std::string first;
  for (const Ray &r : rays) {
    if (r.dbz.size() != static_cast<size_t>(kBins)) continue;
    std::vector<double> noise;
    // Range of a bin from the spacing of the truth's bins (uniform mask).
    const auto a = truth.bins.begin(), b = std::prev(truth.bins.end());
    const double kmPerBin = (b->second.km - a->second.km) / (b->first - a->first);
    auto km = [&](int k) { return a->second.km + (k + 1 - a->first) * kmPerBin; };
    for (int k = 0; k < kBins; k++) {
      bool near = false;
      for (int j = k - 2; j <= k + 2; j++) near = near || echo.count(j);
      if (!near && km(k) > 1 && !std::isnan(r.dbz[k])) noise.push_back(r.dbz[k] - 20 * std::log10(km(k)));
    }
    if (noise.size() < 100) continue;
    std::nth_element(noise.begin(), noise.begin() + noise.size() / 2, noise.end());
    const double level = noise[noise.size() / 2];
    int bad = 0;
    for (int k = 0; k < kBins; k++) {
      if (km(k) <= 1) continue;
      const bool inside = echo.count(k - 1) && echo.count(k) && echo.count(k + 1);
      bool near = false;
      for (int j = k - 2; j <= k + 2; j++) near = near || echo.count(j);
      const double snr = std::isnan(r.dbz[k]) ? -100 : r.dbz[k] - 20 * std::log10(km(k)) - level;
      if (inside && snr < 10) bad++;
      if (!near && snr > 20) bad++;
    }
    checked++;
    if (bad > kMaxStray) {
      shifted++;
      if (first.empty()) first = "ray " + std::to_string(r.number) + ": " + std::to_string(bad) + " bins out of place";
    }
  }
  printf("rays checked: %d (observers and stall after ray %zu and %zu), out of place: %d\n", checked, beforeStall,
         afterStall, shifted);
  EXPECT_GE(checked, static_cast<int>(afterStall + 20));
  EXPECT_EQ(shifted, 0) << first << "\n" << log.substr(logFrom);
  // The overrun is said once, with the pulses it cost (a loaded machine may
  // add overruns of its own, each said once as well).
  const size_t lines = occurrences(log.substr(logFrom), "(I,Q) data overrun");
  EXPECT_GE(lines, 1u);
  const size_t at = log.find("(I,Q) data overrun", logFrom);
  if (at != std::string::npos) printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
  EXPECT_NE(log.find("pulses dropped", logFrom), std::string::npos) << log.substr(logFrom);
}

} // namespace
