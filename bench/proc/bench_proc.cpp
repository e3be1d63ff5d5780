// Speed of the compute process per CPI of 64 pulses x 3072 bins, measured in
// one process on one core, beside its baselines in the same run: reading the
// CPI's bytes once, lag-0..2 loops over the pulse rows (the plain per-lag
// loops at -O3, and the strongest: one fused loop over tiles of bins built
// with -O3 -march=native in lag_native.cpp), batched FFTW plans of the 3072
// 64-point transforms (measured plans, contiguous and strided as acquired),
// bare and as the FFT ray's whole work (gather, Hann window, transforms,
// power spectra and their sums).  The paths are the whole ray of one copy:
// the ray driver with the mode's per-bin function, then every task of the
// mode (moments, thresholds, dual polarisation, KDP, encoding); the PPP and
// FFT paths also as their ray step alone.  Alternating-polarisation PPP
// runs with its block lags and with the plain per-bin lags, RPHASE and
// BATCH whole and as the ray step alone in both forms.  At the end the
// ratios of each path to its baselines are printed on CPU time and on wall
// time, for information: the two were measured at different moments, and
// other work on the machine slows them by different amounts.  The limits
// are judged only on like work and on paired measurements (pairs.h): a ray
// step against a baseline that does that step's work (and is checked to
// give its sums), the two run alternately, CPI by CPI, in one stretch, each
// CPI timed on its own, and the verdict takes the median of the per-pair
// ratios on CPU time (wall time shown beside it), so that both sides see
// the same load.  A verdict is information: the program ends with 0 either
// way.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lag_check.h"
#include "lag_native.h"
#include "spectrum_native.h"
#include "pairs.h"
#include "noise_levels.h"
#include "tal/sem.h"
#include "taltest/tree.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8proc/spectral.h"
#include "zel8proc/zel8proc.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

constexpr int PULSES = 64;
constexpr int BINS = 3072;

zel8tsStream *g_writer = nullptr;
std::vector<zel8PulseHdr *> g_hdrs;   // the CPI's pulses, two channels each

// Weather of 20 dB SNR at a bin-dependent velocity plus zero-velocity
// clutter on a third of the bins, unit noise.
void writeCpi() {
  std::mt19937 rng(5);
  std::normal_distribution<float> nd(0.0f, std::sqrt(0.5f));
  std::vector<zel8tsIQ> x[2];
  g_hdrs.clear();
  for (int j = 0; j < PULSES; ++j) {
    zel8PulseHdr h{};
    iTsAllocPulseIQ(g_writer, &h, 2, BINS + 1);
    h.iNumVecs = static_cast<int16_t>(BINS + 1);
    for (int c = 0; c < 2; ++c) {
      x[c].assign(BINS + 1, zel8tsIQ{1.0f, 0.0f});
      for (int b = 0; b < BINS; ++b) {
        float f = 0.003f * static_cast<float>(b % 300);
        float a = 6.2831853f * f * static_cast<float>(j) + 0.1f * static_cast<float>(b);
        float re = 10.0f * std::cos(a) + nd(rng), im = 10.0f * std::sin(a) + nd(rng);
        if (b % 3 == 0) re += 100.0f;
        x[c][b + 1] = zel8tsIQ{re * (c ? 0.7f : 1.0f), im * (c ? 0.7f : 1.0f)};
      }
      iTsPutPulseIQ(g_writer, &h, c, x[c].data(), BINS + 1);
    }
    g_hdrs.push_back(iTsPutPulseHdr(g_writer, &h));
  }
}

const zel8tsIQ *row(int pulse, int channel) { return pTsPulseIQ(g_writer, g_hdrs[pulse], channel) + 1; }

// ---- Baselines -----------------------------------------------------------

void BM_ReadCpi(benchmark::State &state) {
  int channels = static_cast<int>(state.range(0));
  // The words are folded by XOR, which vectorises without reordering doubts.
  for (auto _ : state) {
    uint32_t s = 0;
    for (int c = 0; c < channels; ++c)
      for (int j = 0; j < PULSES; ++j) {
        const auto *p = reinterpret_cast<const uint32_t *>(row(j, c));
        uint32_t a = 0;
        for (int k = 0; k < 2 * BINS; ++k) a ^= p[k];
        s ^= a;
      }
    benchmark::DoNotOptimize(s);
  }
}

struct LagAcc {
  std::vector<float> r0, r1r, r1i, r2r, r2i;
  LagAcc() : r0(BINS), r1r(BINS), r1i(BINS), r2r(BINS), r2i(BINS) {}
  void clear() {
    for (auto *v : {&r0, &r1r, &r1i, &r2r, &r2i}) std::fill(v->begin(), v->end(), 0.0f);
  }
};

