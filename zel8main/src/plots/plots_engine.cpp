// The virtual oscilloscope engine: the trace store and its plot words, the
// drawing operations the plots share, the pause key and the receiver the
// plots capture from.
#include <cmath>
#include <cstring>

#include "tal/zel8_setup.h"
#include "vez/zel8rx.h"
#include "zel8main/burst.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"
#include "zel8main/zel8main.h"

// One store serves the plots in turn; plotClearTraces is called on entry so that nothing of the
// previous plot is sent.
plotStore plotState;
// A "." read by the pause counts as not read: the next key test of the plot
// finds it again (single step).
static bool lDotPending = false;

// Falls back to standard output when no terminal stream is set.
FILE *plotOut() { return tty.out ? tty.out : stdout; }

void plotBell() { fputc(0x07, plotOut()); }

// ---------------------------------------------------------------------------
// Trace store and plot words.

void plotClearTraces() {
  plotState.iPlotTraceMask = 0;
  plotState.lPlotMaskChanged = false;
  for (plotTrace &t : plotState.traces) t.lComplete = false;
  plotState.iSelected = 0;
  // A leftover single-step request would pause the new plot after its first picture.
  lDotPending = false;
}

// Restarts the trace at point 0. The old points stay until they are overwritten, and an index
// outside the store is clamped to its nearest end.
void plotSelectTrace(int i) {
  plotState.iSelected = i < 0 ? 0 : i >= PLOT_TRACES ? PLOT_TRACES - 1 : i;
  plotState.traces[plotState.iSelected].iCount = 0;
}

void plotAddPoint(int v) {
  plotTrace &t = plotState.traces[plotState.iSelected];
  if (t.iCount >= PLOT_POINTS) return;   // a trace holds 500 points: the rest is dropped
  t.iPoints[t.iCount++] = static_cast<int16_t>(v);
  // Reaching the last point marks the trace for sending. A partly filled trace goes out only in a
  // refresh.
  if (t.iCount == PLOT_POINTS) t.lComplete = true;
}

void plotAddPoints(const int16_t *values, int n) {
  plotTrace &t = plotState.traces[plotState.iSelected];
  for (int k = 0; k < n && t.iCount < PLOT_POINTS; k++) t.iPoints[t.iCount++] = values[k];
  if (t.iCount == PLOT_POINTS) t.lComplete = true;
}

// Sends the start word at once but only stores the mask; its words follow in the next plotFlush,
// behind the traces. The mask is kept even with the output off.
void plotBegin(uint32_t mask) {
  if (lPlotOutputOn) {
    wout(PLOT_WORD_START);
    wout_fflush();
  }
  plotState.iPlotTraceMask = mask;
  plotState.lPlotMaskChanged = true;
}

void plotFlush() {
  // Returning before the flags are touched keeps finished traces and a changed mask waiting until
  // the output is on.
  if (!lPlotOutputOn) return;
  // A refresh is used up by one call. It sends the whole visible picture, unchanged traces
  // included.
  const bool refresh = lPlotRefresh;
  lPlotRefresh = false;
  if (refresh) wout(PLOT_WORD_START);
  for (int i = 0; i < PLOT_TRACES; i++) {
    plotTrace &t = plotState.traces[i];
    // A trace whose bit pair is 0 is skipped with its completion flag intact, so one drawn in
    // advance goes out when a later mask shows it. The frequency grid of Pr depends on this.
    if ((plotState.iPlotTraceMask >> (2 * i) & 3) == 0) continue;
    if (!refresh && !t.lComplete) continue;
    wout(PLOT_WORD_TRACE + i);
    // A point carries 12 bits, so drawn values must lie within 0 to 4095 or they wrap.
    for (int k = 0; k < PLOT_POINTS; k++) wout(PLOT_WORD_POINT + (t.iPoints[k] & 0xFFF));
    t.lComplete = false;
  }
  if (refresh || plotState.lPlotMaskChanged) {
    // The 32-bit mask travels as four words, lowest byte first, with the byte number in bits 8 and
    // 9.
    for (int b = 0; b < 4; b++) wout(PLOT_WORD_MASK + (b << 8) + (plotState.iPlotTraceMask >> (8 * b) & 0xFF));
    plotState.lPlotMaskChanged = false;
  }
  wout_fflush();
}

