// dsp_manual_setup (setup_dsp.conf): defaults, the place of strid, older
// keys, the counted trigger sequences, repairs and the file round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/dsp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"

using namespace desctest;

namespace {

// Runs the dsp_manual_setup descriptor through lim_bind_tavo in its different modes and compares
// the text or record that comes out with fixed expectations. Nearly every test starts from
// defaults(), changes a few fields or reads a few lines of text, then looks at the result through
// keys(), run_out() or the fields themselves. The mode decides what a pass does: an ordinary write
// trims the trigger periods to their count, a comparison write lists them all, check reports, and
// repair changes the record. The last test sends the same record through setup_dsp.conf in a test
// tree. NAME must match the descriptor's name, because it also starts every key in the text.
constexpr const char *NAME = "dsp_manual_setup";

// The record is zeroed before the default pass, so padding and any byte the pass does not set have
// a known value.
dsp_manual_setup defaults() {
  dsp_manual_setup d;
  memset(&d, 0, sizeof d);
  EXPECT_EQ(lim_bind_tavo(NAME, &d, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return d;
}

// Takes the record by value, so the pass that lists the keys works on a copy and the caller's
// record stays as it was.
std::map<std::string, std::string> keys(dsp_manual_setup d) { return keys_of(lim_bind_tavo, NAME, &d); }

TEST(DspManualSetup, Defaults) {
  const std::pair<const char *, std::string> cases[] = {
      {"itype", "8"},           {"interface", "2"},         {"iPortNumber", "30740"},   {"iwidcnt", "2"},
      {"iwavelength", "500"},   {"iantgain", "400"},        {"fNoiseSourceENR", "30"},  {"iaqclock", "14390000"},
      {"iwindow", "1"},         {"iDataWidths", "1"},       {"lSimClutterWidNorm", "1"},
      {"fZel6InterferenceThreshold", num(1.2, true)},      {"fSimClutterWidth", num(0.01, true)},
      {"Horiz.iXmtLossSingle", "0"}, {"Vert.iTestLoss", "0"}, {"sUserPModeNames[3]", "\"\""},
      {"strid", "\"\""},        {"sdevice", "\"\""},        {"lDualReceiver", "1"},     {"lXmtSimultaneous", "1"},
      {"lSqiAvailable", "1"},   {"iXmtTubeType", "1"},      {"isync_fuzz", "182"},      {"ipw_wait", "1500"},
  };
  // A key that is absent makes operator[] return an empty string. That cannot equal any expected
  // text, since even an empty string field is listed as two quote characters.
  auto k = keys(defaults());
  for (auto &c : cases) EXPECT_EQ(k[std::string(NAME) + "." + c.first], c.second) << c.first;
  // Period 63 is listed although iNumPeriods is 0, so the key list is not trimmed by the count as
  // an ordinary write is.
  for (int i = 0; i < 4; i++) {
    std::string n = std::to_string(i);
    EXPECT_EQ(k["dsp_manual_setup.ipwidths[" + n + "]"], "100");
    EXPECT_EQ(k["dsp_manual_setup.iminprf[" + n + "]"], "50");
    EXPECT_EQ(k["dsp_manual_setup.imaxprf[" + n + "]"], "20000");
    EXPECT_EQ(k["dsp_manual_setup.itpower[" + n + "]"], "50000");
    EXPECT_EQ(k["dsp_manual_setup.iRangeMaskSpacing[" + n + "]"], "12500");
    EXPECT_EQ(k["dsp_manual_setup.customTrig[" + n + "].iNumPeriods"], "0");
    EXPECT_EQ(k["dsp_manual_setup.customTrig[" + n + "].iPeriods[63]"], "1000000");
  }
}

TEST(DspManualSetup, StridWrittenAfterCalSignalType) {
  dsp_manual_setup d = defaults();
  auto lines = lines_of(run_out(lim_bind_tavo, NAME, &d, LIM_MODE_WRITE));
  // rfind with position 0 is a starts-with test. If the line is absent, at ends equal to
  // lines.size().
  size_t at = 0;
  while (at < lines.size() && lines[at].rfind("dsp_manual_setup.iCalSignalType = ", 0) != 0) at++;
  // Stops the test before the reads at + 1 and at + 2 could pass the end, which also covers the
  // case where the search found nothing.
  ASSERT_LT(at + 2, lines.size());
  EXPECT_EQ(lines[at + 1], "dsp_manual_setup.strid = \"\"");
  EXPECT_EQ(lines[at + 2], "dsp_manual_setup.itpower[0] = 50000");
  EXPECT_EQ(lines[at - 12], "dsp_manual_setup.iMaxPolarWait = 0");
  EXPECT_EQ(lines[at - 11], "dsp_manual_setup.lDualReceiver = 1");
}

// An older key read in a mode: the status and the values written after.
struct OldKeyCase {
  const char *text;
  int mode;
  tal_status status;
  // Keys without the structure name, each with the text it must have after the read. Fields not
  // named here are not compared.
  std::vector<std::pair<const char *, const char *>> values;
};

TEST(DspManualSetup, OlderKeys) {
  // One older key can fill several fields: imask_res sets all four spacings, and itrloss sets both
  // transmit losses of Horiz but leaves Vert at 0. A plain read stores 100000 unchecked, while a
  // strict read refuses it and the spacings stay at 12500. Where both forms are given the older
  // one wins, so 5000 followed by imask_res = 7500 ends as 7500. Integers are cut towards zero:
  // -500.9 becomes -500.
  const OldKeyCase cases[] = {
      {"dsp_manual_setup.imask_res = 25000\n", LIM_MODE_READ, TAL_SUCCESS,
       {{"iRangeMaskSpacing[0]", "25000"}, {"iRangeMaskSpacing[3]", "25000"}}},
      {"dsp_manual_setup.imask_res = 100000\n", LIM_MODE_READ, TAL_SUCCESS,
       {{"iRangeMaskSpacing[1]", "100000"}, {"iRangeMaskSpacing[2]", "100000"}}},
      {"dsp_manual_setup.imask_res = 100000\n", LIM_MODE_STRICT, LIM_OUT_OF_RANGE,
       {{"iRangeMaskSpacing[0]", "12500"}, {"iRangeMaskSpacing[3]", "12500"}}},
      {"dsp_manual_setup.iRangeMaskSpacing[2] = 5000\ndsp_manual_setup.imask_res = 7500\n", LIM_MODE_READ,
       TAL_SUCCESS, {{"iRangeMaskSpacing[2]", "7500"}}},
      {"dsp_manual_setup.itrloss = 15\n", LIM_MODE_STRICT, TAL_SUCCESS,
       {{"Horiz.iXmtLossSingle", "15"}, {"Horiz.iXmtLossHAndV", "15"}, {"Vert.iXmtLossSingle", "0"},
        {"Vert.iXmtLossHAndV", "0"}}},
      {"dsp_manual_setup.irecloss = 7\ndsp_manual_setup.itestloss = -500.9\n", LIM_MODE_MEMORY, TAL_SUCCESS,
       {{"Horiz.iRcvLoss", "7"}, {"Horiz.iTestLoss", "-500"}, {"Vert.iRcvLoss", "0"}}},
      {"dsp_manual_setup.lPolSimultaneous = 0\n", LIM_MODE_STRICT, TAL_SUCCESS, {{"lDualReceiver", "0"}}},
      {"dsp_manual_setup.lDualReceiver = 1\ndsp_manual_setup.lPolSimultaneous = 0\n", LIM_MODE_READ,
       TAL_SUCCESS, {{"lDualReceiver", "0"}}},
  };
  for (const OldKeyCase &c : cases) {
    SCOPED_TRACE(c.text);
    dsp_manual_setup d = defaults();
    EXPECT_EQ(tal_status_code(read_text(lim_bind_tavo, NAME, &d, c.text, c.mode)), c.status);
    std::string written = run_out(lim_bind_tavo, NAME, &d, LIM_MODE_COMPARE);
    // Older names are accepted on reading but must not be written again. The search is case
    // sensitive, so the present iTestLoss does not count as the older itestloss.
    for (const char *old : {"imask_res", "itrloss", "irecloss", "itestloss", "lPolSimultaneous"})
      EXPECT_EQ(written.find(old), std::string::npos) << old;
    auto k = keys(d);
    for (auto &v : c.values) EXPECT_EQ(k[std::string(NAME) + "." + v.first], v.second) << v.first;
  }
}

TEST(DspManualSetup, OlderKeyOutOfRangeThenRepaired) {
  dsp_manual_setup d = defaults();
  // The plain read succeeds and leaves 100000 in all four spacings, which gives the repair below
  // something to find.
  ASSERT_EQ(read_text(lim_bind_tavo, NAME, &d, "dsp_manual_setup.imask_res = 100000\n"), TAL_SUCCESS);
  std::string report = run_out(lim_bind_tavo, NAME, &d, LIM_MODE_REPAIR);
  for (int i = 0; i < 4; i++) {
    // Each entry is repaired and reported on its own, and goes back to the value that defaults()
    // gives.
    EXPECT_EQ(d.iRangeMaskSpacing[i], 12500);
    EXPECT_NE(report.find("dsp_manual_setup.iRangeMaskSpacing[" + std::to_string(i) + "] changed from 100000 to 12500\n"),
              std::string::npos);
  }
}

int count_keys(const std::string &text, const std::string &start) {
  int n = 0;
  // The comparison yields 0 or 1, so adding it counts the lines that begin with the given text.
  for (auto &l : lines_of(text)) n += l.rfind(start, 0) == 0;
  return n;
}

TEST(DspManualSetup, CustomSequenceLength) {
  struct Case { int32_t length; int written; int compared; };
  // An ordinary write limits the count to 0 to 64: 3 gives 3 periods, 100 gives 64 and -1 gives
  // none. A comparison write ignores the count and lists all 64.
  const Case cases[] = {{3, 3, 64}, {100, 64, 64}, {-1, 0, 64}, {0, 0, 64}, {64, 64, 64}};
  for (const Case &c : cases) {
    dsp_manual_setup d = defaults();
    d.customTrig[1].iNumPeriods = c.length;
    EXPECT_EQ(count_keys(run_out(lim_bind_tavo, NAME, &d, LIM_MODE_WRITE), "dsp_manual_setup.customTrig[1].iPeriods["),
              c.written) << c.length;
    EXPECT_EQ(count_keys(run_out(lim_bind_tavo, NAME, &d, LIM_MODE_COMPARE), "dsp_manual_setup.customTrig[1].iPeriods["),
              c.compared) << c.length;
    EXPECT_EQ(count_keys(run_out(lim_bind_tavo, NAME, &d, LIM_MODE_WRITE), "dsp_manual_setup.customTrig[1].iNumPeriods"),
              1);
  }
  // Periods beyond the length are neither reported nor repaired; a length
  // repaired to 0 first visits no period at all.
  dsp_manual_setup d = defaults();
  // With a count of 2 the periods in use are 0 and 1, so the bad value in slot 1 must be reported
  // and the one in slot 2 passed over.
  d.customTrig[2].iNumPeriods = 2;
  d.customTrig[2].iPeriods[1] = 5000;
  d.customTrig[2].iPeriods[2] = 5000;
  d.customTrig[3].iNumPeriods = 100;
  d.customTrig[3].iPeriods[0] = 5000;
  // Check leaves the count of 100 alone and visits the 64 periods there are, so period 0 of
  // sequence 3 is reported after its count.
  std::string check = run_out(lim_bind_tavo, NAME, &d, LIM_MODE_CHECK);
  EXPECT_EQ(check,
            "dsp_manual_setup.customTrig[2].iPeriods[1] = 5000  (range 10000 to 1E+08)\n"
            "dsp_manual_setup.customTrig[3].iNumPeriods = 100  (range 0 to 64)\n"
            "dsp_manual_setup.customTrig[3].iPeriods[0] = 5000  (range 10000 to 1E+08)\n");
  // Repair handles the count before the periods. Once 100 has become 0, period 0 of sequence 3 is
  // no longer visited and keeps 5000. Reports print six significant digits, hence 1E+06 where a
  // written line has 1000000.
  std::string repair = run_out(lim_bind_tavo, NAME, &d, LIM_MODE_REPAIR);
  EXPECT_EQ(repair,
            "dsp_manual_setup.customTrig[2].iPeriods[1] changed from 5000 to 1E+06\n"
            "dsp_manual_setup.customTrig[3].iNumPeriods changed from 100 to 0\n");
  EXPECT_EQ(d.customTrig[2].iPeriods[2], 5000);
  EXPECT_EQ(d.customTrig[3].iPeriods[0], 5000);
  // Every one of the 64 keys is read.
  d = defaults();
  // The count is still 0 here, yet the strict read accepts period 63, so reading does not depend
  // on the count.
  ASSERT_EQ(read_text(lim_bind_tavo, NAME, &d, "dsp_manual_setup.customTrig[0].iPeriods[63] = 20000\n",
                      LIM_MODE_STRICT), TAL_SUCCESS);
  EXPECT_EQ(d.customTrig[0].iPeriods[63], 20000);
}

TEST(DspManualSetup, Repairs) {
  // Each row is a key, a bad value and the value after repair. A bad value goes back to the
  // default and not to the nearest limit: itype 4 and itype 9 both become 8.
  const RepairCase cases[] = {
      {"dsp_manual_setup.itype", "4", "8"},
      {"dsp_manual_setup.itype", "9", "8"},
      {"dsp_manual_setup.interface", "5", "2"},
      {"dsp_manual_setup.iDataWidths", "3", "1"},
      {"dsp_manual_setup.iDataWidths", "0", "1"},
      {"dsp_manual_setup.ldsp_available", "4", "1"},
      {"dsp_manual_setup.Vert.iTestLoss", "1001", "0"},
      {"dsp_manual_setup.iGasAtten", "500001", "0"},
      {"dsp_manual_setup.fSimClutterWidth", "11", num(0.01, true)},
  };
  expect_repairs(lim_bind_tavo, NAME, defaults(), cases, std::size(cases));
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F to share one suite name.
class DspManualSetupFile : public taltest::TreeTest {};

TEST_F(DspManualSetupFile, DefaultsRoundTrip) {
  dsp_manual_setup d = defaults();
  // Periods 5 to 63 are left out of the file by the ordinary write, so they have to stay at their
  // defaults here; another value there would be lost.
  d.customTrig[0].iNumPeriods = 5;  // the written sequence part reads back whole
  // Wraps the general reader in the host and record form that the round-trip helper calls. The
  // size is that of the structure, not of the pointer.
  auto read = [](const char *host, dsp_manual_setup *s) {
    return lim_readCleared(host, "setup_dsp.conf", NAME, s, sizeof *s, lim_bind_tavo);
  };
  expect_file_round_trip(tree.config + "setup_dsp.conf", d, lim_write_dsp_manual_setup, read);
}

} // namespace