// Lags 0..2 of every bin, pulse rows in order, bins in the inner loop (one
// loop per lag: fused, the five accumulator rows no longer fit the L1 cache).
void lagLoop(int c, LagAcc &a) {
  float *__restrict r0 = a.r0.data(), *__restrict r1r = a.r1r.data(), *__restrict r1i = a.r1i.data();
  float *__restrict r2r = a.r2r.data(), *__restrict r2i = a.r2i.data();
  for (int j = 0; j < PULSES; ++j) {
    const zel8tsIQ *__restrict x = row(j, c);
    const zel8tsIQ *__restrict y = j + 1 < PULSES ? row(j + 1, c) : nullptr;
    const zel8tsIQ *__restrict z = j + 2 < PULSES ? row(j + 2, c) : nullptr;
    for (int b = 0; b < BINS; ++b) r0[b] += x[b].fI * x[b].fI + x[b].fQ * x[b].fQ;
    if (y)
      for (int b = 0; b < BINS; ++b) {
        r1r[b] += y[b].fI * x[b].fI + y[b].fQ * x[b].fQ;
        r1i[b] += y[b].fQ * x[b].fI - y[b].fI * x[b].fQ;
      }
    if (z)
      for (int b = 0; b < BINS; ++b) {
        r2r[b] += z[b].fI * x[b].fI + z[b].fQ * x[b].fQ;
        r2i[b] += z[b].fQ * x[b].fI - z[b].fI * x[b].fQ;
      }
  }
}

// One CPI of the -O3 lag loops: lags 0..2 of one channel, or of both and
// their cross sum.
struct LagCpi {
  int channels;
  LagAcc acc[2];
  std::vector<float> xr, xi;
  explicit LagCpi(int ch) : channels(ch), xr(BINS), xi(BINS) {}
};

void lagCpi(LagCpi &l) {
  for (int c = 0; c < l.channels; ++c) {
    l.acc[c].clear();
    lagLoop(c, l.acc[c]);
  }
  if (l.channels == 2) {
    float *__restrict xr = l.xr.data(), *__restrict xi = l.xi.data();
    std::fill(l.xr.begin(), l.xr.end(), 0.0f);
    std::fill(l.xi.begin(), l.xi.end(), 0.0f);
    for (int j = 0; j < PULSES; ++j) {
      const zel8tsIQ *__restrict a = row(j, 0);
      const zel8tsIQ *__restrict b = row(j, 1);
      for (int k = 0; k < BINS; ++k) {
        xr[k] += a[k].fI * b[k].fI + a[k].fQ * b[k].fQ;
        xi[k] += a[k].fI * b[k].fQ - a[k].fQ * b[k].fI;
      }
    }
  }
  benchmark::DoNotOptimize(l.acc[0].r0.data());
  benchmark::DoNotOptimize(l.xr.data());
}

void BM_LagLoop(benchmark::State &state) {
  LagCpi l(static_cast<int>(state.range(0)));
  for (auto _ : state) lagCpi(l);
}

// The fused lag loop built for this machine (the strongest baseline):
// lags 0..2 of one channel, or of both and their cross sum.
struct NativeLagCpi {
  int channels;
  std::vector<const float *> rows[2];
  std::vector<std::vector<float>> sums;
  float *out[12];
  explicit NativeLagCpi(int ch) : channels(ch), sums(12, std::vector<float>(BINS)) {
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < PULSES; ++j) rows[c].push_back(&row(j, c)->fI);
    for (int k = 0; k < 12; ++k) out[k] = sums[static_cast<size_t>(k)].data();
  }
};

void nativeLagCpi(NativeLagCpi &l) {
  lagSumsNative(l.rows[0].data(), l.channels == 2 ? l.rows[1].data() : nullptr, PULSES, BINS, l.out);
  benchmark::DoNotOptimize(l.out[0]);
  benchmark::DoNotOptimize(l.out[10]);
}

// The fused loop's sums, the cross sums too, are the plain sums (to float
// rounding): else it is no baseline and gives no figure.
bool nativeLagsAgree(NativeLagCpi &l) {
  nativeLagCpi(l);
  return lagSumsFirstDiffer(l.rows[0].data(), l.channels == 2 ? l.rows[1].data() : nullptr, PULSES, BINS, l.out) < 0;
}

void BM_LagLoopNative(benchmark::State &state) {
  NativeLagCpi l(static_cast<int>(state.range(0)));
  if (!nativeLagsAgree(l)) {
    state.SkipWithError("the fused loop's sums differ from the plain sums");
    return;
  }
  for (auto _ : state) nativeLagCpi(l);
}

// The 3072 64-point transforms of the CPI with one batched plan: contiguous
// series (bin-major copy) or strided as acquired (pulse rows).
struct FftwBatch {
  fftwf_complex *in, *out;
  fftwf_plan plan;
};

// The buffers and the measured plan alone (the input not yet filled).
FftwBatch fftwBatchPlan(bool strided) {
  FftwBatch f;
  f.in = fftwf_alloc_complex(static_cast<size_t>(PULSES) * BINS);
  f.out = fftwf_alloc_complex(static_cast<size_t>(PULSES) * BINS);
  int n = PULSES;
  f.plan = strided ? fftwf_plan_many_dft(1, &n, BINS, f.in, nullptr, BINS, 1, f.out, nullptr, BINS, 1,
                                         FFTW_FORWARD, FFTW_MEASURE)
                   : fftwf_plan_many_dft(1, &n, BINS, f.in, nullptr, 1, PULSES, f.out, nullptr, 1, PULSES,
                                         FFTW_FORWARD, FFTW_MEASURE);
  return f;
}

