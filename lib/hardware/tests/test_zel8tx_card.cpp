// ZEL8/Tx card driver against the simulated card: open and close, board
// controls, BNC clock, the synthesizer streams as the card decodes them, the
// lock status of both card kinds, interrupt channels, link word, self test.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "simcards.h"
#include "taltest/bounds.h"
#include "tal/timerec.h"
#include "vez/pll.h"
#include "vez/zel8tx.h"
#include "vezsim/zel8tx_inspect.h"

namespace {

// Unit 0 is the newer card (revision index 4), unit 1 the older one.
const char kTxConfig[] =
    "card zel8tx 0\n"
    "card zel8tx 1 rev=3\n";

class TxCard : public taltest::TreeTest {
protected:
  virtual const char *config() { return kTxConfig; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree, config()));
  }
  void TearDown() override {
    for (Zel8TxUnit *&u : units)
      if (u) Zel8TxClose(u);
    tal_set_wallclock(nullptr);
    TreeTest::TearDown();
  }
  Zel8TxUnit *open(int unit, int options = 1) {
    tal_status st = 0;
    Zel8TxUnit *u = Zel8TxOpen(unit, options, &st);
    EXPECT_NE(u, nullptr) << std::hex << st;
    EXPECT_EQ(st, TAL_SUCCESS);
    units[unit] = u;
    return u;
  }
  vezsimTxView view(int unit) {
    vezsimTxView v{};
    EXPECT_TRUE(vezsim_tx_view(unit ? "zel8tx-1" : "zel8tx-0", &v));
    return v;
  }
  Zel8TxUnit *units[2] = {};
};

// A wall clock the test moves by hand.
struct timeval g_fakeNow;
int fake_clock(struct timeval *now) {
  *now = g_fakeNow;
  return 0;
}
void advance_ms(int ms) {
  long long us = static_cast<long long>(g_fakeNow.tv_usec) + ms * 1000LL;
  g_fakeNow.tv_sec += static_cast<time_t>(us / 1000000);
  g_fakeNow.tv_usec = static_cast<suseconds_t>(us % 1000000);
}

TEST_F(TxCard, OpenRefusesBadUnitsAndAnOpenUnit) {
  for (int unit : {2, -1}) {
    tal_status st = 0;
    EXPECT_EQ(Zel8TxOpen(unit, 0, &st), nullptr);
    EXPECT_EQ(tal_status_code(st), ZEL8TX_BAD_UNIT);
    EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("ZEL8/Tx Unit " + std::to_string(unit)),
              std::string::npos);
  }
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  tal_status st = 0;
  EXPECT_EQ(Zel8TxOpen(0, 0, &st), nullptr);
  EXPECT_EQ(tal_status_code(st), ZEL8TX_BAD_UNIT);
  // The open unit is untouched by the refused second open.
  EXPECT_EQ(u->lOpen, 1);
  EXPECT_EQ(Zel8TxClose(u), TAL_SUCCESS);
  EXPECT_EQ(u->lOpen, 0);
  EXPECT_EQ(u->pRegs, nullptr);
  units[0] = nullptr;
  EXPECT_NE(open(0), nullptr);
}

TEST_F(TxCard, OpenFillsTheRecord) {
  Zel8TxUnit *u = open(0, 3);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->sName, "zel8tx-0");
  EXPECT_EQ(u->fClkMHz, 81.0f);
  EXPECT_EQ(u->fOpAmpFix, 0.0f);
  EXPECT_TRUE(lZel8TxChainPosition(u));
  EXPECT_TRUE(lZel8TxIsNewer(u));
  EXPECT_EQ(u->info.iInterface, 2u);
  EXPECT_EQ(iZel8TxCheckFirmware(u), TAL_SUCCESS);
  vezBoardInfo info{};
  EXPECT_EQ(Zel8TxGetBoardInfo(u, &info), TAL_SUCCESS);
  EXPECT_EQ(info.iSerial, u->info.iSerial);
  EXPECT_EQ(iZel8TxIntChannelMask(u, 0), 0xFFFFFu);
  EXPECT_EQ(iZel8TxIntChannelMask(u, 2), 0xFFFFu);
  EXPECT_EQ(iZel8TxIntChannelMask(u, 3), 0u);
  Zel8TxUnit *old = open(1, 0);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(lZel8TxChainPosition(old));
  EXPECT_FALSE(lZel8TxIsNewer(old));
}

