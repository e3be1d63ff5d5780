// The ambiguity plot Pa: the zero-Doppler ambiguity of the synthesized Tx
// waveform in dB (with Doppler-shifted copies), or its phase, magnitude and
// instantaneous frequency; the waveform figures line; the keys that change
// the waveform definition; and the grid search for the lowest sidelobes.
#include <cctype>
#include <cmath>
#include <cstring>

#include "zel8main/menus.h"
#include "zel8main/plots.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// Capacity in samples of each waveform buffer below, and the limit handed to txWaveSynthesize.
constexpr int kMaxWave = 3024;

// Scratch shared by the drawing and search functions. Each draw overwrites it, so nothing in it
// may be relied on after a call to plotAmbiguityDraw, and two threads must not plot at once.
struct paWork {
  Ipp32fc tx[kMaxWave], rx[kMaxWave], shifted[kMaxWave], cj[kMaxWave];
  float amb[kMaxWave], ambShift[kMaxWave], v[kMaxWave], mag[kMaxWave], ph[kMaxWave];
  int16_t pts[PLOT_POINTS];
};
paWork pa;

// Returns the live record, so edits through the pointer change the setup itself. A pulse-width
// index outside 0 to 15 falls back to entry 0.
zel8Pwdef *livePw() {
  zel8NV *nv = nvLive();
  return &nv->pwdefs[nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0];
}

void printHelp() {
  FILE *o = plotOut();
  fputs("Available Subcommands within 'Pa':\r\n", o);
  fputs("  S/s & L/l  Pulse Length Shorter/Longer\r\n", o);
  fputs("  N/n & W/w  Bandwidth Narrower/Wider\r\n", o);
  fputs("    1/2/3    Select Tuning Parameter to Change\r\n", o);
  fputs("  D/d & U/u  Selected Tuning parameter Down/Up\r\n", o);
  fputs("     V/v     Doppler Frequency Shift Up/Down\r\n", o);
  fputs("     Z/z     Amplitude Zoom\r\n", o);
  fputs("      $      Search for Optimal Waveform\r\n", o);
}

void printTunes(const zel8TxWaveSpecs *s) {
  FILE *o = plotOut();
  fputs("Tuning parameters:", o);
  for (int k = 0; k < 3; k++) fprintf(o, "%8.4f", static_cast<double>(s->fTunes[k]));
}

// Widens an extent that is too narrow to scale.
void widen(float *lo, float *hi) {
  // A flat trace would make the 4096 / (max - min) scales divide by zero. A constant 0 becomes
  // -0.0001 to 0.0001.
  if (*hi - *lo < 0.0001f) {
    *hi += 0.0001f;
    *lo -= 0.0001f;
  }
}

// Prints six characters for 0 to 100 percent, which the search erases with six backspaces; change
// both together.
void printPercent(long count, long total) {
  fprintf(plotOut(), "%5.1f%%", total > 0 ? count * 100.0 / total : 100.0);
  fflush(plotOut());
}

} // namespace

// Plots power ratios to ref as 10 log10, with 51.2 plot units per dB and 0 dB at the top: -40 dB
// lands at 2047, and about 80 dB fit the height. Zero samples or a ref that is not positive become
// -150 dB instead of reaching the logarithm.
void plotAmbiguityDbTrace(const float *amb, int n, float ref) {
  for (int i = 0; i < n; i++) {
    const float r = ref > 0 ? amb[i] / ref : 0.0f;
    pa.v[i] = r > 1e-15f ? 10.0f * std::log10(r) : -150.0f;
  }
  iPlotResample(pa.v, n, pa.pts, PLOT_POINTS, 51.2f, 4095, 0, 4095, 3);
  plotAddPoints(pa.pts, PLOT_POINTS);
}

