// The set-up menus and plots as the main program sees them in this build:
// the menus are not available and the plot state words hold their idle
// values.  (The burst analysis, AFC and hunt live in src/signal.)
#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

// Plots and the auxiliary sample window (both 0: none).
volatile bool lPlotOutputOn = false;
volatile bool lPlotRefresh = false;
volatile float fPlotDataStartUSec = 0;
volatile float fPlotDataSpanUSec = 0;
volatile float fAuxSampleLenUSec = 0;
volatile float fAuxSampleStartUSec = 0;

void clearPlotState() {
  fPlotDataStartUSec = 0;
  fPlotDataSpanUSec = 0;
  fAuxSampleLenUSec = 0;
  fAuxSampleStartUSec = 0;
}

void ttySetupMenus() {
  FILE *out = tty.out ? tty.out : stderr;
  fputs("\r\nSorry - The setup menus are not available in this build\r\n", out);
  fflush(out);
}
