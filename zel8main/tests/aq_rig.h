// Test rig of the acquisition: a private tree with zel8_global and the
// time-series stream, the setup defaults in zel8NV, a simulated ZEL8/Rx as
// the primary receiver, stream unit 0 with this program as its writer, and
// captured reports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/setup.h"
#include "tal/timerec.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"
#include "taltest/reports.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vezsim/vezsim.h"
#include "vez/zel8rx.h"
#include "zel8_global.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/zel8main.h"
#include "zel8ts.h"

// The next DMA transfer of a card ends `ms` milliseconds late.
inline bool injectDmaStall(const char *node, int ms) {
  char name[32], fault[32];
  snprintf(name, sizeof name, "%s", node);
  snprintf(fault, sizeof fault, "dma-stall=%d", ms);
  char *argv[] = {name, fault};
  return vezsim_inject(2, argv, stderr) == 0;
}

// A stall injected from inside a group of pulses, on the n-th pulse the
// group finishes (the mode's pulse-correction hook): the transfer in flight
// then runs on, and the stall holds the next one the group starts.  Arm
// before the pass, disarm after it.
struct StallInGroup {
  const char *node = "zel8rx-0";
  int ms = 0;
  int atPulse = 0;
  int pulses = 0;
  bool injected = false;
};
inline StallInGroup gStallInGroup;

inline void stallInGroupHook(zel8PulseHdr **, zel8tsIQ *, int, int channel) {
  if (channel != 0 || ++gStallInGroup.pulses != gStallInGroup.atPulse) return;
  gStallInGroup.injected = injectDmaStall(gStallInGroup.node, gStallInGroup.ms);
}

inline void armStallInGroup(const char *node, int ms, int atPulse) {
  gStallInGroup = StallInGroup{node, ms, atPulse, 0, false};
  modeHooks.onPulseCorrect = stallInGroupHook;
}

inline void disarmStallInGroup() { modeHooks.onPulseCorrect = nullptr; }