// Synthesizes the waveform pair afresh, measures sidelobes and losses, then draws either the
// phase, frequency and magnitude traces (pcode 1) or the dB traces. The specs are only read. With
// verbose false the search gets the figures line without the phase and frequency ranges.
void plotAmbiguityDraw(const zel8TxWaveSpecs *specs, int dopHz, int peakDB, int pcode, bool verbose) {
  FILE *o = plotOut();
  const float fs = fPlotSampleRateMHz();
  const int n = txWaveSynthesize(specs, fs, kMaxWave, pa.tx, pa.rx);
  // The frequency trace works on n - 1 neighbouring pairs, so at least two samples are needed;
  // otherwise nothing is drawn or printed.
  if (n < 2) return;
  txWaveNormalize(pa.tx, n);
  txWaveNormalize(pa.rx, n);
  txWaveMagAmbiguity(pa.amb, pa.tx, pa.rx, n);
  float psl = 1, isl = 1;
  txWavePslIsl(pa.amb, n, &psl, &isl);
  const float S = fTxDotPower(pa.tx, pa.rx, n);
  ippsConj_32fc(pa.tx, pa.cj, n);
  const float Et = std::sqrt(fTxDotPower(pa.tx, pa.cj, n));
  ippsConj_32fc(pa.rx, pa.cj, n);
  const float Er = std::sqrt(fTxDotPower(pa.rx, pa.cj, n));
  // Loss is kept as a ratio of at least 1, so rounding cannot print a negative dB figure. An Et of
  // half the sample count gives 2, shown as 3.0 dB; a zero divisor gives 1, or 0 dB.
  float txLoss = Et > 0 ? n / Et : 1.0f;
  float rxLoss = S > 0 ? Et * Er / S : 1.0f;
  if (txLoss < 1) txLoss = 1;
  if (rxLoss < 1) rxLoss = 1;
  uint32_t mask;
  if (pcode == 1) {
    // Instantaneous frequency: arg(tx[i] conj(tx[i + 1])) radians per sample.
    ippsConj_32fc(pa.tx + 1, pa.cj, n - 1);
    ippsMul_32fc_I(pa.tx, pa.cj, n - 1);
    ippsCartToPolar_32fc(pa.cj, pa.mag, pa.v, n - 1);
    float dmax, dmin;
    ippsMax_32f(pa.v, n - 1, &dmax);
    ippsMin_32f(pa.v, n - 1, &dmin);
    widen(&dmin, &dmax);
    const float J = 4096.0f / (dmax - dmin);
    iPlotResample(pa.v, n - 1, pa.pts, PLOT_POINTS, -J, -J * dmin, 0, 4095, 0);
    plotSelectTrace(2);
    plotAddPoints(pa.pts, PLOT_POINTS);
    if (verbose)
      fprintf(o, "\r\nFrequency Plot (Wht): %.1fMHz to %.1fMHz", fs * dmin / (2 * M_PI), fs * dmax / (2 * M_PI));
    ippsCartToPolar_32fc(pa.tx, pa.mag, pa.ph, n);
    // Unwraps the phase in place. k holds the whole turns added so far, and pa.ph[i - 1] is
    // already unwrapped, so of three candidates one turn apart the nearest to it wins. After 3.0,
    // a raw -3.0 offers -9.28, -3.0 and 3.28; 3.28 is taken and k grows by 2 pi for the samples
    // that follow.
    double k = 0;
    for (int i = 1; i < n; i++) {
      const double prev = pa.ph[i - 1];
      const double c0 = pa.ph[i] + k - 2 * M_PI, c1 = pa.ph[i] + k, c2 = pa.ph[i] + k + 2 * M_PI;
      const double d0 = std::fabs(c0 - prev), d1 = std::fabs(c1 - prev), d2 = std::fabs(c2 - prev);
      if (d0 < d1 && d0 <= d2) {
        pa.ph[i] = static_cast<float>(c0);
        k -= 2 * M_PI;
      } else if (d2 < d1) {
        pa.ph[i] = static_cast<float>(c2);
        k += 2 * M_PI;
      } else {
        pa.ph[i] = static_cast<float>(c1);
      }
    }
    float pmax, pmin;
    ippsMax_32f(pa.ph, n, &pmax);
    ippsMin_32f(pa.ph, n, &pmin);
    widen(&pmin, &pmax);
    const float R = 4096.0f / (pmax - pmin);
    iPlotResample(pa.ph, n, pa.pts, PLOT_POINTS, R, -R * pmin, 0, 4095, 0);
    plotSelectTrace(0);
    plotAddPoints(pa.pts, PLOT_POINTS);
    if (verbose) fprintf(o, "   Phase Plot (Grn): %d-Deg Span", static_cast<int>(std::floor((pmax - pmin) * 180 / M_PI + 0.5)));
    // Magnitude 0 sits at 1024 and magnitude 1 at 3072, leaving room above and below.
    iPlotResample(pa.mag, n, pa.pts, PLOT_POINTS, 2048, 1024, 0, 4095, 0);
    plotSelectTrace(1);
    plotAddPoints(pa.pts, PLOT_POINTS);
    mask = 0x39;
  } else {
    // The top of the plot is peakDB relative to the zero-lag value. With -30, a sample at a
    // thousandth of that value reaches the top and anything stronger is clipped, which magnifies
    // the sidelobes.
    const float ref = static_cast<float>(pa.amb[0] * std::pow(10.0, peakDB / 10.0));
    plotSelectTrace(0);
    plotAmbiguityDbTrace(pa.amb, n, ref);
    if (dopHz != 0) {
      // Doppler as cycles per sample: 3600 Hz at 36 MHz is 0.0001. The first pass shifts by +f,
      // the second by -f.
      float f = static_cast<float>(dopHz / (fs * 1e6));
      for (int j = 1; j <= 2; j++) {
        // Each pass starts from the unshifted waveform so that the shifts do not add up. The
        // receive side stays unshifted and ref is unchanged, so the loss caused by Doppler shows
        // against the first trace.
        memcpy(pa.shifted, pa.tx, sizeof(Ipp32fc) * n);
        txWaveShift(pa.shifted, n, f, 1.0f);
        txWaveMagAmbiguity(pa.ambShift, pa.shifted, pa.rx, n);
        plotSelectTrace(j);
        plotAmbiguityDbTrace(pa.ambShift, n, ref);
        f = -f;
      }
      mask = 0x27;
    } else {
      mask = 0x03;
    }
  }
  plotBegin(mask);
  plotFlush();
  fprintf(o, "\r\nBW:%.2fMHz  PW:%.2fusec  PSL:%.1fdB  ISL:%.1fdB  TxLoss:%.1fdB  RxLoss:%.1fdB",
          static_cast<double>(specs->fBandWidthMHz), static_cast<double>(specs->fPulseLenUSec),
          10 * std::log10(static_cast<double>(psl)), 10 * std::log10(static_cast<double>(isl)),
          10 * std::log10(static_cast<double>(txLoss)), 10 * std::log10(static_cast<double>(rxLoss)));
  if (dopHz != 0) {
    if (dopHz > 999) fprintf(o, "  Dop:%dKHz", dopHz / 1000);
    else fprintf(o, "  Dop:%dHz", dopHz);
  }
  fputs(" ", o);
  fflush(o);
}