void plotEnd() {
  if (!lPlotOutputOn) return;
  wout(PLOT_WORD_END);
  wout_fflush();
}

// ---------------------------------------------------------------------------
// Drawing operations.

int iPlotResample(const float *src, int n, int16_t *dst, int m, float gain, float offset, int lo, int hi, int mode) {
  // Empty input or output leaves dst untouched.
  if (n <= 0 || m <= 0) return 0;
  int start = 0;
  for (int i = 0; i < m; i++) {
    double v;
    if (m >= n) {
      if (n == 1) {
        v = src[0];
      } else {
        // n - 1.01 rather than n - 1 keeps k + 1 inside the input.
        const double g = m > 1 ? i * (n - 1.01) / (m - 1) : 0.0;
        // Stretching interpolates between neighbours. With n = 3 and m = 5 the last point has g =
        // 1.99, so k is 1 and the result is almost src[2].
        const int k = static_cast<int>(g);
        const double f = g - k;
        v = (1 - f) * src[k] + f * src[k + 1];
      }
    } else {
      // Shrinking cuts the input into m adjoining groups, ending at the rounded multiples of n /
      // m. For n = 10 and m = 4 the ends are 3, 5, 8 and 10.
      int e = static_cast<int>(std::floor(static_cast<double>(n) / m * (i + 1) + 0.5));
      if (e > n) e = n;
      // Each group keeps at least one sample, which the average below needs as its divisor.
      if (e <= start) e = start + 1 <= n ? start + 1 : n;
      // The mode picks what stands for a group: 1 the middle sample, 2 the minimum, 3 the maximum,
      // another value the average. It has no effect when stretching.
      if (mode == 1) {
        v = src[start + (e - start) / 2];
      } else if (mode == 2) {
        v = 1e20;
        for (int k = start; k < e; k++) v = src[k] < v ? src[k] : v;
      } else if (mode == 3) {
        v = -1e20;
        for (int k = start; k < e; k++) v = src[k] > v ? src[k] : v;
      } else {
        double s = 0;
        for (int k = start; k < e; k++) s += src[k];
        v = s / (e - start);
      }
      start = e;
    }
    // The limits are applied before the conversion, so a large gain cannot overflow 16 bits.
    double r = std::floor(offset + gain * v + 0.5);
    if (r > hi) r = hi;
    if (r < lo) r = lo;
    dst[i] = static_cast<int16_t>(r);
  }
  return m;
}

int iPlotNiceValue(double x, int lo, int hi) {
  // The limits are tested on x before rounding. A limit that is itself a 1-2-5 value is therefore
  // kept, while another may be rounded past. With lo at 1 or more, this also keeps zero and
  // negative values from the logarithm.
  if (x < lo) return lo;
  if (x > hi) return hi;
  const double L = std::log10(x);
  const double P = std::trunc(L);
  const double d = L - P;
  double mant;
  // Picks the nearest of 1, 2, 5 and 10 on a logarithmic scale: 30 has the fraction 0.477 and
  // gives 20, 40 has 0.602 and gives 50, 80 has 0.903 and gives 100.
  if (d < 0.150515) mant = 1;
  else if (d > 0.150515 && d < 0.5) mant = 2;
  else if (d > 0.5 && d < 0.849485) mant = 5;
  else mant = 10;
  return static_cast<int>(std::floor(mant * std::pow(10.0, P) + 0.5));
}

void plotStepCount(int32_t *count, bool up) {
  const int32_t c = *count;
  int32_t n;
  if (up) {
    // Steps of a quarter, but at least 1, within 1 to 25: 10 goes up to 13, while 1 would round
    // back to 1 and is pushed to 2.
    n = static_cast<int32_t>(std::floor(c * 1.25 + 0.5));
    if (n < c + 1) n = c + 1;
    if (n > 25) n = 25;
  } else {
    n = static_cast<int32_t>(std::floor(c / 1.25 + 0.5));
    if (n > c - 1) n = c - 1;
    if (n < 1) n = 1;
  }
  *count = n;
}

