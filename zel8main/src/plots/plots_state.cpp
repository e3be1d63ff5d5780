// The plot state words that the host's TTYOP sets (plot words on, refresh)
// and the data windows of the receive data plot and the auxiliary samples.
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
