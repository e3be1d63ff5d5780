// KX-44 connector panel on a simulated card: detection and its failures,
// identity and firmware, power-down, parallel words, panel outputs and mode,
// the panel clock line and the monitor multiplexer.
#include <cmath>

#include "test_kx44_rig.h"

using kx44test::Kx44Test;
using kx44test::panel_set;
using kx44test::reported;
using kx44test::status_text;

namespace {

// Drives the connector panel through the driver and checks the result mostly in the raw panel
// register, where link power, panel outputs, mode and monitor channel share one word. Nearly every
// test on the fixture starts with detection, which claims line pairs 0..3 and powers the link;
// calls that follow must change their own bits and keep the rest. Panel settings are altered while
// the simulation runs, to provoke failures or other revisions. The last tests need no opened unit:
// they check the channel table and the parsing of panel statements.
class Kx44Panel : public Kx44Test {
protected:
  const char *config() override {
    return "card kx44 0\n"
           "panel kx44-0 serial=7001 rev=3 revnum=2 jumpers=2 j4=0x12345 j5=0xFFFFF\n"
           "panel kx44-0 az-tach=0.5 el-tach=-0.25 mux3=0.125\n";
  }
  uint32_t word32() { return kx44Rd(u, KX44_REG_PANEL); }
};

TEST_F(Kx44Panel, DetectionPowersTheLinkAndKeepsTheIdentity) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  EXPECT_EQ(u->iPanelSerial, 7001);
  EXPECT_EQ(u->iPanelRev, 3);
  // Bit 3 is low again once detection returns, so the five bits read 1 + 2 + 4 + 16 = 0x17.
  EXPECT_EQ(word32() & 0x1F, 0x17u);  // bits 0, 1, 2, 4 on, bit 3 pulsed
  EXPECT_EQ(iKx44ActivePairs(u), 4);
  EXPECT_EQ(kx44Rd(u, KX44_REG_GROUP0), 0x6FF7u);
  EXPECT_EQ(iKx44GetPanelSerial(u), 7001u);
  EXPECT_EQ(iKx44GetPanelRevision(u), 3);
  EXPECT_EQ(iKx44GetPanelRevNum(u), 2);
  EXPECT_EQ(iKx44GetPanelCode(u), 4);
  EXPECT_EQ(iKx44GetPanelJumpers(u), 2);
  EXPECT_EQ(iKx44CheckPanelFirmware(u), TAL_SUCCESS);
}

TEST_F(Kx44Panel, PowerDownReleasesTheLink) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  // With outputs on, the zero word expected below proves that power-down clears them too and not
  // just the link bits.
  Kx44SetPanelOutputs(u, 0x1FFF);
  Kx44PowerDown(u);
  EXPECT_EQ(word32(), 0u);
  EXPECT_EQ(iKx44ActivePairs(u), 0);
  EXPECT_EQ(iKx44GetPanelSerial(u), 0u);  // the panel no longer answers
}

struct FailCase {
  const char *what;
  const char *setting;  // panel setting, or a fault for "inject"
  // True sends the setting to the simulator as an injected fault; false applies it as a key=value
  // panel setting.
  bool fault;
};

TEST_F(Kx44Panel, PanelThatDoesNotAnswerIsRefused) {
  const FailCase cases[] = {
      {"missing panel", "no-panel", true},
      {"serial changes between power-ups", "flaky=1", false},
      {"zero serial", "serial=0", false},
  };
  // Each refusal must leave no trace: power off, pairs free and no serial kept. The flaky panel
  // does answer, so accepting the first nonzero serial would not be enough.
  for (const FailCase &c : cases) {
    if (c.fault) taltest::sim_tool(std::string("inject kx44-0 ") + c.setting);
    else ASSERT_TRUE(panel_set("kx44-0", c.setting));
    EXPECT_TRUE(tal_is(iKx44DetectBackpanel(u), KX44_NO_PANEL)) << c.what;
    EXPECT_EQ(word32(), 0u) << c.what;
    EXPECT_EQ(iKx44ActivePairs(u), 0) << c.what;
    EXPECT_EQ(u->iPanelSerial, 0) << c.what;
    taltest::sim_tool("inject kx44-0 clear");
    // Faults and settings outlast the round, so both are undone here; otherwise the next case
    // could fail for the previous reason, and the final detection could not succeed.
    ASSERT_TRUE(panel_set("kx44-0", "flaky=0 serial=7001"));
  }
  EXPECT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
}

