// KX-44 card driver on a simulated card: open and close, board information
// and firmware, cached control words, analog output codes, LCD, interrupt
// channels, serializer set-up and the self test.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "test_kx44_rig.h"
#include "vez/kx44_aliases.h"

using kx44test::Kx44Test;
using kx44test::reported;
using kx44test::status_text;

namespace {

// Drives the KX-44 driver against two simulated cards and checks the results in the unit's record,
// in registers read back with kx44Rd, and in what the simulator reports. The tests work on the
// fixture's open unit 0 through u; unit 1 has another interface kind and older firmware, for the
// open and version checks. Input words are forced with panel_set and faults with the simulator's
// inject command, so the decoding and the self test can be checked against known bits.
class Kx44Card : public Kx44Test {
protected:
  const char *config() override {
    return "card kx44 0 serial=4401\n"
           "card kx44 1 iface=2 firmware=28\n";
  }
};

TEST_F(Kx44Card, OpenFillsTheRecord) {
  EXPECT_EQ(u->lOpen, 1);
  EXPECT_STREQ(u->sName, "kx44-0");
  EXPECT_EQ(u->iMapBytes, 512);
  EXPECT_EQ(u->info.iSerial, 4401u);
  EXPECT_EQ(u->ints.iCount, 3);
  EXPECT_EQ(u->ints.iMask[0], 0xFFFFFu);
  EXPECT_EQ(u->ints.iMask[2], 0xFFFFu);
  EXPECT_EQ(u->ints.iBit[2], 2);
  EXPECT_EQ(u->ser.iCtlOffset, 176);
  EXPECT_EQ(u->ser.iDataOffset, 180);
  EXPECT_EQ(u->ser.iThird, 3);
  EXPECT_EQ(u->lcd.lNeedInit, 1);
  EXPECT_EQ(u->lcd.pMutex, &u->cardMutex);
  EXPECT_FALSE(lKx44ChainPosition(u));
  EXPECT_EQ(iKx44CheckFirmware(u), TAL_SUCCESS);
  vezBoardInfo info{};
  ASSERT_EQ(Kx44GetBoardInfo(u, &info), TAL_SUCCESS);
  EXPECT_EQ(info.iSerial, 4401u);
}

TEST_F(Kx44Card, BadUnitsAndSecondOpenAreRefusedWithoutHarm) {
  tal_status st = 0;
  EXPECT_EQ(Kx44Open(4, 0, &st), nullptr);
  EXPECT_TRUE(tal_is(st, KX44_BAD_UNIT));
  EXPECT_NE(status_text(st).find("KX44 Unit 4"), std::string::npos);
  EXPECT_EQ(Kx44Open(-1, 0, &st), nullptr);
  EXPECT_TRUE(tal_is(st, KX44_BAD_UNIT));
  // The refused second open must leave the live record alone, so its window pointer is saved here
  // and compared afterwards.
  vezWin *regs = u->pRegs;
  EXPECT_EQ(Kx44Open(0, 0, &st), nullptr);
  EXPECT_TRUE(tal_is(st, KX44_BAD_UNIT));
  EXPECT_NE(status_text(st).find("KX44 Unit 0"), std::string::npos);
  EXPECT_EQ(u->lOpen, 1);
  EXPECT_EQ(u->pRegs, regs);
  EXPECT_EQ(iKx44CheckFirmware(u), TAL_SUCCESS);  // the window still works
}

TEST_F(Kx44Card, InterfaceKindAndFirmwareChecks) {
  tal_status st = 0;
  EXPECT_EQ(Kx44Open(1, 1, &st), nullptr);
  EXPECT_TRUE(tal_is(st, KX44_WRONG_INTERFACE));
  EXPECT_NE(status_text(st).find("kx44-1"), std::string::npos);
  u2 = Kx44Open(1, 2, &st);  // the failed open left the unit free
  ASSERT_NE(u2, nullptr);
  EXPECT_TRUE(lKx44ChainPosition(u2));
  // Old firmware does not stop the open; only this separate check reports it.
  st = iKx44CheckFirmware(u2);
  EXPECT_TRUE(tal_is(st, VEZ_WRONG_FIRMWARE));
  EXPECT_NE(status_text(st).find("kx44-1 is V.28, but V.29 is required"), std::string::npos);
}

TEST_F(Kx44Card, AbsentCardGivesTheErrnoStatus) {
  tal_status st = 0;
  // Unit 2 is not refused as a bad number like 4 or -1. It has no card in the configuration, so
  // the status names the device path.
  EXPECT_EQ(Kx44Open(2, 0, &st), nullptr);
  EXPECT_NE(st, TAL_SUCCESS);
  EXPECT_NE(status_text(st).find("/dev/vez/kx44-2"), std::string::npos);
}

TEST_F(Kx44Card, CloseZeroesTheRecordAndFreesTheUnit) {
  EXPECT_EQ(Kx44Close(u), TAL_SUCCESS);
  // The record outlives the close and can still be read through u. Reopening then leaves u on an
  // open unit again.
  EXPECT_EQ(u->lOpen, 0);
  EXPECT_EQ(u->pRegs, nullptr);
  tal_status st = 0;
  u = Kx44Open(0, 0, &st);
  EXPECT_EQ(st, TAL_SUCCESS);
}

TEST_F(Kx44Card, AnalogOutputCodes) {
  // The code is -218 - 8192 x value, with the value first limited to -1..1 and the code to no less
  // than -8192. So 0.5 gives -4096 - 218 = -4314, 1 gives -8410 and is held at -8192, and -3
  // counts as -1 and gives 7974.
  struct Case {
    float value;
    int32_t code;
  } cases[] = {{1, -8192}, {-1, 7974}, {0, -218}, {0.5f, -4314}, {2, -8192}, {-3, 7974}, {NAN, -218}};  // NaN drives nothing
  for (const Case &c : cases) {
    Kx44SetAnalogOut(u, 1, c.value);
    EXPECT_EQ(static_cast<int32_t>(kx44Rd(u, KX44_REG_ANALOG_OUT0 + 1)), c.code) << c.value;
  }
  // 77 is a marker: a write for channel 2 would land in this word and replace it.
  kx44Wr(u, KX44_REG_ANALOG_OUT0 + 2, 77);
  Kx44SetAnalogOut(u, 2, 0.5f);  // no channel 2: word 10 is the relays
  EXPECT_EQ(kx44Rd(u, KX44_REG_ANALOG_OUT0 + 2), 77u);
}

TEST_F(Kx44Card, AnalogInputNeedsTheAcquisitionEnable) {
  EXPECT_EQ(fKx44AnalogIn(u), 0.0f);  // not enabled
  Kx44SetSynchroEnable(u, true, 5);
  // Bit 19 is the enable and the select value 5 sits from bit 16 up, which makes 0xD0000. The two
  // flags below add 0x6000.
  EXPECT_EQ(u->iCtl28, 0x80000u | 0x10000u | 0x40000u);
  EXPECT_EQ(fKx44AnalogIn(u), 0.0f);  // the card's input at 0 V reads 2048
  ASSERT_TRUE(kx44test::panel_set("kx44-0", "adc=0.75"));
  EXPECT_NEAR(fKx44AnalogIn(u), 0.75f, 1.0f / 2047);
  Kx44SetSynchroFlags(u, true, true);
  EXPECT_EQ(u->iCtl28, 0xD0000u | 0x6000u);
  // Disabling clears the flags and ignores the select value passed with it, here 7.
  Kx44SetSynchroEnable(u, false, 7);
  EXPECT_EQ(u->iCtl28, 0u);
  Kx44SetSynchroFlags(u, true, false);  // without the enable the selects stay clear
  EXPECT_EQ(u->iCtl28, 0u);
}

TEST_F(Kx44Card, CachedControlWords) {
  // Only the low four bits of each argument count: 0x1F gives F in bits 0 to 3, and 0x3A gives A
  // in bits 4 to 7.
  Kx44SetTriggerSources(u, 0x1F, 0x3A);
  EXPECT_EQ(u->iCtl27, 0xAFu);
  Kx44SetPhaseLines(u, 1);
  EXPECT_EQ(u->iCtl27, 0x1AFu);
  // The mode is bit 9 and the pattern fills bits 24 to 31, so 0x1AF becomes 0x5C0003AF.
  Kx44SetPhaseMode(u, true, 0x5C);
  EXPECT_EQ(u->iCtl27, 0x5C0003AFu);
  Kx44SetTriggerSources(u, 0, 0);  // the pattern and phase bits stay
  EXPECT_EQ(u->iCtl27, 0x5C000300u);
  Kx44SetPhaseMode(u, false, 0);
  Kx44SetPhaseLines(u, 2);
  EXPECT_EQ(u->iCtl27, 0x5C000000u);

  // The value has 31 bits; bit 31 belongs to the enable, which a later value must not disturb.
  Kx44SetAuxValue(u, 0xFFFFFFFF);
  EXPECT_EQ(u->iCtl29, 0x7FFFFFFFu);
  Kx44SetAuxEnable(u, true);
  Kx44SetAuxValue(u, 5);
  EXPECT_EQ(u->iCtl29, 0x80000005u);

  Kx44SetCtl43(u, true);
  // The value goes in from bit 4 up, so 2 becomes 0x20 beside the 1 set by the call before.
  Kx44SetCtl43Bits(u, 2);
  EXPECT_EQ(u->iCtl43, 0x21u);
  EXPECT_TRUE(lKx44GetCtl43(u));

  Kx44Reset(u, true);
  // The OR is 0 only if all five cached words are.
  EXPECT_EQ(u->iCtl27 | u->iCtl28 | u->iCtl29 | u->iCtl42 | u->iCtl43, 0u);
}

TEST_F(Kx44Card, PackedFieldsReportChanges) {
  Kx44ClearFields(u, true);
  // A setter returns true only when the stored bits change, so repeating 5 gives false.
  EXPECT_TRUE(lKx44SetField1(u, 5));
  EXPECT_EQ(u->iCtl42, 5u << 1);
  EXPECT_FALSE(lKx44SetField1(u, 5));
  EXPECT_TRUE(lKx44SetField4(u, 7));  // a truth value
  EXPECT_EQ(u->iCtl42, 5u << 1 | 1u << 4);
  EXPECT_TRUE(lKx44SetField5(u, 7));  // two bits
  EXPECT_EQ(u->iCtl42, 5u << 1 | 1u << 4 | 3u << 5);
  // The 7 above was cut to two bits and stored as 3, so writing 3 changes nothing.
  EXPECT_FALSE(lKx44SetField5(u, 3));
  // The low four bits of each argument are kept, the second above the first: A and B make 0xBA.
  EXPECT_TRUE(lKx44SetField24(u, 0x1A, 0x2B));
  EXPECT_EQ(u->iCtl42 >> 24, 0xBAu);
  Kx44ClearFields(u, false);
  EXPECT_EQ(u->iCtl42, 0u);
}

TEST_F(Kx44Card, LcdAndInterruptChannelsReachTheCard) {
  ASSERT_EQ(Kx44LcdWrite(u, -1, true, "KX-44 OK"), TAL_SUCCESS);
  EXPECT_EQ(taltest::sim_tool("lcd kx44-0"), "KX-44 OK\n\n\n\n");
  EXPECT_EQ(iKx44LcdFifoSpace(u), 60);
  EXPECT_EQ(iKx44IntChannelMask(u, 1), 0xFFFFu);
  EXPECT_EQ(iKx44IntChannelMask(u, 3), 0u);
  Kx44IntChannelMode(u, 0, 0);
  uint32_t start = iKx44IntChannelValue(u, 0);
  // The counter has 20 bits and wraps, so both the target and the difference are masked. From
  // 0xFFF00, adding 2000 gives 0x006D0, and the masked difference is 2000 again.
  EXPECT_EQ(iKx44WaitOneInt(u, 0, (start + 2000) & 0xFFFFF), 1);
  EXPECT_GE((iKx44IntChannelValue(u, 0) - start) & 0xFFFFF, 2000u);
  Kx44BootLED(u, 2);
  EXPECT_TRUE(reported().empty());
  EXPECT_NE(taltest::sim_tool("status").find("led 2"), std::string::npos);
  Kx44BootLED(u, 4);  // the driver takes 0..3 only
  EXPECT_EQ(reported().size(), 1u);
}

// Status inputs decoded from words forced on the simulated card.
TEST_F(Kx44Card, StatusInputs) {
  // The rows show where input bits end up. In word 11, bits 8 to 11 become 0 to 3 and bits 18 and
  // 19 become 6 and 7, so 0x40200 reads 0x42. In word 42, bit 11 is inverted: 0x500 has it clear
  // and gains the 8, while 0x800 reads 0.
  struct Case {
    const char *raw;
    int (*get)(Kx44Unit *);
    int want;
  } cases[] = {
      {"raw11=0xC0F00", iKx44GetDirectInputs, 0xCF},
      {"raw11=0x40200", iKx44GetDirectInputs, 0x42},
      {"raw15=0xFFFD", iKx44GetStsInputs, 5},
      {"raw29=0x12345", iKx44GetBoardToBoard, 0x45},
      {"raw42=0x800", iKx44GetFieldStatus, 0},
      {"raw42=0x500", iKx44GetFieldStatus, 1 | 4 | 8},
      {"raw42=0xA00", iKx44GetFieldStatus, 2},
      {"raw43=0x1000", iKx44GetSts43, 1},
      {"raw43=0x0F00", iKx44GetSts43, 2 | 4 | 8 | 16},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(kx44test::panel_set("kx44-0", c.raw));
    EXPECT_EQ(c.get(u), c.want) << c.raw;
  }
  EXPECT_FALSE(kx44test::panel_set("kx44-0", "raw13=1"));  // timer words stay real
}

// The names the control processor and the diagnostics use reach the same functions.
TEST_F(Kx44Card, CallersNames) {
  // The packing is that of the trigger sources: the first argument goes in the low four bits and
  // the second in the next four.
  Kx44SetPhaseOutputs(u, 3, 0xC);
  EXPECT_EQ(u->iCtl27, 0xC3u);
  EXPECT_EQ(iKx44SynchroResCode(8), 10);
  EXPECT_EQ(iKx44ReadInput(u, 5), 0u);
  EXPECT_EQ(fSynchroAngleDeg(nullptr), 0.0f);
}

TEST_F(Kx44Card, SerializerTakesTheLineBits) {
  uint8_t tty[VEZ_TTY_SETUP_BYTES] = {};
  int32_t baud = 9600;
  // The set-up record is plain bytes with the baud rate at offset 160, hence the memcpy. The line
  // bits are set before the configuration call, whose control word must include them.
  memcpy(tty + 160, &baud, 4);
  Kx44SetSerialLines(u, 3);
  ASSERT_EQ(iKx44SerializerConfigUnit(u, tty), TAL_SUCCESS);
  EXPECT_EQ(kx44Rd(u, KX44_REG_SER_CTL), 0x13u);  // divisor 2 -> field 1, lines 3
  EXPECT_EQ(iKx44SerializerQueued(u), 0);
  EXPECT_EQ(iKx44SerializerTxQueued(u), 0);
}

TEST_F(Kx44Card, SelfTestPassesOnAGoodCard) {
  char *text = nullptr;
  size_t len = 0;
  FILE *report = open_memstream(&text, &len);
  EXPECT_EQ(iKx44RunDiags(u, report, true), 0);
  // The stream must be closed before text is read: open_memstream brings the pointer and length up
  // to date only on a flush or close. The buffer is then the caller's to free.
  fclose(report);
  EXPECT_STREQ(text, "  PCI bus pattern mirror...\n  TTL readback of RS422 drivers...\n"
                     "  RS422 readback of TTL drivers...\n");
  free(text);
  // The self test must leave every output group at 0 after driving its patterns.
  for (int g = 0; g < KX44_GROUPS; g++) EXPECT_EQ(kx44Rd(u, KX44_REG_GROUP0 + g), 0u);
}

TEST_F(Kx44Card, SelfTestFindsStuckMirrorBits) {
  taltest::sim_tool("inject kx44-0 mirror-high 0x10");
  taltest::sim_tool("inject kx44-0 mirror-low 0x80000000");
  char *text = nullptr;
  size_t len = 0;
  FILE *report = open_memstream(&text, &len);
  // With false as the last argument the line tests are left out, so only the mirror line is
  // printed. Bit 0 of the result is the mirror failure.
  EXPECT_EQ(iKx44RunDiags(u, report, false), 1);
  fclose(report);
  EXPECT_STREQ(text, "  PCI bus pattern mirror... FAIL (0x00000010, 0x80000000)\n");
  free(text);
  EXPECT_EQ(u->iDiagMirror[0], 0x10u);
  EXPECT_EQ(u->iDiagMirror[1], 0x80000000u);
  EXPECT_EQ(iKx44RunDiags(u, nullptr, false), 1);  // no stream: the same result, nothing printed
}

}  // namespace

