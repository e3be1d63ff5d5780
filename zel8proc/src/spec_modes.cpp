// Set-ups of the spectral major modes (FFT and its variants, RPHASE, BATCH):
// mode memory, ray callbacks over the ray driver, task tables and the free
// callbacks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "spec_env.h"
#include "tal/numeric.h"
#include "zel8proc/spectral.h"

// The moment step reads the spectral sums as its input records.
static_assert(sizeof(specSums) == sizeof(procSumRecord) && offsetof(specSums, r1) == offsetof(procSumRecord, R1) &&
              offsetof(specSums, r2) == offsetof(procSumRecord, R2));

namespace {

// Private state: the DFT work object, then the filter-design records.
struct fftPrivate {
  // Must stay the first member here and in rphPrivate: freeSpectral casts the private pointer
  // straight to zel8DftWork without knowing which mode is active.
  zel8DftWork dft;
  gaussClutterDesign design[3];   // windows 1, 0, 2
};
struct rphPrivate {
  zel8DftWork dft;
  gaussClutterDesign design;
};

// Leaves 172032 bytes (0x2A000) for the moments behind MOMENTS; the batch size leaves the same
// behind BATCH_MOMENTS, 614400 - 442368.
constexpr int FFT_SHARED_BYTES = 393216;
constexpr int BATCH_SHARED_BYTES = 614400;

// Offsets in the work segment.
constexpr size_t SUMS = 0, AVERAGED = 0x12000, WORK = 0x24000, MOMENTS = 0x36000;
// Areas ahead of the moments are 0x12000 bytes apart, as in the FFT layout. Batch has three more
// of them because the long-pulse, smoothed and Doppler sums must exist side by side until
// unfolding has combined them.
constexpr size_t BATCH_LONG = 0, BATCH_SMOOTH = 0x12000, BATCH_DOPPLER = 0x24000, BATCH_SUMS = 0x36000,
                 BATCH_AVERAGED = 0x48000, BATCH_WORK = 0x5A000, BATCH_MOMENTS = 0x6C000;

char *shared() { return static_cast<char *>(pProcShared); }
// Offsets are in bytes and the caller picks the record type. The static_assert above is what lets
// one area be written as specSums and read as procSumRecord.
template <class T> T *at(size_t offset) { return reinterpret_cast<T *>(shared() + offset); }

void freeSpectral() {
  // The windows go first, since the work object that refers to them lives in the private memory
  // released next.
  if (pProcPrivate) freeDftWindows(static_cast<zel8DftWork *>(pProcPrivate));
  procFreePrvShrMem();
}

// Every ray and task callback asks this first and does nothing when either memory block is absent.
bool ready() { return pProcPrivate && pProcShared; }

// The DFT work object for this ray's length; a length it cannot take is reported.
bool dftFor(zel8DftWork *dft, int n) {
  // Checked for each ray because the pulse count comes from the current CPI. On failure the ray
  // callback returns before the driver starts, so the whole ray is skipped.
  tal_status st = checkDftWindows(dft, n);
  if (st == TAL_SUCCESS) return true;
  tal_report_status(st, 0);
  return false;
}

// Encoding with the conversion parameters that zel8main left in the process table.
void encode(const int32_t *args, size_t moments) {
  dtype_conv conv;
  std::memcpy(&conv, pMmproc()->dtConv[0], sizeof conv);
  encodeMoments(args, at<procMomentRecord>(moments), &conv);
}

// ---- FFT ----

void fftRay(zel8PulseHdr **headers) {
  if (!ready()) return;
  auto *priv = static_cast<fftPrivate *>(pProcPrivate);
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  if (!dftFor(&priv->dft, iDftLength(cpi->nPulses, 0))) return;
  // The two leading zeros are the pulse start and count, which only batch mode fills in, to pick
  // out its Doppler part.
  fftUserRecord u{0, 0, cpi->part[0].fSamplePRF, priv->design, &priv->dft, at<specSums>(SUMS)};
  procRayDriverBlocks(headers, cpi->nPulses, 0, procFftBin, procFftBlock, &u);
}

// Also task 0 of RPHASE, whose ray callback leaves its sums at the same SUMS offset.
void fftMoments(const int32_t *args) {
  if (!ready()) return;
  procMomentTask(args, at<procSumRecord>(SUMS), at<procSumRecord>(AVERAGED), at<procWorkRecord>(WORK),
                 at<procMomentRecord>(MOMENTS));
}

void fftEncode(const int32_t *args) {
  if (!ready()) return;
  encode(args, MOMENTS);
}

// ---- RPHASE ----

void rphRay(zel8PulseHdr **headers) {
  if (!ready()) return;
  auto *priv = static_cast<rphPrivate *>(pProcPrivate);
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  // Systematic coding (sequence 3) compares and rebuilds eight spectrum blocks of n/8 bins, for
  // example 8 bins each at 64 points, so the length is requested with 8 instead of 0.
  int n = iDftLength(cpi->nPulses, g->zel8NV.iphcode_seq == 3 ? 8 : 0);
  if (!dftFor(&priv->dft, n)) return;
  rphUserRecord u{cpi->part[0].fSamplePRF, &priv->design, &priv->dft, at<specSums>(SUMS)};
  procRayDriverBlocks(headers, cpi->nPulses, 0, rphaseBin, rphaseBlock, &u);
}

// ---- BATCH ----

void batchRay(zel8PulseHdr **headers) {
  if (!ready()) return;
  auto *priv = static_cast<fftPrivate *>(pProcPrivate);
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  const ProcInCPI &doppler = cpi->part[0], &longPulses = cpi->part[1];
  // The transform covers the Doppler pulses alone; the long pulses contribute only power.
  if (!dftFor(&priv->dft, iDftLength(doppler.nPulses, 0))) return;
  batchUserRecord u{};
  u.power = at<specSums>(BATCH_LONG);
  u.iLongStart = longPulses.iStart;
  u.nLong = longPulses.nPulses;
  u.fft = fftUserRecord{doppler.iStart, doppler.nPulses, doppler.fSamplePRF, priv->design, &priv->dft,
                        at<specSums>(BATCH_DOPPLER)};
  // The driver gets the pulses of the whole CPI; the start and count pairs in the user record
  // separate the two parts.
  procRayDriverBlocks(headers, cpi->nPulses, 0, batchBin, batchBlock, &u);
}

// Task 0: point clutter out of the long-pulse powers, then range smoothing.
void batchSmooth(const int32_t *args) {
  if (!ready()) return;
  const zel8Global *g = pZel8Global();
  removePointClutter(args, at<procSumRecord>(BATCH_LONG), g->zel8NV.opprm.iPtCltDetect,
                     g->zel8NV.opprm.iPtCltCensor);
  // Smoothing comes after the censoring so that a point echo is not spread into its neighbours,
  // and it writes a second area so that averages are taken from unsmoothed input.
  batchSmoothRange(at<specSums>(BATCH_LONG), at<specSums>(BATCH_SMOOTH), args[0], args[1], g->iMaskBins,
                   g->zel8NV.batch.iLoPrfAvgSide);
}

// Task 1: range unfolding over this copy's share of the first trip.
void batchUnfold(const int32_t *) {
  if (!ready()) return;
  const zel8Global *g = pZel8Global();
  const cpiDescriptor *cpi = &pMmproc()->cpi;
  const zel8BatchSetup &b = g->zel8NV.batch;
  const int nBins = std::min(g->iMaskBins, ZEL8_MAX_BINS);
  float spacing = fMeanBinSpacing(g);
  float noise = fProcNoisePower(iProcCoPolChannel(g));
  batchUnfoldEnv env{};
  env.nBins = nBins;
  // Rounds to the nearest bin: 100 km at 0.3 km spacing is 333.3, hence 333 bins. Without a valid
  // spacing the limit is the full bin count.
  env.iRangeLimit = spacing > 0 ? std::min(nBins, static_cast<int>(b.fMaxUnfoldKM / spacing + 0.5f)) : nBins;
  env.iTripLen = iBatchTripLength(cpi->part[0].fSamplePRF, spacing, nBins);
  env.iTripBins = cpi->part[0].iTripBins;
  const float dB[3] = {b.fdBOverRefl, b.fdBOverVel, b.fdBOverWid};
  for (int p = 0; p < 3; ++p) {
    // Record 0 is passed over; reflectivity, velocity and width use records 1 to 3. The level is
    // the noise power scaled by the record's ratio.
    env.fLevel[p] = noise * g->thresholdRecords[1 + p].fLogRatio;
    // Decibels to a power ratio: 10 dB becomes 10, 3 dB about 2.
    env.fRatio[p] = std::pow(10.0f, dB[p] / 10.0f);
  }
  env.fUnfold = std::pow(10.0f, b.fdBAddNseThr / 10.0f);
  int first = 0, end = 0;
  // Work is divided over the bins of one trip by process index and count, not over output bins,
  // which is why the task arguments go unused.
  batchTripShare(env.iTripLen, iProcIndex, iProcCount(), &first, &end);
  unfoldBatchTrips(&env, first, end, at<specSums>(BATCH_SMOOTH), at<specSums>(BATCH_DOPPLER),
                   at<specSums>(BATCH_SUMS), pMmproc()->results);
}

// Task 2: moments, then velocity and width only where unfolding found them clean.
void batchMoments(const int32_t *args) {
  if (!ready()) return;
  procMomentTask(args, at<procSumRecord>(BATCH_SUMS), at<procSumRecord>(BATCH_AVERAGED),
                 at<procWorkRecord>(BATCH_WORK), at<procMomentRecord>(BATCH_MOMENTS));
  int first = 0, count = 0;
  procOutputShare(args, &first, &count);
  // Has to follow procMomentTask, which fills the records being gated, and covers just the output
  // share that these arguments give this copy.
  batchCleanGate(pMmproc()->avgResults, at<procMomentRecord>(BATCH_MOMENTS), first, count);
}

void batchEncode(const int32_t *args) {
  if (!ready()) return;
  encode(args, BATCH_MOMENTS);
}

// On failure the status is reported and the mode set-up returns without installing its callbacks.
bool allocate(int privateSize, int sharedSize) {
  tal_status st = procAllocatePrvShrMem(privateSize, sharedSize);
  if (st == TAL_SUCCESS) return true;
  tal_report_status(st, 0);
  return false;
}

} // namespace

void procModeInit_fft() {
  if (!allocate(sizeof(fftPrivate), FFT_SHARED_BYTES)) return;
  procMode.free = freeSpectral;
  procMode.ray = fftRay;
  procMode.task[0] = fftMoments;
  procMode.task[1] = fftEncode;
}

// Only the private record and the ray callback differ from FFT; the shared layout, moment task and
// encoding are the same.
void procModeInit_rph() {
  if (!allocate(sizeof(rphPrivate), FFT_SHARED_BYTES)) return;
  procMode.free = freeSpectral;
  procMode.ray = rphRay;
  procMode.task[0] = fftMoments;
  procMode.task[1] = fftEncode;
}

// The task order is a data chain: long-pulse sums are smoothed, unfolded with the Doppler sums
// into BATCH_SUMS, turned into moments and then encoded. Each task needs its predecessor's output.
void procModeInit_batch() {
  if (!allocate(sizeof(fftPrivate), BATCH_SHARED_BYTES)) return;
  procMode.free = freeSpectral;
  procMode.ray = batchRay;
  procMode.task[0] = batchSmooth;
  procMode.task[1] = batchUnfold;
  procMode.task[2] = batchMoments;
  procMode.task[3] = batchEncode;
}
