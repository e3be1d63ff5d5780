// The burst timing plot Pb: trigger lines of the current pulse width on one
// time axis centred on the burst, the impulse-response span with the burst
// centre marks, the burst analysis window, and the burst samples or the ideal
// Tx waveform.  The impulse-length and window keys are shared with Ps.
#include <cmath>
#include <cstring>

#include "tal/status.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_burst.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// Eleven triggers plus the five traces T to T + 4 make sixteen, which is what a 32-bit mask with
// two bits per trace can hold.
constexpr int kMaxShown = 11;
// The longest filter plus one zero element at each end, so that a drawn span starts and finishes
// on its base line.
constexpr int kArr = FIR_MAX_TAPS + 2;

// An index outside 0 to 15 falls back to entry 0. The pointer leads into the live settings, so a
// key that changes something through it changes the settings themselves.
zel8Pwdef *livePw() {
  zel8NV *nv = nvLive();
  return &nv->pwdefs[nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0];
}

bool txSynthesis() {
  const zel8NV *nv = nvLive();
  return nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2;
}

struct pbState {
  bool S;
  int T;
  int N;
  int M;                     // minimum span, microseconds
  int lastAnnounced;         // plot code last announced (-1 none)
  uint32_t lastMask;
  bool maskSent;
  // Settings as last drawn. The main loop compares them byte for byte with the live ones to learn
  // whether the trigger traces are out of date.
  zel8Pwdef copy;
  float bptCopy;
  int W;
  float arr[kArr];
  int16_t pts[PLOT_POINTS];
  // One header word followed by the samples of up to two interleaved channels.
  uint16_t words[2 * FIR_MAX_TAPS + 2];
  Ipp32fc wave[FIR_MAX_TAPS];
};
pbState pb;

void pbHelp() {
  FILE *o = plotOut();
  fputs("Available Subcommands within 'Pb':\r\n", o);
  fputs("     I/i     Impulse response length Up/Dn\r\n", o);
  if (!pb.S) fputs("  A/a & S/s  Aperture & Start of AFC window\r\n", o);
  fputs("  L/l & R/r  Shift triggers left/right\r\n", o);
  fputs("     T/t     Plot time span Up/Dn\r\n", o);
  fputs("     Z/z     Amplitude zoom\r\n", o);
  if (nvLive()->lEnableBPT) fputs("     B/b     BP Tracking On/Off (temporary)\r\n", o);
  if (lBpHuntEnabled()) fputs("      +      Hunt for missing burst\r\n", o);
  const int mode = zg()->iRxMode;
  if (mode != 0 && mode != 5) fputs("      %      Toggle between dual receivers\r\n", o);
  if (pb.S) fputs("   <space>   Alternate Plots\r\n", o);
  fputs("      .      Single Step", o);
}

void pbHeader() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  const float fs = fPlotSampleRateMHz();
  lCheckImpulseLength(nullptr, P);
  const double R = (P->implength + 4) / fs;
  int M = iPlotNiceValue(R, 1, 5000);
  // Rounding can land below the length that must fit: R = 2.4 gives 2, so 2 * 2 = 4 is rounded
  // again and gives 5.
  if (M < R) M = iPlotNiceValue(2.0 * M, 1, 5000);
  pb.M = M;
  if (nv->ibplt_tspan < M) nv->ibplt_tspan = M;
  fputs("\r\n", o);
  // The title is printed when the plot code differs from the one last announced; callers set
  // lastAnnounced to -1 to force it.
  if (nv->ibplt_pcode != pb.lastAnnounced) {
    fputs("\r\n", o);
    fputs(nv->ibplt_pcode == 0 ? "Plotting Burst Pulse Samples" : "Plotting Real Part of Ideal Tx Waveform", o);
    if (nv->nTrigs > pb.T) fprintf(o, " (only showing %d of %d triggers)", pb.T, nv->nTrigs);
    fputs("...\r\n", o);
    pb.lastAnnounced = nv->ibplt_pcode;
  }
  plotPrintRxLabel(o);
  fprintf(o, "Zoom:x%d,  PlotSpan:%d usec,  FIR:%.2f usec (%d Taps)", nv->ibplt_amplz, nv->ibplt_tspan,
          static_cast<double>(P->implength / fs), P->implength);
  fputs("\r\n", o);
  ttyPadColumn(-1);
}