void plotLogSpectrumTrace(const float *power, float *work, int16_t *out, int trace, float scale, int top) {
  // In an odd Nyquist zone the sampled spectrum runs backwards, so it is flipped to show frequency
  // rising to the right.
  const bool mirror = iIfNyquistZone() & 1;
  for (int i = 0; i < PLOT_POINTS; i++) {
    const double p = static_cast<double>(power[i]) * scale;
    // The floor of -15 keeps zero power out of the logarithm.
    const float e = p > 1e-15 ? static_cast<float>(std::log10(p)) : -15.0f;
    work[mirror ? PLOT_POINTS - 1 - i : i] = e;
  }
  // One decade, 10 dB, is 512 counts. With top = 8 a value of 0.01 is drawn at 4096 - 1024 = 3072.
  iPlotResample(work, PLOT_POINTS, out, PLOT_POINTS, 512.0f, top * 512.0f, 0, top * 512 - 1, 3);
  plotSelectTrace(trace);
  plotAddPoints(out, PLOT_POINTS);
}

void plotFreqGridTraces(int16_t *work, int16_t *ticks, int count) {
  const double fs = fPlotSampleRateMHz();
  const double step = fs * 0.5 / PLOT_POINTS;
  double c = fs * 0.5 * iIfNyquistZone();
  for (int i = 0; i < PLOT_POINTS; i++) {
    // The floors differ where a whole MHz falls within the step. At 36 MHz the step is 0.036, so a
    // point at 29.98 crosses 30 and, 30 being a multiple of five, gets the long tick.
    const double a = std::floor(c), b = std::floor(c + step);
    ticks[i] = -1;
    if (b == a + 1) ticks[i] = std::fmod(b, 5.0) == 0 ? -120 : -40;
    c += step;
  }
  for (int k = 0; k < count && k < PLOT_TRACES; k++) {
    // Grid lines are 512 counts apart, matching the decades of plotLogSpectrumTrace. The base tick
    // of -1 keeps the eighth line at 4095, within 12 bits.
    for (int i = 0; i < PLOT_POINTS; i++) work[i] = static_cast<int16_t>(ticks[i] + 512 * (k + 1));
    plotSelectTrace(k);
    plotAddPoints(work, PLOT_POINTS);
  }
}

void plotFreqMarkers(int16_t *out, float a, float b) {
  for (int i = 0; i < PLOT_POINTS; i++) out[i] = 0;
  auto clampPos = [](float x) {
    int p = static_cast<int>(std::floor(x * PLOT_POINTS + 0.5));
    return p < 0 ? 0 : p > PLOT_POINTS - 1 ? PLOT_POINTS - 1 : p;
  };
  const int P = clampPos(a);
  // A peak at a, falling from 180 to 20 over eight points on each side. The three-point bar at b
  // is drawn afterwards and covers it where they meet.
  for (int k = 0; k <= 8; k++) {
    const int16_t h = static_cast<int16_t>(180 - 20 * k);
    if (P - k >= 0) out[P - k] = h;
    if (P + k < PLOT_POINTS) out[P + k] = h;
  }
  const int Q = clampPos(b);
  for (int k = Q - 1; k <= Q + 1; k++)
    if (k >= 0 && k < PLOT_POINTS) out[k] = 180;
}

void plotAddPowerSpectrum(const float *x, int n, float *acc) {
  if (n <= 0) return;
  int N = (n + 1) & ~1;
  // 998 samples give 998 / 2 + 1 = 500 bins, so each plot point has at least one. Shorter input is
  // padded with zeros.
  if (N < 998) N = 998;
  if (N > TAL_DSP_MAX_DFT) N = TAL_DSP_MAX_DFT;
  const int m = n < N ? n : N;
  static float in[TAL_DSP_MAX_DFT], ccs[TAL_DSP_MAX_DFT + 2], pw[TAL_DSP_MAX_DFT / 2 + 1];
  memcpy(in, x, sizeof(float) * m);
  for (int i = m; i < N; i++) in[i] = 0;
  IppsDFTSpec_R_32f *spec = nullptr;
  // Without a transform plan acc stays as it was.
  if (ippsDFTInitAlloc_R_32f(&spec, N, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) != ippStsNoErr) return;
  ippsDFTFwd_RToCCS_32f(in, ccs, spec, nullptr);
  ippsPowerSpectr_32fc(reinterpret_cast<const Ipp32fc *>(ccs), pw, N / 2 + 1);
  ippsDFTFree_R_32f(spec);
  const double s = (N / 2 + 1) / static_cast<double>(PLOT_POINTS);
  // Divides by the input length rather than the padded one, so the padding does not lower the
  // level.
  const double norm = 1.0 / (static_cast<double>(n) * n);
  for (int i = 0; i < PLOT_POINTS; i++) {
    const int a = static_cast<int>(std::floor(i * s + 0.5));
    int b = static_cast<int>(std::floor((i + 1) * s + 0.5));
    if (b > N / 2 + 1) b = N / 2 + 1;
    float mx = 0;
    // The strongest bin stands for the point, so a narrow line is not averaged away.
    for (int k = a; k < b; k++) mx = pw[k] > mx ? pw[k] : mx;
    // Adds to acc so that several spectra can be averaged; the caller clears it first and scales
    // by the number of spectra.
    acc[i] += static_cast<float>(mx * norm);
  }
}

