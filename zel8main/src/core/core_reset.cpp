// The reset of the processing state that the main thread runs at start-up
// and in every reset cycle, with all realtime threads held at their gates.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_ifd.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

void resetProcessingState(int full) {
  zel8Global *g = zg();
  zel8NV *nv = &g->zel8NV;

  // 1-2. Digitizer full scale of the primary receiver; clocks calibrated.
  float fullScale = g->fFullScaleDbm;
  if (zm.rx[0]) {
    zel8RxIfdStatus *ifd = pZel8RxIfdStatus(zm.rx[0]);
    if (ifd) fullScale = ifd->fFullScaleDbm;
  }
  for (Zel8RxUnit *rx : zm.rx)
    if (rx) Zel8RxCalibrateClock(rx, 1);
  g->fFullScaleDbm = fullScale;
  g->fSaturationDBM = fullScale;
  // The older digitizer saturates at 4.5 dBm.
  g->lFullScaleNot45 = std::lround(fullScale * 10.0f) == 45 ? 0 : 1;
  fIfdDbmOffset = fullScale;

  // 3-4.
  if (full) resetChanSepTarget();
  designFirEnvironment();   // loaded into the receivers with the rest (step 12)

  // 5. Burst-magnitude average and its decay.
  memset(g->iAmpcAverage, 0, sizeof g->iAmpcAverage);
  g->fAmpcDecay = nv->iampc_expulses > 0 ? std::exp(-1.0 / nv->iampc_expulses) : 0.0;

  // 6-7.
  if (full) setNoiseFromSetup(nullptr);
  g->lNoiseSim = 0;
  g->iUnfoldCode = 0;
  g->iOutputMask = 0;
  g->iSpecialOutput = 0;
  resetHostInput();
  resetHostOutput();
  iRayHeaderConfig = 1;

  // 8-10.
  clearClutterSectors();
  buildThresholdRecords(&nv->opprm);
  clearPlotState();
  clearPrtSequence();
  initAmplitudeDbTable(g->ampDbTable);

  // 10-12 and 16: the receivers set up for the radar (filters, trigger
  // timing with bank 0, the range mask of 100 bins, one every 4th mask bit,
  // acquisition, and at start-up the IF digitizers' straight inputs).
  uint16_t mask[512] = {};
  for (int b = 0; b < 100; b++) mask[(4 * b) >> 4] |= static_cast<uint16_t>(1u << ((4 * b) & 15));
  g->iMaskBins = 100;
  setupRxForRadar(full ? RX_SETUP_START : RX_SETUP_RESET, 0, mask);
  g->iRangeAvg = 1;
  g->iOutputBins = g->iMaskBins / g->iRangeAvg;

  // 13. User (I,Q) bits and the task identity.
  clearUiqBits();
  memset(&zm.taskId, 0, sizeof zm.taskId);
  strcpy(zm.taskId.sTaskName, "TaskVoid");
  zm.lPulseInfoUpdate = false;

  // 14. Start-up only: GPARM word 9 and the 360-entry ray-angle table.
  if (full) {
    g->gparmBlock[9] = static_cast<uint16_t>((g->gparmBlock[9] & ~0x00F8u) | 0x0080u);
    g->nRayAngles = 360;
    for (int i = 0; i < 360; i++)
      g->rayAngleTable[i] = static_cast<uint16_t>(std::lround((i + 0.5) * 65536.0 / 360.0) & 0xFFFF);
  }

  // 15-17.
  txWaveReload(true);
  if (g->iRxMode == 0 || g->iRxMode == 5) nv->lplt_secondary_if = 0;

  // 18-19.
  clearHostTrace(2);
  resetRtmPort(full != 0);
}
