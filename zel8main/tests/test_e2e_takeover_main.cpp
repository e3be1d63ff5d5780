// The whole processor while another program holds its receiver.  A host
// reset of the processing state loads the card it finds, but the card is
// still the other program's, so every ray stays empty (flagged so, without
// data) until the card is back and this program has set it up again; then
// the rays show the scenario again.  The terminal's plots of the burst and
// of received samples arm no capture on the held card.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "card_taker.h"
#include "host_link.h"
#include "main_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vez.h"
#include "vezsim/zel8rx_diag_inspect.h"
#include "vezsim/zel8rx_ifd_inspect.h"
#include "zel8main/host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Noise and a rain band 10 km deep at 20 km (dBFS, km, m/s).
const char kScenario[] =
    "card zel8rx 0 rev=3\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n"
    "target range=20 power=-40 extent=10 velocity=4 width=2\n";
constexpr int BINS = 200;
constexpr int STEP = 4;   // mask units between bins
constexpr int kRayWords = 5 + BINS;
// PROC of DBZ alone, one ray a request; RESET restoring the setup, which
// makes the HostCmds thread ask for a reset of the processing state.
constexpr uint16_t kProcDbz = 6 | (1u << 14);
constexpr uint16_t kResetSetup = 12 | 0x20;

int elapsedMs(Clock::time_point t0) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

struct Ray {
  bool empty = false;   // flagged as a ray without data
  int data = 0;         // bins with data
};

class TakeoverMain : public MainOnCards {
protected:
  void TearDown() override {
    link.close();
    holder.end();
    MainOnCards::TearDown();
  }
  // The ray header carries the angles and the flags word; the host's bins.
  bool configure() {
    return link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}) && link.send(hostlink::rangeMaskWords(STEP, BINS, STEP));
  }
  bool ray(Ray *r) {
    std::vector<uint16_t> w(kRayWords);
    if (!link.send({kProcDbz}) || !link.read(w.data(), kRayWords, taltest::kEventBoundMs)) return false;
    r->empty = (w[4] & 2) != 0;
    r->data = 0;
    for (int k = 0; k < BINS; k++) r->data += (w[5 + k] & 0xFF) != 0;
    return true;
  }
  // Rays until one that `want` accepts, within the bound of a start.
  template <class F> bool rayUntil(F want, Ray *r) {
    const auto t0 = Clock::now();
    while (elapsedMs(t0) < taltest::kStartBoundMs) {
      if (!ray(r)) return false;
      drain(outFd, &log);
      if (want(*r)) return true;
    }
    return false;
  }
  // Another program takes the receiver over and holds it, changing nothing.
  void takeOver() { holder.takeOver(&tree, 64, nullptr, true); }
  void letGo() { holder.letGo(); }

  hostlink::HostLink link;
  CardTaker holder;
};

TEST_F(TakeoverMain, RaysStayEmptyUntilTheCardIsBackAndSetUp) {
  ASSERT_TRUE(taltest::sim_init(&tree, kScenario));
  taltest::ToolRun setup = taltest::tool_run(&tree, "zel8setup", {"-lambda", "5.3", "-calib", "-22", "-log", "3"});
  ASSERT_EQ(setup.code(), 0) << setup.err;
  ASSERT_NO_FATAL_FAILURE(runMain({"-procs", "1", "-noDiags"}));
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(configure());
  Ray r;
  auto withData = [](const Ray &x) { return !x.empty && x.data >= 10; };
  ASSERT_TRUE(rayUntil(withData, &r)) << "no ray of the scenario before the takeover\n" << log;

  ASSERT_NO_FATAL_FAILURE(takeOver());
  const size_t from = log.size();
  // The processor has seen the card go: its rays are empty.
  ASSERT_TRUE(rayUntil([](const Ray &x) { return x.empty; }, &r)) << log.substr(from);

  // The host resets the processing state; GPARM answers once the reset
  // cycle is over (the HostCmds thread waits for it).
  ASSERT_TRUE(link.send({kResetSetup, 9}));
  uint16_t gparm[64];
  ASSERT_TRUE(link.read(gparm, 64, taltest::kEventBoundMs)) << log;
  // The reset cycle loaded the card it found (its mask of 100 bins).
  vezsimMaskView mask{};
  ASSERT_TRUE(vezsim_rx_mask_view("zel8rx-0", &mask));
  EXPECT_EQ(mask.iBins, 100);
  ASSERT_TRUE(configure());
  int empty = 0;
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(ray(&r)) << log;
    EXPECT_TRUE(r.empty) << "ray " << i << " after the reset, with the card held";
    EXPECT_EQ(r.data, 0) << "ray " << i << " after the reset, with the card held";
    empty += r.empty && r.data == 0;
  }
  drain(outFd, &log);
  EXPECT_EQ(occurrences(log.substr(from), "set up again"), 0u) << log.substr(from);

  // Given back: set up again, said once, and the rays show the scenario.
  ASSERT_NO_FATAL_FAILURE(letGo());
  ASSERT_TRUE(rayUntil([this, from](const Ray &) { return log.find("set up again", from) != std::string::npos; }, &r))
      << log.substr(from);
  ASSERT_TRUE(rayUntil(withData, &r)) << log.substr(from);
  int good = 0;
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(ray(&r)) << log;
    EXPECT_TRUE(withData(r)) << "ray " << i << " once set up again: " << r.data << " bins with data";
    good += withData(r);
  }
  drain(outFd, &log);
  EXPECT_EQ(occurrences(log.substr(from), "set up again"), 1u) << log.substr(from);
  printf("%d of 10 rays empty while held after the reset, %d of 10 with data once set up again\n", empty, good);
}

// Each plot runs three of its passes (each prints its status line) while
// the card is held: the simulator counts no capture armed by the
// processor, which is not the card's holder then.
TEST_F(TakeoverMain, TerminalPlotsArmNoCaptureOnAHeldCard) {
  ASSERT_TRUE(taltest::sim_init(&tree, "fifo tty=131072\n"
                                       "card zel8rx 0 rev=3\n"
                                       "scenario seed=11 lambda=0.053\n"
                                       "noise power=-70\n"));
  ASSERT_NO_FATAL_FAILURE(runMain({"-procs", "1", "-noDiags"}));
  ASSERT_NO_FATAL_FAILURE(takeOver());
  struct Plot {
    const char *key, *title, *status;
  };
  const Plot plots[] = {{"Pb\\r", "Plotting Burst Pulse Samples...", "BPT:"},
                        {"Ps\\r", "Available Subcommands within 'Ps':", "Freq:"},
                        {"Pr\\r", "Plotting Received Samples...", "MidSamp:"}};
  for (const Plot &p : plots) {
    SCOPED_TRACE(p.key);
    taltest::ToolRun run = taltest::tool_run(
        &tree, "zel8tty",
        {"-timeout", std::to_string(taltest::kEventBoundMs), "-plot", tree.root, "-k", "\\e", "-w", "ZEL8> ", "-k",
         p.key, "-w", p.title, "-w", p.status, "-w", p.status, "-w", p.status, "-k", "q", "-w", "ZEL8> ", "-k", "Q\\r",
         "-w", "Exiting Setups...\r\n"},
        5 * taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 0) << run.out << run.err;
    uint32_t arms = 0xFFFFFFFFu;
    ASSERT_TRUE(vezsim_rx_foreign_arms("zel8rx-0", &arms));
    EXPECT_EQ(arms, 0u) << run.out;
  }
  ASSERT_NO_FATAL_FAILURE(letGo());
}

} // namespace
