// Miscellaneous settings: written forms, the selective read of the run-time
// settings, images within their own limits, and the file round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/tavo_setup.h"

using namespace desctest;

namespace {

// Checks the description of misc_setup through lim_bind_tavo, whose mode argument selects filling
// an image, writing, reading, checking or repairing. The tests start from defaults(), pass the
// struct through one or more modes and compare the text, the status or the raw bytes with what is
// expected. Selective reads are measured against RUN_TIME, so a field that becomes or stops being
// a run-time setting has to change there and in the counts as well. The last test goes through
// real files by way of the whole set's member functions, and needs this fixture for its file tree.
class MiscTest : public taltest::TreeTest {};

misc_setup defaults() {
  // The struct starts from zeroed memory because later tests compare it whole with memcmp, which
  // also sees padding and the bytes behind a text's NUL.
  auto a = zeroed<misc_setup>();
  EXPECT_EQ(lim_bind_tavo("misc_setup", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

std::string write(misc_setup &a, int mode = LIM_MODE_WRITE) { return pass_text(lim_bind_tavo, "misc_setup", a, mode); }

// The run-time settings, the only fields a selective read may name.
const std::set<std::string> RUN_TIME = {
    "fzr_const", "fzr_exp", "lsay_text_product", "lsay_mode_change", "lsay_bite_faults", "lnoise_enabled",
    "lnoise_at_pw_change", "inoise_az", "inoise_el", "inoise_time", "iNoiseRetrys", "iNoiseRetryWait",
    "iMinVerticalGradient", "iLowVerticalGradient", "fMeltingThickness", "fMeltingIntensity", "fWindSpeed",
    "fWindDirection", "lcon_clockwise", "lWindSpeedValid", "ircv_beep_time", "fAttnConstant", "fAttnExponent",
    "fAttnMaxZ", "fAttnMaxCorrection", "lMeltHeightValid", "ffallspd_vtz_coef", "ffallspd_vtz_exp",
    "ifallspd_melts", "lApplyGradient", "iProductBusyTime",
};

std::string field_of(const std::string &line) {
  // The name lies between the first dot and the next '[' or blank, so an array element counts
  // under its array: "misc_setup.ifallspd_melts[11] = 0" gives "ifallspd_melts".
  size_t a = line.find('.') + 1, b = line.find_first_of("[ ", a);
  return line.substr(a, b - a);
}

TEST(MiscWrite, DefaultsInTheirWrittenForm) {
  misc_setup a = defaults();
  std::string w = write(a);
  // Ten significant digits are written, so the float nearest to 1.6 appears as 1.600000024.
  EXPECT_TRUE(has_line(w, "misc_setup.fzr_exp = 1.600000024"));
  EXPECT_TRUE(has_line(w, "misc_setup.fAttnConstant = 0.0001120000015"));
  EXPECT_TRUE(has_line(w, "misc_setup.ingsim_v0 = -10"));
  EXPECT_TRUE(has_line(w, "misc_setup.inoise_az = -1"));
  EXPECT_TRUE(has_line(w, "misc_setup.sPassiveSiteCode = \"\""));
  EXPECT_TRUE(has_line(w, "misc_setup.ifallspd_melts[11] = 0"));
  // Every field in every mode: 136 fields, arrays one line an element.
  EXPECT_EQ(setuptest::count_lines(w), 136 - 4 + 34 + 2 + 2 + 12);
  // Both write modes must agree for this struct.
  EXPECT_EQ(write(a, LIM_MODE_COMPARE), w);
  size_t last = w.find("misc_setup.iprod_priorities[33] = 50\n");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(w.find("misc_setup.iprod_priorities[34]"), std::string::npos);
  // The 28 characters are the whole first line without its newline, which pins sVersion as the
  // first field written.
  EXPECT_TRUE(w.compare(0, 28, "misc_setup.sVersion = \"8.09\"") == 0);
  EXPECT_TRUE(has_line(w, "misc_setup.iProductBusyTime = 0"));
  // The searched line is 32 characters long with its newline, so finding it at size - 32 proves
  // that it ends the text.
  EXPECT_EQ(w.rfind("misc_setup.iProductBusyTime = 0\n"), w.size() - 32);
}

// Each image that a mode fills in must pass a check against the same limits: no report lines and a
// success status.
TEST(MiscImages, WithinTheirOwnLimits) {
  for (int mode : {int(LIM_MODE_MIN), int(LIM_MODE_MAX), int(LIM_MODE_DEFAULT)}) {
    misc_setup a = defaults();
    ASSERT_EQ(lim_bind_tavo("misc_setup", &a, mode, nullptr), TAL_SUCCESS);
    tal_status st = TAL_SUCCESS;
    EXPECT_EQ(pass_text(lim_bind_tavo, "misc_setup", a, LIM_MODE_CHECK, &st), "") << mode;
    EXPECT_EQ(st, TAL_SUCCESS) << mode;
  }
  auto a = zeroed<misc_setup>();
  ASSERT_EQ(lim_bind_tavo("misc_setup", &a, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
  EXPECT_EQ(a.iext_header, -1);
  EXPECT_EQ(a.ingsim_lat, -16384);
  ASSERT_EQ(lim_bind_tavo("misc_setup", &a, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  EXPECT_EQ(a.iprod_cache_size, 1000000000u);
  EXPECT_EQ(a.ifallspd_melts[11], 100);
}

// Each key of the file on its own in a selective read: accepted exactly for
// the run-time settings, refused with the key for every other field.
TEST(MiscSelective, OnlyRunTimeSettings) {
  misc_setup a = defaults();
  std::string w = write(a, LIM_MODE_COMPARE);
  int accepted = 0;
  std::set<std::string> seen;
  // Walks the text line by line; a last line without a newline would be left out.
  for (size_t at = 0, nl; (nl = w.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = w.substr(at, nl - at);
    std::string key = line.substr(0, line.find(' '));
    misc_setup b = defaults();
    tal_status st = read_text(lim_bind_tavo, "misc_setup", b, line + "\n", LIM_MODE_SELECTIVE);
    if (RUN_TIME.count(field_of(line))) {
      EXPECT_EQ(st, TAL_SUCCESS) << key;
      accepted++;
      seen.insert(field_of(line));
    } else {
      EXPECT_EQ(tal_status_code(st), LIM_NOT_SELECTIVE) << key;
      EXPECT_EQ(setuptest::arg_text(st), key);
    }
    // Holds in both branches: an accepted line carries the default already stored, and a refused
    // one must leave the struct alone.
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << key;  // same values back
  }
  EXPECT_EQ(seen.size(), RUN_TIME.size());
  // Of the 31 names three are arrays, which are read an element at a time: 28 single fields plus
  // 2, 2 and 12 elements make 44 accepted lines.
  EXPECT_EQ(accepted, 31 - 3 + 2 + 2 + 12);
}

// A bad entry does not end the read. In the second row the refused key stands between two good
// ones, and both of those are stored; in the fourth, 120 exceeds the limit of 100 and is dropped,
// while the -40 after it is kept. The status still names the bad key.
TEST(MiscSelective, ChangesJustTheNamedFields) {
  struct {
    const char *text;
    tal_status code;
    const char *statusKey;
    void (*expect)(misc_setup &);
  } rows[] = {
      {"misc_setup.inoise_time = 120\nmisc_setup.fWindSpeed = 12.5\n", TAL_SUCCESS, "",
       [](misc_setup &m) { m.inoise_time = 120; m.fWindSpeed = 12.5f; }},
      {"misc_setup.inoise_time = 120\nmisc_setup.lsay_fatal_errors = 1\nmisc_setup.fWindSpeed = 12.5\n",
       LIM_NOT_SELECTIVE, "misc_setup.lsay_fatal_errors",
       [](misc_setup &m) { m.inoise_time = 120; m.fWindSpeed = 12.5f; }},
      {"misc_setup.lsay_text_product = 1\nmisc_setup.lsay_mode_change = 1\nmisc_setup.lsay_bite_faults = 1\n",
       TAL_SUCCESS, "",
       [](misc_setup &m) { m.lsay_text_product = m.lsay_mode_change = m.lsay_bite_faults = 1; }},
      {"misc_setup.ifallspd_melts[11] = 120\nmisc_setup.ifallspd_melts[0] = -40\n", LIM_OUT_OF_RANGE,
       "misc_setup.ifallspd_melts[11]", [](misc_setup &m) { m.ifallspd_melts[0] = -40; }},
      {"misc_setup.ffallspd_vtz_exp[1] = 0.25\nmisc_setup.fAttnMaxZ = -32\n", TAL_SUCCESS, "",
       [](misc_setup &m) { m.ffallspd_vtz_exp[1] = 0.25f; m.fAttnMaxZ = -32; }},
      {"# comments only\n", LIM_NO_ENTRIES, "", [](misc_setup &) {}},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.text);
    // Both structs start equal and expect() edits only want, so the byte comparison also catches a
    // change to a field that the text did not name.
    misc_setup a = defaults(), want = defaults();
    r.expect(want);
    tal_status st = read_text(lim_bind_tavo, "misc_setup", a, r.text, LIM_MODE_SELECTIVE);
    EXPECT_EQ(tal_status_code(st), tal_status_code(r.code));
    if (*r.statusKey) {
      EXPECT_EQ(setuptest::arg_text(st), r.statusKey);
    }
    EXPECT_EQ(memcmp(&a, &want, sizeof a), 0);
  }
}

TEST(MiscRanges, SignedAndNarrowFields) {
  misc_setup a = defaults();
  ASSERT_EQ(read_text(lim_bind_tavo, "misc_setup", a,
                      "misc_setup.iext_header = -1\nmisc_setup.ingsim_u0 = -125\nmisc_setup.isyn_mode = 0\n",
                      LIM_MODE_STRICT),
            TAL_SUCCESS);
  EXPECT_EQ(a.iext_header, -1);
  EXPECT_EQ(a.ingsim_u0, -125);
  // A strict read accepts a text with just some of the keys; a field it does not name keeps its
  // value.
  EXPECT_EQ(a.ingsim_v0, -10);
  // A repair brings values that a plain read stored back into range.
  ASSERT_EQ(read_text(lim_bind_tavo, "misc_setup", a, "misc_setup.iWindowStaleTime = 5\nmisc_setup.lcmap_usevel = 7\n"),
            TAL_SUCCESS);
  // The report follows the order of the fields in the struct's description, not that of the text
  // read, which named iWindowStaleTime first.
  EXPECT_EQ(pass_text(lim_bind_tavo, "misc_setup", a, LIM_MODE_REPAIR),
            "misc_setup.lcmap_usevel changed from 7 to 1\n"
            "misc_setup.iWindowStaleTime changed from 5 to 600\n");
}

TEST_F(MiscTest, FileRoundTrip) {
  // The member functions work on a whole tavo_setup, so these two wrappers move misc into and out
  // of a temporary set.
  auto wr = [](const char *host, const misc_setup *m) {
    auto s = zeroed<tavo_setup>();
    s.misc = *m;
    return lim_write_tavo_member(host, &s, TAVO_MEMBER_MISC);
  };
  auto rd = [](const char *host, misc_setup *m) {
    auto s = zeroed<tavo_setup>();
    tal_status st = lim_read_tavo_member(host, &s, TAVO_MEMBER_MISC);
    *m = s.misc;
    return st;
  };
  misc_setup a = defaults();
  file_round_trip(a, rd, wr, "setup_misc.conf");
  a.fzr_const = 300;
  a.ifallspd_melts[5] = -40;
  a.iprod_priorities[33] = 0;
  strcpy(a.sPassiveSiteCode, "ABC");
  // memcpy is needed here, as strcpy would add a NUL behind the four characters and write past the
  // field.
  memcpy(a.sStatusSiteCode, "WXYZ", 4);  // full field, no NUL
  a.fAttnConstant = 0.01f;
  file_round_trip(a, rd, wr, "setup_misc.conf");
  EXPECT_TRUE(has_line(file_text(config_path("setup_misc.conf")), "misc_setup.sStatusSiteCode = \"WXYZ\""));
}

} // namespace
