// IF digitizer control and status: control lists and their decoding by the
// simulated card, the hand-over that never overwrites an untaken list, the
// dither steps, one-shot commands, the synthesizer stream and auxiliary clock
// on the command FIFO, and the status with temperatures and link errors.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "rxsim.h"
#include "tal/timerec.h"
#include "vez/pll.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8rx_rangemask.h"
#include "vezsim/vezsim.h"
#include "vezsim/zel8rx_ifd_inspect.h"

namespace {

std::vector<uint32_t> list_of(const int32_t ctl[9], bool newer, int mode = 0, float ifMHz = 30, float sy = 71.95f) {
  uint32_t w[ZEL8RX_IFD_BUF_WORDS];
  int n = iZel8RxIfdBuildList(ctl, newer, mode, ifMHz, sy, w);
  return std::vector<uint32_t>(w, w + n);
}

TEST(IfdList, PartExamples) {
  const int32_t off[9] = {};
  EXPECT_EQ(list_of(off, false), std::vector<uint32_t>{0});
  // The newer card always sends the options word; IF 30 of 71.95 MHz: floor(1.668) + 1 = 2 -> bit 9.
  EXPECT_EQ(list_of(off, true), std::vector<uint32_t>{0x014000 | 0x200});
  const int32_t afc[9] = {1, 0x1ABCDEF, 33, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(list_of(afc, false), (std::vector<uint32_t>{0x1110C1, 0x112ABC, 0x013DEF}));
  const int32_t all[9] = {1, 0x0123456, 5, 1, 0xBEEF, 1, 25, 1, 5};
  EXPECT_EQ(list_of(all, true, 4, 10, 71.95f),
            (std::vector<uint32_t>{0x111000 | (10 << 6), 0x112123, 0x113456, 0x114000 | 25 | 5 << 5 | 1 << 8,
                                   0x00BEEF}));
}

TEST(IfdList, DitherSteps) {
  struct {
    float in, snapped;
    int code;
  } cases[] = {{-40, -37, 2}, {-70, -120, 0}, {0, -19, 31}, {-60, -57, 1}, {-67, -57, 1},
               {-34.4f, -32, 4}, {-24.6f, -27, 16}, {-24.4f, -22, 25}, {-20.4f, -19, 31}};
  for (auto &c : cases) {
    float level = c.in;
    EXPECT_EQ(iZel8RxDitherStep(&level), c.code) << c.in;
    EXPECT_EQ(level, c.snapped) << c.in;
  }
}

TEST(IfdList, OlderStatusBytesDecodeInEitherOrder) {
  zel8RxIfdStatus st{};
  // Equal bytes with bit 7: normal, switches from bits 5 and 6, code 2.
  Zel8RxIfdDecodeStatus(&st, false, 1u << 16 | 1u << 23 | 0xE2E2, 0);
  EXPECT_EQ(st.lIfdNormal, 1);
  EXPECT_EQ(st.iSwitches, 3);
  EXPECT_EQ(st.iCode, 2);
  EXPECT_EQ(st.fFullScaleDbm, 4.5f);
  EXPECT_EQ(st.lIfdExtended, 0);
  EXPECT_EQ(st.lUplink, 1);
  // A PLL byte (unlocked) and a status byte (normal, switch 1, code 5), both orders.
  for (uint32_t pair : {0xC055u, 0x55C0u}) {
    zel8RxIfdStatus s{};
    Zel8RxIfdDecodeStatus(&s, false, 1u << 16 | pair, 0);
    EXPECT_EQ(s.lNoPll, 1) << std::hex << pair;
    EXPECT_EQ(s.lIfdNormal, 1);
    EXPECT_EQ(s.iSwitches, 1);
    EXPECT_EQ(s.iCode, 5);
    EXPECT_EQ(s.iRevLetter, 4);
    EXPECT_EQ(s.lIfdExtended, 1);
    EXPECT_EQ(s.lUplink, 0);
  }
}

class IfdCard : public RxSim {
protected:
  const char *config() override {
    return "card zel8rx 0 rev=3 firmware=6\n"
           "card zel8rx 1 rev=2 firmware=20\n"
           "ifd zel8rx-0 serial=4321 rev=6 revnum=3 code=4 chassis=41 fpga=-7 link=3,4,5 biterrors=9\n"
           "ifd zel8rx-1 code=5\n";
  }
  vezsimIfdView view(int unit) {
    vezsimIfdView v;
    memset(&v, 0, sizeof v);
    EXPECT_TRUE(vezsim_rx_ifd_view(unit ? "zel8rx-1" : "zel8rx-0", &v));
    return v;
  }
  // Waits (bounded) until the card has taken count lists.
  bool taken(int unit, uint32_t count) {
    const uint32_t start = GetTimeMs();
    while (view(unit).iListsTaken < count)
      if (ElapsedMsClamp(GetTimeMs() - start) > 2000) return false;
      else sched_yield();
    return true;
  }
};

TEST_F(IfdCard, SettingsReachTheIfdAsAsked) {
  for (int unit : {0, 1}) {
    SCOPED_TRACE(unit);
    Zel8RxUnit *u = open(unit);
    ASSERT_NE(u, nullptr);
    const float ifs[2] = {30, 30};
    iZel8RxSetClocks(u, lZel8RxIsDualIfd(u) ? 71.95f : 35.975f, ifs, 1);
    Zel8RxFirEnable(u, 1);
    ASSERT_TRUE(taken(unit, 1));
    ASSERT_EQ(Zel8RxSetAfcOut(u, 1, 0x1ABCDEF, 33), TAL_SUCCESS);
    ASSERT_EQ(Zel8RxSetAfcDac(u, 1, 0x8001), TAL_SUCCESS);
    ASSERT_EQ(Zel8RxSetDither(u, 1, -40.0f), TAL_SUCCESS);
    ASSERT_EQ(Zel8RxSetIfdSwitch(u, 1, 1, 1), TAL_SUCCESS);
    ASSERT_TRUE(taken(unit, 5));
    vezsimIfdSettings s = view(unit).set;
    EXPECT_EQ(s.lBad, 0);
    EXPECT_EQ(s.lAfcOn, 1);
    EXPECT_EQ(s.iAfcValue, 0x1ABCDEFu);
    EXPECT_EQ(s.iFaultPin, 33);
    EXPECT_EQ(s.lDacOn, 1);
    EXPECT_EQ(s.iDacValue, 0x8001u);
    EXPECT_EQ(s.iDitherCode, 2);
    EXPECT_EQ(s.iSwitchBits, 5);
    EXPECT_EQ(s.iWords, 5);
    // Clearing turns every group off; the values stay in the unit for later.
    ASSERT_EQ(Zel8RxClearIfdControl(u), TAL_SUCCESS);
    ASSERT_TRUE(taken(unit, 6));
    s = view(unit).set;
    EXPECT_EQ(s.lAfcOn + s.lDacOn + s.iDitherCode + s.iSwitchBits, 0);
    EXPECT_EQ(s.iWords, 1);
    EXPECT_EQ(u->iIfdCtl[ZEL8RX_CTL_AFC_VALUE], 0x1ABCDEF);
    Zel8RxFirEnable(u, 0);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(IfdCard, AListHandedOverWhileTheEngineIsStoppedIsReplacedByTheNewer) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  // Engine stopped with a list handed over to buffer 1 and not taken: nothing
  // reads it, so the newer list (all settings) takes its place, unreported.
  u->pMemB[ZEL8RX_IFD_BUF1] = 0x00ABCD;
  zel8rxWr(u, ZEL8RX_REG_FIRCTL, ZEL8RX_FIR_HANDED);
  EXPECT_EQ(Zel8RxSetAfcDac(u, 1, 0x1234), TAL_SUCCESS);
  EXPECT_NE(u->pMemB[ZEL8RX_IFD_BUF1], 0x00ABCDu);
  EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ZEL8RX_FIR_HANDED, ZEL8RX_FIR_HANDED);
  EXPECT_TRUE(reported().empty());
  // Starting the engine lets the card take it.
  Zel8RxFirEnable(u, 1);
  ASSERT_TRUE(taken(0, 2));
  vezsimIfdSettings s = view(0).set;
  EXPECT_EQ(s.lDacOn, 1);
  EXPECT_EQ(s.iDacValue, 0x1234u);
}

TEST_F(IfdCard, SelectorAndTestSwitchBitsAndTheirClear) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  const struct {
    int selector;
    uint32_t bits;
  } sel[] = {{1, 0x80}, {2, 0x40}, {0, 0}, {3, 0}, {-1, 0}};
  for (const auto &c : sel) {
    Zel8RxSetIfdSelect(u, c.selector);
    EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & 0xC0, c.bits) << c.selector;
  }
  Zel8RxSetTestSwitch(u, 7);  // two bits only
  EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & 0x30, 0x30u);
  Zel8RxSetIfdSelect(u, 2);
  Zel8RxFirEnable(u, 1);
  ASSERT_EQ(Zel8RxClearIfdControl(u), TAL_SUCCESS);
  EXPECT_EQ(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & 0xF0, 0u);
  EXPECT_NE(zel8rxRd(u, ZEL8RX_REG_FIRCTL) & ZEL8RX_FIR_RUN, 0u);  // the engine runs on
  Zel8RxFirEnable(u, 0);
}

