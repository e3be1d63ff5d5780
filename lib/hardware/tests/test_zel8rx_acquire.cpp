// Acquisition through the driver on the simulated card: pulse rate, header
// slots spaced by the PRT, DMA of pulses reproducing the simulator's samples,
// the wraps of the SY counter, pulse counter, header slots and data ring,
// and the bank engine's stop within its time limit.
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/reports.h"
#include "tal/timerec.h"
#include "vezsim/vezsim.h"
#include "zel8rx_rig.h"

namespace {

class Zel8RxAcq : public taltest::TreeTest {
protected:
  Zel8RxUnit *open_card(const char *config) {
    if (!sim_init(&tree, config)) return nullptr;
    tal_status st;
    u = Zel8RxOpen(0, 1, &st);
    return u;
  }
  void TearDown() override {
    if (u) {
      Zel8RxAcquire(u, 0, 1);
      Zel8RxStopBanks(u);
      Zel8RxClose(u);
    }
    TreeTest::TearDown();
  }
  Zel8RxUnit *u = nullptr;
};

// Linear data position of a header (wrap x ring + offset).
uint32_t linear(uint32_t w1) { return ((w1 >> 20) & 15) * 0x70000 + (w1 & 0x7FFFF); }

std::vector<float> regenerated(int index, int n) {
  std::vector<uint32_t> words(static_cast<size_t>(n));
  EXPECT_EQ(vezsim_rx_regenerate("zel8rx-0", index, words.data(), n), n);
  std::vector<float> out(2 * static_cast<size_t>(n));
  Zel8RxUnpackIQ(words.data(), 1, out.data(), 2, 1.0f, 0, nullptr, n);
  return out;
}

TEST_F(Zel8RxAcq, PulsesComeAtThePrfSpacedByThePrtAndMoveByDmaExactly) {
  ASSERT_TRUE(open_card("card zel8rx 0 rev=3\nclock zel8rx-0 sy hz=71.95e6\nrangemask bins=300\n"
                        "target range=10 extent=5 power=-20 velocity=3 width=1\n"));
  const float ifs[2] = {30, 30};
  iZel8RxSetClocks(u, 71.95f, ifs, 1);
  auto bank = rig_pulses({500}, 0);  // 2 kHz
  rig_load(u, 0, bank, rig_desc());
  Zel8RxAcquire(u, 1, 1);
  usleep(50000);
  iZel8RxPulseCount(u);  // the first pulses build the simulator's tables
  // A count covers the pulses due when the call begins: each call is timed
  // from before it to after it (a loaded machine may hold the test off on
  // either side of it), and the count between them lies within the widest
  // and the narrowest span those times allow.
  uint32_t t0a = GetTimeMs();
  int32_t c0 = iZel8RxPulseCount(u);
  uint32_t t0b = GetTimeMs();
  usleep(300000);
  uint32_t t1a = GetTimeMs();
  int32_t c1 = iZel8RxPulseCount(u);
  uint32_t t1b = GetTimeMs();
  printf("%d pulses in %u to %u ms\n", c1 - c0, t1a - t0b, t1b - t0a);
  EXPECT_GE(c1 - c0, 0.99 * 2.0 * (t1a - t0b) - 4);
  EXPECT_LE(c1 - c0, 1.01 * 2.0 * (t1b - t0a) + 4);
  // Header slots: SY stamps spaced by the PRT (AQ clocks x 2 inputs).
  uint32_t h[2 * 50];
  int newest = iZel8RxReadNewestHeaders(u, h, 50);
  const uint32_t prtSy = 2 * static_cast<uint32_t>(std::floor(500.0 * u->fAqClkMHz + 0.5));
  for (int i = 0; i + 1 < 50; i++) {
    EXPECT_EQ(h[2 * i] - h[2 * i + 2], prtSy) << i;
    EXPECT_EQ(linear(h[2 * i + 1]) - linear(h[2 * i + 3]), 301u) << i;
    EXPECT_EQ(h[2 * i + 1] >> 24, bank[0].iTag);
  }
  // The newest complete pulse (its successor exists) by DMA equals the simulator's words.
  int idx = (newest - 1) & 0xFFFF;
  uint32_t slot[2];
  Zel8RxReadHeaderSlot(u, slot, idx);
  std::vector<float> got = rig_dma_unpack(u, slot[1] & 0x7FFFF, 301);
  std::vector<float> want = regenerated(idx, 301);
  EXPECT_EQ(got, want);
  // Header slots by DMA equal the mapped ones.
  uint32_t viaDma[2 * 8];
  int first = (newest - 20) & 0xFFFF;
  if ((first & 0x1FFF) + 8 <= 8192) {
    ASSERT_EQ(Zel8RxReadHeaderSlotsDMA(u, viaDma, first, 8), TAL_SUCCESS);
    for (int i = 0; i < 8; i++) {
      uint32_t s[2];
      Zel8RxReadHeaderSlot(u, s, first + i);
      EXPECT_EQ(viaDma[2 * i], s[0]);
      EXPECT_EQ(viaDma[2 * i + 1], s[1]);
    }
  }
}

TEST_F(Zel8RxAcq, CountersAndRingsWrapCorrectly) {
  // SY counter 0.93 s before its wrap when the simulation is built; pulse
  // counter and header slots 151 pulses before theirs; the data ring 131
  // pulses before its end.
  constexpr uint32_t kCounterStart = 65385;
  // A PRT of 2 ms: the data ring (915 pulses) then spans 1.8 s, so a late
  // stop on a loaded machine still leaves the wrap's pulses in the ring.
  constexpr float kPrtUs = 2000;
  // A short acquisition first builds the simulator's tables.  Then start
  // acquiring about 100 ms before the SY counter wraps.  The counter starts
  // when the simulation is built: a set-up held off past the wrap on a
  // loaded machine builds the simulation anew and tries again.
  uint32_t sy = 0;
  bool armed = false;
  for (int attempt = 0; attempt < 5 && !armed; attempt++) {
    if (u) {
      Zel8RxAcquire(u, 0, 1);
      Zel8RxStopBanks(u);
      Zel8RxClose(u);
      u = nullptr;
    }
    ASSERT_TRUE(open_card("card zel8rx 0 rev=3\nclock zel8rx-0 sy hz=71.95e6 start=0xFC000000\n"
                          "rangemask bins=500\nacq pulses=65385 ring=0x60000\n"));
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, 71.95f, ifs, 1);
    rig_load(u, 0, rig_pulses({kPrtUs}, 0), rig_desc());
    ASSERT_EQ(Zel8RxTestAcquire(u, 4, 1), TAL_SUCCESS);
    const uint32_t waitStart = GetTimeMs();
    while ((sy = iZel8RxClockCount(u)) >= 0xFC000000u && sy < 0xFFFFFFFFu - 7200000u &&
           ElapsedMsClamp(GetTimeMs() - waitStart) < uint32_t(taltest::kEventBoundMs))
      usleep(2000);
    armed = sy >= 0xFFFFFFFFu - 7200000u;
    if (!armed) printf("set-up took until SY %#x, past the wrap: the simulation is built again\n", sy);
  }
  ASSERT_TRUE(armed) << "set-up took too long five times: the SY counter had already wrapped";
  Zel8RxAcquire(u, 1, 1);
  // About 350 pulses (the wrap comes near pulse 50), then acquisition
  // stops; the data ring (915 pulses) still holds the wrap's pulses even
  // when the last poll comes late.
  auto acquired = [this] { return (iZel8RxNewestPulse(u) + 1 - static_cast<int>(kCounterStart)) & 0xFFFF; };
  const uint32_t acqStart = GetTimeMs();
  while (acquired() < 350 && ElapsedMsClamp(GetTimeMs() - acqStart) < uint32_t(taltest::kEventBoundMs)) usleep(2000);
  Zel8RxAcquire(u, 0, 1);
  const int total = acquired();
  ASSERT_GE(total, 350);
  // Every pulse of the acquisition, by its counter value from the start
  // value on (reads catch the card up, so "the newest n" would move on).
  const int n = std::min(total, 8000);
  std::vector<uint32_t> h(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) Zel8RxReadHeaderSlot(u, &h[2 * static_cast<size_t>(i)], (kCounterStart + i) & 0xFFFF);
  const uint32_t prtSy = 2 * static_cast<uint32_t>(std::floor(kPrtUs * u->fAqClkMHz + 0.5));
  EXPECT_LT(h[0] - sy, 7200000u + prtSy);  // the first pulse came after the wait
  int syWraps = 0, ringWraps = 0;
  for (int i = 0; i + 1 < n; i++) {
    EXPECT_EQ(h[2 * i + 2] - h[2 * i], prtSy) << i;
    syWraps += h[2 * i + 2] < h[2 * i];
    uint32_t d = (linear(h[2 * i + 3]) - linear(h[2 * i + 1]) + 16 * 0x70000) % (16 * 0x70000);
    EXPECT_EQ(d, 501u) << i;
    ringWraps += (h[2 * i + 3] & 0x7FFFF) < (h[2 * i + 1] & 0x7FFFF);
  }
  EXPECT_EQ(syWraps, 1);
  EXPECT_GE(ringWraps, 1);
  // The 16-bit pulse counter and the 8192 header slots wrapped after 151 pulses.
  EXPECT_GT(n, 151 + 8);
  // The pulse after the SY wrap and the one that straddles the end of the
  // data ring (moved in two pieces) reproduce the simulator's samples.
  int checked = 0;
  for (int i = std::max(1, n - 900); i < n; i++) {
    const uint32_t pos = h[2 * i + 1] & 0x7FFFF;
    if (h[2 * i] < h[2 * i - 2] || pos + 501 > 0x70000) {
      EXPECT_EQ(rig_dma_unpack(u, pos, 501), regenerated((kCounterStart + i) & 0xFFFF, 501)) << i;
      checked++;
    }
  }
  EXPECT_GE(checked, 2);
}