FftwBatch fftwBatchMake(bool strided) {
  FftwBatch f = fftwBatchPlan(strided);
  for (int j = 0; j < PULSES; ++j)
    for (int b = 0; b < BINS; ++b) {
      size_t at = strided ? static_cast<size_t>(j) * BINS + b : static_cast<size_t>(b) * PULSES + j;
      f.in[at][0] = row(j, 0)[b].fI;
      f.in[at][1] = row(j, 0)[b].fQ;
    }
  return f;
}

void fftwBatchCpi(FftwBatch &f) {
  fftwf_execute(f.plan);
  benchmark::DoNotOptimize(f.out);
}

void fftwBatchFree(FftwBatch &f) {
  fftwf_destroy_plan(f.plan);
  fftwf_free(f.in);
  fftwf_free(f.out);
}

// range(0): 0 contiguous, 1 strided.
void BM_FftwBatched(benchmark::State &state) {
  FftwBatch f = fftwBatchMake(state.range(0) != 0);
  for (auto _ : state) fftwBatchCpi(f);
  fftwBatchFree(f);
}

// The FFT ray's whole work done plainly with FFTW, the baseline of that
// ray: per CPI each bin's 64 samples gathered from the pulse rows as
// acquired, times a Hann window (0.5 - 0.5 cos 2 pi (i + 0.5) / N) scaled to
// power N and by 1/N, the 3072 transforms in one measured batched plan, the
// power spectra and per bin their five sums: S, and the lag-1 and lag-2
// sums as the spectrum's power times the tones cos and -sin of 2 pi k / N
// and 4 pi k / N.  Contiguous series (a bin-major copy, gathered in tiles
// of bins) or strided as acquired (the rows copied in order, every
// transform reading across them).  The loops around the transforms are
// built for this machine (spectrum_native.cpp).
struct FftwHannRay {
  bool strided;
  FftwBatch fft;
  float win[PULSES];
  float tone[4][PULSES];
  std::vector<float> sums[5];   // S, r1 re, r1 im, r2 re, r2 im, one per bin each
  const float *rows[PULSES];     // channel 0's pulse rows
  const float *tones[4];
  float *sumOut[5];
};

void fftwHannRayMake(FftwHannRay &f, bool strided) {
  f.strided = strided;
  f.fft = fftwBatchPlan(strided);
  const double pi = 3.141592653589793;
  double w[PULSES], power = 0;
  for (int i = 0; i < PULSES; ++i) {
    w[i] = 0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / PULSES);
    power += w[i] * w[i];
  }
  for (int i = 0; i < PULSES; ++i) {
    f.win[i] = static_cast<float>(w[i] * std::sqrt(PULSES / power) / PULSES);
    const double a = 2 * pi * i / PULSES;
    f.tone[0][i] = static_cast<float>(std::cos(a));
    f.tone[1][i] = static_cast<float>(-std::sin(a));
    f.tone[2][i] = static_cast<float>(std::cos(2 * a));
    f.tone[3][i] = static_cast<float>(-std::sin(2 * a));
  }
  for (int k = 0; k < 4; ++k) f.tones[k] = f.tone[k];
  for (int k = 0; k < 5; ++k) {
    f.sums[k].assign(BINS, 0.0f);
    f.sumOut[k] = f.sums[k].data();
  }
  for (int j = 0; j < PULSES; ++j) f.rows[j] = &row(j, 0)->fI;
}

void fftwHannRayCpi(FftwHannRay &f) {
  float *in = &f.fft.in[0][0];
  const float *out = &f.fft.out[0][0];
  if (f.strided)
    hannGatherRows(f.rows, f.win, PULSES, BINS, in);
  else
    hannGatherSeries(f.rows, f.win, PULSES, BINS, in);
  fftwf_execute(f.fft.plan);
  if (f.strided)
    spectrumSumsRows(out, f.tones, PULSES, BINS, f.sumOut);
  else
    spectrumSumsSeries(out, f.tones, PULSES, BINS, f.sumOut);
  benchmark::DoNotOptimize(f.sumOut[0]);
  benchmark::DoNotOptimize(f.sumOut[4]);
}

void fftwHannRayFree(FftwHannRay &f) { fftwBatchFree(f.fft); }

// range(0): 0 contiguous, 1 strided.
void BM_FftwHannRay(benchmark::State &state) {
  FftwHannRay f;
  fftwHannRayMake(f, state.range(0) != 0);
  for (auto _ : state) fftwHannRayCpi(f);
  fftwHannRayFree(f);
}

// ---- Paths of the compute process ----------------------------------------

void commonSetup() {
  zel8Global *g = pZel8Global();
  zel8Mmproc *mm = pMmproc();
  g->iMaskBins = BINS;
  g->iOutputBins = BINS;
  for (int i = 0; i < ZEL8_MAX_BINS; ++i) g->binRangeTable[i] = 0.125f + 0.25f * i;
  g->options.iNumProcs = 1;
  g->iRangeAvg = 1;
  g->zel8NV.opprm.ibin_smooth = 0;
  g->zel8NV.opprm.wavelength = 5300;
  g->zel8NV.fkdp_length = 2.0f;
  for (thresholdRecord &r : g->thresholdRecords) {
    r = thresholdRecord{};
    r.iFlags = 0xFFFF;
    r.fLogRatio = 2.0f;
    r.fCsr = -100.0f;
    r.fCsrRatio = 1e-10f;
  }
  initAmplitudeDbTable(g->ampDbTable);
  clearCpiDescriptor(&mm->cpi);
  mm->cpi.nPulses = PULSES;
  mm->cpi.iBinOffset = 0;
  mm->cpi.part[0] = ProcInCPI{1, 0, PULSES, BINS, BINS, static_cast<float>(BINS), BINS, 1000.0f, 1000.0f};
  mm->cpi.firstHdr = *g_hdrs[0];
  mm->nPulses = PULSES;
  mm->nChannels = 2;
}

