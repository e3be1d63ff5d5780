// BITE setup structures: layout, defaults, the files bitemon.conf and
// bitemon_wgt.conf, counted units and fields, the member chosen by the
// selector bytes and the trimmed groups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/bitemon_setup.h"

using namespace desctest;

namespace {

// Tests the binder lim_bind_bitemon and the file functions for bitemon_setup and bitemonWgt_setup.
// Records start from cleared and defaulted memory, are changed by hand, and are then written,
// read, checked or repaired through the helpers of desctest. Two rules recur: counts limit how
// many units and fields an ordinary write prints, and the two selector bytes of a field decide
// which of its status, control or QBITE members is used. Tests that touch files run in this
// fixture, while those working in memory do without it.
class BiteTest : public taltest::TreeTest {};

// Starting from zeroed memory gives the padding a known value, which the memcmp in file_round_trip
// relies on.
bitemon_setup defaults() {
  auto a = zeroed<bitemon_setup>();
  EXPECT_EQ(lim_bind_bitemon("bitemon_setup", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

bitemonWgt_setup wgt_defaults() {
  auto a = zeroed<bitemonWgt_setup>();
  EXPECT_EQ(lim_bind_bitemon("bitemonWgt_setup", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

// The record is passed by reference to non-const because the binder takes a writable pointer, even
// for a write pass. With LIM_MODE_COMPARE the text also holds the elements beyond the counts and
// the groups that an ordinary write leaves out.
std::string write(bitemon_setup &a, int mode = LIM_MODE_WRITE) {
  return pass_text(lim_bind_bitemon, "bitemon_setup", a, mode);
}

// Units 0 (status), 1 (control) and 2 (QBITE), one field on each.
bitemon_setup three_kinds() {
  bitemon_setup a = defaults();
  a.iunit_cnt = 3;
  a.ifield_cnt = 3;
  a.units[0] = {0, 12, 0x21, 0, "status unit"};
  a.units[1] = {1, 20, 0x22, 0, "control unit"};
  a.units[2] = {0, 64, 0x23, 1, "qbite unit"};
  for (int i = 0; i < 3; i++) {
    // Field i belongs to unit i and copies that unit's two selector bytes. They must agree with
    // the member filled below: field 0 has neither set and uses sts, field 1 is a control and uses
    // cnt, field 2 is QBITE and uses Q_Sts.
    a.fields[i].iunit = static_cast<uint8_t>(i);
    a.fields[i].ldisabled = 0;
    a.fields[i].ibyte = static_cast<uint8_t>(10 + i);
    a.fields[i].ibit = 2;
    snprintf(a.fields[i].name_text, sizeof a.fields[i].name_text, "field %d", i);
    a.fields[i].__lcontrol_unit = a.units[i].lcontrol_unit;
    a.fields[i].__lQBite = a.units[i].lQBite;
  }
  a.fields[0].cs.sts = {"OFF", "ON", 2, 1, 0, 3, 0};
  a.fields[1].cs.cnt = {"OUT", "IN", 1, 4, 7, 2, 3, 1, 2, 1, 0};
  a.fields[2].cs.Q_Sts = {"degC", 0.5f, -40, 70, 90, 3, 1, 1, 3, 0, 3, 0};
  return a;
}

TEST(BiteLayout, RecordSizes) {
  // The sizes fit together: 256 fields of 60 bytes and 8 units of 24 make 15552, and the 12 bytes
  // left hold the three leading values. A changed size therefore means a changed record layout.
  struct { const char *name; size_t size, want; } rows[] = {
      {"bitemon_setup", sizeof(bitemon_setup), 15564},
      {"bitemon_unit_info", sizeof(bitemon_unit_info), 24},
      {"bitemon_field_def", sizeof(bitemon_field_def), 60},
      {"bitemon_status_info", sizeof(bitemon_status_info), 26},
      {"bitemon_control_info", sizeof(bitemon_control_info), 30},
      {"qbite_status_info", sizeof(qbite_status_info), 32},
      {"bitemonWgt_setup", sizeof(bitemonWgt_setup), 7280},
      {"bitemonWgt_StatContDef", sizeof(bitemonWgt_StatContDef), 12},
      {"bitemonWgt_Panel", sizeof(bitemonWgt_Panel), 84},
  };
  for (auto &r : rows) {
    EXPECT_EQ(r.size, r.want) << r.name;
    // Each name is one the family answers.
    std::string buf(r.size, '\0');
    // The buffer has exactly the size of the record, since the default pass writes into it.
    EXPECT_EQ(lim_bind_bitemon(r.name, buf.data(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS) << r.name;
  }
  // The selected member starts at byte 28, and its largest form, qbite_status_info with 32 bytes,
  // brings the field to 60.
  EXPECT_EQ(offsetof(bitemon_field_def, cs), 28u);
  char buf[64];
  EXPECT_EQ(tal_status_code(lim_bind_bitemon("zel8NV", buf, LIM_MODE_DEFAULT, nullptr)), LIM_BAD_STRUCT);
}

TEST(BiteDefaults, ValuesAndFileForm) {
  bitemon_setup a = defaults();
  EXPECT_EQ(a.iunit_cnt, 1);
  EXPECT_EQ(a.ifield_cnt, 1);
  EXPECT_EQ(a.lDisplayIO, 1);
  // The last elements are examined although both counts are 1: the default pass fills the arrays
  // to their ends, regardless of the counts.
  EXPECT_EQ(a.fields[255].ldisabled, 1);
  EXPECT_EQ(a.fields[255].cs.sts.flag_state, 3);
  EXPECT_EQ(a.fields[255].cs.sts.disable_state, 3);
  EXPECT_EQ(a.units[7].iunit_length, 0);
  // The 21 lines are 3 leading keys, 5 for the one unit and 13 for the one field, of which 7 are
  // its own and 6 come from the status member.
  EXPECT_EQ(write(a),
            "bitemon_setup.iunit_cnt = 1\n"
            "bitemon_setup.ifield_cnt = 1\n"
            "bitemon_setup.lDisplayIO = 1\n"
            "bitemon_setup.units[0].lcontrol_unit = 0\n"
            "bitemon_setup.units[0].iunit_length = 0\n"
            "bitemon_setup.units[0].iunit_id = 0\n"
            "bitemon_setup.units[0].lQBite = 0\n"
            "bitemon_setup.units[0].sName = \"\"\n"
            "bitemon_setup.fields[0].ldisabled = 1\n"
            "bitemon_setup.fields[0].iunit = 0\n"
            "bitemon_setup.fields[0].ibyte = 0\n"
            "bitemon_setup.fields[0].ibit = 0\n"
            "bitemon_setup.fields[0].name_text = \"\"\n"
            "bitemon_setup.fields[0].__lcontrol_unit = 0\n"
            "bitemon_setup.fields[0].__lQBite = 0\n"
            "bitemon_setup.fields[0].cs.sts.low_text = \"\"\n"
            "bitemon_setup.fields[0].cs.sts.high_text = \"\"\n"
            "bitemon_setup.fields[0].cs.sts.flag_state = 3\n"
            "bitemon_setup.fields[0].cs.sts.iFlags = 0\n"
            "bitemon_setup.fields[0].cs.sts.disable_state = 3\n"
            "bitemon_setup.fields[0].cs.sts.disable_field = 0\n");
  // The default unit length lies below its minimum.
  EXPECT_EQ(pass_text(lim_bind_bitemon, "bitemon_setup", a, LIM_MODE_REPAIR),
            "bitemon_setup.units[0].iunit_length changed from 0 to 0\n");
  // A defaulted panel set writes no statCont key and lone lAlloced lines.
  bitemonWgt_setup w = wgt_defaults();
  EXPECT_EQ(w.panels[49].iNewPanelWidth, 250u);
  std::string ww = pass_text(lim_bind_bitemon, "bitemonWgt_setup", w, LIM_MODE_WRITE);
  // One line for each of the 50 panels: an unallocated panel writes its lAlloced key and leaves
  // out the other ten.
  EXPECT_EQ(setuptest::count_lines(ww), 50);
  EXPECT_TRUE(has_line(ww, "bitemonWgt_setup.panels[3].lAlloced = 0"));
  EXPECT_EQ(ww.find("statCont"), std::string::npos);
  // The compare pass ignores the guards, so it prints 3 keys for each of 256 statCont entries and
  // 11 for each of 50 panels, 1318 lines.
  EXPECT_EQ(setuptest::count_lines(pass_text(lim_bind_bitemon, "bitemonWgt_setup", w, LIM_MODE_COMPARE)),
            256 * 3 + 50 * 11);
}

TEST_F(BiteTest, FilesRoundTrip) {
  bitemon_setup d = defaults();
  // The last argument is false because these records carry no version. With true, the helper would
  // overwrite the first 8 bytes of the expected record with a version text, and the comparison
  // would fail.
  file_round_trip(d, lim_read_bitemon_setup, lim_write_bitemon_setup, "bitemon.conf", false);
  bitemon_setup k = three_kinds();
  file_round_trip(k, lim_read_bitemon_setup, lim_write_bitemon_setup, "bitemon.conf", false);
  EXPECT_EQ(file_text(config_path("bitemon.conf")).find("sVersion"), std::string::npos);

  bitemonWgt_setup w = wgt_defaults();
  file_round_trip(w, lim_read_bitemonWgt_setup, lim_write_bitemonWgt_setup, "bitemon_wgt.conf", false);
  // An entry in the middle of an otherwise unused array shows that the index is kept: the file
  // names statCont[17] without the entries before it.
  w.statCont[17] = {2, 100, 200};
  w.panels[3] = {1, 2, 10, 20, 4, 30, 40, 500, 600, "Transmitter", "tx.gif"};
  file_round_trip(w, lim_read_bitemonWgt_setup, lim_write_bitemonWgt_setup, "bitemon_wgt.conf", false);
  std::string text = file_text(config_path("bitemon_wgt.conf"));
  EXPECT_TRUE(has_line(text, "bitemonWgt_setup.statCont[17].iX = 100"));
  EXPECT_TRUE(has_line(text, "bitemonWgt_setup.panels[3].sNewPanelTitle = \"Transmitter\""));
}

TEST(BiteFields, MemberFollowsSelectorBytes) {
  bitemon_setup a = three_kinds();
  std::string w = write(a);
  EXPECT_TRUE(has_line(w, "bitemon_setup.fields[0].cs.sts.high_text = \"ON\""));
  EXPECT_TRUE(has_line(w, "bitemon_setup.fields[1].cs.cnt.fcolor_fieldnum = 7"));
  EXPECT_TRUE(has_line(w, "bitemon_setup.fields[1].cs.cnt.ltavo_flag = 1"));
  EXPECT_TRUE(has_line(w, "bitemon_setup.fields[2].cs.Q_Sts.fCalSlope = 0.5"));
  // QBITE wins over control.
  a.fields[2].__lcontrol_unit = 1;
  EXPECT_TRUE(has_key(write(a), "bitemon_setup.fields[2].cs.Q_Sts.sUnitsText"));
  EXPECT_FALSE(has_key(write(a), "bitemon_setup.fields[2].cs.cnt.out_text"));
  // Selector keys read before the member choose it within one batch.
  bitemon_setup b = defaults();
  // The member's key comes first in the text and its selector second, yet the value must arrive in
  // Q_Sts, so the order of the two lines does not matter. Field 5 is also accepted while
  // ifield_cnt is still 1: the count does not limit a read.
  ASSERT_EQ(read_text(lim_bind_bitemon, "bitemon_setup", b,
                      "bitemon_setup.fields[5].cs.Q_Sts.iFormatLeft = 4\n"
                      "bitemon_setup.fields[5].__lQBite = 1\n"),
            TAL_SUCCESS);
  EXPECT_EQ(b.fields[5].cs.Q_Sts.iFormatLeft, 4);
}

TEST_F(BiteTest, WriterRefreshesSelectorsFromUnits) {
  bitemon_setup a = three_kinds();
  // Clearing the selectors makes them disagree with the units. The file must still show the values
  // of the units, so the writer has to derive them before it chooses the member to print.
  for (int i = 0; i < 3; i++) a.fields[i].__lcontrol_unit = a.fields[i].__lQBite = 0;
  a.fields[2].cs.Q_Sts = {"V", 2, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0};
  bitemon_setup before = a;
  ASSERT_EQ(lim_write_bitemon_setup(nullptr, &a), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&before, &a, sizeof a), 0);  // the caller's record is not touched
  std::string text = file_text(config_path("bitemon.conf"));
  EXPECT_TRUE(has_line(text, "bitemon_setup.fields[1].__lcontrol_unit = 1"));
  EXPECT_TRUE(has_line(text, "bitemon_setup.fields[2].__lQBite = 1"));
  EXPECT_TRUE(has_line(text, "bitemon_setup.fields[2].cs.Q_Sts.sUnitsText = \"V\""));
  bitemon_setup b;
  ASSERT_EQ(lim_read_bitemon_setup(nullptr, &b), TAL_SUCCESS);
  EXPECT_EQ(b.fields[2].__lQBite, 1);
  EXPECT_EQ(b.fields[2].cs.Q_Sts.fCalSlope, 2.0f);

  // A field whose unit index lies outside the table keeps its own selectors.
  a.ifield_cnt = 4;
  // There are 8 units, so index 200 has no unit to take selectors from. The writer must leave the
  // field's own __lQBite of 1 alone, and Q_Sts is printed.
  a.fields[3].iunit = 200;
  a.fields[3].__lQBite = 1;
  a.fields[3].cs.Q_Sts = {"A", 1, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0};
  ASSERT_EQ(lim_write_bitemon_setup(nullptr, &a), TAL_SUCCESS);
  text = file_text(config_path("bitemon.conf"));
  EXPECT_TRUE(has_line(text, "bitemon_setup.fields[3].__lQBite = 1"));
  EXPECT_TRUE(has_line(text, "bitemon_setup.fields[3].cs.Q_Sts.sUnitsText = \"A\""));
}

TEST(BiteCounts, OrdinaryAndFullWrites) {
  bitemon_setup a = defaults();
  a.iunit_cnt = 2;
  a.ifield_cnt = 3;
  std::string w6 = write(a), w7 = write(a, LIM_MODE_COMPARE);
  EXPECT_TRUE(has_key(w6, "bitemon_setup.units[1].sName"));
  EXPECT_FALSE(has_key(w6, "bitemon_setup.units[2].sName"));
  EXPECT_TRUE(has_key(w6, "bitemon_setup.fields[2].ibit"));
  EXPECT_FALSE(has_key(w6, "bitemon_setup.fields[3].ibit"));
  // The ordinary write prints 2 units of 5 keys and 3 fields of 13, 52 lines with the leading 3.
  // The compare write prints the arrays in full, 3371 lines.
  EXPECT_EQ(setuptest::count_lines(w6), 3 + 2 * 5 + 3 * 13);
  EXPECT_EQ(setuptest::count_lines(w7), 3 + 8 * 5 + 256 * 13);
  EXPECT_TRUE(has_key(w7, "bitemon_setup.fields[255].cs.sts.disable_field"));
}

// A count above the array's size: stored by a plain read, clamped by the
// write, repaired to its default with a report, refused by the strict read.
TEST(BiteCounts, CountAboveTheArray) {
  // Each row holds the key, a count that is too large, its default, a getter for the member and
  // the number of elements that a write may print at most.
  struct { const char *key; double value, def; size_t (*count)(const bitemon_setup &); size_t written; } rows[] = {
      {"ifield_cnt", 300, 1, [](const bitemon_setup &s) -> size_t { return s.ifield_cnt; }, 256},
      {"iunit_cnt", 9, 1, [](const bitemon_setup &s) -> size_t { return s.iunit_cnt; }, 8},
  };
  for (auto &r : rows) {
    std::string key = std::string("bitemon_setup.") + r.key;
    // The cast drops the decimals: std::to_string of the double 300 would give 300.000000, and the
    // same text is searched for in the repair report.
    std::string in = key + " = " + std::to_string(static_cast<int>(r.value)) + "\n";
    bitemon_setup a = defaults();
    ASSERT_EQ(read_text(lim_bind_bitemon, "bitemon_setup", a, in), TAL_SUCCESS);
    EXPECT_EQ(r.count(a), r.value) << r.key;
    std::string w = write(a);
    // The array size doubles as the choice of the array name: 256 stands for fields, otherwise the
    // row is about units.
    const char *arr = r.written == 256 ? "fields" : "units";
    EXPECT_TRUE(has_key(w, key));
    EXPECT_TRUE(w.find(std::string("bitemon_setup.") + arr + "[" + std::to_string(r.written - 1) + "]") !=
                std::string::npos) << r.key;
    // Together with the check before it this pins the clamp: for a count of 300, fields[255] is
    // printed and fields[256] is not.
    EXPECT_EQ(w.find(std::string("bitemon_setup.") + arr + "[" + std::to_string(r.written) + "]"),
              std::string::npos) << r.key;
    std::string rep = pass_text(lim_bind_bitemon, "bitemon_setup", a, LIM_MODE_REPAIR);
    EXPECT_NE(rep.find(key + " changed from " + std::to_string(static_cast<int>(r.value)) + " to 1\n"),
              std::string::npos) << rep;
    EXPECT_EQ(r.count(a), r.def);

    bitemon_setup b = defaults();
    tal_status st = read_text(lim_bind_bitemon, "bitemon_setup", b, in, LIM_MODE_STRICT);
    EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE) << r.key;
    EXPECT_EQ(setuptest::arg_text(st), key);
    // The refused count must not reach the record, which still holds its default of 1.
    EXPECT_EQ(r.count(b), r.def);
  }
}

TEST(BiteGroups, TrimmedGroupsOfControlAndPanels) {
  bitemon_setup a = three_kinds();
  // c refers into a, so the changes made through it show in the later passes over a.
  bitemon_control_info &c = a.fields[1].cs.cnt;
  // All three colour fields 0: skipped by repair, fcolor_state stays 0.
  c.fcolor_fieldnum = c.fcolor_state = c.fcolor_color = 0;
  // The two button colours form a group of their own, and ltavo_flag is also left out of an
  // ordinary write when it is 0.
  c.button_in_color = c.button_out_color = 0;
  c.ltavo_flag = 0;
  std::string rep = pass_text(lim_bind_bitemon, "bitemon_setup", a, LIM_MODE_REPAIR);
  EXPECT_EQ(c.fcolor_state, 0);
  EXPECT_EQ(rep.find("fcolor"), std::string::npos);
  std::string w = write(a);
  EXPECT_FALSE(has_key(w, "bitemon_setup.fields[1].cs.cnt.fcolor_state"));
  EXPECT_FALSE(has_key(w, "bitemon_setup.fields[1].cs.cnt.button_in_color"));
  EXPECT_FALSE(has_key(w, "bitemon_setup.fields[1].cs.cnt.ltavo_flag"));
  EXPECT_TRUE(has_key(write(a, LIM_MODE_COMPARE), "bitemon_setup.fields[1].cs.cnt.ltavo_flag"));
  // The defaults (0, 3, 0) are written, and one colour enables both.
  c.fcolor_state = 3;
  // Setting one of the two button colours brings back both keys, so button_in_color is printed
  // with its value 0.
  c.button_out_color = 2;
  w = write(a);
  EXPECT_TRUE(has_line(w, "bitemon_setup.fields[1].cs.cnt.fcolor_state = 3"));
  EXPECT_TRUE(has_line(w, "bitemon_setup.fields[1].cs.cnt.button_in_color = 0"));

  bitemonWgt_setup p = wgt_defaults();
  p.panels[0].iX = 99999;  // out of range, but the link is not in use
  EXPECT_EQ(pass_text(lim_bind_bitemon, "bitemonWgt_setup", p, LIM_MODE_CHECK), "");
  // Allocating the panel opens the group, and the same iX of 99999 that passed unnoticed before is
  // now reported against its limit of 10000.
  p.panels[0].lAlloced = 1;
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(pass_text(lim_bind_bitemon, "bitemonWgt_setup", p, LIM_MODE_CHECK, &st),
            "bitemonWgt_setup.panels[0].iX = 99999  (range 0 to 10000)\n");
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
}

} // namespace
