// The main job's radar as zel8rays sees it after other clients: a
// continuous client ended by a signal, an export client that set a ray
// header of its own, a receiver taken over by another program and a
// receiver whose noise is at full scale.  The rays are compared with what
// the card simulator says of its scenario (vezsim truth): no valid bin
// outside its echoes, the noise level within 1.5 dB of its noise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export_client.h"
#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "vez/vez.h"

namespace {

using systest::ExportClient;
using systest::read_file;
using systest::Shell;
using systest::wait_for;

constexpr int BINS = 100;   // zel8rays -bins 100 at its default step: output bin k is sample k + 1

// One ray line of zel8rays -every 1.
struct RayLine {
  int number = 0;
  double az = NAN, el = NAN;
  int valid = -1;
  bool empty = false;
  std::vector<bool> bins;   // a value in the output bin
  double seconds = 0;       // when the test read it (continuous clients)
};

bool parseRayLine(const std::string &line, RayLine *r) {
  std::istringstream words(line);
  std::string first;
  if (!(words >> first) || first.empty() || !isdigit(static_cast<unsigned char>(first[0]))) return false;
  r->number = std::stoi(first);
  std::string peak, skip;
  if (!(words >> r->az >> r->el >> r->valid >> peak >> skip >> skip >> skip)) return false;
  r->empty = peak == "empty";
  for (std::string t; words >> t;) r->bins.push_back(t != ".");
  return true;
}

struct Client {
  bool haveLevel = false;
  double noise = NAN;
  std::string noiseLine;
  std::vector<RayLine> rays;
};

Client parseClient(const std::string &out) {
  Client c;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# noise sample:", 0) == 0) {
      c.noiseLine = line;
      c.haveLevel = sscanf(line.c_str(), "# noise sample: %lf dBFS", &c.noise) == 1;
      continue;
    }
    RayLine r;
    if (parseRayLine(line, &r)) c.rays.push_back(r);
  }
  return c;
}

// Signed difference of two azimuths in degrees, -180..180.
double azDiff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A running zel8rays whose ray lines are read as they come, each stamped
// with the time it was read.
struct RunningClient {
  pid_t pid = -1;
  int fd = -1;
  std::string partial, text;
  std::vector<RayLine> rays;
  void poll(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&p, 1, ms) <= 0) return;
    char buf[65536];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return;
    const double t = nowSeconds();
    partial.append(buf, static_cast<size_t>(got));
    text.append(buf, static_cast<size_t>(got));
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      RayLine r;
      if (parseRayLine(partial.substr(0, nl), &r)) {
        r.seconds = t;
        rays.push_back(r);
      }
      partial.erase(0, nl + 1);
    }
  }
  // Reads until pred holds (bounded); true when it does.
  bool until(const std::function<bool()> &pred, int ms) {
    const double end = nowSeconds() + ms / 1000.0;
    while (!pred()) {
      if (nowSeconds() > end) return false;
      poll(20);
    }
    return true;
  }
  size_t count(const std::function<bool(const RayLine &)> &which, size_t from = 0) const {
    size_t n = 0;
    for (size_t i = from; i < rays.size(); i++) n += which(rays[i]);
    return n;
  }
  // SIGTERM, and the end waited for (bounded; SIGKILL after that).
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (!taltest::wait_child(pid, taltest::kEventBoundMs, nullptr)) {
        kill(pid, SIGKILL);
        taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
      }
      pid = -1;
    }
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~RunningClient() { stop(); }
};

class MainTreeClient : public systest::RadarTest {
protected:
  void TearDown() override {
    if (holder > 0) release();
    systest::stop_child(&server);
    RadarTest::TearDown();
    for (int fd : {ready[0], ready[1], done[0], done[1]})
      if (fd >= 0) close(fd);
  }

  // The echoes of the scenario: output bins whose sample the truth lists.
  void readTruth() {
    truth = taltest::sim_truth();
    for (const auto &entry : truth.bins) echo.insert(entry.first - 1);
    ASSERT_FALSE(echo.empty()) << "vezsim truth lists no echo";
  }
  // A bin next to an echo: its edges may spill into the neighbours.
  bool nearEcho(int k) const {
    for (int j = k - 2; j <= k + 2; j++)
      if (echo.count(j)) return true;
    return false;
  }
  // Every valid bin of the rays lies at an echo; empty rays have none.
  void expectRaysOfTheScenario(const std::vector<RayLine> &rays, const std::string &out) {
    int withData = 0;
    for (const RayLine &r : rays) {
      SCOPED_TRACE("ray " + std::to_string(r.number));
      ASSERT_EQ(r.bins.size(), static_cast<size_t>(BINS)) << out;
      int valid = 0;
      for (int k = 0; k < BINS; k++) {
        if (!r.bins[k]) continue;
        valid++;
        EXPECT_TRUE(nearEcho(k)) << "a value in output bin " << k << ", where the scenario has no echo\n" << out;
      }
      EXPECT_EQ(valid, r.valid) << out;
      if (r.empty) {
        EXPECT_EQ(valid, 0) << out;
      }
      withData += valid > 0;
    }
    EXPECT_GT(withData, 0) << "no ray with data\n" << out;
  }

