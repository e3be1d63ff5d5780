// A host client killed while its continuous rays came: nobody reads the
// word FIFO any more, so once it is full every ray's flush fails at the
// driver's time-out until the next client comes.  The processor says the
// failure once and counts the rest; when a new client reads rays again it
// says the count and that the words flow again, and the new client's rays
// show the scenario.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_link.h"
#include "main_on_cards.h"
#include "tal/timerec.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "vezsim/vezsim.h"
#include "zel8main/host.h"

namespace {

// A small FIFO (20 rays fill it) and a short time-out, so that the failed
// flushes come ten times as often as with the driver's usual second; a rain
// band 10 km deep at 20 km.
const char kScenario[] =
    "card zel8rx 0 rev=3\n"
    "fifo size=8192 timeout=100\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n"
    "target range=20 power=-40 extent=10 velocity=4 width=2\n";
constexpr int BINS = 200;
constexpr int STEP = 4;   // mask units between bins
constexpr int kRayWords = 5 + BINS;
constexpr uint16_t kProcDbz = OP_PROC | (1u << 14);
constexpr uint16_t kProcDbzCont = kProcDbz | 0x40;
// Flushes that fail while nobody reads: the 20 s at the driver's
// usual time-out of a second.
constexpr uint32_t kStalls = 20;

uint32_t procWriteTimeouts() {
  uint32_t n = 0;
  EXPECT_TRUE(vezsim_fifo_write_timeouts(1, &n));
  return n;
}

bool configure(hostlink::HostLink &link) {
  return link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}) && link.send(hostlink::rangeMaskWords(STEP, BINS, STEP));
}

// Ends whatever the processor still sends for an earlier client: NOP ends a
// continuous PROC, and everything before the echo of IOTEST is dropped.
bool synchronise(hostlink::HostLink &link) {
  std::vector<uint16_t> request = {OP_NOP, OP_IOTEST};
  for (int i = 0; i < 16; i++) request.push_back(static_cast<uint16_t>(0xA5C3 ^ (i * 0x1111)));
  if (!link.send(request)) return false;
  std::vector<uint16_t> seen;
  const uint32_t t0 = GetTimeMs();
  while (ElapsedMsClamp(GetTimeMs() - t0) < static_cast<uint32_t>(taltest::kEventBoundMs)) {
    uint16_t w;
    if (!link.read(&w, 1, taltest::kEventBoundMs)) return false;
    seen.push_back(w);
    if (seen.size() >= 16 && std::equal(request.begin() + 2, request.end(), seen.end() - 16)) return true;
  }
  return false;
}

class DeadClient : public MainOnCards {
protected:
  void TearDown() override {
    link.close();
    if (client > 0) {
      kill(client, SIGKILL);
      taltest::wait_child(client, taltest::kEventBoundMs, nullptr);
    }
    MainOnCards::TearDown();
  }

  // A client that asks for continuous rays, reads two and then reads no
  // more until it is killed.
  void startContinuousClient() {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int readyIn = ready[1];
    client = fork_child([readyIn] {
      hostlink::HostLink own;
      std::vector<uint16_t> ray(kRayWords);
      char c = own.open() && configure(own) && own.send({kProcDbzCont}) &&
                       own.read(ray.data(), kRayWords, taltest::kEventBoundMs) &&
                       own.read(ray.data(), kRayWords, taltest::kEventBoundMs)
                   ? 'y'
                   : 'n';
      if (write(readyIn, &c, 1) != 1) return 1;
      for (;;) pause();
    });
    ASSERT_GT(client, 0);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y') << log;
  }

  hostlink::HostLink link;
  pid_t client = -1;
};