TEST_F(IfdCard, StuckBusyBitsEndTheirWaitsWithAReport) {
  ASSERT_TRUE(sim_init(&tree, "card zel8rx 0 rev=3 firmware=6\nifd zel8rx-0 stuck-busy=1\n"));
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  Zel8RxFirEnable(u, 0);
  Zel8RxIfdOneShot(u, 0x55, 1, 0);
  Zel8RxRangeMaskEnable(u, false);
  EXPECT_EQ(reported(), std::vector<tal_status>(3, ZEL8RX_WAIT_TIMEOUT));
}

TEST_F(IfdCard, OneShotCommand) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  Zel8RxFirEnable(u, 1);
  ASSERT_TRUE(taken(0, 1));
  Zel8RxIfdOneShot(u, 0xA5A5, 1, 1);
  vezsimIfdView v = view(0);
  EXPECT_EQ(v.iOneShots, 1u);
  EXPECT_EQ(v.iOneShotWord, 0x1A5A5u);
  EXPECT_EQ(v.iOneShotFlags, 1u);
  // No list is left pending: a setter goes through once the engine runs again.
  Zel8RxFirEnable(u, 1);
  EXPECT_EQ(Zel8RxSetAfcDac(u, 1, 7), TAL_SUCCESS);
  EXPECT_TRUE(reported().empty());
}

