// Calibration structures: zcalib.conf lines and round trip, checks and
// repairs of a cleared record, time records with their flag bits, the AGC
// and gain tables, and the text form of full_time_spec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "tal/zcalib.h"

using namespace desctest;

namespace {

// Exercises the descriptors for calibration and time records, from single fields up to a whole
// zcalib.conf. Records come from defaults(), or from image(), which runs a minimum or maximum pass
// over the defaults; text is then read in or written out and compared line by line or key by key.
// The structure name, not the template type, selects the layout used on the plain pointer, so the
// two must agree in each call. A plain read stores out-of-range values, and it takes a later check
// or repair pass to find them; several tests depend on that order.
template <class T> T defaults(const char *name) {
  T r;
  // WrittenLinesAndKeys compares whole calibrations with memcmp, padding included, so the bytes
  // need a fixed value before the pass.
  memset(&r, 0, sizeof r);
  EXPECT_EQ(lim_bind_tavo(name, &r, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return r;
}

// The second pass runs on a record that already holds defaults, so a field which that pass did not
// set would show its default.
template <class T> T image(const char *name, int mode) {
  T r = defaults<T>(name);
  EXPECT_EQ(lim_bind_tavo(name, &r, mode, nullptr), TAL_SUCCESS);
  return r;
}

TEST(DspReflCal, WrittenLinesAndKeys) {
  auto cal = defaults<dsp_refl_cal>("dsp_refl_cal");
  auto lines = lines_of(run_out(lim_bind_tavo, "dsp_refl_cal", &cal, LIM_MODE_WRITE));
  // sVersion, a time record, an id, then 16 pulse-width calibrations of
  // 20 keys (8 floats, 5 time keys, iflag, 5 time keys, id).
  ASSERT_EQ(lines.size(), 7u + 16 * 20);
  EXPECT_EQ(lines[0], "dsp_refl_cal.sVersion = \"8.09\"");
  EXPECT_EQ(lines[3], "dsp_refl_cal.CurrentSiggenTime.iyear = 2000");
  EXPECT_EQ(lines[6], "dsp_refl_cal.sCurrentSiggenId = \"\"");
  EXPECT_EQ(lines[7], "dsp_refl_cal.Reference.Horiz.PW[0].fZel6Slope = " + num(0.35, true));
  // The 8 floats take offsets 0 to 7, the first time record 8 to 12, iflag 13, the second time
  // record 14 to 18 and the id 19.
  EXPECT_EQ(lines[7 + 8], "dsp_refl_cal.Reference.Horiz.PW[0].time.isec = 0");
  EXPECT_EQ(lines[7 + 13], "dsp_refl_cal.Reference.Horiz.PW[0].iflag = 0");
  EXPECT_EQ(lines[7 + 19], "dsp_refl_cal.Reference.Horiz.PW[0].sSiggenId = \"\"");
  EXPECT_EQ(lines[7 + 20], "dsp_refl_cal.Reference.Horiz.PW[1].fZel6Slope = " + num(0.35, true));
  EXPECT_EQ(lines[326], "dsp_refl_cal.Stored.Vert.PW[3].sSiggenId = \"\"");
  EXPECT_EQ(lines[326 - 4], "dsp_refl_cal.Stored.Vert.PW[3].SiggenTime.imills = 0");
  // Every calibration of one pulse width has the same defaults.
  for (const dsp_cal *set : {&cal.Reference, &cal.Stored})
    for (const dsp_cal_polar *p : {&set->Horiz, &set->Vert})
      for (const dsp_cal_pw &pw : p->PW) EXPECT_EQ(memcmp(&pw, &cal.Stored.Vert.PW[3], sizeof pw), 0);
}

TEST(DspReflCal, CheckAndRepairOfAClearedRecord) {
  dsp_refl_cal cal;
  // Deliberately no default pass: all-zero fields are what check and repair must deal with here.
  memset(&cal, 0, sizeof cal);
  tal_status st = TAL_SUCCESS;
  std::string check = run_out(lim_bind_tavo, "dsp_refl_cal", &cal, LIM_MODE_CHECK, &st);
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  // 131 lines in all. Zero is too low for the two slopes of each of the 16 calibrations, and for
  // the year, month and day of 33 time records: one at the top and two in each calibration. Zero
  // seconds and milliseconds are in range and give no line.
  EXPECT_EQ(setuptest::count_lines(check), 16 * 2 + 33 * 3);
  std::string repair = run_out(lim_bind_tavo, "dsp_refl_cal", &cal, LIM_MODE_REPAIR, &st);
  // Repair must report exactly as many fields as check did, one line each.
  EXPECT_EQ(setuptest::count_lines(repair), 16 * 2 + 33 * 3);
  EXPECT_NE(repair.find("dsp_refl_cal.Stored.Vert.PW[3].SiggenTime.imon changed from 0 to 1\n"), std::string::npos);
  const dsp_cal_pw &pw = cal.Reference.Vert.PW[2];
  EXPECT_EQ(pw.fZel6Slope, 0.35f);
  EXPECT_EQ(pw.fZel7Slope, 1.0f);
  // Zero is a legal value for these two, so repair leaves them alone while the slopes above
  // change.
  EXPECT_EQ(pw.fZCal, 0.0f);
  EXPECT_EQ(pw.fNoiseLevel, 0.0f);
  // Takes the top-level time record and both records of one calibration, since each is bound at a
  // different place.
  const ymds_time *times[] = {&cal.CurrentSiggenTime, &pw.time, &pw.SiggenTime};
  for (const ymds_time *t : times) {
    EXPECT_EQ(t->iyear, 2000);
    EXPECT_EQ(t->imon, 1);
    EXPECT_EQ(t->iday, 1);
    EXPECT_EQ(t->isec, 0u);
    EXPECT_EQ(t->imills, 0);
  }
}

// A value of a time-record field: kept by check and repair, or out of range.
TEST(DspReflCal, TimeRecordRanges) {
  struct Case { const char *field; double value; bool inRange; };
  // imills holds flag bits beside the milliseconds, so its upper limit must admit 999 with flags
  // set, and a limit of 999 would reject every UTC time. 0x2000 lies above the limit. For isec,
  // 86401 is the last value accepted.
  const Case cases[] = {
      {"imills", YMDS_FLG_UTC, true},
      {"imills", 999 | YMDS_FLG_UTC, true},
      {"imills", 999 | YMDS_FLG_LOCAL_DST | YMDS_FLG_ZONE_DST, true},
      {"imills", LIM_YMDS_MILLS_MAX, true},
      {"imills", LIM_YMDS_MILLS_MAX + 1, false},
      {"imills", 0x2000, false},
      {"isec", 86401, true},
      {"isec", 86402, false},
      {"iyear", 2101, false},
      {"iday", 31, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + num(c.value));
    auto cal = defaults<dsp_refl_cal>("dsp_refl_cal");
    std::string key = std::string("dsp_refl_cal.Stored.Vert.PW[3].time.") + c.field;
    std::string line = key + " = " + num(c.value) + "\n";
    // Only the strict read judges the value. The plain read that follows stores it either way, so
    // that repair meets it in the record.
    tal_status strict = read_text(lim_bind_tavo, "dsp_refl_cal", &cal, line, LIM_MODE_STRICT);
    EXPECT_EQ(tal_status_code(strict), c.inRange ? TAL_SUCCESS : LIM_OUT_OF_RANGE);
    ASSERT_EQ(read_text(lim_bind_tavo, "dsp_refl_cal", &cal, line, LIM_MODE_READ), TAL_SUCCESS);
    std::string repair = run_out(lim_bind_tavo, "dsp_refl_cal", &cal, LIM_MODE_REPAIR);
    auto k = keys_of(lim_bind_tavo, "dsp_refl_cal", &cal);
    if (c.inRange) {
      // An empty report together with the unchanged key shows that repair did not strip the flag
      // bits.
      EXPECT_EQ(repair, "");
      EXPECT_EQ(k[key], num(c.value));
    } else {
      EXPECT_EQ(repair.rfind(key + " changed from ", 0), 0u) << repair;
    }
  }
}

// A slope typed as its decimal minimum passes a strict read, though the
// float that holds it lies a little above 0.1.
TEST(DspReflCal, StrictReadAtTheMinimum) {
  auto cal = defaults<dsp_refl_cal>("dsp_refl_cal");
  // As a double, the float 0.1f is about 0.1000000015. A strict read that compared the typed 0.1
  // with a minimum kept as a float would therefore refuse it.
  ASSERT_EQ(read_text(lim_bind_tavo, "dsp_refl_cal", &cal, "dsp_refl_cal.Stored.Horiz.PW[1].fZel6Slope = 0.1\n",
                      LIM_MODE_STRICT),
            TAL_SUCCESS);
  EXPECT_EQ(cal.Stored.Horiz.PW[1].fZel6Slope, 0.1f);
  tal_status st = TAL_SUCCESS;
  // The stored float must pass as well, so reading and checking agree at the limit.
  EXPECT_EQ(run_out(lim_bind_tavo, "dsp_refl_cal", &cal, LIM_MODE_CHECK, &st), "");
  EXPECT_EQ(st, TAL_SUCCESS);
}

TEST(DspReflCal, ReadStoresWithoutRangeCheck) {
  auto cal = defaults<dsp_refl_cal>("dsp_refl_cal");
  // 99 and 9000 are kept as typed, and 1.9 is cut to 1 because iflag is an integer.
  ASSERT_EQ(read_text(lim_bind_tavo, "dsp_refl_cal", &cal,
                      "dsp_refl_cal.Reference.Horiz.PW[0].fZCal = 99\n"
                      "dsp_refl_cal.Reference.Horiz.PW[0].iflag = 1.9\n"
                      "dsp_refl_cal.CurrentSiggenTime.imills = 9000\n"),
            TAL_SUCCESS);
  EXPECT_EQ(cal.Reference.Horiz.PW[0].fZCal, 99.0f);
  EXPECT_EQ(cal.Reference.Horiz.PW[0].iflag, 1u);
  EXPECT_EQ(cal.CurrentSiggenTime.imills, 9000);
}

TEST(DspAgcGainCal, ImagesAndKeys) {
  auto agc = defaults<dsp_agc_cal>("dsp_agc_cal");
  EXPECT_EQ(agc.fiagc_hi, 5.0f);
  EXPECT_EQ(agc.fiagc_goal, 3.0f);
  EXPECT_EQ(agc.fiagc_low, 1.0f);
  auto agcMax = image<dsp_agc_cal>("dsp_agc_cal", LIM_MODE_MAX);
  EXPECT_EQ(agcMax.iagctable[255], 255);
  EXPECT_EQ(agcMax.fsaturation, 100.0f);
  auto agcKeys = keys_of(lim_bind_tavo, "dsp_agc_cal", &agc);
  // 256 table entries and 5 single fields.
  EXPECT_EQ(agcKeys.size(), 256u + 5);
  EXPECT_EQ(agcKeys.count("dsp_agc_cal.iagctable[255]"), 1u);
  // Uses count() because operator[] would insert the missing key. Index 256 is one past the end of
  // the table.
  EXPECT_EQ(agcKeys.count("dsp_agc_cal.iagctable[256]"), 0u);

  auto gain = defaults<dsp_gain_cal>("dsp_gain_cal");
  EXPECT_EQ(gain.idigital_flags[63], 1);
  auto gainMin = image<dsp_gain_cal>("dsp_gain_cal", LIM_MODE_MIN);
  EXPECT_EQ(gainMin.fanalog_curve[100], -100.0f);
  EXPECT_EQ(gainMin.idigital_flags[0], 0);
  auto gainKeys = keys_of(lim_bind_tavo, "dsp_gain_cal", &gain);
  // The curve has 101 points, 0 to 100 with both ends included, followed by three tables of 64.
  EXPECT_EQ(gainKeys.size(), 101u + 3 * 64);
  for (const char *k : {"dsp_gain_cal.fanalog_curve[100]", "dsp_gain_cal.fdigital_nominal_gain[63]",
                        "dsp_gain_cal.fdigital_actual_gain[63]", "dsp_gain_cal.idigital_flags[63]"})
    EXPECT_EQ(gainKeys.count(k), 1u) << k;
  EXPECT_EQ(gainKeys.count("dsp_gain_cal.fanalog_curve[101]"), 0u);
}

TEST(DspAgcGainCal, TruncationAndRepairOfTheTable) {
  auto agc = defaults<dsp_agc_cal>("dsp_agc_cal");
  // 255.9 is cut to 255 and so falls inside the range. 300 is stored as it stands, and repair then
  // sets that entry alone back to 0.
  ASSERT_EQ(read_text(lim_bind_tavo, "dsp_agc_cal", &agc,
                      "dsp_agc_cal.iagctable[3] = 255.9\ndsp_agc_cal.iagctable[4] = 300\n"),
            TAL_SUCCESS);
  EXPECT_EQ(agc.iagctable[3], 255);
  EXPECT_EQ(agc.iagctable[4], 300);
  EXPECT_EQ(run_out(lim_bind_tavo, "dsp_agc_cal", &agc, LIM_MODE_REPAIR),
            "dsp_agc_cal.iagctable[4] changed from 300 to 0\n");
  EXPECT_EQ(agc.iagctable[4], 0);
}

TEST(FullTimeSpec, ImagesAndSignedSeconds) {
  auto maxi = image<full_time_spec>("full_time_spec", LIM_MODE_MAX);
  uint32_t bits;
  // tv_sec is a signed field whose upper limit needs 32 unsigned bits. Copying the bytes shows the
  // pattern without a signed conversion.
  memcpy(&bits, &maxi.tv_sec, 4);
  EXPECT_EQ(bits, 0xFFFFFFFFu);
  EXPECT_EQ(maxi.Ymds.imills, LIM_YMDS_MILLS_MAX);
  EXPECT_EQ(maxi.iRelDay, 2147483647);
  auto mini = image<full_time_spec>("full_time_spec", LIM_MODE_MIN);
  EXPECT_EQ(mini.tv_sec, 0);
  EXPECT_EQ(mini.iMinutesWest, -1080);

  auto t = defaults<full_time_spec>("full_time_spec");
  // 0x80000000 is one more than the largest signed 32-bit value, so the field holds -2147483648.
  // That is how it is written, and check compares the negative number with the lower limit 0.
  t.tv_sec = static_cast<int32_t>(0x80000000u);  // the year 2038
  auto k = keys_of(lim_bind_tavo, "full_time_spec", &t);
  EXPECT_EQ(k["full_time_spec.tv_sec"], "-2147483648");
  EXPECT_EQ(k["full_time_spec.Ymds.iyear"], "2000");
  // Five keys of the nested time record and eight of the structure itself.
  EXPECT_EQ(k.size(), 5u + 8);
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(run_out(lim_bind_tavo, "full_time_spec", &t, LIM_MODE_CHECK, &st),
            "full_time_spec.tv_sec = -2.14748E+09  (range 0 to 4.29497E+09)\n");
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  t = defaults<full_time_spec>("full_time_spec");
  ASSERT_EQ(read_text(lim_bind_tavo, "full_time_spec", &t, "full_time_spec.tv_sec = 1700000000.7\n",
                      LIM_MODE_MEMORY), TAL_SUCCESS);
  EXPECT_EQ(t.tv_sec, 1700000000);
}

TEST(DspReflCal, UnknownNameOfTheFamily) {
  dsp_refl_cal cal;
  // The name differs from a real one by its last letter, so this also shows that names are matched
  // whole and not by their beginning. The status carries the rejected name.
  tal_status st = lim_bind_tavo("dsp_refl_cals", &cal, LIM_MODE_DEFAULT, nullptr);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(setuptest::arg_text(st), "dsp_refl_cals");
}

class DspReflCalFile : public taltest::TreeTest {};

TEST_F(DspReflCalFile, DefaultsRoundTrip) {
  auto cal = defaults<dsp_refl_cal>("dsp_refl_cal");
  cal.Stored.Horiz.PW[1].time.imills = 250 | YMDS_FLG_UTC;  // a UTC time survives the file
  // The writer and reader take the file name, structure name, size and binder as arguments; both
  // wrappers must give the same ones, or the file would not read back.
  auto write = [](const char *host, const dsp_refl_cal *c) {
    return lim_writeStamped(host, "zcalib.conf", "dsp_refl_cal", c, sizeof *c, lim_bind_tavo);
  };
  auto read = [](const char *host, dsp_refl_cal *c) {
    return lim_readCleared(host, "zcalib.conf", "dsp_refl_cal", c, sizeof *c, lim_bind_tavo);
  };
  expect_file_round_trip(tree.config + "zcalib.conf", cal, write, read);
  // The file has the 327 key lines and nothing else, so no heading or comment lines are added.
  EXPECT_EQ(setuptest::count_lines(file_text(tree.config + "zcalib.conf")), 7 + 16 * 20);
}

} // namespace
