// The acquisition rig with the processor's own threads on it: the lines
// said from any thread (with the time each was made), the IQ-Data thread
// as zel8main runs it, and another program that can take the card over.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aq_rig.h"
#include "card_taker.h"
#include "taltest/bounds.h"
#include "vezsim/vezsim.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"

// A line said, with the millisecond time it was made.
using SaidLine = std::pair<uint32_t, std::string>;

inline std::mutex gSaidMutex;
inline std::vector<SaidLine> gSaid;

inline int saidHook(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(status, countWord & 0xFFFF, args, text);
  const uint32_t now = GetTimeMs();
  std::lock_guard<std::mutex> hold(gSaidMutex);
  gSaid.emplace_back(now, text);
  return 0;
}

// How many lines were said so far.
inline size_t saidSoFar() {
  std::lock_guard<std::mutex> hold(gSaidMutex);
  return gSaid.size();
}

// The lines said from index `from` on that hold `part`.
inline std::vector<SaidLine> saidLines(const std::string &part, size_t from = 0) {
  std::lock_guard<std::mutex> hold(gSaidMutex);
  std::vector<SaidLine> out;
  for (size_t i = from; i < gSaid.size(); i++)
    if (gSaid[i].second.find(part) != std::string::npos) out.push_back(gSaid[i]);
  return out;
}

inline size_t linesWith(const std::string &part, size_t from = 0) { return saidLines(part, from).size(); }

inline std::string allSaid(size_t from = 0) {
  std::lock_guard<std::mutex> hold(gSaidMutex);
  std::string s;
  for (size_t i = from; i < gSaid.size(); i++) s += gSaid[i].second + "\n";
  return s;
}

// Waits (bounded) for a condition.
template <class F> bool eventually(F cond, int limitMs = taltest::kEventBoundMs) {
  const uint32_t t0 = GetTimeMs();
  while (!cond()) {
    if (ElapsedMsClamp(GetTimeMs() - t0) > static_cast<uint32_t>(limitMs)) return false;
    usleep(1000);
  }
  return true;
}

// Linear data position of a header entry (modulo 16 rings).
inline int64_t linear(const uint32_t *e) {
  return static_cast<int64_t>(ZEL8RX_PULSE_BASE) * ((e[1] >> 20) & 0xF) + (e[1] & 0x7FFFF);
}

class TakeoverRig : public AqRig {
protected:
  void SetUp() override {
    AqRig::SetUp();
    {
      std::lock_guard<std::mutex> hold(gSaidMutex);
      gSaid.clear();
    }
    tal_set_report_hook(saidHook);
    zm.lThreadsExiting = false;
  }
  void TearDown() override {
    zm.lThreadsExiting = true;
    if (thread.joinable()) thread.join();
    taker.end();
    AqRig::TearDown();
  }

  // The receiver held by this program and set up for the radar at prf
  // with the bins 0..bins.
  void setUpCard(const std::string &config, float prf, int bins) {
    ASSERT_TRUE(openCard(config));
    ASSERT_EQ(iZel8RxReclaim(zm.rx[0]), TAL_SUCCESS);
    nvLive()->fprf = prf;
    pw()->fminprf = std::min(pw()->fminprf, prf);
    pw()->fmaxprf = std::max(pw()->fmaxprf, prf);
    pw()->fMaxInstPrf = std::max(pw()->fMaxInstPrf, prf);
    for (int i = 0; i <= bins; i++) mask[i >> 4] |= static_cast<uint16_t>(1u << (i & 15));
    designFirEnvironment();   // as the processing reset does before the set-up
    setupRxForRadar(RX_SETUP_START, 0, mask);
    ASSERT_TRUE(lRxSetUpForRadar()) << allSaid();
  }
  // The same as the processor starts it: acquiring.
  void startCard(const std::string &config, float prf, int bins) {
    ASSERT_NO_FATAL_FAILURE(setUpCard(config, prf, bins));
    ASSERT_EQ(zg()->iAcquiredBins, bins);
    ASSERT_TRUE(eventually([] { return iZel8RxNewestPulse(zm.rx[0]) != 0xFFFF; })) << allSaid();
  }

