// kor8_nv (kor8.conf) and its member records: the factory file, key order,
// the trimmed entries of antvars and boolist, the older card key, repairs
// and the file round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/kor8_setup.h"
#include "tal/setup_file.h"

using namespace desctest;

namespace {

// Checks the kor8_nv descriptor in memory first and then through kor8.conf. kor8Defaults() gives
// the bare descriptor defaults, and kor8Factory() adds the values a factory file has on top; tests
// change a few fields of one of them and count or compare the lines that come out. The ordinary
// write trims unused antvars and boolist entries, while the comparison write lists them, so line
// counts depend on the mode. The file tests call iWriteKor8NV and iReadKor8NV in a test tree and
// compare whole records byte by byte.
kor8_nv kor8Defaults() {
  static kor8_nv a;
  // The static record still holds what the previous call left, so it has to be cleared each time.
  // The caller gets a copy.
  memset(&a, 0, sizeof a);
  EXPECT_EQ(lim_bind_kor8("kor8_nv", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

// The record the program's factory defaults make: descriptor defaults,
// version 9.3, the host serial port and the two user shutdown names.
kor8_nv kor8Factory() {
  kor8_nv a = kor8Defaults();
  // These values have to follow the default pass, which would overwrite them. The descriptor alone
  // leaves the shutdown names empty.
  a.version = 9;
  a.minorev = 3;
  strcpy(a.sio_device, "/dev/ttyS0");
  strcpy(a.userShutdownText[0], "User-Shutdown #1");
  strcpy(a.userShutdownText[1], "User-Shutdown #2");
  return a;
}

// Counts lines that begin with the prefix. End an indexed prefix after the closing bracket:
// "boolist[2]" cannot match entry 20, but "boolist[2" would.
int countPrefix(const std::vector<std::string> &lines, const std::string &prefix) {
  int n = 0;
  for (auto &l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

TEST(Kor8Nv, FactoryFileLinesAndFirstLines) {
  kor8_nv a = kor8Factory();
  auto lines = lines_of(run_out(lim_bind_kor8, "kor8_nv", &a, LIM_MODE_WRITE));
  // An ASSERT, since the loop below reads the first six lines by index.
  ASSERT_EQ(lines.size(), 554u);
  const char *first[] = {"kor8_nv.sVersion = \"8.09\"", "kor8_nv.version = 9", "kor8_nv.minorev = 3",
                         "kor8_nv.iKx44Cards[0] = -1", "kor8_nv.iKx44Cards[1] = -1",
                         "kor8_nv.lKx44LineDiags = 1"};
  for (int i = 0; i < 6; i++) EXPECT_EQ(lines[i], first[i]);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.azsetup."), 68);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.elsetup."), 68);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.sblnkdefs["), 48);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.adcvars["), 112);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.antvars["), 16);
  // An entry with an empty equation is not written at all, and the factory record has no
  // equations.
  EXPECT_EQ(countPrefix(lines, "kor8_nv.boolist["), 0);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.dkor_stratActive."), 10);
  EXPECT_EQ(countPrefix(lines, "kor8_nv.rollsetup."), 5);
  EXPECT_EQ(lines.back(), "kor8_nv.lShaftAutoCal = 0");
}

TEST(Kor8Nv, KeysAndDefaults) {
  kor8_nv a = kor8Defaults();
  auto k = keys_of(lim_bind_kor8, "kor8_nv", &a);
  // The long decimals are the nearest floats printed with ten significant digits: 0.8 held in a
  // float reads 0.8000000119, and 0.08 reads 0.07999999821. The empty equation of boolist[12]
  // appears here because this list is not trimmed.
  const std::pair<const char *, const char *> cases[] = {
      {"azsetup.fvel_max", "95"},
      {"elsetup.fdrive_pslope", "0.8000000119"},
      {"azsetup.fpservo_hyst[1]", "0.07999999821"},
      {"azsetup.iShaftProxAngle", "0"},
      {"sio_ipAddr", "\"224.0.0.3\""},
      {"sio_ipIface", "\"eth0\""},
      {"isio_ipPort", "30785"},
      {"itimer_var_modes[15]", "-1"},
      {"itimer_var_sec100[3]", "100"},
      {"ifpd_template[0]", "3"},
      {"ifpd_template[1]", "14"},
      {"idkor_MntFixedMode[0]", "1"},
      {"idkor_MntFixedMode[1]", "0"},
      {"cdkor_nameCh", "65"},
      {"boolist[12].equation", "\"\""},
      {"adcvars[0].iSumChans[3]", "20"},
      {"dkor_stratActive.lValidModes[6]", "0"},
      {"dkor_stratInactive.iDefaultMode", "1"},
      {"rollsetup.fsim_period", "30"},
      {"sblnkdefs[7].lped_angle", "1"},
      {"userShutdownText[1]", "\"\""},
      {"lErrorsToChat", "1"},
  };
  for (auto &c : cases) EXPECT_EQ(k[std::string("kor8_nv.") + c.first], c.second) << c.first;
  // The older single card key must not be listed; it is accepted on reading only.
  EXPECT_EQ(k.count("kor8_nv.iKx44Card"), 0u);
}

TEST(Kor8Nv, FileOrderPutsBaudRateBeforePort) {
  kor8_nv a = kor8Defaults();
  auto lines = lines_of(run_out(lim_bind_kor8, "kor8_nv", &a, LIM_MODE_WRITE));
  // Both start at 0, so if neither key were found the test below would compare 0 with 1 and fail.
  size_t baud = 0, port = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind("kor8_nv.isio_baudrate", 0) == 0) baud = i;
    if (lines[i].rfind("kor8_nv.isio_ipPort", 0) == 0) port = i;
  }
  EXPECT_EQ(port, baud + 1);
}

TEST(Kor8Nv, UnusedAntvarAndEquationSlotsAreTrimmedOnlyWhenWritten) {
  kor8_nv a = kor8Defaults();
  // lInuse stays 0 while other fields of the entry are set, which makes it an unused entry with
  // contents.
  a.antvars[3].lDesired = 1;
  a.antvars[3].iTestValue = 100;
  strcpy(a.boolist[2].comment, "orphan comment");
  strcpy(a.boolist[5].equation, "c5 = s1");
  auto w = lines_of(run_out(lim_bind_kor8, "kor8_nv", &a, LIM_MODE_WRITE));
  // Of an unused antvars entry just the lInuse line is written. Its other six keys show up in the
  // comparison write, which gives 7.
  EXPECT_EQ(countPrefix(w, "kor8_nv.antvars[3]."), 1);
  EXPECT_EQ(countPrefix(w, "kor8_nv.antvars[3].lInuse = 0"), 1);
  // The equation decides: a comment without one is dropped, and an equation without a comment is
  // written as a single line.
  EXPECT_EQ(countPrefix(w, "kor8_nv.boolist[2]"), 0);
  EXPECT_EQ(countPrefix(w, "kor8_nv.boolist[5]"), 1);
  EXPECT_EQ(countPrefix(w, "kor8_nv.boolist[5].equation = \"c5 = s1\""), 1);
  auto c = lines_of(run_out(lim_bind_kor8, "kor8_nv", &a, LIM_MODE_COMPARE));
  EXPECT_EQ(countPrefix(c, "kor8_nv.antvars[3]."), 7);
  EXPECT_EQ(countPrefix(c, "kor8_nv.boolist[2]."), 2);

  // Reading visits every field: a value under an unused entry is kept.
  kor8_nv b = kor8Defaults();
  // lInuse = 0 comes after the value in the text, and the value 100 still stays in the record. The
  // next ordinary write leaves it out, so it would not survive a trip through the file.
  ASSERT_EQ(read_text(lim_bind_kor8, "kor8_nv", &b,
                      "kor8_nv.antvars[5].iTestValue = 100\nkor8_nv.antvars[5].lInuse = 0\n"),
            TAL_SUCCESS);
  EXPECT_EQ(b.antvars[5].iTestValue, 100);
  auto wb = lines_of(run_out(lim_bind_kor8, "kor8_nv", &b, LIM_MODE_WRITE));
  EXPECT_EQ(countPrefix(wb, "kor8_nv.antvars[5].iTestValue"), 0);
}

TEST(Kor8Nv, OlderCardKeyWinsOverTheArray) {
  // Each row gives the text and the two cards expected. The older key sets card 0 alone: in the
  // second row 3 replaces 1, while card 1 keeps the 0 it was given.
  const std::pair<const char *, std::pair<int, int>> cases[] = {
      {"kor8_nv.iKx44Card = 2\n", {2, -1}},
      {"kor8_nv.iKx44Cards[0] = 1\nkor8_nv.iKx44Cards[1] = 0\nkor8_nv.iKx44Card = 3\n", {3, 0}},
      {"kor8_nv.iKx44Cards[0] = 1\n", {1, -1}},
  };
  for (auto &c : cases) {
    kor8_nv a = kor8Defaults();
    ASSERT_EQ(read_text(lim_bind_kor8, "kor8_nv", &a, c.first), TAL_SUCCESS) << c.first;
    EXPECT_EQ(a.iKx44Cards[0], c.second.first) << c.first;
    EXPECT_EQ(a.iKx44Cards[1], c.second.second) << c.first;
  }
}

TEST(Kor8Nv, Repairs) {
  // For inbits both 17 and 0 become 16, so a value that is too low is not raised to the lower
  // limit.
  const RepairCase cases[] = {
      {"kor8_nv.azsetup.lvtach_model", "3", "1"},
      {"kor8_nv.elsetup.fpedsim_accel", "0", "18"},
      {"kor8_nv.azsetup.inbits", "17", "16"},
      {"kor8_nv.elsetup.inbits", "0", "16"},
      {"kor8_nv.fAuxAnt_offsetAZ", "10", "0"},
      {"kor8_nv.isio_devType", "5", "2"},
      {"kor8_nv.antvars[0].lInuse", "7", "1"},
  };
  expect_repairs(lim_bind_kor8, "kor8_nv", kor8Defaults(), cases, sizeof cases / sizeof cases[0]);
  kor8_nv a = kor8Defaults();
  // Despite its name, lvtach_model holds fractions: 0.5 is neither cut to 0 nor reported by
  // repair.
  ASSERT_EQ(read_text(lim_bind_kor8, "kor8_nv", &a, "kor8_nv.azsetup.lvtach_model = 0.5\n"), TAL_SUCCESS);
  EXPECT_EQ(run_out(lim_bind_kor8, "kor8_nv", &a, LIM_MODE_REPAIR), "");
  EXPECT_FLOAT_EQ(a.azsetup.lvtach_model, 0.5f);
}

TEST(Kor8Nv, UnknownStructureNameTouchesNothing) {
  kor8_nv a = kor8Defaults();
  // A full copy, so the memcmp below shows that a rejected name leaves every byte as it was.
  kor8_nv before = a;
  tal_status st = lim_bind_kor8("kor8_xx", &a, LIM_MODE_DEFAULT, nullptr);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
}

TEST(Kor8Nv, MinimumAndMaximumImages) {
  kor8_nv lo, hi;
  memset(&lo, 0, sizeof lo);
  memset(&hi, 0, sizeof hi);
  ASSERT_EQ(lim_bind_kor8("kor8_nv", &lo, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
  ASSERT_EQ(lim_bind_kor8("kor8_nv", &hi, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  // -1, the value the factory file gives both cards, is itself the lower limit and so is not out
  // of range.
  EXPECT_EQ(lo.iKx44Cards[1], -1);
  EXPECT_EQ(hi.iKx44Cards[1], 3);
  EXPECT_EQ(lo.isio_ipPort, 5001);
  EXPECT_EQ(hi.itimer_var_hitime[9], 360000u);
  EXPECT_FLOAT_EQ(lo.azsetup.fpservo_hyst[1], 0.01f);
  EXPECT_FLOAT_EQ(hi.elsetup.fpservo_slope[0], 100.0f);
  EXPECT_EQ(lo.itimer_var_modes[0], -1);
}

class Kor8NvFile : public taltest::TreeTest {};

TEST_F(Kor8NvFile, WriteStampsVersionAndReadsBack) {
  kor8_nv a = kor8Factory();
  // An old version text, to show that the file gets 8.09 whatever the record says.
  strcpy(a.sVersion, "7.00");
  strcpy(a.boolist[4].comment, "radiate when safe");
  strcpy(a.boolist[4].equation, "cRadiate = !(sLocal & sServoPwr)");
  kor8_nv before = a;
  ASSERT_EQ(iWriteKor8NV(nullptr, &a), TAL_SUCCESS);
  // The version must be stamped without touching the caller's record, which still reads 7.00 after
  // the write.
  EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
  std::string text = file_text(tree.config + "kor8.conf");
  EXPECT_EQ(text.rfind("kor8_nv.sVersion = \"8.09\"\n", 0), 0u);
  // The 554 lines of the factory record plus the comment and equation of boolist[4].
  EXPECT_EQ(setuptest::count_lines(text), 556);
  kor8_nv back;
  // Filled with a pattern instead of zeros, so that any byte the reader failed to set would show
  // in the memcmp.
  memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(iReadKor8NV(nullptr, &back), TAL_SUCCESS);
  // The version is the one field expected to differ after the round trip, so it is brought into
  // line before comparing.
  strcpy(a.sVersion, "8.09");
  EXPECT_EQ(memcmp(&back, &a, sizeof a), 0);
}

TEST_F(Kor8NvFile, OverlongTextsAreCutToTheirFields) {
  {
    FILE *f = fopen((tree.config + "kor8.conf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Just three keys are given, each with a text longer than its field can hold.
    fputs("kor8_nv.sio_ipIface = \"0123456789abcdefXYZ\"\n"
          "kor8_nv.adcvars[2].name = \"ABCDEFGHIJK\"\n"
          "kor8_nv.userShutdownText[1] = \"012345678901234567890123\"\n",
          f);
    fclose(f);
  }
  kor8_nv a;
  ASSERT_EQ(iReadKor8NV(nullptr, &a), TAL_SUCCESS);
  // 15 of the 19 characters remain here, 8 of 11 in the name and 20 of 24 in the shutdown text,
  // each still ended by a zero byte.
  EXPECT_STREQ(a.sio_ipIface, "0123456789abcde");
  EXPECT_STREQ(a.adcvars[2].name, "ABCDEFGH");
  EXPECT_STREQ(a.userShutdownText[1], "01234567890123456789");
  // A key that the file does not mention has its default after the read.
  EXPECT_STREQ(a.userShutdownText[0], "");
}

TEST_F(Kor8NvFile, MissingFileLeavesDefaults) {
  kor8_nv a;
  memset(&a, 0x5A, sizeof a);
  tal_status st = iReadKor8NV(nullptr, &a);
  // The status reports the failure, yet the record is filled with the complete defaults, so a
  // caller has usable values even when the read fails.
  EXPECT_NE(st, TAL_SUCCESS);
  kor8_nv d = kor8Defaults();
  EXPECT_EQ(memcmp(&a, &d, sizeof a), 0);
}

} // namespace