TEST_F(IfdCard, SynthesizerStreamAndAuxiliaryClock) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(Zel8RxProgramSynth(u, 12, 27, 1), TAL_SUCCESS);
  Zel8RxSetAuxClock(u, 1, 200);
  pllSequence want;
  pllSequenceInit(&want, 12, 27, ZEL8RX_SYNTH_TARGET, true);
  const uint32_t start = GetTimeMs();
  vezsimIfdView v;
  while ((v = view(0)).lAuxSet == 0 && ElapsedMsClamp(GetTimeMs() - start) < uint32_t(taltest::kEventBoundMs)) sched_yield();
  EXPECT_EQ(v.iSynthWords, 3u);
  EXPECT_EQ(v.iSynthFunction, 0x93u);
  EXPECT_EQ(v.iSynthN, static_cast<uint32_t>(want.iN));
  EXPECT_EQ(v.iSynthR, static_cast<uint32_t>(want.iR));
  EXPECT_EQ(v.lPllLocked, 1);
  EXPECT_EQ(v.lAuxSet, 1);
  EXPECT_EQ(v.iAuxWord, 127);  // 200 clamped to 128, minus 1
  // Divisor 1 in mode 1 is clamped to 2; another mode sends 0.
  const struct {
    int mode, divisor, word;
  } aux[] = {{1, 1, 1}, {0, 50, 0}, {1, 64, 63}};
  for (const auto &a : aux) {
    Zel8RxSetAuxClock(u, a.mode, a.divisor);
    const uint32_t t0 = GetTimeMs();
    while (zel8rxRd(u, ZEL8RX_REG_IFD_CMD) != 0 && ElapsedMsClamp(GetTimeMs() - t0) < uint32_t(taltest::kEventBoundMs)) sched_yield();
    EXPECT_EQ(view(0).iAuxWord, a.word) << a.mode << " " << a.divisor;
  }
  EXPECT_EQ(view(0).iCmdLost + view(0).iCmdUnknown, 0u);
  // The older card has no auxiliary clock: nothing reaches its IFD.
  Zel8RxUnit *older = open(1);
  ASSERT_NE(older, nullptr);
  Zel8RxSetAuxClock(older, 1, 10);
  EXPECT_EQ(zel8rxRd(older, ZEL8RX_REG_IFD_CMD), 0u);
  EXPECT_EQ(view(1).lAuxSet, 0);
}