void setNoise(float h, float v) {
  zel8Global *g = pZel8Global();
  g->zel8NV.ipwidth = 0;
  g->noiseRecords[0][0] = noiseRecord{0, 0, h / 2, h / 2, 0, 0};
  g->noiseRecords[0][1] = noiseRecord{0, 0, v / 2, v / 2, 0, 0};
}

void initMode(int mode) {
  pZel8Global()->iMajorMode = mode;
  pMmproc()->iTaskMask = 0;
  procDispatchCommand(PROC_CMD_INIT_MODE);
}

void freeMode() {
  if (iProcMajorMode != -1) procDispatchCommand(PROC_CMD_FREE_MODE);
}

// The whole ray in this one copy: command 5, then every task.
void runRay() {
  zel8Mmproc *mm = pMmproc();
  memset(mm->results, 0, sizeof mm->results);
  procDispatchCommand(PROC_CMD_RAY);
  for (int k = 0; k < 12; ++k) {
    if (!(mm->iTaskMask & (1 << k))) continue;
    mm->iTaskIndex = k;
    mm->iTaskArgs[0][0] = 0;
    mm->iTaskArgs[0][1] = BINS;
    procDispatchCommand(PROC_CMD_TASK);
  }
}

// The ray step alone (command 5): for PPP the lag sums of every bin, for
// FFT the windowed spectra (clutter-filtered where set up) and their sums.
void runRayStep() { procDispatchCommand(PROC_CMD_RAY); }

// PPP with one channel (H only) or the dual receiver (simultaneous H and V).
void pppSetUp(int channels) {
  zel8Global *g = pZel8Global();
  commonSetup();
  setNoise(1.0f, 1.0f);
  bool dual = channels == 2;
  g->iRxMode = dual ? 1 : 0;
  g->zel8NV.opprm.iflags = dual ? (3 << 12) : 0;
  g->zel8NV.iPolFlags = dual ? 0x3 : 0x5;
  g->iOutputMask = dual ? 0x81FF : 0x810F;
  g->zel8NV.opprm.filter = 0;
  initMode(0);
}

// range(0): 1 single channel, 2 dual receiver.
void BM_Ppp(benchmark::State &state) {
  pppSetUp(static_cast<int>(state.range(0)));
  for (auto _ : state) runRay();
  freeMode();
}

void BM_PppRay(benchmark::State &state) {
  pppSetUp(static_cast<int>(state.range(0)));
  for (auto _ : state) runRayStep();
  freeMode();
}

// Alternating H and V pulses, range(0): 1 one receiver, 2 dual receiver;
// range(1): 1 the plain per-bin lags (the ray driver's gather and pppLags,
// the path before the block form), 0 the block path.  The tasks are the same.
void pppPerBinRay(zel8PulseHdr **headers) {
  const zel8Global *g = pZel8Global();
  procRayDriver(headers, pMmproc()->cpi.nPulses, lProcDualRx(g) ? PROC_DRV_BOTH_RX : 0, pppLags, pProcShared);
}

// Alternating polarisation with every dual-polarisation output, one or two
// receivers (range(0) 1 or 2), the mode set up.
void setUpAlternating(const benchmark::State &state) {
  zel8Global *g = pZel8Global();
  commonSetup();
  setNoise(1.0f, 1.0f);
  bool dual = state.range(0) == 2;
  g->iRxMode = dual ? 1 : 0;
  g->zel8NV.opprm.iflags = 2 << 12;
  g->zel8NV.iPolFlags = dual ? 0xF : 0x7;
  g->iOutputMask = 0x81FF;
  g->zel8NV.opprm.filter = 0;
  initMode(0);
}

void BM_PppAlternating(benchmark::State &state) {
  setUpAlternating(state);
  if (state.range(1)) procMode.ray = pppPerBinRay;
  for (auto _ : state) runRay();
  freeMode();
}

// Random transmit phases on the CPI's pulses (the other paths do not read them).
void randomPhases() {
  std::mt19937 rng(11);
  for (zel8PulseHdr *h : g_hdrs) h->RX[0].iBurstArg = static_cast<uint16_t>(rng() & 0xFFFF);
}

// RPHASE (range(1) 0) or BATCH (1) whole path: the ray and every task.
// BATCH: 32 Doppler pulses, then 32 long pulses; the first trip a third of the bins.
void spectralSetup(bool batch) {
  zel8Global *g = pZel8Global();
  commonSetup();
  setNoise(1.0f, 1.0f);
  g->iRxMode = 0;
  g->zel8NV.opprm.iflags = 0;
  g->zel8NV.iPolFlags = 0x5;
  g->iOutputMask = 0x810F;
  g->zel8NV.opprm.filter = 4 << 9;
  g->zel8NV.iphcode_seq = 0;
  g->zel8NV.fwht_szFlatness = 3.0f;
  g->zel8NV.fwht_szHiPowReject = 10.0f;
  zel8Mmproc *mm = pMmproc();
  mm->cpi.iClutterMap = 1024;
  mm->cpi.part[0].iTripBins = BINS / 3;
  if (batch) {
    mm->cpi.part[0].nPulses = PULSES / 2;
    mm->cpi.part[1] = mm->cpi.part[0];
    mm->cpi.part[1].iStart = PULSES / 2;
  }
  randomPhases();
}

