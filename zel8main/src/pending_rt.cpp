// Stand-ins for what the RT-Ctrl, sequence, filter and TTY code calls of
// other parts of the program; each is replaced by its owner's definition.
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Replaced by the core's process state, threads and reset protocol.
[[gnu::weak]] zel8MainState zm{};
[[gnu::weak]] void threadIdentify(rtThreadRecord *) {}
[[gnu::weak]] void threadStarted(rtThreadRecord *) {}
[[gnu::weak]] void gateLock(rtThreadRecord *record) { pthread_mutex_lock(&record->gate); }
[[gnu::weak]] void gateUnlock(rtThreadRecord *record) { pthread_mutex_unlock(&record->gate); }
[[gnu::weak]] void requestReset() {}
[[gnu::weak]] void requestResetAndWait() {}
[[gnu::weak]] void rootPrivOff() {}

// Replaced by the mode table of the major modes.
[[gnu::weak]] modeHookTable modeHooks{};
[[gnu::weak]] int iBatchSamples() { return 0; }
[[gnu::weak]] float fBatchLowPrf(float prf) { return prf; }

// Replaced by the trigger set-up and acquisition.
[[gnu::weak]] void selectPulseBank(int) {}
[[gnu::weak]] float fPrfInUse() { return 0; }
[[gnu::weak]] bool lExtTrigActive() { return false; }
[[gnu::weak]] volatile int32_t iTrigWarnFlags = 0;
[[gnu::weak]] int iRangeBinAtCount(int32_t) { return 0; }
[[gnu::weak]] bool writerHold() { return false; }
[[gnu::weak]] void writerRelease() {}
[[gnu::weak]] bool lTargetSimActive() { return false; }
[[gnu::weak]] void simulateTargets(zel8PulseHdr **, zel8tsIQ *, int, int) {}

// Replaced by the pulse-width checks and GPARM.
[[gnu::weak]] int iRangeToAqClocks(const zel8Pwdef *) { return 8; }
[[gnu::weak]] float fFirstRxSyClkMHz() { return nvLive()->fSyClk; }

// Replaced by the CPI finder.
[[gnu::weak]] bool lLeftRayWindow(uint16_t, int) { return false; }
[[gnu::weak]] int iNearestRayIndex(uint16_t) { return 0; }

// Replaced by the host word input.
[[gnu::weak]] uint16_t getin() { return 0; }