class TxWrongCards : public TxCard {
  const char *config() override { return "card zel8tx 0 iface=1 firmware=13\n"; }
};

TEST_F(TxWrongCards, InterfaceCheckAndFirmware) {
  tal_status st = 0;
  EXPECT_EQ(Zel8TxOpen(0, 1, &st), nullptr);
  EXPECT_EQ(tal_status_code(st), ZEL8TX_WRONG_INTERFACE);
  // The failed open left the unit free; without the check it opens.
  Zel8TxUnit *u = open(0, 0);
  ASSERT_NE(u, nullptr);
  st = iZel8TxCheckFirmware(u);
  EXPECT_EQ(tal_status_code(st), VEZ_WRONG_FIRMWARE);
  EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("is V.13, but V.14 is required"),
            std::string::npos);
  // An absent card: the node cannot be opened.
  EXPECT_EQ(Zel8TxOpen(1, 0, &st), nullptr);
  EXPECT_NE(st, TAL_SUCCESS);
}

class TxConfigured : public TxCard {
  const char *config() override { return "card zel8tx 0\ntx zel8tx-0 lock=0 level=5\n"; }
};

TEST_F(TxConfigured, TxStatementSetsLockAndLevel) {
  vezsimTxView v = view(0);
  EXPECT_EQ(v.lLockable, 0);
  EXPECT_EQ(v.chan[0].iLevelSteps, 5);
  EXPECT_EQ(v.chan[1].iLevelSteps, 5);
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  iZel8TxProgramSynth(u, true, 1, 12, 27);
  EXPECT_EQ(view(0).iSynthN, 256u);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
  // Statements the simulator refuses.
  for (const char *bad : {"card kx44 0\ntx kx44-0 lock=1\n", "card zel8tx 0\ntx zel8tx-0 level=128\n",
                          "card zel8tx 0\ntx zel8tx-0 colour=2\n", "tx zel8tx-1 lock=1\n"})
    EXPECT_FALSE(sim_init(&tree, bad)) << bad;
}

TEST_F(TxCard, BoardControlsBncAndReset) {
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  struct {
    int value;
    uint32_t ctl3, ctl45;
  } ctl[] = {{0, 2, 1}, {1, 1, 1}, {2, 0, 0}, {7, 1, 1}};
  for (auto &c : ctl) {
    Zel8TxSetCtl3(u, c.value);
    Zel8TxSetCtl4(u, c.value);
    Zel8TxSetCtl5(u, c.value);
    vezsimTxView v = view(0);
    EXPECT_EQ(v.iCtl[0], c.ctl3) << c.value;
    EXPECT_EQ(v.iCtl[1], c.ctl45) << c.value;
    EXPECT_EQ(v.iCtl[2], c.ctl45) << c.value;
  }
  struct {
    int mode, divider, wantDivider, wantMode;
  } bnc[] = {{1, 0, 1, 1}, {2, 1, 1, 2}, {4, 32, 32, 4}, {3, 40, 32, 3}, {9, 5, 5, 1}, {0, -3, 1, 0}};
  for (auto &b : bnc) {
    Zel8TxSetClockBnc(u, b.mode, b.divider);
    vezsimTxView v = view(0);
    EXPECT_EQ(v.iBncDivider, b.wantDivider) << b.divider;
    EXPECT_EQ(v.iBncMode, b.wantMode) << b.mode;
  }
  Zel8TxReset(u);
  EXPECT_EQ(zel8txRd(u, ZEL8TX_REG_BNC), 0u);
  EXPECT_EQ(view(0).iCtl[0], 0u);
}

TEST_F(TxCard, SetClockRefusesNonsense) {
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(Zel8TxSetClock(u, 80.94375f, 2.5f), TAL_SUCCESS);
  EXPECT_EQ(u->fClkMHz, 80.94375f);
  EXPECT_EQ(u->fOpAmpFix, 2.5f);
  for (float bad : {0.0f, -5.0f, NAN, INFINITY}) {
    EXPECT_NE(Zel8TxSetClock(u, bad, 0), TAL_SUCCESS) << bad;
    EXPECT_EQ(u->fClkMHz, 80.94375f);
  }
  EXPECT_NE(Zel8TxSetClock(u, 80, NAN), TAL_SUCCESS);
  EXPECT_EQ(u->fOpAmpFix, 2.5f);
}

