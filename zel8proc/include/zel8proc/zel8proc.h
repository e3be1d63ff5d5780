// The compute process zel8proc: its slot in the process table, the command
// loop, the mode memory, the barriers between the copies, the ray driver, the
// mode set-ups, the per-bin records of zel8_ctshare, the moment task, the
// range steps and the output encoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datatypes.h"
#include "tal/status.h"
#include "zel8_global.h"
#include "zel8_mmproc.h"
#include "zel8_pulse.h"
#include "zel8ts.h"

// Statuses of this program (facility 13).
constexpr tal_status PROC_NO_SLOT = 0xD0001;        // no free slot in the process table
constexpr tal_status PROC_BAD_COMMAND = 0xD0002;    // unknown command (command)
constexpr tal_status PROC_MODE_CURRENT = 0xD0003;   // init while a mode is current
constexpr tal_status PROC_NO_MODE = 0xD0004;        // free without a current mode
constexpr tal_status PROC_STARTED = 0xD0005;        // start while started
constexpr tal_status PROC_NOT_STARTED = 0xD0006;    // stop while stopped
constexpr tal_status PROC_PULSES_GONE = 0xD0007;    // pulses missing (wanted, found)
constexpr tal_status PROC_MEM_EXISTS = 0xD0008;     // mode memory already allocated
constexpr tal_status PROC_SIGNAL_EXIT = 0xD0009;    // exit on signal (signal)
constexpr tal_status PROC_SIGNAL_AGAIN = 0xD000A;   // second exit signal
constexpr tal_status PROC_PARENT_GONE = 0xD000B;    // zel8main has ended (or its cluster is gone)

int zel8ProcMain(int argc, char *argv[]);
void procDispatchCommand(int command);
tal_status procAllocatePrvShrMem(int privateSize, int sharedSize);
void procFreePrvShrMem();
// Maps every page of a shared range into this process at once (write: the
// pages will be written here too).
void procPrefault(const void *address, size_t bytes, bool write);
void procBarrier();
int procLogCallback(tal_status status, uint32_t countWord, const tal_arg args[4]);
// The copy's handler of caught signals: the first stop signal (1, 2, 3, 15)
// sets the exit flag and is reported as the copy ends; a second one, or any
// other signal, is reported and ends the copy (exit 1), after the report
// being written when it came.
void procSignalHandler(int sig);

// This copy's slot index (-1 before the claim) and the number of copies
// (the compute-process count of zel8_global, at least 1).
extern int iProcIndex;
int iProcCount();
// Private state and the zel8_ctshare mapping of the running mode.
extern void *pProcPrivate;
extern void *pProcShared;
// Time-series unit 0 as this process reads it (null when not attached).
extern zel8tsStream *pProcStream;
// Current major mode (-1 none) and started flag.
extern int iProcMajorMode;
extern bool lProcStarted;

// Mode callbacks installed by a mode's set-up (command 1); any may be null.
using procTaskFn = void (*)(const int32_t *args);
struct procModeCallbacks {
  void (*free)();
  void (*start)();
  void (*stop)();
  void (*ray)(zel8PulseHdr **headers);
  procTaskFn task[12];
};
extern procModeCallbacks procMode;

// Set-ups of the modes (command 1): allocate memory, fill procMode.
void procModeInit_ppp();
void procModeInit_fft();
void procModeInit_rph();
void procModeInit_batch();
// Runs the set-up of a major mode number (0 PPP, 2 RPHASE, 6 BATCH, 12-15
// none, every other the FFT set-up).
void procModeSetup(int majorMode);

// DFT length of a ray: pulses rounded down to a multiple (when > 0), then to
// a power of two unless the setup allows other lengths; at least 1.
int iDftLength(int pulses, int multiple);

