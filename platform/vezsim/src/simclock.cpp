// Time and synchronisation of the simulator: the monotonic clock shared by
// every process, robust process-shared mutexes and bounded waits on shared
// futex events.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

static long futex_call(uint32_t *word, int op, uint32_t val, const timespec *ts) {
  // Shared (not private) futex: the word lives in a file mapped by several processes.
  return syscall(SYS_futex, word, op, val, ts, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void vezsim_wait_until(vezsimEvent *e, pthread_mutex_t *m, int64_t untilNs) {
  const int64_t limit = vezsim_now_ns() + VEZSIM_WAIT_BOUND_NS;
  if (untilNs > limit) untilNs = limit;
  timespec ts;
  ts.tv_sec = untilNs / 1'000'000'000;
  ts.tv_nsec = untilNs % 1'000'000'000;
  __atomic_add_fetch(&e->iWaiters, 1, __ATOMIC_SEQ_CST);
  const uint32_t seen = __atomic_load_n(&e->iSeq, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(m);
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.  It returns at
  // once when the sequence moved since it was read under the mutex, so a
  // wake-up between the unlock and the sleep is never lost.
  futex_call(&e->iSeq, FUTEX_WAIT_BITSET, seen, &ts);
  __atomic_sub_fetch(&e->iWaiters, 1, __ATOMIC_SEQ_CST);
  vezsim_lock(m);
}

void vezsim_wake(vezsimEvent *e) {
  __atomic_add_fetch(&e->iSeq, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&e->iWaiters, __ATOMIC_SEQ_CST) != 0) futex_call(&e->iSeq, FUTEX_WAKE_BITSET, INT32_MAX, nullptr);
}

void vezsim_init_sync(pthread_mutex_t *m, vezsimEvent *e) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &ma);
  pthread_mutexattr_destroy(&ma);
  *e = vezsimEvent{};
}
