// Stand-ins for what the host interface calls of other parts of zel8main:
// each is replaced by its owner's definition once both are merged.
#include <cstring>

#include "pending_host.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

[[gnu::weak]] volatile float fBurstTimingOffsetUs;

// Process state and the mode hooks (replaced by the start-up's and the modes' definitions).
[[gnu::weak]] zel8MainState zm;
[[gnu::weak]] modeHookTable modeHooks;

// Threads (replaced by the thread table's definitions).
[[gnu::weak]] void threadIdentify(rtThreadRecord *) {}
[[gnu::weak]] void threadStarted(rtThreadRecord *) {}
[[gnu::weak]] void gateLock(rtThreadRecord *record) { pthread_mutex_lock(&record->gate); }
[[gnu::weak]] void gateUnlock(rtThreadRecord *record) { pthread_mutex_unlock(&record->gate); }
[[gnu::weak]] void requestReset() {}

// Compute-process control (replaced by the compute-process control's definitions).
[[gnu::weak]] void startProcessing() { zm.lProcessingRunning = true; }
[[gnu::weak]] void stopProcessing() { zm.lProcessingRunning = false; }
[[gnu::weak]] void startMajorMode(int mode) { pZel8Global()->iMajorMode = mode; }
[[gnu::weak]] void stopMajorMode() { pZel8Global()->iMajorMode = -1; }

// Setup (replaced by the setup part's definitions).
[[gnu::weak]] tal_status nvRestoreSetup(zel8NV *) { return 1; }
[[gnu::weak]] void applyProcessingOverrides(zel8NV *) {}

// Ray path (replaced by the ray output's and CPI finder's definitions).
[[gnu::weak]] void processRay(uint32_t) {}

// GPARM, thresholds, front panel (replaced by the status part's definitions).
[[gnu::weak]] void buildGparmBlock() {}
[[gnu::weak]] void sendGparmBlock() {}
[[gnu::weak]] void buildThresholdRecords(const opprm *) {}
[[gnu::weak]] void makeThresholdRecord(thresholdRecord *record, int, int, int, int, int flags) {
  memset(record, 0, sizeof *record);
  record->iFlags = static_cast<uint16_t>(flags);
}
[[gnu::weak]] void lcdMessage(const char *, float) {}
[[gnu::weak]] float fFirstRxSyClkMHz() { return pZel8Global()->zel8NV.fSyClk; }

// Trigger set-up and range masks (replaced by the acquisition part's definitions).
[[gnu::weak]] void setupTrigTiming() {}
[[gnu::weak]] bool lBurstPulsePresent() { return false; }
[[gnu::weak]] void selectPulseBank(int) {}
[[gnu::weak]] void waitTwoPulses(int) {}
[[gnu::weak]] void loadRangeMaskBits(const uint16_t *) {}
[[gnu::weak]] void loadSpacedRangeMask(float, float, int) {}

// Channel separation (replaced by the RT-control part's definition).
[[gnu::weak]] bool lChanSepDrift() { return false; }

// Menus, burst and AFC, filters (replaced by the menus part's definitions).
[[gnu::weak]] volatile bool lPlotOutputOn;
[[gnu::weak]] volatile bool lPlotRefresh;
[[gnu::weak]] volatile float fBurstFreqMHz;
[[gnu::weak]] volatile float fRxFilterBandwidthMHz;
[[gnu::weak]] void ttyChatByte(int) {}
[[gnu::weak]] void setup_fir_environment() {}
[[gnu::weak]] void txWaveReload(bool) {}
[[gnu::weak]] void afcSetMode(int, int32_t) {}
[[gnu::weak]] void afcRestartLock() {}
[[gnu::weak]] bool lAfcConfigured() { return false; }
[[gnu::weak]] bool lBurstTrackTiming() { return false; }
[[gnu::weak]] bool bpHuntStep(Zel8RxUnit *, bool, bool) { return false; }
[[gnu::weak]] void setUiqBits(Zel8RxUnit *, const uint16_t *, const uint16_t *, const uint16_t *) {}
[[gnu::weak]] float fBurstPowerDBm() { return 0.0f; }
[[gnu::weak]] void getUiqPermWords(uint16_t out[4]) { memset(out, 0, 4 * sizeof(uint16_t)); }
[[gnu::weak]] int iRangeToAqClocks(const zel8Pwdef *) { return 1; }