float fPlotPowerDbm(float power, bool filtered, const firChanEnv *chan) {
  // Very small power or a missing channel counts as -150 dB before the offset is added.
  const float db = power > 1e-15f && chan ? 10.0f * std::log10(fWdrCurve(power, filtered, chan)) : -150.0f;
  return db + fIfdDbmOffset;
}

// A pending dot answers at once without waiting out the time.
bool lPlotKeyReady(int ms) { return lDotPending || lTtyCharReady(ms); }

int iPlotReadKey() {
  if (lDotPending) {
    lDotPending = false;
    return '.';
  }
  return iTtyReadChar();
}

bool lPlotPause() {
  FILE *o = plotOut();
  fputs("\r\nPaused...", o);
  fflush(o);
  while (!lPlotKeyReady(50))
    if (tty.iInputFd < 0) break;
  bool goOn = true;
  if (lDotPending || tty.iInputFd >= 0) {
    const int k = iPlotReadKey();
    // The dot is left for the plot to read again: it draws one more picture, finds the key and
    // comes back here, which makes the single step. Another key is used up, and Esc or Q makes the
    // result false.
    if (k == '.') lDotPending = true;
    else goOn = !(k == 27 || k == 'Q' || k == 'q');
  }
  fputs("\r         \r", o);
  return goOn;
}

Zel8RxUnit *pPlotRxUnit() {
  // A receiver another program took over is not captured from (a capture
  // armed on it disturbs the taker's): no samples until it is set up again.
  if (!lRxSetUpForRadar()) return nullptr;
  // The second card is used in receiver mode 2 only. In the other dual modes the secondary signal
  // is picked later, from the first card's data.
  if (zm.rx[1] && nvLive()->lplt_secondary_if && zg()->iRxMode == 2) return zm.rx[1];
  return zm.rx[0];
}

void plotPrintRxLabel(FILE *out) {
  const int mode = zg()->iRxMode;
  if (mode == 0 || mode == 5) return;
  fputs(nvLive()->lplt_secondary_if ? "Rx:Sec,  " : "Rx:Pri,  ", out);
}

float fPlotSampleRateMHz() { return fBurstSampleRateMHz(); }

// ---------------------------------------------------------------------------
// The keyboard frame's common keys.

int iPlotCommonKey(int c, const char *helpText, int32_t *pcode, int pcodeMax, bool *pcodeChanged) {
  // Returns 1 for a key that was handled, 0 to leave the plot and -1 for a key the plot must treat
  // itself, which includes the space bar when there is no plot code to step.
  FILE *o = plotOut();
  switch (c) {
    case '\r': fputs("\r\n", o); return 1;
    case 27:
    case 'Q':
    case 'q': fputs("\r\n", o); return 0;
    case '?':
      fputs("\r\n\r\n", o);
      fputs(helpText, o);
      return 1;
    case '.': return lPlotPause() ? 1 : 0;
    case ' ':
      if (!pcode) return -1;
      *pcode = *pcode >= pcodeMax ? 0 : *pcode + 1;
      if (pcodeChanged) *pcodeChanged = true;
      return 1;
    case '%': {
      const int mode = zg()->iRxMode;
      if (mode == 0 || mode == 5) {
        plotBell();
        return 1;
      }
      nvLive()->lplt_secondary_if = !nvLive()->lplt_secondary_if;
      return 1;
    }
    default: return -1;
  }
}