TEST(PllSequence, CountersAndSteps) {
  pllSequence s;
  pllSequenceInit(&s, 12, 27, 540, false);
  EXPECT_EQ(s.iN, 256);
  EXPECT_EQ(s.iR, 72);
  int count = 0;
  while (pllSequenceNext(&s) >= 0) count++;
  EXPECT_EQ(count, 135);
  EXPECT_EQ(pllSequenceNext(&s), -1);
  pllSequenceClear(&s);
  EXPECT_EQ(pllSequenceNext(&s), PLL_STEP_LATCH);  // bit 20 of 0x13 is 0
  pllSequenceInit(&s, 5000, 1, 540, false);         // N would pass 0x3FFF
  EXPECT_LE(s.iN, 40000);
  EXPECT_GE(s.iR, 1);
}

TEST_F(IfdCard, StatusTemperaturesAndLinkErrors) {
  Zel8RxUnit *u = open(0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->ifd.iTempChassis, static_cast<int32_t>(0x80000000u));
  zel8RxIfdStatus *st = pZel8RxIfdStatus(u);
  EXPECT_EQ(st->lDownlink, 1);
  EXPECT_EQ(st->lUplink, 1);
  EXPECT_EQ(st->lIfdNormal, 1);
  EXPECT_EQ(st->lNoPll, 0);
  EXPECT_EQ(st->iSerial, 4321);
  EXPECT_EQ(st->iRevLetter, 6);
  EXPECT_EQ(st->iRevNum, 3);
  EXPECT_EQ(st->iCode, 4);
  EXPECT_EQ(st->lIfdExtended, 1);
  Zel8RxSetTestSwitch(u, 2);
  st = pZel8RxIfdStatus(u);
  EXPECT_EQ(st->iSwitches, 2);
  EXPECT_EQ(st->lIfdNormal, 1);  // the test switches are not the IFD's diagnostic switch
  // Temperatures: a poll reads the answer to the previous request, so both
  // are known after a few polls once the requests have gone out.
  const uint32_t start = GetTimeMs();
  while ((u->ifd.iTempChassis != 41 || u->ifd.iTempFpga != -7) && ElapsedMsClamp(GetTimeMs() - start) < uint32_t(taltest::kEventBoundMs)) {
    Zel8RxPollIfd(u);
    sched_yield();
  }
  EXPECT_EQ(u->ifd.iTempChassis, 41);
  EXPECT_EQ(u->ifd.iTempFpga, -7);
  // Without the downlink the IFD answers -128, which keeps the last readings.
  char node[] = "zel8rx-0", fault[] = "no-downlink", clear[] = "clear";
  char *down[] = {node, fault}, *up[] = {node, clear};
  ASSERT_EQ(vezsim_inject(2, down, stderr), 0);
  for (int i = 0; i < 4; i++) Zel8RxPollIfd(u);
  EXPECT_EQ(u->ifd.iTempChassis, 41);
  EXPECT_EQ(u->ifd.iTempFpga, -7);
  ASSERT_EQ(vezsim_inject(2, up, stderr), 0);
  // Link errors count once; register 20 is cleared by the read.  Bit errors
  // count only when the three link counters read 0.
  Zel8RxCountLinkErrors(u);
  EXPECT_EQ(u->ifd.iLinkErrors[0], 3);
  EXPECT_EQ(u->ifd.iLinkErrors[1], 4);
  EXPECT_EQ(u->ifd.iLinkErrors[2], 5);
  EXPECT_EQ(u->ifd.iBitErrors, 0);
  Zel8RxCountLinkErrors(u);
  EXPECT_EQ(u->ifd.iLinkErrors[0], 3);
  Zel8RxResetLinkErrors(u);
  EXPECT_EQ(u->ifd.iLinkErrors[2], 0);
  EXPECT_GT(u->ifd.iErrorsSince, 0);
  char flag = 1;
  EXPECT_EQ(iZel8RxCheckIfdPatch(u, &flag), TAL_SUCCESS);
  EXPECT_EQ(flag, 0);
}

