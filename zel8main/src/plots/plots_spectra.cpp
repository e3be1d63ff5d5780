// The burst spectra plot Ps: the receiver filter response (or the ideal Tx
// spectrum) and the averaged burst spectrum over the IF's Nyquist zone, with
// burst frequency and AFC markers; the MFC keys, the tap and response
// prints, and the AFC output test mode.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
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

// Draws the averaged burst spectrum against the receiver filter response or the ideal transmit
// spectrum, and handles the keys that tune both. The work runs through one shared record, ps: the
// entry routine fills in sample rate, zone and sample layout, then psSetup derives the taps, the
// normalised response and the loss reference from the live settings. Each psDataPass captures
// bursts and plots them using what psSetup left behind, so a key that alters the filter, its
// length or the chosen receiver has to rerun psSetup before the next pass. In the AFC test mode
// keys go to psTestKey instead, while the data passes carry on.
struct psState {
  bool S;
  int bits;
  int N;
  bool testMode, walking, pins;
  int32_t testWord;
  int lastAnnounced;
  int lastMaskCode;             // plot code of the mask last sent (-1 none)
  bool lastAfcMark;
  float lo, hi, fs;
  int Z;
  int L;
  float bw;
  float ref;
  // Range of spectrum bins that bandSum adds up; psSetup keeps it inside the PLOT_POINTS arrays.
  int bandFirst, bandCount;
  // W is the window, A and B the two tap sets (or the real and imaginary parts of the ideal wave),
  // T the window modulated to the IF, z the burst samples ready for the spectrum.
  float W[FIR_MAX_TAPS], A[FIR_MAX_TAPS], B[FIR_MAX_TAPS], T[FIR_MAX_TAPS], z[FIR_MAX_TAPS];
  int32_t sinTaps[FIR_MAX_TAPS], cosTaps[FIR_MAX_TAPS];
  Ipp32fc wave[FIR_MAX_TAPS];
  // R is the response scaled to a peak of 1, Q the burst power summed over a data pass, TQ the
  // spectrum of T.
  float R[PLOT_POINTS], Q[PLOT_POINTS], TQ[PLOT_POINTS], work[PLOT_POINTS];
  int16_t pts[PLOT_POINTS], ticks[PLOT_POINTS], grid[PLOT_POINTS];
  // One status word followed by L * N samples; the size holds because N is limited to 2 and L to
  // FIR_MAX_TAPS.
  uint16_t words[2 * FIR_MAX_TAPS + 2];
};
psState ps;

zel8Pwdef *livePw() {
  zel8NV *nv = nvLive();
  // An index outside 0..15 falls back to entry 0, so the result always points into the table.
  return &nv->pwdefs[nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0];
}

bool synthesized() {
  const zel8NV *nv = nvLive();
  return (nv->txChans[0].iMode == 2 || nv->txChans[1].iMode == 2) && livePw()->txSpecs.iWaveType != 0;
}

bool afcOn() { return lAfcAuto() || lAfcManual(); }

void psMenu() {
  FILE *o = plotOut();
  const zel8NV *nv = nvLive();
  if (ps.testMode) {
    fputs("AFC Test Mode Subcommands\r\n", o);
    fputs("      W      Use Walking-Ones pattern\r\n", o);
    if (nv->ifdconf & 8) fputs("      P      Toggle Pin/Bit numbering\r\n", o);
    fputs("   0-9,A-O   Toggle AFC Bits 0-24 (Pins 1-25)\r\n", o);
    fputs("               2 2 2 2 2 1 1 1 1 1 1 1 1 1 1 \r\n", o);
    fputs("               4 3 2 1 0 9 8 7 6 5 4 3 2 1 0 9 8 7 6 5 4 3 2 1 0 \r\n", o);
    fputs("               - - - - - - - - - - - - - - - - - - - - - - - - - \r\n", o);
    fputs("               O N M L K J I H G F E D C B A 9 8 7 6 5 4 3 2 1 0", o);
    return;
  }
  fprintf(o, "Frequency span of the plot is %.1f MHz to %.1f MHz.\r\n", static_cast<double>(ps.lo),
          static_cast<double>(ps.hi));
  fputs("Available Subcommands within 'Ps':\r\n", o);
  if (!ps.S) fputs("     I/i     Impulse response length Up/Dn\r\n", o);
  fputs("  N/n & W/w  Filter bandwidth Narrower/Wider\r\n", o);
  if (!ps.S) {
    fputs("  U/u & D/d  MFC Up/Down (On/Off '=' , Test '|')\r\n", o);
    fputs("  A/a & S/s  Aperture & Start of AFC window\r\n", o);
  }
  fputs("     #/*     Print filter Coefs/FreqResp\r\n", o);
  if (!ps.S) fputs("      $      Search for an optimal filter\r\n", o);
  fputs("     V/v     Number of spectra averaged\r\n", o);
  fputs("     Z/z     Amplitude zoom\r\n", o);
  fputs("   <space>   Alternate Plots\r\n", o);
  const int mode = zg()->iRxMode;
  if (mode != 0 && mode != 5) fputs("      %      Toggle between dual receivers\r\n", o);
  fputs("      .      Single Step", o);
}