// Tries every point of a three-parameter grid, redraws at each improvement, and writes to specs
// only if the operator keeps the result. Leaving at a grid prompt with Q changes nothing.
void plotWaveformSearch(zel8TxWaveSpecs *specs) {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  const float fs = fPlotSampleRateMHz();
  zel8TxWaveSpecs cand = *specs, best = *specs;
  int grid[3], idx[3];
  float lo[3], hi[3];
  for (int k = 0; k < 3; k++) {
    // One grid point at the present value is the default, so a parameter left alone stays fixed.
    grid[k] = 1;
    idx[k] = 0;
    lo[k] = hi[k] = specs->fTunes[k];
  }
  fputs("\r\n\n", o);
  for (int k = 0; k < 3;) {
    fprintf(o, "TuningParam #%d (%.4f) -- %3d Grid Points from %.4f to %.4f ", k + 1,
            static_cast<double>(specs->fTunes[k]), grid[k], static_cast<double>(lo[k]), static_cast<double>(hi[k]));
    sTtyReadLine();
    const int c = iTtyPeekNonBlank();
    if (c == 'Q' || c == 'q') return;
    grid[k] = static_cast<int>(fTtyScanNumber(grid[k], 1, 500));
    // Only status 0 moves on to the next parameter; after any other answer the prompt returns with
    // the updated figures for confirmation.
    if (iTtyAnswerStatus == 0) {
      k++;
      continue;
    }
    if (iTtyAnswerStatus == 1) {
      lo[k] = static_cast<float>(fTtyScanNumber(lo[k], -100, 100));
      if (iTtyAnswerStatus == 1) hi[k] = static_cast<float>(fTtyScanNumber(hi[k], -100, 100));
    }
  }
  long total = 1;
  for (int k = 0; k < 3; k++) total *= grid[k] > 1 ? grid[k] : 1;
  long count = 0;
  float bestMetric = 0;
  bool done = false;
  while (!done) {
    // Both ends of the range are included: 5 points from 0 to 1 give 0.5 at index 2. A single
    // point takes the midpoint, which also avoids dividing by grid - 1 = 0.
    for (int k = 0; k < 3; k++)
      cand.fTunes[k] = grid[k] <= 1 ? (lo[k] + hi[k]) / 2 : lo[k] + (hi[k] - lo[k]) * idx[k] / (grid[k] - 1);
    const int n = txWaveSynthesize(&cand, fs, kMaxWave, pa.tx, pa.rx);
    txWaveMagAmbiguity(pa.amb, pa.tx, pa.rx, n);
    float psl = 1, isl = 1;
    txWavePslIsl(pa.amb, n, &psl, &isl);
    // Both are ratios, so the product ranks by the sum of their dB values: -30 dB and -10 dB score
    // as -40 dB. The lowest wins.
    const float metric = psl * isl;
    // The first candidate is accepted unconditionally, since bestMetric has no real value yet.
    if (count == 0 || metric < bestMetric) {
      bestMetric = metric;
      best = cand;
      plotAmbiguityDraw(&best, nv->iaplt_dopHz, nv->iaplt_peakDB, nv->iaplt_pcode, false);
      printPercent(count, total);
    }
    // Counts like an odometer with idx[0] fastest: a full index returns to zero and carries into
    // the next. Overflow of the last one means the whole grid was visited.
    idx[0] += 1;
    for (int k = 0; k < 3 && idx[k] >= grid[k]; k++) {
      idx[k] = 0;
      if (k == 2) done = true;
      else idx[k + 1] += 1;
    }
    // Keys are polled between candidates. Space switches the plot type, and Q stops early but
    // still offers the best waveform found so far. Redrawing here is harmless to the search
    // because the next pass synthesizes its buffers again.
    if (lTtyCharReady(0)) {
      const int key = iTtyReadChar();
      if (key == ' ') {
        nv->iaplt_pcode = (nv->iaplt_pcode + 1) % 2;
        plotAmbiguityDraw(&best, nv->iaplt_dopHz, nv->iaplt_peakDB, nv->iaplt_pcode, false);
        printPercent(count, total);
      } else if (key == 'Q' || key == 'q') {
        done = true;
      }
    }
    if (count % 500 == 0) {
      fputs("\b\b\b\b\b\b", o);
      printPercent(count, total);
    }
    count++;
  }
  fputs("\r\nKeep this waveform ? [Y] ", o);
  fflush(o);
  sTtyReadLine();
  const int c = iTtyPeekNonBlank();
  // Any answer other than N, Q or Escape, including an empty line, keeps the new waveform.
  if (!(c == 'N' || c == 'n' || c == 'Q' || c == 'q' || c == 27)) memcpy(specs, &best, sizeof best);
}