void BM_Spectral(benchmark::State &state) {
  bool batch = state.range(0) == 6;
  spectralSetup(batch);
  initMode(batch ? 6 : 2);
  for (auto _ : state) runRay();
  freeMode();
  clearCpiDescriptor(&pMmproc()->cpi);
}

// The ray step alone of RPHASE (range(0) 2) or BATCH (6), range(1): 1 the
// plain per-bin function through the driver's gather, 0 the block path.
void BM_SpectralRay(benchmark::State &state) {
  bool batch = state.range(0) == 6, perBin = state.range(1) != 0;
  spectralSetup(batch);
  const cpiDescriptor &cpi = pMmproc()->cpi;
  zel8DftWork dft{};
  int n = batch ? PULSES / 2 : PULSES;
  if (initDftWindows(&dft, n) != TAL_SUCCESS) {
    state.SkipWithError("DFT set-up");
    return;
  }
  static gaussClutterDesign designs[3];
  std::vector<specSums> sums(ZEL8_MAX_BINS), power(ZEL8_MAX_BINS);
  rphUserRecord ru{cpi.part[0].fSamplePRF, &designs[0], &dft, sums.data()};
  batchUserRecord bu{power.data(), cpi.part[1].iStart, cpi.part[1].nPulses,
                     fftUserRecord{0, cpi.part[0].nPulses, cpi.part[0].fSamplePRF, designs, &dft, sums.data()}};
  for (auto _ : state) {
    memset(pMmproc()->results, 0, sizeof pMmproc()->results);
    if (batch)
      procRayDriverBlocks(g_hdrs.data(), PULSES, 0, batchBin, perBin ? nullptr : batchBlock, &bu);
    else
      procRayDriverBlocks(g_hdrs.data(), PULSES, 0, rphaseBin, perBin ? nullptr : rphaseBlock, &ru);
    benchmark::DoNotOptimize(sums.data());
  }
  freeDftWindows(&dft);
  clearCpiDescriptor(&pMmproc()->cpi);
}

// The FFT mode with clutter filter type (0 none, 3 Gaussian model), with
// the noise known or estimated.
void fftSetUp(int type, bool knownNoise) {
  zel8Global *g = pZel8Global();
  commonSetup();
  setNoise(knownNoise ? 1.0f : 0.0f, knownNoise ? 1.0f : 0.0f);
  g->iRxMode = 0;
  g->zel8NV.opprm.iflags = 0;
  g->zel8NV.iPolFlags = 0x5;
  g->iOutputMask = 0x810F;
  g->zel8NV.opprm.filter = 4 << 9;   // Hann by default
  zel8Mmproc *mm = pMmproc();
  if (type) {
    mm->cpi.iClutterMap = 1;
    for (int b = 0; b < BINS; ++b) g->clutterSectors[1].iBinFilter[b] = 1;
    g->zel8NV.spfilts[1] = zel8SpecFilt{type, 2, 4, 4, 0.5f, 0};
  } else {
    mm->cpi.iClutterMap = 1024;
  }
  initMode(1);
}

void fftTearDown() {
  freeMode();
  pMmproc()->cpi.iClutterMap = 1024;
}

// range(0): clutter filter type; range(1): 1 known noise.
void BM_Fft(benchmark::State &state) {
  fftSetUp(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) runRay();
  fftTearDown();
}

// The ray step alone; range as BM_Fft.
void BM_FftRay(benchmark::State &state) {
  fftSetUp(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) runRayStep();
  fftTearDown();
}

BENCHMARK(BM_ReadCpi)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LagLoop)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LagLoopNative)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwBatched)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwHannRay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ppp)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PppRay)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fft)->Args({0, 1})->Args({3, 1})->Args({3, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftRay)->Args({0, 1})->Args({3, 1})->Args({3, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PppAlternating)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spectral)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectralRay)->Args({2, 0})->Args({2, 1})->Args({6, 0})->Args({6, 1})->Unit(benchmark::kMillisecond);

// Keeps each run's CPU and wall time per iteration (ms) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> cpuMs, wallMs;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.iterations > 0) {
        cpuMs[r.benchmark_name()] = r.GetAdjustedCPUTime() * multiplier(r.time_unit) * 1e3;
        wallMs[r.benchmark_name()] = r.GetAdjustedRealTime() * multiplier(r.time_unit) * 1e3;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  static double multiplier(benchmark::TimeUnit u) {
    switch (u) {
    case benchmark::kNanosecond: return 1e-9;
    case benchmark::kMicrosecond: return 1e-6;
    case benchmark::kMillisecond: return 1e-3;
    default: return 1.0;
    }
  }
};

