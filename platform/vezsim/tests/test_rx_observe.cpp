// The simulated receiver as a user of the tool sees it: the observer verbs
// read a card without running its models, an echo from beyond c x PRT / 2
// comes back in a later pulse's samples with the phase of the pulse that
// launched it, and scenario figures no float or bin count can hold are
// refused with the setting named.
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "../../../lib/hardware/tests/zel8rx_rig.h"
#include "../src/simstate.h"
#include "taltest/bounds.h"

namespace {

class RxObserve : public taltest::TreeTest {
protected:
  // Runs "vezsim <args>" on the test's simulation; its exit code.
  int tool(const std::string &args, std::string *err = nullptr) {
    std::string cmd = std::string(taltest::build_bin_dir()) + "vezsim " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    std::string text;
    while (fgets(buf, sizeof buf, p)) text += buf;
    const int st = pclose(p);
    if (err) *err = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int initText(const std::string &config, std::string *err = nullptr) {
    const std::string conf = tree.root + "/vez.conf";
    FILE *f = fopen(conf.c_str(), "w");
    if (!f) return -1;
    fputs(config.c_str(), f);
    fclose(f);
    return tool("init " + conf, err);
  }
};

// status and truth, from processes of their own as a user runs them, leave
// the card's model time where the card's users left it: they run no pulses
// (and build no tables) under the card's mutex.
TEST_F(RxObserve, ObserverVerbsDoNotRunTheCard) {
  ASSERT_EQ(initText("card zel8rx 0 rev=3\ncard kx44 0\ntarget range=10 extent=2 power=-30 width=2\n"), 0);
  vezsimCardState *cs = vezsim_card_state("zel8rx-0");
  ASSERT_NE(cs, nullptr);
  const int64_t before = __atomic_load_n(&cs->tNowNs, __ATOMIC_ACQUIRE);
  std::string out;
  EXPECT_EQ(tool("status", &out), 0) << out;
  EXPECT_NE(out.find("zel8rx-0"), std::string::npos) << out;
  EXPECT_EQ(tool("truth 333.3", &out), 0) << out;
  EXPECT_NE(out.find("# zel8rx-0"), std::string::npos) << out;
  EXPECT_EQ(__atomic_load_n(&cs->tNowNs, __ATOMIC_ACQUIRE), before);
  // A card user does run it.
  vezsim_card_enter(cs);
  const int64_t after = cs->tNowNs;
  vezsim_card_leave(cs);
  EXPECT_GT(after, before);
}

// A point target at 60 km with a PRT of 333.3 us (unambiguous range
// 49.97 km) shows in the window of the next pulse at 60 - c PRT / 2 km, as
// a second-trip echo: its phase follows the transmit phase of the pulse
// before (the burst sample of each pulse carries its own), so with a code
// list of unequal steps the echo's phase less the previous pulse's burst
// phase stays put while less the pulse's own it jumps.
TEST_F(RxObserve, EchoBeyondTheUnambiguousRangeIsASecondTrip) {
  ASSERT_TRUE(sim_init(&tree,
                       "card zel8rx 0 rev=3\n"
                       "scenario seed=3\n"
                       "noise power=-90\n"
                       "rangemask start=60 spacing=60 bins=400\n"
                       "txphase codes 0,0,90,270,45\n"
                       "target range=60 power=-30\n"));
  tal_status st;
  Zel8RxUnit *rx = Zel8RxOpen(0, 1, &st);
  ASSERT_NE(rx, nullptr);
  const float ifs[2] = {30, 30};
  iZel8RxSetClocks(rx, 72.0f, ifs, 1);
  rig_load(rx, 0, rig_pulses({333.3f}, 0), rig_desc());
  Zel8RxAcquire(rx, 1, 1);
  // Until a dozen pulses are stored (bounded).
  const int64_t t0 = vezsim_now_ns();
  int newest = iZel8RxNewestPulse(rx);
  const int first = newest;
  while (((newest - first) & 0xFFFF) < 12 && vezsim_now_ns() - t0 < int64_t{taltest::kEventBoundMs} * 1'000'000) {
    usleep(1000);
    newest = iZel8RxNewestPulse(rx);
  }
  Zel8RxAcquire(rx, 0, 1);
  ASSERT_GE((newest - first) & 0xFFFF, 12);
  uint32_t h[2 * 9];
  newest = iZel8RxReadNewestHeaders(rx, h, 9);
  // PRT from the time tags (SY clocks at 72 MHz), the folded range and bin.
  const double prtUs = static_cast<double>(h[0] - h[2]) / 72.0;
  EXPECT_NEAR(prtUs, 333.3, 0.5);
  const double km = 60 - 0.149896229 * prtUs;              // 10.03 km
  const int bin = static_cast<int>(std::lround(km / (0.149896229 / 72 * 60)));  // range bin 1..400
  constexpr int kWords = 401;                                 // burst sample + 400 bins
  double steady = 0, own = 0;
  std::complex<double> prevBurst, lastPrev, lastOwn;
  for (int i = 8; i >= 0; i--) {
    const std::vector<float> iq = rig_dma_unpack(rx, h[2 * i + 1] & 0x7FFFF, kWords);
    const std::complex<double> burst(iq[0], iq[1]);
    // The strongest range bin is the folded one.
    int peak = 1;
    for (int j = 1; j < kWords; j++)
      if (std::norm(std::complex<double>(iq[2 * j], iq[2 * j + 1])) >
          std::norm(std::complex<double>(iq[2 * peak], iq[2 * peak + 1])))
        peak = j;
    EXPECT_NEAR(peak, bin, 1) << "pulse " << i;
    const std::complex<double> echo(iq[2 * bin], iq[2 * bin + 1]);
    if (i < 8) {
      // Phase steps from pulse to pulse of the echo against each burst.
      const std::complex<double> relPrev = echo * std::conj(prevBurst), relOwn = echo * std::conj(burst);
      if (i < 7) {
        steady = std::max(steady, std::fabs(std::arg(relPrev * std::conj(lastPrev))));
        own = std::max(own, std::fabs(std::arg(relOwn * std::conj(lastOwn))));
      }
      lastPrev = relPrev;
      lastOwn = relOwn;
    }
    prevBurst = burst;
  }
  EXPECT_LT(steady, 3 * M_PI / 180);   // the launching pulse's phase
  EXPECT_GT(own, 40 * M_PI / 180);     // not the pulse's own
  Zel8RxStopBanks(rx);
  Zel8RxClose(rx);

  // The truth lists it there, as trip 2.
  std::string out;
  char prt[32];
  snprintf(prt, sizeof prt, "truth zel8rx-0 %.3f", prtUs);
  ASSERT_EQ(tool(prt, &out), 0) << out;
  char want[64];
  snprintf(want, sizeof want, "\n%d ", bin);
  const size_t at = out.find(want);
  ASSERT_NE(at, std::string::npos) << out;
  int j = 0, trip = 0;
  unsigned clock = 0;
  double range = 0;
  ASSERT_EQ(sscanf(out.c_str() + at + 1, "%d %u %lf %d", &j, &clock, &range, &trip), 4) << out;
  EXPECT_EQ(trip, 2) << out;
  EXPECT_NEAR(range, km, 0.07) << out;
}

// A target that straddles the unambiguous range: 45 to 55 km at a PRT of
// 333.097 us (c x PRT / 2 = 49.93 km).  Its part within 49.93 km shows in
// its own pulse's window (trip 1, 45 to 49.93 km and, the mask running on
// past the PRT, to 55 km); the part beyond comes back in the next pulse's
// window at 0 to 5.07 km as a second trip.  Bin j of the mask lies at
// 60 j clocks of 72 MHz.
TEST_F(RxObserve, TargetAcrossTheUnambiguousRangeShowsInBothTrips) {
  ASSERT_EQ(initText("card zel8rx 0 rev=3\nrangemask start=60 spacing=60 bins=480\n"
                     "target range=45 extent=10 power=-30\n"),
            0);
  constexpr double kKmPerUs = 0.149896229, kPrtUs = 333.097;
  const double unambiguous = kKmPerUs * kPrtUs;   // 49.930 km
  const double kmPerBin = kKmPerUs / 72 * 60;
  std::string out;
  ASSERT_EQ(tool("truth zel8rx-0 333.097", &out), 0) << out;
  std::set<int> trip1, trip2, other;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    int j = 0, trip = 0;
    unsigned clock = 0;
    double km = 0;
    if (line.empty() || line[0] == '#') continue;
    ASSERT_EQ(sscanf(line.c_str(), "%d %u %lf %d", &j, &clock, &km, &trip), 4) << line;
    (trip == 1 ? trip1 : trip == 2 ? trip2 : other).insert(j);
  }
  std::set<int> want1, want2;
  for (int j = 1; j <= 480; j++) {
    const double km = j * kmPerBin;
    if (km >= 45 && km <= 55) want1.insert(j);
    if (km <= 55 - unambiguous) want2.insert(j);
  }
  ASSERT_EQ(want2.size(), 40u);   // 0.12 to 5.00 km
  EXPECT_EQ(trip2, want2) << out;
  EXPECT_EQ(trip1, want1) << out;
  EXPECT_TRUE(other.empty()) << out;
}

// Figures outside what the scenario can take are refused, naming the
// setting and its range (values such as 4.8e302 once reached conversions
// to float and to the bins' unsigned clock counts).
TEST_F(RxObserve, ScenarioFiguresOutOfRangeAreRefusedByName) {
  struct Case {
    const char *line, *named;
  } bad[] = {
      {"target range=4.8e302 power=-40", "range=4.8e302 out of range"},
      {"target range=10 extent=4.8e302 power=-40", "extent=4.8e302 out of range"},
      {"target range=10 power=4.8e302", "power=4.8e302 out of range"},
      {"target range=10 power=-40 velocity=-4.8e302", "velocity=-4.8e302 out of range"},
      {"target range=10 power=-40 width=4.8e302", "width=4.8e302 out of range"},
      {"target range=10 power=-40 zdr=4.8e302", "zdr=4.8e302 out of range"},
      {"target range=10 power=-40 phidp=4.8e302", "phidp=4.8e302 out of range"},
      {"clutter range=4.8e302 power=-40", "range=4.8e302 out of range"},
      {"noise power=4.8e302", "power=4.8e302 out of range"},
      {"noise ch1=-4.8e302", "ch1=-4.8e302 out of range"},
      {"scenario burst=4.8e302", "burst=4.8e302 out of range"},
      {"scenario lambda=4.8e302", "lambda=4.8e302 out of range"},
      {"scenario tick=4.8e302", "tick=4.8e302 out of range"},
      {"target range=10 power=-40 trip=9", "trip=9 out of range"},
  };
  for (const Case &c : bad) {
    std::string err;
    EXPECT_EQ(initText(std::string("card zel8rx 0\n") + c.line + "\n", &err), 1) << c.line;
    EXPECT_NE(err.find(c.named), std::string::npos) << c.line << ": " << err;
  }
  // Wide but sound figures still load.
  EXPECT_EQ(initText("card zel8rx 0\ntarget range=9000 extent=100 power=-190 velocity=-900 width=500 zdr=-50\n"
                     "noise power=-190 ch1=100\nscenario burst=0 lambda=10\n"),
            0);
}

// The fault a stalled bus master gives: the next transfer ends late, once;
// a delay beyond the driver's wait is refused.
TEST_F(RxObserve, DmaStallDelaysTheNextTransferOnce) {
  ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\n"));
  std::string err;
  EXPECT_EQ(tool("inject zel8rx-0 dma-stall=5000", &err), 1);
  EXPECT_NE(err.find("dma-stall"), std::string::npos) << err;
  ASSERT_EQ(tool("inject zel8rx-0 dma-stall=300", &err), 0) << err;
  tal_status st;
  Zel8RxUnit *rx = Zel8RxOpen(0, 1, &st);
  ASSERT_NE(rx, nullptr);
  const int64_t t0 = vezsim_now_ns();
  rig_dma_unpack(rx, 0, 1024);
  const int64_t took = vezsim_now_ns() - t0;
  Zel8RxClose(rx);
  printf("transfer with the stall: %.1f ms\n", took * 1e-6);
  EXPECT_GE(took, 300'000'000);
  // Once: the fault is spent.
  vezsimCardState *cs = vezsim_card_state("zel8rx-0");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->faults.iDmaStallMs, 0u);
}

// Without a "dma rate=" line the bus master carries all a card can produce
// with room to spare: at most one 32-bit word per SY clock (four words a
// bin at the smallest decimation of 4 clocks), 288 MB/s at 72 MHz, where
// one card at 3 kHz x 3,072 bins x 2 words gives 74 MB/s; each transfer
// also waits for its interrupt, hence at least twice that.  A rate given is
// taken as it is.
TEST_F(RxObserve, DefaultBusRateCarriesAllACardCanProduce) {
  ASSERT_EQ(initText("card zel8rx 0 rev=3\ncard zel8rx 1 rev=3\n"), 0);
  for (const char *node : {"zel8rx-0", "zel8rx-1"}) {
    vezsimCardState *cs = vezsim_card_state(node);
    ASSERT_NE(cs, nullptr);
    const double perCard = 72e6 * 4;
    EXPECT_GE(cs->fDmaBytesPerSec, 2 * perCard) << node;
  }
  ASSERT_EQ(initText("card zel8rx 0 rev=3\ndma rate=5e7\n"), 0);
  vezsimCardState *cs = vezsim_card_state("zel8rx-0");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->fDmaBytesPerSec, 5e7);
}

}  // namespace
