// CPU per CPI of the compute process, in a private runtime tree: the same
// pulse-pair rays (64 pulses x 3072 bins, one channel, from a ring of 8 CPIs
// in the time-series stream) computed by the dispatcher called in this
// process (the baseline) and by one forked zel8proc driven through the
// process table and the event flags, as zel8main drives it.  The counter
// cpu_ms is the CPU time per CPI of the process that computes (the copy's,
// read from its CPU clock, when forked); main_ms that of this thread.
#include <benchmark/benchmark.h>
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

void BM_InProcess(benchmark::State &state) {
  iProcIndex = 0;
  pProcStream = g_writer;
  mm->iTaskMask = 0;
  procDispatchCommand(PROC_CMD_INIT_MODE);
  procDispatchCommand(PROC_CMD_START);
  int c = 0;
  double t0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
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
  double cpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - t0;
  procDispatchCommand(PROC_CMD_STOP);
  procDispatchCommand(PROC_CMD_FREE_MODE);
  pProcStream = nullptr;
  iProcIndex = -1;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["main_ms"] = 0;
}

// zel8main's side of one command: the word, the wake flag, the bounded wait.
bool send(int command) {
  mm->slots[0].procCommand = command;
  tal_setef(ZEL8_EF_WAKE);
  for (int i = 0; i < 500 && mm->slots[0].procCommand != 0; ++i) tal_waitef_clear(ZEL8_EF_DONE, 40);
  return mm->slots[0].procCommand == 0;
}

// state.range(0): 1 = the copy has met the ring's pages before it is timed
// (a copy that has run a while), 0 = every CPI timed is new to the copy (a
// copy just started, or one reading a ring it has not gone round yet).
// state.range(1): 1 = the ray and its tasks in one command (7, one wake-up
// per ray), 0 = command 5 and a command 6 per task.
void BM_ForkedCopy(benchmark::State &state) {
  const bool warm = state.range(0) != 0;
  const bool batched = state.range(1) != 0;
  std::string path = std::string(taltest::build_bin_dir()) + "vez/zel8proc";
  pid_t pid = taltest::tree_spawn(&g_tree, {path, "ZEL8_PROC-0"});
  for (int i = 0; i < 500 && mm->slots[0].iPid != pid; ++i) usleep(10000);
  clockid_t clock;
  if (mm->slots[0].iPid != pid || clock_getcpuclockid(pid, &clock) != 0) {
    state.SkipWithError("the copy did not start");
    return;
  }
  mm->iTaskMask = 0;
  bool ok = send(PROC_CMD_INIT_MODE) && send(PROC_CMD_START);
  int c = 0;
  // One round first: the copy meets every page of the ring once.
  for (int i = 0; warm && ok && i < CPIS; ++i) {
    selectCpi(c++);
    ok = send(PROC_CMD_RAY);
  }
  double t0 = cpuMs(clock), m0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    if (!ok) break;
    selectCpi(c++);
    if (batched) {
      mm->iTaskArgs[0][0] = 0;
      mm->iTaskArgs[0][1] = BINS;
      ok = send(PROC_CMD_RAY_TASKS);
      continue;
    }
    ok = send(PROC_CMD_RAY);
    for (int k = 0; ok && k < 12; ++k) {
      if (!(mm->iTaskMask & (1 << k))) continue;
      mm->iTaskIndex = k;
      mm->iTaskArgs[0][0] = 0;
      mm->iTaskArgs[0][1] = BINS;
      ok = send(PROC_CMD_TASK);
    }
  }
  double cpu = cpuMs(clock) - t0, main = cpuMs(CLOCK_THREAD_CPUTIME_ID) - m0;
  if (ok) ok = send(PROC_CMD_STOP) && send(PROC_CMD_FREE_MODE);
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  if (!ok) {
    state.SkipWithError("the copy did not answer");
    return;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["main_ms"] = main / static_cast<double>(state.iterations());
}

BENCHMARK(BM_InProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForkedCopy)->ArgNames({"warm", "batched"})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForkedCopy)
    ->ArgNames({"warm", "batched"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(CPIS)
    ->Unit(benchmark::kMillisecond);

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