// path / base of two separate runs on CPU time and on wall time (no
// verdict: see the paired measurements below).
void printRatio(const RatioReporter &r, const char *what, const char *path, const char *base) {
  auto a = r.cpuMs.find(path), b = r.cpuMs.find(base);
  auto aw = r.wallMs.find(path), bw = r.wallMs.find(base);
  if (a == r.cpuMs.end() || b == r.cpuMs.end() || !(b->second > 0) || !(bw->second > 0)) return;
  double q = a->second / b->second, qw = aw->second / bw->second;
  printf("%-50s CPU %8.3f / %8.3f ms = %6.2f   wall %6.2f\n", what, a->second, b->second, q, qw);
}

// ---- Paired measurements: the verdicts -------------------------------------
//
// Each limit is judged on like work: the path's ray step (command 5 alone,
// no tasks) against a baseline that does that step's work, checked to give
// the step's own sums, else no verdict.  PPP: the ray step's lag sums (and
// the cross sums of two channels) against the fused lag loop built for this
// machine.  FFT: the Hann ray step (gather, window, transforms, power
// spectra, their sums) against the same done plainly with FFTW, in the
// layout that is faster here; the Gaussian filter's ray steps against that
// same unfiltered baseline, their limits allowing for the filter.  The
// whole paths, with their tasks, stay in the table of separate runs above.

void rayStepSide(void *) { runRayStep(); }
void nativeLagSide(void *l) { nativeLagCpi(*static_cast<NativeLagCpi *>(l)); }
void fftwHannRaySide(void *f) { fftwHannRayCpi(*static_cast<FftwHannRay *>(f)); }

void judgePair(const char *what, PairSide path, PairSide base, double limit) {
  printPairVerdict(stdout, what, runPairs(path, base, limit, PairPlan{}, pairThreadClock()));
}

// The FFT Hann ray step's sums (the mode set up) are the baseline's, to float
// rounding: else the baseline does other work.
bool fftwHannAgrees(FftwHannRay &f) {
  runRayStep();
  fftwHannRayCpi(f);
  const specSums *path = static_cast<const specSums *>(pProcShared);
  if (!path) return false;
  for (int b = 0; b < BINS; ++b) {
    const specSums &p = path[b];
    const float want[5] = {p.S, p.r1[0], p.r1[1], p.r2[0], p.r2[1]};
    for (int k = 0; k < 5; ++k)
      if (!(std::fabs(f.sums[k][static_cast<size_t>(b)] - want[k]) <= 1e-4f * p.S + 1e-6f)) return false;
  }
  return true;
}

// The limits, each judged on its own pairs.
void judgeLimits() {
  printf("\nVerdicts, each ray step against a baseline of the same work (path and baseline alternately, CPI by "
         "CPI, in one stretch; median of the per-pair ratios on CPU time, quartiles in brackets; information, "
         "no failure):\n");
  for (int ch = 1; ch <= 2; ++ch) {
    NativeLagCpi lag(ch);
    const char *what = ch == 1 ? "PPP ray step / native fused lag loop, 1 ch" : "PPP ray step / native lags + cross, 2 ch";
    if (!nativeLagsAgree(lag)) {
      printf("%-50s no verdict: the fused loop's sums differ from the plain sums\n", what);
      continue;
    }
    pppSetUp(ch);
    judgePair(what, PairSide{rayStepSide, nullptr}, PairSide{nativeLagSide, &lag}, 1.5);
    freeMode();
  }
  FftwHannRay layouts[2];
  fftwHannRayMake(layouts[0], false);
  fftwHannRayMake(layouts[1], true);
  fftSetUp(0, true);
  const bool agree = fftwHannAgrees(layouts[0]) && fftwHannAgrees(layouts[1]);
  fftTearDown();
  // The faster layout on this machine: a short paired run of the two.
  PairPlan quick;
  quick.pairsMin = 30;
  quick.secondsMin = 0.3;
  const PairResult order = runPairs(PairSide{fftwHannRaySide, &layouts[1]}, PairSide{fftwHannRaySide, &layouts[0]},
                                    1.0, quick, pairThreadClock());
  FftwHannRay &base = order.met ? layouts[1] : layouts[0];
  struct FftCase {
    const char *what;
    int type;
    bool knownNoise;
    double limit;
  };
  const FftCase cases[] = {{"FFT Hann ray step / FFTW Hann ray", 0, true, 1.5},
                           {"FFT + Gaussian ray, known noise / FFTW Hann ray", 3, true, 3.0},
                           {"FFT + Gaussian ray, est. noise / FFTW Hann ray", 3, false, 6.0}};
  if (agree)
    printf("  (the FFTW Hann ray %s, the faster layout here)\n", base.strided ? "strided as acquired" : "contiguous");
  for (const FftCase &c : cases) {
    if (!agree) {
      printf("%-50s no verdict: the FFTW Hann ray's sums differ from the ray step's\n", c.what);
      continue;
    }
    fftSetUp(c.type, c.knownNoise);
    judgePair(c.what, PairSide{rayStepSide, nullptr}, PairSide{fftwHannRaySide, &base}, c.limit);
    fftTearDown();
  }
  fftwHannRayFree(layouts[0]);
  fftwHannRayFree(layouts[1]);
}

} // namespace

