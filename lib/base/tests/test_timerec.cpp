// Time records: carries, differences, comparisons, conversions, text forms,
// parsers, zone names, the millisecond clock and setting the clock.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tal/timerec.h"

namespace {

// Central Europe: standard +1 h (60 minutes east), daylight saving +2 h
// from the last Sunday of March 02:00 to the last Sunday of October 03:00.
const char *CET = "CET-1CEST,M3.5.0,M10.5.0/3";

// TZ is process-wide and outlives a test, so a test whose results depend on the zone sets it
// before its first conversion; tzset() makes the C library read the new value.
void zone(const char *tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// The low 10 bits of imills hold the milliseconds and the upper six hold flags. The cases below
// use 0x800 for a UTC record, 0x400 for a record whose own clock is on daylight saving and 0x1000
// for a zone on daylight saving at that instant. A local summer time therefore carries 0x1400, and
// the same instant in UTC 0x1800.
ymds_time ymds(int y, int mo, int d, uint32_t sec, uint16_t imills = 0) {
  ymds_time t;
  t.iyear = static_cast<uint16_t>(y);
  t.imon = static_cast<uint16_t>(mo);
  t.iday = static_cast<uint16_t>(d);
  t.isec = sec;
  t.imills = imills;
  return t;
}

// Records are compared as text, so a failed check prints both in full. Milliseconds and flags are
// masked apart, which shows at once whether a carry has spilled into the flag bits.
std::string show(const ymds_time &t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %u ms%u flags%#x", t.iyear, t.imon, t.iday, t.isec,
           t.imills & 0x3FFu, t.imills & 0xFC00u);
  return buf;
}

// Expected instants come from timegm(), which ignores TZ, so they stay independent of both the
// zone under test and the conversions being checked.
time_t utc_seconds(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

TEST(TimeRec, AddSecondsCarriesIntoTheDate) {
  // Without daylight saving every day has 86400 seconds, so the expected values are plain calendar
  // arithmetic: 86000 + 400 = 86400 gives second 0 of the next day.
  zone("UTC0");
  struct Case {
    ymds_time from;
    int seconds;
    ymds_time want;
  } cases[] = {
      {ymds(2003, 12, 31, 86399, 0x800 | 5), 1, ymds(2004, 1, 1, 0, 0x800 | 5)},
      {ymds(2004, 1, 1, 0), -1, ymds(2003, 12, 31, 86399)},
      {ymds(2004, 2, 28, 86399), 1, ymds(2004, 2, 29, 0)},
      {ymds(2003, 2, 28, 86399), 1, ymds(2003, 3, 1, 0)},
      {ymds(2004, 3, 1, 0), -1, ymds(2004, 2, 29, 86399)},
      {ymds(2100, 2, 28, 86399), 1, ymds(2100, 3, 1, 0)},
      {ymds(2000, 2, 28, 86399), 1, ymds(2000, 2, 29, 0)},
      {ymds(2004, 1, 31, 86000), 400, ymds(2004, 2, 1, 0)},
      {ymds(2004, 5, 10, 100, 0x1400), 50, ymds(2004, 5, 10, 150, 0x1400)},
      {ymds(2004, 5, 10, 100), -100, ymds(2004, 5, 10, 0)},
      {ymds(2004, 5, 10, 100), 86400 * 3, ymds(2004, 5, 13, 100)},
      {ymds(2004, 5, 10, 100), -86400 * 40, ymds(2004, 3, 31, 100)},
  };
  for (const Case &c : cases) {
    ymds_time t = c.from;
    // The record is changed in place. Its imills must come through untouched, flags included:
    // 0x800 | 5 is still there after the step from 31 December into the new year.
    YmdsAddSeconds(c.seconds, &t);
    EXPECT_EQ(show(t), show(c.want)) << show(c.from) << " + " << c.seconds;
  }
}

TEST(TimeRec, CarriesFollowTheLocalZone) {
  zone(CET);
  // 01:59:59 on the last Sunday of March 2004 is followed by 03:00:00.
  ymds_time t = ymds(2004, 3, 28, 7199, 0x800);
  // 7199 + 1 = 7200 stays below 86400, so the sum is stored as it is, although local 02:00 does
  // not exist on that day. The zone only matters once the date changes.
  YmdsAddSeconds(1, &t);
  EXPECT_EQ(show(t), show(ymds(2004, 3, 28, 7200, 0x800)));   // within the day: no carry
  t = ymds(2004, 3, 27, 86399);
  // 86399 + 7201 = 93600, which is 7200 seconds into the next day. The date changes here, so the
  // result goes through the local zone, and the missing 02:00 becomes 03:00, or second 10800.
  YmdsAddSeconds(2 * 3600 + 1, &t);
  EXPECT_EQ(show(t), show(ymds(2004, 3, 28, 3 * 3600)));
}

TEST(TimeRec, AddMsBorrowsAndCarries) {
  zone("UTC0");
  struct Case {
    ymds_time from;
    int ms;
    ymds_time want;
  } cases[] = {
      {ymds(2004, 6, 1, 100, 0), -1, ymds(2004, 6, 1, 99, 999)},
      {ymds(2004, 6, 1, 100, 600), 1500, ymds(2004, 6, 1, 102, 100)},
      {ymds(2004, 6, 1, 100, 0x800 | 999), 1, ymds(2004, 6, 1, 101, 0x800 | 0)},
      {ymds(2004, 6, 1, 100, 0x1C00 | 500), -1500, ymds(2004, 6, 1, 99, 0x1C00 | 0)},
      {ymds(2004, 6, 1, 0, 0), -1, ymds(2004, 5, 31, 86399, 999)},
      {ymds(2004, 12, 31, 86399, 999), 1, ymds(2005, 1, 1, 0, 0)},
      {ymds(2004, 6, 1, 100, 250), -250, ymds(2004, 6, 1, 100, 0)},
  };
  for (const Case &c : cases) {
    ymds_time t = c.from;
    // Whole seconds are moved out until the milliseconds lie in 0..999, and these then carry into
    // the date. 600 + 1500 = 2100 gives 2 s and 100 ms; 500 - 1500 = -1000 gives -1 s and exactly
    // 0 ms. The flags must not take part in the sum.
    YmdsAddMs(c.ms, &t);
    EXPECT_EQ(show(t), show(c.want)) << show(c.from) << " + " << c.ms << " ms";
  }
}

TEST(TimeRec, DifferencesSaturate) {
  zone("UTC0");
  struct Case {
    ymds_time a, b;
    int32_t sec, ms;
  } cases[] = {
      {ymds(2004, 6, 1, 500, 0), ymds(2004, 6, 1, 100, 0), 400, 400000},
      {ymds(2004, 6, 1, 100, 0), ymds(2004, 6, 1, 500, 0), -400, -400000},
      {ymds(2004, 6, 2, 10), ymds(2004, 6, 1, 86390), 20, 20000},
      {ymds(2004, 6, 1, 11, 998), ymds(2004, 6, 1, 10, 999), 1, 999},
      {ymds(2004, 6, 1, 10, 999), ymds(2004, 6, 1, 11, 998), -1, -999},
      {ymds(2005, 1, 1, 0, 1), ymds(2004, 12, 31, 86399, 2), 1, 999},
      {ymds(2004, 7, 1, 0), ymds(2004, 6, 1, 0), 30 * 86400, 1814400000},
      {ymds(2004, 6, 1, 0), ymds(2004, 7, 1, 0), -30 * 86400, -1814400000},
      {ymds(2004, 6, 22, 0), ymds(2004, 6, 1, 0), 21 * 86400, 1814400000},
      {ymds(2004, 6, 21, 86399), ymds(2004, 6, 1, 0), 21 * 86400 - 1, 1814399000},
      {ymds(2006, 6, 1, 0), ymds(2004, 6, 1, 0), 31622400, 1814400000},
      {ymds(2001, 1, 1, 0), ymds(2004, 12, 31, 0), -31622400, -1814400000},
      {ymds(2007, 1, 1, 0), ymds(2004, 12, 31, 0), 31622400, 1814400000},
  };
  for (const Case &c : cases) {
    // The seconds difference ignores milliseconds: 11.998 s minus 10.999 s counts as 1, while the
    // millisecond form gives 999. It is limited to 366 days either way, 366 * 86400 = 31622400, so
    // two years apart gives the same value as the limit.
    EXPECT_EQ(iYmdsDiffSec(&c.a, &c.b), c.sec) << show(c.a) << " - " << show(c.b);
    // The limit here is 21 days, 21 * 86400 * 1000 = 1814400000, which still fits a signed 32-bit
    // integer. One second less than 21 days is still exact, at 1814399000.
    EXPECT_EQ(iYmdsDiffMs(&c.a, &c.b), c.ms) << show(c.a) << " - " << show(c.b);
  }
}

TEST(TimeRec, ComparisonsIgnoreFlags) {
  struct Case {
    ymds_time a, b;
    int cmp, cmpMs;
  } cases[] = {
      {ymds(2004, 6, 1, 5, 0x800 | 1), ymds(2004, 6, 1, 5, 2), 0, -1},
      {ymds(2004, 6, 1, 5, 7), ymds(2004, 6, 1, 5, 0x1C00 | 7), 0, 0},
      {ymds(2005, 1, 1, 0), ymds(2004, 12, 31, 86399, 999), 1, 1},
      {ymds(2004, 5, 31, 0), ymds(2004, 6, 1, 0), -1, -1},
      {ymds(2004, 6, 2, 0), ymds(2004, 6, 1, 9), 1, 1},
      {ymds(2004, 6, 1, 9), ymds(2004, 6, 1, 10), -1, -1},
  };
  for (const Case &c : cases) {
    // Year, month, day and second decide in that order, so second 0 of 2 June is later than second
    // 9 of 1 June. Milliseconds are left to the next call.
    EXPECT_EQ(iYmdsCompare(&c.a, &c.b), c.cmp) << show(c.a) << " ? " << show(c.b);
    EXPECT_EQ(iYmdsCompareMs(&c.a, &c.b), c.cmpMs) << show(c.a) << " ? " << show(c.b);
    ymds_wide wa, wb;
    YmdsToWide(&wa, &c.a);
    YmdsToWide(&wb, &c.b);
    // Converting to the wide form must not change the order, so the result has to match the
    // millisecond comparison, not the one by seconds.
    EXPECT_EQ(iWideCompare(&wa, &wb), c.cmpMs);
  }
  // As plain numbers (7 << 20) | 10 is far larger than 11. The expected -1 holds only if the flag
  // bits are masked off before the microseconds 10 and 11 are compared.
  ymds_wide a = {2004, 6, 1, 5, (7u << 20) | 10}, b = {2004, 6, 1, 5, 11};
  EXPECT_EQ(iWideCompare(&a, &b), -1);   // microseconds decide, flags not
}

TEST(TimeRec, WideFormRoundTrip) {
  ymds_time t = ymds(2004, 3, 17, 45005, 0x1C00 | 999);
  ymds_wide w;
  YmdsToWide(&w, &t);
  EXPECT_EQ(w.year, 2004u);
  EXPECT_EQ(w.month, 3u);
  EXPECT_EQ(w.day, 17u);
  EXPECT_EQ(w.sec, 45005u);
  // Flags move from bit 10 to bit 20, so 0x1C00 becomes 7 << 20, and 999 ms becomes 999000 us. The
  // largest microsecond value, 999999, is below 1 << 20 and cannot reach the flags.
  EXPECT_EQ(w.usec, (7u << 20) | 999000u);
  ymds_time back;
  WideToYmds(&back, &w);
  EXPECT_EQ(show(back), show(t));
  // 123999 us must give 123 ms, not a rounded 124: rounding could turn 999.9 ms into 1000, which
  // is no valid millisecond value. Flag value 2 goes back to 0x800.
  w.usec = (2u << 20) | 123999u;   // microseconds truncate to milliseconds
  WideToYmds(&back, &w);
  EXPECT_EQ(back.imills, 0x800 | 123);
}

TEST(TimeRec, SmallNumberHelpers) {
  struct {
    int y, full;
  } years[] = {{0, 2000}, {49, 2049}, {50, 1950}, {99, 1999}, {100, 2000}, {101, 0}, {-1, 0}};
  // Two-digit years turn at 50: 49 means 2049 and 50 means 1950. The value 100 is still accepted
  // as 2000, while 101 and -1 give 0.
  for (auto c : years) EXPECT_EQ(iFullYear(c.y), c.full) << c.y;
  EXPECT_EQ(iHmsToSeconds(12, 30, 5), 45005);
  int16_t d;
  uint16_t h, m, s;
  // The day count comes out separately, so hours stay below 24: 306429 seconds give 3 days and
  // 13:07:09.
  SplitSeconds(3 * 86400 + 13 * 3600 + 7 * 60 + 9, &d, &h, &m, &s);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(s, 9);
}

TEST(TimeRec, FromTimeTAndFullSpec) {
  zone(CET);
  ymds_time t;
  // 1234 & 0x3FF is 210. Unmasked, bit 0x400 of 1234 would land in the record as a daylight saving
  // flag.
  YmdsFromTimeT(&t, 0, 1234, 1);   // ms keep their low 10 bits
  EXPECT_EQ(show(t), show(ymds(1970, 1, 1, 0, 0x800 | (1234 & 0x3FF))));
  time_t summer = utc_seconds(2004, 7, 1, 12, 0, 0);
  // Noon UTC is 14:00 in this zone in July, and a local summer record carries both daylight saving
  // flags, 0x1400.
  YmdsFromTimeT(&t, summer, 5, 0);
  EXPECT_EQ(show(t), show(ymds(2004, 7, 1, 14 * 3600, 0x1400 | 5)));
  YmdsFromTimeT(&t, summer, 5, 1);   // UTC never carries the zone's DST here
  EXPECT_EQ(show(t), show(ymds(2004, 7, 1, 12 * 3600, 0x800 | 5)));

  full_time_spec f;
  struct timeval epoch = {0, 0};
  // The last argument chooses UTC for the record, but the local zone's name and offset are filled
  // in as well. Offsets count minutes west, so one hour east is -60. The day of the year starts at
  // 0 and the day number at 17 for 1 January 1970.
  FullTimeSpecFromTimeval(&f, &epoch, 1);
  EXPECT_EQ(f.iRelDay, 17);
  EXPECT_EQ(f.iJulianDay, 0);
  EXPECT_STREQ(f.sRecordTZName, "UTC");
  EXPECT_STREQ(f.sLocalTZName, "CET");
  EXPECT_EQ(f.iMinutesWest, 0);
  EXPECT_EQ(f.iLocalWest, -60);
  EXPECT_EQ(show(f.Ymds), show(ymds(1970, 1, 1, 0, 0x800)));

  struct timeval when = {summer, 345678};
  FullTimeSpecFromTimeval(&f, &when, 0);
  // The record keeps whole milliseconds, 345 of 345678 us, while tv_usec below keeps the full
  // value.
  EXPECT_EQ(show(f.Ymds), show(ymds(2004, 7, 1, 14 * 3600, 0x1400 | 345)));
  EXPECT_STREQ(f.sLocalTZName, "CEST");
  EXPECT_STREQ(f.sRecordTZName, "CEST");
  EXPECT_EQ(f.iMinutesWest, -60);
  EXPECT_EQ(f.iLocalWest, -60);
  // Counted from 0, 1 July is the sum of the six months before it: 31 + 29 + 31 + 30 + 31 + 30 =
  // 182.
  EXPECT_EQ(f.iJulianDay, 182);   // 2004 is a leap year
  EXPECT_EQ(f.tv_sec, summer);
  EXPECT_EQ(f.tv_usec, 345678);
  // Days since 1970 plus 17.
  EXPECT_EQ(f.iRelDay, static_cast<int32_t>(summer / 86400) + 17);
  FullTimeSpecFromTimeval(&f, &when, 1);   // UTC record, zone on DST at that instant
  // Unlike YmdsFromTimeT for the same instant, the full form also marks a UTC record with 0x1000
  // while the zone is on daylight saving.
  EXPECT_EQ(show(f.Ymds), show(ymds(2004, 7, 1, 12 * 3600, 0x1800 | 345)));

  // Before 1970 and across 1900: the Gregorian count holds.
  struct timeval old = {utc_seconds(1900, 3, 1, 0, 0, 0), 0};
  // 1900 has no 29 February, so the day before this one is the 28th. A count that took every
  // fourth year as a leap year would be one day out here.
  FullTimeSpecFromTimeval(&f, &old, 1);
  EXPECT_EQ(f.iRelDay, static_cast<int32_t>(-25508 + 17));   // 1900-03-01 is 25508 days before 1970
}

TEST(TimeRec, LocalToUtc) {
  // The process zone is UTC while the offsets passed below are not zero, so the results can only
  // come from the minutes-west argument.
  zone("UTC0");
  ymds_time out;
  ymds_time winter = ymds(2004, 1, 1, 1800, 7);   // 00:30 at UTC+1
  // 1800 - 3600 = -1800 borrows a day: 86400 - 1800 = 84600 on 31 December. The UTC flag is added
  // and the milliseconds stay.
  YmdsLocalToUtc(&out, &winter, -60);
  EXPECT_EQ(show(out), show(ymds(2003, 12, 31, 84600, 0x800 | 7)));
  ymds_time summer = ymds(2004, 7, 1, 7200, 0x1400 | 7);   // 02:00 DST at UTC+2
  // The argument is the standard offset; the 0x400 flag takes off a further hour, so 7200 - 3600 -
  // 3600 = 0. That flag is then cleared, while 0x1000 stays because the zone is still on daylight
  // saving.
  YmdsLocalToUtc(&out, &summer, -60);
  EXPECT_EQ(show(out), show(ymds(2004, 7, 1, 0, 0x1800 | 7)));
  ymds_time utc = ymds(2004, 7, 1, 7200, 0x800);
  // A record already marked as UTC is copied unchanged and the 300 minutes are ignored, so
  // converting twice does no harm.
  YmdsLocalToUtc(&out, &utc, 300);
  EXPECT_EQ(show(out), show(utc));
}

// Each formatter writes exactly n bytes: the byte after them stays.
template <typename F>
std::string formatted(size_t n, F f) {
  // n includes the terminator and must lie in 1..63, because buf[n] is read as well. The '#'
  // filling reveals both a terminator in the wrong place and a write beyond the declared size.
  char buf[64];
  memset(buf, '#', sizeof buf);
  f(buf);
  EXPECT_EQ(buf[n - 1], 0);
  EXPECT_EQ(buf[n], '#');
  return buf;
}

TEST(TimeText, FixedForms) {
  struct {
    int sec;
    const char *hms, *hm;
  } times[] = {{0, "00:00:00", "00:00"},           {45005, "12:30:05", "12:30"},
               {359999, "99:59:59", "99:59"},      {360000, "**:**:**", "**:**"},
               {-1, "**:**:**", "**:**"},           {86399, "23:59:59", "23:59"}};
  for (auto c : times) {
    // Hours run to 99, so 359999 is the last value shown in digits. One more, or any negative
    // value, turns the digits into stars and keeps the width.
    EXPECT_EQ(formatted(TAL_HMS_BYTES, [&](char *o) { sFormatHms(c.sec, o); }), c.hms);
    EXPECT_EQ(formatted(TAL_HM_BYTES, [&](char *o) { sFormatHm(c.sec, o); }), c.hm);
  }
  // The time and the milliseconds are checked separately: 1000 ms stars only the last field, and
  // 400000 s only the first three.
  EXPECT_EQ(formatted(TAL_HMSMS_BYTES, [](char *o) { sFormatHmsMs(0, 1000, o); }), "00:00:00.***");
  EXPECT_EQ(formatted(TAL_HMSMS_BYTES, [](char *o) { sFormatHmsMs(45005, 7, o); }), "12:30:05.007");
  EXPECT_EQ(formatted(TAL_HMSMS_BYTES, [](char *o) { sFormatHmsMs(400000, 999, o); }), "**:**:**.999");

  EXPECT_EQ(formatted(TAL_DATE_BYTES, [](char *o) { sFormatDate(2004, 1, 5, o); }), " 5 JAN 2004");
  EXPECT_EQ(formatted(TAL_DATE_BYTES, [](char *o) { sFormatDate(2004, 13, 17, o); }), "17 xxx 2004");
  // The field widths are fixed, so a five-digit year keeps its first four digits and an unknown
  // month becomes "xxx". The day is padded with a space, the year with zeros.
  EXPECT_EQ(formatted(TAL_DATE_BYTES, [](char *o) { sFormatDate(12345, 0, 5, o); }), " 5 xxx 1234");
  EXPECT_EQ(formatted(TAL_DATE_BYTES, [](char *o) { sFormatDate(33, 12, 31, o); }), "31 DEC 0033");

  ymds_time t = ymds(2004, 3, 17, 45005, 0x1C00 | 250);
  EXPECT_EQ(formatted(TAL_YMDSMS_BYTES, [&](char *o) { sFormatYmdsMs(&t, o); }), "12:30:05.250 17 MAR 2004");
  EXPECT_EQ(formatted(TAL_YMDSHMS_BYTES, [&](char *o) { sFormatYmdsHms(&t, o); }), "12:30:05 17 MAR 2004");
  EXPECT_EQ(formatted(TAL_YMDSHM_BYTES, [&](char *o) { sFormatYmdsHm(&t, o); }), "12:30 17 MAR 2004");
  // The 250999 us are cut to 250 ms and the flags above them are not printed, so both record forms
  // give the same text for the same time.
  ymds_wide w = {2004, 3, 7, 45005, (7u << 20) | 250999u};
  EXPECT_EQ(formatted(TAL_YMDSMS_BYTES, [&](char *o) { sFormatWideMs(&w, o); }), "12:30:05.250  7 MAR 2004");
  EXPECT_EQ(formatted(TAL_YMDSHMS_BYTES, [&](char *o) { sFormatWideHms(&w, o); }), "12:30:05  7 MAR 2004");
  EXPECT_EQ(formatted(TAL_YMDSHM_BYTES, [&](char *o) { sFormatWideHm(&w, o); }), "12:30  7 MAR 2004");
  // 1001 still fits the 10 millisecond bits, so it is a bad value and not a flag. Each bad field
  // is replaced on its own and the good ones stay readable.
  ymds_time bad = ymds(2004, 0, 1, 400000, 1001);
  EXPECT_EQ(formatted(TAL_YMDSMS_BYTES, [&](char *o) { sFormatYmdsMs(&bad, o); }), "**:**:**.***  1 xxx 2004");
}

TEST(TimeText, MonthNames) {
  EXPECT_STREQ(sMonthName(1), "JAN");
  EXPECT_STREQ(sMonthName(12), "DEC");
  EXPECT_STREQ(sMonthName(0), "xxx");
  EXPECT_STREQ(sMonthName(13), "xxx");
  struct {
    const char *text;
    int month;
  } cases[] = {{"JAN", 1}, {"mar", 3}, {"December", 12}, {"sEp", 9}, {"Xyz", 0},
               {"", 0},    {"ja", 0},  {nullptr, 0}};
  // The first three letters decide, in either case, so "December" is found by "Dec". Shorter,
  // unknown or null names give 0, which sMonthName turns into "xxx".
  for (auto c : cases) EXPECT_EQ(iMonthFromName(c.text), c.month) << (c.text ? c.text : "(null)");
}

TEST(TimeText, Parsers) {
  struct {
    const char *text;
    int sec;
  } hms[] = {{"12:30:05", 45005}, {"1 2", 3720}, {"", 0}, {"1:2:3:4", 3723}, {"::7", 7 * 3600},   // runs of separators make one: "7" is the first field
             {"00:00:00.999", 0}};
  // Fields fill hours, minutes and seconds from the left, and missing ones count as 0: "1 2" is
  // 3600 + 120 = 3720. Anything after the third field is ignored, which is why ".999" adds
  // nothing.
  for (auto c : hms) EXPECT_EQ(iParseHms(c.text), c.sec) << c.text;

  for (const char *text : {"12:30:05 17 MAR 2004", "12.30.05,17,mar,2004", "12:30:05 17 March 2004 extra"}) {
    // Each field starts with a value that differs from the expected one, so a field left unwritten
    // shows up. The text has no milliseconds or flags, so imills must stay.
    ymds_time t = ymds(1, 1, 1, 1, 0x800 | 3);
    EXPECT_EQ(iParseYmds(text, &t), 1) << text;
    EXPECT_EQ(show(t), show(ymds(2004, 3, 17, 45005, 0x800 | 3))) << text;
  }
  ymds_time t = ymds(2004, 3, 17, 45005, 0x800 | 3);
  // Without seconds the text has five fields instead of six. The call returns 0 and clears the
  // date and the second, so no caller goes on with the old time; imills still stays.
  EXPECT_EQ(iParseYmds("12:30 17 MAR 2004", &t), 0);
  EXPECT_EQ(show(t), show(ymds(0, 0, 0, 0, 0x800 | 3)));
  t = ymds(2004, 3, 17, 45005);
  // 25 * 3600 + 61 * 60 + 61 = 93721 is stored as it stands, the unknown month becomes 0, and year
  // 99 is not expanded to 1999. Callers must check ranges themselves.
  iParseYmds("25:61:61 40 FOO 99", &t);   // no range checks
  EXPECT_EQ(show(t), show(ymds(99, 0, 40, 25 * 3600 + 61 * 60 + 61)));
}

TEST(TimeText, ZoneNames) {
  struct {
    const char *name;
    int west;
    uint16_t imills;
    const char *want;
  } cases[] = {
      {"CEST", -60, 0x1400, "CEST"},   {"CET", -60, 0x800, "UTC"},   {"ABCDEFGHIJ", 0, 0, "ABCDEFG"},
      {"A B", 0, 0, "A"},              {"", 300, 0, "-05"},          {"", -120, 0, "+02"},
      {" X", 0, 0, "+00"},             {"", 1200, 0, "???"},         {nullptr, -1020, 0, "+17"},
      {"", 1080, 0, "???"},
  };
  for (auto c : cases) {
    char out[16];
    memset(out, '#', sizeof out);
    FormatTzName(out, c.name, c.west, c.imills);
    EXPECT_STREQ(out, c.want) << (c.name ? c.name : "(null)") << " " << c.west;
  }
}

// The wall clock under test.
struct timeval g_now;
int fake_clock(struct timeval *now) {
  *now = g_now;
  return 0;
}
// The extra 321 us show that the millisecond clock drops the fraction while the raw time keeps it.
// ms must not be negative, or tv_usec would be too.
void set_now(long long ms) {
  g_now.tv_sec = ms / 1000;
  g_now.tv_usec = static_cast<long>(ms % 1000) * 1000 + 321;
}

// GetTimeMs remembers its last result between calls, so each step below builds on the one before
// and the order cannot be changed.
TEST(Clock, HoldsAcrossShortStepBackFollowsLongOne) {
  tal_set_wallclock(fake_clock);
  const long long base = 1100000000000LL;   // ms since 1970
  set_now(base);
  uint32_t v0 = GetTimeMs();
  // The base needs more than 32 bits, so the clock gives its low 32 bits. Callers must subtract
  // readings as unsigned numbers and not compare them directly.
  EXPECT_EQ(v0, static_cast<uint32_t>(base));
  set_now(base - 30000);   // 30 s back: held
  struct timeval raw;
  EXPECT_EQ(GetTimeMs(&raw), v0);
  EXPECT_EQ(raw.tv_sec, g_now.tv_sec);   // the raw time is the unadjusted one
  EXPECT_EQ(raw.tv_usec, g_now.tv_usec);
  set_now(base - 1);
  EXPECT_EQ(GetTimeMs(), v0);
  set_now(base + 5);   // real time passes the held value
  EXPECT_EQ(GetTimeMs(), v0 + 5);
  set_now(base + 5 - 120000);   // 2 minutes back: followed at once
  EXPECT_EQ(GetTimeMs(), static_cast<uint32_t>(base + 5 - 120000));
  // This step is measured from the value just followed, not from base. Exactly 60000 ms counts as
  // a long step; only shorter ones are held.
  set_now(base + 5 - 120000 - 60000);   // exactly 60 s back: followed
  EXPECT_EQ(GetTimeMs(), static_cast<uint32_t>(base + 5 - 180000));
  uint32_t mark = 0;
  EXPECT_EQ(MarkTimeMs(&mark), static_cast<uint32_t>(base + 5 - 180000));
  EXPECT_EQ(mark, static_cast<uint32_t>(base + 5 - 180000));
  tal_set_wallclock(nullptr);
}

TEST(Clock, ElapsedClamp) {
  EXPECT_EQ(ElapsedMsClamp(static_cast<uint32_t>(-60000)), static_cast<uint32_t>(-60000));
  // 0xFFFF15A1 is -59999 as a 32-bit difference, a step back of less than 60 s, and counts as no
  // time elapsed. At -60000, or 0xFFFF15A0, the value passes unchanged, the same limit that
  // GetTimeMs uses for holding.
  EXPECT_EQ(ElapsedMsClamp(0xFFFF15A1u), 0u);
  EXPECT_EQ(ElapsedMsClamp(0xFFFFFFFFu), 0u);
  EXPECT_EQ(ElapsedMsClamp(0xFFFF15A0u), 0xFFFF15A0u);
  EXPECT_EQ(ElapsedMsClamp(0), 0u);
  EXPECT_EQ(ElapsedMsClamp(40), 40u);
}

TEST(Clock, CurrentTimeRecordsUseTheWallClock) {
  zone(CET);
  tal_set_wallclock(fake_clock);
  g_now = {utc_seconds(2004, 7, 1, 12, 0, 0), 250000};
  ymds_time t;
  GetTimeYmds(&t, 0);
  EXPECT_EQ(show(t), show(ymds(2004, 7, 1, 14 * 3600, 0x1400 | 250)));
  full_time_spec f;
  GetFullTimeSpec(&f, 1);
  EXPECT_EQ(show(f.Ymds), show(ymds(2004, 7, 1, 12 * 3600, 0x1800 | 250)));
  EXPECT_EQ(f.tv_sec, g_now.tv_sec);
  tal_set_wallclock(nullptr);
}

// The clock setter under test: records what would be set, fails as told.
std::vector<struct timeval> g_set;
int g_failures = 0;
// Every attempt is recorded, refused ones too, so the size of g_set counts the calls and not the
// successes. errno is set before returning -1 because the caller builds its status from it.
int fake_setter(const struct timeval *when) {
  g_set.push_back(*when);
  if (g_failures > 0) {
    --g_failures;
    errno = EPERM;
    return -1;
  }
  return 0;
}

class SetTime : public ::testing::Test {
protected:
  void SetUp() override {
    // With no message files to be found there, the status text falls back to plain numbers, which
    // RefusedSettingGivesErrnoStatus expects word for word.
    setenv("TAVO_NLS", "/nonexistent/", 1);
    g_set.clear();
    g_failures = 0;
    tal_set_clock_setter(fake_setter);
    zone(CET);
  }
  void TearDown() override { tal_set_clock_setter(nullptr); }
};

TEST_F(SetTime, UtcAndLocalRecordsGiveTheRightInstant) {
  ymds_time utc = ymds(2004, 3, 17, 45005, 0x800 | 250);
  EXPECT_EQ(SetTimeYmds(&utc), TAL_SUCCESS);
  ASSERT_EQ(g_set.size(), 1u);
  EXPECT_EQ(g_set[0].tv_sec, utc_seconds(2004, 3, 17, 12, 30, 5));
  EXPECT_EQ(g_set[0].tv_usec, 250000);

  // A local record is taken as standard time, even in summer.
  ymds_time local = ymds(2004, 7, 1, 12 * 3600, 0x1400);
  // The daylight saving flags are ignored here: 12:00 minus the standard hour is 11:00 UTC.
  // YmdsLocalToUtc would take off two hours for the same record.
  EXPECT_EQ(SetTimeYmds(&local), TAL_SUCCESS);
  ASSERT_EQ(g_set.size(), 2u);
  EXPECT_EQ(g_set[1].tv_sec, utc_seconds(2004, 7, 1, 11, 0, 0));

  // A UTC record just after midnight crosses back into the previous day.
  ymds_time early = ymds(2004, 1, 1, 10, 0x800);
  tal_status st;
  // The one-hour offset of the zone must not leak into a UTC record: second 10 of 1 January stays
  // 00:00:10 UTC on that day.
  EXPECT_EQ(iYmdsToTimeT(&early, &st), utc_seconds(2004, 1, 1, 0, 0, 10));
  EXPECT_EQ(st, TAL_SUCCESS);
}

TEST_F(SetTime, RefusedSettingGivesErrnoStatus) {
  ymds_time t = ymds(2004, 3, 17, 45005, 0x800);
  // A refused setting is tried once more, hence two recorded calls for one success. With two
  // refusals, below, the error is returned.
  g_failures = 1;   // refused once, then allowed (as root would be)
  EXPECT_EQ(SetTimeYmds(&t), TAL_SUCCESS);
  EXPECT_EQ(g_set.size(), 2u);

  g_failures = 2;
  tal_status st = SetTimeYmds(&t);
  // The code holds facility 0x6B = 107 above message 0x64 = 100. The message number is errno plus
  // 99: EPERM is 1 and gives 100.
  EXPECT_EQ(tal_status_code(st), 0x6B0064);   // EPERM
  char text[TAL_STATUS_TEXT_SIZE];
  EXPECT_STREQ(tal_status_text(st, 0, nullptr, text), "Message #100, Facility #107. <SetTimeYmds()>");
}

TEST_F(SetTime, BadRecordsNeverReachTheClock) {
  // Each record breaks one limit only: month 1..12, day 1..31, second up to 86399, millisecond up
  // to 999. A failure thus points to the check that is missing.
  for (ymds_time bad : {ymds(2004, 13, 1, 0), ymds(2004, 0, 1, 0), ymds(2004, 1, 0, 0),
                        ymds(2004, 1, 32, 0), ymds(2004, 1, 1, 86400), ymds(2004, 1, 1, 0, 1000)}) {
    tal_status st = SetTimeYmds(&bad);
    EXPECT_EQ(tal_status_code(st), 0x6B0079) << show(bad);   // EINVAL
  }
  // No attempt was recorded, so the ranges are checked before the setter is called.
  EXPECT_TRUE(g_set.empty());
}

} // namespace

namespace {
int fixed_clock(struct timeval *now) {
  now->tv_sec = 1073260800 + 3 * 3600 + 4 * 60 + 5;  // 5 JAN 2004 03:04:05 UTC
  now->tv_usec = 7000;
  return 0;
}
} // namespace

TEST(LogStamp, DayMonthTimeAndMilliseconds) {
  setenv("TZ", "UTC0", 1);
  tzset();
  tal_set_wallclock(fixed_clock);
  char stamp[TAL_LOG_STAMP_BYTES];
  // Unlike sFormatDate, the stamp pads the day with a zero and has no year. The 7000 us appear as
  // ".007".
  EXPECT_STREQ(sFormatLogStamp(stamp), "05-JAN 03:04:05.007");
  tal_set_wallclock(nullptr);
}
