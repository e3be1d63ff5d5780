// The main job's radar and its receiver card: card diagnostics run against
// the running processor refuse the cards it holds (naming it) while its rays
// go on; a card reset or stopped under the processor is reported once and
// restarted, and rays come again without a restart of the processor; a bus
// stall of any length is one report that gives its length, and the errors
// it causes are not repeated pass after pass.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

using systest::read_file;
using systest::Shell;

using Clock = std::chrono::steady_clock;

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// One ray line of zel8rays: number, azimuth, elevation, valid bins.
struct Ray {
  int number = 0;
  int valid = 0;
};

class RadarCards : public systest::RadarTest {
protected:
  void TearDown() override {
    stopRays();
    RadarTest::TearDown();
  }

  // zel8rays asking for rays without end (continuous PROC), its output
  // collected as it comes.
  void startRays() {
    rays = taltest::tool_start(&tree, "zel8rays",
                               {"-n", "100000", "-bins", "200", "-cont", "-nonoise", "-timeout",
                                std::to_string(taltest::kEventBoundMs / 1000)},
                               &raysFd, true);
    ASSERT_GT(rays, 0);
  }
  void stopRays() {
    if (rays > 0) {
      kill(rays, SIGTERM);
      int status = 0;
      if (!taltest::wait_child(rays, taltest::kEventBoundMs, &status)) {
        kill(rays, SIGKILL);
        taltest::wait_child(rays, taltest::kEventBoundMs, &status);
      }
      rays = -1;
    }
    if (raysFd >= 0) close(raysFd);
    raysFd = -1;
  }
  void drain() {
    pollfd p{raysFd, POLLIN, 0};
    char buf[65536];
    while (raysFd >= 0 && poll(&p, 1, 0) > 0) {
      ssize_t got = read(raysFd, buf, sizeof buf);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
  }
  std::vector<Ray> parsed() {
    drain();
    std::vector<Ray> list;
    static const std::regex line(R"((^|\n) *(\d+) +(-?[\d.]+) +(-?[\d.]+) +(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
      list.push_back(Ray{std::stoi((*it)[2]), std::stoi((*it)[5])});
    return list;
  }
  // Waits (bounded) until n rays with data have come after ray `after`.
  bool raysWithData(size_t after, int n, int timeoutMs = taltest::kEventBoundMs) {
    return systest::wait_for(
        [&] {
          int good = 0;
          for (const Ray &r : parsed())
            if (static_cast<size_t>(r.number) > after && r.valid > 0) good++;
          return good >= n;
        },
        timeoutMs);
  }
  // The end of zel8rays' output (its rays and its own last words).
  std::string raysTail() {
    drain();
    return "zel8rays:\n" + out.substr(out.size() > 3000 ? out.size() - 3000 : 0) + "\n";
  }
  size_t lastRay() {
    std::vector<Ray> list = parsed();
    return list.empty() ? 0 : static_cast<size_t>(list.back().number);
  }
  // The processor's log from a given length on, once text is in it (bounded).
  bool logHas(size_t from, const std::string &text, int timeoutMs = taltest::kEventBoundMs) {
    return systest::wait_for(
        [&] {
          drain();  // zel8rays must never block on a full pipe meanwhile
          return log("zel8main").find(text, from) != std::string::npos;
        },
        timeoutMs);
  }
  std::string inject(const std::string &fault) {
    taltest::ToolRun r = taltest::tool_run(&tree, "vezsim", {"inject", "zel8rx-0", fault});
    EXPECT_EQ(r.code(), 0) << fault << ": " << r.err;
    return r.err;
  }

  pid_t rays = -1;
  int raysFd = -1;
  std::string out;
};

// As the guide shows it: the diagnostics of the processor's receiver and
// I/O card against the running tree.  Both cards are the processor's: the
// diagnostics refuse them, naming zel8main and its process id, end with a
// failure status and never claim success; the processor's rays go on.
// With -takeover the diagnostics may have the card, and the processor,
// whose card was reset and driven under it, comes back by itself.
TEST_F(RadarCards, DiagnosticsRefuseTheProcessorsCardsAndRaysGoOn) {
  startRays();
  ASSERT_TRUE(raysWithData(0, 5)) << out << log("zel8main");
  const std::string pid = read_file(tree.root + "/pid/zel8main");
  ASSERT_FALSE(pid.empty());
  const std::string holder = "in use by zel8main (pid " + std::to_string(std::stoi(pid)) + ")";

  Shell diags = systest::shell(&tree, "'" + systest::bin("carddiags") + "' zel8rx-0 kx44-0", taltest::kEventBoundMs);
  ASSERT_TRUE(diags.ended) << diags.out;
  EXPECT_EQ(diags.code, 1) << diags.out;
  EXPECT_NE(diags.out.find("zel8rx-0 is " + holder), std::string::npos) << diags.out;
  EXPECT_NE(diags.out.find("kx44-0 is " + holder), std::string::npos) << diags.out;
  EXPECT_EQ(diags.out.find("All Tests Ran Successfully"), std::string::npos) << diags.out;
  EXPECT_EQ(diags.out.find("Testing  zel8rx-0"), std::string::npos) << "the card was tested:\n" << diags.out;

  // Rays keep their data after the refusal.
  const size_t seen = lastRay();
  EXPECT_TRUE(raysWithData(seen, 10)) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  const size_t logFrom = log("zel8main").size();

  // Taken over: the card is reset and tested under the processor, which
  // reports its receiver once and has its rays back without a restart.
  Shell taken = systest::shell(&tree, "'" + systest::bin("carddiags") + "' -takeover zel8rx-0", taltest::kEventBoundMs);
  ASSERT_TRUE(taken.ended) << taken.out;
  EXPECT_NE(taken.out.find("zel8rx-0: taken over from zel8main"), std::string::npos) << taken.out;
  EXPECT_NE(taken.out.find("Testing  zel8rx-0"), std::string::npos) << taken.out;
  const size_t after = lastRay();
  EXPECT_TRUE(raysWithData(after, 10)) << log("zel8main").substr(logFrom);
  EXPECT_TRUE(systest::alive(std::stoi(pid)));
  // The processor holds its card again: the next diagnostics are refused.
  Shell again = systest::shell(&tree, "'" + systest::bin("carddiags") + "' zel8rx-0", taltest::kEventBoundMs);
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_NE(again.out.find("zel8rx-0 is " + holder), std::string::npos) << again.out;
}

// A receiver that stops delivering under the running processor (reset by
// another program, or its pulse engine stopped) is reported once, restarted
// by the processor, and its rays have data again; the processor still
// answers its terminal.  The count of dropped pulses is never negative.
TEST_F(RadarCards, AStoppedOrResetCardIsReportedOnceAndRaysComeBack) {
  startRays();
  ASSERT_TRUE(raysWithData(0, 5)) << out << log("zel8main");
  for (const char *fault : {"reset", "stop"}) {
    SCOPED_TRACE(fault);
    const size_t logFrom = log("zel8main").size();
    inject(fault);
    ASSERT_TRUE(logHas(logFrom, "delivered no pulse")) << log("zel8main").substr(logFrom);
    ASSERT_TRUE(logHas(logFrom, "delivers pulses again")) << log("zel8main").substr(logFrom);
    const size_t after = lastRay();
    EXPECT_TRUE(raysWithData(after, 10)) << raysTail() << log("zel8main").substr(logFrom);
    const std::string said = log("zel8main").substr(logFrom);
    EXPECT_EQ(count(said, "delivered no pulse"), 1u) << said;
    EXPECT_FALSE(std::regex_search(said, std::regex("-[0-9]+ pulses dropped"))) << said;
    EXPECT_EQ(said.find("Pulse header table wrap-around"), std::string::npos) << said;
    EXPECT_EQ(said.find("No room to store"), std::string::npos) << said;
  }
  stopRays();
  Shell tty = systest::shell(&tree, "'" + systest::bin("zel8tty") + "' -timeout " + std::to_string(taltest::kEventBoundMs) +
                                        " -k '\\e' -w 'ZEL8> '",
                             2 * taltest::kEventBoundMs);
  EXPECT_EQ(tty.code, 0) << tty.out;
}

// Bus stalls of half a second to four seconds: each is one report with its
// length (at least the stall), whether the card overran its ring meanwhile
// or not; no busy errors, no pulse left without its words; rays go on.
TEST_F(RadarCards, EachBusStallIsOneReportWithItsLength) {
  startRays();
  ASSERT_TRUE(raysWithData(0, 5)) << out << log("zel8main");
  for (int ms : {500, 2000, 4000}) {
    SCOPED_TRACE(ms);
    const size_t logFrom = log("zel8main").size();
    inject("dma-stall=" + std::to_string(ms));
    ASSERT_TRUE(logHas(logFrom, "stalled for")) << log("zel8main").substr(logFrom);
    const size_t after = lastRay();
    EXPECT_TRUE(raysWithData(after, 10)) << raysTail() << log("zel8main").substr(logFrom);
    const std::string said = log("zel8main").substr(logFrom);
    EXPECT_EQ(count(said, "stalled for"), 1u) << said;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex(R"(stalled for (\d+) ms)"))) << said;
    EXPECT_GE(std::stoi(m[1]), ms) << said;
    EXPECT_EQ(said.find("Device or resource busy"), std::string::npos) << said;
    EXPECT_EQ(said.find("No DMA data remaining"), std::string::npos) << said;
    EXPECT_FALSE(std::regex_search(said, std::regex("-[0-9]+ pulses dropped"))) << said;
  }
}

} // namespace