// ---- setup words as the compute process reads them from zel8_global ----
// Polarisation mode (bits 12-13 of the setup flag word): 0 H, 1 V, 2 alt, 3 sim.
int iProcPolarization(const zel8Global *g);
// Receiver mode 1, 2 or 3: two receive channels.
bool lProcDualRx(const zel8Global *g);
// The channel carrying the co-polar signal (lVertOnlyDualRx).
int iProcCoPolChannel(const zel8Global *g);
// I + Q noise power of receive channel c (0 or 1) in use.
float fProcNoisePower(int channel);
// Threshold options, the low byte of the filter word that the host sets with
// the spectral window and clutter-filter choices: bit 2 turns the saturation
// check off in both of its halves, the near-saturation flag of the spectral
// step and the LOG veto of the moment step.
constexpr uint16_t PROC_THOPT_NO_SATURATION = 0x4;
inline bool lProcNoSaturationCheck(const zel8Global *g) {
  return (g->zel8NV.opprm.filter & PROC_THOPT_NO_SATURATION) != 0;
}

// ---- ray driver ----
// One channel record per receiver channel.
struct procChannel {
  zel8Complex *series;            // the bin's nPulses samples, pulse order
  const zel8Complex *phaseSteps;  // e^(-j theta) per pulse, theta the burst phase step
  float *trips[6];                // per-trip float arrays
};
// Result of one bin: byte 4 trip mask, bytes 5 and 6 mode-defined values.
struct procBinResult {
  uint8_t b[8];
};
using procPerBinFn = float (*)(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses,
                               procBinResult *result, void *user);
constexpr int PROC_DRV_KEEP_SERIES = 1;   // keep every bin's series in zel8_mmproc
constexpr int PROC_DRV_KEEP_TRIPS = 2;    // keep the per-trip floats in zel8_mmproc
constexpr int PROC_DRV_BOTH_RX = 4;       // process both receiver channels
float procRayDriver(zel8PulseHdr **headers, int nPulses, int flags, procPerBinFn perBin, void *user);
// Block form of a per-bin function: the bins bin .. bin + count - 1 (all of
// them consecutive) computed straight from the pulse rows of the data ring,
// without a gathered copy.  Sample of bin b, pulse j, channel c:
// rows[c][j][iFirstSample + (b - bin)].  results[i] is bin + i's result,
// cleared before the call.
constexpr int PROC_BLOCK_BINS = 256;
struct procRowBlock {
  const zel8Complex *const *rows[2];   // per channel: nPulses row pointers (sample 0 of the pulse)
  int iFirstSample;                    // sample index of the block's first bin in every row
  int bin;
  int count;                           // 1 .. PROC_BLOCK_BINS
  int nPulses;
  const zel8Complex *phaseSteps[2];    // per channel: the pulses' phase-step factors (as procChannel's)
};
using procPerBlockFn = void (*)(const procRowBlock *block, procBinResult *results, void *user);
// The driver with a block function as well: used for the bins of a ray when
// neither series nor trip arrays are kept, so the per-bin function would see
// the same samples; otherwise the per-bin function as in procRayDriver.
float procRayDriverBlocks(zel8PulseHdr **headers, int nPulses, int flags, procPerBinFn perBin,
                          procPerBlockFn perBlock, void *user);
// The k-th bin this copy computes with blocks of 8 dealt over the copies
// (iProcDealtBinOf with blocks of 8; the driver deals by iProcDealSize).
int iProcDealtBin(int k, int nProcs, int index);
// Size of the blocks the driver deals for nBins bins to compute (a multiple
// of 8): 8 for a short ray (fewer than 4 blocks of 8 bins for each copy),
// else the largest multiple of 8 up to PROC_DEAL_MAX that leaves each copy
// at least 4 blocks.  Long rays are dealt in long runs: the lag sums read a
// run's part of every pulse row, and short parts (64 bytes for 8 bins) keep
// the memory prefetch from ever getting going, which doubled the time of the
// lag sums with two copies against one.  Which copy computes a bin changes
// no result; every bin still has one writer.
constexpr int PROC_DEAL_MAX = PROC_BLOCK_BINS;
int iProcDealSize(int nBins, int nProcs);
// The k-th bin this copy computes with blocks of `deal` bins dealt in turn.
int iProcDealtBinOf(int k, int nProcs, int index, int deal);

