// The test pattern P+: six traces of fixed shapes, the sine of trace 3
// running until a key is typed.
#include <cmath>

#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"

static constexpr double kTenPeriods = 62.8318530717958;   // 20 pi: ten periods over x = 0..1

static void sineTrace(float phase) {
  plotSelectTrace(3);
  float x = 0;
  for (int i = 0; i < PLOT_POINTS; i++) {
    plotAddPoint(static_cast<int>(std::floor(std::sin((x + phase) * kTenPeriods) * 2047 * x + 2048 + 0.5)));
    x += 1.0f / 499;
  }
}

void plot_test_pattern() {
  FILE *o = plotOut();
  plotClearTraces();
  fputs("Plotting Test Pattern...", o);
  fflush(o);
  const int levels[3] = {0, 2048, 4095};
  for (int t = 0; t < 3; t++) {
    plotSelectTrace(t);
    for (int i = 0; i < PLOT_POINTS; i++) plotAddPoint(levels[t]);
  }
  sineTrace(0);
  plotSelectTrace(4);
  float x = 0;
  for (int i = 0; i < PLOT_POINTS; i++, x += 1.0f / 499) plotAddPoint(static_cast<int>(std::floor(x * 2047 + 2048 + 0.5)));
  plotSelectTrace(5);
  x = 0;
  for (int i = 0; i < PLOT_POINTS; i++, x += 1.0f / 499) plotAddPoint(static_cast<int>(std::floor(2048 - x * 2047 + 0.5)));
  // Traces 0, 1, 2, 4 and 5 in colour 1, trace 3 in colour 2.
  plotBegin(0x595);
  float c = 0;
  for (;;) {
    if (lPlotKeyReady(20)) {
      iPlotReadKey();
      break;
    }
    sineTrace(c);
    c = std::fmod(c - 0.001f, 1.0f);
    if (!lPlotOutputOn || wout_numUsed() <= 1499) plotFlush();
  }
  plotEnd();
  fputs(" DONE\r\n", o);
}