TEST_F(Zel8RxAcq, BankSwitchTagsTestAcquisitionAndFaults) {
  ASSERT_TRUE(open_card("card zel8rx 0 rev=3\nrangemask bins=50\n"));
  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  rig_template(tmpl);
  zel8RxPulseDesc d = rig_desc();
  Zel8RxStartPulseQueue(u, &d);
  auto a = rig_pulses({400}, 0), b = rig_pulses({700}, 0);
  b[0].iTag = 0x9C;
  int32_t flags = 0;
  iZel8RxSetupPulses(u, 0, 1, a.data(), tmpl, nullptr, &flags);
  iZel8RxSetupPulses(u, 7, 1, b.data(), tmpl, nullptr, &flags);
  Zel8RxSetupBanks(u);
  EXPECT_EQ(Zel8RxTestAcquire(u, 20, 1), TAL_SUCCESS);
  Zel8RxAcquire(u, 1, 1);
  Zel8RxSetPulseBank(u, 7, 8);
  Zel8RxUnlockBank(u);
  EXPECT_EQ(iZel8RxCurrentBank(u), 7);
  usleep(50000);
  uint32_t h[4];
  iZel8RxReadNewestHeaders(u, h, 2);
  EXPECT_EQ(h[1] >> 24, 0x9Cu);
  EXPECT_EQ(h[0] - h[2], 2 * static_cast<uint32_t>(std::floor(700.0 * u->fAqClkMHz + 0.5)));
  // The tag word's change is stamped when it happens.
  uint32_t age = 0;
  Zel8RxSetTagBits(u, 1);
  EXPECT_EQ(iZel8RxTagAge(u, &age), 1);
  EXPECT_LT(age, 1000u);
  EXPECT_EQ(iZel8RxTagAge(u, nullptr), 1);
  // Without a trigger no pulse comes: the test acquisition gives up.
  Zel8RxAcquire(u, 0, 1);
  ASSERT_EQ(sim_tool("inject zel8rx-0 no-trigger").size(), 0u);
  EXPECT_EQ(Zel8RxTestAcquire(u, 20, 1), ZEL8RX_NO_PULSES);
  EXPECT_TRUE(lZel8RxNoTrigger(u));
  sim_tool("inject zel8rx-0 clear");
  // A failed DMA start gives no buffer and is not waited for.
  sim_tool("inject zel8rx-0 dma-fail");
  Zel8RxLockDMA(u);
  EXPECT_EQ(iZel8RxStartDMA(u, 0, 0, 64), nullptr);
  EXPECT_EQ(Zel8RxWaitForDMA(u), TAL_SUCCESS);  // nothing in flight: returns at once
  Zel8RxUnlockDMA(u);
  Zel8RxStopBanks(u);
  EXPECT_FALSE(lZel8RxBusy(u));
}

