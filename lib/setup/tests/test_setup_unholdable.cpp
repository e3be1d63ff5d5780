// Numbers that a field cannot hold, in every setup file of a runtime tree:
// NaN, an infinity, or a number beyond the field's type once cut toward
// zero is no number for the field.  The read takes the file's other
// entries, the field keeps its default, and the file's report names the
// key and the value as the file holds it, once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "setup_testdesc.h"
#include "setup_testutil.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/dsp_setup.h"
#include "tal/kor8_setup.h"
#include "tal/lineplan_conf.h"
#include "tal/rtdisp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "tal/zcalib.h"
#include "tal/zel8_setup.h"
#include "taltest/reports.h"
#include "taltest/tree.h"

using namespace setuptest;

namespace {

// What a field is, for the values that it cannot hold.
enum Kind { U8, I16, U16, I32, U32, F32 };

// Values no field of the kind can hold, as a file would hold them.
std::vector<std::string> beyond(Kind k) {
  std::vector<std::string> v = {"nan", "inf", "-inf", "-nan", "NaN"};
  switch (k) {
  case U8: v.insert(v.end(), {"256", "-1", "1e20", "-1e20", "4294967296", "65536"}); break;
  case I16: v.insert(v.end(), {"32768", "-32769", "65536", "1e20", "-1e20", "4294967296"}); break;
  case U16: v.insert(v.end(), {"65536", "-1", "1e20", "-1e20", "4294967296"}); break;
  case I32: v.insert(v.end(), {"2147483648", "-2147483649", "1e20", "-1e20", "4294967296"}); break;
  case U32: v.insert(v.end(), {"4294967296", "-1", "-1.5", "1e20", "-1e20", "18446744073709551616"}); break;
  case F32: v.insert(v.end(), {"1e40", "-3.5e38"}); break;
  }
  return v;
}

// One setup file of the tree, read as the programs read it.
struct File {
  const char *name;       // below TAVO_CONFIG
  const char *structName;
  size_t size;
  lim_binder binder;
  tal_status (*read)(void *record);  // the per-structure read
  std::vector<std::pair<const char *, Kind>> fields;
};

template <class T> std::unique_ptr<uint8_t[]> record() { return std::unique_ptr<uint8_t[]>(new uint8_t[sizeof(T)]()); }

const File kFiles[] = {
    {"kor8.conf", "kor8_nv", sizeof(kor8_nv), lim_bind_kor8,
     [](void *r) { return iReadKor8NV(nullptr, static_cast<kor8_nv *>(r)); },
     {{"kor8_nv.lsio_control_okay", U8}, {"kor8_nv.isio_ipPort", I32}, {"kor8_nv.fsio_xmtrate", F32}}},
    {"zel8.conf", "zel8NV", sizeof(zel8NV), lim_bind_zel8,
     [](void *r) { return lim_read_zel8NV(nullptr, static_cast<zel8NV *>(r)); },
     {{"zel8NV.fSyClk", F32},
      {"zel8NV.iMinRayHoldoff", I32},
      {"zel8NV.lextrig", U32},
      {"zel8NV.physTargSims[1].iFlags", U8},
      {"zel8NV.physTargSims[0].iStartKM10", U16},
      {"zel8NV.physTargSims[0].iPowerDB10", I16}}},
    {"setup_ant.conf", "ant_manual_setup", sizeof(ant_manual_setup), lim_bind_tavo,
     [](void *r) { return lim_read_ant_manual_setup(nullptr, static_cast<ant_manual_setup *>(r)); },
     {{"ant_manual_setup.ielpos_initial", U16},
      {"ant_manual_setup.fazv_initial", F32},
      {"ant_manual_setup.lAntAvailable", U8},
      {"ant_manual_setup.iBaudRate1", I32}}},
    {"setup_dsp.conf", "dsp_manual_setup", sizeof(dsp_manual_setup), lim_bind_tavo,
     [](void *r) {
       memset(r, 0, sizeof(dsp_manual_setup));
       return lim_readFile(nullptr, "setup_dsp.conf", "dsp_manual_setup", r, lim_bind_tavo);
     },
     {{"dsp_manual_setup.ldsp_available", U8},
      {"dsp_manual_setup.isync_fuzz", I16},
      {"dsp_manual_setup.ipwbits[0]", U16},
      {"dsp_manual_setup.iPortNumber", U32},
      {"dsp_manual_setup.iwavelength", I32}}},
    {"setup_rtdisp.conf", "rtdisp_setup", sizeof(rtdisp_setup), lim_bind_tavo,
     [](void *r) { return lim_read_rtdisp_setup(nullptr, static_cast<rtdisp_setup *>(r)); },
     {{"rtdisp_setup.lEnabled", U8}, {"rtdisp_setup.Channel[1].iPortNum", U32}}},
    {"bitemon.conf", "bitemon_setup", sizeof(bitemon_setup), lim_bind_bitemon,
     [](void *r) { return lim_read_bitemon_setup(nullptr, static_cast<bitemon_setup *>(r)); },
     {{"bitemon_setup.iunit_cnt", U8},
      {"bitemon_setup.ifield_cnt", U16},
      {"bitemon_setup.units[0].iunit_id", U8},
      {"bitemon_setup.fields[0].cs.sts.disable_field", U16}}},
    {"lineplan.conf", "lplConfig", sizeof(lplConfig), lim_bind_lpl,
     [](void *r) { return lim_read_lplConfig(nullptr, static_cast<lplConfig *>(r)); },
     {{"lplConfig.Kx44[1].lInUse", U32},
      {"lplConfig.OrdaPanelTest.iKx44UnitZel8", I32},
      {"lplConfig.OrdaPanelTest.fCathodeVolts", F32}}},
    {"zcalib.conf", "dsp_refl_cal", sizeof(dsp_refl_cal), lim_bind_tavo,
     [](void *r) {
       memset(r, 0, sizeof(dsp_refl_cal));
       return lim_readFile(nullptr, "zcalib.conf", "dsp_refl_cal", r, lim_bind_tavo);
     },
     {{"dsp_refl_cal.CurrentSiggenTime.iyear", U16},
      {"dsp_refl_cal.CurrentSiggenTime.isec", U32},
      {"dsp_refl_cal.Reference.Horiz.PW[2].fZCal", F32},
      {"dsp_refl_cal.Stored.Vert.PW[3].iflag", U32}}},
};

// The value of key in a record, as a comparison write gives it.
std::string value_of(const File &f, void *rec, const std::string &key) {
  std::istringstream lines(capture([&](FILE *out) { f.binder(f.structName, rec, LIM_MODE_COMPARE, out); }));
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, key.size() + 3, key + " = ") == 0) return line.substr(key.size() + 3);
  return "(no such key)";
}