namespace {

// A positive line readback stuck at 0: every group fails both line tests,
// and the mismatch words keep their bits over a later good run.
TEST_F(Kx44Card, SelfTestFindsAStuckLineReadback) {
  ASSERT_TRUE(kx44test::panel_set("kx44-0", "raw24=0"));
  char *text = nullptr;
  size_t len = 0;
  FILE *report = open_memstream(&text, &len);
  // 2046 is 0x7FE: bits 1 to 10 are line failures, and bit 0 stays clear because the mirror test
  // passes.
  EXPECT_EQ(iKx44RunDiags(u, report, true), 2046);
  fclose(report);
  EXPECT_STREQ(text, "  PCI bus pattern mirror...\n  TTL readback of RS422 drivers... FAIL (FFFFF 00000)\n"
                     "  RS422 readback of TTL drivers... FAIL (00000 FFFFF)\n");
  free(text);
  ASSERT_TRUE(kx44test::panel_set("kx44-0", "raw24=off"));
  // The result covers this run alone, so it is 0 even though the mismatch words still hold the
  // earlier failure.
  EXPECT_EQ(iKx44RunDiags(u, nullptr, true), 0);
  EXPECT_EQ(u->iDiagTtlPos, 0xFFFFFu);
  EXPECT_EQ(u->iDiagRs422Ttl, 0xFFFFFu);
}

}  // namespace