// The clock of a stop whose wait is measured in readings, however slowly a
// loaded machine runs it: each reading of the wall clock by the stopping
// thread is one millisecond after the one before (other threads read the
// same time and move nothing).  When it first reads gStepped.idleAtMs, the
// card's trigger comes back, so that an engine held busy by the missing
// trigger reaches the end of its pulse and goes idle then.
struct steppedClock {
  timeval base{};
  int ms = 0;
  int idleAtMs = 0;
  pthread_t reader{};
};
steppedClock gStepped;

void triggerBack() {
  char node[] = "zel8rx-0", fault[] = "no-trigger=0";
  char *argv[] = {node, fault};
  EXPECT_EQ(vezsim_inject(2, argv, stderr), 0);
}

int steppedWallclock(timeval *now) {
  steppedClock &c = gStepped;
  if (pthread_equal(pthread_self(), c.reader) && ++c.ms == c.idleAtMs) triggerBack();
  const long us = c.base.tv_usec + c.ms * 1000L;
  now->tv_sec = c.base.tv_sec + us / 1000000;
  now->tv_usec = us % 1000000;
  return 0;
}

// A stop waits at most 20 ms for the bank engine to go idle.  An engine
// busy for 10 ms after the stop is waited for and nothing is said; one busy
// for 50 ms is stopped by force once the 20 ms have passed (the write of
// 0x20000 alone, which leaves no bank in the register) and that is said once.
TEST_F(Zel8RxAcq, AnEngineStillBusyAfterTheStopsLimitIsStoppedByForceAndSaidOnce) {
  ASSERT_TRUE(open_card("card zel8rx 0 rev=3\n"));
  constexpr uint32_t kBusy = 2, kBank = 5;
  struct Case {
    int busyMs;
    size_t lines;
    bool forced;
  } const cases[] = {{10, 0, false}, {50, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.busyMs) + " ms busy");
    // Without a trigger the engine runs but never ends its pulse, where a
    // stop takes effect.
    ASSERT_EQ(sim_tool("inject zel8rx-0 no-trigger").size(), 0u);
    rig_load(u, kBank, rig_pulses({400}, 0), rig_desc());
    Zel8RxSetPulseBank(u, kBank, 8);
    Zel8RxUnlockBank(u);
    ASSERT_NE(zel8rxRd(u, ZEL8RX_REG_BANKS) & kBusy, 0u) << "the engine runs";

    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    gStepped = steppedClock{};
    gettimeofday(&gStepped.base, nullptr);
    gStepped.idleAtMs = c.busyMs;
    gStepped.reader = pthread_self();
    tal_set_wallclock(steppedWallclock);
    Zel8RxStopBanks(u);
    tal_set_wallclock(nullptr);
    tal_set_report_hook(nullptr);
    const uint32_t r = zel8rxRd(u, ZEL8RX_REG_BANKS);
    if (gStepped.ms < c.busyMs) triggerBack();

    EXPECT_EQ(r & kBusy, 0u) << "still busy after the stop";
    EXPECT_EQ((r >> 4) & 63, c.forced ? 0u : kBank) << "the bank left in the register";
    std::string said;
    size_t lines = 0;
    for (const std::string &t : taltest::reports()) {
      said += t + "\n";
      lines += t.find("pulse bank engine did not go idle within 20 ms of a stop; stopped by force") != std::string::npos;
    }
    EXPECT_EQ(lines, c.lines) << said;
    EXPECT_EQ(taltest::reports().size(), c.lines) << said;
  }
}

