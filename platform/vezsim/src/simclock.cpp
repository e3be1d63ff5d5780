// Time and synchronisation of the simulator: the monotonic clock shared by
// every process, robust process-shared mutexes and bounded condition waits.
#include <cerrno>
#include <ctime>

#include "simstate.h"

int64_t vezsim_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A holder that died leaves the mutex recoverable: the state it guarded is
// always consistent between two register accesses, so it is simply taken over.
void vezsim_lock(pthread_mutex_t *m) {
  if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

void vezsim_wait_until(pthread_cond_t *c, pthread_mutex_t *m, int64_t untilNs) {
  const int64_t limit = vezsim_now_ns() + VEZSIM_WAIT_BOUND_NS;
  if (untilNs > limit) untilNs = limit;
  timespec ts;
  ts.tv_sec = untilNs / 1'000'000'000;
  ts.tv_nsec = untilNs % 1'000'000'000;
  if (pthread_cond_timedwait(c, m, &ts) == EOWNERDEAD) pthread_mutex_consistent(m);
}

void vezsim_init_sync(pthread_mutex_t *m, pthread_cond_t *c) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(c, &ca);
  pthread_condattr_destroy(&ca);
}
