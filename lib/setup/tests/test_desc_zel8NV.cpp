// zel8NV and its nested records: defaults, images, the written file's lines
// and order, older keys, repairs, truncation and file round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/setup_file.h"
#include "tal/zel8_setup.h"

using namespace desctest;

namespace {

// Zeroes the whole struct before LIM_MODE_DEFAULT fills it, so bytes that the binder does not set
// are zero too and the tests can compare structs or read fields that have no key. A failed bind is
// recorded, but the struct is still returned.
zel8NV defaults() {
  zel8NV nv;
  memset(&nv, 0, sizeof nv);
  EXPECT_EQ(lim_bind_zel8("zel8NV", &nv, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return nv;
}

// Lays the minimum or maximum image over the defaults. Text fields come out of both modes with
// their default value: sVersion stays "8.09" and srtm_device stays "/dev/ttyS0".
zel8NV image(int mode) {
  zel8NV nv = defaults();
  EXPECT_EQ(lim_bind_zel8("zel8NV", &nv, mode, nullptr), TAL_SUCCESS);
  return nv;
}

struct KeyValue {
  const char *key;
  // The exact text to the right of " = " in a written line, so a string value carries its own
  // quotes.
  std::string value;  // as written
};

// Checks nv through its written keys rather than its members. The binder takes a pointer it may
// write through, hence the copy of the const argument. Each failure names the key it belongs to.
void expect_values(const zel8NV &nv, const KeyValue *cases, size_t n) {
  zel8NV copy = nv;
  auto keys = keys_of(lim_bind_zel8, "zel8NV", &copy);
  for (size_t k = 0; k < n; k++) EXPECT_EQ(keys[cases[k].key], cases[k].value) << cases[k].key;
}

TEST(Zel8NV, Defaults) {
  const KeyValue cases[] = {
      {"zel8NV.sVersion", "\"8.09\""},
      {"zel8NV.iZel8TxCard", "-1"},
      {"zel8NV.iKx44Card", "0"},
      {"zel8NV.iZel8RxCard", "0"},
      {"zel8NV.ifdconf", "5"},
      {"zel8NV.tblank", "4095"},
      {"zel8NV.iPolFlags", "55"},
      {"zel8NV.lpol_vhigh[0]", "1"},
      {"zel8NV.lpol_vhigh[1]", "1"},
      {"zel8NV.fCltSigSlope[0]", num(0.15, true)},
      {"zel8NV.fCltSigSlope[1]", "1"},
      {"zel8NV.fCltSigBegDB[0]", "10"},
      {"zel8NV.fCltSigBegDB[1]", "50"},
      {"zel8NV.pinmap[0]", "0"},
      {"zel8NV.pinmap[24]", "0"},
      {"zel8NV.srtm_device", "\"/dev/ttyS0\""},
      {"zel8NV.fSyClk", num(71.9502, true)},
      {"zel8NV.fTxClk", num(80.94375, true)},
      {"zel8NV.opprm.iflags", "15"},
      {"zel8NV.opprm.filter", "267"},
      {"zel8NV.opprm.dbt_tcf", "43690"},
      {"zel8NV.opprm.vel_tcf", "49344"},
      {"zel8NV.batch.fLoPrfOff", "250"},
      {"zel8NV.pwdefs[15].trigs[11].fWidth", "1"},
      {"zel8NV.pwdefs[15].trigs[11].tgtype", "1"},
      {"zel8NV.pwdefs[3].firwidth", num(0.503, true)},
      {"zel8NV.pwdefs[3].fphase_load", "-1"},
      {"zel8NV.pwdefs[0].txSpecs.fMaxTunes[2]", "1"},
      {"zel8NV.pwdefs[0].txSpecs.fBandWidthMHz", "0.5"},
      {"zel8NV.spfilts[7].iEdgePts", "3"},
      {"zel8NV.spfilts[7].fClutWidthMS", num(0.3, true)},
      {"zel8NV.txChans[1].fFreqMHz", "60"},
      {"zel8NV.txChans[1].lPeakPower", "1"},
      {"zel8NV.physTargSims[3].iPowerDB10", "0"},
      {"zel8NV.fwht_sqi_offset", num(-0.05, true)},
  };
  expect_values(defaults(), cases, std::size(cases));
  // The same defaults read from the members themselves, which shows that the written text and the
  // stored values agree. fSyClk is compared with a float literal, because 71.9502 as a double is a
  // different number.
  zel8NV nv = defaults();
  EXPECT_STREQ(nv.sVersion, "8.09");
  EXPECT_EQ(nv.fSyClk, 71.9502f);
  EXPECT_EQ(nv.opprm.iSpare[0], 0);
}

TEST(Zel8NV, MinimumAndMaximumImages) {
  const KeyValue minimum[] = {
      {"zel8NV.iafc_lolimit", "-8388608"}, {"zel8NV.iafc_hilimit", "-8388608"},
      {"zel8NV.ifdconf", "0"},             {"zel8NV.iPolFlags", "0"},
      {"zel8NV.iZel8RxCard", "-1"},        {"zel8NV.fSyClk", num(33.33, true)},
      {"zel8NV.sVersion", "\"8.09\""},     {"zel8NV.opprm.iccr_thr", "-32768"},
      {"zel8NV.pwdefs[9].fextdelay", "1.5"}, {"zel8NV.srtm_device", "\"/dev/ttyS0\""},
  };
  // Even a field named as an upper limit gets its lowest value here: iafc_lolimit and iafc_hilimit
  // are both -8388608. The images are taken field by field and keep no relation between fields.
  expect_values(image(LIM_MODE_MIN), minimum, std::size(minimum));
  const KeyValue maximum[] = {
      {"zel8NV.ifdconf", "4294967295"},   {"zel8NV.tblank", "4294967295"},
      {"zel8NV.iPolFlags", "4294967295"}, {"zel8NV.pinmap[7]", "31"},
      {"zel8NV.faultpin", "57"},          {"zel8NV.srtm_device", "\"/dev/ttyS0\""},
      {"zel8NV.iafc_format", "18"},       {"zel8NV.txChans[0].fPowerdBm", num(14.8, true)},
      {"zel8NV.pwdefs[2].trigs[4].tgtype", "4294967295"},
      {"zel8NV.spfilts[1].iWinType", "4294967295"},
      {"zel8NV.opprm.isqi_thr", "256"},
  };
  expect_values(image(LIM_MODE_MAX), maximum, std::size(maximum));
  // The images lie within their own ranges.
  for (int mode : {LIM_MODE_MIN, LIM_MODE_MAX}) {
    // Storing a limit in a float can move it past its decimal: 14.8 becomes about 14.8000002,
    // slightly above the limit as written. The check has to accept that stored value, or a struct
    // at its own maximum would be reported as out of range.
    zel8NV nv = image(mode);
    tal_status st = TAL_SUCCESS;
    EXPECT_EQ(run_out(lim_bind_zel8, "zel8NV", &nv, LIM_MODE_CHECK, &st), "") << mode;
    EXPECT_EQ(st, TAL_SUCCESS);
  }
}

TEST(Zel8NV, WrittenLinesAndOrder) {
  zel8NV nv = defaults();
  // Only one pulse width and one trigger are in use, yet all 16 pwdefs, each with its 12 trigs,
  // must still be written.
  nv.nPWidths = 1;  // counts do not trim any part of the file
  nv.nTrigs = 1;
  for (int mode : {LIM_MODE_WRITE, LIM_MODE_COMPARE}) {
    auto lines = lines_of(run_out(lim_bind_zel8, "zel8NV", &nv, mode));
    // The fixed indexes below need all 1602 lines, so a wrong count ends the test here. COMPARE
    // must give the same lines as WRITE.
    ASSERT_EQ(lines.size(), 1602u);
    EXPECT_EQ(lines[0], "zel8NV.sVersion = \"8.09\"");
    // The file ends with the 25 pinmap entries at indexes 1577 to 1601, so faultpin stands just
    // before them at 1576.
    EXPECT_EQ(lines[1602 - 26], "zel8NV.faultpin = 0");
    for (int i = 0; i < 25; i++) EXPECT_EQ(lines[1602 - 25 + i], "zel8NV.pinmap[" + std::to_string(i) + "] = 0");
    int own = 0, pw = 0, sb = 0, tx = 0, op = 0, sf = 0, ba = 0, pt = 0;
    for (const auto &l : lines) {
      // rfind with position 0 matches only at the start of the line. The prefixes end in "[" or
      // ".", so a plain field whose name merely begins the same way is counted under own.
      if (l.rfind("zel8NV.pwdefs[", 0) == 0) pw++;
      else if (l.rfind("zel8NV.sectorBlanks[", 0) == 0) sb++;
      else if (l.rfind("zel8NV.txChans[", 0) == 0) tx++;
      else if (l.rfind("zel8NV.opprm.", 0) == 0) op++;
      else if (l.rfind("zel8NV.spfilts[", 0) == 0) sf++;
      else if (l.rfind("zel8NV.batch.", 0) == 0) ba++;
      else if (l.rfind("zel8NV.physTargSims[", 0) == 0) pt++;
      else own++;
    }
    // The groups add up to the whole file: 196 + 1232 + 48 + 14 + 25 + 48 + 11 + 28 = 1602. A new
    // field in a nested record changes its group by one for each array element, so one more in a
    // pulse width adds 16 lines.
    EXPECT_EQ(own, 196);
    EXPECT_EQ(pw, 16 * 77);
    EXPECT_EQ(sb, 8 * 6);
    EXPECT_EQ(tx, 2 * 7);
    EXPECT_EQ(op, 25);
    EXPECT_EQ(sf, 8 * 6);
    EXPECT_EQ(ba, 11);
    EXPECT_EQ(pt, 4 * 7);
  }
  // Order inside a pulse width: the twelve triggers, the fields, the
  // waveform, the Tx zero offsets.
  auto keys = lines_of(run_out(lim_bind_zel8, "zel8NV", &nv, LIM_MODE_WRITE));
  // Index of the line that sets key, or -1 when no line does. The " = " added to the key keeps it
  // from matching a longer key with the same beginning.
  auto at = [&](const std::string &key) {
    for (size_t k = 0; k < keys.size(); k++)
      if (keys[k].rfind(key + " = ", 0) == 0) return static_cast<int>(k);
    return -1;
  };
  EXPECT_LT(at("zel8NV.pwdefs[2].trigs[11].tgtype"), at("zel8NV.pwdefs[2].fminprf"));
  EXPECT_LT(at("zel8NV.pwdefs[2].fphase_load"), at("zel8NV.pwdefs[2].txSpecs.iWaveType"));
  // The + 1 asks for neighbouring lines, not just for the right order: nothing may come between
  // the last txSpecs entry and the first zero offset.
  EXPECT_EQ(at("zel8NV.pwdefs[2].txSpecs.fMaxTunes[2]") + 1, at("zel8NV.pwdefs[2].fTxZeroOffsUSec[0]"));
  EXPECT_EQ(at("zel8NV.fSyClk") + 1, at("zel8NV.ifdconf"));
}

// An older key in a read: the text read, the mode, the status, and the
// value written afterwards under the current key.
struct AliasCase {
  const char *text;
  int mode;
  tal_status status;
  const char *key;
  std::string value;
};

TEST(Zel8NV, OlderKeys) {
  // An older key wins over the current one wherever it stands: fStartPRTs[0] = 0.25 holds although
  // fStartPRT = 0.5 follows it. Of the two older clock keys, faqclk = 72 beats fAqClk = 70. An
  // older key can have a narrower range than its successor: lphlock refuses 2, while iPhLock takes
  // it. The single fTxZeroOffUSec reaches both elements of fTxZeroOffsUSec, one checked in each of
  // the last two cases.
  const AliasCase cases[] = {
      {"zel8NV.fAqClk = 70\n", LIM_MODE_READ, TAL_SUCCESS, "zel8NV.fSyClk", "70"},
      {"zel8NV.faqclk = 50\n", LIM_MODE_STRICT, TAL_SUCCESS, "zel8NV.fSyClk", "50"},
      {"zel8NV.fSyClk = 60\nzel8NV.fAqClk = 70\nzel8NV.faqclk = 72\n", LIM_MODE_READ, TAL_SUCCESS,
       "zel8NV.fSyClk", "72"},
      {"zel8NV.fAqClk = 80\n", LIM_MODE_STRICT, LIM_OUT_OF_RANGE, "zel8NV.fSyClk", num(71.9502, true)},
      {"zel8NV.lphlock = 1\n", LIM_MODE_STRICT, TAL_SUCCESS, "zel8NV.iPhLock", "1"},
      {"zel8NV.lphlock = 2\n", LIM_MODE_STRICT, LIM_OUT_OF_RANGE, "zel8NV.iPhLock", "0"},
      {"zel8NV.iPhLock = 2\nzel8NV.lphlock = 1\n", LIM_MODE_READ, TAL_SUCCESS, "zel8NV.iPhLock", "1"},
      {"zel8NV.pwdefs[1].trigs[3].fStartPRTs[0] = 0.25\n", LIM_MODE_READ, TAL_SUCCESS,
       "zel8NV.pwdefs[1].trigs[3].fStartPRT", "0.25"},
      {"zel8NV.pwdefs[1].trigs[3].fStartPRTs[0] = 0.25\nzel8NV.pwdefs[1].trigs[3].fStartPRT = 0.5\n",
       LIM_MODE_READ, TAL_SUCCESS, "zel8NV.pwdefs[1].trigs[3].fStartPRT", "0.25"},
      {"zel8NV.pwdefs[1].trigs[3].fStartPRTs[0] = 2\n", LIM_MODE_STRICT, LIM_OUT_OF_RANGE,
       "zel8NV.pwdefs[1].trigs[3].fStartPRT", "0"},
      {"zel8NV.pwdefs[0].fTxZeroOffUSec = 2.5\n", LIM_MODE_MEMORY, TAL_SUCCESS,
       "zel8NV.pwdefs[0].fTxZeroOffsUSec[0]", "2.5"},
      {"zel8NV.pwdefs[0].fTxZeroOffUSec = 2.5\n", LIM_MODE_READ, TAL_SUCCESS,
       "zel8NV.pwdefs[0].fTxZeroOffsUSec[1]", "2.5"},
  };
  for (const AliasCase &c : cases) {
    SCOPED_TRACE(c.text);
    zel8NV nv = defaults();
    // Zero differs from the values that the lphlock cases write, so a refused 2 shows as the 0
    // left in place and an accepted 1 shows as 1.
    nv.iPhLock = 0;
    EXPECT_EQ(tal_status_code(read_text(lim_bind_zel8, "zel8NV", &nv, c.text, c.mode)), c.status);
    std::string written = run_out(lim_bind_zel8, "zel8NV", &nv, LIM_MODE_WRITE);
    // A plain search of the text is enough, since no current key contains an older spelling:
    // fStartPRT lacks the final "s", fTxZeroOffsUSec has an extra one, and the search minds upper
    // and lower case.
    for (const char *old : {"fAqClk", "faqclk", "lphlock", "fStartPRTs", "fTxZeroOffUSec"})
      EXPECT_EQ(written.find(old), std::string::npos) << old;
    EXPECT_EQ(keys_of(lim_bind_zel8, "zel8NV", &nv)[c.key], c.value);
  }
}

TEST(Zel8NV, Repairs) {
  // Each case gives a key, a value outside its range and the value that repair puts there. Repair
  // does not clamp to the nearest limit: iafc_format 19 becomes 0, not 18, and isqi_thr 257
  // becomes 128, not 256.
  const RepairCase cases[] = {
      {"zel8NV.iPhLock", "3", "2"},
      {"zel8NV.lextrig", "5", "1"},
      {"zel8NV.fSyClk", "80", num(71.9502, true)},
      {"zel8NV.nPWidths", "0", "4"},
      {"zel8NV.ipwidth", "16", "0"},
      {"zel8NV.iafc_format", "19", "0"},
      {"zel8NV.faultpin", "58", "0"},
      {"zel8NV.pwdefs[4].trigs[2].fStartPRT", "-1.5", "0"},
      {"zel8NV.txChans[1].fPowerdBm", "14.9", "0"},
      {"zel8NV.opprm.isqi_thr", "257", "128"},
      {"zel8NV.batch.lAvailable", "3", "1"},
      {"zel8NV.physTargSims[2].iPowerDB10", "101", "0"},
      {"zel8NV.sectorBlanks[5].fElHi", "271", "0"},
      {"zel8NV.spfilts[0].iMinWidth", "0", "2"},
  };
  expect_repairs(lim_bind_zel8, "zel8NV", defaults(), cases, std::size(cases));
}

// Values at the edge of a range pass check and repair untouched.
TEST(Zel8NV, EdgesKept) {
  const char *text =
      "zel8NV.iafc_format = 18\n"  // format 2, outputs active low
      "zel8NV.opprm.isqi_thr = 256\n"
      "zel8NV.txChans[0].fPowerdBm = 14.8\n"
      "zel8NV.spfilts[3].iWinType = 257\n"
      "zel8NV.pwdefs[0].trigs[0].tgtype = 4294967295\n"
      // Decimal minima that a float holds only rounded up.
      "zel8NV.fSyClk = 33.33\n"
      "zel8NV.fburst_settle = 0.1\n"
      "zel8NV.frtm_rate = 0.1\n"
      "zel8NV.pwdefs[1].firwidth = 0.05\n"
      "zel8NV.pwdefs[1].txSpecs.fPulseLenUSec = 0.2\n"
      "zel8NV.pwdefs[1].txSpecs.fBandWidthMHz = 0.05\n"
      "zel8NV.pwdefs[2].trigs[0].fStartPRTs[0] = -1\n";
  zel8NV nv = defaults();
  // The strict read must accept every line first; otherwise the repair below would have nothing at
  // the edges to leave alone.
  ASSERT_EQ(read_text(lim_bind_zel8, "zel8NV", &nv, text, LIM_MODE_STRICT), TAL_SUCCESS);
  tal_status st = TAL_SUCCESS;
  // Repair reports what it changes, so empty output together with success means that no field was
  // touched.
  EXPECT_EQ(run_out(lim_bind_zel8, "zel8NV", &nv, LIM_MODE_REPAIR, &st), "");
  EXPECT_EQ(nv.iafc_format, 18u);
  auto keys = keys_of(lim_bind_zel8, "zel8NV", &nv);
  // These two show that nothing is narrowed on the way: 257 kept in one byte would come back as 1,
  // and 4294967295 passed through a float would come back as 4294967296.
  EXPECT_EQ(keys["zel8NV.spfilts[3].iWinType"], "257");
  EXPECT_EQ(keys["zel8NV.pwdefs[0].trigs[0].tgtype"], "4294967295");
  EXPECT_EQ(keys["zel8NV.txChans[0].fPowerdBm"], num(14.8, true));
  EXPECT_EQ(nv.fSyClk, 33.33f);
  EXPECT_EQ(nv.pwdefs[1].txSpecs.fPulseLenUSec, 0.2f);
  // The older clock key has the same range.
  nv = defaults();
  ASSERT_EQ(read_text(lim_bind_zel8, "zel8NV", &nv, "zel8NV.faqclk = 33.33\n", LIM_MODE_STRICT), TAL_SUCCESS);
  EXPECT_EQ(nv.fSyClk, 33.33f);
}

TEST(Zel8NV, TruncationTowardZero) {
  struct Case { const char *line; int mode; tal_status status; const char *key; const char *value; };
  // The fraction is dropped, not rounded or floored: 6.9 gives 6 and -2.7 gives -2, where flooring
  // would give -3. A value too large for iFlags is refused in both modes but under different
  // codes, LIM_BAD_VALUE in a read and LIM_OUT_OF_RANGE in a strict read, and the field keeps its
  // 0. 255.9 still fits, as 255.
  const Case cases[] = {
      {"zel8NV.nTrigs = 6.9", LIM_MODE_READ, TAL_SUCCESS, "zel8NV.nTrigs", "6"},
      {"zel8NV.iafc_lolimit = -2.7", LIM_MODE_READ, TAL_SUCCESS, "zel8NV.iafc_lolimit", "-2"},
      {"zel8NV.lextrig = 0.7", LIM_MODE_READ, TAL_SUCCESS, "zel8NV.lextrig", "0"},
      {"zel8NV.physTargSims[1].iFlags = 300", LIM_MODE_READ, LIM_BAD_VALUE, "zel8NV.physTargSims[1].iFlags", "0"},
      {"zel8NV.physTargSims[1].iFlags = 255.9", LIM_MODE_READ, TAL_SUCCESS, "zel8NV.physTargSims[1].iFlags", "255"},
      {"zel8NV.physTargSims[1].iFlags = 300", LIM_MODE_STRICT, LIM_OUT_OF_RANGE, "zel8NV.physTargSims[1].iFlags",
       "0"},
      {"zel8NV.opprm.iccr_thr = -1.9", LIM_MODE_STRICT, TAL_SUCCESS, "zel8NV.opprm.iccr_thr", "-1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    zel8NV nv = defaults();
    EXPECT_EQ(tal_status_code(read_text(lim_bind_zel8, "zel8NV", &nv, std::string(c.line) + "\n", c.mode)),
              c.status);
    EXPECT_EQ(keys_of(lim_bind_zel8, "zel8NV", &nv)[c.key], c.value);
  }
}

TEST(Zel8NV, SelectiveReadRefusesEveryKey) {
  zel8NV nv = defaults();
  zel8NV before = nv;
  EXPECT_EQ(tal_status_code(read_text(lim_bind_zel8, "zel8NV", &nv, "zel8NV.nTrigs = 3\n", LIM_MODE_SELECTIVE)),
            LIM_NOT_SELECTIVE);
  // The comparison covers the whole struct, so a refused key may not change any other field
  // either.
  EXPECT_EQ(memcmp(&nv, &before, sizeof nv), 0);
}

TEST(Zel8NV, UnknownStructure) {
  zel8NV nv = defaults();
  // The name differs from the real one only in the case of its last letter, so structure names
  // must match exactly. The status carries the refused name as its argument.
  tal_status st = lim_desc_zel8("zel8Nv", &nv, LIM_MODE_DEFAULT, "zel8Nv", nullptr);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(setuptest::arg_text(st), "zel8Nv");
}

TEST(Zel8NV, DiffShowsOneLine) {
  zel8NV a = defaults(), b = defaults();
  b.pwdefs[5].fmaxprf = 1200;
  std::string out = setuptest::capture([&](FILE *f) {
    // The format receives the key, then the value in the first struct, then the value in the
    // second. Fields that are equal print nothing, so one changed member among 1602 entries gives
    // exactly one line.
    EXPECT_EQ(lim_diffStructs(&a, &b, "zel8NV", lim_bind_zel8, "%s : %s ==> %s\n", f), TAL_SUCCESS);
  });
  EXPECT_EQ(out, "zel8NV.pwdefs[5].fmaxprf : 500 ==> 1200\n");
}

class Zel8NVFile : public taltest::TreeTest {};

// Repeats the line count and the order of the last lines on the file itself, since
// lim_write_zel8NV could differ from a direct bind in WRITE mode.
TEST_F(Zel8NVFile, DefaultsRoundTrip) {
  zel8NV nv = defaults();
  expect_file_round_trip(tree.config + "zel8.conf", nv, lim_write_zel8NV, lim_read_zel8NV);
  auto lines = lines_of(file_text(tree.config + "zel8.conf"));
  ASSERT_EQ(lines.size(), 1602u);
  EXPECT_EQ(lines[1602 - 26], "zel8NV.faultpin = 0");
  EXPECT_EQ(lines.back(), "zel8NV.pinmap[24] = 0");
}

TEST_F(Zel8NVFile, WriteStampsTheCopy) {
  zel8NV nv = defaults();
  strcpy(nv.sVersion, "8.01");
  nv.fprf = 1000;
  // A null name and the empty name in the read below lead to the same file. The writer puts the
  // current version into the file but leaves the caller's struct alone, so nv still says "8.01".
  ASSERT_EQ(lim_write_zel8NV(nullptr, &nv), TAL_SUCCESS);
  EXPECT_STREQ(nv.sVersion, "8.01");
  zel8NV back;
  ASSERT_EQ(lim_read_zel8NV("", &back), TAL_SUCCESS);
  EXPECT_STREQ(back.sVersion, "8.09");
  // The changed fprf shows that the values came from nv, and that stamping the version did not
  // replace the rest with defaults.
  EXPECT_EQ(back.fprf, 1000);
}

} // namespace
