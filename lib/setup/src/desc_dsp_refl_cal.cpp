// Tables of the calibration structures (AGC and gain tables, dsp_refl_cal
// with its sets) and of the time records ymds_time and full_time_spec.
#include <cstring>

#include "desc_float_limits.h"
#include "desc_tavo_site.h"
#include "tal/zcalib.h"

namespace {

// Gives each listed calibration and time field its default and its permitted range, or its default
// text. The tables nest as the structures do: dsp_refl_cal leads through dsp_cal and dsp_cal_polar
// to dsp_cal_pw, and from there to ymds_time, so a limit is stated once and holds wherever that
// record is embedded. One function completes the maximum image of full_time_spec, which the table
// alone cannot express.
constexpr lim_field agc_f[] = {
    LIM_N(dsp_agc_cal, iagctable, 0, 0, 255),
    LIM_N(dsp_agc_cal, fsaturation, 0, -100, 100),
    LIM_N(dsp_agc_cal, fmargin, 0, -100, 100),
    LIM_N(dsp_agc_cal, fiagc_hi, 5, -100, 100),
    LIM_N(dsp_agc_cal, fiagc_goal, 3, -100, 100),
    LIM_N(dsp_agc_cal, fiagc_low, 1, -100, 100),
};

constexpr lim_field gain_f[] = {
    LIM_N(dsp_gain_cal, fanalog_curve, 0, -100, 100),
    LIM_N(dsp_gain_cal, fdigital_nominal_gain, 0, -100, 100),
    LIM_N(dsp_gain_cal, fdigital_actual_gain, 0, -100, 100),
    LIM_N(dsp_gain_cal, idigital_flags, 1, 0, 1),
};

// The milliseconds word admits the flag bits (UTC, daylight-saving) with
// the milliseconds, so a repair keeps a UTC calibration time.
constexpr lim_field ymds_f[] = {
    LIM_N(ymds_time, isec, 0, 0, 86401),
    LIM_N(ymds_time, imills, 0, 0, LIM_YMDS_MILLS_MAX),
    LIM_N(ymds_time, iyear, 2000, 1900, 2100),
    LIM_N(ymds_time, imon, 1, 1, 12),
    LIM_N(ymds_time, iday, 1, 1, 31),
};

constexpr lim_field full_time_f[] = {
    LIM_SUB(full_time_spec, Ymds, lim_tbl_ymds_time),
    LIM_STR(full_time_spec, sLocalTZName, ""),
    LIM_STR(full_time_spec, sRecordTZName, ""),
    // Held signed: seconds from 2^31 on read as negative and fail the check.
    LIM_N(full_time_spec, tv_sec, 0, 0, 4294967295.0),
    LIM_N(full_time_spec, tv_usec, 0, 0, 999999),
    LIM_N(full_time_spec, iRelDay, 0, 0, 2147483647),
    LIM_N(full_time_spec, iMinutesWest, 0, -1080, 1080),
    LIM_N(full_time_spec, iLocalWest, 0, -1080, 1080),
    LIM_N(full_time_spec, iJulianDay, 0, 0, 366),
};

// Both embedded times use the ymds_time table, so a change to its limits affects time and
// SiggenTime alike.
constexpr lim_field cal_pw_f[] = {
    LIM_N(dsp_cal_pw, fZel6Slope, 0.35, 0.1, 10),
    LIM_N(dsp_cal_pw, fZel7Slope, 1, 0.5, 2),
    LIM_N(dsp_cal_pw, fZCal, -30, -100, 50),
    LIM_N(dsp_cal_pw, fstd_dev, 1, 0, 100),
    LIM_N(dsp_cal_pw, fZel6LogDc, 10, 0, 100),
    LIM_N(dsp_cal_pw, fNoiseLevel, -70, -100, 50),
    LIM_N(dsp_cal_pw, fZel6LinRms, -70, -100, 50),
    LIM_N(dsp_cal_pw, fi0, -70, -100, 50),
    LIM_SUB(dsp_cal_pw, time, lim_tbl_ymds_time),
    LIM_N(dsp_cal_pw, iflag, 0, 0, 1),
    LIM_SUB(dsp_cal_pw, SiggenTime, lim_tbl_ymds_time),
    LIM_STR(dsp_cal_pw, sSiggenId, ""),
};

// Adds no limits of its own; this level only lets the tables follow the nesting of the structures.
constexpr lim_field cal_polar_f[] = {
    LIM_SUB(dsp_cal_polar, PW, lim_tbl_dsp_cal_pw),
};

constexpr lim_field cal_f[] = {
    LIM_SUB(dsp_cal, Horiz, lim_tbl_dsp_cal_polar),
    LIM_SUB(dsp_cal, Vert, lim_tbl_dsp_cal_polar),
};

// Reference and Stored share one table, as do Horiz and Vert below them. A limit changed in
// cal_pw_f therefore applies to all four branches at once.
constexpr lim_field refl_f[] = {
    LIM_STR(dsp_refl_cal, sVersion, "8.09"),
    LIM_SUB(dsp_refl_cal, CurrentSiggenTime, lim_tbl_ymds_time),
    LIM_STR(dsp_refl_cal, sCurrentSiggenId, ""),
    LIM_SUB(dsp_refl_cal, Reference, lim_tbl_dsp_cal),
    LIM_SUB(dsp_refl_cal, Stored, lim_tbl_dsp_cal),
};

} // namespace

constexpr lim_struct lim_tbl_dsp_agc_cal = LIM_TABLE(dsp_agc_cal, agc_f);
constexpr lim_struct lim_tbl_dsp_gain_cal = LIM_TABLE(dsp_gain_cal, gain_f);
constexpr lim_struct lim_tbl_ymds_time = LIM_TABLE(ymds_time, ymds_f);
constexpr lim_struct lim_tbl_full_time_spec = LIM_TABLE(full_time_spec, full_time_f);
constexpr lim_struct lim_tbl_dsp_cal_pw = LIM_TABLE(dsp_cal_pw, cal_pw_f);
constexpr lim_struct lim_tbl_dsp_cal_polar = LIM_TABLE(dsp_cal_polar, cal_polar_f);
constexpr lim_struct lim_tbl_dsp_cal = LIM_TABLE(dsp_cal, cal_f);
constexpr lim_struct lim_tbl_dsp_refl_cal = LIM_TABLE(dsp_refl_cal, refl_f);

// Acts only in maximum mode and only on full_time_spec; the object must really be of the type its
// name says, since it is cast unchecked.
void lim_tavo_site_after(const char *structName, void *object, int mode) {
  if (mode != LIM_MODE_MAX || strcmp(structName, "full_time_spec") != 0) return;
  auto *t = static_cast<full_time_spec *>(object);
  uint32_t all = 0xFFFFFFFFu;
  // The table's maximum of 4294967295 does not fit a signed 32-bit field, so its bit pattern is
  // copied in directly. Read back as signed, it is -1.
  memcpy(&t->tv_sec, &all, sizeof all);
}