TEST_F(Kx44Panel, BusyLinkPairsGiveTheLineModeStatus) {
  const kx44LineMode ttl{KX44_TTL_DRIVER, 0, 0, 0};
  ASSERT_EQ(iKx44SetLineMode(u, ttl, 1, 1), TAL_SUCCESS);  // a link driver pair taken
  // The panel itself is fine here, so the status has to name the occupied lines and not a missing
  // panel. The one pair still active is the test's own.
  EXPECT_TRUE(tal_is(iKx44DetectBackpanel(u), KX44_LINES_BUSY));
  EXPECT_EQ(iKx44ActivePairs(u), 1);
  Kx44ReleaseLines(u, 1, 1);
  ASSERT_EQ(iKx44SetLineMode(u, ttl, 3, 1), TAL_SUCCESS);  // the answer pair taken
  EXPECT_TRUE(tal_is(iKx44DetectBackpanel(u), KX44_LINES_BUSY));
  EXPECT_EQ(iKx44ActivePairs(u), 1);  // pairs 0..2 released again
  EXPECT_EQ(word32(), 0u);
}

TEST_F(Kx44Panel, PanelFirmwareIsChecked) {
  ASSERT_TRUE(panel_set("kx44-0", "code=5"));
  // Detection accepts a panel with another firmware code; only the separate firmware check refuses
  // it.
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  tal_status st = iKx44CheckPanelFirmware(u);
  EXPECT_TRUE(tal_is(st, VEZ_WRONG_FIRMWARE));
  EXPECT_NE(status_text(st).find("kx44cp-0 is V.5, but V.4 is required"), std::string::npos);
}

TEST_F(Kx44Panel, ParallelWordsFollowTheOutputMask) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  EXPECT_EQ(iKx44GetParallelWord(u, KX44_J4), 0x12345u);
  EXPECT_EQ(iKx44GetParallelWord(u, KX44_J5), 0xFFFFFu);
  Kx44SetParallelWord(u, KX44_J1, 0xABCDE);  // an input: ignored
  EXPECT_EQ(kx44Rd(u, KX44_REG_PARALLEL0), 0u);
  // The second argument sets bits, the third clears them, and clearing wins. There are five words,
  // so 0xFF counts as 0x1F, and taking away 0x1E leaves 1: only J1 drives.
  EXPECT_EQ(iKx44SetOutputMask(u, 0xFF, 0x1E), 1);
  // Words are 20 bits wide, so the leading FF is dropped before the register is written.
  Kx44SetParallelWord(u, KX44_J1, 0xFFABCDE);
  EXPECT_EQ(kx44Rd(u, KX44_REG_PARALLEL0), 0xABCDEu);  // the connector shows what it drives
  EXPECT_EQ(iKx44GetParallelWord(u, KX44_J1), 0u);  // an output reads 0
  EXPECT_EQ(iKx44SetOutputMask(u, 0, 1), 0);
  EXPECT_EQ(iKx44GetParallelWord(u, KX44_J1), 0u);  // an input again, nothing drives it
  EXPECT_EQ(iKx44SetOutputMask(u, 2, 0), 2);  // J4 drives: it shows what is written
  Kx44SetParallelWord(u, KX44_J4, 0x54321);
  EXPECT_EQ(kx44Rd(u, KX44_REG_PARALLEL0 + 1), 0x54321u);
  // Index 5 is one past the last word and reads as 0; the write to index -1 below has to be
  // harmless as well.
  EXPECT_EQ(iKx44GetParallelWord(u, 5), 0u);
  Kx44SetParallelWord(u, -1, 1);
}

TEST_F(Kx44Panel, PanelOutputsAndModeKeepTheOtherBits) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  // Flags 0..7 move up by five bits. Flags 8 and 9 land crosswise on bits 14 and 13, flag 10 on
  // 15, and 11 and 12 on 25 and 26, clear of the monitor and mode fields.
  struct Case {
    int flags;
    uint32_t bits;
  } cases[] = {{0xFF, 0xFFu << 5}, {1 << 8, 1u << 14}, {1 << 9, 1u << 13}, {1 << 10, 1u << 15},
               {1 << 11, 1u << 25}, {1 << 12, 1u << 26}, {0x1FFF, 0x0600FFE0u}, {0, 0}};
  Kx44SetPanelMode(u, 3);
  Kx44SelectMonitorChannel(u, true, 5);
  for (const Case &c : cases) {
    Kx44SetPanelOutputs(u, c.flags);
    // The fixed part is link power 0x17, mode 3 at bit 23 and monitor channel 5 with its enable
    // bit, 0x25 at bit 16. As the cases run in sequence, a bit left over from the one before would
    // show here.
    EXPECT_EQ(word32(), 0x17u | 3u << 23 | 0x250000u | c.bits) << c.flags;
  }
  // Only two bits of the mode are kept: 6 & 3 = 2. The old 3 must be replaced, since OR-ing would
  // leave it at 3.
  Kx44SetPanelMode(u, 6);
  EXPECT_EQ(word32(), 0x17u | 2u << 23 | 0x250000u);
}

TEST_F(Kx44Panel, PanelClockEdges) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  EXPECT_EQ(Kx44WaitPanelEdges(u, 100), TAL_SUCCESS);
  EXPECT_TRUE(reported().empty());
  ASSERT_TRUE(panel_set("kx44-0", "clock=0"));
  // With the clock stopped the wait must end by itself, returning the timeout and also reporting
  // it exactly once through the hook.
  EXPECT_EQ(Kx44WaitPanelEdges(u, 3), KX44_EDGE_TIMEOUT);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0], KX44_EDGE_TIMEOUT);
}