  taltest::ToolRun rays(std::vector<std::string> args) {
    args.insert(args.end(), {"-bins", std::to_string(BINS), "-every", "1", "-timeout", "20"});
    return taltest::tool_run(&tree, "zel8rays", args, 2 * taltest::kEventBoundMs);
  }
  void startClient(RunningClient *c, std::vector<std::string> args) {
    args.insert(args.end(), {"-bins", std::to_string(BINS), "-every", "1", "-timeout", "20"});
    c->pid = taltest::tool_start(&tree, "zel8rays", args, &c->fd, true);
    ASSERT_GT(c->pid, 0);
  }

  // Another program takes the receiver over (as the card diagnostics do
  // with -takeover) and holds it until release().
  void takeOver() {
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const int r = ready[1], d = done[0];
    holder = taltest::tree_fork(&tree, [r, d] {
      vezWin *win = nullptr;
      int32_t bytes = 0, fd = -1;
      const char c = iVezMapDeviceAs("/dev/vez/zel8rx-0", 64, VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER, &win, &bytes,
                                     &fd) == TAL_SUCCESS ? 'y' : 'n';
      if (write(r, &c, 1) != 1) return 1;
      char x;
      const bool told = read(d, &x, 1) == 1;
      if (win) VezUnmapDevice(win, bytes, fd);
      return told ? 0 : 2;
    });
    ASSERT_GT(holder, 0);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_GT(poll(&p, 1, taltest::kEventBoundMs), 0) << "the taking program did not answer";
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y') << "the receiver could not be taken over";
  }
  void release() {
    if (holder <= 0) return;
    if (write(done[1], "x", 1) != 1) kill(holder, SIGKILL);
    if (!taltest::wait_child(holder, taltest::kEventBoundMs, nullptr)) {
      kill(holder, SIGKILL);
      taltest::wait_child(holder, taltest::kEventBoundMs, nullptr);
    }
    holder = -1;
  }

  // The export server on a free port, its output in a file of the tree.
  void startServer() {
    port = taltest::free_tcp_port();
    ASSERT_GT(port, 0);
    server = systest::start_export_server(&tree, port);
    ASSERT_GT(server, 0);
  }
  // The server's connection children (its first thread's list).
  std::string serverChildren() {
    std::string c = read_file("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
    while (!c.empty() && (c.back() == ' ' || c.back() == '\n')) c.pop_back();
    return c;
  }

  taltest::simTruth truth;
  std::set<int> echo;
  pid_t holder = -1, server = -1;
  int ready[2] = {-1, -1}, done[2] = {-1, -1};
  int port = 0;
};

// A continuous client ended by SIGTERM leaves its request running; the next
// client gets in step first: its noise level is the one measured before,
// and its rays are the scenario's.  Three times over.
TEST_F(MainTreeClient, ContinuousClientEndedBySignalLeavesTheNextInStep) {
  ASSERT_NO_FATAL_FAILURE(readTruth());
  taltest::ToolRun first = rays({"-n", "3"});
  ASSERT_EQ(first.code(), 0) << first.out << first.err;
  const Client before = parseClient(first.out);
  ASSERT_TRUE(before.haveLevel) << first.out;
  EXPECT_NEAR(before.noise, truth.noiseDbfs, 1.5) << first.out;

  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      RunningClient cont;
      ASSERT_NO_FATAL_FAILURE(startClient(&cont, {"-n", "100000", "-cont", "-nonoise"}));
      ASSERT_TRUE(cont.until([&] { return cont.rays.size() >= 20; }, taltest::kEventBoundMs)) << cont.text;
      cont.stop();   // SIGTERM in the middle of the stream
    }
    taltest::ToolRun next = rays({"-n", "5"});
    ASSERT_EQ(next.code(), 0) << next.out << next.err;
    const Client c = parseClient(next.out);
    ASSERT_TRUE(c.haveLevel) << next.out;
    EXPECT_NEAR(c.noise, before.noise, 1.5) << next.out;
    ASSERT_EQ(c.rays.size(), 5u) << next.out;
    expectRaysOfTheScenario(c.rays, next.out);
  }
}