// Trigger traces 0..T-1 and the analysis window traces T+2, T+3.
void pbSetupTraces() {
  const zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  // The copy is taken before drawing, so a later change of the settings shows up as a difference
  // from what is on the screen.
  pb.copy = *P;
  pb.bptCopy = fBurstTrackUSec;
  const float fs = fPlotSampleRateMHz();
  const int T = pb.T;
  // Microseconds per plot point: a span of 50 gives 0.1.
  const double step = nv->ibplt_tspan / 500.0;
  const bool ext = lExtTrigActive();
  // The states of the whole trigger set are worked out before the first trace is drawn, because a
  // merged trace also needs those of the other triggers.
  static bool on[kMaxShown][PLOT_POINTS];
  for (int n = 0; n < T; n++) {
    const zel8Tgline &tg = P->trigs[n];
    const bool dotted = tg.fStartPRT != 0 && !ext;
    double start = tg.fStart + fTrigBurstOffset(n);
    // fStartPRT is a fraction of the pulse period: 0.5 at 1000 Hz adds 500 usec.
    if (!ext && fTrigPrfHz > 0) start += tg.fStartPRT * 1e6 / fTrigPrfHz;
    const double centre = start + tg.fWidth / 2;
    for (int i = 0; i < PLOT_POINTS; i++) {
      const double t = (i - 250) * step;
      bool v = false;
      // A trigger wider than one step lights the points strictly inside it, and every other one
      // when dotted. A narrower one could fall between two points, so it gets the single point
      // just before its centre.
      if (step < tg.fWidth) v = start < t && t < start + tg.fWidth && (!dotted || i % 2 == 0);
      else if (tg.fWidth > 0) v = t < centre && centre < t + step;
      on[n][i] = v;
    }
  }
  // The triggers share the lower half of the screen in lanes of D counts, trigger 0 on top. With T
  // = 5, D is 402 and trigger 0 runs between 67 + 4 * 402 = 1675 and 1809.
  const int D = 2010 / (T > 0 ? T : 1);
  for (int n = 0; n < T; n++) {
    int low = D / 6 + (T - n - 1) * D, high = low + D / 3;
    // Type 0 is drawn inverted: it rests high and dips while active.
    if (P->trigs[n].tgtype == 0) std::swap(low, high);
    plotSelectTrace(n);
    for (int i = 0; i < PLOT_POINTS; i++) {
      bool v = on[n][i];
      // Bit n in the merge word of trigger m puts the pulses of m on trace n as well.
      if (nv->lTrigMerge)
        for (int m = 0; m < T && !v; m++) v = (nv->iTrigMerges[m] >> n & 1) && on[m][i];
      plotAddPoint(v ? high : low);
    }
  }
  // Plot points covered by the impulse response and its two end elements, (implength + 2) / fs
  // microseconds at 500 points per span. For 70 taps at 36 MHz and a 20 usec span this is 36000 /
  // 720 = 50.
  int W = static_cast<int>(std::floor((P->implength * 500.0 + 1000) / (nv->ibplt_tspan * fs) + 0.5));
  if (W < 3) W = 3;
  if (W > PLOT_POINTS) W = PLOT_POINTS;
  pb.W = W;
  // A window as long as the filter has no edges to show, and pbDataPass leaves its two traces out
  // of the mask.
  if (!lFirWindowFull(P)) {
    const int n = P->implength + 2;
    for (int k = 0; k < n; k++) pb.arr[k] = 0;
    // Element 0 is the leading zero, so filter sample ibfestart sits at ibfestart + 1.
    for (int k = P->ibfestart + 1; k <= P->ibfestart + P->ibfelength && k < n; k++) pb.arr[k] = 1;
    for (int s = 0; s < 2; s++) {
      for (int i = 0; i < PLOT_POINTS; i++) pb.pts[i] = 3072;
      iPlotResample(pb.arr, n, pb.pts + (PLOT_POINTS - W) / 2, W, s ? -1022.0f : 1022.0f, 3072, 0, 4095, 1);
      plotSelectTrace(T + 2 + s);
      plotAddPoints(pb.pts, PLOT_POINTS);
    }
  }
}

