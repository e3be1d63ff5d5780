// The receiver's edges that a takeover or a second set-up brings: a noise
// sample refused for either keeps the other bits latched in GPARM word 8
// and sets its own; a takeover while a transfer is in flight, with pulses
// that end exactly where a transfer ends, is not called missing data.
#include <atomic>
#include <thread>

#include "takeover_rig.h"
#include "vezsim/vezsim.h"
#include "zel8main/menus.h"

namespace {

class TakeoverEdges : public TakeoverRig {};

const char kCard[] = "card zel8rx 0 rev=3\nnoise power=-60\n";

// A noise sample that cannot stand sets its own bit of GPARM word 8 (bit 0:
// the receiver was not there for the radar; bit 7: the pulses are not the
// receiver's noise) and keeps every bit latched before it; the host clears
// them by reading GPARM.  The receiver set up anew while the sample runs
// (the sample's range mask and pulse bank replaced by the radar's) makes
// its pulses not the noise the sample asked for.
TEST_F(TakeoverEdges, ARefusedNoiseSampleKeepsTheOtherLatchedBits) {
  nvLive()->fnoise_prf = 80;   // 257 pulses take over 3 s
  ASSERT_NO_FATAL_FAILURE(startCard(kCard, 1000, 50));
  ASSERT_NO_FATAL_FAILURE(startThread());
  struct Case {
    const char *what;
    uint16_t latched;    // GPARM word 8 before the sample
    bool anew;           // set up again while the sample runs
    bool taken;          // another program holds the card when the sample starts
    uint16_t word8;      // after it
    const char *line;
  } const cases[] = {
      {"set up anew during the sample", 0x2, true, false, 0x82, "was set up anew during the sample"},
      {"set up anew, pulse-width bit latched", 0x800, true, false, 0x880, "was set up anew during the sample"},
      {"card held by another program", 0x2, false, true, 0x3, "is not set up for the radar"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    noiseRecord before[16][2];
    memcpy(before, zg()->noiseRecords, sizeof before);
    if (c.taken) {
      ASSERT_NO_FATAL_FAILURE(takeOver());
    }
    zg()->gparmBlock[8] = c.latched;
    const size_t from = saidSoFar();
    const uint32_t seq0 = zm.ts0->pCtrl->iNextSeqNum;
    aqRequestStop();   // SNOISE stops processing first
    std::atomic<bool> ended{false};
    std::thread sample([&] {
      noiseSample();
      ended = true;
    });
    if (c.anew) {
      // Pulses of the noise bank (4) reach the stream: the sample waits for them.
      auto noisePulses = [this, seq0] {
        int n = 0;
        for (const zel8PulseHdr &h : published(seq0)) n += h.iTgBank == 4;
        return n;
      };
      const bool sampling = eventually([&] { return noisePulses() >= 5 || ended; }) && !ended;
      if (sampling) setupRxForRadar(RX_SETUP_RESET, 0, mask);
      sample.join();
      ASSERT_TRUE(sampling) << allSaid(from);
    } else {
      sample.join();
    }
    EXPECT_EQ(linesWith("Noise sample refused", from), 1u) << allSaid(from);
    EXPECT_EQ(linesWith(c.line, from), 1u) << allSaid(from);
    EXPECT_EQ(zg()->gparmBlock[8], c.word8) << std::hex << zg()->gparmBlock[8] << "\n" << allSaid(from);
    EXPECT_EQ(memcmp(before, zg()->noiseRecords, sizeof before), 0) << allSaid(from);
    if (c.taken) {
      ASSERT_NO_FATAL_FAILURE(letGo());
      ASSERT_NO_FATAL_FAILURE(takeBack(from));
    }
  }
}

// A group of pulses moved in two transfers, the card taken over while the
// second is in flight (held there by a bus stall), with pulses of a length
// that divides the transfer: the pulses of the first transfer fill it
// exactly, so the next pulse finds the buffer used up just as the takeover
// makes the transfer worthless.  No pulse of the second transfer reaches the
// stream and nothing is called missing data, whether a pulse straddles the
// two transfers or ends where the first one does.
TEST_F(TakeoverEdges, NoMissingDataIsSaidForATransferCutByATakeover) {
  constexpr int kDmaHalfWords = 0x4000;
  struct Case {
    int bins;        // acquired bins; a pulse has 2 (bins + 1) words
    bool straddles;  // a pulse has words in both transfers
  } const cases[] = {{63, false}, {50, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bins);
    // 16,384 words (64 KiB) a second: the first transfer takes a second.
    ASSERT_NO_FATAL_FAILURE(startCard(std::string(kCard) + "dma rate=65536\n", 500, c.bins));
    const int pulseWords = 2 * (c.bins + 1);
    ASSERT_EQ(kDmaHalfWords % pulseWords == 0, !c.straddles);
    constexpr int kGroup = 250;
    rxAcqState st{};
    static uint32_t entries[2 * (kGroup + 1)];
    int64_t words = 0;
    ASSERT_NO_FATAL_FAILURE(readGroup(&st, entries, kGroup, &words));
    ASSERT_GT(words, kDmaHalfWords) << "a group of one transfer";
    ASSERT_LE(words, 2 * kDmaHalfWords) << "a group of more than two transfers";
    // The first transfer ends at the ring's end if the group crosses it.
    const int64_t ringLeft = ZEL8RX_PULSE_BASE - (entries[1] & 0x7FFFF);
    const int64_t firstWords = std::min<int64_t>(kDmaHalfWords, ringLeft);
    int inFirst = 0;
    while (inFirst < kGroup && linear(&entries[2 * (inFirst + 1)]) - linear(entries) <= firstWords) inFirst++;
    ASSERT_GT(inFirst, 10);
    const bool endsTogether = linear(&entries[2 * inFirst]) - linear(entries) == firstWords;
    ASSERT_EQ(endsTogether, !c.straddles) << "pulses of " << pulseWords << " words";
    std::vector<uint32_t> expected;
    for (int k = 1; k < inFirst; k++) expected.push_back(entries[2 * k]);

    const size_t from = saidSoFar();
    const uint32_t seq0 = zm.ts0->pCtrl->iNextSeqNum;
    bool error = false;
    ASSERT_NO_FATAL_FAILURE(takeOverInSecondTransfer(entries, kGroup, words, &st, seq0, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(linesWith("No DMA data remaining", from), 0u) << allSaid(from);
    EXPECT_EQ(linesWith("overrun", from), 0u) << allSaid(from);
    std::vector<uint32_t> got;
    for (const zel8PulseHdr &p : published(seq0)) got.push_back(p.iSysTime);
    EXPECT_EQ(got, expected) << got.size() << " published of " << expected.size();
    // The next case starts on a card of its own.
    ASSERT_NO_FATAL_FAILURE(letGo());
    Zel8RxAcquire(zm.rx[0], 0, 1);
    Zel8RxStopBanks(zm.rx[0]);
    Zel8RxClose(zm.rx[0]);
    zm.rx[0] = nullptr;
    zel8tsDetach(zm.ts0);
    zm.ts0 = zm.tsChan[0] = nullptr;
    memset(mask, 0, sizeof mask);
  }
}

} // namespace