// An export client sets a 5-word ray header (CFGHDR 0x21) through the
// export server and leaves; the next zel8rays reads every ray right.
TEST_F(MainTreeClient, HeaderSetByAnExportClientDoesNotShiftTheRays) {
  ASSERT_NO_FATAL_FAILURE(readTruth());
  ASSERT_NO_FATAL_FAILURE(startServer());
  {
    ExportClient c;
    ASSERT_TRUE(wait_for([&] { return c.connectTo(port); }, taltest::kStartBoundMs))
        << read_file(tree.root + "/ProcExport.out");
    ASSERT_EQ(c.packet().rfind("Ack|", 0), 0u);
    ASSERT_TRUE(c.send("OPEN|"));
    ASSERT_EQ(c.packet().rfind("Ack|", 0), 0u);
    ASSERT_TRUE(c.send("WRIT|" + systest::wordBytes({31 | (2 << 5), 0x21, 0})));
    ASSERT_EQ(c.packet().rfind("Ack|", 0), 0u);
    // The processor runs that header: GPARM word 42.
    ASSERT_TRUE(c.send("WRIT|" + systest::wordBytes({9})));
    ASSERT_EQ(c.packet().rfind("Ack|", 0), 0u);
    ASSERT_TRUE(c.send("READ|128|"));
    const std::string block = c.packet();
    ASSERT_EQ(block.size(), 4u + 128u) << block.substr(0, 40);
    const auto word = [&](int k) {
      return static_cast<uint16_t>(static_cast<uint8_t>(block[4 + 2 * k]) | static_cast<uint8_t>(block[5 + 2 * k]) << 8);
    };
    ASSERT_EQ(word(0), 0x9000);
    ASSERT_EQ(word(42), 0x21);
  }
  // The connection's child has ended: the processor is free.
  ASSERT_TRUE(wait_for([&] { return serverChildren().empty(); }, taltest::kEventBoundMs));

  taltest::ToolRun run = rays({"-n", "5"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  const Client c = parseClient(run.out);
  ASSERT_TRUE(c.haveLevel) << run.out;
  EXPECT_NEAR(c.noise, truth.noiseDbfs, 1.5) << run.out;
  ASSERT_EQ(c.rays.size(), 5u) << run.out;
  expectRaysOfTheScenario(c.rays, run.out);
  for (const RayLine &r : c.rays) EXPECT_NEAR(r.el, 0.5, 0.2) << "the antenna scans at 0.5 degrees\n" << run.out;
}

// While another program holds the receiver: the noise sample is refused,
// and zel8rays says so instead of printing a level; the rays are empty and
// carry the antenna's angles at their time, not the last valid ray's.
TEST_F(MainTreeClient, TakenOverReceiverGivesNoNoiseLevelAndEmptyRaysAtCurrentAngles) {
  ASSERT_NO_FATAL_FAILURE(readTruth());
  taltest::ToolRun first = rays({"-n", "2"});
  ASSERT_EQ(first.code(), 0) << first.out << first.err;
  ASSERT_TRUE(parseClient(first.out).haveLevel) << first.out;

  ASSERT_NO_FATAL_FAILURE(takeOver());
  const size_t logFrom = log("zel8main").size();
  taltest::ToolRun during = rays({"-n", "2"});
  ASSERT_EQ(during.code(), 0) << during.out << during.err;
  const Client c = parseClient(during.out);
  EXPECT_FALSE(c.haveLevel) << "a refused sample printed as a level:\n" << during.out << log("zel8main").substr(logFrom);
  EXPECT_NE(c.noiseLine.find("not a measurement"), std::string::npos) << during.out;
  EXPECT_NE(log("zel8main").find("Noise sample refused", logFrom), std::string::npos) << log("zel8main").substr(logFrom);
  for (const RayLine &r : c.rays) EXPECT_TRUE(r.empty) << during.out;

  // Rays through the rest of the takeover and after it.
  RunningClient cont;
  ASSERT_NO_FATAL_FAILURE(startClient(&cont, {"-n", "100000", "-cont", "-nonoise"}));
  ASSERT_TRUE(cont.until([&] { return cont.count([](const RayLine &r) { return r.empty; }) >= 3; },
                         taltest::kEventBoundMs))
      << cont.text;
  release();
  const size_t afterRelease = cont.rays.size();
  // Valid rays over two seconds give the scan's rate and where it was.
  const auto validAfter = [&] {
    std::vector<const RayLine *> v;
    for (size_t i = afterRelease; i < cont.rays.size(); i++)
      if (!cont.rays[i].empty && cont.rays[i].valid > 0) v.push_back(&cont.rays[i]);
    return v;
  };
  ASSERT_TRUE(cont.until(
      [&] {
        auto v = validAfter();
        return v.size() >= 2 && v.back()->seconds - v.front()->seconds >= 2.0;
      },
      2 * taltest::kEventBoundMs))
      << cont.text.substr(cont.text.size() > 4000 ? cont.text.size() - 4000 : 0);
  cont.stop();
  const auto v = validAfter();
  const RayLine &a = *v.front(), &b = *v.back();
  const double rate = azDiff(b.az, a.az) / (b.seconds - a.seconds);
  ASSERT_GT(std::fabs(rate), 2.0) << "the antenna scans";
  int checked = 0;
  for (size_t i = 0; i < afterRelease; i++) {
    const RayLine &r = cont.rays[i];
    if (!r.empty) continue;
    const double expected = a.az - rate * (a.seconds - r.seconds);
    EXPECT_LT(std::fabs(azDiff(r.az, expected)), 4.0)
        << "empty ray " << r.number << " at " << r.az << " deg, the antenna at " << expected << " deg\n"
        << cont.text.substr(0, 3000);
    EXPECT_NEAR(r.el, 0.5, 0.2) << cont.text.substr(0, 3000);
    checked++;
  }
  EXPECT_GE(checked, 3);

  // A client with its noise sample on the receiver set up again: neither
  // the start, nor the takeover, nor this finds a pulse longer than the
  // stream holds.
  taltest::ToolRun after = rays({"-n", "2"});
  ASSERT_EQ(after.code(), 0) << after.out << after.err;
  EXPECT_TRUE(parseClient(after.out).haveLevel) << after.out;
  EXPECT_EQ(log("zel8main").find("No room to store unpacked"), std::string::npos) << log("zel8main");
}

// A scenario whose receiver noise is at full scale from the start: no
// sample can give a level, and none is printed.
class FullScaleNoise : public MainTreeClient {
protected:
  void SetUp() override {
    taltest::TreeTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string scenario = tree.root + "/fullscale.conf";
    ASSERT_TRUE(systest::write_file(scenario, "card zel8rx 0 rev=3\ncard kx44 0\nscenario seed=7 lambda=0.053\n"
                                              "noise power=6\n"
                                              "target range=20 power=-40 extent=10 velocity=4 width=2\n"));
    ASSERT_GT(tree.keyNames.size(), 20u);
    Shell made = systest::shell(&tree, systest::radar_make_command(tree.root) + " '" + scenario + "'",
                                taltest::kEventBoundMs);
    ASSERT_EQ(made.code, 0) << made.out;
    made_ = true;
    Shell env = systest::shell(&tree, "'" + systest::source("scripts/radar") + "' env '" + tree.root + "'",
                               taltest::kEventBoundMs);
    ASSERT_EQ(env.code, 0) << env.out;
    std::istringstream lines(env.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "export ";
      size_t eq = line.find('=');
      ASSERT_TRUE(line.compare(0, prefix.size(), prefix) == 0 && eq != std::string::npos) << line;
      std::string value;
      for (size_t i = eq + 1; i < line.size(); i++) {
        if (line[i] == '\\' && i + 1 < line.size()) i++;
        value += line[i];
      }
      setenv(line.substr(prefix.size(), eq - prefix.size()).c_str(), value.c_str(), 1);
    }
    Shell started = startTree();
    ASSERT_EQ(started.code, 0) << started.out;
  }
};

TEST_F(FullScaleNoise, NoiseSampleAtFullScaleIsNotPrintedAsALevel) {
  const size_t logFrom = log("zel8main").size();
  taltest::ToolRun run = rays({"-n", "1"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  const Client c = parseClient(run.out);
  EXPECT_FALSE(c.haveLevel) << "a refused sample printed as a level:\n" << run.out << log("zel8main").substr(logFrom);
  EXPECT_NE(c.noiseLine.find("# noise sample: failed"), std::string::npos) << run.out;
  EXPECT_NE(c.noiseLine.find("not a measurement"), std::string::npos) << run.out;
  EXPECT_NE(log("zel8main").find("full scale", logFrom), std::string::npos) << log("zel8main").substr(logFrom);
}

} // namespace