// Adds x over the receiver's band, weighted by y when given. With y = ps.R this is the power that
// passes the filter, with null the whole band power. The sum runs in double so that small bins are
// not lost beside large ones.
float bandSum(const float *x, const float *y) {
  double s = 0;
  for (int i = ps.bandFirst; i < ps.bandFirst + ps.bandCount; i++) s += y ? double(x[i]) * y[i] : x[i];
  return static_cast<float>(s);
}

void psSetup() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  ps.S = synthesized();
  lCheckImpulseLength(nullptr, P);
  // Clamped on top of the check above because L indexes every fixed tap array here and in
  // psDataPass.
  const int L = ps.L = P->implength < 1 ? 1 : P->implength > FIR_MAX_TAPS ? FIR_MAX_TAPS : P->implength;
  for (int k = 0; k < L; k++) ps.W[k] = 1;
  firApplyWindow(ps.W, L, 0);
  const int mode = zg()->iRxMode;
  const float IF = mode == 1 && nv->lplt_secondary_if ? nv->fifreq_drx : nv->fifreq;
  if (ps.S) {
    // The wave is synthesized at baseband and then shifted to the IF as a fraction of the sample
    // rate. It may differ in length from L: extra points are cut, missing ones become zero.
    const int n = txWaveSynthesize(&P->txSpecs, ps.fs, FIR_MAX_TAPS, ps.wave, nullptr);
    txWaveShift(ps.wave, n, IF / ps.fs, 1.0f);
    for (int k = 0; k < L; k++) {
      ps.A[k] = k < n ? ps.wave[k].re : 0.0f;
      ps.B[k] = k < n ? ps.wave[k].im : 0.0f;
    }
  } else {
    ps.bw = 0;
    firDesignAndQuantize(ps.sinTaps, ps.cosTaps, &ps.bw, P->firwidth, L, ps.bits, IF, 0);
    for (int k = 0; k < L; k++) {
      ps.A[k] = static_cast<float>(ps.sinTaps[k]);
      ps.B[k] = static_cast<float>(ps.cosTaps[k]);
    }
  }
  memset(ps.R, 0, sizeof ps.R);
  plotAddPowerSpectrum(ps.A, L, ps.R);
  // Scaling to a peak of 1 makes the trace, the printout and the DC gain relative to the strongest
  // bin. An all-zero response is left alone to avoid dividing by zero.
  float mx = 0;
  for (float v : ps.R) mx = v > mx ? v : mx;
  if (mx > 0)
    for (float &v : ps.R) v /= mx;
  plotLogSpectrumTrace(ps.R, ps.work, ps.pts, 8, 1.0f, 7);
  // The band of this receiver's channel for the loss figure.
  ps.bandFirst = 0;
  ps.bandCount = PLOT_POINTS;
  if (mode == 1) {
    // With two IFs, each channel owns half the distance between them on either side of its own IF,
    // so the bands meet midway. IFs of 30 and 24 MHz give 27..33 and 21..27.
    const float half = std::fabs(nv->fifreq - nv->fifreq_drx) / 2;
    const float f0 = nv->lplt_secondary_if ? nv->fifreq_drx : nv->fifreq;
    const float flo = std::fmax(f0 - half, ps.lo), fhi = std::fmin(f0 + half, ps.hi);
    // A zone is fs/2 wide over 500 bins, hence 1000/fs bins per MHz. In odd zones the sampled
    // spectrum runs backwards, so bins are counted down from hi: fs 36, zone 1 (18..36 MHz) and
    // band 27..33 give first = 3 * 1000 / 36 = 83 and count = 166.
    int first = static_cast<int>((ps.Z & 1 ? ps.hi - fhi : flo - ps.lo) * 1000 / ps.fs);
    int count = static_cast<int>((fhi - flo) * 1000 / ps.fs);
    first = first < 0 ? 0 : first > 499 ? 499 : first;
    if (count < 0) count = 0;
    if (first + count > PLOT_POINTS) count = PLOT_POINTS - first;
    ps.bandFirst = first;
    ps.bandCount = count;
  }
  // The loss reference is what the filter takes from a plain windowed tone at the IF. psDataPass
  // subtracts it, so only loss beyond that of such a tone is shown.
  for (int k = 0; k < L; k++) ps.T[k] = ps.W[k];
  firModulate(ps.T, L, static_cast<float>(2 * M_PI * IF / ps.fs), 0, false);
  memset(ps.TQ, 0, sizeof ps.TQ);
  plotAddPowerSpectrum(ps.T, L, ps.TQ);
  const float tr = bandSum(ps.TQ, ps.R);
  ps.ref = tr > 0 ? fPowerToDb(bandSum(ps.TQ, nullptr) / tr) : 0.0f;
  // Header.
  fputs("\r\n", o);
  // The title is printed only when the plot code changed; callers set lastAnnounced to -1 to force
  // it.
  if (nv->ibspc_pcode != ps.lastAnnounced) {
    const char *what = ps.S ? "Ideal Transmit Spectrum" : "Rx FIR Filter Response";
    fputs("\r\n", o);
    if (nv->ibspc_pcode == 1) fputs("Plotting Burst Pulse Spectrum...", o);
    else if (nv->ibspc_pcode == 0) fprintf(o, "Plotting %s...", what);
    else fprintf(o, "Plotting Burst Spectrum and %s...", what);
    fputs("\r\n", o);
    ps.lastAnnounced = nv->ibspc_pcode;
  }
  plotPrintRxLabel(o);
  // Taps divided by a rate in MHz give microseconds: 72 taps at 36 MHz are 2.00 usec.
  fprintf(o, "Navg:%d,  FIR:%.2f usec (%d Taps)", nv->ibspc_navg, static_cast<double>(L / ps.fs), L);
  if (ps.S) {
    fprintf(o, ",  BW:%.3f MHz", static_cast<double>(P->txSpecs.fBandWidthMHz));
  } else {
    fprintf(o, ",  BW:%.3f MHz,  DC-Gain:", static_cast<double>(ps.bw));
    // Bin 0 is already relative to the peak; the threshold keeps a zero out of the logarithm.
    if (ps.R[0] > 1e-15f) fprintf(o, "%.1f dB", 10 * std::log10(static_cast<double>(ps.R[0])));
    else fputs("ZERO", o);
  }
  fputs("\r\n", o);
  ttyPadColumn(-1);
}