TEST_F(DeadClient, AKilledContinuousClientIsSaidOnceCountedAndItsSuccessorGetsRays) {
  ASSERT_TRUE(taltest::sim_init(&tree, kScenario));
  taltest::ToolRun setup = taltest::tool_run(&tree, "zel8setup", {"-lambda", "5.3", "-calib", "-22", "-log", "3"});
  ASSERT_EQ(setup.code(), 0) << setup.err;
  ASSERT_NO_FATAL_FAILURE(runMain({"-procs", "1", "-noDiags"}));
  ASSERT_NO_FATAL_FAILURE(startContinuousClient());
  kill(client, SIGKILL);
  ASSERT_TRUE(taltest::wait_child(client, taltest::kEventBoundMs, nullptr));
  client = -1;
  const size_t from = log.size();

  // The FIFO fills up; the first failure is said.
  std::string text;
  ASSERT_TRUE(taltest::read_until(outFd, "<wout_fflush()>", taltest::kEventBoundMs, &text)) << log << text;
  log += text;
  // The processor goes on failing: as many flushes as the issue saw in 20 s.
  const uint32_t stalls0 = procWriteTimeouts();
  const uint32_t t0 = GetTimeMs();
  while (procWriteTimeouts() - stalls0 < kStalls &&
         ElapsedMsClamp(GetTimeMs() - t0) < static_cast<uint32_t>(taltest::kEventBoundMs))
    usleep(10000);
  ASSERT_GE(procWriteTimeouts() - stalls0, kStalls) << log.substr(from);
  drain(outFd, &log);
  EXPECT_EQ(occurrences(log.substr(from), "<wout"), 1u) << log.substr(from);

  // The next client: the processor says the count and that the words flow
  // again, once each, and its rays show the rain band.
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(synchronise(link)) << log;
  text.clear();
  ASSERT_TRUE(taltest::read_until(outFd, "Output words reach the host again", taltest::kEventBoundMs, &text))
      << log.substr(from) << text;
  log += text;
  ASSERT_TRUE(configure(link));
  // A noise sample, so that the thresholds know the receiver's noise; GPARM
  // answers once it is taken.
  uint16_t gparm[64];
  ASSERT_TRUE(link.send({OP_SNOISE, 0, 0, OP_GPARM}));
  ASSERT_TRUE(link.read(gparm, 64, taltest::kEventBoundMs)) << log;
  const taltest::simTruth truth = taltest::sim_truth();
  int band = 0, bandWithData = 0, outsideWithData = 0;
  for (int r = 0; r < 5; r++) {
    std::vector<uint16_t> w(kRayWords);
    ASSERT_TRUE(link.send({kProcDbz}));
    ASSERT_TRUE(link.read(w.data(), kRayWords, taltest::kEventBoundMs)) << log;
    EXPECT_EQ(w[4] & 2, 0) << "empty ray " << r;
    // Output bin k is sample k + 1 of the receiver (sample 0 is the burst).
    for (int k = 0; k < BINS; k++) {
      const bool data = (w[5 + k] & 0xFF) != 0;
      if (truth.bins.count(k + 1)) {
        band++;
        bandWithData += data;
      } else if (!truth.bins.count(k) && !truth.bins.count(k + 2)) {
        outsideWithData += data;
      }
    }
  }
  ASSERT_GE(band, 5 * 10) << "no band in the truth";
  EXPECT_GE(bandWithData, band * 9 / 10);
  EXPECT_LE(outsideWithData, 5) << band << " band bins, " << bandWithData << " with data";
  drain(outFd, &log);
  const std::string after = log.substr(from);
  // One line at the first failure, one with the count of the others.
  EXPECT_EQ(occurrences(after, "<wout"), 2u) << after;
  const size_t count = after.find("<wout_fflush()>: ");
  ASSERT_NE(count, std::string::npos) << after;
  // Each failed flush waited once for room, or up to three times when it
  // found part of the room it needed.
  EXPECT_GE(atoi(after.c_str() + count + 17), static_cast<int>(kStalls) / 3) << after;
  EXPECT_NE(after.find(" more times in ", count), std::string::npos) << after;
  EXPECT_EQ(occurrences(after, "Output words reach the host again"), 1u) << after;
}

} // namespace
