// Spectral processing of the compute process: FFT moments with notch and
// Gaussian-model clutter filters, random-phase second-trip recovery and the
// batch mode's range unfolding.
#pragma once

#include <cstdint>

#include "dft_work.h"
#include "tal/zel8_setup.h"
#include "zel8proc/zel8proc.h"

// Index i taken modulo n into 0 .. n-1 (spectra are circular).
inline int wrap(int i, int n) { return ((i % n) + n) % n; }

// ---- records ----

// Spectral sums of one bin (24 bytes): T = S + removed clutter power, S the
// power left after the clutter filter, then sum P(f) * tone_m(f) for the four
// tones of the DFT work object.  With tone 1 = -sin the last four floats are
// conj(R1) and conj(R2), the lag-1 and lag-2 circular autocorrelations of the
// windowed series (the same convention as the pulse-pair lag blocks).
struct specSums {
  float T;
  float S;
  float r1[2];
  float r2[2];
};
static_assert(sizeof(specSums) == 24);

// Gaussian clutter model of one window (136 bytes): the window's power
// response widened by a Gaussian of the clutter width, normalised to m[0] = 1
// and sorted descending; K points count.
struct gaussClutterDesign {
  float fWidth;      // normalised clutter width it was made for
  int32_t iWindow;
  int32_t nPoints;   // DFT length N
  int32_t nModel;    // K, 1..29
  float m[30];
};
static_assert(sizeof(gaussClutterDesign) == 136);

// Sorted spectrum item (8 bytes): dB value and the bin it came from.
struct specSortItem {
  float fDb;
  uint16_t iBin;
  uint16_t pad;
};
static_assert(sizeof(specSortItem) == 8);

// What a clutter filter needs besides its record and the spectrum.
struct specFilterEnv {
  float fPrf;            // Hz
  float fNoise;          // channel noise power (sum over the spectrum), <= 0 unknown
  int32_t iWavelength;   // wavelength word of the operating parameters
};

// FFT user record: the pulses to transform, the PRF, the three design
// records (windows 1, 0, 2 in that order), the DFT work object and the array
// of spectral sums indexed by range bin.
struct fftUserRecord {
  int32_t iFirstPulse;
  int32_t nPulses;               // 0: the driver's count less the first pulse
  float fPrf;
  gaussClutterDesign *design;    // 3 records
  zel8DftWork *dft;
  specSums *sums;
};

// ---- spectral sums and the FFT per-bin function ----

void spectralSums(specSums *sums, const float *spectrum, const zel8DftWork *dft);
// Window type of a clutter filter record: the override (values above 5 mean
// 5) or the default window of the operating parameters.
int iFilterWindow(const zel8SpecFilt *filter, int defaultWindow);
// One bin's spectrum and sums with window w (5: automatic choice), filtering
// with filter when not null.  designs: the three records of fftUserRecord.
// Writes the kept spectrum (N floats) and returns the window used.
int fftBinSpectrum(float *spectrum, specSums *sums, const Ipp32fc *series, int length, int window,
                   const zel8SpecFilt *filter, const specFilterEnv *env, gaussClutterDesign *designs,
                   zel8DftWork *dft);
float procFftBin(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses, procBinResult *result,
                 void *user);
// The body of procFftBin for one bin's contiguous series of length pulses
// (from the user record's first pulse): spectrum into spectrum (N floats).
float fftBinOf(const Ipp32fc *series, int length, int bin, float *spectrum, fftUserRecord *u,
               procBinResult *result);
// Block form of procFftBin: the windowed series of 8 bins at a time gathered
// straight from the pulse rows (window and 1/N folded in), one batched DFT,
// and the spectral sums fused in one pass.  Bins with the automatic window,
// and rays whose length differs from the DFT length or whose spectra are
// level-matched, go through fftBinOf.
void procFftBlock(const procRowBlock *block, procBinResult *results, void *user);
// The spectral sums in one pass with float lanes (same values as spectralSums
// to float rounding).
void spectralSumsFused(specSums *sums, const float *spectrum, const zel8DftWork *dft);

