// The receive data plot Pr: a stretch of range asked from the trigger set-up
// as the receive-data window, captured pulse by pulse, passed through the
// pulse width's receiver filter and shown as raw samples, filtered power in
// dB or the window's power spectrum, with total, filtered and mid-window
// powers in dBm (and the channel separation in the dual-channel modes).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tal/status.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_burst.h"
#include "vez/zel8rx_fir.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

constexpr int kMaxWords = 15000;                                 // receive-data words per pulse
constexpr int kMaxCapture = kMaxWords + 2 * (FIR_MAX_TAPS + 2) + 4;  // with the lead-in and header
// Visible traces by plot code, two bits each: samples on trace 9, samples with log power on 8, log
// power alone, and the spectrum on trace 10 over the grid on traces 0 to 7.
constexpr uint32_t kMasks[4] = {0x40000, 0x70000, 0x30000, 0x305555};
constexpr int kTraceLog = 8, kTraceSamples = 9, kTraceSpectrum = 10;

// Kept in static storage because the sample arrays are large. prSetup fills the first part, and
// the data passes read it until the next set-up.
struct prState {
  int G, N;                 // IF inputs per channel, receive channels
  bool matched;             // the filter is matched to a synthesized Tx waveform
  int bits;                 // sample width of the card
  int A, B;                 // largest and smallest span, microseconds
  int lastAnnounced;        // plot code last announced (-1 none)
  int lastMaskCode;         // plot code of the mask last sent (-1 none)
  // Set-up of the pictures.
  int a;                    // lead-in samples per channel skipped
  int n;                    // samples per channel
  int c;                    // channel shown
  int M;                    // filtered samples
  int taps;
  float start;              // microseconds
  float scale;              // spectrum scale
  float g;                  // filter power gain
  bool ratio;               // the channel separation is shown
  float I[FIR_MAX_TAPS], Q[FIR_MAX_TAPS];
  int32_t sinTaps[FIR_MAX_TAPS], cosTaps[FIR_MAX_TAPS];
  Ipp32fc tx[FIR_MAX_TAPS], rx[FIR_MAX_TAPS];
  // Window weights for the spectrum, computed for n samples in the set-up.
  float w[kMaxWords];
  // One picture.
  uint16_t words[kMaxCapture];
  // The two channels, the summed filtered power, the log trace and the weighted input of the
  // spectrum.
  float x0[kMaxWords], x1[kMaxWords], p[kMaxWords], seq[kMaxWords], z[kMaxWords];
  float acc[PLOT_POINTS], work[PLOT_POINTS];
  int16_t pts[PLOT_POINTS], ticks[PLOT_POINTS], grid[PLOT_POINTS];
};
prState pr;

plotReceiveWork passWork;

// An index outside 0 to 15 falls back to entry 0.
zel8Pwdef *livePw() {
  zel8NV *nv = nvLive();
  return &nv->pwdefs[nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0];
}

bool dualModes(int mode) { return mode != 0 && mode != 5; }

void prHelp() {
  FILE *o = plotOut();
  fputs("Available Subcommands within 'Pr':\r\n", o);
  fputs("  L/l & R/r  Start range Left/Right\r\n", o);
  fputs("     T/t     Plot time span Up/Dn\r\n", o);
  fputs("     V/v     Number of spectra averaged\r\n", o);
  fputs("     Z/z     Amplitude zoom\r\n", o);
  fputs("   <space>   Alternate Plots\r\n", o);
  if (dualModes(zg()->iRxMode)) fputs("      %      Toggle between dual receivers\r\n", o);
  fputs("      .      Single Step", o);
}

