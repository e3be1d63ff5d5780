// The millisecond clock, the wall-clock and clock-setter seams, and setting
// the system clock from a ymds_time.
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tal/process.h"
#include "tal/timerec.h"

namespace {

int wallclock_system(struct timeval *now) { return gettimeofday(now, nullptr); }
int setter_system(const struct timeval *when) { return settimeofday(when, nullptr); }

std::atomic<tal_wallclock_fn> g_wallclock{wallclock_system};
std::atomic<tal_clock_setter_fn> g_setter{setter_system};

// Process-wide, shared by all threads.
std::atomic<uint32_t> g_lastMs{0};
std::atomic<int16_t> g_firstCall{1};

// (value - last) at or above this means the clock went back by 1..59,999 ms.
constexpr uint32_t STEP_BACK_LIMIT = 0xFFFF15A1;

} // namespace

void tal_set_wallclock(tal_wallclock_fn fn) { g_wallclock = fn ? fn : wallclock_system; }
void tal_set_clock_setter(tal_clock_setter_fn fn) { g_setter = fn ? fn : setter_system; }

void tal_wallclock(struct timeval *now) {
  if (g_wallclock.load()(now) != 0) *now = {};
}

uint32_t GetTimeMs(struct timeval *raw) {
  struct timeval now;
  tal_wallclock(&now);
  uint32_t value = static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_usec / 1000);
  uint32_t last = g_lastMs.load();
  if (!g_firstCall.load() && value - last >= STEP_BACK_LIMIT) value = last;
  g_lastMs = value;
  g_firstCall = 0;
  if (raw) *raw = now;
  return value;
}

uint32_t MarkTimeMs(uint32_t *mark) {
  uint32_t v = GetTimeMs();
  if (mark) *mark = v;
  return v;
}

uint32_t ElapsedMsClamp(uint32_t difference) { return difference >= STEP_BACK_LIMIT ? 0 : difference; }

time_t iYmdsToTimeT(const ymds_time *t, tal_status *status) {
  tal_status dummy;
  if (!status) status = &dummy;
  *status = TAL_SUCCESS;
  // A bad record must never reach the clock as some normalised other date.
  if (!t || t->imon < 1 || t->imon > 12 || t->iday < 1 || t->iday > 31 || t->isec > 86399) {
    *status = tal_errno_status_args(EINVAL, 1, "SetTimeYmds()");
    return -1;
  }
  ymds_time c = *t;
  if (c.imills & YMDS_FLG_UTC) {
    tzset();
    YmdsAddSeconds(-static_cast<int>(timezone), &c);   // UTC to local standard time
  }
  int16_t days;
  uint16_t h, m, s;
  SplitSeconds(c.isec, &days, &h, &m, &s);
  struct tm tm = {};
  tm.tm_year = c.iyear - 1900;
  tm.tm_mon = c.imon - 1;
  tm.tm_mday = c.iday;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = 0;   // a local record is always taken as standard time
  errno = 0;
  time_t r = mktime(&tm);
  if (r == static_cast<time_t>(-1) && errno) *status = tal_errno_status_args(errno, 1, "SetTimeYmds()");
  return r;
}

tal_status SetTimeYmds(const ymds_time *t) {
  tal_status st;
  time_t secs = iYmdsToTimeT(t, &st);
  if (!tal_ok(st)) return st;
  if ((t->imills & YMDS_MS_MASK) > 999) return tal_errno_status_args(EINVAL, 1, "SetTimeYmds()");
  struct timeval when;
  when.tv_sec = secs;
  when.tv_usec = (t->imills & YMDS_MS_MASK) * 1000;
  tal_clock_setter_fn set = g_setter.load();
  if (set(&when) == 0) return TAL_SUCCESS;

  tal_status noted = tal_errno_status_args(errno, 1, "SetTimeYmds()");
  if (!tal_ok(tal_become_root())) return noted;
  st = set(&when) == 0 ? TAL_SUCCESS : tal_errno_status_args(errno, 1, "SetTimeYmds()");
  tal_status back = tal_become_operator();
  if (tal_ok(back) || !tal_ok(st)) return st;
  // The clock is set but the process is left as root: say so.
  return errno ? tal_errno_status_args(errno, 1, "SetTimeYmds()") : back;
}