// The newer card takes the serial stream; what it latches must be the N and
// R words the sequencer built for the ratio.
TEST_F(TxCard, NewerSynthesizerStreamDecodesToTheSequencerWords) {
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(lZel8TxSynthLocked(u));  // not programmed
  struct {
    int numer, denom, source;
  } cases[] = {{12, 27, 1}, {1, 2, 0}, {512, 3, 1}, {511, 512, 3}, {7, 500, 2}};
  uint32_t words = 0;
  for (auto &c : cases) {
    EXPECT_EQ(iZel8TxProgramSynth(u, true, c.source, c.numer, c.denom), TAL_SUCCESS);
    pllSequence seq;
    pllSequenceInit(&seq, c.numer, c.denom, 540, false);
    vezsimTxView v = view(0);
    words += 3;
    EXPECT_EQ(v.iSynthWords, words);
    EXPECT_EQ(v.iSynthFunction, 0x13u);
    EXPECT_EQ(v.iSynthN, static_cast<uint32_t>(seq.iN)) << c.numer << "/" << c.denom;
    EXPECT_EQ(v.iSynthR, static_cast<uint32_t>(seq.iR)) << c.numer << "/" << c.denom;
    EXPECT_EQ(v.iSynthSource, c.source & 3);
    EXPECT_TRUE(lZel8TxSynthLocked(u));
    EXPECT_FALSE(lZel8TxSynthUnlocked(u));
  }
  // 12/27: the example of the sequencer.
  iZel8TxProgramSynth(u, true, 1, 12, 27);
  EXPECT_EQ(view(0).iSynthN, 256u);
  EXPECT_EQ(view(0).iSynthR, 72u);
  // Disabled: the stream still goes out, but the lock is not looked at.
  iZel8TxProgramSynth(u, false, 1, 12, 27);
  EXPECT_EQ(view(0).iSynthWords, words + 6);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
  EXPECT_FALSE(lZel8TxSynthUnlocked(u));
  // A loop that does not lock.
  ASSERT_TRUE(vezsim_tx_set_lockable("zel8tx-0", false));
  iZel8TxProgramSynth(u, true, 1, 12, 27);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
  EXPECT_TRUE(lZel8TxSynthUnlocked(u));
}

TEST_F(TxCard, OlderSynthesizerRegister) {
  Zel8TxUnit *u = open(1, 0);
  ASSERT_NE(u, nullptr);
  struct {
    int source, numer, denom;
    int wantNumer, wantDenom;
  } cases[] = {{1, 12, 27, 12, 27}, {3, 600, 0, 512, 1}, {2, -4, 512, 1, 512}, {0, 1, 513, 1, 512}};
  for (auto &c : cases) {
    EXPECT_EQ(iZel8TxProgramSynth(u, true, c.source, c.numer, c.denom), TAL_SUCCESS);
    vezsimTxView v = view(1);
    EXPECT_EQ(v.lOldOn, 1);
    EXPECT_EQ(v.iOldNumer, c.wantNumer);
    EXPECT_EQ(v.iOldDenom, c.wantDenom);
    EXPECT_EQ(v.iOldSource, c.source);
  }
  EXPECT_EQ(view(1).iSynthWords, 0u);  // nothing on the serial port
  iZel8TxProgramSynth(u, false, 3, 12, 27);
  EXPECT_EQ(zel8txRd(u, ZEL8TX_REG_SYNTH_OLD), 0u);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
}

