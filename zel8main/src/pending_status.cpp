// Stand-ins for what the status code calls of other parts of the program;
// each is replaced by its owner's definition once both are merged.
#include <cmath>
#include <cstring>

#include "pending_status.h"
#include "tal/dsp_setup.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/zel8main.h"

// Replaced by the owner's definition (program core).
[[gnu::weak]] zel8MainState zm{};
// Replaced by the owner's definition (major modes).
[[gnu::weak]] modeHookTable modeHooks{};
// Replaced by the owner's definitions (host set-up and extended commands, noise sample).
[[gnu::weak]] volatile bool lSimulating = false;
[[gnu::weak]] volatile bool lBurstHuntDone = false;
[[gnu::weak]] volatile float fBurstTimingOffsetUs = 0.0f;
[[gnu::weak]] volatile bool lNoiseSampleRunning = false;
[[gnu::weak]] volatile int32_t iRayHeaderConfig = 1;
// Replaced by the owner's definition (non-volatile setup).
[[gnu::weak]] dsp_manual_setup *pDspManualSetup() {
  static dsp_manual_setup dsp{};
  return &dsp;
}
// Replaced by the owner's definitions (burst analysis and AFC).
[[gnu::weak]] volatile bool lBurstSettled = false;
[[gnu::weak]] volatile int32_t iAfcValue = 0;
[[gnu::weak]] volatile int32_t iAfcState = 1;
[[gnu::weak]] volatile int32_t iBurstCenterSample = 0;
[[gnu::weak]] bool lAfcConfigured() { return false; }
[[gnu::weak]] bool lBurstTrackTiming() { return false; }
[[gnu::weak]] bool lBpHuntEnabled() { return false; }
[[gnu::weak]] bool bpHuntStep(Zel8RxUnit *, bool, bool) { return false; }
// Replaced by the owner's definitions (trigger and timing set-up).
[[gnu::weak]] volatile float fTrigPrfHz = 0.0f;
[[gnu::weak]] volatile int32_t iTrigWarnFlags = 0;
[[gnu::weak]] bool lBurstPulsePresent() { return false; }
[[gnu::weak]] bool lExtTrigActive() { return false; }
[[gnu::weak]] float fPrfInUse() { return 0.0f; }
[[gnu::weak]] void setupTrigTiming() {}
// Replaced by the owner's definitions (channel separation).
[[gnu::weak]] bool printChanSeparation(FILE *) { return false; }
[[gnu::weak]] void trackChanSeparation(const float *) {}
// Replaced by the owner's definition (host output words).
[[gnu::weak]] void wout(int) {}
// Replaced by the owner's definitions (burst analysis and AFC).
[[gnu::weak]] void printBurstFreq(FILE *stream, Zel8RxUnit *) { std::fprintf(stream, "Freq:%.3f MHz", 0.0); }
[[gnu::weak]] void printBurstPower(FILE *stream, Zel8RxUnit *) { std::fprintf(stream, "Pwr:%.2f dBm", 0.0); }
[[gnu::weak]] void printAfcStatus(FILE *, Zel8RxUnit *) {}
[[gnu::weak]] void printIfdStatus(FILE *, Zel8RxUnit *) {}
[[gnu::weak]] volatile float fBurstPulseTracking = 0.0f;
// Replaced by the owner's definition (channel separation).
[[gnu::weak]] int iChanSepSamples() { return 0; }
// Replaced by the owner's definitions (realtime threads and gates).
[[gnu::weak]] void threadIdentify(rtThreadRecord *) {}
[[gnu::weak]] void threadStarted(rtThreadRecord *) {}
[[gnu::weak]] void gateLock(rtThreadRecord *record) {
  if (record) pthread_mutex_lock(&record->gate);
}
[[gnu::weak]] void gateUnlock(rtThreadRecord *record) {
  if (record) pthread_mutex_unlock(&record->gate);
}
[[gnu::weak]] void rootPrivOff() {}