// Support functions of the per-bin functions.
// spectrumSums[0] = mean |x|^2; [1] = mean |x - mean x|^2 with removeDc, else [0].
void fPulsePowers(const zel8Complex *series, float *spectrumSums, int n, int removeDc);
void halveSum(float *a, const float *b);   // a = (a + b) / 2, 6 floats

// ---- records of zel8_ctshare ----
// Lags of one series: R0 twice, then conj(R1), conj(R2) (24 bytes).
struct procLagBlock {
  float r0;
  float r0b;
  zel8Complex r1;
  zel8Complex r2;
};
static_assert(sizeof(procLagBlock) == 24);

// Lag record of one range bin (136 bytes); which blocks are used depends on
// the polarisation mode (see proc_ppp.cpp).
struct procLagRecord {
  procLagBlock a;   // +0
  procLagBlock b;   // +24
  union {
    procLagBlock e;       // +48, alternating mode: H-transmit cross-polar
    zel8Complex cross;    // +48, other modes: cross-correlation of the two series
  };
  procLagBlock f;         // +72, alternating: V-transmit cross-polar
  zel8Complex xcEven;     // +96  co/cross of the H pulses
  zel8Complex xcOdd;      // +104 co/cross of the V pulses
  zel8Complex rx;         // +112 V pulse i with H pulse i
  zel8Complex ry;         // +120 H pulse i+1 with V pulse i
  zel8Complex rhhvv;      // +128 lag-1 of the H series plus that of the V series
};
static_assert(sizeof(procLagRecord) == 136 && offsetof(procLagRecord, f) == 72 &&
              offsetof(procLagRecord, rhhvv) == 128);

// Input of the moment step (24 bytes): total power, power after clutter
// filtering, lag-1 and lag-2 sums. The spectral-sum records of the FFT modes
// have the same layout.
struct procSumRecord {
  float T;
  float S;
  zel8Complex R1;
  zel8Complex R2;
};
static_assert(sizeof(procSumRecord) == 24);

// Work record of the moment step (24 bytes).
struct procWorkRecord {
  float T;
  float S;
  float mag1;
  float mag2;
  float arg1;   // radians
  float arg2;
};
static_assert(sizeof(procWorkRecord) == 24);

// Threshold pass bits of one output parameter.
constexpr uint8_t PROC_TH_LOG = 1;
constexpr uint8_t PROC_TH_CSR = 2;
constexpr uint8_t PROC_TH_SQI = 4;
constexpr uint8_t PROC_TH_SIG = 8;
// A bin passes when bit (its PROC_TH_* bits) of the parameter's threshold
// table word is set.
inline bool tableBit(uint16_t table, uint8_t bits) { return (table >> (bits & 15)) & 1; }

// Moment record of one output bin (56 bytes).
struct procMomentRecord {
  uint8_t lDbtValid;      // +0
  uint8_t lDbzValid;      // +1
  uint8_t lWidthValid;    // +2
  uint8_t lTSnrValid;     // +3
  uint8_t lSSnrValid;     // +4
  uint8_t pad0[3];
  uint8_t iThresh[16];    // +8, PROC_TH_* bits of output parameter k
  float fDbt;             // +24
  float fDbz;             // +28
  float fWidth;           // +32 fraction of the Nyquist interval
  float fTSnr;            // +36 dB
  float fSSnr;            // +40 dB
  float fSqi;             // +44
  uint16_t iVel;          // +48 16-bit phase
  uint8_t lVelValid;      // +50
  uint8_t pad1;
  uint32_t iPrevVel;      // +52 previous ray's bytes 48-51
};
static_assert(sizeof(procMomentRecord) == 56 && offsetof(procMomentRecord, iThresh) == 8 &&
              offsetof(procMomentRecord, fDbt) == 24 && offsetof(procMomentRecord, fSqi) == 44 &&
              offsetof(procMomentRecord, iVel) == 48 && offsetof(procMomentRecord, iPrevVel) == 52);

