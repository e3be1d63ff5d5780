// Semaphore clusters and event flags: one SysV semaphore set per named
// cluster, its locks first and its event flags after them.
//
// An id is cluster << 16 | index (cluster 0..8 in bits 16-23, index in bits
// 0-15); 0x70000 is cluster 7's lock 0 to a lock call and its flag 0 to a
// flag call.  Locks are taken per process in ascending index order.
#pragma once

#include <cstdint>

#include "tal/status.h"

// Statuses of this module.
constexpr tal_status TAL_SEM_LOCK_RANGE = 0x6B0001;     // lock index >= nLocks (id)
constexpr tal_status TAL_SEM_FLAG_RANGE = 0x6B0002;     // flag index >= nFlags (id)
constexpr tal_status TAL_SEM_BAD_CLUSTER = 0x6B0009;    // cluster above 8 (id; create: cluster, name)
constexpr tal_status TAL_SEM_CREATE_FAILED = 0x6B000A;  // set not created or attached (name)
constexpr tal_status TAL_SEM_CLUSTER_IN_USE = 0x6B000B; // other counts or key (name)
constexpr tal_status TAL_SEM_NOT_CREATED = 0x6B000C;    // cluster not created here (id)
constexpr tal_status TAL_SEM_SET_FAILED = 0x6B000F;     // create_sem_set failed
constexpr tal_status TAL_SEM_LOCK_ORDER = 0x6B0018;     // lock order (index, highest)
constexpr tal_status TAL_SEM_LOCK_HELD = 0x6B0028;      // already held here (id)
constexpr tal_status TAL_SEM_LOCK_NOT_HELD = 0x6B0029;  // not held here (id)
constexpr tal_status TAL_SEM_OTHER_WAITER = 0x6B0035;   // flag has a waiter already (id)

constexpr int TAL_SEM_CLUSTERS = 9;   // clusters 0..8 per process
constexpr int TAL_SEM_MAX_LOCKS = 32; // held marks per cluster

// Id of a cluster, and of lock or flag `index` in it.
constexpr uint32_t tal_sem_id(uint32_t cluster, uint32_t index = 0) {
  return (cluster << 16) | (index & 0xFFFF);
}

// Per-process record of one cluster (all zero until created).
struct tal_sem_cluster {
  uint32_t nLocks;
  uint32_t nFlags;
  int16_t held[TAL_SEM_MAX_LOCKS]; // 1 while this process holds lock i
  uint32_t highest;                // highest lock index held; 0 when none
  int32_t semId;
  int32_t key;                     // 0 until the record is first created
};

// Creates the set of a name (nLocks + nFlags semaphores, mode 0660) or
// attaches the one another process made; sets no values.
tal_status create_sem_set(const char *name, uint32_t nLocks, uint32_t nFlags, uint32_t clusterId);
// Sets every lock free and every flag clear (the owner, once per life of the set).
tal_status init_sem_set(uint32_t clusterId);
// Removes the set from the system and marks the record not created.
tal_status kill_sem_set(uint32_t clusterId);
// Drops this process's record of the cluster and leaves the set to the other
// processes that use it, so that the number can be created again (for
// another key, say).  Refused with TAL_SEM_LOCK_HELD while this process holds
// one of its locks; TAL_SEM_NOT_CREATED when there is no record.
tal_status forget_sem_set(uint32_t clusterId);
// Whether the cluster's record is created in this process.
bool lClusterExists(uint32_t clusterId);

// Locks: failures are reported, not returned.
void lock_sem(uint32_t id);
void unlock_sem(uint32_t id);
// True while the lock is taken by any process; *pid the last process that
// operated on it (0 after a failure).
bool read_sem(uint32_t id, int *pid);
bool lLockHeld(uint32_t id);

// Event flags (level-triggered; waiting leaves the flag set).
void tal_waitef(uint32_t id);
// Set or clear, returning the former value; 0 after a failure.
// tal_setef makes no allocation and takes no lock when it succeeds, so a
// SIGALRM handler may call it.
uint16_t tal_setef(uint32_t id);
uint16_t tal_clref(uint32_t id);
// Sets the flag without reading it first: one system call, for the hot
// paths that do not need the former value (safe in a signal handler too).
// A failure is reported.
void tal_raiseef(uint32_t id);
uint16_t tal_readef(uint32_t id);
// Waits at most ms milliseconds for the flag and clears it in the same step
// (one system call, no timer; 0 or less only looks): 1 when the flag was set, 0 when the time ran
// out or a signal came, -1 when the set is gone or the call failed (errno
// kept; a removed set is not reported, every other failure is).
int tal_waitef_clear(uint32_t id, int ms);
// Frees a lock that the process pid took and can no longer give back (it
// died holding it): true when the lock was taken and pid was the last to
// operate on it, and it is now free.
bool tal_release_lock_of(uint32_t id, int pid);

// A copy of this process's record of a cluster, for inspection; false for a
// cluster number above 8.
bool tal_sem_cluster_get(uint32_t clusterId, tal_sem_cluster *out);
