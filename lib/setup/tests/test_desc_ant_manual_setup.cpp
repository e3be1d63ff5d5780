// ant_manual_setup (setup_ant.conf): defaults, key order, ranges, repairs,
// strict reads, the file round trip and the setup received from a peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/ant_setup.h"
#include "tal/tavo_desc.h"

using namespace desctest;

namespace {

// Tests how lim_bind_tavo and the read and write functions treat an ant_manual_setup. A record
// usually starts from defaults(), which clears it and runs the default pass, so whole records can
// be compared bytewise. The tests then write it as key lines, feed it text in strict mode, repair
// it, or pass it through setup_ant.conf in the fixture's folder. The peer tests start from
// local_in_force() instead and check which fields a received text may replace.
ant_manual_setup defaults() {
  ant_manual_setup a;
  memset(&a, 0, sizeof a);
  EXPECT_EQ(lim_bind_tavo("ant_manual_setup", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

// The record is taken by value because the binder needs a pointer it may write through; this way a
// temporary such as defaults() can be passed.
std::map<std::string, std::string> keys(ant_manual_setup a) { return keys_of(lim_bind_tavo, "ant_manual_setup", &a); }

TEST(AntManualSetup, Defaults) {
  const std::pair<const char *, const char *> cases[] = {
      {"sVersion", "\"8.09\""},        {"sPedExportHost", "\"KOR8\""},  {"iPedExportPortNum", "30745"},
      {"sNetInterface1", "\"eth0\""},  {"ielmin", "-910"},              {"ielmax", "17294"},
      {"fazvelmax", "36"},             {"felvelmax", "18"},             {"icontrol_format", "2"},
      {"istatus_format", "2"},         {"icontrol2_format", "0"},       {"istatus2_format", "0"},
      {"iBaudRate1", "9600"},          {"iBaudRate2", "9600"},          {"ipri_pedrcv", "-15"},
      {"ipri_pedxmt", "-15"},          {"freport_mode_delay", "1"},     {"lAntAvailable", "1"},
      {"lControllingHost", "1"},       {"lUseTimeStamp", "1"},          {"lTimePacketUtc", "1"},
      {"lStartSimulator", "0"},        {"itoggle_time", "300"},         {"isiggen_min", "-100"},
      {"schannel1", "\"\""},           {"sreport_mode[7]", "\"\""},     {"sreport_sites[3]", "\"\""},
      {"iplatform_offset[2]", "0"},
  };
  auto k = keys(defaults());
  // Looking up a missing key in the map yields an empty string. It cannot pass for an expected
  // value, since even a blank text is expected as two quote characters.
  for (auto &c : cases) EXPECT_EQ(k[std::string("ant_manual_setup.") + c.first], c.second) << c.first;
  ant_manual_setup a = defaults();
  // Steps through the members as if they were an array, so those from cont_servo_power to cont_nst
  // must stay adjacent and of type kor_bit_def. The loop over the status members depends on the
  // same layout.
  for (const kor_bit_def *b = &a.cont_servo_power; b <= &a.cont_nst; b++) {
    EXPECT_EQ(b->lenabled, 0);
    EXPECT_EQ(b->lhigh, 1);
    EXPECT_EQ(b->linitial_high, 0);
  }
  for (const kor_status_def *s = &a.status_low_airflow; s <= &a.status_calib_el; s++) {
    EXPECT_EQ(s->lenabled, 0);
    EXPECT_EQ(s->lhigh, 1);
    EXPECT_EQ(s->lCritical, 0);
  }
}

TEST(AntManualSetup, KeyOrder) {
  ant_manual_setup a = defaults();
  auto lines = lines_of(run_out(lim_bind_tavo, "ant_manual_setup", &a, LIM_MODE_WRITE));
  // 50 fields and elements, 29 members of 3 keys, 8 + 4 texts, 3 at the end.
  ASSERT_EQ(lines.size(), 50u + 29 * 3 + 12 + 3);
  EXPECT_EQ(lines[0], "ant_manual_setup.sVersion = \"8.09\"");
  EXPECT_EQ(lines[49], "ant_manual_setup.iAngleSource = 0");
  EXPECT_EQ(lines[50], "ant_manual_setup.cont_servo_power.lenabled = 0");
  EXPECT_EQ(lines[52], "ant_manual_setup.cont_servo_power.linitial_high = 0");
  // The 33 is 11 control members of 3 keys each; the status members follow directly.
  EXPECT_EQ(lines[50 + 33], "ant_manual_setup.status_low_airflow.lenabled = 0");
  EXPECT_EQ(lines[50 + 33 + 2], "ant_manual_setup.status_low_airflow.lCritical = 0");
  EXPECT_EQ(lines[50 + 87], "ant_manual_setup.sreport_mode[0] = \"\"");
  EXPECT_EQ(lines.back(), "ant_manual_setup.lTimePacketUtc = 1");
}

TEST(AntManualSetup, RangesOfAnglesAndPorts) {
  ant_manual_setup a = defaults();
  // The values probe the edges of the ranges. -7281 must pass while the Repairs test replaces
  // -7282, and 3000000000 and 4294967295 do not fit a signed 32-bit integer, so ilat and ilon must
  // be handled as unsigned.
  const char *text =
      "ant_manual_setup.ielmin = -7281\n"
      "ant_manual_setup.ielmax = 40049\n"
      "ant_manual_setup.ilat = 4294967295\n"
      "ant_manual_setup.ilon = 3000000000\n"
      "ant_manual_setup.iBaudRate1 = 30785\n"
      "ant_manual_setup.sreport_mode[5] = \"SURV\"\n"
      "ant_manual_setup.cont_radiate.lhigh = 0\n"
      "ant_manual_setup.status_local.lenabled = 1\n";
  ASSERT_EQ(read_text(lim_bind_tavo, "ant_manual_setup", &a, text, LIM_MODE_STRICT), TAL_SUCCESS);
  EXPECT_EQ(a.ielmin, -7281);
  EXPECT_EQ(a.ielmax, 40049);
  EXPECT_EQ(a.ilat, 4294967295u);
  EXPECT_EQ(a.ilon, 3000000000u);
  EXPECT_EQ(a.iBaudRate1, 30785);
  EXPECT_STREQ(a.sreport_mode[5], "SURV");
  EXPECT_EQ(a.cont_radiate.lhigh, 0);
  EXPECT_EQ(a.status_local.lenabled, 1);
  tal_status st = TAL_SUCCESS;
  // The check pass prints a line for a value out of range, so empty output confirms that the
  // accepted values also lie within the limits.
  EXPECT_EQ(run_out(lim_bind_tavo, "ant_manual_setup", &a, LIM_MODE_CHECK, &st), "");
  EXPECT_EQ(st, TAL_SUCCESS);
}

TEST(AntManualSetup, Repairs) {
  // Each row gives a key, the bad value and the value expected after repair. Most go back to the
  // default, such as ielmax from 50000 to 17294, but the switches do not: lenabled 7 and lCritical
  // 2 become 1 although both default to 0.
  const RepairCase cases[] = {
      {"ant_manual_setup.ielmax", "50000", "17294"},
      {"ant_manual_setup.ielmin", "-7282", "-910"},
      {"ant_manual_setup.cont_radiate.lenabled", "7", "1"},
      {"ant_manual_setup.status_calib_el.lCritical", "2", "1"},
      {"ant_manual_setup.iParity1", "7", "0"},
      {"ant_manual_setup.iInterfaceType", "4", "0"},
      {"ant_manual_setup.iPedExportPortNum", "5000", "30745"},
      {"ant_manual_setup.iplatform_offset[1]", "100001", "0"},
      {"ant_manual_setup.felvelmax", "48.5", "18"},
  };
  expect_repairs(lim_bind_tavo, "ant_manual_setup", defaults(), cases, std::size(cases));
}

TEST(AntManualSetup, StrictReadRefusesKeysBeyondArrays) {
  // Each key is one step outside the record: sreport_mode ends at index 7, iplatform_offset ends
  // at 2, and lCritical belongs to the status members, not to a control member such as cont_nst.
  for (const char *key : {"ant_manual_setup.sreport_mode[8]", "ant_manual_setup.iplatform_offset[3]",
                          "ant_manual_setup.cont_nst.lCritical"}) {
    ant_manual_setup a = defaults();
    tal_status st = read_text(lim_bind_tavo, "ant_manual_setup", &a, std::string(key) + " = 1\n", LIM_MODE_STRICT);
    EXPECT_EQ(tal_status_code(st), LIM_UNUSED_KEY) << key;
    EXPECT_EQ(setuptest::arg_text(st), key);
  }
}

class AntManualSetupFile : public taltest::TreeTest {};

TEST_F(AntManualSetupFile, DefaultsRoundTrip) {
  expect_file_round_trip(tree.config + "setup_ant.conf", defaults(), lim_write_ant_manual_setup,
                         lim_read_ant_manual_setup);
}

TEST_F(AntManualSetupFile, FileWithoutMemberKeysKeepsBitDefaults) {
  FILE *f = fopen((tree.config + "setup_ant.conf").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("ant_manual_setup.iInterfaceType = 3\nant_manual_setup.schannel1 = \"239.0.0.1\"\n", f);
  fclose(f);
  ant_manual_setup a;
  // The nonzero fill exposes any byte that the read leaves alone. With a zeroed record, a default
  // of 0 that was never stored would go unnoticed.
  memset(&a, 0x77, sizeof a);
  ASSERT_EQ(lim_read_ant_manual_setup(nullptr, &a), TAL_SUCCESS);
  ant_manual_setup expect = defaults();
  expect.iInterfaceType = 3;
  strcpy(expect.schannel1, "239.0.0.1");
  EXPECT_EQ(memcmp(&a, &expect, sizeof a), 0);  // padding bytes zero too
}

// The setup in force on a host that takes it from the PedExport server.
ant_manual_setup local_in_force() {
  // The five fields set below differ from the values offered in the peer text, so the comparison
  // can tell a kept field from a replaced one.
  ant_manual_setup a = defaults();
  a.iInterfaceType = ANT_IF_PEDEXPORT;
  a.iPedExportPortNum = 31000;
  strcpy(a.sPedExportHost, "10.1.2.3");
  a.iNetDelayMs = 20;
  a.iAngleSource = 2;
  return a;
}

TEST(AntManualSetupPeer, RepairedAndLocalFieldsKept) {
  ant_manual_setup a = local_in_force();
  // The first five lines aim at the fields that must stay local. Of the rest, two hold values out
  // of range, one is a plain change, and the last lacks its closing quote.
  const std::string text =
      "ant_manual_setup.iInterfaceType = 0\n"
      "ant_manual_setup.iPedExportPortNum = 40000\n"
      "ant_manual_setup.sPedExportHost = \"elsewhere\"\n"
      "ant_manual_setup.iNetDelayMs = 5\n"
      "ant_manual_setup.iAngleSource = 1\n"
      "ant_manual_setup.ielmax = 50000\n"
      "ant_manual_setup.cont_radiate.lenabled = 7\n"
      "ant_manual_setup.iBaudRate2 = 19200\n"
      "ant_manual_setup.sreport_mode[1] = \"PPI\n";
  std::string report = setuptest::capture([&](FILE *f) {
    EXPECT_EQ(lim_readPeer_ant_manual_setup(text.data(), static_cast<int32_t>(text.size()), &a, f), TAL_SUCCESS);
  });
  EXPECT_EQ(report,
            "ant_manual_setup.ielmax changed from 50000 to 17294\n"
            "ant_manual_setup.cont_radiate.lenabled changed from 7 to 1\n"
            "ant_manual_setup.sreport_mode[1] = 'PPI'...\n");
  // ielmax needs no line here: the received 50000 is repaired to 17294, which is the default that
  // local_in_force() already holds.
  ant_manual_setup expect = local_in_force();
  expect.cont_radiate.lenabled = 1;
  expect.iBaudRate2 = 19200;
  strcpy(expect.sreport_mode[1], "PPI");
  EXPECT_EQ(memcmp(&a, &expect, sizeof a), 0);
}

TEST(AntManualSetupPeer, UnreadableTextLeavesSetup) {
  ant_manual_setup a = local_in_force();
  ant_manual_setup before = a;
  const std::string text = "ant_manual_setup.ielmax = high\n";
  tal_status st = lim_readPeer_ant_manual_setup(text.data(), static_cast<int32_t>(text.size()), &a, nullptr);
  // A value that is not a number fails the whole text, and the setup in force must keep its bytes
  // rather than end up half updated.
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
}

} // namespace