// Dual-polarisation record of one output bin (48 bytes).
enum : int {
  PROC_DP_GATE_ZDR = 0,
  PROC_DP_GATE_RHOHV = 1,   // and PHIDP
  PROC_DP_GATE_KDP = 2,
  PROC_DP_GATE_LDRH = 3,
  PROC_DP_GATE_LDRV = 4,
  PROC_DP_GATE_RHOH = 5,    // and PhiH
  PROC_DP_GATE_RHOV = 6,    // and PhiV
};
struct procDualPolRecord {
  uint8_t gate[8];
  float fZdr;      // +8 dB
  float fRhohv;    // +12
  float fPhidp;    // +16 radians
  float fKdp;      // +20 deg/km
  float fLdrh;     // +24 dB
  float fRhoh;     // +28
  float fPhih;     // +32 radians
  float fLdrv;     // +36 dB
  float fRhov;     // +40
  float fPhiv;     // +44 radians
};
static_assert(sizeof(procDualPolRecord) == 48 && offsetof(procDualPolRecord, fPhidp) == 16 &&
              offsetof(procDualPolRecord, fPhiv) == 44);

// zel8_ctshare of the PPP mode.
constexpr int PPP_CTSHARE_BYTES = 1302528;
constexpr int PPP_OFF_LAGS = 0;
constexpr int PPP_OFF_AVG_LAGS = 0x66000;
constexpr int PPP_OFF_SUMS = 0xCC000;
constexpr int PPP_OFF_WORK = 0xDE000;
constexpr int PPP_OFF_MOMENTS = 0xF0000;
constexpr int PPP_OFF_DUALPOL = 0x11A000;
static_assert(PPP_OFF_DUALPOL + ZEL8_MAX_BINS * 48 == PPP_CTSHARE_BYTES);

// ---- moment task ----
// The whole moment step on an FFT-style sum array: point clutter, range
// averaging (CSR test on T and S), work records, moments and thresholds,
// dual-PRF unfolding, speckle filter. args: first input bin, input bin count.
void procMomentTask(const int32_t *args, procSumRecord *sums, procSumRecord *averaged, procWorkRecord *work,
                    procMomentRecord *moments);
// Steps 3 to 5 on output bins first..first+count-1 of averaged records:
// work records, power moments, SQI, velocity, width and gates. noiseT and
// noiseS are the noise powers the T and S tests use.
void procComputeMoments(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                        procMomentRecord *moments, float noiseT, float noiseS);
// The same step over blocks of bins with float logarithms and polar forms
// (equal to procComputeMoments to float rounding), every threshold record;
// the tasks call procComputeMomentsRecords with the records they need.
void procComputeMomentsFast(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                            procMomentRecord *moments, float noiseT, float noiseS);
// The same with the threshold bits of the records in `records` only (bit k:
// record k; records 0-3, the moments' own gates, always): the other
// records' bytes of iThresh are left 0.  procComputeMomentsFast computes all
// sixteen.
void procComputeMomentsRecords(int first, int count, const procSumRecord *averaged, procWorkRecord *work,
                               procMomentRecord *moments, float noiseT, float noiseS, uint16_t records);
// Threshold records the outputs of a mask read: their own, records 0-3,
// record 7 for KDP and PHIDP (the RHOHV gate), both 10 and 11 for RhoH or
// PhiH, both 13 and 14 for RhoV or PhiV.
uint16_t iProcThresholdRecords(uint32_t outputMask);
// Output bins of an input-bin share: first = args[0] / F, count = args[1] / F.
void procOutputShare(const int32_t *args, int *first, int *count);
// Range-averaging factor (at least 1) and output-bin count of the ray.
int iProcRangeAvg();
int iProcOutputBins();