// ---- notch filters ----

float clutterFilterSpectrum(float *spectrum, const zel8SpecFilt *filter, zel8DftWork *dft, const specFilterEnv *env,
                            int window, gaussClutterDesign *design);
// clutterFilterSpectrum on count spectra that share the filter and window
// (removed[i] for spectra[i]); the Gaussian model filter takes them
// together.
void clutterFilterSpectra(float *const *spectra, int count, const zel8SpecFilt *filter, zel8DftWork *dft,
                          const specFilterEnv *env, int window, gaussClutterDesign *design, float *removed);
void findNotchEdges(const float *spectrum, int n, int minHalf, int maxHalf, int *lo, int *hi);
float fixedNotchFilter(float *spectrum, int n, int edgePoints, int lo, int hi);
float variableNotchFilter(float *spectrum, int n, int edgePoints, int lo, int hi, float floor);

// ---- Gaussian model filter and the noise helpers ----

void designClutterModel(gaussClutterDesign *design, float width, int window, zel8DftWork *dft);
float gaussianClutterFilter(float *spectrum, float width, float noise, int window, zel8DftWork *dft,
                            gaussClutterDesign *design);
// The same filter in float (equal to gaussianClutterFilter to float
// rounding): what clutterFilterSpectrum uses.
float gaussianClutterFilterFast(float *spectrum, float width, float noise, int window, zel8DftWork *dft,
                                gaussClutterDesign *design);
// The float filter on count spectra of the same length, clutter width,
// noise and window (removed[i]: what gaussianClutterFilterFast returns for
// spectra[i]): the noise steps (estimated noise, up to 256 points) of eight
// spectra at a time in vector lanes, then the fits of up to 64 spectra in
// eight lanes, widest regions first, a lane taking the next spectrum when
// its fit stops.
void gaussianClutterFilterFast8(float *const *spectra, int count, float width, float noise, int window,
                                zel8DftWork *dft, gaussClutterDesign *design, float *removed);
void sortSpectrumDb(specSortItem *items, const float *spectrum, int n);
int estimateSpectrumNoise(const specSortItem *items, int n, float *noiseOut);
void markSignalBins(const specSortItem *items, int n, int start, uint8_t *marks, int options);
// The three steps in one for the float filter: sortSpectrumDb,
// estimateSpectrumNoise and (marks not null) markSignalBins with the options
// given, the order by counting (short spectra) and the expected order
// statistics tabulated per length.  The order, the start and the marks equal
// the plain steps', the noise to float rounding.
int estimateSpectrumNoiseMarksFast(const float *spectrum, int n, float *noiseOut, uint8_t *marks, int options);
// estimateSpectrumNoiseMarksFast on count spectra of n points (up to 256
// points eight at a time in vector lanes): noise[i], start[i] and (marks and
// marks[i] not null) the marks of spectra[i].
void estimateSpectrumNoiseMarksFast8(const float *const *spectra, int count, int n, float *noise, int *start,
                                     uint8_t *const *marks, int options);
// The order these two steps work on: bins[i][r] the bin of rank r of
// spectra[i], by (decibels, bin) as sortSpectrumDb orders them; lanes: as
// estimateSpectrumNoiseMarksFast8 orders them, else as the one-spectrum step.
void orderSpectraFast(const float *const *spectra, int count, int n, uint16_t *const *bins, bool lanes);

// ---- random phase ----

// One trip slot (52 bytes): sums as first computed, sums after re-cohering
// the other trip, and the phase-code result.
struct rphSlot {
  specSums A;
  specSums B;
  float fCode;
};
static_assert(sizeof(rphSlot) == 52);

struct rphEnv {
  zel8DftWork *dft;
  const zel8SpecFilt *filter;     // the bin's clutter filter, null for none
  specFilterEnv filterEnv;
  int32_t iWindow;
  gaussClutterDesign *design;
  int32_t lSystematic;            // phase sequence 3
  const phaseCodeResult *code;    // systematic code factors
  float fT1, fT2;                 // balance and power factors of the block search
  int32_t iKeep;                  // bits 4-7 of the special-output word, >> 4
  float *spectra[2];              // N floats each, null: no spectra kept
  int32_t lFast;                  // block path: spectralSumsFused, estimateSpectrumNoiseMarksFast
};

