// Lineplan configuration: the written lineplan.conf against a hand-made
// golden file, round trips for every backpanel type, the assembly chosen by
// the backpanel type, unused slots and the comparison write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/lineplan_conf.h"

using namespace desctest;

namespace {

class LplTest : public taltest::TreeTest {};

lplConfig defaults() {
  auto a = zeroed<lplConfig>();
  EXPECT_EQ(lim_bind_lpl("lplConfig", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

std::string write(lplConfig &a, int mode = LIM_MODE_WRITE) { return pass_text(lim_bind_lpl, "lplConfig", a, mode); }

void set(char (&field)[LPL_SIGNAL_SIZE], const char *v) { snprintf(field, sizeof field, "%s", v); }

// Slot 0: a connector panel with a few pins routed; slots 1 to 3 unused,
// slot 2 holding a stale KOR8 assembly that must not show.
lplConfig one_panel() {
  lplConfig a = defaults();
  lplKx44Instance &s = a.Kx44[0];
  s.lInUse = 1;
  lplCpAssembly &cp = s.Opt.Cp;
  set(cp.J1.pin01, "cPedAZ[0]");
  set(cp.J1.pin02, "~sLocal");
  set(cp.J7.pin20, "cAux[80]");
  cp.J3_01_14 = {1, 1, "cTrigBlank", ""};
  cp.J3_02_15 = {0, -1, "sRadiate", "~sReset"};
  set(cp.TxPhaseLines, "I/O:4-11");
  set(cp.ioSerial0_TxRx, "TTY0");
  set(cp.J14_BNC, "trigger[1]");
  set(cp.J18_BNC, "polar[2]");
  set(cp.Relay1, "cCabinetRelay");
  strcpy(a.Kx44[2].sExtPanel, "KOR88D");
  set(a.Kx44[2].Opt.Kor88d.dauOkay_, "stale");
  return a;
}

// Every key of the assembly that the slot's type names, given a distinct
// value: a comparison write with each empty string and 0 replaced.
lplConfig filled(const char *type) {
  lplConfig a = defaults();
  a.Kx44[1].lInUse = 1;
  strcpy(a.Kx44[1].sExtPanel, type);
  std::string w = write(a, LIM_MODE_COMPARE), text;
  int n = 0;
  size_t at = 0;
  for (size_t nl; (nl = w.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = w.substr(at, nl - at);
    if (line.find("Kx44[1].Opt.") != std::string::npos) {
      n++;
      if (line.size() > 2 && line.compare(line.size() - 2, 2, "\"\"") == 0)
        line.replace(line.size() - 1, 0, "s" + std::to_string(n));
      else if (line.find(".iTerm = ") != std::string::npos)
        line.replace(line.size() - 1, 1, n % 2 ? "-1" : "1");
      else
        line.replace(line.size() - 1, 1, "1");
    }
    text += line + "\n";
  }
  EXPECT_GT(n, 0) << type;
  EXPECT_EQ(read_text(lim_bind_lpl, "lplConfig", a, text), TAL_SUCCESS);
  return a;
}

TEST_F(LplTest, OnePanelSlotMatchesTheGoldenFile) {
  lplConfig a = one_panel();
  ASSERT_EQ(lim_write_lplConfig(nullptr, &a), TAL_SUCCESS);
  std::string golden = file_text(golden_path("lineplan_slot0.conf"));
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(file_text(config_path("lineplan.conf")), golden);
  // Read back: comments skipped, every key back in place.
  lplConfig b;
  ASSERT_EQ(lim_read_lplConfig(nullptr, &b), TAL_SUCCESS);
  EXPECT_STREQ(b.Kx44[0].Opt.Cp.J3_02_15.pinNeg, "~sReset");
  EXPECT_EQ(b.Kx44[0].Opt.Cp.J3_02_15.iTerm, -1);
  EXPECT_EQ(b.Kx44[2].Opt.Kor88d.dauOkay_[0], 0);
  EXPECT_EQ(write(b), golden);
}

TEST_F(LplTest, FilesRoundTripForEveryBackpanelType) {
  lplConfig d = defaults();
  file_round_trip(d, lim_read_lplConfig, lim_write_lplConfig, "lineplan.conf");
  for (const char *type : {"KX44CP", "Direct", "KOR88D", "ZEL88D", "TDWRV1"}) {
    SCOPED_TRACE(type);
    lplConfig a = filled(type);
    file_round_trip(a, lim_read_lplConfig, lim_write_lplConfig, "lineplan.conf");
    // The ordinary write holds each key of the assembly once; the
    // comparison write holds the same keys, without comments.
    std::string w6 = file_text(config_path("lineplan.conf")), w7 = write(a, LIM_MODE_COMPARE);
    EXPECT_EQ(w7.find('#'), std::string::npos);
    int keys6 = 0;
    for (size_t at = 0; (at = w6.find("\nlplConfig.Kx44[1].", at)) != std::string::npos; at++) keys6++;
    int keys7 = 0;
    for (size_t at = 0; (at = w7.find("\nlplConfig.Kx44[1].", at)) != std::string::npos; at++) keys7++;
    EXPECT_EQ(keys6, keys7);
  }
}

TEST(LplOrder, KorFileOrderAndTdwrNote) {
  lplConfig a = filled("KOR88D");
  std::string w = write(a);
  const char *order[] = {"dauOkay_", "dcuOkay_", "korGoLed_", "phmodFail", "chanFail", "opFreqRefFl",
                         "cohoRefFail", "driveSig40dB", "driveSig32dB", "driveSig16dB", "driveSig8dB",
                         "driveSig4dB", "driveSig2dB", "driveSig1dB", "noiseCtrlIn", "p5Ion",
                         "shortBeamPulse", "shortRFPulse", "drSigBit4", "drSigBit3", "drSigBit2",
                         "drSigBit1", "drSigPos4", "drSigPos3", "drSigPos2", "drSigPos1", "spare1.lRS422",
                         "spare5.pinNeg", "analogMux0", "analogMux1", "TxB2B.bit00", "RxB2B.bit07"};
  size_t last = 0;
  for (const char *f : order) {
    size_t at = w.find(std::string("lplConfig.Kx44[1].Opt.Kor88d.") + f + " = ");
    ASSERT_NE(at, std::string::npos) << f;
    EXPECT_GT(at, last) << f;
    last = at;
  }
  EXPECT_NE(w.find("\"\n\nlplConfig.Kx44[1].Opt.Kor88d.drSigBit4"), std::string::npos);
  EXPECT_NE(w.find("# Spare and misc lines from KX44 card\n#\nlplConfig.Kx44[1].Opt.Kor88d.spare1.lRS422"),
            std::string::npos);

  lplConfig t = filled("TDWRV1");
  w = write(t);
  EXPECT_EQ(w.find("J3_05_18"), w.find("(Note J3_05_18") + 6);  // the note only
  EXPECT_NE(w.find("ARP/ACP)\n\nlplConfig.Kx44[1].Opt.TdwrV1.J3_07_20.lRS422"), std::string::npos);
}

TEST(LplSlots, UnusedSlotsAndComparisonWrite) {
  lplConfig a = one_panel();
  a.Kx44[1].Opt.Cp.J3_01_14.iTerm = 5;  // out of range in an unused slot
  a.Kx44[1].Opt.Cp.J1.pin01[0] = '\t';
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(pass_text(lim_bind_lpl, "lplConfig", a, LIM_MODE_CHECK, &st), "");
  EXPECT_EQ(st, TAL_SUCCESS);
  EXPECT_EQ(pass_text(lim_bind_lpl, "lplConfig", a, LIM_MODE_REPAIR), "");
  EXPECT_EQ(a.Kx44[1].Opt.Cp.J3_01_14.iTerm, 5);

  std::string w6 = write(a);
  EXPECT_NE(w6.find("#\nlplConfig.Kx44[1].lInUse = 0\n\n# -------"), std::string::npos);
  EXPECT_FALSE(has_key(w6, "lplConfig.Kx44[1].sExtPanel"));

  // Every slot's type and the assembly of its kept type; no comments.
  std::string w7 = write(a, LIM_MODE_COMPARE);
  EXPECT_EQ(w7.find('#'), std::string::npos);
  EXPECT_TRUE(has_line(w7, "lplConfig.Kx44[1].Opt.Cp.J3_01_14.iTerm = 5"));
  EXPECT_TRUE(has_line(w7, "lplConfig.Kx44[2].sExtPanel = \"KOR88D\""));
  EXPECT_TRUE(has_line(w7, "lplConfig.Kx44[2].Opt.Kor88d.dauOkay_ = \"stale\""));
  lplConfig d = defaults();
  // 1 version, per slot lInUse, sExtPanel and the 184 keys of a connector
  // panel, and 5 tester keys.
  EXPECT_EQ(setuptest::count_lines(write(d, LIM_MODE_COMPARE)), 1 + 4 * (2 + 184) + 5);
}

TEST(LplSelect, TypeChoosesTheAssemblyRead) {
  struct { const char *type; const char *key; bool cp; } rows[] = {
      {"kx44cp", "lplConfig.Kx44[0].Opt.Cp.J3_05_18.pinPos", true},
      {"Direct", "lplConfig.Kx44[0].Opt.Io.io[7].pinPos", false},
  };
  for (auto &r : rows) {
    lplConfig a = defaults();
    std::string in = std::string("lplConfig.Kx44[0].sExtPanel = \"") + r.type + "\"\n" + r.key + " = \"cReset\"\n";
    ASSERT_EQ(read_text(lim_bind_lpl, "lplConfig", a, in, LIM_MODE_STRICT), TAL_SUCCESS) << r.type;
    EXPECT_STREQ(r.cp ? a.Kx44[0].Opt.Cp.J3_05_18.pinPos : a.Kx44[0].Opt.Io.io[7].pinPos, "cReset");
  }
  // A Direct slot never looks up the connector-panel keys.
  lplConfig a = defaults();
  tal_status st = read_text(lim_bind_lpl, "lplConfig", a,
                            "lplConfig.Kx44[0].sExtPanel = \"Direct\"\n"
                            "lplConfig.Kx44[0].Opt.Cp.J1.pin01 = \"cReset\"\n",
                            LIM_MODE_STRICT);
  EXPECT_EQ(tal_status_code(st), LIM_UNUSED_KEY);
  EXPECT_EQ(setuptest::arg_text(st), "lplConfig.Kx44[0].Opt.Cp.J1.pin01");

  // A type that names none of the five: no assembly, no error, pins kept.
  lplConfig u = one_panel();
  strcpy(u.Kx44[0].sExtPanel, "Other");
  std::string w = write(u);
  EXPECT_TRUE(has_line(w, "lplConfig.Kx44[0].sExtPanel = \"Other\""));
  EXPECT_EQ(w.find("Kx44[0].Opt"), std::string::npos);
  EXPECT_EQ(lim_bind_lpl("lplConfig", &u, LIM_MODE_REPAIR, nullptr), TAL_SUCCESS);
  EXPECT_STREQ(u.Kx44[0].Opt.Cp.J1.pin01, "cPedAZ[0]");
}

// Check and the writes choose the assembly by the type kept on entry; repair
// chooses it by the type just repaired.
TEST(LplSelect, RepairChoosesByTheRepairedType) {
  lplConfig a = defaults();
  a.Kx44[3].lInUse = 1;
  strcpy(a.Kx44[3].sExtPanel, "direct\t");  // a tab that repair cuts off
  a.Kx44[3].Opt.Io.io[19].iTerm = 4;
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(pass_text(lim_bind_lpl, "lplConfig", a, LIM_MODE_CHECK, &st),
            "lplConfig.Kx44[3].sExtPanel = 'direct'...\n");
  EXPECT_EQ(st, TAL_SUCCESS);
  EXPECT_EQ(write(a, LIM_MODE_COMPARE).find("Kx44[3].Opt"), std::string::npos);
  EXPECT_EQ(pass_text(lim_bind_lpl, "lplConfig", a, LIM_MODE_REPAIR),
            "lplConfig.Kx44[3].sExtPanel = 'direct'...\n"
            "lplConfig.Kx44[3].Opt.Io.io[19].iTerm changed from 4 to 0\n");
  EXPECT_STREQ(a.Kx44[3].sExtPanel, "direct");
  EXPECT_EQ(a.Kx44[3].Opt.Io.io[19].iTerm, 0);
  EXPECT_TRUE(has_line(write(a), "lplConfig.Kx44[3].Opt.Io.io[19].iTerm = 0"));
}

TEST(LplDefaults, ZeroedConfig) {
  lplConfig a = defaults();
  EXPECT_STREQ(a.sVersion, "8.09");
  lplKx44Instance zero;
  memset(&zero, 0, sizeof zero);
  for (auto &s : a.Kx44) {
    EXPECT_STREQ(s.sExtPanel, "KX44CP");
    EXPECT_EQ(s.lInUse, 0u);
    EXPECT_EQ(memcmp(&s.Opt, &zero.Opt, sizeof s.Opt), 0);
  }
  EXPECT_EQ(a.OrdaPanelTest.iKx44UnitExtA, 0);
  EXPECT_EQ(a.OrdaPanelTest.iKx44UnitExtB, 3);
  EXPECT_EQ(a.OrdaPanelTest.iKx44UnitZel8, 2);
  EXPECT_EQ(a.OrdaPanelTest.iKx44UnitKor8, 1);
  EXPECT_EQ(a.OrdaPanelTest.fCathodeVolts, 7.5f);
  char buf[16];
  tal_status st = lim_bind_lpl("lplNothing", buf, LIM_MODE_DEFAULT, nullptr);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(setuptest::arg_text(st), "lplNothing");
}

} // namespace