class Unholdable : public taltest::TreeTest {
protected:
  void TearDown() override {
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  // The file as a tree holds it: every field at its default, written out,
  // with the field's line set to text (the line of another key kept after
  // it, so that the read must go on past the bad value).
  std::string write_with(const File &f, const std::string &key, const std::string &text, int *line) {
    auto rec = std::unique_ptr<uint8_t[]>(new uint8_t[f.size]());
    EXPECT_EQ(f.binder(f.structName, rec.get(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    std::istringstream in(capture([&](FILE *out) { f.binder(f.structName, rec.get(), LIM_MODE_COMPARE, out); }));
    std::string file, l;
    *line = 0;
    int n = 0;
    while (std::getline(in, l)) {
      n++;
      if (l.compare(0, key.size() + 3, key + " = ") == 0) {
        l = key + " = " + text;
        *line = n;
      }
      file += l + "\n";
    }
    std::ofstream(tree.config + f.name) << file;
    return file;
  }
};

TEST_F(Unholdable, EveryFileOfTheTreeSaysTheValueOnceAndTheFieldKeepsItsDefault) {
  for (const File &f : kFiles) {
    auto defaults = std::unique_ptr<uint8_t[]>(new uint8_t[f.size]());
    ASSERT_EQ(f.binder(f.structName, defaults.get(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    for (const auto &[key, kind] : f.fields) {
      for (const std::string &value : beyond(kind)) {
        SCOPED_TRACE(std::string(f.name) + ": " + key + " = " + value);
        int line = 0;
        write_with(f, key, value, &line);
        ASSERT_GT(line, 0) << "the file has no line " << key;
        auto rec = std::unique_ptr<uint8_t[]>(new uint8_t[f.size]());
        taltest::reports().clear();
        tal_set_report_hook(taltest::report_hook);
        tal_status st = f.read(rec.get());
        // The same file read again by the same program is not said again.
        auto again = std::unique_ptr<uint8_t[]>(new uint8_t[f.size]());
        f.read(again.get());
        tal_set_report_hook(nullptr);
        EXPECT_EQ(st, TAL_SUCCESS);
        const std::string said = "Setup file not read whole: " + std::string(key) + " = " + value +
                                 " is no number for its field (line " + std::to_string(line) +
                                 "); its field keeps ";
        ASSERT_EQ(taltest::reports().size(), 1u) << ::testing::PrintToString(taltest::reports());
        const std::string &r = taltest::reports()[0];
        EXPECT_EQ(r.compare(0, said.size(), said), 0) << r;
        EXPECT_NE(r.find("<" + tree.config + f.name + ">"), std::string::npos) << r;
        // The field holds its default, within its limits, and so does every
        // other field: the record is the defaults' record.
        EXPECT_EQ(value_of(f, rec.get(), key), value_of(f, defaults.get(), key));
        EXPECT_EQ(memcmp(rec.get(), again.get(), f.size), 0);
        EXPECT_EQ(capture([&](FILE *out) { f.binder(f.structName, rec.get(), LIM_MODE_CHECK, out); })
                      .find(std::string(key) + " ="),
                  std::string::npos);
      }
    }
  }
}

// The file's other entries are taken: a bad value among good ones, in
// two batches of a long file, leaves the good ones read.
TEST_F(Unholdable, TheOtherEntriesAreRead) {
  std::string text;
  for (int i = 0; i < 160; i++) text += "# remark " + std::to_string(i) + "\n";
  text += "kor8_nv.fsio_xmtrate = NaN\nkor8_nv.isio_ipPort = 31000\n";
  for (int i = 0; i < 200; i++) text += "kor8_nv.sio_ipIface = \"eth" + std::to_string(i % 10) + "\"\n";
  text += "kor8_nv.lsio_control_okay = 256\nkor8_nv.isio_devType = 2\n";
  std::ofstream(tree.config + "kor8.conf") << text;
  kor8_nv nv;
  taltest::reports().clear();
  tal_set_report_hook(taltest::report_hook);
  ASSERT_EQ(iReadKor8NV(nullptr, &nv), TAL_SUCCESS);
  tal_set_report_hook(nullptr);
  EXPECT_EQ(nv.isio_ipPort, 31000);
  EXPECT_EQ(nv.isio_devType, 2);
  EXPECT_EQ(nv.fsio_xmtrate, 10.0f);
  EXPECT_EQ(nv.lsio_control_okay, 1);
  const std::vector<std::string> want = {
      "Setup file not read whole: kor8_nv.fsio_xmtrate = NaN is no number for its field (line 161); its field "
      "keeps 10 <" + tree.config + "kor8.conf>",
      "Setup file not read whole: kor8_nv.lsio_control_okay = 256 is no number for its field (line 363); its "
      "field keeps 1 <" + tree.config + "kor8.conf>"};
  EXPECT_EQ(taltest::reports(), want);
}

// Many bad values: the first eight are said one by one, the rest in one
// line with their count and lines (one line for a lone ninth, none when
// there are eight).
TEST_F(Unholdable, ManyAreSaidEightByOneAndTheRestTogether) {
  struct Row {
    int bad;           // entries whose value is inf, on lines 1..bad
    const char *rest;  // the line that says the rest, before the path ("" when none)
  };
  const Row rows[] = {
      {8, ""},
      {9,
       "Setup file not read whole: 1 more entry holds no number for its field (line 9; first: "
       "zel8NV.pwdefs[1].trigs[8].fStart); its field keeps the value it had <"},
      {11,
       "Setup file not read whole: 3 more entries hold no number for their fields (lines 9, 10, 11; first: "
       "zel8NV.pwdefs[1].trigs[8].fStart); each field keeps the value it had <"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.bad) + " bad values");
    std::string text;
    for (int i = 0; i < row.bad; i++) text += "zel8NV.pwdefs[1].trigs[" + std::to_string(i) + "].fStart = inf\n";
    std::ofstream(tree.config + "zel8.conf") << text;
    auto nv = std::make_unique<zel8NV>();
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    ASSERT_EQ(lim_read_zel8NV(nullptr, nv.get()), TAL_SUCCESS);
    tal_set_report_hook(nullptr);
    const size_t said = *row.rest ? 9u : 8u;
    ASSERT_EQ(taltest::reports().size(), said) << ::testing::PrintToString(taltest::reports());
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(taltest::reports()[i].find("zel8NV.pwdefs[1].trigs[" + std::to_string(i) + "].fStart = inf is no number"),
                27u)
          << taltest::reports()[i];
    // The ninth and later entries are said in the one line only.
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(taltest::reports()[i].find("more entr"), std::string::npos) << taltest::reports()[i];
    if (*row.rest) {
      EXPECT_EQ(taltest::reports()[8], row.rest + tree.config + "zel8.conf>");
    }
  }
}

// Reads that are no file reads (text in memory, a stream) fail with the
// value's text, as for letters, and keep the field.
TEST(UnholdableRead, ReadsOfOtherInputsFailWithTheValueText) {
  std::string text = "kor8_nv.isio_ipPort = 31000\nkor8_nv.lsio_control_okay = 256\n";
  kor8_nv nv{};
  lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
  tal_status st = lim_readStream(&m, "kor8_nv", &nv, lim_bind_kor8);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(nv.lsio_control_okay, 1);
  EXPECT_EQ(nv.isio_ipPort, 31000);
  TextStream s("kor8_nv.fsio_xmtrate = -inf\n");
  st = lim_bind_kor8("kor8_nv", &nv, LIM_MODE_READ, s.f);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(arg_text(st), "-inf");
  EXPECT_EQ(nv.fsio_xmtrate, 10.0f);
}

// NaN held by a float field fails the check and the repair: the check
// reports it, the repair gives the default (a 0..1 field too).
TEST(UnholdableRead, NanFailsCheckAndRepair) {
  t_all a = testdesc::test_defaults();
  a.f32 = NAN;
  a.fPair[0] = NAN;
  tal_status st = TAL_SUCCESS;
  std::string checked = capture([&](FILE *f) { st = testdesc::lim_bind_test("t_all", &a, LIM_MODE_CHECK, f); });
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  EXPECT_NE(checked.find("t_all.f32 = NAN  (range -1000 to 1000)\n"), std::string::npos) << checked;
  EXPECT_NE(checked.find("t_all.fPair[0] = NAN  (range 0 to 2)\n"), std::string::npos) << checked;
  std::string repaired = capture([&](FILE *f) { testdesc::lim_bind_test("t_all", &a, LIM_MODE_REPAIR, f); });
  EXPECT_NE(repaired.find("t_all.f32 changed from NAN to 0.1\n"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("t_all.fPair[0] changed from NAN to 0.15\n"), std::string::npos) << repaired;
  EXPECT_EQ(a.f32, 0.1f);
  EXPECT_EQ(a.fPair[0], 0.15f);
}

} // namespace
