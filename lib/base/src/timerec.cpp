// ymds_time records: from Unix time, the wide form, UTC from local, carries
// into the date, comparisons and saturating differences.
#include <cstring>

#include "tal/timerec.h"

namespace {

// Builds calendar records from Unix time, shifts them by seconds or milliseconds, and compares or
// subtracts them. A record holds a date, the seconds of its day, and a word with milliseconds in
// the low bits and zone flags above. Shifts that leave the day, and differences between days, go
// through mktime under the local rules. Comparisons and differences ignore the flags, so both
// records must be in the same time base.
constexpr int32_t MAX_DIFF_SEC = 31622400;      // 366 days
// In milliseconds this still fits a signed 32-bit result.
constexpr int32_t MAX_DIFF_MS = 1814400000;     // 21 days

// dst needs 8 bytes: up to seven characters and the terminator. A null src gives an empty name.
void copy_zone(char *dst, const char *src) {
  size_t n = src ? strnlen(src, 7) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Unix seconds of a record's date and time of day under the local rules,
// daylight saving not known.  Whole days of an isec of 86400 or more drop.
time_t local_seconds(const ymds_time *t) {
  struct tm tm = {};
  tm.tm_year = t->iyear - 1900;
  tm.tm_mon = t->imon - 1;
  tm.tm_mday = t->iday;
  tm.tm_hour = static_cast<int>((t->isec / 3600) % 24);
  tm.tm_min = static_cast<int>((t->isec % 3600) / 60);
  tm.tm_sec = static_cast<int>(t->isec % 60);
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Leaves imills alone, so callers may set milliseconds and flags before or after.
void set_date(ymds_time *t, const struct tm &tm) {
  t->iyear = static_cast<uint16_t>(tm.tm_year + 1900);
  t->imon = static_cast<uint16_t>(tm.tm_mon + 1);
  t->iday = static_cast<uint16_t>(tm.tm_mday);
  t->isec = static_cast<uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

// Compares instead of subtracting, because an unsigned difference would wrap.
int cmp(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

} // namespace

void GetTimeYmds(ymds_time *out, int utc) {
  full_time_spec f;
  GetFullTimeSpec(&f, utc);
  *out = f.Ymds;
}

void GetFullTimeSpec(full_time_spec *out, int utc) {
  struct timeval now;
  tal_wallclock(&now);
  FullTimeSpecFromTimeval(out, &now, utc);
}

void FullTimeSpecFromTimeval(full_time_spec *out, const struct timeval *when, int utc) {
  memset(out, 0, sizeof *out);
  out->tv_sec = static_cast<int32_t>(when->tv_sec);
  out->tv_usec = static_cast<int32_t>(when->tv_usec);
  time_t t = when->tv_sec;

  // localtime_r need not set timezone and tzname, which are read below.
  tzset();
  struct tm local;
  localtime_r(&t, &local);
  bool dst = local.tm_isdst > 0;
  copy_zone(out->sLocalTZName, local.tm_zone ? local.tm_zone : tzname[dst ? 1 : 0]);
  if (dst) out->Ymds.imills |= YMDS_FLG_ZONE_DST;
  // timezone is the standard offset without daylight saving; one hour east of UTC gives -60.
  out->iLocalWest = static_cast<int16_t>(timezone / 60);

  struct tm use = local;
  if (utc) {
    gmtime_r(&t, &use);
    out->iMinutesWest = 0;
    copy_zone(out->sRecordTZName, "UTC");
    out->Ymds.imills |= YMDS_FLG_UTC;
  } else {
    out->iMinutesWest = out->iLocalWest;
    copy_zone(out->sRecordTZName, out->sLocalTZName);
    if (dst) out->Ymds.imills |= YMDS_FLG_LOCAL_DST;
  }
  set_date(&out->Ymds, use);
  out->iJulianDay = static_cast<int16_t>(use.tm_yday);
  out->Ymds.imills |= static_cast<uint16_t>((when->tv_usec / 1000) & YMDS_MS_MASK);

  // Days from 1 January 1900 to 1 January of the year (Gregorian), plus the
  // day of the year, less 70 x 365: so 1 January 1970 is day 17.
  int y = use.tm_year;
  // The current year's leap day is already in tm_yday, so the divisions count earlier years only.
  // For 1 January 2001, y is 101 and they give 25 - 1 + 1 = 25 leap days, making day 11340.
  out->iRelDay = 365 * y + (y - 1) / 4 - (y - 1) / 100 + (y + 299) / 400 + use.tm_yday - 25550;
}

void YmdsFromTimeT(ymds_time *out, time_t t, int ms, int utc) {
  memset(out, 0, sizeof *out);
  uint16_t flags = static_cast<uint16_t>(ms & YMDS_MS_MASK);
  struct tm tm;
  if (utc) {
    gmtime_r(&t, &tm);
    flags |= YMDS_FLG_UTC;
  } else {
    localtime_r(&t, &tm);
    if (tm.tm_isdst > 0) flags |= YMDS_FLG_LOCAL_DST | YMDS_FLG_ZONE_DST;
  }
  out->imills = flags;
  set_date(out, tm);
}

void YmdsToWide(ymds_wide *out, const ymds_time *in) {
  out->year = in->iyear;
  out->month = in->imon;
  out->day = in->iday;
  out->sec = in->isec;
  // Milliseconds times 1000 stay below 2^20, so the flags fit above them from bit 20 and
  // WideToYmds can split them again.
  out->usec = (in->imills & YMDS_MS_MASK) * 1000u | static_cast<uint32_t>(in->imills >> 10) << 20;
}

void WideToYmds(ymds_time *out, const ymds_wide *in) {
  out->iyear = static_cast<uint16_t>(in->year);
  out->imon = static_cast<uint16_t>(in->month);
  out->iday = static_cast<uint16_t>(in->day);
  out->isec = in->sec;
  // Microseconds short of a whole millisecond are dropped.
  out->imills = static_cast<uint16_t>((in->usec >> 20) * 1024u | (in->usec & 0xFFFFF) / 1000u);
}

void YmdsLocalToUtc(ymds_time *out, const ymds_time *in, int minutesWest) {
  *out = *in;
  if (in->imills & YMDS_FLG_UTC) return;
  if (in->imills & YMDS_FLG_LOCAL_DST) {
    out->imills &= static_cast<uint16_t>(~YMDS_FLG_LOCAL_DST);
    // Daylight saving puts local time one hour further east. With minutesWest -60, 14:00 in summer
    // moves by -120 minutes to 12:00 UTC.
    minutesWest -= 60;
  }
  YmdsAddSeconds(minutesWest * 60, out);
  out->imills |= YMDS_FLG_UTC;
}

void YmdsAddSeconds(int seconds, ymds_time *t) {
  // A sum below zero wraps to a huge value, so one test catches both directions: 100 - 200 gives
  // 4294967196 and takes the calendar path.
  uint32_t sum = t->isec + static_cast<uint32_t>(seconds);
  if (sum <= 86399) {
    t->isec = sum;
    return;
  }
  time_t u = local_seconds(t) + seconds;
  struct tm tm;
  localtime_r(&u, &tm);
  set_date(t, tm);
}

void YmdsAddMs(int ms, ymds_time *t) {
  // The remainder takes the sign of ms. Adding -1500 to a record at 200 ms gives n = -300 and s =
  // -1, corrected to 700 and -2.
  int n = ms % 1000 + (t->imills & YMDS_MS_MASK);
  int s = ms / 1000;
  if (n < 0) {
    n += 1000;
    --s;
  } else if (n >= 1000) {
    n -= 1000;
    ++s;
  }
  t->imills = static_cast<uint16_t>((t->imills & ~YMDS_MS_MASK) | n);
  YmdsAddSeconds(s, t);
}

int iYmdsCompare(const ymds_time *a, const ymds_time *b) {
  if (int c = cmp(a->iyear, b->iyear)) return c;
  if (int c = cmp(a->imon, b->imon)) return c;
  if (int c = cmp(a->iday, b->iday)) return c;
  return cmp(a->isec, b->isec);
}

int iYmdsCompareMs(const ymds_time *a, const ymds_time *b) {
  if (int c = iYmdsCompare(a, b)) return c;
  return cmp(a->imills & YMDS_MS_MASK, b->imills & YMDS_MS_MASK);
}

int iWideCompare(const ymds_wide *a, const ymds_wide *b) {
  if (int c = cmp(a->year, b->year)) return c;
  if (int c = cmp(a->month, b->month)) return c;
  if (int c = cmp(a->day, b->day)) return c;
  if (int c = cmp(a->sec, b->sec)) return c;
  return cmp(a->usec & 0xFFFFF, b->usec & 0xFFFFF);
}

int32_t iYmdsDiffSec(const ymds_time *a, const ymds_time *b) {
  // Within one day no calendar lookup is needed; the unsigned difference becomes negative in the
  // cast when a is earlier.
  if (a->iyear == b->iyear && a->imon == b->imon && a->iday == b->iday)
    return static_cast<int32_t>(a->isec - b->isec);
  int years = a->iyear - b->iyear;
  // Three calendar years apart is always more than 366 days, so the limit applies without calling
  // mktime.
  if (years <= -3) return -MAX_DIFF_SEC;
  if (years >= 3) return MAX_DIFF_SEC;
  long long d = static_cast<long long>(local_seconds(a)) - local_seconds(b);
  if (d < -MAX_DIFF_SEC) return -MAX_DIFF_SEC;
  if (d > MAX_DIFF_SEC) return MAX_DIFF_SEC;
  return static_cast<int32_t>(d);
}

int32_t iYmdsDiffMs(const ymds_time *a, const ymds_time *b) {
  int32_t s = iYmdsDiffSec(a, b);
  int32_t m = (a->imills & YMDS_MS_MASK) - (b->imills & YMDS_MS_MASK);
  // Giving both parts the same sign keeps the limit test exact: 1814400 s and -1 ms become 1814399
  // s and 999 ms, which is still within range.
  if (s > 0 && m < 0) --s, m += 1000;
  if (s < 0 && m > 0) ++s, m -= 1000;
  if (s > 1814399) return MAX_DIFF_MS;
  if (s < -1814399) return -MAX_DIFF_MS;
  return s * 1000 + m;
}

int iHmsToSeconds(int16_t h, int16_t m, int16_t s) { return h * 3600 + m * 60 + s; }

// Each part is optional. 90061 splits into 1 day, 1 hour, 1 minute and 1 second; hours wrap at 24
// even when days is null.
void SplitSeconds(uint32_t x, int16_t *days, uint16_t *hours, uint16_t *minutes, uint16_t *secs) {
  if (secs) *secs = static_cast<uint16_t>(x % 60);
  if (minutes) *minutes = static_cast<uint16_t>((x / 60) % 60);
  if (hours) *hours = static_cast<uint16_t>((x / 3600) % 24);
  if (days) *days = static_cast<int16_t>(x / 86400);
}

// Two-digit years pivot at 50: 49 gives 2049, 50 gives 1950 and 100 gives 2000. Anything outside 0
// to 100 gives 0.
int iFullYear(int y) {
  if (y < 0 || y > 100) return 0;
  return y < 50 ? 2000 + y : 1900 + y;
}