// The receiver filter taps of the set-up (I and Q, pr.taps of them) and their gain.
void prFilter(zel8Pwdef *P, float fs, float IF) {
  const int L = pr.taps;
  if (pr.matched) {
    // The matched filter may come out shorter than the pulse width's length. The rest is filled
    // with zeros below, because the correlation runs over L taps.
    const int L2 = txWaveSynthesize(&P->txSpecs, fs, FIR_MAX_TAPS, pr.tx, pr.rx);
    const float dot = L2 > 0 ? fTxDotPower(pr.tx, pr.rx, L2) : 0.0f;
    pr.g = dot > 0 ? 4.0f / dot : 0.0f;
    if (L2 > 0) txWaveShift(pr.rx, L2, -IF / fs, 1.0f);
    for (int k = L2; k < L; k++) pr.rx[k] = Ipp32fc{0, 0};
    ippsCplxToReal_32fc(pr.rx, pr.I, pr.Q, L);
  } else {
    firDesignAndQuantize(pr.sinTaps, pr.cosTaps, nullptr, P->firwidth, L, pr.bits, IF, 0);
    for (int k = 0; k < L; k++) {
      pr.I[k] = static_cast<float>(pr.sinTaps[k]);
      pr.Q[k] = static_cast<float>(pr.cosTaps[k]);
    }
    // The gain is measured at the IF on the quantized taps, so the power shown does not depend on
    // how they were scaled.
    const float gain = fFirGainAt(pr.I, L, IF);
    pr.g = gain > 0 ? 1.0f / gain : 0.0f;
  }
  // Takes in the number of averages and the square of 32768, so the data pass turns its sums into
  // mean power relative to full scale with one multiplication.
  pr.g = static_cast<float>(pr.g / (nvLive()->irplt_navg * 1073741824.0));
}

// Set-up pass: the window asked from the trigger set-up, the filter, the header.
void prSetup() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  const float fs = fPlotSampleRateMHz();
  const int mode = zg()->iRxMode;
  // The length is checked before the tap count, the lead-in and the filter are derived from it.
  lCheckImpulseLength(nullptr, P);
  pr.taps = std::clamp(P->implength, 1, FIR_MAX_TAPS);
  if (nv->irplt_navg < 1) nv->irplt_navg = 1;
  // The wanted window is handed over in these two values. setupTrigTiming must run before the
  // granted start and word count are read below.
  fPlotDataStartUSec = nv->frplt_start;
  fPlotDataSpanUSec = static_cast<float>(nv->irplt_tspan);
  setupTrigTiming();
  // The lead-in is the filter length rounded up to a multiple of G: 41 taps with G = 2 skip 42
  // samples.
  pr.a = (pr.taps + pr.G - 1) / pr.G * pr.G;
  pr.start = fPlotDataActualUSec;
  pr.n = std::clamp(iPlotDataWords / pr.N, 0, kMaxWords);
  pr.c = nv->lplt_secondary_if && mode >= 3 && mode <= 5 ? 1 : 0;
  // Samples by which the granted start is later than the one asked for. That many lead-in samples
  // are shown instead of skipped: 10.5 usec granted for 10.0 at 36 MHz gives 18, and the start
  // goes back to 10.0.
  const int k = static_cast<int>(std::floor(fs * (fPlotDataActualUSec - fPlotDataStartUSec) + 0.5));
  if (k > 0) {
    pr.a = std::max(pr.a - k, 0);
    pr.start -= static_cast<float>(k) / fs;
  }
  for (int i = 0; i < pr.n; i++) pr.w[i] = 1;
  firApplyWindow(pr.w, pr.n, 0);
  double mean = 0;
  for (int i = 0; i < pr.n; i++) mean += pr.w[i];
  mean = pr.n > 0 ? mean / pr.n : 1;
  // Makes up for the mean of the window weights, the number of spectra and the zoom, which is
  // squared because it acts on power. Mean 0.5, four spectra and zoom 2 give 2 / 0.25 / 4 * 4 = 8.
  pr.scale = static_cast<float>(2.0 / (mean * mean) / nv->irplt_navg * nv->irplt_amplz * nv->irplt_amplz);
  const float IF = mode == 1 && nv->lplt_secondary_if ? nv->fifreq_drx : nv->fifreq;
  prFilter(P, fs, IF);
  // Positions where the filter lies wholly inside the data: 500 samples and 41 taps leave 460.
  // Data shorter than the filter gives 0.
  pr.M = std::max(pr.n - pr.taps + 1, 0);
  pr.ratio = mode == 3 || mode == 4;
  fputs("\r\n", o);
  if (nv->irplt_pcode != pr.lastAnnounced) {
    static const char *const kTitles[4] = {"Plotting Received Samples...", "Plotting Received Samples and LOG Power...",
                                           "Plotting LOG of Received Power...", "Plotting Received Power Spectrum... "};
    fputs("\r\n", o);
    fputs(kTitles[std::clamp(nv->irplt_pcode, 0, 3)], o);
    fputs("\r\n", o);
    pr.lastAnnounced = nv->irplt_pcode;
  }
  plotPrintRxLabel(o);
  // Kilometres follow from half the speed of light, since the pulse travels out and back: 100 usec
  // is 14.99 km.
  fprintf(o, "Zoom:x%d,  Navg:%d,  Start:%.2f usec (%.2f km),  Span:%d usec", nv->irplt_amplz, nv->irplt_navg,
          static_cast<double>(pr.start), pr.start * 299792.5 / 2000000.0, nv->irplt_tspan);
  fputs("\r\n", o);
  ttyPadColumn(-1);
}