TEST(Zel8RxUnpack, WordFormatAndCorrection) {
  uint32_t w = 0xFFFC0000u;  // exponent 0, I mantissa -1, Q 0
  float out[2];
  Zel8RxUnpackIQ(&w, 1, out, 2, 1.0f, 0, nullptr, 1);
  EXPECT_EQ(out[0], -262144.0f);
  EXPECT_EQ(out[1], 0.0f);
  uint32_t w3 = (100u << 18) | (static_cast<uint32_t>(-50 & 0x3FFF) << 4) | 3;
  Zel8RxUnpackIQ(&w3, 1, out, 2, 1.0f, 0, nullptr, 1);
  EXPECT_EQ(out[0], 100.0f * 262144 / 64);
  EXPECT_EQ(out[1], -50.0f * 262144 / 64);
  // A magnitude of sqrt(1.3) times the reference picks factor 50.
  float table[100];
  for (int i = 0; i < 100; i++) table[i] = static_cast<float>(i);
  zel8RxSatCorrection corr{table, 262144.0f};
  uint32_t wc = 1u << 18;  // I = 262144 at exponent 0
  const float gain = std::sqrt(1.3f);
  Zel8RxUnpackIQ(&wc, 1, out, 2, gain, 0, &corr, 1);
  EXPECT_FLOAT_EQ(out[0], gain * 262144.0f * 50);
}

}  // namespace