TEST_F(Kx44Panel, MonitorMultiplexerReadsTheSelectedChannel) {
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  Kx44SetSynchroEnable(u, true, 7);
  const float lsb = 1.0f / 2047;
  Kx44SelectMonitorChannel(u, true, 9);  // EL tach
  // The field holds the enable bit 0x20 plus channel 9, so 0x29 at bit 16.
  EXPECT_EQ(word32() & 0x3F0000, 0x290000u);
  EXPECT_NEAR(fKx44AnalogIn(u), -0.25f, lsb);
  Kx44SelectMonitorChannel(u, true, iKx44MuxChannel(3));
  EXPECT_NEAR(fKx44AnalogIn(u), 0.125f, lsb);
  // Deselecting the panel clears the channel number along with the enable bit, so the 9 passed
  // here leaves nothing in the word.
  Kx44SelectMonitorChannel(u, false, 9);
  EXPECT_EQ(word32() & 0x3F0000, 0u);
  EXPECT_NEAR(fKx44AnalogIn(u), 0.0f, lsb);  // the card's own input
}

TEST_F(Kx44Panel, RevisionOnePanelSwapsFourChannels) {
  // The revision is changed before detection because detection stores it in the unit.
  ASSERT_TRUE(panel_set("kx44-0", "rev=1"));
  ASSERT_EQ(iKx44DetectBackpanel(u), TAL_SUCCESS);
  Kx44SetSynchroEnable(u, true, 7);
  struct Case {
    int channel, code;
  } cases[] = {{9, 12}, {12, 9}, {16, 13}, {23, 7}, {8, 8}, {3, 3}};
  for (const Case &c : cases) {
    Kx44SelectMonitorChannel(u, true, c.channel);
    // Channel 9, for example, is sent as 0x20 | 12 = 0x2C, while 8 and 3 go out unchanged.
    EXPECT_EQ((word32() >> 16) & 0x3F, 0x20u | static_cast<uint32_t>(c.code)) << c.channel;
  }
  // The panel's multiplexer takes the swapped code back to the channel.
  Kx44SelectMonitorChannel(u, true, 9);
  EXPECT_NEAR(fKx44AnalogIn(u), -0.25f, 1.0f / 2047);
  Kx44SelectMonitorChannel(u, true, 8);
  EXPECT_NEAR(fKx44AnalogIn(u), 0.5f, 1.0f / 2047);
}

TEST(Kx44Mux, MuxChannels) {
  // The first entry belongs to input -1. Inputs 0..7 map to themselves, 8 and 9 to channels 10 and
  // 11, because channels 8 and 9 carry the tachometers; inputs outside 0..9 give 23.
  const int want[] = {23, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 23};
  for (int i = -1; i <= 10; i++) EXPECT_EQ(iKx44MuxChannel(i), want[i + 1]) << i;
}

}  // namespace

namespace {

// Built on the plain tree fixture, since Kx44Test requires the simulation to start and opens a
// unit on it, whereas here the start has to fail.
class Kx44PanelConfig : public taltest::TreeTest {};

TEST_F(Kx44PanelConfig, BadPanelStatementsFailTheInit) {
  const char *bad[] = {
      "card kx44 0\npanel kx44-1 az=1\n",           // no such card
      "card zel8tx 0\npanel zel8tx-0 az=1\n",       // not a KX-44
      "card kx44 0\npanel kx44-0 az\n",             // no value
      "card kx44 0\npanel kx44-0 mux10=0.1\n",      // no such input
      "card kx44 0\npanel kx44-0 mux1=1.5\n",       // beyond full scale
      "card kx44 0\npanel kx44-0 vf12=0.1\n",       // a synchro channel: set through the axis
      "card kx44 0\npanel kx44-0 gnd=0.7\n",        // GND would leave no positive period
      "card kx44 0\npanel kx44-0 j3=1\n",           // no parallel word J3
      "card kx44 0\npanel kx44-0 j1=0x100000\n",    // 21 bits
      "card kx44 0\npanel kx44-0 code=64\n",        // 6 bits
      "card kx44 0\npanel kx44-0 az-counts=30000\n",
      "card kx44 0\npanel kx44-0 az-amp=nan\n",
      "card kx44 0\npanel kx44-0 raw200=1\n",
  };
  for (const char *conf : bad) EXPECT_FALSE(taltest::sim_init(&tree, conf)) << conf;
  // A valid statement must still pass after all the refusals; j7 takes the largest 20-bit value,
  // one below the 0x100000 refused for j1.
  EXPECT_TRUE(taltest::sim_init(&tree, "card kx44 0\npanel kx44-0 az=-20.5 el-rate=3 j7=0xFFFFF raw96=off\n"));
}

}  // namespace
