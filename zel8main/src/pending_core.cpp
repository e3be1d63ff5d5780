// Stand-ins for what other parts of zel8main provide: each is replaced by its
// owner's definition.  The thread bodies keep the thread protocol (identity,
// start handshake, gate around each unit, handshake answers, exit flag), so
// the program runs end to end without their work.
#include <cstring>

#include "core_internal.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// One thread body: answers its handshake pairs once per unit of work.
void *standInThread(void *record, volatile uint8_t *req, volatile uint8_t *ack,
                    volatile uint8_t *req2 = nullptr, volatile uint8_t *ack2 = nullptr) {
  auto *r = static_cast<rtThreadRecord *>(record);
  threadIdentify(r);
  threadStarted(r);
  while (!zm.lThreadsExiting) {
    gateLock(r);
    if (req) *ack = *req;
    if (req2) *ack2 = *req2;
    gateUnlock(r);
    coreSleepMs(40);
  }
  return nullptr;
}

} // namespace

// Replaced by the owner's definition (menus: chat thread).
[[gnu::weak]] void *chatThread(void *record) { return standInThread(record, nullptr, nullptr); }
// Replaced by the owner's definition (menus: burst analysis).
[[gnu::weak]] void *burstThread(void *record) {
  return standInThread(record, &zm.modeReq[HS_BURST], &zm.modeAck[HS_BURST]);
}
// Replaced by the owner's definition (status: watchdog).
[[gnu::weak]] void *watchdogThread(void *record) {
  return standInThread(record, &zm.modeReq[HS_WATCHDOG], &zm.modeAck[HS_WATCHDOG]);
}
// Replaced by the owner's definition (host words).
[[gnu::weak]] void *hostCmdsThread(void *record) { return standInThread(record, nullptr, nullptr); }
// Replaced by the owner's definition (acquisition).
[[gnu::weak]] void *iqDataThread(void *record) { return standInThread(record, &zm.aqReq, &zm.aqAck); }
// Replaced by the owner's definition (RT control).
[[gnu::weak]] void *rtCtrlThread(void *record) { return standInThread(record, &zm.procReq, &zm.procAck); }
// Replaced by the owner's definition (status: angles).
[[gnu::weak]] void *anglesThread(void *record) {
  return standInThread(record, &zm.modeReq[HS_ANGLES], &zm.modeAck[HS_ANGLES]);
}

// Replaced by the owner's definitions (major modes).
[[gnu::weak]] modeHookTable modeHooks{};
[[gnu::weak]] void clearModeHooks() { memset(&modeHooks, 0, sizeof modeHooks); }
[[gnu::weak]] void mtInitMajorMode_ppp() {}
[[gnu::weak]] void mtInitMajorMode_fft() {}
[[gnu::weak]] void mtInitMajorMode_rph() {}
[[gnu::weak]] void mtInitMajorMode_batch() {}
[[gnu::weak]] void userModeInit(int) {}

// Replaced by the owner's definitions (menus, burst, filters, waveforms).
[[gnu::weak]] void setup_fir_environment() {}
[[gnu::weak]] void clearPlotState() {}
[[gnu::weak]] void clearUiqBits() {}
[[gnu::weak]] void txWaveReload(bool) {}
[[gnu::weak]] void setIfdInputSwap(bool, bool) {}
[[gnu::weak]] tal_status iApplyRxSettings() { return TAL_SUCCESS; }
[[gnu::weak]] volatile float fIfdDbmOffset = 0;
[[gnu::weak]] volatile float fPlotDataStartUSec = 0;
[[gnu::weak]] volatile float fPlotDataSpanUSec = 0;
[[gnu::weak]] volatile float fAuxSampleLenUSec = 0;
[[gnu::weak]] volatile float fAuxSampleStartUSec = 0;

// Replaced by the owner's definitions (host words and noise sample).
[[gnu::weak]] void resetHostInput() {}
[[gnu::weak]] void resetHostOutput() {}
[[gnu::weak]] volatile int32_t iRayHeaderConfig = 1;
[[gnu::weak]] void setNoiseFromSetup(const float *) {}
[[gnu::weak]] void clearHostTrace(int) {}
[[gnu::weak]] void dumpHostTrace() {}

// Replaced by the owner's definitions (acquisition, triggers, range mask).
[[gnu::weak]] void setupTrigTiming() {}
[[gnu::weak]] void selectPulseBank(int) {}
[[gnu::weak]] void releasePulseBanks() {}
[[gnu::weak]] void loadRangeMaskBits(const uint16_t *mask512) {
  memcpy(zg()->rangeMaskBits, mask512, sizeof zg()->rangeMaskBits);
}
[[gnu::weak]] bool writerHold() { return false; }
[[gnu::weak]] void writerRelease() {}

// Replaced by the owner's definitions (rays, RT control).
[[gnu::weak]] void clearClutterSectors() {}
[[gnu::weak]] void resetChanSepTarget() {}
[[gnu::weak]] void clearPrtSequence() {}

// Replaced by the owner's definitions (status: thresholds, panel, checks, pulse info).
[[gnu::weak]] void buildThresholdRecords(const opprm *) {}
[[gnu::weak]] int lcdWriteAll(int, int, const char *) { return 0; }
[[gnu::weak]] void resetRtmPort(bool) {}
[[gnu::weak]] bool lCheckAllPwSettings(FILE *, zel8Pwdef *) { return false; }
[[gnu::weak]] bool lCheckQuantizedPrt(FILE *) { return false; }
[[gnu::weak]] void buildPulseInfo(zel8PulseInfo *out) { memset(out, 0, sizeof *out); }
