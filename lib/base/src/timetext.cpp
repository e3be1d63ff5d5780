// Fixed-width text forms of times and dates, their parsers, month names and
// the zone name shown beside a record.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/timerec.h"

namespace {

// Turns second counts and calendar fields into fixed-width text and reads such text back. The
// record formatters write a time part first, then join puts a blank and the date at a fixed offset
// behind it, so each time form must keep its exact width; times out of range become asterisks of
// that width. Parsers split a bounded local copy and combine the fields. Formatters write into the
// caller's buffer and return it.
constexpr const char *MONTHS[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr uint32_t MAX_HMS = 359999;   // 99:59:59

// Splits a copy of at most maxChars characters at " :,." into up to n fields.
int split_fields(const char *text, size_t maxChars, char *work, char *fields[], int n) {
  // The work buffer needs maxChars + 1 bytes and must outlive the fields, which point into it.
  // Null text counts as empty, and a run of separators acts as one, so no empty field comes back.
  size_t len = text ? strnlen(text, maxChars) : 0;
  if (len) memcpy(work, text, len);
  work[len] = 0;
  int k = 0;
  char *save = nullptr;
  for (char *f = strtok_r(work, " :,.", &save); f && k < n; f = strtok_r(nullptr, " :,.", &save))
    fields[k++] = f;
  return k;
}

// Fields are read as decimal; what they combine to is kept in 32 bits.
long long field_int(const char *f) { return strtol(f, nullptr, 10); }

// The low 20 bits reach 1048575, so the quotient can be as high as 1048; sFormatHmsMs shows
// anything above 999 as asterisks.
uint16_t ms_of(const ymds_wide *t) { return static_cast<uint16_t>((t->usec & 0xFFFFF) / 1000); }

} // namespace

const char *sMonthName(int month) { return month >= 1 && month <= 12 ? MONTHS[month - 1] : "xxx"; }

int iMonthFromName(const char *text) {
  if (!text) return 0;
  char up[4] = {};
  // Three letters decide, in either case: "March" becomes "MAR" and gives 3, while "Ma" matches
  // nothing. The unsigned char cast keeps toupper defined for bytes above 127.
  for (int i = 0; i < 3 && text[i]; ++i) up[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  for (int m = 0; m < 12; ++m)
    if (strcmp(up, MONTHS[m]) == 0) return m + 1;
  return 0;
}

char *sFormatDate(int year, int month, int day, char *out) {
  char work[48] = {};
  snprintf(work, sizeof work, "%2d %s %04d", day, sMonthName(month), year);
  memcpy(out, work, TAL_DATE_BYTES - 1);
  out[TAL_DATE_BYTES - 1] = 0;
  return out;
}

char *sFormatHms(int seconds, char *out) {
  // A negative count becomes a huge unsigned value, so the one comparison below catches both ends
  // of the range.
  uint32_t s = static_cast<uint32_t>(seconds);
  if (s > MAX_HMS)
    memcpy(out, "**:**:**", TAL_HMS_BYTES);
  else
    snprintf(out, TAL_HMS_BYTES, "%02u:%02u:%02u", s / 3600, (s % 3600) / 60, s % 60);
  return out;
}

char *sFormatHm(int seconds, char *out) {
  uint32_t s = static_cast<uint32_t>(seconds);
  if (s > MAX_HMS)
    memcpy(out, "**:**", TAL_HM_BYTES);
  else
    snprintf(out, TAL_HM_BYTES, "%02u:%02u", s / 3600, (s % 3600) / 60);
  return out;
}

char *sFormatHmsMs(int seconds, uint16_t ms, char *out) {
  sFormatHms(seconds, out);
  // Offset 8 is the terminator left by sFormatHms, which fills eight characters even for a bad
  // time.
  if (ms <= 999)
    snprintf(out + 8, TAL_HMSMS_BYTES - 8, ".%03u", static_cast<unsigned>(ms));
  else
    memcpy(out + 8, ".***", 5);
  return out;
}

// time part, a blank, the date
static char *join(char *out, size_t timeChars, int year, int month, int day) {
  // The blank replaces the terminator of the time part, so timeChars must be its exact length.
  out[timeChars] = ' ';
  sFormatDate(year, month, day, out + timeChars + 1);
  return out;
}

char *sFormatYmdsMs(const ymds_time *t, char *out) {
  sFormatHmsMs(static_cast<int>(t->isec), t->imills & YMDS_MS_MASK, out);
  return join(out, 12, t->iyear, t->imon, t->iday);
}

char *sFormatYmdsHms(const ymds_time *t, char *out) {
  sFormatHms(static_cast<int>(t->isec), out);
  return join(out, 8, t->iyear, t->imon, t->iday);
}

char *sFormatYmdsHm(const ymds_time *t, char *out) {
  sFormatHm(static_cast<int>(t->isec), out);
  return join(out, 5, t->iyear, t->imon, t->iday);
}

char *sFormatWideMs(const ymds_wide *t, char *out) {
  sFormatHmsMs(static_cast<int>(t->sec), ms_of(t), out);
  return join(out, 12, static_cast<int>(t->year), static_cast<int>(t->month), static_cast<int>(t->day));
}

char *sFormatWideHms(const ymds_wide *t, char *out) {
  sFormatHms(static_cast<int>(t->sec), out);
  return join(out, 8, static_cast<int>(t->year), static_cast<int>(t->month), static_cast<int>(t->day));
}

char *sFormatWideHm(const ymds_wide *t, char *out) {
  sFormatHm(static_cast<int>(t->sec), out);
  return join(out, 5, static_cast<int>(t->year), static_cast<int>(t->month), static_cast<int>(t->day));
}

int iParseHms(const char *text) {
  char work[16];
  char *f[3];
  int n = split_fields(text, 15, work, f, 3);
  long long v[3] = {0, 0, 0};
  // Fields that are absent stay 0: "12:30" gives 45000. No field is checked against its range.
  for (int i = 0; i < n; ++i) v[i] = field_int(f[i]);
  return static_cast<int>(v[0] * 3600 + v[1] * 60 + v[2]);
}

int iParseYmds(const char *text, ymds_time *out) {
  char work[31];
  char *f[6];
  // Fewer than six fields clears the time and date members and returns 0. The order is hour,
  // minute, second, day, month name, year.
  if (split_fields(text, 30, work, f, 6) < 6) {
    out->isec = 0;
    out->iday = out->imon = out->iyear = 0;
    return 0;
  }
  out->isec = static_cast<uint32_t>(field_int(f[0]) * 3600 + field_int(f[1]) * 60 + field_int(f[2]));
  out->iday = static_cast<uint16_t>(field_int(f[3]));
  out->imon = static_cast<uint16_t>(iMonthFromName(f[4]));
  out->iyear = static_cast<uint16_t>(field_int(f[5]));
  return 1;
}

char *FormatTzName(char *out, const char *zoneName, int minutesWest, uint16_t imills) {
  // The UTC flag wins over a zone name, and the name wins over the offset.
  if (imills & YMDS_FLG_UTC) {
    memcpy(out, "UTC", 4);
    return out;
  }
  int n = 0;
  for (; zoneName && n < 7 && zoneName[n] && isgraph(static_cast<unsigned char>(zoneName[n])); ++n)
    out[n] = zoneName[n];
  out[n] = 0;
  if (n) return out;
  // Minutes count westward, so the sign is turned: 300 gives "-05" and -60 gives "+01". Part hours
  // are cut off, so -330 gives "+05".
  int h = -(minutesWest / 60);
  if (h >= -17 && h <= 17)
    snprintf(out, TAL_TZNAME_BYTES, "%+03d", h);
  else
    memcpy(out, "???", 4);
  return out;
}

char *sFormatLogStamp(char *out) {
  ymds_time now;
  GetTimeYmds(&now, 0);
  char hms[TAL_HMS_BYTES];
  // The remainder holds the day to two digits; a stamp looks like "05-MAR 12:34:56.789".
  snprintf(out, TAL_LOG_STAMP_BYTES, "%2.2d-%s %s.%03d", now.iday % 100, sMonthName(now.imon),
           sFormatHms(static_cast<int>(now.isec), hms), now.imills & YMDS_MS_MASK);
  return out;
}
