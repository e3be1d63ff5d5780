// The clutter filter options menu (Mf): residual clutter LOG noise margins,
// the spectral clutter filters 1 to 7, and the whitening parameters of the
// random-phase and SZ(8/64) phase codes.
#include <algorithm>

#include "menus_private.h"

// Window code of a filter: -1 (default) unless bit 8 of iWinType is set.
static int windowCode(const zel8SpecFilt &f) { return (f.iWinType & 0x100) ? static_cast<int>(f.iWinType & 0xFF) : -1; }

// Shows the values that belong to the filter's type, in the order readFilter takes them, so the
// line doubles as a guide for typing. Type 3 is handled by the default case.
static void printFilter(FILE *o, int n, const zel8SpecFilt &f) {
  const int win = windowCode(f);
  switch (f.iType) {
    case 0:
      fprintf(o, "Filter #%d - Type:%d(Fixed)    Win:%-2d  WidthPts:%d   EdgePts:%d ", n, 0, win, f.iMinWidth,
              f.iEdgePts);
      break;
    case 1:
      fprintf(o, "Filter #%d - Type:%d(Variable) Win:%-2d  WidthPts:%d   EdgePts:%d   HuntPts:%d ", n, 1, win,
              f.iMinWidth, f.iEdgePts, f.iSlopePts);
      break;
    case 2:
      fprintf(o, "Filter #%d - Type:%d(Var.LSQ)  Win:%-2d  WidthPts:%d   EdgePts:%d   HuntPts:%d ", n, 2, win,
              f.iMinWidth, f.iEdgePts, f.iSlopePts);
      break;
    default:
      fprintf(o, "Filter #%d - Type:%d(Gaussian Adaptive)   Win:%-2d  Spectrum width: %.3f m/sec ", n, f.iType, win,
              double(f.fClutWidthMS));
      break;
  }
}

// One filter line: type, then window, then the type's own values, each read
// while the one before was given (a refused value counts as given).
static bool readFilter(zel8SpecFilt &f) {
  // Only a missing type returns false and ends the caller's loop. Any shorter line returns true,
  // so the filter is printed again with the values stored so far.
  const double t = fTtyGetNumberMenu(f.iType, 0, 3);
  if (!menuGiven()) return false;
  if (menuAccepted()) f.iType = static_cast<int32_t>(t);
  const double w = fTtyScanNumberMenu(windowCode(f), -1, 5);
  if (!menuGiven()) return true;
  const int win = menuAccepted() ? static_cast<int>(w) : windowCode(f);
  // Bit 8 separates an explicit window 0 from the default: -1 is stored as 0, 0 as 256 and 2 as
  // 258. windowCode reverses this.
  f.iWinType = win < 0 ? 0u : static_cast<uint32_t>(win) + 256u;
  // Uses the type just entered, so "3 -1 0.5" switches the filter to Gaussian and reads 0.5 as its
  // spectrum width. The point counts of the other types stay as they were.
  if (f.iType == 3) {
    const double v = fTtyScanNumberMenu(f.fClutWidthMS, 0, 5);
    if (menuAccepted()) f.fClutWidthMS = static_cast<float>(v);
    return true;
  }
  double v = fTtyScanNumberMenu(f.iMinWidth, 1, 15);
  if (!menuGiven()) return true;
  if (menuAccepted()) f.iMinWidth = static_cast<int32_t>(v);
  v = fTtyScanNumberMenu(f.iEdgePts, 1, 15);
  if (!menuGiven()) return true;
  if (menuAccepted()) f.iEdgePts = static_cast<int32_t>(v);
  v = fTtyScanNumberMenu(f.iSlopePts, 0, 15);
  // The last value needs no check for a missing one, since nothing follows it on the line.
  if (menuAccepted()) f.iSlopePts = static_cast<int32_t>(v);
  return true;
}