void psDataPass() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  zel8Pwdef *P = livePw();
  const int L = ps.L;
  Zel8RxUnit *rx = pPlotRxUnit();
  memset(ps.Q, 0, sizeof ps.Q);
  float Sb = 0, Sbr = 0;
  const int navg = nv->ibspc_navg < 1 ? 1 : nv->ibspc_navg;
  for (int a = 0; a < navg; a++) {
    // Cleared first so that without a receiver the spectrum is made from zeros and not from the
    // previous burst.
    memset(ps.words, 0, sizeof(uint16_t) * (L * ps.N + 1));
    if (!nv->lsimburst && rx) {
      iZel8RxCaptureBurst(rx, 1, 0xFFFFFFFFu, ps.words, L * ps.N + 1);
      if (!lZel8RxBurstValid(ps.words[0]))
        tal_report_status(0xC0001, 2, tal_arg(uint32_t(ps.words[0])), tal_arg("plot_burst_spectra()"));
    }
    int16_t *x = reinterpret_cast<int16_t *>(ps.words + 1);
    if (nv->lsimburst) burstSimulate(x, P, ps.N);
    // Takes every N-th sample, that is the first of each interleaved group, and scales 16 bits to
    // -1..1. The window applies only when a receive filter is shown.
    for (int k = 0; k < L; k++) ps.z[k] = x[k * ps.N] / 32768.0f * (ps.S ? 1.0f : ps.W[k]);
    plotAddPowerSpectrum(ps.z, L, ps.Q);
    Sb += bandSum(ps.Q, nullptr);
    Sbr += bandSum(ps.Q, ps.R);
  }
  // Combines the averaging with the zoom: a dbscale of 20 with 4 spectra multiplies the sum by 100
  // / 4 = 25.
  plotLogSpectrumTrace(ps.Q, ps.work, ps.pts, 9, static_cast<float>(std::pow(10.0, nv->ibspc_dbscale / 10.0) / navg),
                       7);
  // Markers: the burst frequency on the grid line at 3582, the AFC at 3839.
  plotFreqMarkers(ps.pts, fBurstFreqMHz / (ps.fs / 2) - ps.Z, std::fmod(fBurstFreqMHz, 1.0f));
  for (int i = 0; i < PLOT_POINTS; i++) ps.pts[i] = static_cast<int16_t>(ps.pts[i] + ps.ticks[i] + 3583);
  plotSelectTrace(6);
  plotAddPoints(ps.pts, PLOT_POINTS);
  const bool afcMark = !ps.S && afcOn();
  if (afcMark) {
    // Maps the signed 32-bit AFC value to 0..1 by its upper 16 bits: 0 lands at 0.5, half of
    // positive full scale at 0.75. The second marker argument is the position within a tenth of
    // the range.
    const float v = ((iAfcValue >> 16) + 0x8000) / 65536.0f;
    plotFreqMarkers(ps.pts, v, std::fmod(10 * v, 1.0f));
    for (int i = 0; i < PLOT_POINTS; i++) ps.pts[i] = static_cast<int16_t>(ps.pts[i] + 3839);
    plotSelectTrace(7);
    plotAddPoints(ps.pts, PLOT_POINTS);
  }
  int col = 0;
  if (rx && lZel8RxNoTrigger(rx)) {
    col += fprintf(o, "No-Trigger");
  } else {
    col += printBurstFreq(o, rx);
    col += fprintf(o, ", ");
    col += printBurstPower(o, rx);
    if (lBurstSettled) {
      const float loss = Sbr > 0 ? fPowerToDb(Sb / Sbr) - ps.ref : 0.0f;
      col += fprintf(o, ", Loss:%.2fdb", static_cast<double>(loss > 0 ? loss : 0.0f));
    }
    if (afcOn()) {
      col += fprintf(o, ", ");
      col += printAfcStatus(o, rx);
    }
  }
  ttyPadColumn(col);
  fflush(o);
  // Two bits per trace select its colour, trace 0 lowest. The three masks differ in traces 8 and
  // 9: response only, burst only, or both. The 0x8000 added below turns on trace 7, the AFC
  // marker.
  const uint32_t masks[3] = {0x32555, 0xC2555, 0xF2555};
  const int code = nv->ibspc_pcode < 0 || nv->ibspc_pcode > 2 ? 2 : nv->ibspc_pcode;
  // The mask is sent again only when the plot code or the AFC state changed; a lastMaskCode of -1
  // forces it.
  if (code != ps.lastMaskCode || afcOn() != ps.lastAfcMark) {
    plotBegin(masks[code] | (afcOn() ? 0x8000u : 0u));
    ps.lastMaskCode = code;
    ps.lastAfcMark = afcOn();
  }
  plotFlush();
}