// Edits the live pulse-width record directly, one key per pass; leaving the plot does not undo
// changes. At least one of the two Tx channels must be in mode 2.
void plot_ambiguity() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  if (nv->txChans[0].iMode != 2 && nv->txChans[1].iMode != 2) {
    fputs("Sorry, ambiguity plots require Tx waveform synthesis\r\n", o);
    return;
  }
  const zel8NV *nvMaxRec = &zg()->zel8NVMax, *nvMinRec = &zg()->zel8NVMin;
  plotClearTraces();
  printHelp();
  for (;;) {
    // Looked up on each pass, so a change of the selected pulse width is followed at the next
    // redraw.
    zel8Pwdef *P = livePw();
    zel8TxWaveSpecs *s = &P->txSpecs;
    const float fs = fPlotSampleRateMHz();
    // The previous key's edit takes effect here: the length check comes before the reload and the
    // drawing, so both use the checked record.
    lCheckImpulseLength(nullptr, P);
    txWaveReload(false);
    plotAmbiguityDraw(s, nv->iaplt_dopHz, nv->iaplt_peakDB, nv->iaplt_pcode, true);
    const int c = iTtyReadChar();
    // The stored selection is clamped because it indexes the three-element tuning arrays.
    const int p = nv->iaplt_ptune < 0 ? 0 : nv->iaplt_ptune > 2 ? 2 : nv->iaplt_ptune;
    switch (c) {
      case 0:   // the chat pipe is gone
      case 27:
      case 'Q':
      case 'q':
        fputs("\r\n", o);
        plotEnd();
        return;
      case ' ': nv->iaplt_pcode = (nv->iaplt_pcode + 1) % 2; break;
      case '$': plotWaveformSearch(s); break;
      case '1':
      case '2':
      case '3':
        nv->iaplt_ptune = c - '1';
        fprintf(o, "\r\n\nParameter #%d is now tuned by U/u/D/d keys\r\n", c - '0');
        printTunes(s);
        break;
      case '?':
        fputs("\r\n\r\n", o);
        printHelp();
        break;
      case 'U':
      case 'u':
      case 'D':
      case 'd': {
        // Steps are fractions of the allowed range, 5% for capitals and 0.1% for small letters.
        // For a range of -1 to 1, U adds 0.1 and u adds 0.002, held within the limits.
        const float span = s->fMaxTunes[p] - s->fMinTunes[p];
        const float step = c == 'U' ? 0.05f : c == 'u' ? 0.001f : c == 'D' ? -0.05f : -0.001f;
        float v = s->fTunes[p] + span * step;
        if (v > s->fMaxTunes[p]) v = s->fMaxTunes[p];
        if (v < s->fMinTunes[p]) v = s->fMinTunes[p];
        s->fTunes[p] = v;
        fputs("\r\n\n", o);
        printTunes(s);
        break;
      }
      case 'L':
      case 'l':
      case 'S':
      case 's': {
        float v = s->fPulseLenUSec + (c == 'L' ? 1.0f : c == 'l' ? 0.05f : c == 'S' ? -1.0f : -0.05f);
        // Samples divided by MHz give microseconds: the upper limit is the longest permitted
        // impulse, the lower one six samples, or 0.167 usec at 36 MHz.
        const float hi = iMaxImpulseTaps(P) / fs, lo = 6 / fs;
        if (v > hi) v = hi;
        if (v < lo) v = lo;
        s->fPulseLenUSec = v;
        lCheckImpulseLength(nullptr, P);
        break;
      }
      case 'W':
      case 'w':
      case 'N':
      case 'n': {
        float v = s->fBandWidthMHz + (c == 'W' ? 0.2f : c == 'w' ? 0.01f : c == 'N' ? -0.2f : -0.01f);
        // Keeps the bandwidth between 0.05 and 10 MHz, so repeated narrowing cannot reach zero or
        // go negative.
        s->fBandWidthMHz = v < 0.05f ? 0.05f : v > 10 ? 10 : v;
        break;
      }
      // Doubles the shift; the lower bound of 100 Hz is what lets V leave zero.
      case 'V': nv->iaplt_dopHz = iPlotNiceValue(2.0 * nv->iaplt_dopHz, 100, nvMaxRec->iaplt_dopHz); break;
      case 'v':
        // Halves the shift, but from 100 Hz or less drops to 0, which removes the shifted traces.
        nv->iaplt_dopHz =
            nv->iaplt_dopHz <= 100 ? 0 : iPlotNiceValue(0.5 * nv->iaplt_dopHz, 100, nvMaxRec->iaplt_dopHz);
        break;
      case 'Z':
        // Lowering the reference by 10 dB magnifies the trace; the setup's minimum and maximum
        // records bound both zoom directions.
        nv->iaplt_peakDB = nv->iaplt_peakDB - 10 < nvMinRec->iaplt_peakDB ? nvMinRec->iaplt_peakDB : nv->iaplt_peakDB - 10;
        break;
      case 'z':
        nv->iaplt_peakDB = nv->iaplt_peakDB + 10 > nvMaxRec->iaplt_peakDB ? nvMaxRec->iaplt_peakDB : nv->iaplt_peakDB + 10;
        break;
      default: plotBell(); break;
    }
  }
}