// Captures or synthesizes one picture and redraws the burst and span traces. It relies on pb.W, so
// pbSetupTraces must have run for the current span and filter length.
void pbDataPass() {
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  FILE *o = plotOut();
  const float fs = fPlotSampleRateMHz();
  const int T = pb.T, W = pb.W;
  const int len = P->implength;
  const int n2 = len + 2;
  Zel8RxUnit *rx = pPlotRxUnit();
  for (int k = 0; k < n2; k++) pb.arr[k] = 0;
  if (nv->ibplt_pcode == 0) {
    const int N = pb.N;
    // Without a receiver and without simulation these zeros are what gets plotted, as a flat line.
    memset(pb.words, 0, sizeof(uint16_t) * (len * N + 1));
    if (rx && !nv->lsimburst) {
      iZel8RxCaptureBurst(rx, 1, 0xFFFFFFFFu, pb.words, len * N + 1);
      // A bad header word is reported, but the samples are still drawn.
      if (!lZel8RxBurstValid(pb.words[0]))
        tal_report_status(0xC0001, 2, tal_arg(uint32_t(pb.words[0])), tal_arg("plot_burst_timing()"));
    }
    int16_t *x = reinterpret_cast<int16_t *>(pb.words + 1);
    if (nv->lsimburst) burstSimulate(x, P, N);
    // Takes the first of each N interleaved samples and leaves element 0 as the leading zero.
    for (int k = 0; k < len; k++) pb.arr[k + 1] = x[k * N];
  } else {
    const int n = txWaveSynthesize(&P->txSpecs, fs, FIR_MAX_TAPS, pb.wave, nullptr);
    const int c = nv->txChans[1].iMode == 2 ? 1 : 0;
    const int q = static_cast<int>(std::floor(fs * (P->fTxZeroOffsUSec[c] + fBurstTrackUSec) + 0.5));
    // Centres the n waveform samples in the filter length and shifts them by the offset: len 80, n
    // 60 and q 4 give 10 + 4 = 14. Samples outside the waveform are drawn as 0.
    const int first = (len - n) / 2 + q;
    for (int k = 0; k < len; k++) {
      const int j = k - first;
      // Scaled to the 16-bit range so that both plots can share the display gain below.
      pb.arr[k + 1] = j >= 0 && j < n ? pb.wave[j].re * 32767.0f : 0.0f;
    }
  }
  for (int i = 0; i < PLOT_POINTS; i++) pb.pts[i] = 3072;
  // The gain is 1022 / 32768, so at zoom 1 a full-scale sample reaches 1022 counts from 3072. The
  // limits 2050 and 4094 keep a zoomed trace out of the trigger lanes.
  iPlotResample(pb.arr, n2, pb.pts + (PLOT_POINTS - W) / 2, W, nv->ibplt_amplz * 0.03118896484375f, 3072, 2050, 4094,
                1);
  plotSelectTrace(T + 4);
  plotAddPoints(pb.pts, PLOT_POINTS);
  // Span with the burst centre marks (notches).
  pb.arr[0] = pb.arr[n2 - 1] = 0;
  for (int k = 1; k < n2 - 1; k++) pb.arr[k] = 1;
  if (nv->ibplt_pcode == 0 && lBurstValid()) {
    // Half-width of the shallow notch, the rounded square root of the variance; fmax keeps a
    // negative variance away from the root.
    const int J = static_cast<int>(std::floor(std::sqrt(std::fmax(fBurstCentreVar(), 0.0f)) + 0.5));
    const int c = iBurstCenterSample + 1;
    for (int k = std::max(c - J, 1); k <= std::min(len, c + J); k++) pb.arr[k] = 0.95f;
    if (len > 125) {
      // On long filters a small offset is hard to see, so an extra mark shows it twenty times
      // enlarged about the middle: length 200 and centre 101.5 put it at 1.5 * 20 + 100 = 130.
      const int m = static_cast<int>(std::floor((fBurstCentre() - len / 2.0) * 20 + len / 2.0 + 0.5));
      if (m > 1 && m < len) pb.arr[m] = 0.95f;
    }
    // The deepest notch is written last, as the shallower marks may cover the same element.
    if (c >= 0 && c < n2) pb.arr[c] = 0.85f;
  }
  for (int s = 0; s < 2; s++) {
    for (int i = 0; i < PLOT_POINTS; i++) pb.pts[i] = 3072;
    // Mode 2 keeps the minimum of each group, so a one-sample notch survives when the span is
    // squeezed into fewer points.
    iPlotResample(pb.arr, n2, pb.pts + (PLOT_POINTS - W) / 2, W, s ? -1022.0f : 1022.0f, 3072, 0, 4095, 2);
    plotSelectTrace(T + s);
    plotAddPoints(pb.pts, PLOT_POINTS);
  }
  // Status line.
  int col = 0;
  if (rx && lZel8RxNoTrigger(rx)) {
    col += fprintf(o, "No-Trigger");
  } else {
    col += printBurstFreq(o, rx);
    col += fprintf(o, ", ");
    col += printBurstPower(o, rx);
    col += fprintf(o, ", DC:%.2f%%", std::fabs(fBurstDcLevel()) / 327.68);
    // Shows the delay that the L and R keys move; pbShift makes the same choice.
    if (lBptOnTriggers()) col += fprintf(o, ", Trig#1:%.2f", static_cast<double>(P->trigs[0].fStart));
    else col += fprintf(o, ", PreDly:%.2f", static_cast<double>(P->fextdelay));
    if (nv->lEnableBPT) {
      col += fprintf(o, ", BPT:");
      col += lBptHold ? fprintf(o, "Hold=0") : fprintf(o, "%.2f", static_cast<double>(fBurstTrackUSec));
    }
    if (iTrigWarnFlags) {
      char text[256];
      col += fprintf(o, " (TgErr:%s)", printTrigWarnings(iTrigWarnFlags, text));
    }
  }
  ttyPadColumn(col);
  fflush(o);
  uint32_t mask = 0;
  for (int t = 0; t < T + 4; t++) mask |= 1u << (2 * t);
  // The burst trace has the value 2 in its bit pair where the others have 1.
  mask |= 2u << (2 * (T + 4));
  if (lFirWindowFull(P)) mask &= ~(0xFu << (2 * (T + 2)));
  // The mask goes out on a change only. plotBegin must precede plotFlush, which sends the mask
  // words.
  if (!pb.maskSent || mask != pb.lastMask) {
    plotBegin(mask);
    pb.lastMask = mask;
    pb.maskSent = true;
  }
  plotFlush();
}