void psMfcStep(int32_t d) {
  // Rounds the present value to the 1073742 grid first, so repeated steps do not drift. The sum is
  // kept at half scale, where a fine step is 536871, and limited so that doubling fits 32 bits.
  // From 0, 'u' gives w = 536871 and sets 1073742, which reads back as q = 1.
  const int32_t q = static_cast<int32_t>(std::floor(iAfcValue / 1073742.0 + 0.5));
  int64_t w = int64_t(q) * 536871 + d;
  if (w < -(int64_t(1) << 30)) w = -(int64_t(1) << 30);
  if (w > (int64_t(1) << 30) - 1) w = (int64_t(1) << 30) - 1;
  afcSetMode(0x13, static_cast<int32_t>(2 * w));
}

void psPrintTaps() {
  FILE *o = plotOut();
  float mx = 0;
  // Both sets share one divisor, which preserves their relative size; 1 stands in when all taps
  // are zero.
  for (int k = 0; k < ps.L; k++) mx = std::fmax(mx, std::fmax(std::fabs(ps.A[k]), std::fabs(ps.B[k])));
  if (mx <= 0) mx = 1;
  for (int set = 0; set < 2; set++) {
    const float *t = set ? ps.B : ps.A;
    fputs("\r\n", o);
    plotPrintRxLabel(o);
    fprintf(o, "'%c' Filter Coefficients:", set ? 'Q' : 'I');
    for (int k = 0; k < ps.L; k++) {
      fputs(k % 5 == 0 ? "\r\n" : " ", o);
      fprintf(o, "%4d:%9.6f", k, static_cast<double>(t[k] / mx));
    }
    fputs("\r\n", o);
  }
}

