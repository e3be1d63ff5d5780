// Archive file names: built from the pulse information and first pulse,
// parsed back into an inventory entry.
#include "archive_name.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dtmask.h"

namespace {

// Graphic characters other than '.' and '/', at most 16; "X" when none.
void clean_name(char out[17], const char *src, size_t srcMax) {
  int n = 0;
  for (size_t i = 0; i < srcMax && src[i] && n < 16; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (isgraph(c) && c != '.' && c != '/') out[n++] = static_cast<char>(c);
  }
  if (n == 0) out[n++] = 'X';
  out[n] = '\0';
}

// Reads exactly `digits` decimal digits; false when they are not there.
bool read_digits(const char *&p, int digits, int *out) {
  int v = 0;
  for (int i = 0; i < digits; ++i, ++p) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    v = v * 10 + (*p - '0');
  }
  *out = v;
  return true;
}

// A whole field as a decimal number.
bool read_number(const char *field, long *out) {
  if (!*field) return false;
  char *end = nullptr;
  long v = strtol(field, &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

} // namespace

// The resolution comes from the pulse information of a file or of the
// stream: one that is not a number gives 0, and the kilometres are kept
// within the inventory's signed 16-bit field (converting a larger double to
// int is undefined).
int iTsRangeKm(const zel8PulseInfo *info) {
  for (int b = 8191; b >= 0; --b) {
    if (!(info->iRangeMask[b / 16] & (1u << (b % 16)))) continue;
    double km = std::floor(b * static_cast<double>(info->fRangeMaskRes) * 0.001 + 0.5);
    if (std::isnan(km)) return 0;
    return static_cast<int>(std::clamp(km, static_cast<double>(INT16_MIN), static_cast<double>(INT16_MAX)));
  }
  return 0;
}

void sTsFileName(const zel8PulseInfo *info, const zel8PulseHdr *hdr, char *out, size_t size) {
  char site[17], task[17], pol[8];
  clean_name(site, info->sSiteName, sizeof info->sSiteName);
  clean_name(task, info->taskID.sTaskName, sizeof info->taskID.sTaskName);
  sPolarizationName(pol, info->iPolarization);
  if (strlen(pol) == 1 && hdr->iVIQPerBin == 2) strcat(pol, "2");
  time_t t = static_cast<time_t>(hdr->iTimeUTC);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char date[40], hms[40], ms[16];
  snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  snprintf(hms, sizeof hms, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  snprintf(ms, sizeof ms, "%03d", hdr->iMSecUTC);
  snprintf(out, size, "%s.%s.%s.%s.%s.%d.%s.%d", site, date, hms, ms, task, info->taskID.iSweep, pol,
           iTsRangeKm(info));
}

void iInventoryEntryFromName(TsVaultInventoryEntry *e, const char *name) {
  memset(e, 0, sizeof *e);
  size_t len = strlen(name);
  memcpy(e->sName, name, len < 67 ? len : 67);
  if (len > 67) {
    e->iFlags = TS_INV_TOO_LONG;
    return;
  }
  if (strcmp(name, TS_VAULT_TITLE_FILE) == 0) {
    e->iFlags = TS_INV_TITLE;
    return;
  }
  if (name[0] == '.') {
    e->iFlags = TS_INV_FOREIGN;
    return;
  }
  // Split at runs of full stops.
  char copy[68];
  memcpy(copy, name, len + 1);
  char *fields[8] = {};
  int n = 0;
  char *save = nullptr;
  for (char *f = strtok_r(copy, ".", &save); f && n < 8; f = strtok_r(nullptr, ".", &save)) fields[n++] = f;
  auto fail = [e] { e->iFlags = TS_INV_FOREIGN; };
  // 1 site
  if (n < 1 || strlen(fields[0]) > 16) return fail();
  strcpy(e->sSite, fields[0]);
  // 2 date
  if (n < 2) return fail();
  {
    const char *p = fields[1];
    int y, m, d;
    if (!read_digits(p, 4, &y) || !read_digits(p, 2, &m) || !read_digits(p, 2, &d) || *p) return fail();
    if (y < 1970 || y > 3000 || m < 1 || m > 12 || d < 1 || d > 31) return fail();
    e->StartTime.iyear = static_cast<uint16_t>(y);
    e->StartTime.imon = static_cast<uint16_t>(m);
    e->StartTime.iday = static_cast<uint16_t>(d);
  }
  // 3 time
  if (n < 3) return fail();
  {
    const char *p = fields[2];
    int h, mi, s;
    if (!read_digits(p, 2, &h) || !read_digits(p, 2, &mi) || !read_digits(p, 2, &s) || *p) return fail();
    if (h > 23 || mi > 59 || s > 59) return fail();
    e->StartTime.isec = static_cast<uint32_t>(h * 3600 + mi * 60 + s);
  }
  // 4 milliseconds
  long v = 0;
  if (n < 4 || !read_number(fields[3], &v) || v < 0 || v > 1000) return fail();
  e->StartTime.imills = static_cast<uint16_t>(v & YMDS_MS_MASK);
  // 5 task
  if (n < 5 || strlen(fields[4]) > 16) return fail();
  strcpy(e->sTask, fields[4]);
  // 6 sweep
  if (n < 6 || !read_number(fields[5], &v)) return fail();
  e->iSweep = static_cast<int16_t>(v);
  // 7 polarization
  if (n < 7 || strlen(fields[6]) > 3) return fail();
  strcpy(e->sPolar, fields[6]);
  // 8 range
  if (n < 8 || !read_number(fields[7], &v)) return fail();
  int16_t r = static_cast<int16_t>(v);
  if (r < 0 || r > 10000) return fail();
  e->iRangeKm = r;
}