void pbShift(float d) {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  if (nv->lEnableBPT && !lBptHold) {
    fputs("\r\nCannot shift triggers while tracking the burst.\r\n  (Please use B/b to Enable/Disable tracking)\a\r\n", o);
    pbHeader();
    return;
  }
  // Set bits in iRxTrigs exempt a line from the shift: the low bits stand for the triggers, 12 and
  // 13 for the polarization switches, 14 for the phase load.
  if (lBptOnTriggers()) {
    const uint32_t m = ~nv->iRxTrigs;
    if (m >> 14 & 1) P->fphase_load += d;
    for (int n = 0; n < pb.T; n++)
      if (m >> n & 1) P->trigs[n].fStart += d;
    for (int k = 0; k < 2; k++)
      if (m >> (12 + k) & 1) P->fpol_switch[k] += d;
    // The transmit offsets move by the same amount, so the ideal waveform follows the shifted
    // triggers.
    P->fTxZeroOffsUSec[0] += d;
    P->fTxZeroOffsUSec[1] += d;
  } else {
    // With a common delay the sign is reversed, and the result is held within 1.5 to 500 usec.
    P->fextdelay = std::fmin(std::fmax(P->fextdelay - d, 1.5f), 500.0f);
  }
  setupTrigTiming();
}

void pbHunt() {
  FILE *o = plotOut();
  Zel8RxUnit *rx = pPlotRxUnit();
  // The first call starts the hunt; the loop below then steps it until bpHuntStep returns false.
  // Plot keys are not served meanwhile.
  bpHuntStep(rx, true, true);
  fputs("\r\n", o);
  int32_t last = iAfcValue;
  bool shown = false;
  while (bpHuntStep(rx, false, false)) {
    if (!shown || iAfcValue != last) {
      last = iAfcValue;
      shown = true;
      fprintf(o, "\r  Hunting with AFC:%6.2f%%...", (last >> 16) / 327.68);
      // The upper 16 bits hold the signed AFC value: 16384 there prints as 50.00%.
      fflush(o);
    }
  }
  if (lHuntFailed) fputs(" Failed", o);
  else fprintf(o, " Success (AFC set to %.2f%%)", (iAfcValue >> 16) / 327.68);
  lBptHold = false;
  fputs("\r\n", o);
}

} // namespace