// One capture into x0 and x1; false when it came short.
bool prCapture(Zel8RxUnit *rx) {
  const int W = iPlotDataWords + pr.a * pr.N;
  // One more word for the header, cut to the buffer size.
  const int want = std::min(W + 1, kMaxCapture);
  memset(pr.words, 0, sizeof(uint16_t) * static_cast<size_t>(std::min(want + 2, kMaxCapture)));
  // Without a receiver the zeroed buffer counts as a full capture, so the plot shows silence
  // rather than an error.
  int got = want;
  if (rx) {
    got = iZel8RxCaptureBurst(rx, 1, 0xFFFFFFFFu, pr.words, want);
    if (!lZel8RxBurstValid(pr.words[0]))
      tal_report_status(0xC0001, 2, tal_arg(uint32_t(pr.words[0])), tal_arg("plot_receive_data()"));
  }
  // Compared with the uncut request, so a request larger than the buffer counts as short too.
  const bool isShort = got < W + 1;
  if (isShort) {
    memset(pr.x0, 0, sizeof(float) * static_cast<size_t>(pr.n));
    memset(pr.x1, 0, sizeof(float) * static_cast<size_t>(pr.n));
    return false;
  }
  const int16_t *v = reinterpret_cast<const int16_t *>(pr.words);
  for (int i = 0; i < pr.n; i++) {
    // Skips the header word and the lead-in: with a = 42 and N = 2 the first sample shown is word
    // 85.
    const int at = (pr.a + i) * pr.N + 1;
    pr.x0[i] = v[at];
    pr.x1[i] = at + 1 < want ? v[at + 1] : 0.0f;  // one channel: the next sample, as the card lays them
  }
  return true;
}