// Older card: locked for 149 ms after the last lock pulse, not at 150 ms,
// and unlocked from then on until the next pulse.
TEST_F(TxCard, OlderLockHoldsFor150msAfterThePulse) {
  g_fakeNow = timeval{1000000, 0};
  tal_set_wallclock(fake_clock);
  Zel8TxUnit *u = open(1, 0);
  ASSERT_NE(u, nullptr);
  iZel8TxProgramSynth(u, true, 1, 12, 27);
  ASSERT_TRUE(lZel8TxSynthLocked(u));  // the pulse of a loop just locked
  ASSERT_TRUE(vezsim_tx_set_lockable("zel8tx-1", false));
  advance_ms(149);
  EXPECT_TRUE(lZel8TxSynthLocked(u));
  advance_ms(1);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
  EXPECT_TRUE(lZel8TxSynthUnlocked(u));
  advance_ms(1);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
  advance_ms(100000);
  EXPECT_FALSE(lZel8TxSynthLocked(u));
  // Pulses again: the detector pulses every 40 ms of real time.
  ASSERT_TRUE(vezsim_tx_set_lockable("zel8tx-1", true));
  bool locked = false;
  for (int i = 0; i < taltest::kEventBoundMs && !locked; i++) {
    locked = lZel8TxSynthLocked(u);
    if (!locked) usleep(1000);
  }
  EXPECT_TRUE(locked);
}

// No pulse was ever seen: no value of the millisecond clock, not even one
// just after its start or just before its wrap, reads as a recent pulse.
TEST_F(TxCard, OlderLockNeedsAPulseWhateverTheClock) {
  // GetTimeMs 96 ms before its wrap (0xFFFFFFA0), then 50 ms after it.
  for (time_t sec : {time_t{4294967}, time_t{0}}) {
    g_fakeNow = timeval{sec, sec ? 200000 : 50000};
    tal_set_wallclock(fake_clock);
    Zel8TxUnit *u = open(1, 0);
    ASSERT_NE(u, nullptr);
    ASSERT_TRUE(vezsim_tx_set_lockable("zel8tx-1", false));
    iZel8TxProgramSynth(u, true, 1, 12, 27);
    EXPECT_FALSE(lZel8TxSynthLocked(u)) << GetTimeMs();
    Zel8TxClose(u);
    units[1] = nullptr;
  }
}

TEST_F(TxCard, LinkWordAndInterruptChannels) {
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  zel8txWr(u, ZEL8TX_REG_LINK, 0x3);
  Zel8TxSetLinkPosition(u, true);
  EXPECT_EQ(iZel8TxGetLinkWord(u), 0x7u);
  Zel8TxSetLinkPosition(u, false);
  EXPECT_EQ(iZel8TxGetLinkWord(u), 0x3u);
  EXPECT_EQ(view(0).iLink, 0x3u);
  // Timer 1 counts 1 kHz: a target 3 counts ahead is reached.
  uint32_t start = iZel8TxIntChannelValue(u, 1);
  EXPECT_EQ(iZel8TxWaitOneInt(u, 1, (start + 3) & 0xFFFF), 1);
  EXPECT_NE(iZel8TxIntChannelValue(u, 1), start);
  // A bad channel index never reaches the card.
  vezIntRequest rq{1, {3, 0, 0, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(iZel8TxWaitForInt(u, &rq, nullptr, nullptr), 0);
}

std::string read_all(FILE *f) {
  std::string text;
  rewind(f);
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  return text;
}

TEST_F(TxCard, SelfTestPasses) {
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  FILE *report = tmpfile();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(iZel8TxRunDiags(u, report), 0);
  EXPECT_EQ(read_all(report), "  PCI bus pattern mirror...\n  Testing U10/U11 (2MB) RAM...\n");
  fclose(report);
  EXPECT_EQ(u->iDiagFail, 0);
  EXPECT_EQ(iZel8TxRunDiags(u, nullptr), 0);
}

class TxStuckMirror : public TxCard {
  const char *config() override { return "card zel8tx 0\nfault zel8tx-0 mirror-high=0x10\n"; }
};

TEST_F(TxStuckMirror, SelfTestReportsTheStuckBit) {
  Zel8TxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  FILE *report = tmpfile();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(iZel8TxRunDiags(u, report), 1);
  EXPECT_EQ(read_all(report),
            "  PCI bus pattern mirror... FAIL (0x00000010, 0x00000000)\n  Testing U10/U11 (2MB) RAM...\n");
  fclose(report);
  EXPECT_EQ(u->iDiagMirror[0], 0x10u);
  EXPECT_EQ(u->iDiagFail, 1);
}

} // namespace
