// Interval timers and sleeps: an event flag set after a delay or a function
// called periodically from the process's real-time interval timer
// (SIGALRM), and microsecond pauses (busy up to 1 ms, whole 10 ms ticks above).
#pragma once

#include <cstdint>
#include <ctime>

#include "tal/status.h"

constexpr tal_status TAL_TIMER_ARMED = 0x6B002A;   // a timer is already armed (caller, kind)

// Pending kind of the one interval timer of the process.
constexpr uint8_t TAL_TIMER_NONE = 0;
constexpr uint8_t TAL_TIMER_FLAG = 2;       // schedule_ef_kernel
constexpr uint8_t TAL_TIMER_CALLBACK = 3;   // schedule_cbf
// Scheduled flag value meaning none.
constexpr uint32_t TAL_NO_FLAG = 0xFFFF00;

// Sets the event flag after ms milliseconds; at once when ms is 0 or below.
void schedule_ef(uint32_t flagId, int ms);
// Arms a one-shot SIGALRM timer that sets the scheduled flag.
void schedule_ef_kernel(int ms);
// The SIGALRM handler of the flag timer.
void schedule_ef_alarm(int sig = 0);
// Stops the interval timer; the installed SIGALRM action stays.
void cancel_schedule_ef();
// Calls handler(SIGALRM) from the interval timer every ms milliseconds.
void schedule_cbf(void (*handler)(int), int ms);
// The pending kind (TAL_TIMER_*).
uint8_t tal_timer_pending();

// Pauses us microseconds (0 to 5,000,000): up to 1000 busy, above in whole
// 10 ms ticks less one.  1 after a sleep of the second kind, else 0.
int tal_microSleep(int us);
// Any positive pause, in slices of at most 5 s.
void tal_microSleepLong(int us);
// Iterations of the busy loop per millisecond.
uint32_t tal_microSleepCalibrate();
void tal_spinLoop(uint32_t iterations);
// The busy loop's counter (one increment per iteration).
uint32_t tal_spin_counter();

// Seam of the sleeps: the nanosleep under tal_microSleep.  Null restores
// the system's.  Tests replace it; programs never do.
using tal_nanosleep_fn = int (*)(const struct timespec *request, struct timespec *remain);
void tal_set_nanosleep(tal_nanosleep_fn fn);