using rphCodeFn = float (*)(Ipp32fc *x, int n, int direction, const rphEnv *env, float *spectrum);
float rphaseRandomCode(Ipp32fc *x, int n, int direction, const rphEnv *env, float *spectrum);
float rphaseSystematicCode(Ipp32fc *x, int n, int direction, const rphEnv *env, float *spectrum);
void rphasePass(Ipp32fc *x, const Ipp32fc *steps, rphSlot *slot, bool conjugate, const rphEnv *env);
// Both slots of n pulses (first trip in slot 0, second in slot 1).
void rphaseSpectra(rphSlot slots[2], const Ipp32fc *series, const Ipp32fc *steps, int n, const rphEnv *env);
int rphaseTripDecision(rphSlot slots[2], int keep);
void rphaseTripPowerTest(rphSlot slots[2], float csrRatio, float slope, float noise);

struct rphUserRecord {
  float fPrf;
  gaussClutterDesign *design;
  zel8DftWork *dft;
  specSums *sums;
};
float rphaseBin(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses, procBinResult *result,
                void *user);
// Block form of rphaseBin: each bin's series read straight from the pulse
// rows, the ray's set-up done once, the spectral sums in one float pass, the
// noise and signal marks of the random code in one float step.
void rphaseBlock(const procRowBlock *block, procBinResult *results, void *user);

// ---- batch ----

// Result-word flag bits of the batch mode.
constexpr uint32_t BATCH_POWER_AMBIG = 0x1, BATCH_VEL_AMBIG = 0x2, BATCH_WIDTH_AMBIG = 0x4;
constexpr uint32_t BATCH_POWER_CLEAN = 0x10000, BATCH_VEL_CLEAN = 0x20000, BATCH_WIDTH_CLEAN = 0x40000;

struct batchUserRecord {
  specSums *power;      // long-pulse power records (+0 of the work segment)
  int32_t iLongStart;   // first long pulse
  int32_t nLong;        // long pulses L
  fftUserRecord fft;    // the Doppler pulses
};
float batchBin(procChannel *channels, zel8PulseHdr **headers, int bin, int nPulses, procBinResult *result,
               void *user);
// Block form of batchBin: the long-pulse powers of a block of bins summed in
// float across the bins straight from the pulse rows, the Doppler bins of the
// block through procFftBlock.
void batchBlock(const procRowBlock *block, procBinResult *results, void *user);

// Unfolding of one share of first-trip bins [first, end).  power: smoothed
// long-pulse records; doppler: Doppler sums; input: moment input records;
// results: the per-bin result words; levels[p]: noise x LOG ratio of parameter p
// (power, velocity, width); ratios[p]: 10^(dB_p/10); unfold: 10^(dB/10).
struct batchUnfoldEnv {
  int32_t nBins;        // range bins
  int32_t iRangeLimit;  // M: bins the long pulses cover
  int32_t iTripLen;     // v: bins per Doppler trip
  int32_t iTripBins;    // P0's bins per trip
  float fLevel[3];
  float fRatio[3];
  float fUnfold;
};
void unfoldBatchTrips(const batchUnfoldEnv *env, int first, int end, const specSums *power, const specSums *doppler,
                      specSums *input, procResultWord *results);
int iBatchTripLength(float prf, float binSpacingKm, int nBins);
// Smoothed record i: the mean of the first two floats over bins i - h .. i + h in the ray.
void batchSmoothRange(const specSums *in, specSums *out, int first, int count, int nBins, int halfWidth);
// Velocity and width stay valid only in output bins that unfolding found
// clean and not ambiguous for them.
void batchCleanGate(const procResultWord *averaged, procMomentRecord *moments, int first, int count);
// This copy's share of the first-trip bins 0 .. v-1: [*first, *end).
void batchTripShare(int tripLen, int index, int count, int *first, int *end);