class AqRig : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    std::vector<std::string> k = {"zel8_global", "zel8_mmproc", "zel8ts_mutex"};
    for (int u = 0; u < ZEL8TS_UNITS; ++u) {
      k.push_back("zel8ts_ctrl-" + std::to_string(u));
      k.push_back("zel8ts_data-" + std::to_string(u));
    }
    return k;
  }
  void SetUp() override {
    TreeTest::SetUp();
    memset(static_cast<void *>(&zm), 0, sizeof zm);
    memset(static_cast<void *>(&modeHooks), 0, sizeof modeHooks);
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    zel8tsConfig cfg{};
    ASSERT_EQ(lim_bind_zel8("zel8tsConfig", &cfg, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    cfg.iDesWrMainUnit = TS_WRITER_ZEL8MAIN;
    cfg.nIQDVecs = 1000000;
    ASSERT_EQ(lim_write_zel8tsConfig(nullptr, &cfg), TAL_SUCCESS);
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_zel8("zel8NV", nvLive(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    fBurstTimingOffsetUs = 0;
    iTrigTimingFlags = 0;
  }
  void TearDown() override {
    if (zm.rx[0]) {
      Zel8RxAcquire(zm.rx[0], 0, 1);
      Zel8RxStopBanks(zm.rx[0]);
      Zel8RxClose(zm.rx[0]);
    }
    if (zm.ts0) zel8tsDetach(zm.ts0);
    memset(static_cast<void *>(&zm), 0, sizeof zm);
    memset(static_cast<void *>(&modeHooks), 0, sizeof modeHooks);
    iUnmapZel8Global();
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  // The simulated card as primary receiver (SY 72 MHz, IF 30 MHz) and stream unit 0.
  bool openCard(const std::string &config) {
    if (!taltest::sim_init(&tree, config.c_str())) {
      ADD_FAILURE() << "vezsim init";
      return false;
    }
    tal_status st = 0;
    Zel8RxUnit *u = Zel8RxOpen(0, 1, &st);
    if (!u) {
      ADD_FAILURE() << "open " << std::hex << st;
      return false;
    }
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, 72.0f, ifs, 1);
    zm.rx[0] = u;
    nvLive()->fSyClk = 72.0f;
    return openStream();
  }
  bool openStream() {
    tal_status st = 0;
    zm.ts0 = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    if (!zm.ts0) {
      ADD_FAILURE() << "attach " << std::hex << st;
      return false;
    }
    zm.tsChan[0] = zm.ts0;
    zm.lActiveWriter = zel8tsSetWriterState(zm.ts0, true);
    return zm.lActiveWriter;
  }
  static zel8Pwdef *pw() { return &nvLive()->pwdefs[nvLive()->ipwidth]; }
  // A host range mask of bins 0 .. n (bin 0: the burst sample at range 0).
  static void loadBins(int n) {
    uint16_t mask[512] = {};
    for (int i = 0; i <= n; i++) mask[i >> 4] |= static_cast<uint16_t>(1u << (i & 15));
    loadRangeMaskBits(mask);
  }
  // Published headers of unit 0 from sequence number `from` on, oldest
  // first, as one picture while the acquisition goes on publishing: the head
  // is read once (every slot before it is complete), and the walk back from
  // the newest takes each slot only while it holds, valid before and after
  // the copy, the sequence number one below the slot after it.
  std::vector<zel8PulseHdr> published(uint32_t from = 1) {  // a new stream numbers from 1
    std::vector<zel8PulseHdr> out;
    zel8tsCtrl *c = zm.ts0->pCtrl;
    const uint32_t head = std::atomic_ref<uint32_t>(c->iHeadSlot).load(std::memory_order_acquire);
    uint32_t want = 0;
    for (uint32_t k = 1; k < ZEL8TS_HDR_SLOTS; k++) {
      zel8PulseHdr &slot = c->hdr[(head + ZEL8TS_HDR_SLOTS - k) % ZEL8TS_HDR_SLOTS];
      std::atomic_ref<uint8_t> flags(slot.iFlags);
      if (!(flags.load(std::memory_order_acquire) & ZEL8_PHDR_VALID)) break;
      zel8PulseHdr h;
      std::memcpy(static_cast<void *>(&h), &slot, sizeof h);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (!(flags.load(std::memory_order_relaxed) & ZEL8_PHDR_VALID)) break;
      if (k > 1 && h.iSeqNum != want) break;
      if (h.iSeqNum < from || h.iSeqNum == 0) break;
      out.push_back(h);
      want = h.iSeqNum - 1;
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  const zel8tsIQ *samples(const zel8PulseHdr &h, int channel = 0) {
    return zel8tsSamples(zm.ts0->pData[channel]) + h.RX[channel].iDataOffset;
  }
  // Waits (bounded) until the card has stored at least n pulses after `from`.
  bool waitPulses(int from, int n, int limitMs = taltest::kEventBoundMs) {
    const uint32_t t0 = GetTimeMs();
    while (((iZel8RxNewestPulse(zm.rx[0]) - from) & 0xFFFF) < n) {
      if (ElapsedMsClamp(GetTimeMs() - t0) > static_cast<uint32_t>(limitMs)) return false;
      usleep(5000);
    }
    return true;
  }
  // Starts `st` afresh (bounded) where the card holds a group of groupMin to
  // groupMax pulses that the header table's end does not cut, so that one
  // pass reads the whole group: the pulses waiting then, or -1 when no such
  // group came within the bound.
  int awaitWholeGroup(rxAcqState *st, int groupMin, int groupMax) {
    const uint32_t t0 = GetTimeMs();
    for (;;) {
      aqStartCardState(zm.rx[0], st, 0);
      const int slot = st->iLast & 8191;
      if (slot + groupMax + 10 < 8192) {
        if (!waitPulses(st->iLast, groupMin)) return -1;
        const int waiting = (iZel8RxNewestPulse(zm.rx[0]) - st->iLast) & 0xFFFF;
        if (waiting <= groupMax) return waiting;
      } else if (!waitPulses(st->iLast, 8192 - slot)) {
        return -1;
      }
      if (ElapsedMsClamp(GetTimeMs() - t0) > static_cast<uint32_t>(taltest::kEventBoundMs)) return -1;
    }
  }
  bool reported(const std::string &part) {
    for (const std::string &r : taltest::reports())
      if (r.find(part) != std::string::npos) return true;
    return false;
  }
};
