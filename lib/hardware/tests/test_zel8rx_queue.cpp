// The pulse-queue encoder against its exact words, and the simulator's
// decoding of every bank back to the clocks, tags and marks asked for.
#include <cmath>
#include <vector>

#include "vezsim/vezsim.h"
#include "zel8rx_rig.h"

namespace {

class Zel8RxQueue : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3\n"));
    tal_status st;
    u = Zel8RxOpen(0, 1, &st);
    ASSERT_NE(u, nullptr);
  }
  void TearDown() override {
    if (u) {
      Zel8RxStopBanks(u);
      Zel8RxClose(u);
    }
    TreeTest::TearDown();
  }
  Zel8RxUnit *u = nullptr;
};

TEST_F(Zel8RxQueue, RunEncoding) {
  uint32_t q[128] = {};
  u->pQueue = q;
  u->iQueueLen = 65;
  u->iRepeatIdx = 0;
  Zel8RxAppendRun(u, 0x5, 0, 3);   // three single-clock words in an open group
  Zel8RxAppendRun(u, 0x6, 0, 10);  // one state word, the group closed, one hold word
  Zel8RxAppendRun(u, 1u << 25, 0x1, 1);  // line 25 folds into bit 19, the mask inverts bit 0
  const uint32_t want[] = {0x30003, 0x5, 0x5, 0x5, 0x6, 0x20005, 0x30000, (1u << 19) | 1u};
  for (size_t i = 0; i < sizeof want / 4; i++) EXPECT_EQ(q[65 + i], want[i]) << i;
  EXPECT_EQ(u->iRepeatIdx, 71);  // the last group stays open until the pulse closes it
  u->pQueue = nullptr;
}

TEST_F(Zel8RxQueue, OnePulseBankAndLoopWord) {
  zel8RxPulseDesc d = rig_desc();
  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  rig_template(tmpl);
  Zel8RxStartPulseQueue(u, &d);
  const uint32_t cont = iZel8RxQueueCont(u);
  auto one = rig_pulses({1000}, -1);
  int32_t flags = 0;
  ASSERT_EQ(iZel8RxSetupPulses(u, 3, 1, one.data(), tmpl, nullptr, &flags), 0);
  uint32_t pw = u->pQueue[3];
  EXPECT_EQ(pw & cont, 0u);                  // last pulse of a bank that does not loop
  EXPECT_NE(pw & ZEL8RX_QUEUE_MARK, 0u);     // the last pulse is marked
  EXPECT_EQ(pw & 0xFFFF, 65u);
  EXPECT_EQ(pw >> 24, one[0].iTag);          // next pulse (itself) carries its tag
  EXPECT_EQ(u->pQueue[u->iQueueLen - 1], 0u);  // the end word, nothing after
  EXPECT_EQ(u->pQueue[65] & 0xFFFF0000u, 0x30000u);
  // Loop at pulse 1 of 3: the last list ends with a copy of pulse 1's word.
  auto three = rig_pulses({900, 1100, 1300}, 1);
  int first = u->iQueueLen;
  ASSERT_EQ(iZel8RxSetupPulses(u, 4, 3, three.data(), tmpl, nullptr, &flags), 0);
  uint32_t w0 = u->pQueue[4];
  EXPECT_EQ(w0 & 0xFFFF, static_cast<uint32_t>(first));
  EXPECT_EQ(u->pQueue[u->iQueueLen - 2], 0u);
  uint32_t loopWord = u->pQueue[u->iQueueLen - 1];
  EXPECT_NE(loopWord & cont, 0u);
  EXPECT_EQ(loopWord >> 24, three[2].iTag);
  EXPECT_EQ(iZel8RxSetupPulses(u, 4, 3, three.data(), tmpl, nullptr, &flags), -1);  // already set up
  EXPECT_EQ(iZel8RxSetupPulses(u, 64, 3, three.data(), tmpl, nullptr, &flags), -1);
  EXPECT_EQ(iZel8RxSetupPulses(u, 5, 0, three.data(), tmpl, nullptr, &flags), -1);
  Zel8RxSetupBanks(u);
  // The loop word sends the engine back to pulse 1.
  vezsimPlayedPulse played[8];
  int n = vezsim_rx_play_bank("zel8rx-0", u->iQueueHalf, 4, three[0].iTag, played, 8);
  ASSERT_EQ(n, 8);
  const double aq = u->fAqClkMHz;
  const int prt[3] = {static_cast<int>(std::floor(900 * aq + 0.5)), static_cast<int>(std::floor(1100 * aq + 0.5)),
                      static_cast<int>(std::floor(1300 * aq + 0.5))};
  const int seq[8] = {0, 1, 2, 1, 2, 1, 2, 1};
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(played[k].iClocks, prt[seq[k]]) << k;
    EXPECT_EQ(played[k].iTag, three[static_cast<size_t>(seq[k])].iTag) << k;
    EXPECT_EQ(played[k].lMark, seq[k] == 2) << k;
  }
}

