// Real-time scheduling helpers and the thread start that carries ITIMER_PROF.
#include "tal/rt.h"

#include <sched.h>

#include <cerrno>

namespace {

// Maps priorities counted from 1 onto a policy's own range, turns relative waits into absolute
// deadlines, and starts threads that take over the creator's profiling timer. The thread start
// passes its data through a record on the creator's stack, so the creator blocks until the new
// thread has finished with it. Refused priorities are reported and returned as EINVAL.
int priority_failure(const char *why) {
  tal_report_status_short(tal_status_args(TAL_RT_PRIORITY, 1, why));
  return EINVAL;
}

// Lives on the creator's stack; the new thread reads it before setting done.
struct ProfStart {
  void *(*function)(void *);
  void *argument;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  struct itimerval prof;
  bool done;
};

void *ProfThreadStart(void *p) {
  ProfStart *s = static_cast<ProfStart *>(p);
  // Function and argument are copied out first because the record may be gone once the mutex is
  // released below.
  void *(*function)(void *) = s->function;
  void *argument = s->argument;
  setitimer(ITIMER_PROF, &s->prof, nullptr);
  pthread_mutex_lock(&s->mutex);
  s->done = true;
  pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return function(argument);
}

// Whether the attributes ask for an explicit real-time policy.
bool asks_realtime(const pthread_attr_t *attr) {
  if (!attr) return false;
  // These defaults make a failed attribute query count as not real-time.
  int inherit = PTHREAD_INHERIT_SCHED, policy = SCHED_OTHER;
  pthread_attr_getinheritsched(attr, &inherit);
  pthread_attr_getschedpolicy(attr, &policy);
  return inherit == PTHREAD_EXPLICIT_SCHED && (policy == SCHED_FIFO || policy == SCHED_RR);
}

} // namespace

int iRtPriority(int *out, int policy, int priority) {
  if (out) *out = 0;
  if (priority <= 0) return priority_failure("Bad priority");
  int min = sched_get_priority_min(policy);
  if (min == -1) return priority_failure("Can't get min priority");
  int max = sched_get_priority_max(policy);
  if (max == -1) return priority_failure("Can't get max priority");
  // With a native range of 10 to 20, priority 1 becomes 10, 11 becomes 20, and 12 is refused.
  if (priority > max - min + 1) return priority_failure("Priority higher than max");
  if (out) *out = priority + min - 1;
  return 0;
}

const char *sSchedPolicyName(int policy) {
  switch (policy) {
  case 0: return "TimeShared";
  case 1: return "RealTimeFIFO";
  case 2: return "RealTimeRR";
  default: return "???";
  }
}

void tal_deadline_after_us(const struct timeval *now, uint32_t us, struct timespec *out) {
  // 64 bits: a wait of more than 4294 s minus the current microseconds
  // would overflow 32.
  uint64_t s = static_cast<uint64_t>(now->tv_usec) + us;
  // 900000 us now plus a wait of 250000 carries one second and leaves 150000000 ns, keeping
  // tv_nsec below a full second.
  out->tv_sec = now->tv_sec + static_cast<time_t>(s / 1000000);
  out->tv_nsec = static_cast<long>(s % 1000000) * 1000;
}

// The caller holds mutex, and cond must use the default realtime clock to match gettimeofday.
// False also covers spurious wakeups and errors, so the caller rechecks its condition.
bool lCondTimedWaitUs(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t us) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timespec deadline;
  tal_deadline_after_us(&now, us, &deadline);
  return pthread_cond_timedwait(cond, mutex, &deadline) == ETIMEDOUT;
}

int iThreadCreateWithProfTimer(pthread_t *thread, const pthread_attr_t *attr,
                               void *(*function)(void *), void *argument) {
  ProfStart s;
  s.function = function;
  s.argument = argument;
  s.done = false;
  pthread_mutex_init(&s.mutex, nullptr);
  pthread_cond_init(&s.cond, nullptr);
  getitimer(ITIMER_PROF, &s.prof);

  pthread_mutex_lock(&s.mutex);
  int r = pthread_create(thread, attr, ProfThreadStart, &s);
  // The failed create started no thread, so the same record serves the second attempt. Only stack
  // size and detach state carry over from attr.
  if (r == EPERM && asks_realtime(attr)) {
    // No right to real-time scheduling: say so, and run at the creator's.
    pthread_attr_t plain;
    if (pthread_attr_init(&plain) == 0) {
      size_t stack = 0;
      int detach = PTHREAD_CREATE_JOINABLE;
      if (pthread_attr_getstacksize(attr, &stack) == 0 && stack) pthread_attr_setstacksize(&plain, stack);
      if (pthread_attr_getdetachstate(attr, &detach) == 0) pthread_attr_setdetachstate(&plain, detach);
      pthread_attr_setinheritsched(&plain, PTHREAD_INHERIT_SCHED);
      tal_report_status_short(tal_status_args(TAL_RT_PRIORITY, 1, "Real-time scheduling refused"));
      r = pthread_create(thread, &plain, ProfThreadStart, &s);
      pthread_attr_destroy(&plain);
    }
  }
  // Waiting after a failed create would never end, as no thread would set done. The loop also
  // absorbs spurious wakeups.
  if (r == 0)
    while (!s.done) pthread_cond_wait(&s.cond, &s.mutex);
  pthread_mutex_unlock(&s.mutex);
  pthread_mutex_destroy(&s.mutex);
  pthread_cond_destroy(&s.cond);
  return r;
}