// ---- The pulse-pair moment step on the end-to-end test's settings ----------
// zel8main's default set-up (flag word 0xF: range correction and both
// speckle filters, H transmission; polarisation options 0x37), the four
// moments the ray client asks for (mask 0x000F), rays of 25 pulses of 3072
// bins, one receiver (range(0) 1) or two (2).  BM_PppE2e is the whole ray;
// BM_PppTasks the tasks alone on the ray's lags: range(1) 0 the moment task,
// 1 KDP, 2 encoding, 3 all three.  BM_PppAltTasks: the same tasks in the
// alternating mode of BM_PppAlternating.
namespace {

constexpr int E2E_PULSES = 25;

void e2eSetup(bool dual) {
  zel8Global *g = pZel8Global();
  commonSetup();
  setNoise(1.0f, 1.0f);
  zel8Mmproc *mm = pMmproc();
  mm->cpi.nPulses = E2E_PULSES;
  mm->cpi.part[0].nPulses = E2E_PULSES;
  mm->nPulses = E2E_PULSES;
  g->iRxMode = dual ? 2 : 0;
  g->zel8NV.opprm.iflags = 0xF;
  g->zel8NV.iPolFlags = 0x37;
  g->iOutputMask = 0x000F;
  g->zel8NV.opprm.filter = 0;
}

void BM_PppE2e(benchmark::State &state) {
  e2eSetup(state.range(0) == 2);
  initMode(0);
  for (auto _ : state) runRay();
  freeMode();
  clearCpiDescriptor(&pMmproc()->cpi);
}

void runTasks(int which) {
  zel8Mmproc *mm = pMmproc();
  for (int k = 0; k < 3; ++k) {
    if (which != 3 && k != which) continue;
    mm->iTaskIndex = k;
    mm->iTaskArgs[0][0] = 0;
    mm->iTaskArgs[0][1] = BINS;
    procDispatchCommand(PROC_CMD_TASK);
  }
}

void BM_PppTasks(benchmark::State &state) {
  e2eSetup(state.range(0) == 2);
  initMode(0);
  runRay();
  for (auto _ : state) runTasks(static_cast<int>(state.range(1)));
  freeMode();
  clearCpiDescriptor(&pMmproc()->cpi);
}

void BM_PppAltTasks(benchmark::State &state) {
  setUpAlternating(state);
  runRay();
  for (auto _ : state) runTasks(static_cast<int>(state.range(1)));
  freeMode();
}

BENCHMARK(BM_PppE2e)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PppTasks)->ArgsProduct({{1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PppAltTasks)->ArgsProduct({{1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

void printMomentRatios(const RatioReporter &r) {
  printRatio(r, "PPP e2e settings, 25 pulses, 1 rx / native lag loop", "BM_PppE2e/1", "BM_LagLoopNative/1");
  printRatio(r, "PPP e2e settings, 25 pulses, 2 rx / native lag loop", "BM_PppE2e/2", "BM_LagLoopNative/1");
  printRatio(r, "  its tasks alone, 1 rx / native lag loop", "BM_PppTasks/1/3", "BM_LagLoopNative/1");
  printRatio(r, "  its tasks alone, 2 rx / native lag loop", "BM_PppTasks/2/3", "BM_LagLoopNative/1");
  printRatio(r, "alternating tasks alone, 1 ch / native lag loop", "BM_PppAltTasks/1/3", "BM_LagLoopNative/1");
  printRatio(r, "alternating tasks alone, 2 ch / native lag loop", "BM_PppAltTasks/2/3", "BM_LagLoopNative/1");
}

} // namespace

// --pairs_only: the paired verdicts alone, without the benchmark table.
int main(int argc, char **argv) {
  bool pairsOnly = false;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--pairs_only") == 0) {
      pairsOnly = true;
      for (int k = i; k < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      --i;
    }
  benchmark::Initialize(&argc, argv);
  // One core: stay on the one this run started on.
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpu = sched_getcpu();
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  sched_setaffinity(0, sizeof set, &set);

  taltest::Tree tree;
  std::vector<std::string> keys = {"zel8ts_mutex", "zel8ts_ctrl-0", "zel8ts_data-0", "zel8_global",
                                   "zel8_mmproc",  "zel8_ctshare",  "zel8_global_cluster"};
  if (!taltest::tree_create(&tree, keys)) return 1;
  FILE *f = fopen((tree.config + "zel8ts.conf").c_str(), "w");
  if (f) {
    fputs("zel8tsConfig.sVersion = \"8.09\"\nzel8tsConfig.nIQDVecs = 2400000\n", f);
    fclose(f);
  }
  int rc = 1;
  tal_status st = 0;
  g_writer = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
  bool mapped = false, sems = false;
  if (g_writer && zel8tsSetWriterState(g_writer, true)) {
    mapped = iMapZel8Global(true, true) == TAL_SUCCESS && iMapZel8Mmproc(true, true) == TAL_SUCCESS;
    sems = create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE) == TAL_SUCCESS &&
           init_sem_set(ZEL8_CLUSTER_BASE) == TAL_SUCCESS;
  }
  if (mapped && sems) {
    pProcStream = g_writer;
    iProcIndex = 0;
    writeCpi();
    RatioReporter reporter;
    if (!pairsOnly) benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nRatios of separate runs (one core, per CPI of %d pulses x %d bins), on CPU time and wall time, "
           "for information:\n",
           PULSES, BINS);
    printRatio(reporter, "PPP ray step / native fused lag loop, 1 ch", "BM_PppRay/1", "BM_LagLoopNative/1");
    printRatio(reporter, "PPP ray step / native lags + cross, 2 ch", "BM_PppRay/2", "BM_LagLoopNative/2");
    printRatio(reporter, "PPP ray step / -O3 lag loop, 1 channel", "BM_PppRay/1", "BM_LagLoop/1");
    printRatio(reporter, "PPP ray step / -O3 lag loop + cross, 2 ch", "BM_PppRay/2", "BM_LagLoop/2");
    printRatio(reporter, "PPP whole path / its ray step, 1 ch", "BM_Ppp/1", "BM_PppRay/1");
    printRatio(reporter, "PPP whole path / its ray step, 2 ch", "BM_Ppp/2", "BM_PppRay/2");
    printRatio(reporter, "FFT Hann ray step / FFTW Hann ray contiguous", "BM_FftRay/0/1", "BM_FftwHannRay/0");
    printRatio(reporter, "FFT Hann ray step / FFTW Hann ray strided", "BM_FftRay/0/1", "BM_FftwHannRay/1");
    printRatio(reporter, "Gaussian ray, known noise / FFTW Hann contiguous", "BM_FftRay/3/1", "BM_FftwHannRay/0");
    printRatio(reporter, "Gaussian ray, est. noise / FFTW Hann contiguous", "BM_FftRay/3/0", "BM_FftwHannRay/0");
    printRatio(reporter, "FFT Hann whole path / its ray step", "BM_Fft/0/1", "BM_FftRay/0/1");
    printRatio(reporter, "Gaussian known noise whole path / its ray step", "BM_Fft/3/1", "BM_FftRay/3/1");
    printRatio(reporter, "Gaussian est. noise whole path / its ray step", "BM_Fft/3/0", "BM_FftRay/3/0");
    printRatio(reporter, "FFTW Hann ray / its bare transforms, contiguous", "BM_FftwHannRay/0", "BM_FftwBatched/0");
    printRatio(reporter, "FFTW Hann ray / its bare transforms, strided", "BM_FftwHannRay/1", "BM_FftwBatched/1");
    printRatio(reporter, "alternating PPP 1 ch / native fused lag loop", "BM_PppAlternating/1/0", "BM_LagLoopNative/1");
    printRatio(reporter, "  the same, per-bin lags / native lag loop", "BM_PppAlternating/1/1", "BM_LagLoopNative/1");
    printRatio(reporter, "  per-bin lags / block lags", "BM_PppAlternating/1/1", "BM_PppAlternating/1/0");
    printRatio(reporter, "alternating PPP 2 ch / native lags + cross", "BM_PppAlternating/2/0", "BM_LagLoopNative/2");
    printRatio(reporter, "  the same, per-bin lags / native lags + cross", "BM_PppAlternating/2/1", "BM_LagLoopNative/2");
    printRatio(reporter, "  per-bin lags / block lags", "BM_PppAlternating/2/1", "BM_PppAlternating/2/0");
    printRatio(reporter, "RPHASE whole path / native fused lag loop", "BM_Spectral/2", "BM_LagLoopNative/1");
    printRatio(reporter, "RPHASE ray step, block / native lag loop", "BM_SpectralRay/2/0", "BM_LagLoopNative/1");
    printRatio(reporter, "  per-bin / native lag loop", "BM_SpectralRay/2/1", "BM_LagLoopNative/1");
    printRatio(reporter, "  per-bin / block", "BM_SpectralRay/2/1", "BM_SpectralRay/2/0");
    printRatio(reporter, "BATCH whole path / native fused lag loop", "BM_Spectral/6", "BM_LagLoopNative/1");
    printRatio(reporter, "BATCH ray step, block / native lag loop", "BM_SpectralRay/6/0", "BM_LagLoopNative/1");
    printRatio(reporter, "  per-bin / native lag loop", "BM_SpectralRay/6/1", "BM_LagLoopNative/1");
    printRatio(reporter, "  per-bin / block", "BM_SpectralRay/6/1", "BM_SpectralRay/6/0");
    printRatio(reporter, "-O3 lag loop / native fused lag loop, 1 ch", "BM_LagLoop/1", "BM_LagLoopNative/1");
    printRatio(reporter, "-O3 lag loop / native fused lag loop, 2 ch", "BM_LagLoop/2", "BM_LagLoopNative/2");
    printRatio(reporter, "native lag loop 1 ch / reading the CPI once", "BM_LagLoopNative/1", "BM_ReadCpi/1");
    printRatio(reporter, "native lags + cross 2 ch / reading both", "BM_LagLoopNative/2", "BM_ReadCpi/2");
    printRatio(reporter, "FFTW strided / contiguous", "BM_FftwBatched/1", "BM_FftwBatched/0");
    printMomentRatios(reporter);
    judgeLimits();
    rc = 0;
  } else {
    fprintf(stderr, "cannot set up the stream and segments: status 0x%X\n", static_cast<unsigned>(st));
  }
  pProcStream = nullptr;
  iProcIndex = -1;
  if (sems) kill_sem_set(ZEL8_CLUSTER_BASE);
  iUnmapZel8Mmproc();
  iUnmapZel8Global();
  if (g_writer) zel8tsDetach(g_writer);
  taltest::tree_destroy(&tree);
  benchmark::Shutdown();
  return rc;
}