// ---- range steps ----
// Range test of averageRange: true keeps the input record.
using procRangeTest = bool (*)(const void *record, const void *arg);
bool lProcCsrTestSums(const void *record, const void *arg);   // arg: const float *ratio
// Whether the CSR test applies to this ray (bit 8 of the flag word and a
// requested parameter's truth table depends on the CSR bit).
bool lProcCsrTestWanted();
void removePointClutter(const int32_t *args, procSumRecord *sums, uint16_t word, uint16_t options);
void averageRange(const int32_t *args, const void *input, void *output, int recordSize, procRangeTest test,
                  const void *testArg);
// Dual-PRF unfolding of the share's output bins against the velocities kept
// from the previous ray; none are kept across a change of the range mask or
// the averaging.  procForgetUnfoldRanges: the mode's records start anew.
void unfoldDualPrf(int count, procMomentRecord *moments);
void procForgetUnfoldRanges();
uint16_t iUnfoldVelocity(uint16_t current, uint16_t previous, int ratioCode, bool lowPrf, bool difference);
// Speckle filter: a valid byte of a bin whose neighbours both lack it is
// cleared (bit 2 of the flag word: dBT and T-SNR; bit 1: dBZ, width, S-SNR,
// velocity).  filterSpecklePlain is the plain form (the same bytes).  Both
// meet two barriers of the copies.
void filterSpeckle(int count, int first, procMomentRecord *moments);
void filterSpecklePlain(int count, int first, procMomentRecord *moments);

// ---- pulse-pair and dual polarisation ----
float pppLags(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses, procBinResult *result,
              void *user);
// Block form of pppLags (every polarisation mode): the same lag records,
// summed in float over a block of bins in one pass per pulse.
void pppLagsBlock(const procRowBlock *block, procBinResult *results, void *user);
void pppMomentTask(const int32_t *args);
// Dual-polarisation records of output bins first .. first + count - 1 from
// the averaged lag records and the moments' threshold bits (the step 4 of
// the moment task): the plain per-bin form and the block form the task
// uses (the same records to float rounding).
void pppDualPol(int first, int count, const procLagRecord *avg, const procMomentRecord *moments,
                procDualPolRecord *dualPol);
void pppDualPolFast(int first, int count, const procLagRecord *avg, const procMomentRecord *moments,
                    procDualPolRecord *dualPol);
// KDP task: the least-squares slope of PHIDP over the window of each output
// bin of the share.  kdpLeastSquaresPlain is the plain form (the task's
// results exactly).
void kdpLeastSquares(const int32_t *args);
void kdpLeastSquaresPlain(const int32_t *args);
void pppEncodeTask(const int32_t *args);

// ---- output encoding ----
// Encoder context: the conversion parameters and the code width.
struct procEncodeContext {
  dtype_conv conv;
  bool l16;        // 16-bit codes
  int iDtype;      // data type of the generic encoder
  bool lHalve;     // phase halved first (alternating PHIDP)
};
using procEncoderFn = uint16_t (*)(float value, const procEncodeContext *ctx);
uint16_t encodePower(float v, const procEncodeContext *ctx);
uint16_t encodeWidth(float v, const procEncodeContext *ctx);
uint16_t encodeVelocity(float b, const procEncodeContext *ctx);   // b: signed 16-bit phase
uint16_t encodeUnit(float v, const procEncodeContext *ctx);
uint16_t encodePhase(float v, const procEncodeContext *ctx);
uint16_t encodeDtype(float v, const procEncodeContext *ctx);
// values/gates: addresses of the first bin's field and gate byte (gates may
// be null), recordSize bytes from one bin to the next.
void encodeRun(int count, const procEncodeContext *ctx, uint16_t *out, procEncoderFn encoder, const void *values,
               const uint8_t *gates, int recordSize);
void encodeMoments(const int32_t *args, const procMomentRecord *moments, const dtype_conv *conversion);
void encodeDualPol(const int32_t *args, const procDualPolRecord *dualPol, const dtype_conv *conversion);
