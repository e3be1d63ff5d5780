// BITE block of tavo_antenna: setup repair, item evaluation, the summary,
// item views and the BITE commands.
#include <memory>

#include "tal/timerec.h"
#include "test_ant_fixture.h"

using namespace anttest;

namespace {

// Unit 0 status bits (id 0x10, 16 bytes), unit 1 analog (QBite, id 0x11,
// 18 bytes), unit 2 buttons (id 0x12, 16 bytes).
void threeUnits(bitemon_setup &b) {
  // The first number in each row marks a control unit, the second is the packet length, the third
  // the unit id and the fourth marks a QBite unit. Commands address units by id, items by index.
  b.iunit_cnt = 3;
  b.units[0] = {0, 16, 0x10, 0, "Status"};
  b.units[1] = {0, 18, 0x11, 1, "Analog"};
  b.units[2] = {1, 16, 0x12, 0, "Buttons"};
}

// Tests edit a private setup through item() and publish it with load(), which copies it into the
// shared segment and corrects it on the way. Changes made to setup after load() have no effect
// until the next load().
class AntBite : public AntTree {
protected:
  void SetUp() override {
    AntTree::SetUp();
    ASSERT_EQ(build(ANT_PROG_GENERIC), TAL_SUCCESS);
    seg = pAntStatus();
    setup.reset(new bitemon_setup{});
    threeUnits(*setup);
  }
  // Fills entry i and raises ifield_cnt to cover it, never lowering it. item(7, ...) on an empty
  // setup gives a count of 8, with entries 0 to 6 left zeroed. The meaning of bit depends on the
  // unit: a bit number for status items and buttons, a number of bytes for analog items.
  bitemon_field_def &item(int i, int unit, int byte, int bit, const char *name = "") {
    bitemon_field_def &f = setup->fields[i];
    f.iunit = static_cast<uint8_t>(unit);
    f.ibyte = static_cast<uint8_t>(byte);
    f.ibit = static_cast<uint8_t>(bit);
    strncpy(f.name_text, name, sizeof f.name_text);
    if (i >= setup->ifield_cnt) setup->ifield_cnt = static_cast<uint16_t>(i + 1);
    return f;
  }
  void load() { loadBiteSetup(setup.get()); }
  // Stores a raw byte only. Values follow after biteEvalUnit(), and state, fault and critical bits
  // after a further biteSummarize().
  void packet(int unit, int byte, uint8_t value) { seg->BiteUnit[unit].sPacket[byte] = value; }
  // Sets hold 32 items per word, so item 40 is bit 8 of word 1.
  bool bit(const uint32_t *set, int i) { return (set[i / 32] >> (i % 32)) & 1; }

