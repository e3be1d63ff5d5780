// The realtime thread table of zel8main: thread creation with its start
// handshake and priority, the per-thread gates, the reset protocol and the
// privilege switches every thread uses.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tal/signals.h"
#include "tal/process.h"
#include "tal/rt.h"
#include "tal/timer.h"
#include "zel8main/menus.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// Starts the realtime threads and lets one thread hold them still during a reset. createRtThread
// fills a record and keeps its gate locked; the new thread reports in through threadStarted, which
// wakes the creator and then blocks on that gate until openGates. For a reset, a thread sets its
// request flag and waits, closeGates takes the gates one by one, and openGates clears the flags
// and lets the threads go on. initThreadTable has to run before the first thread is created,
// because it wipes the records and the count.
struct rtThreadTable {
  rtThreadRecord rec[ZEL8_MAX_THREADS];
  int n;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  pthread_key_t key;
  bool lKeyMade;
};

rtThreadTable tt = {{}, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, false};

// Identity of the main thread under the key.
void *const kMainIdentity = reinterpret_cast<void *>(1);

} // namespace

// The calling thread becomes the main thread under the key. No thread of the table may be running,
// since the records, the mutex and the condition are set up anew under it.
void initThreadTable() {
  if (tt.lKeyMade) pthread_key_delete(tt.key);
  memset(tt.rec, 0, sizeof tt.rec);
  tt.n = 0;
  pthread_mutex_init(&tt.mutex, nullptr);
  pthread_cond_init(&tt.cond, nullptr);
  tt.lKeyMade = pthread_key_create(&tt.key, nullptr) == 0;
  if (tt.lKeyMade) pthread_setspecific(tt.key, kMainIdentity);
}

// A null identity means a thread that never called threadIdentify. For a realtime thread the
// result points into its table record.
const char *sThreadName() {
  if (!tt.lKeyMade) return "ProcNULL";
  void *id = pthread_getspecific(tt.key);
  if (id == kMainIdentity) return "ZEL8/Main";
  if (id == nullptr) return "ProcNULL";
  return static_cast<rtThreadRecord *>(id)->sName;
}

void rootPrivOn() {
  if (zm.lHaveRoot) tal_become_root();
}

void rootPrivOff() {
  if (zm.lHaveRoot) tal_become_operator();
}

void threadIdentify(rtThreadRecord *record) {
  rootPrivOff();
  if (tt.lKeyMade) pthread_setspecific(tt.key, record);
}

// Holds tt.mutex throughout, except inside the condition wait, where threadStarted can get in.
// Returns null when the table is full; a failed creation or priority change ends the program.
rtThreadRecord *createRtThread(rtThreadBody body, const char *name, int policy, int priority) {
  pthread_mutex_lock(&tt.mutex);
  if (tt.n >= ZEL8_MAX_THREADS) {
    tal_report_status(0x6B0036, 1, "Too many threads requested");
    pthread_mutex_unlock(&tt.mutex);
    return nullptr;
  }
  // The slot is counted in tt.n only after the handshake, so loops over the table do not meet a
  // half-started thread during the wait.
  rtThreadRecord *r = &tt.rec[tt.n];
  memset(r, 0, sizeof *r);
  r->lResetRequest = 0;
  strncpy(r->sName, name, sizeof r->sName - 1);
  pthread_mutex_init(&r->gate, nullptr);
  pthread_mutex_lock(&r->gate);   // held by the creator until openGates

  // Created with the stop signals blocked, so that they reach the main thread.
  sigset_t saved;
  tal_block_stop_signals(&saved);
  int err = pthread_create(&r->handle, nullptr, body, r);
  // The new thread inherited the blocked mask at its creation, so this restores the creator's mask
  // alone.
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (err == 0) {
    while (r->iPid == 0) pthread_cond_wait(&tt.cond, &tt.mutex);
    // Without root, or when iRtPriority returns nonzero, err stays 0 and the thread keeps the
    // scheduling it started with.
    int prio = 0;
    if (zm.lHaveRoot && iRtPriority(&prio, policy, priority) == 0) {
      sched_param sp{};
      sp.sched_priority = prio;
      rootPrivOn();
      err = pthread_setschedparam(r->handle, policy, &sp);
      rootPrivOff();
    }
  }
  if (err != 0) {
    tal_report_status(tal_errno_status_args(err, 2, "Can't create thread %s", name), TAL_REPORT_FATAL);
    exit(1);
  }
  tt.n++;
  pthread_mutex_unlock(&tt.mutex);
  return r;
}

// Must be called by the new thread itself, because gettid names the caller.
void threadStarted(rtThreadRecord *record) {
  pthread_mutex_lock(&tt.mutex);
  // One process id is shared by all threads here; the kernel thread id tells them apart.
  record->iPid = static_cast<int32_t>(gettid());
  pthread_cond_broadcast(&tt.cond);
  pthread_mutex_unlock(&tt.mutex);
  // Taken only after tt.mutex is free, as the creator needs that mutex to finish. Lock and unlock
  // together just wait for the gate to open.
  pthread_mutex_lock(&record->gate);
  pthread_mutex_unlock(&record->gate);
}