// Returns false with nothing changed when a synthesized waveform fixes the length or a limit is
// reached; callers print a new header on true only.
bool lPlotStepImpulseLength(bool up, zel8Pwdef *P) {
  if (txSynthesis() && P->txSpecs.iWaveType != 0) return false;
  int step;
  if (up) {
    if (P->implength >= iMaxImpulseTaps(P)) return false;
    step = 1;
  } else {
    if (P->implength <= 6) return false;
    step = -1;
  }
  // A full window grows and shrinks with the filter, so it stays full.
  if (lFirWindowFull(P)) {
    P->ibfelength += step;
  } else {
    // The start moves on every second step to keep the window centred, and the two tests undo each
    // other: 7 to 8 adds one, 8 to 7 takes it back.
    if (up && (P->implength & 1)) P->ibfestart += 1;
    if (!up && !(P->implength & 1)) P->ibfestart -= 1;
  }
  P->implength += step;
  // The window is clamped against the new length before the timing and the filter set-up are
  // derived from it.
  clampFirWindow(P);
  setupTrigTiming();
  setup_fir_environment();
  return true;
}

// A start step moves the window and ignores lengthStep. A length step changes the two ends in
// turn.
void plotStepFirWindow(zel8Pwdef *P, int startStep, int lengthStep) {
  if (startStep != 0) {
    P->ibfestart += startStep;
  } else {
    // The parity is read before the length changes: 4 to 5 moves the start back by one, 5 to 4
    // moves it forward again.
    const bool even = !(P->ibfelength & 1);
    P->ibfelength += lengthStep;
    if (lengthStep > 0 && even) P->ibfestart -= 1;
    if (lengthStep < 0 && !even) P->ibfestart += 1;
  }
  clampFirWindow(P);
  setupTrigTiming();
}