namespace {

// Receiver mode 2: the secondary card (bits 12 to 14 of register 34) is
// triggered by the primary card's pulses, so every pulse of the secondary
// has the primary's pulse of the same time beside it (time tags within the
// merge tolerance once the measured clock offset is taken out), whenever
// either card's engine was started and whatever the configured trigger
// rate.  With both cards in mode 0 (the secondary on its own timing and
// PRT) the pulses are not aligned: the pairing test fails for most of them.
TEST_F(Zel8RxAcq, SecondaryCardFollowsThePrimaryCardsTrigger) {
  for (int mode : {2, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\ncard zel8rx 1 rev=3\ntrigger prf=2900\nrangemask bins=100\n"));
    tal_status st;
    Zel8RxUnit *rx[2] = {Zel8RxOpen(0, 1, &st), Zel8RxOpen(1, 3, &st)};
    ASSERT_NE(rx[0], nullptr);
    ASSERT_NE(rx[1], nullptr);
    const float ifs[2] = {30, 30};
    for (Zel8RxUnit *c : rx) {
      iZel8RxSetClocks(c, 71.95f, ifs, 1);
      iZel8RxSetRxMode(c, mode);
    }
    // The secondary first, then the primary a few milliseconds later (a
    // random offset of the two engines' starts).
    // On its own timing the secondary plays a PRT of its own, so that its
    // pulses drift past the primary's whatever the two starts' offset (with
    // equal PRTs a start offset near a whole number of PRTs, which a loaded
    // machine can give, would line every pulse up by chance).
    rig_load(rx[1], 0, rig_pulses({mode == 2 ? 333.3f : 300.0f}, 0), rig_desc());
    usleep(3700);
    rig_load(rx[0], 0, rig_pulses({333.3f}, 0), rig_desc());
    for (Zel8RxUnit *c : rx) Zel8RxAcquire(c, 1, 1);
    usleep(100000);
    const int paired = rig_paired_pulses(rx[0], rx[1]);
    if (mode == 2) EXPECT_EQ(paired, 40);
    else EXPECT_LT(paired, 20);
    for (Zel8RxUnit *c : rx) {
      Zel8RxAcquire(c, 0, 1);
      Zel8RxStopBanks(c);
      Zel8RxClose(c);
    }
  }
}

} // namespace
