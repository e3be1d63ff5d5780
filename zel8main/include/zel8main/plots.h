// The virtual oscilloscope: sixteen traces of 500 points that the host draws
// from the plot words in the host output stream, the drawing operations the
// plots share, and the plots' keyboard frame.
//
// Plot words (16 bits each):
//   0x8001        start of a picture (also first after a refresh request)
//   0x8000        end of plotting
//   0x9000 + b    mask byte k (0x9000, 0x9100, 0x9200, 0x9300: traces 4k..4k+3,
//                 two bits per trace, 0 hidden, else its colour code)
//   0xA000 + i    header of trace i (0..15); 500 point words follow
//   0xB000 + v    one point, v = point & 0xFFF, in order 0..499
#pragma once

#include <cstdint>
#include <cstdio>

struct Zel8RxUnit;
struct firChanEnv;
struct zel8Pwdef;
struct zel8TxWaveSpecs;

constexpr int PLOT_TRACES = 16;
constexpr int PLOT_POINTS = 500;
constexpr uint16_t PLOT_WORD_END = 0x8000;
constexpr uint16_t PLOT_WORD_START = 0x8001;
constexpr uint16_t PLOT_WORD_MASK = 0x9000;
constexpr uint16_t PLOT_WORD_TRACE = 0xA000;
constexpr uint16_t PLOT_WORD_POINT = 0xB000;

struct plotTrace {
  int32_t lComplete;                // the 500th point appended, not sent yet
  int32_t iCount;                   // points appended since the trace was selected
  int16_t iPoints[PLOT_POINTS];
};

struct plotStore {
  plotTrace traces[PLOT_TRACES];
  uint32_t iPlotTraceMask;          // two bits per trace
  bool lPlotMaskChanged;
  int iSelected;                    // trace the next points go to
};
extern plotStore plotState;

// Trace store and plot words.
void plotClearTraces();
void plotSelectTrace(int i);
// A point beyond the 500th of a trace is dropped.
void plotAddPoint(int v);
void plotAddPoints(const int16_t *values, int n);
void plotBegin(uint32_t mask);
void plotFlush();
void plotEnd();

// Drawing operations.
int iPlotResample(const float *src, int n, int16_t *dst, int m, float gain, float offset, int lo, int hi, int mode);
int iPlotNiceValue(double x, int lo, int hi);
void plotStepCount(int32_t *count, bool up);
void plotLogSpectrumTrace(const float *power, float *work, int16_t *out, int trace, float scale, int top);
void plotFreqGridTraces(int16_t *work, int16_t *ticks, int count);
void plotFreqMarkers(int16_t *out, float a, float b);
void plotAddPowerSpectrum(const float *x, int n, float *acc);
float fPlotPowerDbm(float power, bool filtered, const firChanEnv *chan);
bool lPlotPause();
// Key test and read of the plots (a "." left by the pause comes first).
bool lPlotKeyReady(int ms);
int iPlotReadKey();
Zel8RxUnit *pPlotRxUnit();
void plotPrintRxLabel(FILE *out);
float fPlotSampleRateMHz();

// Keys shared by Pb and Ps: impulse-response length (I, i) and the burst
// analysis window (A, a, S, s).
bool lPlotStepImpulseLength(bool up, zel8Pwdef *pw);
void plotStepFirWindow(zel8Pwdef *pw, int startStep, int lengthStep);

// The ambiguity plot's picture, dB trace and waveform search.
void plotAmbiguityDraw(const zel8TxWaveSpecs *specs, int dopHz, int peakDB, int pcode, bool verbose);
void plotAmbiguityDbTrace(const float *amb, int n, float ref);
void plotWaveformSearch(zel8TxWaveSpecs *specs);

// The receive data plot's sums over one capture of n samples per channel
// (x0, x1) through the filter I + jQ of `taps` taps, M = n - taps + 1
// outputs y_k[i] = sum_t x_k[i + t] (I[t] + jQ[t]): |y_shown|^2 is added into
// p[0..M-1]; with `ratio`, the mean over the outputs of y0 / y1 (where y1 is
// not 0) into (sepRe, sepIm); the AC power of the shown sequence over the M
// samples from taps / 2 (sum of squares less the squared sum over M) into
// acPower.  Nothing when M < 1.  The work record holds the filter outputs.
struct plotReceiveWork {
  float re[2][15000];
  float im[2][15000];
};
void plotReceiveSums(plotReceiveWork *work, const float *x0, const float *x1, int n, const float *I, const float *Q,
                     int taps, int shown, bool ratio, float *p, double *sepRe, double *sepIm, double *acPower);

// The receiver filter search of the Ps plot: the $ key's questions, and
// the search itself (false when aborted with Q, the filter unchanged).
void plotFilterSearchKey(zel8Pwdef *pw, int sampleBits);
bool plotFilterSearch(zel8Pwdef *pw, int dT, int sampleBits, float dW);

// The keyboard frame's common keys.  Returns 1 when the key was handled and
// the plot goes on, 0 when the plot is to be left, -1 when the key is not a
// common one (the plot's own keys, else BEL).  helpText is printed for "?".
int iPlotCommonKey(int c, const char *helpText, int32_t *pcode, int pcodeMax, bool *pcodeChanged);
void plotBell();
FILE *plotOut();
