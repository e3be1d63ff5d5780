// Time records and clocks: the millisecond clock, the ymds_time record and
// its wide and full forms, carries, differences, text forms and parsers,
// and setting the system clock.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tal/status.h"

// imills: bits 0-9 milliseconds, then these flags.
constexpr uint16_t YMDS_MS_MASK = 0x3FF;
constexpr uint16_t YMDS_FLG_LOCAL_DST = 0x400;   // the time is local daylight-saving time
constexpr uint16_t YMDS_FLG_UTC = 0x800;         // the time is UTC
constexpr uint16_t YMDS_FLG_ZONE_DST = 0x1000;   // the local zone was on daylight-saving time

// 12 bytes, shared through files and shared memory.
struct ymds_time {
  uint32_t isec;     // seconds of the day, 0..86399
  uint16_t imills;   // milliseconds and flags (above)
  uint16_t iyear;    // four digits
  uint16_t imon;     // 1..12
  uint16_t iday;     // 1..31
};
static_assert(sizeof(ymds_time) == 12);
static_assert(offsetof(ymds_time, imills) == 4 && offsetof(ymds_time, iday) == 10);

struct full_time_spec {
  ymds_time Ymds;         // in the zone the caller asked for
  char sLocalTZName[8];   // local zone name in effect at that instant
  char sRecordTZName[8];  // zone of Ymds: "UTC" or the local name
  int32_t tv_sec;         // Unix seconds
  int32_t tv_usec;        // 0..999999
  int32_t iRelDay;        // day number; 1 January 1970 is 17
  int16_t iMinutesWest;   // of the zone of Ymds, 0 for UTC
  int16_t iLocalWest;     // of the local standard zone
  int16_t iJulianDay;     // day of the year from 0
  int16_t pad;
};
static_assert(sizeof(full_time_spec) == 48);
static_assert(offsetof(full_time_spec, tv_sec) == 28 && offsetof(full_time_spec, iJulianDay) == 44);

// year, month, day, seconds of the day, then microseconds in bits 0-19 with
// the six flag bits of imills (its bits 10-15) in bits 20-25.
struct ymds_wide {
  uint32_t year;
  uint32_t month;
  uint32_t day;
  uint32_t sec;
  uint32_t usec;
};
static_assert(sizeof(ymds_wide) == 20);

// Clock.  The value wraps about every 49.7 days; a step back of the wall
// clock by less than a minute holds the value, a longer one is followed.
uint32_t GetTimeMs(struct timeval *raw = nullptr);
uint32_t MarkTimeMs(uint32_t *mark);
uint32_t ElapsedMsClamp(uint32_t difference);

// Current time and conversions.  utc = 0 asks for local time.
void GetTimeYmds(ymds_time *out, int utc);
void GetFullTimeSpec(full_time_spec *out, int utc);
void FullTimeSpecFromTimeval(full_time_spec *out, const struct timeval *when, int utc);
void YmdsFromTimeT(ymds_time *out, time_t t, int ms, int utc);
void YmdsToWide(ymds_wide *out, const ymds_time *in);
void WideToYmds(ymds_time *out, const ymds_wide *in);
void YmdsLocalToUtc(ymds_time *out, const ymds_time *in, int minutesWest);

// Arithmetic (carries follow the local zone's rules) and comparison.
void YmdsAddSeconds(int seconds, ymds_time *t);
void YmdsAddMs(int ms, ymds_time *t);
int iYmdsCompare(const ymds_time *a, const ymds_time *b);
int iYmdsCompareMs(const ymds_time *a, const ymds_time *b);
int iWideCompare(const ymds_wide *a, const ymds_wide *b);
int32_t iYmdsDiffSec(const ymds_time *a, const ymds_time *b);   // clamped to +-366 days
int32_t iYmdsDiffMs(const ymds_time *a, const ymds_time *b);    // clamped to +-21 days
int iHmsToSeconds(int16_t h, int16_t m, int16_t s);
void SplitSeconds(uint32_t seconds, int16_t *days, uint16_t *hours, uint16_t *minutes,
                  uint16_t *secs);
int iFullYear(int twoDigitYear);

// Text.  Each formatter writes a fixed number of bytes, terminator included.
constexpr size_t TAL_DATE_BYTES = 12;     // " 5 JAN 2004"
constexpr size_t TAL_HMS_BYTES = 9;       // "hh:mm:ss"
constexpr size_t TAL_HM_BYTES = 6;        // "hh:mm"
constexpr size_t TAL_HMSMS_BYTES = 13;    // "hh:mm:ss.mmm"
constexpr size_t TAL_YMDSMS_BYTES = 25;   // "hh:mm:ss.mmm dd MON yyyy"
constexpr size_t TAL_YMDSHMS_BYTES = 21;  // "hh:mm:ss dd MON yyyy"
constexpr size_t TAL_YMDSHM_BYTES = 18;   // "hh:mm dd MON yyyy"
constexpr size_t TAL_TZNAME_BYTES = 8;

const char *sMonthName(int month);
int iMonthFromName(const char *text);
char *sFormatDate(int year, int month, int day, char *out);
char *sFormatHms(int seconds, char *out);
char *sFormatHm(int seconds, char *out);
char *sFormatHmsMs(int seconds, uint16_t ms, char *out);
char *sFormatYmdsMs(const ymds_time *t, char *out);
char *sFormatYmdsHms(const ymds_time *t, char *out);
char *sFormatYmdsHm(const ymds_time *t, char *out);
char *sFormatWideMs(const ymds_wide *t, char *out);
char *sFormatWideHms(const ymds_wide *t, char *out);
// The stamp that begins the suite's log lines: "dd-MON hh:mm:ss.mmm" of the local time now.
constexpr size_t TAL_LOG_STAMP_BYTES = 20;
char *sFormatLogStamp(char *out);
char *sFormatWideHm(const ymds_wide *t, char *out);
int iParseHms(const char *text);
// "hh:mm:ss dd MON yyyy" (separators any of " :,."); 1 when six fields were
// found, else 0 with the date and time zeroed.
int iParseYmds(const char *text, ymds_time *out);
char *FormatTzName(char *out, const char *zoneName, int minutesWest, uint16_t imills);

// Clock setting.
tal_status SetTimeYmds(const ymds_time *t);
time_t iYmdsToTimeT(const ymds_time *t, tal_status *status);

// Seams of the clock: the wall-clock reader under GetTimeMs and the full
// time records, and the setter under SetTimeYmds.  Null restores
// gettimeofday and settimeofday.  Tests replace them; programs never do.
using tal_wallclock_fn = int (*)(struct timeval *now);
using tal_clock_setter_fn = int (*)(const struct timeval *when);
void tal_set_wallclock(tal_wallclock_fn fn);
void tal_set_clock_setter(tal_clock_setter_fn fn);
// The wall clock through the seam.
void tal_wallclock(struct timeval *now);
