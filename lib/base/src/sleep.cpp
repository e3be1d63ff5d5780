// Microsecond pauses: a calibrated busy loop up to one millisecond, whole
// 10 ms ticks (less one) through nanosleep above.
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

volatile uint32_t g_spin = 0;          // one memory update per iteration
std::atomic<uint32_t> g_rate{0};       // iterations per ms, measured once
std::atomic<tal_nanosleep_fn> g_nanosleep{::nanosleep};

constexpr int SLICE_US = 5000000;

} // namespace

void tal_set_nanosleep(tal_nanosleep_fn fn) { g_nanosleep = fn ? fn : ::nanosleep; }

void tal_spinLoop(uint32_t iterations) {
  for (uint32_t i = 0; i < iterations; ++i) g_spin = g_spin + 1;
}

uint32_t tal_spin_counter() { return g_spin; }

uint32_t tal_microSleepCalibrate() {
  uint32_t sum = 0;
  for (int k = 0; k < 10; ++k) {
    uint32_t t0 = GetTimeMs(), t1;
    while ((t1 = GetTimeMs()) == t0) {
    }
    uint32_t n = 0, t2;
    do {
      tal_spinLoop(10000);
      ++n;
      t2 = GetTimeMs();
    } while (t2 == t1);
    sum += n * 10000u / (t2 - t1);
  }
  return sum / 10;
}

int tal_microSleep(int us) {
  if (us <= 1000) {
    if (g_rate.load() == 0) g_rate = tal_microSleepCalibrate();
    if (us <= 0) return 0;   // (a negative pause would be a huge count)
    tal_spinLoop(static_cast<uint32_t>(std::floor(us * 0.001 * g_rate.load() + 0.5)));
    return 0;
  }
  long ticks = static_cast<long>(std::floor(us * 100 * 0.000001 + 0.5)) - 1;
  if (ticks < 1) ticks = 1;
  long duration = static_cast<long>(std::floor(ticks * 1000000.0 / 100 + 0.5));
  struct timespec req = {duration / 1000000, (duration % 1000000) * 1000}, rem = {};
  tal_nanosleep_fn sleep = g_nanosleep.load();
  while (sleep(&req, &rem) == -1) {
    if (errno != EINTR) {
      tal_report_status_short(tal_errno_status_args(errno, 1, "tal_microSleep()"));
      break;
    }
    req = rem;
  }
  return 1;
}

void tal_microSleepLong(int us) {
  while (us > 0) {
    int slice = us < SLICE_US ? us : SLICE_US;
    tal_microSleep(slice);
    us -= slice;
  }
}
