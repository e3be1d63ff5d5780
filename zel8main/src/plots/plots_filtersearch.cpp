// The receiver filter search of the Ps plot's $ key: around the pulse
// width's taps and filter width, the design whose measured bandwidth, tap
// count and integer tap-sum error score best replaces the current one.
#include <cmath>

#include "tal/timerec.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// Search ranges, kept for the life of the program.
int iSearchTaps = 5;
// The last accepted ranges are offered again at the next prompt.
float fSearchWidth = 0.75f;

// Indexed by the tap count itself, hence the extra element.
float bestScore[FIR_MAX_TAPS + 1];
float bestWidth[FIR_MAX_TAPS + 1];
// Scratch space that each trial design overwrites.
int32_t sinTaps[FIR_MAX_TAPS], cosTaps[FIR_MAX_TAPS];

// Score of one design; in receiver mode 1 the worse of the two IFs.
float score(int t, float w, int bits, int *errOut, float *bwOut) {
  const zel8NV *nv = nvLive();
  float b = 0;
  int e = std::abs(firDesignAndQuantize(sinTaps, cosTaps, &b, w, t, bits, nv->fifreq, 0));
  // Narrow bandwidth, few taps and a small error raise the score. The added 5 keeps a zero error
  // from deciding alone: at equal width and taps, error 0 scores twice as high as error 5. A
  // design without a bandwidth gets 0.
  float sc = b > 0 ? 1.0f / (b * (t + 5) * (e + 5)) : 0.0f;
  if (zg()->iRxMode == 1) {
    float b2 = 0;
    const int e2 = std::abs(firDesignAndQuantize(sinTaps, cosTaps, &b2, w, t, bits, nv->fifreq_drx, 0));
    const float sc2 = b2 > 0 ? 1.0f / (b2 * (t + 5) * (e2 + 5)) : 0.0f;
    // The error follows the worse IF, but the bandwidth returned is that of the first.
    if (sc2 < sc) {
      sc = sc2;
      e = e2;
    }
  }
  if (errOut) *errOut = e;
  if (bwOut) *bwOut = b;
  return sc;
}

} // namespace

// For each tap count the width is walked upwards and its best score kept; the winner is chosen
// afterwards. An abort returns false with the pulse width unchanged.
bool plotFilterSearch(zel8Pwdef *P, int dT, int bits, float dW) {
  FILE *o = plotOut();
  int tLo = P->implength - dT, tHi = P->implength + dT;
  if (tLo < 6) tLo = 6;
  const int tMax = iMaxImpulseTaps(P) < FIR_MAX_TAPS ? iMaxImpulseTaps(P) : FIR_MAX_TAPS;
  if (tHi > tMax) tHi = tMax;
  float wLo = P->firwidth - dW, wHi = P->firwidth + dW;
  if (wLo < 0.05f) wLo = 0.05f;
  if (wHi > 10) wHi = 10;
  uint32_t mark = 0;
  bool reported = false;
  for (int t = tLo; t <= tHi; t++) {
    bestScore[t] = 0;
    bestWidth[t] = wLo;
    bool first = true;
    double factor = 1;
    float prevBw = 0;
    for (float w = wLo; w <= wHi;) {
      int e = 0;
      float b = 0;
      const float sc = score(t, w, bits, &e, &b);
      if (first) {
        factor = 1.0025;
        first = false;
      } else {
        const double g = factor - 1, r = prevBw > 0 ? b / prevBw - 1 : 0;
        // Adapts the step so that the bandwidth changes by about 0.25% per trial. A step of 0.25%
        // that moved it by 0.5% is halved; a flat response limits the next step to 1.25%.
        factor = 1 + 0.0025 * g / std::fmax(g / 5, r);
      }
      prevBw = b;
      if (sc > bestScore[t]) {
        bestScore[t] = sc;
        bestWidth[t] = w;
      }
      // The error cannot get smaller than zero, so larger widths are not tried for this length.
      if (e == 0) break;
      // The first trial reports at once, later ones at most every 250 ms. The keyboard is looked
      // at on the same occasions, and keys other than Q are discarded.
      if (!reported || ElapsedMsClamp(GetTimeMs() - mark) > 250) {
        MarkTimeMs(&mark);
        reported = true;
        fprintf(o, "\rTrying %d taps, %.3f MHz...", t, static_cast<double>(w));
        fflush(o);
        while (lTtyCharReady(0)) {
          const int c = iTtyReadChar();
          if (c == 'Q' || c == 'q') {
            fputs(" Aborted!\r\n", o);
            return false;
          }
        }
      }
      const float next = static_cast<float>(w * factor);
      if (!(next > w)) break;   // a step too small for a float: the range is done
      w = next;
    }
  }
  // The present design sets the score to beat. The comparison is strict and runs upwards, so a tie
  // keeps the present design or the shorter filter.
  float sc = score(P->implength, P->firwidth, bits, nullptr, nullptr);
  for (int t = tLo; t <= tHi; t++) {
    if (bestScore[t] > sc) {
      P->implength = t;
      P->firwidth = bestWidth[t];
      sc = bestScore[t];
    }
  }
  fputs(" Done\r\n", o);
  return true;
}

void plotFilterSearchKey(zel8Pwdef *P, int sampleBits) {
  FILE *o = plotOut();
  fputs("\r\n\n", o);
  for (;;) {
    fprintf(o, "Filter Search:  Length +/- %d taps, Width +/- %.2f MHz ", iSearchTaps,
            static_cast<double>(fSearchWidth));
    fflush(o);
    sTtyReadLine();
    const int c = iTtyPeekNonBlank();
    if (c == 'Q' || c == 'q') return;
    const int t = static_cast<int>(fTtyScanNumber(iSearchTaps, 0, 20));
    // Status 0 starts the search with the ranges shown. Status 1 stores the new ones and prompts
    // again, so they can be seen before they are used.
    if (iTtyAnswerStatus == 0) break;
    if (iTtyAnswerStatus == 1) {
      iSearchTaps = t;
      fSearchWidth = static_cast<float>(fTtyScanNumber(fSearchWidth, 0, 2.0));
    }
  }
  plotFilterSearch(P, iSearchTaps, sampleBits, fSearchWidth);
  // The search may have changed the length, so the window is fitted again before the timing is
  // derived. This also runs after an abort.
  clampFirWindow(P);
  setupTrigTiming();
}