// A thread holds its gate for one unit of work, as hostCmdsPass does around a command, so
// closeGates cannot cut into it.
void gateLock(rtThreadRecord *record) { pthread_mutex_lock(&record->gate); }
void gateUnlock(rtThreadRecord *record) { pthread_mutex_unlock(&record->gate); }

bool lResetPending() {
  pthread_mutex_lock(&tt.mutex);
  bool any = false;
  for (int i = 0; i < tt.n; i++) any = any || tt.rec[i].lResetRequest != 0;
  pthread_mutex_unlock(&tt.mutex);
  return any;
}

const char *sResetRequester() {
  const char *name = "";
  pthread_mutex_lock(&tt.mutex);
  for (int i = 0; i < tt.n && !*name; i++)
    if (tt.rec[i].lResetRequest) name = tt.rec[i].sName;
  pthread_mutex_unlock(&tt.mutex);
  return name;
}

void markResetRequest() {
  void *id = tt.lKeyMade ? pthread_getspecific(tt.key) : nullptr;
  if (id == nullptr || id == kMainIdentity) return;   // only a realtime thread may ask
  auto *r = static_cast<rtThreadRecord *>(id);
  pthread_mutex_lock(&tt.mutex);
  r->lResetRequest = 1;
  pthread_mutex_unlock(&tt.mutex);
}

void waitPendingReset() {
  while (lResetPending() && !zm.lThreadsExiting && !zm.lExitRequest) tal_microSleep(40000);
}

// Call it with the own gate released: the flags are cleared in openGates, and closeGates would
// wait for that gate forever.
void requestReset() {
  void *id = tt.lKeyMade ? pthread_getspecific(tt.key) : nullptr;
  if (id == nullptr || id == kMainIdentity) return;
  markResetRequest();
  while (lResetPending() && !zm.lThreadsExiting) tal_microSleep(40000);
}

void requestResetAndWait() { requestReset(); }

void closeGates() {
  for (int i = 0; i < tt.n; i++) pthread_mutex_lock(&tt.rec[i].gate);
}

// Belongs in the thread that locked the gates, since a pthread mutex is released by its owner. A
// requester that sees its flag cleared early still stops at its gate until the second loop reaches
// it.
void openGates() {
  pthread_mutex_lock(&tt.mutex);
  for (int i = 0; i < tt.n; i++) tt.rec[i].lResetRequest = 0;
  pthread_mutex_unlock(&tt.mutex);
  for (int i = 0; i < tt.n; i++) pthread_mutex_unlock(&tt.rec[i].gate);
}

// True means nothing is left to join; false means a time-out, a join error or a thread asking for
// itself.
bool lJoinRtThread(const char *name, int timeoutMs) {
  rtThreadRecord *r = nullptr;
  pthread_mutex_lock(&tt.mutex);
  for (int i = 0; i < tt.n; i++)
    if (strcmp(tt.rec[i].sName, name) == 0 && tt.rec[i].iPid != 0) r = &tt.rec[i];
  pthread_mutex_unlock(&tt.mutex);
  if (!r) return true;   // never created
  if (pthread_equal(r->handle, pthread_self())) return false;
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  // Carries into the seconds: 2500 ms from 10.8 s gives 12 s and 1,300,000,000 ns, which becomes
  // 13 s and 300,000,000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(r->handle, nullptr, &deadline) != 0) return false;
  r->iPid = 0;   // joined: not joined again
  return true;
}

void printThreadPriorities(FILE *stream) {
  for (int i = 0; i < tt.n; i++) {
    rtThreadRecord *r = &tt.rec[i];
    fprintf(stream, "%11s  - PID:%d   ", r->sName, r->iPid);
    int policy = 0;
    sched_param sp{};
    int err = pthread_getschedparam(r->handle, &policy, &sp);
    if (err == 0)
      fprintf(stream, "Priority:%-2d  Policy:%s\r\n", sp.sched_priority, sSchedPolicyName(policy));
    else
      fprintf(stream, "(ERROR %d)\r\n", err);
  }
}

// The threads are still held at their gates on return; openGates sets them going.
int createZel8Threads() {
  struct {
    rtThreadBody body;
    const char *name;
    int priority;
  } const table[] = {
      {chatThread, "Chat/Plot", 10},    {burstThread, "Burst/AFC", 10}, {watchdogThread, "Watchdog", 10},
      {hostCmdsThread, "HostCmds", 11}, {iqDataThread, "IQ-Data", 11},  {rtCtrlThread, "RT-Ctrl", 12},
      {anglesThread, "Angles", 12},
  };
  int n = 0;
  for (const auto &t : table)
    if (createRtThread(t.body, t.name, SCHED_RR, t.priority)) n++;
  return n;
}
