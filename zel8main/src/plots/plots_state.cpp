// The plot state words that the host's TTYOP sets (plot words on, refresh)
// and the receive-data window of the Pr plot with what the trigger set-up
// made of it.
#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

volatile bool lPlotOutputOn = false;
volatile bool lPlotRefresh = false;
// Asked for by the Pr plot (both 0: no window).
volatile float fPlotDataStartUSec = 0;
volatile float fPlotDataSpanUSec = 0;
// Placed by the trigger set-up: start as quantised, words per pulse.
volatile float fPlotDataActualUSec = 0;
volatile int32_t iPlotDataWords = 0;

void clearPlotState() {
  fPlotDataStartUSec = 0;
  fPlotDataSpanUSec = 0;
}