  // A group of n pulses as the acquisition reads it: the last entry it saw
  // (st's, after a start) and the n entries the card stores after it;
  // *words the data words the group spans.
  void readGroup(rxAcqState *st, uint32_t *entries, int n, int64_t *words) {
    aqStartCardState(zm.rx[0], st, 0);
    const int first = st->iLast;
    ASSERT_TRUE(waitPulses(first, n));
    entries[0] = st->lastEntry[0];
    entries[1] = st->lastEntry[1];
    for (int k = 1; k <= n; k++) Zel8RxReadHeaderSlot(zm.rx[0], &entries[2 * k], (first + k) & 0xFFFF);
    *words = linear(&entries[2 * n]) - linear(entries);
  }
  // Moves a group of two transfers on a thread of its own and takes the
  // card over while the second is in flight: once the first is, the bus
  // stalls for 3 s (the driver waits 5 s at most for a transfer), and the
  // first transfer's pulses are published (from stream number seq0 on)
  // once the second has started.  *error is what the move gave.
  void takeOverInSecondTransfer(uint32_t *entries, int n, int64_t words, rxAcqState *st, uint32_t seq0,
                                bool *error) {
    std::atomic<bool> ended{false};
    std::thread group([&] {
      *error = lUnpackPulseGroup(zm.rx[0], zm.ts0, entries, n, static_cast<int>(words), st);
      ended = true;
    });
    const bool firstSeen = eventually([] { return iZel8RxBusyNowDMA(zm.rx[0]) != 0; });
    if (firstSeen) {
      char node[] = "zel8rx-0", fault[] = "dma-stall=3000";
      char *argv[] = {node, fault};
      EXPECT_EQ(vezsim_inject(2, argv, stderr), 0);
    }
    const bool secondInFlight = firstSeen && eventually([seq0] { return zm.ts0->pCtrl->iNextSeqNum != seq0; }) &&
                                iZel8RxBusyNowDMA(zm.rx[0]) != 0 && !ended;
    if (secondInFlight) takeOver();
    group.join();
    ASSERT_TRUE(firstSeen);
    ASSERT_TRUE(secondInFlight) << "the second transfer was not caught in flight";
  }

  // The IQ-Data thread as zel8main runs it, the stream's writer.
  void runThread() {
    zm.lActiveWriter = false;
    record = rtThreadRecord{};
    pthread_mutex_init(&record.gate, nullptr);
    thread = std::thread([this] { iqDataThread(&record); });
    ASSERT_TRUE(eventually([] { return zm.lActiveWriter; }));
  }
  // The same, acquiring.
  void startThread() {
    ASSERT_NO_FATAL_FAILURE(runThread());
    zm.aqReq = 1;
    ASSERT_TRUE(eventually([] { return zm.aqAck == 1; })) << allSaid();
    ASSERT_TRUE(eventually([this] { return published().size() >= 50; })) << allSaid();
  }

  // Another program takes the card over, does `work` on it as its holder
  // and holds it until let go.
  void takeOver(const std::function<void()> &work = nullptr) { taker.takeOver(&tree, 1, work); }
  void letGo() { taker.letGo(); }
  // What the HostCmds thread does before its next command once the card
  // is back: the card is held again and set up for the radar.
  void takeBack(size_t from) {
    ASSERT_TRUE(eventually([] { return !lRxSetUpForRadar() && lAqCardRestartWanted(); })) << allSaid(from);
    ASSERT_TRUE(aqReclaimCards()) << allSaid(from);
    ASSERT_TRUE(aqServiceCardRestart());
    ASSERT_TRUE(lRxSetUpForRadar()) << allSaid(from);
  }

  uint16_t mask[512] = {};
  rtThreadRecord record{};
  std::thread thread;
  CardTaker taker;
};