void plot_burst_timing() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  pb.S = txSynthesis();
  pb.T = nv->nTrigs < kMaxShown ? (nv->nTrigs < 0 ? 0 : nv->nTrigs) : kMaxShown;
  pb.N = zm.rx[0] ? std::max(1, std::min(2, iZel8RxNumChannels(zm.rx[0]))) : 1;
  plotClearTraces();
  if (!pb.S) nv->ibplt_pcode = 0;
  pb.lastAnnounced = -1;
  pb.maskSent = false;
  pbHelp();
  pbHeader();
  bool setup = true;
  for (;;) {
    if (setup) pbSetupTraces();
    setup = false;
    pbDataPass();
    if (!lPlotKeyReady(200)) {
      zel8Pwdef *P = livePw();
      // Without a key the traces are set up again only if the pulse width or the tracking offset
      // has changed since they were drawn.
      setup = memcmp(P, &pb.copy, sizeof pb.copy) != 0 || fBurstTrackUSec != pb.bptCopy;
      continue;
    }
    const int c = iPlotReadKey();
    zel8Pwdef *P = livePw();
    setup = true;
    switch (c) {
      case '\r': fputs("\r\n", o); break;
      case 27:
      case 'Q':
      case 'q':
        fputs("\r\n", o);
        // The hold set by the b key is temporary and ends with the plot.
        lBptHold = false;
        plotEnd();
        return;
      case '.':
        if (!lPlotPause()) {
          lBptHold = false;
          plotEnd();
          return;
        }
        break;
      case '?':
        fputs("\r\n\r\n", o);
        pb.lastAnnounced = -1;
        pbHelp();
        pbHeader();
        break;
      case ' ':
        if (!pb.S) { plotBell(); break; }
        nv->ibplt_pcode = (nv->ibplt_pcode + 1) % 2;
        pbHeader();
        break;
      case '%': {
        const int mode = zg()->iRxMode;
        if (mode == 0 || mode == 5) { plotBell(); break; }
        nv->lplt_secondary_if = !nv->lplt_secondary_if;
        pbHeader();
        break;
      }
      case '+':
        if (!lBpHuntEnabled()) { plotBell(); break; }
        pbHunt();
        pbHeader();
        break;
      case 'I':
      case 'i':
        if (lPlotStepImpulseLength(c == 'I', P)) pbHeader();
        break;
      case 'A':
      case 'a':
        if (pb.S) { plotBell(); break; }
        plotStepFirWindow(P, 0, c == 'A' ? 1 : -1);
        break;
      case 'S':
      case 's':
        if (pb.S) { plotBell(); break; }
        plotStepFirWindow(P, c == 'S' ? 1 : -1, 0);
        break;
      case 'B':
        if (!nv->lEnableBPT) { plotBell(); break; }
        lBptHold = false;
        break;
      case 'b':
        if (!nv->lEnableBPT) { plotBell(); break; }
        lBptHold = true;
        // Clearing the offset needs a new timing set-up, otherwise the triggers would stay where
        // tracking had put them.
        setBptOffsetUsec(0);
        setupTrigTiming();
        break;
      case 'L': pbShift(-1.0f); break;
      case 'R': pbShift(1.0f); break;
      case 'l': pbShift(-0.025f); break;
      case 'r': pbShift(0.025f); break;
      case 'T':
        // The span moves along 1-2-5 values: half of 5 is 2.5 and snaps to 2. pb.M keeps the
        // impulse response on the screen.
        nv->ibplt_tspan = iPlotNiceValue(nv->ibplt_tspan * 0.5, pb.M, 5000);
        pbHeader();
        break;
      case 't':
        nv->ibplt_tspan = iPlotNiceValue(nv->ibplt_tspan * 2.0, pb.M, 5000);
        pbHeader();
        break;
      case 'Z':
        // From 1 the zoom doubles up to 128, which fails this test.
        if (nv->ibplt_amplz <= 127) nv->ibplt_amplz *= 2;
        pbHeader();
        break;
      case 'z':
        if (nv->ibplt_amplz > 1) nv->ibplt_amplz /= 2;
        pbHeader();
        break;
      default: plotBell(); break;
    }
  }
}
