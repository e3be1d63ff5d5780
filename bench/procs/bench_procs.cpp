// CPU and wall time per CPI of the compute processes, in a private runtime
// tree: the same pulse-pair rays (64 pulses x 3072 bins, one channel, from a
// ring of 8 CPIs in the time-series stream) computed by the dispatcher called
// in this process (the baseline) and by 1 to 4 forked zel8proc copies, each
// on a core of its own, driven through the process table and the event flags
// as zel8main drives them.  CPU is read from each copy's CPU clock and from
// this thread's.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "noise_levels.h"
#include "tal/sem.h"
#include "taltest/tree.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8proc/zel8proc.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

constexpr int PULSES = 64, BINS = 3072, CPIS = 8;
taltest::Tree g_tree;
zel8tsStream *g_writer = nullptr;
zel8Global *g = nullptr;
zel8Mmproc *mm = nullptr;
zel8PulseHdr g_first[CPIS];

double cpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void setUpGlobal() {
  g->options.iNumProcs = 1;
  g->iRangeAvg = 1;
  g->iMaskBins = BINS;
  g->iOutputBins = BINS;
  for (int i = 0; i < ZEL8_MAX_BINS; ++i) g->binRangeTable[i] = 1.0f + 0.25f * i;
  g->zel8NV.iPolFlags = 0x5;
  g->zel8NV.opprm.iflags = 0x200;   // 16-bit codes
  g->iOutputMask = 0x810F;
  g->iMajorMode = 0;
  for (thresholdRecord &r : g->thresholdRecords) {
    r = thresholdRecord{};
    r.iFlags = 0xFFFF;
    r.fLogRatio = 1.0f;
    r.fCsr = -100.0f;
    r.fCsrRatio = 1e-10f;
  }
  initAmplitudeDbTable(g->ampDbTable);
  g->zel8NV.ipwidth = 0;
  g->noiseRecords[0][0] = noiseRecord{0, 0, 0.5f, 0.5f, 0, 0};
  g->noiseRecords[0][1] = noiseRecord{0, 0, 0.5f, 0.5f, 0, 0};
  dtype_conv conv{16.0f, 8.0f, 5.3f, 0};
  memcpy(mm->dtConv[0], &conv, sizeof conv);
}

// Noise of unit power and a tone 10 dB above it in every bin.
bool writeCpis() {
  std::mt19937 rng(5);
  std::normal_distribution<float> nd(0.0f, std::sqrt(0.5f));
  std::vector<zel8tsIQ> x(BINS + 1);
  for (int c = 0; c < CPIS; ++c) {
    for (int j = 0; j < PULSES; ++j) {
      zel8PulseHdr h{};
      if (iTsAllocPulseIQ(g_writer, &h, 1, BINS + 1) != TAL_SUCCESS) return false;
      h.iNumVecs = static_cast<int16_t>(BINS + 1);
      x[0] = {1.0f, 0.0f};
      for (int b = 1; b <= BINS; ++b)
        x[b] = {nd(rng) + 3.16f * std::cos(0.3f * j), nd(rng) + 3.16f * std::sin(0.3f * j)};
      if (iTsPutPulseIQ(g_writer, &h, 0, x.data(), BINS + 1) != TAL_SUCCESS) return false;
      zel8PulseHdr *stored = iTsPutPulseHdr(g_writer, &h);
      if (!stored) return false;
      if (j == 0) g_first[c] = *stored;
    }
  }
  return true;
}

// What zel8main puts into zel8_mmproc before command 5.
void selectCpi(int c) {
  clearCpiDescriptor(&mm->cpi);
  mm->cpi.nPulses = PULSES;
  mm->cpi.part[0] = ProcInCPI{1, 0, PULSES, BINS, BINS, static_cast<float>(BINS), BINS, 1000.0f, 1000.0f};
  mm->cpi.firstHdr = g_first[c % CPIS];
  mm->nPulses = PULSES;
  mm->nChannels = 1;
  memset(mm->results, 0, sizeof(procResultWord) * BINS);
  memset(mm->avgResults, 0, sizeof(procResultWord) * BINS);
}

// Cores: the copies on CORE_FIRST, CORE_FIRST + 1, ...; this thread (zel8main's
// part) on CORE_MAIN while copies run, on CORE_FIRST for the in-process path.
constexpr int CORE_MAIN = 3, CORE_FIRST = 4;
double g_inProcessCpuMs = 0, g_inProcessWallMs = 0;   // per CPI, this run