// Banks of many shapes decode to what was asked: clocks Q + P x S, tags of
// each pulse, marks of flagged and last pulses, loops and single plays.
TEST_F(Zel8RxQueue, EveryBankDecodesToItsPulses) {
  struct Case {
    std::vector<float> prts;
    int loopAt;     // -1: plays once
    int markEvery;  // pulses with k % markEvery == 0 get flag bit 0 (0: none)
    int P, Q;
  };
  const Case cases[] = {
      {{1000}, 0, 0, 1, 0},
      {{200}, -1, 0, 1, 0},
      {{800, 1200}, 0, 2, 1, 0},          // staggered PRT 2:3
      {{500, 600, 700, 800, 900}, 2, 3, 8, 0},
      {{333.3f, 444.4f, 555.5f}, 0, 1, 4, 3},
      {{5000}, 0, 0, 1, 0},               // long PRT: several hold words
      {{250, 250, 250, 250, 250, 250, 250, 260}, -1, 4, 1, 0},
  };
  int bank = 0;
  std::vector<std::vector<zel8RxPulse>> banks;
  for (const Case &c : cases) {
    std::vector<zel8RxPulse> v;
    for (size_t k = 0; k < c.prts.size(); k++) {
      uint8_t f = static_cast<uint8_t>((c.markEvery && k % static_cast<size_t>(c.markEvery) == 0) ? 1 : 0);
      if (static_cast<int>(k) == c.loopAt) f |= 2;
      v.push_back(zel8RxPulse{c.prts[k], 0, static_cast<uint8_t>(0x11 * (k + 1) + bank), 0, f});
    }
    banks.push_back(v);
    bank++;
  }
  // Each case has its own quantisation, so each gets its own set-up.
  for (size_t b = 0; b < banks.size(); b++) {
    const Case &c = cases[b];
    zel8RxPulseDesc d = rig_desc();
    d.iPrtQuantMpy = c.P;
    d.iPrtQuantOff = c.Q;
    zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
    rig_template(tmpl);
    Zel8RxStartPulseQueue(u, &d);
    int32_t flags = 0;
    ASSERT_GE(iZel8RxSetupPulses(u, static_cast<int>(b), static_cast<int>(banks[b].size()), banks[b].data(), tmpl,
                                 nullptr, &flags), 0);
    Zel8RxSetupBanks(u);
    const int n = static_cast<int>(banks[b].size());
    const int want = c.loopAt >= 0 ? 3 * n : n;
    std::vector<vezsimPlayedPulse> played(static_cast<size_t>(want + 4));
    int got = vezsim_rx_play_bank("zel8rx-0", u->iQueueHalf, static_cast<int>(b), banks[b][0].iTag, played.data(),
                                  want + 4);
    ASSERT_EQ(got, c.loopAt >= 0 ? want + 4 : n) << "case " << b;
    for (int k = 0; k < want; k++) {
      int idx = k < n ? k : c.loopAt + (k - n) % (n - c.loopAt);
      const zel8RxPulse &p = banks[b][static_cast<size_t>(idx)];
      double R = (static_cast<double>(p.fPrtUs) * u->fAqClkMHz - c.Q) / c.P;
      int clocks = c.Q + c.P * static_cast<int>(std::floor(R + 0.5));
      EXPECT_EQ(played[static_cast<size_t>(k)].iClocks, clocks) << "case " << b << " pulse " << k;
      EXPECT_EQ(played[static_cast<size_t>(k)].iTag, p.iTag) << "case " << b << " pulse " << k;
      bool mark = (p.iPulseFlags & 1) || idx == n - 1;
      EXPECT_EQ(played[static_cast<size_t>(k)].lMark, mark) << "case " << b << " pulse " << k;
    }
  }
}

TEST_F(Zel8RxQueue, QuantisationLeadAndLookups) {
  // P = 8 and a remainder of 20 clocks: raised to 28, Period warning.
  zel8RxPulseDesc d = rig_desc();
  d.iPrtQuantMpy = 8;
  d.lExtTrig = 1;
  d.fExtLeadUs = 0;
  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  rig_template(tmpl);
  u->desc = d;
  int flag = 0;
  zel8RxPulse p{1000, 0, 0, 0, 0};
  EXPECT_FLOAT_EQ(fZel8RxPulseLead(u, tmpl, &p, &flag), -1.5f);
  u->desc.fExtLeadUs = 900;
  EXPECT_FLOAT_EQ(fZel8RxPulseLead(u, tmpl, &p, &flag), -500.0f);
  Zel8RxStartPulseQueue(u, &d);
  auto tiny = rig_pulses({1.0f}, 0);  // far too short for its triggers
  int32_t flags = 0;
  iZel8RxSetupPulses(u, 0, 1, tiny.data(), tmpl, nullptr, &flags);
  EXPECT_NE(flags & ZEL8RX_WARN_PERIOD, 0);
  // Index 7 of 5 entries looping at entry 2 is entry 4.
  auto five = rig_pulses({100, 200, 300, 400, 500}, 2);
  iZel8RxSetupPulses(u, 1, 5, five.data(), tmpl, nullptr, &flags);
  EXPECT_FLOAT_EQ(pZel8RxBankPulse(u, 1, 7)->fPrtUs, 500);
  EXPECT_FLOAT_EQ(pZel8RxBankPulse(u, 1, -1)->fPrtUs, 500);
  EXPECT_FLOAT_EQ(pZel8RxBankPulse(u, 9, 0)->fPrtUs, 0);
  Zel8RxSetupBanks(u);  // releases the log mutex that the sum takes
  EXPECT_FLOAT_EQ(fZel8RxSumPrt(u, 1, 0, 7), 100 + 200 + 300 + 400 + 500 + 300 + 400);
  EXPECT_FLOAT_EQ(fZel8RxSumPrt(u, 1, 3, 3), 0);
  Zel8RxSetPulseBank(u, 70, 8);
  EXPECT_EQ(u->iBankSel, 63);
  Zel8RxUnlockBank(u);
  Zel8RxSetPulseBank(u, -1, 8);
  EXPECT_EQ(u->iBankSel, 0);
  Zel8RxUnlockBank(u);
}

}  // namespace