void psPrintResponse() {
  FILE *o = plotOut();
  fputs("\r\n\n", o);
  plotPrintRxLabel(o);
  fprintf(o, "Frequency Response (%.1f MHz to %.1f MHz in %d Steps):", static_cast<double>(ps.lo),
          static_cast<double>(ps.hi), PLOT_POINTS);
  for (int i = 0; i < PLOT_POINTS; i++) {
    fputs(i % 10 == 0 ? "\r\n" : " ", o);
    // Odd zones hold the bins in reverse, so they are read from the end to print from lo up to hi.
    fprintf(o, "%7.2f", static_cast<double>(fPowerToDb(ps.R[ps.Z & 1 ? 499 - i : i])));
  }
  fputs("\r\n", o);
}

// One key in the AFC test mode; false when the test mode was left.
void psTestKey(int c) {
  FILE *o = plotOut();
  const zel8NV *nv = nvLive();
  // Leaving clears testMode before psMenu, which picks its text by that flag; the main loop tests
  // the same flag after the call.
  if (c == 27 || c == 'Q' || c == 'q') {
    afcTestOff();
    ps.testMode = false;
    fputs("\r\n\r\n", o);
    psMenu();
    psSetup();
    return;
  }
  if (c == '?') {
    fputs("\r\n\r\n", o);
    psMenu();
    return;
  }
  if (c == '\r') {
    fputs("\r\n", o);
    return;
  }
  if (c == 'W' || c == 'w') {
    ps.pins = false;
    ps.walking = true;
    afcTestWalk(false);
    return;
  }
  if (c == 'P' || c == 'p') {
    if (!(nv->ifdconf & 8)) {
      plotBell();
      return;
    }
    // Only the numbering changes: the running pattern, walking or fixed word, is sent again under
    // the new one.
    ps.pins = !ps.pins;
    if (ps.walking) afcTestWalk(ps.pins);
    else afcTestWord(ps.pins, ps.testWord);
    return;
  }
  int bit = -1;
  if (c >= '0' && c <= '9') bit = c - '0';
  else if (c >= 'A' && c <= 'O') bit = c - 'A' + 10;
  else if (c >= 'a' && c <= 'o') bit = c - 'a' + 10;
  if (bit < 0) {
    plotBell();
    return;
  }
  // A first bit key after the walking pattern starts from an empty word; later keys toggle bits in
  // it. 'C' is 2 + 10 = bit 12, so the word becomes 4096, and a second 'C' clears it.
  if (ps.walking) ps.testWord = 0;
  ps.testWord ^= 1 << bit;
  ps.walking = false;
  afcTestWord(ps.pins, ps.testWord);
}

void psLeave() {
  FILE *o = plotOut();
  afcTestOff();
  ps.testMode = false;
  if (lAfcManual()) {
    fputs("\r\n", o);
    bool manual = true;
    for (;;) {
      // Asks until the answer is accepted. A closed input ends the loop too, as it could otherwise
      // never finish.
      fputs("Remain in Manual-Frequency-Control mode? ", o);
      fflush(o);
      sTtyReadLine();
      manual = lTtyScanYesNo(true);
      if (iTtyAnswerStatus == 1) break;
      if (tty.iInputFd < 0) break;
    }
    if (!manual) afcSetMode(2, 0);
  }
  plotEnd();
}

} // namespace