TEST_F(IfdCard, OlderCardStatusAndNoDownlink) {
  Zel8RxUnit *u = open(1);
  ASSERT_NE(u, nullptr);
  for (int i = 0; i < 2; i++) {  // the two status bytes swap places between reads
    zel8RxIfdStatus *st = pZel8RxIfdStatus(u);
    EXPECT_EQ(st->lDownlink, 1);
    EXPECT_EQ(st->iCode, 5);
    EXPECT_EQ(st->lNoPll, 0);
    EXPECT_EQ(st->lIfdNormal, 1);
    EXPECT_EQ(st->fFullScaleDbm, 6.0f);
  }
  char node[] = "zel8rx-1", fault[] = "no-downlink";
  char *argv[] = {node, fault};
  EXPECT_EQ(vezsim_inject(2, argv, stderr), 0);
  zel8RxIfdStatus *st = pZel8RxIfdStatus(u);
  EXPECT_EQ(st->lDownlink, 0);
  EXPECT_EQ(st->lUplink, 0);
  EXPECT_EQ(st->iCode, 0);
}

}  // namespace

namespace {

class IfdPatch : public RxSim {
protected:
  const char *config() override {
    return "card zel8rx 0 rev=3 firmware=6\nifd zel8rx-0 rev=6 revnum=1 code=4\n"
           "card zel8rx 1 rev=3 firmware=6\nifd zel8rx-1 code=3\n";
  }
};

TEST_F(IfdPatch, FirmwareAndPatchChecks) {
  Zel8RxUnit *u = open(0, 3);
  ASSERT_NE(u, nullptr);
  char flag = 1;
  tal_status st = iZel8RxCheckIfdPatch(u, &flag);
  EXPECT_TRUE(tal_is(st, ZEL8RX_IFD_PATCH));
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(iZel8RxSetRxMode(u, 0), TAL_SUCCESS);
  EXPECT_EQ(iZel8RxCheckIfdPatch(u, &flag), TAL_SUCCESS);
  Zel8RxUnit *v = open(1);
  ASSERT_NE(v, nullptr);
  st = iZel8RxCheckIfdPatch(v, &flag);
  EXPECT_TRUE(tal_is(st, ZEL8RX_WRONG_FIRMWARE));
  EXPECT_EQ(flag, 1);
  EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find("zel8ifd-1 is V.3, but V.4 is required"),
            std::string::npos);
}

}  // namespace
