// Task threads: the task table, creation with the start handshake, stop
// and join, and the rate computation that precedes every start.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstring>

#include "kor8main/devices.h"
#include "kor8main/host_link.h"
#include "tal/signals.h"
#include "kor8main/kor8main.h"
#include "tal/rt.h"

// Runs the worker threads: the settings decide which ones are needed, they are created one at a
// time, held until all exist, and later stopped and joined. computeRates comes first, since it
// sets the periods and tick counts they work from. iCreateTask locks a task's startGate before
// creating the thread, then waits for taskStartHandshake to announce it; the thread then blocks on
// the gate until startTasks opens it. A task entry that skipped the handshake would leave the
// creator waiting.
kor8Task taskTable[KOR8_MAX_TASKS];
// Number of entries in use. A thread that could not be created is not counted, so its entry is
// used for the next one.
int taskCount;
float servoPeriod = 0.02f, logicPeriod = 0.02f;
int32_t watchdogWindow;
uint32_t timerPeriodTicks[16], timerHighTicks[16];
uint16_t antStopTicks;
uint8_t ratesReady;
uint8_t lLocalAngles, lLocalServo;
kor8SectorBlank sectorBlanks[8];

namespace {

// Guards the table during creation and the pid field that creationCond signals.
pthread_mutex_t creationLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t creationCond = PTHREAD_COND_INITIALIZER;

// Rounds halves upward for both signs: 2.5 gives 3 and -2.5 gives -2.
int roundInt(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// A row's task is its own entry, or the driver or simulator of a unit of
// the unit table (unit >= 0).
struct TaskRow {
  const char *name;
  kor8TaskEntry entry;
  int priority;
  bool (*wanted)(const kor8_nv &nv);
  int unit;
  bool simulator;
};

bool always(const kor8_nv &) { return true; }
// Link type 1 needs a device name and type 2 an address; with any other type the host tasks are
// not created.
bool hostLink(const kor8_nv &nv) {
  return (nv.isio_devType == 1 && lNamed(nv.sio_device)) || (nv.isio_devType == 2 && lNamed(nv.sio_ipAddr));
}
bool hostNet(const kor8_nv &nv) { return nv.isio_devType == 2 && lNamed(nv.sio_ipAddr); }
bool serialTag(const kor8_nv &nv) { return nv.lstag_inuse && lNamed(nv.stag_device); }
bool dcu(const kor8_nv &nv) { return nv.ldcu_inuse && lNamed(nv.dcu_device); }
bool dcuSim(const kor8_nv &nv) { return nv.ldcu_inuse && lNamed(nv.dcu_deviceSim); }
bool dau(const kor8_nv &nv) { return nv.ldau_inuse && lNamed(nv.dau_device); }
bool dauSim(const kor8_nv &nv) { return nv.ldau_inuse && lNamed(nv.dau_deviceSim); }
bool tcu(const kor8_nv &nv) { return nv.lkavtcu_inuse && lNamed(nv.kavtcu_device); }
bool tcuSim(const kor8_nv &nv) { return nv.lkavtcu_inuse && lNamed(nv.kavtcu_deviceSim); }
bool andrew(const kor8_nv &nv) { return nv.landrew_inuse && lNamed(nv.andrew_device); }
bool andrewSim(const kor8_nv &nv) { return nv.landrew_inuse && lNamed(nv.andrew_deviceSim); }
bool appsys(const kor8_nv &nv) { return nv.lappsys_inuse && lNamed(nv.appsys_device); }
bool appsysSim(const kor8_nv &nv) { return nv.lappsys_inuse && lNamed(nv.appsys_deviceSim); }
bool orbit(const kor8_nv &nv) { return nv.lorbit_inuse && lNamed(nv.orbit_device); }
bool inu(const kor8_nv &nv) { return nv.lstabilized && lNamed(nv.inu_device); }
// Depends on its own switch and not on lstabilized, so the simulator can run without the driver
// task.
bool inuSim(const kor8_nv &nv) { return nv.lInuSimulate && lNamed(nv.sInuSimDevice); }

// The task table in creation order.  A unit's task whose entry the unit
// table does not have (the unit is not built in) is never created.
const TaskRow kTaskRows[] = {
    {"CS-Tick", csTickTask, 12, always, -1, false},
    {"Servos", servosTask, 12, always, -1, false},
    {"Watchdog", watchdogTask, 11, always, -1, false},
    {"Host-RCV", hostRcvTask, 11, hostLink, -1, false},
    {"Host-XMT", hostXmtTask, 11, hostLink, -1, false},
    {"Host-NET", hostNetTask, 11, hostNet, -1, false},
    {"Serial-TAG", serialTagTask, 11, serialTag, -1, false},
    {"WSR-88D/DCU", nullptr, 11, dcu, DEV_DCU, false},
    {"88D/DCU-SIM", nullptr, 11, dcuSim, DEV_DCU, true},
    {"WSR-88D/DAU", nullptr, 11, dau, DEV_DAU, false},
    {"88D/DAU-SIM", nullptr, 11, dauSim, DEV_DAU, true},
    {"Kavouras/TCU", nullptr, 11, tcu, DEV_KAVTCU, false},
    {"Kavouras/TCU-SIM", nullptr, 11, tcuSim, DEV_KAVTCU, true},
    {"Andrew/ACU", nullptr, 11, andrew, DEV_ANDREW, false},
    {"Andrew/ACU-SIM", nullptr, 11, andrewSim, DEV_ANDREW, true},
    {"Appsys/Tx", nullptr, 11, appsys, DEV_APPSYS, false},
    {"Appsys/Tx-SIM", nullptr, 11, appsysSim, DEV_APPSYS, true},
    {"Orbit/ACU", nullptr, 11, orbit, DEV_ORBIT, false},
    {"Seapath/INU", nullptr, 11, inu, DEV_INU, false},
    {"Seapath/INU-SIM", nullptr, 11, inuSim, DEV_INU, true},
};

// May return null for a unit row, which startTasks takes as a task that is not available.
kor8TaskEntry rowEntry(const TaskRow &r) {
  if (r.unit < 0) return r.entry;
  const devUnit *u = devUnits[r.unit];
  return r.simulator ? u->simTask : u->driverTask;
}

} // namespace

// A setting counts as given when its first character is visible; an empty string or a leading
// blank means unset. The cast is needed because isgraph is undefined for negative char values.
bool lNamed(const char *setting) { return isgraph(static_cast<unsigned char>(setting[0])) != 0; }

// Gives null for the main thread, whose key value is the marker 1 and not a pointer, and for
// threads without a value.
kor8Task *currentTask() {
  void *v = pthread_getspecific(kor8ThreadKey);
  if (v == nullptr || v == reinterpret_cast<void *>(1)) return nullptr;
  return static_cast<kor8Task *>(v);
}

// Counts the threads of the whole process, the main one included, or gives -1 when the directory
// cannot be opened.
int iProcessThreadCount() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

void computeRates() {
  const bool card = kx44Card[0] != nullptr;
  servoPeriod = card ? 0.0016f : 0.02f;
  logicPeriod = card ? 0.0025f : 0.02f;
  // With a card, 0.1 / 0.0048 is 20.8 and gives 21; without one, 0.1 / 0.06 is 1.7 and gives 2.
  // The next line keeps the window from falling below 2.
  int w = roundInt(0.1 / (3.0 * servoPeriod));
  watchdogWindow = w > 2 ? w : 2;
  boolVarNamesBuild(&kor8Live);
  servoRatesCompile();
  memset(timerOutputs, 0, sizeof timerOutputs);
  memset(timerInputs, 0, sizeof timerInputs);
  for (int k = 0; k < 16; k++) {
    // 64-bit intermediates: 360000 hundredths over the shortest period.
    timerPeriodTicks[k] = static_cast<uint32_t>(roundInt(kor8Live.itimer_var_sec100[k] * 0.01 / logicPeriod));
    // Settings are in hundredths of a second: 50 is 0.5 s, which makes 200 ticks at the card's
    // logic period and 25 without a card.
    timerHighTicks[k] = static_cast<uint32_t>(roundInt(kor8Live.itimer_var_hitime[k] * 0.01 / logicPeriod));
  }
  // Converts milliseconds to logic ticks, so it has to follow the choice of logicPeriod: 500 ms is
  // 200 ticks with a card and 25 without.
  antStopTicks = static_cast<uint16_t>(roundInt(kor8Live.iantstop_ms * 0.001 / logicPeriod));
  boolEqnLink(boolEqns, kor8Live.lbool_enab != 0);
  if (kor8Live.lsblnk_inuse) {
    for (int i = 0; i < 8; i++) {
      const kor8_sblnkdef &d = kor8Live.sblnkdefs[i];
      kor8SectorBlank &b = sectorBlanks[i];
      b.lInUse = d.linuse;
      b.lPedAngles = d.lped_angle;
      // The factor is 65536 / 360, so a full turn fills 16 bits: 90 degrees becomes 16384.
      // Elevation is signed, -10 degrees giving -1820, while azimuth is unsigned, 270 degrees
      // giving 49152.
      b.iElStart = static_cast<int16_t>(roundInt(d.felx * 182.04444444444445));
      b.iElEnd = static_cast<int16_t>(roundInt(d.fely * 182.04444444444445));
      b.iAzStart = static_cast<uint16_t>(roundInt(d.fazx * 182.04444444444445));
      b.iAzEnd = static_cast<uint16_t>(roundInt(d.fazy * 182.04444444444445));
    }
  }
  ratesReady = 1;
}

// Creates one thread and returns once it has reported in, still held at its gate. The caller must
// open the gate later from the same thread, since a mutex is unlocked by its owner.
void iCreateTask(kor8TaskEntry entry, const char *name, int policy, int priority) {
  pthread_mutex_lock(&creationLock);
  if (taskCount >= KOR8_MAX_TASKS) {
    pthread_mutex_unlock(&creationLock);
    tal_report_status(KOR8_TASK_LIMIT, 0);
    return;
  }
  kor8Task *t = &taskTable[taskCount];
  // Also sets pid to 0, the value the wait below takes as "not yet reported in".
  memset(t, 0, sizeof *t);
  t->stop = 0;
  snprintf(t->name, sizeof t->name, "%.39s", name);
  pthread_mutex_init(&t->startGate, nullptr);
  pthread_mutex_lock(&t->startGate);

  // Stop signals belong to the main thread: a task never takes them.
  sigset_t old;
  tal_block_stop_signals(&old);
  int err = pthread_create(&t->thread, nullptr, entry, t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) {
    // The entry is left as if unused: its gate is destroyed and taskCount is not raised.
    pthread_mutex_unlock(&t->startGate);
    pthread_mutex_destroy(&t->startGate);
    pthread_mutex_unlock(&creationLock);
    tal_report_status(tal_errno_status_args(err, 2, "Problem creating thread %s", name), 0);
    return;
  }
  t->lStarted = 1;
  while (t->pid == 0) pthread_cond_wait(&creationCond, &creationLock);

  // Without root the thread keeps the default scheduling and this is not treated as an error.
  if (kor8RootFlag) {
    int value = 0;
    err = iRtPriority(&value, policy, priority);
    if (err == 0) {
      sched_param p{};
      p.sched_priority = value;
      rootPrivOn();
      err = pthread_setschedparam(t->thread, policy, &p);
      rootPrivOff();
    }
    t->iPriorityErr = err;
  }
  // A task whose priority could not be set still runs: it is counted so
  // that the next stop joins it before its record is used again.
  taskCount++;
  pthread_mutex_unlock(&creationLock);
  if (err != 0) tal_report_status(tal_errno_status_args(err, 2, "Problem creating thread %s", name), 0);
}

// Sleeps until the next multiple of the period for tasks that have no card to pace them. The
// caller keeps nextNs between calls and starts it at 0.
void taskPaceNoCard(int64_t *nextNs, uint32_t periodUs) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t t = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const int64_t period = static_cast<int64_t>(periodUs) * 1000;
  // Lateness of up to one period is made up, while more restarts the schedule from now and avoids
  // a burst of catch-up runs. With a 20 ms period and a deadline of 100 ms, waking at 115 gives
  // 120 next, but waking at 130 gives 150.
  if (*nextNs == 0 || t - *nextNs > period) *nextNs = t;
  *nextNs += period;
  timespec until{static_cast<time_t>(*nextNs / 1000000000), static_cast<long>(*nextNs % 1000000000)};
  // The deadline is absolute, so a sleep restarted after a signal does not grow longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void taskStartHandshake() {
  kor8Task *t = currentTask();
  pthread_mutex_lock(&creationLock);
  // getpid gives the same number in each thread; here it serves as a non-zero mark that the thread
  // is running.
  t->pid = static_cast<int32_t>(getpid());
  pthread_cond_broadcast(&creationCond);
  // Released before the gate is tried, otherwise the creator could not wake and go on to the next
  // task.
  pthread_mutex_unlock(&creationLock);
  // Taking and releasing the gate is just a wait: it blocks until startTasks unlocks it.
  pthread_mutex_lock(&t->startGate);
  pthread_mutex_unlock(&t->startGate);
}

void startTasks() {
  // Entries are used again from the start, so tasks of an earlier run must have been joined by
  // stopTasks first.
  taskCount = 0;
  lLocalAngles = 1;
  lLocalServo = 1;
  devTasksStarting();
  for (const TaskRow &r : kTaskRows) {
    kor8TaskEntry entry = rowEntry(r);
    if (entry && r.wanted(kor8Live)) iCreateTask(entry, r.name, SCHED_RR, r.priority);
  }
  // Opened after the last creation, so no task begins its work while others are still missing.
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
}

void stopTasks() {
  // All flags are raised before the first join, so the tasks wind down side by side instead of one
  // after another.
  for (int i = 0; i < taskCount; i++) taskTable[i].stop = 1;
  for (int i = 0; i < taskCount; i++) {
    // lStarted is cleared after each join, which makes a second call harmless: a thread must not
    // be joined twice.
    if (!taskTable[i].lStarted) continue;
    pthread_join(taskTable[i].thread, nullptr);
    taskTable[i].lStarted = 0;
    pthread_mutex_destroy(&taskTable[i].startGate);
  }
}