// Sums navg captures, prints the powers and redraws the traces of the current plot code. The
// filter, window and scales come from the last prSetup.
void prDataPass() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  Zel8RxUnit *rx = pPlotRxUnit();
  const int navg = nv->irplt_navg;
  const int n = pr.n, M = pr.M;
  double X = 0, Y = 0, E = 0;
  // plotReceiveSums and plotAddPowerSpectrum add to their outputs, so these start from zero for
  // each picture.
  for (int i = 0; i < M; i++) pr.p[i] = 0;
  for (int i = 0; i < PLOT_POINTS; i++) pr.acc[i] = 0;
  bool isShort = false;
  for (int k = 0; k < navg; k++) {
    // One short capture is enough to replace the powers with the message; its zeros still enter
    // the sums.
    if (!prCapture(rx)) isShort = true;
    const float *s = pr.c ? pr.x1 : pr.x0;
    plotReceiveSums(&passWork, pr.x0, pr.x1, n, pr.I, pr.Q, pr.taps, pr.c, pr.ratio, pr.p, &X, &Y, &E);
    if (nv->irplt_pcode == 3 && n > 0) {
      for (int i = 0; i < n; i++) pr.z[i] = pr.w[i] * s[i] / 32768.0f;
      plotAddPowerSpectrum(pr.z, n, pr.acc);
    }
  }
  for (int i = 0; i < M; i++) pr.p[i] *= pr.g;
  E = M > 0 ? E / (static_cast<double>(M) * navg) : 0;
  X /= navg;
  Y /= navg;
  // 2 to the power 29 is the mean square of a sine of amplitude 32768, so a full-scale sine gives
  // 1.
  const float total = static_cast<float>(E / 536870912.0);
  double mean = 0, mid = 0;
  if (M > 0) {
    for (int i = 0; i < M; i++) mean += pr.p[i];
    mean /= M;
    mid = pr.p[M / 2];
  }
  // Status line.
  int col = 0;
  if (rx && lZel8RxNoTrigger(rx)) {
    col += fprintf(o, "No-Trigger");
  } else if (isShort) {
    col += fprintf(o, "Data interval does not fit within PRT");
  } else {
    const int mode = zg()->iRxMode;
    // In modes 1 and 4 the secondary signal has its own calibration; elsewhere that of channel 0
    // is used.
    const int ch = nv->lplt_secondary_if && (mode == 1 || mode == 4) ? 1 : 0;
    const firChanEnv *env = &firEnv[nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0].chan[ch];
    col += fprintf(o, "Total:%.2f dBm,  Filtered:%.2f dBm,  MidSamp:%.2f dBm",
                   static_cast<double>(fPlotPowerDbm(total, false, env)),
                   static_cast<double>(fPlotPowerDbm(static_cast<float>(mean), true, env)),
                   static_cast<double>(fPlotPowerDbm(static_cast<float>(mid), true, env)));
    if (pr.ratio) {
      const Ipp32fc sep{static_cast<float>(X), static_cast<float>(Y)};
      float mag = 0, phase = 0;
      ippsCartToPolar_32fc(&sep, &mag, &phase, 1);
      // The separation is an amplitude ratio, hence the factor 20: a magnitude of 10 prints as 20
      // dB.
      col += fprintf(o, ",  Sep(%.2f db, %.1f deg)", 20.0 * std::log10(static_cast<double>(mag)),
                     phase * 57.29577951308238);
    }
  }
  ttyPadColumn(col);
  fflush(o);
  // Traces.  A window without samples draws from one zero sample.
  const int nPlot = std::max(n, 1);
  if (n == 0) pr.x0[0] = pr.x1[0] = 0;
  const float *s = pr.c ? pr.x1 : pr.x0;
  const int code = std::clamp(nv->irplt_pcode, 0, 3);
  if (code == 1 || code == 2) {
    // -10 lies far below the screen, so the ends that the filter cannot reach are drawn on the
    // bottom line.
    for (int i = 0; i < nPlot; i++) pr.seq[i] = -10;
    // The zoom acts on amplitude, so it counts twice in power: zoom 2 lifts the trace by 0.6
    // decades, or 6 dB.
    const float off = 2.0f * std::log10(static_cast<float>(nv->irplt_amplz));
    const int h = pr.taps / 2;
    // Results are placed half a filter length in, so the power lines up with the raw samples it
    // came from.
    for (int i = 0; i < M && h + i < n; i++) pr.seq[h + i] = pr.p[i] > 1e-15f ? off + std::log10(pr.p[i]) : off - 150;
    iPlotResample(pr.seq, nPlot, pr.pts, PLOT_POINTS, 512.0f, 4096.0f, 0, 4095, 3);
    plotSelectTrace(kTraceLog);
    plotAddPoints(pr.pts, PLOT_POINTS);
  }
  if (code == 0 || code == 1) {
    // 16-bit samples are divided by 16 and centred on 2048, which fills the 12-bit screen at zoom
    // 1.
    iPlotResample(s, nPlot, pr.pts, PLOT_POINTS, nv->irplt_amplz * 0.0625f, 2048.0f, 0, 4095, 1);
    plotSelectTrace(kTraceSamples);
    plotAddPoints(pr.pts, PLOT_POINTS);
  }
  if (code == 3) plotLogSpectrumTrace(pr.acc, pr.work, pr.pts, kTraceSpectrum, pr.scale, 8);
  // Traces are filled before the mask changes, so the flush below sends a new plot with its
  // current points.
  if (code != pr.lastMaskCode) {
    plotBegin(kMasks[code]);
    pr.lastMaskCode = code;
  }
  plotFlush();
}