double wallMs() { return cpuMs(CLOCK_MONOTONIC); }

// Pins a process (0: this thread) to one core, modulo the cores there are.
void pin(pid_t pid, int core) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<int>(core % (n > 0 ? n : 1)), &set);
  sched_setaffinity(pid, sizeof set, &set);
}

void BM_InProcess(benchmark::State &state) {
  pin(0, CORE_FIRST);
  g->options.iNumProcs = 1;
  iProcIndex = 0;
  pProcStream = g_writer;
  mm->iTaskMask = 0;
  procDispatchCommand(PROC_CMD_INIT_MODE);
  procDispatchCommand(PROC_CMD_START);
  int c = 0;
  double t0 = cpuMs(CLOCK_THREAD_CPUTIME_ID), w0 = wallMs();
  for (auto _ : state) {
    selectCpi(c++);
    procDispatchCommand(PROC_CMD_RAY);
    for (int k = 0; k < 12; ++k) {
      if (!(mm->iTaskMask & (1 << k))) continue;
      mm->iTaskIndex = k;
      mm->iTaskArgs[0][0] = 0;
      mm->iTaskArgs[0][1] = BINS;
      procDispatchCommand(PROC_CMD_TASK);
    }
  }
  double cpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - t0, wall = wallMs() - w0;
  procDispatchCommand(PROC_CMD_STOP);
  procDispatchCommand(PROC_CMD_FREE_MODE);
  pProcStream = nullptr;
  iProcIndex = -1;
  const double n = static_cast<double>(state.iterations());
  g_inProcessCpuMs = cpu / n;
  g_inProcessWallMs = wall / n;
  state.counters["cpu_ms"] = cpu / n;
  state.counters["wall_ms"] = wall / n;
}

// zel8main's side of one command to the copies 0..n-1 (procCmdAll and
// procWaitAll): every word, then every wake flag, then the bounded wait
// until every word is cleared.
bool sendAll(int n, int command) {
  for (int i = 0; i < n; ++i) mm->slots[i].procCommand = command;
  for (int i = 0; i < n; ++i) tal_raiseef(ZEL8_EF_WAKE + static_cast<uint32_t>(i));
  for (int look = 0; look < 500; ++look) {
    bool busy = false;
    for (int i = 0; i < n; ++i) busy = busy || mm->slots[i].procCommand != 0;
    if (!busy) return true;
    tal_waitef_clear(ZEL8_EF_DONE, 40);
  }
  return false;
}

// The commands that take the copies one at a time, in slot order.
bool sendEach(int n, int command, bool reverse) {
  bool ok = true;
  for (int k = 0; k < n && ok; ++k) {
    int i = reverse ? n - 1 - k : k;
    mm->slots[i].procCommand = command;
    tal_raiseef(ZEL8_EF_WAKE + static_cast<uint32_t>(i));
    for (int look = 0; look < 500 && mm->slots[i].procCommand != 0; ++look) tal_waitef_clear(ZEL8_EF_DONE, 40);
    ok = mm->slots[i].procCommand == 0;
  }
  return ok;
}

