// The process's real-time interval timer: an event flag set after a delay,
// or a function called periodically, both from SIGALRM.
#include "tal/timer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>

#include "tal/sem.h"

namespace {

// Touched from the SIGALRM handler: lock-free words only.
volatile sig_atomic_t g_pending = TAL_TIMER_NONE;
// The flag the alarm handler is to set; TAL_NO_FLAG when there is none.
volatile sig_atomic_t g_flag = TAL_NO_FLAG;

// The process has one ITIMER_REAL, so arming it again replaces the running timer; this is reported
// but not refused.
void arm(void (*handler)(int), int ms, uint8_t kind, const char *caller, const char *where) {
  if (ms <= 0) return;
  if (g_pending != TAL_TIMER_NONE)
    tal_report_status(TAL_TIMER_ARMED, 2, caller, static_cast<int>(g_pending));
  g_pending = kind;

  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  struct itimerval it = {};
  it.it_value.tv_sec = ms / 1000;
  // tv_usec must stay below a million: 1500 ms becomes 1 s and 500000 us.
  it.it_value.tv_usec = (ms % 1000) * 1000;
  // A zero interval makes the timer fire once, which is what the event flag wants.
  if (kind == TAL_TIMER_CALLBACK) it.it_interval = it.it_value;
  sigset_t alrm;
  sigemptyset(&alrm);
  sigaddset(&alrm, SIGALRM);
  int err = 0;
  // The handler goes in before the timer starts, because an unhandled SIGALRM ends the process.
  if (sigaction(SIGALRM, &sa, nullptr) == -1 || setitimer(ITIMER_REAL, &it, nullptr) == -1)
    err = errno;
  else
    err = pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
  if (err) tal_report_status_short(tal_errno_status_args(err, 1, where));
}

} // namespace

void schedule_ef(uint32_t flagId, int ms) {
  if (ms <= 0) {
    tal_setef(flagId);
    return;
  }
  // Stored before arming, so that the handler finds it even after a very short delay.
  g_flag = static_cast<sig_atomic_t>(flagId);
  schedule_ef_kernel(ms);
}

void schedule_ef_kernel(int ms) { arm(schedule_ef_alarm, ms, TAL_TIMER_FLAG, "SCHEDULE_EF", "schedule_ef_kernel()"); }

void schedule_ef_alarm(int) {
  // The signal may land between a failing call and the test of its errno.
  int saved = errno;
  uint32_t flag = static_cast<uint32_t>(g_flag);
  if (flag != TAL_NO_FLAG) {
    tal_setef(flag);
    g_flag = TAL_NO_FLAG;
  }
  g_pending = TAL_TIMER_NONE;
  errno = saved;
}

// Stops a periodic callback as well, since both kinds run on the same interval timer.
void cancel_schedule_ef() {
  struct itimerval off = {};
  if (setitimer(ITIMER_REAL, &off, nullptr) == -1)
    tal_report_status_short(tal_errno_status_args(errno, 1, "cancel_schedule_ef()"));
  g_flag = TAL_NO_FLAG;
  g_pending = TAL_TIMER_NONE;
}

void schedule_cbf(void (*handler)(int), int ms) {
  arm(handler, ms, TAL_TIMER_CALLBACK, "SCHEDULE_CBF", "schedule_cbf()");
}

uint8_t tal_timer_pending() { return static_cast<uint8_t>(g_pending); }