// Each way out of the plot goes through here. Zeroing the request and deriving the timing again
// withdraws the receive-data window.
void prLeave() {
  fPlotDataStartUSec = 0;
  fPlotDataSpanUSec = 0;
  setupTrigTiming();
  plotEnd();
}

} // namespace

// Handles one capture and adds to its outputs, so the caller clears them before the first and
// divides by the number of captures after the last.
void plotReceiveSums(plotReceiveWork *work, const float *x0, const float *x1, int n, const float *I, const float *Q,
                     int taps, int shown, bool ratio, float *p, double *sepRe, double *sepIm, double *acPower) {
  const int M = n - taps + 1;
  // 15000 is also the largest capture the plot makes per channel. Outside these bounds nothing is
  // added.
  if (M <= 0 || taps <= 0 || M > 15000) return;
  const float *s = shown ? x1 : x0;
  // AC power of the shown sequence over the filtered stretch.
  double sum = 0, sq = 0;
  // Covers the same M samples on which the filter outputs are centred. The square of the mean is
  // taken off, so a constant offset adds nothing: 1 and 3 give 10 - 16 / 2 = 2.
  for (int i = taps / 2; i < taps / 2 + M; i++) {
    sum += s[i];
    sq += static_cast<double>(s[i]) * s[i];
  }
  *acPower += sq - sum * sum / M;
  // y = sum_t x[i + t] (I[t] + jQ[t]) for both sequences as far as needed.
  const bool both = ratio || shown;
  ippsCrossCorr_32f(I, taps, x0, n, work->re[0], M, 0);
  ippsCrossCorr_32f(Q, taps, x0, n, work->im[0], M, 0);
  // The second channel is filtered only if it is shown or needed for the ratio.
  if (both) {
    ippsCrossCorr_32f(I, taps, x1, n, work->re[1], M, 0);
    ippsCrossCorr_32f(Q, taps, x1, n, work->im[1], M, 0);
  }
  const float *yr = work->re[shown ? 1 : 0], *yi = work->im[shown ? 1 : 0];
  for (int i = 0; i < M; i++) p[i] += yr[i] * yr[i] + yi[i] * yi[i];
  if (!ratio) return;
  // R = sum of y0 / y1 over the outputs where y1 is not 0.
  double rr = 0, ri = 0;
  for (int i = 0; i < M; i++) {
    const double ar = work->re[0][i], ai = work->im[0][i], br = work->re[1][i], bi = work->im[1][i];
    // The complex quotient is y0 times the conjugate of y1 over the squared size of y1: 2j over 1
    // + j gives 1 + j. Outputs with a zero divisor are left out of the sum but still count in M.
    const double d = br * br + bi * bi;
    if (d == 0) continue;
    rr += (ar * br + ai * bi) / d;
    ri += (ai * br - ar * bi) / d;
  }
  *sepRe += rr / M;
  *sepIm += ri / M;
}