  ant_status_shm *seg = nullptr;
  std::unique_ptr<bitemon_setup> setup;
};

TEST_F(AntBite, OversizedSetupsAreCutAndBadItemsDisabled) {
  setup->ifield_cnt = 300;
  setup->iunit_cnt = 9;
  setup->units[3] = {1, 200, 0x13, 1, "Both"};   // QBite wins over control; length cut to 128
  item(0, 0, 15, 2);                              // 15 >= 16 - 1: disabled
  item(1, 0, 13, 2);                              // fine
  item(2, 9, 3, 1);                               // unit cut to 7, and 7 >= 8 units? no: 7 < 8
  item(3, 0, 0, 9);                               // byte raised to 2, bit limited to 6
  item(4, 1, 5, 0);                               // analog: bytes raised to 1
  item(5, 1, 6, 8);                               // analog: bytes limited to 5
  setup->ifield_cnt = 300;
  // Ten digits fill low_text up to index 9, where the loaded copy must hold the terminator, so the
  // last digit is given up.
  memcpy(setup->fields[1].cs.sts.low_text, "0123456789", 10);   // no NUL
  load();
  const bitemon_setup &b = seg->BiteSetup;
  EXPECT_EQ(b.ifield_cnt, 256);
  EXPECT_EQ(b.iunit_cnt, 8);
  EXPECT_EQ(b.units[3].lcontrol_unit, 0);
  EXPECT_EQ(b.units[3].iunit_length, 128);
  EXPECT_EQ(b.fields[0].ldisabled, 1);
  EXPECT_EQ(b.fields[1].ldisabled, 0);
  EXPECT_EQ(b.fields[1].cs.sts.low_text[9], 0);
  EXPECT_EQ(b.fields[2].iunit, 7);
  EXPECT_EQ(b.fields[3].ibyte, 2);
  EXPECT_EQ(b.fields[3].ibit, 6);
  EXPECT_EQ(b.fields[4].ibit, 1);
  EXPECT_EQ(b.fields[5].ibit, 5);
  EXPECT_EQ(seg->lBiteChanged, 1);
}

TEST_F(AntBite, ItemsOfUnitsBeyondTheCountAreDisabled) {
  // With three units the valid indexes are 0 to 2. Unit 3 is the first one outside, and the unit 2
  // item beside it shows that the last valid unit is kept.
  item(0, 3, 4, 0);
  item(1, 2, 4, 0);
  load();
  EXPECT_EQ(seg->BiteSetup.fields[0].ldisabled, 1);
  EXPECT_EQ(seg->BiteSetup.fields[1].ldisabled, 0);
}

TEST_F(AntBite, AnalogValuesAreSevenBitDigitsWithAnOptionalSign) {
  // Two bytes from byte 4, low digit first. The sign is bit 6 of the highest byte and counts as
  // -64 there, which gives -64 * 128 + 127 = -8065.
  bitemon_field_def &a = item(0, 1, 4, 2);
  a.cs.Q_Sts.lSigned = 1;
  a.cs.Q_Sts.fCalSlope = 1;
  // Three digits 1, 2, 3 make 3 * 16384 + 2 * 128 + 1 = 49409. The slope is applied before the
  // offset: 49409 * 0.5 + 10 = 24714.5.
  bitemon_field_def &b = item(1, 1, 8, 3);
  b.cs.Q_Sts.fCalSlope = 0.5f;
  b.cs.Q_Sts.fCalOffset = 10;
  bitemon_field_def &c = item(2, 1, 12, 2);
  // Same bytes as item 0, but without lSigned bit 6 of the high byte adds 64 * 128, so the value
  // is 8319 instead of -8065.
  c.cs.Q_Sts.fCalSlope = 1;   // unsigned: bit 6 is a digit
  load();
  packet(1, 4, 0x7F);   // low
  packet(1, 5, 0x40);   // high, sign bit set
  packet(1, 8, 0x01);
  packet(1, 9, 0x02);
  packet(1, 10, 0x83);  // bit 7 is no digit
  packet(1, 12, 0x7F);
  packet(1, 13, 0x40);
  biteEvalUnit(1);
  EXPECT_FLOAT_EQ(seg->fBiteValue[0], -64 * 128 + 127);
  EXPECT_FLOAT_EQ(seg->fBiteValue[1], (3 * 128 * 128 + 2 * 128 + 1) * 0.5f + 10);
  EXPECT_FLOAT_EQ(seg->fBiteValue[2], 64 * 128 + 127);
}

TEST_F(AntBite, AnalogItemAtThePacketEndReadsNothingBeyondIt) {
  setup->units[1].iunit_length = 128;
  bitemon_field_def &a = item(0, 1, 126, 5);   // bytes 126..130: 128..130 lie outside the packet
  a.cs.Q_Sts.fCalSlope = 1;
  load();
  packet(1, 126, 1);
  packet(1, 127, 2);
  // Each byte of this counter would count as a digit of 127, so an evaluation that ran on into it
  // would show up in the value.
  seg->BiteUnit[1].iUnitBytesIn = 0x7F7F7F7F;
  // -1 is no unit index, yet the items of unit 1 are evaluated.
  biteEvalUnit(-1);
  EXPECT_FLOAT_EQ(seg->fBiteValue[0], 2 * 128 + 1);   // digits 130..128 count as 0
}

TEST_F(AntBite, StatusItemsFaultOnTheirFlagStateAndCriticalOnTheirFlag) {
  // flag_state picks the bit value that counts as a fault: 2 when the bit is set, 1 when it is
  // clear, 3 in neither case. iFlags 1 makes such a fault critical as well.
  bitemon_field_def &a = item(0, 0, 3, 1);
  a.cs.sts.flag_state = 2;
  a.cs.sts.iFlags = 1;
  bitemon_field_def &b = item(1, 0, 3, 2);
  b.cs.sts.flag_state = 1;
  bitemon_field_def &c = item(2, 0, 3, 3);
  c.cs.sts.flag_state = 3;   // never
  load();
  packet(0, 3, 0b0010);   // item 0 set, item 1 clear
  biteEvalUnit(0);
  biteSummarize();
  EXPECT_TRUE(bit(seg->BiteValueBits, 0));
  EXPECT_TRUE(bit(seg->BiteFaultBits, 0));
  EXPECT_TRUE(bit(seg->BiteCriticalBits, 0));
  EXPECT_TRUE(bit(seg->BiteFaultBits, 1));
  EXPECT_FALSE(bit(seg->BiteCriticalBits, 1));
  EXPECT_FALSE(bit(seg->BiteStateBits, 2));
  int32_t summary, first;
  // The summary is 2 with a critical item, 1 with faults only and 0 when all is well.
  antGetBiteSummary(&summary, &first);
  EXPECT_EQ(summary, 2);
  EXPECT_EQ(first, 0);
  packet(0, 3, 0b0100);   // item 0 clear, item 1 set: all well
  biteEvalUnit(0);
  biteSummarize();
  antGetBiteSummary(&summary, &first);
  EXPECT_EQ(summary, 0);
  // first is 0 both when item 0 is at fault and when nothing is, so the summary has to be looked
  // at before the index.
  EXPECT_EQ(first, 0);
}

TEST_F(AntBite, TheFirstCriticalItemWinsOverEarlierFaults) {
  // Items 0 to 2 read bits 0 to 2 of the same byte and fault while their bit is clear, so a zero
  // byte makes all three faulty at once.
  for (int i = 0; i < 3; i++) item(i, 0, 3, i).cs.sts.flag_state = 1;
  setup->fields[2].cs.sts.iFlags = 1;
  load();
  packet(0, 3, 0);
  biteEvalUnit(0);
  biteSummarize();
  int32_t summary, first;
  antGetBiteSummary(&summary, &first);
  EXPECT_EQ(summary, 2);
  EXPECT_EQ(first, 2);
  // Only item 2 recovers. Items 0 and 1 are still faulty but not critical, so the summary drops to
  // 1 and the index goes back to the earliest fault.
  packet(0, 3, 0b100);
  biteEvalUnit(0);
  biteSummarize();
  antGetBiteSummary(&summary, &first);
  EXPECT_EQ(summary, 1);
  EXPECT_EQ(first, 0);
}

TEST_F(AntBite, AnotherItemCanSuppressAStatus) {
  bitemon_field_def &a = item(0, 0, 3, 0);
  a.cs.sts.flag_state = 1;
  // disable_field is the index of the item that decides, here item 1. disable_state follows the
  // coding of flag_state, so 1 means that item 1 suppresses while it is clear. Suppression removes
  // the state bit too, not just the fault.
  a.cs.sts.disable_field = 1;
  a.cs.sts.disable_state = 1;
  item(1, 0, 4, 0);
  load();
  packet(0, 3, 0);   // item 0 faulty ...
  packet(0, 4, 0);   // ... but item 1 clear with disable_state 1 suppresses it
  biteEvalUnit(0);
  biteSummarize();
  EXPECT_FALSE(bit(seg->BiteStateBits, 0));
  EXPECT_FALSE(bit(seg->BiteFaultBits, 0));
  packet(0, 4, 1);
  biteEvalUnit(0);
  biteSummarize();
  EXPECT_TRUE(bit(seg->BiteStateBits, 0));
  EXPECT_TRUE(bit(seg->BiteFaultBits, 0));
}

TEST_F(AntBite, AnalogThresholdsAboveAndBelow) {
  // Mask bit 0 enables the fault threshold, bit 1 the critical one, and bit 2 makes both act below
  // instead of above. Mask 5 with value 5 is a fault because 5 < 10. Mask 2 with 25 is critical
  // without being a fault, so neither bit implies the other. Mask 0 leaves the item without a
  // state.
  const struct {
    uint8_t mask;
    float value;
    bool state, fault, critical;
  } cases[] = {
      {1, 15, true, true, false},  {1, 5, true, false, false}, {2, 25, true, false, true},
      {3, 25, true, true, true},   {5, 5, true, true, false},  {7, -1, true, true, true},
      {0, 99, false, false, false},
  };
  for (const auto &c : cases) {
    bitemon_field_def &a = item(0, 1, 4, 1);
    a.cs.Q_Sts.iFaultMask = c.mask;
    a.cs.Q_Sts.fFaultThreshold = (c.mask & 4) ? 10 : 10;
    a.cs.Q_Sts.fCriticalThreshold = (c.mask & 4) ? 0 : 20;
    load();
    // The value is written directly, so no packet or calibration is involved and biteSummarize()
    // alone is exercised.
    seg->fBiteValue[0] = c.value;
    biteSummarize();
    // The mask is a uint8_t, which a stream would print as a character, hence the int.
    EXPECT_EQ(bit(seg->BiteStateBits, 0), c.state) << int(c.mask) << " " << c.value;
    EXPECT_EQ(bit(seg->BiteFaultBits, 0), c.fault) << int(c.mask) << " " << c.value;
    EXPECT_EQ(bit(seg->BiteCriticalBits, 0), c.critical) << int(c.mask) << " " << c.value;
  }
}

TEST_F(AntBite, ItemViewsOfAnalogStatusAndButtonItems) {
  bitemon_field_def &a = item(0, 1, 4, 2);
  // Three places before the point and two after it give a field of 3 + 1 + 2 = 6 characters.
  // 12.345f therefore prints as " 12.35", followed by a space and the unit.
  a.cs.Q_Sts.iFormatLeft = 3;
  a.cs.Q_Sts.iFormatRight = 2;
  strcpy(a.cs.Q_Sts.sUnitsText, "V");
  a.cs.Q_Sts.iFaultMask = 1;
  a.cs.Q_Sts.fFaultThreshold = 100;
  bitemon_field_def &s = item(1, 0, 3, 0);
  strcpy(s.cs.sts.low_text, "Off");
  strcpy(s.cs.sts.high_text, "On");
  bitemon_field_def &b = item(2, 2, 3, 0);
  strcpy(b.cs.cnt.out_text, "Released");
  strcpy(b.cs.cnt.in_text, "Pressed");
  b.cs.cnt.lbutton_in_high = 1;
  b.cs.cnt.button_in_color = 5;
  b.cs.cnt.button_out_color = 6;
  b.cs.cnt.ltavo_flag = 1;
  // The button borrows its colour from item 1 while that item is set (state 2). Until then
  // button_in_color or button_out_color applies.
  b.cs.cnt.fcolor_fieldnum = 1;
  b.cs.cnt.fcolor_state = 2;
  b.cs.cnt.fcolor_color = 9;
  load();
  seg->fBiteValue[0] = 12.345f;
  biteSummarize();

  bite_item_view v;
  sBiteItemText(&v, 0);
  EXPECT_STREQ(v.sItemText, " 12.35 V");
  EXPECT_FLOAT_EQ(v.fValue, 12.345f);
  EXPECT_EQ(v.lQBite, 1);
  EXPECT_EQ(v.iItemCode, 3);   // has a state, neither faulty nor critical
  // 123 lies above the fault threshold of 100, which turns the colour to 2 after the next summary.
  seg->fBiteValue[0] = 123.0f;
  biteSummarize();
  sBiteItemText(&v, 0);
  EXPECT_EQ(v.iColour, 2);

  sBiteItemText(&v, 1);
  EXPECT_STREQ(v.sItemText, "Off");
  EXPECT_EQ(v.iItemCode, 0);

  // The item counts as pressed when the state given agrees with lbutton_in_high. Both are 1 here,
  // so in_text and button_in_color are shown.
  antBiteButtonPress(1, 2);
  sBiteItemText(&v, 2);
  EXPECT_EQ(v.lControl, 1);
  EXPECT_EQ(v.lPressed, 1);
  EXPECT_EQ(v.lTavo, 1);
  EXPECT_EQ(v.iColour, 5);
  EXPECT_EQ(v.iItemCode, 0);
  EXPECT_STREQ(v.sItemText, "Pressed");
  // Item 1 set with fcolor_state 2: its colour replaces the button's.
  packet(0, 3, 1);
  // No biteSummarize() is needed here: the status text and the borrowed colour follow the value
  // bits, which the evaluation sets.
  biteEvalUnit(0);
  sBiteItemText(&v, 2);
  EXPECT_EQ(v.iColour, 9);
  EXPECT_EQ(v.iItemCode, 9);
  sBiteItemText(&v, 1);
  EXPECT_STREQ(v.sItemText, "On");
  // Indexes outside 0..255 are taken as the nearest end.
  sBiteItemText(&v, -5);
  EXPECT_FLOAT_EQ(v.fValue, 123.0f);
}

TEST_F(AntBite, ItemTextsAreCutAt18Characters) {
  bitemon_field_def &a = item(0, 1, 4, 2);
  // Nine places on each side of the point need 9 + 1 + 9 = 19 characters, so the number alone
  // passes the limit before the unit is added.
  a.cs.Q_Sts.iFormatLeft = 9;
  a.cs.Q_Sts.iFormatRight = 9;
  strcpy(a.cs.Q_Sts.sUnitsText, "Volts");
  load();
  seg->fBiteValue[0] = 1.5f;
  bite_item_view v;
  sBiteItemText(&v, 0);
  EXPECT_EQ(strlen(v.sItemText), 18u);
}

TEST_F(AntBite, SystemAndUnitRequests) {
  const struct {
    int letter, index;
  } sys[] = {{'C', ANT_BITE_REQ_C}, {'D', ANT_BITE_REQ_D}, {'F', ANT_BITE_REQ_F}, {'M', ANT_BITE_REQ_M}};
  for (const auto &c : sys) {
    // A request stays raised once set, so the flags are cleared before each letter to show that it
    // raises its own flag and no other. M also raises the intro request.
    memset(seg->lBiteReq, 0, 4);
    seg->lBiteIntroReq = 0;
    iBiteSCmd(c.letter);
    for (int k = 0; k < 4; k++) EXPECT_EQ(seg->lBiteReq[k], k == c.index ? 1 : 0) << char(c.letter);
    EXPECT_EQ(seg->lBiteIntroReq, c.letter == 'M' ? 1 : 0);
  }
  memset(seg->lBiteReq, 0, 4);
  iBiteSCmd('A');
  EXPECT_EQ(memcmp(seg->lBiteReq, "\0\0\0\0", 4), 0);

  load();
  // The second argument is the unit id from the setup, not the index, which is why the setup is
  // loaded first: 0x11 leads to unit 1.
  iBiteUCmd('D', 0x11);
  iBiteUCmd('M', 0x12);   // a control unit takes no requests
  iBiteUCmd('F', 0x10);
  EXPECT_EQ(seg->BiteUnit[1].lUnitReqD, 1);
  EXPECT_EQ(seg->BiteUnit[2].lUnitReqM, 0);
  EXPECT_EQ(seg->BiteUnit[0].lUnitReqF, 1);
  EXPECT_EQ(seg->BiteUnit[0].lUnitReqD, 0);
}

TEST_F(AntBite, ButtonPressesSetTheValueAndEventBits) {
  bitemon_field_def &b = item(4, 2, 3, 0);
  b.cs.cnt.lbutton_in_high = 0;
  b.cs.cnt.ltavo_flag = 1;
  item(5, 0, 3, 0);   // not a button
  load();
  // load() has raised this flag already. It is cleared so that the press itself can be seen to
  // raise it.
  seg->lBiteChanged = 0;
  iBiteButton(0, 4);   // (0 != 0) == (0 != 0): pressed
  EXPECT_TRUE(bit(seg->BiteValueBits, 4));
  EXPECT_EQ(seg->lBiteChanged, 1);
  iBiteButton(1, 4);
  EXPECT_FALSE(bit(seg->BiteValueBits, 4));
  uint32_t events[8];
  antTakeBiteEvents(events);
  // The press and the release of item 4 share one event bit. Taking the events clears them, so the
  // second call returns none.
  EXPECT_EQ(events[0], 1u << 4);
  antTakeBiteEvents(events);
  EXPECT_EQ(events[0], 0u);
  iBiteButton(0, 5);
  EXPECT_FALSE(bit(seg->BiteValueBits, 5));
  // -7 is taken as item 0, which was never filled in and so belongs to status unit 0.
  iBiteButton(1, -7);   // item 0: no button either
  EXPECT_FALSE(bit(seg->BiteValueBits, 0));
}

TEST_F(AntBite, SetupChangesAreSeenOnceByEachReader) {
  auto copy = std::make_unique<bitemon_setup>();
  EXPECT_EQ(lGetBiteSetup(copy.get(), 0), 1);   // never taken
  EXPECT_EQ(lGetBiteSetup(copy.get(), 0), 0);
  // With 1 as second argument the answer is 1 even when nothing has changed.
  EXPECT_EQ(lGetBiteSetup(nullptr, 1), 1);
  item(7, 0, 5, 1, "Cabinet door");
  load();
  EXPECT_EQ(lGetBiteSetup(copy.get(), 0), 1);
  EXPECT_EQ(strcmp(copy->fields[7].name_text, "Cabinet door"), 0);
  bitemon_field_def f;
  getBiteItem(&f, 7);
  f.ibyte = 6;
  putBiteItem(&f, 7);
  // A null pointer copies nothing but still marks the change as seen, which is why the last call
  // below returns 0.
  EXPECT_EQ(lGetBiteSetup(nullptr, 0), 1);
  EXPECT_EQ(seg->BiteSetup.fields[7].ibyte, 6);
  // An index past 255 yields a zeroed item, so the 6 left in f is overwritten.
  getBiteItem(&f, 256);
  EXPECT_EQ(f.ibyte, 0);
  putBiteItem(&f, 300);   // ignored
  EXPECT_EQ(lGetBiteSetup(nullptr, 0), 0);
}

TEST_F(AntBite, ItemStateByName) {
  // The name search passes over the disabled item and finds the second "Fan". The result is 1 for
  // a clear item, 2 for a set one and 0 for an unknown name.
  item(0, 0, 3, 0, "Fan").ldisabled = 1;
  item(1, 0, 3, 1, "Fan");
  item(2, 0, 3, 2, "Pump");
  load();
  packet(0, 3, 0b100);
  biteEvalUnit(0);
  EXPECT_EQ(iBiteItemState("Fan"), 1);
  EXPECT_EQ(iBiteItemState("Pump"), 2);
  EXPECT_EQ(iBiteItemState("Valve"), 0);
}

TEST_F(AntBite, UnitCountsAndAges) {
  load();
  seg->BiteUnit[0].iUnitBytesIn = 100;
  seg->BiteUnit[2].iUnitBytesOut = 7;
  seg->BiteUnit[1].iUnitReportMs = GetTimeMs() - 2500;
  int32_t in[8], out[8];
  EXPECT_EQ(iGetBiteUnitCounts(in, out, 8), 3);
  EXPECT_EQ(in[0], 100);
  EXPECT_EQ(out[2], 7);
  // The result is the smaller of the unit count and the array size given, so no more than two
  // entries are filled here.
  EXPECT_EQ(iGetBiteUnitCounts(in, out, 2), 2);
  uint32_t ages[8];
  // Ages cover all eight unit slots, whatever the setup counts, and a larger size is cut to 8.
  EXPECT_EQ(iGetBiteUnitAges(ages, 20), 8);
  EXPECT_GE(ages[1], 2500u);
  EXPECT_LT(ages[1], 60000u);
}

TEST_F(AntBite, SetupFileRoundTrip) {
  item(3, 0, 5, 1, "Door");
  load();
  ASSERT_EQ(iWriteBiteSetupFile(), TAL_SUCCESS);
  // Changed in memory only, so reading 5 again proves that the value came from the file.
  seg->BiteSetup.fields[3].ibyte = 9;
  // Taken after the write, so the difference of one belongs to the load, which counts as a setup
  // change.
  int count = seg->iBiteSetupCount;
  ASSERT_EQ(iLoadBiteSetupFile(), TAL_SUCCESS);
  EXPECT_EQ(seg->BiteSetup.fields[3].ibyte, 5);
  EXPECT_EQ(seg->iBiteSetupCount, count + 1);
}

} // namespace
