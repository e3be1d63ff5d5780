// Test fixture of the compute process: a private tree with the global
// segment, the process table, the cluster and a time-series stream that this
// process writes; synthetic pulses of known power, velocity, width and noise.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../../lib/runtime/tests/zel8ts_fixture.h"
#include "noise_levels.h"
#include "tal/sem.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8proc/zel8proc.h"

namespace proctest {

using cx = std::complex<double>;

// Gaussian-spectrum series: power S, mean frequency f0 (cycles per pulse),
// spectral width sf (cycles per pulse), from L random spectral lines.
inline std::vector<cx> gaussianSeries(std::mt19937 &rng, int m, double S, double f0, double sf, int L = 256) {
  std::normal_distribution<double> nd(0.0, std::sqrt(0.5));
  std::vector<double> G(static_cast<size_t>(L));
  double sum = 0;
  for (int k = 0; k < L; ++k) {
    double f = static_cast<double>(k) / L - f0;
    f -= std::floor(f + 0.5);   // circular distance
    G[static_cast<size_t>(k)] = sf > 0 ? std::exp(-f * f / (2 * sf * sf)) : 1.0;
    sum += G[static_cast<size_t>(k)];
  }
  std::vector<cx> a(static_cast<size_t>(L));
  for (int k = 0; k < L; ++k) a[static_cast<size_t>(k)] = std::sqrt(S * G[static_cast<size_t>(k)] / sum) * cx(nd(rng), nd(rng));
  if (sf <= 0) {   // a pure tone of exact frequency f0
    std::vector<cx> x(static_cast<size_t>(m));
    for (int t = 0; t < m; ++t) x[static_cast<size_t>(t)] = std::sqrt(S) * std::polar(1.0, 2 * M_PI * f0 * t);
    return x;
  }
  std::vector<cx> x(static_cast<size_t>(m));
  for (int t = 0; t < m; ++t) {
    cx s = 0;
    for (int k = 0; k < L; ++k) s += a[static_cast<size_t>(k)] * std::polar(1.0, 2 * M_PI * k * t / L);
    x[static_cast<size_t>(t)] = s;
  }
  return x;
}

// The line that the log callback writes to the standard error for one
// report (PROC_NO_MODE, no arguments) of the copy with the given index.
// Call as ASSERT_NO_FATAL_FAILURE(logLine(...)).
inline void logLine(int procIndex, std::string *line) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  ASSERT_NE(mem, nullptr);
  FILE *saved = stderr;
  stderr = mem;
  iProcIndex = procIndex;
  tal_arg args[4] = {};
  procLogCallback(PROC_NO_MODE, 0, args);
  iProcIndex = -1;
  stderr = saved;
  fclose(mem);
  line->assign(buf, len);
  free(buf);
}

inline void addNoise(std::mt19937 &rng, std::vector<cx> &x, double N) {
  std::normal_distribution<double> nd(0.0, std::sqrt(N / 2));
  for (cx &v : x) v += cx(nd(rng), nd(rng));
}

class Proc : public tstest::Stream {
protected:
  zel8Global *g = nullptr;
  zel8Mmproc *mm = nullptr;
  zel8tsStream *w = nullptr;