// state.range(0): copies, each pinned to a core of its own.  state.range(1):
// 1 = the ray and its tasks in one command (7, one wake-up per ray), 0 =
// command 5 and a command 6 per task.  Every copy has met the ring's pages
// before it is timed.  Counters per CPI: cpu_ms the CPU of the copies and of
// this thread together (copies_ms, main_ms apart), wall_ms the time from the
// first command to the last answer; cpu_ratio and wall_ratio against the
// in-process path of the same run.
void BM_Copies(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  pin(0, CORE_MAIN);
  g->options.iNumProcs = n;
  for (procTableSlot &s : mm->slots) {
    s.iBarrier = 0;
    s.procCommand = 0;
  }
  std::string path = std::string(taltest::build_bin_dir()) + "vez/zel8proc";
  pid_t pids[ZEL8_MAX_PROCS] = {};
  clockid_t clocks[ZEL8_MAX_PROCS] = {};
  bool ok = true;
  for (int i = 0; i < n; ++i) pids[i] = taltest::tree_spawn(&g_tree, {path, "ZEL8_PROC-" + std::to_string(i)});
  for (int i = 0; i < n && ok; ++i) {
    for (int look = 0; look < 500 && mm->slots[i].iPid == 0; ++look) usleep(10000);
    pid_t pid = mm->slots[i].iPid;
    ok = pid > 0 && clock_getcpuclockid(pid, &clocks[i]) == 0;
    if (ok) pin(pid, CORE_FIRST + i);
  }
  mm->iTaskMask = 0;
  ok = ok && sendEach(n, PROC_CMD_INIT_MODE, false) && sendEach(n, PROC_CMD_START, false);
  splitTaskShares(mm->iTaskArgs, n, BINS, 1);
  int c = 0;
  // One round first: the copies meet every page of the ring once.
  for (int i = 0; ok && i < CPIS; ++i) {
    selectCpi(c++);
    ok = sendAll(n, PROC_CMD_RAY_TASKS);
  }
  double t0 = 0, m0 = cpuMs(CLOCK_THREAD_CPUTIME_ID), w0 = wallMs();
  for (int i = 0; i < n; ++i) t0 += cpuMs(clocks[i]);
  for (auto _ : state) {
    if (!ok) break;
    selectCpi(c++);
    if (batched) {
      ok = sendAll(n, PROC_CMD_RAY_TASKS);
      continue;
    }
    ok = sendAll(n, PROC_CMD_RAY);
    for (int k = 0; ok && k < 12; ++k) {
      if (!(mm->iTaskMask & (1 << k))) continue;
      mm->iTaskIndex = k;
      ok = sendAll(n, PROC_CMD_TASK);
    }
  }
  double copies = -t0, main = cpuMs(CLOCK_THREAD_CPUTIME_ID) - m0, wall = wallMs() - w0;
  for (int i = 0; i < n; ++i) copies += cpuMs(clocks[i]);
  if (ok) ok = sendEach(n, PROC_CMD_STOP, true) && sendEach(n, PROC_CMD_FREE_MODE, true);
  for (int i = 0; i < n; ++i) {
    if (pids[i] <= 0) continue;
    kill(pids[i], SIGTERM);
    int status;
    waitpid(pids[i], &status, 0);
  }
  if (!ok) {
    state.SkipWithError("the copies did not answer");
    return;
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = (copies + main) / iters;
  state.counters["copies_ms"] = copies / iters;
  state.counters["main_ms"] = main / iters;
  state.counters["wall_ms"] = wall / iters;
  if (g_inProcessCpuMs > 0) {
    state.counters["cpu_ratio"] = (copies + main) / iters / g_inProcessCpuMs;
    state.counters["wall_ratio"] = wall / iters / g_inProcessWallMs;
  }
}

BENCHMARK(BM_InProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Copies)
    ->ArgNames({"copies", "batched"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> keys = {"zel8ts_mutex", "zel8ts_ctrl-0", "zel8ts_data-0", "zel8_global",
                                   "zel8_mmproc",  "zel8_ctshare",  "zel8_global_cluster"};
  if (!taltest::tree_create(&g_tree, keys)) return 1;
  FILE *f = fopen((g_tree.config + "zel8ts.conf").c_str(), "w");
  if (f) {
    fputs("zel8tsConfig.sVersion = \"8.09\"\nzel8tsConfig.nIQDVecs = 2400000\n", f);
    fclose(f);
  }
  int rc = 1;
  tal_status st = 0;
  if (iMapZel8Global(true, true) == TAL_SUCCESS && iMapZel8Mmproc(true, true) == TAL_SUCCESS &&
      create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE) == TAL_SUCCESS &&
      init_sem_set(ZEL8_CLUSTER_BASE) == TAL_SUCCESS) {
    g = pZel8Global();
    mm = pMmproc();
    g_writer = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    if (g_writer && zel8tsSetWriterState(g_writer, true)) {
      setUpGlobal();
      if (writeCpis()) {
        benchmark::RunSpecifiedBenchmarks();
        rc = 0;
      } else {
        fprintf(stderr, "cannot write the CPIs\n");
      }
      zel8tsDetach(g_writer);
    } else {
      fprintf(stderr, "cannot attach the stream: status 0x%X\n", static_cast<unsigned>(st));
    }
    kill_sem_set(ZEL8_CLUSTER_BASE);
  }
  iUnmapZel8Mmproc();
  iUnmapZel8Global();
  taltest::tree_destroy(&g_tree);
  benchmark::Shutdown();
  return rc;
}