void plot_burst_spectra() {
  FILE *o = plotOut();
  zel8NV *nv = nvLive();
  ps.testMode = ps.walking = ps.pins = false;
  ps.testWord = 0;
  ps.S = synthesized();
  ps.bits = zm.rx[0] ? iZel8RxSampleBits(zm.rx[0]) : 16;
  // Limited to 1 or 2 because it is both the sample stride and a factor in the size of ps.words.
  ps.N = zm.rx[0] ? std::max(1, std::min(2, iZel8RxNumChannels(zm.rx[0]))) : 1;
  ps.fs = fPlotSampleRateMHz();
  ps.Z = iIfNyquistZone();
  ps.lo = ps.fs * 0.5f * ps.Z;
  ps.hi = ps.lo + ps.fs * 0.5f;
  plotClearTraces();
  plotFreqGridTraces(ps.grid, ps.ticks, 6);
  ps.lastAnnounced = -1;
  ps.lastMaskCode = -1;
  psMenu();
  psSetup();
  for (;;) {
    psDataPass();
    // Without a key the next data pass starts at once, so the plot keeps refreshing.
    if (!lPlotKeyReady(200)) continue;
    const int c = iPlotReadKey();
    if (ps.testMode) {
      psTestKey(c);
      // Forces psDataPass to send the trace mask again once the test mode has ended.
      if (!ps.testMode) ps.lastMaskCode = -1;
      continue;
    }
    zel8Pwdef *P = livePw();
    switch (c) {
      case '\r': fputs("\r\n", o); break;
      case 27:
      case 'Q':
      case 'q':
        fputs("\r\n", o);
        psLeave();
        return;
      case '.':
        if (!lPlotPause()) {
          psLeave();
          return;
        }
        break;
      case '?':
        fputs("\r\n\r\n", o);
        psMenu();
        ps.lastAnnounced = -1;
        ps.lastMaskCode = -1;
        psSetup();
        break;
      case ' ':
        nv->ibspc_pcode = (nv->ibspc_pcode + 1) % 3;
        psSetup();
        break;
      case 'I':
      case 'i':
        if (lPlotStepImpulseLength(c == 'I', P)) psSetup();
        else plotBell();
        break;
      case 'A':
      case 'a':
      case 'S':
      case 's':
        if (ps.S) { plotBell(); break; }
        if (c == 'A' || c == 'a') plotStepFirWindow(P, 0, c == 'A' ? 1 : -1);
        else plotStepFirWindow(P, c == 'S' ? 1 : -1, 0);
        break;
      case 'V':
      case 'v':
        plotStepCount(&nv->ibspc_navg, c == 'V');
        psSetup();
        break;
      // No psSetup is needed for the zoom, since psDataPass reads it on each pass; it moves in 1
      // dB steps within -30..50.
      case 'Z': nv->ibspc_dbscale = nv->ibspc_dbscale + 1 > 50 ? 50 : nv->ibspc_dbscale + 1; break;
      case 'z': nv->ibspc_dbscale = nv->ibspc_dbscale - 1 < -30 ? -30 : nv->ibspc_dbscale - 1; break;
      case 'W':
      case 'w':
      case 'N':
      case 'n': {
        // Capitals step 0.1 MHz, small letters 0.001 MHz. The result stays within 0.05..10 MHz and
        // goes to the transmit wave or the receive filter, whichever is plotted.
        const float d = c == 'W' ? 0.1f : c == 'w' ? 0.001f : c == 'N' ? -0.1f : -0.001f;
        if (ps.S) {
          const float v = P->txSpecs.fBandWidthMHz + d;
          P->txSpecs.fBandWidthMHz = v < 0.05f ? 0.05f : v > 10 ? 10 : v;
          txWaveReload(false);
        } else {
          const float v = P->firwidth + d;
          P->firwidth = v < 0.05f ? 0.05f : v > 10 ? 10 : v;
        }
        psSetup();
        break;
      }
      case '=':
        if (afcOn()) afcSetMode(4, 0);
        else plotBell();
        break;
      case 'U':
      case 'u':
      case 'D':
      case 'd':
        if (ps.S || !lAfcManual()) { plotBell(); break; }
        // A capital moves about twenty fine steps; psMfcStep limits the result at either end.
        psMfcStep(c == 'U' ? 10737418 : c == 'u' ? 536871 : c == 'D' ? -10737418 : -536871);
        break;
      case '|':
        if (ps.S) { plotBell(); break; }
        // The flags are set before psMenu so that it prints the test mode's keys.
        ps.testMode = true;
        ps.walking = true;
        ps.pins = false;
        ps.testWord = 0;
        afcTestWalk(false);
        fputs("\r\n\r\n", o);
        psMenu();
        break;
      case '%': {
        const int mode = zg()->iRxMode;
        if (mode == 0 || mode == 5) { plotBell(); break; }
        // Switches the IF and, in mode 1, the loss band too, so psSetup has to rebuild the filter
        // and its reference.
        nv->lplt_secondary_if = !nv->lplt_secondary_if;
        psSetup();
        break;
      }
      case '#':
        psPrintTaps();
        psSetup();
        break;
      case '*':
        psPrintResponse();
        psSetup();
        break;
      case '$':
        if (ps.S) { plotBell(); break; }
        plotFilterSearchKey(P, ps.bits);
        psSetup();
        break;
      default: plotBell(); break;
    }
  }
}