void ttyMenuClutter() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  menuRun m;
  MENU_START(m, "Clutter Filter Options", "Mf");

  // The heading carries the position of the first question below it, so both fall on the same side
  // of a restart.
  if (menuPassing(&m, 1)) fputs("Default residual clutter LOG noise margins:\r\n", o);
  for (int e = 0; e < 2; e++) {
    if (!menuEnter(&m, 1 + e)) continue;
    for (;;) {
      fprintf(o, e == 0 ? "  Baseline : %4.2f dB/dB for Clutter/Noise above %2.0fdB "
                        : "  HiSignal : %4.2f dB/dB for Clutter/Noise above %2.0fdB ",
              double(nv->fCltSigSlope[e]), double(nv->fCltSigBegDB[e]));
      // The values are edited in double copies; those refused or left out are written back
      // unchanged.
      double slope = nv->fCltSigSlope[e], beg = nv->fCltSigBegDB[e];
      menuValue vals[2] = {{&slope, 0, 2, false, false, false}, {&beg, 0, 80, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      nv->fCltSigSlope[e] = static_cast<float>(slope);
      nv->fCltSigBegDB[e] = static_cast<float>(beg);
      // Keeps the baseline start at or below the high-signal start by moving the one not being
      // edited. With 20 and 40, a new baseline of 50 raises the other to 50, while a new
      // high-signal value of 10 lowers the baseline to 10.
      if (e == 0) nv->fCltSigBegDB[1] = std::max(nv->fCltSigBegDB[0], nv->fCltSigBegDB[1]);
      else nv->fCltSigBegDB[0] = std::min(nv->fCltSigBegDB[0], nv->fCltSigBegDB[1]);
    }
  }
  if (menuPassing(&m, 10))
    fputs("\nSpectral Clutter Filters\r\n------------------------\r\n"
          "   Window   -1:Default   0:Rectangular  1:Hamming\r\n"
          "    Code     2:Blackman  3:ExBlackman   4:VonHann  5:Adaptive\r\n\n",
          o);
  // Filters 1 to 7 take positions 10 to 16. Entry 0 of spfilts is not offered.
  for (int f = 1; f <= 7; f++) {
    if (!menuEnter(&m, 9 + f)) continue;
    for (;;) {
      printFilter(o, f, nv->spfilts[f]);
      // Each filter is edited in place in the live settings, and the loop shows the result until
      // an empty answer.
      if (!readFilter(nv->spfilts[f])) break;
    }
  }
  if (menuPassing(&m, 20))
    fputs("\nWhitening Parameters for Tx:Random\r\n----------------------------------\r\n", o);
  if (menuEnter(&m, 20))
    for (;;) {
      fprintf(o, "Secondary SQI Threshold  Slope:%.2f  Offset:%.2f ", double(nv->fwht_sqi_slope),
              double(nv->fwht_sqi_offset));
      double s = nv->fwht_sqi_slope, off = nv->fwht_sqi_offset;
      menuValue vals[2] = {{&s, 0, 2, false, false, false}, {&off, -2, 1, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      nv->fwht_sqi_slope = static_cast<float>(s);
      nv->fwht_sqi_offset = static_cast<float>(off);
    }
  if (menuPassing(&m, 21))
    fputs("\nWhitening Parameters for Tx:SZ(8/64)\r\n------------------------------------\r\n", o);
  // The limits here are given in the call, 0 to 20 dB for the two power thresholds and 0 to 180
  // degrees for the phase error.
  menuAskNumber(&m, 21, [&] { fprintf(o, "Max power mismatch across octants: %.1f db ", double(nv->fwht_szFlatness)); },
                nv->fwht_szFlatness, 0, 20);
  menuAskNumber(&m, 22, [&] { fprintf(o, "High power rejection threshold: %.1f db ", double(nv->fwht_szHiPowReject)); },
                nv->fwht_szHiPowReject, 0, 20);
  menuAskNumber(&m, 23, [&] { fprintf(o, "Maximum KEY phase error: %.1f deg ", double(nv->fwht_szMaxPhaseErr)); },
                nv->fwht_szMaxPhaseErr, 0, 180);
}