  std::vector<std::string> keyNames() override {
    std::vector<std::string> k = tstest::Stream::keyNames();
    for (const char *n : {"zel8_global", "zel8_mmproc", "zel8_ctshare", "zel8_global_cluster"}) k.push_back(n);
    return k;
  }
  void SetUp() override {
    tstest::Stream::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    ASSERT_EQ(iMapZel8Mmproc(true, true), TAL_SUCCESS);
    g = pZel8Global();
    mm = pMmproc();
    ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(ZEL8_CLUSTER_BASE), TAL_SUCCESS);
    w = tstest::attach(0, TS_WRITER_ZEL8MAIN);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(zel8tsSetWriterState(w, true));
    pProcStream = w;
    iProcIndex = 0;
    setBins(40);
    g->options.iNumProcs = 1;
    g->iRangeAvg = 1;
    g->iMajorMode = -1;
    g->zel8NV.iPolFlags = 0x5;   // H, co-polar lags
    for (thresholdRecord &r : g->thresholdRecords) {
      r = thresholdRecord{};
      r.iFlags = 0xFFFF;
      r.fLogRatio = 1.0f;
      r.fCsr = -100.0f;
      r.fCsrRatio = 1e-10f;
    }
    initAmplitudeDbTable(g->ampDbTable);
    setNoise(1.0f, 1.0f);
  }
  void TearDown() override {
    if (iProcMajorMode != -1) procDispatchCommand(PROC_CMD_FREE_MODE);
    procFreePrvShrMem();
    procMode = {};
    iProcMajorMode = -1;
    lProcStarted = false;
    pProcStream = nullptr;
    iProcIndex = -1;
    if (w) {
      EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
    }
    kill_sem_set(ZEL8_CLUSTER_BASE);
    iUnmapZel8Mmproc();
    iUnmapZel8Global();
    tstest::Stream::TearDown();
  }
  void setBins(int n) {
    g->iMaskBins = n;
    g->iOutputBins = n;
    for (int i = 0; i < ZEL8_MAX_BINS; ++i) g->binRangeTable[i] = 1.0f + 0.25f * i;
  }
  // I + Q noise power of the two channels.
  void setNoise(float h, float v) {
    g->zel8NV.ipwidth = 0;
    g->noiseRecords[0][0] = noiseRecord{0, 0, h / 2, h / 2, 0, 0};
    g->noiseRecords[0][1] = noiseRecord{0, 0, v / 2, v / 2, 0, 0};
  }
  // Stores one CPI: series[c][bin][pulse] and fills the CPI descriptor.
  void putCpi(const std::vector<std::vector<std::vector<cx>>> &series, int binOffset = 0) {
    int nc = static_cast<int>(series.size());
    int nb = static_cast<int>(series[0].size());
    int m = static_cast<int>(series[0][0].size());
    zel8PulseHdr first{};
    for (int j = 0; j < m; ++j) {
      zel8PulseHdr h{};
      ASSERT_EQ(iTsAllocPulseIQ(w, &h, nc, nb + 1), TAL_SUCCESS);
      h.iNumVecs = static_cast<int16_t>(nb + 1);
      for (int c = 0; c < nc; ++c) {
        std::vector<zel8tsIQ> x(static_cast<size_t>(nb + 1));
        x[0] = {1.0f, 0.0f};   // burst sample
        for (int b = 0; b < nb; ++b) {
          const cx &v = series[static_cast<size_t>(c)][static_cast<size_t>(b)][static_cast<size_t>(j)];
          x[static_cast<size_t>(b + 1)] = {static_cast<float>(v.real()), static_cast<float>(v.imag())};
        }
        ASSERT_EQ(iTsPutPulseIQ(w, &h, c, x.data(), nb + 1), TAL_SUCCESS);
      }
      zel8PulseHdr *stored = iTsPutPulseHdr(w, &h);
      ASSERT_NE(stored, nullptr);
      if (j == 0) first = *stored;
    }
    clearCpiDescriptor(&mm->cpi);
    mm->cpi.nPulses = m;
    mm->cpi.iBinOffset = binOffset;
    mm->cpi.part[0] = ProcInCPI{1, 0, m, nb, nb, static_cast<float>(nb), nb, 1000.0f, 1000.0f};
    mm->cpi.firstHdr = first;
    mm->nPulses = m;
    mm->nChannels = nc;
    memset(mm->results, 0, sizeof mm->results);
    memset(mm->avgResults, 0, sizeof mm->avgResults);
  }
  // Command 5 and every task of the mode, the whole ray in this one copy.
  void runRay() {
    procDispatchCommand(PROC_CMD_RAY);
    for (int k = 0; k < 12; ++k) {
      if (!(mm->iTaskMask & (1 << k))) continue;
      mm->iTaskIndex = k;
      mm->iTaskArgs[0][0] = 0;
      mm->iTaskArgs[0][1] = g->iMaskBins;
      procDispatchCommand(PROC_CMD_TASK);
    }
  }
  void initMode(int mode) {
    g->iMajorMode = mode;
    mm->iTaskMask = 0;
    procDispatchCommand(PROC_CMD_INIT_MODE);
  }
  procMomentRecord *moments() {
    return reinterpret_cast<procMomentRecord *>(static_cast<char *>(pProcShared) + PPP_OFF_MOMENTS);
  }
  procDualPolRecord *dualPol() {
    return reinterpret_cast<procDualPolRecord *>(static_cast<char *>(pProcShared) + PPP_OFF_DUALPOL);
  }
};

} // namespace proctest