void plot_receive_data() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  const float fs = fPlotSampleRateMHz();
  Zel8RxUnit *rx0 = zm.rx[0];
  pr.G = rx0 ? std::max(1, iZel8RxIfdPerChannel(rx0)) : 1;
  pr.N = rx0 ? std::max(1, std::min(2, iZel8RxNumChannels(rx0))) : 1;
  // Decided once on entry and used by prFilter at each set-up.
  pr.matched = (nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2) && P->txSpecs.iWaveType != 0;
  pr.bits = rx0 ? iZel8RxSampleBits(rx0) : 16;
  plotClearTraces();
  // Largest span: what 15000 words hold at the clock; smallest: the impulse response.
  const double Y = rx0 ? fZel8RxClockMHz(rx0) : nv->fSyClk;
  const double X = Y > 0 ? 15000.0 / Y : 1000.0;
  pr.A = iPlotNiceValue(X, 1, 1000);
  // Rounding may go up past the buffer. At 36 MHz 15000 words last 416.7 usec, which rounds to 500
  // and needs 18000, so half is rounded instead and gives 200.
  if (Y * pr.A > 15000) pr.A = iPlotNiceValue(X / 2, 1, 1000);
  const double L = P->implength / fs;
  pr.B = iPlotNiceValue(L, 1, pr.A);
  // The smallest span must hold the impulse response, so a value rounded down is doubled and
  // rounded again.
  if (pr.B < L) pr.B = iPlotNiceValue(2.0 * pr.B, 1, pr.A);
  // The lower limit is applied last and wins if the two conflict.
  nv->irplt_tspan = std::max(std::min(nv->irplt_tspan, pr.A), pr.B);
  // Drawn once per run. The grid traces stay marked as complete until a spectrum mask makes them
  // visible.
  plotFreqGridTraces(pr.grid, pr.ticks, 8);
  pr.lastAnnounced = -1;
  pr.lastMaskCode = -1;
  prHelp();
  prSetup();
  for (;;) {
    prDataPass();
    // Without a key the next picture uses the same set-up; only the capture is repeated.
    if (!lPlotKeyReady(200)) continue;
    const int c = iPlotReadKey();
    bool setup = true;
    switch (c) {
      case '\r':
        fputs("\r\n", o);
        setup = false;
        break;
      case 27:
      case 'Q':
      case 'q':
        fputs("\r\n", o);
        prLeave();
        return;
      case '.':
        if (!lPlotPause()) {
          prLeave();
          return;
        }
        setup = false;
        break;
      case '?':
        fputs("\r\n\r\n", o);
        pr.lastAnnounced = -1;
        prHelp();
        break;
      // The stored code is brought into range before stepping, so the result is one of the four
      // plots.
      case ' ': nv->irplt_pcode = (std::clamp(nv->irplt_pcode, 0, 3) + 1) % 4; break;
      case '%':
        if (!dualModes(zg()->iRxMode)) {
          plotBell();
          setup = false;
          break;
        }
        nv->lplt_secondary_if = !nv->lplt_secondary_if;
        break;
      case 'L':
      case 'l':
      case 'R':
      case 'r': {
        const float d = c == 'L' ? -10.0f : c == 'l' ? -0.25f : c == 'R' ? 10.0f : 0.25f;
        float v = nv->frplt_start + d;
        // The largest start, 667.1281 usec, is a range of 100 km. The limits act on a local copy,
        // so the settings do not hold a value out of range in between.
        if (v >= 667.1280969337125) v = 667.1281f;
        if (v < 0) v = 0;
        nv->frplt_start = v;
        break;
      }
      // The limits come from the entry code, so the span still holds the impulse response and fits
      // the capture buffer.
      case 'T': nv->irplt_tspan = iPlotNiceValue(nv->irplt_tspan * 2.0, pr.B, pr.A); break;
      case 't': nv->irplt_tspan = iPlotNiceValue(nv->irplt_tspan * 0.5, pr.B, pr.A); break;
      case 'V':
      case 'v': plotStepCount(&nv->irplt_navg, c == 'V'); break;
      case 'Z':
        if (nv->irplt_amplz <= 127) nv->irplt_amplz *= 2;
        break;
      case 'z':
        if (nv->irplt_amplz > 1) nv->irplt_amplz /= 2;
        break;
      default:
        plotBell();
        setup = false;
        break;
    }
    // Start, span, averages and zoom all enter the values that prSetup derives, so a change has no
    // proper effect until it has run. Keys that change nothing skip it.
    if (setup) prSetup();
  }
}
