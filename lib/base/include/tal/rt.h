// Real-time scheduling helpers: relative priorities within a policy, policy
// names, timed condition waits and threads that keep the profiling timer.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "tal/status.h"

constexpr tal_status TAL_RT_PRIORITY = 0x6F0004;   // priority cannot be used (text says why)

// out = lowest priority of the policy + priority - 1.  0 on success; 22
// (EINVAL) after reporting TAL_RT_PRIORITY, with out 0.
int iRtPriority(int *out, int policy, int priority);

// "TimeShared", "RealTimeFIFO", "RealTimeRR" or "???".
const char *sSchedPolicyName(int policy);

// Waits on the condition (mutex held by the caller) at most us microseconds;
// true when the wait timed out.
bool lCondTimedWaitUs(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t us);
// The deadline of such a wait: now plus us, as a timespec.
void tal_deadline_after_us(const struct timeval *now, uint32_t us, struct timespec *out);

// pthread_create whose new thread starts with the creator's ITIMER_PROF.
// When the attributes ask for a real-time policy that the machine refuses,
// TAL_RT_PRIORITY is reported and the thread is made at the creator's
// scheduling instead (result 0).
int iThreadCreateWithProfTimer(pthread_t *thread, const pthread_attr_t *attr,
                               void *(*function)(void *), void *argument);
