// The processor's own threads on a receiver that another program (a child
// of the test) takes over and gives back: the IF digitizer's input swaps
// and dither come back with the set-up, no pulse of a transfer in flight at
// the takeover reaches the stream, the IQ-Data thread sleeps while the card
// is away, a noise sample the takeover fell into is refused, and no burst
// capture is armed on the held card.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "takeover_rig.h"
#include "vez/zel8rx_burst.h"
#include "vez/zel8rx_ifd.h"
#include "vezsim/vezsim.h"
#include "vezsim/zel8rx_diag_inspect.h"
#include "vezsim/zel8rx_ifd_inspect.h"
#include "zel8main/burst.h"
#include "zel8main/menus.h"

namespace {

class TakeoverCard : public TakeoverRig {
protected:
  // The card taken back and set up again, which is said once.
  void setUpAgain(size_t from) {
    ASSERT_NO_FATAL_FAILURE(takeBack(from));
    ASSERT_EQ(linesWith("set up again for the radar", from), 1u) << allSaid(from);
  }

  static vezsimIfdSettings ifdSettings() {
    vezsimIfdView v{};
    EXPECT_TRUE(vezsim_rx_ifd_view("zel8rx-0", &v));
    return v.set;
  }
  static uint32_t foreignArms() {
    uint32_t n = 0xFFFFFFFFu;
    EXPECT_TRUE(vezsim_rx_foreign_arms("zel8rx-0", &n));
    return n;
  }
};

const char kCard[] = "card zel8rx 0 rev=3\nnoise power=-60\n";

// The input swaps and the dither level the operator set are what the IF
// digitizer runs with again once the card is set up after a takeover, not
// what the taker left nor what a card reset gives.  Expected words from the
// control list's layout: switch bit 0 swaps burst and IF, bit 2 primary and
// secondary IF; -27 dBm is dither step code 16 of the step table.
TEST_F(TakeoverCard, IfdSwapsAndDitherComeBackWithTheSetUp) {
  ASSERT_NO_FATAL_FAILURE(startCard(kCard, 1000, 50));
  nvLive()->fDitherPower = -27;
  setIfdInputSwap(true, true);
  ASSERT_TRUE(eventually([] {
    const vezsimIfdSettings s = ifdSettings();
    return s.iSwitchBits == 5 && s.iDitherCode == 16;
  })) << "switches " << ifdSettings().iSwitchBits << " dither " << ifdSettings().iDitherCode;
  const size_t from = saidSoFar();
  // The taker resets the card and sends its own control list (all off).
  Zel8RxUnit *u = zm.rx[0];
  ASSERT_NO_FATAL_FAILURE(takeOver([u] {
    Zel8RxReset(u, 0);
    Zel8RxClearIfdControl(u);
    Zel8RxFirEnable(u, 1);
  }));
  ASSERT_TRUE(eventually([] {
    const vezsimIfdSettings s = ifdSettings();
    return s.iSwitchBits == 0 && s.iDitherCode == 0;
  })) << "the taker's list did not reach the card";
  ASSERT_NO_FATAL_FAILURE(letGo());
  ASSERT_NO_FATAL_FAILURE(setUpAgain(from));
  EXPECT_TRUE(eventually([] {
    const vezsimIfdSettings s = ifdSettings();
    return s.iSwitchBits == 5 && s.iDitherCode == 16;
  })) << "switches " << ifdSettings().iSwitchBits << " dither " << ifdSettings().iDitherCode << "\n"
      << allSaid(from);
}

// A group of pulses moved in two transfers; the card is taken over while
// the second is in flight (held there by a bus stall).  The pulses wholly in
// the first transfer were moved before the takeover and are published (but
// for the group's first, which only serves as its successor's predecessor
// after a start); no pulse with a word in the second reaches the stream, and
// the transfer cut short by the takeover is not called missing data.
TEST_F(TakeoverCard, NoPulseOfATransferInFlightAtATakeoverReachesTheStream) {
  // 16,384 words (64 KiB) a second: the first transfer takes a second.
  ASSERT_NO_FATAL_FAILURE(startCard(std::string(kCard) + "dma rate=65536\n", 500, 50));
  constexpr int kGroup = 250;   // 102 words a pulse: 25,500 words
  constexpr int kDmaHalfWords = 0x4000;
  rxAcqState st{};
  static uint32_t entries[2 * (kGroup + 1)];
  int64_t words = 0;
  ASSERT_NO_FATAL_FAILURE(readGroup(&st, entries, kGroup, &words));
  ASSERT_GT(words, kDmaHalfWords) << "a group of one transfer";
  ASSERT_LE(words, 2 * kDmaHalfWords) << "a group of more than two transfers";
  // Pulse k lies wholly in the first transfer while its end is within it.
  int inFirst = 0;
  while (inFirst < kGroup && linear(&entries[2 * (inFirst + 1)]) - linear(entries) <= kDmaHalfWords) inFirst++;
  ASSERT_GT(inFirst, 10);
  // The card's time tags of those pulses, in the order the card stored them.
  std::vector<uint32_t> expected;
  for (int k = 1; k < inFirst; k++) expected.push_back(entries[2 * k]);

  const size_t from = saidSoFar();
  const uint32_t seq0 = zm.ts0->pCtrl->iNextSeqNum;
  bool error = false;
  ASSERT_NO_FATAL_FAILURE(takeOverInSecondTransfer(entries, kGroup, words, &st, seq0, &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(linesWith("No DMA data remaining", from), 0u) << allSaid(from);
  EXPECT_EQ(linesWith("overrun", from), 0u) << allSaid(from);
  const std::vector<zel8PulseHdr> h = published(seq0);
  const std::set<uint32_t> firstTransfer(expected.begin(), expected.end());
  std::vector<uint32_t> got;
  int strangers = 0;
  for (const zel8PulseHdr &p : h) {
    got.push_back(p.iSysTime);
    strangers += firstTransfer.count(p.iSysTime) == 0;
  }
  EXPECT_EQ(strangers, 0) << h.size() << " published, " << expected.size() << " pulses wholly in the first transfer";
  EXPECT_EQ(got, expected) << h.size() << " published of " << expected.size();
}

// CPU time of a thread, in milliseconds.
double threadCpuMs(std::thread &t) {
  clockid_t id;
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return -1;
  timespec ts{};
  clock_gettime(id, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// While another program holds the card the IQ-Data thread waits between
// its looks: over the time the card takes to store 500 pulses (the taker
// leaves it running) the thread uses a small part of one processor; a
// thread that looked again at once would use all it is given.
TEST_F(TakeoverCard, TheAcquisitionThreadSleepsWhileItsCardIsAway) {
  ASSERT_NO_FATAL_FAILURE(startCard(kCard, 1000, 50));
  ASSERT_NO_FATAL_FAILURE(startThread());
  ASSERT_NO_FATAL_FAILURE(takeOver());
  ASSERT_TRUE(eventually([] { return zm.aqAck == 0; })) << allSaid();
  const double cpu0 = threadCpuMs(thread);
  const uint32_t t0 = GetTimeMs();
  const int n0 = iZel8RxNewestPulse(zm.rx[0]);
  ASSERT_TRUE(waitPulses(n0, 500));
  const double cpuMs = threadCpuMs(thread) - cpu0;
  const double wallMs = ElapsedMsClamp(GetTimeMs() - t0);
  printf("IQ-Data thread: %.1f ms of processor time in %.0f ms while the card was away\n", cpuMs, wallMs);
  ASSERT_GE(cpu0, 0);
  EXPECT_LT(cpuMs, 0.1 * wallMs + 5) << allSaid();
  EXPECT_EQ(zm.aqAck, 0);
}

// A noise sample at a slow noise PRF, during which the card is taken over
// and given back at once (the sample may notice it while the card is away
// or only once it is back): the sample is refused and the noise records
// stay as they were.
TEST_F(TakeoverCard, ANoiseSampleTheCardWasTakenFromIsRefused) {
  nvLive()->fnoise_prf = 80;   // 257 pulses take over 3 s
  ASSERT_NO_FATAL_FAILURE(startCard(kCard, 1000, 50));
  ASSERT_NO_FATAL_FAILURE(startThread());
  noiseRecord before[16][2];
  memcpy(before, zg()->noiseRecords, sizeof before);
  const size_t from = saidSoFar();
  const uint32_t seq0 = zm.ts0->pCtrl->iNextSeqNum;
  aqRequestStop();   // SNOISE stops processing first
  std::atomic<bool> ended{false};
  std::thread sample([&] {
    noiseSample();
    ended = true;
  });
  // Pulses of the noise bank (4) reach the stream: the sample waits for them.
  auto noisePulses = [this, seq0] {
    int n = 0;
    for (const zel8PulseHdr &h : published(seq0)) n += h.iTgBank == 4;
    return n;
  };
  const bool sampling = eventually([&] { return noisePulses() >= 5 || ended; }) && !ended;
  if (sampling) {
    takeOver();
    letGo();
  }
  sample.join();
  ASSERT_TRUE(sampling) << allSaid(from);
  EXPECT_LT(noisePulses(), 257);
  EXPECT_EQ(linesWith("Noise sample refused", from), 1u) << allSaid(from);
  EXPECT_EQ(memcmp(before, zg()->noiseRecords, sizeof before), 0) << allSaid(from);
  // Once the card is set up again a sample is taken: the card's noise of
  // -60 dBFS (the records keep powers as fractions of full scale squared).
  ASSERT_NO_FATAL_FAILURE(setUpAgain(from));
  const size_t again = saidSoFar();
  aqRequestStop();   // SNOISE stops processing first
  noiseSample();
  EXPECT_EQ(linesWith("Noise sample refused", again), 0u) << allSaid(again);
  const noiseRecord &h = zg()->noiseRecords[nvLive()->ipwidth & 15][0];
  EXPECT_NEAR(10 * std::log10(h.fPowerI + h.fPowerQ), -60, 1.0)
      << "GPARM word 8: " << zg()->gparmBlock[8] << "\n" << allSaid(again);
}

// The Burst/AFC cycle arms no capture on a card another program holds (the
// simulator counts captures armed by a process that is not the holder),
// and captures again once the card is set up after it came back.
TEST_F(TakeoverCard, NoBurstCaptureIsArmedOnACardAnotherProgramHolds) {
  ASSERT_NO_FATAL_FAILURE(startCard(kCard, 1000, 50));
  burstResetState();
  burstTopLevel();
  ASSERT_EQ(burstMeas.iCycles, 1u);   // a capture on the card this program holds
  ASSERT_EQ(foreignArms(), 0u);
  const size_t from = saidSoFar();
  ASSERT_NO_FATAL_FAILURE(takeOver());
  for (int i = 0; i < 5; i++) burstTopLevel();
  EXPECT_EQ(foreignArms(), 0u);
  EXPECT_EQ(burstMeas.iCycles, 1u);
  // The count sees an arm of this program on the held card.
  Zel8RxArmCapture(zm.rx[0], 0, 1, -1);
  EXPECT_EQ(foreignArms(), 1u);
  ASSERT_NO_FATAL_FAILURE(letGo());
  ASSERT_NO_FATAL_FAILURE(setUpAgain(from));
  burstTopLevel();
  EXPECT_EQ(burstMeas.iCycles, 2u);
  EXPECT_EQ(foreignArms(), 1u);
}

} // namespace
